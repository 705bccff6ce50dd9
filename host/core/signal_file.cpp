#include "host/core/signal_file.h"

#include <cctype>
#include <cstring>
#include <memory>

#include "host/core/host_error.h"
#include "host/core/number.h"
#include "host/core/signal_stream.h"
#include "host/core/text_kind.h"

namespace semhost {

namespace {

bool EndsWith(const std::string &s, const char *suffix) {
  const size_t n = std::strlen(suffix);
  if (s.size() < n) return false;
  for (size_t i = 0; i < n; ++i)
    if (std::tolower(static_cast<unsigned char>(s[s.size() - n + i])) != suffix[i]) return false;
  return true;
}

}  // namespace

bool IsCsvName(const std::string &path) { return path == "-" || EndsWith(path, ".csv") || EndsWith(path, ".txt"); }

bool WavSupported() {
#if SEMHOST_HAVE_SNDFILE
  return true;
#else
  return false;
#endif
}

Signal ReadSignal(const std::string &path, const SignalChoice &choice) {
  // The stream's reader, to the end.
  const std::unique_ptr<SignalSource> source = OpenSignal(path, choice);
  Signal s;
  s.sample_rate = source->sample_rate;
  s.channels = source->channels;
  s.samples.resize(static_cast<size_t>(source->length));
  size_t n = 0;
  for (size_t got; (got = source->Read(s.samples.data() + n, s.samples.size() - n)) > 0;) {
    n += got;
    if (n == s.samples.size()) s.samples.resize(n + 4096);
  }
  s.samples.resize(n);
  return s;
}

void CheckSignalOutputName(const std::string &path) {
  if (IsCsvName(path)) return;
  if (!EndsWith(path, ".wav")) throw HostError("cannot write '" + path + "': name it .wav or .csv (or - for CSV on standard output)");
  if (!WavSupported()) throw HostError("cannot write '" + path + "': this build of semhost has no WAV support; use CSV");
}

std::vector<Clipping> WriteSignal(const std::string &path, const std::vector<Column> &columns, float rate,
                                  SampleFormat format) {
  std::vector<std::string> names;
  std::vector<const float *> data;
  for (const auto &c : columns) {
    names.push_back(c.name);
    data.push_back(c.samples->data());
  }
  const auto sink = CreateSignalSink(path, names, rate, format);
  sink->Write(data, columns.empty() ? 0 : columns.front().samples->size());
  sink->Close();
  return sink->Clipped();
}

}  // namespace semhost
