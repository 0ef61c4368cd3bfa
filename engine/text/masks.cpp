#include "engine/text/masks.h"

#include <algorithm>
#include <cassert>

namespace tarvel_core::text {

std::span<const ByteRange> LineMasks::line(std::uint64_t line) const noexcept {
  if (line + 1 >= starts_.size()) return {};
  const std::uint32_t first = starts_[line];
  const std::uint32_t last = starts_[line + 1];
  return std::span<const ByteRange>(ranges_).subspan(first, last - first);
}

void LineMasksBuilder::push(std::uint32_t line, std::uint32_t start, std::uint32_t end) {
  if (start >= end) return;
  // Lines arrive in ascending order; an earlier line would merge with, or be
  // stored under, another line's ranges.
  assert(starts_.empty() || line + 1 >= starts_.size());
  const auto count = static_cast<std::uint32_t>(ranges_.size());
  while (starts_.size() <= line) starts_.push_back(count);
  const bool line_has_range = starts_[line] < count;
  if (line_has_range && ranges_.back().end >= start) {
    ranges_.back().end = std::max(ranges_.back().end, end);
  } else {
    ranges_.push_back({start, end});
  }
}

LineMasks LineMasksBuilder::finish(std::uint32_t line_count) && {
  LineMasks masks;
  if (starts_.size() > line_count) {
    // Ranges of lines the text does not have: drop them so that the last
    // entry of `starts` still closes the last line.
    ranges_.resize(starts_[line_count]);
    starts_.resize(line_count);
  }
  if (ranges_.empty()) return masks;
  const auto count = static_cast<std::uint32_t>(ranges_.size());
  starts_.resize(std::size_t{line_count} + 1, count);
  masks.starts_ = std::move(starts_);
  masks.ranges_ = std::move(ranges_);
  return masks;
}

}  // namespace tarvel_core::text
