// The AVX-512 kernel: eight doubles at a time, sixteen samples a step.
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

#include "convert_kernel.h"

namespace corvane::kernel {

namespace {

inline __m512d Exp2Times(__m512d v, __m512d factor, unsigned &redo) {
  const __m512d abs_v = _mm512_castsi512_pd(
      _mm512_and_epi64(_mm512_castpd_si512(v), _mm512_set1_epi64(0x7FFFFFFFFFFFFFFFLL)));
  const __mmask8 in_range = _mm512_cmp_pd_mask(abs_v, _mm512_set1_pd(kMaxVolts), _CMP_LE_OQ);
  v = _mm512_maskz_mov_pd(in_range, v);

  const __m512d magic = _mm512_set1_pd(kRoundMagic);
  const __m512d t = _mm512_add_pd(v, magic);
  const __m512d f = _mm512_sub_pd(v, _mm512_sub_pd(t, magic));

  __m512d p = _mm512_set1_pd(Coefficient(kDegree));
  for (int n = kDegree - 1; n >= 0; --n) p = _mm512_fmadd_pd(p, f, _mm512_set1_pd(Coefficient(n)));

  const __m512i ki = _mm512_sub_epi64(_mm512_castpd_si512(t), _mm512_set1_epi64(kRoundMagicBits));
  const __m512d scale =
      _mm512_castsi512_pd(_mm512_slli_epi64(_mm512_add_epi64(ki, _mm512_set1_epi64(1023)), 52));
  const __m512d y = _mm512_mul_pd(_mm512_mul_pd(p, scale), factor);

  const __m512i d = _mm512_sub_epi64(
      _mm512_and_epi64(_mm512_castpd_si512(y), _mm512_set1_epi64(kLowMask)),
      _mm512_set1_epi64(kMidpoint - kGuard));
  const __mmask8 near = _mm512_cmp_epu64_mask(d, _mm512_set1_epi64(2 * kGuard), _MM_CMPINT_LT);
  const __mmask8 tiny = _mm512_cmp_pd_mask(y, _mm512_set1_pd(kMinNormalFloat), _CMP_LT_OQ);
  redo = static_cast<unsigned>(static_cast<__mmask8>(~in_range) | tiny | near);
  return y;
}

}  // namespace

void ConvertAvx512(const float *in, float *out, int32_t count, float factor) noexcept {
  const __m512 ten = _mm512_set1_ps(10.0f);
  const __m512d fac = _mm512_set1_pd(factor);
  int32_t i = 0;
  for (; i + 16 <= count; i += 16) {
    const __m512 v = _mm512_mul_ps(_mm512_loadu_ps(in + i), ten);
    unsigned redo_lo, redo_hi;
    const __m512d lo = Exp2Times(_mm512_cvtps_pd(_mm512_castps512_ps256(v)), fac, redo_lo);
    const __m512d hi = Exp2Times(
        _mm512_cvtps_pd(_mm256_castpd_ps(_mm512_extractf64x4_pd(_mm512_castps_pd(v), 1))), fac,
        redo_hi);
    _mm256_storeu_ps(out + i, _mm512_cvtpd_ps(lo));
    _mm256_storeu_ps(out + i + 8, _mm512_cvtpd_ps(hi));
    if (const unsigned redo = redo_lo | redo_hi << 8) {
      for (int j = 0; j < 16; ++j)
        if (redo >> j & 1) out[i + j] = ReferenceOne(in[i + j], factor);
    }
  }
  if (i < count) ConvertSse2(in + i, out + i, count - i, factor);
}

}  // namespace corvane::kernel
#endif
