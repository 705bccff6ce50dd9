// Ostinel end to end: both halves in the reference host, driven through the
// pin store, mouse gestures and MIDI In, observed on MIDI Out and the pins.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "keyboard/GuiModule.h"
#include "keyboard/kb_pins.h"
#include "host/core/session.h"

using namespace semhost;

namespace {

// Seven white keys share the 140 pixels, so each is 20 wide. Valid x runs from 0 to 139, which
// makes kWidth itself the first column outside.
constexpr int kWidth = 140, kHeight = 50;
// Points on a 140 x 50 panel, in the white-key zone, 45 down (velocity 64).
struct Point {
  int x, y;
};
// A depth of 45 out of 50 already gives the full Velocity setting; above it the velocity falls in
// proportion, so 30 gives trunc(64 x 30 / 45) = 42.
constexpr Point kC{5, 45}, kD{30, 45}, kE{50, 45};

// A pin value put in the store before the halves open, in contrast to Keyboard::Set, which changes
// a pin afterwards.
struct Setting {
  int pin;
  int32_t value;
};

// Wraps a session with both halves open. Mouse calls go to the GUI half, MidiIn to the audio half,
// and Out returns what reached MIDI Out since it was last asked, so tests call it once to drop the
// start-up words before they act.
class Keyboard {
 public:
  explicit Keyboard(std::vector<Setting> settings) : m_plugin("Ostinel.sem") {
    HostConfig s;
    s.block_size = 64;
    m_session = std::make_unique<Session>(m_plugin, s, true);
    m_session->Gui()->SetPanelSize(kWidth, kHeight);
    // Written to the store before Open, so the start-up code finds these values and can repair
    // them.
    for (const auto &x : settings) m_session->Pins().SetInt(x.pin, x.value);
    m_session->Open();
  }
  Session &S() { return *m_session; }
  GuiInstance &Gui() { return *m_session->Gui(); }
  // MIDI Out words since the last call.
  std::vector<int32_t> Out() {
    std::vector<int32_t> out;
    const auto &all = m_session->MidiOut();
    // m_seen marks how far the session's growing list has been read, so a word is returned by one
    // call only.
    for (size_t i = m_seen; i < all.size(); ++i) out.push_back(all[i].message);
    m_seen = all.size();
    return out;
  }
  // Goes through the session rather than the store, so the change is reported to the plugin as a
  // host's would be.
  void Set(int pin, int32_t v) { m_session->SetPin(pin, PinValue::OfInt(v)); }
  float Float(int pin) { return m_session->Pins().Float(pin); }
  void Press(Point p, int flags = 0) { Gui().MouseDown(p.x, p.y, flags); }
  void Move(Point p, int flags = 0) { Gui().MouseMove(p.x, p.y, flags); }
  // The position is fixed at (0, 0) although that lies on C: a release ends the key that is held,
  // not the one under the mouse.
  void Release() { Gui().MouseUp(0, 0, 0); }
  // The GUI half closed as it is and a new one opened, as a host does with a panel.
  void Reopen() {
    m_session->ReopenGui(m_plugin);
    // The size belongs to the GUI instance, so the new one has to be told again before any press
    // can land on a key.
    Gui().SetPanelSize(kWidth, kHeight);
  }
  void MidiIn(int32_t message) {
    const uint32_t now = m_session->Audio().Clock();
    // The event is placed 10 samples ahead and the clock run on by 64, one block, so it has been
    // handled by the time this returns.
    m_session->ScheduleMidiIn(message, now + 10);
    m_session->RunTo(now + 64);
  }

