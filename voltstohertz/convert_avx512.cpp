// The AVX-512 kernel (F): sixteen floats a step, float-float arithmetic, a
// 32-entry table read by one two-register permute (see split:: in
// convert_kernel.h), masked loads and stores for a chunk's last step.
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
// the lanes inside the range, for sixteen samples or the `lanes` of a
// chunk's last step (masked loads and stores cost more on some CPUs: only
// there).
struct Reduced {
  __m512 r, t;
  __mmask16 inside;
};

template <bool kWhole>
inline Reduced Reduce(const float *in, __mmask16 lanes, const Constants &k) {
  const __m512 x = kWhole ? _mm512_loadu_ps(in) : _mm512_maskz_loadu_ps(lanes, in);
  const __m512 v = _mm512_mul_ps(x, k.ten);
  const __m512 t = _mm512_add_ps(v, k.magic);
  const __m512i n = _mm512_castps_si512(t);
  return {_mm512_reduce_ps(v, (kBits << 4) | _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC), t,
          _mm512_cmple_epu32_mask(_mm512_sub_epi32(n, k.inside_base), k.inside_span)};
}

// A step's second part: stores the results and returns the lanes that are
// certain.
template <bool kWhole>
inline __mmask16 Finish(const Reduced &reduced, float *out, __mmask16 lanes, const Constants &k) {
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

  const __m512 result = _mm512_scalef_ps(y, _mm512_sub_ps(t, k.unmagic));
  if (kWhole) {
    _mm512_storeu_ps(out, result);
  } else {
    _mm512_mask_storeu_ps(out, lanes, result);
  }
  return certain;
}

// One chunk, software-pipelined a step deep as PipelinedSteps is (sixteen
// samples a step here): a step's sixteen certain bits make two bytes of the
// bitmap.
__attribute__((noinline)) void VectorPass(const float *in, float *out, int32_t n, const Constants &k,
                                          uint64_t *bits) noexcept {
  unsigned char *const done = reinterpret_cast<unsigned char *>(bits);
  const int32_t whole = n / 16;
  if (whole > 0) {
    Reduced started = Reduce<true>(in, 0xFFFF, k);
    for (int32_t s = 1; s < whole; ++s) {
      const Reduced next = Reduce<true>(in + 16 * s, 0xFFFF, k);
      const uint16_t m = Finish<true>(started, out + 16 * (s - 1), 0xFFFF, k);
      std::memcpy(done + 2 * (s - 1), &m, 2);
      started = next;
    }
    const uint16_t m = Finish<true>(started, out + 16 * (whole - 1), 0xFFFF, k);
    std::memcpy(done + 2 * (whole - 1), &m, 2);
  }
  if (n % 16) {
    const __mmask16 lanes = static_cast<__mmask16>((1u << (n % 16)) - 1);
    const uint16_t m = Finish<false>(Reduce<false>(in + 16 * whole, lanes, k), out + 16 * whole, lanes, k);
    std::memcpy(done + 2 * whole, &m, 2);
  }
}

}  // namespace

void ConvertAvx512(const float *in, float *out, int32_t count, float factor) noexcept {
  const Constants k = MakeConstants(factor);
  ConvertInChunks(in, out, count, factor,
                  [&k](const float *i, float *o, int32_t n, uint64_t *bits) { VectorPass(i, o, n, k, bits); });
}

}  // namespace corvane::kernel
#endif
