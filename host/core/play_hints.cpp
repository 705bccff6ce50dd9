/*
 * Tallies the MIDI of a run and turns the tally, with the pin values at its end, into lines of
 * advice. PlayHintCounts is fed message by message during the run; PlayHints then reads it
 * together with the "Mode" and "Octave" choice pins. MouseHint needs no counts and looks at "Mode"
 * alone. Both find their pin through ChoicePin and give up quietly when it is absent.
 */
#include "host/core/play_hints.h"

#include <algorithm>
#include <cctype>

#include "host/core/host_error.h"

namespace semhost {

namespace {

// The status sits in the low byte, the note in the next and the velocity above: 0x00643C90 is a
// note-on of note 60 (0x3C) at velocity 100 (0x64). A note-on at velocity 0 is a note-off by MIDI
// convention and does not count.
bool IsNoteOn(int32_t m) { return (m & 0xF0) == 0x90 && ((m >> 16) & 0x7F) > 0; }
int NoteOf(int32_t m) { return (m >> 8) & 0x7F; }

// An input choice pin by name, or null.
const PinDescription *ChoicePin(const PinStore &pins, const char *name) {
  // Requiring type_detail here lets callers dereference it without a check of their own.
  for (const auto &p : pins.Pins())
    if (p.index >= 0 && p.name == name && p.IsInput() && p.data_type == DT_CHOICE && p.type_detail) return &p;
  return nullptr;
}

// Whether a label names `word` (lower case), in any case.
bool Mentions(std::string label, const char *word) {
  // The cast to unsigned char matters: std::tolower is undefined for the negative values a plain
  // char may hold.
  for (char &c : label) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return label.find(word) != std::string::npos;
}
bool MentionsMidi(const std::string &label) { return Mentions(label, "midi"); }

// The label of a choice pin's value, or the value as a number.
std::string LabelOf(const TypeDetail &d, int value) {
  for (const auto &item : d.items)
    if (item.second == value) return item.first;
  return std::to_string(value);
}

}  // namespace

void PlayHintCounts::MidiIn(int32_t message) {
  // NoteOf masks to 0..127, so the index stays inside the array.
  if (IsNoteOn(message)) ++m_notes_in[static_cast<size_t>(NoteOf(message))];
}

void PlayHintCounts::MidiOut(int32_t message) { m_any_note_out = m_any_note_out || IsNoteOn(message); }

std::vector<std::string> PlayHints(const PinStore &pins, const PlayHintCounts &counts) {
  std::vector<std::string> hints;
  uint64_t notes = 0;
  for (const uint64_t n : counts.NotesIn()) notes += n;
  if (notes == 0) return hints;

  const bool any_out = counts.AnyNoteOut();
  if (const PinDescription *mode = ChoicePin(pins, "Mode"); mode && !any_out) {
    const TypeDetail d = ParseTypeDetail(*mode->type_detail);
    const int now = pins.Bits(mode->index);
    const std::string label = LabelOf(d, now);
    for (const auto &item : d.items)
      if (item.second != now && MentionsMidi(item.first)) {
        hints.push_back("no notes passed from MIDI In to MIDI Out: \"" + mode->name + "\" is " + label + "; --set " +
                        mode->name + "=" + std::to_string(item.second) + " (" + item.first + ") passes them through");
        break;
      }
  }

  if (const PinDescription *octave = ChoicePin(pins, "Octave")) {
    const TypeDetail d = ParseTypeDetail(*octave->type_detail);
    if (d.kind != TypeDetail::Range) return hints;
    const int shown = pins.Bits(octave->index);
    uint64_t outside = 0;
    // The max keeps a range whose high is below its low from becoming a huge size; the vector is
    // then empty and no octave is suggested.
    std::vector<uint64_t> per_octave(static_cast<size_t>(std::max(0, d.high - d.low + 1)));
    for (int n = 0; n < 128; ++n) {
      const uint64_t count = counts.NotesIn()[static_cast<size_t>(n)];
      if (n / 12 != shown) outside += count;
      // Notes beyond the pin's range still count as outside, but no octave is credited with them,
      // since the pin could not be set there.
      if (n / 12 >= d.low && n / 12 <= d.high) per_octave[static_cast<size_t>(n / 12 - d.low)] += count;
    }
    if (outside == 0) return hints;
    std::string line = std::to_string(outside) + " of " + std::to_string(notes) +
                       " notes on MIDI In fell outside the shown octave (notes " + std::to_string(12 * shown) + "-" +
                       std::to_string(12 * shown + 11) + ", \"" + octave->name + "\" " + std::to_string(shown) + ")";
    const auto best = std::max_element(per_octave.begin(), per_octave.end());
    // On a tie max_element gives the first, so the lowest octave is named. With low 2 and the
    // largest count at position 3, that is octave 5, notes 60-71.
    const int best_octave = d.low + static_cast<int>(best - per_octave.begin());
    if (best != per_octave.end() && *best > 0 && best_octave != shown)
      line += "; --set " + octave->name + "=" + std::to_string(best_octave) + " shows the most of them";
    hints.push_back(line);
  }
  return hints;
}

std::string MouseHint(const PinStore &pins) {
  const PinDescription *mode = ChoicePin(pins, "Mode");
  if (!mode) return {};
  const TypeDetail d = ParseTypeDetail(*mode->type_detail);
  const std::string label = LabelOf(d, pins.Bits(mode->index));
  if (Mentions(label, "gui")) return {};
  for (const auto &item : d.items)
    if (Mentions(item.first, "gui"))
      return "\"" + mode->name + "\" is " + label + ": the mouse plays nothing; " + mode->name + "=" +
             std::to_string(item.second) + " (" + item.first + ") lets it play";
  return {};
}

}  // namespace semhost
