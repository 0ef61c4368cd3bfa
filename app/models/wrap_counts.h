// The number of visual lines each line of one side takes under soft wrap.
// Sparse: only lines that wrap (two or more visual lines) are listed, so the
// usual document of short lines costs nothing. Filled from the engine's
// packed wrap counts and patched after each edit.
//
// Copy: a plain value.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace tarvel::models {

class WrapCounts {
 public:
  // Every line one visual line.
  WrapCounts() = default;
  // From packed counts: 8-byte records of two u32 little-endian words, line
  // then count, ascending by line. Counts below 2 are skipped, and trailing
  // bytes short of a record ignored.
  explicit WrapCounts(std::span<const std::uint8_t> packed);

  // The visual lines of a line: 1 unless listed.
  std::int64_t countOfLine(std::int64_t line) const noexcept;
  // Sets one line's count; a count below 2 unlists it.
  void setCount(std::int64_t count, std::int64_t line);
  // After an edit replaced `removed` lines at `start` by `inserted` lines:
  // the replaced lines' entries give way to the records of `fresh` (packed,
  // numbered after the edit) that fall on the inserted lines, and the lines
  // after them move by inserted - removed.
  void replace(std::int64_t start, std::int64_t removed, std::int64_t inserted,
               std::span<const std::uint8_t> fresh);

  // Ascending lines that wrap, and their counts (each 2 or more).
  const std::vector<std::int64_t>& lines() const noexcept { return lines_; }
  const std::vector<std::int64_t>& counts() const noexcept { return counts_; }

  friend bool operator==(const WrapCounts&, const WrapCounts&) = default;

 private:
  std::vector<std::int64_t> lines_;
  std::vector<std::int64_t> counts_;
};

}  // namespace tarvel::models
