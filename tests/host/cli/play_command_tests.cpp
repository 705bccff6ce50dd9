// `semhost play` end to end: a Standard MIDI File with a tempo change played
// into Ostinel in mode 2, transposed through, and written out again.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "host/cli/commands.h"
#include "host/core/host_error.h"
#include "host/core/midi_file.h"
#include "host/core/signal_file.h"
#include "host/core/signal_stream.h"
#include "host/core/voice.h"
#include "tests/support/pitch.h"

#include <cstdio>
#include <fstream>

using namespace semhost;

namespace {

// A format 0 file at 480 pulses per quarter, written byte by byte: 120 bpm,
// then 240 bpm from beat 2.
void WriteTempoChangeFile(const std::string &path) {
  static const unsigned char kFile[] = {
      'M',  'T',  'h',  'd',  0,    0,    0,    6,    0,    0,    0,    1,    0x01, 0xE0,  // format 0, one track, 480
      'M',  'T',  'r',  'k',  0,    0,    0,    46,   0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1,
      0x20,                                            // tempo 500000 us per quarter
      0x00, 0x90, 60,   100,                           // note on C4
      0x81, 0x70, 0x80, 60,   0,                       // 240 later: note off
      0x81, 0x70, 0x90, 64,   90,                      // beat 1: E4
      0x81, 0x70, 64,   0,                             // running status: a note-on of velocity 0 ends it
      0x81, 0x70, 0xFF, 0x51, 0x03, 0x03, 0xD0, 0x90,  // beat 2: 250000 us per quarter
      0x00, 0x91, 67,   80,                            // G4 on channel 2
      0x83, 0x60, 0x81, 67,   0,                       // one beat later
      0x00, 0xFF, 0x2F, 0x00};
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(kFile), sizeof kFile);
}

TEST(Play, MidiFileTransposedThroughAndWrittenBack) {
  WriteTempoChangeFile("play_in.mid");
  const auto in = ReadMidiFile("play_in.mid").events;
  ASSERT_EQ(in.size(), 6u);
  EXPECT_DOUBLE_EQ(in[4].seconds, 1.0);   // beat 2 at 120 bpm
  EXPECT_DOUBLE_EQ(in[5].seconds, 1.25);  // one beat later at 240 bpm

  PlayOptions o;
  o.plugin = "Ostinel.sem";
  o.midi_in = "play_in.mid";
  o.midi_out = "play_out.mid";
  o.quiet = true;
  o.settings = {ParsePinSetting("Mode=2"), ParsePinSetting("Transpose=5"), ParsePinSetting("Octave=5")};
  ASSERT_EQ(PlayCommand(o), 0);

  const auto out = ReadMidiFile("play_out.mid").events;
  std::vector<std::pair<double, int32_t>> notes;
  std::map<int, int> held;  // channel << 8 | note -> count
  for (const auto &m : out) {
    const int status = m.message & 0xF0, key = (m.message & 0x0F) << 8 | ((m.message >> 8) & 0x7F);
    const int vel = (m.message >> 16) & 0x7F;
    if (status == 0x90 && vel > 0) ++held[key];
    if (status == 0x80 || (status == 0x90 && vel == 0)) --held[key];
    if (status == 0x80 || status == 0x90) notes.emplace_back(m.seconds, m.message);
  }
  for (const auto &h : held) EXPECT_EQ(h.second, 0) << "unmatched note " << h.first;
  ASSERT_EQ(notes.size(), 6u);
  EXPECT_EQ(notes[0].second, 0x00644190);  // 60 + 5
  EXPECT_EQ(notes[3].second, 0x00004590);  // the velocity-0 note-on, transposed too
  EXPECT_EQ(notes[4].second, 0x00504891);  // channel 2 kept
  // The input's division and tempo map are kept: every time exact to the tick.
  EXPECT_DOUBLE_EQ(notes[4].first, 1.0);
  EXPECT_DOUBLE_EQ(notes[5].first, 1.25);
  EXPECT_EQ(ReadMidiFile("play_out.mid").timing.ticks_per_quarter, 480);
}

