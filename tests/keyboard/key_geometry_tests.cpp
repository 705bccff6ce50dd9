// The keyboard's panel geometry: keys under points, velocities by depth, the
// key tables, and panels too small for the formulas.
#include <gtest/gtest.h>

#include "tests/support/fake_host.h"
#include "keyboard/GuiModule.h"

namespace {

struct Geometry : ::testing::Test {
  FakeHost host;
  GuiModule g{&FakeHost::Callback, 1};
};

TEST_F(Geometry, KeysUnderPoints) {
  struct Case {
    int black_height, x, y, key;
  } cases[] = {
      {66, 5, 45, 21},
      {66, 139, 45, 32},
      {66, 15, 10, 22},
      {66, 15, 40, 21},
      {100, 15, 49, 22},
      {0, 15, 0, 22},
      {0, 15, 1, 21},
      {66, 59, 10, 25},   // semitone column 5 (white) left of 3/7: white column 2,
                          // E
      {66, 65, 10, 26},   // semitone column 5 right of 3/7: F
      {66, 40, 10, 24},   // D#
      {66, 125, 20, 31},  // A#
  };
  for (const auto &c : cases) {
    g.m_blackHeight = static_cast<int16_t>(c.black_height);
    EXPECT_EQ(g.KeyAtPosition(c.x, c.y, 50, 140), c.key)
        << "(" << c.x << "," << c.y << ") black height " << c.black_height;
  }
}

TEST_F(Geometry, VelocityByDepth) {
  struct Case {
    int setting, y, height, velocity;
  } cases[] = {
      {0, 30, 50, 127}, {64, 30, 50, 42}, {64, 45, 50, 64}, {64, 49, 50, 69}, {127, 49, 50, 127},  // limited to 127
      {64, 1, 50, 91},  // top rows: the setting in place of the depth
      {64, 30, 5, 64},  // too short for the formula: the setting
      {64, 3, 0, 64},   // no height at all
  };
  for (const auto &c : cases) {
    g.m_velocity = c.setting;
    g.KeyAtPosition(5, c.y, c.height, 140);
    EXPECT_EQ(g.m_noteVelocity, c.velocity) << "setting " << c.setting << " y " << c.y;
  }
}

TEST_F(Geometry, KeyTables) {
  const int white[] = {21, 23, 25, 26, 28, 30, 32};
  for (int w = 0; w < 7; ++w) EXPECT_EQ(GuiModule::WhiteKeyPin(w), white[w]);
  EXPECT_EQ(GuiModule::WhiteKeyPin(55), 116);
  EXPECT_EQ(GuiModule::WhiteKeyPin(56), -1);
  EXPECT_EQ(GuiModule::WhiteKeyPin(-1), -1);
  const int black[] = {-1, 22, -1, 24, -1, -1, 27, -1, 29, -1, 31, -1};
  for (int s = 0; s < 12; ++s) EXPECT_EQ(GuiModule::BlackKeyPin(s), black[s]);
  EXPECT_EQ(GuiModule::BlackKeyPin(94), 115);
  EXPECT_EQ(GuiModule::BlackKeyPin(95), -1);
  EXPECT_EQ(GuiModule::BlackKeyPin(96), -1);
}

TEST_F(Geometry, DegeneratePanelsGiveNoKeyRatherThanUndefinedResults) {
  // Divisions by a zero width or height give infinities and NaN; they must
  // come out as ordinary integers (UBSan watches this test).
  EXPECT_EQ(g.KeyAtPosition(5, 10, 50, 0), -1);
  EXPECT_EQ(g.KeyAtPosition(0, 0, 50, 0), 21) << "0 / 0 reads as column 0";
  EXPECT_EQ(g.KeyAtPosition(5, 10, 0, 140), 21) << "10 / 0 is deeper than any black key";
  EXPECT_EQ(g.KeyAtPosition(5, 0, 0, 140), 21) << "0 / 0 is the top: a white column under no black key";
  EXPECT_EQ(g.m_noteVelocity, 127) << "too short for the depth formula";
  EXPECT_EQ(TruncToInt(1.0 / 0.0), 2147483647);
  EXPECT_EQ(TruncToInt(-1.0 / 0.0), -2147483647 - 1);
  EXPECT_EQ(TruncToInt(0.0 / 0.0), 0);
  EXPECT_EQ(TruncToInt(-2.9), -2);
}

TEST_F(Geometry, ConstructorRequests) {
  ASSERT_EQ(host.calls.size(), 3u);
  EXPECT_EQ(host.calls[0].opcode, GUIHOST_3);
  EXPECT_EQ(host.calls[0].index, 100);
  EXPECT_EQ(host.calls[0].value, 50);
  EXPECT_EQ(host.calls[1].opcode, GUIHOST_11);
  EXPECT_EQ(host.calls[2].opcode, GUIHOST_13);
  EXPECT_EQ(host.calls[2].index, 3);
  EXPECT_EQ(host.calls[0].record, g.Record());
  int32_t record[3] = {7, 8, 9};
  g.Record()->dispatcher(g.Record(), GUIOP_8, 0, 0, record, 0);
  EXPECT_EQ(host.calls.back().opcode, GUIHOST_12);
  EXPECT_EQ(host.calls.back().index, 9);
}

}  // namespace
