#include "SEModule_base.h"

#include <cstddef>
#include <new>

#include "se_contract.h"

namespace {

// One per library: every MOD_GET_PROCESS_MEMBER rewrites it, and the host
// reads it before asking again.
ProcessMemberInfo g_process_member_info;

se_result_t SE_CDECL DispatcherEntry(void *record, int32_t opcode, int32_t index, int32_t value, void *ptr,
                                     float opt) noexcept {
  const se_fpu::Guard fpu;
  try {
    return ModuleFromRecord(record)->Dispatch(opcode, index, value, ptr, opt);
  } catch (...) {
    return 0;
  }
}

void RunEvent(void *object, ModuleEvent *event) noexcept {
  const se_fpu::Guard fpu;
  try {
    static_cast<SEModule_base *>(object)->HandleEvent(event);
  } catch (...) {
  }
}

void SE_CDECL EventStackForm(void *object, ModuleEvent *event) noexcept { RunEvent(object, event); }

}  // namespace

#if defined(__i386__)
// The event entry in both 32-bit calling forms (se_call_forms.h says why a
// host may use either). The first stack word is the object under the stack
// form and the event under the member form (object in ECX, callee pops 4).
// Both are addresses, so the test is what the word points to: either way it
// is readable for the 24 bytes of an event, and the object's record lies in
// its first 24 bytes. The word is the object when its record's magic and
// `object` field (itself) are there. An event would have to carry the magic
// 0x5345504C as its value_a (neither a pin state nor a MIDI word: its status
// byte 0x4C lacks bit 7) and its own address as `link`; a host sets link to
// 0 or to its own list, never to the event itself. Below 0x10000 the word is
// no address at all: the member form with a null event, left to HandleEvent.
struct se_detail::RecordLayout {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
  static constexpr size_t kMagic = offsetof(SEModule_base, m_record) + offsetof(ModuleRecord, magic);
  static constexpr size_t kObject = offsetof(SEModule_base, m_record) + offsetof(ModuleRecord, object);
#pragma GCC diagnostic pop
  static_assert(kObject + sizeof(void *) <= sizeof(ModuleEvent), "the test reads no further than an event");
};

namespace {

void __attribute__((thiscall)) EventMemberForm(void *object, ModuleEvent *event) noexcept { RunEvent(object, event); }

__attribute__((naked, noinline)) void SE_CDECL EventEntry(void *, ModuleEvent *) noexcept {
  asm("movl 4(%%esp), %%eax\n\t"
      "cmpl %0, %%eax\n\t"
      "jb 1f\n\t"
      "cmpl %1, %c2(%%eax)\n\t"
      "jne 1f\n\t"
      "cmpl %%eax, %c3(%%eax)\n\t"
      "jne 1f\n\t"
      "jmp %P4\n"
      "1:\n\t"
      "jmp %P5"
      :
      : "n"(se_detail::kLowestObjectAddress), "n"(SE_AUDIO_MAGIC), "n"(se_detail::RecordLayout::kMagic),
        "n"(se_detail::RecordLayout::kObject), "X"(&EventStackForm), "X"(&EventMemberForm));
}

}  // namespace
#else
namespace {
constexpr SeEventFunction EventEntry = &EventStackForm;
}  // namespace
#endif

namespace {

// Words of a MemberCall in the two-word form: code address (or 1 + table
// offset for a virtual member), then the object adjustment.
struct MemberCallWords {
  uintptr_t code;
  intptr_t adjustment;
};
static_assert(sizeof(SEModule_base::MemberCall) == sizeof(MemberCallWords),
              "member pointers are two words on every compiler this builds with");

}  // namespace

SEModule_base::SEModule_base(SeHostCallback host_callback, int32_t host_handle) : m_host_callback(host_callback) {
  std::memset(&m_record, 0, sizeof m_record);
  m_record.magic = SE_AUDIO_MAGIC;
  m_record.version = 1;
  m_record.host_handle = host_handle;
  m_record.object = this;
  m_record.dispatcher = &DispatcherEntry;
  m_record.event_function = EventEntry;
  m_process_member.code = se_detail::ProcessEntryOf<&SEModule_base::NoProcess>();
  m_record.process_function = m_process_member.code;
  m_record.sample_rate = 44100.0f;
  m_record.block_size = 1024;
}

SEModule_base::~SEModule_base() { delete[] m_pins; }  // destroys last to first

void SEModule_base::PinStateChanged(SEPin *) {}
void SEModule_base::BeforeClose() {}
void SEModule_base::SpareA(int, int) {}
void SEModule_base::SetSampleRate(float rate) { m_record.sample_rate = rate; }
void SEModule_base::SetBlockSize(int size) { m_record.block_size = size; }
float SEModule_base::SampleRate() { return m_record.sample_rate; }
int SEModule_base::BlockSize() { return m_record.block_size; }
bool SEModule_base::GetPinProperties(int, SEPinProperties *) { return false; }
bool SEModule_base::SpareB(int) { return false; }
bool SEModule_base::SpareC(int) { return false; }
void SEModule_base::OnNotify() {}
void SEModule_base::OnNotifyIndex(int) {}
void SEModule_base::MidiReceived(unsigned, int, short) {}
void SEModule_base::GuiMessageReceived(int, int, void *) {}

