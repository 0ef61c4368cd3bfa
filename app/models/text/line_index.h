// The line starts of a plain text held as UTF-16 code units (the editable
// merge output), updated in place when a range of the text is replaced.
// A line ends after LF, LINE SEPARATOR (U+2028) or PARAGRAPH SEPARATOR
// (U+2029). CR is not a break: a CR LF pair breaks once, after the LF, and
// a lone CR does not break. Offsets are UTF-16 code units.
//
// Copy: a plain value.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "app/models/text/index_range.h"

namespace tarvel::models {

class LineIndex {
 public:
  // The empty text: one line starting at 0.
  LineIndex() = default;
  // From UTF-8 text (ill-formed sequences count as U+FFFD, one unit each).
  explicit LineIndex(std::string_view utf8);
  explicit LineIndex(std::u16string_view utf16);

  std::int64_t lineCount() const noexcept { return static_cast<std::int64_t>(starts_.size()); }
  // The start of a line, the line clamped into the lines.
  std::int64_t startOfLine(std::int64_t line) const noexcept;
  // The line holding an offset; offsets past the end give the last line,
  // negative ones line 0.
  std::int64_t lineContaining(std::int64_t offset) const noexcept;
  // After the old text's units [range.lower, range.upper) were replaced by
  // `units`; the range must lie within the old text. Costs two binary
  // searches, a walk over `units` and a pass over the later starts.
  void replace(IndexRange range, std::u16string_view units);

  // Ascending line starts; entry 0 is always 0.
  const std::vector<std::int64_t>& starts() const noexcept { return starts_; }

  friend bool operator==(const LineIndex&, const LineIndex&) = default;

 private:
  std::vector<std::int64_t> starts_{0};
};

}  // namespace tarvel::models
