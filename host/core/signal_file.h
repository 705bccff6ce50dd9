// Sample signals in files. WAV and every other format libsndfile reads
// (where the build has it), normalised as libsndfile does: full scale is 1.0,
// one host unit (10 V); float files are taken as they are. CSV: a header
// line names the columns, one row a sample, comma-separated, '#' comments;
// "-" is standard input or output (CSV).
#pragma once

#include <string>
#include <vector>

namespace semhost {

struct Signal {
  std::vector<float> samples;
  float sample_rate = 0.0f;  // 0 when the file does not say (CSV)
  int channels = 1;          // how many the file had (one was taken)
};

struct SignalChoice {
  int channel = 1;     // audio files: 1-based
  std::string column;  // CSV: a header name or a 1-based number; empty: "input", else the only column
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
// Writes the columns side by side: a WAV with one channel per column in the
// sample format (integer formats clip at full scale), or a CSV (time first,
// then the columns; lossless).
void WriteSignal(const std::string &path, const std::vector<Column> &columns, float sample_rate,
                 SampleFormat format = SampleFormat::Float32);
// Throws HostError when WriteSignal would refuse the name (checked before work).
void CheckSignalOutputName(const std::string &path);
bool IsCsvName(const std::string &path);

}  // namespace semhost
