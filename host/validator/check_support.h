// What the checks share: how a check fails or skips, opcode lists, and a
// short workout for an instance.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <random>
#include <string>
#include <vector>

#include "host/core/session.h"
#include "host/validator/checks.h"

namespace semhost::check {

// Thrown by a check to end with a status; RunInProcess catches it.
struct Outcome {
  Status status;
  std::string message;
};

[[noreturn]] void Fail(const std::string &why);
[[noreturn]] void Skip(const std::string &why);
void Expect(bool ok, const std::string &why);
std::string Hex(uint64_t v);

// A host callback for raw records: answers nothing, records nothing.
se_result_t SE_CDECL QuietHost(void *, int32_t, int32_t, int32_t, void *, float);

// Every opcode from 0 to 1023 that `known` leaves out, the extremes of the
// int range, and `random_count` random 32-bit values (negative ones too).
std::vector<int32_t> UnknownOpcodes(std::initializer_list<int32_t> known, std::mt19937 &rng, int random_count = 256);

// Values a patch could hold for an input pin, inside and outside what its
// description declares: a range's ends and one past each, every list value
// and one past the largest, and the type's extremes. Empty for pins without
// a stored value.
std::vector<PinValue> ValuesAtAndBeyondLimits(const PinDescription &pin);

// Exercises one instance a little: states on every sample input, MIDI on
// every MIDI input and, with a GUI half, a gesture; then `blocks` blocks.
void Exercise(Session &s, std::mt19937 &rng, int blocks);

}  // namespace semhost::check
