// Corvane's conversion and its streaming / settling / asleep states.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "tests/support/fake_host.h"
#include "voltstohertz/VoltsToHertzModule.h"

namespace {

// The module is driven through its record, as a host would drive it, while inputs and results are
// read straight from its public fields. As host.Callback needs a live FakeHost, host has to be
// constructed before m.
struct Corvane : ::testing::Test {
  FakeHost host;
  VoltsToHertzModule *m = new VoltsToHertzModule(&FakeHost::Callback, 1);
  ModuleRecord *r = m->Record();
  std::vector<float> in = std::vector<float>(4096, 0.0f);
  // A converted value is a positive factor times a power of two and so never negative, which makes
  // -1 a mark for samples that were not written.
  std::vector<float> out = std::vector<float>(4096, -1.0f);

  void SetUp() override {
    host.pin_count = 3;
    m->m_volts_in = in.data();  // the host writes buffer addresses before opening
    m->m_hertz_out = out.data();
    // Set before opening because the factor is derived then: 44 / 2^5 = 1.375, which
    // ConversionTable expects without sending any event.
    m->m_a4_voltage = 5.0f;
    r->dispatcher(r, MOD_OPEN, 0, 0, nullptr, 0.0f);
    // Drops the calls made while opening, so each test counts only what it causes itself.
    host.calls.clear();
  }
  void TearDown() override { r->dispatcher(r, MOD_CLOSE, 0, 0, nullptr, 0.0f); }
  void Process(int offset, int count) { r->process_function(r->object, offset, count); }
  // The event is stamped with the host's current clock, so a test that cares about the time sets
  // host.clock first.
  void State(int pin, int state) {
    ModuleEvent e{host.clock, EV_PIN_UPDATE, state, 0, pin, 0};
    r->event_function(r->object, &e);
  }
  size_t Sleeps() const { return host.Calls(HOST_SLEEP).size(); }
};

// Comparing bits tells 0 from -0, which == would not.
uint32_t Bits(float f) {
  uint32_t b;
  std::memcpy(&b, &f, 4);
  return b;
}

// An input of 1.0 stands for 10 V, and each volt doubles the frequency: 0.5 is 5 V, giving 1.375 *
// 2^5 = 44. At 12.8 the power is 2^128, past the float range, so the result is infinity; at -20 it
// underflows to 0.
TEST_F(Corvane, ConversionTable) {
  EXPECT_EQ(m->m_hertz_factor, 1.375f);
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    float input;
    float output;
  } cases[] = {
      {0.5f, 44.0f},        {0.6f, 88.0f}, {0.4f, 22.0f},  {0.0f, 1.375f}, {1.0f, 1408.0f}, {-0.5f, 0.04296875f},
      {0.55f, 62.2253952f}, {12.8f, inf},  {-20.0f, 0.0f}, {-inf, 0.0f},   {inf, inf},
  };
  for (size_t i = 0; i < std::size(cases); ++i) in[i] = cases[i].input;
  Process(0, static_cast<int>(std::size(cases)));
  for (size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(Bits(out[i]), Bits(cases[i].output)) << "input " << cases[i].input << " gave " << out[i];
  // 127.5 V: about 3.3085e38, still finite.
  in[0] = 12.75f;
  Process(0, 1);
  EXPECT_TRUE(std::isfinite(out[0]));
  EXPECT_NEAR(out[0], 3.3085e38f, 0.0001e38f);
  in[0] = std::numeric_limits<float>::quiet_NaN();
  Process(0, 1);
  EXPECT_TRUE(std::isnan(out[0]));
}

// The inputs run from -140 V to 140 V, so the outputs go from subnormal values at the low end to
// infinity at the high end.
TEST_F(Corvane, MatchesTheDoublePrecisionReferenceBitForBit) {
  // A spread of inputs across the useful range and beyond.
  for (int i = 0; i < 4096; ++i) in[i] = -14.0f + 28.0f * static_cast<float>(i) / 4095.0f;
  for (float a4 : {5.0f, 0.0f, -3.25f, 7.1f}) {
    m->m_a4_voltage = a4;
    host.clock = 0;
    // Assigning the field does not touch the stored factor; the pin update makes the module derive
    // it again.
    State(VoltsToHertzModule::PN_A4_VOLTAGE, PIN_CHANGED_ONCE);
    // The factor is rounded to float before use, and the input is scaled by 10 in float before
    // widening. Both roundings are part of the expected result, so doing either step in double
    // here would change some of the bits.
    const float factor = static_cast<float>(44.0 / std::exp2(static_cast<double>(a4)));
    EXPECT_EQ(m->m_hertz_factor, factor);
    Process(0, 4096);
    for (int i = 0; i < 4096; ++i) {
      const float expect =
          static_cast<float>(static_cast<double>(factor) * std::exp2(static_cast<double>(in[i] * 10.0f)));
      ASSERT_EQ(Bits(out[i]), Bits(expect)) << "input " << in[i] << " a4 " << a4;
    }
  }
  m->m_a4_voltage = 0.0f;
  State(VoltsToHertzModule::PN_A4_VOLTAGE, PIN_CHANGED_ONCE);
  in[0] = 0.0f;
  Process(0, 1);
  EXPECT_EQ(out[0], 44.0f);
}

TEST_F(Corvane, ProcessesOnlyItsSpan) {
  for (int i = 0; i < 100; ++i) in[i] = 0.5f;
  // Offset 16 and count 64 cover samples 16 to 79.
  Process(16, 64);
  for (int i = 0; i < 100; ++i) {
    if (i >= 16 && i < 80)
      EXPECT_EQ(out[i], 44.0f) << i;
    else
      EXPECT_EQ(out[i], -1.0f) << i;
  }
  Process(0, 0);
  Process(0, -5);
  EXPECT_EQ(out[0], -1.0f);
}

// The settling block is 1024 samples: 512 + 511 leaves one to go, and the next sample brings the
// request. The second pass shows that a new event starts the countdown afresh after it has run
// out.
TEST_F(Corvane, SettlesForOneBlockThenAsksToSleep) {
  for (int state : {PIN_IDLE, PIN_CHANGED_ONCE}) {
    host.calls.clear();
    host.clock = 300;
    State(VoltsToHertzModule::PN_VOLTS, state);
    const auto sent = host.Calls(HOST_SET_PIN_STATE);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].index, VoltsToHertzModule::PN_HERTZ);
    EXPECT_EQ(sent[0].value, PIN_CHANGED_ONCE);
    EXPECT_EQ(FakeHost::ClockOf(sent[0]), 300u);
    // The first pass switches to the settling process function and tells the host. The second
    // finds it already in place, so no change is reported.
    EXPECT_EQ(host.Calls(HOST_PROCESS_FUNCTION_CHANGED).size(), state == PIN_IDLE ? 1u : 0u);
    Process(0, 512);
    Process(0, 511);
    EXPECT_EQ(Sleeps(), 0u);
    Process(0, 1);
    EXPECT_EQ(Sleeps(), 1u);
    // Even a call with no samples repeats the request, since the countdown is already spent.
    Process(0, 0);
    EXPECT_EQ(Sleeps(), 2u) << "again on every call while run out";
  }
}

