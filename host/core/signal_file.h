// Sample signals in files. WAV and every other format libsndfile reads
// (where the build has it), normalised as libsndfile does: full scale is 1.0,
// one host unit (10 V); float files are taken as they are. CSV: a header
// line names the columns, one row a sample, comma-separated, '#' comments;
// a column named "time" gives the rate when its steps are regular; "-" is
// standard input or output (CSV).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace semhost {

struct Signal {
  std::vector<float> samples;
  float sample_rate = 0.0f;  // 0 when the file does not say (a CSV without a time column)
  int channels = 1;          // how many the file had (one was taken)
};

struct SignalChoice {
  int channel = 1;     // audio files: 1-based
  std::string column;  // CSV: a header name or a 1-based number; empty: "input", else the only column
  // CSV: the caller sets the rate, so a time column is neither read for it
  // nor held to regular steps.
  bool rate_given = false;
};

bool WavSupported();
// Throws HostError for an unreadable or malformed file, or a channel or
// column it does not have (the error lists what it has).
Signal ReadSignal(const std::string &path, const SignalChoice &choice = {});

struct Column {
  std::string name;
  const std::vector<float> *samples;
};
enum class SampleFormat { Float32, Pcm16, Pcm24 };
// What an integer format could not hold in one column: samples beyond full
// scale (NaN too), cut to it, and the largest magnitude among them.
struct Clipping {
  uint64_t samples = 0;
  double peak = 0.0;
};
// Writes the columns side by side: a WAV with one channel per column in the
// sample format (integer formats clip at full scale), or a CSV (time first,
// then the columns; lossless). Returns what clipped, by column.
std::vector<Clipping> WriteSignal(const std::string &path, const std::vector<Column> &columns, float sample_rate,
                                  SampleFormat format = SampleFormat::Float32);
// Throws HostError when WriteSignal would refuse the name (checked before work).
void CheckSignalOutputName(const std::string &path);
// Throws HostError when a WAV at `path` cannot hold the rate (a CSV holds any).
void CheckSignalOutputRate(const std::string &path, float sample_rate, size_t columns, SampleFormat format);
bool IsCsvName(const std::string &path);

}  // namespace semhost
