// Standard MIDI Files: what valid files hold is read right (sysex whole and in
// parts, running status, meta events of any length, tempo maps, SMPTE
// time), what is malformed is one error that says where, and a file written
// back keeps its ticks.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "host/core/host_error.h"
#include "host/core/midi_file.h"

using namespace semhost;

namespace {

using Bytes = std::vector<uint8_t>;

// A file of the given tracks (each without its MTrk header), format and division.
Bytes File(std::vector<Bytes> tracks, int format = 1, int division = 96, int declared = -1) {
  // The header is 14 bytes: the tag, a length of 6, then format, track count and division, high
  // byte first. A negative declared count means the true one; another value lets a test misstate
  // it. Format and count fill only their low byte, so neither can pass 255.
  Bytes f = {'M',
             'T',
             'h',
             'd',
             0,
             0,
             0,
             6,
             0,
             static_cast<uint8_t>(format),
             0,
             static_cast<uint8_t>(declared < 0 ? tracks.size() : declared),
             static_cast<uint8_t>(division >> 8),
             static_cast<uint8_t>(division)};
  for (const Bytes &t : tracks) {
    // Only the low two bytes of the track length are filled, which limits a track to 65535 bytes.
    f.insert(f.end(), {'M', 'T', 'r', 'k', 0, 0, static_cast<uint8_t>(t.size() >> 8), static_cast<uint8_t>(t.size())});
    f.insert(f.end(), t.begin(), t.end());
  }
  return f;
}

// End of Track gets a delta of 0, so the track ends at the tick of its last event. Tests that need
// a later end, or none, pass raw bytes to File instead.
Bytes Track(Bytes events) {
  events.insert(events.end(), {0x00, 0xFF, 0x2F, 0x00});
  return events;
}

std::string ErrorOf(const Bytes &b) {
  try {
    ParseMidiFile(b.data(), b.size(), "f.mid");
  } catch (const HostError &e) {
    return e.what();
  }
  return "";
}

TEST(MidiFile, ValidFilesReadRight) {
  // The length 0x81 0x00 is a variable-length number, 1 x 128 + 0 = 128, the smallest that takes
  // two bytes.
  Bytes long_meta = {0x00, 0xFF, 0x01, 0x81, 0x00};  // a text event of 128 bytes, then a program change
  long_meta.resize(long_meta.size() + 128, 'x');
  long_meta.insert(long_meta.end(), {0x00, 0xC0, 5});
  // A message packs its status in the lowest byte and the data bytes above it: 90 3C 64 becomes
  // 0x00643C90. Without a tempo event a beat lasts 0.5 s, so at 96 ticks a beat a delta of 0x60 is
  // 0.5 s and 0x10 is 16/192 s. In the SMPTE row 0xE7 is -25 as a signed byte and 0x28 is 40,
  // making 1000 ticks a second; 0x83 0x60 is 480 ticks, so 0.48 s.
  struct Case {
    const char *what;
    Bytes file;
    std::vector<std::pair<double, int32_t>> events;
  } cases[] = {
      {"sysex whole (F0) and an escape (F7) between notes",
       File({Track({0x00, 0x90, 60, 100, 0x00, 0xF0, 0x03, 0x7E, 0x01, 0xF7, 0x00, 0xF7, 0x02, 0xF3, 0x01, 0x60, 0x80,
                    60, 0})}),
       {{0.0, 0x00643C90}, {0.5, 0x00003C80}}},
      {"sysex in parts: F0 then F7 continuations",
       File({Track({0x00, 0xF0, 0x02, 0x43, 0x12, 0x10, 0xF7, 0x02, 0x00, 0xF7, 0x00, 0xB0, 7, 90})}),
       {{16 / 192.0, 0x005A07B0}}},
      {"running status across a meta event and a sysex",
       File({Track({0x00, 0x90, 60, 100, 0x00, 0xFF, 0x01, 0x00, 0x00, 62, 100, 0x00, 0xF0, 0x01, 0xF7, 0x00, 64, 0})}),
       {{0.0, 0x00643C90}, {0.0, 0x00643E90}, {0.0, 0x00004090}}},
      {"a meta event longer than 127 bytes", File({Track(long_meta)}), {{0.0, 0x05C0}}},
      {"format 1: tempo in the first track, notes in the second, merged in time order",
       File({Track({0x00, 0xFF, 0x51, 0x03, 0x0F, 0x42, 0x40, 0x60, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20}),
             Track({0x60, 0x90, 60, 1, 0x60, 0x80, 60, 0})}),
       {{1.0, 0x00013C90}, {1.5, 0x00003C80}}},  // 60 bpm for a beat, then 120
      {"SMPTE time: 25 frames of 40 ticks",
       File({Track({0x83, 0x60, 0xE0, 0x00, 0x40})}, 0, 0xE728),
       {{0.48, 0x004000E0}}},
      {"chunks of other kinds are skipped",
       [] {
         Bytes f = File({Track({0x00, 0xD0, 9})});
         const Bytes alien = {'X', 'F', 'I', 'H', 0, 0, 0, 2, 1, 2};
         // Offset 14 is just past the header, so the reader meets the unknown chunk before the
         // track and must use its length of 2 to step over it.
         f.insert(f.begin() + 14, alien.begin(), alien.end());
         return f;
       }(),
       {{0.0, 0x09D0}}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    const MidiFile m = ParseMidiFile(c.file.data(), c.file.size());
    // ASSERT stops here on a wrong count, as the loop indexes both lists by the expected size.
    ASSERT_EQ(m.events.size(), c.events.size());
    for (size_t i = 0; i < c.events.size(); ++i) {
      EXPECT_NEAR(m.events[i].seconds, c.events[i].first, 1e-12) << i;
      EXPECT_EQ(m.events[i].message, c.events[i].second) << i;
    }
  }
}

TEST(MidiFile, MalformedFilesAreOneClearError) {
  const Bytes note = {0x00, 0x90, 60, 100};
  // Rows about a track's end skip the Track helper. For the cut-off note, the appended 0x00 would
  // otherwise be read as its missing velocity and a different error would follow.
  struct Case {
    const char *what;
    Bytes file;
    const char *error;
  } cases[] = {
      {"no header", {'R', 'I', 'F', 'F', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, "not a Standard MIDI File"},
      {"a short file", {'M', 'T', 'h'}, "not a Standard MIDI File"},
      {"a header cut short",
       {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0},
       "is cut short: a Standard MIDI File's header takes 14 bytes, it has 10"},
      {"a bare MThd", {'M', 'T', 'h', 'd'}, "is cut short"},
      {"format 2", File({Track(note)}, 2), "format 2"},
      {"division 0", File({Track(note)}, 0, 0), "division of 0"},
      {"a track without End of Track", File({note}), "has no End of Track"},
      {"a track length past the end",
       [&] {
         Bytes f = File({Track(note)});
         // The track header starts at 14 and its length fills bytes 18 to 21, so this sets the low
         // byte: 8 real bytes are declared as 255.
         f[21] = 0xFF;  // the track's length
         return f;
       }(),
       "declares 255 bytes"},
      {"fewer tracks than declared", File({Track(note)}, 1, 96, 3), "declares 3 tracks but holds 1"},
      {"a data byte with no status", File({Track({0x00, 60, 100})}), "with no status before it"},
      {"a status where a data byte belongs", File({Track({0x00, 0x90, 0x90, 100})}), "where a data byte belongs"},
      {"an event cut off by its track's end", File({{0x00, 0x90, 60}}), "ends in the middle of an event"},
      {"a variable-length number of five bytes", File({Track({0x80, 0x80, 0x80, 0x80, 0x01, 0x90, 60, 1})}),
       "runs past four bytes"},
      {"a sysex longer than its track", File({Track({0x00, 0xF0, 0x7F, 0x01})}), "runs past the end of its track"},
      {"a tempo of four bytes", File({Track({0x00, 0xFF, 0x51, 0x04, 1, 2, 3, 4})}), "a tempo event of 4 bytes"},
      {"a tempo of zero", File({Track({0x00, 0xFF, 0x51, 0x03, 0, 0, 0})}), "a tempo of 0"},
      {"a real-time status in a track", File({Track({0x00, 0xF8})}), "does not belong in a file's track"},
  };
  for (const auto &c : cases) {
    const std::string error = ErrorOf(c.file);
    EXPECT_NE(error.find(c.error), std::string::npos) << c.what << ": '" << error << "'";
    // The message must also stay on a single line.
    EXPECT_EQ(error.find('\n'), std::string::npos) << c.what;
  }
}

TEST(MidiFile, WrittenBackEveryTickStays) {
  MidiTiming timing;
  timing.ticks_per_quarter = 480;
  // Each pair is a tick and the microseconds per quarter note from there on. Tick 700 falls at 700
  // x 600000 / 480 microseconds = 0.875 s, and tick 701 only 625 microseconds later at the new
  // tempo.
  timing.tempos = {{0, 600000}, {700, 300000}, {1333, 1000000}};
  std::vector<TimedMidi> events;
  // The ticks sit just before, on and just after each tempo change, where a conversion using the
  // wrong tempo or rounding down would land on a neighbouring tick.
  const std::vector<uint64_t> ticks = {0, 1, 479, 699, 700, 701, 1332, 1333, 5000, 123457};
  for (uint64_t t : ticks) events.push_back({timing.SecondsAt(t), 0x00403C90});
  // It is pushed last although tick 9 comes early, so the list given to the writer is not in time
  // order.
  events.push_back({timing.SecondsAt(9), 0x2F1});  // MTC quarter frame: written as an F7 escape, left out on reading
  WriteMidiFile("written.mid", events, timing);
  const MidiFile back = ReadMidiFile("written.mid");
  EXPECT_EQ(back.timing.ticks_per_quarter, 480);
  ASSERT_EQ(back.timing.tempos.size(), 3u);
  // The quarter frame is not counted, so the events read back line up with ticks by index.
  ASSERT_EQ(back.events.size(), ticks.size());
  for (size_t i = 0; i < ticks.size(); ++i) {
    EXPECT_EQ(back.timing.TickAt(back.events[i].seconds), ticks[i]);
    EXPECT_DOUBLE_EQ(back.events[i].seconds, events[i].seconds);
  }
}

// Meta events (tempo, time and key signatures, texts) come back at their
// ticks, and the end stays where the input's last track ended, not at its
// last message.
TEST(MidiFile, WrittenBackKeepsMetaEventsAndTheEnd) {
  // These bytes carry their own End of Track because its delta is not 0: 96 + 96 + 480 = 672
  // ticks, which is 7 beats of 96.
  const Bytes conductor = {0x00, 0xFF, 0x58, 0x04, 0x03, 0x02, 0x18, 0x08,  // 3/4
                           0x00, 0xFF, 0x59, 0x02, 0xFE, 0x01,              // E flat minor
                           0x60, 0xFF, 0x51, 0x03, 0x0F, 0x42, 0x40,        // 60 bpm from beat 1
                           0x60, 0xFF, 0x06, 0x03, 'e',  'n',  'd',         // a marker at beat 2
                           0x83, 0x60, 0xFF, 0x2F, 0x00};                   // the end: beat 7
  const Bytes notes = {0x00, 0x90, 60, 100, 0x60, 0x80, 60, 0, 0x00, 0xFF, 0x2F, 0x00};
  const Bytes in = File({conductor, notes});
  const MidiFile file = ParseMidiFile(in.data(), in.size());
  // The tempo counts as a meta event along with the two signatures and the marker; End of Track
  // does not, and shows up as end_tick instead. The note track ends at tick 96, so the later end
  // is the one kept.
  ASSERT_EQ(file.metas.size(), 4u);
  EXPECT_EQ(file.end_tick, 672u);
  WriteMidiFile("metas.mid", file);
  const MidiFile back = ReadMidiFile("metas.mid");
  ASSERT_EQ(back.metas.size(), file.metas.size());
  for (size_t i = 0; i < file.metas.size(); ++i) {
    EXPECT_EQ(back.metas[i].tick, file.metas[i].tick) << i;
    EXPECT_EQ(back.metas[i].type, file.metas[i].type) << i;
    EXPECT_EQ(back.metas[i].data, file.metas[i].data) << i;
  }
  EXPECT_EQ(back.end_tick, 672u);
  ASSERT_EQ(back.events.size(), 2u);
  // The note off shares tick 96 with the change to 60 bpm. The new tempo applies only from there,
  // so the beat before it still lasts 0.5 s.
  EXPECT_DOUBLE_EQ(back.events[1].seconds, 0.5);
}

// Read from the file a piece at a time, a long format 1 file gives what its
// bytes in memory give, event for event, in the same order.
TEST(MidiFile, ReaderFromTheFileMatchesTheBytes) {
  Bytes one, two;
  // One track steps by 5 ticks and the other by 3, so they interleave and meet at every 15th tick
  // up to 18000, which tests that both readers order ties alike. The six tempo events differ
  // slightly from each other, so a missed or misplaced one shifts the seconds after it.
  for (int i = 0; i < 6000; ++i) {
    one.insert(one.end(), {0x05, 0x90, static_cast<uint8_t>(i % 128), 64});
    two.insert(two.end(), {0x03, 0xB1, 7, static_cast<uint8_t>(i % 128)});
    if (i % 1000 == 0) two.insert(two.end(), {0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, static_cast<uint8_t>(i / 1000 + 1)});
  }
  const Bytes f = File({Track(one), Track(two)});  // tracks of 24 KB: many pieces each
  {
    std::FILE *out = std::fopen("long.mid", "wb");
    ASSERT_NE(out, nullptr);
    std::fwrite(f.data(), 1, f.size(), out);
    // The file is closed before the reader opens it, so that all buffered bytes are on disk.
    std::fclose(out);
  }
  const MidiFile whole = ParseMidiFile(f.data(), f.size());
  MidiReader reader("long.mid");
  MidiItem item;
  size_t events = 0, metas = 0;
  while (reader.Next(item)) {
    if (item.is_meta) {
      // The index is checked before it is used, so a reader that yields too many items fails here
      // instead of reading past the list.
      ASSERT_LT(metas, whole.metas.size());
      EXPECT_EQ(item.tick, whole.metas[metas++].tick);
      continue;
    }
    ASSERT_LT(events, whole.events.size());
    EXPECT_EQ(item.message, whole.events[events].message) << events;
    EXPECT_DOUBLE_EQ(item.seconds, whole.events[events].seconds) << events;
    ++events;
  }
  // The loop checks only the items it is given; these totals catch a reader that stops early.
  EXPECT_EQ(events, 12000u);
  EXPECT_EQ(metas, 6u);
  // Asked once every item has been read; the longer track ends at 6000 x 5 = 30000 ticks.
  EXPECT_EQ(reader.EndTick(), whole.end_tick);
}

}  // namespace
