/*
 * Holds the one voice design and writes it out as JSON, so the page and the renderer work from
 * equal numbers.
 */
#include "host/core/voice.h"

#include <cstdio>

namespace semhost {

const VoiceDesign &Voice() {
  // The values are matched to the fields by position, so their order must follow VoiceDesign.
  static const VoiceDesign kVoice{
      /*harmonics=*/{1.0, 0.35, 0.15, 0.06},
      /*attack_s=*/0.005,
      /*decay_s=*/0.25,
      /*sustain=*/0.6,
      /*release_s=*/0.06,
      /*silent_after_releases=*/6.0,
      /*bend_semitones=*/2.0,
      /*vibrato_hz=*/5.5,
      /*vibrato_cents=*/50.0,
      /*level=*/0.2,
  };
  return kVoice;
}

std::string VoiceJson() {
  const VoiceDesign &v = Voice();
  std::string harmonics;
  char number[32];
  for (double h : v.harmonics) {
    // 17 significant digits bring back the same double when the text is parsed.
    std::snprintf(number, sizeof number, "%s%.17g", harmonics.empty() ? "" : ",", h);
    harmonics += number;
  }
  // snprintf cuts what does not fit, which would leave broken JSON: a new field must still fit in
  // here.
  char text[512];
  std::snprintf(text, sizeof text,
                "{\"harmonics\":[%s],\"attack_s\":%.17g,\"decay_s\":%.17g,\"sustain\":%.17g,\"release_s\":%.17g,"
                "\"silent_after_releases\":%.17g,\"bend_semitones\":%.17g,\"vibrato_hz\":%.17g,"
                "\"vibrato_cents\":%.17g,\"level\":%.17g}",
                harmonics.c_str(), v.attack_s, v.decay_s, v.sustain, v.release_s, v.silent_after_releases,
                v.bend_semitones, v.vibrato_hz, v.vibrato_cents, v.level);
  return text;
}

}  // namespace semhost
