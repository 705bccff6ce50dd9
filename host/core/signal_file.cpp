#include "host/core/signal_file.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "host/core/host_error.h"

#if SEMHOST_HAVE_SNDFILE
#include <sndfile.h>
#endif

namespace semhost {

namespace {

bool EndsWith(const std::string &s, const char *suffix) {
  const size_t n = std::strlen(suffix);
  if (s.size() < n) return false;
  for (size_t i = 0; i < n; ++i)
    if (std::tolower(static_cast<unsigned char>(s[s.size() - n + i])) != suffix[i]) return false;
  return true;
}

Signal ReadCsv(const std::string &path) {
  std::ifstream in(path);
  if (!in) throw HostError("cannot read '" + path + "': " + std::strerror(errno));
  Signal s;
  std::string line;
  size_t line_number = 0;
  while (std::getline(in, line)) {
    ++line_number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    const std::string first = line.substr(0, line.find(','));
    char *end = nullptr;
    const float v = std::strtof(first.c_str(), &end);
    while (end && (*end == ' ' || *end == '\t')) ++end;
    if (end == first.c_str() || *end != '\0') {
      if (line_number == 1) continue;  // a header
      throw HostError(path + ":" + std::to_string(line_number) + ": '" + first +
                      "' is not a number");
    }
    s.samples.push_back(v);
  }
  return s;
}

void WriteCsv(const std::string &path, const std::vector<Column> &columns, float rate) {
  std::FILE *f = std::fopen(path.c_str(), "wb");  // LF line ends on every platform
  if (!f) throw HostError("cannot write '" + path + "': " + std::strerror(errno));
  std::fprintf(f, "time");
  for (const auto &c : columns) std::fprintf(f, ",%s", c.name.c_str());
  std::fprintf(f, "\n");
  const size_t n = columns.empty() ? 0 : columns.front().samples->size();
  for (size_t i = 0; i < n; ++i) {
    std::fprintf(f, "%.9g", static_cast<double>(i) / rate);
    for (const auto &c : columns) std::fprintf(f, ",%.9g", static_cast<double>((*c.samples)[i]));
    std::fprintf(f, "\n");
  }
  const bool failed = std::ferror(f) != 0;
  if (std::fclose(f) != 0 || failed) throw HostError("cannot write '" + path + "'");
}

}  // namespace

#if SEMHOST_HAVE_SNDFILE

bool WavSupported() { return true; }

static Signal ReadWav(const std::string &path) {
  SF_INFO info{};
  SNDFILE *file = sf_open(path.c_str(), SFM_READ, &info);
  if (!file) throw HostError("cannot read '" + path + "': " + sf_strerror(nullptr));
  Signal s;
  s.sample_rate = static_cast<float>(info.samplerate);
  std::vector<float> frame(static_cast<size_t>(info.channels));
  s.samples.reserve(static_cast<size_t>(info.frames));
  // The host's scale is the file's: no normalisation of float data.
  sf_command(file, SFC_SET_NORM_FLOAT, nullptr, SF_FALSE);
  while (sf_readf_float(file, frame.data(), 1) == 1) s.samples.push_back(frame[0]);
  sf_close(file);
  return s;
}

static void WriteWav(const std::string &path, const std::vector<Column> &columns, float rate) {
  SF_INFO info{};
  info.samplerate = static_cast<int>(rate);
  info.channels = static_cast<int>(columns.size());
  info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  SNDFILE *file = sf_open(path.c_str(), SFM_WRITE, &info);
  if (!file) throw HostError("cannot write '" + path + "': " + sf_strerror(nullptr));
  sf_command(file, SFC_SET_NORM_FLOAT, nullptr, SF_FALSE);
  const size_t n = columns.empty() ? 0 : columns.front().samples->size();
  std::vector<float> frames(n * columns.size());
  for (size_t i = 0; i < n; ++i)
    for (size_t c = 0; c < columns.size(); ++c) frames[i * columns.size() + c] = (*columns[c].samples)[i];
  const sf_count_t written = sf_writef_float(file, frames.data(), static_cast<sf_count_t>(n));
  sf_close(file);
  if (written != static_cast<sf_count_t>(n)) throw HostError("cannot write '" + path + "'");
}

#else

bool WavSupported() { return false; }

static Signal ReadWav(const std::string &path) {
  throw HostError("cannot read '" + path + "': this build of semhost has no WAV support; use CSV");
}

static void WriteWav(const std::string &path, const std::vector<Column> &, float) {
  throw HostError("cannot write '" + path + "': this build of semhost has no WAV support; use CSV");
}

#endif

Signal ReadSignal(const std::string &path) {
  if (EndsWith(path, ".csv") || EndsWith(path, ".txt")) return ReadCsv(path);
  return ReadWav(path);
}

void CheckSignalOutputName(const std::string &path) {
  if (EndsWith(path, ".csv") || EndsWith(path, ".txt")) return;
  if (!EndsWith(path, ".wav")) throw HostError("cannot write '" + path + "': name it .wav or .csv");
  if (!WavSupported()) throw HostError("cannot write '" + path + "': this build of semhost has no WAV support; use CSV");
}

void WriteSignal(const std::string &path, const std::vector<Column> &columns, float rate) {
  CheckSignalOutputName(path);
  if (EndsWith(path, ".wav")) return WriteWav(path, columns, rate);
  return WriteCsv(path, columns, rate);
}

}  // namespace semhost