// The whole script is checked before anything runs: a bad setting on its
// last line stops the command before the first line plays or a file appears.
TEST(Play, ScriptCheckedBeforeTheRun) {
  std::ofstream("late_error.txt") << "0.1 press 5,45\n0.2 release\n5.0 set Mode=99\n";
  std::remove("late_error.mid");
  PlayOptions o;
  o.plugin = "Ostinel.sem";
  o.script = "late_error.txt";
  o.midi_out = "late_error.mid";
  o.quiet = true;
  try {
    PlayCommand(o);
    ADD_FAILURE() << "the bad setting was taken";
  } catch (const HostError &e) {
    EXPECT_NE(std::string(e.what()).find("late_error.txt:3: value '99' for pin 'Mode'"), std::string::npos) << e.what();
  }
  EXPECT_FALSE(std::ifstream("late_error.mid").good());
}

// "Channel" is picked by the label a user sees, in settings and scripts alike;
// a label that is also another value says on stderr which it was taken as.
TEST(Play, ChannelByItsLabel) {
  struct Case {
    const char *set;     // a --set, or null
    const char *script;  // a script's set line, or null
    int channel;         // 0-based, of the note played
    const char *said;    // part of stderr, or null for nothing said
  } cases[] = {
      {"Channel=1", nullptr, 0, "'1' taken as the choice labelled '1' (value 0), not as value 1"},
      {"Channel=16", nullptr, 15, nullptr},
      {nullptr, "0.05 set Channel=1", 0, "channel.txt:2: pin 'Channel'"},
      {nullptr, "0.05 set Channel=10", 9, "not as value 10 (labelled '11')"},
  };
  for (const auto &c : cases) {
    std::ofstream("channel.txt") << "0 set Mode=1\n" << (c.script ? c.script : "") << "\n0.1 press 5,45\n0.2 release\n";
    PlayOptions o;
    o.plugin = "Ostinel.sem";
    o.script = "channel.txt";
    o.quiet = true;
    if (c.set) o.settings = {ParsePinSetting(c.set)};
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(PlayCommand(o), 0);
    const std::string out = testing::internal::GetCapturedStdout(), err = testing::internal::GetCapturedStderr();
    char note_on[16];
    std::snprintf(note_on, sizeof note_on, "%08X", 0x00400090 | c.channel);
    EXPECT_NE(out.find(note_on), std::string::npos) << (c.set ? c.set : c.script) << "\n" << out;
    if (c.said)
      EXPECT_NE(err.find(c.said), std::string::npos) << err;
    else
      EXPECT_EQ(err, "");
  }
}

// A first run that looks broken gets one line of hint on stderr: notes that
// stayed in because of the mode, notes outside the octave the keyboard shows.
TEST(Play, HintsWhereAFirstRunLooksBroken) {
  WriteTempoChangeFile("hint_in.mid");  // notes 60, 64 and 67
  struct Case {
    std::vector<const char *> settings;
    const char *hint;  // part of stderr, or null for none
  } cases[] = {
      {{"Octave=5"}, "no notes passed from MIDI In to MIDI Out: \"Mode\" is Display; --set Mode=2"},
      {{"Mode=2"}, "3 of 3 notes on MIDI In fell outside the shown octave (notes 0-11, \"Octave\" 0); --set Octave=5"},
      {{"Mode=2", "Octave=5"}, nullptr},
  };
  for (const auto &c : cases) {
    PlayOptions o;
    o.plugin = "Ostinel.sem";
    o.midi_in = "hint_in.mid";
    o.quiet = true;
    for (const char *s : c.settings) o.settings.push_back(ParsePinSetting(s));
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(PlayCommand(o), 0);
    testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    if (c.hint)
      EXPECT_NE(err.find(std::string("semhost: hint: ") + c.hint), std::string::npos) << err;
    else
      EXPECT_EQ(err, "");
  }
}

