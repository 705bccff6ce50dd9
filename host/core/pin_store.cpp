/*
 * Keeps pin descriptions and their current values in two parallel vectors, so that one index
 * serves both; writes end in Set or SetText, which store only a real change and then call
 * on_change.
 */
#include "host/core/pin_store.h"

namespace semhost {

PinStore::PinStore(const std::vector<PinDescription> &pins) {
  for (const auto &p : pins) {
    // ReadPinDescriptions appends these after the described pins, so skipping them keeps position
    // equal to description index.
    if (p.index < 0) continue;  // repeated host pins have no description of their own
    m_pins.push_back(p);
    PinValue v = DefaultPinValue(p);
    if (p.data_type == DT_STRING && p.default_text) v.text = *p.default_text;
    m_values.push_back(v);
  }
}

std::u16string PinStore::WideText(int index) const {
  // Pin texts are 8-bit; each byte becomes one 16-bit character (Latin-1).
  std::u16string out;
  for (unsigned char c : m_values[index].text) out.push_back(static_cast<char16_t>(c));
  return out;
}

bool PinStore::Set(int index, const PinValue &value) {
  if (!Has(index)) return false;
  if (m_pins[index].data_type == DT_STRING) return SetText(index, value.text);
  PinValue &slot = m_values[index];
  // Compared as bits, so 0.0f and -0.0f differ.
  if (slot.bits == value.bits) return false;
  slot.bits = value.bits;
  // Called after the store, so a callback reading this pin gets the new value.
  if (on_change) on_change(index);
  return true;
}

bool PinStore::SetNumber(int index, int32_t integer, float real) {
  if (!Has(index)) return false;
  return Set(index, m_pins[index].data_type == DT_REAL32 ? PinValue::OfFloat(real) : PinValue::OfInt(integer));
}

bool PinStore::SetText(int index, const std::string &text) {
  if (!Has(index)) return false;
  PinValue &slot = m_values[index];
  if (slot.text == text) return false;
  slot.text = text;
  if (on_change) on_change(index);
  return true;
}

}  // namespace semhost
