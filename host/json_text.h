// A text as a JSON string literal, for the host's JSON reports.
#pragma once

#include <cstdio>
#include <string>

namespace semhost {

inline std::string JsonText(const std::string &s) {
  std::string out = "\"";
  for (char ch : s) {
    switch (ch) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      default:
        if (static_cast<unsigned char>(ch) < 0x20) {
          char b[8];
          std::snprintf(b, sizeof b, "\\u%04x", ch);
          out += b;
        } else {
          out += ch;
        }
    }
  }
  return out + "\"";
}

}  // namespace semhost
