// The CSV format: a header line names the columns, one row a sample,
// comma-separated, '#' comments; "-" is standard input or output.
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>

#include "host/core/host_error.h"
#include "host/core/native_path.h"
#include "host/core/number.h"
#include "host/core/signal_format.h"
#include "host/core/text_kind.h"

namespace semhost {

namespace {

// A CSV line longer than this is not a row of numbers (a binary file, or one
// without line ends): refused before it fills memory.
constexpr size_t kMaxCsvLine = 1 << 16;
// Rows read ahead to find a time column's rate.
constexpr size_t kRateRows = 4096;

// The first line tells what the input really is: audio or MIDI piped in is
// named, not quoted; a UTF-8 byte-order mark is taken off.
void CheckFirstLine(std::string &line, const std::string &name) {
  const TextKind kind = KindOfText(line);
  if (kind == TextKind::Utf8Marked)
    line.erase(0, 3);
  else if (kind != TextKind::Text)
    throw HostError(name + " " + NotTextReason(kind, "CSV"));
}

// The next line without its end ('\r' too); false at the end of the input.
bool ReadLine(std::istream &in, std::string &line, const std::string &name, size_t number) {
  line.clear();
  std::streambuf *const buffer = in.rdbuf();
  for (;;) {
    const int c = buffer->sbumpc();
    if (c == std::char_traits<char>::eof()) {
      if (line.empty()) return false;
      break;
    }
    if (c == '\n') break;
    if (line.size() == kMaxCsvLine) {
      if (number == 1) CheckFirstLine(line, name);
      throw HostError(name + ":" + std::to_string(number) + ": a line longer than " + std::to_string(kMaxCsvLine) +
                      " bytes; a CSV has one row of numbers a line");
    }
    line.push_back(static_cast<char>(c));
  }
  if (number == 1) CheckFirstLine(line, name);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return true;
}

std::string Trimmed(const std::string &s, size_t b, size_t e) {
  while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
  return s.substr(b, e - b);
}

std::vector<std::string> SplitFields(const std::string &line) {
  std::vector<std::string> fields;
  size_t start = 0;
  for (size_t comma; (comma = line.find(',', start)) != std::string::npos; start = comma + 1)
    fields.push_back(Trimmed(line, start, comma));
  if (start < line.size() || fields.empty() || line.back() == ',') fields.push_back(Trimmed(line, start, line.size()));
  return fields;
}

// Field `index` (0-based) of a row, trimmed; false when the row is shorter.
bool FieldOf(const std::string &line, size_t index, std::string &out) {
  size_t start = 0;
  for (size_t i = 0; i < index; ++i) {
    const size_t comma = line.find(',', start);
    if (comma == std::string::npos) return false;
    start = comma + 1;
  }
  const size_t comma = line.find(',', start);
  out = Trimmed(line, start, comma == std::string::npos ? line.size() : comma);
  return true;
}

bool ParseNumber(const std::string &text, double &out) { return ParseReal(text, out) == NumberFit::Fits; }

bool IsComment(const std::string &line) { return line.empty() || line[0] == '#'; }

// Rows in a CSV file (lines that are neither empty nor comments), counted
// without parsing them: the length a progress report and a digest need.
uint64_t CountLines(const std::string &path) {
  std::ifstream in(NativePath(path), std::ios::binary);
  char chunk[1 << 16];
  uint64_t rows = 0;
  size_t length = 0;
  char first = 0;
  const auto line_ends = [&] {
    if (length > 0 && first != '#' && !(length == 1 && first == '\r')) ++rows;
    length = 0;
  };
  while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
    const std::streamsize n = in.gcount();
    for (std::streamsize i = 0; i < n; ++i) {
      if (chunk[i] == '\n') {
        line_ends();
      } else {
        if (length == 0) first = chunk[i];
        ++length;
      }
    }
  }
  line_ends();
  return rows;
}

// A CSV read row by row: one column is the signal; a column named "time",
// unless the caller gives the rate, gives it from its steps, and every later
// step is held to it.
class CsvSource : public SignalSource {
 public:
  CsvSource(std::istream &in, std::string name, const SignalChoice &choice, uint64_t lines)
      : m_in(in), m_name(std::move(name)), m_lenient(choice.rate_given) {
    std::string line;
    while (ReadLine(m_in, line, m_name, ++m_line) && IsComment(line)) {
    }
    if (line.empty()) return;  // no rows at all
    const std::vector<std::string> fields = SplitFields(line);
    double v;
    const bool header = !ParseNumber(fields[0], v);
    std::string names;
    if (header) {
      for (size_t i = 0; i < fields.size(); ++i) names += (i ? ", " : "") + fields[i];
    }
    const std::string want = choice.column.empty() ? (header ? "input" : "1") : choice.column;
    int64_t number = 0;
    long long chosen = -1;
    if (ParseInteger(want, number) == NumberFit::Fits) {
      chosen = number > 0 ? number - 1 : -1;
    } else if (header) {
      for (size_t i = 0; i < fields.size() && chosen < 0; ++i)
        if (fields[i] == want) chosen = static_cast<long long>(i);
      if (chosen < 0 && choice.column.empty() && fields.size() == 1) chosen = 0;  // the only column
    }
    if (chosen < 0 || chosen >= static_cast<long long>(fields.size()))
      throw HostError(m_name + ": no column " + Quoted(want) + (header ? " (the header has: " + names + ")" : "") +
                      "; --column picks one by name or number");
    m_column = static_cast<size_t>(chosen);
    if (header) {
      for (size_t i = 0; i < fields.size(); ++i) {
        std::string lower = fields[i];
        for (char &c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (lower == "time") {
          m_time = static_cast<long long>(i);
          break;
        }
      }
    }
    length = lines > 0 ? lines - (header ? 1 : 0) : 0;
    if (!header) m_ahead.push_back(ParseRow(line));
    if (m_time < 0) return;

    // The rows read ahead step as the first step does; the rate is then
    // theirs, first to last, rounded to a whole number of hertz where the
    // column's digits cannot tell it from one.
    Row row;
    while (m_ahead.size() < kRateRows && NextRow(row)) m_ahead.push_back(row);
    if (m_ahead.size() < 2) {
      m_time = -1;  // one row says no rate
      return;
    }
    m_period = m_ahead[1].time - m_ahead[0].time;
    double rate = static_cast<double>(m_ahead.size() - 1) / (m_ahead.back().time - m_ahead.front().time);
    try {
      if (!(m_period > 0) || !std::isfinite(rate)) Irregular(m_ahead[1]);
      for (size_t i = 1; i < m_ahead.size(); ++i) CheckStep(m_ahead[i - 1].time, m_ahead[i]);
      const double whole = std::nearbyint(rate);
      if (whole >= 1 && std::fabs(rate - whole) <= 1e-4 * rate) rate = whole;
      m_period = 1.0 / rate;
    } catch (const HostError &) {
      if (!choice.rate_given) throw;
      m_period = 0.0;  // the caller's rate holds; this one is only compared with it
      m_time = -1;
      return;
    }
    sample_rate = static_cast<float>(rate);
    if (choice.rate_given) {
      m_period = 0.0;
      m_time = -1;
      return;
    }
    rate_from_time = true;
  }

  size_t Read(float *out, size_t max) override {
    size_t n = 0;
    while (n < max && m_next < m_ahead.size()) out[n++] = m_ahead[m_next++].value;
    if (m_next == m_ahead.size() && m_next > 0) {
      m_last_time = m_ahead.back().time;
      m_ahead = {};
      m_next = 0;
    }
    Row row;
    while (n < max && NextRow(row)) {
      if (m_period > 0) CheckStep(m_last_time, row);
      m_last_time = row.time;
      out[n++] = row.value;
    }
    return n;
  }

 private:
  struct Row {
    float value = 0.0f;
    double time = 0.0;
    size_t line = 0;
  };

  bool NextRow(Row &row) {
    std::string line;
    do {
      if (!ReadLine(m_in, line, m_name, ++m_line)) return false;
    } while (IsComment(line));
    row = ParseRow(line);
    return true;
  }

  Row ParseRow(const std::string &line) const {
    Row row;
    row.line = m_line;
    const auto number = [&](size_t index, auto v) {
      if (!FieldOf(line, index, m_field))
        throw HostError(m_name + ":" + std::to_string(m_line) + ": the row has no column " + std::to_string(index + 1));
      if (ParseReal(m_field, v) != NumberFit::Fits)
        throw HostError(m_name + ":" + std::to_string(m_line) + ": " + Quoted(m_field) + " is not a number");
      return v;
    };
    row.value = number(m_column, 0.0f);
    if (m_time < 0) return row;
    // With the rate given, a time that is not one only keeps it from being compared.
    if (m_lenient && !(FieldOf(line, static_cast<size_t>(m_time), m_field) && ParseNumber(m_field, row.time)))
      row.time = std::nan("");
    else
      row.time = number(static_cast<size_t>(m_time), 0.0);
    return row;
  }

  // A step of one period, as far as the column's digits (nine significant
  // ones, as semhost writes) can say.
  void CheckStep(double previous, const Row &row) const {
    const double step = row.time - previous;
    const double tolerance = 0.25 * m_period + 5e-9 * (std::fabs(row.time) + std::fabs(previous));
    if (!(std::fabs(step - m_period) <= tolerance)) Irregular(row);
  }

  [[noreturn]] void Irregular(const Row &row) const {
    char text[160];
    if (m_period > 0)
      std::snprintf(text, sizeof text,
                    "the time column is not regular: %.9g does not follow the rows before by %.9g s (%g Hz)", row.time,
                    m_period, 1.0 / m_period);
    else
      std::snprintf(text, sizeof text, "the time column is not regular: %.9g does not follow the row before", row.time);
    throw HostError(m_name + ":" + std::to_string(row.line) + ": " + text +
                    "; -r gives the rate and takes the rows as they are");
  }

  std::istream &m_in;
  std::string m_name;
  size_t m_line = 0;
  size_t m_column = 0;
  bool m_lenient;         // the caller gives the rate
  long long m_time = -1;  // the time column, while it is read
  double m_period = 0.0;
  double m_last_time = 0.0;
  std::vector<Row> m_ahead;  // rows read to find the rate, not yet handed out
  size_t m_next = 0;
  mutable std::string m_field;
};

// A CSV file, or standard input: the stream the source reads, owned.
class OwnedCsvSource : public SignalSource {
 public:
  OwnedCsvSource(const std::string &path, const SignalChoice &choice) {
    if (path == "-") {
      m_source = std::make_unique<CsvSource>(std::cin, "standard input", choice, 0);
    } else {
      m_file.open(NativePath(path), std::ios::binary);
      if (!m_file) throw HostError("cannot read '" + path + "': " + std::strerror(errno));
      const uint64_t lines = KindOf(path) == FileKind::Regular ? CountLines(path) : 0;
      m_source = std::make_unique<CsvSource>(m_file, path, choice, lines);
    }
    sample_rate = m_source->sample_rate;
    rate_from_time = m_source->rate_from_time;
    channels = m_source->channels;
    length = m_source->length;
  }
  size_t Read(float *out, size_t max) override { return m_source->Read(out, max); }

