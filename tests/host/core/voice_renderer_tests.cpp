// The renderer against the voice's model, measured from its samples: the
// envelope's times and levels, what ends a voice, bend and vibrato, blocks of
// any size giving the same samples; the tone's choice of output.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <iterator>
#include <utility>
#include <vector>

#include "host/core/host_error.h"
#include "host/core/voice_renderer.h"
#include "tests/support/pitch.h"

using namespace semhost;

namespace {

// A4's cycle is 100 samples long at this rate: a level measured over one
// cycle is exact.
constexpr double kRate = 44000.0;
constexpr size_t kCycle = 100;
constexpr double kTwoPi = 6.283185307179586476925286766559;

int32_t Word(int status, int d1, int d2) { return status | d1 << 8 | d2 << 16; }

// MIDI at sample clocks, rendered to `length` samples in blocks of `block`.
std::vector<float> Rendered(const std::vector<std::pair<uint64_t, int32_t>> &midi, size_t length, size_t block = 4096) {
  VoiceRenderer r(kRate);
  std::vector<float> out(length);
  size_t next = 0;
  for (size_t pos = 0; pos < length;) {
    while (next < midi.size() && midi[next].first <= pos) r.Midi(midi[next++].second);
    size_t n = std::min(block, length - pos);
    if (next < midi.size()) n = std::min<size_t>(n, midi[next].first - pos);
    r.Render(out.data() + pos, n);
    pos += n;
  }
  return out;
}

size_t At(double seconds) { return static_cast<size_t>(std::llround(seconds * kRate)); }

// The root mean square over the cycle of A4 centred on `seconds`.
double LevelAt(const std::vector<float> &s, double seconds) {
  double sum = 0.0;
  for (size_t i = At(seconds) - kCycle / 2; i < At(seconds) + kCycle / 2; ++i) sum += double(s[i]) * s[i];
  return std::sqrt(sum / kCycle);
}

// The last sample that is not 0, in seconds (-1 for none).
double LastSound(const std::vector<float> &s) {
  for (size_t i = s.size(); i-- > 0;)
    if (s[i] != 0.0f) return i / kRate;
  return -1.0;
}

}  // namespace

// A4 at full velocity, held for a second and released, sample for sample
// the model written here in closed form: the harmonics from phase 0 at the
// note-on, times a linear attack, then the approach to sustain, then from
// 1 s the release; nothing after the release's end.
TEST(VoiceRenderer, SamplesFollowTheModel) {
  const VoiceDesign &v = Voice();
  const auto held = [&](double t) {
    return t < v.attack_s ? t / v.attack_s : v.sustain + (1 - v.sustain) * std::exp(-(t - v.attack_s) / v.decay_s);
  };
  const auto envelope = [&](double t) { return t < 1.0 ? held(t) : held(1.0) * std::exp(-(t - 1.0) / v.release_s); };
  const std::vector<float> s = Rendered({{0, Word(0x90, 69, 127)}, {At(1.0), Word(0x80, 69, 0)}}, At(1.6));
  const double end = 1.0 + v.silent_after_releases * v.release_s;
  double worst = 0.0;
  size_t worst_at = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    const double t = i / kRate;
    double wave = 0.0;
    for (size_t k = 0; k < v.harmonics.size(); ++k) wave += v.harmonics[k] * std::sin(kTwoPi * (k + 1) * 440.0 * t);
    const double want = t < end ? v.level * envelope(t) * wave : 0.0;
    if (std::fabs(s[i] - want) > worst) worst = std::fabs(s[i] - want), worst_at = i;
  }
  EXPECT_LT(worst, 1e-6) << "at " << worst_at / kRate << " s";
  EXPECT_NEAR(LastSound(s), end, 2 / kRate);
}

