// What a module did wrong in its calls into the host (the callbacks), held
// process-wide so that whatever drives a module, a check of any kind or a
// command, can ask afterwards. Each half's callback holds every call to the
// call-order table the other way round (se_abi.h: which callback opcodes a
// half has, [in call] and [in process], which pins take what) and notes the
// first call that breaks it here; the call itself is still answered as
// before, so noting changes nothing a module sees.
#pragma once

#include <cstdint>
#include <string>

namespace semhost {

// Keeps `what` when it is the first fault since ForgetModuleCallFaults, and
// counts every one. Any thread; allocates nothing (the first 1023 bytes of
// the text are kept).
void NoteModuleCallFault(const std::string &what);
// The first fault noted, or empty; and how many were noted.
std::string FirstModuleCallFault();
uint64_t ModuleCallFaultCount();
void ForgetModuleCallFaults();

}  // namespace semhost
