// The audio side's object for one pin of a module instance.
#pragma once

#include <cstdint>
#include <cstring>

#include "se_abi.h"

class SEModule_base;

class SEPin {
 public:
  SEPin() { std::memset(&m_storage, 0, sizeof m_storage); }
  virtual ~SEPin() = default;
  SEPin(const SEPin &) = delete;
  SEPin &operator=(const SEPin &) = delete;

  // Binds the pin to its module. With no value address the pin keeps its
  // value in m_storage; a sample pin then asks the host for its buffer once.
  void SetUp(SEModule_base *module, int number, int data_type, void *value_address);
  // A state change from an EV_PIN_UPDATE event; a one-off change reads as
  // PIN_CHANGED_ONCE inside PinStateChanged and as PIN_IDLE afterwards.
  void ReceiveState(int state);
  se_result_t SendState(unsigned sampleclock, int state);
  se_result_t SendMidi(unsigned sampleclock, int message);
  bool QueryHost();
  // The sample of a DT_FSAMPLE pin at the module's current sample clock.
  float ReadSample();

  bool IsSetUp() const { return m_module != nullptr; }

  void *m_value_ptr = nullptr;        // where the value lives, or null
  SEModule_base *m_module = nullptr;  // owner; null until SetUp
  int32_t m_index = 0;                // audio-side pin number
  int32_t m_state = PIN_IDLE;         // PIN_*
  int32_t m_datatype = 0;             // DT_*
  union {                             // own value storage (no value address)
    int16_t choice;
    uint8_t on;
    float real;
    int32_t integer;
    float *buffer;  // a sample pin's buffer; pointer-sized in 64-bit builds
  } m_storage;
};
