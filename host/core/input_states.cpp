#include "host/core/input_states.h"

#include <algorithm>
#include <cstring>

#include "se_sdk2/se_abi.h"

namespace semhost {

namespace {

// Bitwise equality: a NaN that repeats stands still too.
bool Same(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Whether signal[from] holds for still_length samples, or to the end.
bool HoldsFrom(const std::vector<float> &s, size_t from, size_t still_length) {
  const size_t end = std::min(s.size(), from + still_length);
  for (size_t i = from + 1; i < end; ++i)
    if (!Same(s[i], s[from])) return false;
  return true;
}

}  // namespace

std::vector<InputStateChange> DeriveInputStates(const std::vector<float> &signal,
                                                int still_length) {
  std::vector<InputStateChange> out;
  if (signal.empty()) return {{0, PIN_CHANGED_ONCE}};
  const size_t hold = still_length > 1 ? static_cast<size_t>(still_length) : 1;
  bool streaming = !HoldsFrom(signal, 0, hold);
  out.push_back({0, streaming ? PIN_STREAMING : PIN_CHANGED_ONCE});
  for (size_t i = 1; i < signal.size(); ++i) {
    const bool changed = !Same(signal[i], signal[i - 1]);
    if (streaming) {
      // The first sample from which the value holds is where streaming ends.
      if (HoldsFrom(signal, i, hold)) {
        out.push_back({static_cast<uint32_t>(i), PIN_IDLE});
        streaming = false;
      }
    } else if (changed) {
      streaming = !HoldsFrom(signal, i, hold);
      out.push_back({static_cast<uint32_t>(i), streaming ? PIN_STREAMING : PIN_CHANGED_ONCE});
    }
  }
  return out;
}

}  // namespace semhost
