// The GUI-side framework: record, dispatcher routing, the shared pin
// reference and the host-callback wrappers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/support/fake_host.h"
#include "se_sdk2/SEGUI_base.h"

namespace {

// Each override appends one line of text to a trace, so a test can compare the whole vector to
// learn which virtual the dispatcher picked, in what order, and how it mapped the record's raw
// arguments onto parameters. An override that logged nothing would look the same as an ignored
// opcode.
class TestGui : public SEGUI_base {
 public:
  using SEGUI_base::SEGUI_base;
  ~TestGui() override { log->push_back("destructor"); }
  // Points at the object's own vector unless a test redirects it. The destructor writes through it
  // too, so a test that wants to read the trace after the object is gone must aim it at a vector
  // outside the object.
  std::vector<std::string> *log = &own_log;
  std::vector<std::string> own_log;
  GuiPinRef seen_pin{};

  void Open(bool flag) override { log->push_back(std::string("open ") + (flag ? "true" : "false")); }
  void Close() override { log->push_back("close"); }
  void MouseDown(void *, int flags, GuiPoint p) override { Mouse("down", flags, p); }
  void MouseUp(void *, int flags, GuiPoint p) override { Mouse("up", flags, p); }
  void MouseMove(void *, int flags, GuiPoint p) override { Mouse("move", flags, p); }
  void ReceiveFromAudio(int id, int size, void *) override {
    log->push_back("audio " + std::to_string(id) + " " + std::to_string(size));
  }
  void PinChanged(GuiPinRef *pin) override {
    // Copies the contents rather than keeping the pointer, because the pin reference is shared and
    // a later GetPin on any instance overwrites it.
    seen_pin = *pin;
    log->push_back("pin " + std::to_string(pin->index));
  }
  void GuiOp8(void *) override { log->push_back("op8"); }
  void GuiOp11(int i) override { log->push_back("op11 " + std::to_string(i)); }

