// The text of a merge output: the initial output built from the three
// inputs and the engine's merge regions (with the conflict tracker that
// records which stretch belongs to which region), the replacement text of a
// region resolved by a command, the lines and endings the output is saved
// as, and the line ending it is saved with by default.
//
// The output text is UTF-16, the unit of the editing view and of the
// tracker's offsets, and every line break in it is a single LF: the ending
// the saved file uses is applied only by `saveForm`. Every line is followed
// by its break except the last line of the output when its source line had
// no ending, so the saved output ends with a line ending exactly when the
// input its last line came from does. A region rewritten after a line
// without a break starts with the break that separates them (and so takes
// it away again when it is rewritten to nothing).
//
// Stateless: operations over values.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app/models/merge/conflict_tracker.h"
#include "app/models/merge/merge_layout.h"
#include "app/models/text/index_range.h"
#include "app/models/text/text_buffer.h"
#include "engine-interface/api/records.h"

namespace tarvel::models {

// The three inputs of a merge.
struct MergeSources {
  TextBuffer left;
  TextBuffer base;
  TextBuffer right;

  const TextBuffer& buffer(MergeColumn column) const noexcept {
    return column == MergeColumn::left ? left : column == MergeColumn::base ? base : right;
  }
};

namespace MergeOutputBuilder {

// The lines of one column that make up part of a region's text.
struct Piece {
  MergeColumn column = MergeColumn::left;
  IndexRange lines;
  friend constexpr bool operator==(const Piece&, const Piece&) = default;
};

struct Initial {
  std::u16string text;
  ConflictTracker tracker;  // one region per merge region, tiling the text
};

// An output line of more than `kRecordedBytes` bytes and the input line it
// was made from: a view may read such a line from the input's bytes for as
// long as the output is not edited, instead of copying it.
struct InitialLongLine {
  static constexpr std::int64_t kRecordedBytes = 8192;
  std::int64_t outputLine = 0;
  MergeColumn column = MergeColumn::left;
  std::int64_t line = 0;
  friend bool operator==(const InitialLongLine&, const InitialLongLine&) = default;
};
// A text as saved: lines without breaks and one ending per line.
struct SaveForm {
  std::vector<std::string> lines;  // UTF-8
  std::vector<api::Eol> eols;
  friend bool operator==(const SaveForm&, const SaveForm&) = default;
};

// The column a region of a kind first shows: the left for unchanged,
// leftChange and bothSame, the right for rightChange, and the base for a
// conflict, so an unresolved conflict first shows the base version.
MergeColumn initialSource(api::RegionKind kind) noexcept;

// The column ranges whose lines make up a region under a resolution, in
// order; none for `manual`.
std::vector<Piece> parts(MergeResolution resolution, const api::MergeRegion& region);

// The initial output and its tracker. Without regions: the empty text and
// one empty `unchanged` region.
// With `longLines`, its long lines are recorded there.
Initial initial(const std::vector<api::MergeRegion>& regions, const MergeSources& sources,
                std::vector<InitialLongLine>* longLines = nullptr);

// The replacement text of a region resolved with `resolution`.
// `precededByLineBreak`: the region's place in the current output is at
// offset 0 or right after a LF. `atEnd`: its stretch ends at the end of the
// current output. Empty when the resolution brings no line.
std::u16string text(MergeResolution resolution, const api::MergeRegion& region,
                    const MergeSources& sources, bool precededByLineBreak, bool atEnd);

// Every break (LF, CR or CR LF) becomes `eol`; the file ends with a line
// ending exactly when the text ends with a break. The empty text is one
// empty line without an ending. Ill-formed UTF-16 becomes U+FFFD.
SaveForm saveForm(std::u16string_view text, api::Eol eol);

// The most common ending of the left input (ties to LF, then CRLF); the
// base's when no left line has one; LF when neither has any.
api::Eol lineEnding(const TextBuffer& left, const TextBuffer& base);

// UTF-8 to UTF-16 and back, ill-formed input becoming U+FFFD.
std::u16string toUTF16(std::string_view utf8);
std::string toUTF8(std::u16string_view utf16);

}  // namespace MergeOutputBuilder

}  // namespace tarvel::models
