// Signal files: integer audio normalised (full scale 1.0), a channel chosen,
// written in the format asked (integers clip, never wrap, and what clipped is
// counted); CSV columns by header name or number, and the rate from a regular
// time column, so semhost's own CSV reads back at its rate.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "host/core/host_error.h"
#include "host/core/signal_file.h"
#include "host/core/signal_stream.h"

using namespace semhost;

namespace {

struct Column {
  std::string name;
  const std::vector<float> *samples;
};

// The columns side by side through the sink a run writes with; what clipped, by column.
std::vector<Clipping> WriteSignal(const std::string &path, const std::vector<Column> &columns, float rate,
                                  SampleFormat format = SampleFormat::Float32) {
  std::vector<std::string> names;
  std::vector<const float *> data;
  for (const auto &c : columns) {
    names.push_back(c.name);
    data.push_back(c.samples->data());
  }
  const auto sink = CreateSignalSink(path, names, rate, format);
  sink->Write(data, columns.empty() ? 0 : columns.front().samples->size());
  sink->Close();
  return sink->Clipped();
}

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
  } cases[] = {
      {SampleFormat::Float32, 0.0f, false}, {SampleFormat::Pcm24, 1e-6f, true}, {SampleFormat::Pcm16, 1e-4f, true}};
  for (const auto &c : cases) {
    WriteSignal("format.wav", {{"x", &values}, {"y", &values}}, 48000, c.format);
    const Signal s = ReadSignal("format.wav", {2, ""});
    EXPECT_EQ(s.sample_rate, 48000.0f);
    EXPECT_EQ(s.channels, 2);
    ASSERT_EQ(s.samples.size(), values.size());
    for (size_t i = 0; i < 3; ++i) EXPECT_NEAR(s.samples[i], values[i], c.tolerance) << i;
    EXPECT_NEAR(s.samples[3], c.clips ? 1.0f : 2.0f, 1e-4f);  // full scale, not wrapped to negative
    EXPECT_NEAR(s.samples[4], c.clips ? -1.0f : -3.0f, 1e-4f);
  }
  EXPECT_NE(ErrorOf("format.wav", {3, ""}).find("has 2 channels; there is no channel 3"), std::string::npos);

  // An 8-bit WAV written by hand: unsigned bytes, 128 the middle.
  const uint8_t samples[] = {128, 192, 64, 255};
  std::vector<uint8_t> wav = {'R', 'I', 'F', 'F', 40, 0, 0,   0,   'W', 'A',  'V',  'E', 'f', 'm',  't',
                              ' ', 16,  0,   0,   0,  1, 0,   1,   0,   0x44, 0xAC, 0,   0,   0x44, 0xAC,
                              0,   0,   1,   0,   8,  0, 'd', 'a', 't', 'a',  4,    0,   0,   0};
  wav.insert(wav.end(), std::begin(samples), std::end(samples));
  std::ofstream("eight.wav", std::ios::binary)
      .write(reinterpret_cast<const char *>(wav.data()), static_cast<long>(wav.size()));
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
      EXPECT_NE(ErrorOf(c.file, {1, c.column}).find(c.error), std::string::npos)
          << c.file << " " << c.column << ": " << ErrorOf(c.file, {1, c.column});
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
      // Not "nul.csv": Windows takes that name for its null device.
      {write("embedded_nul.csv", "input\n0.5\0junk\n"s), "embedded_nul.csv:2: '0.5\\0junk' is not a number"},
  };
  for (const auto &c : cases) EXPECT_NE(ErrorOf(c.file).find(c.error), std::string::npos) << ErrorOf(c.file);
}

TEST(SignalFile, IntegerFormatsCountWhatClips) {
  if (!WavSupported()) GTEST_SKIP() << "no WAV support in this build";
  const std::vector<float> quiet = {0.5f, -1.0f, 1.0f, 0.0f, -0.25f},
                           loud = {0.5f, 44.0f, -3.0f, 1.0001f, std::nanf("")};
  struct Case {
    SampleFormat format;
    std::vector<uint64_t> samples;  // by column: quiet, loud
    double peak;                    // of the loud column
  } cases[] = {
      {SampleFormat::Float32, {}, 0.0},  // float holds every value
      {SampleFormat::Pcm16, {0, 4}, 44.0},
      {SampleFormat::Pcm24, {0, 4}, 44.0},
  };
  for (const auto &c : cases) {
    const std::vector<Clipping> got = WriteSignal("clip.wav", {{"quiet", &quiet}, {"loud", &loud}}, 44100, c.format);
    ASSERT_EQ(got.size(), c.samples.size()) << static_cast<int>(c.format);
    for (size_t k = 0; k < got.size(); ++k)
      EXPECT_EQ(got[k].samples, c.samples[k]) << static_cast<int>(c.format) << " " << k;
    if (!got.empty()) {
      EXPECT_EQ(got[1].peak, c.peak);
    }
  }
  EXPECT_TRUE(WriteSignal("clip.csv", {{"loud", &loud}}, 44100).empty()) << "CSV is lossless";
}

