#include "host/core/pins.h"

#include <cerrno>
#include <cstdint>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <cstring>

#include "host/core/host_error.h"

namespace semhost {

namespace {

constexpr int kMaxDescriptions = 4096;  // a module that never says "no more" is cut here

std::string Trim(const std::string &s) {
  const size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return {};
  const size_t e = s.find_last_not_of(" \t");
  return s.substr(b, e - b + 1);
}

// 64 bits on every build, so that a number past 32 bits is named as such.
bool ParseInt(const std::string &text, long long &out) {
  const std::string t = Trim(text);
  if (t.empty()) return false;
  char *end = nullptr;
  errno = 0;
  out = std::strtoll(t.c_str(), &end, 10);
  return errno == 0 && *end == '\0';
}

bool ParseFloat(const std::string &text, float &out) {
  const std::string t = Trim(text);
  if (t.empty()) return false;
  char *end = nullptr;
  out = std::strtof(t.c_str(), &end);
  return *end == '\0';
}

}  // namespace

std::vector<PinDescription> ReadPinDescriptions(ModuleRecord *record, int repeat_extra) {
  std::vector<PinDescription> pins;
  int audio = 0;
  for (int j = 0; j < kMaxDescriptions; ++j) {
    SEPinProperties p;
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
    if (!d.GuiOnly()) d.audio_number = audio++;
    pins.push_back(std::move(d));
  }
  if (repeat_extra > 0 && !pins.empty() && (pins.back().flags & IO_AUTO_REPEAT) &&
      !pins.back().GuiOnly()) {
    const PinDescription last = pins.back();
    for (int k = 0; k < repeat_extra; ++k) {
      PinDescription d = last;
      d.index = -1;  // no description of its own
      d.value_address = nullptr;
      d.audio_number = audio++;
      pins.push_back(std::move(d));
    }
  }
  return pins;
}

int AudioPinCount(const std::vector<PinDescription> &pins) {
  int n = 0;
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
    if (comma != std::string::npos && ParseInt(rest.substr(0, comma), lo) &&
        ParseInt(rest.substr(comma + 1), hi)) {
      t.kind = TypeDetail::Range;
      t.low = static_cast<int>(lo);
      t.high = static_cast<int>(hi);
    }
    return t;
  }
  size_t start = 0;
  while (start <= s.size()) {
    size_t comma = s.find(',', start);
    if (comma == std::string::npos) comma = s.size();
    const std::string item = s.substr(start, comma - start);
    const size_t eq = item.rfind('=');
    long long value;
    if (eq == std::string::npos || !ParseInt(item.substr(eq + 1), value)) return TypeDetail{};
    t.items.emplace_back(Trim(item.substr(0, eq)), static_cast<int>(value));
    start = comma + 1;
  }
  if (!t.items.empty()) t.kind = TypeDetail::List;
  return t;
}

const char *DataTypeName(int32_t data_type) {
  switch (data_type) {
    case DT_CHOICE: return "choice";
    case DT_STRING: return "text";
    case DT_MIDI_STREAM: return "midi";
    case DT_SWITCH: return "switch";
    case DT_FSAMPLE: return "sample";
    case DT_REAL32: return "float";
    case DT_INT32: return "int";
    default: return "unknown";
  }
}

const char *DirectionName(int32_t direction) {
  switch (direction) {
    case DR_INPUT: return "in";
    case DR_OUT: return "out";
    case DR_PARAMETER: return "param";
    default: return "unknown";
  }
}

