/*
 * Makes arbitrary text printable inside an error message. Quoted splits the text into pieces, one
 * per displayed character or escape, using Utf8Length to size multi-byte characters, then joins
 * pieces up to the width limit. Working in pieces keeps a cut from falling inside an escape or a
 * character.
 */
#include "host/core/host_error.h"

#include <cstdio>
#include <vector>

namespace semhost {

namespace {

// The length of the UTF-8 sequence at `i`, or 0 when the bytes there are not one.
size_t Utf8Length(const std::string &s, size_t i) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = byte(i);
  size_t n = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
  // A sequence cut off by the end of the text is refused before its later bytes are read.
  if (n == 0 || i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k)
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
  return n;
}

}  // namespace

std::string Quoted(const std::string &text) {
  constexpr size_t kMax = 80;
  std::vector<std::string> pieces;  // one a character as shown
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    size_t n = c >= 0x20 && c < 0x7F ? 1 : c >= 0x80 ? Utf8Length(text, i) : 0;
    if (n) {
      pieces.push_back(text.substr(i, n));
      i += n;
      continue;
    }
    char escaped[8];
    if (c == '\t' || c == '\n' || c == '\r' || c == 0)
      std::snprintf(escaped, sizeof escaped, "\\%c", c == '\t' ? 't' : c == '\n' ? 'n' : c == '\r' ? 'r' : '0');
    else
      std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
    pieces.push_back(escaped);
    ++i;
  }
  // An escape counts each char it prints, so \x1B is 4 wide; a UTF-8 character counts 1 whatever
  // its byte length.
  const auto width = [](const std::string &piece) { return piece[0] == '\\' ? piece.size() : 1; };
  size_t total = 0;
  for (const auto &p : pieces) total += width(p);
  std::string shown;
  size_t used = 0;
  for (const auto &p : pieces) {
    // Room is kept for the dots: 80 letters show whole, 81 show as 77 plus "...".
    if (total > kMax && used + width(p) > kMax - 3) {
      shown += "...";
      break;
    }
    shown += p;
    used += width(p);
  }
  return "'" + shown + "'";
}

}  // namespace semhost
