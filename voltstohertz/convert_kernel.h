// What the vector kernels share: 2^f on [-0.5, 0.5] by a polynomial, and the
// guard that sends a lane to the reference whenever the fast result could
// round to another float than the reference does.
//
// The polynomial is the Taylor series of e^(f ln 2) to degree 11: relative
// error below 2^-46 before rounding, so the fast double result lies within
// about 2^8 double ulps of the exact value, and of the reference's. Its
// rounding to float can differ from the reference's only when it lies that
// close to a midpoint between two floats; the guard looks 2^16 ulps either
// side (the low 29 bits of the double within 2^16 of 0x10000000) and sends
// those lanes, about one in 4096, to the reference. Lanes outside the ranges
// where the fast path holds (|v| > 1000, NaN, results below the smallest
// normal float) go there too.
#pragma once

#include <cstdint>

namespace corvane::kernel {

constexpr int kDegree = 11;

constexpr double Coefficient(int n) {
  double c = 1.0;
  for (int i = 1; i <= n; ++i) c *= 0.69314718055994530941723212145818 / i;
  return c;
}

constexpr double kRoundMagic = 6755399441055744.0;  // 1.5 * 2^52: rounds to an integer
constexpr int64_t kRoundMagicBits = 0x4338000000000000LL;
constexpr double kMaxVolts = 1000.0;                // |v| beyond: reference
constexpr double kMinNormalFloat = 1.1754943508222875e-38;  // 2^-126
constexpr uint32_t kLowMask = 0x1FFFFFFF;           // double bits below float precision
constexpr uint32_t kMidpoint = 0x10000000;
constexpr uint32_t kGuard = 0x10000;

// The reference for one sample.
float ReferenceOne(float in, float factor) noexcept;

// Kernels: the caller has checked that factor is a positive normal float.
void ConvertSse2(const float *in, float *out, int32_t count, float factor) noexcept;
void ConvertAvx2(const float *in, float *out, int32_t count, float factor) noexcept;
void ConvertAvx512(const float *in, float *out, int32_t count, float factor) noexcept;

}  // namespace corvane::kernel
