#include "convert.h"

#include <cmath>
#include <initializer_list>

#include "convert_kernel.h"

namespace corvane {

namespace kernel {
float ReferenceOne(float in, float factor) noexcept {
  return static_cast<float>(static_cast<double>(factor) *
                            std::exp2(static_cast<double>(in * 10.0f)));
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

bool Probe(Isa isa) noexcept {
#if CORVANE_X86
  __builtin_cpu_init();  // may run before libgcc's own constructor
  switch (isa) {
    case Isa::Reference:
    case Isa::Sse2:
      return true;  // the build's baseline
    case Isa::Avx2:
      return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    case Isa::Avx512:
      return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq");
  }
  return false;
#else
  return isa == Isa::Reference;
#endif
}

Kernel KernelOf(Isa isa) noexcept {
  switch (isa) {
#if CORVANE_X86
    case Isa::Sse2: return &kernel::ConvertSse2;
    case Isa::Avx2: return &kernel::ConvertAvx2;
    case Isa::Avx512: return &kernel::ConvertAvx512;
#endif
    default: return &ConvertReference;
  }
}

// What this CPU runs, probed once (on first use: other files' static
// initialisers may ask before this file's have run).
bool CpuHas(Isa isa) noexcept {
  static const unsigned available = [] {
    unsigned bits = 0;
    for (Isa each : {Isa::Reference, Isa::Sse2, Isa::Avx2, Isa::Avx512})
      if (Probe(each)) bits |= 1u << static_cast<unsigned>(each);
    return bits;
  }();
  return (available >> static_cast<unsigned>(isa)) & 1u;
}

Isa g_isa = BestIsa();  // chosen once, at load; SetIsa may change it
Kernel g_kernel = KernelOf(g_isa);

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

Isa CurrentIsa() noexcept { return g_isa; }

bool SetIsa(Isa isa) noexcept {
  if (!CpuHas(isa)) return false;
  g_isa = isa;
  g_kernel = KernelOf(isa);
  return true;
}

const char *IsaName(Isa isa) noexcept {
  switch (isa) {
    case Isa::Reference: return "reference";
    case Isa::Sse2: return "sse2";
    case Isa::Avx2: return "avx2";
    case Isa::Avx512: return "avx512";
  }
  return "?";
}

void Convert(const float *in, float *out, int32_t count, float factor) noexcept {
  if (count <= 0) return;
  if (!FastFactor(factor)) return ConvertReference(in, out, count, factor);
  g_kernel(in, out, count, factor);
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
