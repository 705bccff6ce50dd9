// The volts-to-hertz conversion of one buffer span, and its vector kernels.
//
// Every kernel returns, bit for bit, what the double-precision reference
// (float)((double)factor * exp2((double)(float)(in[i] * 10.0f))) gives:
// nothing is clamped, overflow gives +inf, underflow 0, NaN stays NaN.
// `out` may be `in` itself (a host's in-place buffer), with the same result;
// it must not overlap `in` in any other way.
#pragma once

#include <cstdint>

namespace corvane {

enum class Isa { Reference, Sse2, Avx2, Avx512 };

// The straightforward loop: the definition the kernels are checked against.
void ConvertReference(const float *in, float *out, int32_t count, float factor) noexcept;

// The fastest kernel this CPU runs (chosen once), or the one SetIsa forced.
void Convert(const float *in, float *out, int32_t count, float factor) noexcept;

// One kernel by name; false when this CPU or build cannot run it.
bool ConvertWith(Isa isa, const float *in, float *out, int32_t count, float factor) noexcept;
bool IsaAvailable(Isa isa) noexcept;
Isa BestIsa() noexcept;
Isa CurrentIsa() noexcept;
// Forces Convert's kernel (benchmarks and tests); false when unavailable.
bool SetIsa(Isa isa) noexcept;
const char *IsaName(Isa isa) noexcept;

}  // namespace corvane
