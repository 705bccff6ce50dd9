// The play timeline: the MIDI file, the script and the timed settings merged
// on the sample clock in one order, the script checked and its settings
// resolved once before anything runs.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "host/core/host_error.h"
#include "host/core/play_timeline.h"

using namespace semhost;

namespace {

// Format 0 at 480 ticks a quarter, 120 bpm: a note on at 0, off at beat 1
// (0.5 s), a tempo change (meta) at beat 1 too.
const unsigned char kMidi[] = {'M',  'T',  'h',  'd',  0,    0,    0,    6,  0, 0, 0, 1, 0x01, 0xE0,  //
                               'M',  'T',  'r',  'k',  0,    0,    0,    20,                          //
                               0x00, 0x90, 60,   100,                                                 // note on at 0
                               0x83, 0x60, 0x80, 60,   0,                 // 480 later: note off
                               0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20,  // tempo, same tick
                               0x00, 0xFF, 0x2F, 0x00};

std::vector<PinDescription> Pins() {
  PinDescription octave;
  octave.index = 0;
  octave.name = "Octave";
  octave.direction = DR_PARAMETER;
  octave.data_type = DT_INT32;
  return {octave};
}

PlayAction Act(PlayAction::Kind kind, double seconds, const std::string &where) {
  PlayAction a;
  a.kind = kind;
  a.seconds = seconds;
  a.where = where;
  if (kind == PlayAction::Set) a.setting = ParsePinSetting("Octave=3");
  return a;
}

TEST(PlayTimeline, OneOrderForFileScriptAndTimedSettings) {
  const auto pins = Pins();
  const double rate = 1000.0;
  std::vector<PlayAction> script = {Act(PlayAction::Release, 0.5, "s:3"), Act(PlayAction::Press, 0.0, "s:1"),
                                    Act(PlayAction::Set, 0.5, "s:2")};
  auto timed = ResolveSettings(pins, {ParsePinSetting("Octave=4@0.5"), ParsePinSetting("Octave=2@0")}, rate);
  PlayTimeline timeline(std::move(script), std::make_unique<MidiReader>(kMidi, sizeof kMidi, "in.mid"),
                        std::move(timed), pins, rate);
  std::vector<std::string> got;
  for (PlayStep step; timeline.Next(step);) {
    std::string what = std::to_string(step.clock) + " ";
    if (step.kind == PlayStep::MidiIn)
      what += "midi";
    else if (step.kind == PlayStep::Meta)
      what += "meta";
    else if (step.action)
      what += step.action->where;
    else
      what += "timed";
    if (step.setting) what += " =" + std::to_string(step.setting->value.bits);
    got.push_back(what);
  }
  // The file first at a clock, then the script in its order, then the timed settings in theirs.
  const std::vector<std::string> want = {"0 midi",   "0 s:1",   "0 timed =2", "500 midi",
                                         "500 meta", "500 s:3", "500 s:2 =3", "500 timed =4"};
  EXPECT_EQ(got, want);
  EXPECT_EQ(timeline.Timing().ticks_per_quarter, 480);
}

TEST(PlayTimeline, ScriptCheckedWholeBeforeAnything) {
  std::vector<PlayAction> script = {Act(PlayAction::Press, 0.0, "s:1"), Act(PlayAction::Set, 0.1, "s:2")};
  script[1].setting = ParsePinSetting("Nope=1");
  try {
    PlayTimeline(std::move(script), nullptr, {}, Pins(), 1000.0);
    FAIL() << "a setting naming no pin was taken";
  } catch (const HostError &e) {
    EXPECT_EQ(std::string(e.what()).rfind("s:2: no pin named 'Nope'", 0), 0u) << e.what();
  }
}

}  // namespace