// The written file ends where the input did, with its meta events at their
// ticks: a song that ends in silence keeps its length, its signatures kept.
TEST(Play, WrittenFileKeepsTheInputsMetaEventsAndEnd) {
  static const unsigned char kFile[] = {
      'M',  'T',  'h',  'd',  0,    0,    0,    6,    0,    1,    0,    2,    0x01, 0xE0,  // format 1, two tracks, 480
      'M',  'T',  'r',  'k',  0,    0,    0,    27,   0x00, 0xFF, 0x58, 0x04, 0x06, 0x03, 0x18, 0x08,  // 6/8
      0x00, 0xFF, 0x59, 0x02, 0x03, 0x00,                                                              // A major
      0x83, 0x60, 0xFF, 0x51, 0x03, 0x03, 0xD0, 0x90,  // 240 bpm from beat 1
      0x8F, 0x00, 0xFF, 0x2F, 0x00,                    // the song ends 1920 ticks after that: at 2400
      'M',  'T',  'r',  'k',  0,    0,    0,    13,   0x00, 0x90, 60,   100,  0x83, 0x60, 0x80, 60,
      0,  // one beat of C4
      0x00, 0xFF, 0x2F, 0x00};
  std::ofstream("meta_in.mid", std::ios::binary).write(reinterpret_cast<const char *>(kFile), sizeof kFile);
  PlayOptions o;
  o.plugin = "Ostinel.sem";
  o.midi_in = "meta_in.mid";
  o.midi_out = "meta_out.mid";
  o.quiet = true;
  o.settings = {ParsePinSetting("Mode=2")};
  testing::internal::CaptureStdout();
  ASSERT_EQ(PlayCommand(o), 0);
  testing::internal::GetCapturedStdout();
  const MidiFile in = ReadMidiFile("meta_in.mid"), out = ReadMidiFile("meta_out.mid");
  std::vector<std::pair<uint64_t, int>> want, got;
  for (const auto &m : in.metas) want.emplace_back(m.tick, m.type);
  for (const auto &m : out.metas) got.emplace_back(m.tick, m.type);
  EXPECT_EQ(got, want);
  EXPECT_EQ(out.end_tick, 2400u);
  EXPECT_DOUBLE_EQ(out.timing.SecondsAt(out.end_tick), in.timing.SecondsAt(in.end_tick));
}

// A gesture script is held to a size before it is read whole: a larger one,
// or a device that never ends, is one clear error.
TEST(Play, ScriptsHaveALimit) {
  {
    std::ofstream big("big_script.txt");
    const std::string line = "0.1 press 5,45\n";
    for (size_t n = 0; n <= (1u << 20) / line.size(); ++n) big << line;
  }
  std::vector<std::string> scripts = {"big_script.txt"};
#if !defined(_WIN32)
  scripts.push_back("/dev/zero");
#endif
  for (const auto &script : scripts) {
    PlayOptions o;
    o.plugin = "Ostinel.sem";
    o.script = script;
    o.quiet = true;
    try {
      PlayCommand(o);
      ADD_FAILURE() << script << " was taken";
    } catch (const HostError &e) {
      EXPECT_NE(std::string(e.what()).find("holds more than 1 MiB"), std::string::npos) << e.what();
    }
  }
}

