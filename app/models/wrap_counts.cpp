/*
 * Packed records pass through one decoder, whether they build the table or patch it, and land in
 * two parallel vectors where one index holds a line and its count. Lookups and edits binary-search
 * the lines, so these must stay strictly ascending, and every insertion or erasure is made in both
 * vectors. Nothing here sorts the records; their order is the caller's duty.
 */
#include "app/models/wrap_counts.h"

#include <algorithm>
#include <iterator>

namespace tarvel::models {

namespace {

std::uint32_t readU32(const std::uint8_t* p) noexcept {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
         std::uint32_t{p[3]} << 24;
}

// Calls f(line, count) for every record of a count of 2 or more.
template <class F>
void forEachRecord(std::span<const std::uint8_t> packed, F f) {
  // 20 bytes give records at 0 and 8; the last 4 are left unread.
  for (std::size_t at = 0; at + 8 <= packed.size(); at += 8) {
    const std::uint32_t count = readU32(packed.data() + at + 4);
    if (count >= 2) f(std::int64_t{readU32(packed.data() + at)}, std::int64_t{count});
  }
}

}  // namespace

WrapCounts::WrapCounts(std::span<const std::uint8_t> packed) {
  lines_.reserve(packed.size() / 8);
  counts_.reserve(packed.size() / 8);
  forEachRecord(packed, [this](std::int64_t line, std::int64_t count) {
    lines_.push_back(line);
    counts_.push_back(count);
  });
}

std::int64_t WrapCounts::countOfLine(std::int64_t line) const noexcept {
  const auto it = std::lower_bound(lines_.begin(), lines_.end(), line);
  if (it == lines_.end() || *it != line) return 1;
  return counts_[static_cast<std::size_t>(it - lines_.begin())];
}

void WrapCounts::setCount(std::int64_t count, std::int64_t line) {
  const auto it = std::lower_bound(lines_.begin(), lines_.end(), line);
  // Kept as an index because changing `lines_` invalidates `it`, while `counts_` still needs the
  // position.
  const auto i = it - lines_.begin();
  if (it != lines_.end() && *it == line) {
    if (count < 2) {
      lines_.erase(it);
      counts_.erase(counts_.begin() + i);
    } else {
      counts_[static_cast<std::size_t>(i)] = count;
    }
  } else if (count >= 2) {
    lines_.insert(it, line);
    counts_.insert(counts_.begin() + i, count);
  }
}

void WrapCounts::replace(std::int64_t start, std::int64_t removed, std::int64_t inserted,
                         std::span<const std::uint8_t> fresh) {
  // With lines {2, 5, 9}, replace(4, 3, 1) finds from = 1 and to = 2: 5 is dropped and 9 becomes
  // 7.
  const auto from = std::lower_bound(lines_.begin(), lines_.end(), start) - lines_.begin();
  const auto to = std::lower_bound(lines_.begin(), lines_.end(), start + removed) - lines_.begin();

  std::vector<std::int64_t> newLines;
  std::vector<std::int64_t> newCounts;
  forEachRecord(fresh, [&](std::int64_t line, std::int64_t count) {
    // A record outside the inserted lines would break the ascending order once spliced in.
    if (line >= start && line < start + inserted) {
      newLines.push_back(line);
      newCounts.push_back(count);
    }
  });

  lines_.erase(lines_.begin() + from, lines_.begin() + to);
  counts_.erase(counts_.begin() + from, counts_.begin() + to);
  lines_.insert(lines_.begin() + from, newLines.begin(), newLines.end());
  counts_.insert(counts_.begin() + from, newCounts.begin(), newCounts.end());

  if (const std::int64_t shift = inserted - removed; shift != 0) {
    // Starts past the fresh entries, which already carry their numbers after the edit.
    for (auto it = lines_.begin() + from + static_cast<std::ptrdiff_t>(newLines.size());
         it != lines_.end(); ++it)
      *it += shift;
  }
}

}  // namespace tarvel::models
