// A whole signal through Corvane as `semhost run` drives it: the input
// states announced as the signal moves, streaming with bounded look-ahead,
// and the output the same in every build.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "host/core/host_error.h"
#include "host/core/input_states.h"
#include "host/core/plugin.h"
#include "host/core/signal_run.h"
#include "tests/support/fnv1a.h"

using namespace semhost;

namespace {

const char *const kCorvane = "Corvane.sem";

// Every announcement the tracker makes over a whole signal.
std::vector<std::pair<uint32_t, int>> FollowWhole(const std::vector<float> &signal, int still_length) {
  InputStateTracker tracker(still_length);
  for (float v : signal) tracker.Push(v);
  tracker.Finish();
  std::vector<std::pair<uint32_t, int>> out;
  for (InputStateChange c; tracker.Take(UINT64_MAX, c);) out.emplace_back(c.sample, c.state);
  return out;
}

TEST(InputStates, FollowTheSignal) {
  const auto s = [](std::initializer_list<float> v) { return std::vector<float>(v); };
  const float nan = std::nanf("");
  struct Case {
    const char *what;
    std::vector<float> signal;
    std::vector<std::pair<uint32_t, int>> expect;
  } cases[] = {
      {"still from the start", s({1, 1, 1, 1, 1, 1}), {{0, PIN_CHANGED_ONCE}}},
      {"a step between still stretches", s({1, 1, 1, 1, 2, 2, 2, 2}), {{0, PIN_CHANGED_ONCE}, {4, PIN_CHANGED_ONCE}}},
      {"moving, then still", s({1, 2, 3, 4, 5, 5, 5, 5, 5}), {{0, PIN_STREAMING}, {4, PIN_IDLE}}},
      {"still, moving, still",
       s({0, 0, 0, 0, 1, 2, 3, 3, 3, 3, 3}),
       {{0, PIN_CHANGED_ONCE}, {4, PIN_STREAMING}, {6, PIN_IDLE}}},
      {"nothing at all", {}, {{0, PIN_CHANGED_ONCE}}},
      {"one sample", s({7}), {{0, PIN_CHANGED_ONCE}}},
      {"a last value holds to the end, however short",
       s({0, 0, 0, 1, 2, 9}),
       {{0, PIN_CHANGED_ONCE}, {3, PIN_STREAMING}, {5, PIN_IDLE}}},
      {"a step shorter than the still length streams",
       s({0, 0, 0, 1, 1, 0, 0, 0}),
       {{0, PIN_CHANGED_ONCE}, {3, PIN_STREAMING}, {5, PIN_IDLE}}},
      {"a repeated NaN stands still", s({nan, nan, nan, 1, 1, 1}), {{0, PIN_CHANGED_ONCE}, {3, PIN_CHANGED_ONCE}}},
  };
  for (const auto &c : cases) EXPECT_EQ(FollowWhole(c.signal, 3), c.expect) << c.what;
  // A still length of one (or less) makes every value still.
  const std::vector<std::pair<uint32_t, int>> steps{
      {0, PIN_CHANGED_ONCE}, {1, PIN_CHANGED_ONCE}, {2, PIN_CHANGED_ONCE}};
  EXPECT_EQ(FollowWhole(s({1, 2, 3}), 1), steps);
  EXPECT_EQ(FollowWhole(s({1, 2, 3}), 0), steps);
}

// A streaming run announces what the tracker does over the whole signal, at
// every block size, and reads only a few blocks ahead of what it has processed.
TEST(InputStates, StreamingRunAnnouncesTheSame) {
  std::vector<float> signal;
  for (int i = 0; i < 3000; ++i) {
    const int phase = (i / 250) % 4;  // still, moving, a step, moving fast
    signal.push_back(phase == 0 ? 0.5f : phase == 1 ? 0.4f + i * 1e-5f : phase == 2 ? 0.6f : (i % 2 ? 0.3f : 0.2f));
  }
  signal[1234] = std::nanf("");
  const Plugin p(kCorvane);
  for (int block : {1, 7, 64, 250, 1024, 4096}) {
    HostConfig s;
    s.block_size = block;
    const SignalRunResult r = RunSignal(p, s, signal, {});
    std::vector<std::pair<uint32_t, int>> got;
    for (const auto &x : r.input_states) got.emplace_back(x.sample, x.state);
    EXPECT_EQ(got, FollowWhole(signal, block)) << "block " << block;
  }

  // A source of a million samples made on demand, watched for how far ahead it is read.
  struct Counting : SignalSource {
    uint64_t given = 0, delivered = 0, ahead = 0;
    size_t Read(float *out, size_t max) override {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(max, length - given));
      for (size_t i = 0; i < n; ++i)
        out[i] = static_cast<float>((given + i) % 5000 < 2500 ? 0.5 : 0.2 + (given + i) * 1e-7);
      given += n;
      ahead = std::max(ahead, given - delivered);
      return n;
    }
  } source;
  source.length = 1000000;
  HostConfig s;
  s.block_size = 512;
  RunObserver watch;
  watch.block = [&](uint64_t pos, const float *, const std::vector<const float *> &, size_t n) {
    source.delivered = pos + n;
  };
  RunSignal(p, s, source, {}, watch);
  EXPECT_EQ(source.delivered, 1000000u);
  EXPECT_LE(source.ahead, 4096u + 3 * 512u) << "read ahead of the blocks processed";
}

