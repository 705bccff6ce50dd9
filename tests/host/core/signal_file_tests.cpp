// Signal files: integer audio normalised (full scale 1.0), a channel chosen,
// written in the format asked (integers clip, never wrap); CSV columns by
// header name or number, so semhost's own CSV reads back.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "host/core/host_error.h"
#include "host/core/signal_file.h"

using namespace semhost;

namespace {

std::string ErrorOf(const std::string &path, const SignalChoice &choice = {}) {
  try {
    ReadSignal(path, choice);
  } catch (const HostError &e) {
    return e.what();
  }
  return "";
}

TEST(SignalFile, AudioFormatsNormaliseAndClip) {
  if (!WavSupported()) GTEST_SKIP() << "no WAV support in this build";
  const std::vector<float> values = {0.5f, -0.25f, 0.0f, 2.0f, -3.0f};
  struct Case {
    SampleFormat format;
    float tolerance;
    bool clips;
  } cases[] = {{SampleFormat::Float32, 0.0f, false}, {SampleFormat::Pcm24, 1e-6f, true}, {SampleFormat::Pcm16, 1e-4f, true}};
  for (const auto &c : cases) {
    WriteSignal("format.wav", {{"x", &values}, {"y", &values}}, 48000, c.format);
    const Signal s = ReadSignal("format.wav", {2, ""});
    EXPECT_EQ(s.sample_rate, 48000.0f);
    EXPECT_EQ(s.channels, 2);
    ASSERT_EQ(s.samples.size(), values.size());
    for (size_t i = 0; i < 3; ++i) EXPECT_NEAR(s.samples[i], values[i], c.tolerance) << i;
    EXPECT_NEAR(s.samples[3], c.clips ? 1.0f : 2.0f, 1e-4f);   // full scale, not wrapped to negative
    EXPECT_NEAR(s.samples[4], c.clips ? -1.0f : -3.0f, 1e-4f);
  }
  EXPECT_NE(ErrorOf("format.wav", {3, ""}).find("has 2 channels; there is no channel 3"), std::string::npos);

  // An 8-bit WAV written by hand: unsigned bytes, 128 the middle.
  const uint8_t samples[] = {128, 192, 64, 255};
  std::vector<uint8_t> wav = {'R', 'I', 'F', 'F', 40, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16, 0, 0, 0,
                              1, 0, 1, 0, 0x44, 0xAC, 0, 0, 0x44, 0xAC, 0, 0, 1, 0, 8, 0, 'd', 'a', 't', 'a', 4, 0, 0, 0};
  wav.insert(wav.end(), std::begin(samples), std::end(samples));
  std::ofstream("eight.wav", std::ios::binary).write(reinterpret_cast<const char *>(wav.data()), static_cast<long>(wav.size()));
  const Signal eight = ReadSignal("eight.wav");
  ASSERT_EQ(eight.samples.size(), 4u);
  EXPECT_FLOAT_EQ(eight.samples[1], 0.5f);
  EXPECT_FLOAT_EQ(eight.samples[2], -0.5f);
}

TEST(SignalFile, CsvColumnsByHeader) {
  std::ofstream("own.csv") << "time,input,Hertz\n0,0.5,44\n0.1,0.6,88\n";
  std::ofstream("bare.csv") << "# a comment\n0.25,7\n0.5,8\n";
  std::ofstream("one.csv") << "volts\n0.1\n0.2\n";
  std::ofstream("bad.csv") << "input\n0.1\nfast\n";
  struct Case {
    const char *file, *column;
    std::vector<float> samples;
    const char *error;
  } cases[] = {
      {"own.csv", "", {0.5f, 0.6f}, nullptr},  // semhost's own output reads back: the input
      {"own.csv", "Hertz", {44, 88}, nullptr},
      {"own.csv", "1", {0, 0.1f}, nullptr},
      {"bare.csv", "", {0.25f, 0.5f}, nullptr},
      {"bare.csv", "2", {7, 8}, nullptr},
      {"one.csv", "", {0.1f, 0.2f}, nullptr},
      {"own.csv", "Volts", {}, "no column 'Volts' (the header has: time, input, Hertz)"},
      {"own.csv", "4", {}, "no column '4'"},
      {"bad.csv", "", {}, "bad.csv:3: 'fast' is not a number"},
  };
  for (const auto &c : cases) {
    if (c.error) {
      EXPECT_NE(ErrorOf(c.file, {1, c.column}).find(c.error), std::string::npos) << c.file << " " << c.column << ": "
                                                                                  << ErrorOf(c.file, {1, c.column});
      continue;
    }
    const Signal s = ReadSignal(c.file, {1, c.column});
    EXPECT_EQ(s.samples, c.samples) << c.file << " " << c.column;
  }
}

// CSV as editors save it reads; audio or MIDI where CSV belongs (a file
// piped into -i -) is named, and nothing raw reaches the message.
TEST(SignalFile, CsvTextOrNamedForWhatItIs) {
  using namespace std::string_literals;
  const auto write = [](const char *name, const std::string &bytes) {
    std::ofstream(name, std::ios::binary) << bytes;
    return name;
  };
  EXPECT_EQ(ReadSignal(write("marked.csv", "\xEF\xBB\xBFinput\r\n0.5\r\n")).samples, std::vector<float>{0.5f});
  struct Case {
    const char *file;
    const char *error;
  } cases[] = {
      {write("wave.csv", "RIFF\x24\0\0\0WAVEfmt \x10\0\0\0\n"s), "wave.csv is an audio file, not CSV"},
      {write("song.csv", "MThd\0\0\0\6\0\0\0\1\0\x60"s), "song.csv is a Standard MIDI File, not CSV"},
      {write("nul.csv", "input\n0.5\0junk\n"s), "nul.csv:2: '0.5\\0junk' is not a number"},
  };
  for (const auto &c : cases) EXPECT_NE(ErrorOf(c.file).find(c.error), std::string::npos) << ErrorOf(c.file);
}

}  // namespace
