// A keyboard-like module's keys, wheels and read-outs, found in its pin list.
#include <gtest/gtest.h>

#include "host/core/keyboard_layout.h"

using namespace semhost;

namespace {

PinDescription Pin(int index, const char *name, int32_t type, int32_t direction = DR_INPUT) {
  PinDescription p;
  p.index = index;
  p.name = name;
  p.data_type = type;
  p.direction = direction;
  return p;
}

TEST(KeyboardLayout, FromNamesAndTypes) {
  const std::vector<PinDescription> pins{
      Pin(0, "MIDI In", DT_MIDI_STREAM),
      Pin(1, "Octave", DT_STRING, DR_OUT),
      Pin(2, "Black Height", DT_CHOICE),
      Pin(3, "Mod Wheel", DT_REAL32),
      Pin(4, "2 - C", DT_REAL32),
      Pin(5, "2 - C#", DT_REAL32),
      Pin(6, "Pitch Bend", DT_REAL32),
      Pin(7, "Sub", DT_REAL32),
      Pin(8, "B", DT_CHOICE),
      Pin(9, "Low B", DT_REAL32),
  };
  const KeyboardLayout l = FindKeyboardLayout(pins);
  ASSERT_EQ(l.keys.size(), 3u);
  EXPECT_EQ(l.keys[0].pin, 4);
  EXPECT_EQ(l.keys[1].note, "C#");
  EXPECT_TRUE(l.keys[1].black());
  EXPECT_EQ(l.keys[2].semitone, 11);
  ASSERT_EQ(l.wheels.size(), 3u);  // Mod Wheel, Pitch Bend, and "Sub", which names no note
  EXPECT_EQ(l.wheels[2].name, "Sub");
  ASSERT_EQ(l.readouts.size(), 1u);
  EXPECT_EQ(l.readouts[0].pin, 1);
  EXPECT_EQ(l.black_height_pin, 2);
}

// A switch named for an action is pulsed; a switch that holds a state is not,
// nor is a name that only begins with an action's letters.
TEST(KeyboardLayout, OneShotsAreTheSwitchesNamedForAnAction) {
  struct Case {
    const char *name;
    int32_t type;
    int32_t direction;
    bool one_shot;
  } cases[] = {
      {"Reset Full", DT_SWITCH, DR_INPUT, true},   {"Reset Floats", DT_SWITCH, DR_INPUT, true},
      {"Retrigger", DT_SWITCH, DR_INPUT, true},    {"Panic", DT_SWITCH, DR_PARAMETER, true},
      {"Sticky keys", DT_SWITCH, DR_INPUT, false}, {"Scroll enable", DT_SWITCH, DR_INPUT, false},
      {"Resettable", DT_SWITCH, DR_INPUT, false},  {"Auto Reset", DT_SWITCH, DR_INPUT, false},
      {"Reset Mode", DT_CHOICE, DR_INPUT, false},  {"Reset Full", DT_SWITCH, DR_OUT, false},
  };
  for (const Case &c : cases) {
    const KeyboardLayout l = FindKeyboardLayout({Pin(3, c.name, c.type, c.direction)});
    EXPECT_EQ(l.one_shots == std::vector<int>{3}, c.one_shot) << c.name;
  }
}

}  // namespace
