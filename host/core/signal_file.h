// Sample signals in files: WAV (through libsndfile, where the build has it)
// and CSV (one value per line, or per row with the first column taken).
#pragma once

#include <string>
#include <vector>

namespace semhost {

struct Signal {
  std::vector<float> samples;
  float sample_rate = 0.0f;  // 0 when the file does not say (CSV)
};

bool WavSupported();
// Reads the first channel. Throws HostError for an unreadable or malformed file.
Signal ReadSignal(const std::string &path);

struct Column {
  std::string name;
  const std::vector<float> *samples;
};
// Writes the columns side by side: a float WAV with one channel per column,
// or a CSV with a header and the sample time. Lossless in both formats.
void WriteSignal(const std::string &path, const std::vector<Column> &columns, float sample_rate);
// Throws HostError when WriteSignal would refuse the name (checked before work).
void CheckSignalOutputName(const std::string &path);

}  // namespace semhost
