// The text of a merge window's output: UTF-16 code units whose line breaks
// are single LFs (U+2028 and U+2029 also end a line), with its line index,
// changed through one replacement path that registers its own undo.
//
// Every replacement goes through `replace` (or `apply`, for one prepared
// elsewhere), which updates the line index, tells `onReplaced` what changed
// (before the call returns) and, given an undo manager, registers the
// replacement that undoes it. Undoing runs that replacement through
// `replace`, so redo comes back the same way.
//
// Offsets and lengths are UTF-16 code units; lines are 0-based.
//
// Copy: none (undo actions refer to it). Main thread only, like the undo
// manager it registers with; a snapshot of the text may be read anywhere.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "app/models/text/index_range.h"
#include "app/models/text/line_index.h"

namespace tarvel::models {
class UndoManager;
}

namespace tarvel::merge {

class MergeOutputText {
 public:
  // What one replacement did.
  struct Edit {
    models::IndexRange replaced;  // old offsets
    std::int64_t length = 0;      // of the new text
    // The old range started a line (offset 0, or after a LF).
    bool atLineStart = false;
    // Lines of the old text the edit touched: first..oldLast; of the new
    // text: first..newLast.
    std::int64_t firstLine = 0;
    std::int64_t oldLastLine = 0;
    std::int64_t newLastLine = 0;
    // UTF-8 length of the longest line the new text touches.
    std::int64_t longestLineUTF8 = 0;
    // The text's version after the edit (the one before is one less).
    std::int64_t version = 0;
  };

  explicit MergeOutputText(std::u16string text = {});
  MergeOutputText(const MergeOutputText&) = delete;
  MergeOutputText& operator=(const MergeOutputText&) = delete;
  ~MergeOutputText();

  const std::u16string& text() const noexcept { return *text_; }
  std::int64_t length() const noexcept { return static_cast<std::int64_t>(text_->size()); }
  // The text as it is now, for work on another thread (a save): it shares
  // the storage, so taking it copies nothing, and it never changes; the
  // next replacement copies the text first if a snapshot is still held.
  // Let it go as soon as the work is done with it.
  std::shared_ptr<const std::u16string> snapshot() const noexcept { return text_; }
  const models::LineIndex& lines() const noexcept { return lines_; }
  // Counts the replacements made: what a view derived from one version of
  // a line holds for that version only.
  std::int64_t version() const noexcept { return version_; }
  // The lines a ruler numbers: a text that ends with a LF has no numbered
  // empty line after it; the empty text has one line.
  std::int64_t numberedLineCount() const noexcept;
  // The lines the engine counts in the saved text, which the header shows:
  // the empty text has none.
  std::int64_t countedLineCount() const noexcept;
  // A line's text without its break; empty for a line out of range.
  std::u16string_view line(std::int64_t line) const noexcept;
  // The line and column (both 0-based) of an offset, clamped into the text.
  std::pair<std::int64_t, std::int64_t> lineAndColumn(std::int64_t offset) const noexcept;
  // The offset of a line and column, each clamped.
  std::int64_t offset(std::int64_t line, std::int64_t column) const noexcept;
  // Whether an offset starts a line (0, or right after a LF).
  bool isLineStart(std::int64_t offset) const noexcept;

  // What undoing a replacement puts back: `removed` in place of `at`. A
  // typing run widens `at` as it goes, so one step undoes all of it.
  struct Inverse {
    models::IndexRange at;
    // The units removed: `removedRange` of `removedFrom`. Removing most of
    // a large text keeps that text, shared, rather than copying it.
    std::shared_ptr<const std::u16string> removedFrom;
    models::IndexRange removedRange;
    std::u16string_view removed() const noexcept;
  };

  // Replaces `range` (clamped into the text) by `units`. With `undo`, the
  // inverse replacement is registered there and handed back.
  std::shared_ptr<Inverse> replace(models::IndexRange range, std::u16string_view units,
                                   models::UndoManager* undo);

