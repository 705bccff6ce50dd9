// What `semhost play` does over time: mouse gestures on the panel, pin
// settings and MIDI In, each at a time in seconds.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/core/settings.h"

namespace semhost {

struct PlayAction {
  enum Kind { Press, Move, Release, Set, Midi } kind = Press;
  double seconds = 0.0;
  int x = 0, y = 0, flags = 0;  // gestures; flags GUI_MOUSE_*
  PinSetting setting;           // Set (its own time unused: the line's counts)
  int32_t midi = 0;             // Midi
  std::string where;            // "file:line", for errors found later
};

// One action a line, time first; '#' starts a comment:
//   0.50 press 5,45 [shift] [ctrl]
//   0.60 move 30,45
//   0.70 release
//   1.00 set Octave=3
//   1.20 midi 0x00643C90
// Times are finite, from 0, and never go back from one line to the next.
// Throws HostError naming `source` and the line for anything else, quoting
// at most 80 characters of it.
std::vector<PlayAction> ParsePlayScript(const std::string &text, const std::string &source);
// The script in the file at `path` (1 MiB at most), parsed as above.
std::vector<PlayAction> ReadPlayScript(const std::string &path);

}  // namespace semhost
