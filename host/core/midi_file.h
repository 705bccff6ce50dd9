// Standard MIDI Files, read and written here (no library): formats 0 and 1,
// the channel and system messages and the meta events of every track in time
// order, with the file's tempo map applied. A malformed file is one HostError
// that says where; nothing is read past the end of the file's bytes. A file
// streams both ways: read a few events at a time from each track's place in
// the file, and written as its events come.
#pragma once

#include <cstddef>
#include <cstdio>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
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

// A meta event but End of Track (tempo changes too), to be written back at
// its tick. Ones longer than 64 KiB are read past, not kept.
struct MidiMeta {
  uint64_t tick = 0;
  uint8_t type = 0;
  std::vector<uint8_t> data;
};

struct MidiFile {
  MidiTiming timing;
  std::vector<TimedMidi> events;  // system exclusive left out
  std::vector<MidiMeta> metas;    // in tick order
  uint64_t end_tick = 0;          // where the last track ends
};

// One event of a file, in time order.
struct MidiItem {
  bool is_meta = false;
  uint64_t tick = 0;
  double seconds = 0.0;
  int32_t message = 0;  // not a meta event: the short message word
  MidiMeta meta;        // a meta event
};

// A file read in time order a few events at a time, each track from its own
// place in the file: memory does not grow with the file.
class MidiReader {
 public:
  // Reads the whole file once to check it (HostError saying where), then
  // stands at its first event.
  explicit MidiReader(const std::string &path);
  MidiReader(const uint8_t *data, size_t size, const std::string &name);
  ~MidiReader();
  MidiReader(const MidiReader &) = delete;
  MidiReader &operator=(const MidiReader &) = delete;
  bool Next(MidiItem &item);
  // The division (no tempo changes: those come as meta events).
  const MidiTiming &Timing() const;
  uint64_t EndTick() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> m;
};

// A format 0 file written as its events come: each is held only until
// nothing can come before it any more.
class MidiWriter {
 public:
  // The timing's division, and its tempo changes, are the file's.
  MidiWriter(const std::string &path, const MidiTiming &timing);
  ~MidiWriter();
  MidiWriter(const MidiWriter &) = delete;
  MidiWriter &operator=(const MidiWriter &) = delete;
  // A meta event at its tick; a tempo change also times what follows it.
  void Meta(const MidiMeta &meta);
  // A message at its nearest tick (channel messages as they are, system
  // common messages as F7 escapes; real-time messages left out).
  void Message(double seconds, int32_t message);
  void MessageAt(uint64_t tick, int32_t message);
  uint64_t TickAt(double seconds);
  // Nothing will come before `tick` any more: what lies before it is written.
  void Settle(uint64_t tick);
  // Writes the rest and End of Track at `end_tick` or after the last event;
  // throws HostError when the file could not be written.
  void Close(uint64_t end_tick = 0);

 private:
  void Put(uint64_t tick, bool meta, std::vector<uint8_t> bytes);
  void WriteBytes(const std::vector<uint8_t> &bytes);
  std::string m_path;
  std::FILE *m_file = nullptr;
  MidiTiming m_timing;  // the division and the tempo changes not yet passed
  size_t m_tempo = 0;   // the first of m_timing.tempos not yet passed
  uint64_t m_from = 0;  // where the current tempo began
  double m_at = 0.0;    // and its time
  uint32_t m_micros = 500000;
  // By tick, meta events first within one (signatures and tempo before the
  // notes they time); otherwise in the order they came.
  std::multimap<std::pair<uint64_t, bool>, std::vector<uint8_t>> m_pending;
  uint64_t m_written_tick = 0;
  uint64_t m_track_bytes = 0;
  bool m_ok = true;
  int m_errno = 0;  // why the first write failed
};

// From a file's bytes; throws HostError for anything that is not a well-formed
// format 0 or 1 file (`name` goes into the message).
MidiFile ParseMidiFile(const uint8_t *data, size_t size, const std::string &name = "MIDI data");
MidiFile ReadMidiFile(const std::string &path);
// Format 0, the timing's division and tempo changes, every message at its
// nearest tick (as MidiWriter writes them).
void WriteMidiFile(const std::string &path, const std::vector<TimedMidi> &events, const MidiTiming &timing = {});
// Refuses, before any work, a name WriteMidiFile's files do not go by: one
// ending .mid or .midi, not standard output.
void CheckMidiOutputName(const std::string &path);
// The file's messages, meta events and end as they were.
void WriteMidiFile(const std::string &path, const MidiFile &file);

// "Note On  ch 1  60 (C4)  vel 64" and the like.
std::string DescribeMidi(int32_t message);

}  // namespace semhost
