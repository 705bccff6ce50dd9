/*
 * Turns the text given for a signal source into a checked shape, and a shape into samples. One
 * parameter table drives the parsing: ParseSourceShape walks the rows of the chosen kind, asks its
 * callback for each by name and stores the result through the row's member pointer. VoltsAt works
 * out a sample from its position alone, carrying nothing over from the one before, and SampleAt
 * brings the volts to the host's scale.
 */
#include "host/core/live_source.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>

#include "host/core/host_error.h"
#include "host/core/host_scale.h"
#include "host/core/number.h"

namespace semhost {

namespace {

// Volts any source may reach: far past any pitch, well inside a float.
constexpr double kVoltLimit = 1000;
constexpr double kPi = 3.14159265358979323846;

struct KindRow {
  SourceKind kind;
  const char *name, *label;
};
// Looked up by casting a SourceKind to an index, so the rows must stay in the order of the enum.
const KindRow kKinds[] = {
    {SourceKind::Steady, "steady", "steady value"},
    {SourceKind::Slider, "slider", "slider"},
    {SourceKind::Sweep, "sweep", "sweep"},
    {SourceKind::Lfo, "lfo", "low-frequency oscillator"},
    {SourceKind::Keys, "keys", "on-screen keyboard (1 V/oct)"},
};

std::string Number(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", v);
  return text;
}

// A choice's index by its name, or -1.
int ChoiceIndex(const char *choices, const std::string &text) {
  // The match is exact, case and spaces included: in "sine,triangle,square", "triangle" gives 1
  // and "Triangle" gives -1.
  if (!choices) return -1;
  std::istringstream list(choices);
  int i = 0;
  for (std::string name; std::getline(list, name, ','); ++i)
    if (name == text) return i;
  return -1;
}

// A choice's name is tried before a number, so for the wave both "triangle" and "1" give 1.
// Otherwise the text must be a number, whole where the row asks for it, and within the row's
// limits, both ends included: for a note, 127 passes, while 128 and 60.5 throw.
double ParseParameter(const SourceParameter &p, const std::string &text) {
  const int choice = ChoiceIndex(p.choices, text);
  if (choice >= 0) return choice;
  double v = 0;
  const NumberFit fit = ParseReal(text, v);
  const std::string what = std::string(p.name) + " " + Quoted(text);
  if (fit == NumberFit::NotANumber) throw HostError(what + " is not a number");
  if (p.whole && v != std::floor(v)) throw HostError(what + " is not a whole number");
  if (fit == NumberFit::TooLarge || v < p.low || v > p.high) {
    std::string bounds = Number(p.low) + ".." + Number(p.high);
    if (p.choices) bounds += " (" + std::string(p.choices) + ")";
    throw HostError(what + " is outside " + bounds);
  }
  return v;
}

double Fraction(double x) { return x - std::floor(x); }

}  // namespace

const std::vector<SourceParameter> &SourceParameters() {
  using S = SourceShape;
  // Rows of different kinds may share a field, as steady and slider share volts, so a field has to
  // be read together with its kind. The lower limit on a sweep's seconds also keeps VoltsAt from
  // dividing by zero.
  static const std::vector<SourceParameter> kParameters = {
      {SourceKind::Steady, "volts", "volts", &S::volts, -kVoltLimit, kVoltLimit, false, nullptr},
      {SourceKind::Slider, "volts", "volts", &S::volts, -kVoltLimit, kVoltLimit, false, nullptr},
      {SourceKind::Slider, "low", "lowest", &S::low, -kVoltLimit, kVoltLimit, false, nullptr},
      {SourceKind::Slider, "high", "highest", &S::high, -kVoltLimit, kVoltLimit, false, nullptr},
      {SourceKind::Sweep, "low", "from (V)", &S::low, -kVoltLimit, kVoltLimit, false, nullptr},
      {SourceKind::Sweep, "high", "to (V)", &S::high, -kVoltLimit, kVoltLimit, false, nullptr},
      {SourceKind::Sweep, "seconds", "seconds", &S::seconds, 0.001, 86400, false, nullptr},
      {SourceKind::Sweep, "repeat", "at the end", &S::repeat, 0, 1, true, "hold,repeat"},
      {SourceKind::Lfo, "center", "middle (V)", &S::center, -kVoltLimit, kVoltLimit, false, nullptr},
      {SourceKind::Lfo, "depth", "depth (V)", &S::depth, 0, kVoltLimit, false, nullptr},
      {SourceKind::Lfo, "hz", "rate (Hz)", &S::hz, 0.001, 20000, false, nullptr},
      {SourceKind::Lfo, "wave", "wave", &S::wave, 0, 2, true, "sine,triangle,square"},
      {SourceKind::Keys, "a4_volts", "A4 at (V)", &S::a4_volts, -kVoltLimit, kVoltLimit, false, nullptr},
      {SourceKind::Keys, "note", "note", &S::note, 0, 127, true, nullptr},
  };
  return kParameters;
}

const char *SourceKindName(SourceKind kind) { return kKinds[static_cast<int>(kind)].name; }
const char *SourceKindLabel(SourceKind kind) { return kKinds[static_cast<int>(kind)].label; }

const std::vector<SourceKind> &SourceKinds() {
  static const std::vector<SourceKind> kAll = {SourceKind::Steady, SourceKind::Slider, SourceKind::Sweep,
                                               SourceKind::Lfo, SourceKind::Keys};
  return kAll;
}

SourceShape ParseSourceShape(const std::string &kind,
                             const std::function<std::optional<std::string>(const std::string &)> &value,
                             const SourceShape &base) {
  const KindRow *row = nullptr;
  for (const KindRow &k : kKinds)
    if (kind == k.name) row = &k;
  if (!row) throw HostError("source " + Quoted(kind) + " is not steady, slider, sweep, lfo or keys");
  // Values carry over from the base only within the same kind; on a change of kind the fields
  // start from their defaults, so a slider's low does not become a sweep's.
  SourceShape shape = base.kind == row->kind ? base : SourceShape();
  shape.kind = row->kind;
  for (const SourceParameter &p : SourceParameters()) {
    if (p.kind != row->kind) continue;
    // A parameter the callback has no text for keeps the value it already has.
    if (const auto text = value(p.name)) shape.*p.field = ParseParameter(p, *text);
  }
  // Checked once all parameters are in, since a new low may only be valid together with a new
  // high. With a range of -5 to 5, volts of 5 pass and 6 throws.
  if (shape.kind == SourceKind::Slider &&
      !(shape.low < shape.high && shape.low <= shape.volts && shape.volts <= shape.high))
    throw HostError("a slider's volts " + Number(shape.volts) + " must lie within its range, low " + Number(shape.low) +
                    " below high " + Number(shape.high));
  return shape;
}

double NoteVolts(double note, double a4_volts) { return a4_volts + (note - 69) / 12; }

double LiveSource::VoltsAt(uint64_t at) const {
  const SourceShape &s = m_shape;
  // The subtraction is unsigned, so `at` must not lie before the source's start.
  const double t = static_cast<double>(at - m_start) / m_rate;
  switch (s.kind) {
    case SourceKind::Steady:
    case SourceKind::Slider:
      return s.volts;
    case SourceKind::Sweep: {
      const double u = t / s.seconds;
      // Sweeping 0 to 10 V in 2 seconds, at 3 seconds u is 1.5: holding caps it at 1 and gives 10
      // V, repeating keeps 0.5 and gives 5 V. A repeating sweep is back at low exactly when u
      // reaches 1.
      return s.low + (s.high - s.low) * (s.repeat != 0 ? Fraction(u) : std::min(u, 1.0));
    }
    case SourceKind::Lfo: {
      const double p = Fraction(t * s.hz);
      double shape;  // -1..1, rising through 0 at the start as a sine does
      // The triangle has three straight pieces that meet at 1 for p = 0.25 and at -1 for p = 0.75;
      // p = 0.625 gives 2 - 2.5 = -0.5. The square has no zero and starts high.
      if (s.wave == 0)
        shape = std::sin(2 * kPi * p);
      else if (s.wave == 1)
        shape = p < 0.25 ? 4 * p : p < 0.75 ? 2 - 4 * p : 4 * p - 4;
      else
        shape = p < 0.5 ? 1 : -1;
      return s.center + s.depth * shape;
    }
    case SourceKind::Keys:
      return NoteVolts(s.note, s.a4_volts);
  }
  return 0;
}

// The inverse of the host's scale: volts over what a sample of 1 stands for.
float LiveSource::SampleAt(uint64_t at) const { return static_cast<float>(VoltsAt(at) / FromHostScale(1.0f)); }

}  // namespace semhost
