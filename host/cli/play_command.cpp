// semhost play: both halves of a keyboard module from MIDI In, gestures and
// settings over time; prints the keyboard as it changes and MIDI Out.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>

#include "host/cli/commands.h"
#include "host/core/host_error.h"
#include "host/core/output_file.h"
#include "host/core/midi_file.h"
#include "host/core/play_hints.h"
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

// A gesture script is written by hand, or made for a few hundred thousand
// actions at most; a longer one (or /dev/zero) is refused before it fills
// memory. MIDI of any length belongs in a file for -m.
constexpr size_t kMaxScriptBytes = 1u << 20;

std::string ReadTextFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);  // the bytes as they are: the script reader names what they hold
  if (!in) throw HostError("cannot read '" + path + "': " + std::strerror(errno));
  std::string text(kMaxScriptBytes + 1, '\0');
  in.read(&text[0], static_cast<std::streamsize>(text.size()));
  if (in.bad()) throw HostError("cannot read '" + path + "'");
  text.resize(static_cast<size_t>(in.gcount()));
  if (text.size() > kMaxScriptBytes)
    throw HostError("'" + path + "' holds more than " + std::to_string(kMaxScriptBytes >> 20) +
                    " MiB, more than a gesture script may; MIDI of any length plays from a file with -m");
  return text;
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
  if (!o.midi_out.empty()) CheckMidiOutputName(o.midi_out);
  if (!o.midi_out.empty()) midi_out.emplace(o.midi_out, std::vector<std::string>{o.plugin, o.midi_in, o.script});
  const Plugin plugin(o.plugin);
  std::vector<PlayAction> actions;
  SessionSetup setup;
  setup.sample_rate = o.sample_rate;
  setup.block_size = o.block_size;
  setup.call_form = o.call_form;
  setup.panel = o.panel;
  const bool demo = o.midi_in.empty() && o.script.empty();
  if (demo) {
    actions = ParsePlayScript(kDemoScript, "demo");
    for (const char *s : {"Mode=2", "Octave=5", "Transpose=7"}) setup.settings.push_back(ParsePinSetting(s));
  }
  setup.settings.insert(setup.settings.end(), o.settings.begin(), o.settings.end());
  if (!o.script.empty()) {
    auto more = ParsePlayScript(ReadTextFile(o.script), o.script);
    actions.insert(actions.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
  }
  // MIDI In streams from the file (checked whole first), merged with the
  // script's steps in time order; MIDI Out goes to the file and to a
  // temporary list as it comes. Memory does not grow with either file.
  std::unique_ptr<MidiReader> midi_in;
  MidiTiming timing;  // MIDI Out keeps the input file's ticks and tempo map
  if (!o.midi_in.empty()) {
    midi_in = std::make_unique<MidiReader>(o.midi_in);
    timing = midi_in->Timing();
  }

  // Starting values go in before the halves open; timed ones become actions.
  const double rate = o.sample_rate;
  PlayingSession playing = OpenPlayingSession(plugin, setup);
  for (const auto &note : playing.notes) std::fprintf(stderr, "semhost: %s\n", note.c_str());
  Session &session = *playing.session;
  struct Step {
    uint32_t clock;
    size_t action;
    const ResolvedSetting *setting;  // Set actions from --set
  };
  // The whole script is checked before anything runs: every time on the
  // sample clock, every setting's pin and value.
  std::vector<Step> steps;
  for (size_t i = 0; i < actions.size(); ++i) {
    const PlayAction &a = actions[i];
    try {
      steps.push_back({ClockAt(a.seconds, rate), i, nullptr});
      if (a.kind == PlayAction::Set)
        for (const auto &r : ResolveSettings(session.Pins().Pins(), {a.setting}, rate))
          if (!r.note.empty()) std::fprintf(stderr, "semhost: %s: %s\n", a.where.c_str(), r.note.c_str());
    } catch (const HostError &e) {
      throw HostError(a.where.empty() ? std::string(e.what()) : a.where + ": " + e.what());
    }
  }
  for (const auto &t : playing.timed) {
    PlayAction a;
    a.kind = PlayAction::Set;
    a.seconds = *t.clock / rate;
    actions.push_back(a);
    steps.push_back({*t.clock, actions.size() - 1, &t});
  }
  std::stable_sort(steps.begin(), steps.end(), [](const Step &a, const Step &b) { return a.clock < b.clock; });
  for (const auto &st : steps)
    if (actions[st.action].kind == PlayAction::Midi) session.ScheduleMidiIn(actions[st.action].midi, st.clock);

  const KeyboardRows view(session.Pins().Pins());
  std::string last_row;
  const auto show = [&](double seconds) {
    if (!view.Usable() || o.quiet) return;
    const std::string row = view.Row(session.Pins());
    if (row == last_row) return;
    last_row = row;
    std::printf("  %8.4f  %s\n", seconds, row.c_str());
  };

  std::unique_ptr<MidiWriter> writer;
  if (!o.midi_out.empty()) writer = std::make_unique<MidiWriter>(midi_out->Path(), timing);
  std::FILE *const listed = std::tmpfile();
  if (!listed) throw HostError("cannot make a temporary file for the MIDI Out list");
  const std::unique_ptr<std::FILE, int (*)(std::FILE *)> listed_closer(listed, &std::fclose);
  uint64_t sent = 0;
  PlayHintCounts hints;
  for (const auto &a : actions)
    if (a.kind == PlayAction::Midi) hints.MidiIn(a.midi);
  const auto take_midi_out = [&] {
    for (const auto &m : session.MidiOut()) {
      ++sent;
      hints.MidiOut(m.message);
      std::fprintf(listed, "  %8.4f  %08X  %s\n", m.clock / rate, static_cast<unsigned>(m.message),
                   DescribeMidi(m.message).c_str());
      if (writer) writer->Message(m.clock / rate, m.message);
    }
    session.Audio().ForgetSent();
  };

  if (view.Usable() && !o.quiet) std::printf("  time (s)  %s\n", view.Header().c_str());
  show(0.0);
  take_midi_out();
  GuiInstance &gui = *session.Gui();
  MidiItem next;
  bool has_next = midi_in && midi_in->Next(next);
  uint32_t next_clock = has_next ? ClockAt(next.seconds, rate) : 0;
  size_t step = 0;
  std::optional<uint32_t> last_clock;
  for (;;) {
    // MIDI In first at equal clocks: it is delivered before the actions there.
    const bool midi = has_next && (step == steps.size() || next_clock <= steps[step].clock);
    if (!midi && step == steps.size()) break;
    if (midi) {
      const uint32_t clock = next_clock;
      if (next.is_meta) {
        if (writer) writer->Meta(next.meta);
      } else {
        hints.MidiIn(next.message);
        session.ScheduleMidiIn(next.message, clock);
        session.RunTo(clock);
        show(clock / rate);
        last_clock = clock;
      }
      has_next = midi_in->Next(next);
      if (has_next) next_clock = ClockAt(next.seconds, rate);
    } else {
      const Step &st = steps[step++];
      const PlayAction &a = actions[st.action];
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
      last_clock = st.clock;
    }
    take_midi_out();
    // What lies before both the clock and the next input event is final.
    if (writer) writer->Settle(std::min(writer->TickAt(session.Audio().Clock() / rate), has_next ? next.tick : UINT64_MAX));
  }
  double end = o.seconds;
  if (last_clock) end = std::max(end, *last_clock / rate + 0.1);
  session.RunTo(ClockAt(end, rate));
  show(end);
  take_midi_out();

  if (!demo) {  // the demo means its note outside the octave
    for (const auto &hint : PlayHints(session.Pins(), hints))
      std::fprintf(stderr, "semhost: hint: %s\n", hint.c_str());
  }
  std::printf("\nMIDI Out: %llu messages\n", static_cast<unsigned long long>(sent));
  std::fflush(stdout);
  std::rewind(listed);
  char chunk[1 << 14];
  for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, listed)) > 0;) std::fwrite(chunk, 1, n, stdout);
  if (std::ferror(listed)) throw HostError("cannot read back the MIDI Out list from its temporary file");
  if (writer) {
    try {
      writer->Close(midi_in ? midi_in->EndTick() : 0);
    } catch (const HostError &e) {
      throw midi_out->Failed(e);  // the user's name, not the temporary one
    }
    midi_out->Commit();
    std::printf("written to %s\n", o.midi_out.c_str());
  }
  return 0;
}

}  // namespace semhost
