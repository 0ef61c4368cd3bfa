// Points in time as the session and recent-comparison records keep them,
// and their ISO 8601 text forms (internet date-time, UTC).
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace tarvel::models {

// Microseconds since 1970-01-01 UTC: fine enough for every stored form and
// wide enough to hold the year 1.
using TimePoint = std::chrono::sys_time<std::chrono::microseconds>;

// The fixed earliest time, 0001-01-01T00:00:00Z: before every date that is
// read or written, and the same value at every reading.
TimePoint distantPast();

TimePoint currentTime();

// "2024-05-01T08:30:00.250Z": milliseconds (rounded down), UTC.
std::string formatDateMillis(TimePoint time);
// "2024-05-01T08:30:00Z": whole seconds (rounded down), UTC.
std::string formatDateSeconds(TimePoint time);

// Reads an internet date-time: "YYYY-MM-DDTHH:MM:SS", an optional fraction
// (required when `requireFraction`, forbidden otherwise), then "Z" or an
// offset "+HH:MM" / "-HH:MM". Fractions finer than a microsecond are cut.
std::optional<TimePoint> parseDate(std::string_view text, bool requireFraction);

}  // namespace tarvel::models
