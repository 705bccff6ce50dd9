#include "host/core/keyboard_layout.h"

#include <cctype>

namespace semhost {

namespace {

// The semitone of a name ending in a note ("1 - C#" -> 1), or -1.
int SemitoneOf(const std::string &name, std::string &note) {
  static const char *const kNotes[12] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
  for (int s = 11; s >= 0; --s) {  // sharps first: "C#" must not read as "C"
    const std::string n = kNotes[s];
    if (name.size() < n.size() || name.compare(name.size() - n.size(), n.size(), n) != 0) continue;
    const size_t before = name.size() - n.size();
    if (before > 0 && std::isalnum(static_cast<unsigned char>(name[before - 1]))) continue;  // "Sub" is no B
    note = n;
    return s;
  }
  return -1;
}

// A switch named for an action: its first word is one of these.
bool IsOneShot(const std::string &name) {
  static const char *const kActions[] = {"Reset", "Retrigger", "Trigger", "Panic"};
  for (const char *a : kActions) {
    const std::string word = a;
    if (name.compare(0, word.size(), word) == 0 && (name.size() == word.size() || name[word.size()] == ' '))
      return true;
  }
  return false;
}

}  // namespace

KeyboardLayout FindKeyboardLayout(const std::vector<PinDescription> &pins) {
  KeyboardLayout layout;
  for (const auto &p : pins) {
    if (p.index < 0) continue;
    if (p.data_type == DT_REAL32 && p.IsInput()) {
      std::string note;
      const int s = SemitoneOf(p.name, note);
      if (s >= 0)
        layout.keys.push_back({p.index, s, note});
      else
        layout.wheels.push_back({p.index, p.name});
    } else if (p.data_type == DT_STRING && p.direction == DR_OUT) {
      layout.readouts.push_back({p.index, p.name});
    } else if (p.data_type == DT_CHOICE && p.IsInput() && p.name == "Black Height") {
      layout.black_height_pin = p.index;
    } else if (p.data_type == DT_SWITCH && p.IsInput() && IsOneShot(p.name)) {
      layout.one_shots.push_back(p.index);
    }
  }
  return layout;
}

}  // namespace semhost