TEST_F(Corvane, KeepsAskingToSleepPastTwoToThe31Samples) {
  State(VoltsToHertzModule::PN_VOLTS, PIN_IDLE);
  // Without an input buffer the calls convert nothing, so spans of 2^30
  // samples cost nothing; the countdown runs as for any span.
  m->m_volts_in = nullptr;
  // Eight calls make 2^33 samples, more than a 32-bit counter can subtract without wrapping. A
  // countdown that wrapped to a positive value would silence the requests, hence the check that it
  // stays at or below zero.
  for (int call = 1; call <= 8; ++call) {
    Process(0, 1 << 30);
    EXPECT_EQ(Sleeps(), static_cast<size_t>(call)) << "after " << call << " x 2^30 samples";
    EXPECT_LE(m->m_sleep_countdown, 0);
  }
  Process(0, std::numeric_limits<int>::max());
  Process(0, 0);
  EXPECT_EQ(Sleeps(), 10u);
}

TEST_F(Corvane, StreamingNeverSleeps) {
  host.clock = 10;
  // Settling is started first, so the streaming event has a running countdown to cancel. The 8192
  // samples that follow are eight times the settling length.
  State(VoltsToHertzModule::PN_VOLTS, PIN_IDLE);
  host.clock = 20;
  State(VoltsToHertzModule::PN_VOLTS, PIN_STREAMING);
  const auto sent = host.Calls(HOST_SET_PIN_STATE);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].value, PIN_STREAMING);
  EXPECT_EQ(FakeHost::ClockOf(sent[1]), 20u);
  for (int i = 0; i < 8; ++i) Process(0, 1024);
  EXPECT_EQ(Sleeps(), 0u);
}

