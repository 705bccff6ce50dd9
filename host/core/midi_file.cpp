/*
 * Reads Standard MIDI Files as one stream of events in time order, and writes events back as a
 * format 0 file. A reader first walks the whole file, checking its chunks and its tracks' events,
 * then opens the tracks afresh and merges them through a heap, turning ticks into seconds by the
 * tempo in force. Parsing into lists drains such a reader. The writer goes the other way: events
 * wait sorted by tick, are settled into the track as delta times, and closing fills in the track's
 * length. Closing must come last, and is also where an earlier failed write is reported.
 */
#include "host/core/midi_file.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "host/core/file_bytes.h"
#include "host/core/host_error.h"
#include "host/core/output_file.h"
#include "host/core/native_path.h"

namespace semhost {

namespace {

constexpr uint32_t kDefaultTempo = 500000;           // 120 bpm, until the file says otherwise
constexpr uint32_t kMaxVariableLength = 0x0FFFFFFF;  // four bytes of seven bits
// 256 MiB, which also keeps file offsets within a 32-bit long, the type Refill hands to fseek.
constexpr size_t kMaxFileBytes = 256u << 20;

// How many data bytes follow a status byte. Channel messages go by their high nibble, system ones
// by the whole byte: 0xF2 takes two, 0xF1 and 0xF3 one, the rest of 0xF0 and up none. The reader
// and the writer both rely on it.
int DataBytes(int status) {
  switch (status & 0xF0) {
    case 0xC0:
    case 0xD0:
      return 1;
    case 0xF0:
      return status == 0xF1 || status == 0xF3 ? 1 : status == 0xF2 ? 2 : 0;
    default:
      return 2;
  }
}

// The buffer holds up to four hex digits: a whole 16-bit division such as 0xE728 takes six
// characters and the ending null.
std::string Hex(unsigned value) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", value);
  return text;
}

// A track's bytes, from memory or read from the file a piece at a time,
// with every access checked against the track's end. Offsets are the file's.
class Bytes {
 public:
  // In memory: the file's bytes from `begin` to `end`.
  Bytes(const uint8_t *file, uint64_t begin, uint64_t end, std::string where)
      : m_data(file + begin),
        m_data_start(begin),
        m_data_end(end),
        m_pos(begin),
        m_end(end),
        m_where(std::move(where)) {}
  // In the file: a buffer of at most `buffer` bytes refilled as it is read.
  Bytes(std::FILE *file, uint64_t begin, uint64_t end, size_t buffer, std::string where)
      : m_file(file), m_data_start(begin), m_data_end(begin), m_pos(begin), m_end(end), m_where(std::move(where)) {
    // No larger than the track itself, so many short tracks cost little. The window of loaded
    // bytes starts empty, so the first Peek fills it.
    m_buffer.resize(static_cast<size_t>(std::min<uint64_t>(buffer, end - begin)));
  }

