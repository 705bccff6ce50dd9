// Pitch measured from rendered samples, for the tests of what semhost
// sounds: upward zero crossings, each placed between its two samples by
// linear interpolation; the frequency is the whole cycles between the first
// and the last crossing over the time between them (the mean frequency over
// that time, for a tone that glides). A wave with one upward crossing a
// cycle is assumed, which the voice's and the tone's waves are.
#pragma once

#include <cmath>
#include <cstddef>
#include <vector>

// Where the wave crosses zero upwards, in samples, interpolated.
inline std::vector<double> UpwardCrossings(const float *s, size_t n) {
  std::vector<double> at;
  for (size_t i = 1; i < n; ++i)
    if (s[i - 1] < 0.0f && s[i] >= 0.0f) at.push_back((i - 1) + s[i - 1] / (static_cast<double>(s[i - 1]) - s[i]));
  return at;
}

struct MeasuredPitch {
  double hertz = 0.0;  // 0 with fewer than two crossings
  size_t cycles = 0;
  double first = 0.0, last = 0.0;  // the first and last crossing, in samples
};

inline MeasuredPitch MeasurePitch(const float *s, size_t n, double rate) {
  MeasuredPitch m;
  const std::vector<double> at = UpwardCrossings(s, n);
  if (at.size() < 2) return m;
  m.cycles = at.size() - 1;
  m.first = at.front(), m.last = at.back();
  m.hertz = m.cycles * rate / (m.last - m.first);
  return m;
}

inline double CentsBetween(double hertz, double reference) { return 1200.0 * std::log2(hertz / reference); }

// The frequency of MIDI note `note` bent by `semitones`.
inline double NoteHertz(double note, double semitones = 0.0) {
  return 440.0 * std::exp2((note + semitones - 69.0) / 12.0);
}
