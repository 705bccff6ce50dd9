// The host's scale for sample values: a sample is a tenth of what it stands
// for, volts on a pitch input and hertz on a frequency output (Corvane puts
// out 44.0 for A4, 440 Hz). Whatever shows a sample as volts or hertz, or
// turns volts a user gives into samples, goes through here.
#pragma once

namespace semhost {

// Volts (or hertz) one sample value of 1.0 stands for.
constexpr double kUnitsPerSample = 10.0;

constexpr double SampleToUnits(double sample) { return sample * kUnitsPerSample; }
constexpr double UnitsToSample(double units) { return units / kUnitsPerSample; }

}  // namespace semhost
