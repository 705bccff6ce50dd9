// MIDI Out, whatever a patch or host does: every word a module sends is a
// well-formed short message, and a press of the mouse is never a note-on of
// velocity 0 (which every receiver takes as a release).
#include <algorithm>
#include <climits>
#include <cstdio>
#include <iterator>
#include <utility>

#include "host/core/keyboard_layout.h"
#include "host/validator/check_support.h"

namespace semhost::check {

namespace {

std::string Word(int32_t w) {
  char b[16];
  std::snprintf(b, sizeof b, "%08X", static_cast<unsigned>(w));
  return b;
}

// A status byte (bit 7 set), 7-bit data bytes, bits 24-31 zero.
bool WellFormed(int32_t w) {
  const auto u = static_cast<uint32_t>(w);
  return (u & 0xFF000000u) == 0 && (u & 0x80u) && !(u & 0x8000u) && !(u & 0x800000u);
}

bool NoteOnVelocityZero(int32_t w) { return (w & 0xF0) == 0x90 && ((w >> 16) & 0xFF) == 0; }

// Any message a host could deliver: every kind, every channel; one in four
// malformed, with data bytes of 0x80 and above or bits 24-31 set, as a
// careless host or a corrupt file gives them.
int32_t RandomMessage(std::mt19937 &rng) {
  const uint32_t status = 0x80u | (rng() & 0x7Fu);
  if (rng() % 4 == 0) {  // bytes that masking would wrap onto other meanings (0x80 to 0)
    static const uint32_t kBytes[] = {0x80, 0xC8, 0xFF, 0x40};
    const auto byte = [&] { return rng() % 2 ? kBytes[rng() % std::size(kBytes)] : rng() & 0xFFu; };
    return static_cast<int32_t>(status | byte() << 8 | byte() << 16 | (rng() & 0xFF000000u));
  }
  const bool system = status >= 0xF0;
  return static_cast<int32_t>(status | (system ? 0u : (rng() & 0x7F7Fu) << 8));
}

// Values a patch can give an input: those at and past its limits, and for
// a range, steps inside it (one by one near 0, where transposes and octaves
// live) and, for a small range, each of the hundred values past its top,
// where a value times a small factor reaches other meanings (12 x "Octave"
// 33 + 4 is 400).
std::vector<PinValue> SettableValues(const PinDescription &pin) {
  std::vector<PinValue> values = ValuesAtAndBeyondLimits(pin);
  const TypeDetail d = pin.type_detail ? ParseTypeDetail(*pin.type_detail) : TypeDetail{};
  if (d.kind != TypeDetail::Range) return values;
  const int64_t low = d.low, high = d.high;
  const auto add = [&](int64_t v) { values.push_back(PinValue::OfInt(static_cast<int32_t>(v))); };
  for (int64_t v = std::max<int64_t>(low, -12); v <= std::min<int64_t>(high, 12); ++v) add(v);
  for (int k = 1; k < 16; ++k) add(low + (high - low) * k / 16);
  if (high - low <= 128 && high < INT32_MAX - 100)
    for (int64_t v = high + 2; v <= high + 100; ++v) add(v);
  return values;
}

bool NoteOnWithVelocity(int32_t w) { return (w & 0xF0) == 0x90 && ((w >> 16) & 0xFF) != 0; }

Result WellFormedMidi(const Context &c) {
  const Plugin p(c.plugin);
  std::mt19937 rng(static_cast<uint32_t>(c.seed));
  HostConfig config;
  config.block_size = 64;
  Session s(p, config, true);
  bool has_out = false;
  for (const auto &pin : s.Audio().Pins())
    has_out |= pin.audio_number >= 0 && pin.data_type == DT_MIDI_STREAM && pin.direction == DR_OUT;
  if (!has_out) Skip("no MIDI output");
  s.Open();

  // The inputs a patch can set, each with its values inside, at and past its limits.
  std::vector<std::pair<int, std::vector<PinValue>>> settable;
  for (const auto &pin : s.Pins().Pins())
    if (pin.IsInput() && pin.data_type != DT_STRING)
      if (auto values = SettableValues(pin); !values.empty()) settable.emplace_back(pin.index, values);

  size_t seen = 0;
  std::string last;  // what was done last, for the report
  // A press, or a note-on with a velocity byte above 0 on MIDI In, must not
  // come out as a note-on of velocity 0, which every receiver takes as a
  // release (a velocity of 0x80 masked to 7 bits is one).
  const auto check_new_words = [&](bool from_note_on) {
    const auto &out = s.MidiOut();
    for (; seen < out.size(); ++seen) {
      const int32_t w = out[seen].message;
      Expect(WellFormed(w), "malformed MIDI Out word " + Word(w) + " after " + last);
      Expect(!(from_note_on && NoteOnVelocityZero(w)), "a note-on of velocity 0 (" + Word(w) + ") after " + last);
    }
  };

  GuiInstance *g = s.Gui();
  for (int round = 0; round < 2000; ++round) {
    switch (rng() % 5) {
      case 0:
      case 1: {
        if (settable.empty()) break;
        const auto &[index, values] = settable[rng() % settable.size()];
        const PinValue &v = values[rng() % values.size()];
        const PinDescription &pin = s.Pins().Pin(index);
        last = "setting \"" + pin.name + "\" to " +
               (pin.data_type == DT_REAL32 ? std::to_string(v.AsFloat()) : std::to_string(v.bits));
        s.SetPin(index, v);
        check_new_words(false);
        break;
      }
      case 2: {
        if (!g) break;
        static const std::pair<int, int> kSizes[] = {{140, 50}, {140, 500}, {420, 150}, {7, 6}, {1000, 20}};
        const auto size = kSizes[rng() % std::size(kSizes)];
        g->SetPanelSize(size.first, size.second);
        const int x = static_cast<int>(rng() % static_cast<uint32_t>(size.first));
        const int y = static_cast<int>(rng() % static_cast<uint32_t>(size.second));
        last = "a press at (" + std::to_string(x) + ", " + std::to_string(y) + ") on a " + std::to_string(size.first) +
               "x" + std::to_string(size.second) + " panel";
        g->MouseDown(x, y, 0);
        check_new_words(true);
        const int flags = static_cast<int>(rng()) & (GUI_MOUSE_SHIFT | GUI_MOUSE_CTRL);
        for (int to : {INT_MIN, -100, 0, 30, 1000, INT_MAX}) {
          g->MouseMove(x + static_cast<int>(rng() % 60) - 30, to, flags);
          g->MouseMove(to, y, flags);
        }
        last += ", drags and its release";
        g->MouseUp(x, y, 0);
        check_new_words(false);
        break;
      }
      case 3: {
        if (!s.HasMidiIn()) break;
        const int32_t m = RandomMessage(rng);
        last = "MIDI In " + Word(m);
        s.ScheduleMidiIn(m, s.Audio().Clock() + rng() % 64);
        s.RunTo(s.Audio().Clock() + 64);
        check_new_words(NoteOnWithVelocity(m));
        break;
      }
      default:
        last = "a block";
        s.RunTo(s.Audio().Clock() + 64);
        check_new_words(false);
        break;
    }
  }
  return {Status::Passed, std::to_string(s.MidiOut().size()) + " MIDI Out words, all well-formed"};
}

// --- midi.balanced -----------------------------------------------------------

// One thing done to the module, kept small so a session costs little; put
// into words only for a report.
struct Action {
  enum Kind { Press, Drag, Release, Setting, MidiIn, Block, EndNotes, Unlatch };
  Action(Kind k, int x_ = 0, int y_ = 0, PinValue v = {}) : kind(k), x(x_), y(y_), value(std::move(v)) {}
  Kind kind;
  int x, y;          // gestures; Setting: y is the pin
  PinValue value;    // Setting
  int32_t word = 0;  // MidiIn
};

std::string Describe(const Action &a, const PinStore &pins) {
  switch (a.kind) {
    case Action::Press:
      return "press at (" + std::to_string(a.x) + ", " + std::to_string(a.y) + ")";
    case Action::Drag:
      return "drag to (" + std::to_string(a.x) + ", " + std::to_string(a.y) + ")";
    case Action::Release:
      return "release";
    case Action::Setting: {
      const PinDescription &pin = pins.Pin(a.y);
      return "set \"" + pin.name + "\" to " +
             (pin.data_type == DT_REAL32 ? std::to_string(a.value.AsFloat()) : std::to_string(a.value.bits));
    }
    case Action::MidiIn:
      return "MIDI In " + Word(a.word);
    case Action::Block:
      return "a block";
    case Action::EndNotes:
      return "note-offs for every note held on MIDI In";
    case Action::Unlatch:
      return "every key pin set to 0";
  }
  return "?";
}

// Notes sounding on MIDI Out: note-ons not yet ended, counted per channel
// and number, since a receiver that stacks voices needs one note-off for
// each. A note-off (or a note-on of velocity 0) ends one; controller 123
// (all notes off) ends every note of its channel.
class NoteLedger {
 public:
  void Take(int32_t w, size_t action) {
    const int status = w & 0xF0, ch = w & 0x0F, d1 = (w >> 8) & 0x7F, d2 = (w >> 16) & 0x7F;
    if (status == 0x90 && d2 > 0) {
      ++m_count[ch][d1];
      m_started_by[ch][d1] = action;
    } else if ((status == 0x80 || status == 0x90) && m_count[ch][d1] > 0) {
      --m_count[ch][d1];
    } else if (status == 0xB0 && d1 == 123) {
      for (auto &n : m_count[ch]) n = 0;
    }
  }
  // The first note still sounding, as (channel, number), or (-1, -1).
  std::pair<int, int> Sounding() const {
    for (int c = 0; c < 16; ++c)
      for (int n = 0; n < 128; ++n)
        if (m_count[c][n] > 0) return {c, n};
    return {-1, -1};
  }
  int Count(int c, int n) const { return m_count[c][n]; }
  size_t StartedBy(int c, int n) const { return m_started_by[c][n]; }

