// The entry points as a foreign host calls them: the process function and
// the event entry in both 32-bit calling forms, and every entry in whatever
// FPU state the host leaves.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/core/call_forms.h"
#include "host/core/fpu_state.h"
#include "se_sdk2/SEGUI_base.h"
#include "se_sdk2/SEModule_base.h"
#include "tests/support/fake_host.h"

using semhost::CallForm;
using semhost::FpuState;

namespace {

// Records what each entry saw: the object, the arguments, the FPU state.
class Probe : public SEModule_base {
 public:
  using SEModule_base::SEModule_base;
  const void *seen_this = nullptr;
  int seen_offset = -1, seen_count = -1;
  const ModuleEvent *seen_event = nullptr;
  FpuState seen_fpu;

  // Installing Process here, after the base class has opened, is what gives the record a process
  // function to call. The tests go through that record pointer and never call Process directly.
  void Open() override {
    SEModule_base::Open();
    SetProcessFunction<&Probe::Process>();
  }
  // The FPU state is read inside the body, so it is the state module code really runs in, after
  // whatever the entry did on the way in.
  void Process(int offset, int count) {
    seen_this = this;
    seen_offset = offset;
    seen_count = count;
    seen_fpu = semhost::ReadFpuState();
  }
  void HandleEvent(ModuleEvent *e) override {
    seen_this = this;
    seen_event = e;
    seen_fpu = semhost::ReadFpuState();
  }
  // A notification brings no arguments to check, so this override records the FPU state alone.
  void OnNotify() override { seen_fpu = semhost::ReadFpuState(); }
};

class GuiProbe : public SEGUI_base {
 public:
  using SEGUI_base::SEGUI_base;
  FpuState seen_fpu;
  void MouseDown(void *, int, GuiPoint) override { seen_fpu = semhost::ReadFpuState(); }
};

// The stack form is in the list on any build and the member form joins it where the build has one,
// so the loops over this list still test something elsewhere.
std::vector<CallForm> Forms() {
  std::vector<CallForm> forms = {CallForm::Stack};
  if (semhost::HasMemberForm()) forms.push_back(CallForm::Member);
  return forms;
}

struct EntryForms : ::testing::Test {
  // Must stay declared before m: the FakeHost constructor sets FakeHost::current, which Callback
  // dereferences without a null check, and members are initialised in declaration order.
  FakeHost host;
  // Nothing in the fixture deletes the module. The MOD_CLOSE sent by TearDown is its last use, so
  // neither m nor r may be touched after that.
  Probe *m = new Probe(&FakeHost::Callback, 5);
  ModuleRecord *r = m->Record();
  void SetUp() override {
    // The clock is set before opening and equals the time stamped on the events below, so an event
    // never disagrees with the host's clock.
    host.clock = 100;
    r->dispatcher(r, MOD_OPEN, 0, 0, nullptr, 0.0f);
  }
  void TearDown() override { r->dispatcher(r, MOD_CLOSE, 0, 0, nullptr, 0.0f); }
};

TEST_F(EntryForms, ProcessCallsReachTheObjectWithTheirArgumentsEitherWay) {
  ASSERT_EQ(r->process_function, m->ProcessFunction().code);
  // The offsets up to the largest a member-form call can carry.
  const struct { int offset, count; } cases[] = {{0, 1}, {1, 16}, {1023, 1}, {4095, 4096}, {65535, 7}};
  for (const CallForm form : Forms()) {
    for (const auto &c : cases) {
      // Cleared for each case, or a call that never arrived would pass on the pointer left by the
      // case before.
      m->seen_this = nullptr;
      EXPECT_EQ(semhost::CheckedProcessCall(form, r->process_function, r->object, c.offset, c.count), "")
          << semhost::CallFormName(form) << " offset " << c.offset;
      EXPECT_EQ(m->seen_this, r->object);
      EXPECT_EQ(m->seen_offset, c.offset);
      EXPECT_EQ(m->seen_count, c.count);
    }
  }
}

TEST_F(EntryForms, EventsReachTheObjectEitherWayWhateverTheyCarry) {
  // Under the member form the first stack word is the event: even one that
  // carries the record's magic or points at the object is not taken for it.
  const ModuleEvent events[] = {
      {100, EV_MIDI, 0x00403C90, 0, 3, 0},
      {100, 99, static_cast<int32_t>(SE_AUDIO_MAGIC), 1, 0, 0},
      {100, 99, static_cast<int32_t>(SE_AUDIO_MAGIC), 1, reinterpret_cast<intptr_t>(r->object),
       reinterpret_cast<intptr_t>(r->object)},
      {100, EV_PIN_UPDATE, PIN_STREAMING, 0, 7, reinterpret_cast<intptr_t>(r)},
  };
  for (const CallForm form : Forms()) {
    for (const auto &e : events) {
      // The entry takes a non-const pointer, so it gets a copy of the table row. Comparing the
      // address afterwards shows that the event was handed on as the same object.
      ModuleEvent copy = e;
      m->seen_event = nullptr;
      EXPECT_EQ(semhost::CheckedEventCall(form, r->event_function, r->object, &copy), "")
          << semhost::CallFormName(form) << " value_a " << e.value_a;
      EXPECT_EQ(m->seen_this, r->object);
      EXPECT_EQ(m->seen_event, &copy);
    }
  }
}

#if defined(__i386__)
// Entries that break the calling rules, for the host's watch on them.
extern "C" void se_test_clobbers(void *, int32_t, int32_t) asm("se_test_clobbers");
// The asm label fixes the symbol's exact name, so the declaration links to the label defined in
// the assembly block below.
extern "C" void se_test_pops(void *, int32_t, int32_t) asm("se_test_pops");
// EBX and EDI belong to the caller in the 32-bit conventions, and the first routine overwrites
// both without saving them. The second pops 8 bytes of arguments on return, which is the callee's
// duty in one form and the caller's in the other.
asm(R"(
  .text
se_test_clobbers:
  movl $1, %ebx
  movl $2, %edi
  ret
se_test_pops:
  ret $8
)");

TEST(WatchedCalls, ReportEachBrokenRule) {
  // The same popping entry is wrong in one form and right in the other. With the object in a
  // register, offset and count are two 4-byte words on the stack, so popping 8 is correct; in the
  // stack form the caller removes the arguments itself, and the pointer ends 8 bytes too high.
  const struct {
    SeProcessFunction entry;
    CallForm form;
    const char *problem;
  } cases[] = {
      {&se_test_clobbers, CallForm::Stack,
       "EBX changed (0x00000001, was 0x5EB0B0B1); EDI changed (0x00000002, was 0x5ED1ED13)"},
      {&se_test_pops, CallForm::Stack, "stack pointer +8 bytes off"},
      {&se_test_pops, CallForm::Member, ""},
  };
  for (const auto &c : cases)
    EXPECT_EQ(semhost::CheckedProcessCall(c.form, c.entry, nullptr, 0, 1), c.problem) << semhost::CallFormName(c.form);
}
#endif

// What a host may leave: other x87 precisions and roundings, other MXCSR
// roundings, flush-to-zero and denormals-are-zero.
const FpuState kHostStates[] = {
    {0x037F, 0x1F80}, {0x007F, 0x1F80}, {0x027F, 0x1F80}, {0x0F7F, 0x7F80},
    {0x047F, 0x3F80}, {0x0B7F, 0x9FC0}, {0x0272, 0x1F00}, {0x037F, 0x5FC0},
};

TEST(FpuState, EveryEntryRunsInTheModulesStateAndGivesTheHostItsOwnBack) {
  if (!semhost::HasFpuState()) GTEST_SKIP() << "no x87 or SSE state";
  FakeHost host;
  Probe *m = new Probe(&FakeHost::Callback, 5);
  ModuleRecord *r = m->Record();
  r->dispatcher(r, MOD_OPEN, 0, 0, nullptr, 0.0f);
  GuiProbe *g = new GuiProbe(&FakeHost::Callback, 6);
  GuiRecord *gr = g->Record();
  GuiMouseContext context{100, 50};
  // Time 0 matches the host's clock, which this test leaves at 0.
  ModuleEvent e{0, 99, 0, 0, 0, 0};
  const FpuState wanted;  // x87 0x037F, MXCSR 0x1F80
  // The test's own state, put back before any assertion or string code runs.
  const FpuState before = semhost::ReadFpuState();
  const struct {
    const char *entry;
    void (*call)(ModuleRecord *, GuiRecord *, GuiMouseContext *, ModuleEvent *);
  } entries[] = {
      {"process",
       [](ModuleRecord *r, GuiRecord *, GuiMouseContext *, ModuleEvent *) { r->process_function(r->object, 0, 1); }},
      {"event",
       [](ModuleRecord *r, GuiRecord *, GuiMouseContext *, ModuleEvent *e) { r->event_function(r->object, e); }},
      {"dispatcher", [](ModuleRecord *r, GuiRecord *, GuiMouseContext *,
                        ModuleEvent *) { r->dispatcher(r, MOD_NOTIFY, 0, 0, nullptr, 0.0f); }},
      {"GUI dispatcher", [](ModuleRecord *, GuiRecord *gr, GuiMouseContext *c,
                            ModuleEvent *) { gr->dispatcher(gr, GUIOP_MOUSE_DOWN, 1, 1, c, 0); }},
  };
  for (const FpuState &host_state : kHostStates) {
    for (const auto &entry : entries) {
      // Zero matches neither wanted word under the masks below, so an entry that never reached its
      // handler fails instead of passing on an old reading.
      m->seen_fpu = g->seen_fpu = FpuState{0, 0};
      // Keep the stretch from here to the restoring write down to the call and the read: anything
      // else placed there would run under the host's odd rounding or unmasked exceptions.
      semhost::WriteFpuState(host_state);
      entry.call(r, gr, &context, &e);
      const FpuState after = semhost::ReadFpuState();
      semhost::WriteFpuState(before);
      // The GUI entry records into g, the other three into m.
      const FpuState seen = std::string(entry.entry) == "GUI dispatcher" ? g->seen_fpu : m->seen_fpu;
      const std::string where = std::string(entry.entry) + " under " + semhost::DescribeFpuState(host_state);
      // The mask keeps the exception masks, precision and rounding fields and drops the remaining
      // bits: 0x037F becomes 0x033F.
      EXPECT_EQ(seen.x87 & 0x0F3F, wanted.x87 & 0x0F3F) << where;
      // The low six MXCSR bits are sticky exception flags that arithmetic may raise, so they are
      // left out. Denormals-are-zero, bit 6, is still compared.
      EXPECT_EQ(seen.mxcsr & ~0x3Fu, wanted.mxcsr) << where;
      EXPECT_EQ(after.x87 & 0x0F3F, host_state.x87 & 0x0F3F) << where;
      EXPECT_EQ(after.mxcsr & ~0x3Fu, host_state.mxcsr & ~0x3Fu) << where;
    }
  }
  gr->dispatcher(gr, GUIOP_CLOSE, 0, 0, nullptr, 0);
  r->dispatcher(r, MOD_CLOSE, 0, 0, nullptr, 0.0f);
}

}  // namespace
