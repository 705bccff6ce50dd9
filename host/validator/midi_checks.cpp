// MIDI Out, whatever a patch or host does: every word a module sends is a
// well-formed short message, and a press of the mouse is never a note-on of
// velocity 0 (which every receiver takes as a release).
#include <climits>
#include <cstdio>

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

// Any well-formed message a host could deliver: every kind, every channel.
int32_t RandomMessage(std::mt19937 &rng) {
  const uint32_t status = 0x80u | (rng() & 0x7Fu);
  const bool system = status >= 0xF0;
  return static_cast<int32_t>(status | (system ? 0u : (rng() & 0x7F7Fu) << 8));
}

Result WellFormedMidi(const Context &c) {
  const Plugin p(c.plugin);
  std::mt19937 rng(static_cast<uint32_t>(c.seed));
  HostSettings settings;
  settings.block_size = 64;
  Session s(p, settings, true);
  bool has_out = false;
  for (const auto &pin : s.Audio().Pins())
    has_out |= pin.audio_number >= 0 && pin.data_type == DT_MIDI_STREAM && pin.direction == DR_OUT;
  if (!has_out) Skip("no MIDI output");
  s.Open();

  // The inputs a patch can set, each with its values at and past its limits.
  std::vector<std::pair<int, std::vector<PinValue>>> settable;
  for (const auto &pin : s.Pins().Pins())
    if (pin.IsInput() && pin.data_type != DT_STRING)
      if (auto values = ValuesAtAndBeyondLimits(pin); !values.empty()) settable.emplace_back(pin.index, values);

  size_t seen = 0;
  std::string last;  // what was done last, for the report
  const auto check_new_words = [&](bool from_press) {
    const auto &out = s.MidiOut();
    for (; seen < out.size(); ++seen) {
      const int32_t w = out[seen].message;
      Expect(WellFormed(w), "malformed MIDI Out word " + Word(w) + " after " + last);
      Expect(!(from_press && NoteOnVelocityZero(w)), "a press sent a note-on of velocity 0 (" + Word(w) + ") after " + last);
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
        last = "a press at (" + std::to_string(x) + ", " + std::to_string(y) + ") on a " +
               std::to_string(size.first) + "x" + std::to_string(size.second) + " panel";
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
        check_new_words(false);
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

}  // namespace

std::vector<Check> MidiChecks() {
  return {
      {"midi.wellformed", "random settings (past their limits too), gestures and MIDI In: every MIDI Out word "
                          "well-formed, no press a note-on of velocity 0",
       &WellFormedMidi},
  };
}

}  // namespace semhost::check