se_result_t SEModule_base::Dispatch(int opcode, int index, int value, void *ptr, float opt) {
  switch (static_cast<uint32_t>(opcode)) {
    case MOD_OPEN:
      Open();
      return 0;
    case MOD_CLOSE:
      BeforeClose();
      delete this;
      return 1;
    case MOD_SET_SAMPLE_RATE:
      SetSampleRate(opt);
      return 0;
    case MOD_SET_BLOCK_SIZE:
      SetBlockSize(value);
      return 0;
    case MOD_GET_PIN_PROPERTIES: {
      auto *props = static_cast<SEPinProperties *>(ptr);
      if (!props || !GetPinProperties(index, props)) return 0;
      SE_CONTRACT((((SEPinProperties *)ptr)->flags & IO_PATCH_STORE) == 0 ||
                      (((SEPinProperties *)ptr)->flags & IO_PRIVATE) != 0 ||
                      ((SEPinProperties *)ptr)->direction == DR_OUT ||
                      (((SEPinProperties *)ptr)->flags & IO_UI_COMMUNICATION) != 0,
                  "(((SEPinProperties*)ptr)->flags & IO_PATCH_STORE) == 0 || (((SEPinProperties*)ptr)->flags & "
                  "IO_PRIVATE) != 0 || ((SEPinProperties*)ptr)->direction == DR_OUT || ( ( "
                  "(SEPinProperties*)ptr)->flags & IO_UI_COMMUNICATION) != 0");
      return 1;
    }
    case MOD_NOTIFY:
      OnNotify();
      if (index > 0) OnNotifyIndex(index);
      return 0;
    case MOD_GUI_MESSAGE:
      GuiMessageReceived(value, index, ptr);
      return 0;
    case MOD_GET_PROCESS_MEMBER:
      g_process_member_info.one = 1;
      g_process_member_info.member_size = static_cast<int32_t>(sizeof(ProcessMember));
      g_process_member_info.member = &m_process_member;
      g_process_member_info.layout_code = kProcessMemberLayout;
      return reinterpret_cast<se_result_t>(&g_process_member_info);
    default:
      return 0;
  }
}

unsigned SEModule_base::SampleClock() {
  return static_cast<uint32_t>(CallHost(HOST_GET_SAMPLE_CLOCK, 0, 0, nullptr, 0.0f));
}

se_result_t SEModule_base::CallHost(int opcode, int index, int value, void *ptr, float opt) {
  if (!m_host_callback) return 0;
  return m_host_callback(&m_record, opcode, index, value, ptr, opt);
}

void SEModule_base::SetProcessFunction(const ProcessMember &member) {
  const bool both_null = member.code == nullptr && m_process_member.code == nullptr;
  if (both_null || std::memcmp(&member, &m_process_member, sizeof member) == 0) return;
  m_process_member = member;
  m_record.process_function = member.code;
  CallHost(HOST_PROCESS_FUNCTION_CHANGED, 0, 0, nullptr, 0.0f);
}

void SEModule_base::Open() {
  const se_result_t reported = CallHost(HOST_GET_PIN_COUNT, 0, 0, nullptr, 0.0f);
  const int count = reported > 0 ? static_cast<int>(reported) : 0;
  if (count > 0) {
    m_pins = new (std::nothrow) SEPin[count];
    m_pin_count = m_pins ? count : 0;
  }
  if (!m_pins) return;

  SEPinProperties props;
  int j = 0;
  int i = 0;
  for (;;) {
    std::memset(&props, 0, sizeof props);
    if (!GetPinProperties(j, &props)) break;
    if (i >= count) break;
    if (!(props.flags & IO_UI_COMMUNICATION) || (props.flags & IO_UI_DUAL)) {
      m_pins[i].SetUp(this, i, props.data_type, props.value_address);
      ++i;
    }
    ++j;
  }

  // Extra host pins repeat the last description when it asks for that.
  std::memset(&props, 0, sizeof props);
  GetPinProperties(j - 1, &props);
  const bool gui_only = (props.flags & IO_UI_COMMUNICATION) && !(props.flags & IO_UI_DUAL);
  if (gui_only || !(props.flags & IO_AUTO_REPEAT)) return;
  for (; i < count; ++i) m_pins[i].SetUp(this, i, props.data_type, nullptr);
}

SEPin *SEModule_base::GetPin(int i) {
  SE_CONTRACT(m_pins != 0, "m_pins != 0");
  return &m_pins[i];
}

bool SEModule_base::ReadPinProperties(int index, SEPinProperties *props) {
  std::memset(props, 0, sizeof *props);
  return GetPinProperties(index, props);
}

void SEModule_base::HandleEvent(ModuleEvent *e) {
  SE_CONTRACT(e->time_stamp == SampleClock(), "e->time_stamp == SampleClock()");
  switch (e->event_type) {
    case EV_PIN_UPDATE: {
      const intptr_t pin = e->target;
      if (m_pins && pin >= 0 && pin < m_pin_count && m_pins[pin].IsSetUp()) m_pins[pin].ReceiveState(e->value_a);
      break;
    }
    case EV_MIDI: {
      const auto extra = static_cast<short>(static_cast<uint16_t>(e->value_b & 0xFFFF));
      MidiReceived(e->time_stamp, e->value_a, extra);
      break;
    }
    case EV_CALL_MEMBER: {
      const MemberCallWords words{static_cast<uintptr_t>(e->target), 0};
      MemberCall member;
      std::memcpy(&member, &words, sizeof member);
      (this->*member)();
      break;
    }
    default:
      break;
  }
}

void SEModule_base::AddEvent(unsigned p_time_stamp, int event_type, int value_a, int value_b, intptr_t target) {
  SE_CONTRACT(p_time_stamp >= SampleClock(), "p_time_stamp >= SampleClock()");
  ModuleEvent e{p_time_stamp, event_type, value_a, value_b, target, 0};
  CallHost(HOST_ADD_EVENT, 0, 0, &e, 0.0f);
}

void SEModule_base::CallMemberAt(unsigned p_time_stamp, MemberCall member) {
  MemberCallWords words;
  std::memcpy(&words, &member, sizeof words);
  AddEvent(p_time_stamp, EV_CALL_MEMBER, 0, 0, static_cast<intptr_t>(words.code));
}
