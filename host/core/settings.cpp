/*
 * Turns text from the user into checked values. A setting takes two steps: ParsePinSetting splits
 * the text without knowing any pins, then ResolveSettings finds the pin, parses the value for it
 * and turns the seconds into a clock through ClockAt. Panel sizes and MIDI words take one step
 * each. No state is kept between calls, and bad input ends in a HostError.
 */
#include "host/core/settings.h"

#include <cmath>
#include <cstdio>

#include "host/core/host_error.h"
#include "host/core/number.h"

namespace semhost {

PinSetting ParsePinSetting(const std::string &text) {
  const size_t eq = text.find('=');
  if (eq == std::string::npos || eq == 0)
    throw HostError("setting " + Quoted(text) + " is not NAME=VALUE or NAME=VALUE@SECONDS");
  PinSetting s;
  s.pin = text.substr(0, eq);
  s.value = text.substr(eq + 1);
  // The last '@' splits off the time: "gain=0.5@2" gives the value "0.5" at 2 s. Whatever follows
  // it must parse as a time.
  const size_t at = s.value.rfind('@');
  if (at != std::string::npos) {
    const std::string when = s.value.substr(at + 1);
    double seconds = 0;
    if (ParseReal(when, seconds) != NumberFit::Fits || seconds < 0)
      throw HostError("setting " + Quoted(text) + ": " + Quoted(when) + " is not a time in seconds");
    s.at_seconds = seconds;
    s.value.resize(at);
  }
  return s;
}

uint32_t ClockAt(double seconds, double sample_rate) {
  const double samples = std::nearbyint(seconds * sample_rate);
  // Checked before the cast, which is undefined for a double outside uint32_t. At 44100 Hz the
  // last whole second that fits is 97391.
  if (!std::isfinite(samples) || samples < 0 || samples > 4294967295.0) {
    char text[96];
    std::snprintf(text, sizeof text, "a time of %g s at %g Hz is beyond the 32-bit sample clock", seconds, sample_rate);
    throw HostError(text);
  }
  return static_cast<uint32_t>(samples);
}

std::vector<ResolvedSetting> ResolveSettings(const std::vector<PinDescription> &pins,
                                             const std::vector<PinSetting> &settings, double sample_rate) {
  std::vector<ResolvedSetting> out;
  for (const auto &s : settings) {
    const PinDescription &pin = FindPin(pins, s.pin);
    // The result points into `pins`, so that vector must outlive it unchanged.
    ResolvedSetting r{&pin, {}, std::nullopt, {}};
    r.value = ParsePinValue(pin, s.value, ValueSource::User, &r.note);
    if (s.at_seconds) r.clock = ClockAt(*s.at_seconds, sample_rate);
    out.push_back(std::move(r));
  }
  return out;
}

PanelSize ParsePanelSize(const std::string &text) {
  PanelSize size;
  const size_t x = text.find('x');
  const auto number = [](const std::string &t, int &out) {
    int64_t v = 0;
    if (ParseInteger(t, v) != NumberFit::Fits || v < 1 || v > 1000000) return false;
    out = static_cast<int>(v);
    return true;
  };
  if (x == std::string::npos || !number(text.substr(0, x), size.width) || !number(text.substr(x + 1), size.height))
    throw HostError("panel size " + Quoted(text) + " is not WxH (whole numbers from 1 to 1000000)");
  return size;
}

int32_t ParseMidiWord(const std::string &text) {
  int64_t word = 0;
  const bool parsed = ParseInteger(text, word, 0) == NumberFit::Fits && word >= 0;
  // 0x808000 is bit 7 of both data bytes: 0x00643C90 passes, 0x0000BC90 does not.
  if (!parsed || word > 0xFFFFFF || !(word & 0x80) || (word & 0x808000))
    throw HostError(Quoted(text) + " is not a MIDI message word (such as 0x00643C90)");
  return static_cast<int32_t>(word);
}

}  // namespace semhost
