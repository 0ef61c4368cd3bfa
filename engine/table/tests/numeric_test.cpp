#include "engine/table/numeric.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>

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

}  // namespace
}  // namespace tarvel_core::table
