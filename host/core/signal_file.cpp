#include "host/core/signal_file.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>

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

Signal ReadCsv(std::istream &in, const std::string &path, const std::string &column) {
  Signal s;
  std::string line;
  size_t line_number = 0;
  long long chosen = -1;  // 0-based field
  std::string names;      // the header's, for an error
  while (std::getline(in, line)) {
    ++line_number;
    if (line_number == 1) {  // audio or MIDI piped in is named, not quoted
      const TextKind kind = KindOfText(line);
      if (kind == TextKind::Utf8Marked) line.erase(0, 3);
      else if (kind != TextKind::Text) throw HostError(path + " " + NotTextReason(kind, "CSV"));
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    const std::vector<std::string> fields = SplitFields(line);
    float v;
    if (chosen < 0) {  // the first row: a header, or numbers already
      const bool header = ParseReal(fields[0], v) != NumberFit::Fits;
      if (header) {
        for (size_t i = 0; i < fields.size(); ++i) names += (i ? ", " : "") + fields[i];
      }
      const std::string want = column.empty() ? (header ? "input" : "1") : column;
      int64_t number = 0;
      if (ParseInteger(want, number) == NumberFit::Fits) {
        chosen = number > 0 ? number - 1 : -1;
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
    if (ParseReal(field, v) != NumberFit::Fits)
      throw HostError(path + ":" + std::to_string(line_number) + ": " + Quoted(field) + " is not a number");
    s.samples.push_back(v);
  }
  return s;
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
  if (path == "-") return ReadCsv(std::cin, "standard input", choice.column);
  if (IsCsvName(path)) {
    std::ifstream in(path);
    if (!in) throw HostError("cannot read '" + path + "': " + std::strerror(errno));
    return ReadCsv(in, path, choice.column);
  }
  // An audio file: the stream's reader, to the end.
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

void WriteSignal(const std::string &path, const std::vector<Column> &columns, float rate, SampleFormat format) {
  std::vector<std::string> names;
  std::vector<const float *> data;
  for (const auto &c : columns) {
    names.push_back(c.name);
    data.push_back(c.samples->data());
  }
  const auto sink = CreateSignalSink(path, names, rate, format);
  sink->Write(data, columns.empty() ? 0 : columns.front().samples->size());
  sink->Close();
}

}  // namespace semhost
