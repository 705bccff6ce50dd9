// FNV-1a (64-bit): the digest the tests keep where an output is too large to
// keep as a golden file and only its sameness across builds matters.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace fnv1a {
constexpr uint64_t kBasis = 1469598103934665603ull;
constexpr uint64_t kPrime = 1099511628211ull;

inline uint64_t Add(uint64_t h, unsigned char byte) { return (h ^ byte) * kPrime; }
}  // namespace fnv1a

inline uint64_t Fnv1a(const std::string &bytes) {
  uint64_t h = fnv1a::kBasis;
  for (unsigned char c : bytes) h = fnv1a::Add(h, c);
  return h;
}

// Samples by their bits, least significant byte first: the same digest on any
// byte order.
inline uint64_t Fnv1a(const std::vector<float> &samples) {
  uint64_t h = fnv1a::kBasis;
  for (float f : samples) {
    uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    for (int k = 0; k < 4; ++k) h = fnv1a::Add(h, static_cast<unsigned char>(bits >> (8 * k)));
  }
  return h;
}
