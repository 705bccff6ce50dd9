// semhost play: both halves of a keyboard module from MIDI In, gestures and
// settings over time; prints the keyboard as it changes and MIDI Out.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>

#include "host/cli/commands.h"
#include "host/core/host_error.h"
#include "host/core/output_file.h"
#include "host/core/midi_file.h"
#include "host/core/play_hints.h"
#include "host/core/play_script.h"
#include "host/core/play_timeline.h"
#include "host/core/keyboard_layout.h"
#include "host/core/session_setup.h"
#include "host/core/signal_stream.h"
#include "host/core/voice_renderer.h"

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
  // Cells line up with Header: a key takes one mark plus as many spaces as its note name has
  // characters, the same width as the name and its space. A key counts as down from 0.5 upwards,
  // so a white key at 0.5 shows "O" and at 0.49 "-".
  std::string Row(const PinStore &s) const {
    std::string row;
    for (const auto &k : m_layout.keys)
      row += (s.Float(k.pin) >= 0.5f ? (k.black() ? "#" : "O") : (k.black() ? "." : "-")) +
             std::string(k.note.size(), ' ');
    for (const auto &r : m_layout.readouts) row += " " + Column(s.Text(r.pin), r.name.size());
    for (const auto &w : m_layout.wheels) {
      char v[16];
      // At most 15 characters fit; snprintf cuts a longer number instead of overrunning the
      // buffer.
      std::snprintf(v, sizeof v, "%.3f", s.Float(w.pin));
      row += " " + Column(v, w.name.size());
    }
    return row;
  }

 private:
  // Pads to the larger of width and 6, and never cuts: a read-out longer than its column pushes
  // the rest of the row to the right. Header passes no width but pads the name itself, which gives
  // the same column.
  static std::string Column(const std::string &text, size_t width = 0) {
    const size_t w = std::max<size_t>(width, 6);
    return text.size() >= w ? text : text + std::string(w - text.size(), ' ');
  }
  KeyboardLayout m_layout;
};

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

