/*
 * Turns a module's answers about its pins into descriptions, and text into values for those pins.
 * ReadPinDescriptions builds the list first; ParsePinValue then goes by a pin's data type and its
 * type detail, parsed anew on each call, to make a PinValue, and StorePinValue copies such a value
 * into the module's own memory. DefaultPinValue takes the same parsing path but swaps a failure
 * for zero, whereas ParsePinValue and FindPin let HostError reach the caller. No mutable state is
 * kept between calls.
 */
#include "host/core/pins.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <cstring>

#include "host/core/host_error.h"
#include "host/core/near_names.h"
#include "host/core/number.h"

namespace semhost {

namespace {

constexpr int kMaxDescriptions = 4096;  // a module that never says "no more" is cut here

// Strips spaces and tabs only, so a line break stays and makes a number unreadable. Text of
// nothing but blanks becomes empty.
std::string Trim(const std::string &s) {
  const size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return {};
  const size_t e = s.find_last_not_of(" \t");
  return s.substr(b, e - b + 1);
}

// Blanks around are part of how type details are written.
bool IsInteger(const std::string &text, long long &out) {
  int64_t v;
  if (ParseInteger(Trim(text), v) != NumberFit::Fits) return false;
  out = v;
  return true;
}

}  // namespace

std::vector<PinDescription> ReadPinDescriptions(ModuleRecord *record, int repeat_extra) {
  std::vector<PinDescription> pins;
  int audio = 0;
  for (int j = 0; j < kMaxDescriptions; ++j) {
    SEPinProperties p;
    // Zeroed for each pin, so a field the module leaves alone reads as null or 0 and not as the
    // previous pin's.
    std::memset(&p, 0, sizeof p);
    if (record->dispatcher(record, MOD_GET_PIN_PROPERTIES, j, 0, &p, 0.0f) == 0) break;
    PinDescription d;
    d.index = j;
    d.name = p.pin_name ? p.pin_name : "";
    d.direction = p.direction;
    d.data_type = p.data_type;
    if (p.default_text) d.default_text = p.default_text;
    if (p.type_detail) d.type_detail = p.type_detail;
    d.flags = p.flags;
    d.value_address = p.value_address;
    // A GUI-only pin uses up no number: audio, GUI-only, audio pins get 0, -1, 1.
    if (!d.GuiOnly()) d.audio_number = audio++;
    pins.push_back(std::move(d));
  }
  // The last description already stands for one pin, so a repeat_extra of 2 makes three in all.
  if (repeat_extra > 0 && !pins.empty() && (pins.back().flags & IO_AUTO_REPEAT) && !pins.back().GuiOnly()) {
    // A copy, not a reference: push_back below may move the vector's elements.
    const PinDescription last = pins.back();
    for (int k = 0; k < repeat_extra; ++k) {
      PinDescription d = last;
      d.index = -1;  // no description of its own
      // Without an address of its own, StorePinValue skips the pin and cannot overwrite the
      // described pin's member.
      d.value_address = nullptr;
      d.audio_number = audio++;
      pins.push_back(std::move(d));
    }
  }
  return pins;
}

int AudioPinCount(const std::vector<PinDescription> &pins) {
  int n = 0;
  // Repeated host pins count too, since they carry audio numbers.
  for (const auto &p : pins) n += p.audio_number >= 0;
  return n;
}

TypeDetail ParseTypeDetail(const std::string &text) {
  TypeDetail t;
  const std::string s = Trim(text);
  if (s.rfind("range", 0) == 0) {
    std::string rest = Trim(s.substr(5));
    if (!rest.empty() && rest[0] == ':') rest = Trim(rest.substr(1));
    const size_t comma = rest.find(',');
    long long lo, hi;
    // A second comma spoils the high bound, so "range 0,1,2" stays None.
    if (comma != std::string::npos && IsInteger(rest.substr(0, comma), lo) && IsInteger(rest.substr(comma + 1), hi)) {
      t.kind = TypeDetail::Range;
      t.low = static_cast<int>(lo);
      t.high = static_cast<int>(hi);
    }
    // Text that starts with "range" is never tried as a list, even when its bounds did not parse.
    return t;
  }
  size_t start = 0;
  // The <= lets an empty last item be seen, so "a=0," and an empty text both end as None. After a
  // good last item, start is one past the size and the loop stops.
  while (start <= s.size()) {
    size_t comma = s.find(',', start);
    if (comma == std::string::npos) comma = s.size();
    const std::string item = s.substr(start, comma - start);
    // Split at the last '=', so a label may hold one itself: "a=b=2" is the label "a=b" with value
    // 2.
    const size_t eq = item.rfind('=');
    long long value;
    // One bad item drops the items gathered so far; a list is taken whole or not at all.
    if (eq == std::string::npos || !IsInteger(item.substr(eq + 1), value)) return TypeDetail{};
    t.items.emplace_back(Trim(item.substr(0, eq)), static_cast<int>(value));
    start = comma + 1;
  }
  if (!t.items.empty()) t.kind = TypeDetail::List;
  return t;
}

const char *DataTypeName(int32_t data_type) {
  switch (data_type) {
    case DT_CHOICE:
      return "choice";
    case DT_STRING:
      return "text";
    case DT_MIDI_STREAM:
      return "midi";
    case DT_SWITCH:
      return "switch";
    case DT_FSAMPLE:
      return "sample";
    case DT_REAL32:
      return "float";
    case DT_INT32:
      return "int";
    default:
      return "unknown";
  }
}

const char *DirectionName(int32_t direction) {
  switch (direction) {
    case DR_INPUT:
      return "in";
    case DR_OUT:
      return "out";
    case DR_PARAMETER:
      return "param";
    default:
      return "unknown";
  }
}

std::string FlagNames(int32_t flags) {
  static const struct {
    int32_t bit;
    const char *name;
  } kNames[] = {{IO_HOST_HINT, "hint"},       {IO_AUTO_REPEAT, "repeat"}, {IO_PRIVATE, "private"},
                {IO_UI_COMMUNICATION, "gui"}, {IO_UI_DUAL, "dual"},       {IO_PATCH_STORE, "store"}};
  std::string out;
  int32_t rest = flags;
  for (const auto &n : kNames) {
    if (!(flags & n.bit)) continue;
    if (!out.empty()) out += ',';
    out += n.name;
    // Named bits are struck out, and whatever remains is printed as one hexadecimal number after
    // the names.
    rest &= ~n.bit;
  }
  if (rest) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%x", static_cast<unsigned>(rest));
    if (!out.empty()) out += ',';
    out += hex;
  }
  return out.empty() ? "-" : out;
}

