// The SSE2 kernel: the baseline of every x86 build. With no FMA, exact
// products are out of reach in float, so the result is formed in double, two
// lanes a register: y = m * 2^(j/1024) * (1 + q), the table entry times m
// plus m * (2^r - 1), which a quadratic gives in float, four lanes at once
// (|r| <= 1/2048, so it is small and float's precision is enough for it).
// y is rounded to float, then 2^(k+e) added to the float's exponent field as
// the other kernels do.
//
// Accuracy: the quadratic is Taylor's with the r^3 term economised over
// |r| <= R = 2^-11 (r^3 -> 3/4 R^2 r, Chebyshev), which leaves out at most
// c3 R^3 / 4 + c4 R^4 < 2^-39.1 of 2^r. Evaluated in float (the constants
// m c1 and m c2 rounded, an add and a multiply; the first multiply's error
// weighs 2^-11 less) it is off by at most 3 * 2^-24 * |q| < 2^-33.9 * m, as
// |q| < 2^-11.5 m. m + q is exact in double; the table entry and the product
// add 2^-52 of y. So y lies within 2^-33.8 * y of the exact value: below
// 2^19.2 double ulps (y is below 4). The reference's double lies within a
// few ulps of the exact value too, so the two roundings to float can differ
// only when y lies that close to a midpoint between two floats. The guard
// looks 2^20 ulps either side (the low 29 bits of the double within 2^20 of
// 2^28) and sends those lanes, about one in 256, to the reference.
#if defined(__x86_64__) || defined(__i386__)
#include <emmintrin.h>

#include <utility>

#include "convert_kernel.h"

