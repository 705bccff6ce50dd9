// The AVX-512 kernel (F and DQ): eight doubles at a time, sixteen samples a
// step. v splits downwards into floor(v) + j/16 + r: one rounded add gives j
// (read by a two-register permute of factor * 2^(j/16)), one vreducepd gives
// r, and vscalefpd applies 2^floor(v) from v itself, overflow to infinity and
// underflow included. No input range check: results below the normal floats
// and NaN are flagged on the output side.
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

#include <algorithm>

#include "convert_kernel.h"

namespace corvane::kernel {

namespace {

using namespace floor16;

struct Table {
  __m512d lo, hi;  // factor * 2^(j/16), j = 0..7 and 8..15
};

// Eight lanes split: r, and factor * 2^floor(v) * 2^(j/16).
struct Split {
  __m512d r, scale;
};

inline Split SplitVolts(__m512d v, const Table &table) {
  const __m512d t = _mm512_add_round_pd(v, _mm512_set1_pd(kMagic), _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
  const __m512d r = _mm512_reduce_pd(v, (4 << 4) | _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
  // The permute reads the low four bits of t: j.
  return {r, _mm512_scalef_pd(_mm512_permutex2var_pd(table.lo, _mm512_castpd_si512(t), table.hi), v)};
}

inline __m512d Exp2Times(const Split &split) {
  const __m512d r = split.r;
  __m512d p = _mm512_fmadd_pd(_mm512_set1_pd(kP4), r, _mm512_set1_pd(kP3));
  p = _mm512_fmadd_pd(p, r, _mm512_set1_pd(kP2));
  p = _mm512_fmadd_pd(p, r, _mm512_set1_pd(kP1));
  p = _mm512_fmadd_pd(p, r, _mm512_set1_pd(kP0));
  return _mm512_mul_pd(p, split.scale);
}

// The lanes whose result the reference must give: near a float midpoint,
// below the normal floats, or NaN (the last two clamp to a midpoint; MAXPD
// returns its second operand when the first is NaN). The low words of both
// halves are tested at once.
inline __mmask16 Redo(__m512d y_lo, __m512d y_hi) {
  const __m512d floor = _mm512_set1_pd(kFlagFloor);
  const __m512i low_words = _mm512_permutex2var_epi32(
      _mm512_castpd_si512(_mm512_max_pd(y_lo, floor)),
      _mm512_set_epi32(30, 28, 26, 24, 22, 20, 18, 16, 14, 12, 10, 8, 6, 4, 2, 0),
      _mm512_castpd_si512(_mm512_max_pd(y_hi, floor)));
  const __m512i d = _mm512_add_epi32(low_words, _mm512_set1_epi32(static_cast<int32_t>(kGuard - kMidpoint)));
  // Zero in bits 28..17 of d: the low 29 bits lie within kGuard of kMidpoint.
  return _mm512_testn_epi32_mask(d, _mm512_set1_epi32(0x1FFE0000));
}

// Sixteen samples in two stages: the split, then the rest.
struct Step {
  Split lo, hi;
};

inline Step Start(const float *in, const Table &table) {
  const __m256 ten = _mm256_set1_ps(10.0f);
  return {SplitVolts(_mm512_cvtps_pd(_mm256_mul_ps(_mm256_loadu_ps(in), ten)), table),
          SplitVolts(_mm512_cvtps_pd(_mm256_mul_ps(_mm256_loadu_ps(in + 8), ten)), table)};
}

inline void Finish(const Step &step, float *out, uint16_t *redo) {
  const __m512d y_lo = Exp2Times(step.lo), y_hi = Exp2Times(step.hi);
  _mm256_storeu_ps(out, _mm512_cvtpd_ps(y_lo));
  _mm256_storeu_ps(out + 8, _mm512_cvtpd_ps(y_hi));
  _store_mask16(reinterpret_cast<__mmask16 *>(redo), Redo(y_lo, y_hi));
}

// The vector pass over one chunk, on its own so that no call sits in the
// loop: the constants stay in registers. A tail of fewer than sixteen runs
// through a padded copy.
__attribute__((noinline)) void VectorPass(const float *in, float *out, int32_t n, float factor,
                                          uint16_t *redo) noexcept {
  const __m512d fac = _mm512_set1_pd(factor);
  const Table table = {_mm512_mul_pd(_mm512_load_pd(kExp2Sixteenths), fac),
                       _mm512_mul_pd(_mm512_load_pd(kExp2Sixteenths + 8), fac)};
  const int32_t full = n / 16, tail = n % 16;
  if (full > 0) {
    Pipelined(
        full, [&](int32_t s) { return Start(in + 16 * s, table); },
        [&](const Step &step, int32_t s) { Finish(step, out + 16 * s, &redo[s]); });
  }
  if (tail) {
    alignas(32) float pad_in[16] = {}, pad_out[16];
    std::copy(in + 16 * full, in + n, pad_in);
    Finish(Start(pad_in, table), pad_out, &redo[full]);
    std::copy(pad_out, pad_out + tail, out + 16 * full);
    redo[full] &= static_cast<uint16_t>((1u << tail) - 1);
  }
}

}  // namespace

void ConvertAvx512(const float *in, float *out, int32_t count, float factor) noexcept {
  uint16_t redo[kChunk / 16];
  for (int32_t base = 0; base < count; base += kChunk) {
    const int32_t n = std::min(count - base, kChunk);
    VectorPass(in + base, out + base, n, factor, redo);
    RedoLanes(in + base, out + base, redo, (n + 15) / 16, 16, factor);
  }
}

}  // namespace corvane::kernel
#endif
