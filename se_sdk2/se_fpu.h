// The floating-point state module code runs in, whatever state the host
// leaves, and the host's state given back on return. Every entry point that
// can compute (process functions, the event entry, both dispatchers) holds a
// Guard for the length of the call.
//
// The state the modules need:
// - x87 control word 0x037F: every exception masked, 64-bit precision, round
//   to nearest. 32-bit builds reach the x87 through the C library: exp2 of the
//   reference conversion runs on it and its inner steps round at the
//   precision set here (at 53 bits the 32-bit glibc's exp2 gives another
//   double for 230 of 2^20 audio-range inputs; at 24 bits a quarter of the
//   outputs change). 64-bit precision is what 32-bit glibc and MinGW start
//   a program in, and the state whose outputs match the 64-bit builds'.
// - MXCSR 0x1F80: every exception masked, round to nearest, flush-to-zero and
//   denormals-are-zero off. Corvane's result is defined in double arithmetic
//   with gradual underflow: an input or a result near the bottom of the float
//   range must stay subnormal, and the kernels send exactly those lanes to the
//   reference, which FTZ/DAZ would change.
// Only the control bits count as state: the sticky exception flags (MXCSR bits
// 0-5) are the record of what was computed, and are left as the module's
// arithmetic leaves them.
//
// Reading both control words costs a few cycles; they are written only when
// the host's differ from the module's, and then restored on the way out.
#pragma once

#include <cstdint>

namespace se_fpu {

constexpr uint16_t kX87Wanted = 0x037F;
constexpr uint16_t kX87Controls = 0x0F3F;  // precision, rounding, exception masks
constexpr uint32_t kMxcsrWanted = 0x1F80;
constexpr uint32_t kMxcsrFlags = 0x003F;  // sticky exception flags: not state

#if defined(__i386__) || defined(__x86_64__)
#define SE_FPU_X86 1

// "memory" keeps the module's loads and stores on their side of a switch.
inline uint16_t ReadX87() noexcept {
  uint16_t cw;
  asm volatile("fnstcw %0" : "=m"(cw)::"memory");
  return cw;
}
inline void WriteX87(uint16_t cw) noexcept { asm volatile("fldcw %0" ::"m"(cw) : "memory"); }
inline uint32_t ReadMxcsr() noexcept {
  uint32_t v;
  asm volatile("stmxcsr %0" : "=m"(v)::"memory");
  return v;
}
inline void WriteMxcsr(uint32_t v) noexcept { asm volatile("ldmxcsr %0" ::"m"(v) : "memory"); }

class Guard {
 public:
  Guard() noexcept : m_x87(ReadX87()), m_mxcsr(ReadMxcsr()) {
    m_fix_x87 = (m_x87 & kX87Controls) != (kX87Wanted & kX87Controls);
    m_fix_mxcsr = (m_mxcsr & ~kMxcsrFlags) != kMxcsrWanted;
    if (m_fix_x87) WriteX87(kX87Wanted);
    if (m_fix_mxcsr) WriteMxcsr(kMxcsrWanted | (m_mxcsr & kMxcsrFlags));
  }
  ~Guard() {
    // A host word that unmasks an exception would turn a flag the module's
    // masked arithmetic raised into a fault at the host's next x87 step.
    if (m_fix_x87 && (m_x87 & 0x3F) != 0x3F) asm volatile("fnclex" ::: "memory");
    if (m_fix_x87) WriteX87(m_x87);
    if (m_fix_mxcsr) WriteMxcsr((m_mxcsr & ~kMxcsrFlags) | (ReadMxcsr() & kMxcsrFlags));
  }
  Guard(const Guard &) = delete;
  Guard &operator=(const Guard &) = delete;

 private:
  uint16_t m_x87;
  uint32_t m_mxcsr;
  bool m_fix_x87;
  bool m_fix_mxcsr;
};
#else
// No x87 or SSE state on other machines: nothing to set.
class Guard {
 public:
  Guard() noexcept {}
};
#endif

}  // namespace se_fpu