  [[noreturn]] void Fail(const std::string &what) const {
    throw HostError(m_where + " at byte " + std::to_string(m_pos) + ": " + what);
  }
  bool AtEnd() const { return m_pos == m_end; }
  uint64_t Left() const { return m_end - m_pos; }
  uint64_t Position() const { return m_pos; }
  // The end is tested before the window: in memory the two ends are the same, so a track held in
  // memory never gets as far as Refill.
  uint8_t Peek() {
    if (AtEnd()) Fail("ends in the middle of an event");
    if (m_pos == m_data_end) Refill();
    return m_data[m_pos - m_data_start];
  }
  uint8_t Byte() {
    const uint8_t b = Peek();
    ++m_pos;
    return b;
  }
  // `n` is at most 4; with more, the first bytes would be shifted out of the result.
  uint32_t BigEndian(int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) v = v << 8 | Byte();
    return v;
  }
  // Seven bits a byte, the highest first, with the top bit set on all but the last: 0x81 0x48
  // gives 1 << 7 | 0x48 = 200.
  uint32_t VariableLength() {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
      const uint8_t b = Byte();
      v = v << 7 | (b & 0x7F);
      if (!(b & 0x80)) return v;
    }
    Fail("a variable-length number runs past four bytes");
  }
  // Passes `n` bytes, keeping them in `out` when it is given.
  void Take(uint64_t n, std::vector<uint8_t> *out = nullptr) {
    // Checked before anything moves, so a false length can neither carry the position past the end
    // nor make `out` grow to match it.
    if (n > Left()) Fail("an event of " + std::to_string(n) + " bytes runs past the end of its track");
    if (out) out->clear();
    // The window is left empty at the new position, so the next Peek seeks there. A skip that
    // stays inside the window falls through to the loop, which just advances.
    if (!out && m_file && m_pos + n > m_data_end) {  // passed over in the file: not read
      m_pos += n;
      m_data_start = m_data_end = m_pos;
      return;
    }
    while (n > 0) {
      if (m_pos == m_data_end) Refill();
      const uint64_t here = std::min<uint64_t>(n, m_data_end - m_pos);
      const uint8_t *at = m_data + (m_pos - m_data_start);
      // A long event may span several windows, so its bytes are gathered piece by piece as the
      // buffer is refilled.
      if (out) out->insert(out->end(), at, at + here);
      m_pos += here;
      n -= here;
    }
  }

 private:
  // Loads the window that starts at m_pos. It seeks each time because the tracks' cursors share
  // one FILE and each leaves its position somewhere else. A short read fails like any other error,
  // as the range was already checked against the file's size.
  void Refill() {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(m_buffer.size(), m_end - m_pos));
    if (!m_file || n == 0 || std::fseek(m_file, static_cast<long>(m_pos), SEEK_SET) != 0 ||
        std::fread(m_buffer.data(), 1, n, m_file) != n)
      Fail("cannot be read");
    m_data = m_buffer.data();
    m_data_start = m_pos;
    m_data_end = m_pos + n;
  }

  std::FILE *m_file = nullptr;
  const uint8_t *m_data = nullptr;
  uint64_t m_data_start, m_data_end;  // the file's bytes m_data holds
  uint64_t m_pos, m_end;
  std::vector<uint8_t> m_buffer;
  std::string m_where;
};

// Longer meta events are passed over and not reported, which bounds the memory one event can take.
constexpr uint32_t kMaxKeptMeta = 64u << 10;
constexpr uint32_t kMaxTracks = 65535;
constexpr uint64_t kTrackBuffers = 16u << 20;  // shared by a file's tracks

// One track's events, one at a time.
class TrackCursor {
 public:
  TrackCursor(Bytes bytes, int track) : m_in(std::move(bytes)), m_track(track) {}
  // The next channel, system or meta event (system exclusive is passed);
  // false at End of Track.
  bool Next(MidiItem &e) {
    for (;;) {
      if (m_in.AtEnd()) m_in.Fail("track " + std::to_string(m_track) + " has no End of Track");
      // Added before the event's kind is known, so the time before a skipped event, or before End
      // of Track, still counts.
      m_tick += m_in.VariableLength();
      // Only peeked at: under running status this byte is already the first data byte, and the
      // loop below must read it again.
      int status = m_in.Peek();
      if (status & 0x80) {
        m_in.Byte();
      } else if (m_running) {
        status = m_running;  // running status; kept across meta and sysex events, as lenient readers do
      } else {
        m_in.Fail("a data byte " + Hex(status) + " with no status before it");
      }
      e.tick = m_tick;
      if (status < 0xF0) {
        // The status goes in the low byte and the data bytes above it: 0x90, 60, 100 becomes
        // 0x643C90.
        int32_t word = status;
        for (int i = 0; i < DataBytes(status); ++i) {
          const uint8_t d = m_in.Byte();
          if (d & 0x80) m_in.Fail("status " + Hex(status) + " is followed by " + Hex(d) + " where a data byte belongs");
          word |= d << (8 * (i + 1));
        }
        m_running = status;
        e.is_meta = false;
        e.message = word;
        return true;
      } else if (status == 0xF0 || status == 0xF7) {  // system exclusive, whole or in parts: left out
        m_in.Take(m_in.VariableLength());
      } else if (status == 0xFF) {
        const uint8_t type = m_in.Byte();
        const uint32_t length = m_in.VariableLength();
        if (type == 0x2F) {  // End of Track; anything after it in the chunk is ignored
          m_in.Take(length);
          return false;
        }
        const bool keep = length <= kMaxKeptMeta;
        m_in.Take(length, keep ? &e.meta.data : nullptr);
        // Tested before the size limit's `continue`, so an overlong tempo event is refused rather
        // than skipped. With three bytes proven here and zero ruled out, TempoOf can index the
        // data unchecked and no later division by a tempo meets 0.
        if (type == 0x51) {
          if (length != 3) m_in.Fail("a tempo event of " + std::to_string(length) + " bytes (3 expected)");
          const auto &d = e.meta.data;
          if ((static_cast<uint32_t>(d[0]) << 16 | d[1] << 8 | d[2]) == 0)
            m_in.Fail("a tempo of 0 microseconds per quarter note");
        }
        if (!keep) continue;
        e.is_meta = true;
        e.meta.tick = m_tick;
        e.meta.type = type;
        return true;
      } else {
        m_in.Fail("status " + Hex(status) + " does not belong in a file's track");
      }
    }
  }
  uint64_t Tick() const { return m_tick; }
  int Track() const { return m_track; }

