// Every conversion kernel against the reference, bit for bit: the special
// values, a strided slice of all 2^32 inputs, factors from the whole range
// of the parameter, and spans of every length around the vector widths.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <vector>

#include "voltstohertz/VoltsToHertzModule.h"
#include "voltstohertz/convert.h"

namespace {

using corvane::Isa;

uint32_t Bits(float f) {
  uint32_t b;
  std::memcpy(&b, &f, 4);
  return b;
}
float FromBits(uint32_t b) {
  float f;
  std::memcpy(&f, &b, 4);
  return f;
}
bool Same(float a, float b) { return Bits(a) == Bits(b) || (std::isnan(a) && std::isnan(b)); }

std::vector<Isa> Kernels() {
  std::vector<Isa> out;
  for (Isa isa : {Isa::Sse2, Isa::Avx2, Isa::Avx512})
    if (corvane::IsaAvailable(isa)) out.push_back(isa);
  return out;
}

// Factors as the parameter makes them, from ordinary to extreme.
std::vector<float> Factors() {
  std::vector<float> f;
  for (float a4 : {5.0f, 0.0f, -3.25f, 7.1f, 31.5f, -40.0f, 127.0f, 140.0f, -200.0f, 1e6f, -1e6f})
    f.push_back(VoltsToHertzModule::HertzFactor(a4));
  f.push_back(std::numeric_limits<float>::quiet_NaN());
  return f;
}

size_t Mismatches(Isa isa, const std::vector<float> &in, float factor, float *first = nullptr) {
  std::vector<float> fast(in.size()), ref(in.size());
  EXPECT_TRUE(corvane::ConvertWith(isa, in.data(), fast.data(), static_cast<int32_t>(in.size()), factor));
  corvane::ConvertReference(in.data(), ref.data(), static_cast<int32_t>(in.size()), factor);
  size_t bad = 0;
  for (size_t i = 0; i < in.size(); ++i) {
    if (!Same(fast[i], ref[i])) {
      if (!bad && first) *first = in[i];
      ++bad;
    }
  }
  return bad;
}

TEST(Convert, SpecialValues) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  std::vector<float> in = {0.0f,
                           -0.0f,
                           inf,
                           -inf,
                           nan,
                           -nan,
                           std::numeric_limits<float>::denorm_min(),
                           std::numeric_limits<float>::min(),
                           std::numeric_limits<float>::max(),
                           -std::numeric_limits<float>::max(),
                           12.75f,
                           12.8f,
                           12.7999992f,
                           -14.9f,
                           -15.0f,
                           -15.1f,
                           0.5f,
                           0.55f,
                           1.0f,
                           -0.5f,
                           100.0f,
                           -100.0f};
  // Around the overflow threshold and the smallest normal output, bit by bit.
  for (float centre : {12.8f, -12.6f, -14.9f}) {
    const uint32_t b = Bits(centre);
    for (uint32_t d = 0; d < 64; ++d) in.push_back(FromBits(b - 32 + d));
  }
  for (Isa isa : Kernels()) {
    for (float factor : Factors()) {
      // And around the ends of the range the fast path takes for this factor
      // (factor * 2^v from 2^-125 to about 2^127), bit by bit.
      std::vector<float> edges = in;
      if (std::isnormal(factor)) {
        const int e = std::ilogb(factor);
        for (int volts : {126 - e, -125 - e}) {
          const uint32_t b = Bits(static_cast<float>(volts) / 10.0f);
          for (uint32_t d = 0; d < 64; ++d) edges.push_back(FromBits(b - 32 + d));
        }
      }
      float first = 0;
      EXPECT_EQ(Mismatches(isa, edges, factor, &first), 0u)
          << corvane::IsaName(isa) << " factor " << factor << " first at " << first;
    }
  }
}

TEST(Convert, StridedSliceOfEveryInput) {
  // Every 4099th bit pattern: about a million inputs, all signs and exponents.
  std::vector<float> in;
  in.reserve((1ull << 32) / 4099 + 1);
  for (uint64_t b = 0; b < (1ull << 32); b += 4099) in.push_back(FromBits(static_cast<uint32_t>(b)));
  for (Isa isa : Kernels()) {
    for (float factor : {Factors()[0], Factors()[3], Factors()[6]}) {
      float first = 0;
      EXPECT_EQ(Mismatches(isa, in, factor, &first), 0u)
          << corvane::IsaName(isa) << " factor " << factor << " first at " << first;
    }
  }
}

