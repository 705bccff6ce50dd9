// The voice semhost sounds MIDI with: the panel's page (WebAudio) and the
// command line's renderer (`play --audio`, `run --tone`) play the same design,
// defined here once. The page reads it as JSON (VoiceJson) instead of keeping
// its own copy, so a change here changes what both sound like.
//
// The waveform is a handful of sine harmonics: a WebAudio PeriodicWave and an
// additive renderer give the same wave from the same table, and its
// fundamental is easy to measure from rendered samples.
#pragma once

#include <array>
#include <string>

namespace semhost {

struct VoiceDesign {
  // Amplitudes of harmonics 1, 2, 3, ... (sine phase), before `level`.
  std::array<double, 4> harmonics;
  double attack_s;       // linear rise from 0 to 1 after a note-on
  double decay_s;        // time constant of the fall from 1 towards sustain
  double sustain;        // level held while the note is down, 0..1
  double release_s;      // time constant of the fall to 0 after a note-off
  double silent_after_releases;  // a released voice ends after this many release time constants
  double bend_semitones;         // pitch bend at its ends (+/-)
  double vibrato_hz;             // rate of the mod wheel's vibrato
  double vibrato_cents;          // its depth with the wheel at 127
  double level;                  // one voice at velocity 127, before the master volume
};

// Velocity to level: squared, so soft playing is audibly softer.
inline double VelocityGain(int velocity) {
  const double v = velocity < 0 ? 0.0 : velocity > 127 ? 1.0 : velocity / 127.0;
  return v * v;
}

// The one design both the page and the renderer use.
const VoiceDesign &Voice();

// Voice() as a JSON object, keys as the field names above.
std::string VoiceJson();

}  // namespace semhost