// A note whose upper harmonics lie at or above half the rate sounds without
// them (they would fold back as other pitches): at 8000 Hz, C7 (2093 Hz)
// keeps only its fundamental.
TEST(VoiceRenderer, HarmonicsPastHalfTheRateLeftOut) {
  const VoiceDesign &v = Voice();
  const double rate = 8000.0, hertz = 440.0 * std::exp2((96 - 69) / 12.0);
  VoiceRenderer r(rate);
  r.Midi(Word(0x90, 96, 127));
  std::vector<float> s(4000);
  r.Render(s.data(), s.size());
  double worst = 0.0;
  for (size_t i = 0; i < s.size(); ++i) {
    const double t = i / rate, envelope = t < v.attack_s
                                              ? t / v.attack_s
                                              : v.sustain + (1 - v.sustain) * std::exp(-(t - v.attack_s) / v.decay_s);
    worst = std::max(worst, std::fabs(s[i] - v.level * envelope * v.harmonics[0] * std::sin(kTwoPi * hertz * t)));
  }
  EXPECT_LT(worst, 1e-6);
}

// Velocity to level: squared.
TEST(VoiceRenderer, VelocityGivesTheLevel) {
  const std::vector<float> full = Rendered({{0, Word(0x90, 69, 127)}}, At(0.6));
  for (int velocity : {1, 32, 64, 100}) {
    const std::vector<float> s = Rendered({{0, Word(0x90, 69, velocity)}}, At(0.6));
    const double want = LevelAt(full, 0.5) * velocity * velocity / (127.0 * 127.0);
    EXPECT_NEAR(LevelAt(s, 0.5), want, want * 1e-4) << "velocity " << velocity;
  }
}

// What ends a voice, and what leaves it (or another channel's) sounding:
// a release ends it after the release's length, a cut (all sound off, or the
// note played again) in a straight line over the attack's time.
TEST(VoiceRenderer, WhatSilencesAVoice) {
  const double release = Voice().silent_after_releases * Voice().release_s, cut = Voice().attack_s;
  struct Case {
    const char *what;
    std::vector<std::pair<double, int32_t>> midi;  // after E4 on channel 1 from 0 s
    double last;                                   // the last sample not 0, in seconds; 0 for sounding to the end
  } cases[] = {
      {"note-off", {{1.0, Word(0x80, 64, 0)}}, 1.0 + release},
      {"note-on of velocity 0", {{1.0, Word(0x90, 64, 0)}}, 1.0 + release},
      {"all notes off (123)", {{1.0, Word(0xB0, 123, 0)}}, 1.0 + release},
      {"all sound off (120)", {{1.0, Word(0xB0, 120, 0)}}, 1.0 + cut},
      {"all sound off in the release", {{1.0, Word(0x80, 64, 0)}, {1.1, Word(0xB0, 120, 0)}}, 1.1 + cut},
      {"the note again: one voice, released", {{1.0, Word(0x90, 64, 90)}, {1.5, Word(0x80, 64, 0)}}, 1.5 + release},
      {"note-off of another note", {{1.0, Word(0x80, 65, 0)}}, 0},
      {"note-off on another channel", {{1.0, Word(0x81, 64, 0)}}, 0},
      {"all sound off on another channel", {{1.0, Word(0xB1, 120, 0)}}, 0},
  };
  for (const auto &c : cases) {
    std::vector<std::pair<uint64_t, int32_t>> midi = {{0, Word(0x90, 64, 100)}};
    for (const auto &m : c.midi) midi.push_back({At(m.first), m.second});
    const double last = LastSound(Rendered(midi, At(2.0)));
    if (c.last > 0)
      EXPECT_NEAR(last, c.last, 2 / kRate) << c.what;
    else
      EXPECT_GT(last, 2.0 - 0.01) << c.what;
  }
}