 private:
  Bytes m_in;
  int m_track;
  uint64_t m_tick = 0;
  int m_running = 0;
};

// Microseconds per quarter note, high byte first: 07 A1 20 is 500000, or 120 bpm. The event must
// hold at least three bytes.
uint32_t TempoOf(const MidiMeta &m) { return static_cast<uint32_t>(m.data[0]) << 16 | m.data[1] << 8 | m.data[2]; }

// Splits off seven bits at a time from the low end, then writes the groups in reverse, marking all
// but the last: 200 gives 0x48 and 0x01, written as 0x81 0x48. `v` must not exceed
// kMaxVariableLength, as there is room for four groups. Zero still writes one byte.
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

// Adds up the stretches between tempo changes, which must be in tick order. With 480 ticks per
// quarter and a change to 250000 at tick 480, tick 960 is 0.5 s at the default tempo plus 0.25 s,
// so 0.75 s.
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

// The inverse of SecondsAt, walking the same stretches by time, then rounding to the nearest tick.
// In its example, 0.75 s passes the change at 0.5 s and lands at 480 + 0.25 * 1e6 * 480 / 250000 =
// 960.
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
  // Just under 2^53, up to which a double holds every whole number. Written as a negation so that
  // a NaN is refused too, before llround sees it.
  if (!(ticks < 9e15)) throw HostError("a MIDI event time past what the file can count");
  return static_cast<uint64_t>(std::llround(ticks));
}

// The reader's state. Check fills the timing, tracks and end tick; Start then builds the cursors
// and the heap; Next draws from them. Either `data` or `file` is the source, and `data` is
// borrowed, so it must outlive the reader.
struct MidiReader::Impl {
  std::string name;
  const uint8_t *data = nullptr;  // in memory, or
  std::FILE *file = nullptr;      // from the file
  uint64_t size = 0;
  MidiTiming timing;
  uint64_t end_tick = 0;
  struct Track {
    uint64_t begin, end;
  };
  std::vector<Track> tracks;
  std::vector<TrackCursor> cursors;
  std::vector<MidiItem> heads;  // each cursor's next event
  std::vector<size_t> order;    // a heap of cursors, the earliest (then first in the file) on top
  // The tempo in force: from where, at what time, how fast.
  uint64_t from = 0;
  double at = 0.0;
  uint32_t micros = kDefaultTempo;

