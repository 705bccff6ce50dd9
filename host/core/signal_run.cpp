#include "host/core/signal_run.h"

#include <algorithm>
#include <cmath>

#include "host/core/host_error.h"

namespace semhost {

SignalRunResult RunSignal(const Plugin &plugin, const HostSettings &settings,
                          const std::vector<float> &input,
                          const std::vector<PinSetting> &settings_list,
                          const std::function<void(double)> &progress) {
  AudioInstance instance(plugin, settings);
  const PinDescription *in_pin = nullptr;
  std::vector<const PinDescription *> out_pins;
  for (const auto &p : instance.Pins()) {
    if (p.audio_number < 0 || p.data_type != DT_FSAMPLE) continue;
    if (p.IsInput() && !in_pin) in_pin = &p;
    if (p.direction == DR_OUT) out_pins.push_back(&p);
  }
  if (!in_pin) throw HostError("'" + plugin.Path() + "' has no sample input to feed");
  if (out_pins.empty()) throw HostError("'" + plugin.Path() + "' has no sample output");

  for (const auto &s : ResolveSettings(instance.Pins(), settings_list, settings.sample_rate)) {
    if (s.clock) instance.SetPinValueAt(*s.pin, s.value, *s.clock);
    else instance.SetPinValue(*s.pin, s.value);
  }

  SignalRunResult r;
  r.input_states = DeriveInputStates(input, settings.block_size);
  for (const auto &c : r.input_states) instance.ScheduleState(in_pin->audio_number, c.state, c.sample);
  instance.Open();

  for (const auto *p : out_pins) {
    r.output_names.push_back(p->name);
    r.outputs.emplace_back(input.size());
  }
  const size_t block = static_cast<size_t>(settings.block_size);
  float *in_buffer = instance.Buffer(in_pin->audio_number);
  size_t next_report = 0;
  for (size_t pos = 0; pos < input.size(); pos += block) {
    const size_t n = std::min(block, input.size() - pos);
    std::copy(input.begin() + pos, input.begin() + pos + n, in_buffer);
    instance.RunBlock(static_cast<int>(n));
    for (size_t k = 0; k < out_pins.size(); ++k) {
      const float *out = instance.Buffer(out_pins[k]->audio_number);
      std::copy(out, out + n, r.outputs[k].begin() + pos);
    }
    r.asleep.push_back(instance.Asleep());
    if (progress && pos >= next_report) {
      progress(static_cast<double>(pos) / input.size());
      next_report = pos + input.size() / 20;
    }
  }
  if (progress) progress(1.0);
  r.output_states = instance.StatesSent();
  r.stats = instance.Stats();
  return r;
}

std::vector<float> DemoPitchSweep(float sample_rate, double seconds) {
  const size_t n = static_cast<size_t>(std::llround(seconds * sample_rate));
  std::vector<float> s(n);
  // Fractions of the run: still A4, sweep up an octave... in tenths of volts.
  for (size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / n;
    double v;
    if (t < 0.125) v = 0.5;                                      // A4, still
    else if (t < 0.375) v = 0.5 + 0.1 * (t - 0.125) / 0.25;      // up one octave
    else if (t < 0.625) v = 0.6;                                 // A5, still
    else if (t < 0.75) v = 0.45;                                 // a step down, still
    else if (t < 0.875) v = 0.45 - 0.1 * (t - 0.75) / 0.125;     // down an octave
    else v = 0.35;                                               // still
    s[i] = static_cast<float>(v);
  }
  return s;
}

}  // namespace semhost
