// An audio instance in the host: events reach the module exactly at their
// clocks, sleeping holds the outputs, and MIDI goes through at its clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "host/core/audio_instance.h"
#include "host/core/plugin.h"

using namespace semhost;

namespace {

const char *const kCorvane = "Corvane.sem";

// Events reach the module exactly at their clocks: the process calls are split
// there, and what the module sends carries that clock.
TEST(Timing, EventsSplitBlocksAtTheirClocks) {
  const Plugin p(kCorvane);
  HostConfig s;
  s.block_size = 64;
  AudioInstance a(p, s);
  a.ScheduleState(0, PIN_STREAMING, 0);
  a.ScheduleState(0, PIN_IDLE, 100);       // inside the second block
  a.ScheduleState(0, PIN_STREAMING, 128);  // on a block boundary
  a.Open();
  for (int i = 0; i < 3; ++i) a.RunBlock(64);
  std::vector<std::pair<uint32_t, int>> states;
  for (const auto &x : a.StatesSent()) states.emplace_back(x.clock, x.state);
  EXPECT_EQ(states,
            (std::vector<std::pair<uint32_t, int>>{{0, PIN_STREAMING}, {100, PIN_CHANGED_ONCE}, {128, PIN_STREAMING}}));
  EXPECT_EQ(a.Stats().process_calls, 4u) << "64 | 36 + 28 | 64";
  EXPECT_EQ(a.Stats().samples_processed, 192u);
  EXPECT_EQ(a.Clock(), 192u);
}

TEST(Timing, AsleepMeansNoProcessCallsAndHeldOutputs) {
  const Plugin p(kCorvane);
  HostConfig s;
  s.block_size = 32;
  AudioInstance a(p, s);
  a.ScheduleState(0, PIN_CHANGED_ONCE, 0);
  a.Open();
  float *in = a.Buffer(0);
  for (int i = 0; i < 32; ++i) in[i] = 0.5f;
  a.RunBlock(32);  // settles a block's worth, then asks to sleep
  EXPECT_TRUE(a.Asleep());
  EXPECT_EQ(a.Stats().sleep_requests, 1u);
  const uint64_t calls = a.Stats().process_calls;
  float *out = a.Buffer(1);
  std::fill(out, out + 32, -1.0f);
  a.RunBlock(32);
  a.RunBlock(32);
  EXPECT_EQ(a.Stats().process_calls, calls);
  for (int i = 0; i < 32; ++i) EXPECT_EQ(out[i], 44.0f) << "held";
  // A parameter change wakes it; the new factor applies at once.
  a.SetPinValueAt(a.Pins()[2], PinValue::OfFloat(4.0f), a.Clock() + 8);
  a.RunBlock(32);
  EXPECT_GT(a.Stats().process_calls, calls);
  EXPECT_EQ(out[0], 44.0f);
  EXPECT_EQ(out[8], 88.0f);
  EXPECT_EQ(out[31], 88.0f);
}

// Incoming MIDI reaches the audio half at its clock and, in mode 2, leaves
// "MIDI Out" transposed at the same clock; the animation goes to the GUI side.
TEST(Ostinel, MidiThroughTheHost) {
  const Plugin p("Ostinel.sem");
  HostConfig s;
  s.block_size = 64;
  AudioInstance a(p, s);
  std::vector<int32_t> to_gui;
  a.on_send_to_gui = [&](int32_t id, const void *, int32_t) { to_gui.push_back(id); };
  a.SetPinValue(FindPin(a.Pins(), "Transpose"), PinValue::OfInt(12));
  a.Open();
  EXPECT_EQ(to_gui, (std::vector<int32_t>{995, 996}));
  int32_t mode = 2;
  a.Dispatch(MOD_GUI_MESSAGE, 4, 400, &mode, 0.0f);
  a.ScheduleMidi(0, 0x00643C90, 100);
  a.RunBlock(64);
  a.RunBlock(64);
  ASSERT_EQ(a.MidiSentList().size(), 1u);
  EXPECT_EQ(a.MidiSentList()[0].clock, 100u);
  EXPECT_EQ(a.MidiSentList()[0].pin, 1);
  EXPECT_EQ(a.MidiSentList()[0].message, 0x00644890);
  EXPECT_EQ(to_gui.back(), 888);
  EXPECT_TRUE(a.Asleep()) << "its process function only asks to sleep";
}

}  // namespace