// A streaming run keeps no list that grows with the signal: the observer takes
// each state as it happens (the same ones the vector form collects) and the
// sleep flag a block, even one sample a block.
TEST(InputStates, StreamingRunHandsTheListsOver) {
  std::vector<float> signal;
  for (int i = 0; i < 4000; ++i)
    signal.push_back((i / 40) % 3 == 0 ? 0.5f : (i / 40) % 3 == 1 ? 0.6f : 0.3f + i * 1e-5f);
  const Plugin p(kCorvane);
  HostConfig s;
  s.block_size = 1;
  const SignalRunResult kept = RunSignal(p, s, signal, {});
  ASSERT_GT(kept.output_states.size(), 10u);

  auto source = SignalFromSamples(signal, s.sample_rate);
  std::vector<std::pair<uint32_t, int>> inputs, outputs;
  uint64_t processed = 0, flags = 0, late = 0;
  RunObserver watch;
  watch.block = [&](uint64_t pos, const float *, const std::vector<const float *> &, size_t n) { processed = pos + n; };
  watch.input_state = [&](const InputStateChange &c) {
    if (c.sample < processed) ++late;  // announced after its sample ran
    inputs.emplace_back(c.sample, c.state);
  };
  watch.output_state = [&](const StateSent &c) {
    if (c.clock + 1 < processed) ++late;  // told a block after the one it was sent in
    outputs.emplace_back(c.clock, c.state);
  };
  watch.asleep = [&](bool) { ++flags; };
  const SignalRunResult r = RunSignal(p, s, *source, {}, watch);
  EXPECT_TRUE(r.input_states.empty() && r.output_states.empty() && r.asleep.empty());
  EXPECT_EQ(late, 0u);
  EXPECT_EQ(flags, signal.size());
  std::vector<std::pair<uint32_t, int>> want_in, want_out;
  for (const auto &x : kept.input_states) want_in.emplace_back(x.sample, x.state);
  for (const auto &x : kept.output_states) want_out.emplace_back(x.clock, x.state);
  EXPECT_EQ(inputs, want_in);
  EXPECT_EQ(outputs, want_out);
  EXPECT_EQ(r.input_state_count, want_in.size());
  EXPECT_EQ(r.output_state_count, want_out.size());
}

// The whole signal path, as `semhost run` drives it. The digest of the output
// is the same in every build: 32- and 64-bit, Linux and Windows.
TEST(SignalRun, DemoSweepIsBitIdenticalEverywhere) {
  const Plugin p(kCorvane);
  HostConfig s;
  const std::vector<float> input = DemoPitchSweep(44100.0f, 2.0);
  const SignalRunResult r = RunSignal(p, s, input, {});
  ASSERT_EQ(r.outputs.size(), 1u);
  EXPECT_EQ(r.outputs[0][0], 44.0f);
  EXPECT_GT(r.stats.sleep_requests, 0u);
  EXPECT_LT(r.stats.samples_processed, input.size()) << "still stretches are slept through";
  // Every output sample is the conversion of its input, asleep or not.
  for (size_t i = 0; i < input.size(); ++i) {
    const float expect = static_cast<float>(1.375 * std::exp2(static_cast<double>(input[i] * 10.0f)));
    ASSERT_EQ(r.outputs[0][i], expect) << i;
  }
  EXPECT_EQ(Fnv1a(r.outputs[0]), SE_DEMO_DIGEST) << std::hex << Fnv1a(r.outputs[0]);
}

TEST(SignalRun, SettingsAreAppliedAndCheckedByName) {
  const Plugin p(kCorvane);
  const std::vector<float> input(4096, 0.5f);
  const SignalRunResult r = RunSignal(p, HostConfig{}, input, {{"Voltage for A4 (440hz)", "6", {}}});
  EXPECT_EQ(r.outputs[0][0], 22.0f);
  EXPECT_THROW(RunSignal(p, HostConfig{}, input, {{"Nope", "1", {}}}), HostError);
  EXPECT_THROW(RunSignal(p, HostConfig{}, input, {{"Voltage for A4 (440hz)", "x", {}}}), HostError);
}

}  // namespace