  // Runs also when a MidiReader constructor throws, since `m` is already built by then, so a
  // refused file is closed too.
  ~Impl() {
    if (file) std::fclose(file);
  }
  Bytes At(uint64_t begin, uint64_t end, size_t buffer) const {
    return data ? Bytes(data, begin, end, "'" + name + "'") : Bytes(file, begin, end, buffer, "'" + name + "'");
  }
  // Splits kTrackBuffers evenly, between 256 and 4096 bytes each. At the limit of 65535 tracks the
  // share is still 256, so the total stays within 16 MiB.
  size_t Buffer() const {
    return static_cast<size_t>(std::clamp<uint64_t>(kTrackBuffers / std::max<size_t>(tracks.size(), 1), 256, 4096));
  }

  void Check() {
    Bytes in = At(0, size, 4096);
    std::vector<uint8_t> magic;
    // A shorter file leaves `magic` empty and gets the "not a Standard MIDI File" error instead of
    // one about its end.
    if (size >= 4) in.Take(4, &magic);
    if (std::string(magic.begin(), magic.end()) != "MThd")
      throw HostError("'" + name + "' is not a Standard MIDI File (no MThd header)");
    if (size < 14)
      throw HostError("'" + name + "' is cut short: a Standard MIDI File's header takes 14 bytes, it has " +
                      std::to_string(size));
    const uint32_t header_length = in.BigEndian(4);
    if (header_length < 6) in.Fail("a header of " + std::to_string(header_length) + " bytes (6 expected)");
    const uint32_t format = in.BigEndian(2), declared = in.BigEndian(2), division = in.BigEndian(2);
    in.Take(header_length - 6);
    if (format > 1) in.Fail("format " + std::to_string(format) + " (formats 0 and 1 are read)");
    if (division & 0x8000) {
      // The high byte is the frame rate, negated: 0xE728 is -25 and 40, so 25 frames of 40 ticks,
      // 1000 ticks a second. A rate of 29 stands for 29.97.
      const int fps = -static_cast<int8_t>(division >> 8), per_frame = division & 0xFF;
      if ((fps != 24 && fps != 25 && fps != 29 && fps != 30) || per_frame == 0)
        in.Fail("an SMPTE division " + Hex(division) + " that counts no time");
      timing.ticks_per_quarter = 0;
      timing.smpte_division = static_cast<uint16_t>(division);
      timing.ticks_per_second = (fps == 29 ? 29.97 : fps) * per_frame;
    } else {
      if (division == 0) in.Fail("a division of 0 ticks per quarter note");
      timing.ticks_per_quarter = static_cast<int>(division);
    }
    // Fewer than eight bytes cannot hold a chunk's id and length, so a short tail is ignored.
    while (in.Left() >= 8) {
      std::vector<uint8_t> id_bytes;
      in.Take(4, &id_bytes);
      const std::string id(id_bytes.begin(), id_bytes.end());
      const uint32_t length = in.BigEndian(4);
      if (length > in.Left()) {
        in.Fail((id == "MTrk" ? "track " + std::to_string(tracks.size() + 1) : "chunk '" + id + "'") + " declares " +
                std::to_string(length) + " bytes, " + std::to_string(in.Left()) + " are left");
      }
      const uint64_t begin = in.Position();
      in.Take(length);
      if (id != "MTrk") continue;  // chunks of other kinds are skipped, as the format says
      if (tracks.size() == kMaxTracks) in.Fail("more than " + std::to_string(kMaxTracks) + " tracks");
      tracks.push_back({begin, begin + length});
    }
    // Only too few tracks are an error; those beyond the declared number are read as well.
    if (tracks.size() < declared)
      throw HostError("'" + name + "' declares " + std::to_string(declared) + " tracks but holds " +
                      std::to_string(tracks.size()));
    // Every event once, so that a malformed one stops the reader here.
    MidiItem e;
    for (size_t t = 0; t < tracks.size(); ++t) {
      TrackCursor cursor(At(tracks[t].begin, tracks[t].end, 4096), static_cast<int>(t + 1));
      while (cursor.Next(e)) {
      }
      // After End of Track the cursor's tick includes the delay before that event, so the longest
      // track sets the end, even when it closes in silence.
      end_tick = std::max(end_tick, cursor.Tick());
    }
  }

