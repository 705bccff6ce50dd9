// Signals that stream: a source read block by block and a sink written block
// by block, so a run's memory does not grow with the signal's length.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace semhost {

struct SignalChoice {
  int channel = 1;     // audio files: 1-based
  std::string column;  // CSV: a header name or a 1-based number; empty: "input", else the only column
  // CSV: the caller sets the rate, so a time column is neither read for it
  // nor held to regular steps.
  bool rate_given = false;
};

enum class SampleFormat { Float32, Pcm16, Pcm24 };
// What an integer format could not hold in one column: samples beyond full
// scale (NaN too), cut to it, and the largest magnitude among them.
struct Clipping {
  uint64_t samples = 0;
  double peak = 0.0;
};

// Whether this build reads and writes audio files (else CSV only).
bool WavSupported();
// The well-known audio formats this build reads ("WAV, AIFF, CAF, FLAC, Ogg,
// MP3", less what its libsndfile was built without); empty without one.
std::string AudioFormatsRead();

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
// (CSV on standard input). Throws HostError for an unreadable or malformed
// file, or a channel or column it does not have (the error lists what it
// has), when opened or, for a row found malformed later, from Read.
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

// A WAV in `format` (one channel a column; integer formats clip at full
// scale) or a CSV (time, then the columns; lossless) at `path` ("-": CSV on
// standard output). Throws HostError for a name or rate it cannot write.
std::unique_ptr<SignalSink> CreateSignalSink(const std::string &path, const std::vector<std::string> &names,
                                             float sample_rate, SampleFormat format);
// Throws HostError when CreateSignalSink would refuse the name (checked before work).
void CheckSignalOutputName(const std::string &path);
// Throws HostError when a WAV at `path` cannot hold the rate (a CSV holds any).
void CheckSignalOutputRate(const std::string &path, float sample_rate, size_t columns, SampleFormat format);
// Whether a file written at `path` is a table (time, then every column: a
// CSV) rather than a recording of the outputs.
bool SignalOutputIsTable(const std::string &path);

}  // namespace semhost
