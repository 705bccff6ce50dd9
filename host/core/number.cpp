#include "host/core/number.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace semhost {

namespace {

// strtod and its kin skip leading white space and stop at a NUL; the rule
// takes neither, so the first byte must start a number and the conversion
// must end exactly at the text's end.
bool StartsWell(const std::string &t) { return !t.empty() && !std::isspace(static_cast<unsigned char>(t[0])); }

// "nan" and "inf" are not numbers a user means; overflow is too large.
template <class T>
NumberFit Real(const std::string &t, T &out, T (*convert)(const char *, char **)) {
  if (!StartsWell(t)) return NumberFit::NotANumber;
  char *end = nullptr;
  const T v = convert(t.c_str(), &end);
  if (end == t.c_str() || end != t.c_str() + t.size() || std::isnan(v)) return NumberFit::NotANumber;
  if (std::isinf(v)) return t.find_first_of("iI") == std::string::npos ? NumberFit::TooLarge : NumberFit::NotANumber;
  out = v;
  return NumberFit::Fits;
}

}  // namespace

NumberFit ParseInteger(const std::string &t, int64_t &out, int base) {
  if (!StartsWell(t)) return NumberFit::NotANumber;
  char *end = nullptr;
  errno = 0;
  const long long v = std::strtoll(t.c_str(), &end, base);
  if (end == t.c_str() || end != t.c_str() + t.size()) return NumberFit::NotANumber;
  if (errno == ERANGE) return NumberFit::TooLarge;
  out = v;
  return NumberFit::Fits;
}

NumberFit ParseReal(const std::string &text, double &out) { return Real(text, out, std::strtod); }

NumberFit ParseReal(const std::string &text, float &out) { return Real(text, out, std::strtof); }

}  // namespace semhost
