// The AVX2 + FMA kernel: four doubles at a time, eight samples a step.
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

#include <algorithm>

#include "convert_kernel.h"

namespace corvane::kernel {

namespace {

// As the AVX-512 kernel: a 16-entry table, here in four registers of four
// doubles picked by 32-bit permutes and two blends (a gather is slow on
// many CPUs), factor folded in, and a quintic for 2^r, |r| <= 1/32.
using namespace reg16;

struct Table {
  __m256 quarter[4];  // factor * 2^(j/16) for j = 4q .. 4q+3, as pairs of 32-bit halves
};

inline __m256d Lookup(const Table &t, __m256i n) {
  // Each double j takes 32-bit slots 2(j&3) and 2(j&3)+1 of register j>>2.
  const __m256i j2 = _mm256_slli_epi64(_mm256_and_si256(n, _mm256_set1_epi64x(3)), 1);
  const __m256i slots = _mm256_or_si256(j2, _mm256_slli_epi64(_mm256_add_epi64(j2, _mm256_set1_epi64x(1)), 32));
  const __m256d q0 = _mm256_castps_pd(_mm256_permutevar8x32_ps(t.quarter[0], slots));
  const __m256d q1 = _mm256_castps_pd(_mm256_permutevar8x32_ps(t.quarter[1], slots));
  const __m256d q2 = _mm256_castps_pd(_mm256_permutevar8x32_ps(t.quarter[2], slots));
  const __m256d q3 = _mm256_castps_pd(_mm256_permutevar8x32_ps(t.quarter[3], slots));
  // Bit 2 of j into the sign bit picks the odd quarter, bit 3 the upper half.
  const __m256d b2 = _mm256_castsi256_pd(_mm256_slli_epi64(n, 61));
  const __m256d b3 = _mm256_castsi256_pd(_mm256_slli_epi64(n, 60));
  return _mm256_blendv_pd(_mm256_blendv_pd(q0, q1, b2), _mm256_blendv_pd(q2, q3, b2), b3);
}

inline __m256d Exp2Times(__m256d v, const Table &table, int &near) {
  const __m256d t = _mm256_add_pd(v, _mm256_set1_pd(kMagic));
  const __m256d r = _mm256_sub_pd(v, _mm256_sub_pd(t, _mm256_set1_pd(kMagic)));
  const __m256i n = _mm256_sub_epi64(_mm256_castpd_si256(t), _mm256_set1_epi64x(kMagicBits));

  const __m256i k = _mm256_and_si256(_mm256_slli_epi64(n, 52 - kBits),
                                     _mm256_set1_epi64x(static_cast<int64_t>(kExponentMask)));
  const __m256d scale = _mm256_castsi256_pd(_mm256_add_epi64(_mm256_castpd_si256(Lookup(table, n)), k));

  __m256d p = _mm256_fmadd_pd(_mm256_set1_pd(kC5), r, _mm256_set1_pd(kC4));
  p = _mm256_fmadd_pd(p, r, _mm256_set1_pd(kC3));
  p = _mm256_fmadd_pd(p, r, _mm256_set1_pd(kC2));
  p = _mm256_fmadd_pd(p, r, _mm256_set1_pd(kC1));
  p = _mm256_fmadd_pd(p, r, _mm256_set1_pd(1.0));
  const __m256d y = _mm256_mul_pd(p, scale);

  const __m256i d = _mm256_sub_epi64(
      _mm256_and_si256(_mm256_castpd_si256(y), _mm256_set1_epi64x(kLowMask)),
      _mm256_set1_epi64x(kMidpoint - kGuard));
  const __m256i is_near = _mm256_and_si256(_mm256_cmpgt_epi64(_mm256_set1_epi64x(2 * kGuard), d),
                                           _mm256_cmpgt_epi64(d, _mm256_set1_epi64x(-1)));
  near = _mm256_movemask_pd(_mm256_castsi256_pd(is_near));
  return y;
}

// The vector pass over one chunk of whole steps, on its own so that no call
// sits in the loop: the constants stay in registers.
__attribute__((noinline)) void VectorPass(const float *in, float *out, int32_t steps, float factor,
                                          uint32_t *masks) noexcept {
  const Span span(factor);
  const __m256 ten = _mm256_set1_ps(10.0f), lo = _mm256_set1_ps(span.lo), hi = _mm256_set1_ps(span.hi);
  Table table;
  for (int q = 0; q < 4; ++q) {
    const __m256d entries = _mm256_set_pd(kExp2Table[16 * (4 * q + 3)], kExp2Table[16 * (4 * q + 2)],
                                          kExp2Table[16 * (4 * q + 1)], kExp2Table[16 * (4 * q)]);
    table.quarter[q] = _mm256_castpd_ps(_mm256_mul_pd(entries, _mm256_set1_pd(factor)));
  }
  for (int32_t s = 0; s < steps; ++s, in += 8, out += 8) {
    const __m256 v = _mm256_mul_ps(_mm256_loadu_ps(in), ten);
    const int inside = _mm256_movemask_ps(
        _mm256_and_ps(_mm256_cmp_ps(v, lo, _CMP_GE_OQ), _mm256_cmp_ps(v, hi, _CMP_LE_OQ)));
    int near_lo, near_hi;
    const __m256d ylo = Exp2Times(_mm256_cvtps_pd(_mm256_castps256_ps128(v)), table, near_lo);
    const __m256d yhi = Exp2Times(_mm256_cvtps_pd(_mm256_extractf128_ps(v, 1)), table, near_hi);
    _mm_storeu_ps(out, _mm256_cvtpd_ps(ylo));
    _mm_storeu_ps(out + 4, _mm256_cvtpd_ps(yhi));
    masks[s] = static_cast<uint32_t>((~inside | near_lo | near_hi << 4) & 0xFF);
  }
}

}  // namespace

void ConvertAvx2(const float *in, float *out, int32_t count, float factor) noexcept {
  uint32_t masks[kChunk / 8];
  int32_t i = 0;
  while (i + 8 <= count) {
    const int32_t steps = std::min(count - i, kChunk) / 8;
    VectorPass(in + i, out + i, steps, factor, masks);
    RedoLanes(in + i, out + i, masks, steps, 8, factor);
    i += 8 * steps;
  }
  if (i < count) ConvertSse2(in + i, out + i, count - i, factor);
}

}  // namespace corvane::kernel
#endif
