// Hints for a `play` run that looks broken at first sight although the
// module did what its settings say: notes on MIDI In that reached no MIDI Out
// because of its "Mode" choice, and notes outside the octave its keyboard
// shows (its "Octave" choice times 12, and the eleven notes above); and a
// "Mode" under which the mouse plays nothing.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "host/core/pin_store.h"

namespace semhost {

// What a run's MIDI tells the hints, counted as it goes: note-ons on MIDI In
// by note number, and whether any note-on reached MIDI Out.
class PlayHintCounts {
 public:
  void MidiIn(int32_t message);
  void MidiOut(int32_t message);
  const std::array<uint64_t, 128> &NotesIn() const { return m_notes_in; }
  bool AnyNoteOut() const { return m_any_note_out; }

 private:
  std::array<uint64_t, 128> m_notes_in{};
  bool m_any_note_out = false;
};

// One line a hint, none when the run looks as meant. `pins` holds the values
// at the end of the run.
std::vector<std::string> PlayHints(const PinStore &pins, const PlayHintCounts &counts);

// A line when the "Mode" choice leaves the mouse out (none of its label says
// GUI while another's does), naming a mode that lets it play; empty otherwise.
std::string MouseHint(const PinStore &pins);

}  // namespace semhost
