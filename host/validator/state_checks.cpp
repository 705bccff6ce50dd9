// What the host keeps of a module and what it closes: a patch saved and
// opened again goes on as the module left it, and a GUI half closed and
// opened again while the audio half runs leaves no note sounding and shows
// what the host holds.
#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>
#include <utility>

#include "host/core/keyboard_layout.h"
#include "host/validator/check_support.h"

namespace semhost::check {

namespace {

constexpr int kBlock = 64;

// One thing done to a session, drawn once so that sessions compared with
// each other get the very same.
struct Step {
  enum Kind { Setting, Press, Drag, Release, MidiIn, Stream, Hold, Reopen };
  Step(Kind k, int x_ = 0, int y_ = 0, PinValue v = {}, uint32_t w = 0)
      : kind(k), x(x_), y(y_), value(std::move(v)), word(w) {}
  Kind kind;
  int x = 0, y = 0;   // Press, Drag; Setting: y is the pin; MidiIn: x is the offset in the block
  PinValue value;     // Setting
  uint32_t word = 0;  // MidiIn: the message; Stream, Hold: what the samples are made from
};

// What a session offers to be played with.
struct Playground {
  std::vector<std::pair<int, std::vector<PinValue>>> settable;
  std::vector<int> sample_inputs, sample_outputs;  // audio-side numbers
  std::vector<int> key_pins;
  bool gui = false, midi_in = false;
  int width = 0, height = 0;
};

// Values a patch can hold: those at and past the limits, and for a range
// some inside it too.
std::vector<PinValue> PatchValues(const PinDescription &pin) {
  std::vector<PinValue> values = ValuesAtAndBeyondLimits(pin);
  const TypeDetail d = pin.type_detail ? ParseTypeDetail(*pin.type_detail) : TypeDetail{};
  if (d.kind == TypeDetail::Range)
    for (int k = 1; k < 8; ++k)
      values.push_back(PinValue::OfInt(static_cast<int32_t>(d.low + (int64_t{d.high} - d.low) * k / 8)));
  return values;
}

Playground Explore(Session &s) {
  Playground g;
  for (const auto &pin : s.Pins().Pins())
    if (pin.IsInput() && pin.data_type != DT_STRING)
      if (auto values = PatchValues(pin); !values.empty()) g.settable.emplace_back(pin.index, std::move(values));
  for (const auto &pin : s.Audio().Pins())
    if (pin.audio_number >= 0 && pin.data_type == DT_FSAMPLE)
      (pin.IsInput() ? g.sample_inputs : g.sample_outputs).push_back(pin.audio_number);
  for (const auto &key : FindKeyboardLayout(s.Pins().Pins()).keys) g.key_pins.push_back(key.pin);
  g.gui = s.HasGui();
  g.midi_in = s.HasMidiIn();
  if (g.gui) {
    g.width = s.Gui()->Context().width;
    g.height = s.Gui()->Context().height;
  }
  return g;
}

Step RandomStep(const Playground &g, std::mt19937 &rng, bool reopen) {
  static const int kChannels[] = {0, 1, 9, 15};
  static const int kNotes[] = {0, 48, 59, 60, 61, 64, 67, 72, 127};
  const uint32_t pick = rng() % 100;
  if (reopen && g.gui && pick < 6) return {Step::Reopen};
  if (g.gui && pick < 22) {
    const Step::Kind kind = pick < 12 ? Step::Press : pick < 19 ? Step::Drag : Step::Release;
    Step s{kind};
    s.x = static_cast<int>(rng() % static_cast<uint32_t>(g.width + 20)) - 10;
    s.y = static_cast<int>(rng() % static_cast<uint32_t>(g.height + 20)) - 10;
    return s;
  }
  if (!g.settable.empty() && pick < 50) {
    const auto &[index, values] = g.settable[rng() % g.settable.size()];
    Step s{Step::Setting};
    s.y = index;
    s.value = values[rng() % values.size()];
    return s;
  }
  if (g.midi_in && pick < 75) {
    // Notes on and off that stack, and now and then any other kind of message.
    static const uint32_t kKinds[] = {0x90, 0x90, 0x90, 0x80, 0x80, 0xA0, 0xB0, 0xC0, 0xD0, 0xE0};
    const uint32_t kind = kKinds[rng() % std::size(kKinds)];
    const uint32_t velocity = kind == 0x90 ? 1 + rng() % 127 : rng() % 128;
    Step s{Step::MidiIn};
    s.word = kind | static_cast<uint32_t>(kChannels[rng() % std::size(kChannels)]) |
             static_cast<uint32_t>(kNotes[rng() % std::size(kNotes)]) << 8 | velocity << 16;
    s.x = static_cast<int>(rng() % kBlock);
    return s;
  }
  if (!g.sample_inputs.empty() && pick < 90) {
    Step s{rng() % 3 ? Step::Stream : Step::Hold};
    s.word = rng();
    return s;
  }
  return {Step::Stream, 0, 0, {}, 0};
}

std::string Describe(const Step &s, const PinStore &pins) {
  char word[16];
  std::snprintf(word, sizeof word, "%08X", s.word);
  const std::string at = "(" + std::to_string(s.x) + ", " + std::to_string(s.y) + ")";
  switch (s.kind) {
    case Step::Setting: {
      const PinDescription &pin = pins.Pin(s.y);
      return "set \"" + pin.name + "\" to " +
             (pin.data_type == DT_REAL32 ? std::to_string(s.value.AsFloat()) : std::to_string(s.value.bits));
    }
    case Step::Press:
      return "press at " + at;
    case Step::Drag:
      return "drag to " + at;
    case Step::Release:
      return "release at " + at;
    case Step::MidiIn:
      return std::string("MIDI In ") + word;
    case Step::Stream:
      return "a block of moving input";
    case Step::Hold:
      return "a block of still input";
    case Step::Reopen:
      return "GUI half closed and a new one opened";
  }
  return "?";
}

// Notes sounding on MIDI Out, as midi.balanced counts them: one note-off
// (or note-on of velocity 0) ends one note-on of its channel and number,
// controller 123 every note of its channel.
class Notes {
 public:
  void Take(int32_t w, size_t step) {
    const int status = w & 0xF0, ch = w & 0x0F, d1 = (w >> 8) & 0x7F, d2 = (w >> 16) & 0x7F;
    if (status == 0x90 && d2 > 0) {
      ++m_count[ch][d1];
      m_started_by[ch][d1] = step;
    } else if ((status == 0x80 || status == 0x90) && m_count[ch][d1] > 0) {
      --m_count[ch][d1];
    } else if (status == 0xB0 && d1 == 123) {
      for (auto &n : m_count[ch]) n = 0;
    }
  }
  // The first note still sounding: channel, number, note-ons, the step that started it; or channel -1.
  struct Sounding {
    int channel = -1, note = 0, count = 0;
    size_t step = 0;
  };
  Sounding First() const {
    for (int c = 0; c < 16; ++c)
      for (int n = 0; n < 128; ++n)
        if (m_count[c][n] > 0) return {c, n, m_count[c][n], m_started_by[c][n]};
    return {};
  }

