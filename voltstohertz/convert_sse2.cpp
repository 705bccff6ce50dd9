// The SSE2 kernel: the baseline of every x86 build. With no FMA, exact
// products are out of reach in float, so it works in double, two lanes a
// register: y = m * 2^(j/256) * 2^r from a table and a cubic (|r| <= 1/512),
// rounded to float, then 2^(k+e) added to the float's exponent field as the
// other kernels do. The split, the range test and the scale work on four
// floats at a time.
#if defined(__x86_64__) || defined(__i386__)
#include <emmintrin.h>

#include "convert_kernel.h"

namespace corvane::kernel {

namespace {

constexpr int kBits = kTableBits;

struct Constants {
  __m128 ten, magic;
  __m128i inside_shift, inside_limit;  // see split::Inside: as a signed compare
  __m128d c0, c1, c2, c3;              // m times the cubic's: m rides along
};

Constants MakeConstants(float factor) {
  const Scale scale(factor);
  const split::Inside inside(kBits);
  const double m = scale.m;
  return {_mm_set1_ps(10.0f),
          _mm_set1_ps(Magic(kBits, scale.e)),
          _mm_set1_epi32(static_cast<int>(0x80000000u - inside.base)),
          _mm_set1_epi32(static_cast<int>((inside.span ^ 0x80000000u) + 1)),
          _mm_set1_pd(m),
          _mm_set1_pd(m * kC1),
          _mm_set1_pd(m * kC2),
          _mm_set1_pd(m * kC3)};
}

// m * 2^(j/256) * 2^r for two lanes, `table` holding 2^(j/256).
inline __m128d Exp2Times(__m128d r, __m128d table, const Constants &k) {
  __m128d p = _mm_add_pd(_mm_mul_pd(k.c3, r), k.c2);
  p = _mm_add_pd(_mm_mul_pd(p, r), k.c1);
  p = _mm_add_pd(_mm_mul_pd(p, r), k.c0);
  return _mm_mul_pd(p, table);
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

// Four samples; returns the lanes the reference must redo. The table
// indexes (t's low bytes) go through memory: one store and four byte loads
// cost less than moving each out of the register.
inline uint32_t Quad(const float *in, float *out, const Constants &k) {
  const __m128 v = _mm_mul_ps(_mm_loadu_ps(in), k.ten);
  const __m128 t = _mm_add_ps(v, k.magic);
  const __m128 r = _mm_sub_ps(v, _mm_sub_ps(t, k.magic));
  const __m128i n = _mm_castps_si128(t);
  const __m128i inside = _mm_cmpgt_epi32(k.inside_limit, _mm_add_epi32(n, k.inside_shift));
  alignas(16) uint8_t bytes[16];
  _mm_store_si128(reinterpret_cast<__m128i *>(bytes), n);
  const __m128d table_lo = _mm_loadh_pd(_mm_load_sd(&kExp2Table[bytes[0]]), &kExp2Table[bytes[4]]);
  const __m128d table_hi = _mm_loadh_pd(_mm_load_sd(&kExp2Table[bytes[8]]), &kExp2Table[bytes[12]]);

  const __m128d y_lo = Exp2Times(_mm_cvtps_pd(r), table_lo, k);
  const __m128d y_hi = Exp2Times(_mm_cvtps_pd(_mm_movehl_ps(r, r)), table_hi, k);
  const __m128 y = _mm_movelh_ps(_mm_cvtpd_ps(y_lo), _mm_cvtpd_ps(y_hi));
  const __m128i scale = _mm_and_si128(_mm_slli_epi32(n, 23 - kBits), _mm_set1_epi32(static_cast<int>(split::kScaleMask)));
  _mm_storeu_ps(out, _mm_castsi128_ps(_mm_add_epi32(_mm_castps_si128(y), scale)));
  return static_cast<uint32_t>(~_mm_movemask_ps(_mm_castsi128_ps(inside)) | NearMidpoint(y_lo, y_hi)) & 0xFu;
}

// Eight samples, as two independent quads.
inline uint8_t Step(const float *in, float *out, const Constants &k) {
  return static_cast<uint8_t>(Quad(in, out, k) | Quad(in + 4, out + 4, k) << 4);
}

// One chunk.
__attribute__((noinline)) void VectorPass(const float *in, float *out, int32_t n, const Constants &k,
                                          uint64_t *bits) noexcept {
  StepsOfEight(in, out, n, bits, [&k](const float *i, float *o) { return Step(i, o, k); });
}

}  // namespace

void ConvertSse2(const float *in, float *out, int32_t count, float factor) noexcept {
  const Constants k = MakeConstants(factor);
  ConvertInChunks(in, out, count, factor,
                  [&k](const float *i, float *o, int32_t n, uint64_t *bits) { VectorPass(i, o, n, k, bits); });
}

}  // namespace corvane::kernel
#endif