 private:
  void Mouse(const char *what, int flags, GuiPoint p) {
    log->push_back(std::string(what) + " " + std::to_string(flags) + " " + std::to_string(p.x) + "," +
                   std::to_string(p.y));
  }
};

// Answers pin reads the way the reference host does.
struct PinHost : FakeHost {
  std::u16string wide;
  int32_t wide_count = -1;  // <0: the text's length plus the terminator
  const char *text = "hello";
  static se_result_t SE_CDECL Callback(void *record, int32_t op, int32_t index, int32_t value, void *ptr, float opt) {
    // The callback receives only the record, so the host is found through the static current
    // pointer. The downcast is valid only while the live host really is a PinHost.
    auto &h = static_cast<PinHost &>(*FakeHost::current);
    // Logged before the switch, so operations that fall to the default are recorded as well.
    h.calls.push_back({record, op, index, value, ptr, opt});
    switch (op) {
      case GUIHOST_GET_PIN_VALUE: {
        // -70000 does not fit in 16 bits; a read cut to a short would give -4464 and fail the
        // test.
        const int32_t v = index == 1 ? -70000 : 0x3F000000;  // an int, and 0.5f's bits
        std::memcpy(ptr, &v, 4);
        return 0;
      }
      case GUIHOST_GET_PIN_TEXT:
        // The text pointer travels in the result itself, so the result type has to be wide enough
        // for a pointer.
        return reinterpret_cast<se_result_t>(h.text);
      case GUIHOST_GET_PIN_WIDE_TEXT: {
        const int32_t n = h.wide_count >= 0 ? h.wide_count : static_cast<int32_t>(h.wide.size() + 1);
        // A null pointer is the size query: the count is returned and nothing is written.
        if (!ptr) return n;
        auto *out = static_cast<char16_t *>(ptr);
        // Fills exactly as many units as the caller asked for. Positions past the text become
        // zero, which is where the terminator comes from, and the text is never indexed beyond its
        // end.
        for (int32_t i = 0; i < value; ++i) out[i] = i < static_cast<int32_t>(h.wide.size()) ? h.wide[i] : 0;
        return n;
      }
      case GUIHOST_GET_CAPTURE:
        return 1;
      default:
        return 0;
    }
  }
};

TEST(GuiBase, FreshRecordReadsAsLaidOut) {
  FakeHost host;
  TestGui g(&FakeHost::Callback, 1234);
  const GuiRecord *r = g.Record();
  EXPECT_EQ(r->magic, 0x5345504Du);
  EXPECT_EQ(r->version, 1);
  EXPECT_NE(r->dispatcher, nullptr);
  EXPECT_EQ(r->host_handle, 1234);
  // The inner cast matters: the record holds the address of the SEGUI_base part, and a void
  // pointer must be turned back into the same type it was made from.
  EXPECT_EQ(r->object, static_cast<void *>(static_cast<SEGUI_base *>(&g)));
  for (int w : r->reserved) EXPECT_EQ(w, 0);
  EXPECT_TRUE(host.calls.empty());
}

TEST(GuiBase, DispatcherRouting) {
  FakeHost host;
  TestGui g(&FakeHost::Callback, 1);
  GuiRecord *r = g.Record();
  int payload = 3;
  // One row is one dispatcher call with its expected result and trace. The meaning of the
  // arguments depends on the opcode: for mouse rows index and value are x and y and opt holds the
  // flags, while for GUIOP_FROM_AUDIO index is the size and value the id, so 4 and 888 log as
  // "audio 888 4". Only index 1 opens with true. An empty trace means that no logged override ran.
  struct Case {
    int opcode, index, value, opt;
    se_result_t result;
    std::vector<std::string> log;
  } cases[] = {
      {GUIOP_OPEN, 1, 0, 0, 0, {"open true"}},
      {GUIOP_OPEN, 0, 0, 0, 0, {"open false"}},
      {GUIOP_OPEN, 2, 0, 0, 0, {"open false"}},
      {GUIOP_OPEN, -1, 0, 0, 0, {"open false"}},
      {GUIOP_MOUSE_DOWN, 30, 12, 4, 0, {"down 4 30,12"}},
      {GUIOP_MOUSE_UP, -5, 7, 8, 0, {"up 8 -5,7"}},
      {GUIOP_MOUSE_MOVE, 1, 2, 0x0C, 0, {"move 12 1,2"}},
      {GUIOP_FROM_AUDIO, 4, 888, 0, 0, {"audio 888 4"}},
      {GUIOP_PIN_CHANGED, 7, 0, 0, 0, {"pin 7"}},
      {GUIOP_8, 0, 0, 0, 0, {"op8"}},
      {GUIOP_10, 0, 0, 0, 0, {}},
      {GUIOP_11, 9, 0, 0, 0, {"op11 9"}},
      {GUIOP_2, 1, 1, 0, 0, {}},
      {GUIOP_9, 1, 1, 0, 0, {}},
      {GUIOP_12, 1, 1, 0, 0, {}},
      {13, 1, 1, 1, 0, {}},
      {1000, 1, 1, 1, 0, {}},
      {-1, 1, 1, 1, 0, {}},
  };
  for (const auto &c : cases) {
    // Without this each row would also be compared against the traces of the rows before it.
    g.own_log.clear();
    EXPECT_EQ(r->dispatcher(r, c.opcode, c.index, c.value, &payload, c.opt), c.result) << c.opcode;
    EXPECT_EQ(g.own_log, c.log) << "opcode " << c.opcode;
  }
  // Only the GUIOP_PIN_CHANGED row writes seen_pin, so its copy is still there after the loop.
  EXPECT_EQ(g.seen_pin.index, 7);
  EXPECT_EQ(g.seen_pin.module, &g);
}

TEST(GuiBase, CloseRunsCloseThenTheDestructor) {
  FakeHost host;
  std::vector<std::string> log;
  // On the heap because GUIOP_CLOSE destroys the object; there must be no delete here, and g is
  // not used after the dispatch.
  auto *g = new TestGui(&FakeHost::Callback, 1);
  g->log = &log;
  GuiRecord *r = g->Record();
  EXPECT_EQ(r->dispatcher(r, GUIOP_CLOSE, 0, 0, nullptr, 0), 1);
  EXPECT_EQ(log, (std::vector<std::string>{"close", "destructor"}));
}

TEST(GuiBase, OneSharedPinReference) {
  FakeHost host;
  TestGui a(&FakeHost::Callback, 1), b(&FakeHost::Callback, 2);
  GuiPinRef *first = a.GetPin(3);
  // This call rewrites the reference that a handed out, replacing index 3 and module a. A returned
  // pointer is therefore good only until the next GetPin on any instance.
  GuiPinRef *second = b.GetPin(5);
  EXPECT_EQ(first, second);
  EXPECT_EQ(first->index, 5);
  EXPECT_EQ(first->module, &b);
}

TEST(GuiBase, PinAccessorsAndWrappersCallTheHost) {
  PinHost host;
  TestGui g(&PinHost::Callback, 1);
  EXPECT_EQ(g.GetPin(1)->GetInt(), -70000) << "all 32 bits";
  EXPECT_EQ(g.GetPin(2)->GetFloat(), 0.5f);
  g.GetPin(4)->SetInt(9);
  g.GetPin(5)->SetFloat(0.25f);
  // A named string, so it is still alive when the recorded text pointer is read further down.
  const std::string empty;
  g.GetPin(6)->SetText(empty);
  EXPECT_EQ(g.GetPin(7)->GetText(), "hello");
  int ctx[2] = {140, 50};
  g.CaptureMouse(ctx);
  g.ReleaseMouse(ctx);
  EXPECT_TRUE(g.HasMouseCapture(ctx));
  EXPECT_EQ(g.CallHost8(3, 4, ctx), 0);

  // Calls are kept in order, so SetInt is entry 0 and SetFloat entry 1. Using at() makes a missing
  // call throw and fail the test instead of reading past the end.
  const auto set_int = host.Calls(GUIHOST_SET_PIN_VALUE).at(0);
  EXPECT_EQ(set_int.record, g.Record()) << "the record, never the object";
  EXPECT_EQ(set_int.index, 4);
  EXPECT_EQ(set_int.value, 9);
  EXPECT_EQ(set_int.opt, 0.0f);
  const auto set_float = host.Calls(GUIHOST_SET_PIN_VALUE).at(1);
  // An int travels in value and a float in opt, with the other one left at zero.
  EXPECT_EQ(set_float.value, 0);
  EXPECT_EQ(set_float.opt, 0.25f);
  const auto text = host.Calls(GUIHOST_SET_PIN_TEXT).at(0);
  ASSERT_NE(text.ptr, nullptr) << "an empty text is a pointer to a zero byte";
  EXPECT_EQ(*static_cast<char *>(text.ptr), '\0');
  for (int op : {GUIHOST_SET_CAPTURE, GUIHOST_RELEASE_CAPTURE, GUIHOST_GET_CAPTURE})
    EXPECT_EQ(host.Calls(op).at(0).ptr, ctx) << op;
  const auto op8 = host.Calls(GUIHOST_8).at(0);
  EXPECT_EQ(op8.index, 3);
  EXPECT_EQ(op8.value, 4);
}

TEST(GuiBase, WideText) {
  PinHost host;
  TestGui g(&PinHost::Callback, 1);
  host.wide = u"Oct\u00e9";
  EXPECT_EQ(g.GetPin(9)->GetWideText(), u"Oct\u00e9");
  const auto calls = host.Calls(GUIHOST_GET_PIN_WIDE_TEXT);
  // The first call asks for the count with a null pointer, the second fetches the text. Four
  // characters plus the terminator make the 5 that the second call passes.
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].ptr, nullptr);
  EXPECT_EQ(calls[1].value, 5) << "the count includes the terminator";
  host.wide.clear();
  // A count of 1 is the terminator alone and has to come back as an empty string.
  host.wide_count = 1;
  EXPECT_EQ(g.GetPin(9)->GetWideText(), u"");
}

#if SE_CONTRACTS_ON
TEST(GuiBaseDeathTest, NoCallbackIsABrokenPrecondition) {
  // Construction without a callback is allowed; the contract is checked only once something needs
  // the host. EXPECT_DEATH runs its statement in a child process, so g is intact afterwards.
  TestGui g(nullptr, 1);
  EXPECT_DEATH(g.GetPin(1)->SetInt(1), "seaudioMaster");
}
#endif

}  // namespace
