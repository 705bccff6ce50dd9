// How a keyboard-like module shows itself through its pins, read from its
// own pin list so that any such module is drawn right: key pins are float
// inputs named after a note (ending in C, C#, D ... B), in the order the
// module lists them; other float inputs are wheels; text outputs are read-outs
// (such as an octave number); a choice named "Black Height" sets how far the
// black keys reach; a switch input named for an action ("Reset ...",
// "Retrigger") acts when it turns on and is never turned off by the module,
// so it is a one-shot, pulsed rather than held.
#pragma once

#include <string>
#include <vector>

#include "host/core/pins.h"

namespace semhost {

struct KeyboardLayout {
  struct Key {
    int pin;           // description index
    int semitone;      // 0 (C) .. 11 (B)
    std::string note;  // "C", "C#", ...
    bool black() const { return note.size() > 1; }
  };
  struct Named {
    int pin;
    std::string name;
  };
  std::vector<Key> keys;
  std::vector<Named> wheels;
  std::vector<Named> readouts;
  int black_height_pin = -1;
  std::vector<int> one_shots;  // switch inputs that act when turned on

  bool Usable() const { return !keys.empty(); }
};

KeyboardLayout FindKeyboardLayout(const std::vector<PinDescription> &pins);

}  // namespace semhost