 private:
  // Declared before m_session, which is built from it, so it is also destroyed after the session.
  Plugin m_plugin;
  std::unique_ptr<Session> m_session;
  size_t m_seen = 0;
};

using Words = std::vector<int32_t>;
// The standard channel mode messages All Notes Off (controller 123, 0x7B) and All Sound Off (120,
// 0x78), on the first channel.
const Words kReset{0x00007BB0, 0x000078B0};

// Joins word lists in order, so an expected output can mix kReset with single notes.
Words Cat(std::initializer_list<Words> parts) {
  Words out;
  for (const auto &p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(KeyboardHost, StartUpSequence) {
  Keyboard k({{PN_MODE, 1}, {PN_OCTAVE, 3}});
  // Start-up gives two reset pairs and no note, since no key is down yet.
  EXPECT_EQ(k.Out(), Cat({kReset, kReset}));
  // The constructor's fixed requests, recorded by the host.
  const auto &req = k.Gui().OtherRequests();
  // An assert, because the lines below index the first three requests.
  ASSERT_GE(req.size(), 3u);
  EXPECT_EQ(req[0].opcode, GUIHOST_3);
  EXPECT_EQ(req[0].index, 100);
  EXPECT_EQ(req[0].value, 50);
  EXPECT_EQ(req[1].opcode, GUIHOST_11);
  EXPECT_EQ(req[2].opcode, GUIHOST_13);
  EXPECT_EQ(req[2].index, 3);
  // Open's repairs and the octave text.
  EXPECT_EQ(k.S().Pins().Bits(PN_SENSITIVITY), 100);
  EXPECT_EQ(k.S().Pins().Bits(PN_BLACK_HEIGHT), 66);
  EXPECT_EQ(k.S().Pins().Bits(PN_VELOCITY), 64);
  EXPECT_EQ(k.S().Pins().Text(PN_OCTAVE_TEXT), "3");
  // The bend rests at its centre after opening, yet no bend word appeared in the start-up output
  // above.
  EXPECT_EQ(k.Float(PN_PITCH_BEND), 0.5f);
  // No audio block has run, so the start-up words came from the exchange of messages alone.
  EXPECT_EQ(k.S().Audio().Stats().process_calls, 0u);
}

TEST(KeyboardHost, PressAndReleaseThroughTheAudioHalf) {
  // Octave 5 puts C at 12 x 5 = 60, and -12 brings it to 48 = 0x30. Channel value 2 is the third
  // channel, so the status is 0x92.
  Keyboard k({{PN_MODE, 1}, {PN_OCTAVE, 5}, {PN_CHANNEL, 2}, {PN_TRANSPOSE, -12}});
  k.Out();
  k.Press(kC);
  EXPECT_TRUE(k.Gui().HasCapture());
  // The key pin only shows that the key is down: it reads 1.0 although the note was played with
  // velocity 64.
  EXPECT_EQ(k.Float(PN_KEY_C), 1.0f);
  EXPECT_EQ(k.Out(), (Words{0x00403092}));  // note 60 - 12, velocity 64, channel 3
  k.Release();
  EXPECT_FALSE(k.Gui().HasCapture());
  EXPECT_EQ(k.Out(), (Words{0x00003082}));
  EXPECT_EQ(k.Float(PN_KEY_C), 0.0f);
}

TEST(KeyboardHost, OctaveChangeWhileAKeyIsHeld) {
  Keyboard k({{PN_MODE, 1}, {PN_OCTAVE, 4}, {PN_VELOCITY, 90}});
  k.Out();
  k.Press(kD);                              // velocity 90 at 45 of 50
  EXPECT_EQ(k.Out(), (Words{0x005A3290}));  // note 50
  k.Set(PN_OCTAVE, 2);
  // Note 50 gets no note-off of its own, because the resets silence it. The held D is then played
  // again as 12 x 2 + 2 = 26 = 0x1A with its old velocity, 90 = 0x5A.
  EXPECT_EQ(k.Out(), Cat({kReset, kReset, {0x005A1A90}}));  // then note 26
  EXPECT_EQ(k.S().Pins().Text(PN_OCTAVE_TEXT), "2");
}

// The first click latches the key and the second frees it, so two full clicks make one note-on and
// one note-off.
TEST(KeyboardHost, StickyKeys) {
  Keyboard k({{PN_MODE, 1}, {PN_OCTAVE, 5}, {PN_STICKY_KEYS, 1}});
  k.Out();
  k.Press(kC);
  k.Release();
  EXPECT_EQ(k.Out(), (Words{0x00403C90}));
  EXPECT_EQ(k.Float(PN_KEY_C), 1.0f) << "a sticky key stays down";
  k.Press(kC);
  k.Release();
  EXPECT_EQ(k.Out(), (Words{0x00003C80}));
  EXPECT_EQ(k.Float(PN_KEY_C), 0.0f);
}

TEST(KeyboardHost, GlideAcrossThreeKeys) {
  Keyboard k({{PN_MODE, 1}, {PN_OCTAVE, 5}, {PN_SCROLL_ENABLE, 1}});
  k.Out();
  k.Press(kC);
  // Crossing to another key ends the old note before the new one starts, so the glide stays on one
  // note at a time.
  k.Move(kD);
  k.Move({35, 45});  // still D
  k.Move(kE);
  // The moves outside x 0..139 leave E held, which is why the release below still has note 64 to
  // end.
  k.Move({kWidth, 45});  // off the panel: ignored
  k.Move({-1, 45});
  EXPECT_EQ(k.Out(), (Words{0x00403C90, 0x00003C80, 0x00403E90, 0x00003E80, 0x00404090}));
  k.Release();
  EXPECT_EQ(k.Out(), (Words{0x00004080}));
}

TEST(KeyboardHost, DraggingTheWheels) {
  // Press at (50, 40), then one move; Sensitivity 100.
  struct Case {
    // Up is a smaller y. At Sensitivity 100 a drag of 100 pixels spans the whole range: 40 - 15 =
    // 25 pixels up gives 0.25, and trunc(0.25 x 127) = 31 = 0x1F. 25 to the right moves the bend
    // from 0.5 to 0.75, and 0.75 x 16384 = 12288 = 96 x 128, so the high byte is 0x60. Longer
    // drags stop at 0 or 1.
    const char *what;
    int mouse_mode, flags;
    Point to;
    float mod, bend;
    Words out;
  } cases[] = {
      {"Mod + Bend, up", 0, 0, {50, 15}, 0.25f, 0.5f, {0x001F01B0}},
      {"Mod + Bend, far up", 0, 0, {50, -80}, 1.0f, 0.5f, {0x007F01B0}},
      {"Mod + Bend, right", 0, 0, {75, 40}, 0.0f, 0.75f, {0x006000E0}},
      {"Mod + Bend, left to the end", 0, 0, {-20, 40}, 0.0f, 0.0f, {0x000000E0}},
      {"Ctrl holds the mod wheel", 0, GUI_MOUSE_CTRL, {50, 15}, 0.0f, 0.5f, {}},
      {"Shift holds the bend", 0, GUI_MOUSE_SHIFT, {75, 40}, 0.0f, 0.5f, {}},
      {"Mod only ignores sideways", 1, 0, {75, 15}, 0.25f, 0.5f, {0x001F01B0}},
      {"Bend only ignores up", 2, 0, {75, 15}, 0.0f, 0.75f, {0x006000E0}},
      {"Off ignores both", 3, 0, {75, 15}, 0.0f, 0.5f, {}},
      {"out-of-list values act like Mod + Bend", 9, 0, {75, 15}, 0.25f, 0.75f, {0x001F01B0, 0x006000E0}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh instance for each case, so both wheels start at rest: 0 for the mod wheel, 0.5 for
    // the bend.
    Keyboard k({{PN_MODE, 1}, {PN_OCTAVE, 5}, {PN_MOUSE_MODE, c.mouse_mode}});
    k.Press({50, 40});
    // Drops the note-on that the press itself played, leaving only what the drag sends.
    k.Out();
    k.Move(c.to, c.flags);
    EXPECT_EQ(k.Float(PN_MOD_WHEEL), c.mod);
    EXPECT_EQ(k.Float(PN_PITCH_BEND), c.bend);
    EXPECT_EQ(k.Out(), c.out);
  }
}

TEST(KeyboardHost, CcModeSendsControllersInsteadOfWheels) {
  // In this mode the pins still move as the wheels do, but the words carry the chosen controllers:
  // 74 is 0x4A. X CC 0 means no controller for the sideways motion.
  Keyboard k({{PN_MODE, 1}, {PN_OCTAVE, 5}, {PN_MOUSE_MODE, 4}, {PN_Y_CC, 74}, {PN_X_CC, 0}});
  k.Press({50, 40});
  k.Out();
  k.Move({50, 15});
  EXPECT_EQ(k.Float(PN_MOD_WHEEL), 0.25f);
  EXPECT_EQ(k.Out(), (Words{0x001F4AB0})) << "controller 74 = 31, no mod wheel message";
  k.Move({75, 15});
  EXPECT_EQ(k.Float(PN_PITCH_BEND), 0.75f);
  EXPECT_EQ(k.Out(), (Words{0x001F4AB0})) << "the vertical pair again, nothing for X CC 0";
  k.Release();
  // Note off, the wheels written back (the mod wheel's 0 was never sent, the
  // bend's rest value was), then Y CC back to 0.
  EXPECT_EQ(k.Out(), (Words{0x00004080, 0x00004AB0}));

  Keyboard x({{PN_MODE, 1}, {PN_MOUSE_MODE, 4}, {PN_X_CC, 10}});
  x.Press({50, 40});
  x.Out();
  // The horizontal controller runs against the bend: 25 pixels right takes it from 0.5 down to
  // 0.25, sent as 31 = 0x1F, while the bend would rise to 0.75. On release it returns to trunc(0.5
  // x 127) = 63 = 0x3F.
  x.Move({75, 40});
  EXPECT_EQ(x.Out(), (Words{0x001F0AB0}));  // X CC follows g, not the bend
  x.Release();
  EXPECT_EQ(x.Out(), (Words{0x00000480, 0x003F0AB0}));  // octave 0: E is note 4
}

TEST(KeyboardHost, ResetFullAndRetrigger) {
  // Sticky keys keep C and E down after their releases, which gives the retrigger two notes to
  // repeat.
  Keyboard k({{PN_MODE, 1}, {PN_OCTAVE, 5}, {PN_STICKY_KEYS, 1}});
  k.Press(kC);
  k.Release();
  k.Press({50, 30});  // E, velocity trunc(64 * 30 / 45) = 42
  k.Release();
  k.Out();
  k.Set(PN_RETRIGGER, 1);
  // C was pressed with velocity 64 but returns with E's 42 = 0x2A, because one last velocity
  // serves all the keys that are repeated.
  EXPECT_EQ(k.Out(), Cat({kReset, {0x002A3C90, 0x002A4090}})) << "both with the last velocity";
  k.Set(PN_RESET_FULL, 1);
  // The words are the reset pair alone: putting the key pins back to 0 must not add note-offs.
  EXPECT_EQ(k.Out(), kReset) << "floats reset without note messages";
  EXPECT_EQ(k.Float(PN_KEY_C), 0.0f);
  EXPECT_EQ(k.Float(PN_KEY_C + 4), 0.0f);
}

TEST(KeyboardHost, IncomingMidiAnimatesWithoutEcho) {
  // Octave 5 shows notes 60 to 71. Note 0x40 = 64 lights the key at offset 4, while 59 and 72,
  // just outside, must not light the nearest key, C or B.
  struct Case {
    const char *what;
    int mode;
    int32_t in;
    int pin;
    float value;
    Words out;
  } cases[] = {
      {"note inside the octave", 1, 0x00644090, PN_KEY_C + 4, 1.0f, {}},
      {"note inside, passed through in mode 2", 2, 0x00644090, PN_KEY_C + 4, 1.0f, {0x00644090}},
      {"note below the octave", 1, 0x00643B90, PN_KEY_C, 0.0f, {}},
      {"note above the octave", 1, 0x00644890, PN_KEY_B, 0.0f, {}},
      {"pitch bend centre", 1, 0x004000E0, PN_PITCH_BEND, 0.5f, {}},
      {"pitch bend top", 1, 0x007F7FE0, PN_PITCH_BEND, 1.0f, {}},
      {"pitch bend bottom", 1, 0x000000E0, PN_PITCH_BEND, 0.0f, {}},
      {"GUI-only mode: the audio half shows nothing at all", 3, 0x007F7FE0, PN_PITCH_BEND, 0.5f, {}},
      {"mod wheel", 1, 0x007F01B0, PN_MOD_WHEEL, 1.0f, {}},
      {"mode 3 shows no notes", 3, 0x00644090, PN_KEY_C + 4, 0.0f, {}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    Keyboard k({{PN_MODE, c.mode}, {PN_OCTAVE, 5}});
    k.Out();
    k.MidiIn(c.in);
    EXPECT_EQ(k.Float(c.pin), c.value);
    // The pin was changed by the plugin itself, so it must not come back as a new MIDI word; only
    // mode 2 passes the original on.
    EXPECT_EQ(k.Out(), c.out);
  }
}

TEST(KeyboardHost, DisplayModePlaysNothingGuiOnlyStillPlays) {
  // In mode 0 a press does not even take the mouse capture, so there is nothing for the release to
  // end.
  Keyboard d({{PN_MODE, 0}, {PN_OCTAVE, 5}});
  d.Out();
  d.Press(kC);
  EXPECT_FALSE(d.Gui().HasCapture());
  d.Release();
  EXPECT_EQ(d.Out(), Words{});
  EXPECT_EQ(d.Float(PN_KEY_C), 0.0f);

  // Mode 3 shuts out incoming MIDI, but the mouse still plays through the audio half.
  Keyboard g({{PN_MODE, 3}, {PN_OCTAVE, 5}});
  g.Out();
  g.Press(kC);
  g.Release();
  EXPECT_EQ(g.Out(), (Words{0x00403C90, 0x00003C80}));
}

TEST(KeyboardHost, PressesOutsideThePanelPlayNothing) {
  Keyboard k({{PN_MODE, 1}, {PN_OCTAVE, 5}});
  k.Out();
  // One column left of the panel, the first column past its right edge, and a point far outside.
  for (Point p : {Point{-1, 45}, Point{kWidth, 45}, Point{500, 10}}) {
    k.Press(p);
    k.Release();
  }
  EXPECT_EQ(k.Out(), Words{});
  k.Release();  // a release with no key ever pressed writes no key pin
  EXPECT_EQ(k.Out(), Words{});
}

}  // namespace

namespace {

TEST(KeyboardHost, FloatPinChangesToMessages) {
  struct Step {
    int pin;
    float value;
  };
  // Values are scaled and truncated: 0.5 x 127 = 63.5 and 0.503 x 127 = 63.9 both give 63, so the
  // second write sends nothing, while 0.51 gives 64. In the last case 1.0f / 0.0f is positive
  // infinity, which is held at the top of the bend like 1.0.
  struct Case {
    const char *what;
    int mode;
    std::vector<Step> steps;
    Words out;
  } cases[] = {
      {"pitch bend top", 1, {{PN_PITCH_BEND, 1.0f}}, {0x007F7FE0}},
      {"pitch bend back to centre is sent",
       1,
       {{PN_PITCH_BEND, 1.0f}, {PN_PITCH_BEND, 0.5f}},
       {0x007F7FE0, 0x004000E0}},
      {"mod wheel only on a change of the truncated value",
       1,
       {{PN_MOD_WHEEL, 0.5f}, {PN_MOD_WHEEL, 0.503f}, {PN_MOD_WHEEL, 0.51f}},
       {0x003F01B0, 0x004001B0}},
      {"display mode sends only the bend",
       0,
       {{PN_KEY_C, 1.0f}, {PN_MOD_WHEEL, 0.5f}, {PN_PITCH_BEND, 1.0f}},
       {0x007F7FE0}},
      {"a key pin at 0.05 is a release", 1, {{PN_KEY_C, 0.05f}}, {0x00003C80}},
      {"a non-number bend stays defined", 1, {{PN_PITCH_BEND, 1.0f / 0.0f}}, {0x007F7FE0}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    Keyboard k({{PN_MODE, c.mode}, {PN_OCTAVE, 5}});
    k.Out();
    for (const auto &s : c.steps) k.S().SetPin(s.pin, PinValue::OfFloat(s.value));
    EXPECT_EQ(k.Out(), c.out);
  }
}

TEST(KeyboardHost, RetriggerSkipsKeysBarelyDown) {
  Keyboard k({{PN_MODE, 1}, {PN_OCTAVE, 5}});
  // The two levels lie on either side of the limit below which a key counts as fully up: 0.05 is
  // still handled, but as a release, and 0.0005 is passed over.
  k.S().SetPin(PN_KEY_C, PinValue::OfFloat(0.05f));
  k.S().SetPin(PN_KEY_C + 2, PinValue::OfFloat(0.0005f));
  // Takes away the words caused by writing the pins, so only the retrigger's own remain.
  k.Out();
  k.Set(PN_RETRIGGER, 1);
  EXPECT_EQ(k.Out(), Cat({kReset, {0x00003C80}})) << "0.05 is released again, 0.0005 not at all";
}

TEST(KeyboardHost, OpenRepairsSettings) {
  Keyboard k({{PN_MODE, 7}, {PN_VELOCITY, 0}, {PN_OCTAVE, 10}});
  // An explicit 0 becomes 127, unlike an unset Velocity, which reads 64 after opening.
  EXPECT_EQ(k.S().Pins().Bits(PN_VELOCITY), 127);
  EXPECT_EQ(k.S().Pins().Text(PN_OCTAVE_TEXT), "") << "octave 10 has no one-digit text";
  k.Set(PN_OCTAVE, 3);
  EXPECT_EQ(k.S().Pins().Text(PN_OCTAVE_TEXT), "3");
  // Changing the octave later follows the same text rule as opening: one digit, or an empty text
  // when the number has none.
  k.Set(PN_OCTAVE, -1);
  EXPECT_EQ(k.S().Pins().Text(PN_OCTAVE_TEXT), "");
}

TEST(KeyboardHost, ZeroSensitivityDrivesTheWheelsToTheirLimits) {
  Keyboard k({{PN_MODE, 1}, {PN_OCTAVE, 5}});
  k.Set(PN_SENSITIVITY, 0);  // after Open: taken as it comes
  k.Press({50, 40});
  k.Out();
  // One pixel right and one up are enough to reach 1.0 on both wheels, since with no sensitivity
  // any distance counts as the full range.
  k.Move({51, 39});
  EXPECT_EQ(k.Float(PN_MOD_WHEEL), 1.0f);
  EXPECT_EQ(k.Float(PN_PITCH_BEND), 1.0f);
  EXPECT_EQ(k.Out(), (Words{0x007F01B0, 0x007F7FE0}));
}

}  // namespace

namespace {

// The host's side of the start-up exchange, seen by a probe GUI half: the
// audio half's two messages arrive in order and outside any other call; the
// answers, copied at the send, reach the audio half after the call that sent
// them, and become MIDI at the audio half's clock.
TEST(HostMessages, StartUpExchangeWithAProbeGuiHalf) {
  // Declared before the session that is built from it, so it outlives the session.
  const Plugin p("fixture_probe.sem");
  HostConfig s;
  s.block_size = 32;
  Session session(p, s, true);
  session.Pins().SetInt(PN_MODE, 2);
  // With the clock at 100 rather than 0, the check on m.clock can tell a real time stamp from a
  // default one.
  session.RunTo(100);  // the clock moves before the halves open
  session.Open();
  EXPECT_EQ(session.Pins().Text(PN_OCTAVE_TEXT), "995,996");
  std::vector<int32_t> words;
  for (const auto &m : session.MidiOut()) {
    words.push_back(m.message);
    EXPECT_EQ(m.clock, 100u);
  }
  // Two reset pairs, then the probe's note 60 with velocity 0x63 = 99.
  EXPECT_EQ(words, (Words{0x00007BB0, 0x000078B0, 0x00007BB0, 0x000078B0, 0x00633C90}));
  // The audio half took the mode that was sent, not what the probe wrote over it.
  session.ScheduleMidiIn(0x000000F8, 120);
  // The event at 120 lies inside this run. Outside mode 2 the word would be dropped and the last
  // one would still be the note-on, so this shows which mode the audio half holds.
  session.RunTo(140);
  EXPECT_EQ(session.MidiOut().back().message, 0x000000F8) << "mode 2 passes system messages";
  // A pin written by the host is reported to the GUI half.
  session.SetPin(PN_KEY_C, PinValue::OfFloat(1.0f));
  EXPECT_EQ(session.Pins().Text(PN_OCTAVE_TEXT), "995,996,key");
}

}  // namespace

namespace {

// Found by fuzzing: an "Octave" far outside 0..5 overflowed 12 x octave.
TEST(KeyboardHost, ExtremeOctavesStayDefined) {
  // 12 x 200000000 is 2.4 billion, past the 32-bit limit of about 2.147 billion, so the octave has
  // to be limited before it is multiplied.
  for (int32_t octave : {INT32_MAX, INT32_MIN, 200000000, -7}) {
    Keyboard k({{PN_MODE, 1}, {PN_OCTAVE, octave}});
    k.Out();
    // 0x3D is 61. The octaves held at 5 show it as C#, those held at 0 do not show it; either way
    // it must not touch C.
    k.MidiIn(0x00643D90);  // C# of the highest octave: lit or not, C stays free
    k.Press(kC);
    k.Release();
    EXPECT_EQ(k.Float(PN_KEY_C), 0.0f) << octave;
    const Words out = k.Out();
    ASSERT_EQ(out.size(), 2u) << octave;  // the press plays some note and lets it go
  }
  // The octave is limited to 0..5 first, so the offset lies between 0 and 12 x 5 = 60.
  EXPECT_EQ(GuiModule::NoteOffset(5), 60);
  EXPECT_EQ(GuiModule::NoteOffset(INT32_MAX), 60);
  EXPECT_EQ(GuiModule::NoteOffset(INT32_MIN), 0);
}

}  // namespace

namespace {

// A press is a note-on with velocity 1..127, and whatever a patch sets, every
// word on MIDI Out is well-formed.
TEST(KeyboardHost, PressesAndSettingsOutOfRangeGiveWellFormedWords) {
  // The depth can truncate the velocity to 0, which would be a release: Velocity 10 at y 3 gives
  // 10 x 3 / 45 = 0.67. The result is therefore raised to 1. On the 500-high panel the full depth
  // is 450, and 64 x 4 / 450 = 0.57 ends the same way.
  struct Case {
    const char *what;
    std::vector<Setting> settings;
    int width, height;
    Point press;
    Words out;  // the press's word
  } cases[] = {
      {"a low Velocity near the top", {{PN_VELOCITY, 10}}, kWidth, kHeight, {5, 3}, {0x00013C90}},
      {"the default Velocity near the top of a tall panel", {}, 140, 500, {5, 4}, {0x00013C90}},
      {"a negative Velocity at open becomes 127", {{PN_VELOCITY, -10}}, kWidth, kHeight, {5, 45}, {0x007F3C90}},
      {"a Velocity above 127", {{PN_VELOCITY, 1000}}, kWidth, kHeight, {5, 45}, {0x007F3C90}},
      {"Channel 16 as value 16", {{PN_CHANNEL, 16}}, kWidth, kHeight, {5, 45}, {0x00403C9F}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<Setting> settings = c.settings;
    settings.push_back({PN_MODE, 1});
    settings.push_back({PN_OCTAVE, 5});
    Keyboard k(settings);
    // Replaces the size given by the constructor, and must come before the press, whose velocity
    // depends on the height.
    k.Gui().SetPanelSize(c.width, c.height);
    k.Out();
    k.Press(c.press);
    EXPECT_EQ(k.Out(), c.out);
  }
  {
    SCOPED_TRACE("a negative Velocity set after open");
    Keyboard k({{PN_MODE, 1}, {PN_OCTAVE, 5}});
    // Opening turns a negative Velocity into 127, but a later change is not repaired; the press
    // limits it to 1 instead.
    k.Set(PN_VELOCITY, -10);
    k.Out();
    k.Press(kC);
    EXPECT_EQ(k.Out(), (Words{0x00013C90}));
  }

  // The limit is applied before the comparison with the last value sent. Mod Wheel -1.0 becomes 0,
  // which equals the resting value, so nothing goes out; Pitch Bend -1.0 becomes 0, which differs
  // from the centre and is sent.
  struct FloatCase {
    const char *what;
    int pin;
    float value;
    Words out;
  } floats[] = {
      {"Mod Wheel 2.0", PN_MOD_WHEEL, 2.0f, {0x007F01B0}},
      {"Mod Wheel -1.0 (the last sent was 0)", PN_MOD_WHEEL, -1.0f, {}},
      {"Pitch Bend -1.0", PN_PITCH_BEND, -1.0f, {0x000000E0}},
      {"Pitch Bend 3.0", PN_PITCH_BEND, 3.0f, {0x007F7FE0}},
  };
  for (const auto &c : floats) {
    SCOPED_TRACE(c.what);
    Keyboard k({{PN_MODE, 1}, {PN_OCTAVE, 5}});
    k.Out();
    k.S().SetPin(c.pin, PinValue::OfFloat(c.value));
    EXPECT_EQ(k.Out(), c.out);
  }
}

// "Y CC" and "X CC" are read as 16 bits; a number that is no controller
// 1..127 sends nothing, as 0 does, rather than controller 127 (a channel
// mode message) or a wrapped number.
TEST(KeyboardHost, ControllerNumbersOutOfRangeSendNothing) {
  // Only the low 16 bits count, so 65536 + 74 is controller 74 = 0x4A. For X CC 127 the move from
  // x 50 to 45 gives 0.5 + 0.05 = 0.55, and trunc(0.55 x 127) = 69 = 0x45. The release sends the
  // rest values, 0 for Y CC and 63 for X CC.
  struct Case {
    const char *what;
    int32_t y_cc, x_cc;
    Words drag, release;  // a drag up and right, then the release (E's note-off first)
  } cases[] = {
      {"Y CC 300", 300, 0, {}, {0x00004080}},
      {"X CC 128", 0, 128, {}, {0x00004080}},
      {"negative numbers", -1, -74, {}, {0x00004080}},
      {"the low 16 bits name controller 74", 65536 + 74, 0, {0x001F4AB0}, {0x00004080, 0x00004AB0}},
      {"127 itself is usable", 0, 127, {0x00457FB0}, {0x00004080, 0x003F7FB0}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    Keyboard k({{PN_MODE, 1}, {PN_OCTAVE, 5}, {PN_MOUSE_MODE, 4}, {PN_Y_CC, c.y_cc}, {PN_X_CC, c.x_cc}});
    k.Press({50, 40});
    k.Out();
    // Two moves, first purely vertical and then 5 pixels sideways, so each controller has its own
    // step.
    k.Move({50, 15});
    k.Move({45, 15});
    Words drag = k.Out();
    // Only the controller words: the vertical pair repeats on the second move.
    drag.erase(std::unique(drag.begin(), drag.end()), drag.end());
    EXPECT_EQ(drag, c.drag);
    k.Release();
    EXPECT_EQ(k.Out(), c.release);
  }
}

// The note id is 12 x "Octave" + key with "Octave" limited to 0..5: far
// outside it, ids would land on the control ids (KBMSG_MODE, KBMSG_CC_VALUE
// and KBMSG_CC_SEND, KBMSG_MIDI_RESET, KBMSG_MOD_WHEEL and KBMSG_PITCH_BEND).
TEST(KeyboardHost, OctaveOutOfRangeNeverReachesAControlId) {
  // The points at y 10 lie in the black-key zone, which reaches 66 percent of the height, or 33
  // pixels. Their velocity is trunc(64 x 10 / 45) = 14.
  constexpr Point kDSharp{40, 10}, kF{70, 45}, kFSharp{75, 10}, kGSharp{98, 10}, kA{110, 45};
  // Unlimited, octave 33 with E would give 12 x 33 + 4 = 400, and octave 83 with D# gives 996 + 3
  // = 999. Limited to 5, the same keys give notes 64 and 63. Octaves below 0 are held at 0, so E
  // becomes note 4.
  struct Case {
    int32_t octave;
    Point key;
    int32_t note;      // what the press must play
    int32_t velocity;  // from the press depth
  } cases[] = {
      {33, kE, 64, 64},       // 400 KBMSG_MODE: would set the mode to 64
      {41, kGSharp, 68, 14},  // 500 KBMSG_CC_VALUE
      {41, kA, 69, 64},       // 501 KBMSG_CC_SEND
      {83, kDSharp, 63, 14},  // 999 KBMSG_MIDI_RESET
      {83, kF, 65, 64},       // 1001 KBMSG_MOD_WHEEL
      {83, kFSharp, 66, 14},  // 1002 KBMSG_PITCH_BEND
      {6, kC, 60, 64},       {-1, kE, 4, 64}, {INT32_MIN, kC, 0, 64},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::to_string(c.octave) + ", note " + std::to_string(c.note));
    Keyboard k({{PN_MODE, 2}, {PN_OCTAVE, c.octave}});
    k.Out();
    k.Press(c.key);
    EXPECT_EQ(k.Out(), (Words{c.velocity << 16 | c.note << 8 | 0x90}));
    k.Release();
    EXPECT_EQ(k.Out(), (Words{c.note << 8 | 0x80}));
    // Passing note 48 needs mode 2, so this would fail if the press had been taken for a mode
    // change.
    k.MidiIn(0x00643090);
    EXPECT_EQ(k.Out(), (Words{0x00643090})) << "still passing MIDI through";
  }
}

// Drag distances come from any 32-bit coordinates without overflow.
TEST(KeyboardHost, DragsFromExtremeCoordinates) {
  // From INT32_MAX - 10 to INT32_MIN + 10 is 4294967275 pixels, more than 32 bits can hold as a
  // signed distance. The direction must survive, so each drag ends at the limit it was heading
  // for.
  struct Case {
    Point press, to;
    float mod, bend;
  } cases[] = {
      {{50, INT32_MAX - 10}, {50, INT32_MIN + 10}, 1.0f, 0.5f},
      {{50, INT32_MIN + 10}, {50, INT32_MAX - 10}, 0.0f, 0.5f},
      {{0, 40}, {INT32_MAX - 10, 40}, 0.0f, 1.0f},
      {{INT32_MAX - 10, 40}, {INT32_MIN + 10, 40}, 0.0f, 0.0f},
  };
  for (const auto &c : cases) {
    Keyboard k({{PN_MODE, 1}, {PN_OCTAVE, 5}});
    // The panel is made as large as possible so that a press at x = INT32_MAX - 10 still lands on
    // it.
    k.Gui().SetPanelSize(INT32_MAX, INT32_MAX);
    k.Press(c.press);
    k.Move(c.to);
    EXPECT_EQ(k.Float(PN_MOD_WHEEL), c.mod) << c.press.x << "," << c.press.y;
    EXPECT_EQ(k.Float(PN_PITCH_BEND), c.bend) << c.press.x << "," << c.press.y;
  }
}

}  // namespace

namespace {

// Every note-on Ostinel sends is ended by a note-off for the same channel
// and number (or controller 123 on its channel) once what started it has
// ended, whatever settings, modes, octave or latch changed in between.
struct Act {
  enum Kind { kSet, kFloat, kPress, kMove, kRelease, kMidi, kReopen } kind;
  int pin = 0;
  int32_t value = 0;
  Point at{};
  float level = 0.0f;
};
// These helpers fill Act by position, so reordering its members would silently change what the
// steps mean.
Act SetTo(int pin, int32_t v) { return {Act::kSet, pin, v}; }
Act Write(int pin, float level) { return {Act::kFloat, pin, 0, {}, level}; }
Act PressAt(Point p) { return {Act::kPress, 0, 0, p}; }
Act MoveTo(Point p) { return {Act::kMove, 0, 0, p}; }
Act LetGo() { return {Act::kRelease}; }
Act In(int32_t word) { return {Act::kMidi, 0, word}; }
Act ReopenGui() { return {Act::kReopen}; }

// (channel << 7 | note) of every note-on not yet ended, in a list of words.
std::vector<int> LeftSounding(const Words &words) {
  // One counter for each channel and note, since the same note may be started more than once. Word
  // 0x00400095 is channel value 5, note 0, and counts at 5 x 128 + 0 = 640.
  std::vector<int> count(16 * 128, 0);
  for (int32_t w : words) {
    const int status = w & 0xF0, ch = w & 0x0F, d1 = (w >> 8) & 0x7F, d2 = (w >> 16) & 0x7F;
    // A note-on of velocity 0 falls through to the next branch and counts as a note-off. A
    // note-off with nothing sounding is ignored, so a stray one cannot push the count below zero
    // and hide a later note-on.
    if (status == 0x90 && d2 > 0)
      ++count[ch << 7 | d1];
    else if ((status == 0x80 || status == 0x90) && count[ch << 7 | d1] > 0)
      --count[ch << 7 | d1];
    else if (status == 0xB0 && d1 == 123)
      std::fill_n(count.begin() + (ch << 7), 128, 0);
  }
  std::vector<int> left;
  for (int i = 0; i < 16 * 128; ++i)
    if (count[i] > 0) left.push_back(i);
  return left;
}

TEST(KeyboardHost, NoNoteIsLeftSounding) {
  // The same point as kC, under a name that marks the steps where the key latches.
  constexpr Point kSticky{5, 45};
  // Channels count from zero in the low digit, so 0xB5 is channel 6 and 0xB2 channel 3.
  const Words kResetCh6{0x00007BB5, 0x000078B5}, kResetCh3{0x00007BB2, 0x000078B2};
  // A note-off must use the channel and number its note-on went out with, not the present
  // settings: note 60 started at Transpose 0 ends as 60 after Transpose becomes 12, not as 72.
  // Where Octave is not set it is 0, so kC plays note 0 and kD note 2. A reset adds a pair for
  // another channel only while a note sounds there, so the octave change on channel 6 has that
  // pair once and not twice.
  struct Case {
    const char *what;
    std::vector<Setting> settings;
    std::vector<Act> acts;
    Words out;
  } cases[] = {
      {"incoming note, Transpose 0 -> 12, its note-off",
       {{PN_MODE, 2}},
       {In(0x00643C90), SetTo(PN_TRANSPOSE, 12), In(0x00003C80)},
       {0x00643C90, 0x00003C80}},
      {"incoming note, mode 2 -> 1: ended at the change, its note-off passes no more",
       {{PN_MODE, 2}},
       {In(0x00643C90), SetTo(PN_MODE, 1), In(0x00003C80)},
       {0x00643C90, 0x00003C80}},
      {"incoming note, mode 2 -> 0",
       {{PN_MODE, 2}},
       {In(0x00643C93), SetTo(PN_MODE, 0), In(0x00003C83)},
       {0x00643C93, 0x00003C83}},
      {"incoming note, mode 2 -> 3",
       {{PN_MODE, 2}, {PN_TRANSPOSE, -2}},
       {In(0x00643C90), SetTo(PN_MODE, 3), In(0x00003C80)},
       {0x00643A90, 0x00003A80}},
      {"incoming note-on of velocity 0 ends a transposed note",
       {{PN_MODE, 2}, {PN_TRANSPOSE, 1}},
       {In(0x00643C90), SetTo(PN_TRANSPOSE, 0), In(0x00003C90)},
       {0x00643D90, 0x00003D90}},
      {"mouse key, Channel 1 -> 6, release",
       {{PN_MODE, 1}},
       {PressAt(kC), SetTo(PN_CHANNEL, 5), LetGo()},
       {0x00400090, 0x00000080}},
      {"mouse key, Transpose 0 -> 5, release",
       {{PN_MODE, 1}},
       {PressAt(kD), SetTo(PN_TRANSPOSE, 5), LetGo()},
       {0x00400290, 0x00000280}},
      {"mouse key, mode 1 -> 0: ended at the change",
       {{PN_MODE, 1}},
       {PressAt(kC), SetTo(PN_MODE, 0), LetGo()},
       {0x00400090, 0x00000080}},
      {"mouse key, mode 1 -> 3 -> 2: the GUI half still ends it",
       {{PN_MODE, 1}},
       {PressAt(kC), SetTo(PN_MODE, 3), SetTo(PN_MODE, 2), LetGo()},
       {0x00400090, 0x00000080}},
      {"sticky key, mode -> 0, then unlatched (a release with nothing behind it)",
       {{PN_MODE, 1}, {PN_STICKY_KEYS, 1}},
       {PressAt(kSticky), LetGo(), SetTo(PN_MODE, 0), SetTo(PN_MODE, 1), PressAt(kSticky), LetGo()},
       {0x00400090, 0x00000080, 0x00000080}},
      {"sticky key, Transpose and Channel changed, then unlatched",
       {{PN_MODE, 1}, {PN_STICKY_KEYS, 1}},
       {PressAt(kSticky), LetGo(), SetTo(PN_TRANSPOSE, 3), SetTo(PN_CHANNEL, 3), PressAt(kSticky), LetGo()},
       {0x00400090, 0x00000080}},
      {"mouse key on channel 6, Reset Full: the reset reaches channel 6 too",
       {{PN_MODE, 1}, {PN_CHANNEL, 5}},
       {PressAt(kC), SetTo(PN_RESET_FULL, 1), LetGo()},
       Cat({{0x00400095}, kReset, kResetCh6})},
      {"incoming note on channel 3, Retrigger",
       {{PN_MODE, 2}},
       {In(0x00643C92), SetTo(PN_RETRIGGER, 1), In(0x00003C82)},
       Cat({{0x00643C92}, kReset, kResetCh3, {0x00003C82}})},
      {"glide across keys while Transpose changes",
       {{PN_MODE, 1}, {PN_SCROLL_ENABLE, 1}},
       {PressAt(kC), MoveTo(kD), SetTo(PN_TRANSPOSE, 7), MoveTo(kE), LetGo()},
       {0x00400090, 0x00000080, 0x00400290, 0x00000280, 0x00400B90, 0x00000B80}},
      {"key on channel 6 held while the octave changes",
       {{PN_MODE, 1}, {PN_CHANNEL, 5}},
       {PressAt(kC), SetTo(PN_OCTAVE, 1), LetGo()},
       Cat({{0x00400095}, kReset, kResetCh6, kReset, {0x00400C95, 0x00000C85}})},
      {"Reset Floats leaves a sounding key down, so its release ends it",
       {{PN_MODE, 1}},
       {PressAt(kC), SetTo(PN_RESET_FLOATS, 1), LetGo()},
       {0x00400090, 0x00000080}},
      {"an incoming note-off does not lift a key played here",
       {{PN_MODE, 1}},
       {PressAt(kC), In(0x00000080), LetGo()},
       {0x00400090, 0x00000080}},
      {"incoming note-ons stack: each note-off ends one",
       {{PN_MODE, 2}},
       {In(0x00643C90), In(0x00503C90), SetTo(PN_TRANSPOSE, 12), In(0x00003C80), In(0x00003C80)},
       {0x00643C90, 0x00503C90, 0x00003C80, 0x00003C80}},
      {"a stacked note-on moved by Transpose ends the old note first",
       {{PN_MODE, 2}},
       {In(0x00643C90), SetTo(PN_TRANSPOSE, 12), In(0x00503C90), In(0x00003C80), In(0x00003C80)},
       {0x00643C90, 0x00003C80, 0x00504890, 0x00004880, 0x00004880}},
      {"mouse key held as the GUI half closes: the new half ends it as it opens",
       {{PN_MODE, 1}},
       {PressAt(kC), ReopenGui(), LetGo()},
       {0x00400090, 0x00000080}},
      {"key held on octave 2 as the GUI half closes, reopened twice",
       {{PN_MODE, 1}, {PN_OCTAVE, 2}},
       {PressAt(kD), ReopenGui(), ReopenGui()},
       {0x00401A90, 0x00001A80}},
      {"sticky key latched as the GUI half closes",
       {{PN_MODE, 1}, {PN_STICKY_KEYS, 1}},
       {PressAt(kSticky), LetGo(), ReopenGui()},
       {0x00400090, 0x00000080}},
      {"a key pin written on twice: the note restarts, one release ends it",
       {{PN_MODE, 1}},
       {Write(PN_KEY_C, 1.0f), Write(PN_KEY_C, 0.5f), Write(PN_KEY_C, 0.0f)},
       {0x007F0090, 0x00000080, 0x007F0090, 0x00000080}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    Keyboard k(c.settings);
    // Start-up words include controller 123, so they are dropped before the script begins.
    k.Out();
    for (const Act &a : c.acts) {
      switch (a.kind) {
        case Act::kSet:
          k.Set(a.pin, a.value);
          break;
        case Act::kFloat:
          k.S().SetPin(a.pin, PinValue::OfFloat(a.level));
          break;
        case Act::kPress:
          k.Press(a.at);
          break;
        case Act::kMove:
          k.Move(a.at);
          break;
        case Act::kRelease:
          k.Release();
          break;
        case Act::kMidi:
          k.MidiIn(a.value);
          break;
        case Act::kReopen:
          k.Reopen();
          break;
      }
      k.S().RunTo(k.S().Audio().Clock() + 64);  // a change of an audio-side pin arrives in time
    }
    const Words out = k.Out();
    EXPECT_EQ(out, c.out);
    // Checked apart from the exact words, so an expected list that itself leaves a note hanging
    // also fails.
    EXPECT_EQ(LeftSounding(out), std::vector<int>{});
  }
}

}  // namespace
