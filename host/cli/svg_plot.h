// An SVG picture of a conversion run: the input in volts and the output in
// hertz (log scale) over time, with the stretches where the module streamed,
// settled and slept shaded.
#pragma once

#include <string>
#include <vector>

#include "host/core/signal_run.h"

namespace semhost {

// Output values are tenths of hertz, input values tenths of volts (the host's
// scale). Throws HostError when the file cannot be written.
// Refuses, before any work, a name other than .svg (standard output included).
void CheckPlotName(const std::string &path);
void WriteRunPlot(const std::string &path, const std::vector<float> &input, const SignalRunResult &run,
                  float sample_rate, int block_size);

}  // namespace semhost
