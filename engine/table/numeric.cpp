#include "engine/table/numeric.h"

#include <algorithm>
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

// The most digit positions an exact difference is worked out over: numbers
// of a table are never that wide, only texts like 1e-900000000 against 1.
constexpr std::int64_t kMaxWindow = std::int64_t{4} << 20;

// The exact value of the digits [int_begin, int_end) and [frac_begin,
// frac_end) of `s` times 10^exponent.
void read_exact(std::string_view s, bool negative, std::size_t int_begin, std::size_t int_end,
                std::size_t frac_begin, std::size_t frac_end, std::int64_t exponent,
                ExactNumber& out) {
  out.digits.clear();
  out.digits.append(s.substr(int_begin, int_end - int_begin));
  out.digits.append(s.substr(frac_begin, frac_end - frac_begin));
  const std::size_t lead = std::min(out.digits.find_first_not_of('0'), out.digits.size());
  out.digits.erase(0, lead);
  const std::size_t last = out.digits.find_last_not_of('0');
  const std::size_t trail = last == std::string::npos ? 0 : out.digits.size() - last - 1;
  out.digits.resize(out.digits.size() - trail);
  out.negative = negative && !out.digits.empty();
  out.exponent = out.digits.empty() ? 0
                                    : exponent - static_cast<std::int64_t>(frac_end - frac_begin) +
                                          static_cast<std::int64_t>(trail);
}

std::optional<double> parse(std::string_view text, ExactNumber* exact, bool* exact_read) {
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
  if (exact != nullptr) {
    // A capped exponent no longer says which value the text stands for.
    *exact_read = exponent < kExponentCap && exponent > -kExponentCap;
    if (*exact_read) {
      read_exact(s, negative, int_begin, int_end, frac_begin, frac_end, exponent, *exact);
    }
  }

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

}  // namespace

std::optional<double> parse_numeric(std::string_view text) noexcept {
  return parse(text, nullptr, nullptr);
}

std::optional<double> parse_numeric(std::string_view text, ExactNumber& exact, bool& exact_read) {
  exact_read = false;
  return parse(text, &exact, &exact_read);
}

ExactNumber exact_of_shortest(double x) {
  char buffer[64];
  const auto [end, ec] =
      std::to_chars(buffer, buffer + sizeof buffer, x, std::chars_format::scientific);
  ExactNumber out;
  bool read = false;
  if (ec == std::errc()) parse_numeric(std::string_view(buffer, end), out, read);
  return out;
}

std::strong_ordering compare_magnitude(const ExactNumber& a, const ExactNumber& b) noexcept {
  if (a.zero() || b.zero()) return !a.zero() <=> !b.zero();
  if (const auto c = a.top() <=> b.top(); c != 0) return c;
  // Same leading power: the digits decide, a proper prefix (its missing
  // digits zeros, the other's not all zero) being smaller.
  const int c = a.digits.compare(b.digits);
  return c < 0 ? std::strong_ordering::less
               : c > 0 ? std::strong_ordering::greater : std::strong_ordering::equal;
}

std::optional<bool> within(const ExactNumber& x, const ExactNumber& y,
                           const ExactNumber& tolerance, std::string& work) {
  if (tolerance.zero()) return x == y;
  if (x.zero()) return compare_magnitude(y, tolerance) <= 0;
  if (y.zero()) return compare_magnitude(x, tolerance) <= 0;
  const bool add = x.negative != y.negative;
  const bool x_larger = compare_magnitude(x, y) >= 0;
  const ExactNumber& big = add || x_larger ? x : y;
  const ExactNumber& small = add || x_larger ? y : x;
  const std::int64_t lo = std::min(x.exponent, y.exponent);
  const std::int64_t hi = std::max(x.top(), y.top()) + 1;  // room for a carry
  if (hi - lo + 1 > kMaxWindow) return std::nullopt;
  const auto width = static_cast<std::size_t>(hi - lo + 1);
  // Little-endian digit values, position lo first.
  work.assign(width, '\0');
  const auto digit_at = [lo](const ExactNumber& n, std::int64_t index) -> int {
    const std::int64_t position = lo + index;
    if (position < n.exponent || position > n.top()) return 0;
    return n.digits[static_cast<std::size_t>(n.top() - position)] - '0';
  };
  for (std::size_t k = 0; k < big.digits.size(); ++k) {
    work[static_cast<std::size_t>(big.top() - static_cast<std::int64_t>(k) - lo)] =
        static_cast<char>(big.digits[k] - '0');
  }
  int carry = 0;
  for (std::int64_t i = small.exponent - lo; i < static_cast<std::int64_t>(width); ++i) {
    if (lo + i > small.top() && carry == 0) break;
    int v = work[static_cast<std::size_t>(i)];
    if (add) {
      v += digit_at(small, i) + carry;
      carry = v >= 10 ? 1 : 0;
      v -= 10 * carry;
    } else {
      v -= digit_at(small, i) + carry;
      carry = v < 0 ? 1 : 0;
      v += 10 * carry;
    }
    work[static_cast<std::size_t>(i)] = static_cast<char>(v);
  }
  std::size_t low = 0;
  while (low < width && work[low] == 0) ++low;
  if (low == width) return true;  // equal values
  std::size_t high = width - 1;
  while (work[high] == 0) --high;
  // The difference against the tolerance: leading powers, then digits.
  const std::int64_t top = lo + static_cast<std::int64_t>(high);
  if (top != tolerance.top()) return top < tolerance.top();
  std::size_t k = 0;
  for (std::size_t i = high + 1; i-- > low; ++k) {
    const int digit = k < tolerance.digits.size() ? tolerance.digits[k] - '0' : 0;
    if (work[i] != digit) return work[i] < digit;
  }
  return true;  // equal, or the tolerance has more digits
}

void append_exact(const ExactNumber& x, std::string& out) {
  if (x.zero()) {
    out.push_back('0');
    return;
  }
  if (x.negative) out.push_back('-');
  const auto size = static_cast<std::int64_t>(x.digits.size());
  const std::int64_t whole = size + x.exponent;  // digits before the point
  const std::int64_t zeros = x.exponent >= 0 ? x.exponent : whole >= 0 ? 0 : -whole;
  if (zeros > kPlainZeros) {
    out.push_back(x.digits.front());
    if (size > 1) {
      out.push_back('.');
      out.append(x.digits, 1);
    }
    out.push_back('e');
    out.append(std::to_string(x.top()));
  } else if (x.exponent >= 0) {
    out.append(x.digits);
    out.append(static_cast<std::size_t>(x.exponent), '0');
  } else if (whole > 0) {
    out.append(x.digits, 0, static_cast<std::size_t>(whole));
    out.push_back('.');
    out.append(x.digits, static_cast<std::size_t>(whole));
  } else {
    out.append("0.");
    out.append(static_cast<std::size_t>(-whole), '0');
    out.append(x.digits);
  }
}

}  // namespace tarvel_core::table