// A rate the header cannot hold is refused by name, never cast past an int
// (a WAV read at 2147483647 Hz would be written back at that rate).
TEST(SignalFile, WavRatesOutsideTheHeaderAreRefused) {
  if (!WavSupported()) GTEST_SKIP() << "no WAV support in this build";
  const std::vector<float> x = {0.1f, 0.2f};
  struct Case {
    float rate;
    SampleFormat format;
    bool written;
  } cases[] = {
      {2147483647.0f, SampleFormat::Float32, false}, {0.5f, SampleFormat::Float32, false},
      {44100.5f, SampleFormat::Pcm16, false},        {1073741824.0f, SampleFormat::Float32, false},
      {1073741824.0f, SampleFormat::Pcm16, true},    {192000.0f, SampleFormat::Pcm24, true},
  };
  for (const auto &c : cases) {
    std::string error;
    try {
      WriteSignal("rate.wav", {{"x", &x}}, c.rate, c.format);
    } catch (const HostError &e) {
      error = e.what();
    }
    if (c.written) {
      EXPECT_EQ(error, "") << c.rate;
      EXPECT_EQ(ReadSignal("rate.wav").sample_rate, c.rate);
    } else {
      EXPECT_NE(error.find("holds a whole number of hertz from 1 to"), std::string::npos) << c.rate << ": " << error;
    }
  }
}

TEST(SignalFile, CsvRateFromItsTimeColumn) {
  std::vector<float> x(5000);
  for (size_t i = 0; i < x.size(); ++i) x[i] = static_cast<float>(i % 7) * 0.01f;
  WriteSignal("own48.csv", {{"input", &x}}, 48000);
  WriteSignal("own_slow.csv", {{"input", &x}}, 7.5f);
  {
    std::ofstream coarse("coarse.csv");  // 44100 Hz in six decimals, as a spreadsheet might write it
    coarse << "Time,input\n";
    char row[40];
    for (int i = 0; i < 6000; ++i) {
      std::snprintf(row, sizeof row, "%.6f,%d\n", i / 44100.0, i % 3);
      coarse << row;
    }
  }
  std::ofstream("gap.csv") << "time,input\n0,1\n0.5,2\n1,3\n2,4\n2.5,5\n";
  std::ofstream("back.csv") << "time,input\n1,1\n0,2\n";
  std::ofstream("lone.csv") << "time,input\n0,1\n";
  std::ofstream("untimed.csv") << "input\n1\n2\n";
  struct Case {
    const char *file;
    bool rate_given;
    float rate;  // 0: none
    const char *error;
  } cases[] = {
      {"own48.csv", false, 48000, nullptr},
      {"own_slow.csv", false, 7.5f, nullptr},
      {"coarse.csv", false, 44100, nullptr},
      {"gap.csv", false, 0, "gap.csv:5: the time column is not regular"},
      {"back.csv", false, 0, "back.csv:3: the time column is not regular"},
      {"gap.csv", true, 0, nullptr},  // -r takes the rows as they are
      {"lone.csv", false, 0, nullptr},
      {"untimed.csv", false, 0, nullptr},
  };
  for (const auto &c : cases) {
    SignalChoice choice;
    choice.rate_given = c.rate_given;
    std::string error;
    try {
      const Signal s = ReadSignal(c.file, choice);
      EXPECT_EQ(s.sample_rate, c.rate) << c.file;
    } catch (const HostError &e) {
      error = e.what();
    }
    if (c.error) {
      EXPECT_NE(error.find(c.error), std::string::npos) << c.file << ": " << error;
    } else {
      EXPECT_EQ(error, "") << c.file;
    }
  }
  EXPECT_TRUE(OpenSignal("own48.csv")->rate_from_time);
  EXPECT_EQ(OpenSignal("own48.csv")->length, 5000u) << "counted without reading the rows";
}

// A CSV streams: a line that never ends is refused at its limit, not read whole.
TEST(SignalFile, CsvLineWithoutEndIsRefused) {
  {
    std::ofstream f("endless.csv");
    f << "input\n0.5\n";
    f << std::string(1 << 17, '7');
  }
  EXPECT_NE(ErrorOf("endless.csv").find("endless.csv:3: a line longer than 65536 bytes"), std::string::npos)
      << ErrorOf("endless.csv");
}

}  // namespace
