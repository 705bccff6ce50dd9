// Standard MIDI Files, read and written here (no library): formats 0 and 1,
// the channel and system messages of every track in time order, with the
// file's tempo map applied. A malformed file is one HostError that says
// where; nothing is read past the end of the file's bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace semhost {

struct TimedMidi {
  double seconds;
  int32_t message;  // short MIDI message word: status, data 1 << 8, data 2 << 16
};

// How a file counts time: pulses per quarter note and the tempo changes
// (or SMPTE frames), so that a file written back keeps every tick.
struct MidiTiming {
  int ticks_per_quarter = 960;  // 0 when the file counts SMPTE frames
  uint16_t smpte_division = 0;  // then its division word: -frames per second << 8 | ticks per frame
  double ticks_per_second = 0;  // and what that makes of a second
  struct Tempo {
    uint64_t tick;
    uint32_t micros_per_quarter;
  };
  std::vector<Tempo> tempos;  // in tick order; none means 120 bpm

  double SecondsAt(uint64_t tick) const;
  // The nearest tick; a time past what the file can count is refused.
  uint64_t TickAt(double seconds) const;
};

struct MidiFile {
  MidiTiming timing;
  std::vector<TimedMidi> events;  // meta events and system exclusive left out
};

// From a file's bytes; throws HostError for anything that is not a well-formed
// format 0 or 1 file (`name` goes into the message).
MidiFile ParseMidiFile(const uint8_t *data, size_t size, const std::string &name = "MIDI data");
MidiFile LoadMidiFile(const std::string &path);
std::vector<TimedMidi> ReadMidiFile(const std::string &path);
// Format 0, the timing's division and tempo changes, every message at its
// nearest tick (channel messages as they are, system common messages as F7
// escapes; real-time messages left out).
void WriteMidiFile(const std::string &path, const std::vector<TimedMidi> &events, const MidiTiming &timing = {});
// Refuses, before any work, a name WriteMidiFile's files do not go by: one
// ending .mid or .midi, not standard output.
void CheckMidiOutputName(const std::string &path);

// "Note On  ch 1  60 (C4)  vel 64" and the like.
std::string DescribeMidi(int32_t message);

}  // namespace semhost
