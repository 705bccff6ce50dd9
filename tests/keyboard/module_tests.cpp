// Ostinel's audio half: its pins, start-up, incoming MIDI in every mode, and
// every GUI message turned into MIDI.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "tests/support/fake_host.h"
#include "keyboard/Module.h"
#include "keyboard/kb_protocol.h"

namespace {

using Msg = FakeHost::Message;

// Drives one opened module through its record, with FakeHost logging what it sends. m is a raw
// pointer without a delete here; TearDown's MOD_CLOSE is the last call made on it. The tests that
// put a Module on the stack instead send no MOD_CLOSE.
struct Keyboard : ::testing::Test {
  FakeHost host;
  Module *m = new Module(&FakeHost::Callback, 1);
  ModuleRecord *r = m->Record();

  void SetUp() override {
    // Set before MOD_OPEN so the host already reports four pins while the module opens.
    host.pin_count = 4;
    r->dispatcher(r, MOD_OPEN, 0, 0, nullptr, 0.0f);
    // Opening already sends messages to the GUI half, so both logs are emptied and a test sees
    // just what it causes itself.
    host.calls.clear();
    host.to_gui.clear();
  }
  void TearDown() override { r->dispatcher(r, MOD_CLOSE, 0, 0, nullptr, 0.0f); }

