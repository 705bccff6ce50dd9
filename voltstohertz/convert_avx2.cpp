// The AVX2 + FMA kernel: eight floats a step, float-float arithmetic, a
// 16-entry table in four registers (see split:: in convert_kernel.h).
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

#include "convert_kernel.h"

namespace corvane::kernel {

namespace {

using split::kC1Hi;
using split::kScaleMask;
constexpr int kBits = 4;
constexpr float kLambda = 1.0f + 0x1p-8f;
// The c5 r^5 term economised over |r| <= 1/32 (Chebyshev: r^5 -> 5/4 R^2 r^3
// - 5/16 R^4 r, error below c5 R^5 / 16 = 2^-38.6): into c3 and ln2's low part.
constexpr float kC3 = 0x1.c6b3f8p-5f, kC1Lo = -0x1.3c635p-29f;

struct Constants {
  __m256 ten, magic;
  __m256i inside_shift, inside_limit;  // see Inside: as a signed compare
  __m256 h0, h1, l0, l1;                // h and l for j = 0..7 and 8..15
};

// m * 2^(j/16) as h + l: four doubles at a time, each rounded to float and
// the remainder rounded again.
Constants MakeConstants(float factor) {
  const Scale scale(factor);
  const split::Inside inside(kBits);
  __m128 h[4], l[4];
  for (int q = 0; q < 4; ++q) {
    const __m256d x = _mm256_mul_pd(_mm256_load_pd(kExp2Sixteenths + 4 * q), _mm256_set1_pd(scale.m));
    h[q] = _mm256_cvtpd_ps(x);
    l[q] = _mm256_cvtpd_ps(_mm256_sub_pd(x, _mm256_cvtps_pd(h[q])));
  }
  return {_mm256_set1_ps(10.0f),
          _mm256_set1_ps(Magic(kBits, scale.e)),
          _mm256_set1_epi32(static_cast<int>(0x80000000u - inside.base)),
          _mm256_set1_epi32(static_cast<int>((inside.span ^ 0x80000000u) + 1)),
          _mm256_set_m128(h[1], h[0]),
          _mm256_set_m128(h[3], h[2]),
          _mm256_set_m128(l[1], l[0]),
          _mm256_set_m128(l[3], l[2])};
}

// h or l for each lane: two 8-entry permutes on the low three bits of j,
// bit 3 (shifted into the sign) picking between them.
inline __m256 Lookup(__m256 low, __m256 high, __m256i n, __m256 upper) {
  // (GCC would otherwise widen the sign bit into a mask with a compare
  // first, an instruction the blend does not need.)
  __asm__("" : "+x"(upper));
  return _mm256_blendv_ps(_mm256_permutevar8x32_ps(low, n), _mm256_permutevar8x32_ps(high, n), upper);
}

// Eight samples; returns the lanes the reference must redo.
inline uint8_t Step(const float *in, float *out, const Constants &k) {
  const __m256 v = _mm256_mul_ps(_mm256_loadu_ps(in), k.ten);
  const __m256 t = _mm256_add_ps(v, k.magic);
  const __m256 r = _mm256_sub_ps(v, _mm256_sub_ps(t, k.magic));
  const __m256i n = _mm256_castps_si256(t);
  const __m256i inside = _mm256_cmpgt_epi32(k.inside_limit, _mm256_add_epi32(n, k.inside_shift));
  const __m256 upper = _mm256_castsi256_ps(_mm256_slli_epi32(n, 31 - (kBits - 1)));
  const __m256 h = Lookup(k.h0, k.h1, n, upper);
  const __m256 l = Lookup(k.l0, k.l1, n, upper);

  const __m256 c1 = _mm256_set1_ps(kC1Hi);
  const __m256 a = _mm256_mul_ps(r, c1);
  __m256 q = _mm256_fmadd_ps(_mm256_set1_ps(split::kC4), r, _mm256_set1_ps(kC3));
  q = _mm256_fmadd_ps(q, r, _mm256_set1_ps(split::kC2));
  q = _mm256_fmadd_ps(q, r, _mm256_set1_ps(kC1Lo));
  const __m256 b = _mm256_fmadd_ps(r, q, _mm256_fmsub_ps(r, c1, a));

  const __m256 y1 = _mm256_fmadd_ps(h, a, h);
  const __m256 t1 = _mm256_fmadd_ps(h, a, _mm256_sub_ps(h, y1));
  const __m256 w = _mm256_add_ps(_mm256_fmadd_ps(h, b, t1), _mm256_fmadd_ps(l, a, l));
  const __m256 y = _mm256_add_ps(y1, w);
  const __m256 rest = _mm256_sub_ps(w, _mm256_sub_ps(y, y1));
  const __m256 certain = _mm256_cmp_ps(_mm256_fmadd_ps(rest, _mm256_set1_ps(kLambda), y), y, _CMP_EQ_OQ);

  const __m256i scale = _mm256_and_si256(_mm256_slli_epi32(n, 23 - kBits), _mm256_set1_epi32(static_cast<int>(kScaleMask)));
  _mm256_storeu_ps(out, _mm256_castsi256_ps(_mm256_add_epi32(_mm256_castps_si256(y), scale)));
  return static_cast<uint8_t>(~_mm256_movemask_ps(_mm256_and_ps(certain, _mm256_castsi256_ps(inside))));
}

// One chunk.
__attribute__((noinline)) void VectorPass(const float *in, float *out, int32_t n, const Constants &k,
                                          uint64_t *bits) noexcept {
  StepsOfEight(in, out, n, bits, [&k](const float *i, float *o) { return Step(i, o, k); });
}

}  // namespace

void ConvertAvx2(const float *in, float *out, int32_t count, float factor) noexcept {
  const Constants k = MakeConstants(factor);
  ConvertInChunks(in, out, count, factor,
                  [&k](const float *i, float *o, int32_t n, uint64_t *bits) { VectorPass(i, o, n, k, bits); });
}

}  // namespace corvane::kernel
#endif
