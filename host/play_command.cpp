/*
 * Plays a timed list of actions into both halves of a plug-in and prints how it answers. Script
 * lines, MIDI file events and timed pin settings are merged and sorted by time; with neither a
 * script nor a MIDI file, a built-in demo is played. MIDI is scheduled in advance, while the main
 * loop runs the session up to each action's time and then applies gestures and pin changes.
 * KeyboardView turns the pin values into a text row, printed when it differs from the last one.
 * Starting values must be in the pins before the session opens, and MIDI Out is listed after the
 * last run.
 */
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "commands.h"
#include "host_error.h"
#include "midi_file.h"
#include "play_script.h"
#include "session.h"

namespace semhost {

namespace {

// The pins a keyboard shows, found by name so any module that has them
// gets the text keyboard.
struct KeyboardView {
  // The position is the semitone, so keys[4] is the pin of "1 - E"; Row depends on this order.
  std::vector<int> keys;  // "1 - C" .. "1 - B"
  // -1 means no such pin was found. Row can do without octave_text, but not without the other two.
  int mod = -1, bend = -1, octave_text = -1;

  explicit KeyboardView(const std::vector<PinDescription> &pins) {
    static const char *const kKeys[12] = {"1 - C", "1 - C#", "1 - D", "1 - D#", "1 - E", "1 - F",
                                          "1 - F#", "1 - G", "1 - G#", "1 - A", "1 - A#", "1 - B"};
    // The names are the outer loop, so the result follows kKeys whatever order the pins come in. A
    // missing name leaves fewer than 12 entries and a doubled one gives more; Usable refuses both.
    for (const char *name : kKeys) {
      for (const auto &p : pins)
        if (p.name == name) keys.push_back(p.index);
    }
    for (const auto &p : pins) {
      if (p.name == "Mod Wheel") mod = p.index;
      if (p.name == "Pitch Bend") bend = p.index;
      // The type is checked too, because a keyboard can have a numeric "Octave" setting beside the
      // text pin of the same name, and Row reads this one as text.
      if (p.name == "Octave" && p.data_type == DT_STRING) octave_text = p.index;
    }
  }
  // Must be true before Row is called, which reads keys[0] to keys[11] and both wheels without
  // further checks.
  bool Usable() const { return keys.size() == 12 && mod >= 0 && bend >= 0; }

