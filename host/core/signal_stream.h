// Signals that stream: a source read block by block and a sink written block
// by block, so a run's memory does not grow with the signal's length.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/core/signal_file.h"

namespace semhost {

class SignalSource {
 public:
  virtual ~SignalSource() = default;
  // Up to `max` samples into `out`; 0 at the end.
  virtual size_t Read(float *out, size_t max) = 0;
  float sample_rate = 0.0f;     // 0 when the source does not say
  bool rate_from_time = false;  // the rate is a CSV time column's
  int channels = 1;             // how many the file had (one is read)
  uint64_t length = 0;          // samples in all; 0 when unknown (standard input)
};

// An audio file read in chunks (libsndfile), a CSV read row by row, or "-"
// (CSV on standard input). Throws HostError as ReadSignal does, when opened
// or, for a row found malformed later, from Read.
std::unique_ptr<SignalSource> OpenSignal(const std::string &path, const SignalChoice &choice = {});
// Samples already in memory, or made on demand.
std::unique_ptr<SignalSource> SignalFromSamples(std::vector<float> samples, float sample_rate);

class SignalSink {
 public:
  virtual ~SignalSink() = default;
  // One block: `columns` of `n` samples each, in the order the sink was made with.
  virtual void Write(const std::vector<const float *> &columns, size_t n) = 0;
  // Completes the file; throws HostError when it could not be written.
  virtual void Close() = 0;
  // What clipped so far, by column (empty for formats that hold every value).
  virtual std::vector<Clipping> Clipped() const { return {}; }
};

// A WAV in `format` (one channel a column) or a CSV (time, then the columns)
// at `path` ("-": CSV on standard output). Throws HostError for a rate the
// WAV header cannot hold.
std::unique_ptr<SignalSink> CreateSignalSink(const std::string &path, const std::vector<std::string> &names,
                                             float sample_rate, SampleFormat format);

}  // namespace semhost
