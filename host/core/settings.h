// What a user sets, in one place: pin settings written NAME=VALUE or
// NAME=VALUE@SECONDS, the one rule that turns seconds into a sample clock,
// panel sizes written WxH and short MIDI message words. Every parser throws
// HostError with a message that quotes the offending text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/core/pins.h"

namespace semhost {

struct PinSetting {
  std::string pin;                   // name or description index
  std::string value;                 // as text
  std::optional<double> at_seconds;  // none: the starting value
};

// "NAME=VALUE" or "NAME=VALUE@SECONDS".
PinSetting ParsePinSetting(const std::string &text);

// The sample at `seconds`: the nearest one. Refuses times that are negative,
// not finite or past what the 32-bit sample clock can count.
uint32_t ClockAt(double seconds, double sample_rate);

// A setting with its pin found, its value parsed and its time as a clock.
struct ResolvedSetting {
  const PinDescription *pin;
  PinValue value;
  std::optional<uint32_t> clock;  // none: the starting value
  std::string note;               // which value a text that reads two ways was taken as
};
std::vector<ResolvedSetting> ResolveSettings(const std::vector<PinDescription> &pins,
                                             const std::vector<PinSetting> &settings, double sample_rate);

struct PanelSize {
  int width = 0;
  int height = 0;
};
// A GUI half's panel until a host gives it another size.
constexpr PanelSize kDefaultPanelSize{140, 50};

// "WxH", each at least 1.
PanelSize ParsePanelSize(const std::string &text);

// A short MIDI message word such as 0x00643C90 (decimal, 0x hex or 0 octal): a
// status byte with bit 7 set, data bytes below 0x80, bits 24-31 clear.
int32_t ParseMidiWord(const std::string &text);

}  // namespace semhost
