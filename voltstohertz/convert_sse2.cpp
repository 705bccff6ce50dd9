// The SSE2 kernel: the baseline of every x86 build, two doubles at a time.
#if defined(__x86_64__) || defined(__i386__)
#include <emmintrin.h>

#include "convert_kernel.h"

namespace corvane::kernel {

namespace {

// The split of four volts, done in float: v rounded to a 256th by the add
// of kFloatMagic, whose low byte is then j and whose next twelve bits are k
// (mod 2^12, which is all the exponent field needs); r = v - that rounding,
// exact (the two lie within a factor of two of each other).
constexpr float kFloatMagic = 1.5f * (1 << 23) / kTableSize;

struct Coefficients {
  __m128d c0, c1, c2, c3;  // factor times the cubic's: the factor rides along
};

// factor * 2^k * 2^(j/256) * 2^r for two lanes: `scale` is 2^k * 2^(j/256).
inline __m128d Exp2Times(__m128d r, __m128d scale, const Coefficients &c) {
  __m128d p = _mm_add_pd(_mm_mul_pd(c.c3, r), c.c2);
  p = _mm_add_pd(_mm_mul_pd(p, r), c.c1);
  p = _mm_add_pd(_mm_mul_pd(p, r), c.c0);
  return _mm_mul_pd(p, scale);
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

struct Constants {
  __m128 ten, lo, hi, magic;
  __m128i exponent;
  Coefficients c;
};

// Four samples in two stages: the split and the table, then the rest.
struct Step {
  __m128d r_lo, r_hi, scale_lo, scale_hi;
  int inside;
};

inline Step Start(const float *in, const Constants &k) {
  const __m128 v = _mm_mul_ps(_mm_loadu_ps(in), k.ten);
  const int inside = _mm_movemask_ps(_mm_and_ps(_mm_cmpge_ps(v, k.lo), _mm_cmple_ps(v, k.hi)));
  const __m128 t = _mm_add_ps(v, k.magic);
  const __m128 r = _mm_sub_ps(v, _mm_sub_ps(t, k.magic));
  // k's twelve bits at the top of each word, then each word into the high
  // half of a 64-bit lane: an add to the table entry's exponent field.
  const __m128i exp = _mm_and_si128(_mm_slli_epi32(_mm_castps_si128(t), 20 - kTableBits), k.exponent);
  const __m128i zero = _mm_setzero_si128();
  alignas(16) uint32_t rounded[4];
  _mm_store_si128(reinterpret_cast<__m128i *>(rounded), _mm_castps_si128(t));
  const __m128d table_lo = _mm_loadh_pd(_mm_load_sd(&kExp2Table[rounded[0] & 0xFF]), &kExp2Table[rounded[1] & 0xFF]);
  const __m128d table_hi = _mm_loadh_pd(_mm_load_sd(&kExp2Table[rounded[2] & 0xFF]), &kExp2Table[rounded[3] & 0xFF]);
  return {_mm_cvtps_pd(r), _mm_cvtps_pd(_mm_movehl_ps(r, r)),
          _mm_castsi128_pd(_mm_add_epi64(_mm_castpd_si128(table_lo), _mm_unpacklo_epi32(zero, exp))),
          _mm_castsi128_pd(_mm_add_epi64(_mm_castpd_si128(table_hi), _mm_unpackhi_epi32(zero, exp))), inside};
}

inline uint32_t Finish(const Step &step, float *out, const Constants &k) {
  const __m128d ylo = Exp2Times(step.r_lo, step.scale_lo, k.c);
  const __m128d yhi = Exp2Times(step.r_hi, step.scale_hi, k.c);
  _mm_storeu_ps(out, _mm_movelh_ps(_mm_cvtpd_ps(ylo), _mm_cvtpd_ps(yhi)));
  return static_cast<uint32_t>((~step.inside | NearMidpoint(ylo, yhi)) & 0xF);
}

// The vector pass over one chunk of whole steps, on its own so that no call
// sits in the loop: the constants stay in registers.
__attribute__((noinline)) void VectorPass(const float *in, float *out, int32_t steps, float factor,
                                          uint32_t *masks) noexcept {
  const Span span(factor);
  const double f = factor;
  const Constants k = {_mm_set1_ps(10.0f), _mm_set1_ps(span.lo), _mm_set1_ps(span.hi), _mm_set1_ps(kFloatMagic),
                       _mm_set1_epi32(static_cast<int>(0xFFF00000u)),
                       {_mm_set1_pd(f), _mm_set1_pd(f * kC1), _mm_set1_pd(f * kC2), _mm_set1_pd(f * kC3)}};
  Pipelined(
      steps, [&](int32_t s) { return Start(in + 4 * s, k); },
      [&](const Step &step, int32_t s) { masks[s] = Finish(step, out + 4 * s, k); });
}

}  // namespace

void ConvertSse2(const float *in, float *out, int32_t count, float factor) noexcept {
  int32_t i = ConvertWholeSteps<4>(in, out, count, factor, VectorPass);
  for (; i < count; ++i) out[i] = ReferenceOne(in[i], factor);
}

}  // namespace corvane::kernel
#endif
