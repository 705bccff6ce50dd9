// The pin states a host announces for a sample signal it feeds a module:
// streaming while the value keeps changing, idle once it stands still, and a
// one-off change for a single step between still stretches.
#pragma once

#include <cstdint>
#include <deque>

namespace semhost {

struct InputStateChange {
  uint32_t sample;  // position in the signal where the state takes effect
  int state;        // PIN_*
};

// Follows a signal sample by sample. A stretch counts as still when the value
// holds for `still_length` samples (or to the end of the signal); repeats are
// compared bit for bit, so a NaN that repeats stands still too. A sample's
// state is known once `still_length - 1` samples after it are in, or the
// signal has ended; the first announcement is always at sample 0.
class InputStateTracker {
 public:
  explicit InputStateTracker(int still_length);
  void Push(float sample);
  // The signal ends: every sample's state is known.
  void Finish();
  // The next announcement before sample `end`, if it is known yet.
  bool Take(uint64_t end, InputStateChange &out);

 private:
  // One sample's turn of the rule, its look-ahead known.
  void Decide(uint64_t at, bool holds);
  // Every undecided sample up to `last` (inclusive) whose value is known to hold.
  void DecideHolding(uint64_t last);

  uint64_t m_hold;
  uint64_t m_pushed = 0;     // samples in
  uint64_t m_decided = 0;    // samples whose state is settled
  uint64_t m_run_start = 0;  // where the value last changed
  uint32_t m_last = 0;       // the latest sample's bits
  bool m_streaming = false;
  std::deque<InputStateChange> m_ready;
};

// What a module did over one block, as `run --plot` shades it and the panel
// shows it: streaming while an input streams by the block's end; asleep when
// it slept through the whole block (asleep at its end and at the end of the
// one before); otherwise settling, the block that ends with the request to
// sleep included.
enum class BlockActivity { Streaming, Settling, Asleep };
BlockActivity ActivityOf(bool input_streams, bool asleep_at_end, bool asleep_before);
// "streaming", "settling", "asleep".
const char *ActivityName(BlockActivity activity);

}  // namespace semhost
