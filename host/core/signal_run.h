// Runs a sample-processing module over a whole signal: the signal feeds the
// module's first sample input, its state is announced as the signal moves
// or stands still, and every sample output is collected.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "host/core/audio_instance.h"
#include "host/core/input_states.h"
#include "host/core/plugin.h"
#include "host/core/settings.h"

namespace semhost {

struct SignalRunResult {
  std::vector<std::string> output_names;
  std::vector<std::vector<float>> outputs;  // one per sample output, signal length
  std::vector<InputStateChange> input_states;
  std::vector<StateSent> output_states;
  AudioStats stats;
  std::vector<uint8_t> asleep;  // per block: 1 when the module slept through its end
};

// Throws HostError when the module has no sample input or output, or a
// setting names no pin or does not parse.
SignalRunResult RunSignal(const Plugin &plugin, const HostSettings &settings,
                          const std::vector<float> &input, const std::vector<PinSetting> &settings_list,
                          const std::function<void(double fraction)> &progress = {});

// The built-in input: a pitch sweep in 1 V/oct tenths with still stretches
// and a step, `seconds` long at `sample_rate`.
std::vector<float> DemoPitchSweep(float sample_rate, double seconds = 2.0);

}  // namespace semhost
