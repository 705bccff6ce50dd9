// Pin descriptions as the host reads them, and what it makes of them: the
// audio-side numbering, type details, and values parsed from text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "se_sdk2/se_abi.h"

namespace semhost {

struct PinDescription {
  int index = 0;  // description index (the GUI side's pin index)
  std::string name;
  int32_t direction = 0;
  int32_t data_type = 0;
  std::optional<std::string> default_text;
  std::optional<std::string> type_detail;
  int32_t flags = 0;
  void *value_address = nullptr;  // this instance's member, or null
  int audio_number = -1;          // audio-side pin number; -1 for GUI-only pins

  bool GuiOnly() const { return (flags & IO_UI_COMMUNICATION) && !(flags & IO_UI_DUAL); }
  bool IsInput() const { return direction == DR_INPUT || direction == DR_PARAMETER; }
};

// Reads every description through MOD_GET_PIN_PROPERTIES until the module
// answers 0, numbering the audio-side ones densely from 0. `repeat_extra`
// adds that many host pins built from an IO_AUTO_REPEAT last description.
std::vector<PinDescription> ReadPinDescriptions(ModuleRecord *record, int repeat_extra = 0);

// Number of audio-side pins among the descriptions (what HOST_GET_PIN_COUNT answers).
int AudioPinCount(const std::vector<PinDescription> &pins);

struct TypeDetail {
  enum Kind { None, List, Range } kind = None;
  std::vector<std::pair<std::string, int>> items;  // List: label=value
  int low = 0, high = 0;                           // Range
};
// "a=0,b=1" or "range lo,hi" / "range: lo,hi". Anything else is None.
TypeDetail ParseTypeDetail(const std::string &text);

const char *DataTypeName(int32_t data_type);
const char *DirectionName(int32_t direction);
std::string FlagNames(int32_t flags);

// A pin value in the host's store: 32 bits (integer, or float bits), or text.
struct PinValue {
  int32_t bits = 0;
  std::string text;
  float AsFloat() const;
  static PinValue OfFloat(float f);
  static PinValue OfInt(int32_t i) { return PinValue{i, {}}; }
};

// Whose text a value is. A user's is held to what the pin declares: floats
// finite, integers within 32 bits, a switch on/off or 0/1, a range or list
// of choices bounds the value (the error names the bounds), and a choice is
// picked by its label first, then by its value. A module's default is its
// value as written: a number first, then a label, never bounded (checks do that).
enum class ValueSource { User, Default };
// Parses a text for the pin's data type; never wraps or clamps a user's
// value. Throws HostError when it does not fit. When the text is a label and
// also another choice's value, the label wins and `note` says so.
PinValue ParsePinValue(const PinDescription &pin, const std::string &text, ValueSource source = ValueSource::User,
                       std::string *note = nullptr);
// The value a pin starts with: its default text, or zero.
PinValue DefaultPinValue(const PinDescription &pin);

// Writes a value into the module member at value_address, with the width of
// the data type. Sample pins and pins without a value address are left alone.
void StorePinValue(const PinDescription &pin, const PinValue &value);

// Finds an input or parameter pin by name (outputs as a last resort), or by
// its index written as a number. Throws HostError when none matches, naming
// the nearest pins (by case, then by spelling).
const PinDescription &FindPin(const std::vector<PinDescription> &pins, const std::string &key);

}  // namespace semhost
