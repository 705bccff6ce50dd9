// `semhost run` as users meet it: what an integer WAV clipped is said, with
// its peak and the way to keep it; semhost's own CSV reads back at its rate.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "host/cli/commands.h"
#include "host/core/host_error.h"
#include "host/core/signal_file.h"

using namespace semhost;

namespace {

struct Said {
  int status = -1;
  std::string out, err;
};

Said RunHeard(const RunOptions &o) {
  Said s;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  try {
    s.status = RunCommand(o);
  } catch (const HostError &e) {
    s.status = 1;
    std::fprintf(stderr, "semhost: %s\n", e.what());
  }
  s.err = testing::internal::GetCapturedStderr();
  s.out = testing::internal::GetCapturedStdout();
  return s;
}

TEST(Run, ClippingIsSaid) {
  if (!WavSupported()) GTEST_SKIP() << "no WAV support in this build";
  // The built-in sweep: 88200 samples of 0.35 to 0.6 (tenths of volts) in,
  // 44 to 88 (tenths of hertz) out.
  struct Case {
    SampleFormat format;
    bool with_input;
    const char *said;  // null: nothing
  } cases[] = {
      {SampleFormat::Float32, true, nullptr},
      {SampleFormat::Pcm16, false, "clip.wav: clipped 88200 of 88200 samples of 'Hertz' (peak 88"},
      {SampleFormat::Pcm24, true, "clip.wav: clipped 88200 of 88200 samples of 'Hertz' (peak 88"},
  };
  for (const auto &c : cases) {
    RunOptions o;
    o.plugin = "Corvane.sem";
    o.output = "clip.wav";
    o.format = c.format;
    o.with_input = c.with_input;
    const Said s = RunHeard(o);
    EXPECT_EQ(s.status, 0) << s.err;
    if (c.said) {
      EXPECT_NE(s.err.find(c.said), std::string::npos) << s.err;
      EXPECT_NE(s.err.find("--format float keeps every value"), std::string::npos) << s.err;
      EXPECT_EQ(s.err.find("'input'"), std::string::npos) << "the input fits: " << s.err;
    } else {
      EXPECT_EQ(s.err.find("clipped"), std::string::npos) << s.err;
    }
  }
}

TEST(Run, OwnCsvReadsBackAtItsRate) {
  RunOptions write;
  write.plugin = "Corvane.sem";
  write.sample_rate = 48000;
  write.seconds = 0.5;
  write.output = "at48k.csv";
  ASSERT_EQ(RunHeard(write).status, 0);
  std::ofstream("uneven.csv") << "time,input\n0,0.5\n0.001,0.5\n0.002,0.6\n0.005,0.6\n";

  struct Case {
    const char *input;
    float rate;           // -r, 0 for none
    const char *summary;  // in the closing lines
    const char *said;     // on stderr
    int status;
  } cases[] = {
      {"at48k.csv", 0, "24000 samples at 48000 Hz", "'at48k.csv' runs at 48000 Hz, from its time column", 0},
      {"at48k.csv", 8000, "24000 samples at 8000 Hz", "-r 8000 overrides the file's 48000 Hz", 0},
      {"uneven.csv", 0, nullptr, "uneven.csv:5: the time column is not regular", 1},
      {"uneven.csv", 1000, "4 samples at 1000 Hz", "", 0},
  };
  for (const auto &c : cases) {
    RunOptions o;
    o.plugin = "Corvane.sem";
    o.input = c.input;
    o.sample_rate = c.rate;
    const Said s = RunHeard(o);
    EXPECT_EQ(s.status, c.status) << c.input << " " << c.rate << ": " << s.err;
    if (c.summary) {
      EXPECT_NE(s.out.find(c.summary), std::string::npos) << s.out;
    }
    EXPECT_NE(s.err.find(c.said), std::string::npos) << s.err;
  }
}

}  // namespace