std::string FlagNames(int32_t flags) {
  static const struct {
    int32_t bit;
    const char *name;
  } kNames[] = {{IO_HOST_HINT, "hint"},      {IO_AUTO_REPEAT, "repeat"},
                {IO_PRIVATE, "private"},     {IO_UI_COMMUNICATION, "gui"},
                {IO_UI_DUAL, "dual"},        {IO_PATCH_STORE, "store"}};
  std::string out;
  int32_t rest = flags;
  for (const auto &n : kNames) {
    if (!(flags & n.bit)) continue;
    if (!out.empty()) out += ',';
    out += n.name;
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
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

PinValue PinValue::OfFloat(float f) {
  PinValue v;
  std::memcpy(&v.bits, &f, sizeof f);
  return v;
}

PinValue ParsePinValue(const PinDescription &pin, const std::string &text) {
  const auto fail = [&](const char *what) -> PinValue {
    throw HostError("value '" + text + "' for pin '" + pin.name + "': " + what);
  };
  long long i;
  float f;
  switch (pin.data_type) {
    case DT_REAL32:
      if (!ParseFloat(text, f)) return fail("not a number");
      return PinValue::OfFloat(f);
    case DT_INT32:
      if (!ParseInt(text, i)) return fail("not an integer");
      return PinValue::OfInt(static_cast<int32_t>(i));
    case DT_SWITCH: {
      const std::string t = Trim(text);
      if (t == "on" || t == "true") return PinValue::OfInt(1);
      if (t == "off" || t == "false") return PinValue::OfInt(0);
      if (!ParseInt(t, i)) return fail("not on/off or a number");
      return PinValue::OfInt(i != 0);
    }
    case DT_CHOICE: {
      if (ParseInt(text, i)) return PinValue::OfInt(static_cast<int32_t>(i));
      if (pin.type_detail) {
        const TypeDetail detail = ParseTypeDetail(*pin.type_detail);
        for (const auto &item : detail.items)
          if (item.first == Trim(text)) return PinValue::OfInt(item.second);
      }
      return fail("not a number or one of the pin's choices");
    }
    case DT_STRING: {
      PinValue v;
      v.text = text;
      return v;
    }
    default:
      return fail("this pin takes no value");
  }
}

namespace {

std::string ChoicesText(const TypeDetail &d) {
  std::string out;
  for (const auto &item : d.items) out += (out.empty() ? "" : ", ") + item.first + "=" + std::to_string(item.second);
  return out;
}

}  // namespace

PinValue ParseUserPinValue(const PinDescription &pin, const std::string &text) {
  const auto fail = [&](const std::string &what) -> PinValue {
    throw HostError("value " + Quoted(text) + " for pin '" + pin.name + "': " + what);
  };
  const TypeDetail detail = pin.type_detail ? ParseTypeDetail(*pin.type_detail) : TypeDetail{};
  long long i;
  switch (pin.data_type) {
    case DT_REAL32: {
      float f;
      if (!ParseFloat(text, f) || !std::isfinite(f)) return fail("not a finite number");
      if (detail.kind == TypeDetail::Range && !(f >= detail.low && f <= detail.high))
        return fail("outside the pin's range " + std::to_string(detail.low) + ".." + std::to_string(detail.high));
      return PinValue::OfFloat(f);
    }
    case DT_INT32:
    case DT_CHOICE: {
      if (!ParseInt(text, i)) {
        if (pin.data_type == DT_CHOICE)
          for (const auto &item : detail.items)
            if (item.first == Trim(text)) return PinValue::OfInt(item.second);
        return fail(detail.kind == TypeDetail::List ? "not one of the pin's choices: " + ChoicesText(detail)
                                                    : std::string("not an integer"));
      }
      if (i < INT32_MIN || i > INT32_MAX) return fail("outside the 32-bit integers");
      if (detail.kind == TypeDetail::Range && (i < detail.low || i > detail.high))
        return fail("outside the pin's range " + std::to_string(detail.low) + ".." + std::to_string(detail.high));
      if (detail.kind == TypeDetail::List) {
        bool listed = false;
        for (const auto &item : detail.items) listed = listed || item.second == i;
        if (!listed) return fail("not one of the pin's choices: " + ChoicesText(detail));
      }
      return PinValue::OfInt(static_cast<int32_t>(i));
    }
    case DT_SWITCH: {
      const std::string t = Trim(text);
      if (t == "on" || t == "true" || t == "1") return PinValue::OfInt(1);
      if (t == "off" || t == "false" || t == "0") return PinValue::OfInt(0);
      return fail("not on/off or 0/1");
    }
    default:
      return ParsePinValue(pin, text);
  }
}

PinValue DefaultPinValue(const PinDescription &pin) {
  if (!pin.default_text || pin.data_type == DT_FSAMPLE || pin.data_type == DT_MIDI_STREAM)
    return PinValue{};
  try {
    return ParsePinValue(pin, *pin.default_text);
  } catch (const HostError &) {
    return PinValue{};  // an unparsable default starts at zero, as a host would
  }
}

void StorePinValue(const PinDescription &pin, const PinValue &value) {
  if (!pin.value_address) return;
  switch (pin.data_type) {
    case DT_CHOICE: {
      const auto v = static_cast<int16_t>(value.bits);
      std::memcpy(pin.value_address, &v, sizeof v);
      break;
    }
    case DT_SWITCH: {
      const uint8_t v = value.bits != 0;
      std::memcpy(pin.value_address, &v, sizeof v);
      break;
    }
    case DT_REAL32:
    case DT_INT32:
      std::memcpy(pin.value_address, &value.bits, sizeof value.bits);
      break;
    default:
      break;
  }
}

const PinDescription &FindPin(const std::vector<PinDescription> &pins, const std::string &key) {
  const PinDescription *output = nullptr;
  for (const auto &p : pins) {
    if (p.index < 0 || p.name != key) continue;
    if (p.IsInput()) return p;
    if (!output) output = &p;
  }
  if (output) return *output;
  long long index;
  if (ParseInt(key, index)) {
    for (const auto &p : pins)
      if (p.index == index) return p;
  }
  throw HostError("no pin named '" + key + "'");
}

}  // namespace semhost
