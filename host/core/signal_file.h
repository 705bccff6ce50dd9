// Sample signals in files, read whole. WAV and every other format libsndfile
// reads (where the build has it), normalised as libsndfile does: full scale
// is 1.0, one host unit (10 V); float files are taken as they are. CSV: a
// header line names the columns, one row a sample, comma-separated, '#'
// comments; a column named "time" gives the rate when its steps are regular;
// "-" is standard input or output (CSV).
#pragma once

#include <vector>

#include "host/core/signal_stream.h"

namespace semhost {

struct Signal {
  std::vector<float> samples;
  float sample_rate = 0.0f;  // 0 when the file does not say (a CSV without a time column)
  int channels = 1;          // how many the file had (one was taken)
};

// The stream OpenSignal gives, to the end; throws HostError as it does.
Signal ReadSignal(const std::string &path, const SignalChoice &choice = {});

}  // namespace semhost
