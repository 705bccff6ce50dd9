// semhost play: both halves of a keyboard module from MIDI In, gestures and
// settings over time; prints the keyboard as it changes and MIDI Out.
#include <algorithm>
#include <optional>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "host/cli/commands.h"
#include "host/core/host_error.h"
#include "host/core/output_file.h"
#include "host/core/midi_file.h"
#include "host/core/play_script.h"
#include "host/core/keyboard_layout.h"
#include "host/core/session_setup.h"

namespace semhost {

namespace {

// The keyboard as text, one row per change: keys ("O" white, "#" black, down),
// then every wheel and read-out the module's pins give.
class KeyboardRows {
 public:
  explicit KeyboardRows(const std::vector<PinDescription> &pins) : m_layout(FindKeyboardLayout(pins)) {}
  bool Usable() const { return m_layout.Usable(); }

  std::string Header() const {
    std::string h;
    for (const auto &k : m_layout.keys) h += k.note + " ";
    for (const auto &r : m_layout.readouts) h += " " + Column(r.name);
    for (const auto &w : m_layout.wheels) h += " " + Column(w.name);
    return h;
  }
  std::string Row(const PinStore &s) const {
    std::string row;
    for (const auto &k : m_layout.keys)
      row += (s.Float(k.pin) >= 0.5f ? (k.black() ? "#" : "O") : (k.black() ? "." : "-")) +
             std::string(k.note.size(), ' ');
    for (const auto &r : m_layout.readouts) row += " " + Column(s.Text(r.pin), r.name.size());
    for (const auto &w : m_layout.wheels) {
      char v[16];
      std::snprintf(v, sizeof v, "%.3f", s.Float(w.pin));
      row += " " + Column(v, w.name.size());
    }
    return row;
  }

 private:
  static std::string Column(const std::string &text, size_t width = 0) {
    const size_t w = std::max<size_t>(width, 6);
    return text.size() >= w ? text : text + std::string(w - text.size(), ' ');
  }
  KeyboardLayout m_layout;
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
  std::optional<PendingOutput> midi_out;  // settled before any work
  if (!o.midi_out.empty()) midi_out.emplace(o.midi_out, std::vector<std::string>{o.plugin, o.midi_in, o.script});
  const Plugin plugin(o.plugin);
  std::vector<PlayAction> actions;
  SessionSetup setup;
  setup.sample_rate = o.sample_rate;
  setup.block_size = o.block_size;
  setup.panel = o.panel;
  const bool demo = o.midi_in.empty() && o.script.empty();
  if (demo) {
    actions = ParsePlayScript(kDemoScript, "demo");
    for (const char *s : {"Mode=2", "Octave=5", "Transpose=7"}) setup.settings.push_back(ParsePinSetting(s));
  }
  setup.settings.insert(setup.settings.end(), o.settings.begin(), o.settings.end());
  if (!o.script.empty()) {
    auto more = ParsePlayScript(ReadTextFile(o.script), o.script);
    actions.insert(actions.end(), more.begin(), more.end());
  }
  MidiTiming timing;  // MIDI Out keeps the input file's ticks and tempo map
  if (!o.midi_in.empty()) {
    const MidiFile in = LoadMidiFile(o.midi_in);
    timing = in.timing;
    for (const auto &m : in.events) {
      PlayAction a;
      a.kind = PlayAction::Midi;
      a.seconds = m.seconds;
      a.midi = m.message;
      actions.push_back(a);
    }
  }

  // Starting values go in before the halves open; timed ones become actions.
  const double rate = o.sample_rate;
  PlayingSession playing = OpenPlayingSession(plugin, setup);
  Session &session = *playing.session;
  struct Step {
    uint32_t clock;
    PlayAction action;
    const ResolvedSetting *setting;  // Set actions from --set
  };
  // The whole script is checked before anything runs: every time on the
  // sample clock, every setting's pin and value.
  std::vector<Step> steps;
  for (const auto &a : actions) {
    try {
      steps.push_back({ClockAt(a.seconds, rate), a, nullptr});
      if (a.kind == PlayAction::Set) ResolveSettings(session.Pins().Pins(), {a.setting}, rate);
    } catch (const HostError &e) {
      throw HostError(a.where.empty() ? std::string(e.what()) : a.where + ": " + e.what());
    }
  }
  for (const auto &t : playing.timed) {
    PlayAction a;
    a.kind = PlayAction::Set;
    a.seconds = *t.clock / rate;
    steps.push_back({*t.clock, a, &t});
  }
  std::stable_sort(steps.begin(), steps.end(), [](const Step &a, const Step &b) { return a.clock < b.clock; });
  for (const auto &st : steps)
    if (st.action.kind == PlayAction::Midi) session.ScheduleMidiIn(st.action.midi, st.clock);

  const KeyboardRows view(session.Pins().Pins());
  std::string last_row;
  const auto show = [&](double seconds) {
    if (!view.Usable() || o.quiet) return;
    const std::string row = view.Row(session.Pins());
    if (row == last_row) return;
    last_row = row;
    std::printf("  %8.4f  %s\n", seconds, row.c_str());
  };

  if (view.Usable() && !o.quiet) std::printf("  time (s)  %s\n", view.Header().c_str());
  show(0.0);
  GuiInstance &gui = *session.Gui();
  for (const auto &st : steps) {
    const PlayAction &a = st.action;
    session.RunTo(st.clock);
    switch (a.kind) {
      case PlayAction::Press: gui.MouseDown(a.x, a.y, a.flags); break;
      case PlayAction::Move: gui.MouseMove(a.x, a.y, a.flags); break;
      case PlayAction::Release: gui.MouseUp(a.x, a.y, a.flags); break;
      case PlayAction::Set:
        if (st.setting) {
          session.SetPin(st.setting->pin->index, st.setting->value);
        } else {
          const ResolvedSetting r = ResolveSettings(session.Pins().Pins(), {a.setting}, rate).front();
          session.SetPin(r.pin->index, r.value);
        }
        break;
      case PlayAction::Midi: break;  // delivered by RunTo at its clock
    }
    show(st.clock / rate);
  }
  double end = o.seconds;
  if (!steps.empty()) end = std::max(end, steps.back().clock / rate + 0.1);
  session.RunTo(ClockAt(end, rate));
  show(end);

  std::vector<TimedMidi> out;
  for (const auto &m : session.MidiOut()) out.push_back({m.clock / rate, m.message});
  std::printf("\nMIDI Out: %zu messages\n", out.size());
  for (const auto &m : out)
    std::printf("  %8.4f  %08X  %s\n", m.seconds, static_cast<unsigned>(m.message), DescribeMidi(m.message).c_str());
  if (!o.midi_out.empty()) {
    try {
      WriteMidiFile(midi_out->Path(), out, timing);
    } catch (const HostError &e) {
      throw midi_out->Failed(e);  // the user's name, not the temporary one
    }
    midi_out->Commit();
    std::printf("written to %s\n", o.midi_out.c_str());
  }
  return 0;
}

}  // namespace semhost
