// The SSE2 kernel: the baseline of every x86 build, two doubles at a time.
#if defined(__x86_64__) || defined(__i386__)
#include <emmintrin.h>

#include <algorithm>

#include "convert_kernel.h"

namespace corvane::kernel {

namespace {

// factor * 2^v for two lanes.
inline __m128d Exp2Times(__m128d v, __m128d factor) {
  const __m128d t = _mm_add_pd(v, _mm_set1_pd(kRoundMagic));
  const __m128d r = _mm_sub_pd(v, _mm_sub_pd(t, _mm_set1_pd(kRoundMagic)));
  const __m128i n = _mm_sub_epi64(_mm_castpd_si128(t), _mm_set1_epi64x(kRoundMagicBits));

  const int j0 = _mm_cvtsi128_si32(n) & (kTableSize - 1);
  const int j1 = _mm_cvtsi128_si32(_mm_shuffle_epi32(n, 2)) & (kTableSize - 1);
  const __m128d table = _mm_loadh_pd(_mm_load_sd(&kExp2Table[j0]), &kExp2Table[j1]);
  const __m128i k = _mm_and_si128(_mm_slli_epi64(n, 52 - kTableBits),
                                  _mm_set1_epi64x(static_cast<int64_t>(kExponentMask)));
  const __m128d scale = _mm_castsi128_pd(_mm_add_epi64(_mm_castpd_si128(table), k));

  __m128d p = _mm_add_pd(_mm_mul_pd(_mm_set1_pd(kC3), r), _mm_set1_pd(kC2));
  p = _mm_add_pd(_mm_mul_pd(p, r), _mm_set1_pd(kC1));
  p = _mm_add_pd(_mm_mul_pd(p, r), _mm_set1_pd(1.0));
  return _mm_mul_pd(_mm_mul_pd(p, scale), factor);
}

// A 4-bit mask of the lanes that lie close to a float midpoint: the low
// 29 bits within kGuard of 2^28, as an unsigned 32-bit compare on the low
// words of all four doubles at once.
inline int NearMidpoint(__m128d lo, __m128d hi) {
  const __m128i words = _mm_castps_si128(
      _mm_shuffle_ps(_mm_castpd_ps(lo), _mm_castpd_ps(hi), _MM_SHUFFLE(2, 0, 2, 0)));
  const __m128i low = _mm_and_si128(words, _mm_set1_epi32(static_cast<int>(kLowMask)));
  const __m128i d = _mm_sub_epi32(low, _mm_set1_epi32(static_cast<int>(kMidpoint - kGuard) + INT32_MIN));
  return _mm_movemask_ps(_mm_castsi128_ps(
      _mm_cmplt_epi32(d, _mm_set1_epi32(static_cast<int>(2 * kGuard) + INT32_MIN))));
}

}  // namespace

void ConvertSse2(const float *in, float *out, int32_t count, float factor) noexcept {
  const Span span(factor);
  const __m128 ten = _mm_set1_ps(10.0f), lo = _mm_set1_ps(span.lo), hi = _mm_set1_ps(span.hi);
  const __m128d fac = _mm_set1_pd(factor);
  uint32_t masks[kChunk / 4];
  int32_t i = 0;
  while (i + 4 <= count) {
    const int32_t steps = std::min(count - i, kChunk) / 4;
    const float *chunk_in = in + i;
    float *chunk_out = out + i;
    uint32_t any = 0;
    for (int32_t s = 0; s < steps; ++s, i += 4) {
      const __m128 v = _mm_mul_ps(_mm_loadu_ps(in + i), ten);
      const int inside = _mm_movemask_ps(_mm_and_ps(_mm_cmpge_ps(v, lo), _mm_cmple_ps(v, hi)));
      const __m128d ylo = Exp2Times(_mm_cvtps_pd(v), fac);
      const __m128d yhi = Exp2Times(_mm_cvtps_pd(_mm_movehl_ps(v, v)), fac);
      _mm_storeu_ps(out + i, _mm_movelh_ps(_mm_cvtpd_ps(ylo), _mm_cvtpd_ps(yhi)));
      masks[s] = static_cast<uint32_t>((~inside | NearMidpoint(ylo, yhi)) & 0xF);
      any |= masks[s];
    }
    if (any) RedoLanes(chunk_in, chunk_out, masks, steps, 4, factor);
  }
  for (; i < count; ++i) out[i] = ReferenceOne(in[i], factor);
}

}  // namespace corvane::kernel
#endif
