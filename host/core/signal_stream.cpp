/*
 * Routes each signal path to a file format, which then opens the source, checks an output's name
 * and rate, or creates the sink. Input is judged by name alone, output also by whether it is
 * written directly. The output checks and the creation share one choice, so a check made before
 * the run tests the format that will do the writing.
 */
#include "host/core/signal_stream.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "host/core/output_file.h"
#include "host/core/signal_format.h"

namespace semhost {

namespace {

class MemorySource : public SignalSource {
 public:
  MemorySource(std::vector<float> samples, float rate) : m_samples(std::move(samples)) {
    sample_rate = rate;
    // Taken from the member, since the parameter has already been moved from.
    length = m_samples.size();
  }
  // Ten samples read four at a time come as 4, 4, 2, then 0. m_pos stops at the size, so the
  // subtraction cannot wrap.
  size_t Read(float *out, size_t max) override {
    const size_t n = std::min(max, m_samples.size() - m_pos);
    std::copy(m_samples.begin() + static_cast<long>(m_pos), m_samples.begin() + static_cast<long>(m_pos + n), out);
    m_pos += n;
    return n;
  }

 private:
  std::vector<float> m_samples;
  size_t m_pos = 0;
};

}  // namespace

// Only the path is lowered, so the suffix must be given in lower case: "TAKE.WAV" ends with
// ".wav".
bool NameEndsWith(const std::string &path, const char *suffix) {
  const size_t n = std::strlen(suffix);
  // Keeps the index below from wrapping when the path is shorter than the suffix.
  if (path.size() < n) return false;
  for (size_t i = 0; i < n; ++i)
    if (std::tolower(static_cast<unsigned char>(path[path.size() - n + i])) != suffix[i]) return false;
  return true;
}

const SignalFormat &SignalFormatOf(const std::string &path) {
  const bool csv = path == "-" || NameEndsWith(path, ".csv") || NameEndsWith(path, ".txt");
  return csv ? CsvSignalFormat() : AudioSignalFormat();
}

namespace {

// An output's format: by its name, but a device or named pipe (-o /dev/null,
// a FIFO) not named .wav takes CSV, as standard output does.
const SignalFormat &OutputFormatOf(const std::string &path) {
  // The name is tested first, so a pipe called out.wav keeps the audio format.
  if (!NameEndsWith(path, ".wav") && WrittenDirectly(path)) return CsvSignalFormat();
  return SignalFormatOf(path);
}

}  // namespace

std::unique_ptr<SignalSource> SignalFromSamples(std::vector<float> samples, float sample_rate) {
  return std::make_unique<MemorySource>(std::move(samples), sample_rate);
}

std::unique_ptr<SignalSource> OpenSignal(const std::string &path, const SignalChoice &choice) {
  return SignalFormatOf(path).Open(path, choice);
}

void CheckSignalOutputName(const std::string &path) { OutputFormatOf(path).CheckName(path); }

void CheckSignalOutputRate(const std::string &path, float sample_rate, size_t columns, SampleFormat format) {
  OutputFormatOf(path).CheckRate(path, sample_rate, columns, format);
}

bool SignalOutputIsTable(const std::string &path) { return OutputFormatOf(path).IsTable(); }

std::unique_ptr<SignalSink> CreateSignalSink(const std::string &path, const std::vector<std::string> &names,
                                             float sample_rate, SampleFormat format) {
  return OutputFormatOf(path).Create(path, names, sample_rate, format);
}

}  // namespace semhost