// --audio: MIDI Out through the voice. A melody on MIDI In, transposed
// through, one note at a time, one of them bent: every stretch where one
// note sounds has the pitch MIDI Out gives it (note and bend) within a cent,
// measured from the file's samples; every stretch where none sounds, from
// the end of a release on, is silent; the file ends once the last release has.
TEST(Play, AudioSoundsMidiOutAtItsPitch) {
  if (!WavSupported()) GTEST_SKIP() << "no WAV support in this build";
  static const unsigned char
      kFile[] = {'M',  'T',  'h',  'd',  0,    0,    0,    6,
                 0,    0,    0,    1,    0x01, 0xE0,  // format 0, one track, 480 (120 bpm: 240 is 0.25 s)
                 'M',  'T',  'r',  'k',  0,    0,    0,    49,
                 0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20,  // 500000 us per quarter
                 0x00, 0x90, 60,   100,                     // 0 s: C4
                 0x81, 0x70, 0x80, 60,   0,                 // 0.25 s
                 0x85, 0x50, 0x90, 64,   60,                // 1 s: E4, softer
                 0x81, 0x70, 0xE0, 0x00, 0x60,              // 1.25 s: bent up by a quarter of the range
                 0x81, 0x70, 0x80, 64,   0,                 // 1.5 s
                 0x00, 0xE0, 0x00, 0x40,                    // the bend back to the middle
                 0x83, 0x60, 0x91, 67,   127,               // 2 s: G4 on channel 2
                 0x81, 0x70, 0x81, 67,   0,                 // 2.25 s
                 0x00, 0xFF, 0x2F, 0x00};
  std::ofstream("sound_in.mid", std::ios::binary).write(reinterpret_cast<const char *>(kFile), sizeof kFile);
  PlayOptions o;
  o.plugin = "Ostinel.sem";
  o.midi_in = "sound_in.mid";
  o.midi_out = "sound_out.mid";
  o.audio = "sound.wav";
  o.quiet = true;
  o.settings = {ParsePinSetting("Mode=2"), ParsePinSetting("Transpose=5"), ParsePinSetting("Octave=5")};
  testing::internal::CaptureStdout();
  ASSERT_EQ(PlayCommand(o), 0);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("audio written to sound.wav"), std::string::npos);

  const Signal sound = ReadSignal("sound.wav");
  const double rate = sound.sample_rate, release = Voice().silent_after_releases * Voice().release_s;
  ASSERT_EQ(rate, 44100.0);
  const auto sample = [&](double seconds) {
    return std::min(sound.samples.size(), size_t(std::llround(seconds * rate)));
  };
  std::vector<TimedMidi> out = ReadMidiFile("sound_out.mid").events;
  out.push_back({sound.samples.size() / rate, 0});  // the file's end closes the last stretch
  std::map<int, int> held;                          // channel << 8 | note -> velocity
  double bend[16] = {}, last_off = -1.0;
  int notes = 0, silences = 0, bends = 0;
  for (size_t k = 0; k + 1 < out.size(); ++k) {
    const int32_t m = out[k].message;
    const int status = m & 0xF0, channel = m & 0x0F, d1 = (m >> 8) & 0x7F, d2 = (m >> 16) & 0x7F;
    if (status == 0x90 && d2 > 0) held[channel << 8 | d1] = d2;
    if (status == 0x80 || (status == 0x90 && d2 == 0)) held.erase(channel << 8 | d1), last_off = out[k].seconds;
    if (status == 0xE0)
      bend[channel] = ((d1 | d2 << 7) - 8192) / ((d1 | d2 << 7) >= 8192 ? 8191.0 : 8192.0), bends += bend[channel] != 0;
    const double from = out[k].seconds, to = out[k + 1].seconds;
    if (held.size() == 1 && to - from > 0.05) {  // one note: its pitch, past the attack
      const int ch = held.begin()->first >> 8, note = held.begin()->first & 0x7F;
      const size_t a = sample(from + 0.02), b = sample(to - 0.002);
      const MeasuredPitch p = MeasurePitch(sound.samples.data() + a, b - a, rate);
      const double want = NoteHertz(note, bend[ch] * Voice().bend_semitones);
      EXPECT_NEAR(CentsBetween(p.hertz, want), 0.0, 1.0) << "note " << note << " from " << from << " s";
      ++notes;
    }
    if (held.empty() && to > std::max(from, last_off + release)) {  // nothing sounds: silence
      const size_t a = sample(std::max(from, last_off + release) + 2 / rate), b = sample(to);
      const auto loud =
          std::find_if(sound.samples.begin() + a, sound.samples.begin() + b, [](float v) { return v != 0; });
      EXPECT_EQ(loud, sound.samples.begin() + b) << "sound at " << (loud - sound.samples.begin()) / rate << " s";
      ++silences;
    }
  }
  EXPECT_EQ(notes, 4);     // C, E, E bent, G
  EXPECT_EQ(bends, 1);     // the bend came through
  EXPECT_EQ(silences, 3);  // after each release, to the next note or the end
  EXPECT_GE(sound.samples.size() / rate, last_off + release);
}

}  // namespace
