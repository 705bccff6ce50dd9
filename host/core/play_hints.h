// Hints for a `play` run that looks broken at first sight although the
// module did what its settings say: notes on MIDI In that reached no MIDI Out
// because of its "Mode" choice, and notes outside the octave its keyboard
// shows (its "Octave" choice times 12, and the eleven notes above).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/core/pin_store.h"

namespace semhost {

// One line a hint, none when the run looks as meant. `pins` holds the values
// at the end of the run; the messages are short MIDI message words.
std::vector<std::string> PlayHints(const PinStore &pins, const std::vector<int32_t> &midi_in,
                                   const std::vector<int32_t> &midi_out);

}  // namespace semhost
