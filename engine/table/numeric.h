// The numeric test shared by header detection, cell comparison and key cells,
// and the exact value of a number cell.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarvel_core::table {

// The exact value a number text stands for: ±digits × 10^exponent, the
// digits without leading or trailing zeros. Zero has no digits and is never
// negative, so equal values are equal members.
struct ExactNumber {
  bool negative = false;
  std::string digits;
  std::int64_t exponent = 0;

  bool zero() const noexcept { return digits.empty(); }
  // The power of ten of the leading digit: 10^top <= |x| < 10^(top + 1).
  std::int64_t top() const noexcept {
    return exponent + static_cast<std::int64_t>(digits.size()) - 1;
  }

  friend bool operator==(const ExactNumber&, const ExactNumber&) = default;
};

// The finite number a cell text stands for, or nothing. The text, trimmed of
// Unicode white space at both ends, must be a plain decimal number: an
// optional sign, digits with an optional decimal point that has digits on at
// least one side, and an optional exponent (e or E, an optional sign, at
// least one digit). No hexadecimal, no "inf" or "nan", no digit separators.
// A value too large for a double (1e999) is not a number; a value too small
// (1e-999) is, and reads as zero with the text's sign. Independent of the
// process locale.
//
// With `exact`, also its exact value there, which a double holds only for
// few numbers (integers beyond 2^53, most decimals); `exact_read` then says
// whether it could be read: not for an exponent beyond a billion either way.
std::optional<double> parse_numeric(std::string_view text) noexcept;
std::optional<double> parse_numeric(std::string_view text, ExactNumber& exact, bool& exact_read);

// The exact value of the shortest decimal text that reads back as `x`
// (finite): 0.1 as one tenth, what the user typed rather than the double's
// binary neighbour of it.
ExactNumber exact_of_shortest(double x);

// |a| against |b|.
std::strong_ordering compare_magnitude(const ExactNumber& a, const ExactNumber& b) noexcept;

// Whether |x - y| <= tolerance (not negative), computed exactly; nothing
// when the digits of x and y lie so far apart that working it out would
// take more than a few megabytes. `work` is scratch storage.
std::optional<bool> within(const ExactNumber& x, const ExactNumber& y,
                           const ExactNumber& tolerance, std::string& work);

// Appends `x` as one text per value: plain decimal notation ("1000",
// "-0.25", "0") unless that would take more than kPlainZeros zeros beyond
// its digits, then d.ddde±n.
inline constexpr std::int64_t kPlainZeros = 400;
void append_exact(const ExactNumber& x, std::string& out);

}  // namespace tarvel_core::table
