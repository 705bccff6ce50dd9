#include "host/core/midi_file.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "host/core/file_bytes.h"
#include "host/core/host_error.h"

namespace semhost {

namespace {

constexpr uint32_t kDefaultTempo = 500000;           // 120 bpm, until the file says otherwise
constexpr uint32_t kMaxVariableLength = 0x0FFFFFFF;  // four bytes of seven bits
constexpr size_t kMaxFileBytes = 256u << 20;

int DataBytes(int status) {
  switch (status & 0xF0) {
    case 0xC0:
    case 0xD0: return 1;
    case 0xF0: return status == 0xF1 || status == 0xF3 ? 1 : status == 0xF2 ? 2 : 0;
    default: return 2;
  }
}

std::string Hex(unsigned value) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", value);
  return text;
}

// Reads a chunk's bytes with every access checked against its end.
class Bytes {
 public:
  Bytes(const uint8_t *begin, const uint8_t *end, const uint8_t *file_start, std::string where)
      : m_p(begin), m_end(end), m_file(file_start), m_where(std::move(where)) {}

  [[noreturn]] void Fail(const std::string &what) const {
    throw HostError(m_where + " at byte " + std::to_string(m_p - m_file) + ": " + what);
  }
  bool AtEnd() const { return m_p == m_end; }
  size_t Left() const { return static_cast<size_t>(m_end - m_p); }
  uint8_t Peek() const {
    if (AtEnd()) Fail("ends in the middle of an event");
    return *m_p;
  }
  uint8_t Byte() {
    const uint8_t b = Peek();
    ++m_p;
    return b;
  }
  uint32_t BigEndian(int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) v = v << 8 | Byte();
    return v;
  }
  uint32_t VariableLength() {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
      const uint8_t b = Byte();
      v = v << 7 | (b & 0x7F);
      if (!(b & 0x80)) return v;
    }
    Fail("a variable-length number runs past four bytes");
  }
  const uint8_t *Take(size_t n) {
    if (n > Left()) Fail("an event of " + std::to_string(n) + " bytes runs past the end of its track");
    const uint8_t *at = m_p;
    m_p += n;
    return at;
  }

 private:
  const uint8_t *m_p, *m_end, *m_file;
  std::string m_where;
};

struct TrackEvent {
  uint64_t tick;
  int32_t message;
};

void ReadTrack(Bytes &in, int track, std::vector<TrackEvent> &events, std::vector<MidiTiming::Tempo> &tempos) {
  uint64_t tick = 0;
  int running = 0;  // running status; kept across meta and sysex events, as lenient readers do
  for (;;) {
    if (in.AtEnd()) in.Fail("track " + std::to_string(track) + " has no End of Track");
    tick += in.VariableLength();
    int status = in.Peek();
    if (status & 0x80) {
      in.Byte();
    } else if (running) {
      status = running;
    } else {
      in.Fail("a data byte " + Hex(status) + " with no status before it");
    }
    if (status < 0xF0) {
      int32_t word = status;
      for (int i = 0; i < DataBytes(status); ++i) {
        const uint8_t d = in.Byte();
        if (d & 0x80) in.Fail("status " + Hex(status) + " is followed by " + Hex(d) + " where a data byte belongs");
        word |= d << (8 * (i + 1));
      }
      running = status;
      events.push_back({tick, word});
    } else if (status == 0xF0 || status == 0xF7) {  // system exclusive, whole or in parts: left out
      in.Take(in.VariableLength());
    } else if (status == 0xFF) {
      const uint8_t type = in.Byte();
      const uint32_t length = in.VariableLength();
      const uint8_t *data = in.Take(length);
      if (type == 0x2F) return;  // End of Track; anything after it in the chunk is ignored
      if (type == 0x51) {
        if (length != 3) in.Fail("a tempo event of " + std::to_string(length) + " bytes (3 expected)");
        const uint32_t micros = static_cast<uint32_t>(data[0]) << 16 | data[1] << 8 | data[2];
        if (micros == 0) in.Fail("a tempo of 0 microseconds per quarter note");
        tempos.push_back({tick, micros});
      }
    } else {
      in.Fail("status " + Hex(status) + " does not belong in a file's track");
    }
  }
}

void PutVariableLength(std::vector<uint8_t> &out, uint32_t v) {
  uint8_t groups[4];
  int n = 0;
  do {
    groups[n++] = v & 0x7F;
    v >>= 7;
  } while (v);
  while (n > 1) out.push_back(groups[--n] | 0x80);
  out.push_back(groups[0]);
}

