// Find in the merge output: the output's lines as the shared find pieces
// read them (`TextSearch`, `FindJobs`, `findCounter`), kept in step with the
// output edit by edit, and the translation between the output's offsets
// and the line and column positions those pieces use. Matches never span a
// line break.
//
// Offsets are UTF-16 code units of the output; columns are UTF-16 code
// units from a line's start.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/merge/merge_output_text.h"
#include "app/models/text/index_range.h"
#include "app/models/text/text_buffer.h"
#include "app/models/text/text_lines.h"

namespace tarvel::merge {

// The output's lines as UTF-8 without their breaks, edited along with the
// output: an edit converts only the lines it touched, and `lines()` hands out
// a snapshot for the background at the cost of a reference count, so
// neither typing nor the first find after it walks the whole output.
//
// Copy: an independent value. Main thread, like the output text; the
// snapshots may be read on any thread.
class MergeSearchLines {
 public:
  // Every line of `text`.
  explicit MergeSearchLines(const MergeOutputText& text);

  // After `text` went through `edit` (its lines firstLine..oldLastLine
  // became firstLine..newLastLine).
  void apply(const MergeOutputText& text, const MergeOutputText::Edit& edit);

  // An edit's new lines, taken when it happened, for lines made from a copy
  // of the text taken before it.
  struct Change {
    std::int64_t firstLine = 0;
    std::int64_t oldLastLine = 0;
    std::vector<std::string> lines;  // UTF-8, at least one
  };
  static Change change(const MergeOutputText& text, const MergeOutputText::Edit& edit);
  // False, and nothing changed, when the change does not fit these lines.
  bool apply(Change change);
  // Made again from `text` when the line counts differ.
  void conformTo(const MergeOutputText& text);

  models::TextLines lines() const { return buffer_.lines(); }
  std::int64_t lineCount() const noexcept { return buffer_.lineCount(); }

 private:
  void rebuild(const MergeOutputText& text);
  // An edit within one line, away from surrogates, replaces only its units
  // in the line; false, and nothing changed, for another edit.
  bool applyWithinLine(const MergeOutputText& text, const MergeOutputText::Edit& edit);
  models::TextBuffer buffer_;
};

// The position of an offset (clamped into the text), and back.
models::TextPosition outputPosition(const MergeOutputText& text, std::int64_t offset);
models::TextRange outputPositions(const MergeOutputText& text, models::IndexRange range);
models::IndexRange outputRange(const MergeOutputText& text, models::TextRange range);

}  // namespace tarvel::merge
