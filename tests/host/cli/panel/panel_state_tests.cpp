// The panel's keyboard as its pages see it: the patch it starts with, the
// hints it gives where nothing would happen, and what it lets go of when its
// page goes away.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "host/cli/panel/panel_command.h"
#include "host/cli/panel/panel_state.h"

using namespace semhost;

namespace {

// Ostinel on the browser's panel, started as `semhost panel` starts it with
// these --set texts.
SessionSetup PanelSetup(const std::vector<std::string> &set) {
  SessionSetup setup;
  setup.block_size = 128;
  setup.panel = kBrowserPanelSize;
  for (const auto &s : set) setup.settings.push_back(ParsePinSetting(s));
  for (const char *s : kPanelStartingPatch) setup.suggested.push_back(ParsePinSetting(s));
  return setup;
}

// The MIDI Out words a panel has kept, as the page lists them.
std::vector<std::string> MidiOut(PanelState &panel) {
  uint64_t next = 0;
  std::vector<std::string> words;
  const auto state = panel.State(next);
  for (const auto &m : state["midi"]) words.push_back(m["w"]);
  return words;
}

// The audio half runs to the wall clock, as the panel's ticker runs it.
void RunFor(PanelState &panel, std::chrono::milliseconds time) {
  const auto end = std::chrono::steady_clock::now() + time;
  while (std::chrono::steady_clock::now() < end) {
    panel.Tick();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  panel.Tick();
}

bool Has(const std::vector<std::string> &words, const std::string &word) {
  return std::find(words.begin(), words.end(), word) != words.end();
}

// Without --set the mouse and MIDI In both play; a --set of a pin keeps the
// user's value (and only the rest of the start is taken), a timed one waits.
TEST(PanelState, StartsWithAPatchThatPlaysUnlessSetOtherwise) {
  struct Case {
    std::vector<std::string> set;
    int mode, octave;
    std::vector<std::string> suggested;  // the names the start took
  } cases[] = {
      {{}, 2, 5, {"Mode", "Octave"}},
      {{"Mode=1"}, 1, 5, {"Octave"}},
      {{"Octave=3", "Transpose=7"}, 2, 3, {"Mode"}},
      {{"10=0", "6=0"}, 0, 0, {}},  // by index
      {{"Mode=0@5"}, 2, 5, {"Mode", "Octave"}},
  };
  const Plugin plugin("Ostinel.sem");
  for (const Case &c : cases) {
    std::string what;
    for (const auto &s : c.set) what += s + " ";
    PanelState panel(plugin, PanelSetup(c.set));
    uint64_t next = 0;
    const auto values = panel.State(next)["values"];
    EXPECT_EQ(values[10], c.mode) << what;
    EXPECT_EQ(values[6], c.octave) << what;
    const auto start = panel.Pins()["start"];
    std::vector<std::string> names;
    for (const auto &s : start["suggested"]) names.push_back(s["name"]);
    EXPECT_EQ(names, c.suggested) << what;
    EXPECT_EQ(start["set"].size(), c.set.size()) << what;
  }
}

// A --set with a time applies when the panel's clock reaches it, as in play.
TEST(PanelState, TimedSettingsApplyAtTheirTime) {
  const Plugin plugin("Ostinel.sem");
  PanelState panel(plugin, PanelSetup({"Transpose=3@0.05", "Transpose=9@60"}));
  const auto transpose = [&] {
    uint64_t next = 0;
    return panel.State(next)["values"][2].get<int>();
  };
  EXPECT_EQ(transpose(), 0);
  RunFor(panel, std::chrono::milliseconds(150));
  EXPECT_EQ(transpose(), 3);
}

// One line where nothing would happen: the mouse under "Display", MIDI In
// that does not pass or falls outside the octave; none once it plays.
TEST(PanelState, HintsWhereNothingWouldHappen) {
  struct Case {
    std::vector<std::string> set;
    int32_t midi_in;   // a note-on sent from the page, or 0
    const char *hint;  // part of the one hint, or null for none
  } cases[] = {
      {{}, 0, nullptr},
      {{}, 0x00644090, nullptr},  // E4, passed through and shown
      {{"Mode=0"}, 0, "\"Mode\" is Display: the mouse plays nothing; Mode=1 (Display + GUI) lets it play"},
      {{"Mode=1"}, 0x00644090, "no notes passed from MIDI In to MIDI Out"},
      {{"Octave=3"}, 0x00644090, "1 of 1 notes on MIDI In fell outside the shown octave (notes 36-47"},
  };
  const Plugin plugin("Ostinel.sem");
  for (const Case &c : cases) {
    PanelState panel(plugin, PanelSetup(c.set));
    if (c.midi_in) panel.MidiIn(c.midi_in);
    RunFor(panel, std::chrono::milliseconds(60));  // the note reaches the audio half
    uint64_t next = 0;
    const auto hints = panel.State(next)["hints"];
    const std::string first = c.set.empty() ? "" : c.set[0];
    if (!c.hint) {
      EXPECT_TRUE(hints.empty()) << first << ": " << hints.dump();
      continue;
    }
    ASSERT_EQ(hints.size(), 1u) << first << ": " << hints.dump();
    EXPECT_NE(hints[0].get<std::string>().find(c.hint), std::string::npos) << hints[0];
  }
}

// Whatever the page held when it went away ends: a key pressed with the mouse
// (the capture released where the pointer was) and notes its computer keys
// started on MIDI In, stacked ones too.
TEST(PanelState, LettingGoEndsEveryNoteThePageHeld) {
  const Plugin plugin("Ostinel.sem");
  PanelState panel(plugin, PanelSetup({}));
  panel.Mouse("down", 150, 135, 0);  // E, low on the panel
  ASSERT_TRUE(panel.HasCapture());
  panel.MidiIn(0x00643C90);  // C4 twice: a note-on each
  panel.MidiIn(0x00643C90);
  RunFor(panel, std::chrono::milliseconds(60));
  auto before = MidiOut(panel);
  ASSERT_FALSE(Has(before, "00004080") || Has(before, "00003C80")) << "nothing ends while the page is there";

  panel.LetGo();
  RunFor(panel, std::chrono::milliseconds(60));
  EXPECT_FALSE(panel.HasCapture());
  const auto after = MidiOut(panel);
  EXPECT_TRUE(Has(after, "00004080")) << "the mouse's E4 did not end";
  EXPECT_EQ(std::count(after.begin(), after.end(), "00003C80"), 2) << "both C4 note-ons end";
  panel.LetGo();  // nothing more is held: nothing more is sent
  RunFor(panel, std::chrono::milliseconds(60));
  EXPECT_EQ(MidiOut(panel), after);
}

}  // namespace