  // The standard heap keeps its greatest element on top, so ordering by "comes after" brings the
  // earliest there. On equal ticks the lower track wins, so a tempo change in the first track
  // takes effect before the notes that other tracks have at that tick.
  bool Earlier(size_t a, size_t b) const {  // for the heap: whether a comes after b
    return heads[a].tick != heads[b].tick ? heads[a].tick > heads[b].tick : a > b;
  }
  void Start() {
    cursors.reserve(tracks.size());
    heads.resize(tracks.size());
    for (size_t t = 0; t < tracks.size(); ++t) {
      cursors.emplace_back(At(tracks[t].begin, tracks[t].end, Buffer()), static_cast<int>(t + 1));
      // A track with nothing to report before its end never enters the heap.
      if (cursors.back().Next(heads[t])) order.push_back(t);
    }
    const auto later = [this](size_t a, size_t b) { return Earlier(a, b); };
    std::make_heap(order.begin(), order.end(), later);
  }
  bool Next(MidiItem &item) {
    if (order.empty()) return false;
    const auto later = [this](size_t a, size_t b) { return Earlier(a, b); };
    // Moves the earliest track's index to the back of `order`. This must come before its head is
    // replaced, as the comparison reads `heads`.
    std::pop_heap(order.begin(), order.end(), later);
    const size_t t = order.back();
    // Swapped rather than copied, so the caller's old buffer goes to the cursor to be filled
    // again.
    std::swap(item, heads[t]);
    // The next event is read before the index is pushed back, since its tick decides the place in
    // the heap. A finished track is dropped for good.
    if (cursors[t].Next(heads[t]))
      std::push_heap(order.begin(), order.end(), later);
    else
      order.pop_back();
    // The time: the tempo changes before this tick, in order.
    if (timing.ticks_per_quarter <= 0) {
      item.seconds = timing.ticks_per_second > 0 ? item.tick / timing.ticks_per_second : 0.0;
    } else {
      // Measured from the last tempo change. The merge gives ticks that never go down, so
      // `item.tick - from` cannot wrap. A tempo event is itself timed at the old tempo and only
      // then replaces it.
      item.seconds = at + static_cast<double>(item.tick - from) * micros / (1e6 * timing.ticks_per_quarter);
      if (item.is_meta && item.meta.type == 0x51) {
        at = item.seconds;
        from = item.tick;
        micros = TempoOf(item.meta);
      }
    }
    return true;
  }
};

MidiReader::MidiReader(const std::string &path) : m(std::make_unique<Impl>()) {
  m->name = path;
  if (KindOf(path) == FileKind::Folder) throw HostError("'" + path + "' is a folder, not a MIDI file");
  m->file = OpenFile(path, "rb");
  if (!m->file) throw HostError("cannot open '" + path + "': " + std::strerror(errno));
  if (std::fseek(m->file, 0, SEEK_END) != 0) throw HostError("cannot read '" + path + "'");
  const long size = std::ftell(m->file);
  if (size < 0 || static_cast<uint64_t>(size) > kMaxFileBytes)
    throw HostError("'" + path + "' is larger than a MIDI file semhost reads (" + std::to_string(kMaxFileBytes >> 20) +
                    " MiB at most)");
  m->size = static_cast<uint64_t>(size);
  m->Check();
  m->Start();
}

MidiReader::MidiReader(const uint8_t *data, size_t size, const std::string &name) : m(std::make_unique<Impl>()) {
  m->name = name;
  m->data = data;
  m->size = size;
  m->Check();
  m->Start();
}

// Defined here, where Impl is a complete type, as unique_ptr needs in order to delete it.
MidiReader::~MidiReader() = default;
bool MidiReader::Next(MidiItem &item) { return m->Next(item); }
const MidiTiming &MidiReader::Timing() const { return m->timing; }
uint64_t MidiReader::EndTick() const { return m->end_tick; }

