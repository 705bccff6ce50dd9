// Gesture scripts: every action parsed, every bad line named with its number.
#include <gtest/gtest.h>

#include <string>

#include "host/core/host_error.h"
#include "host/core/play_script.h"

using namespace semhost;

namespace {

// Feeds whole scripts to ParsePlayScript, which gives back the list of actions or throws a
// HostError at a bad script. The second argument is the name that messages begin with, here "s",
// followed by the line number where one line is at fault. Good scripts are checked action by
// action, bad ones by a piece of the message, so a table row need not hold the full wording.
TEST(PlayScript, ParsesActionsAndNamesBadLines) {
  const auto a = ParsePlayScript(
      "# a comment\n0.5 press 5,45 shift ctrl\n0.6 move -3,7\n\n0.7 release\n"
      "1 set Scroll enable=1\n1.5 midi 0x00643C90  # trailing comment\n",
      "s");
  // Seven lines give five actions: the comment and the blank line leave none, though the count in
  // "s:2:" below shows that blank lines still number.
  ASSERT_EQ(a.size(), 5u);
  EXPECT_EQ(a[0].kind, PlayAction::Press);
  EXPECT_EQ(a[0].flags, GUI_MOUSE_SHIFT | GUI_MOUSE_CTRL);
  EXPECT_EQ(a[1].x, -3);
  EXPECT_EQ(a[2].kind, PlayAction::Release);
  // The pin name runs up to the equals sign, so it may contain a blank.
  EXPECT_EQ(a[3].setting.pin, "Scroll enable");
  EXPECT_EQ(a[3].setting.value, "1");
  EXPECT_EQ(a[4].midi, 0x00643C90);
  struct Bad {
    std::string text;
    const char *message;
  } bad[] = {
      {"x press 1,2", "s:1: 'x' is not a time"},
      {"1 press 1", "s:1: press takes X,Y"},
      {"1 press 1,2 alt", "unknown modifier 'alt'"},
      {"\n1 jump", "s:2: unknown action 'jump'"},
      {"1 set =3", "set takes NAME=VALUE"},
      {"1 midi 0x10", "not a MIDI message word"},
      {"1 midi 0x00FF3C90", "not a MIDI message word"},
      {"1 set Octave=3@2", "the line's time says when"},
      {"nan press 1,2", "s:1: 'nan' is not a time"},
      {"inf release", "s:1: 'inf' is not a time"},
      {"-1 release", "s:1: '-1' is not a time"},
      {"1 press 4294967297,2", "s:1: press takes X,Y"},
      {"0.5 press 1,2\n0.2 release", "s:2: time 0.2 goes back before the line above (0.5)"},
      {"1 jump" + std::string(200, 'x'), "..."},
  };
  for (const auto &b : bad) {
    try {
      ParsePlayScript(b.text, "s");
      ADD_FAILURE() << b.text;
    } catch (const HostError &e) {
      EXPECT_NE(std::string(e.what()).find(b.message), std::string::npos) << e.what();
      // The last row's action word is 204 characters long, so a message quoting it whole would
      // break this limit.
      EXPECT_LT(std::string(e.what()).size(), 160u) << "quotes at most 80 characters";
    }
  }
}

// Scripts as editors save them are read; what is no UTF-8 text is named for
// what it is, and nothing raw from the file reaches a message.
TEST(PlayScript, TextAsEditorsWriteIt) {
  using namespace std::string_literals;
  // The literal is split after the byte order mark because a hex escape takes in the hex digits
  // that follow it. The carriage returns must not stick to "45" or "release".
  const auto actions = ParsePlayScript(
      "\xEF\xBB\xBF"
      "0.5 press 5,45\r\n0.6 release\r\n",
      "s");
  ASSERT_EQ(actions.size(), 2u);
  EXPECT_EQ(actions[0].x, 5);
  EXPECT_EQ(actions[1].kind, PlayAction::Release);
  struct Bad {
    std::string text;
    const char *message;
  } bad[] = {
      {"\xFF\xFE"
       "0\0.\0"
       "5\0 \0"s,
       "s is UTF-16 text; save it as UTF-8"},
      {"0\0.\0"
       "5\0 \0r\0"s,
       "s is UTF-16 text; save it as UTF-8"},
      {"MThd\0\0\0\6\0\1"s, "s is a Standard MIDI File, not a gesture script \u2014 use -m"},
      {"RIFF\x24\0\0\0WAVEfmt "s, "s is an audio file, not a gesture script"},
      {"0.5 press 5,45\n\x7F\x01\0\0"s, "s is binary"},
      {"0.5 pr\x1B[2Jss 5,45\n", "'pr\\x1B[2Jss'"},
  };
  for (const auto &b : bad) {
    // Stays empty if the script is accepted, and the search for the message then fails.
    std::string error;
    try {
      ParsePlayScript(b.text, "s");
    } catch (const HostError &e) {
      error = e.what();
    }
    EXPECT_NE(error.find(b.message), std::string::npos) << error;
    EXPECT_EQ(error.find('\x1B'), std::string::npos) << error;
    EXPECT_EQ(error.find('\0'), std::string::npos) << error;
  }
}

}  // namespace
