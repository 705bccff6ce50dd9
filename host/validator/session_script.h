// One random script played alike into several sessions, block by block, for
// the checks that compare hosts that differ in one thing (whether they honour
// sleep, the sample rate): sample inputs that stream or step to a value and
// hold it, announced as the run command announces them; settings within
// their declared limits; MIDI In notes; presses on the panel.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "host/core/session.h"

namespace semhost::check {

class SessionScript {
 public:
  SessionScript(uint64_t seed, int block) : m_rng(static_cast<uint32_t>(seed)), m_block(block) {}

  // Gives every session the next block's inputs and events alike, then runs
  // each one block. All sessions are at the same clock, with the same block size.
  void Block(const std::vector<Session *> &sessions);

 private:
  struct Segment {
    bool streaming = false;
    float value = 0.0f;
  };
  float Next(const Segment &s);
  void Events(Session &s, uint32_t clock, int offset, bool step, bool streaming);

  std::mt19937 m_rng;
  int m_block;
  Segment m_segment;
  float m_walk = 0.0f;
};

// The first difference between what two sessions gave in the block of
// `count` samples just run: sample outputs bit for bit, MIDI Out, the
// output states announced; empty when alike. Callers then forget what the
// sessions sent (AudioInstance::ForgetSent) before the next block.
std::string FirstDifference(Session &a, Session &b, int count);

// A float's bits, for messages and comparisons that must tell NaNs apart.
uint32_t Bits(float f);

}  // namespace semhost::check