void PutBigEndian(std::vector<uint8_t> &out, uint32_t v, int n) {
  for (int i = n - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

}  // namespace

double MidiTiming::SecondsAt(uint64_t tick) const {
  if (ticks_per_quarter <= 0) return ticks_per_second > 0 ? tick / ticks_per_second : 0.0;
  double seconds = 0.0;
  uint64_t from = 0;
  uint32_t tempo = kDefaultTempo;
  for (const Tempo &t : tempos) {
    if (t.tick >= tick) break;
    seconds += static_cast<double>(t.tick - from) * tempo / (1e6 * ticks_per_quarter);
    from = t.tick;
    tempo = t.micros_per_quarter;
  }
  return seconds + static_cast<double>(tick - from) * tempo / (1e6 * ticks_per_quarter);
}

uint64_t MidiTiming::TickAt(double seconds) const {
  if (!std::isfinite(seconds) || seconds < 0) throw HostError("a MIDI event time that is not a time");
  double ticks;
  if (ticks_per_quarter <= 0) {
    ticks = seconds * ticks_per_second;
  } else {
    double at = 0.0;
    uint64_t from = 0;
    uint32_t tempo = kDefaultTempo;
    for (const Tempo &t : tempos) {
      const double next = at + static_cast<double>(t.tick - from) * tempo / (1e6 * ticks_per_quarter);
      if (next > seconds) break;
      at = next;
      from = t.tick;
      tempo = t.micros_per_quarter;
    }
    ticks = static_cast<double>(from) + (seconds - at) * 1e6 * ticks_per_quarter / tempo;
  }
  if (!(ticks < 9e15)) throw HostError("a MIDI event time past what the file can count");
  return static_cast<uint64_t>(std::llround(ticks));
}

MidiFile ParseMidiFile(const uint8_t *data, size_t size, const std::string &name) {
  Bytes file(data, data + size, data, "'" + name + "'");
  if (size < 14 || std::string(reinterpret_cast<const char *>(data), 4) != "MThd")
    throw HostError("'" + name + "' is not a Standard MIDI File (no MThd header)");
  file.Take(4);
  const uint32_t header_length = file.BigEndian(4);
  if (header_length < 6) file.Fail("a header of " + std::to_string(header_length) + " bytes (6 expected)");
  const uint32_t format = file.BigEndian(2), declared = file.BigEndian(2), division = file.BigEndian(2);
  file.Take(header_length - 6);
  if (format > 1) file.Fail("format " + std::to_string(format) + " (formats 0 and 1 are read)");

  MidiFile out;
  if (division & 0x8000) {
    const int fps = -static_cast<int8_t>(division >> 8), per_frame = division & 0xFF;
    if ((fps != 24 && fps != 25 && fps != 29 && fps != 30) || per_frame == 0)
      file.Fail("an SMPTE division " + Hex(division) + " that counts no time");
    out.timing.ticks_per_quarter = 0;
    out.timing.smpte_division = static_cast<uint16_t>(division);
    out.timing.ticks_per_second = (fps == 29 ? 29.97 : fps) * per_frame;
  } else {
    if (division == 0) file.Fail("a division of 0 ticks per quarter note");
    out.timing.ticks_per_quarter = static_cast<int>(division);
  }

  std::vector<TrackEvent> events;
  uint32_t tracks = 0;
  while (file.Left() >= 8) {
    const std::string id(reinterpret_cast<const char *>(file.Take(4)), 4);
    const uint32_t length = file.BigEndian(4);
    if (length > file.Left()) {
      file.Fail((id == "MTrk" ? "track " + std::to_string(tracks + 1) : "chunk '" + id + "'") + " declares " +
                std::to_string(length) + " bytes, " + std::to_string(file.Left()) + " are left");
    }
    const uint8_t *chunk = file.Take(length);
    if (id != "MTrk") continue;  // chunks of other kinds are skipped, as the format says
    ++tracks;
    Bytes track(chunk, chunk + length, data, "'" + name + "'");
    ReadTrack(track, static_cast<int>(tracks), events, out.timing.tempos);
  }
  if (tracks < declared)
    throw HostError("'" + name + "' declares " + std::to_string(declared) + " tracks but holds " + std::to_string(tracks));

  // Time order across tracks; within a tick, tracks in file order.
  std::stable_sort(events.begin(), events.end(), [](const TrackEvent &a, const TrackEvent &b) { return a.tick < b.tick; });
  std::stable_sort(out.timing.tempos.begin(), out.timing.tempos.end(),
                   [](const MidiTiming::Tempo &a, const MidiTiming::Tempo &b) { return a.tick < b.tick; });
  out.events.reserve(events.size());
  for (const TrackEvent &e : events) out.events.push_back({out.timing.SecondsAt(e.tick), e.message});
  return out;
}

MidiFile LoadMidiFile(const std::string &path) {
  const std::vector<uint8_t> bytes = ReadFileBytes(path, kMaxFileBytes, "a MIDI file");
  return ParseMidiFile(bytes.data(), bytes.size(), path);
}

std::vector<TimedMidi> ReadMidiFile(const std::string &path) { return LoadMidiFile(path).events; }

void WriteMidiFile(const std::string &path, const std::vector<TimedMidi> &events, const MidiTiming &timing) {
  struct Placed {
    uint64_t tick;
    std::vector<uint8_t> bytes;  // the event after its delta time
  };
  std::vector<Placed> placed;
  for (const auto &t : timing.tempos) {
    const uint32_t us = t.micros_per_quarter;
    placed.push_back({t.tick, {0xFF, 0x51, 0x03, static_cast<uint8_t>(us >> 16), static_cast<uint8_t>(us >> 8),
                               static_cast<uint8_t>(us)}});
  }
  for (const auto &e : events) {
    const int status = e.message & 0xFF;
    std::vector<uint8_t> bytes;
    if (status >= 0x80 && status < 0xF0) {
      bytes.push_back(static_cast<uint8_t>(status));
    } else if (status == 0xF1 || status == 0xF2 || status == 0xF3 || status == 0xF6) {
      bytes = {0xF7, static_cast<uint8_t>(1 + DataBytes(status)), static_cast<uint8_t>(status)};
    } else {
      continue;  // not a message a file holds
    }
    for (int i = 0; i < DataBytes(status); ++i) bytes.push_back((e.message >> (8 * (i + 1))) & 0x7F);
    placed.push_back({timing.TickAt(e.seconds), std::move(bytes)});
  }
  std::stable_sort(placed.begin(), placed.end(), [](const Placed &a, const Placed &b) { return a.tick < b.tick; });

  std::vector<uint8_t> track;
  uint64_t at = 0;
  for (const auto &p : placed) {
    if (p.tick - at > kMaxVariableLength) throw HostError("cannot write '" + path + "': a pause too long for a MIDI file");
    PutVariableLength(track, static_cast<uint32_t>(p.tick - at));
    track.insert(track.end(), p.bytes.begin(), p.bytes.end());
    at = p.tick;
  }
  track.insert(track.end(), {0x00, 0xFF, 0x2F, 0x00});

  const uint16_t division =
      timing.ticks_per_quarter > 0 ? static_cast<uint16_t>(timing.ticks_per_quarter) : timing.smpte_division;
  std::vector<uint8_t> file = {'M', 'T', 'h', 'd'};
  PutBigEndian(file, 6, 4);
  PutBigEndian(file, 0, 2);  // format 0, one track
  PutBigEndian(file, 1, 2);
  PutBigEndian(file, division, 2);
  file.insert(file.end(), {'M', 'T', 'r', 'k'});
  PutBigEndian(file, static_cast<uint32_t>(track.size()), 4);
  file.insert(file.end(), track.begin(), track.end());

  std::FILE *f = std::fopen(path.c_str(), "wb");
  if (!f) throw HostError("cannot write '" + path + "': " + std::strerror(errno));
  const bool written = std::fwrite(file.data(), 1, file.size(), f) == file.size();
  if (std::fclose(f) != 0 || !written) throw HostError("cannot write '" + path + "': " + std::strerror(errno));
}

std::string DescribeMidi(int32_t message) {
  static const char *const kNotes[12] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
  const int status = message & 0xF0, ch = (message & 0x0F) + 1;
  const int d1 = (message >> 8) & 0xFF, d2 = (message >> 16) & 0xFF;
  char text[96];
  switch (status) {
    case 0x80:
    case 0x90:
      std::snprintf(text, sizeof text, "%-14s ch %2d  %3d (%s%d)  vel %3d",
                    status == 0x90 ? "Note On" : "Note Off", ch, d1, kNotes[d1 % 12], d1 / 12 - 1, d2);
      break;
    case 0xA0:
      std::snprintf(text, sizeof text, "%-14s ch %2d  %3d  %3d", "Key Pressure", ch, d1, d2);
      break;
    case 0xB0:
      std::snprintf(text, sizeof text, "%-14s ch %2d  cc %3d  = %3d", "Controller", ch, d1, d2);
      break;
    case 0xC0:
      std::snprintf(text, sizeof text, "%-14s ch %2d  %3d", "Program", ch, d1);
      break;
    case 0xD0:
      std::snprintf(text, sizeof text, "%-14s ch %2d  %3d", "Ch Pressure", ch, d1);
      break;
    case 0xE0:
      std::snprintf(text, sizeof text, "%-14s ch %2d  %5d", "Pitch Bend", ch, d1 | d2 << 7);
      break;
    default:
      std::snprintf(text, sizeof text, "%-14s 0x%02X", "System", message & 0xFF);
      break;
  }
  return text;
}

}  // namespace semhost
