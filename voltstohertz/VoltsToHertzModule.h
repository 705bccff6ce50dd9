// Corvane: a 1 V/oct pitch stream in, a frequency stream out, at audio rate.
// Signal values are tenths: an input sample of 0.5 is 5 V, an output of 44.0
// is 440 Hz.
#pragma once

#include "se_sdk2/SEModule_base.h"

class VoltsToHertzModule : public SEModule_base {
 public:
  enum PinIndex { PN_VOLTS = 0, PN_HERTZ = 1, PN_A4_VOLTAGE = 2, PN_COUNT };

  VoltsToHertzModule(SeHostCallback host_callback, int32_t host_handle);

  void Open() override;
  void PinStateChanged(SEPin *pin) override;
  bool GetPinProperties(int index, SEPinProperties *props) override;

  void ProcessStreaming(int buffer_offset, int sample_count);
  void ProcessSettling(int buffer_offset, int sample_count);

  SEPin *PinIfSetUp(int number);
  void TellOutput(int state);  // the output's state, if the host gave us the pin

  // 44 / 2^a4_voltage, in double precision, rounded once to float.
  static float HertzFactor(float a4_voltage);

  float *m_volts_in = nullptr;    // "Volts" buffer, written by the host
  float *m_hertz_out = nullptr;   // "Hertz" buffer, written by the host
  int32_t m_sleep_countdown = 0;  // samples left before asking to sleep (settling only)
  float m_a4_voltage = 5.0f;      // "Voltage for A4 (440hz)", written by the host
  float m_hertz_factor = HertzFactor(m_a4_voltage);
};
