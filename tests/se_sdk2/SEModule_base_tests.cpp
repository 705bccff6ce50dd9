// The audio-side framework: record, dispatcher, process functions, pins,
// pin building and timed events, driven through the record as a host would.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/support/fake_host.h"
#include "se_sdk2/SEModule_base.h"
#include "se_sdk2/se_pin_table.h"

namespace {

// A module whose pin list and overrides are set by each test.
class TestModule : public SEModule_base {
 public:
  TestModule(SeHostCallback cb, int32_t handle) : SEModule_base(cb, handle) {}
  ~TestModule() override {
    ++destroyed;
    if (outlives) outlives->push_back("destroyed");
  }

  std::vector<SEPinProperties> descriptions;
  std::vector<std::string> log;
  // Static, so it can be read after an instance is gone. It keeps growing from test to test, which
  // is why a test compares it with a value taken beforehand.
  static inline int destroyed = 0;
  std::vector<std::string> *outlives = nullptr;  // a trace that survives the object
  int process_offset = -1, process_count = -1;
  int calls_a = 0, calls_v = 0;

  bool GetPinProperties(int index, SEPinProperties *props) override {
    // On a bad index the caller's record is left exactly as it was. The ReadPinProperties test
    // relies on this to show who cleared the record.
    if (index < 0 || index >= static_cast<int>(descriptions.size())) return false;
    *props = descriptions[index];
    return true;
  }
  void PinStateChanged(SEPin *pin) override {
    log.push_back("pin " + std::to_string(pin->m_index) + " state " + std::to_string(pin->m_state));
  }
  void Open() override {
    // Logged before the base runs, and the base call keeps the framework's own opening work in the
    // path under test.
    log.push_back("open");
    SEModule_base::Open();
  }
  void BeforeClose() override {
    log.push_back("before close");
    // The second trace is needed because log is a member and disappears with the object.
    if (outlives) outlives->push_back("before close");
  }
  void OnNotify() override { log.push_back("notify"); }
  void OnNotifyIndex(int i) override { log.push_back("notify " + std::to_string(i)); }
  void MidiReceived(unsigned t, int msg, short extra) override {
    log.push_back("midi " + std::to_string(t) + " " + std::to_string(msg) + " " + std::to_string(extra));
  }
  void GuiMessageReceived(int id, int size, void *data) override {
    log.push_back("gui " + std::to_string(id) + " " + std::to_string(size));
    // Keeps only the pointer, so a test can check that the same address arrived; the data is not
    // read.
    last_gui_data = data;
  }
  void *last_gui_data = nullptr;

