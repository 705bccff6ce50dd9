#include "host/core/signal_file.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>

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

std::vector<std::string> SplitFields(const std::string &line) {
  std::vector<std::string> fields;
  std::stringstream s(line);
  std::string field;
  while (std::getline(s, field, ',')) {
    const size_t b = field.find_first_not_of(" \t"), e = field.find_last_not_of(" \t");
    fields.push_back(b == std::string::npos ? "" : field.substr(b, e - b + 1));
  }
  if (!line.empty() && line.back() == ',') fields.emplace_back();
  return fields;
}

bool ParseNumber(const std::string &text, float &out) {
  char *end = nullptr;
  out = std::strtof(text.c_str(), &end);
  return !text.empty() && *end == '\0';
}

Signal ReadCsv(std::istream &in, const std::string &path, const std::string &column) {
  Signal s;
  std::string line;
  size_t line_number = 0;
  long long chosen = -1;  // 0-based field
  std::string names;      // the header's, for an error
  while (std::getline(in, line)) {
    ++line_number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    const std::vector<std::string> fields = SplitFields(line);
    float v;
    if (chosen < 0) {  // the first row: a header, or numbers already
      const bool header = !ParseNumber(fields[0], v);
      if (header) {
        for (size_t i = 0; i < fields.size(); ++i) names += (i ? ", " : "") + fields[i];
      }
      const std::string want = column.empty() ? (header ? "input" : "1") : column;
      char *end = nullptr;
      const long long number = std::strtoll(want.c_str(), &end, 10);
      if (!want.empty() && *end == '\0') {
        chosen = number - 1;
      } else if (header) {
        for (size_t i = 0; i < fields.size() && chosen < 0; ++i)
          if (fields[i] == want) chosen = static_cast<long long>(i);
        if (chosen < 0 && column.empty() && fields.size() == 1) chosen = 0;  // the only column
      }
      if (chosen < 0 || chosen >= static_cast<long long>(fields.size()))
        throw HostError(path + ": no column " + Quoted(want) + (header ? " (the header has: " + names + ")" : "") +
                        "; --column picks one by name or number");
      if (header) continue;
    }
    if (chosen >= static_cast<long long>(fields.size()))
      throw HostError(path + ":" + std::to_string(line_number) + ": the row has no column " + std::to_string(chosen + 1));
    const std::string &field = fields[static_cast<size_t>(chosen)];
    if (!ParseNumber(field, v))
      throw HostError(path + ":" + std::to_string(line_number) + ": " + Quoted(field) + " is not a number");
    s.samples.push_back(v);
  }
  return s;
}

void WriteCsv(std::FILE *f, const std::string &path, const std::vector<Column> &columns, float rate) {
  std::fprintf(f, "time");
  for (const auto &c : columns) std::fprintf(f, ",%s", c.name.c_str());
  std::fprintf(f, "\n");
  const size_t n = columns.empty() ? 0 : columns.front().samples->size();
  for (size_t i = 0; i < n; ++i) {
    std::fprintf(f, "%.9g", static_cast<double>(i) / rate);
    for (const auto &c : columns) std::fprintf(f, ",%.9g", static_cast<double>((*c.samples)[i]));
    std::fprintf(f, "\n");
  }
  if (std::ferror(f) != 0) throw HostError("cannot write '" + path + "'");
}

}  // namespace

bool IsCsvName(const std::string &path) { return path == "-" || EndsWith(path, ".csv") || EndsWith(path, ".txt"); }

#if SEMHOST_HAVE_SNDFILE

bool WavSupported() { return true; }

static Signal ReadAudio(const std::string &path, int channel) {
  SF_INFO info{};
  SNDFILE *file = sf_open(path.c_str(), SFM_READ, &info);
  if (!file) throw HostError("cannot read '" + path + "': " + sf_strerror(nullptr));
  Signal s;
  s.sample_rate = static_cast<float>(info.samplerate);
  s.channels = info.channels;
  if (channel < 1 || channel > info.channels) {
    sf_close(file);
    throw HostError("'" + path + "' has " + std::to_string(info.channels) + " channel" +
                    (info.channels == 1 ? "" : "s") + "; there is no channel " + std::to_string(channel));
  }
  // libsndfile's normalisation: integer formats to full scale 1.0, float as stored.
  std::vector<float> frames(4096 * static_cast<size_t>(info.channels));
  if (info.frames > 0) s.samples.reserve(static_cast<size_t>(info.frames));
  sf_count_t got;
  while ((got = sf_readf_float(file, frames.data(), 4096)) > 0)
    for (sf_count_t i = 0; i < got; ++i) s.samples.push_back(frames[i * info.channels + (channel - 1)]);
  const int error = sf_error(file);
  sf_close(file);
  if (error) throw HostError("cannot read '" + path + "': " + sf_error_number(error));
  return s;
}

static void WriteWav(const std::string &path, const std::vector<Column> &columns, float rate, SampleFormat format) {
  SF_INFO info{};
  info.samplerate = static_cast<int>(rate);
  info.channels = static_cast<int>(columns.size());
  info.format = SF_FORMAT_WAV | (format == SampleFormat::Pcm16   ? SF_FORMAT_PCM_16
                                 : format == SampleFormat::Pcm24 ? SF_FORMAT_PCM_24
                                                                 : SF_FORMAT_FLOAT);
  SNDFILE *file = sf_open(path.c_str(), SFM_WRITE, &info);
  if (!file) throw HostError("cannot write '" + path + "': " + sf_strerror(nullptr));
  sf_command(file, SFC_SET_CLIPPING, nullptr, SF_TRUE);  // integer formats clip, never wrap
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

static Signal ReadAudio(const std::string &path, int) {
  throw HostError("cannot read '" + path + "': this build of semhost has no WAV support; use CSV");
}

static void WriteWav(const std::string &path, const std::vector<Column> &, float, SampleFormat) {
  throw HostError("cannot write '" + path + "': this build of semhost has no WAV support; use CSV");
}

#endif

Signal ReadSignal(const std::string &path, const SignalChoice &choice) {
  if (path == "-") return ReadCsv(std::cin, "standard input", choice.column);
  if (IsCsvName(path)) {
    std::ifstream in(path);
    if (!in) throw HostError("cannot read '" + path + "': " + std::strerror(errno));
    return ReadCsv(in, path, choice.column);
  }
  return ReadAudio(path, choice.channel);
}

void CheckSignalOutputName(const std::string &path) {
  if (IsCsvName(path)) return;
  if (!EndsWith(path, ".wav")) throw HostError("cannot write '" + path + "': name it .wav or .csv (or - for CSV on standard output)");
  if (!WavSupported()) throw HostError("cannot write '" + path + "': this build of semhost has no WAV support; use CSV");
}

void WriteSignal(const std::string &path, const std::vector<Column> &columns, float rate, SampleFormat format) {
  CheckSignalOutputName(path);
  if (!IsCsvName(path)) return WriteWav(path, columns, rate, format);
  if (path == "-") return WriteCsv(stdout, "standard output", columns, rate);
  std::FILE *f = std::fopen(path.c_str(), "wb");  // LF line ends on every platform
  if (!f) throw HostError("cannot write '" + path + "': " + std::strerror(errno));
  try {
    WriteCsv(f, path, columns, rate);
  } catch (...) {
    std::fclose(f);
    throw;
  }
  if (std::fclose(f) != 0) throw HostError("cannot write '" + path + "'");
}

}  // namespace semhost
