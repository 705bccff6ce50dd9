// The AVX-512 kernel: eight doubles at a time, sixteen samples a step. A
// gather is slow, so the table here is 16 entries held in two registers
// (2^(j/16), one shuffle), and 2^r for |r| <= 1/32 takes a quintic.
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

#include <algorithm>

#include "convert_kernel.h"

namespace corvane::kernel {

namespace {

using namespace reg16;

// table_lo and table_hi hold factor * 2^(j/16); the factor rides along.
inline __m512d Exp2Times(__m512d v, __m512d table_lo, __m512d table_hi, __mmask8 &near) {
  const __m512d t = _mm512_add_pd(v, _mm512_set1_pd(kMagic));
  const __m512d r = _mm512_sub_pd(v, _mm512_sub_pd(t, _mm512_set1_pd(kMagic)));
  const __m512i n = _mm512_sub_epi64(_mm512_castpd_si512(t), _mm512_set1_epi64(kMagicBits));

  // The shuffle reads the low four bits of n: j.
  const __m512d table = _mm512_permutex2var_pd(table_lo, n, table_hi);
  const __m512i k = _mm512_and_epi64(_mm512_slli_epi64(n, 52 - kBits),
                                     _mm512_set1_epi64(static_cast<int64_t>(kExponentMask)));
  const __m512d scale = _mm512_castsi512_pd(_mm512_add_epi64(_mm512_castpd_si512(table), k));

  __m512d p = _mm512_fmadd_pd(_mm512_set1_pd(kC5), r, _mm512_set1_pd(kC4));
  p = _mm512_fmadd_pd(p, r, _mm512_set1_pd(kC3));
  p = _mm512_fmadd_pd(p, r, _mm512_set1_pd(kC2));
  p = _mm512_fmadd_pd(p, r, _mm512_set1_pd(kC1));
  p = _mm512_fmadd_pd(p, r, _mm512_set1_pd(1.0));
  const __m512d y = _mm512_mul_pd(p, scale);

  const __m512i d = _mm512_sub_epi64(
      _mm512_and_epi64(_mm512_castpd_si512(y), _mm512_set1_epi64(kLowMask)),
      _mm512_set1_epi64(kMidpoint - kGuard));
  near = _mm512_cmp_epu64_mask(d, _mm512_set1_epi64(2 * kGuard), _MM_CMPINT_LT);
  return y;
}

}  // namespace

void ConvertAvx512(const float *in, float *out, int32_t count, float factor) noexcept {
  const Span span(factor);
  const __m512 ten = _mm512_set1_ps(10.0f), lo = _mm512_set1_ps(span.lo), hi = _mm512_set1_ps(span.hi);
  // factor * 2^(j/16) for j = 0..15, from every 16th entry of the table.
  const __m512d fac = _mm512_set1_pd(factor);
  const __m512i stride = _mm512_set_epi64(112, 96, 80, 64, 48, 32, 16, 0);
  const __m512d table_lo = _mm512_mul_pd(_mm512_i64gather_pd(stride, kExp2Table, 8), fac);
  const __m512d table_hi = _mm512_mul_pd(_mm512_i64gather_pd(stride, kExp2Table + 128, 8), fac);
  uint32_t masks[kChunk / 16];
  int32_t i = 0;
  while (i + 16 <= count) {
    const int32_t steps = std::min(count - i, kChunk) / 16;
    const float *chunk_in = in + i;
    float *chunk_out = out + i;
    uint32_t any = 0;
    for (int32_t s = 0; s < steps; ++s, i += 16) {
      const __m512 v = _mm512_mul_ps(_mm512_loadu_ps(in + i), ten);
      const __mmask16 inside = _mm512_cmp_ps_mask(v, lo, _CMP_GE_OQ) & _mm512_cmp_ps_mask(v, hi, _CMP_LE_OQ);
      __mmask8 near_lo, near_hi;
      const __m512d ylo = Exp2Times(_mm512_cvtps_pd(_mm512_castps512_ps256(v)), table_lo, table_hi, near_lo);
      const __m512d yhi = Exp2Times(
          _mm512_cvtps_pd(_mm256_castpd_ps(_mm512_extractf64x4_pd(_mm512_castps_pd(v), 1))), table_lo,
          table_hi, near_hi);
      _mm256_storeu_ps(out + i, _mm512_cvtpd_ps(ylo));
      _mm256_storeu_ps(out + i + 8, _mm512_cvtpd_ps(yhi));
      masks[s] = static_cast<uint32_t>((~static_cast<unsigned>(inside) | near_lo | near_hi << 8) & 0xFFFF);
      any |= masks[s];
    }
    if (any) RedoLanes(chunk_in, chunk_out, masks, steps, 16, factor);
  }
  if (i < count) ConvertSse2(in + i, out + i, count - i, factor);
}

}  // namespace corvane::kernel
#endif
