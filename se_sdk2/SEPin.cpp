/*
 * Binds a pin to its module and to the place its value lives, then passes incoming states to the
 * module and sends states, MIDI and queries to the host. Everything goes through m_module, so
 * SetUp must come before the other calls.
 */
#include "SEPin.h"

#include <cstring>

#include "SEModule_base.h"
#include "se_contract.h"

void SEPin::SetUp(SEModule_base *module, int number, int data_type, void *value_address) {
  m_module = module;
  m_index = number;
  m_datatype = data_type;
  m_state = PIN_IDLE;
  std::memset(&m_storage, 0, sizeof m_storage);  // all of it, not just the first member
  if (value_address) {
    // The host writes the value (a sample pin: its buffer address) there itself.
    m_value_ptr = value_address;
    return;
  }
  switch (data_type) {
    case DT_CHOICE:
    case DT_SWITCH:
    case DT_REAL32:
    case DT_INT32:
      m_value_ptr = &m_storage;
      break;
    case DT_FSAMPLE:
      m_storage.buffer = reinterpret_cast<float *>(m_module->CallHost(HOST_GET_PIN_BUFFER, number, 0, nullptr, 0.0f));
      m_value_ptr = &m_storage;
      break;
    default:  // texts, MIDI streams and unknown types hold nothing here
      m_value_ptr = nullptr;
      break;
  }
}

void SEPin::ReceiveState(int state) {
  m_state = state;
  m_module->PinStateChanged(this);
  // PIN_STREAMING is left standing, so the pin still reads as streaming after the module has been
  // told.
  if (state == PIN_CHANGED_ONCE) m_state = PIN_IDLE;
}

se_result_t SEPin::SendState(unsigned sampleclock, int state) {
  // The clock travels as a plain number in the pointer argument; it addresses nothing.
  return m_module->CallHost(HOST_SET_PIN_STATE, m_index, state,
                            reinterpret_cast<void *>(static_cast<uintptr_t>(sampleclock)), 0.0f);
}

se_result_t SEPin::SendMidi(unsigned sampleclock, int message) {
  SE_CONTRACT(sampleclock >= m_module->SampleClock(), "sampleclock >= m_module->SampleClock()");
  return m_module->CallHost(HOST_SEND_MIDI, m_index, message,
                            reinterpret_cast<void *>(static_cast<uintptr_t>(sampleclock)), 0.0f);
}

bool SEPin::QueryHost() { return m_module->CallHost(HOST_QUERY_PIN, m_index, 0, nullptr, 0.0f) != 0; }

float SEPin::ReadSample() {
  SE_CONTRACT(m_datatype == DT_FSAMPLE, "m_datatype == DT_FSAMPLE");
  const auto start = static_cast<uint32_t>(m_module->CallHost(HOST_GET_BUFFER_CLOCK, m_index, 0, nullptr, 0.0f));
  const uint32_t now = m_module->SampleClock();
  // m_value_ptr addresses the cell that holds the buffer address, hence two dereferences.
  const float *buffer = *static_cast<float *const *>(m_value_ptr);
  // Unsigned subtraction survives a clock wrap: start 4294967290 and now 4 give index 10.
  return buffer[now - start];
}