MidiFile ParseMidiFile(const uint8_t *data, size_t size, const std::string &name) {
  MidiReader reader(data, size, name);
  MidiFile out;
  // The reader's timing holds only the division; its tempo list is filled in below as the tempo
  // events arrive, and so in tick order, which SecondsAt and TickAt count on.
  out.timing = reader.Timing();
  out.end_tick = reader.EndTick();
  MidiItem item;
  while (reader.Next(item)) {
    if (!item.is_meta) {
      out.events.push_back({item.seconds, item.message});
      continue;
    }
    // The tempo is read before the move, which takes the event's bytes away.
    if (item.meta.type == 0x51) out.timing.tempos.push_back({item.tick, TempoOf(item.meta)});
    out.metas.push_back(std::move(item.meta));
    item.meta = {};
  }
  return out;
}

MidiFile ReadMidiFile(const std::string &path) {
  const std::vector<uint8_t> bytes = ReadFileBytes(path, kMaxFileBytes, "a MIDI file");
  return ParseMidiFile(bytes.data(), bytes.size(), path);
}

void CheckMidiOutputName(const std::string &path) {
  std::string lower;
  for (const char c : path) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const auto ends = [&](const std::string &suffix) {
    // The name must be longer than its ending, so a bare ".mid" does not count as having one.
    return lower.size() > suffix.size() && lower.compare(lower.size() - suffix.size(), suffix.size(), suffix) == 0;
  };
  if (path == "-") throw HostError("cannot write MIDI Out to standard output (-): name a .mid file");
  if (!ends(".mid") && !ends(".midi") && !WrittenDirectly(path))
    throw HostError("cannot write '" + path + "': MIDI Out is a Standard MIDI File; name it .mid");
  // With an error code, a path that does not exist yet is simply no pipe, rather than an
  // exception.
  std::error_code e;
  if (std::filesystem::is_fifo(path, e))  // the track's length goes back into its header at the end
    throw HostError("cannot write '" + path + "': a Standard MIDI File is finished in place, which a pipe cannot take");
}

MidiWriter::MidiWriter(const std::string &path, const MidiTiming &timing) : m_path(path), m_timing(timing) {
  m_file = OpenFile(path, "wb");
  if (!m_file) throw HostError("cannot write '" + path + "': " + std::strerror(errno));
  const uint16_t division =
      timing.ticks_per_quarter > 0 ? static_cast<uint16_t>(timing.ticks_per_quarter) : timing.smpte_division;
  std::vector<uint8_t> header = {'M', 'T', 'h', 'd'};
  PutBigEndian(header, 6, 4);
  PutBigEndian(header, 0, 2);  // format 0, one track
  PutBigEndian(header, 1, 2);
  PutBigEndian(header, division, 2);
  header.insert(header.end(), {'M', 'T', 'r', 'k', 0, 0, 0, 0});  // the length, once known
  WriteBytes(header);
  // Tempos given here become events of the track, so a caller that also passes them to Meta would
  // write them twice.
  for (const auto &t : timing.tempos) {
    const uint32_t us = t.micros_per_quarter;
    Put(t.tick, true,
        {0xFF, 0x51, 0x03, static_cast<uint8_t>(us >> 16), static_cast<uint8_t>(us >> 8), static_cast<uint8_t>(us)});
  }
}

// Closes a file that Close did not finish, as when an exception cut the writing short. The track
// length in its header is then still 0.
MidiWriter::~MidiWriter() {
  if (m_file) std::fclose(m_file);
}

// After the first failure nothing more is written, and its errno is kept for Close, as later calls
// may change it.
void MidiWriter::WriteBytes(const std::vector<uint8_t> &bytes) {
  if (!m_ok) return;
  m_ok = std::fwrite(bytes.data(), 1, bytes.size(), m_file) == bytes.size();
  if (!m_ok) m_errno = errno;
}

void MidiWriter::Put(uint64_t tick, bool meta, std::vector<uint8_t> bytes) {
  // False sorts before true, so at one tick meta events come ahead of messages: a tempo change at
  // tick 480 precedes a note at 480.
  m_pending.emplace(std::make_pair(tick, !meta), std::move(bytes));
}