// The pitch of A4 under the channel's bend and mod wheel, cycle by cycle:
// a bend moves it by up to the design's semitones; the mod wheel swings it
// by the vibrato's depth times the wheel, and only on its channel.
TEST(VoiceRenderer, BendAndVibrato) {
  const VoiceDesign &v = Voice();
  struct Case {
    std::vector<int32_t> before;  // at 0 s, before the note-on
    double centre, swing;         // cents from A4: the middle of the cycles' pitches, and half their range
  } cases[] = {
      {{}, 0, 0},
      {{Word(0xE0, 0, 0)}, -v.bend_semitones * 100, 0},
      {{Word(0xE0, 127, 127)}, v.bend_semitones * 100, 0},
      {{Word(0xE0, 0, 0x50)}, v.bend_semitones * 100 * 2048 / 8191, 0},
      {{Word(0xB0, 1, 127)}, 0, v.vibrato_cents},
      {{Word(0xB0, 1, 64)}, 0, v.vibrato_cents * 64 / 127},
      {{Word(0xB1, 1, 127)}, 0, 0},  // another channel's wheel
  };
  for (size_t k = 0; k < std::size(cases); ++k) {
    std::vector<std::pair<uint64_t, int32_t>> midi;
    for (int32_t m : cases[k].before) midi.push_back({0, m});
    midi.push_back({0, Word(0x90, 69, 100)});
    const std::vector<float> s = Rendered(midi, At(0.5));
    const std::vector<double> at = UpwardCrossings(s.data() + At(0.05), s.size() - At(0.05));
    ASSERT_GT(at.size(), 100u) << "case " << k;
    double lowest = 1e9, highest = -1e9;
    for (size_t i = 1; i < at.size(); ++i) {  // cycle by cycle
      const double cents = CentsBetween(kRate / (at[i] - at[i - 1]), 440.0);
      lowest = std::min(lowest, cents), highest = std::max(highest, cents);
    }
    EXPECT_NEAR((lowest + highest) / 2, cases[k].centre, 1.0) << "case " << k;
    EXPECT_NEAR((highest - lowest) / 2, cases[k].swing, 1.0) << "case " << k;
  }
}

// Streaming: the samples do not depend on how the rendering is cut into
// blocks (state carried across calls: phase, envelope, vibrato).
TEST(VoiceRenderer, BlocksOfAnySizeGiveTheSameSamples) {
  const std::vector<std::pair<uint64_t, int32_t>> midi = {
      {0, Word(0xB0, 1, 90)},     {100, Word(0x90, 60, 90)},   {5000, Word(0x90, 64, 127)}, {9000, Word(0xE0, 0, 0x60)},
      {20000, Word(0x80, 60, 0)}, {20001, Word(0x90, 64, 50)}, {30000, Word(0xB0, 123, 0)}};
  const std::vector<float> whole = Rendered(midi, 50000, 50000);
  for (size_t block : {1, 7, 1023, 1025}) EXPECT_TRUE(Rendered(midi, 50000, block) == whole) << "blocks of " << block;
}

TEST(VoiceRenderer, ToneOutputChosenByNameOrNumber) {
  struct Case {
    std::vector<std::string> outputs;
    const char *choice;
    int index;          // -1: refused
    const char *error;  // part of the message
  } cases[] = {
      {{"Hertz"}, "", 0, nullptr},
      {{"Hertz"}, "Hertz", 0, nullptr},
      {{"Hertz"}, "1", 0, nullptr},
      {{"Left", "Right"}, "Right", 1, nullptr},
      {{"Left", "Right"}, "2", 1, nullptr},
      {{"Left", "Right"}, "", -1, "has 2 sample outputs ('Left', 'Right'); --tone-output names the one to hear"},
      {{"Hertz"}, "hertz", -1, "no sample output 'hertz'; did you mean 'Hertz'?"},
      {{"Hertz"}, "2", -1, "(it has: 'Hertz'); --tone-output takes a name or number"},
      {{}, "", -1, "'x.sem' has no sample output to hear"},
  };
  for (const auto &c : cases) {
    try {
      EXPECT_EQ(static_cast<int>(ChooseToneOutput(c.outputs, c.choice, "x.sem")), c.index) << c.choice;
      EXPECT_EQ(c.error, nullptr) << c.choice;
    } catch (const HostError &e) {
      ASSERT_NE(c.error, nullptr) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
    }
  }
}
