#include "VoltsToHertzModule.h"

#include <cmath>
#include <iterator>

#include "convert.h"
#include "se_sdk2/se_pin_table.h"

namespace {

using V = VoltsToHertzModule;

// No pin carries flags or a type detail, and the output has no default: what
// is not named stays as the caller had it.
constexpr uint32_t kUnnamed = SE_KEEP_TYPE_DETAIL | SE_KEEP_FLAGS;

const SEPinRow kPins[] = {
    {"Volts", DR_INPUT, DT_FSAMPLE, "0", nullptr, 0, SEBoundTo<&V::m_volts_in>, kUnnamed},
    {"Hertz", DR_OUT, DT_FSAMPLE, nullptr, nullptr, 0, SEBoundTo<&V::m_hertz_out>, kUnnamed | SE_KEEP_DEFAULT_TEXT},
    {"Voltage for A4 (440hz)", DR_PARAMETER, DT_REAL32, "5.0", nullptr, 0, SEBoundTo<&V::m_a4_voltage>, kUnnamed},
};
static_assert(std::size(kPins) == VoltsToHertzModule::PN_COUNT, "one row per pin");

}  // namespace

VoltsToHertzModule::VoltsToHertzModule(SeHostCallback host_callback, int32_t host_handle)
    : SEModule_base(host_callback, host_handle) {}

float VoltsToHertzModule::HertzFactor(float a4_voltage) {
  return static_cast<float>(44.0 / std::exp2(static_cast<double>(a4_voltage)));
}

bool VoltsToHertzModule::GetPinProperties(int index, SEPinProperties *props) {
  return FillPinProperties(kPins, index, *this, props);
}

void VoltsToHertzModule::Open() {
  SetProcessFunction<&VoltsToHertzModule::ProcessStreaming>();
  SEModule_base::Open();
  m_hertz_factor = HertzFactor(m_a4_voltage);
  m_sleep_countdown = BlockSize();
}

// A host may describe fewer pins than we declare; those it left out were
// never set up and must not be touched.
SEPin *VoltsToHertzModule::PinIfSetUp(int number) {
  if (number >= PinCount()) return nullptr;
  SEPin *pin = GetPin(number);
  return pin->IsSetUp() ? pin : nullptr;
}

void VoltsToHertzModule::TellOutput(int state) {
  if (SEPin *hertz = PinIfSetUp(PN_HERTZ)) hertz->SendState(SampleClock(), state);
}

void VoltsToHertzModule::PinStateChanged(SEPin *pin) {
  switch (pin->m_index) {
    case PN_VOLTS:
      if (pin->m_state == PIN_STREAMING) {
        SetProcessFunction<&VoltsToHertzModule::ProcessStreaming>();
        TellOutput(PIN_STREAMING);
      } else {
        m_sleep_countdown = BlockSize();
        SetProcessFunction<&VoltsToHertzModule::ProcessSettling>();
        TellOutput(PIN_CHANGED_ONCE);
      }
      break;
    case PN_A4_VOLTAGE: {
      m_hertz_factor = HertzFactor(m_a4_voltage);
      const SEPin *volts = PinIfSetUp(PN_VOLTS);
      const int input_state = volts ? volts->m_state : PIN_IDLE;
      TellOutput(PIN_CHANGED_ONCE);
      TellOutput(input_state);
      break;
    }
    default:
      break;
  }
}

void VoltsToHertzModule::ProcessStreaming(int buffer_offset, int sample_count) {
  // A host that left out either sample pin gave us no buffer for it.
  if (!m_volts_in || !m_hertz_out) return;
  corvane::Convert(m_volts_in + buffer_offset, m_hertz_out + buffer_offset, sample_count, m_hertz_factor);
}

void VoltsToHertzModule::ProcessSettling(int buffer_offset, int sample_count) {
  ProcessStreaming(buffer_offset, sample_count);
  // Stops at 0: a host that keeps calling after the request must get it on
  // every call, however many samples pass (a plain subtraction overflows
  // after 2^31).
  if (sample_count > 0) m_sleep_countdown = sample_count >= m_sleep_countdown ? 0 : m_sleep_countdown - sample_count;
  if (m_sleep_countdown <= 0) CallHost(HOST_SLEEP, 0, 0, nullptr, 0.0f);
}