 private:
  int m_count[16][128] = {};
  size_t m_started_by[16][128] = {};
};

// One session played step by step, with what it gave: MIDI Out from a start
// (clocks counted from there) and the output samples of every block.
class Player {
 public:
  Player(const Plugin &plugin, Session &s) : m_plugin(plugin), m_s(s) {}

  void Do(const Step &step, const Playground &g) {
    AudioInstance &a = m_s.Audio();
    const uint32_t clock = a.Clock();
    switch (step.kind) {
      case Step::Setting:
        m_s.SetPin(step.y, step.value);
        break;
      case Step::Press:
      case Step::Drag:
      case Step::Release: {
        static const int32_t kOpcodes[] = {GUIOP_MOUSE_DOWN, GUIOP_MOUSE_MOVE, GUIOP_MOUSE_UP};
        m_s.Mouse(kOpcodes[step.kind - Step::Press], step.x, step.y, 0);
        break;
      }
      case Step::MidiIn:
        m_s.ScheduleMidiIn(static_cast<int32_t>(step.word), clock + static_cast<uint32_t>(step.x));
        Hold(step.word);
        break;
      case Step::Stream:
      case Step::Hold:
        for (int pin : g.sample_inputs) {
          std::mt19937 samples(step.word + static_cast<uint32_t>(pin));
          float *b = a.Buffer(pin);
          const float still = static_cast<float>(samples() % 2000) / 1000.0f - 1.0f;
          for (int i = 0; i < kBlock; ++i)
            b[i] = step.kind == Step::Hold ? still : static_cast<float>(samples() % 2000) / 1000.0f - 1.0f;
          a.ScheduleState(pin, step.kind == Step::Hold ? PIN_CHANGED_ONCE : PIN_STREAMING, clock);
        }
        break;
      case Step::Reopen:
        m_s.ReopenGui(m_plugin);
        break;
    }
    m_s.RunTo(clock + kBlock);
    for (int pin : g.sample_outputs) {
      const float *b = a.Buffer(pin);
      for (int i = 0; b && i < kBlock; ++i) {
        uint32_t bits;
        std::memcpy(&bits, &b[i], sizeof bits);
        m_samples.push_back(bits);
      }
    }
  }

