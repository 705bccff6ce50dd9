// What a user sets: settings, times as sample clocks, panel sizes and MIDI
// words, each parsed by one rule and refused with the text quoted.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "host/core/host_error.h"
#include "host/core/settings.h"

using namespace semhost;

namespace {

template <class F>
std::string ErrorOf(F f) {
  try {
    f();
  } catch (const HostError &e) {
    return e.what();
  }
  return "";
}

TEST(Settings, NameValueAndTime) {
  struct Case {
    const char *text, *pin, *value;
    double at;  // < 0: none
  } cases[] = {
      {"Mode=2", "Mode", "2", -1},
      {"Voltage for A4 (440hz)=6@1.5", "Voltage for A4 (440hz)", "6", 1.5},
      {"a=b=c", "a", "b=c", -1},
      {"Octave=@0", "Octave", "", 0},
  };
  for (const auto &c : cases) {
    const PinSetting s = ParsePinSetting(c.text);
    EXPECT_EQ(s.pin, c.pin) << c.text;
    EXPECT_EQ(s.value, c.value) << c.text;
    EXPECT_EQ(s.at_seconds.has_value(), c.at >= 0) << c.text;
    if (s.at_seconds) {
      EXPECT_EQ(*s.at_seconds, c.at) << c.text;
    }
  }
  for (const char *bad : {"=1", "Mode", "Mode=1@", "Mode=1@x", "Mode=1@-1", "Mode=1@nan", "Mode=1@inf"})
    EXPECT_NE(ErrorOf([&] { ParsePinSetting(bad); }), "") << bad;
}

TEST(Settings, SecondsBecomeTheNearestSample) {
  struct Case {
    double seconds, rate;
    uint32_t clock;
  } cases[] = {
      {0.0, 44100, 0},          {1.0, 44100, 44100},        {0.4 / 44100, 44100, 0},
      {1.4 / 44100, 44100, 1},  {1.6 / 44100, 44100, 2},    {97391.0, 44100, 4294943100u},
      {4294967295.0 / 48000, 48000, 4294967295u},
  };
  for (const auto &c : cases) EXPECT_EQ(ClockAt(c.seconds, c.rate), c.clock) << c.seconds;
  for (double bad : {-1.0, 97400.0, std::nan(""), std::numeric_limits<double>::infinity()})
    EXPECT_NE(ErrorOf([&] { ClockAt(bad, 44100); }).find("beyond the 32-bit sample clock"), std::string::npos) << bad;
}

TEST(Settings, PanelSizes) {
  EXPECT_EQ(ParsePanelSize("140x50").width, 140);
  EXPECT_EQ(ParsePanelSize("140x50").height, 50);
  EXPECT_EQ(ParsePanelSize("1x1").width, 1);
  for (const char *bad : {"0x50", "140x0", "140", "x", "-1x5", "140x50x2", "4294967297x50", " 1x1", "1x1 "})
    EXPECT_NE(ErrorOf([&] { ParsePanelSize(bad); }).find("is not WxH"), std::string::npos) << bad;
}

TEST(Settings, MidiWords) {
  EXPECT_EQ(ParseMidiWord("0x00643C90"), 0x00643C90);
  EXPECT_EQ(ParseMidiWord("248"), 0xF8);
  for (const char *bad : {"", "0x10", "0x1000090", "0x00FF3C90", "0x0064BC90", "-0x90", "0x90zz"})
    EXPECT_NE(ErrorOf([&] { ParseMidiWord(bad); }).find("is not a MIDI message word"), std::string::npos) << bad;
}

TEST(Settings, ResolvedAgainstThePins) {
  PinDescription mode;
  mode.index = 0;
  mode.name = "Mode";
  mode.data_type = DT_CHOICE;
  mode.type_detail = "Display=0,Display + GUI=1";
  const std::vector<PinDescription> pins{mode};
  const auto r = ResolveSettings(pins, {ParsePinSetting("Mode=Display + GUI"), ParsePinSetting("0=0@0.5")}, 1000);
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].value.bits, 1);
  EXPECT_FALSE(r[0].clock);
  EXPECT_EQ(r[1].pin, &pins[0]);
  EXPECT_EQ(*r[1].clock, 500u);
  EXPECT_NE(ErrorOf([&] { ResolveSettings(pins, {ParsePinSetting("Tempo=1")}, 1000); }), "");
}

}  // namespace
