// Find in the merge output: the next or previous match of a query from an
// offset, wrapping around the text, and the count of all matches. The
// output's lines are searched with the text window's literal search
// (`TextSearch`) over a snapshot of them, which the window keeps while the
// text does not change; matches never span a line break.
//
// Offsets are UTF-16 code units of the output. Pure functions of their
// arguments.
#pragma once

#include <cstdint>
#include <optional>

#include "app/models/index_range.h"
#include "app/models/text_lines.h"
#include "app/models/text_search.h"

namespace tarvel::merge {

class MergeOutputText;

struct OutputMatch {
  models::IndexRange range;
  // Found only after running past the end (forward) or the start
  // (backward).
  bool wrapped = false;
  friend bool operator==(const OutputMatch&, const OutputMatch&) = default;
};

// The output's lines as the search reads them: UTF-8, without their
// breaks. A snapshot: it does not follow later edits.
models::TextLines searchLines(const MergeOutputText& text);

// Forward: the first match that starts at or after `from`; backward: the
// last one that starts before it. None without a match or for an empty
// query. `lines` are the search lines of `text`.
std::optional<OutputMatch> findInOutput(const MergeOutputText& text, const models::TextLines& lines,
                                        const models::SearchQuery& query, std::int64_t from,
                                        bool forward);

struct OutputMatchCount {
  std::int64_t total = 0;
  // 1-based number of the match that `selection` is exactly, if any.
  std::optional<std::int64_t> current;
};
OutputMatchCount countInOutput(const MergeOutputText& text, const models::TextLines& lines,
                               const models::SearchQuery& query, models::IndexRange selection);

}  // namespace tarvel::merge
