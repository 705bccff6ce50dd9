// `semhost play` end to end: a Standard MIDI File with a tempo change played
// into Ostinel in mode 2, transposed through, and written out again.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "host/cli/commands.h"
#include "host/core/host_error.h"
#include "host/core/midi_file.h"

#if SEMHOST_HAVE_SMF
#include <smf.h>
#endif

using namespace semhost;

namespace {

#if SEMHOST_HAVE_SMF
// Writes a file at 480 pulses per quarter: 120 bpm, then 240 bpm from beat 2.
void WriteTempoChangeFile(const std::string &path) {
  smf_t *smf = smf_new();
  ASSERT_EQ(smf_set_ppqn(smf, 480), 0);
  smf_track_t *track = smf_track_new();
  smf_add_track(smf, track);
  const auto tempo = [&](int pulses, int usec) {
    unsigned char meta[6] = {0xFF, 0x51, 0x03, static_cast<unsigned char>(usec >> 16),
                             static_cast<unsigned char>(usec >> 8), static_cast<unsigned char>(usec)};
    smf_track_add_event_pulses(track, smf_event_new_from_pointer(meta, 6), pulses);
  };
  const auto note = [&](int pulses, int status, int key, int vel) {
    smf_track_add_event_pulses(track, smf_event_new_from_bytes(status, key, vel), pulses);
  };
  tempo(0, 500000);
  note(0, 0x90, 60, 100);
  note(240, 0x80, 60, 0);
  note(480, 0x90, 64, 90);
  note(720, 0x90, 64, 0);  // a note-on with velocity 0 ends it too
  tempo(960, 250000);
  note(960, 0x91, 67, 80);
  note(1440, 0x81, 67, 0);
  ASSERT_EQ(smf_track_add_eot_pulses(track, 1440), 0);
  ASSERT_EQ(smf_save(smf, path.c_str()), 0);
  smf_delete(smf);
}

TEST(Play, MidiFileTransposedThroughAndWrittenBack) {
  WriteTempoChangeFile("play_in.mid");
  const auto in = ReadMidiFile("play_in.mid");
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

  const auto out = ReadMidiFile("play_out.mid");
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
  EXPECT_NEAR(notes[4].first, 1.0, 1e-3);
  EXPECT_NEAR(notes[5].first, 1.25, 1e-3);
}
#endif

}  // namespace
