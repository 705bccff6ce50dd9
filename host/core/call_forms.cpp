#include "host/core/call_forms.h"

#include <cstdio>

namespace semhost {

const char *CallFormName(CallForm form) { return form == CallForm::Member ? "member" : "stack"; }

#if defined(__i386__)

namespace {

typedef void(__attribute__((thiscall)) * MemberProcess)(void *object, int32_t offset, int32_t count);
typedef void(__attribute__((thiscall)) * MemberEvent)(void *object, ModuleEvent *event);

// What the checked caller is given and gives back; offsets fixed for the
// assembly below.
struct WatchedCall {
  const void *entry;   // 0
  uint32_t member;     // 4: 1 for the member form
  const void *object;  // 8
  uint32_t argc;       // 12: arguments after the object, at most 2
  uint32_t args[2];    // 16
  int32_t esp_off;     // 24: stack pointer after the call minus where the form leaves it
  uint32_t after[4];   // 28: EBX, ESI, EDI, EBP after the call
};
static_assert(sizeof(WatchedCall) == 44, "offsets used by the assembly");

// Values no compiler leaves in a register by chance.
constexpr uint32_t kSentinels[4] = {0x5EB0B0B1, 0x5E51E512, 0x5ED1ED13, 0x5EB9EB94};

}  // namespace

// Calls entry as told with the callee-saved registers holding the sentinels,
// then records them and the stack pointer. Its own state lives in static
// words (found PC-relative), since after a faulty callee no register and no
// stack slot can be trusted; hence one call at a time.
extern "C" void se_watched_call(WatchedCall *call) asm("se_watched_call");
asm(R"(
  .bss
  .p2align 2
se_watched_saved_call: .long 0
se_watched_base:       .long 0
se_watched_expected:   .long 0
  .text
  .p2align 4
se_watched_call:
  pushl %ebp
  pushl %ebx
  pushl %esi
  pushl %edi
  movl 20(%esp), %eax
  call 1f
1:popl %edx
  movl %eax, se_watched_saved_call-1b(%edx)
  movl %esp, se_watched_base-1b(%edx)
  movl 12(%eax), %ecx
2:testl %ecx, %ecx
  jz 3f
  pushl 12(%eax,%ecx,4)
  decl %ecx
  jmp 2b
3:cmpl $0, 4(%eax)
  jne 4f
  pushl 8(%eax)
  movl %esp, se_watched_expected-1b(%edx)
  movl $0xC5C5C5C5, %ecx
  jmp 5f
4:movl %esp, %ecx
  movl 12(%eax), %ebx
  leal (%ecx,%ebx,4), %ecx
  movl %ecx, se_watched_expected-1b(%edx)
  movl 8(%eax), %ecx
5:movl (%eax), %eax
  movl $0x5EB0B0B1, %ebx
  movl $0x5E51E512, %esi
  movl $0x5ED1ED13, %edi
  movl $0x5EB9EB94, %ebp
  call *%eax
  call 6f
6:popl %edx
  movl se_watched_saved_call-6b(%edx), %eax
  movl %ebx, 28(%eax)
  movl %esi, 32(%eax)
  movl %edi, 36(%eax)
  movl %ebp, 40(%eax)
  movl %esp, %ecx
  subl se_watched_expected-6b(%edx), %ecx
  movl %ecx, 24(%eax)
  movl se_watched_base-6b(%edx), %esp
  popl %edi
  popl %esi
  popl %ebx
  popl %ebp
  ret
)");

namespace {

std::string Watch(WatchedCall &c) {
  se_watched_call(&c);
  std::string problem;
  static const char *const kNames[4] = {"EBX", "ESI", "EDI", "EBP"};
  for (int i = 0; i < 4; ++i) {
    if (c.after[i] == kSentinels[i]) continue;
    char line[96];
    std::snprintf(line, sizeof line, "%s%s changed (0x%08X, was 0x%08X)", problem.empty() ? "" : "; ", kNames[i],
                  c.after[i], kSentinels[i]);
    problem += line;
  }
  if (c.esp_off != 0) {
    char line[96];
    std::snprintf(line, sizeof line, "%sstack pointer %+d bytes off", problem.empty() ? "" : "; ",
                  static_cast<int>(c.esp_off));
    problem += line;
  }
  return problem;
}

}  // namespace

bool HasMemberForm() { return true; }

// Each form's call in a function of its own: GCC 12 merges two calls through
// one pointer with the same arguments even when their conventions differ.
__attribute__((noinline)) void ProcessAsMember(SeProcessFunction f, void *object, int32_t offset, int32_t count) {
  reinterpret_cast<MemberProcess>(f)(object, offset, count);
}
__attribute__((noinline)) void EventAsMember(SeEventFunction f, void *object, ModuleEvent *event) {
  reinterpret_cast<MemberEvent>(f)(object, event);
}

void CallProcess(CallForm form, SeProcessFunction f, void *object, int32_t offset, int32_t count) {
  if (form == CallForm::Member)
    ProcessAsMember(f, object, offset, count);
  else
    f(object, offset, count);
}

void CallEvent(CallForm form, SeEventFunction f, void *object, ModuleEvent *event) {
  if (form == CallForm::Member)
    EventAsMember(f, object, event);
  else
    f(object, event);
}

std::string CheckedProcessCall(CallForm form, SeProcessFunction f, void *object, int32_t offset, int32_t count) {
  WatchedCall c{reinterpret_cast<const void *>(f),
                form == CallForm::Member,
                object,
                2,
                {static_cast<uint32_t>(offset), static_cast<uint32_t>(count)},
                0,
                {}};
  return Watch(c);
}

std::string CheckedEventCall(CallForm form, SeEventFunction f, void *object, ModuleEvent *event) {
  WatchedCall c{reinterpret_cast<const void *>(f),
                form == CallForm::Member,
                object,
                1,
                {reinterpret_cast<uint32_t>(event), 0},
                0,
                {}};
  return Watch(c);
}

#else

bool HasMemberForm() { return false; }

void CallProcess(CallForm, SeProcessFunction f, void *object, int32_t offset, int32_t count) {
  f(object, offset, count);
}

void CallEvent(CallForm, SeEventFunction f, void *object, ModuleEvent *event) { f(object, event); }

std::string CheckedProcessCall(CallForm, SeProcessFunction f, void *object, int32_t offset, int32_t count) {
  f(object, offset, count);
  return {};
}

std::string CheckedEventCall(CallForm, SeEventFunction f, void *object, ModuleEvent *event) {
  f(object, event);
  return {};
}

#endif

}  // namespace semhost
