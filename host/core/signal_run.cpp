#include "host/core/signal_run.h"

#include <algorithm>
#include <cmath>

#include "host/core/host_error.h"

namespace semhost {

namespace {

// The input as a sliding window over the source: the samples from `base` on,
// read ahead as far as the state announcements need to look.
class Window {
 public:
  explicit Window(SignalSource &source) : m_source(source) {}
  // Makes samples up to `end` (exclusive) readable, or all there are.
  void Fill(uint64_t end) {
    while (!m_done && m_base + Size() < end) {
      // What was dropped goes once it is the larger part: each sample moves
      // a bounded number of times, however small the blocks.
      if (m_start > 0 && m_start >= Size()) {
        m_samples.erase(m_samples.begin(), m_samples.begin() + static_cast<long>(m_start));
        m_start = 0;
      }
      const size_t old = m_samples.size(), chunk = std::max<size_t>(4096, static_cast<size_t>(end - m_base) - Size());
      m_samples.resize(old + chunk);
      const size_t got = m_source.Read(m_samples.data() + old, chunk);
      m_samples.resize(old + got);
      m_done = got == 0;
    }
  }
  // Samples before `keep` are no longer needed.
  void Drop(uint64_t keep) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(keep - m_base, Size()));
    m_start += n;
    m_base += n;
  }
  bool Has(uint64_t i) {
    if (i >= End()) Fill(i + 1);
    return i < End();
  }
  // One past the last sample read.
  uint64_t End() const { return m_base + Size(); }
  float At(uint64_t i) const { return m_samples[m_start + static_cast<size_t>(i - m_base)]; }
  const float *Data(uint64_t i) const { return m_samples.data() + m_start + (i - m_base); }

 private:
  size_t Size() const { return m_samples.size() - m_start; }
  SignalSource &m_source;
  std::vector<float> m_samples;  // from m_start on: the window
  size_t m_start = 0;
  uint64_t m_base = 0;
  bool m_done = false;
};

}  // namespace

