#include "VoltsToHertzModule.h"

#include <cmath>
#include <iterator>
#include <new>

#include "convert.h"
#include "se_sdk2/se_entry.h"
#include "se_version.h"

namespace {

struct PinRow {
  const char *name;
  int32_t direction;
  int32_t data_type;
  const char *default_text;  // null: the field is left as the caller had it
};

const PinRow kPins[] = {
    {"Volts", DR_INPUT, DT_FSAMPLE, "0"},
    {"Hertz", DR_OUT, DT_FSAMPLE, nullptr},
    {"Voltage for A4 (440hz)", DR_PARAMETER, DT_REAL32, "5.0"},
};
static_assert(std::size(kPins) == VoltsToHertzModule::PN_COUNT, "one row per pin");

}  // namespace

VoltsToHertzModule::VoltsToHertzModule(SeHostCallback host_callback, int32_t host_handle)
    : SEModule_base(host_callback, host_handle),
      m_volts_in(nullptr),
      m_hertz_out(nullptr),
      m_sleep_countdown(0),
      m_a4_voltage(5.0f),
      m_hertz_factor(HertzFactor(5.0f)) {}

float VoltsToHertzModule::HertzFactor(float a4_voltage) {
  return static_cast<float>(44.0 / std::exp2(static_cast<double>(a4_voltage)));
}

bool VoltsToHertzModule::GetPinProperties(int index, SEPinProperties *props) {
  void *const value_addresses[PN_COUNT] = {&m_volts_in, &m_hertz_out, &m_a4_voltage};
  if (index < 0 || index >= PN_COUNT) return false;
  const PinRow &row = kPins[index];
  props->value_address = value_addresses[index];
  props->direction = row.direction;
  props->data_type = row.data_type;
  props->pin_name = row.name;
  if (row.default_text) props->default_text = row.default_text;
  return true;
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
  corvane::Convert(m_volts_in + buffer_offset, m_hertz_out + buffer_offset, sample_count,
                            m_hertz_factor);
}

void VoltsToHertzModule::ProcessSettling(int buffer_offset, int sample_count) {
  ProcessStreaming(buffer_offset, sample_count);
  // Stops at 0: a host that keeps calling after the request must get it on
  // every call, however many samples pass (a plain subtraction overflows
  // after 2^31).
  if (sample_count > 0)
    m_sleep_countdown = sample_count >= m_sleep_countdown ? 0 : m_sleep_countdown - sample_count;
  if (m_sleep_countdown <= 0) CallHost(HOST_SLEEP, 0, 0, nullptr, 0.0f);
}

// --- the library's description and factory -----------------------------------

namespace se_plugin {

const Description kDescription = {
    "Corvane",
    "Corvane - v" SE_VERSION "\n"
    "By the Corvane developers, released 2026-12-16\n"
    "\n"
    "Web: https://corvane.invalid/\n"
    "\n"
    "E-mail: corvane@corvane.invalid\n"
    "\n"
    "Converts Volts to Hertz.\n"
    "\n"
    "Set the Parameter 'Voltage for A4' to whatever voltage you want to represent A3 (440 hertz).",
    false,
    0,
};

SEModule_base *MakeAudioHalf(SeHostCallback callback, int32_t host_handle) {
  return new (std::nothrow) VoltsToHertzModule(callback, host_handle);
}

SEGUI_base *MakeGuiHalf(SeHostCallback, int32_t) { return nullptr; }

}  // namespace se_plugin