// The output hears of one change and then of the state the input is in, so a streaming input
// leaves it streaming and an idle one leaves it idle.
TEST_F(Corvane, ParameterChangeTellsTheOutputTwice) {
  struct Case {
    int input_state;
    int second;
  } cases[] = {{PIN_STREAMING, PIN_STREAMING}, {PIN_IDLE, PIN_IDLE}};
  for (const auto &c : cases) {
    State(VoltsToHertzModule::PN_VOLTS, c.input_state);
    // Taken after the input event, because a parameter change must keep the process function that
    // the input's state chose.
    const ProcessMember before = m->ProcessFunction();
    host.calls.clear();
    host.clock = 99;
    m->m_a4_voltage = 4.0f;
    State(VoltsToHertzModule::PN_A4_VOLTAGE, PIN_CHANGED_ONCE);
    const auto sent = host.Calls(HOST_SET_PIN_STATE);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].value, PIN_CHANGED_ONCE);
    EXPECT_EQ(sent[1].value, c.second);
    // Once for each send (and once more for the event-clock check, where active).
    EXPECT_EQ(host.Calls(HOST_GET_SAMPLE_CLOCK).size(), SE_CONTRACTS ? 3u : 2u);
    // 44 / 2^4 = 2.75.
    EXPECT_EQ(m->m_hertz_factor, 2.75f);
    const ProcessMember after = m->ProcessFunction();
    EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0);
    EXPECT_EQ(host.Calls(HOST_PROCESS_FUNCTION_CHANGED).size(), 0u);
  }
}

TEST_F(Corvane, PinDescriptions) {
  SEPinProperties p;
  // The fill pattern shows which fields a call writes: one that still holds 0x5A bytes was left
  // alone. A pin index out of range must leave the whole structure so.
  std::memset(&p, 0x5A, sizeof p);
  const SEPinProperties untouched = p;
  EXPECT_FALSE(m->GetPinProperties(3, &p));
  EXPECT_FALSE(m->GetPinProperties(-1, &p));
  EXPECT_EQ(std::memcmp(&p, &untouched, sizeof p), 0);

  ASSERT_TRUE(m->GetPinProperties(1, &p));
  EXPECT_STREQ(p.pin_name, "Hertz");
  EXPECT_EQ(p.direction, DR_OUT);
  EXPECT_EQ(p.data_type, DT_FSAMPLE);
  // This is the address of the module's buffer pointer, not of the buffer, so the host can store a
  // buffer address through it.
  EXPECT_EQ(p.value_address, &m->m_hertz_out);
  EXPECT_EQ(std::memcmp(&p.default_text, &untouched.default_text, sizeof p.default_text), 0)
      << "the output's default text is not written";
  EXPECT_EQ(p.flags, untouched.flags);

  // The structure still holds the fill pattern in its flags, so the zero flags and null
  // type_detail expected below have to come from ReadPinProperties itself.
  ASSERT_TRUE(m->ReadPinProperties(2, &p));
  EXPECT_STREQ(p.pin_name, "Voltage for A4 (440hz)");
  EXPECT_EQ(p.direction, DR_PARAMETER);
  EXPECT_EQ(p.data_type, DT_REAL32);
  EXPECT_STREQ(p.default_text, "5.0");
  EXPECT_EQ(p.type_detail, nullptr);
  EXPECT_EQ(p.flags, 0);
  ASSERT_TRUE(m->ReadPinProperties(0, &p));
  EXPECT_STREQ(p.pin_name, "Volts");
  EXPECT_STREQ(p.default_text, "0");
  EXPECT_EQ(p.value_address, &m->m_volts_in);
}

