// The pin states a host announces for a sample signal it feeds a module:
// streaming while the value keeps changing, idle once it stands still, and a
// one-off change for a single step between still stretches.
#pragma once

#include <cstdint>
#include <vector>

namespace semhost {

struct InputStateChange {
  uint32_t sample;  // position in the signal where the state takes effect
  int state;        // PIN_*
};

// A stretch counts as still when the value holds for `still_length` samples
// (or to the end of the signal). The first entry is always at sample 0.
std::vector<InputStateChange> DeriveInputStates(const std::vector<float> &signal,
                                                int still_length);

}  // namespace semhost
