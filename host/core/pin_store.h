// The host's store of every pin value of one module instance, GUI-only pins
// included: what the host keeps with the patch and hands to both halves.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "host/core/pins.h"

namespace semhost {

class PinStore {
 public:
  // Every pin starts from its default text (zero or empty without one).
  explicit PinStore(const std::vector<PinDescription> &pins);

  size_t Size() const { return m_values.size(); }
  bool Has(int index) const { return index >= 0 && static_cast<size_t>(index) < m_values.size(); }
  const PinDescription &Pin(int index) const { return m_pins[index]; }
  const std::vector<PinDescription> &Pins() const { return m_pins; }

  // 32 bits: an integer for choice, switch and integer pins, a float's bits
  // for float pins.
  int32_t Bits(int index) const { return m_values[index].bits; }
  float Float(int index) const { return m_values[index].AsFloat(); }
  const std::string &Text(int index) const { return m_values[index].text; }
  std::u16string WideText(int index) const;

  // Each returns whether the value changed; a change is reported through
  // on_change before the call returns. Set takes what the pin's type holds:
  // the text for a text pin, the 32 bits for any other.
  bool Set(int index, const PinValue &value);
  bool SetInt(int index, int32_t v) { return Set(index, PinValue::OfInt(v)); }
  // A number as the GUI half writes one: the float for a float pin, the
  // integer for any other.
  bool SetNumber(int index, int32_t integer, float real);
  bool SetText(int index, const std::string &text);

  std::function<void(int index)> on_change;

 private:
  std::vector<PinDescription> m_pins;
  std::vector<PinValue> m_values;
};

}  // namespace semhost
