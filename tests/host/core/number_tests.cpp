// The one number rule: the whole text is the number, and a number that is
// well formed but too large is told apart from one that is not a number.
#include <gtest/gtest.h>

#include <string>

#include "host/core/host_error.h"
#include "host/core/number.h"

using namespace semhost;

namespace {

using namespace std::string_literals;

// Runs the two number parsers and the quoting helper over tables, where a row holds a text and
// what must come back. The integer and real tests compare the NumberFit verdict first and look at
// the parsed value only where Fits is expected, so the value column of the other rows is not
// checked. Texts are std::string with a length of their own because some carry a NUL inside, which
// a plain char pointer would cut off. Failure messages pass the text through Quoted, which the
// last test checks by itself.
TEST(Number, Integers) {
  struct Case {
    std::string text;
    // Base 0 lets the prefix choose: "0x10" gives 16 there, while in base 10 the x makes the same
    // text no number.
    int base;
    NumberFit fit;
    int64_t value;
  } cases[] = {
      {"12", 10, NumberFit::Fits, 12},
      {"-128", 10, NumberFit::Fits, -128},
      {"+7", 10, NumberFit::Fits, 7},
      {"9223372036854775807", 10, NumberFit::Fits, INT64_MAX},
      {"9223372036854775808", 10, NumberFit::TooLarge, 0},
      {"-99999999999999999999", 10, NumberFit::TooLarge, 0},
      {"12abc", 10, NumberFit::NotANumber, 0},
      {"abc", 10, NumberFit::NotANumber, 0},
      {"", 10, NumberFit::NotANumber, 0},
      {"5\0abc"s, 10, NumberFit::NotANumber, 0},  // a decoded %00 ends nothing
      {"5\0"s, 10, NumberFit::NotANumber, 0},
      {" 5", 10, NumberFit::NotANumber, 0},
      {"5 ", 10, NumberFit::NotANumber, 0},
      {"\n5", 10, NumberFit::NotANumber, 0},
      {"1.5", 10, NumberFit::NotANumber, 0},
      {"0x10", 10, NumberFit::NotANumber, 0},
      {"0x10", 0, NumberFit::Fits, 16},
      {"0x90\0"s, 0, NumberFit::NotANumber, 0},
  };
  for (const auto &c : cases) {
    int64_t v = 0;
    EXPECT_EQ(ParseInteger(c.text, v, c.base), c.fit) << Quoted(c.text);
    if (c.fit == NumberFit::Fits) {
      EXPECT_EQ(v, c.value) << c.text;
    }
  }
}

TEST(Number, Reals) {
  struct Case {
    std::string text;
    // One text can fit one width and not the other: 1e39 is a plain double but lies past the
    // largest float, about 3.4e38, and 1e400 is past both.
    NumberFit as_double, as_float;
    double value;
  } cases[] = {
      {"0.25", NumberFit::Fits, NumberFit::Fits, 0.25},
      {"-1e3", NumberFit::Fits, NumberFit::Fits, -1000},
      {"1e20", NumberFit::Fits, NumberFit::Fits, 1e20},
      {"1e39", NumberFit::Fits, NumberFit::TooLarge, 1e39},
      {"1e400", NumberFit::TooLarge, NumberFit::TooLarge, 0},
      {"nan", NumberFit::NotANumber, NumberFit::NotANumber, 0},
      {"-inf", NumberFit::NotANumber, NumberFit::NotANumber, 0},
      {"Infinity", NumberFit::NotANumber, NumberFit::NotANumber, 0},
      {"50\0xyz"s, NumberFit::NotANumber, NumberFit::NotANumber, 0},
      {"1.5x", NumberFit::NotANumber, NumberFit::NotANumber, 0},
      {" 1", NumberFit::NotANumber, NumberFit::NotANumber, 0},
      {"", NumberFit::NotANumber, NumberFit::NotANumber, 0},
  };
  for (const auto &c : cases) {
    double d = 0;
    float f = 0;
    EXPECT_EQ(ParseReal(c.text, d), c.as_double) << Quoted(c.text);
    EXPECT_EQ(ParseReal(c.text, f), c.as_float) << Quoted(c.text);
    if (c.as_double == NumberFit::Fits) {
      EXPECT_EQ(d, c.value) << c.text;
    }
    if (c.as_float == NumberFit::Fits) {
      // The expected value is narrowed too: 1e20 has no exact float, so comparing with the double
      // would fail on a correct parse.
      EXPECT_EQ(f, static_cast<float>(c.value)) << c.text;
    }
  }
}

// What a user gave is echoed by one rule: quoted, at most 80 characters,
// nothing raw that a terminal would act on.
TEST(Number, QuotingRule) {
  // Two bytes but one character, which shows what the limit counts: 76 x, two of these and yyy are
  // 81 characters, so the first 77 stay and three dots fill up the 80.
  const std::string e_acute = "\xC3\xA9";
  struct Case {
    std::string text, quoted;
  } cases[] = {
      {"Mode", "'Mode'"},
      {"a\tb\r\n", "'a\\tb\\r\\n'"},
      {"5\0abc"s, "'5\\0abc'"},
      {"\x1B[31mred", "'\\x1B[31mred'"},
      {"caf" + e_acute, "'caf" + e_acute + "'"},  // UTF-8 as it is
      {"\xFF\xFE"
       "a",
       "'\\xFF\\xFEa'"},  // bytes that are not UTF-8 escaped
      {std::string(80, 'x'), "'" + std::string(80, 'x') + "'"},
      {std::string(81, 'x'), "'" + std::string(77, 'x') + "...'"},
      {std::string(76, 'x') + e_acute + e_acute, "'" + std::string(76, 'x') + e_acute + e_acute + "'"},
      {std::string(76, 'x') + e_acute + e_acute + "yyy", "'" + std::string(76, 'x') + e_acute + "...'"},
  };
  for (const auto &c : cases) EXPECT_EQ(Quoted(c.text), c.quoted);
}

}  // namespace
