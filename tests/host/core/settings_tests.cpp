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
      {0.0, 44100, 0},
      {1.0, 44100, 44100},
      {0.4 / 44100, 44100, 0},
      {1.4 / 44100, 44100, 1},
      {1.6 / 44100, 44100, 2},
      {97391.0, 44100, 4294943100u},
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

// A user's value is held to what the pin declares, never wrapped or clamped.
TEST(Settings, UserValuesStayWithinThePin) {
  const auto pin = [](const char *name, int32_t type, const char *detail) {
    PinDescription p;
    p.name = name;
    p.data_type = type;
    if (detail) p.type_detail = detail;
    return p;
  };
  const PinDescription mode = pin("Mode", DT_CHOICE, "Display=0,Display + GUI=1,GUI only=3");
  const PinDescription transpose = pin("Transpose", DT_CHOICE, "range -128,128");
  const PinDescription level = pin("Level", DT_REAL32, nullptr);
  const PinDescription count = pin("Count", DT_INT32, nullptr);
  const PinDescription sw = pin("Sticky keys", DT_SWITCH, nullptr);
  struct Case {
    const PinDescription *pin;
    const char *text;
    int32_t bits;       // when accepted
    const char *error;  // or the part of the error that names the problem
  } cases[] = {
      {&mode, "GUI only", 3, nullptr},
      {&mode, "3", 3, nullptr},
      {&mode, "2", 0, "not one of the pin's choices: Display=0, Display + GUI=1, GUI only=3"},
      {&mode, "99", 0, "not one of the pin's choices"},
      {&mode, "Everything", 0, "not one of the pin's choices"},
      {&transpose, "-128", -128, nullptr},
      {&transpose, "129", 0, "outside the pin's range -128..128"},
      {&transpose, "99999999999", 0, "outside the 32-bit integers"},
      {&level, "0.25", 0x3E800000, nullptr},
      {&level, "nan", 0, "not a finite number"},
      {&level, "-inf", 0, "not a finite number"},
      {&level, "1e39", 0, "not a finite number"},
      {&count, "2147483647", INT32_MAX, nullptr},
      {&count, "2147483648", 0, "outside the 32-bit integers"},
      {&count, "4294967297", 0, "outside the 32-bit integers"},
      {&sw, "on", 1, nullptr},
      {&sw, "0", 0, nullptr},
      {&sw, "2", 0, "not on/off or 0/1"},
  };
  for (const auto &c : cases) {
    const std::string error = ErrorOf([&] {
      const PinValue v = ParsePinValue(*c.pin, c.text);
      EXPECT_EQ(v.bits, c.bits) << c.text;
    });
    if (c.error) {
      EXPECT_NE(error.find(c.error), std::string::npos) << c.text << ": " << error;
      EXPECT_NE(error.find(c.pin->name), std::string::npos) << error;
    } else {
      EXPECT_EQ(error, "") << c.text;
    }
  }
  // An error quotes at most 80 characters of what was given.
  const std::string error = ErrorOf([&] { ParsePinValue(count, std::string(500, '7')); });
  EXPECT_LT(error.size(), 160u) << error;
  // The whole text is the value: what follows a NUL is not dropped.
  for (const PinDescription *p : {&transpose, &level, &count, &mode})
    for (const std::string &text : {std::string("5\0abc", 5), std::string("50\0xyz", 6), std::string("12abc")})
      EXPECT_NE(ErrorOf([&] { ParsePinValue(*p, text); }), "") << p->name << " " << Quoted(text);
}

PinDescription ChoicePin(const char *name, const char *detail, const char *default_text = nullptr) {
  PinDescription p;
  p.name = name;
  p.data_type = DT_CHOICE;
  p.type_detail = detail;
  if (default_text) p.default_text = default_text;
  return p;
}

