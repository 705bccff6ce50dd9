#include "host/core/input_states.h"

#include <cstring>

#include "se_sdk2/se_abi.h"

namespace semhost {

InputStateTracker::InputStateTracker(int still_length)
    : m_hold(still_length > 1 ? static_cast<uint64_t>(still_length) : 1) {}

void InputStateTracker::Push(float sample) {
  uint32_t bits;
  std::memcpy(&bits, &sample, sizeof bits);
  const uint64_t at = m_pushed++;
  if (at > 0 && bits != m_last) {
    // The value that ran from m_run_start ends here: it held from a sample
    // only when that sample had `hold` of them before this change.
    for (; m_decided < at; ++m_decided) Decide(m_decided, at - m_decided >= m_hold);
    m_run_start = at;
  }
  m_last = bits;
  if (at + 1 >= m_hold) DecideHolding(at + 1 - m_hold);
}

void InputStateTracker::Finish() {
  if (m_pushed == 0 && m_decided == 0) {
    m_ready.push_back({0, PIN_CHANGED_ONCE});  // nothing to follow: one value, once
    m_decided = 1;
  } else if (m_decided < m_pushed)
    DecideHolding(m_pushed - 1);  // the last value holds to the end
}

void InputStateTracker::DecideHolding(uint64_t last) {
  for (; m_decided <= last; ++m_decided) Decide(m_decided, true);
}

void InputStateTracker::Decide(uint64_t at, bool holds) {
  const auto announce = [&](int state) { m_ready.push_back({static_cast<uint32_t>(at), state}); };
  if (at == 0) {
    m_streaming = !holds;
    announce(m_streaming ? PIN_STREAMING : PIN_CHANGED_ONCE);
  } else if (m_streaming) {
    // The first sample from which the value holds is where streaming ends.
    if (holds) {
      announce(PIN_IDLE);
      m_streaming = false;
    }
  } else if (at == m_run_start) {
    m_streaming = !holds;
    announce(m_streaming ? PIN_STREAMING : PIN_CHANGED_ONCE);
  }
}

bool InputStateTracker::Take(uint64_t end, InputStateChange &out) {
  if (m_ready.empty() || m_ready.front().sample >= end) return false;
  out = m_ready.front();
  m_ready.pop_front();
  return true;
}

BlockActivity ActivityOf(bool input_streams, bool asleep_at_end, bool asleep_before) {
  if (input_streams) return BlockActivity::Streaming;
  return asleep_at_end && asleep_before ? BlockActivity::Asleep : BlockActivity::Settling;
}

const char *ActivityName(BlockActivity activity) {
  static const char *const kNames[] = {"streaming", "settling", "asleep"};  // by BlockActivity
  return kNames[static_cast<int>(activity)];
}

}  // namespace semhost
