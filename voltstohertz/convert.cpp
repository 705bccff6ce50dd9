#include "convert.h"

#include <atomic>
#include <cmath>
#include <initializer_list>

#include "convert_kernel.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace corvane {

namespace kernel {
float ReferenceOne(float in, float factor) noexcept {
  return static_cast<float>(static_cast<double>(factor) * std::exp2(static_cast<double>(in * 10.0f)));
}
}  // namespace kernel

void ConvertReference(const float *in, float *out, int32_t count, float factor) noexcept {
  for (int32_t i = 0; i < count; ++i) out[i] = kernel::ReferenceOne(in[i], factor);
}

namespace {

using Kernel = void (*)(const float *, float *, int32_t, float) noexcept;

#if defined(__x86_64__) || defined(__i386__)
#define CORVANE_X86 1
#endif

#if CORVANE_X86
// The probe reads CPUID itself: the compiler's __builtin_cpu_supports brings
// in its runtime's constructor, a probe at load. AVX state must also be
// enabled by the system (XCR0), or the instructions fault.
struct CpuidRegisters {
  unsigned a, b, c, d;
};
CpuidRegisters Cpuid(unsigned leaf) noexcept {
  CpuidRegisters r{0, 0, 0, 0};
  if (__get_cpuid_max(0, nullptr) >= leaf) __cpuid_count(leaf, 0, r.a, r.b, r.c, r.d);
  return r;
}
uint64_t EnabledState() noexcept {
  unsigned lo, hi;
  __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
  return (static_cast<uint64_t>(hi) << 32) | lo;
}
#endif

bool Probe(Isa isa) noexcept {
#if CORVANE_X86
  if (isa == Isa::Reference || isa == Isa::Sse2) return true;  // the build's baseline
  const CpuidRegisters one = Cpuid(1), seven = Cpuid(7);
  const bool osxsave = (one.c >> 27) & 1, avx = (one.c >> 28) & 1, fma = (one.c >> 12) & 1;
  if (!osxsave || !avx) return false;
  const uint64_t state = EnabledState();
  const bool ymm = (state & 0x6) == 0x6, zmm = (state & 0xE6) == 0xE6;  // SSE, AVX; and opmask, ZMM
  switch (isa) {
    case Isa::Avx2:
      return ymm && fma && ((seven.b >> 5) & 1);
    case Isa::Avx512:
      return zmm && ((seven.b >> 16) & 1) && ((seven.b >> 17) & 1);  // F, DQ
    default:
      return false;
  }
#else
  return isa == Isa::Reference;
#endif
}

Kernel KernelOf(Isa isa) noexcept {
  switch (isa) {
#if CORVANE_X86
    case Isa::Sse2:
      return &kernel::ConvertSse2;
    case Isa::Avx2:
      return &kernel::ConvertAvx2;
    case Isa::Avx512:
      return &kernel::ConvertAvx512;
#endif
    default:
      return &ConvertReference;
  }
}

// What this CPU runs, probed on first use, not at load (nothing runs when
// the library is loaded). Threads that ask first at once probe alike and
// store the same bits: no lock, which a process call must not take.
constexpr unsigned kProbed = 1u << 31;
std::atomic<unsigned> g_available{0};

bool CpuHas(Isa isa) noexcept {
  unsigned bits = g_available.load(std::memory_order_relaxed);
  if (!bits) {
    bits = kProbed;
    for (Isa each : {Isa::Reference, Isa::Sse2, Isa::Avx2, Isa::Avx512})
      if (Probe(each)) bits |= 1u << static_cast<unsigned>(each);
    g_available.store(bits, std::memory_order_relaxed);
  }
  return (bits >> static_cast<unsigned>(isa)) & 1u;
}

// The kernel Convert calls: until the first call, one that chooses the best
// and hands over to it; SetIsa may change it.
void ChooseThenConvert(const float *in, float *out, int32_t count, float factor) noexcept;
std::atomic<Kernel> g_kernel{&ChooseThenConvert};
std::atomic<Isa> g_isa{Isa::Reference};
std::atomic<bool> g_chosen{false};

void Choose(Isa isa) noexcept {
  g_isa.store(isa, std::memory_order_relaxed);
  g_kernel.store(KernelOf(isa), std::memory_order_relaxed);
  g_chosen.store(true, std::memory_order_relaxed);
}

void ChooseThenConvert(const float *in, float *out, int32_t count, float factor) noexcept {
  Choose(BestIsa());
  g_kernel.load(std::memory_order_relaxed)(in, out, count, factor);
}

// The kernels need a positive normal factor; anything else (0, infinity,
// NaN, a subnormal from an extreme parameter) takes the reference.
bool FastFactor(float factor) noexcept { return std::isnormal(factor) && factor > 0.0f; }

}  // namespace

bool IsaAvailable(Isa isa) noexcept { return CpuHas(isa); }

Isa BestIsa() noexcept {
  for (Isa isa : {Isa::Avx512, Isa::Avx2, Isa::Sse2})
    if (CpuHas(isa)) return isa;
  return Isa::Reference;
}

Isa CurrentIsa() noexcept {
  if (!g_chosen.load(std::memory_order_relaxed)) Choose(BestIsa());
  return g_isa.load(std::memory_order_relaxed);
}

bool SetIsa(Isa isa) noexcept {
  if (!CpuHas(isa)) return false;
  Choose(isa);
  return true;
}

const char *IsaName(Isa isa) noexcept {
  switch (isa) {
    case Isa::Reference:
      return "reference";
    case Isa::Sse2:
      return "sse2";
    case Isa::Avx2:
      return "avx2";
    case Isa::Avx512:
      return "avx512";
  }
  return "?";
}

void Convert(const float *in, float *out, int32_t count, float factor) noexcept {
  if (count <= 0) return;
  if (!FastFactor(factor)) return ConvertReference(in, out, count, factor);
  g_kernel.load(std::memory_order_relaxed)(in, out, count, factor);
}

bool ConvertWith(Isa isa, const float *in, float *out, int32_t count, float factor) noexcept {
  if (!CpuHas(isa)) return false;
  if (count <= 0) return true;
  if (isa == Isa::Reference || !FastFactor(factor)) {
    ConvertReference(in, out, count, factor);
  } else {
    KernelOf(isa)(in, out, count, factor);
  }
  return true;
}

}  // namespace corvane
