// The sources a live run feeds a sample input from, as a user picks and
// shapes them: a steady value, a slider, a sweep, a low-frequency oscillator,
// or the notes of an on-screen keyboard as 1 V/oct. Each is a function of the
// sample clock from the moment it was set, in volts, turned into samples by
// the host's scale. What each kind takes is a table (SourceParameters), so a
// page builds its controls from it and every value is held to its bounds by
// one rule.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace semhost {

enum class SourceKind { Steady, Slider, Sweep, Lfo, Keys };

// A source's shape; only the fields of its kind matter.
struct SourceShape {
  SourceKind kind = SourceKind::Steady;
  double volts = 0;     // Steady, Slider: the value
  double low = 0;       // Slider: its range; Sweep: where it starts
  double high = 10;     // Slider: its range; Sweep: where it ends
  double seconds = 2;   // Sweep: how long it takes
  double repeat = 1;    // Sweep: 1 starts again at its end, 0 holds the end
  double center = 5;    // Lfo: the middle of its swing
  double depth = 1;     // Lfo: volts either side of the middle
  double hz = 1;        // Lfo: its rate
  double wave = 0;      // Lfo: 0 sine, 1 triangle, 2 square
  double a4_volts = 5;  // Keys: the volts of A4 (the built-in sweep's 0.5, 5 V, is A4 too)
  double note = 69;     // Keys: the note held (the last one played)
};

// One value a kind takes, as a page offers it and the API reads it.
struct SourceParameter {
  SourceKind kind;
  const char *name;   // the API's name and the page's field
  const char *label;  // what the page calls it
  double SourceShape::*field;
  double low, high;     // inclusive bounds
  bool whole;           // a whole number (a note, a choice)
  const char *choices;  // "a,b,c": the names of 0, 1, 2 (or null)
};
const std::vector<SourceParameter> &SourceParameters();

// "steady", "slider", "sweep", "lfo", "keys", and what a page shows for each.
const char *SourceKindName(SourceKind kind);
const char *SourceKindLabel(SourceKind kind);
const std::vector<SourceKind> &SourceKinds();

// A shape from a kind's name and its values, each looked up by name (absent:
// `base`'s value where it has the same kind, else the default). Throws
// HostError naming a kind or a value that does not fit, and its bounds.
SourceShape ParseSourceShape(const std::string &kind,
                             const std::function<std::optional<std::string>(const std::string &name)> &value,
                             const SourceShape &base = SourceShape());

// A source running from sample `start` at `rate`.
class LiveSource {
 public:
  LiveSource(const SourceShape &shape, double rate, uint64_t start) : m_shape(shape), m_rate(rate), m_start(start) {}
  const SourceShape &Shape() const { return m_shape; }
  // Volts at sample `at` (at >= start).
  double VoltsAt(uint64_t at) const;
  // The sample the host feeds at `at`: the volts in the host's scale.
  float SampleAt(uint64_t at) const;

 private:
  SourceShape m_shape;
  double m_rate;
  uint64_t m_start;
};

// The volts of a note for a keyboard whose A4 (note 69) is `a4_volts`, 1 V/oct.
double NoteVolts(double note, double a4_volts);

}  // namespace semhost
