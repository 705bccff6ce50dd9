// The two ways a 32-bit x86 host may call a module's process function and
// event entry: with the object as the first stack argument, the caller
// popping (stack form, cdecl), or as a member function, the object in ECX and
// the callee popping its arguments (member form, thiscall as MSVC calls
// members). 64-bit builds have only the stack form.
#pragma once

#include <cstdint>
#include <string>

#include "se_sdk2/se_abi.h"

namespace semhost {

enum class CallForm { Stack, Member };

// Whether this build can call in member form: 32-bit x86 only.
bool HasMemberForm();
const char *CallFormName(CallForm form);  // "stack", "member"

void CallProcess(CallForm form, SeProcessFunction f, void *object, int32_t offset, int32_t count);
void CallEvent(CallForm form, SeEventFunction f, void *object, ModuleEvent *event);

// The same calls with the calling rules watched (32-bit x86 only): the
// callee-saved registers EBX, ESI, EDI and EBP hold their values, and the
// stack pointer is where the form leaves it. Returns what was broken, or an
// empty text. One call at a time per process.
std::string CheckedProcessCall(CallForm form, SeProcessFunction f, void *object, int32_t offset, int32_t count);
std::string CheckedEventCall(CallForm form, SeEventFunction f, void *object, ModuleEvent *event);

}  // namespace semhost
