// The host's threads and the rings between them.
#include "host/core/host_threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "host/core/host_error.h"
#include "host/core/session.h"
#include "host/core/spsc_ring.h"

namespace semhost {
namespace {

TEST(SpscRing, KeepsOrderAcrossTheWrapAndRefusesWhenFull) {
  SpscRing<int, 4> ring;
  int out = 0;
  EXPECT_FALSE(ring.Pop(out));
  EXPECT_EQ(ring.Front(), nullptr);
  for (int round = 0; round < 3; ++round) {  // the indices pass the capacity twice
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(ring.Push(round * 10 + i));
    EXPECT_FALSE(ring.Push(99)) << "full: the item is not taken";
    ASSERT_NE(ring.Front(), nullptr);
    EXPECT_EQ(*ring.Front(), round * 10);
    for (int i = 0; i < 4; ++i) {
      ASSERT_TRUE(ring.Pop(out));
      EXPECT_EQ(out, round * 10 + i);
    }
    EXPECT_TRUE(ring.Empty());
  }
}

TEST(SpscRing, OneThreadToAnotherLosesAndReordersNothing) {
  constexpr int kCount = 200000;
  SpscRing<int, 64> ring;
  std::thread producer([&] {
    for (int i = 0; i < kCount;)
      if (ring.Push(i)) ++i;
  });
  int expected = 0;
  for (int v; expected < kCount;) {
    if (!ring.Pop(v)) continue;
    ASSERT_EQ(v, expected);
    ++expected;
  }
  producer.join();
  EXPECT_TRUE(ring.Empty());
}

TEST(HostThread, RunsEachJobOnItsThreadAndPassesOnWhatItThrows) {
  HostThread t;
  std::thread::id ran_on;
  t.Run([&] { ran_on = std::this_thread::get_id(); });
  EXPECT_EQ(ran_on, t.Id());
  EXPECT_NE(ran_on, std::this_thread::get_id());
  // A job that hands work to its own thread runs it at once.
  int nested = 0;
  t.Run([&] { t.Run([&] { nested = t.IsCurrent() ? 1 : -1; }); });
  EXPECT_EQ(nested, 1);
  EXPECT_THROW(t.Run([] { throw HostError("in the job"); }), HostError);
  int after = 0;
  t.Run([&] { after = 7; });  // the thread lives on after a job threw
  EXPECT_EQ(after, 7);
}

TEST(HostThread, StartAndWaitLetTwoThreadsWorkAtOnce) {
  HostThreads threads;
  std::atomic<int> both{0};
  // Each job waits until the other has begun: only possible if they overlap.
  const std::function<void()> job = [&] {
    ++both;
    while (both.load() < 2) std::this_thread::yield();
  };
  threads.audio.Start(job);
  threads.ui.Start(job);
  threads.audio.Wait();
  threads.ui.Wait();
  EXPECT_EQ(both.load(), 2);
}

TEST(ThreadOwner, UnboundAllowsEveryThreadBoundOnlyItsOwn) {
  ThreadOwner owner;
  bool elsewhere = false;
  std::thread([&] { elsewhere = owner.Allows(); }).join();
  EXPECT_TRUE(owner.Allows());
  EXPECT_TRUE(elsewhere);
  HostThread t;
  owner.Bind(t.Id());
  EXPECT_FALSE(owner.Allows());
  bool on_owner = false;
  t.Run([&] { on_owner = owner.Allows(); });
  EXPECT_TRUE(on_owner);
  owner.Unbind();
  EXPECT_TRUE(owner.Allows());
}

#if !defined(NDEBUG) && !defined(_WIN32)
// Debug builds hold the host to its own thread rules.
TEST(ThreadOwnerDeathTest, ACallIntoAHalfFromAnotherThreadIsAsserted) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        const Plugin p("Corvane.sem");
        AudioInstance a(p, HostConfig{});
        HostThread audio;
        a.Owner().Bind(audio.Id());
        a.Open();  // from this thread, not the audio thread
      },
      "does not own it");
}
#endif

// A session on the host's threads gives what it gives on one thread: the
// same MIDI Out, clocks and key pins, for the keyboard played by mouse and MIDI In.
TEST(Session, OnTheHostsThreadsAsOnOne) {
  const Plugin p("Ostinel.sem");
  struct Outcome {
    std::vector<MidiSent> midi;
    std::vector<int32_t> pins;
  };
  const auto play = [&](HostThreads *threads) {
    HostConfig config;
    config.block_size = 128;
    Session s(p, config, true, threads);
    s.SetPin(FindPin(s.Pins().Pins(), "Mode").index, PinValue::OfInt(2));
    s.Open();
    Outcome o;
    for (uint32_t step = 0; step < 40; ++step) {
      s.ScheduleMidiIn(step % 2 ? 0x00403C80 | static_cast<int32_t>(step) << 8 : 0x00643C90, step * 500 + 7);
      s.Mouse(step % 3 ? GUIOP_MOUSE_MOVE : GUIOP_MOUSE_DOWN, static_cast<int>(step * 7 % 140), 40, 0);
      if (step % 5 == 4) s.Mouse(GUIOP_MOUSE_UP, 0, 0, 0);
      s.RunTo(step * 500 + 300);
      o.midi.insert(o.midi.end(), s.MidiOut().begin(), s.MidiOut().end());
      s.OnAudio([&] { s.Audio().ForgetSent(); });
      for (size_t i = 0; i < s.Pins().Size(); ++i) o.pins.push_back(s.Pins().Bits(static_cast<int>(i)));
    }
    EXPECT_EQ(s.Dropped(), 0u);
    return o;
  };
  HostThreads threads;
  const Outcome one = play(nullptr), two = play(&threads);
  ASSERT_EQ(one.midi.size(), two.midi.size());
  for (size_t i = 0; i < one.midi.size(); ++i) {
    EXPECT_EQ(one.midi[i].clock, two.midi[i].clock) << i;
    EXPECT_EQ(one.midi[i].message, two.midi[i].message) << i;
  }
  EXPECT_EQ(one.pins, two.pins);
  EXPECT_FALSE(one.midi.empty());
}

}  // namespace
}  // namespace semhost
