// The AVX2 + FMA kernel: four doubles at a time, eight samples a step.
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

#include "convert_kernel.h"

namespace corvane::kernel {

namespace {

inline __m256d Exp2Times(__m256d v, __m256d factor, int &redo) {
  const __m256d abs_mask = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7FFFFFFFFFFFFFFFLL));
  const __m256d in_range =
      _mm256_cmp_pd(_mm256_and_pd(v, abs_mask), _mm256_set1_pd(kMaxVolts), _CMP_LE_OQ);
  v = _mm256_and_pd(v, in_range);

  const __m256d magic = _mm256_set1_pd(kRoundMagic);
  const __m256d t = _mm256_add_pd(v, magic);
  const __m256d f = _mm256_sub_pd(v, _mm256_sub_pd(t, magic));

  __m256d p = _mm256_set1_pd(Coefficient(kDegree));
  for (int n = kDegree - 1; n >= 0; --n) p = _mm256_fmadd_pd(p, f, _mm256_set1_pd(Coefficient(n)));

  const __m256i ki = _mm256_sub_epi64(_mm256_castpd_si256(t), _mm256_set1_epi64x(kRoundMagicBits));
  const __m256d scale =
      _mm256_castsi256_pd(_mm256_slli_epi64(_mm256_add_epi64(ki, _mm256_set1_epi64x(1023)), 52));
  const __m256d y = _mm256_mul_pd(_mm256_mul_pd(p, scale), factor);

  const __m256i d = _mm256_sub_epi64(
      _mm256_and_si256(_mm256_castpd_si256(y), _mm256_set1_epi64x(kLowMask)),
      _mm256_set1_epi64x(kMidpoint - kGuard));
  const __m256i near = _mm256_and_si256(_mm256_cmpgt_epi64(_mm256_set1_epi64x(2 * kGuard), d),
                                        _mm256_cmpgt_epi64(d, _mm256_set1_epi64x(-1)));
  const __m256d tiny = _mm256_cmp_pd(y, _mm256_set1_pd(kMinNormalFloat), _CMP_LT_OQ);
  redo = (~_mm256_movemask_pd(in_range) | _mm256_movemask_pd(tiny) |
          _mm256_movemask_pd(_mm256_castsi256_pd(near))) & 0xF;
  return y;
}

}  // namespace

void ConvertAvx2(const float *in, float *out, int32_t count, float factor) noexcept {
  const __m256 ten = _mm256_set1_ps(10.0f);
  const __m256d fac = _mm256_set1_pd(factor);
  int32_t i = 0;
  for (; i + 8 <= count; i += 8) {
    const __m256 v = _mm256_mul_ps(_mm256_loadu_ps(in + i), ten);
    int redo_lo, redo_hi;
    const __m256d lo = Exp2Times(_mm256_cvtps_pd(_mm256_castps256_ps128(v)), fac, redo_lo);
    const __m256d hi = Exp2Times(_mm256_cvtps_pd(_mm256_extractf128_ps(v, 1)), fac, redo_hi);
    _mm_storeu_ps(out + i, _mm256_cvtpd_ps(lo));
    _mm_storeu_ps(out + i + 4, _mm256_cvtpd_ps(hi));
    if (const int redo = redo_lo | redo_hi << 4) {
      for (int j = 0; j < 8; ++j)
        if (redo >> j & 1) out[i + j] = ReferenceOne(in[i + j], factor);
    }
  }
  if (i < count) ConvertSse2(in + i, out + i, count - i, factor);
}

}  // namespace corvane::kernel
#endif