  // A replacement whose heavy work (the new text, its line index, the
  // widths of the lines it touches, the removed units for undo) was done
  // from a snapshot, on any thread; `apply` then only swaps it in.
  struct Prepared {
    std::int64_t version = 0;  // of the text it was made from
    models::IndexRange range;  // clamped into that text
    std::int64_t length = 0;   // of the new units
    std::shared_ptr<std::u16string> text;
    models::LineIndex lines;
    std::int64_t firstLine = 0;
    std::int64_t newLastLine = 0;
    std::int64_t longestLineUTF8 = 0;
    std::shared_ptr<const std::u16string> removedFrom;
    models::IndexRange removedRange;
    // A line of the new text, without its break.
    std::u16string_view line(std::int64_t line) const noexcept;
  };
  // Made from `snapshot`, the text at `version`; `units` must have the
  // output's line breaks already.
  static Prepared prepare(std::shared_ptr<const std::u16string> snapshot, std::int64_t version,
                          models::IndexRange range, std::u16string units);
  // Applies a replacement prepared from this text as it is now (its
  // version); false, changing nothing, when the text has changed since.
  // With `undo`, the inverse is registered there and handed back in
  // `inverse`.
  bool apply(Prepared prepared, models::UndoManager* undo,
             std::shared_ptr<Inverse>* inverse = nullptr);

  // The inverse an undo history entry of this text will put back (its
  // `about`, see UndoManager::nextUndoAbout); null for none.
  static std::shared_ptr<const Inverse> inverseOf(std::shared_ptr<const void> about) noexcept {
    return std::static_pointer_cast<const Inverse>(std::move(about));
  }
  // Holds a replacement prepared from this text for the next undo or redo
  // entry to take instead of making it here: taken when it is that entry's
  // replacement of this version, dropped at the next entry either way.
  void stage(Prepared prepared) {
    staged_ = std::move(prepared);
    stagedTaken_ = false;
  }
  // Drops a staged replacement still held (no entry of this text ran);
  // whether an entry took it in: the text is then the one it made.
  bool unstage() noexcept {
    staged_.reset();
    return std::exchange(stagedTaken_, false);
  }

  std::function<void(const Edit&)> onReplaced;

 private:
  // Puts `units` in place of `range`, in storage of the text's own when a
  // snapshot still shares it.
  void replaceText(models::IndexRange range, std::u16string_view units);
  // What an edit of `range` is before it is made.
  Edit editBefore(models::IndexRange range, std::int64_t length) const noexcept;
  // Follows the line last measured through an edit measured line by line.
  void remeasured(const Edit& edit);
  // Counts the version, registers the inverse and
  // tells `onReplaced`: the end of every replacement.
  std::shared_ptr<Inverse> finish(Edit& edit, std::shared_ptr<const std::u16string> removedFrom,
                                  models::IndexRange removedRange, models::UndoManager* undo);

  // Shared with the snapshots still held.
  std::shared_ptr<std::u16string> text_;
  models::LineIndex lines_;
  std::int64_t version_ = 0;
  // The UTF-8 length of the line last measured whole: a key typed into a
  // line of megabytes changes it by what the edit replaced, instead of
  // having the whole line counted again.
  struct MeasuredLine {
    std::int64_t line = 0;
    std::int64_t utf8 = 0;
  };
  std::optional<MeasuredLine> measured_;
  std::optional<Prepared> staged_;
  bool stagedTaken_ = false;
  // Puts an inverse back through the staged replacement when it is that
  // one; false, changing nothing, otherwise.
  bool applyStaged(const Inverse& inverse, models::UndoManager* undo);
};

// Line breaks inside the output are LF: CR LF and a lone CR become LF.
void normaliseLineBreaks(std::u16string& text);

// UTF-8 length of UTF-16 text (an unpaired surrogate counts as U+FFFD).
std::int64_t utf8Length(std::u16string_view units) noexcept;
// The UTF-8 bytes the units [from, to) of `text` take within it: a pair's
// high half takes its four, its low half none. A unit's bytes depend on its
// neighbours only.
std::int64_t utf8LengthWithin(std::u16string_view text, std::int64_t from,
                              std::int64_t to) noexcept;

}  // namespace tarvel::merge