// A choice is picked by the label a user sees, then by its value; a text
// that is a label and also another choice's value takes the label, and says so.
TEST(Settings, ChoicesByLabelFirst) {
  const PinDescription channel = ChoicePin("Channel",
                                           "1=0,2=1,3=2,4=3,5=4,6=5,7=6,8=7,9=8,10=9,11=10,12=11,13=12,"
                                           "14=13,15=14,16=15");
  const PinDescription mode = ChoicePin("Mode", "Display=0,Display + GUI=1,Disp + Gui + Midi=2,GUI only=3");
  struct Case {
    const PinDescription *pin;
    const char *text;
    int32_t bits;
    const char *note;  // part of the note, or null for none
  } cases[] = {
      {&channel, "1", 0, "taken as the choice labelled '1' (value 0), not as value 1 (labelled '2')"},
      {&channel, "16", 15, nullptr},  // a label only: 16 is no value
      {&channel, " 3 ", 2, "labelled '4'"},
      {&channel, "0", 0, nullptr},  // a value only: 0 is no label
      {&mode, "Disp + Gui + Midi", 2, nullptr},
      {&mode, "2", 2, nullptr},
  };
  for (const auto &c : cases) {
    std::string note;
    EXPECT_EQ(ParsePinValue(*c.pin, c.text, ValueSource::User, &note).bits, c.bits) << c.text;
    if (c.note)
      EXPECT_NE(note.find(c.note), std::string::npos) << c.text << ": " << note;
    else
      EXPECT_EQ(note, "") << c.text;
  }
  EXPECT_NE(ErrorOf([&] { ParsePinValue(channel, "17"); }).find("not one of the pin's choices"), std::string::npos);
  // The same rule where a setting is resolved, the note with it.
  const auto r = ResolveSettings({channel}, {ParsePinSetting("Channel=1"), ParsePinSetting("Channel=16@1")}, 1000);
  EXPECT_EQ(r[0].value.bits, 0);
  EXPECT_NE(r[0].note, "");
  EXPECT_EQ(r[1].value.bits, 15);
  // A module's default is its value as written, never a label.
  EXPECT_EQ(DefaultPinValue(ChoicePin("Channel", channel.type_detail->c_str(), "1")).bits, 1);
  EXPECT_EQ(DefaultPinValue(ChoicePin("Mode", mode.type_detail->c_str(), "GUI only")).bits, 3);
}

// A name that matches no pin names the nearest ones: by case, then by spelling.
TEST(Settings, PinNamesThatNearlyMatch) {
  const auto named = [](int index, const char *name) {
    PinDescription p;
    p.index = index;
    p.name = name;
    return p;
  };
  const std::vector<PinDescription> pins{named(0, "Mode"),      named(1, "Voltage for A4 (440hz)"),
                                         named(2, "Octave"),    named(3, "Octave"),
                                         named(4, "Mod Wheel"), named(5, "Velocity")};
  struct Case {
    const char *key;
    const char *said;  // what the error suggests, or null for no suggestion
  } cases[] = {
      {"mode", "did you mean 'Mode'?"},         {"Voltage for A4 (440Hz)", "did you mean 'Voltage for A4 (440hz)'?"},
      {"Octive", "did you mean 'Octave'?"},  // one name however many pins carry it
      {"Veolcity", "did you mean 'Velocity'?"}, {"Tempo", nullptr},
  };
  for (const auto &c : cases) {
    const std::string error = ErrorOf([&] { FindPin(pins, c.key); });
    EXPECT_NE(error.find(std::string("no pin named '") + c.key + "'"), std::string::npos) << error;
    EXPECT_NE(error.find("semhost info"), std::string::npos) << error;
    if (c.said)
      EXPECT_NE(error.find(c.said), std::string::npos) << error;
    else
      EXPECT_EQ(error.find("did you mean"), std::string::npos) << error;
  }
  // A name given at length is quoted by the one rule, not whole.
  EXPECT_LT(ErrorOf([&] { FindPin(pins, std::string(200, 'n')); }).size(), 160u);
}

}  // namespace
