/*
 * Builds a JUnit XML report from check results and writes it to a file. Results are grouped into
 * one suite per plugin, and counted both for their suite and for the whole report. Text from the
 * reports passes through an escaper that decodes UTF-8 step by step, so stray bytes or control
 * characters in a message cannot make the XML malformed. The whole text is built in memory before
 * the file is opened, and a failed open, write or close throws HostError.
 */
#include "host/validator/report_junit.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "host/core/host_error.h"
#include "host/core/native_path.h"

namespace semhost::check {

namespace {

// The length of the UTF-8 sequence at `i` and its code point, or 0 for a
// byte that starts none (overlong forms and surrogates included).
size_t Utf8At(const std::string &s, size_t i, uint32_t &cp) {
  // Plain char may be signed; without the cast, bytes from 0x80 up could turn negative and pass as
  // ASCII.
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char b = byte(i);
  size_t n = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
  if (n == 0 || i + n > s.size()) return 0;
  // The shift leaves the lead byte's payload bits. For C3 A9, n is 2 and the mask 0x1F, giving 3;
  // the next byte makes it 3 << 6 | 0x29 = 0xE9.
  cp = n == 1 ? b : b & (0x7F >> n);
  for (size_t k = 1; k < n; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    cp = cp << 6 | (byte(i + k) & 0x3F);
  }
  // Smallest code point that needs n bytes, indexed by n. C0 80 decodes to 0, below 0x80, so it is
  // refused as overlong.
  static const uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kLeast[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
}

// Whether XML 1.0 can hold the character at all.
bool XmlChar(uint32_t cp) {
  // Needs no upper bound, as Utf8At has already refused anything above 0x10FFFF.
  return cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) || (cp >= 0xE000 && cp <= 0xFFFD) ||
         cp >= 0x10000;
}

std::string Escaped(const std::string &s) {
  std::string out;
  for (size_t i = 0; i < s.size();) {
    uint32_t cp = 0;
    const size_t n = Utf8At(s, i, cp);
    // Only one byte is consumed, so decoding resumes at the next one: FF 41 becomes \xFF followed
    // by A. A well-formed character that XML forbids comes out byte by byte, since its
    // continuation bytes start no sequence.
    if (n == 0 || !XmlChar(cp)) {
      char b[8];
      std::snprintf(b, sizeof b, "\\x%02X", static_cast<unsigned char>(s[i]));
      out += b;
      ++i;
      continue;
    }
    switch (cp) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      case '\n':
        out += "&#10;";
        break;  // kept in attributes too
      case '\r':
        out += "&#13;";
        break;
      case '\t':
        out += "&#9;";
        break;
      default:
        out.append(s, i, n);
    }
    i += n;
  }
  return out;
}

struct Counts {
  int tests = 0, failures = 0, errors = 0, skipped = 0;
  void Add(Status s) {
    ++tests;
    // Each comparison adds 0 or 1. Passed and Warning raise only the test count.
    failures += s == Status::Failed;
    errors += s == Status::Crashed;
    skipped += s == Status::Skipped;
  }
  std::string Attributes() const {
    return " tests=\"" + std::to_string(tests) + "\" failures=\"" + std::to_string(failures) + "\" errors=\"" +
           std::to_string(errors) + "\" skipped=\"" + std::to_string(skipped) + "\"";
  }
};

std::string TestCase(const Report &r) {
  const std::string head = "    <testcase classname=\"" + Escaped(r.plugin) + "\" name=\"" + Escaped(r.check) + "\"";
  // Escaped once here, and used both as attribute value and as element text.
  const std::string message = Escaped(r.result.message);
  switch (r.result.status) {
    case Status::Failed:
      return head + ">\n      <failure type=\"failed\" message=\"" + message + "\">" + message +
             "</failure>\n    </testcase>\n";
    case Status::Crashed:
      return head + ">\n      <error type=\"crashed\" message=\"" + message + "\">" + message +
             "</error>\n    </testcase>\n";
    case Status::Skipped:
      return head + ">\n      <skipped message=\"" + message + "\"/>\n    </testcase>\n";
    // JUnit has no warning result, so a warning stays a passing case with its text as output.
    case Status::Warning:
      return head + ">\n      <system-out>warning: " + message + "</system-out>\n    </testcase>\n";
    case Status::Passed:
      break;
  }
  if (message.empty()) return head + "/>\n";
  return head + ">\n      <system-out>" + message + "</system-out>\n    </testcase>\n";
}

}  // namespace

std::string ReportJunit(const std::vector<Report> &reports, uint64_t seed) {
  // Plugins in order of first appearance; reports of one plugin need not be adjacent to share a
  // suite.
  std::vector<std::string> plugins;
  for (const auto &r : reports)
    if (std::find(plugins.begin(), plugins.end(), r.plugin) == plugins.end()) plugins.push_back(r.plugin);
  Counts all;
  std::string suites;
  for (const auto &plugin : plugins) {
    Counts counts;
    std::string cases;
    for (const auto &r : reports) {
      if (r.plugin != plugin) continue;
      counts.Add(r.result.status);
      all.Add(r.result.status);
      cases += TestCase(r);
    }
    suites += "  <testsuite name=\"" + Escaped(plugin) + "\"" + counts.Attributes() + ">\n    <properties>\n" +
              "      <property name=\"seed\" value=\"" + std::to_string(seed) + "\"/>\n    </properties>\n" + cases +
              "  </testsuite>\n";
  }
  // The root element is put together last because its totals are complete only after the loop.
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites name=\"semhost check\"" + all.Attributes() + ">\n" +
         suites + "</testsuites>\n";
}

void WriteJunit(const std::string &path, const std::vector<Report> &reports, uint64_t seed) {
  const std::string text = ReportJunit(reports, seed);
  std::FILE *f = OpenFile(path, "wb");
  if (!f) throw HostError("cannot write '" + path + "': " + std::strerror(errno));
  const bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  // Saved before fclose, which may overwrite errno.
  const int error = errno;
  // fclose stands first in the condition so that the file is closed even after a short write. Its
  // own result counts too, since buffered data may fail to reach the disk only then.
  if (std::fclose(f) != 0 || !written)
    throw HostError("cannot write '" + path + "': " + std::strerror(written ? errno : error));
}

}  // namespace semhost::check
