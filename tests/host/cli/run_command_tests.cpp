// `semhost run` as users meet it: what an integer WAV clipped is said, with
// its peak and the way to keep it; semhost's own CSV reads back at its rate.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>
#if !defined(_WIN32)
#include <unistd.h>
#endif

#include "host/cli/commands.h"
#include "host/core/host_error.h"
#include "host/core/signal_file.h"
#include "tests/support/pitch.h"

using namespace semhost;

namespace {

struct Said {
  int status = -1;
  std::string out, err;
};

Said Heard(const std::function<int()> &command) {
  Said s;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  try {
    s.status = command();
  } catch (const HostError &e) {
    s.status = 1;
    std::fprintf(stderr, "semhost: %s\n", e.what());
  }
  s.err = testing::internal::GetCapturedStderr();
  s.out = testing::internal::GetCapturedStdout();
  return s;
}

Said RunHeard(const RunOptions &o) {
  return Heard([&] { return RunCommand(o); });
}

std::string FileText(const char *path) {
  std::ifstream in(path, std::ios::binary);
  return in ? std::string(std::istreambuf_iterator<char>(in), {}) : "(none)";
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

// --tone on a sweep of Corvane's: stretches held, gliding up and down, and
// one far beyond what the file can hold. Over every 2048 samples without a
// step, the tone's pitch measured from its samples is within a cent of the
// output read as hertz (ten times the sample); where the output is beyond
// half the rate the tone is silent.
TEST(Run, ToneFollowsTheOutputAsAFrequency) {
  if (!WavSupported()) GTEST_SKIP() << "no WAV support in this build";
  const double rate = 44100.0;
  struct Stretch {
    double seconds, from, to;  // the input in tenths of volts (0.5 is A4, 440 Hz)
  } stretches[] = {{0.25, 0.5, 0.5}, {0.5, 0.5, 0.6},    {0.25, 0.6, 0.6},
                   {0.25, 2.0, 2.0}, {0.25, 0.35, 0.35}, {0.3, 0.35, 0.3}};
  {
    std::ofstream csv("tone_sweep.csv");
    csv << "input\n";
    char row[32];
    for (const auto &st : stretches)
      for (long i = 0, n = std::lround(st.seconds * rate); i < n; ++i) {
        std::snprintf(row, sizeof row, "%.9g\n", st.from + (st.to - st.from) * i / n);
        csv << row;
      }
  }
  RunOptions o;
  o.plugin = "Corvane.sem";
  o.input = "tone_sweep.csv";
  o.output = "tone_hertz.wav";
  o.tone = "tone.wav";
  const Said said = RunHeard(o);
  ASSERT_EQ(said.status, 0) << said.err;
  EXPECT_NE(said.out.find("tone               tone.wav (following 'Hertz')"), std::string::npos) << said.out;
  const Signal hertz = ReadSignal("tone_hertz.wav"), tone = ReadSignal("tone.wav");
  ASSERT_EQ(tone.sample_rate, rate);
  ASSERT_EQ(tone.samples.size(), hertz.samples.size());

  const size_t window = 2048;
  size_t measured = 0, silent = 0, skipped = 0;
  for (size_t a = 0; a + window <= tone.samples.size(); a += window) {
    std::vector<double> f(window);
    for (size_t i = 0; i < window; ++i) f[i] = hertz.samples[a + i] * 10.0;  // the host's scale
    const auto heard = [&](double h) { return h > 0 && h < rate / 2; };
    if (std::none_of(f.begin(), f.end(), heard)) {
      const auto loud =
          std::find_if(tone.samples.begin() + a, tone.samples.begin() + a + window, [](float v) { return v != 0; });
      EXPECT_EQ(loud, tone.samples.begin() + a + window) << "sound at " << a / rate << " s";
      ++silent;
      continue;
    }
    bool step = !std::all_of(f.begin(), f.end(), heard);
    for (size_t i = 1; i < window; ++i) step = step || std::fabs(f[i] / f[i - 1] - 1) > 1e-3;
    if (step) {
      ++skipped;
      continue;
    }
    const MeasuredPitch p = MeasurePitch(tone.samples.data() + a, window, rate);
    double sum = 0.0;  // the output's mean over the cycles measured
    const size_t first = static_cast<size_t>(std::ceil(p.first)), last = static_cast<size_t>(std::ceil(p.last));
    for (size_t i = first; i < last; ++i) sum += f[i];
    EXPECT_NEAR(CentsBetween(p.hertz, sum / (last - first)), 0.0, 1.0) << "at " << a / rate << " s";
    ++measured;
  }
  // Of the 38 windows: the quarter second beyond the rate, the two steps
  // (into it and out of it), and every other one measured.
  EXPECT_GE(silent, 4u);
  EXPECT_LE(skipped, 4u);
  EXPECT_EQ(silent + skipped + measured, tone.samples.size() / window);
}

// Sound outputs are refused as other outputs are, each with one clear error
// before any work (nothing printed, nothing written, the named file as it
// was): a name that is not .wav, standard output, an input, another output,
// a rate a WAV cannot hold, a module with nothing to hear.
TEST(SoundOutputs, RefusedBeforeAnyWork) {
  if (!WavSupported()) GTEST_SKIP() << "no WAV support in this build";
  std::ofstream("refused_in.wav") << "an input";
  std::ofstream("refused_in.mid") << "MThd";
  std::vector<std::string> linked;  // where links can be made: a .wav name for the MIDI input
#if !defined(_WIN32)
  std::remove("refused_link.wav");
  if (symlink("refused_in.mid", "refused_link.wav") == 0) linked.push_back("refused_link.wav");
#endif
  const auto play = [](std::string audio, std::vector<const char *> more = {}) {
    return [=] {
      PlayOptions o;
      o.plugin = "Ostinel.sem";
      o.audio = audio;
      o.quiet = true;
      for (size_t k = 0; k + 1 < more.size(); k += 2) {
        const std::string flag = more[k];
        if (flag == "-m") o.midi_in = more[k + 1];
        if (flag == "-r") o.sample_rate = std::stof(more[k + 1]);
        if (flag == "plugin") o.plugin = more[k + 1];
      }
      return PlayCommand(o);
    };
  };
  const auto run = [](std::string tone, std::vector<const char *> more = {}) {
    return [=] {
      RunOptions o;
      o.plugin = "Corvane.sem";
      o.tone = tone;
      for (size_t k = 0; k + 1 < more.size(); k += 2) {
        const std::string flag = more[k];
        if (flag == "-i") o.input = more[k + 1];
        if (flag == "-o") o.output = more[k + 1];
        if (flag == "--plot") o.plot = more[k + 1];
        if (flag == "-r") o.sample_rate = std::stof(more[k + 1]);
        if (flag == "--tone-output") o.tone_output = more[k + 1];
        if (flag == "plugin") o.plugin = more[k + 1];
      }
      return RunCommand(o);
    };
  };
  struct Case {
    std::function<int()> command;
    const char *target;  // the file that must stay as it was
    const char *error;
  } cases[] = {
      {play("refused.mid"), "refused.mid", "cannot write 'refused.mid': --audio writes a WAV file; name it .wav"},
      {play("refused.csv"), "refused.csv", "--audio writes a WAV file; name it .wav"},
      {play("-"), "-", "cannot write --audio to standard output (-): name a .wav file"},
      {play("refused.wav", {"-r", "44100.5"}), "refused.wav", "holds a whole number of hertz"},
      {play("refused.wav", {"plugin", "Corvane.sem"}), "refused.wav", "'Corvane.sem' has no GUI half to play"},
      {run("refused.mid"), "refused.mid", "cannot write 'refused.mid': --tone writes a WAV file; name it .wav"},
      {run("-"), "-", "cannot write --tone to standard output (-): name a .wav file"},
      {run("refused_in.wav", {"-i", "refused_in.wav"}), "refused_in.wav",
       "refusing to write 'refused_in.wav': it is the input 'refused_in.wav'"},
      {run("refused.wav", {"-o", "refused.wav"}), "refused.wav", "refusing to write 'refused.wav' twice"},
      {run("refused.wav", {"-r", "44100.5"}), "refused.wav", "holds a whole number of hertz"},
      {run("refused.wav", {"plugin", "Ostinel.sem"}), "refused.wav",
       "cannot render --tone: 'Ostinel.sem' has no sample output to hear"},
      {run("refused.wav", {"--tone-output", "Hz"}), "refused.wav", "'Corvane.sem' has no sample output 'Hz'"},
  };
  std::vector<Case> all(std::begin(cases), std::end(cases));
  for (const std::string &link : linked)
    all.push_back({play(link, {"-m", "refused_in.mid"}), "refused_in.mid", "it is the input 'refused_in.mid'"});
  for (const auto &c : all) {
    std::remove("refused.wav");
    const std::string before = FileText(c.target);
    const Said s = Heard(c.command);
    EXPECT_EQ(s.status, 1) << c.error;
    EXPECT_NE(s.err.find(c.error), std::string::npos) << s.err;
    EXPECT_EQ(s.out, "") << c.error;
    EXPECT_EQ(FileText(c.target), before) << c.error;
  }
}

}  // namespace
