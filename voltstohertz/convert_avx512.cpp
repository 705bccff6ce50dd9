// The AVX-512 kernel (F): sixteen floats a step, float-float arithmetic, a
// 32-entry table read by one two-register permute (see split:: in
// convert_kernel.h).
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

#include "convert_kernel.h"

namespace corvane::kernel {

namespace {

using split::kC1Hi;
using split::kC1Lo;
using split::kScaleMask;
constexpr int kBits = 5;
constexpr float kLambda = 1.0f + 0x1p-10f;

struct Constants {
  __m512 ten, magic, unmagic;
  __m512i inside_base, inside_span;  // see Inside
  __m512 h0, h1, l0, l1;             // h and l for j = 0..15 and 16..31
};

// m * 2^(j/32) as h + l: eight doubles at a time, each rounded to float and
// the remainder rounded again.
Constants MakeConstants(float factor) {
  const Scale scale(factor);
  const split::Inside inside(kBits);
  __m256 h[4], l[4];
  for (int q = 0; q < 4; ++q) {
    const __m512d x = _mm512_mul_pd(_mm512_load_pd(kExp2ThirtySeconds + 8 * q), _mm512_set1_pd(scale.m));
    h[q] = _mm512_cvtpd_ps(x);
    l[q] = _mm512_cvtpd_ps(_mm512_sub_pd(x, _mm512_cvtps_pd(h[q])));
  }
  const auto join = [](__m256 lo, __m256 hi) {
    return _mm512_castpd_ps(_mm512_insertf64x4(_mm512_castpd256_pd512(_mm256_castps_pd(lo)), _mm256_castps_pd(hi), 1));
  };
  return {_mm512_set1_ps(10.0f),
          _mm512_set1_ps(Magic(kBits, scale.e)),
          _mm512_set1_ps(Magic(kBits, 0)),
          _mm512_set1_epi32(static_cast<int>(inside.base)),
          _mm512_set1_epi32(static_cast<int>(inside.span)),
          join(h[0], h[1]),
          join(h[2], h[3]),
          join(l[0], l[1]),
          join(l[2], l[3])};
}

// A step's first part (see PipelinedSteps in convert_kernel.h): r, t and
// the lanes inside the range.
struct Reduced {
  __m512 r, t;
  __mmask16 inside;
};

inline Reduced Reduce(const float *in, const Constants &k) {
  const __m512 v = _mm512_mul_ps(_mm512_loadu_ps(in), k.ten);
  const __m512 t = _mm512_add_ps(v, k.magic);
  const __m512i n = _mm512_castps_si512(t);
  return {_mm512_reduce_ps(v, (kBits << 4) | _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC), t,
          _mm512_cmple_epu32_mask(_mm512_sub_epi32(n, k.inside_base), k.inside_span)};
}

// A step's second part: stores the sixteen results and returns the lanes
// that are certain.
inline __mmask16 Finish(const Reduced &reduced, float *out, const Constants &k) {
  const __m512 r = reduced.r, t = reduced.t;
  const __m512i n = _mm512_castps_si512(t);
  const __m512 h = _mm512_permutex2var_ps(k.h0, n, k.h1);
  const __m512 l = _mm512_permutex2var_ps(k.l0, n, k.l1);

  const __m512 c1 = _mm512_set1_ps(kC1Hi);
  const __m512 a = _mm512_mul_ps(r, c1);
  __m512 q = _mm512_fmadd_ps(_mm512_set1_ps(split::kC4), r, _mm512_set1_ps(split::kC3));
  q = _mm512_fmadd_ps(q, r, _mm512_set1_ps(split::kC2));
  q = _mm512_fmadd_ps(q, r, _mm512_set1_ps(kC1Lo));
  const __m512 b = _mm512_fmadd_ps(r, q, _mm512_fmsub_ps(r, c1, a));

  const __m512 y1 = _mm512_fmadd_ps(h, a, h);
  const __m512 t1 = _mm512_fmadd_ps(h, a, _mm512_sub_ps(h, y1));
  const __m512 w = _mm512_fmadd_ps(h, b, _mm512_add_ps(t1, _mm512_fmadd_ps(l, a, l)));
  const __m512 y = _mm512_add_ps(y1, w);
  const __m512 rest = _mm512_sub_ps(w, _mm512_sub_ps(y, y1));
  const __mmask16 certain =
      _mm512_mask_cmp_ps_mask(reduced.inside, _mm512_fmadd_ps(rest, _mm512_set1_ps(kLambda), y), y, _CMP_EQ_OQ);

  _mm512_storeu_ps(out, _mm512_scalef_ps(y, _mm512_sub_ps(t, k.unmagic)));
  return certain;
}

// One chunk.
__attribute__((noinline)) void VectorPass(const float *in, float *out, int32_t n, const Constants &k,
                                          uint64_t *bits) noexcept {
  PipelinedSteps<16>(
      in, out, n, bits, [&k](const float *i) { return Reduce(i, k); },
      [&k](const Reduced &reduced, float *o) { return Finish(reduced, o, k); });
}

}  // namespace

void ConvertAvx512(const float *in, float *out, int32_t count, float factor) noexcept {
  const Constants k = MakeConstants(factor);
  ConvertInChunks(in, out, count, factor,
                  [&k](const float *i, float *o, int32_t n, uint64_t *bits) { VectorPass(i, o, n, k, bits); });
}

}  // namespace corvane::kernel
#endif