namespace corvane::kernel {

namespace {

constexpr int kBits = kTableBits;

// 2^r - 1 = c1 r + c2 r^2: ln2 (with ln2^3 / 6 * 3/4 * 2^-22 in it) and ln2^2 / 2.
constexpr double kC1 = 0.69314718055994530942 + 0.05550410866482157995 * 0.75 * 0x1p-22;
constexpr double kC2 = 0.24022650695910071233;

// The near-midpoint test on a double's low word w: its low 29 bits (those
// below float precision) within kGuard of 2^28. Shifted left by three they
// fill the word; adding 8 kGuard then puts the near ones in [0, 16 kGuard)
// as unsigned numbers, which is [INT32_MIN, INT32_MIN + 16 kGuard) read as
// signed once 2^31 is added too (the same add: 2^31 + 2^31 wraps to 0).
constexpr uint32_t kGuard = 0x100000;

struct Constants {
  __m128 ten, magic;
  __m128i near_offset, last_near;
  __m128 c1, c2;  // m times the quadratic's, as floats
  __m128d m;
};

Constants MakeConstants(float factor) {
  const Scale scale(factor);
  const double m = scale.m;
  return {_mm_set1_ps(10.0f),
          _mm_set1_ps(Magic(kBits, scale.e)),
          _mm_set1_epi32(static_cast<int>(8 * kGuard)),
          _mm_set1_epi32(static_cast<int>(16 * kGuard - 1 + 0x80000000u)),
          _mm_set1_ps(static_cast<float>(m * kC1)),
          _mm_set1_ps(static_cast<float>(m * kC2)),
          _mm_set1_pd(m)};
}

// A quad's first part: r and t's bits, which also widen the chunk's range
// of t (the high halves of its bits; see VectorPass).
struct Reduced {
  __m128 r;
  __m128i n;
};

inline Reduced Reduce(const float *in, const Constants &k, __m128i &greatest, __m128i &least) {
  const __m128 v = _mm_mul_ps(_mm_loadu_ps(in), k.ten);
  const __m128 t = _mm_add_ps(v, k.magic);
  const __m128i n = _mm_castps_si128(t);
  greatest = _mm_max_epi16(greatest, n);
  least = _mm_min_epi16(least, n);
  return {_mm_sub_ps(v, _mm_sub_ps(t, k.magic)), n};
}

// A quad's second part: stores the four results and returns the lanes that
// are certain if inside the range.
inline uint32_t Finish(const Reduced &reduced, float *out, const Constants &k) {
  const __m128 r = reduced.r;
  const __m128i n = reduced.n;
  // The table indexes go through memory and are masked there: one store,
  // four loads and four scalar ands cost less than moving each out of the
  // register, and leave the vector units free (the empty asm keeps the
  // compiler from turning them into shuffles).
  alignas(16) uint32_t j[4];
  _mm_store_si128(reinterpret_cast<__m128i *>(j), n);
  __asm__("" : "+m"(j));
  constexpr uint32_t kIndex = kTableSize - 1;
  const __m128d table_lo = _mm_loadh_pd(_mm_load_sd(&kExp2Table[j[0] & kIndex]), &kExp2Table[j[1] & kIndex]);
  const __m128d table_hi = _mm_loadh_pd(_mm_load_sd(&kExp2Table[j[2] & kIndex]), &kExp2Table[j[3] & kIndex]);

  const __m128 q = _mm_mul_ps(_mm_add_ps(_mm_mul_ps(k.c2, r), k.c1), r);
  const __m128d y_lo = _mm_mul_pd(_mm_add_pd(_mm_cvtps_pd(q), k.m), table_lo);
  const __m128d y_hi = _mm_mul_pd(_mm_add_pd(_mm_cvtps_pd(_mm_movehl_ps(q, q)), k.m), table_hi);
  const __m128 y = _mm_movelh_ps(_mm_cvtpd_ps(y_lo), _mm_cvtpd_ps(y_hi));
  const __m128i scale = _mm_slli_epi32(_mm_srli_epi32(n, kBits), 23);  // k + e mod 2^9, in the exponent field
  _mm_storeu_ps(out, _mm_castsi128_ps(_mm_add_epi32(_mm_castps_si128(y), scale)));

  // The low words of the four doubles, in lane order.
  const __m128i low =
      _mm_castps_si128(_mm_shuffle_ps(_mm_castpd_ps(y_lo), _mm_castpd_ps(y_hi), _MM_SHUFFLE(2, 0, 2, 0)));
  const __m128i far = _mm_cmpgt_epi32(_mm_add_epi32(_mm_slli_epi32(low, 3), k.near_offset), k.last_near);
  return static_cast<uint32_t>(_mm_movemask_ps(_mm_castsi128_ps(far)));
}

// One chunk, steps of two quads. The range is checked once, coarsely, on
// the greatest and least high half of t's bits over the chunk (SSE2 has
// 16-bit max and min, not 32-bit): when both lie strictly between the high
// halves of the range's ends, every lane is inside. That holds whenever
// every v + e lies in [-64, 64), results between 2^-64 and 2^64: any audio
// signal. Otherwise the lanes are checked one by one.
__attribute__((noinline)) void VectorPass(const float *in, float *out, int32_t n, const Constants &k,
                                          uint64_t *certain) noexcept {
  const Constants c = k;  // a local copy lives in registers; through `k` each use was a load
  __m128i greatest = _mm_set1_epi16(INT16_MIN), least = _mm_set1_epi16(INT16_MAX);
  const auto reduce = [&c, &greatest, &least](const float *i) {
    return std::pair<Reduced, Reduced>(Reduce(i, c, greatest, least), Reduce(i + 4, c, greatest, least));
  };
  const auto finish = [&c](const std::pair<Reduced, Reduced> &quads, float *o) {
    return static_cast<uint8_t>(Finish(quads.first, o, c) | Finish(quads.second, o + 4, c) << 4);
  };
#if defined(__x86_64__) && !defined(CORVANE_EIGHT_VECTOR_REGISTERS)
  PipelinedSteps<8>(in, out, n, certain, reduce, finish);
#else
  // With eight vector registers the step a step ahead spills, so steps run
  // whole (corvane_bench_eight compares the two), written out so that the
  // range's extremes stay in registers.
  unsigned char *const done = reinterpret_cast<unsigned char *>(certain);
  int32_t s = 0;
  for (; 8 * s + 8 <= n; ++s) {
    const Reduced first = Reduce(in + 8 * s, c, greatest, least), second = Reduce(in + 8 * s + 4, c, greatest, least);
    done[s] = static_cast<uint8_t>(Finish(first, out + 8 * s, c) | Finish(second, out + 8 * s + 4, c) << 4);
  }
  if (8 * s < n)
    done[s] = PaddedStep<8>(in + 8 * s, out + 8 * s, n - 8 * s,
                            [&reduce, &finish](const float *i, float *o) { return finish(reduce(i), o); });
#endif
  const split::Inside inside(kBits);
  const auto high_half = [](uint32_t bits) { return static_cast<int16_t>(bits >> 16); };
  const __m128i out_of = _mm_or_si128(
      _mm_cmpgt_epi16(greatest, _mm_set1_epi16(static_cast<int16_t>(high_half(inside.base + inside.span) - 1))),
      _mm_cmpgt_epi16(_mm_set1_epi16(static_cast<int16_t>(high_half(inside.base) + 1)), least));
  if (_mm_movemask_epi8(out_of) & 0xCCCC) {  // the high halves' bytes
    const float magic = _mm_cvtss_f32(k.magic);
    ClearOutside(in, n, certain, kBits, [magic](float sample) { return sample * 10.0f + magic; });
  }
}

}  // namespace

void ConvertSse2(const float *in, float *out, int32_t count, float factor) noexcept {
  const Constants k = MakeConstants(factor);
  ConvertInChunks(in, out, count, factor,
                  [&k](const float *i, float *o, int32_t n, uint64_t *bits) { VectorPass(i, o, n, k, bits); });
}

}  // namespace corvane::kernel
#endif
