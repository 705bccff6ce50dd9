/*
 * Runs one module block by block on signals computed from sources, and sums each block up for a
 * trace. Samples go from an input's source into a ring ahead of the clock and, in the same step,
 * into its state tracker. RunBlock then schedules the states that have become known, copies the
 * ring into the module's buffer and calls the module. The instance is made, opened and closed on
 * the UI thread, and its owner is rebound when it changes sides. After construction, block runs
 * and changes of source or value go through the audio thread, so a change falls between two RunTo
 * calls.
 */
#include "host/core/live_signal.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "host/core/host_error.h"
#include "host/core/host_scale.h"
#include "host/core/number.h"

namespace semhost {

namespace {

bool IsSamplePin(const PinDescription &p) { return p.audio_number >= 0 && p.data_type == DT_FSAMPLE; }

// A sample input's declared default, in volts (0 where it declares none).
double DefaultVolts(const PinDescription &p) {
  double v = 0;
  // The declared text is in the host's scale, hence the conversion; text that is no number or too
  // large counts as no default.
  return p.default_text && ParseReal(*p.default_text, v) == NumberFit::Fits ? FromHostScale(static_cast<float>(v)) : 0;
}

// The lowest, highest and last of a block, NaN where every sample was NaN.
LiveBlock::Span SpanOf(const float *b, int n) {
  // Low starts above high to mark that no number has been seen. If the block holds only NaN, or
  // nothing, the test below still finds them crossed. For 1, NaN, -2 the span is low -2, high 1,
  // last -2.
  float low = std::numeric_limits<float>::infinity(), high = -low;
  for (int i = 0; i < n; ++i) {
    if (std::isnan(b[i])) continue;
    low = std::min(low, b[i]);
    high = std::max(high, b[i]);
  }
  const float last = n > 0 ? b[n - 1] : std::nanf("");
  if (low > high) low = high = std::nanf("");
  return {low, high, last};
}

}  // namespace

bool HasSamplePins(const std::vector<PinDescription> &pins) {
  return std::any_of(pins.begin(), pins.end(), IsSamplePin);
}

LiveSignalRun::LiveSignalRun(const Plugin &plugin, const HostConfig &config, const std::vector<PinSetting> &settings,
                             const std::vector<SourceShape> &sources)
    : m_config(config) {
  m_threads.ui.Run([&] {
    // A constructor that throws gets no destructor call, so without this the member's own clean-up
    // would close the instance on the calling thread.
    try {
      Make(plugin, settings, sources);
    } catch (...) {
      m_instance.reset();  // closed where it was made
      throw;
    }
  });
}

LiveSignalRun::~LiveSignalRun() {
  try {
    // Closing belongs to the UI side: the audio half comes back first.
    m_threads.ui.Run([&] {
      m_instance->Owner().Bind(m_threads.ui.Id());
      m_instance.reset();
    });
  } catch (...) {
    // A module that throws while closing is left as it is.
  }
}

void LiveSignalRun::Make(const Plugin &plugin, const std::vector<PinSetting> &settings,
                         const std::vector<SourceShape> &sources) {
  const HostConfig &config = m_config;
  m_instance = std::make_unique<AudioInstance>(plugin, config);
  m_instance->Owner().Bind(m_threads.ui.Id());
  const std::vector<PinDescription> &pins = m_instance->Pins();
  if (!HasSamplePins(pins)) throw HostError("'" + plugin.Path() + "' has no sample input or output");
  // RunBlock reads at most two blocks past the clock and needs nothing before it, so a ring of
  // four blocks never overwrites a sample that is still to be copied. With blocks of 64 the ring
  // holds 256, and sample 300 sits at 44.
  const size_t ahead = 4 * static_cast<size_t>(std::max(1, config.block_size));
  for (const PinDescription &p : pins) {
    // Every pin gets an entry, sample pins an empty one, so that a description index can be used
    // directly on m_values.
    m_values.push_back(IsSamplePin(p) ? PinValue() : DefaultPinValue(p));
    if (!IsSamplePin(p)) continue;
    m_traced.push_back(p.index);
    if (!p.IsInput()) continue;
    SourceShape shape;
    // The inputs met so far give this one's place among the sources, so this must be read before
    // the push below. Surplus sources are ignored.
    if (m_inputs.size() < sources.size()) {
      shape = sources[m_inputs.size()];
    } else {
      shape.volts = DefaultVolts(p);
    }
    m_inputs.push_back(p.index);
    m_inputs_fed.push_back({p.index, p.audio_number, LiveSource(shape, config.sample_rate, 0),
                            InputStateTracker(config.block_size), std::vector<float>(ahead), PIN_CHANGED_ONCE});
  }
  for (const ResolvedSetting &s : ResolveSettings(pins, settings, config.sample_rate)) {
    if (s.clock) throw HostError("the panel takes starting values only: " + Quoted(s.pin->name) + " has a time");
    if (IsSamplePin(*s.pin)) continue;  // its source feeds it
    m_instance->SetPinValue(*s.pin, s.value);
    m_values[static_cast<size_t>(s.pin->index)] = s.value;
  }
  // The first announcements are known before the module opens, as in `run`.
  const uint64_t hold = static_cast<uint64_t>(std::max(1, config.block_size));
  for (Input &in : m_inputs_fed) {
    // The tracker can decide sample 0 once `hold` samples are in, so this much is enough to find
    // each opening state.
    ReadAhead(in, hold);
    for (InputStateChange c; in.tracker.Take(1, c);) {
      m_instance->ScheduleState(in.audio_number, c.state, c.sample);
      in.state = c.state;
    }
  }
  m_read = hold;
  m_instance->Open();
  m_instance->Owner().Bind(m_threads.audio.Id());
}

// Leaves m_read alone: every input has to read the same range, so the caller moves it on after the
// last one.
void LiveSignalRun::ReadAhead(Input &in, uint64_t end) {
  const size_t size = in.ahead.size();
  for (uint64_t s = m_read; s < end; ++s) {
    const float v = in.source.SampleAt(s);
    in.ahead[static_cast<size_t>(s % size)] = v;
    in.tracker.Push(v);
  }
}

void LiveSignalRun::RunBlock(std::vector<LiveBlock> &blocks) {
  AudioInstance &a = *m_instance;
  const int n = m_config.block_size;
  const uint64_t pos = a.Clock(), hold = static_cast<uint64_t>(std::max(1, n));
  // The state of the block's last sample depends on the hold - 1 samples after it, which this end
  // covers. With blocks of 64 and pos 128 it is 256; samples up to 191 were read by the block
  // before, so 192 to 255 are read now.
  const uint64_t end = pos + static_cast<uint64_t>(n) + hold;
  bool streams = false;
  for (Input &in : m_inputs_fed) {
    ReadAhead(in, end);
    for (InputStateChange c; in.tracker.Take(pos + static_cast<uint64_t>(n), c);) {
      a.ScheduleState(in.audio_number, c.state, c.sample);
      in.state = c.state;
    }
    float *buffer = a.Buffer(in.audio_number);
    for (int i = 0; i < n; ++i)
      buffer[i] = in.ahead[static_cast<size_t>((pos + static_cast<uint64_t>(i)) % in.ahead.size())];
    // The state carries over between blocks, so an input that announced streaming earlier and
    // nothing since still counts.
    streams = streams || in.state == PIN_STREAMING;
  }
  m_read = std::max(m_read, end);
  a.RunBlock(n);
  a.ForgetSent();
  LiveBlock block;
  block.clock = static_cast<uint32_t>(pos);
  // m_asleep_before must still hold the previous block's answer here, so it is replaced only
  // afterwards.
  block.activity = ActivityOf(streams, a.Asleep(), m_asleep_before);
  m_asleep_before = a.Asleep();
  for (int index : m_traced) {
    block.spans.push_back(SpanOf(a.Buffer(a.Pins()[static_cast<size_t>(index)].audio_number), n));
  }
  blocks.push_back(std::move(block));
}

void LiveSignalRun::RunTo(uint32_t clock, std::vector<LiveBlock> &blocks) {
  m_threads.audio.Run([&] {
    const uint32_t n = static_cast<uint32_t>(m_config.block_size);
    // Added in 64 bits so that the sum cannot wrap. With blocks of 64 and a clock of 200, the
    // blocks at 0, 64 and 128 run; the next would end at 256 and waits for a later call.
    while (m_instance->Clock() + static_cast<uint64_t>(n) <= clock) {
      // Announced positions are 32 bits wide and the look-ahead runs two blocks past the clock, so
      // the run stops while there is still room for both.
      if (m_instance->Clock() > UINT32_MAX - 4 * n) throw HostError("the sample clock ran out");
      RunBlock(blocks);
    }
  });
}

bool LiveSignalRun::SetSource(int input, const SourceShape &shape) {
  bool found = false;
  m_threads.audio.Run([&] {
    for (Input &in : m_inputs_fed) {
      if (in.pin != input) continue;
      // Samples before m_read are already in the ring and the tracker, so the new source takes
      // over there, with its own time starting at zero.
      in.source = LiveSource(shape, m_config.sample_rate, m_read);
      found = true;
    }
  });
  return found;
}

int LiveSignalRun::SetNote(int note) {
  int count = 0;
  m_threads.audio.Run([&] {
    for (Input &in : m_inputs_fed) {
      if (in.source.Shape().kind != SourceKind::Keys) continue;
      // Only the note changes; the tuning in the copied shape stays as it was.
      SourceShape shape = in.source.Shape();
      shape.note = note;
      in.source = LiveSource(shape, m_config.sample_rate, m_read);
      ++count;
    }
  });
  return count;
}

std::string LiveSignalRun::SetPin(int index, const std::string &text) {
  const std::vector<PinDescription> &pins = Pins();
  if (index < 0 || static_cast<size_t>(index) >= pins.size()) throw HostError("no pin " + std::to_string(index));
  const PinDescription &pin = pins[static_cast<size_t>(index)];
  const std::string which = "pin " + std::to_string(index) + " " + Quoted(pin.name);
  if (!pin.IsInput()) throw HostError(which + " is an output");
  if (IsSamplePin(pin)) throw HostError(which + " is a sample input: give it a source");
  if (pin.audio_number < 0 || pin.data_type == DT_MIDI_STREAM) throw HostError(which + " takes no value here");
  std::string note;
  // Parsing comes after the pin checks and before the audio thread is involved, so a refused text
  // changes neither the module nor m_values.
  const PinValue value = ParsePinValue(pin, text, ValueSource::User, &note);
  m_threads.audio.Run([&] {
    m_instance->SetPinValueAt(pin, value, m_instance->Clock());
    m_values[static_cast<size_t>(index)] = value;
  });
  return note;
}

std::vector<SourceShape> LiveSignalRun::Sources() {
  std::vector<SourceShape> out;
  m_threads.audio.Run([&] {
    for (const Input &in : m_inputs_fed) out.push_back(in.source.Shape());
  });
  return out;
}

std::vector<PinValue> LiveSignalRun::Values() {
  std::vector<PinValue> out;
  // Copied on the audio thread, where SetPin writes the values, so the two cannot overlap.
  m_threads.audio.Run([&] { out = m_values; });
  return out;
}

AudioStats LiveSignalRun::Stats() {
  AudioStats out;
  m_threads.audio.Run([&] { out = m_instance->Stats(); });
  return out;
}

uint32_t LiveSignalRun::Clock() {
  uint32_t out = 0;
  m_threads.audio.Run([&] { out = m_instance->Clock(); });
  return out;
}

}  // namespace semhost
