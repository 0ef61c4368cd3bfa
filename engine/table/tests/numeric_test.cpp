#include "engine/table/numeric.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace tarvel_core::table {
namespace {

struct NumericCase {
  std::string text;
  std::optional<double> value;
};

TEST(ParseNumeric, AcceptsPlainDecimalsOnly) {
  const NumericCase cases[] = {
      {"0", 0.0},
      {"42", 42.0},
      {"+7", 7.0},
      {"-7", -7.0},
      {"1.", 1.0},
      {".5", 0.5},
      {"-.5", -0.5},
      {"1.50", 1.5},
      {"1e3", 1000.0},
      {"1E+3", 1000.0},
      {"2.5e-3", 0.0025},
      {"000123", 123.0},
      {"  12  ", 12.0},
      {"\t-3.25\r\n", -3.25},
      // Unicode white space: no-break space, ideographic space, line separator.
      {"\u00a012\u3000", 12.0},
      {"\u20288\u2028", 8.0},
      {"1.7976931348623157e308", 1.7976931348623157e308},
      {"4.9e-324", 4.9e-324},
      // Not numbers.
      {"", std::nullopt},
      {"   ", std::nullopt},
      {".", std::nullopt},
      {"+", std::nullopt},
      {"-.", std::nullopt},
      {"e5", std::nullopt},
      {"1e", std::nullopt},
      {"1e+", std::nullopt},
      {"1.2.3", std::nullopt},
      {"--1", std::nullopt},
      {"+-1", std::nullopt},
      {"1-", std::nullopt},
      {"1 2", std::nullopt},
      {"1,5", std::nullopt},
      {"0x10", std::nullopt},
      {"inf", std::nullopt},
      {"nan", std::nullopt},
      {"Infinity", std::nullopt},
      {"1_000", std::nullopt},
      {"\u0661", std::nullopt},  // Arabic-Indic digit one: not an ASCII digit
      {"1e999", std::nullopt},
      {"-1e999", std::nullopt},
      {"1.7976931348623159e308", std::nullopt},
      {"99999999999999999999e300", std::nullopt},
      {"1e99999999999999999999", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = parse_numeric(c.text);
    ASSERT_EQ(got.has_value(), c.value.has_value()) << c.text;
    if (got) {
      EXPECT_EQ(*got, *c.value) << c.text;
    }
  }
}

TEST(ParseNumeric, UnderflowIsZeroWithTheTextsSign) {
  for (const char* text : {"1e-999", "0.0000001e-400", "123e-99999999999999999", "2e-324"}) {
    const auto got = parse_numeric(text);
    ASSERT_TRUE(got.has_value()) << text;
    EXPECT_EQ(*got, 0.0) << text;
    EXPECT_FALSE(std::signbit(*got)) << text;
  }
  const auto negative = parse_numeric("-1e-999");
  ASSERT_TRUE(negative.has_value());
  EXPECT_EQ(*negative, 0.0);
  EXPECT_TRUE(std::signbit(*negative));
  // Zero with any exponent is plain zero.
  EXPECT_EQ(parse_numeric("0e99999"), 0.0);
  EXPECT_EQ(parse_numeric("0.000e-99999"), 0.0);
}

TEST(ParseNumeric, NegativeZeroKeepsItsSign) {
  const auto z = parse_numeric("-0");
  ASSERT_TRUE(z.has_value());
  EXPECT_TRUE(std::signbit(*z));
}

// The exact value of a text, written back in the one form each value has;
// none where the text is no number or its value cannot be read.
std::optional<std::string> exact_text(std::string_view text) {
  ExactNumber exact;
  bool read = false;
  if (!parse_numeric(text, exact, read) || !read) return std::nullopt;
  std::string out;
  append_exact(exact, out);
  return out;
}

TEST(ExactNumber, OneTextPerValue) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"9007199254740993", "9007199254740993"},
      {"+00123456789012345678901234567890", "123456789012345678901234567890"},
      {"-0.000", "0"},
      {"-0", "0"},
      {"1.50", "1.5"},
      {"1E+3", "1000"},
      {"-2.5e-3", "-0.0025"},
      {".5", "0.5"},
      {"120.e1", "1200"},
      {"0.10000000000000001", "0.10000000000000001"},
      {"1e-400", "0." + std::string(399, '0') + "1"},
      // Beyond kPlainZeros zeros: the exponent form, one per value.
      {"1e-999", "1e-999"},
      {"-12.5e-500", "-1.25e-499"},
      {"1e300", "1" + std::string(300, '0')},
      // An exponent past a billion no longer tells the value.
      {"1e-2000000000", std::nullopt},
      {"abc", std::nullopt},
      {"1e999", std::nullopt},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(exact_text(text), expected) << text;
}

TEST(ExactNumber, DifferenceAgainstATolerance) {
  const auto exact = [](std::string_view text) {
    ExactNumber out;
    bool read = false;
    EXPECT_TRUE(parse_numeric(text, out, read) && read) << text;
    return out;
  };
  struct Case {
    const char *x, *y, *tolerance;
    std::optional<bool> within;
  };
  const Case cases[] = {
      {"1.3", "1", "0.3", true},  // not the double below 0.3
      {"1.30000000000000001", "1", "0.3", false},
      {"-0.0005", "0.0005", "0.001", true},
      {"-0.0005", "0.00050001", "0.001", false},
      {"9007199254740993", "9007199254740992", "0", false},
      {"9007199254740993", "9007199254740992", "1", true},
      {"99999999999999999999", "100000000000000000000.5", "1.5", true},
      {"99999999999999999999", "100000000000000000000.5", "1.4", false},
      {"1e-999", "0", "1e-300", true},
      {"1e-999", "-1e-999", "0", false},
      {"5", "5.000", "0", true},
      // Digits too far apart to work out: left to the caller.
      {"1e-900000000", "1", "2", std::nullopt},
  };
  std::string work;
  for (const Case& c : cases) {
    EXPECT_EQ(within(exact(c.x), exact(c.y), exact(c.tolerance), work), c.within)
        << c.x << " " << c.y << " " << c.tolerance;
    EXPECT_EQ(within(exact(c.y), exact(c.x), exact(c.tolerance), work), c.within)
        << c.y << " " << c.x << " " << c.tolerance;
  }
  // A tolerance is taken as the shortest text of its double.
  EXPECT_EQ(exact_of_shortest(0.3), exact("0.3"));
  EXPECT_EQ(exact_of_shortest(1e-5), exact("0.00001"));
  EXPECT_EQ(exact_of_shortest(0.0), exact("0"));
}

}  // namespace
}  // namespace tarvel_core::table