// A host that describes fewer pins than Corvane declares: the pins it left
// out were never set up and get no buffers; nothing may touch them.
TEST(CorvaneShortPinCount, RunsWithoutThePinsTheHostLeftOut) {
  // Corvane has three pins, so the counts run from none, through too few and exact, to more than
  // it declares.
  for (int count : {0, 1, 2, 3, 5}) {
    SCOPED_TRACE(count);
    FakeHost host;
    host.pin_count = count;
    std::vector<float> in(64, 0.5f), out(64, -1.0f);
    auto *m = new VoltsToHertzModule(&FakeHost::Callback, 1);
    ModuleRecord *r = m->Record();
    // A buffer is supplied only for a pin inside the host's count.
    if (count > VoltsToHertzModule::PN_VOLTS) m->m_volts_in = in.data();
    if (count > VoltsToHertzModule::PN_HERTZ) m->m_hertz_out = out.data();
    r->dispatcher(r, MOD_OPEN, 0, 0, nullptr, 0.0f);
    // Pin 3 lies beyond Corvane's own pins, and its events must do no harm either. Processing
    // after each event runs whichever process function that state selected, with the missing
    // buffers.
    for (int pin = 0; pin < 4; ++pin)
      for (int state : {PIN_STREAMING, PIN_IDLE, PIN_CHANGED_ONCE}) {
        ModuleEvent e{0, EV_PIN_UPDATE, state, 0, pin, 0};
        r->event_function(r->object, &e);
        r->process_function(r->object, 0, 64);
      }
    for (const auto &sent : host.Calls(HOST_SET_PIN_STATE)) EXPECT_EQ(sent.index, VoltsToHertzModule::PN_HERTZ);
    EXPECT_EQ(host.Calls(HOST_SET_PIN_STATE).empty(), count < 2) << "the output is told only when it exists";
    // The voltage for A4 is never set here, so 44 from an input of 0.5 also shows that the module
    // starts with the factor for 5 V. With a count of 2 that pin is absent and the result still
    // holds.
    EXPECT_EQ(out[0], count >= 2 ? 44.0f : -1.0f);
    r->dispatcher(r, MOD_CLOSE, 0, 0, nullptr, 0.0f);
  }
}

TEST(CorvaneForm, ProcessMemberIsTheFourWordForm) {
  FakeHost host;
  // This module can live on the stack because it is only queried, never opened or closed.
  VoltsToHertzModule m(&FakeHost::Callback, 1);
  const auto *info = reinterpret_cast<const ProcessMemberInfo *>(
      m.Record()->dispatcher(m.Record(), MOD_GET_PROCESS_MEMBER, 0, 0, nullptr, 0.0f));
  // Four pointers are 16 bytes in a 32-bit build and 32 in a 64-bit one.
  EXPECT_EQ(info->member_size, static_cast<int32_t>(4 * sizeof(void *)));
  EXPECT_EQ(info->layout_code, 0);
  const auto *words = static_cast<const intptr_t *>(info->member);
  // The words after the first must be zero. The first is not compared.
  EXPECT_EQ(words[1], 0);
  EXPECT_EQ(words[2], 0);
  EXPECT_EQ(words[3], 0);
}

}  // namespace