  void Midi(uint32_t clock, int32_t message) {
    // The host clock and the event carry the same time, so a send can be checked against one
    // number.
    host.clock = clock;
    ModuleEvent e{clock, EV_MIDI, message, 0, PN_MIDI_IN, 0};
    r->event_function(r->object, &e);
  }
  // A null payload goes out with size 0, any other as one 4-byte integer. The cast is needed
  // because the dispatcher takes a non-const pointer.
  void Gui(int32_t id, const int32_t *payload = nullptr) {
    r->dispatcher(r, MOD_GUI_MESSAGE, payload ? 4 : 0, id, const_cast<int32_t *>(payload), 0.0f);
  }
  // The payload is this call's own parameter, so the pointer handed over is good only until the
  // dispatcher returns.
  void Gui(int32_t id, int32_t payload) { Gui(id, &payload); }
  std::vector<int32_t> MidiOut() const {
    std::vector<int32_t> out;
    // Words come back in sending order. The pin check does not stop the loop, so a word on a wrong
    // pin is reported and still listed.
    for (const auto &c : host.Calls(HOST_SEND_MIDI)) {
      EXPECT_EQ(c.index, PN_MIDI_OUT);
      out.push_back(c.value);
    }
    return out;
  }
};

TEST_F(Keyboard, PinListDeclaresBothHalves) {
  SEPinProperties p;
  // One expected pin. A null def or detail means the pin must have no such text, which is
  // different from an empty one.
  struct Row {
    int index;
    const char *name;
    int dir, type;
    const char *def, *detail;
    int flags;
  } rows[] = {
      {0, "MIDI In", DR_INPUT, DT_MIDI_STREAM, nullptr, nullptr, 0},
      {1, "MIDI Out", DR_OUT, DT_MIDI_STREAM, nullptr, nullptr, 0},
      {2, "Transpose", DR_INPUT, DT_CHOICE, "0", "range -128,128", 0x2},
      {6, "Octave", DR_INPUT, DT_CHOICE, nullptr, "range: 0,5", 0x402},
      {7, "Velocity", DR_INPUT, DT_CHOICE, "64", "range 0,127", 0x402},
      {9, "Octave", DR_OUT, DT_STRING, nullptr, nullptr, 0x402},
      {10, "Mode", DR_INPUT, DT_CHOICE, "0", "Display=0,Display + GUI=1,Disp + Gui + Midi=2,GUI only=3", 0x402},
      {14, "Mod/PW Mouse Mode", DR_INPUT, DT_CHOICE, nullptr, "Mod + Bend=0,Mod only=1,Bend only=2,Off=3,CC Mode=4",
       0x402},
      {20, "Pitch Bend", DR_INPUT, DT_REAL32, nullptr, nullptr, 0x402},
      {21, "1 - C", DR_INPUT, DT_REAL32, nullptr, nullptr, 0x402},
      {27, "1 - F#", DR_INPUT, DT_REAL32, nullptr, nullptr, 0x402},
      {32, "1 - B", DR_INPUT, DT_REAL32, nullptr, nullptr, 0x402},
  };
  for (const auto &row : rows) {
    // An assert, because after a failed read p would still hold the previous row's values and the
    // checks below would compare those.
    ASSERT_TRUE(m->ReadPinProperties(row.index, &p)) << row.index;
    EXPECT_STREQ(p.pin_name, row.name);
    EXPECT_EQ(p.direction, row.dir) << row.index;
    EXPECT_EQ(p.data_type, row.type) << row.index;
    EXPECT_EQ(p.flags, row.flags) << row.index;
    if (row.def)
      EXPECT_STREQ(p.default_text, row.def);
    else
      EXPECT_EQ(p.default_text, nullptr);
    if (row.detail)
      EXPECT_STREQ(p.type_detail, row.detail);
    else
      EXPECT_EQ(p.type_detail, nullptr);
  }
  ASSERT_TRUE(m->ReadPinProperties(3, &p));
  // The list maps label 1 to value 0 and label 16 to value 15, so m_channel counts from zero and
  // can be joined to a status byte directly.
  EXPECT_EQ(p.value_address, &m->m_channel);
  EXPECT_STREQ(p.type_detail, "1=0,2=1,3=2,4=3,5=4,6=5,7=6,8=7,9=8,10=9,11=10,12=11,13=12,14=13,15=14,16=15");
  ASSERT_TRUE(m->ReadPinProperties(2, &p));
  EXPECT_EQ(p.value_address, &m->m_transpose);
  // Index 32 is the last pin, so 33 and -1 are the nearest indexes on either side that must be
  // refused.
  EXPECT_FALSE(m->ReadPinProperties(33, &p));
  EXPECT_FALSE(m->ReadPinProperties(-1, &p));
  // Only pins 0-3 become pin objects.
  EXPECT_EQ(m->PinCount(), 4);
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(m->GetPin(i)->IsSetUp());
}

TEST(KeyboardOpen, AsksForResyncAndSleeps) {
  FakeHost host;
  host.pin_count = 4;
  Module m(&FakeHost::Callback, 1);
  m.Record()->dispatcher(m.Record(), MOD_OPEN, 0, 0, nullptr, 0.0f);
  // The order counts: the retrigger request goes first, then the resync, and both have size 0 and
  // a null pointer.
  EXPECT_EQ(host.to_gui, (std::vector<Msg>{{KBMSG_RETRIGGER, 0, 0}, {KBMSG_RESYNC, 0, 0}}));
  for (const auto &c : host.Calls(HOST_SEND_TO_GUI)) EXPECT_EQ(c.ptr, nullptr);
  EXPECT_EQ(host.Calls(HOST_PROCESS_FUNCTION_CHANGED).size(), 1u);
  // A single process call is enough to make the module ask for sleep.
  m.Record()->process_function(m.Record()->object, 0, 64);
  EXPECT_EQ(host.Calls(HOST_SLEEP).size(), 1u);
}

TEST_F(Keyboard, IncomingMidiInEveryMode) {
  // The 4 is the payload size in bytes and 60 the note as it came in, before any transpose.
  const Msg on60{KBMSG_SHOW_KEY_ON, 4, 60};
  // Words hold the status in the low byte, then the first and second data bytes. 0x00643C90 is a
  // note-on, note 0x3C = 60, velocity 0x64 = 100; with transpose 12 it leaves as 0x00644890, note
  // 72, while gui still expects 60. Bends join two 7-bit halves, second byte high: 0x004000E0
  // gives 64 x 128 + 0 = 8192.
  struct Case {
    const char *what;
    int mode, transpose;
    int32_t in;
    std::vector<Msg> gui;
    std::vector<int32_t> out;
  } cases[] = {
      {"mode 0 shows, passes nothing", 0, 12, 0x00643C90, {on60}, {}},
      {"mode 1 shows, passes nothing", 1, 12, 0x00643C90, {on60}, {}},
      {"mode 2 shows untransposed, passes transposed", 2, 12, 0x00643C90, {on60}, {0x00644890}},
      {"transposed note limited to 127", 2, 12, 0x00647890, {{KBMSG_SHOW_KEY_ON, 4, 120}}, {0x00647F90}},
      {"transpose -128 gives note 0", 2, -128, 0x00403C80, {{KBMSG_SHOW_KEY_OFF, 4, 60}}, {0x00400080}},
      {"transpose 0 passes untouched", 2, 0, 0x00643C91, {{KBMSG_SHOW_KEY_ON, 4, 60}}, {0x00643C91}},
      {"velocity-0 note on is shown as off, passed on transposed",
       2,
       1,
       0x00003C90,
       {{KBMSG_SHOW_KEY_OFF, 4, 60}},
       {0x00003D90}},
      {"poly pressure is not transposed", 2, 5, 0x00203CA0, {{KBMSG_SHOW_KEY_OFF, 4, 60}}, {0x00203CA0}},
      {"program change", 2, 5, 0x000005C0, {{KBMSG_SHOW_KEY_OFF, 4, 5}}, {0x000005C0}},
      {"channel pressure", 1, 0, 0x000040D3, {{KBMSG_SHOW_KEY_OFF, 4, 0x40}}, {}},
      {"controller 7 is not shown", 2, 5, 0x006407B0, {}, {0x006407B0}},
      {"mod wheel", 1, 0, 0x004001B0, {{KBMSG_SHOW_MOD_WHEEL, 4, 64}}, {}},
      {"pitch bend centre", 1, 0, 0x004000E0, {{KBMSG_SHOW_PITCH_BEND, 4, 8192}}, {}},
      {"pitch bend top, any channel", 2, 3, 0x007F7FEF, {{KBMSG_SHOW_PITCH_BEND, 4, 16383}}, {0x007F7FEF}},
      {"system message passed in mode 2", 2, 3, 0x000000F8, {}, {0x000000F8}},
      {"system message dropped in mode 1", 1, 3, 0x000000F8, {}, {}},
      {"system message dropped in mode 0", 0, 3, 0x000000F8, {}, {}},
      {"mode 3: notes ignored", 3, 0, 0x00643C90, {}, {}},
      {"mode 3: bend ignored", 3, 0, 0x004000E0, {}, {}},
      {"mode 3: system ignored", 3, 0, 0x000000F8, {}, {}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    Gui(KBMSG_MIDI_RESET);  // each case starts with no note sounding
    // The mode is set after the reset, when no passed note is left for a mode change to end.
    Gui(KBMSG_MODE, c.mode);
    m->m_transpose = static_cast<int16_t>(c.transpose);
    // The reset sends two words of its own, so the logs are cleared between the preparation and
    // the event under test.
    host.calls.clear();
    host.to_gui.clear();
    Midi(500, c.in);
    EXPECT_EQ(host.to_gui, c.gui);
    EXPECT_EQ(MidiOut(), c.out);
    for (const auto &call : host.Calls(HOST_SEND_MIDI)) EXPECT_EQ(FakeHost::ClockOf(call), 500u);
  }
}

TEST_F(Keyboard, GuiMessagesBecomeMidi) {
  // Because -1 marks a missing payload, this table cannot carry negative ones; those are tested in
  // OutOfRangeValuesGiveWellFormedWords.
  struct Step {
    int32_t id;
    int32_t payload;  // -1: none
  };
  // channel counts from zero, so 2 ends a status in 2, as in 0x92. Payload 0 on a note id gives
  // status 0x80, not a note-on of velocity 0. A bend is split into 7-bit halves: 8192 = 64 x 128 +
  // 0 becomes 0x004000E2. Note 71 + 100 = 171 is limited to 127, 0x7F.
  struct Case {
    const char *what;
    int channel, transpose;
    std::vector<Step> steps;
    std::vector<int32_t> out;
  } cases[] = {
      {"note on and off, channel 3", 2, 0, {{60, 100}, {60, 0}}, {0x00643C92, 0x00003C82}},
      {"mod wheel", 2, 0, {{KBMSG_MOD_WHEEL, 127}}, {0x007F01B2}},
      {"pitch bend top and centre",
       2,
       0,
       {{KBMSG_PITCH_BEND, 16383}, {KBMSG_PITCH_BEND, 8192}},
       {0x007F7FE2, 0x004000E2}},
      {"reset always on status 0xB0", 2, 0, {{KBMSG_MIDI_RESET, -1}}, {0x00007BB0, 0x000078B0}},
      {"reset on channel 16 too", 15, 0, {{KBMSG_MIDI_RESET, -1}}, {0x00007BB0, 0x000078B0}},
      {"one CC value serves two sends",
       0,
       0,
       {{KBMSG_CC_VALUE, 63}, {KBMSG_CC_SEND, 74}, {KBMSG_CC_SEND, 75}},
       {0x003F4AB0, 0x003F4BB0}},
      {"mode is stored, sends nothing", 0, 0, {{KBMSG_MODE, 2}}, {}},
      {"transpose applies to GUI notes", 0, 12, {{60, 90}}, {0x005A4890}},
      {"note id 0 with transpose -1 stays 0", 0, -1, {{0, 10}}, {0x000A0090}},
      {"note limited to 127", 0, 100, {{71, 1}}, {0x00017F90}},
      {"an unknown id is a note id (limited)", 0, 0, {{300, 5}}, {0x00057F90}},
      // Found by fuzzing: ids near the int range overflowed with the transpose.
      {"the largest id with a transpose", 0, 100, {{INT32_MAX, 5}}, {0x00057F90}},
      {"the smallest id with a transpose", 0, -100, {{INT32_MIN, 5}}, {0x00050090}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    Gui(KBMSG_MIDI_RESET);  // each case starts with no note sounding
    m->m_channel = static_cast<int16_t>(c.channel);
    m->m_transpose = static_cast<int16_t>(c.transpose);
    host.calls.clear();
    // The GUI messages carry no time, so the words must take the host clock as it stands.
    host.clock = 1234;
    for (const auto &s : c.steps) {
      if (s.payload < 0)
        Gui(s.id);
      else
        Gui(s.id, s.payload);
    }
    EXPECT_EQ(MidiOut(), c.out);
    for (const auto &call : host.Calls(HOST_SEND_MIDI)) EXPECT_EQ(FakeHost::ClockOf(call), 1234u);
  }
  // Both were set by cases in the middle of the table, and the resets sent for the later cases
  // must leave them alone.
  EXPECT_EQ(m->m_mode, 2);
  EXPECT_EQ(m->m_ccValue, 63);
}

// Payloads and settings outside their ranges (a host or patch can set any
// value) still give well-formed words: limited, never wrapped or spilled.
TEST_F(Keyboard, OutOfRangeValuesGiveWellFormedWords) {
  // The cases run without a reset between them, so the -10 case releases the note 60 that the
  // velocity-300 case began.
  struct Case {
    const char *what;
    int channel, transpose;
    int32_t id, payload;
    int32_t out;
  } cases[] = {
      {"mod wheel above 127", 0, 0, KBMSG_MOD_WHEEL, 254, 0x007F01B0},
      {"mod wheel below 0", 0, 0, KBMSG_MOD_WHEEL, -5, 0x000001B0},
      {"pitch bend below 0", 0, 0, KBMSG_PITCH_BEND, -16384, 0x000000E0},
      {"pitch bend above 16383", 0, 0, KBMSG_PITCH_BEND, 99999, 0x007F7FE0},
      {"controller number above 127", 0, 0, KBMSG_CC_SEND, 300, 0x00407FB0},
      {"note-on velocity above 127", 0, 0, 60, 300, 0x007F3C90},
      {"a negative velocity is a release with velocity 0", 0, 0, 60, -10, 0x00003C80},
      {"channel 16 (value 16) is held at the last channel", 16, 0, 60, 100, 0x00643C9F},
      {"a negative channel is held at the first", -3, 0, KBMSG_MOD_WHEEL, 10, 0x000A01B0},
  };
  // Stored first so the controller-number case has a known value to send: 64 is the 0x40 in
  // 0x00407FB0.
  Gui(KBMSG_CC_VALUE, 64);
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    m->m_channel = static_cast<int16_t>(c.channel);
    m->m_transpose = static_cast<int16_t>(c.transpose);
    host.calls.clear();
    Gui(c.id, c.payload);
    // Comparing the whole list also proves that each message yields exactly one word.
    EXPECT_EQ(MidiOut(), (std::vector<int32_t>{c.out}));
  }
  // A stored controller value out of range is limited when it is sent.
  m->m_channel = 0;
  host.calls.clear();
  // Each value is followed by its own send, since storing alone sends nothing: -40 leaves as 0 and
  // 1000 as 127.
  Gui(KBMSG_CC_VALUE, -40);
  Gui(KBMSG_CC_SEND, 7);
  Gui(KBMSG_CC_VALUE, 1000);
  Gui(KBMSG_CC_SEND, 7);
  EXPECT_EQ(MidiOut(), (std::vector<int32_t>{0x000007B0, 0x007F07B0}));
}

// What the host delivers on MIDI In passes through (mode 2) as a
// well-formed word, or not at all when it is no MIDI message.
TEST_F(Keyboard, PassThroughIsWellFormed) {
  // Limiting and masking differ above 127: velocity 0x80 masked to 7 bits would be 0, which turns
  // the note-on into a release. 0x45 has bit 7 clear, so it is no status and nothing is sent. With
  // transpose 2, note 0x3C becomes 0x3E while velocity 0xFF becomes 0x7F.
  struct Case {
    const char *what;
    int transpose;
    int32_t in;
    std::vector<int32_t> out;
  } cases[] = {
      {"bits 24-31 cleared", 0, static_cast<int32_t>(0xFF643C90), {0x00643C90}},
      {"data bytes limited to 127, not masked", 0, 0x00C0C0B0, {0x007F7FB0}},
      {"velocity 0x80 stays a note-on of 127, not a release", 0, 0x00803C90, {0x007F3C90}},
      {"note 200 leaves as 127, not 72", 0, 0x0040C890, {0x00407F90}},
      {"a bend's bytes each limited", 0, 0x00FF80E0, {0x007F7FE0}},
      {"a transposed note keeps a 7-bit velocity", 2, 0x00FF3C90, {0x007F3E90}},
      {"a system word keeps its status", 0, 0x00FFFFF2, {0x007F7FF2}},
      {"no status byte: dropped", 0, 0x00000045, {}},
  };
  // Set once for the table, because the reset sent in each round does not change the mode.
  Gui(KBMSG_MODE, 2);
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    Gui(KBMSG_MIDI_RESET);  // each case starts with no note sounding
    m->m_transpose = static_cast<int16_t>(c.transpose);
    host.calls.clear();
    Midi(700, c.in);
    EXPECT_EQ(MidiOut(), c.out);
  }
}

TEST(KeyboardUnopened, GuiMessagesBeforeOpenSendNothing) {
  FakeHost host;
  Module m(&FakeHost::Callback, 1);
  int32_t v = 100;
  // Id 60 with payload 100 would be a note-on after MOD_OPEN, which has not been sent here.
  m.Record()->dispatcher(m.Record(), MOD_GUI_MESSAGE, 4, 60, &v, 0.0f);
  m.Record()->dispatcher(m.Record(), MOD_GUI_MESSAGE, 0, 60, nullptr, 0.0f);  // no payload: 0
  EXPECT_TRUE(host.Calls(HOST_SEND_MIDI).empty());
}

}  // namespace
