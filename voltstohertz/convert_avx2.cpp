// The AVX2 + FMA kernel: four doubles at a time, eight samples a step.
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

#include <algorithm>

#include "convert_kernel.h"

namespace corvane::kernel {

namespace {

inline __m256d Exp2Times(__m256d v, __m256d factor, int &near) {
  const __m256d t = _mm256_add_pd(v, _mm256_set1_pd(kRoundMagic));
  const __m256d r = _mm256_sub_pd(v, _mm256_sub_pd(t, _mm256_set1_pd(kRoundMagic)));
  const __m256i n = _mm256_sub_epi64(_mm256_castpd_si256(t), _mm256_set1_epi64x(kRoundMagicBits));

  const __m256i j = _mm256_and_si256(n, _mm256_set1_epi64x(kTableSize - 1));
  const __m256d table = _mm256_i64gather_pd(kExp2Table, j, 8);
  const __m256i k = _mm256_and_si256(_mm256_slli_epi64(n, 52 - kTableBits),
                                     _mm256_set1_epi64x(static_cast<int64_t>(kExponentMask)));
  const __m256d scale = _mm256_castsi256_pd(_mm256_add_epi64(_mm256_castpd_si256(table), k));

  __m256d p = _mm256_fmadd_pd(_mm256_set1_pd(kC3), r, _mm256_set1_pd(kC2));
  p = _mm256_fmadd_pd(p, r, _mm256_set1_pd(kC1));
  p = _mm256_fmadd_pd(p, r, _mm256_set1_pd(1.0));
  const __m256d y = _mm256_mul_pd(_mm256_mul_pd(p, scale), factor);

  const __m256i d = _mm256_sub_epi64(
      _mm256_and_si256(_mm256_castpd_si256(y), _mm256_set1_epi64x(kLowMask)),
      _mm256_set1_epi64x(kMidpoint - kGuard));
  const __m256i is_near = _mm256_and_si256(_mm256_cmpgt_epi64(_mm256_set1_epi64x(2 * kGuard), d),
                                           _mm256_cmpgt_epi64(d, _mm256_set1_epi64x(-1)));
  near = _mm256_movemask_pd(_mm256_castsi256_pd(is_near));
  return y;
}

}  // namespace

void ConvertAvx2(const float *in, float *out, int32_t count, float factor) noexcept {
  const Span span(factor);
  const __m256 ten = _mm256_set1_ps(10.0f), lo = _mm256_set1_ps(span.lo), hi = _mm256_set1_ps(span.hi);
  const __m256d fac = _mm256_set1_pd(factor);
  uint32_t masks[kChunk / 8];
  int32_t i = 0;
  while (i + 8 <= count) {
    const int32_t steps = std::min(count - i, kChunk) / 8;
    const float *chunk_in = in + i;
    float *chunk_out = out + i;
    uint32_t any = 0;
    for (int32_t s = 0; s < steps; ++s, i += 8) {
      const __m256 v = _mm256_mul_ps(_mm256_loadu_ps(in + i), ten);
      const int inside = _mm256_movemask_ps(
          _mm256_and_ps(_mm256_cmp_ps(v, lo, _CMP_GE_OQ), _mm256_cmp_ps(v, hi, _CMP_LE_OQ)));
      int near_lo, near_hi;
      const __m256d ylo = Exp2Times(_mm256_cvtps_pd(_mm256_castps256_ps128(v)), fac, near_lo);
      const __m256d yhi = Exp2Times(_mm256_cvtps_pd(_mm256_extractf128_ps(v, 1)), fac, near_hi);
      _mm_storeu_ps(out + i, _mm256_cvtpd_ps(ylo));
      _mm_storeu_ps(out + i + 4, _mm256_cvtpd_ps(yhi));
      masks[s] = static_cast<uint32_t>((~inside | near_lo | near_hi << 4) & 0xFF);
      any |= masks[s];
    }
    if (any) RedoLanes(chunk_in, chunk_out, masks, steps, 8, factor);
  }
  if (i < count) ConvertSse2(in + i, out + i, count - i, factor);
}

}  // namespace corvane::kernel
#endif
