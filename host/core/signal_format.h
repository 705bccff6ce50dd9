// One reader and writer per signal file format, chosen by the file's name in
// one place (SignalFormatOf). The core's own: callers go through
// signal_stream.h.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "host/core/signal_stream.h"

namespace semhost {

class SignalFormat {
 public:
  virtual ~SignalFormat() = default;
  virtual std::unique_ptr<SignalSource> Open(const std::string &path, const SignalChoice &choice) const = 0;
  // Refuse, before any work, a name or a rate this format cannot write.
  virtual void CheckName(const std::string &path) const = 0;
  virtual void CheckRate(const std::string &path, float sample_rate, size_t columns, SampleFormat format) const = 0;
  virtual std::unique_ptr<SignalSink> Create(const std::string &path, const std::vector<std::string> &names,
                                             float sample_rate, SampleFormat format) const = 0;
  // A table (time, then every column) rather than a recording.
  virtual bool IsTable() const = 0;
};

// CSV, and "-" for standard input or output.
const SignalFormat &CsvSignalFormat();
// Everything else: audio files, through libsndfile where the build has it.
const SignalFormat &AudioSignalFormat();
const SignalFormat &SignalFormatOf(const std::string &path);

// Whether `path` ends with `suffix` (lower case), in any case.
bool NameEndsWith(const std::string &path, const char *suffix);

}  // namespace semhost
