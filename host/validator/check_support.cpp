/*
 * Gives checks their ways to end early, their test inputs and a short workout for an instance.
 * Fail, Skip and Expect leave a check by throwing an Outcome, so code after them runs only when
 * the check goes on. The random parts draw from the caller's generator, so the same generator
 * state gives the same opcodes, samples and MIDI.
 */
#include "host/validator/check_support.h"

#include <algorithm>
#include <cstdio>
#include <climits>
#include <limits>

namespace semhost::check {

// Outcome does not derive from std::exception, so a handler for that type inside a check lets it
// pass.
void Fail(const std::string &why) { throw Outcome{Status::Failed, why}; }
void Skip(const std::string &why) { throw Outcome{Status::Skipped, why}; }

void Expect(bool ok, const std::string &why) {
  if (!ok) Fail(why);
}

std::string Hex(uint64_t v) {
  // The longest result is 0x and 16 digits, 19 bytes with the terminator.
  char b[24];
  std::snprintf(b, sizeof b, "0x%llx", static_cast<unsigned long long>(v));
  return b;
}

se_result_t SE_CDECL QuietHost(void *, int32_t, int32_t, int32_t, void *, float) { return 0; }

std::vector<int32_t> UnknownOpcodes(std::initializer_list<int32_t> known, std::mt19937 &rng, int random_count) {
  const auto is_known = [&](int32_t op) { return std::find(known.begin(), known.end(), op) != known.end(); };
  std::vector<int32_t> out;
  for (int32_t op = 0; op <= 1023; ++op)
    if (!is_known(op)) out.push_back(op);
  for (int32_t op :
       {-1, -2, 1024, 65535, 65536, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()})
    out.push_back(op);
  for (int k = 0; k < random_count; ++k) {
    // Half of the generator's 32-bit range turns negative here. A known value is dropped, not
    // drawn again, so fewer than random_count may be added.
    const auto op = static_cast<int32_t>(rng());
    if (!is_known(op)) out.push_back(op);
  }
  return out;
}

std::vector<PinValue> ValuesAtAndBeyondLimits(const PinDescription &pin) {
  std::vector<PinValue> values;
  // Takes 64 bits so that one past a limit cannot overflow: a high end of 2147483647 gives
  // 2147483648, which is left out.
  const auto add = [&](int64_t v) {
    if (v >= INT32_MIN && v <= INT32_MAX) values.push_back(PinValue::OfInt(static_cast<int32_t>(v)));
  };
  switch (pin.data_type) {
    case DT_CHOICE:
    case DT_INT32: {
      const TypeDetail d = pin.type_detail ? ParseTypeDetail(*pin.type_detail) : TypeDetail{};
      if (d.kind == TypeDetail::Range) {
        for (int64_t v : {int64_t{d.low}, int64_t{d.high}, int64_t{d.low} - 1, int64_t{d.high} + 1}) add(v);
      }
      int64_t largest = 0;
      for (const auto &item : d.items) {
        add(item.second);
        largest = std::max<int64_t>(largest, item.second);
      }
      // List values 0, 3 and 7 add 8 here.
      if (!d.items.empty()) add(largest + 1);
      for (int64_t v : {0, 1, -1, 200, -200, 32767, -32768, INT32_MAX, INT32_MIN}) add(v);
      break;
    }
    case DT_SWITCH:
      for (int64_t v : {0, 1, 2, 255, -1}) add(v);
      break;
    case DT_REAL32:
      for (float f : {0.0f, 1.0f, 0.5f, -1.0f, 2.0f, 1e30f, -1e30f, std::numeric_limits<float>::infinity(),
                      -std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN()})
        values.push_back(PinValue::OfFloat(f));
      break;
    case DT_STRING: {
      PinValue t;
      t.text = "text";
      values.push_back(t);
      break;
    }
    default:
      break;
  }
  return values;
}

void Exercise(Session &s, std::mt19937 &rng, int blocks) {
  AudioInstance &a = s.Audio();
  for (const auto &pin : a.Pins()) {
    if (pin.audio_number < 0 || !pin.IsInput()) continue;
    if (pin.data_type == DT_FSAMPLE) {
      float *b = a.Buffer(pin.audio_number);
      if (!b) continue;
      for (int i = 0; i < a.BlockSize(); ++i) b[i] = static_cast<float>(rng() % 1000) / 1000.0f;
      a.ScheduleState(pin.audio_number, PIN_STREAMING, a.Clock());
    } else if (pin.data_type == DT_MIDI_STREAM) {
      // The low byte becomes a status from 0x80 to 0xFF and the next two stay below 0x80 as data:
      // random bits 0x403C10 give 0x403C90. Times fall within the coming block.
      for (int k = 0; k < 8; ++k)
        a.ScheduleMidi(pin.audio_number, static_cast<int32_t>(0x80 | (rng() & 0x7F7F7F)),
                       a.Clock() + rng() % a.BlockSize());
    }
  }
  if (s.Gui()) {
    s.Gui()->MouseDown(10, 40, 0);
    s.Gui()->MouseMove(30, 10, 0);
    s.Gui()->MouseUp(30, 10, 0);
  }
  // The target is worked out from the clock afresh on each turn, one block ahead.
  for (int b = 0; b < blocks; ++b) s.RunTo(a.Clock() + static_cast<uint32_t>(a.BlockSize()));
}

}  // namespace semhost::check