  void ProcessA(int offset, int count) {
    process_offset = offset;
    process_count = count;
  }
  void ProcessB(int, int) {}
  void MemberA() { ++calls_a; }
  virtual void MemberV() { ++calls_v; }
};

class DerivedModule : public TestModule {
 public:
  using TestModule::TestModule;
  // Adds 100 where the base version adds 1, so the total tells which of the two bodies ran.
  void MemberV() override { calls_v += 100; }
};

struct Fixture : ::testing::Test {
  FakeHost host;
  // On the heap because MOD_CLOSE destroys the module. Members are initialised in declaration
  // order, so the host exists before the module, and the module before its record is fetched.
  TestModule *m = new TestModule(&FakeHost::Callback, 77);
  ModuleRecord *r = m->Record();
  void TearDown() override {
    // Closing through the dispatcher is what frees the module. A test that has closed it already
    // must set m to null, or this would use a destroyed object.
    if (m) r->dispatcher(r, MOD_CLOSE, 0, 0, nullptr, 0.0f);
  }
  se_result_t Dispatch(int op, int index = 0, int value = 0, void *ptr = nullptr, float opt = 0) {
    return r->dispatcher(r, op, index, value, ptr, opt);
  }
  // Static, so tests outside the fixture can use it as well. The record starts zeroed, which
  // leaves the fields not set here, such as the default text, null.
  static SEPinProperties Pin(int dir, int type, int flags = 0, void *addr = nullptr) {
    SEPinProperties p{};
    p.value_address = addr;
    p.direction = dir;
    p.data_type = type;
    p.pin_name = "p";
    p.flags = flags;
    return p;
  }
};

TEST_F(Fixture, FreshRecordReadsAsLaidOut) {
  EXPECT_EQ(r->magic, 0x5345504Cu);
  EXPECT_EQ(r->version, 1);
  EXPECT_EQ(r->host_handle, 77);
  EXPECT_EQ(r->object, static_cast<void *>(static_cast<SEModule_base *>(m)));
  EXPECT_EQ(r->reserved0, 0);
  EXPECT_NE(r->dispatcher, nullptr);
  EXPECT_NE(r->process_function, nullptr);
  EXPECT_NE(r->event_function, nullptr);
  for (int w : r->reserved1) EXPECT_EQ(w, 0);
  // These are the values a module reports before the host has sent MOD_SET_SAMPLE_RATE or
  // MOD_SET_BLOCK_SIZE.
  EXPECT_EQ(r->sample_rate, 44100.0f);
  EXPECT_EQ(r->block_size, 1024);
  EXPECT_EQ(m->ProcessFunction().code, r->process_function);
  EXPECT_TRUE(host.calls.empty()) << "construction makes no host call";
  r->process_function(r->object, 0, 16);  // the base's process function does nothing
}

TEST_F(Fixture, DispatcherResultsAndRouting) {
  // One row is one call with its expected result and trace. MOD_NOTIFY calls OnNotify for each
  // index tried, and OnNotifyIndex in addition for 3 but not for 0 or -2. MOD_GUI_MESSAGE carries
  // the size in index and the id in value, so 4 and 500 log as "gui 500 4". The numbered rows at
  // the end must return 0 and log nothing.
  struct Case {
    int opcode, index, value;
    se_result_t result;
    std::vector<std::string> log;
  } cases[] = {
      {MOD_OPEN, 0, 0, 0, {"open"}},
      {MOD_SET_SAMPLE_RATE, 0, 0, 0, {}},
      {MOD_SET_BLOCK_SIZE, 0, 256, 0, {}},
      {MOD_NOTIFY, 0, 0, 0, {"notify"}},
      {MOD_NOTIFY, -2, 0, 0, {"notify"}},
      {MOD_NOTIFY, 3, 0, 0, {"notify", "notify 3"}},
      {MOD_GUI_MESSAGE, 4, 500, 0, {"gui 500 4"}},
      {4, 1, 1, 0, {}},
      {5, 1, 1, 0, {}},
      {7, 1, 1, 0, {}},
      {9, 1, 1, 0, {}},
      {10, 1, 1, 0, {}},
      {11, 1, 1, 0, {}},
      {14, 1, 1, 0, {}},
      {100, 1, 1, 0, {}},
      {-1, 1, 1, 0, {}},
  };
  int payload = 5;
  for (const auto &c : cases) {
    m->log.clear();
    // The same payload and 48000 go to every row, whether or not the opcode uses them.
    EXPECT_EQ(Dispatch(c.opcode, c.index, c.value, &payload, 48000.0f), c.result) << c.opcode;
    EXPECT_EQ(m->log, c.log) << "opcode " << c.opcode << " index " << c.index;
  }
  EXPECT_EQ(m->last_gui_data, &payload);
  EXPECT_EQ(r->sample_rate, 48000.0f);
  EXPECT_EQ(m->SampleRate(), 48000.0f);
  // The rows after MOD_SET_BLOCK_SIZE pass a value of 0, 1 or 500, so a 256 still standing here
  // shows that none of them touched the block size.
  EXPECT_EQ(r->block_size, 256);
  EXPECT_EQ(m->BlockSize(), 256);
}

TEST_F(Fixture, CloseRunsBeforeCloseThenDestroys) {
  const int before = TestModule::destroyed;
  std::vector<std::string> trace;
  // Has to be set before the close, since both entries are written while the module is being torn
  // down.
  m->outlives = &trace;
  EXPECT_EQ(Dispatch(MOD_CLOSE), 1);
  EXPECT_EQ(TestModule::destroyed, before + 1);
  EXPECT_EQ(trace, (std::vector<std::string>{"before close", "destroyed"}));
  // The module is gone, so TearDown must not close it a second time.
  m = nullptr;
}

TEST_F(Fixture, ProcessMemberInfoIsSharedAndNamesTheAsker) {
  TestModule other(&FakeHost::Callback, 78);
  const se_result_t a = Dispatch(MOD_GET_PROCESS_MEMBER);
  // The result is an address carried as an integer.
  const auto *info = reinterpret_cast<const ProcessMemberInfo *>(a);
  EXPECT_EQ(info->one, 1);
  // A pointer to member function takes two pointer-sized words here, that is 16 bytes on a 64-bit
  // build and 8 on a 32-bit one.
  EXPECT_EQ(info->member_size, static_cast<int32_t>(2 * sizeof(void *)));
  EXPECT_EQ(info->layout_code, 1002);
  // Saved by value now, because the next request overwrites the structure that info points to.
  const void *first = info->member;
  const se_result_t b = other.Record()->dispatcher(other.Record(), MOD_GET_PROCESS_MEMBER, 0, 0, nullptr, 0.0f);
  EXPECT_EQ(a, b);
  // Read through the old pointer on purpose: it is the same memory, and it now names the member of
  // the other module. A host must use the answer before asking another module.
  EXPECT_NE(info->member, first);
  // The stored member's code word is what the record calls.
  SeProcessFunction code;
  // Copies only the first word of the member pointer, which holds the code address of a
  // non-virtual function.
  std::memcpy(&code, info->member, sizeof code);
  EXPECT_EQ(code, other.Record()->process_function);
}

TEST_F(Fixture, SetProcessFunctionNotifiesOnlyOnChange) {
  // Differs from the process function the constructor installed, so it counts as a change and the
  // host is told once.
  m->SetProcessFunction<&TestModule::ProcessA>();
  EXPECT_EQ(host.Calls(HOST_PROCESS_FUNCTION_CHANGED).size(), 1u);
  m->SetProcessFunction<&TestModule::ProcessA>();
  EXPECT_EQ(host.Calls(HOST_PROCESS_FUNCTION_CHANGED).size(), 1u) << "already current";
  // The host calls the record's entry as a plain (object, offset, count) function.
  r->process_function(r->object, 16, 64);
  EXPECT_EQ(m->process_offset, 16);
  EXPECT_EQ(m->process_count, 64);
  // A different member again, so a second notification is due and the record's entry has to
  // follow.
  m->SetProcessFunction<&TestModule::ProcessB>();
  EXPECT_EQ(host.Calls(HOST_PROCESS_FUNCTION_CHANGED).size(), 2u);
  EXPECT_EQ(r->process_function, m->ProcessFunction().code);
  const auto c = host.Calls(HOST_PROCESS_FUNCTION_CHANGED)[0];
  EXPECT_EQ(c.record, r);
  EXPECT_EQ(c.index, 0);
  EXPECT_EQ(c.ptr, nullptr);
}

TEST(NoHostCallback, ServicesYieldZeroAndOpenBuildsNothing) {
  TestModule m(nullptr, 1);
  // With a description in place, the pin count of 0 below comes from the missing host and not from
  // an empty list.
  m.descriptions = {Fixture::Pin(DR_INPUT, DT_REAL32)};
  EXPECT_EQ(m.SampleClock(), 0u);
  EXPECT_EQ(m.CallHost(HOST_GET_PIN_COUNT, 0, 0, nullptr, 0.0f), 0);
  m.SetProcessFunction<&TestModule::ProcessA>();  // no host to tell
  EXPECT_EQ(m.Record()->process_function, m.ProcessFunction().code);
  m.Record()->dispatcher(m.Record(), MOD_OPEN, 0, 0, nullptr, 0.0f);
  EXPECT_EQ(m.PinCount(), 0);
  m.AddEvent(0, EV_MIDI, 1, 2, 0);  // sends nothing, and does not crash
}

// --- pins ---------------------------------------------------------------------

TEST_F(Fixture, PinSetUpByDataType) {
  float samples[8] = {};
  host.buffer = samples;
  // For each type, own_storage says whether the value pointer aims at the pin's own storage or
  // stays null, and asks_buffer whether set-up requests a buffer from the host. Only DT_FSAMPLE
  // does the latter. The bare numbers 3, 7 and 9 get neither.
  struct Case {
    int type;
    bool own_storage;
    bool asks_buffer;
  } cases[] = {
      {DT_CHOICE, true, false}, {DT_STRING, false, false}, {DT_MIDI_STREAM, false, false}, {3, false, false},
      {DT_SWITCH, true, false}, {DT_FSAMPLE, true, true},  {DT_REAL32, true, false},       {7, false, false},
      {DT_INT32, true, false},  {9, false, false},
  };
  for (const auto &c : cases) {
    host.calls.clear();
    // A new pin for each row, so no pointer or state is carried over from the previous type.
    SEPin pin;
    pin.SetUp(m, 3, c.type, nullptr);
    EXPECT_EQ(pin.m_value_ptr, c.own_storage ? static_cast<void *>(&pin.m_storage) : nullptr) << c.type;
    EXPECT_EQ(host.Calls(HOST_GET_PIN_BUFFER).size(), c.asks_buffer ? 1u : 0u) << c.type;
    EXPECT_EQ(pin.m_index, 3);
    EXPECT_EQ(pin.m_state, PIN_IDLE);
    if (c.type == DT_FSAMPLE) {
      EXPECT_EQ(pin.m_storage.buffer, samples);
      EXPECT_EQ(host.Calls(HOST_GET_PIN_BUFFER)[0].index, 3);
    } else if (c.own_storage) {
      EXPECT_EQ(pin.m_storage.integer, 0);
    }
  }
  // A value address is used as given, with no host request for any type.
  host.calls.clear();
  float *member = nullptr;
  SEPin pin;
  // DT_FSAMPLE is the telling choice, being the type that asks the host for a buffer when no
  // address is given.
  pin.SetUp(m, 0, DT_FSAMPLE, &member);
  EXPECT_EQ(pin.m_value_ptr, &member);
  EXPECT_TRUE(host.calls.empty());
}

TEST_F(Fixture, PinStatesReachTheModule) {
  SEPin pin;
  pin.SetUp(m, 2, DT_REAL32, nullptr);
  // The module is told while the state is still the new one, and only then does the pin fall back
  // to idle. That is why the log shows 1 although the pin reads PIN_IDLE right after.
  // PIN_STREAMING is not reset.
  pin.ReceiveState(PIN_CHANGED_ONCE);
  EXPECT_EQ(m->log.back(), "pin 2 state 1");
  EXPECT_EQ(pin.m_state, PIN_IDLE) << "a one-off change settles";
  pin.ReceiveState(PIN_STREAMING);
  EXPECT_EQ(m->log.back(), "pin 2 state 2");
  EXPECT_EQ(pin.m_state, PIN_STREAMING);
}

TEST_F(Fixture, PinRequestsCarryThePinNumber) {
  float samples[16];
  // Each sample holds its own position, so the value read back tells which position was used.
  for (int i = 0; i < 16; ++i) samples[i] = static_cast<float>(i);
  host.buffer = samples;
  host.clock = 105;
  host.buffer_clock = 100;
  SEPin pin;
  pin.SetUp(m, 1, DT_FSAMPLE, nullptr);
  // The position is the host clock less the clock the buffer starts at: 105 - 100 = 5, hence 5.0.
  EXPECT_EQ(pin.ReadSample(), 5.0f);
  // A time stamp equal to the current clock is accepted, and 107 on the next line is a later one;
  // an earlier stamp would break the contract.
  pin.SendMidi(105, 0x00643C90);
  pin.SendState(107, PIN_STREAMING);
  EXPECT_FALSE(pin.QueryHost());
  const auto midi = host.Calls(HOST_SEND_MIDI).at(0);
  EXPECT_EQ(midi.index, 1);
  EXPECT_EQ(midi.value, 0x00643C90);
  EXPECT_EQ(FakeHost::ClockOf(midi), 105u);
  const auto state = host.Calls(HOST_SET_PIN_STATE).at(0);
  EXPECT_EQ(state.index, 1);
  EXPECT_EQ(state.value, PIN_STREAMING);
  EXPECT_EQ(FakeHost::ClockOf(state), 107u);
  EXPECT_EQ(host.Calls(HOST_QUERY_PIN).at(0).index, 1);
}

// --- pin building ---------------------------------------------------------------

TEST_F(Fixture, OpenBuildsAudioSidePins) {
  // These serve as two distinct addresses to compare against; their int type need not match the
  // pin's data type.
  int a = 0, b = 0;
  const int gui = IO_UI_COMMUNICATION;
  // The position in expect is the pin number, not the description number. In the first case four
  // descriptions yield two pins, because the two GUI-only ones are skipped: description 1 becomes
  // pin 0 and description 3 becomes pin 1. A null address in expect stands for the pin's own
  // storage, and a type of -1 for a pin that was never set up.
  struct Case {
    const char *what;
    std::vector<SEPinProperties> pins;
    int count;
    // per pin number: data type, value address, or -1 when not set up
    std::vector<std::pair<int, void *>> expect;
  } cases[] = {
      {"GUI-only descriptions take no number",
       {Pin(DR_INPUT, DT_REAL32, gui), Pin(DR_INPUT, DT_REAL32, 0, &a), Pin(DR_INPUT, DT_SWITCH, gui),
        Pin(DR_OUT, DT_INT32, 0, &b)},
       2,
       {{DT_REAL32, &a}, {DT_INT32, &b}}},
      {"auto-repeat fills the rest from the last description",
       {Pin(DR_INPUT, DT_REAL32, 0, &a), Pin(DR_INPUT, DT_INT32, IO_AUTO_REPEAT, &b)},
       5,
       {{DT_REAL32, &a}, {DT_INT32, &b}, {DT_INT32, nullptr}, {DT_INT32, nullptr}, {DT_INT32, nullptr}}},
      {"a GUI-only last description never repeats",
       {Pin(DR_INPUT, DT_REAL32, 0, &a), Pin(DR_INPUT, DT_INT32, 0, &b), Pin(DR_INPUT, DT_INT32, IO_AUTO_REPEAT | gui)},
       5,
       {{DT_REAL32, &a}, {DT_INT32, &b}, {-1, nullptr}, {-1, nullptr}, {-1, nullptr}}},
      {"a dual GUI pin gets a pin object", {Pin(DR_INPUT, DT_REAL32, gui | IO_UI_DUAL, &a)}, 1, {{DT_REAL32, &a}}},
      {"a smaller host count cuts the list and repeats nothing",
       {Pin(DR_INPUT, DT_REAL32, 0, &a), Pin(DR_INPUT, DT_INT32, IO_AUTO_REPEAT, &b)},
       1,
       {{DT_REAL32, &a}}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh module for each case, so the pins come from a single opening.
    TestModule t(&FakeHost::Callback, 1);
    t.descriptions = c.pins;
    // Must be set before MOD_OPEN, since the number of pins follows the host's answer.
    host.pin_count = c.count;
    t.Record()->dispatcher(t.Record(), MOD_OPEN, 0, 0, nullptr, 0.0f);
    // Stops here on a mismatch, because the loop indexes both the pins and expect up to this
    // count.
    ASSERT_EQ(t.PinCount(), c.count);
    for (int i = 0; i < c.count; ++i) {
      SEPin *p = t.GetPin(i);
      if (c.expect[i].first < 0) {
        EXPECT_FALSE(p->IsSetUp()) << i;
        continue;
      }
      EXPECT_EQ(p->m_module, &t) << i;
      EXPECT_EQ(p->m_index, i);
      EXPECT_EQ(p->m_datatype, c.expect[i].first) << i;
      // Repeated pins land in the own-storage branch: they copy the last description's type but
      // not its address, otherwise pins 1 to 4 of the second case would all share b.
      if (c.expect[i].second)
        EXPECT_EQ(p->m_value_ptr, c.expect[i].second) << i;
      else
        EXPECT_EQ(p->m_value_ptr, &p->m_storage) << i;
    }
  }
}

TEST_F(Fixture, NoPinArrayWithoutAPositiveCount) {
  m->descriptions = {Pin(DR_INPUT, DT_REAL32)};
  // A negative count has to behave like zero and not be taken as an array size.
  for (int count : {0, -3}) {
    host.pin_count = count;
    TestModule t(&FakeHost::Callback, 1);
    t.descriptions = m->descriptions;
    t.Record()->dispatcher(t.Record(), MOD_OPEN, 0, 0, nullptr, 0.0f);
    EXPECT_EQ(t.PinCount(), 0);
    // Aimed at pin 0, which does not exist here. The trace must therefore stay at "open", with no
    // pin entry.
    ModuleEvent e{0, EV_PIN_UPDATE, PIN_STREAMING, 0, 0, 0};
    t.Record()->event_function(t.Record()->object, &e);  // ignored
    EXPECT_EQ(t.log, std::vector<std::string>{"open"});
  }
}

// --- events ----------------------------------------------------------------------

TEST_F(Fixture, EventsReachPinsMidiAndMembers) {
  m->descriptions = {Pin(DR_INPUT, DT_REAL32), Pin(DR_INPUT, DT_REAL32), Pin(DR_INPUT, DT_REAL32),
                     Pin(DR_INPUT, DT_REAL32)};
  host.pin_count = 4;
  Dispatch(MOD_OPEN);
  // Drops the "open" entry, so the comparison below sees only what the events caused.
  m->log.clear();
  // Has to equal the time stamp of the events delivered next; event delivery has a contract that
  // the two match.
  host.clock = 40;
  // Takes the event by value, so the braced lists below become a real object whose address can be
  // passed on.
  const auto deliver = [&](ModuleEvent e) { r->event_function(r->object, &e); };
  // The fields run time stamp, type, value_a, value_b, target, link. A pin update therefore has
  // the new state in value_a and the pin number, here 2, in target.
  deliver({40, EV_PIN_UPDATE, PIN_STREAMING, 0, 2, 0});
  deliver({40, EV_PIN_UPDATE, PIN_STREAMING, 0, 7, 0});   // no pin 7: ignored
  deliver({40, EV_PIN_UPDATE, PIN_STREAMING, 0, -1, 0});  // ignored
  // The last MIDI argument is a short, so 0x18000 loses its top bit and arrives as 0x8000, which
  // is -32768. 0x90 shows in the log as 144.
  deliver({40, EV_MIDI, 0x90, 0x18000, 0, 0});
  deliver({40, 5, 0, 0, 0, 0});  // unknown type: nothing
  EXPECT_EQ(m->log, (std::vector<std::string>{"pin 2 state 2", "midi 40 144 -32768"}));

  // A member call goes out through the host and comes back at its clock.
  m->CallMemberAt(45, &TestModule::MemberA);
  ASSERT_EQ(host.events.size(), 1u);
  const ModuleEvent sent = host.events[0];
  EXPECT_EQ(sent.time_stamp, 45u);
  EXPECT_EQ(sent.event_type, EV_CALL_MEMBER);
  EXPECT_EQ(sent.link, 0);
  EXPECT_EQ(sent.target % 2, 0) << "a non-virtual member is named by its code address";
  // Moves time forward to the event's stamp before handing it back, as delivery requires.
  host.clock = 45;
  deliver(sent);
  EXPECT_EQ(m->calls_a, 1);
}

TEST(Events, VirtualMemberCallsFindTheOverride) {
  FakeHost host;
  DerivedModule d(&FakeHost::Callback, 1);
  // Names the member through the base class although the object is a DerivedModule. The event must
  // therefore carry the table position and not the address of the base's body.
  d.CallMemberAt(0, &TestModule::MemberV);
  ASSERT_EQ(host.events.size(), 1u);
  ModuleEvent e = host.events[0];
  EXPECT_EQ(e.target % 2, 1) << "1 + the table offset of a virtual member";
  d.Record()->event_function(d.Record()->object, &e);
  // 100 means that the override ran once and the base version, which would have added 1, did not.
  EXPECT_EQ(d.calls_v, 100);
  EXPECT_EQ(d.calls_a, 0);
}

TEST_F(Fixture, AddEventBuildsTheRecordOnTheStack) {
  host.clock = 10;
  m->AddEvent(12, EV_MIDI, 0x1234, -5, 3);
  ASSERT_EQ(host.events.size(), 1u);
  // Read after AddEvent has returned and its stack record is gone, so the host needs its own copy
  // of the event.
  const ModuleEvent &e = host.events[0];
  EXPECT_EQ(e.time_stamp, 12u);
  EXPECT_EQ(e.event_type, EV_MIDI);
  EXPECT_EQ(e.value_a, 0x1234);
  EXPECT_EQ(e.value_b, -5);
  EXPECT_EQ(e.target, 3);
  EXPECT_EQ(e.link, 0);
  const auto call = host.Calls(HOST_ADD_EVENT)[0];
  // Index and value stay zero because the whole event is passed by pointer.
  EXPECT_EQ(call.index, 0);
  EXPECT_EQ(call.value, 0);
}

TEST_F(Fixture, ReadPinPropertiesClearsTheRecordFirst) {
  m->descriptions = {Pin(DR_OUT, DT_INT32)};
  SEPinProperties p;
  // A pattern that is not zero makes every byte that was not written visible afterwards.
  std::memset(&p, 0xAB, sizeof p);
  EXPECT_TRUE(m->ReadPinProperties(0, &p));
  EXPECT_EQ(p.reserved, 0);
  std::memset(&p, 0xAB, sizeof p);
  EXPECT_FALSE(m->ReadPinProperties(5, &p));
  // The module refuses index 5 without touching the record, so this zero can only come from the
  // clearing done before the module was asked.
  EXPECT_EQ(p.flags, 0);
  // The host's own record is passed on uncleared.
  std::memset(&p, 0xAB, sizeof p);
  // Through the dispatcher a refused index returns 0 and the pattern survives. A caller must not
  // read the record after a 0.
  EXPECT_EQ(Dispatch(MOD_GET_PIN_PROPERTIES, 5, 0, &p), 0);
  EXPECT_EQ(static_cast<uint32_t>(p.flags), 0xABABABABu);
  EXPECT_EQ(Dispatch(MOD_GET_PIN_PROPERTIES, 0, 0, &p), 1);
}

// --- pin tables --------------------------------------------------------------------

struct TableModule : SEModule_base {
  // No host is needed, since the table tests only take addresses of members and never open the
  // module.
  TableModule() : SEModule_base(nullptr, 0) {}
  int16_t m_small = 0;
  float *m_buffer = nullptr;
};

// The rows cover three situations: one that writes everything, one that keeps the three fields
// named in its mask, and one with no bound member, whose value address becomes null.
const SEPinRow kTable[] = {
    {"full", DR_INPUT, DT_CHOICE, nullptr, nullptr, 0, SEBoundTo<&TableModule::m_small>},
    {"kept", DR_OUT, DT_FSAMPLE, "1", "range 0,1", IO_HOST_HINT, SEBoundTo<&TableModule::m_buffer>,
     SE_KEEP_DEFAULT_TEXT | SE_KEEP_TYPE_DETAIL | SE_KEEP_FLAGS},
    {"unbound", DR_PARAMETER, DT_REAL32, "5.0", "x=1", IO_UI_COMMUNICATION},
};

// A row writes every field it does not keep, nulls and zeros too; a kept
// field, `reserved` and an index outside the table leave the caller's bytes.
TEST(PinRowFill, WritesEachRowAndLeavesWhatItKeeps) {
  TableModule m;
  SEPinProperties p, untouched;
  // The reference pattern: p is reset from it before each row, and fields that should be kept are
  // compared with it.
  std::memset(&untouched, 0x5A, sizeof untouched);

  p = untouched;
  ASSERT_TRUE(FillPinProperties(kTable, 0, m, &p));
  EXPECT_STREQ(p.pin_name, "full");
  EXPECT_EQ(p.direction, DR_INPUT);
  EXPECT_EQ(p.data_type, DT_CHOICE);
  // The pattern was not null, so a null here shows that the row's null was really written and not
  // skipped.
  EXPECT_EQ(p.default_text, nullptr);
  EXPECT_EQ(p.type_detail, nullptr);
  EXPECT_EQ(p.flags, 0);
  // The table names only the member; the address comes from the instance passed in, so one
  // constant table can serve many modules.
  EXPECT_EQ(p.value_address, &m.m_small);
  EXPECT_EQ(p.reserved, untouched.reserved);

  p = untouched;
  ASSERT_TRUE(FillPinProperties(kTable, 1, m, &p));
  EXPECT_STREQ(p.pin_name, "kept");
  EXPECT_EQ(p.direction, DR_OUT);
  EXPECT_EQ(p.value_address, &m.m_buffer);
  // Compared as bytes because the pattern does not form a valid pointer value.
  EXPECT_EQ(std::memcmp(&p.default_text, &untouched.default_text, sizeof p.default_text), 0);
  EXPECT_EQ(std::memcmp(&p.type_detail, &untouched.type_detail, sizeof p.type_detail), 0);
  EXPECT_EQ(p.flags, untouched.flags);

  p = untouched;
  ASSERT_TRUE(FillPinProperties(kTable, 2, m, &p));
  EXPECT_EQ(p.value_address, nullptr);
  EXPECT_STREQ(p.default_text, "5.0");
  EXPECT_STREQ(p.type_detail, "x=1");
  EXPECT_EQ(p.flags, IO_UI_COMMUNICATION);

  // 3 is the first index past a table of three rows. All of these must fail without changing the
  // caller's record.
  for (int index : {-1, 3, 1000}) {
    p = untouched;
    EXPECT_FALSE(FillPinProperties(kTable, index, m, &p)) << index;
    EXPECT_EQ(std::memcmp(&p, &untouched, sizeof p), 0) << index;
  }
}

// --- contracts ---------------------------------------------------------------------

#if SE_CONTRACTS_ON
using ContractDeathTest = Fixture;

TEST_F(ContractDeathTest, BrokenContractsStopWithTheirMessages) {
  // An input that is stored in the patch but lacks both the GUI and the private flag breaks the
  // rule. The loop below shows that being an output, or adding either flag, is enough to satisfy
  // it.
  SEPinProperties stored = Pin(DR_INPUT, DT_REAL32, IO_PATCH_STORE);
  m->descriptions = {stored};
  SEPinProperties out;
  // The statement runs in a child process, so the module lives on for the checks below. The text
  // is a regular expression, hence the escaped brackets and bars.
  EXPECT_DEATH(Dispatch(MOD_GET_PIN_PROPERTIES, 0, 0, &out),
               "flags & IO_PATCH_STORE\\) == 0 \\|\\| .*IO_UI_COMMUNICATION\\) != 0");
  // Allowed forms of the store rule pass.
  for (SEPinProperties ok :
       {Pin(DR_OUT, DT_REAL32, IO_PATCH_STORE), Pin(DR_INPUT, DT_REAL32, IO_PATCH_STORE | IO_PRIVATE),
        Pin(DR_INPUT, DT_REAL32, IO_PATCH_STORE | IO_UI_COMMUNICATION)}) {
    m->descriptions = {ok};
    EXPECT_EQ(Dispatch(MOD_GET_PIN_PROPERTIES, 0, 0, &out), 1);
  }

  // The module was never opened, so there is no pin array to index.
  EXPECT_DEATH(m->GetPin(0), "m_pins != 0");
  host.clock = 50;
  // One tick before the clock of 50. Adding an event needs a stamp at or after the clock.
  EXPECT_DEATH(m->AddEvent(49, EV_MIDI, 0, 0, 0), "p_time_stamp >= SampleClock\\(\\)");
  ModuleEvent early{49, EV_MIDI, 0, 0, 0, 0};
  // Delivery is stricter than adding: the stamp must equal the clock, so a late event is refused
  // too.
  EXPECT_DEATH(r->event_function(r->object, &early), "e->time_stamp == SampleClock\\(\\)");
  SEPin pin;
  pin.SetUp(m, 0, DT_REAL32, nullptr);
  EXPECT_DEATH(pin.SendMidi(49, 0x90), "sampleclock >= m_module->SampleClock\\(\\)");
  // The pin was set up as DT_REAL32, which has no sample buffer to read from.
  EXPECT_DEATH(pin.ReadSample(), "m_datatype == DT_FSAMPLE");
}
#endif

}  // namespace
