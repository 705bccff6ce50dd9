// The AVX2 + FMA kernel: eight floats a step, float-float arithmetic, a
// 16-entry table in four registers (see split:: in convert_kernel.h). The
// range is checked once a chunk (the lanes' extremes), not lane by lane.
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

#include <cmath>

#include "convert_kernel.h"

namespace corvane::kernel {

namespace {

using split::kC1Hi;
using split::kScaleMask;
constexpr int kBits = 4;
constexpr float kLambda = 1.0f + 0x1p-9f;
// The c5 r^5 term economised over |r| <= 1/32 (Chebyshev: r^5 -> 5/4 R^2 r^3
// - 5/16 R^4 r, error below c5 R^5 / 16 = 2^-38.6): into c3 and ln2's low part.
constexpr float kC3 = 0x1.c6b3f8p-5f, kC1Lo = -0x1.3c635p-29f;

struct Constants {
  __m256 ten, magic;
  __m256i inside_shift;   // added to t's bits, it makes split::Inside a signed
  int32_t inside_last;    // compare: inside <=> bits + shift <= last
  __m256 h0, h1, l0, l1;  // h and l for j = 0..7 and 8..15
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
          static_cast<int32_t>(inside.span ^ 0x80000000u),
          _mm256_set_m128(h[1], h[0]),
          _mm256_set_m128(h[3], h[2]),
          _mm256_set_m128(l[1], l[0]),
          _mm256_set_m128(l[3], l[2])};
}

// h or l for each lane: two 8-entry permutes on the low three bits of j,
// bit 3 (shifted into the sign) picking between them. The blend is written
// out: GCC turns the intrinsic's sign test into a compare first, an
// instruction a step that the blend does not need.
inline __m256 Lookup(__m256 low, __m256 high, __m256i n, __m256 upper) {
  __m256 picked;
  __asm__("vblendvps %3, %2, %1, %0"
          : "=x"(picked)
          : "x"(_mm256_permutevar8x32_ps(low, n)), "x"(_mm256_permutevar8x32_ps(high, n)), "x"(upper));
  return picked;
}

// A step's first part: r and t's bits, and `reach` (the greatest shifted t)
// widened to take in this step's.
struct Reduced {
  __m256 r;
  __m256i n;
};

inline Reduced Reduce(const float *in, const Constants &k, __m256i &reach) {
  // t straight from the input: one rounding of the exact in * 10 + magic
  // instead of two. Its j and k may then belong to a neighbour of v's nearest
  // sixteenth, which r = v - (t - magic), still exact, makes up for (|r|
  // exceeds 1/32 by at most half an ulp of v).
  const __m256 x = _mm256_loadu_ps(in);
  const __m256 v = _mm256_mul_ps(x, k.ten);
  const __m256 t = _mm256_fmadd_ps(x, k.ten, k.magic);
  const __m256i n = _mm256_castps_si256(t);
  reach = _mm256_max_epi32(reach, _mm256_add_epi32(n, k.inside_shift));
  return {_mm256_sub_ps(v, _mm256_sub_ps(t, k.magic)), n};
}

// A step's second part: stores the eight results and returns the lanes that
// are certain if inside the range.
inline uint8_t Finish(const Reduced &reduced, float *out, const Constants &k) {
  const __m256 r = reduced.r;
  const __m256i n = reduced.n;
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
  const __m256 w = _mm256_fmadd_ps(h, b, _mm256_add_ps(t1, _mm256_fmadd_ps(l, a, l)));
  const __m256 y = _mm256_add_ps(y1, w);
  const __m256 rest = _mm256_sub_ps(w, _mm256_sub_ps(y, y1));
  const __m256 certain = _mm256_cmp_ps(_mm256_fmadd_ps(rest, _mm256_set1_ps(kLambda), y), y, _CMP_EQ_OQ);

  const __m256i scale =
      _mm256_and_si256(_mm256_slli_epi32(n, 23 - kBits), _mm256_set1_epi32(static_cast<int>(kScaleMask)));
  _mm256_storeu_ps(out, _mm256_castsi256_ps(_mm256_add_epi32(_mm256_castps_si256(y), scale)));
  return static_cast<uint8_t>(_mm256_movemask_ps(certain));
}

// One chunk; the range is checked on the chunk's greatest shifted t, lane
// by lane only when that is out of it.
__attribute__((noinline)) void VectorPass(const float *in, float *out, int32_t n, const Constants &k,
                                          uint64_t *certain) noexcept {
  __m256i reach = _mm256_set1_epi32(INT32_MIN);
  PipelinedSteps<8>(
      in, out, n, certain, [&k, &reach](const float *i) { return Reduce(i, k, reach); },
      [&k](const Reduced &reduced, float *o) { return Finish(reduced, o, k); });
  if (!_mm256_testz_si256(_mm256_cmpgt_epi32(reach, _mm256_set1_epi32(k.inside_last)), _mm256_set1_epi32(-1))) {
    const float magic = _mm256_cvtss_f32(k.magic);
    ClearOutside(in, n, certain, kBits, [magic](float sample) { return std::fma(sample, 10.0f, magic); });
  }
}

}  // namespace

void ConvertAvx2(const float *in, float *out, int32_t count, float factor) noexcept {
  const Constants k = MakeConstants(factor);
  ConvertInChunks(in, out, count, factor,
                  [&k](const float *i, float *o, int32_t n, uint64_t *bits) { VectorPass(i, o, n, k, bits); });
}

}  // namespace corvane::kernel
#endif