void MidiWriter::Meta(const MidiMeta &meta) {
  // Ones that name their own track's channel or port mean nothing in one track.
  if (meta.type == 0x20 || meta.type == 0x21) return;
  // TickAt needs the change as well, so tempo events must be passed in tick order and before
  // messages timed by seconds after them.
  if (meta.type == 0x51) m_timing.tempos.push_back({meta.tick, TempoOf(meta)});
  std::vector<uint8_t> bytes = {0xFF, meta.type};
  PutVariableLength(bytes, static_cast<uint32_t>(meta.data.size()));
  bytes.insert(bytes.end(), meta.data.begin(), meta.data.end());
  Put(meta.tick, true, std::move(bytes));
}

// Does what MidiTiming::TickAt does, but carries on from the last change passed instead of
// starting over, so a long run does not walk the whole list for each message.
uint64_t MidiWriter::TickAt(double seconds) {
  if (m_timing.ticks_per_quarter <= 0) return m_timing.TickAt(seconds);
  if (!std::isfinite(seconds) || seconds < 0) throw HostError("a MIDI event time that is not a time");
  // The tempo changes passed go: times only move forward here.
  while (m_tempo < m_timing.tempos.size()) {
    const MidiTiming::Tempo &t = m_timing.tempos[m_tempo];
    const double next = m_at + static_cast<double>(t.tick - m_from) * m_micros / (1e6 * m_timing.ticks_per_quarter);
    if (next > seconds) break;
    m_at = next;
    m_from = t.tick;
    m_micros = t.micros_per_quarter;
    ++m_tempo;
  }
  // The passed changes are already summed up in m_at, m_from and m_micros, so they can go.
  // Dropping them in batches keeps the list short without shifting it at every change.
  if (m_tempo > 1024) {
    m_timing.tempos.erase(m_timing.tempos.begin(), m_timing.tempos.begin() + static_cast<long>(m_tempo));
    m_tempo = 0;
  }
  const double ticks = static_cast<double>(m_from) + (seconds - m_at) * 1e6 * m_timing.ticks_per_quarter / m_micros;
  if (!(ticks < 9e15)) throw HostError("a MIDI event time past what the file can count");
  // A time a little before the last change can come out negative, which would wrap to a huge tick
  // when cast.
  return static_cast<uint64_t>(std::llround(std::max(ticks, 0.0)));
}

void MidiWriter::Message(double seconds, int32_t message) { MessageAt(TickAt(seconds), message); }

void MidiWriter::MessageAt(uint64_t tick, int32_t message) {
  const int status = message & 0xFF;
  std::vector<uint8_t> bytes;
  if (status >= 0x80 && status < 0xF0) {
    bytes.push_back(static_cast<uint8_t>(status));
  } else if (status == 0xF1 || status == 0xF2 || status == 0xF3 || status == 0xF6) {
    // System messages have no place of their own in a track, so they go in an escape event: 0xF7,
    // a length, then the message. A song position takes F7 03 F2 and two data bytes. TrackCursor
    // passes these over when reading.
    bytes = {0xF7, static_cast<uint8_t>(1 + DataBytes(status)), static_cast<uint8_t>(status)};
  } else {
    return;  // not a message a file holds
  }
  // Masked to seven bits, as a byte with the top bit set would be read back as a status.
  for (int i = 0; i < DataBytes(status); ++i) bytes.push_back((message >> (8 * (i + 1))) & 0x7F);
  Put(tick, false, std::move(bytes));
}