  // Every source ends: the mouse is let go, every note held on MIDI In gets
  // its note-off, every key pin goes to 0.
  void EndSources(const Playground &g) {
    if (g.gui) Do({Step::Release}, g);
    for (int ch = 0; ch < 16; ++ch)
      for (int n = 0; n < 128; ++n)
        for (; m_held[ch][n] > 0; --m_held[ch][n]) m_s.ScheduleMidiIn(0x80 | ch | n << 8, m_s.Audio().Clock());
    for (int pin : g.key_pins) m_s.SetPin(pin, PinValue::OfFloat(0.0f));
    m_s.RunTo(m_s.Audio().Clock() + kBlock);
  }

  // From here on, what the module sends is what the trace holds.
  void StartTrace() {
    m_start = m_s.Audio().Clock();
    m_midi_seen = m_s.MidiOut().size();
    m_samples.clear();
  }
  // MIDI Out since StartTrace: each word with its clock from the start.
  std::vector<std::pair<uint32_t, int32_t>> Midi() const {
    std::vector<std::pair<uint32_t, int32_t>> out;
    for (size_t i = m_midi_seen; i < m_s.MidiOut().size(); ++i)
      out.emplace_back(m_s.MidiOut()[i].clock - m_start, m_s.MidiOut()[i].message);
    return out;
  }
  const std::vector<uint32_t> &Samples() const { return m_samples; }

 private:
  void Hold(uint32_t word) {
    const uint32_t status = word & 0xF0, ch = word & 0x0F, n = (word >> 8) & 0x7F;
    if (status == 0x90 && (word >> 16 & 0x7F) > 0) ++m_held[ch][n];
    if ((status == 0x80 || (status == 0x90 && (word >> 16 & 0x7F) == 0)) && m_held[ch][n] > 0) --m_held[ch][n];
  }