TEST(Convert, DenseAudioRange) {
  // Every input from -1.5 to 1.5 (15 V either way) at a step of 2^-17.
  std::vector<float> in;
  for (int i = -(3 << 16); i <= (3 << 16); ++i) in.push_back(static_cast<float>(i) / 131072.0f);
  for (Isa isa : Kernels())
    for (float factor : Factors()) EXPECT_EQ(Mismatches(isa, in, factor), 0u) << corvane::IsaName(isa);
}

TEST(Convert, SpansOfEveryLengthStayInside) {
  std::vector<float> in(80);
  for (size_t i = 0; i < in.size(); ++i) in[i] = 0.3f + 0.01f * static_cast<float>(i);
  for (Isa isa : Kernels()) {
    for (int offset : {0, 1, 3}) {
      for (int count = 0; count <= 40; ++count) {
        std::vector<float> out(in.size(), -7.0f), ref(in.size(), -7.0f);
        corvane::ConvertWith(isa, in.data() + offset, out.data() + offset, count, 1.375f);
        corvane::ConvertReference(in.data() + offset, ref.data() + offset, count, 1.375f);
        ASSERT_EQ(std::memcmp(out.data(), ref.data(), out.size() * 4), 0)
            << corvane::IsaName(isa) << " offset " << offset << " count " << count;
      }
    }
  }
}

// A host may give one buffer as both input and output. Spans from every
// offset of a block, through inputs that take each path: the vector pass,
// lanes near a rounding boundary that the reference redoes, and (in the first
// chunks) infinities, NaN, overflow and underflow, which the range check
// sends to the reference too.
TEST(Convert, InPlaceGivesTheReferenceBitsFromEveryOffset) {
  const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
  const float specials[] = {
      -inf, inf, nan, -nan, 13.0f, -20.0f, 1e30f, -1e30f, 12.8f, -15.1f, std::numeric_limits<float>::denorm_min(),
      -0.0f};
  constexpr int kBlock = 1100;  // two kernel chunks and part of a third
  std::vector<float> block(kBlock);
  for (int i = 0; i < kBlock; ++i)
    block[i] = i < 600 && i % 23 == 3 ? specials[(i / 23) % std::size(specials)]
                                      : -1.5f + 3.0f * static_cast<float>((i * 7919) % kBlock) / kBlock;
  for (Isa isa : Kernels()) {
    for (float factor : {1.375f, Factors()[2]}) {
      for (int offset = 0; offset < kBlock; ++offset) {
        for (int count : {kBlock - offset, std::min(kBlock - offset, 1 + offset % 37)}) {
          std::vector<float> ref(block), separate(block), shared(block);
          corvane::ConvertReference(block.data() + offset, ref.data() + offset, count, factor);
          corvane::ConvertWith(isa, block.data() + offset, separate.data() + offset, count, factor);
          corvane::ConvertWith(isa, shared.data() + offset, shared.data() + offset, count, factor);
          for (int i = 0; i < kBlock; ++i) {
            ASSERT_TRUE(Same(separate[i], ref[i]))
                << corvane::IsaName(isa) << " separate, offset " << offset << " count " << count << ": input "
                << block[i] << " gave " << separate[i] << ", reference " << ref[i];
            ASSERT_TRUE(Same(shared[i], ref[i]))
                << corvane::IsaName(isa) << " in place, offset " << offset << " count " << count << ": input "
                << block[i] << " gave " << shared[i] << ", reference " << ref[i];
          }
        }
      }
    }
  }
}

TEST(Convert, DispatchPicksTheBestAndCanBeForced) {
  const Isa best = corvane::BestIsa();
  EXPECT_TRUE(corvane::IsaAvailable(best));
  EXPECT_TRUE(corvane::IsaAvailable(Isa::Sse2));
  EXPECT_TRUE(corvane::SetIsa(Isa::Sse2));
  EXPECT_EQ(corvane::CurrentIsa(), Isa::Sse2);
  float in[5] = {0.5f, 0.6f, 0.4f, 0.0f, 1.0f}, out[5];
  corvane::Convert(in, out, 5, 1.375f);
  EXPECT_EQ(out[1], 88.0f);
  EXPECT_TRUE(corvane::SetIsa(best));
  RecordProperty("best_isa", corvane::IsaName(best));
}

}  // namespace
