/*
 * Converts between microsecond time points and ISO 8601 date text. Both formatters go through one
 * split into UTC fields and differ only in the milliseconds. Parsing moves a single position
 * through the text from left to right, checks the calendar and clock ranges once the syntax has
 * passed, and subtracts the zone offset last.
 */
#include "app/models/json/session_time.h"

#include <fmt/format.h>

#include <cstdint>

namespace tarvel::models {

namespace {

using namespace std::chrono;

struct Fields {
  int year;
  unsigned month, day;
  long long hour, minute, second;
  long long millis;
};

// Flooring to the day, not truncating, keeps the time of day non-negative before 1970: one
// microsecond before the epoch gives 1969-12-31 and 23:59:59.999.
Fields split(TimePoint time) {
  const sys_days day = floor<days>(time);
  const year_month_day ymd{day};
  const microseconds inDay = time - day;
  const long long us = inDay.count();
  return Fields{static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()),
                static_cast<unsigned>(ymd.day()),
                us / 3'600'000'000LL,
                us / 60'000'000LL % 60,
                us / 1'000'000LL % 60,
                us / 1'000LL % 1'000};
}

// Reads exactly `count` ASCII digits at `pos`.
std::optional<int> digits(std::string_view text, std::size_t& pos, std::size_t count) {
  // `pos` moves only on success. Signs and spaces are not digits and fail.
  if (pos + count > text.size()) return std::nullopt;
  int value = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const char c = text[pos + i];
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  pos += count;
  return value;
}

bool expect(std::string_view text, std::size_t& pos, char c) {
  if (pos >= text.size() || text[pos] != c) return false;
  ++pos;
  return true;
}

}  // namespace

TimePoint distantPast() { return time_point_cast<microseconds>(sys_days{year{1} / January / 1}); }

TimePoint currentTime() { return time_point_cast<microseconds>(system_clock::now()); }

// Microseconds below a millisecond are cut, not rounded, so parsing the result can give a slightly
// earlier time.
std::string formatDateMillis(TimePoint time) {
  const Fields f = split(time);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", f.year, f.month, f.day, f.hour,
                     f.minute, f.second, f.millis);
}

std::string formatDateSeconds(TimePoint time) {
  const Fields f = split(time);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", f.year, f.month, f.day, f.hour,
                     f.minute, f.second);
}

std::optional<TimePoint> parseDate(std::string_view text, bool requireFraction) {
  std::size_t pos = 0;
  const auto y = digits(text, pos, 4);
  if (!y || !expect(text, pos, '-')) return std::nullopt;
  const auto mo = digits(text, pos, 2);
  if (!mo || !expect(text, pos, '-')) return std::nullopt;
  const auto d = digits(text, pos, 2);
  if (!d || !expect(text, pos, 'T')) return std::nullopt;
  const auto h = digits(text, pos, 2);
  if (!h || !expect(text, pos, ':')) return std::nullopt;
  const auto mi = digits(text, pos, 2);
  if (!mi || !expect(text, pos, ':')) return std::nullopt;
  const auto s = digits(text, pos, 2);
  if (!s) return std::nullopt;

  long long fractionMicros = 0;
  const bool hasFraction = pos < text.size() && text[pos] == '.';
  // Strict both ways: a fraction is refused when it is not asked for.
  if (hasFraction != requireFraction) return std::nullopt;
  if (hasFraction) {
    ++pos;
    const std::size_t start = pos;
    // The first digit is worth 100,000 microseconds, so .5 gives 500,000. After six digits the
    // scale is 0, and further digits are accepted but add nothing.
    long long scale = 100'000;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      fractionMicros += (text[pos] - '0') * scale;
      scale /= 10;
      ++pos;
    }
    if (pos == start) return std::nullopt;
  }

  long long offsetSeconds = 0;
  // Z leaves the offset at 0; on a mismatch `pos` has not moved, so the sign test sees the same
  // character.
  if (expect(text, pos, 'Z')) {
  } else if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    const int sign = text[pos] == '-' ? -1 : 1;
    ++pos;
    const auto oh = digits(text, pos, 2);
    if (!oh || !expect(text, pos, ':')) return std::nullopt;
    const auto om = digits(text, pos, 2);
    if (!om || *oh > 23 || *om > 59) return std::nullopt;
    // The sign covers hours and minutes together: -05:30 gives -19,800.
    offsetSeconds = sign * (*oh * 3600LL + *om * 60LL);
  } else {
    return std::nullopt;
  }
  if (pos != text.size()) return std::nullopt;

  const year_month_day ymd{year{*y}, month{static_cast<unsigned>(*mo)},
                           day{static_cast<unsigned>(*d)}};
  // ok() refuses days such as 30 February; hour 24 and second 60 are refused too.
  if (!ymd.ok() || *h > 23 || *mi > 59 || *s > 59) return std::nullopt;
  const TimePoint local = time_point_cast<microseconds>(sys_days{ymd}) + hours{*h} + minutes{*mi} +
                          seconds{*s} + microseconds{fractionMicros};
  // Local time is ahead of UTC by the offset, so 12:00+02:00 becomes 10:00 UTC.
  return local - seconds{offsetSeconds};
}

}  // namespace tarvel::models
