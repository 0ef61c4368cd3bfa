// The histogram diff's entry point and its resumable driver.
#pragma once

#include <cstdint>

#include "engine/linediff/src/core.h"

namespace linediff::detail {

// What the driver did; for tests that must know a path was taken.
struct DriverStats {
  std::uint32_t chain_builds = 0;
  std::uint32_t logging_searches = 0;
  std::uint32_t resumed_hits = 0;     // searches finished from chains or the step log
  std::uint32_t resumed_misses = 0;   // resumed searches abandoned for a full search
  std::uint32_t log_rebuilds = 0;
  std::uint32_t pushed_ranges = 0;
};

// Histogram diff of the trimmed middle parts: the plain recursion when either
// side has fewer than 256 tokens, else the resumable driver.
void histogram_diff(const Sides& s, std::uint32_t token_count, DriverStats* stats = nullptr);

// The plain recursion on everything, whatever the size: the reference the
// driver must agree with.
void histogram_diff_plain(const Sides& s, std::uint32_t token_count);

}  // namespace linediff::detail