// Opens the session, then takes the timeline's steps one by one: apply the step, show the keyboard
// if it changed, collect the MIDI Out that resulted. After the last step the session runs on to
// the end time, the hints and the MIDI Out list are printed, and the output files are closed and
// committed. Failures leave as HostError.
int PlayCommand(const PlayOptions &o) {
  GuardPlugins(o.load_timeout);
  std::optional<PendingOutput> midi_out, audio;  // settled before any work
  if (!o.midi_out.empty()) CheckMidiOutputName(o.midi_out);
  if (!o.audio.empty()) {
    CheckSoundOutputName(o.audio, "--audio");
    CheckSignalOutputRate(o.audio, o.sample_rate, 1, SampleFormat::Float32);
  }
  const std::vector<std::string> inputs{o.plugin, o.midi_in, o.script};
  if (!o.midi_out.empty()) midi_out.emplace(o.midi_out, inputs, std::vector<std::string>{o.audio});
  if (!o.audio.empty()) audio.emplace(o.audio, inputs);
  const Plugin plugin(o.plugin);
  SessionSetup setup;
  setup.sample_rate = o.sample_rate;
  setup.block_size = o.block_size;
  setup.call_form = o.call_form;
  setup.panel = o.panel;
  // Settings alone do not turn the demo off; only a MIDI file or a script does.
  const bool demo = o.midi_in.empty() && o.script.empty();
  if (demo) {
    setup.actions = ParsePlayScript(kDemoScript, "demo");
    for (const char *s : {"Mode=2", "Octave=5", "Transpose=7"}) setup.settings.push_back(ParsePinSetting(s));
  }
  // The user's settings go in after the demo's, so the list keeps the demo's values first.
  setup.settings.insert(setup.settings.end(), o.settings.begin(), o.settings.end());
  setup.script = o.script;
  setup.midi_in = o.midi_in;

  // MIDI In streams from its file, merged with the script's steps and the
  // timed settings in time order; MIDI Out goes to the file and to a
  // temporary list as it comes. Memory does not grow with either file.
  const double rate = o.sample_rate;
  PlayingSession playing = OpenPlayingSession(plugin, setup);
  for (const auto &note : playing.notes) std::fprintf(stderr, "semhost: %s\n", note.c_str());
  Session &session = *playing.session;
  if (audio) CheckMidiOutToHear(session.Pins().Pins(), o.plugin);
  PlayTimeline &timeline = *playing.timeline;
  timeline.Start(session);

  const KeyboardRows view(session.Pins().Pins());
  std::string last_row;
  // Prints a row only when its text differs from the last one printed, so steps that leave the
  // keyboard alone add no output. The time shown is that of the call, not the moment within a
  // block when a pin moved.
  const auto show = [&](double seconds) {
    if (!view.Usable() || o.quiet) return;
    const std::string row = view.Row(session.Pins());
    if (row == last_row) return;
    last_row = row;
    std::printf("  %8.4f  %s\n", seconds, row.c_str());
  };

  std::unique_ptr<MidiWriter> writer;
  if (!o.midi_out.empty()) writer = std::make_unique<MidiWriter>(midi_out->Path(), timeline.Timing());
  std::unique_ptr<MidiAudioWriter> sound;
  if (audio) sound = std::make_unique<MidiAudioWriter>(audio->Path(), o.sample_rate);
  // The list waits in a temporary file because keyboard rows go to stdout during the run, and the
  // message count printed above the list is known only at the end.
  std::FILE *const listed = std::tmpfile();
  if (!listed) throw HostError("cannot make a temporary file for the MIDI Out list");
  // Closes the file on every way out, including an exception; a tmpfile is deleted when closed.
  const std::unique_ptr<std::FILE, int (*)(std::FILE *)> listed_closer(listed, &std::fclose);
  uint64_t sent = 0;
  PlayHintCounts hints;
  // MIDI among the timeline's actions is counted up front; messages that arrive as MidiIn steps
  // are counted in the main loop.
  for (const auto &a : timeline.Actions())
    if (a.kind == PlayAction::Midi) hints.MidiIn(a.midi);
  // Passes each message sent since the last call to the count, the hints, the list and whichever
  // writers are open. ForgetSent has to come last: without it the next call would handle the same
  // messages again. The MIDI file and the list take seconds (clock 22050 at 44100 Hz is 0.5), the
  // audio writer takes the sample clock itself.
  const auto take_midi_out = [&] {
    for (const auto &m : session.MidiOut()) {
      ++sent;
      hints.MidiOut(m.message);
      std::fprintf(listed, "  %8.4f  %08X  %s\n", m.clock / rate, static_cast<unsigned>(m.message),
                   DescribeMidi(m.message).c_str());
      if (writer) writer->Message(m.clock / rate, m.message);
      if (sound) sound->Message(m.clock, m.message);
    }
    session.Audio().ForgetSent();
  };

  if (view.Usable() && !o.quiet) std::printf("  time (s)  %s\n", view.Header().c_str());
  show(0.0);
  // Picks up what the module sent while starting, before the first step is applied.
  take_midi_out();
  // Stays empty when no step other than a Meta one comes, and then only the requested seconds
  // decide the length.
  std::optional<uint32_t> last_clock;
  for (PlayStep step; timeline.Next(step);) {
    timeline.Apply(step, session);
    // A Meta step is only copied to the MIDI file: it shows no row and does not lengthen the run.
    if (step.kind == PlayStep::Meta) {
      if (writer) writer->Meta(step.midi.meta);
    } else {
      if (step.kind == PlayStep::MidiIn) hints.MidiIn(step.midi.message);
      show(step.clock / rate);
      last_clock = step.clock;
    }
    take_midi_out();
    // What lies before both the clock and the next input event is final.
    if (writer)
      writer->Settle(
          std::min(writer->TickAt(session.Audio().Clock() / rate), timeline.NextMidiTick().value_or(UINT64_MAX)));
  }
  double end = o.seconds;
  // Leaves 0.1 s after the last step for the module to respond. The demo's last action is at 2.00
  // s, so with no timed settings it ends at 2.1 s; with seconds at 5 it ends at 5.
  if (last_clock) end = std::max(end, *last_clock / rate + 0.1);
  session.RunTo(ClockAt(end, rate));
  show(end);
  // Has to follow RunTo and precede closing the writers, or messages from the final stretch would
  // be lost.
  take_midi_out();

  if (!demo) {  // the demo means its note outside the octave
    for (const auto &hint : PlayHints(session.Pins(), hints)) std::fprintf(stderr, "semhost: hint: %s\n", hint.c_str());
  }
  std::printf("\nMIDI Out: %llu messages\n", static_cast<unsigned long long>(sent));
  std::fflush(stdout);
  // A stream that was written to must be repositioned before it is read.
  std::rewind(listed);
  char chunk[1 << 14];
  for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, listed)) > 0;) std::fwrite(chunk, 1, n, stdout);
  // fread returns 0 both at the end of the file and on an error; only ferror tells them apart.
  if (std::ferror(listed)) throw HostError("cannot read back the MIDI Out list from its temporary file");
  if (writer) {
    try {
      writer->Close(timeline.EndTick());
    } catch (const HostError &e) {
      throw midi_out->Failed(e);  // the user's name, not the temporary one
    }
    midi_out->Commit();
    std::printf("written to %s\n", o.midi_out.c_str());
  }
  if (sound) {
    try {
      // Uses the same end clock as RunTo above, so the sound is closed at the moment the session
      // stopped. The MIDI file is already committed by now, so a failure here concerns the audio
      // alone.
      sound->Close(ClockAt(end, rate));
    } catch (const HostError &e) {
      throw audio->Failed(e);
    }
    audio->Commit();
    std::printf("audio written to %s (%.3f s)\n", o.audio.c_str(), sound->Samples() / rate);
    // A peak above 1.0 is only reported; the file is already committed and the command still
    // returns 0.
    if (sound->Peak() > 1.0)
      std::fprintf(stderr, "semhost: %s: peaks at %.3g, past full scale (1.0); a player may clip it\n", o.audio.c_str(),
                   sound->Peak());
  }
  return 0;
}

}  // namespace semhost
