// The host's own side of the call order: a call out of order is refused with
// a message before the module sees it, and the instance stays usable (or,
// once closed, stays closed) instead of calling through a dead record.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "host/core/audio_instance.h"
#include "host/core/host_error.h"
#include "host/core/pin_store.h"
#include "host/core/plugin.h"
#include "host/core/session.h"

using namespace semhost;

namespace {

// The message of the HostError `call` throws, or "" when it throws none.
std::string Refusal(const std::function<void()> &call) {
  try {
    call();
  } catch (const HostError &e) {
    return e.what();
  }
  return "";
}

void Close(AudioInstance &a) { a.Dispatch(MOD_CLOSE, 0, 0, nullptr, 0.0f); }

TEST(CallOrder, AudioSideRefusesCallsOutOfOrder) {
  const Plugin p("Corvane.sem");
  struct Case {
    const char *what;
    std::function<void(AudioInstance &)> before, call;
    const char *message;
  };
  const Case cases[] = {
      {"open twice", [](AudioInstance &a) { a.Open(); }, [](AudioInstance &a) { a.Open(); },
       "MOD_OPEN after MOD_OPEN: the audio-side half takes it only before opening"},
      {"a call after close", Close, [](AudioInstance &a) { a.Dispatch(MOD_NOTIFY, 0, 0, nullptr, 0.0f); },
       "MOD_NOTIFY after MOD_CLOSE: the audio-side half is gone"},
      {"close twice", Close, Close, "MOD_CLOSE after MOD_CLOSE: the audio-side half is gone"},
      {"open after close", Close, [](AudioInstance &a) { a.Open(); },
       "MOD_OPEN after MOD_CLOSE: the audio-side half is gone"},
      {"an unknown opcode after close", Close, [](AudioInstance &a) { a.Dispatch(700, 0, 0, nullptr, 0.0f); },
       "audio-side opcode 700 after MOD_CLOSE: the audio-side half is gone"},
      {"a block after close", [](AudioInstance &a) { a.Open(), Close(a); }, [](AudioInstance &a) { a.RunBlock(8); },
       "a process call after MOD_CLOSE: the audio-side half is gone"},
      {"an event after close", [](AudioInstance &a) { a.Open(), a.ScheduleState(0, PIN_CHANGED_ONCE, 0), Close(a); },
       [](AudioInstance &a) { a.DeliverDue(); }, "an event after MOD_CLOSE: the audio-side half is gone"},
      {"a message before open", [](AudioInstance &) {},
       [](AudioInstance &a) {
         a.ReceiveFromGui(400, {2, 0, 0, 0});
       },
       "MOD_GUI_MESSAGE before MOD_OPEN: the audio-side half is not open yet"},
      {"the block size once open", [](AudioInstance &a) { a.Open(); },
       [](AudioInstance &a) { a.Dispatch(MOD_SET_BLOCK_SIZE, 0, 1024, nullptr, 0.0f); },
       "MOD_SET_BLOCK_SIZE after MOD_OPEN: the audio-side half takes it only before opening"},
      {"a block size the buffers do not have", [](AudioInstance &) {},
       [](AudioInstance &a) { a.Dispatch(MOD_SET_BLOCK_SIZE, 0, 4096, nullptr, 0.0f); },
       "MOD_SET_BLOCK_SIZE 4096 is not the size of the host's buffers (1024)"},
  };
  for (const Case &c : cases) {
    AudioInstance a(p, HostConfig{});
    c.before(a);
    const Stage stage = a.Now();
    EXPECT_EQ(Refusal([&] { c.call(a); }), c.message) << c.what;
    EXPECT_EQ(a.Now(), stage) << c.what << ": a refused call moves nothing on";
    EXPECT_EQ(a.Record() == nullptr, stage == Stage::Closed) << c.what;
  }
}

// A refused call leaves the instance as it was: still running, and closed
// by its destructor only when nobody closed it.
TEST(CallOrder, AudioSideRunsOnAfterARefusal) {
  const Plugin p("Corvane.sem");
  AudioInstance a(p, HostConfig{});
  a.Open();
  EXPECT_NE(Refusal([&] { a.Open(); }), "");
  a.RunBlock(64);
  EXPECT_EQ(a.Stats().process_calls, 1u);
  EXPECT_EQ(a.Dispatch(MOD_CLOSE, 0, 0, nullptr, 0.0f), 1);
  EXPECT_EQ(a.Now(), Stage::Closed);
}

// The module's callbacks run inside a call into it: the host may not call
// the audio half from there, nor close the GUI half from within its own.
TEST(CallOrder, NoCallFromWithinAnother) {
  const Plugin p("Ostinel.sem");
  {
    AudioInstance a(p, HostConfig{});
    std::string refused;
    a.on_send_to_gui = [&](int32_t, const void *, int32_t) {  // during MOD_OPEN
      if (refused.empty()) refused = Refusal([&] { a.Dispatch(MOD_NOTIFY, 0, 0, nullptr, 0.0f); });
    };
    a.Open();
    EXPECT_EQ(refused, "MOD_NOTIFY from within another call into the audio-side half: one call at a time");
  }
  Session s(p, HostConfig{}, true);
  ASSERT_TRUE(s.Gui());
  GuiInstance &g = *s.Gui();
  EXPECT_EQ(Refusal([&] { g.MouseDown(10, 10, 0); }),
            "GUIOP_MOUSE_DOWN before GUIOP_OPEN: the GUI-side half is not open yet");
  s.Open();
  EXPECT_EQ(Refusal([&] { g.Open(); }), "GUIOP_OPEN after GUIOP_OPEN: the GUI-side half takes it only before opening");
  std::string refused;
  g.on_send_to_audio = [&](int32_t, const void *, int32_t) {
    if (refused.empty()) refused = Refusal([&] { g.Dispatch(GUIOP_CLOSE, 0, 0, nullptr, 0); });
  };
  s.SetPin(FindPin(s.Pins().Pins(), "Pitch Bend").index, PinValue::OfFloat(0.75f));  // the GUI half sends it on
  EXPECT_EQ(refused, "GUIOP_CLOSE from within another call into the GUI-side half: one call at a time");
  g.on_send_to_audio = nullptr;
  EXPECT_EQ(g.Dispatch(GUIOP_CLOSE, 0, 0, nullptr, 0), 1);
  EXPECT_EQ(Refusal([&] { g.MouseUp(10, 10, 0); }), "GUIOP_MOUSE_UP after GUIOP_CLOSE: the GUI-side half is gone");
}

// The store decides how a value is written: a text pin takes the text.
TEST(PinStoreWrites, EachTypeTakesItsOwnPart) {
  PinDescription text, real, choice;
  text.index = 0, text.data_type = DT_STRING;
  real.index = 1, real.data_type = DT_REAL32;
  choice.index = 2, choice.data_type = DT_CHOICE;
  PinStore store({text, real, choice});
  int changes = 0;
  store.on_change = [&](int) { ++changes; };
  PinValue v;
  v.text = "abc";
  EXPECT_TRUE(store.Set(0, v));
  EXPECT_EQ(store.Text(0), "abc");
  EXPECT_TRUE(store.SetNumber(1, 7, 0.5f));
  EXPECT_EQ(store.Float(1), 0.5f);
  EXPECT_TRUE(store.SetNumber(2, 7, 0.5f));
  EXPECT_EQ(store.Bits(2), 7);
  EXPECT_FALSE(store.Set(0, v)) << "the same text is no change";
  EXPECT_EQ(changes, 3);
}

}  // namespace
