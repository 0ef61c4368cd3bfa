#include "engine/table/numeric.h"

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <system_error>

#include "engine/table/internal/unicode.h"

namespace tarvel_core::table {

namespace {

bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

// Saturation bound for exponents: far beyond any double's range either way,
// and small enough that adding a digit count cannot overflow.
constexpr std::int64_t kExponentCap = 1'000'000'000;

}  // namespace

std::optional<double> parse_numeric(std::string_view text) noexcept {
  // Most cells are not padded: only texts with a white-space-like byte at an
  // end need the Unicode trim.
  std::string_view s = text;
  if (!s.empty()) {
    const auto first = static_cast<unsigned char>(s.front());
    const auto last = static_cast<unsigned char>(s.back());
    const auto maybe_space = [](unsigned char b) {
      return b == 0x20 || (b >= 0x09 && b <= 0x0D) || b >= 0x80;
    };
    if (maybe_space(first) || maybe_space(last)) s = internal::trim_white_space(s);
  }
  if (s.empty()) return std::nullopt;

  // The grammar is checked by hand so that from_chars only ever sees a
  // well-formed number (it would accept "inf", "nan" or a prefix otherwise).
  std::size_t i = 0;
  const std::size_t n = s.size();
  bool negative = false;
  if (s[i] == '+' || s[i] == '-') {
    negative = s[i] == '-';
    ++i;
  }
  const std::size_t mantissa = i;
  const std::size_t int_begin = i;
  while (i < n && is_digit(s[i])) ++i;
  const std::size_t int_end = i;
  std::size_t frac_begin = i;
  std::size_t frac_end = i;
  if (i < n && s[i] == '.') {
    frac_begin = ++i;
    while (i < n && is_digit(s[i])) ++i;
    frac_end = i;
  }
  if (int_end == int_begin && frac_end == frac_begin) return std::nullopt;
  std::int64_t exponent = 0;
  if (i < n && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    bool exp_negative = false;
    if (i < n && (s[i] == '+' || s[i] == '-')) {
      exp_negative = s[i] == '-';
      ++i;
    }
    if (i == n || !is_digit(s[i])) return std::nullopt;
    while (i < n && is_digit(s[i])) {
      if (exponent < kExponentCap) exponent = exponent * 10 + (s[i] - '0');
      ++i;
    }
    if (exp_negative) exponent = -exponent;
  }
  if (i != n) return std::nullopt;

  // from_chars takes a minus sign but no plus sign: the sign is applied here.
  double value = 0;
  const char* const begin = s.data() + mantissa;
  const char* const end = s.data() + n;
  const auto [ptr, ec] = std::from_chars(begin, end, value, std::chars_format::general);
  if (ec == std::errc() && ptr == end) return negative ? -value : value;
  if (ec != std::errc::result_out_of_range) return std::nullopt;

  // Out of range leaves `value` untouched; tell underflow (a number after
  // all, rounding to zero) from overflow (not a number) by the decimal
  // exponent of the first significant digit.
  std::int64_t magnitude = 0;
  bool found = false;
  for (std::size_t k = int_begin; k < int_end && !found; ++k) {
    if (s[k] != '0') {
      magnitude = static_cast<std::int64_t>(int_end - k) - 1;
      found = true;
    }
  }
  for (std::size_t k = frac_begin; k < frac_end && !found; ++k) {
    if (s[k] != '0') {
      magnitude = -static_cast<std::int64_t>(k - frac_begin) - 1;
      found = true;
    }
  }
  if (found && magnitude + exponent >= 0) return std::nullopt;
  return negative ? -0.0 : 0.0;
}

}  // namespace tarvel_core::table