// Writes out the waiting events before `tick`, which must not be followed by earlier ones if they
// are to keep their time. Events at `tick` itself stay, so others for that tick can still be
// sorted among them.
void MidiWriter::Settle(uint64_t tick) {
  std::vector<uint8_t> out;
  while (!m_pending.empty() && m_pending.begin()->first.first < tick) {
    const auto first = m_pending.begin();
    // Ticks only move forward in a track: one that arrives late keeps its order.
    const uint64_t at = std::max(first->first.first, m_written_tick);
    // At 480 ticks per quarter and 120 bpm the limit is 268435455 / 960 seconds, about 77 hours.
    if (at - m_written_tick > kMaxVariableLength)
      throw HostError("cannot write '" + m_path + "': a pause too long for a MIDI file");
    PutVariableLength(out, static_cast<uint32_t>(at - m_written_tick));
    out.insert(out.end(), first->second.begin(), first->second.end());
    m_written_tick = at;
    m_pending.erase(first);
  }
  m_track_bytes += out.size();
  WriteBytes(out);
}

void MidiWriter::Close(uint64_t end_tick) {
  Settle(UINT64_MAX);
  // An end before the last event is moved up to it, as a delta time cannot be negative.
  const uint64_t at = std::max(end_tick, m_written_tick);
  if (at - m_written_tick > kMaxVariableLength)
    throw HostError("cannot write '" + m_path + "': a pause too long for a MIDI file");
  std::vector<uint8_t> end;
  PutVariableLength(end, static_cast<uint32_t>(at - m_written_tick));
  end.insert(end.end(), {0xFF, 0x2F, 0x00});
  m_track_bytes += end.size();
  WriteBytes(end);
  if (m_track_bytes > 0xFFFFFFFFu) throw HostError("cannot write '" + m_path + "': too many events for a MIDI file");
  std::vector<uint8_t> length;
  PutBigEndian(length, static_cast<uint32_t>(m_track_bytes), 4);
  // The track's length field: 14 bytes of header chunk and the four of "MTrk" come before it. It
  // counts the delta times and End of Track, but not those 22 bytes.
  if (m_ok && std::fseek(m_file, 18, SEEK_SET) != 0) m_ok = false, m_errno = errno;
  if (m_ok) WriteBytes(length);
  // Closing flushes what is still buffered, so a full disk may show only here, and the result
  // counts as much as the writes did.
  const bool closed = std::fclose(m_file) == 0;
  m_file = nullptr;
  if (!m_ok || !closed) throw HostError("cannot write '" + m_path + "': " + std::strerror(m_ok ? errno : m_errno));
}

void WriteMidiFile(const std::string &path, const std::vector<TimedMidi> &events, const MidiTiming &timing) {
  MidiWriter writer(path, timing);
  // The events may come in any order: `timing` finds each tick from the start, and nothing is
  // written until Close has them all sorted.
  for (const auto &e : events) writer.MessageAt(timing.TickAt(e.seconds), e.message);
  writer.Close();
}

void WriteMidiFile(const std::string &path, const MidiFile &file) {
  MidiTiming division = file.timing;
  division.tempos.clear();  // they are among the meta events
  MidiWriter writer(path, division);
  for (const auto &m : file.metas) writer.Meta(m);
  // Ticks come from the file's own timing, which still has its tempos, not from the cleared copy.
  for (const auto &e : file.events) writer.MessageAt(file.timing.TickAt(e.seconds), e.message);
  writer.Close(file.end_tick);
}

std::string DescribeMidi(int32_t message) {
  static const char *const kNotes[12] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
  const int status = message & 0xF0, ch = (message & 0x0F) + 1;
  const int d1 = (message >> 8) & 0xFF, d2 = (message >> 16) & 0xFF;
  char text[96];
  switch (status) {
    case 0x80:
    case 0x90:
      std::snprintf(text, sizeof text, "%-14s ch %2d  %3d (%s%d)  vel %3d", status == 0x90 ? "Note On" : "Note Off", ch,
                    d1, kNotes[d1 % 12], d1 / 12 - 1, d2);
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
      // Fourteen bits, the low seven first: data bytes 0x00 and 0x40 give 8192, the centre.
      std::snprintf(text, sizeof text, "%-14s ch %2d  %5d", "Pitch Bend", ch, d1 | d2 << 7);
      break;
    default:
      std::snprintf(text, sizeof text, "%-14s 0x%02X", "System", message & 0xFF);
      break;
  }
  return text;
}

}  // namespace semhost