 private:
  int m_count[16][128] = {};
  size_t m_started_by[16][128] = {};
};

constexpr int kBalancedSessions = 1000;
constexpr int kActionsPerSession = 120;

// Random sessions of presses, drags, releases, setting changes (mode,
// transpose, channel, octave, sticky keys... whatever the module has, while
// notes are held) and MIDI In notes that stack and end; then every source
// ends: the mouse is let go, every note held on MIDI In gets its note-offs,
// every key pin goes to 0 (unlatching sticky keys). Every note-on the module
// sent must have been ended by then.
Result BalancedNotes(const Context &c) {
  const Plugin p(c.plugin);
  std::mt19937 rng(static_cast<uint32_t>(c.seed));
  HostConfig config;
  config.block_size = 64;
  uint64_t operations = 0, notes_on = 0;
  for (int session = 0; session < kBalancedSessions; ++session) {
    Session s(p, config, true);
    bool has_out = false;
    for (const auto &pin : s.Audio().Pins())
      has_out |= pin.audio_number >= 0 && pin.data_type == DT_MIDI_STREAM && pin.direction == DR_OUT;
    if (!has_out) Skip("no MIDI output");
    GuiInstance *g = s.Gui();
    if (!g && !s.HasMidiIn()) Skip("no GUI half and no MIDI input: nothing starts a note");
    s.Open();

    // Every input with a stored value: settings, wheels and keys alike, at
    // their limits and past them, and (for ranges and lists) inside.
    std::vector<std::pair<int, std::vector<PinValue>>> settable;
    for (const auto &pin : s.Pins().Pins())
      if (pin.IsInput() && pin.data_type != DT_STRING)
        if (auto values = SettableValues(pin); !values.empty()) settable.emplace_back(pin.index, std::move(values));
    const KeyboardLayout layout = FindKeyboardLayout(s.Pins().Pins());

    std::vector<Action> actions;
    actions.reserve(kActionsPerSession + 64);
    NoteLedger ledger;
    size_t seen = 0;
    int held[16][128] = {};  // note-ons sent on MIDI In and not yet ended
    const auto run = [&](const Action &a) {
      actions.push_back(a);
      ++operations;
      switch (a.kind) {
        case Action::Press:
          g->MouseDown(a.x, a.y, 0);
          break;
        case Action::Drag:
          g->MouseMove(a.x, a.y, 0);
          break;
        case Action::Release:
          g->MouseUp(a.x, a.y, 0);
          break;
        case Action::Setting:
          s.SetPin(a.y, a.value);
          break;
        case Action::MidiIn:
          s.ScheduleMidiIn(a.word, s.Audio().Clock() + rng() % 64);
          break;
        default:
          break;
      }
      s.RunTo(s.Audio().Clock() + 64);
      const auto &out = s.MidiOut();
      for (; seen < out.size(); ++seen) {
        const int32_t w = out[seen].message;
        notes_on += (w & 0xF0) == 0x90 && ((w >> 16) & 0x7F) > 0;
        ledger.Take(w, actions.size() - 1);
      }
    };
    static const int kChannels[] = {0, 1, 5, 15};
    static const int kNotes[] = {0, 4, 59, 60, 61, 62, 64, 67, 127};
    const auto random_note = [&](int32_t kind, int32_t velocity) {
      const int ch = kChannels[rng() % std::size(kChannels)];
      const int n = kNotes[rng() % std::size(kNotes)];
      return kind | ch | n << 8 | velocity << 16;
    };

    // A random patch first (every pin once, so modes that play come up at
    // once), then the session.
    for (const auto &[index, values] : settable) run({Action::Setting, 0, index, values[rng() % values.size()]});
    for (int k = 0; k < kActionsPerSession; ++k) {
      Action a{Action::Block};
      const uint32_t pick = rng() % 100;
      const int w = g ? g->Context().width : 0, h = g ? g->Context().height : 0;
      if (pick < 14 && g) {
        a = {Action::Press, static_cast<int>(rng() % static_cast<uint32_t>(w)),
             static_cast<int>(rng() % static_cast<uint32_t>(h))};
      } else if (pick < 32 && g) {
        a = {Action::Drag, static_cast<int>(rng() % static_cast<uint32_t>(w + 40)) - 20,
             static_cast<int>(rng() % static_cast<uint32_t>(h + 40)) - 20};
      } else if (pick < 42 && g) {
        a = {Action::Release};
      } else if (pick < 70 && !settable.empty()) {
        const auto &[index, values] = settable[rng() % settable.size()];
        a = {Action::Setting, 0, index, values[rng() % values.size()]};
      } else if (pick < 84 && s.HasMidiIn()) {
        // Velocity bytes of 0x80 and above too: a note-on all the same.
        const int32_t velocity = static_cast<int32_t>(rng() % 8 == 0 ? 0x80 + rng() % 0x80 : 1 + rng() % 127);
        a = {Action::MidiIn};
        a.word = random_note(0x90, velocity);
        ++held[a.word & 0x0F][(a.word >> 8) & 0x7F];
      } else if (pick < 97 && s.HasMidiIn()) {
        a = {Action::MidiIn};
        a.word = random_note(rng() % 2 ? 0x80 : 0x90, 0);  // a note-off, or a note-on of velocity 0
        int &n = held[a.word & 0x0F][(a.word >> 8) & 0x7F];
        if (n > 0) --n;
      }
      run(a);
    }

    // Every source ends.
    if (g) run({Action::Release});
    Action end{Action::EndNotes};
    actions.push_back(end);
    for (int ch = 0; ch < 16; ++ch)
      for (int n = 0; n < 128; ++n)
        for (; held[ch][n] > 0; --held[ch][n]) s.ScheduleMidiIn(0x80 | ch | n << 8, s.Audio().Clock());
    run({Action::Block});
    if (g && layout.Usable()) {
      actions.push_back({Action::Unlatch});
      for (const auto &key : layout.keys) s.SetPin(key.pin, PinValue::OfFloat(0.0f));
      run({Action::Block});
    }

    const auto [ch, note] = ledger.Sounding();
    if (ch < 0) continue;
    const size_t at = ledger.StartedBy(ch, note);
    std::string history;
    for (size_t i = at >= 5 ? at - 5 : 0; i <= at; ++i)
      history += (history.empty() ? " " : "; ") + Describe(actions[i], s.Pins());
    Fail("seed " + std::to_string(c.seed) + ", session " + std::to_string(session + 1) + ": note " +
         std::to_string(note) + " on channel " + std::to_string(ch + 1) + " left sounding (" +
         std::to_string(ledger.Count(ch, note)) + " note-on(s) never ended); its last note-on came after:" + history);
  }
  return {Status::Passed, std::to_string(kBalancedSessions) + " sessions, " + std::to_string(operations) +
                              " operations, " + std::to_string(notes_on) + " note-ons, 0 notes left sounding"};
}

}  // namespace

std::vector<Check> MidiChecks() {
  return {
      {"midi.wellformed",
       "random settings (past their limits too), gestures and MIDI In (malformed words too): "
       "every MIDI Out word well-formed, no press or incoming note-on a note-on of velocity 0",
       &WellFormedMidi},
      {"midi.balanced",
       "random presses, drags, releases, setting changes and MIDI In notes, then every source "
       "ended: every note-on sent on MIDI Out has been ended on its channel and number",
       &BalancedNotes},
  };
}

}  // namespace semhost::check
