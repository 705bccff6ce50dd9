// A whole file's bytes, for the readers that check every byte themselves
// (MIDI files, plug-in images).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace semhost {

// Throws HostError when the file cannot be read or holds more than
// `max_bytes` (`what` names the kind of file in that message).
std::vector<uint8_t> ReadFileBytes(const std::string &path, uint64_t max_bytes, const std::string &what);

// An `n`-byte little-endian field (n at most 8) of an image's headers; the
// caller has checked that it lies inside the bytes.
inline uint64_t LittleEndian(const uint8_t *p, int n) {
  uint64_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = v << 8 | p[i];
  return v;
}

}  // namespace semhost
