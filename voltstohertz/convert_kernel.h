// What the vector kernels share. Every kernel splits v = in * 10 (the
// reference's float product) as v + e = k + j/N + r, with factor = 2^e * m
// (1 <= m < 2), k an integer, 0 <= j < N and |r| <= 1/2N: one float add of
// Magic(bits, e) rounds v + e to an N-th, leaves j in the sum's low bits and
// k + e above them, and r = v - that rounding exactly (the AVX2 kernel adds
// Magic to in * 10 in one FMA: a neighbouring N-th at times, and |r| up to
// half an ulp of v past 1/2N, which the bounds below allow for). The kernels
// compute y = m * 2^(j/N) * 2^r (about 1 to 4) with enough accuracy to know
// its rounding to float for certain, or else hand the lane to the reference;
// 2^(k+e) then goes into the float's exponent field as an integer add,
// exact because the lanes taken (see split::Inside) give normal floats.
// The SSE2 kernel computes y in double (convert_sse2.cpp).
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace corvane::kernel {

constexpr int kTableBits = 10;
constexpr int kTableSize = 1 << kTableBits;
// 2^(j/1024) for j = 0..1023, correctly rounded doubles.
extern const double kExp2Table[kTableSize];
// 2^(j/16) and 2^(j/32): the table's every 64th and 32nd entry, 64-byte aligned.
extern const double kExp2Sixteenths[16];
extern const double kExp2ThirtySeconds[32];

// The AVX2 and AVX-512 kernels work in float, eight or sixteen lanes a
// register, and reach the accuracy the rounding test needs with float-float
// arithmetic (exact products from FMA) instead of doubles:
//   h + l = m * 2^(j/N) to 2^-48                (N = 16 or 32, in registers)
//   2^r - 1 = a + b     a = fl(ln2_hi * r), b = (r ln2_hi - a) + r q(r),
//                       |b| < 2^-12 (N = 16) or 2^-14 (N = 32)
//   y1 = fl(h + h*a), and its rounding error t1 (one FMA, from h - y1 exact)
//   w  = fl(h*b + fl(t1 + l*(1 + a)))
//   y  = fl(y1 + w), rest = y1 + w - y exactly (Fast2Sum)
// The exact value then lies within 2^-34.1 * y of y + rest for N = 16, and
// within 2^-36 * y for N = 32 (q's and b's roundings and w's, the terms
// left out, l*b the largest; the AVX2 kernel's |r| may pass 1/32 by half an
// ulp of v, which moves none of these visibly). |rest| is at most half an
// ulp of y; y is certainly the reference's float when fl(y + rest * lambda)
// == y: then |rest| falls short of half an ulp on its side (below a power of
// two too, where the ulp halves) by at least 1 - 1/lambda of it, which is at
// least 2^-34.003 * y (N = 16, lambda = 1 + 2^-9) or 2^-35 * y (N = 32,
// lambda = 1 + 2^-10), above the error bound. The lanes that fail, 1 -
// 1/lambda of them, take the reference, as do the lanes outside
// split::Inside.
// The reference for one sample.
float ReferenceOne(float in, float factor) noexcept;

// Everything below up to the kernels is compiled into each kernel's file
// with that file's instruction set, so it has internal linkage: one shared
// copy, picked by the linker from the AVX-512 file, could run AVX-512 code
// on a CPU without it.
namespace {

namespace split {
constexpr float kC1Hi = 0x1.62e43p-1f, kC1Lo = -0x1.05c61p-29f;  // ln2 = hi + lo, to 2^-54
// q(r) = c1_lo + c2 r + c3 r^2 + c4 r^3: Taylor's, as floats. What r q(r)
// leaves out of 2^r - 1 - ln2_hi r is below 2^-39.6 for |r| <= 1/64; for
// |r| <= 1/32 the AVX2 kernel folds the r^5 term into its c3 and c1_lo.
constexpr float kC2 = 0x1.ebfbep-3f, kC3 = 0x1.c6b08ep-5f, kC4 = 0x1.3b2ab6p-7f;
constexpr uint32_t kScaleMask = 0xFF800000u;  // sign and exponent: k + e mod 2^9

// The lanes these kernels take: v + e in [-125, 126], where the result lies
// in [2^-125, 2^127.1), a normal float whose exponent field an integer add
// may set. Read off t = v + Magic(bits, e) after the rounding (which moves
// the ends by 1/2N at most): t's bits grow with it, and NaN and t < 0 lie
// beyond the end as unsigned numbers. Lane inside <=> bits(t) - base <= span.
struct Inside {
  uint32_t base, span;
  explicit Inside(int bits) {
    const float lo = 1.5f * static_cast<float>(1 << (23 - bits)) - 125.0f, hi = lo + 251.0f;
    std::memcpy(&base, &lo, 4);
    uint32_t top;
    std::memcpy(&top, &hi, 4);
    span = top - base;
  }
};
}  // namespace split

// factor = 2^e * m with 1 <= m < 2, for a positive normal factor.
struct Scale {
  int e;
  float m;
  explicit Scale(float factor) {
    uint32_t bits;
    std::memcpy(&bits, &factor, 4);
    e = static_cast<int>(bits >> 23) - 127;
    bits = (bits & 0x007FFFFFu) | 0x3F800000u;
    std::memcpy(&m, &bits, 4);
  }
};

// The constant whose add rounds v + e to a (2^bits)-th: the sum's low bits
// then hold j and the next ones k + e (plus a multiple of 2^9).
inline float Magic(int bits, int e) { return 1.5f * static_cast<float>(1 << (23 - bits)) + static_cast<float>(e); }

// Kernels work in chunks: the vector pass converts a chunk and notes, a bit
// a lane in lane order, which lanes it got right for certain; the reference
// redoes the others after the pass. The pass is a function of its own with no
// call inside, or the compiler reloads its constants on every step (every
// vector register dies at a call).
constexpr int32_t kChunk = 512;

inline void RedoLanes(const float *in, float *out, const uint64_t *certain, int32_t count, float factor) noexcept {
  for (int32_t w = 0; 64 * w < count; ++w) {
    uint64_t m = ~certain[w];
    if (count - 64 * w < 64) m &= (uint64_t{1} << (count - 64 * w)) - 1;
    for (; m; m &= m - 1) {
      const int32_t i = 64 * w + __builtin_ctzll(m);
      out[i] = ReferenceOne(in[i], factor);
    }
  }
}

// `pass(in, out, n, certain)` converts n <= kChunk samples and sets the bits
// of the lanes it got right for certain (bits past n may hold anything).
// In place (out == in) the pass's stores overwrite the inputs that the redo
// and the pass's own range check read after them: each chunk then runs from
// a copy of its inputs, which costs a copy, not a check on every lane.
template <typename Pass>
inline void ConvertInChunks(const float *in, float *out, int32_t count, float factor, Pass pass) noexcept {
  uint64_t certain[kChunk / 64];
  alignas(64) float kept[kChunk];
  for (int32_t base = 0; base < count; base += kChunk) {
    const int32_t n = std::min(count - base, kChunk);
    const float *source = in + base;
    if (in == out) source = static_cast<const float *>(std::memcpy(kept, source, 4 * static_cast<size_t>(n)));
    pass(source, out + base, n, certain);
    RedoLanes(source, out + base, certain, n, factor);
  }
}

// For a pass that checks the range once a chunk and found that it may hold
// lanes outside split::Inside: clears the certain bits of every such lane,
// `t_of(sample)` computing t as the pass does.
template <typename TOf>
inline void ClearOutside(const float *in, int32_t n, uint64_t *certain, int bits, TOf t_of) noexcept {
  const split::Inside inside(bits);
  for (int32_t i = 0; i < n; ++i) {
    const float t = t_of(in[i]);
    uint32_t t_bits;
    std::memcpy(&t_bits, &t, 4);
    if (t_bits - inside.base > inside.span) certain[i / 64] &= ~(uint64_t{1} << (i % 64));
  }
}

// A pass's last, partial step runs on a copy padded to a whole step.
template <int kLanes, typename Step>
inline auto PaddedStep(const float *in, float *out, int32_t n, Step step) {
  alignas(64) float pad_in[kLanes] = {}, pad_out[kLanes];
  std::copy(in, in + n, pad_in);
  const auto mask = step(pad_in, pad_out);
  std::copy(pad_out, pad_out + n, out);
  return mask;
}

// A chunk in steps of kLanes samples (8 or 16), software-pipelined a step
// deep: each step's first part (`start`: the reduction, a short chain) runs a
// step ahead of its second (`finish`: the long chain to the result, returning
// its certain bits, kLanes / 8 bytes of the bitmap). The second part's
// operations then find their inputs ready, or nearly, when they are issued,
// so fewer wait in the scheduler at once, which is what bounds these loops
// (corvane_bench compares it with steps run whole). The last, partial step
// runs on a padded copy.
template <int kLanes, typename Start, typename Finish>
inline void PipelinedSteps(const float *in, float *out, int32_t n, uint64_t *certain, Start start, Finish finish) {
  unsigned char *const done = reinterpret_cast<unsigned char *>(certain);
  const auto note = [done](int32_t step, auto bits) { std::memcpy(done + step * (kLanes / 8), &bits, kLanes / 8); };
  const int32_t whole = n / kLanes;
  if (whole > 0) {
    auto started = start(in);
    for (int32_t s = 1; s < whole; ++s) {
      const auto next = start(in + kLanes * s);
      note(s - 1, finish(started, out + kLanes * (s - 1)));
      started = next;
    }
    note(whole - 1, finish(started, out + kLanes * (whole - 1)));
  }
  if (n % kLanes)
    note(whole, PaddedStep<kLanes>(in + kLanes * whole, out + kLanes * whole, n % kLanes,
                                   [&start, &finish](const float *i, float *o) { return finish(start(i), o); }));
}

}  // namespace

// Kernels: the caller has checked that factor is a positive normal float.
void ConvertSse2(const float *in, float *out, int32_t count, float factor) noexcept;
void ConvertAvx2(const float *in, float *out, int32_t count, float factor) noexcept;
void ConvertAvx512(const float *in, float *out, int32_t count, float factor) noexcept;

}  // namespace corvane::kernel
