// The SSE2 kernel: the baseline of every x86 build, two doubles at a time.
#if defined(__x86_64__) || defined(__i386__)
#include <emmintrin.h>

#include "convert_kernel.h"

namespace corvane::kernel {

namespace {

// factor * 2^v for two volts values, and a 2-bit mask of the lanes the
// reference must redo.
inline __m128d Exp2Times(__m128d v, __m128d factor, int &redo) {
  const __m128d abs_mask = _mm_castsi128_pd(_mm_set1_epi64x(0x7FFFFFFFFFFFFFFFLL));
  const __m128d in_range = _mm_cmple_pd(_mm_and_pd(v, abs_mask), _mm_set1_pd(kMaxVolts));
  v = _mm_and_pd(v, in_range);  // NaN and far lanes compute 2^0 and are redone

  const __m128d magic = _mm_set1_pd(kRoundMagic);
  const __m128d t = _mm_add_pd(v, magic);
  const __m128d k = _mm_sub_pd(t, magic);
  const __m128d f = _mm_sub_pd(v, k);  // exact, in [-0.5, 0.5]

  __m128d p = _mm_set1_pd(Coefficient(kDegree));
  for (int n = kDegree - 1; n >= 0; --n) p = _mm_add_pd(_mm_mul_pd(p, f), _mm_set1_pd(Coefficient(n)));

  const __m128i ki = _mm_sub_epi64(_mm_castpd_si128(t), _mm_set1_epi64x(kRoundMagicBits));
  const __m128d scale =
      _mm_castsi128_pd(_mm_slli_epi64(_mm_add_epi64(ki, _mm_set1_epi64x(1023)), 52));
  const __m128d y = _mm_mul_pd(_mm_mul_pd(p, scale), factor);

  // Near a midpoint between two floats: low 29 bits within kGuard of 2^28.
  const __m128i low = _mm_and_si128(_mm_castpd_si128(y), _mm_set1_epi32(static_cast<int>(kLowMask)));
  const __m128i d = _mm_sub_epi32(low, _mm_set1_epi32(static_cast<int>(kMidpoint - kGuard)));
  const __m128i near = _mm_cmplt_epi32(_mm_xor_si128(d, _mm_set1_epi32(INT32_MIN)),
                                       _mm_set1_epi32(static_cast<int>(2 * kGuard) + INT32_MIN));
  const int near_mask = _mm_movemask_ps(_mm_castsi128_ps(near));  // bits 0 and 2: the low words
  const int tiny = _mm_movemask_pd(_mm_cmplt_pd(y, _mm_set1_pd(kMinNormalFloat)));
  redo = ((~_mm_movemask_pd(in_range)) | tiny | (near_mask & 1) | ((near_mask >> 1) & 2)) & 3;
  return y;
}

}  // namespace

void ConvertSse2(const float *in, float *out, int32_t count, float factor) noexcept {
  const __m128 ten = _mm_set1_ps(10.0f);
  const __m128d fac = _mm_set1_pd(factor);
  int32_t i = 0;
  for (; i + 4 <= count; i += 4) {
    const __m128 v = _mm_mul_ps(_mm_loadu_ps(in + i), ten);
    int redo_lo, redo_hi;
    const __m128d lo = Exp2Times(_mm_cvtps_pd(v), fac, redo_lo);
    const __m128d hi = Exp2Times(_mm_cvtps_pd(_mm_movehl_ps(v, v)), fac, redo_hi);
    _mm_storeu_ps(out + i, _mm_movelh_ps(_mm_cvtpd_ps(lo), _mm_cvtpd_ps(hi)));
    if (const int redo = redo_lo | redo_hi << 2) {
      for (int j = 0; j < 4; ++j)
        if (redo >> j & 1) out[i + j] = ReferenceOne(in[i + j], factor);
    }
  }
  for (; i < count; ++i) out[i] = ReferenceOne(in[i], factor);
}

}  // namespace corvane::kernel
#endif
