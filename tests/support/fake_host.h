// A host stand-in for unit tests: records every callback and answers the
// few that need an answer from fields the test sets.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "se_sdk2/se_abi.h"

struct HostCall {
  void *record;
  int32_t opcode;
  int32_t index;
  int32_t value;
  void *ptr;
  float opt;
};

struct FakeHost {
  uint32_t clock = 0;
  int32_t pin_count = 0;
  uint32_t buffer_clock = 0;
  float *buffer = nullptr;  // HOST_GET_PIN_BUFFER answer
  std::vector<HostCall> calls;
  std::vector<ModuleEvent> events;  // copies of HOST_ADD_EVENT
  struct Message {
    int32_t id;
    int32_t size;
    int32_t payload;  // read at the send; 0 without one
    bool operator==(const Message &o) const { return id == o.id && size == o.size && payload == o.payload; }
  };
  std::vector<Message> to_gui;  // HOST_SEND_TO_GUI, payload copied at the call

  FakeHost() { current = this; }
  ~FakeHost() { current = nullptr; }

  static inline FakeHost *current = nullptr;

  static se_result_t SE_CDECL Callback(void *record, int32_t opcode, int32_t index, int32_t value, void *ptr,
                                       float opt) {
    FakeHost &h = *current;
    h.calls.push_back({record, opcode, index, value, ptr, opt});
    switch (opcode) {
      case HOST_GET_SAMPLE_CLOCK:
        return static_cast<se_result_t>(h.clock);
      case HOST_GET_PIN_COUNT:
        return h.pin_count;
      case HOST_GET_PIN_BUFFER:
        return reinterpret_cast<se_result_t>(h.buffer);
      case HOST_GET_BUFFER_CLOCK:
        return static_cast<se_result_t>(h.buffer_clock);
      case HOST_SEND_TO_GUI: {
        int32_t payload = 0;
        if (ptr) std::memcpy(&payload, ptr, 4);
        h.to_gui.push_back({value, index, payload});
        return 0;
      }
      case HOST_ADD_EVENT:
        h.events.push_back(*static_cast<ModuleEvent *>(ptr));
        return 0;
      default:
        return 0;
    }
  }

  // Calls with this opcode, in order; clock queries left out unless asked for.
  std::vector<HostCall> Calls(int32_t opcode) const {
    std::vector<HostCall> out;
    for (const auto &c : calls)
      if (c.opcode == opcode) out.push_back(c);
    return out;
  }
  static uint32_t ClockOf(const HostCall &c) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(c.ptr)); }
};
