// Runs a sample-processing module over a signal: the signal feeds the
// module's first sample input block by block, its state is announced as the
// signal moves or stands still (one block of look-ahead tells which), and
// each block's sample outputs go to the caller as they come.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "host/core/audio_instance.h"
#include "host/core/input_states.h"
#include "host/core/plugin.h"
#include "host/core/settings.h"
#include "host/core/signal_stream.h"

namespace semhost {

struct SignalRunResult {
  std::vector<std::string> output_names;
  std::vector<std::vector<float>> outputs;  // one per sample output, signal length (the vector form only)
  // Each list is kept here unless the observer takes it as it comes.
  std::vector<InputStateChange> input_states;
  std::vector<StateSent> output_states;
  std::vector<uint8_t> asleep;  // per block: 1 when the module slept through its end
  uint64_t input_state_count = 0, output_state_count = 0;
  AudioStats stats;
};

// What a streaming run tells its caller as it goes.
struct RunObserver {
  // Once the pins are read, before anything runs: the sample outputs' names
  // (none when the module has none), for the caller to refuse the run by
  // throwing HostError before any work.
  std::function<void(const std::vector<std::string> &output_names)> pins;
  // Before the first block: the sample outputs' names.
  std::function<void(const std::vector<std::string> &output_names)> begin;
  // Each block: the input and every output, `n` samples, from `position` on.
  std::function<void(uint64_t position, const float *input, const std::vector<const float *> &outputs, size_t n)> block;
  std::function<void(double fraction)> progress;
  // Before the run: a setting's text that read two ways, and the value taken.
  std::function<void(const std::string &note)> note;
  // Each state announced, before the block it falls in runs.
  std::function<void(const InputStateChange &)> input_state;
  // Each state the module sent, after the block it sent it in.
  std::function<void(const StateSent &)> output_state;
  // After each block: whether the module slept through its end.
  std::function<void(bool asleep)> asleep;
};

// Throws HostError when the module has no sample input or output, or a
// setting names no pin or does not parse. Memory does not grow with the
// signal when the observer takes the lists.
SignalRunResult RunSignal(const Plugin &plugin, const HostConfig &config, SignalSource &input,
                          const std::vector<PinSetting> &settings, const RunObserver &observer);
// The same over samples in memory, every output collected in the result.
SignalRunResult RunSignal(const Plugin &plugin, const HostConfig &config, const std::vector<float> &input,
                          const std::vector<PinSetting> &settings,
                          const std::function<void(double fraction)> &progress = {});

// The built-in input: a pitch sweep in 1 V/oct tenths with still stretches
// and a step, `seconds` long at `sample_rate`.
std::vector<float> DemoPitchSweep(float sample_rate, double seconds = 2.0);

}  // namespace semhost
