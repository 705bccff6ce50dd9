// The AVX2 + FMA kernel: four doubles at a time, eight samples a step.
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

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

// Four lanes split: r, and factor * 2^k * 2^(j/16).
struct Split {
  __m256d r, scale;
};

inline Split SplitVolts(__m256d v, const Table &table) {
  const __m256d t = _mm256_add_pd(v, _mm256_set1_pd(kMagic));
  const __m256d r = _mm256_sub_pd(v, _mm256_sub_pd(t, _mm256_set1_pd(kMagic)));
  const __m256i n = _mm256_sub_epi64(_mm256_castpd_si256(t), _mm256_set1_epi64x(kMagicBits));
  const __m256i k = _mm256_and_si256(_mm256_slli_epi64(n, 52 - kBits),
                                     _mm256_set1_epi64x(static_cast<int64_t>(kExponentMask)));
  return {r, _mm256_castsi256_pd(_mm256_add_epi64(_mm256_castpd_si256(Lookup(table, n)), k))};
}

inline __m256d Exp2Times(const Split &split) {
  const __m256d r = split.r;
  __m256d p = _mm256_fmadd_pd(_mm256_set1_pd(kC5), r, _mm256_set1_pd(kC4));
  p = _mm256_fmadd_pd(p, r, _mm256_set1_pd(kC3));
  p = _mm256_fmadd_pd(p, r, _mm256_set1_pd(kC2));
  p = _mm256_fmadd_pd(p, r, _mm256_set1_pd(kC1));
  p = _mm256_fmadd_pd(p, r, _mm256_set1_pd(1.0));
  return _mm256_mul_pd(p, split.scale);
}

// An 8-bit mask of the lanes that lie close to a float midpoint: the low
// 29 bits within kGuard of 2^28, as one unsigned 32-bit compare on the low
// words of all eight doubles, gathered in lane order.
inline int NearMidpoint(__m256d lo, __m256d hi) {
  const __m256 interleaved = _mm256_shuffle_ps(_mm256_castpd_ps(lo), _mm256_castpd_ps(hi), _MM_SHUFFLE(2, 0, 2, 0));
  const __m256i words = _mm256_castpd_si256(_mm256_permute4x64_pd(_mm256_castps_pd(interleaved), _MM_SHUFFLE(3, 1, 2, 0)));
  const __m256i low = _mm256_and_si256(words, _mm256_set1_epi32(static_cast<int>(kLowMask)));
  const __m256i d = _mm256_sub_epi32(low, _mm256_set1_epi32(static_cast<int>(kMidpoint - kGuard) + INT32_MIN));
  return _mm256_movemask_ps(_mm256_castsi256_ps(
      _mm256_cmpgt_epi32(_mm256_set1_epi32(static_cast<int>(2 * kGuard) + INT32_MIN), d)));
}

struct Constants {
  __m256 ten, lo, hi;
  Table table;
};

// Eight samples in two stages: the split and the table, then the rest.
struct Step {
  Split lo, hi;
  int inside;
};

inline Step Start(const float *in, const Constants &k) {
  const __m256 v = _mm256_mul_ps(_mm256_loadu_ps(in), k.ten);
  const int inside = _mm256_movemask_ps(
      _mm256_and_ps(_mm256_cmp_ps(v, k.lo, _CMP_GE_OQ), _mm256_cmp_ps(v, k.hi, _CMP_LE_OQ)));
  return {SplitVolts(_mm256_cvtps_pd(_mm256_castps256_ps128(v)), k.table),
          SplitVolts(_mm256_cvtps_pd(_mm256_extractf128_ps(v, 1)), k.table), inside};
}

inline uint32_t Finish(const Step &step, float *out) {
  const __m256d ylo = Exp2Times(step.lo), yhi = Exp2Times(step.hi);
  _mm_storeu_ps(out, _mm256_cvtpd_ps(ylo));
  _mm_storeu_ps(out + 4, _mm256_cvtpd_ps(yhi));
  return static_cast<uint32_t>((~step.inside | NearMidpoint(ylo, yhi)) & 0xFF);
}

// The vector pass over one chunk of whole steps, on its own so that no call
// sits in the loop: the constants stay in registers.
__attribute__((noinline)) void VectorPass(const float *in, float *out, int32_t steps, float factor,
                                          uint32_t *masks) noexcept {
  const Span span(factor);
  Constants k = {_mm256_set1_ps(10.0f), _mm256_set1_ps(span.lo), _mm256_set1_ps(span.hi), {}};
  for (int q = 0; q < 4; ++q) {
    const __m256d entries = _mm256_load_pd(kExp2Sixteenths + 4 * q);
    k.table.quarter[q] = _mm256_castpd_ps(_mm256_mul_pd(entries, _mm256_set1_pd(factor)));
  }
  Pipelined(
      steps, [&](int32_t s) { return Start(in + 8 * s, k); },
      [&](const Step &step, int32_t s) { masks[s] = Finish(step, out + 8 * s); });
}

}  // namespace

void ConvertAvx2(const float *in, float *out, int32_t count, float factor) noexcept {
  const int32_t i = ConvertWholeSteps<8>(in, out, count, factor, VectorPass);
  if (i < count) ConvertSse2(in + i, out + i, count - i, factor);
}

}  // namespace corvane::kernel
#endif
