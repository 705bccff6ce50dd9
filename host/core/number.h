// Numbers as a user writes them, read by one rule wherever they come from
// (the command line, scripts, settings, the panel API, type details): the
// whole text is the number, with nothing before or after it (callers that
// allow blanks around take them off first), and an embedded NUL is junk
// rather than an end.
#pragma once

#include <cstdint>
#include <string>

namespace semhost {

enum class NumberFit {
  Fits,
  NotANumber,  // empty, junk, or not all of the text
  TooLarge,    // well formed but past 64 bits, or not finite in the type asked for
};

// A whole number in 64 bits: decimal with an optional sign, or with `base`
// 0 also 0x hexadecimal and 0 octal (as MIDI message words are written).
NumberFit ParseInteger(const std::string &text, int64_t &out, int base = 10);

// A finite real number (decimal or C-style hexadecimal notation).
NumberFit ParseReal(const std::string &text, double &out);
// The same, finite as a float (1e39 is too large).
NumberFit ParseReal(const std::string &text, float &out);

}  // namespace semhost