  static void Header() {
    std::printf("  time (s)  C C# D D# E F F# G G# A A# B  octave  mod    bend\n");
  }
  std::string Row(const PinStore &s) const {
    // Widths of the note names in Header; a width of 2 also marks a black key. One symbol plus
    // that many spaces fills the name and the gap after it, so a pressed C# prints "#" and two
    // spaces under "C# ".
    static const int kWidths[12] = {1, 2, 1, 2, 1, 1, 2, 1, 2, 1, 2, 1};
    std::string row;
    for (int k = 0; k < 12; ++k) {
      const bool black = kWidths[k] == 2;
      const bool down = s.Float(keys[k]) >= 0.5f;
      row += down ? (black ? "#" : "O") : (black ? "." : "-");
      row += std::string(kWidths[k], ' ');
    }
    char tail[64];
    // snprintf cuts an overlong octave text short, so the row can lose its end but nothing is
    // written past tail.
    std::snprintf(tail, sizeof tail, " %-6s  %.3f  %.3f",
                  octave_text >= 0 ? s.Text(octave_text).c_str() : "", s.Float(mod), s.Float(bend));
    return row + tail;
  }
};

std::string ReadTextFile(const std::string &path) {
  std::ifstream in(path);
  if (!in) throw HostError("cannot read '" + path + "'");
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// A short phrase on MIDI In and a few gestures: the embedded demo.
const char *const kDemoScript = R"(# MIDI In: C E G, then C an octave up (outside the shown octave)
0.00 midi 0x00643C90
0.20 midi 0x00003C80
0.25 midi 0x00644090
0.45 midi 0x00004080
0.50 midi 0x00644390
0.70 midi 0x00004380
0.75 midi 0x00644890
0.95 midi 0x00004880
# a bend up and back, the mod wheel half way and back
1.00 midi 0x006000E0
1.10 midi 0x004000E0
1.15 midi 0x004001B0
1.25 midi 0x000001B0
# the mouse: a press on E dragged up (the mod wheel), then a glide C-D-E
1.40 press 50,45
1.50 move 50,20
1.60 release
1.65 set Scroll enable=1
1.70 press 5,45
1.80 move 30,45
1.90 move 50,45
2.00 release
)";

}  // namespace

int PlayCommand(const PlayOptions &o) {
  const Plugin plugin(o.plugin);
  HostSettings settings;
  settings.sample_rate = o.sample_rate;
  settings.block_size = o.block_size;
  Session session(plugin, settings, true);
  if (!session.Gui()) throw HostError("'" + o.plugin + "' has no GUI half to play");
  session.Gui()->SetPanelSize(o.width, o.height);

  std::vector<PlayAction> actions;
  std::vector<PinSetting> sets = o.settings;
  const bool demo = o.midi_in.empty() && o.script.empty();
  if (demo) {
    actions = ParsePlayScript(kDemoScript, "demo");
    // Put in front of the user's settings, so that a user's starting value for the same pin is
    // applied later and wins. The time of -1 marks them as starting values.
    sets.insert(sets.begin(), {{"Mode", "2", -1.0}, {"Octave", "5", -1.0}, {"Transpose", "7", -1.0}});
  }
  if (!o.script.empty()) {
    auto more = ParsePlayScript(ReadTextFile(o.script), o.script);
    actions.insert(actions.end(), more.begin(), more.end());
  }
  if (!o.midi_in.empty()) {
    for (const auto &m : ReadMidiFile(o.midi_in)) {
      PlayAction a;
      a.kind = PlayAction::Midi;
      a.seconds = m.seconds;
      a.midi = m.message;
      actions.push_back(a);
    }
  }
  for (const auto &s : sets) {
    PlayAction a;
    a.kind = PlayAction::Set;
    a.seconds = std::max(0.0, s.at_seconds);
    a.pin = s.pin;
    a.value = s.value;
    // Written straight to the pin store, as session.SetPin is for the time after Open. Text pins
    // have their own setter. The continue keeps these out of the timed list.
    if (s.at_seconds < 0) {  // a starting value: set before the halves open
      const PinDescription &pin = FindPin(session.Pins().Pins(), s.pin);
      const PinValue v = ParsePinValue(pin, s.value);
      if (pin.data_type == DT_STRING) session.Pins().SetText(pin.index, v.text);
      else session.Pins().Set(pin.index, v);
      continue;
    }
    actions.push_back(a);
  }
  // The loop below moves the clock forward, so times must ascend. A stable sort keeps the order of
  // actions at the same time: script or demo first, then the MIDI file, then the settings.
  std::stable_sort(actions.begin(), actions.end(),
                   [](const PlayAction &a, const PlayAction &b) { return a.seconds < b.seconds; });

  const double rate = o.sample_rate;
  // Rounds to the nearest sample, so 1.15 s at 44100 Hz is clock 50715 even if the floating-point
  // product falls a hair short of it.
  const auto clock_of = [&](double seconds) { return static_cast<uint32_t>(std::llround(seconds * rate)); };
  // MIDI gets its exact clock here, ahead of the run. The actions stay in the list all the same,
  // so that the loop stops at their times and shows the keyboard.
  for (const auto &a : actions)
    if (a.kind == PlayAction::Midi) session.ScheduleMidiIn(a.midi, clock_of(a.seconds));

  const KeyboardView view(session.Pins().Pins());
  std::string last_row;
  // Prints nothing for a module without the keyboard pins or when quiet is set. last_row starts
  // out empty, so the first row is printed in the other cases.
  const auto show = [&](double seconds) {
    if (!view.Usable() || o.quiet) return;
    const std::string row = view.Row(session.Pins());
    if (row == last_row) return;
    last_row = row;
    std::printf("  %8.4f  %s\n", seconds, row.c_str());
  };

  session.Open();
  if (view.Usable() && !o.quiet) KeyboardView::Header();
  show(0.0);
  GuiInstance &gui = *session.Gui();
  for (const auto &a : actions) {
    // Runs up to the action's time first, so the gesture or pin change below meets the state the
    // plug-in has at that moment.
    session.RunTo(clock_of(a.seconds));
    switch (a.kind) {
      case PlayAction::Press: gui.MouseDown(a.x, a.y, a.flags); break;
      case PlayAction::Move: gui.MouseMove(a.x, a.y, a.flags); break;
      case PlayAction::Release: gui.MouseUp(a.x, a.y, a.flags); break;
      case PlayAction::Set: {
        const PinDescription &pin = FindPin(session.Pins().Pins(), a.pin);
        session.SetPin(pin.index, ParsePinValue(pin, a.value));
        break;
      }
      case PlayAction::Midi: break;  // delivered by RunTo at its clock
    }
    show(a.seconds);
  }
  double end = o.seconds;
  // Leaves at least 0.1 s after the last action for its effects to come out: the demo ends its
  // actions at 2.00 s, so it runs to 2.1 s or to the requested length if that is longer. back() is
  // the latest action because the list is sorted.
  if (!actions.empty()) end = std::max(end, actions.back().seconds + 0.1);
  session.RunTo(clock_of(end));
  show(end);

  std::vector<TimedMidi> out;
  // Clocks go back to seconds here, so the printed list and the written file share the same times.
  for (const auto &m : session.MidiOut()) out.push_back({m.clock / rate, m.message});
  std::printf("\nMIDI Out: %zu messages\n", out.size());
  for (const auto &m : out)
    std::printf("  %8.4f  %08X  %s\n", m.seconds, static_cast<unsigned>(m.message), DescribeMidi(m.message).c_str());
  if (!o.midi_out.empty()) {
    WriteMidiFile(o.midi_out, out);
    std::printf("written to %s\n", o.midi_out.c_str());
  }
  return 0;
}

}  // namespace semhost
