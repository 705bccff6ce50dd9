// A module run live as the panel runs one without a GUI half: the sources a
// user shapes (their bounds, their values over time) and Corvane fed from
// them block by block, its activity and traces as the page gets them.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "host/core/host_error.h"
#include "host/core/live_signal.h"
#include "host/core/plugin.h"

using namespace semhost;

namespace {

const char *const kCorvane = "Corvane.sem";

// A name absent from the map reaches the parser as nullopt, which is how it learns that a value
// was not given; it then falls back on the base shape, by default a fresh SourceShape.
SourceShape Parse(const std::string &kind, const std::map<std::string, std::string> &values,
                  const SourceShape &base = SourceShape()) {
  return ParseSourceShape(
      kind,
      [&](const std::string &name) -> std::optional<std::string> {
        const auto it = values.find(name);
        return it == values.end() ? std::nullopt : std::optional<std::string>(it->second);
      },
      base);
}

// Only a HostError becomes text here. Any other exception type leaves the helper and fails the
// test that called it.
std::string Refusal(const std::string &kind, const std::map<std::string, std::string> &values) {
  try {
    Parse(kind, values);
  } catch (const HostError &e) {
    return e.what();
  }
  return "";
}

TEST(LiveSource, ParametersAreHeldToTheirBounds) {
  // The last two rows pass each value's own bounds and test how values relate. 11 V is refused
  // against the default range 0 to 10, and low 3 with high 3 is refused even for 3 V, because low
  // must lie strictly below high.
  struct Case {
    const char *kind;
    std::map<std::string, std::string> values;
    const char *error;  // a part of the message
  } cases[] = {
      {"noise", {}, "source 'noise' is not steady, slider, sweep, lfo or keys"},
      {"steady", {{"volts", "abc"}}, "volts 'abc' is not a number"},
      {"steady", {{"volts", "5x"}}, "is not a number"},
      {"steady", {{"volts", "1e9"}}, "volts '1e9' is outside -1000..1000"},
      {"steady", {{"volts", "inf"}}, "volts 'inf'"},
      {"lfo", {{"wave", "saw"}}, "wave 'saw' is not a number"},
      {"lfo", {{"wave", "3"}}, "wave '3' is outside 0..2 (sine,triangle,square)"},
      {"lfo", {{"hz", "0"}}, "hz '0' is outside 0.001..20000"},
      {"keys", {{"note", "60.5"}}, "note '60.5' is not a whole number"},
      {"keys", {{"note", "128"}}, "is outside 0..127"},
      {"sweep", {{"seconds", "0"}}, "seconds '0' is outside"},
      {"slider", {{"volts", "11"}}, "a slider's volts 11 must lie within its range, low 0 below high 10"},
      {"slider", {{"low", "3"}, {"high", "3"}, {"volts", "3"}}, "must lie within its range"},
  };
  for (const auto &c : cases)
    EXPECT_NE(Refusal(c.kind, c.values).find(c.error), std::string::npos)
        << c.kind << ": " << Refusal(c.kind, c.values);
  // Choices go by name or number; what is not given keeps the same kind's value.
  EXPECT_EQ(Parse("lfo", {{"wave", "triangle"}}).wave, 1);
  EXPECT_EQ(Parse("sweep", {{"repeat", "hold"}}).repeat, 0);
  // The two checks below share this base: its 3 Hz survives a second lfo parse that gives only a
  // depth, while a steady parse takes nothing from it.
  const SourceShape lfo = Parse("lfo", {{"hz", "3"}});
  EXPECT_EQ(Parse("lfo", {{"depth", "2"}}, lfo).hz, 3);
  EXPECT_EQ(Parse("steady", {}, lfo).volts, 0) << "another kind starts from the defaults";
}

TEST(LiveSource, VoltsOverTime) {
  // At 1000 samples a second and a start at clock 100, the clock less 100 counts milliseconds. The
  // repeating sweep at 2500 ms has wrapped to 0.5 s of its 2 s, a quarter of the way from 4 to 6,
  // so 4.5 V. Note 60 gives (60 - 69) / 12 = -0.75 V.
  const double rate = 1000;
  struct Case {
    const char *what;
    SourceShape shape;
    uint64_t at;
    double volts;
  } cases[] = {
      {"steady", Parse("steady", {{"volts", "5.5"}}), 12345, 5.5},
      {"a sweep half way", Parse("sweep", {{"low", "4"}, {"high", "6"}, {"seconds", "2"}}), 100 + 1000, 5},
      {"a repeating sweep starts again", Parse("sweep", {{"low", "4"}, {"high", "6"}, {"seconds", "2"}}), 100 + 2500,
       4.5},
      {"a sweep that holds its end", Parse("sweep", {{"low", "4"}, {"high", "6"}, {"repeat", "hold"}}), 100 + 2500, 6},
      {"a sine at a quarter", Parse("lfo", {{"center", "5"}, {"depth", "2"}, {"hz", "1"}}), 100 + 250, 7},
      {"a triangle at three quarters", Parse("lfo", {{"depth", "2"}, {"wave", "triangle"}}), 100 + 750, 3},
      {"a square's second half", Parse("lfo", {{"depth", "2"}, {"wave", "square"}}), 100 + 600, 3},
      {"A4 on the keyboard", Parse("keys", {{"note", "69"}}), 7, 5},
      {"C4 is 9 semitones below", Parse("keys", {{"note", "60"}, {"a4_volts", "0"}}), 7, -0.75},
  };
  for (const auto &c : cases) {
    // The steady and keys shapes do not depend on time: the keys rows ask for clock 7, before the
    // start at 100, and still expect their plain value.
    const LiveSource source(c.shape, rate, 100);
    EXPECT_NEAR(source.VoltsAt(c.at), c.volts, 1e-9) << c.what;
    // The comparison is exact, so the expected value is divided as a double and only then
    // narrowed: 5.5 V must give the float nearest to 0.55.
    EXPECT_EQ(source.SampleAt(c.at), static_cast<float>(c.volts / 10)) << c.what << ": the host's scale";
  }
}

HostConfig Config(int block = 64) {
  HostConfig config;
  config.sample_rate = 48000;
  config.block_size = block;
  return config;
}

// Runs `blocks` more blocks; returns them.
std::vector<LiveBlock> RunBlocks(LiveSignalRun &run, int blocks) {
  // RunTo takes an absolute clock, not a length, so the target is counted from where the run
  // stands: 4 blocks of 64 move it on by 256 samples.
  std::vector<LiveBlock> out;
  run.RunTo(run.Clock() + static_cast<uint32_t>(blocks * run.Config().block_size), out);
  return out;
}

// The activities in their order, each run of blocks named once.
std::string Activities(const std::vector<LiveBlock> &blocks) {
  // An activity that comes back after another is named again, so the text records the order of
  // changes: settling, asleep, asleep gives "settling asleep".
  std::string out;
  for (size_t i = 0; i < blocks.size(); ++i)
    if (i == 0 || blocks[i].activity != blocks[i - 1].activity)
      out += std::string(out.empty() ? "" : " ") + ActivityName(blocks[i].activity);
  return out;
}

TEST(LiveSignalRun, CorvaneConvertsStreamsSettlesAndSleeps) {
  const Plugin plugin(kCorvane);
  LiveSignalRun run(plugin, Config(), {}, {Parse("steady", {{"volts", "5.5"}})});
  ASSERT_EQ(run.Inputs(), std::vector<int>{0});
  // The spans of each block follow this order, so spans[0] below is the input, Volts, and spans[1]
  // the output, Hertz.
  ASSERT_EQ(run.Traced(), (std::vector<int>{0, 1}));
  std::vector<LiveBlock> blocks = RunBlocks(run, 4);
  EXPECT_EQ(Activities(blocks), "settling asleep") << "a steady input: one block converted, then sleep";
  EXPECT_EQ(blocks.back().spans[0].last, 0.55f);
  // A4 sits at 5 V by default and a volt is an octave, so 5.5 V is half an octave above 440 Hz:
  // 622.25 Hz, traced as 62.225.
  EXPECT_EQ(blocks.back().spans[1].last, 62.225395f) << "440 Hz x 2^0.5, a tenth of it";
  const uint64_t calls = run.Stats().process_calls;
  RunBlocks(run, 10);
  EXPECT_EQ(run.Stats().process_calls, calls) << "no process calls while it sleeps";

  // An oscillator streams; a steady value again settles and sleeps.
  ASSERT_TRUE(run.SetSource(0, Parse("lfo", {{"hz", "5"}})));
  // 20 blocks are 1280 samples, about 27 ms of the oscillator's 200 ms cycle. That is enough to
  // get past the blocks read ahead and see the input move.
  blocks = RunBlocks(run, 20);
  EXPECT_EQ(Activities(blocks), "asleep streaming") << "the blocks read ahead still hold the old value";
  // Low and high differ within one block, which shows the output following the input inside the
  // block, not just from block to block.
  EXPECT_LT(blocks.back().spans[1].low, blocks.back().spans[1].high);
  ASSERT_TRUE(run.SetSource(0, Parse("steady", {{"volts", "0.5"}})));
  blocks = RunBlocks(run, 6);
  EXPECT_EQ(Activities(blocks), "streaming settling asleep");

  // The parameter, as the page sets it: A4 at 0 V makes 0.5 V sound 440 x 2^0.5 too.
  EXPECT_EQ(run.SetPin(2, "0"), "");
  // The source still gives 0.5 V. With A4 at 5 V that would be about 19.4 Hz, so the same reading
  // as for 5.5 V earlier can only come from the new parameter.
  blocks = RunBlocks(run, 4);
  EXPECT_EQ(blocks.back().spans[1].last, 62.225395f);
  EXPECT_EQ(run.Values()[2].AsFloat(), 0.0f);
}

TEST(LiveSignalRun, TheKeyboardHoldsItsLastNote) {
  const Plugin plugin(kCorvane);
  LiveSignalRun run(plugin, Config(), {}, {Parse("keys", {{"note", "57"}})});
  // The result counts the inputs that took the note: one here, none once the keys source is
  // replaced below. Note 81 is 12 semitones above A4, so 6 V and 880 Hz; the starting note 57
  // would have given 220 Hz.
  EXPECT_EQ(run.SetNote(81), 1);
  const std::vector<LiveBlock> blocks = RunBlocks(run, 4);
  EXPECT_EQ(blocks.back().spans[1].last, 88.0f) << "A5, 880 Hz";
  ASSERT_TRUE(run.SetSource(0, Parse("steady", {})));
  EXPECT_EQ(run.SetNote(60), 0) << "no input follows the keyboard";
}

TEST(LiveSignalRun, RefusesWhatIsNoSettingOfItsOwn) {
  const Plugin plugin(kCorvane);
  LiveSignalRun run(plugin, Config(), {ParsePinSetting("Voltage for A4 (440hz)=4")}, {});
  EXPECT_EQ(run.Values()[2].AsFloat(), 4.0f) << "a --set starts the parameter";
  EXPECT_EQ(run.Sources()[0].volts, 0) << "an input without a source holds its declared default";
  // One row for each reason to refuse: a sample input, an output, an index past the last pin, and
  // text that is no number for a pin that can be set.
  const struct {
    int index;
    const char *text, *error;
  } cases[] = {
      {0, "1", "pin 0 'Volts' is a sample input: give it a source"},
      {1, "1", "pin 1 'Hertz' is an output"},
      {3, "1", "no pin 3"},
      {2, "abc", "'abc'"},
  };
  for (const auto &c : cases) {
    try {
      // Reaching the line after this call means the setting was taken. ADD_FAILURE records that
      // without stopping, so the remaining rows still run.
      run.SetPin(c.index, c.text);
      ADD_FAILURE() << c.index << " was taken";
    } catch (const HostError &e) {
      EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
    }
  }
  EXPECT_FALSE(run.SetSource(1, SourceShape())) << "an output takes no source";
  // The setting is parsed inside the macro too, so a HostError from either ParsePinSetting or the
  // constructor satisfies this check.
  EXPECT_THROW(LiveSignalRun(plugin, Config(), {ParsePinSetting("Voltage for A4 (440hz)=4@1")}, {}), HostError);
}

}  // namespace
