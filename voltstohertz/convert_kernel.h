// What the vector kernels share. The SSE2 kernel computes each lane's
// factor * 2^v in double precision as factor * 2^k * 2^(j/256) * 2^r: k and
// j from v rounded to a 256th, 2^(j/256) from a table, 2^r (|r| <= 1/512)
// from a cubic (the other kernels' variants follow below). The relative
// error stays below 2^-42, so the double result lies within about 2^11
// double ulps of the exact value, and of the reference's. Its rounding
// to float can differ from the reference's only when it lies that close to
// a midpoint between two floats; the guard looks 2^16 ulps either side (the
// low 29 bits of the double within 2^16 of 0x10000000) and sends those
// lanes, about one in 4096, to the reference. So do lanes whose v is NaN or
// outside [lo, hi], the span where the result is a normal float or plainly
// infinite (see Span).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace corvane::kernel {

constexpr int kTableBits = 8;
constexpr int kTableSize = 1 << kTableBits;
// 2^(j/256) for j = 0..255, exact to the last bit of a double.
extern const double kExp2Table[kTableSize];
// 2^(j/16) for j = 0..15: the table's every 16th entry, 64-byte aligned.
extern const double kExp2Sixteenths[16];

// r's polynomial: ln2^n / n!.
constexpr double kC1 = 0.69314718055994530942;
constexpr double kC2 = 0.24022650695910071233;
constexpr double kC3 = 0.05550410866482157995;

constexpr uint64_t kExponentMask = 0xFFF0000000000000ULL;
constexpr uint32_t kLowMask = 0x1FFFFFFF;  // double bits below float precision
constexpr uint32_t kMidpoint = 0x10000000;
constexpr uint32_t kGuard = 0x10000;

// The AVX2 kernel rounds v to a 16th instead: the table of factor *
// 2^(j/16) fits in registers, and 2^r for |r| <= 1/32 takes a quintic
// (relative error below 2^-42, as above).
namespace reg16 {
constexpr int kBits = 4;
constexpr double kMagic = 6755399441055744.0 / (1 << kBits);
constexpr int64_t kMagicBits = 0x4338000000000000LL - (static_cast<int64_t>(kBits) << 52);
constexpr double kC4 = 0.0096181291076284771620, kC5 = 0.0013333558146428443424;
}  // namespace reg16

// The AVX-512 kernel splits v downwards instead: v = floor(v) + j/16 + r
// with 0 <= r < 1/16, so the hardware's scale-by-2^floor(v) takes the
// integer part straight from v. 2^r takes a quartic fitted to minimise the
// relative error on [0, 1/16): below 2^-38.5, about 2^14.6 double ulps at
// most, inside the same guard.
namespace floor16 {
constexpr double kMagic = 6755399441055744.0 / 16;  // rounds to a 16th
constexpr double kP0 = 0x1.0000000002bb1p+0, kP1 = 0x1.62e42fde76b9fp-1, kP2 = 0x1.ebfc027181f2ap-3,
                 kP3 = 0x1.c69862df99235p-5, kP4 = 0x1.420fd3075281fp-7;
// The smallest double at a float midpoint above 2^-126: a result clamped up
// to it is flagged by the guard, which is how results below the normal
// floats, and NaN, reach the reference.
constexpr double kFlagFloor = 0x1p-126 + 0x1p-150;  // 2^-126 and half its float ulp
}  // namespace floor16

// The volts for which a lane takes the fast path with this factor: the
// result lies in [2^-125, 2^130), a normal double, and a normal float or
// certainly infinity after rounding.
struct Span {
  float lo, hi;
  explicit Span(float factor) {
    const int e = std::ilogb(factor);  // 2^e <= factor < 2^(e+1)
    lo = static_cast<float>(-125 - e);
    hi = static_cast<float>(128 - e);
  }
};

// The reference for one sample.
float ReferenceOne(float in, float factor) noexcept;

// Kernels work in chunks: the vector pass only notes which lanes the
// reference must redo, and the redoing happens after the chunk. The pass is
// a function of its own with no call inside, or the compiler reloads its
// constants on every step (every vector register dies at a call).
constexpr int32_t kChunk = 512;
template <typename Mask>
inline void RedoLanes(const float *in, float *out, const Mask *masks, int32_t steps, int lanes,
                      float factor) noexcept {
  for (int32_t s = 0; s < steps; ++s) {
    for (uint32_t m = masks[s]; m; m &= m - 1) {
      const int32_t i = s * lanes + __builtin_ctz(m);
      out[i] = ReferenceOne(in[i], factor);
    }
  }
}

// The chunk loop of the SSE2 and AVX2 kernels: `pass(in, out, steps, factor,
// masks)` converts whole steps of kLanes samples and notes the lanes to redo.
// Returns how many samples it covered; the rest is shorter than a step.
template <int kLanes, typename Pass>
inline int32_t ConvertWholeSteps(const float *in, float *out, int32_t count, float factor, Pass pass) noexcept {
  uint32_t masks[kChunk / kLanes];
  int32_t i = 0;
  while (i + kLanes <= count) {
    const int32_t steps = std::min(count - i, kChunk) / kLanes;
    pass(in + i, out + i, steps, factor, masks);
    RedoLanes(in + i, out + i, masks, steps, kLanes, factor);
    i += kLanes * steps;
  }
  return i;
}

// The vector passes are software-pipelined: each step is split in two, and
// the next step's first stage is issued before this step's second, so the
// core always has independent work while a step's long chain (load to
// store, some fifty cycles) runs. Two steps a turn, so that the two in
// flight swap roles without register copies. `start(s)` returns step s's
// state, `finish(state, s)` completes it; steps > 0.
template <typename Start, typename Finish>
inline void Pipelined(int32_t steps, Start start, Finish finish) {
  auto a = start(0);
  int32_t s = 0;
  for (; s + 2 < steps; s += 2) {
    const auto b = start(s + 1);
    finish(a, s);
    a = start(s + 2);
    finish(b, s + 1);
  }
  if (s + 1 < steps) {
    const auto b = start(s + 1);
    finish(a, s);
    finish(b, s + 1);
  } else {
    finish(a, s);
  }
}

// Kernels: the caller has checked that factor is a positive normal float.
void ConvertSse2(const float *in, float *out, int32_t count, float factor) noexcept;
void ConvertAvx2(const float *in, float *out, int32_t count, float factor) noexcept;
void ConvertAvx512(const float *in, float *out, int32_t count, float factor) noexcept;

}  // namespace corvane::kernel
