// The commands of a two-way comparison that copy lines to the other side.
// They decide which aligned rows a command acts on (the selected lines, the
// difference section at or next to the caret, or the run of like rows inside
// a changed block) and plan the edit of the other side that makes those
// rows' lines there equal to this side's: which range of the target document
// to replace, with what, which ending the last new line gets, and where the
// caret goes. The window applies the plan, records undo and compares again.
//
// Line endings: new breaks take the target's default ending (the source's
// when the target is an empty document), or the copied lines' own endings
// when the command copies endings; whether the target ends with a line
// ending is kept unless the copied lines decide it.
//
// Stateless: operations over a row map, a display map and two buffers.
#pragma once

#include <cstdint>
#include <optional>

#include "app/models/text/display_map.h"
#include "app/models/text/index_range.h"
#include "app/models/text/row_map.h"
#include "app/models/text/text_buffer.h"
#include "engine-interface/api/records.h"

namespace tarvel::models {

// Applied in this order: replace `range` of the target with `slice` (the
// last inserted line keeps the ending of the range's old end line); when
// `finalEol` is set, give that ending to the line where the inserted text
// ends (the upper line of the returned edit range); put the caret at the
// start of `caretLine`, clamped into the buffer.
struct LineCopyPlan {
  api::Side source = api::Side::left;
  TextRange range;  // in the target document
  TextSlice slice;
  std::optional<api::Eol> finalEol;
  std::int64_t caretLine = 0;

  api::Side target() const noexcept { return api::other(source); }
  friend bool operator==(const LineCopyPlan&, const LineCopyPlan&) = default;
};

namespace LineCopy {

// The rows that show the lines of a selection of one side; a selection
// ending at column 0 of a later line leaves that line out. 0 ..< 0 for a map
// without rows, never empty otherwise.
IndexRange rows(TextRange selection, api::Side side, const RowMap& map);

// The rows a copy command acts on: an empty selection takes the difference
// section at or next to the caret, any other the rows of the selection.
// None unless the rows are not empty, none of them is hidden by the display
// map, and at least one block they overlap is not `same`.
std::optional<IndexRange> rows(TextRange selection, TextPosition caret, api::Side side,
                               const RowMap& map, const DisplayMap& display);

// The difference section that holds a row.
std::optional<IndexRange> section(std::int64_t containing, const RowMap& map);

// The section for a caret on a line of one side: the one holding the
// line's row, else a section with no line on this side just before or just
// after it (before preferred at the start of the line, after elsewhere).
std::optional<IndexRange> section(std::int64_t atCaretLine, bool atLineStart, api::Side side,
                                  const RowMap& map);

// The rows a copy of just one change acts on: a whole block outside
// changed blocks, inside one the run of rows of the same kind around the row.
std::optional<IndexRange> inlineRows(std::int64_t containing, const RowMap& map);

// The plan that copies the lines of a row range from one side to the other,
// or none when there is nothing to do. `copyEols`: the copied lines bring
// their own endings instead of taking the target's.
std::optional<LineCopyPlan> plan(IndexRange rows, api::Side from, const RowMap& map,
                                 const TextBuffer& left, const TextBuffer& right, bool copyEols);

}  // namespace LineCopy

}  // namespace tarvel::models
