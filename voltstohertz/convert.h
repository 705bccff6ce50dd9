// The volts-to-hertz conversion of one buffer span.
#pragma once

#include <cstdint>

namespace corvane {

// out[i] = (float)(factor * 2^(double)(float)(in[i] * 10)), for count > 0.
// Nothing is clamped: overflow gives +inf, underflow 0, NaN stays NaN.
void ConvertReference(const float *in, float *out, int32_t count, float factor) noexcept;

}  // namespace corvane