 private:
  std::ifstream m_file;
  std::unique_ptr<CsvSource> m_source;
};

class CsvSink : public SignalSink {
 public:
  CsvSink(const std::string &path, const std::vector<std::string> &names, float rate) : m_path(path), m_rate(rate) {
    m_file = path == "-" ? stdout : OpenFile(path, "wb");  // LF line ends on every platform
    if (!m_file) throw HostError("cannot write '" + path + "': " + std::strerror(errno));
    std::fprintf(m_file, "time");
    for (const auto &n : names) std::fprintf(m_file, ",%s", n.c_str());
    std::fprintf(m_file, "\n");
  }
  ~CsvSink() override {
    if (m_file && m_file != stdout) std::fclose(m_file);
  }
  void Write(const std::vector<const float *> &columns, size_t n) override {
    for (size_t i = 0; i < n; ++i, ++m_row) {
      std::fprintf(m_file, "%.9g", static_cast<double>(m_row) / m_rate);
      for (const float *c : columns) std::fprintf(m_file, ",%.9g", static_cast<double>(c[i]));
      std::fprintf(m_file, "\n");
    }
  }
  void Close() override {
    const bool failed = std::ferror(m_file) != 0;
    const bool closed = m_file == stdout ? std::fflush(m_file) == 0 : std::fclose(m_file) == 0;
    m_file = nullptr;
    if (failed || !closed) throw HostError("cannot write '" + m_path + "': " + std::strerror(errno));
  }

 private:
  std::string m_path;
  double m_rate;
  std::FILE *m_file = nullptr;
  uint64_t m_row = 0;
};

class CsvFormat : public SignalFormat {
 public:
  std::unique_ptr<SignalSource> Open(const std::string &path, const SignalChoice &choice) const override {
    return std::make_unique<OwnedCsvSource>(path, choice);
  }
  void CheckName(const std::string &) const override {}
  void CheckRate(const std::string &, float, size_t, SampleFormat) const override {}  // a time column takes any rate
  std::unique_ptr<SignalSink> Create(const std::string &path, const std::vector<std::string> &names, float sample_rate,
                                     SampleFormat) const override {
    return std::make_unique<CsvSink>(path, names, sample_rate);
  }
  bool IsTable() const override { return true; }
};

}  // namespace

const SignalFormat &CsvSignalFormat() {
  static const CsvFormat format;
  return format;
}

}  // namespace semhost
