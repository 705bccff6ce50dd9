// The host's scale: a sample stands for ten times its value, in volts at a
// pitch pin (0.5 is 5 V) and in hertz at a frequency output (44.0 is 440 Hz).
// Every place that shows or sounds a sample as volts or hertz (run's table
// and plot, run's --tone) reads it through this one function.
#pragma once

namespace semhost {

inline double FromHostScale(float sample) { return sample * 10.0; }

}  // namespace semhost