float PinValue::AsFloat() const {
  float f;
  // Copies the bit pattern without converting the number; OfFloat is the exact reverse.
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

PinValue PinValue::OfFloat(float f) {
  PinValue v;
  std::memcpy(&v.bits, &f, sizeof f);
  return v;
}

namespace {

std::string ChoicesText(const TypeDetail &d) {
  std::string out;
  for (const auto &item : d.items) out += (out.empty() ? "" : ", ") + item.first + "=" + std::to_string(item.second);
  return out;
}

// The first item wins when several share a value. The pointer leads into d.items, so it must not
// outlive d.
const std::pair<std::string, int> *LabelOf(const TypeDetail &d, int value) {
  for (const auto &item : d.items)
    if (item.second == value) return &item;
  return nullptr;
}

}  // namespace

PinValue ParsePinValue(const PinDescription &pin, const std::string &text, ValueSource source, std::string *note) {
  // Always throws; the PinValue return type only lets the cases below write "return fail(...)".
  const auto fail = [&](const std::string &what) -> PinValue {
    throw HostError("value " + Quoted(text) + " for pin " + Quoted(pin.name) + ": " + what);
  };
  const bool user = source == ValueSource::User;
  const TypeDetail detail = pin.type_detail ? ParseTypeDetail(*pin.type_detail) : TypeDetail{};
  const std::string range =
      "outside the pin's range " + std::to_string(detail.low) + ".." + std::to_string(detail.high);
  int64_t i = 0;
  // Parsed once for all types, but a failure matters only in the cases that look at the result.
  const NumberFit integer = ParseInteger(Trim(text), i);  // blanks around a value are forgiven
  switch (pin.data_type) {
    case DT_REAL32: {
      float f;
      const NumberFit fit = ParseReal(Trim(text), f);
      if (fit != NumberFit::Fits) return fail("not a finite number");
      if (user && detail.kind == TypeDetail::Range && !(f >= detail.low && f <= detail.high)) return fail(range);
      return PinValue::OfFloat(f);
    }
    case DT_CHOICE:
      // A user picks a choice by the label they see, which may itself be a
      // number ("1=0,2=1,..."): labels first, then the value written as such.
      if (user) {
        // With "1=0,2=1", a user's "1" gives value 0, and the note says that value 1 is labelled
        // "2".
        const std::string t = Trim(text);
        for (const auto &item : detail.items) {
          if (item.first != t) continue;
          // The bounds come before the cast to int, which could otherwise turn a huge number into
          // some choice's value.
          if (note && integer == NumberFit::Fits && i != item.second && i >= INT32_MIN && i <= INT32_MAX) {
            const auto *other = LabelOf(detail, static_cast<int>(i));
            if (other)
              *note = "pin " + Quoted(pin.name) + ": " + Quoted(t) + " taken as the choice labelled " + Quoted(t) +
                      " (value " + std::to_string(item.second) + "), not as value " + std::to_string(i) +
                      " (labelled " + Quoted(other->first) + ")";
          }
          return PinValue::OfInt(item.second);
        }
      }
      // No label matched, or the text is a module's default: from here a choice is read as an
      // integer.
      [[fallthrough]];
    case DT_INT32: {
      const bool list = user && detail.kind == TypeDetail::List;
      // Reached only when the text is no number, so with "1=0,2=1" a default of "1" stays value 1,
      // unlike a user's.
      if (!user && integer == NumberFit::NotANumber)  // a module's default may name its choice
        for (const auto &item : detail.items)
          if (item.first == Trim(text)) return PinValue::OfInt(item.second);
      if (integer == NumberFit::NotANumber)
        return fail(list ? "not one of the pin's choices: " + ChoicesText(detail) : std::string("not an integer"));
      if (integer == NumberFit::TooLarge || i < INT32_MIN || i > INT32_MAX) {
        if (user) return fail("outside the 32-bit integers");
        // For example, 4294967295 becomes -1.
        i = static_cast<int32_t>(static_cast<uint32_t>(i));  // a module's default wraps as its own int would
      }
      if (user && detail.kind == TypeDetail::Range && (i < detail.low || i > detail.high)) return fail(range);
      // A user's number must be one of the listed values, and it already fits an int here.
      if (list && !LabelOf(detail, static_cast<int>(i)))
        return fail("not one of the pin's choices: " + ChoicesText(detail));
      return PinValue::OfInt(static_cast<int32_t>(i));
    }
    case DT_SWITCH: {
      const std::string t = Trim(text);
      if (t == "on" || t == "true") return PinValue::OfInt(1);
      if (t == "off" || t == "false") return PinValue::OfInt(0);
      // A default of 5 switches on, while a user's 5 is refused.
      if (integer == NumberFit::Fits && (!user || i == 0 || i == 1)) return PinValue::OfInt(i != 0);
      return fail(user ? "not on/off or 0/1" : "not on/off or a number");
    }
    case DT_STRING: {
      PinValue v;
      // Kept exactly as given, since blanks may be part of a text.
      v.text = text;
      return v;
    }
    default:
      return fail("this pin takes no value");
  }
}

PinValue DefaultPinValue(const PinDescription &pin) {
  // Sample and MIDI pins take no value, so ParsePinValue would only throw for them.
  if (!pin.default_text || pin.data_type == DT_FSAMPLE || pin.data_type == DT_MIDI_STREAM) return PinValue{};
  try {
    return ParsePinValue(pin, *pin.default_text, ValueSource::Default);
  } catch (const HostError &) {
    return PinValue{};  // an unparsable default starts at zero, as a host would
  }
}

void StorePinValue(const PinDescription &pin, const PinValue &value) {
  if (!pin.value_address) return;
  switch (pin.data_type) {
    case DT_CHOICE: {
      // The module's member is 16 bits wide here; copying all 32 would overwrite what lies behind
      // it.
      const auto v = static_cast<int16_t>(value.bits);
      std::memcpy(pin.value_address, &v, sizeof v);
      break;
    }
    case DT_SWITCH: {
      // The member is one byte, and any nonzero value is written as 1.
      const uint8_t v = value.bits != 0;
      std::memcpy(pin.value_address, &v, sizeof v);
      break;
    }
    case DT_REAL32:
    case DT_INT32:
      // A float is already held as its bits, so both types share one plain copy.
      std::memcpy(pin.value_address, &value.bits, sizeof value.bits);
      break;
    default:
      break;
  }
}

const PinDescription &FindPin(const std::vector<PinDescription> &pins, const std::string &key) {
  const PinDescription *output = nullptr;
  for (const auto &p : pins) {
    // Repeated pins share the last pin's name but have no index to be found by.
    if (p.index < 0 || p.name != key) continue;
    if (p.IsInput()) return p;
    // Only remembered, because an input of the same name may still follow; the first output is
    // kept.
    if (!output) output = &p;
  }
  if (output) return *output;
  int64_t index;
  // Tried after the names, so a pin named "3" is found before the pin at index 3.
  if (ParseInteger(Trim(key), index) == NumberFit::Fits) {
    for (const auto &p : pins)
      if (p.index == index) return p;
  }
  std::vector<std::string> names;
  // Outputs are suggested too, since they can be found by name.
  for (const auto &p : pins)
    if (p.index >= 0) names.push_back(p.name);
  throw HostError("no pin named " + Quoted(key) + DidYouMean(NearNames(names, key), true) +
                  " ('semhost info PLUGIN' lists the pins)");
}

}  // namespace semhost