SignalRunResult RunSignal(const Plugin &plugin, const HostConfig &config, SignalSource &source,
                          const std::vector<PinSetting> &settings, const RunObserver &observer) {
  AudioInstance instance(plugin, config);
  const PinDescription *in_pin = nullptr;
  std::vector<const PinDescription *> out_pins;
  for (const auto &p : instance.Pins()) {
    if (p.audio_number < 0 || p.data_type != DT_FSAMPLE) continue;
    if (p.IsInput() && !in_pin) in_pin = &p;
    if (p.direction == DR_OUT) out_pins.push_back(&p);
  }
  SignalRunResult r;
  for (const auto *p : out_pins) r.output_names.push_back(p->name);
  if (observer.pins) observer.pins(r.output_names);
  if (!in_pin) throw HostError("'" + plugin.Path() + "' has no sample input to feed");
  if (out_pins.empty()) throw HostError("'" + plugin.Path() + "' has no sample output");

  for (const auto &s : ResolveSettings(instance.Pins(), settings, config.sample_rate)) {
    if (!s.note.empty() && observer.note) observer.note(s.note);
    if (s.clock)
      instance.SetPinValueAt(*s.pin, s.value, *s.clock);
    else
      instance.SetPinValue(*s.pin, s.value);
  }
  if (observer.begin) observer.begin(r.output_names);

  // The states a host announces, each before the block it falls in: a
  // sample's state is known a block of look-ahead later.
  const uint64_t hold = static_cast<uint64_t>(std::max(1, config.block_size));
  Window in(source);
  InputStateTracker tracker(config.block_size);
  uint64_t followed = 0;
  const auto look_ahead = [&](uint64_t end) {
    in.Fill(end);
    for (; followed < in.End(); ++followed) tracker.Push(in.At(followed));
    if (in.End() < end) tracker.Finish();  // the source has ended
  };
  std::vector<InputStateChange> due;  // announced, to be queued before the next block
  const auto announce_before = [&](uint64_t end) {
    for (InputStateChange change; tracker.Take(end, change);) {
      ++r.input_state_count;
      if (observer.input_state)
        observer.input_state(change);
      else
        r.input_states.push_back(change);
      due.push_back(change);
    }
  };
  const auto schedule_due = [&] {
    for (const InputStateChange &change : due)
      instance.ScheduleState(in_pin->audio_number, change.state, change.sample);
    due.clear();
  };
  look_ahead(hold);
  announce_before(1);
  schedule_due();
  instance.Open();
  // The blocks run on an audio thread, as the real host runs them; each
  // waits for the one before, so the run gives the same bytes every time.
  HostThread audio;
  instance.Owner().Bind(audio.Id());
  struct GiveBack {
    AudioInstance &instance;
    ~GiveBack() { instance.Owner().Unbind(); }  // closed on this thread
  } give_back{instance};

  const size_t block = static_cast<size_t>(config.block_size);
  float *in_buffer = instance.Buffer(in_pin->audio_number);
  std::vector<const float *> outs(out_pins.size());
  const double total = static_cast<double>(source.length);
  uint64_t next_report = 0;
  for (uint64_t pos = 0; in.Has(pos); pos += block) {
    look_ahead(pos + block + hold);
    const size_t n = static_cast<size_t>(std::min<uint64_t>(block, in.End() - pos));
    announce_before(pos + n);
    std::copy(in.Data(pos), in.Data(pos) + n, in_buffer);
    audio.Run([&] {
      schedule_due();
      instance.RunBlock(static_cast<int>(n));
    });
    for (size_t k = 0; k < out_pins.size(); ++k) outs[k] = instance.Buffer(out_pins[k]->audio_number);
    if (observer.block) observer.block(pos, in.Data(pos), outs, n);
    for (const StateSent &sent : instance.StatesSent()) {
      ++r.output_state_count;
      if (observer.output_state)
        observer.output_state(sent);
      else
        r.output_states.push_back(sent);
    }
    instance.ForgetSent();
    if (observer.asleep)
      observer.asleep(instance.Asleep());
    else
      r.asleep.push_back(instance.Asleep());
    in.Drop(pos + n);
    if (observer.progress && total > 0 && pos >= next_report) {
      observer.progress(static_cast<double>(pos) / total);
      next_report = pos + source.length / 100 + 1;
    }
  }
  if (observer.progress) observer.progress(1.0);
  r.stats = instance.Stats();
  return r;
}

SignalRunResult RunSignal(const Plugin &plugin, const HostConfig &config, const std::vector<float> &input,
                          const std::vector<PinSetting> &settings, const std::function<void(double)> &progress) {
  auto source = SignalFromSamples(input, config.sample_rate);
  std::vector<std::vector<float>> outputs;
  RunObserver observer;
  observer.begin = [&](const std::vector<std::string> &names) { outputs.assign(names.size(), {}); };
  observer.block = [&](uint64_t, const float *, const std::vector<const float *> &outs, size_t n) {
    for (size_t k = 0; k < outs.size(); ++k) outputs[k].insert(outputs[k].end(), outs[k], outs[k] + n);
  };
  observer.progress = progress;
  SignalRunResult r = RunSignal(plugin, config, *source, settings, observer);
  r.outputs = std::move(outputs);
  return r;
}

std::vector<float> DemoPitchSweep(float sample_rate, double seconds) {
  const size_t n = static_cast<size_t>(std::llround(seconds * sample_rate));
  std::vector<float> s(n);
  // Fractions of the run: still A4, sweep up an octave... in tenths of volts.
  for (size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / n;
    double v;
    if (t < 0.125)
      v = 0.5;  // A4, still
    else if (t < 0.375)
      v = 0.5 + 0.1 * (t - 0.125) / 0.25;  // up one octave
    else if (t < 0.625)
      v = 0.6;  // A5, still
    else if (t < 0.75)
      v = 0.45;  // a step down, still
    else if (t < 0.875)
      v = 0.45 - 0.1 * (t - 0.75) / 0.125;  // down an octave
    else
      v = 0.35;  // still
    s[i] = static_cast<float>(v);
  }
  return s;
}

}  // namespace semhost