  const Plugin &m_plugin;
  Session &m_s;
  int m_held[16][128] = {};
  uint32_t m_start = 0;
  size_t m_midi_seen = 0;
  std::vector<uint32_t> m_samples;
};

// --- the patch: what the host stores of an instance ---------------------------

// The host stores the value of every input and parameter that holds one
// (not sample or MIDI streams), GUI pins included, and of every output
// marked IO_PATCH_STORE.
bool Stored(const PinDescription &pin) {
  if (pin.data_type == DT_FSAMPLE || pin.data_type == DT_MIDI_STREAM) return false;
  return pin.IsInput() || (pin.flags & IO_PATCH_STORE);
}

using Patch = std::vector<std::pair<int, PinValue>>;

Patch SavePatch(const PinStore &pins) {
  Patch patch;
  for (const auto &pin : pins.Pins())
    if (Stored(pin)) patch.emplace_back(pin.index, PinValue{pins.Bits(pin.index), pins.Text(pin.index)});
  return patch;
}

bool Same(const PinStore &pins, int index, const PinValue &v) {
  return pins.Bits(index) == v.bits && pins.Text(index) == v.text;
}

std::string Shown(const PinStore &pins, int index) {
  const PinDescription &pin = pins.Pin(index);
  if (pin.data_type == DT_STRING) return "'" + pins.Text(index) + "'";
  return pin.data_type == DT_REAL32 ? std::to_string(pins.Float(index)) : std::to_string(pins.Bits(index));
}

// A fresh instance of both halves, its pins loaded from the patch before
// either half opens, as a host opens a saved patch; then opened.
std::unique_ptr<Session> Reload(const Plugin &p, const HostConfig &config, const Patch &patch) {
  auto s = std::make_unique<Session>(p, config, true);
  for (const auto &[index, value] : patch) s->SetPin(index, value);
  s->Open();
  return s;
}

// The first pin whose value differs between the two stores, said in words; empty when none.
std::string FirstDifference(const PinStore &before, const PinStore &after) {
  for (const auto &pin : before.Pins()) {
    if (pin.data_type == DT_FSAMPLE || pin.data_type == DT_MIDI_STREAM) continue;
    if (!Same(after, pin.index, PinValue{before.Bits(pin.index), before.Text(pin.index)}))
      return "pin \"" + pin.name + "\" is " + Shown(after, pin.index) + ", not " + Shown(before, pin.index);
  }
  return {};
}

std::string Seed(const Context &c, int session) {
  return "seed " + std::to_string(c.seed) + ", session " + std::to_string(session + 1) + ": ";
}

// The first MIDI Out word where the two differ, said as "W at T": each
// session's, the reloaded one first; "nothing" where one has none.
std::string FirstMidiDifference(const Player &first, const Player &reloaded) {
  const auto a = first.Midi(), b = reloaded.Midi();
  size_t i = 0;
  while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
  const auto said = [&](const std::vector<std::pair<uint32_t, int32_t>> &m) {
    if (i >= m.size()) return std::string("nothing");
    char w[16];
    std::snprintf(w, sizeof w, "%08X", static_cast<unsigned>(m[i].second));
    return std::string(w) + " at sample " + std::to_string(m[i].first);
  };
  return said(b) + " after reloading, " + said(a) + " before";
}

constexpr int kReloadSessions = 100;
constexpr int kPlaySteps = 80, kNextSteps = 60;

// Plays one session and its reload; returns what differs, or empty.
std::string ReloadOnce(const Plugin &p, const HostConfig &config, std::mt19937 &rng, std::string &rewrites) {
  Session a(p, config, true);
  a.Open();
  const Playground g = Explore(a);
  Player play_a(p, a);
  for (const auto &[index, values] : g.settable) a.SetPin(index, values[rng() % values.size()]);
  for (int k = 0; k < kPlaySteps; ++k) play_a.Do(RandomStep(g, rng, false), g);
  play_a.EndSources(g);

  const Patch patch = SavePatch(a.Pins());
  auto b = Reload(p, config, patch);
  // What a GUI half keeps of its own past (where the mouse last was, the
  // last wheel value it sent) is no part of a patch: the first instance's
  // GUI half is opened anew too, on the pins it left.
  a.ReopenGui(p);
  // What the new instance wrote as it opened (a value it repairs, floats
  // back at rest) is its own doing, named in the result.
  for (const auto &[index, value] : patch)
    if (!Same(b->Pins(), index, value) && rewrites.find('"' + a.Pins().Pin(index).name + '"') == std::string::npos)
      rewrites += (rewrites.empty() ? "\"" : ", \"") + a.Pins().Pin(index).name + '"';
  a.RunTo(a.Audio().Clock() + kBlock);
  b->RunTo(b->Audio().Clock() + kBlock);
  if (auto d = FirstDifference(a.Pins(), b->Pins()); !d.empty()) return "after reloading, " + d;

  Player play_b(p, *b);
  play_a.StartTrace();
  play_b.StartTrace();
  for (int k = 0; k < kNextSteps; ++k) {
    // The input signal is no part of a patch: the next input starts with
    // the same samples on both.
    const Step step = k == 0 ? Step{Step::Stream, 0, 0, {}, static_cast<uint32_t>(rng())} : RandomStep(g, rng, false);
    play_a.Do(step, g);
    play_b.Do(step, g);
    const std::string after = " after reloading, at the same input (" + Describe(step, a.Pins()) + ")";
    if (play_a.Midi() != play_b.Midi()) return "MIDI Out differs (" + FirstMidiDifference(play_a, play_b) + ")" + after;
    if (play_a.Samples() != play_b.Samples()) return "the output samples differ" + after;
    if (auto d = FirstDifference(a.Pins(), b->Pins()); !d.empty()) return d + after;
  }
  return {};
}

Result PatchReload(const Context &c) {
  const Plugin p(c.plugin);
  std::mt19937 rng(static_cast<uint32_t>(c.seed));
  HostConfig config;
  config.block_size = kBlock;
  std::string rewrites;
  for (int session = 0; session < kReloadSessions; ++session)
    if (const std::string d = ReloadOnce(p, config, rng, rewrites); !d.empty())
      Fail(Seed(c, session) + d +
           (rewrites.empty() ? "" : " (rewritten by the module as it opened: " + rewrites + ")"));
  return {Status::Passed, std::to_string(kReloadSessions) +
                              " patches (inputs, parameters, GUI pins) saved and reopened: pins, MIDI Out and samples "
                              "for the same next input as before" +
                              (rewrites.empty() ? "" : "; rewritten as the module opened: " + rewrites)};
}

// --- the GUI half closed and opened again ---------------------------------------

constexpr int kReopenSessions = 200;
constexpr int kReopenSteps = 100;

// A session with the GUI half closed and opened again now and then, often
// right after a press, so a key is down as it closes; a stuck note is said
// with the steps before its note-on. Returns what went wrong, or empty.
std::string ReopenOnce(const Plugin &p, const HostConfig &config, std::mt19937 &rng, uint64_t &reopened) {
  Session a(p, config, true);
  a.Open();
  const Playground g = Explore(a);
  Player play(p, a);
  std::vector<Step> steps;
  Notes notes;
  size_t seen = 0;
  const auto run = [&](const Step &step) {
    steps.push_back(step);
    Patch before;
    if (step.kind == Step::Reopen) before = SavePatch(a.Pins());
    play.Do(step, g);
    for (; seen < a.MidiOut().size(); ++seen) notes.Take(a.MidiOut()[seen].message, steps.size() - 1);
    if (step.kind != Step::Reopen) return std::string();
    ++reopened;
    // The new half shows what a GUI half opened on the host's pins shows.
    const auto fresh = Reload(p, config, before);
    fresh->RunTo(kBlock);
    const std::string d = FirstDifference(fresh->Pins(), a.Pins());
    return d.empty() ? d : "the reopened GUI half shows another state than a new instance on the same pins: " + d;
  };
  for (const auto &[index, values] : g.settable) run({Step::Setting, 0, index, values[rng() % values.size()]});
  for (int k = 0; k < kReopenSteps; ++k) {
    const Step step = RandomStep(g, rng, true);
    if (auto d = run(step); !d.empty()) return d;
    if (step.kind == Step::Press && rng() % 3 == 0)
      if (auto d = run({Step::Reopen}); !d.empty()) return d;
  }
  play.EndSources(g);
  for (; seen < a.MidiOut().size(); ++seen) notes.Take(a.MidiOut()[seen].message, steps.size() - 1);
  const Notes::Sounding s = notes.First();
  if (s.channel < 0) return {};
  std::string history;
  for (size_t i = s.step >= 5 ? s.step - 5 : 0; i < steps.size() && i <= s.step + 3; ++i)
    history += (history.empty() ? " " : "; ") + Describe(steps[i], a.Pins());
  return "note " + std::to_string(s.note) + " on channel " + std::to_string(s.channel + 1) + " left sounding (" +
         std::to_string(s.count) +
         " note-on(s) never ended once every source ended); around its last note-on:" + history;
}

Result GuiReopen(const Context &c) {
  const Plugin p(c.plugin);
  {
    Session probe(p, HostConfig{}, true);
    if (!probe.HasGui()) Skip("no GUI half");
  }
  std::mt19937 rng(static_cast<uint32_t>(c.seed));
  HostConfig config;
  config.block_size = kBlock;
  uint64_t reopened = 0;
  for (int session = 0; session < kReopenSessions; ++session)
    if (const std::string d = ReopenOnce(p, config, rng, reopened); !d.empty()) Fail(Seed(c, session) + d);
  return {Status::Passed, std::to_string(kReopenSessions) + " sessions, the GUI half closed and reopened " +
                              std::to_string(reopened) +
                              " times, each as found (a button down gets no release): no note left sounding, the "
                              "new half showing what one opened on the host's pins shows"};
}

}  // namespace

std::vector<Check> StateChecks() {
  return {
      {"patch.reload",
       "random play, then the pins saved as a patch and a new instance opened from it: "
       "its pins and what it does with the next input as the first instance's",
       &PatchReload},
      {"gui.reopen",
       "the GUI half closed (a key held too) and a new one opened while the audio half runs: "
       "no note left sounding, the new half shows the host's state",
       &GuiReopen},
  };
}

}  // namespace semhost::check
