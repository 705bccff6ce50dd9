// The process function's entry, in both forms a 32-bit host may call it.
//
// The record describes the process function as a member function called with
// the object as its first argument. A host may take that literally in either
// of the two ways 32-bit x86 compilers call through such a pointer:
// - stack form (cdecl): object, offset, count on the stack; the caller pops.
// - member form (thiscall, as MSVC calls members): object in ECX, offset and
//   count on the stack; the callee pops them (ret 8).
// 64-bit x86 has one convention for both, so there the entry is a plain
// function.
//
// On 32-bit x86 the entry is a stub of two instructions per process function
// that looks at the first stack word, [esp+4], and jumps to the body for its
// form. Under the stack form that word is the object's address; under the
// member form it is the buffer offset, an index into a pin's buffer. Neither
// system maps anything in the lowest 64 KiB (Windows reserves them, Linux
// refuses mmap below vm.mmap_min_addr, 64 KiB by default, and the heap lies
// far above), so an object is never below 0x10000: a first word below that
// is an offset and the call is in member form. Nothing is read through
// either candidate, and ECX (garbage under the stack form, and often the
// object too when a host loaded it there to push it) is never looked at.
// What remains: a member-form call with an offset of 65,536 or more, that is
// a block of more than 65,536 samples split by an event past that point,
// would be taken for the stack form. Hosts run blocks of a few thousand
// samples at most; the host's own `check` runs every entry both ways.
//
// The stub is each process function's code address, the address the record's
// `process_function` and `m_process_member` hold, so the two stay equal.
#pragma once

#include <cstdint>

#include "se_abi.h"
#include "se_fpu.h"

class SEModule_base;

namespace se_detail {

// No object lies below this address on either system (see above).
constexpr uint32_t kLowestObjectAddress = 0x10000;

template <class T>
struct MemberOwner;
template <class C, class R, class... A>
struct MemberOwner<R (C::*)(A...)> {
  using type = C;
};

template <auto F>
inline void RunProcess(void *object, int32_t offset, int32_t count) noexcept {
  using M = typename MemberOwner<decltype(F)>::type;
  const se_fpu::Guard fpu;
  (static_cast<M *>(static_cast<SEModule_base *>(object))->*F)(offset, count);
}

template <auto F>
void SE_CDECL ProcessStackForm(void *object, int32_t offset, int32_t count) noexcept {
  RunProcess<F>(object, offset, count);
}

#if defined(__i386__)
template <auto F>
void __attribute__((thiscall)) ProcessMemberForm(void *object, int32_t offset, int32_t count) noexcept {
  RunProcess<F>(object, offset, count);
}

// Both bodies are tail-jumped to, so each returns straight to the host and
// pops what its form says.
template <auto F>
__attribute__((naked, noinline)) void SE_CDECL ProcessEntry(void *, int32_t, int32_t) noexcept {
  asm("cmpl %0, 4(%%esp)\n\t"
      "jb %P1\n\t"
      "jmp %P2"
      :
      : "n"(kLowestObjectAddress), "X"(&ProcessMemberForm<F>), "X"(&ProcessStackForm<F>));
}

template <auto F>
SeProcessFunction ProcessEntryOf() {
  return &ProcessEntry<F>;
}
#else
template <auto F>
SeProcessFunction ProcessEntryOf() {
  return &ProcessStackForm<F>;
}
#endif

}  // namespace se_detail
