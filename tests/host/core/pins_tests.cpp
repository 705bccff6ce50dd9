// The pin table a module describes, as the host reads it, and the type
// details (ranges and lists) its pins carry.
#include <gtest/gtest.h>

#include "host/core/audio_instance.h"
#include "host/core/pins.h"
#include "host/core/plugin.h"

using namespace semhost;

namespace {

// Loads a real module and compares the pins its audio instance reports with a fixed list, then
// checks the parser for type details on texts alone, with no module loaded. The module is named
// relative to the working directory, so it must lie there.
const char *const kCorvane = "Corvane.sem";

TEST(PinTable, CorvaneHasThreeAudioSidePins) {
  const Plugin p(kCorvane);
  const AudioInstance a(p, HostConfig{});
  const auto &pins = a.Pins();
  ASSERT_EQ(pins.size(), 3u);
  EXPECT_EQ(a.AudioPinCount(), 3);
  const char *names[] = {"Volts", "Hertz", "Voltage for A4 (440hz)"};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(pins[i].name, names[i]);
    EXPECT_EQ(pins[i].audio_number, i);
  }
  // An absent default reads as empty here and fails the comparison.
  EXPECT_EQ(pins[2].default_text.value_or(""), "5.0");
  EXPECT_FALSE(pins[1].default_text.has_value());
}

TEST(PinTable, TypeDetailsParse) {
  struct Case {
    const char *text;
    TypeDetail::Kind kind;
    // Only ranges fill these; lists and unreadable texts leave both at 0.
    int low, high;
    size_t items;
  } cases[] = {
      {"range -128,128", TypeDetail::Range, -128, 128, 0},
      {"range: 0,5", TypeDetail::Range, 0, 5, 0},
      {"Display=0,Display + GUI=1,Disp + Gui + Midi=2,GUI only=3", TypeDetail::List, 0, 0, 4},
      {"1=0,2=1", TypeDetail::List, 0, 0, 2},
      {"nonsense", TypeDetail::None, 0, 0, 0},
      {"range x,1", TypeDetail::None, 0, 0, 0},
  };
  for (const auto &c : cases) {
    const TypeDetail t = ParseTypeDetail(c.text);
    EXPECT_EQ(t.kind, c.kind) << c.text;
    EXPECT_EQ(t.low, c.low) << c.text;
    EXPECT_EQ(t.high, c.high) << c.text;
    EXPECT_EQ(t.items.size(), c.items) << c.text;
  }
  // Items part at commas and names end at the equals sign, so blanks and a plus stay inside the
  // name.
  EXPECT_EQ(ParseTypeDetail("Display=0,Display + GUI=1").items[1].first, "Display + GUI");
}

}  // namespace
