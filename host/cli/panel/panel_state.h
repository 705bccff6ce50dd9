// Both halves of one keyboard in the host, as the panel's pages see them.
// They run as the real host runs them: the audio half on the session's audio
// thread, paced by Tick, and the GUI half on its UI thread, to which every
// web request's GUI work is handed; the two meet only through the session's
// rings, so no lock is held around a call into the plug-in. State goes out
// as JSON with a version number that moves on every visible change so event
// streams know when to push. MIDI Out is kept as its last kMidiHistory
// messages, so memory stays flat however long the panel runs and a new page
// gets a bounded history.
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/core/keyboard_layout.h"
#include "host/core/midi_file.h"
#include "host/core/play_hints.h"
#include "host/core/session.h"
#include "host/core/session_setup.h"
#include "host/core/spsc_ring.h"

namespace semhost {

class PanelState {
 public:
  static constexpr size_t kMidiHistory = 256;

  PanelState(const Plugin &plugin, const SessionSetup &setup);

  // Runs the audio half up to the wall clock (on its audio thread).
  void Tick();

  // A pointer event ("down", "move", "up"); false for another type.
  bool Mouse(const std::string &type, int x, int y, int flags);
  bool HasCapture();
  // A user's change of an input pin, from text, held to what the pin
  // declares; HostError says why it was refused. Answers the note on a text
  // that reads two ways (a choice's label and another's value), if any.
  std::string SetPin(int index, const std::string &value);
  void MidiIn(int32_t word);
  // Settings' texts that read two ways and the value each was taken as.
  const std::vector<std::string> &Notes() const { return m_playing.notes; }
  // The page that drove the panel went away: the GUI half gets the mouse
  // released where the pointer last was (if it holds the capture), and every
  // note the API started on MIDI In gets its note-off, so no note is left
  // sounding by a page nobody sees.
  void LetGo();

  // {"width", "height", "midi_history", "pins": [...], "keyboard": {keys, wheels, readouts, black_height_pin,
  // one_shots},
  //  "start": {"suggested": [{"index", "name", "value"}...], "set": ["NAME=VALUE[@S]"...], "notes": [...]}}
  nlohmann::json Pins();
  // {"values": [...], "capture", "hints": [...], "midi": [{"n", "t", "w", "d"}...]}: the kept
  // MIDI Out messages numbered `midi_next` on (n counts from the start);
  // moves `midi_next` past them. The JSON is built outside the lock.
  nlohmann::json State(uint64_t &midi_next);

  // Blocks until something changed after `version`, `timeout` passed,
  // WakeWaiters() or Stop().
  uint64_t WaitForChange(uint64_t version, std::chrono::milliseconds timeout);
  void WakeWaiters();
  void Stop();
  bool Stopped();

 private:
  struct KeptMidi {
    uint64_t n;
    uint32_t clock;
    int32_t message;
  };
  // On the audio thread: what the audio half sent on MIDI Out, into the ring.
  void TakeMidiOutOnAudio();
  // After the audio thread's work: delivers what the audio half sent the GUI
  // half (on the UI thread), takes MIDI Out, moves the version on a change.
  void Changed();
  // After GUI work: what the GUI half sent reaches the audio half now,
  // between two blocks, rather than at the next tick.
  void AfterGuiWork();
  void TakeMidiOutLocked();
  void ApplyTimed(uint32_t clock);
  static std::vector<std::string> Hints(const PinStore &pins, const PlayHintCounts &counts);
  uint32_t ClockNow() const;

  SessionSetup m_setup;
  std::mutex m_mutex;
  std::condition_variable m_changed;
  uint64_t m_version = 1;
  uint64_t m_wakes = 0;
  bool m_stopped = false;
  std::string m_last;
  PlayingSession m_playing;
  KeyboardLayout m_layout;
  std::chrono::steady_clock::time_point m_start;
  std::vector<KeptMidi> m_midi = std::vector<KeptMidi>(kMidiHistory);  // message n at n % kMidiHistory
  uint64_t m_midi_count = 0;
  // MIDI Out from the audio thread, taken under m_mutex by whoever comes next.
  SpscRing<MidiSent, 4096> m_midi_out;
  std::vector<PlayStep> m_timed;  // the settings given a time, on the session's clock; Tick's alone
  size_t m_next_timed = 0;
  // Under m_mutex:
  int m_pointer_x = 0, m_pointer_y = 0;         // where the last pointer event was
  std::array<uint16_t, 16 * 128> m_notes_in{};  // API note-ons not yet ended, by channel and note
  PlayHintCounts m_hint_counts;                 // MIDI In and Out since the last change of a pin
};

}  // namespace semhost
