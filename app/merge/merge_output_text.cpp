/*
 * Keeps the merge output as one shared UTF-16 string with a line index beside it, and changes both
 * together. A small edit goes through replace, which alters them on the spot. A large one is built
 * by prepare from a snapshot and swapped in by apply, which refuses it when the version has moved
 * on. Both ways end in finish, which raises the version, registers the inverse with the undo
 * manager and reports the edit through onReplaced. The length of one measured line is carried from
 * edit to edit, so that typing in a very long line need not count it again.
 */
#include "app/merge/merge_output_text.h"

#include <algorithm>
#include <atomic>
#include <tuple>
#include <utility>

#include "app/models/merge/undo_manager.h"

namespace tarvel::merge {
namespace {

// CR is not a break here: normaliseLineBreaks turns it into LF.
bool isBreak(char16_t unit) noexcept { return unit == u'\n' || unit == 0x2028 || unit == 0x2029; }

std::u16string_view lineIn(const std::u16string& text, const models::LineIndex& lines,
                           std::int64_t line) noexcept {
  if (line < 0 || line >= lines.lineCount()) return {};
  const std::int64_t start = lines.startOfLine(line);
  std::int64_t end = line + 1 < lines.lineCount() ? lines.startOfLine(line + 1)
                                                  : static_cast<std::int64_t>(text.size());
  if (end > start && isBreak(text[static_cast<std::size_t>(end - 1)])) --end;
  return std::u16string_view(text).substr(static_cast<std::size_t>(start),
                                          static_cast<std::size_t>(end - start));
}

// The UTF-8 length of the longest of the lines [first, last].
std::int64_t longestLine(const std::u16string& text, const models::LineIndex& lines,
                         std::int64_t first, std::int64_t last) noexcept {
  std::int64_t longest = 0;
  for (std::int64_t l = first; l <= last; ++l) {
    longest = std::max(longest, utf8Length(lineIn(text, lines, l)));
  }
  return longest;
}

// What undo puts back of `range` in `text`: most of a text is kept by
// sharing it (the text's next change then makes new storage from the rest,
// which is less to copy); a smaller part is copied, so that the undo does
// not keep a large text alive for a few units.
std::pair<std::shared_ptr<const std::u16string>, models::IndexRange> removedUnits(
    std::shared_ptr<const std::u16string> text, models::IndexRange range) {
  if (range.isEmpty()) return {nullptr, {}};
  // Removing 6 of 10 units shares the whole text, as 12 > 10; removing 5 copies those 5.
  if (range.count() * 2 > static_cast<std::int64_t>(text->size())) {
    return {std::move(text), range};
  }
  // The copy holds nothing but the removed units, so its range starts again at 0.
  return {std::make_shared<const std::u16string>(text->substr(
              static_cast<std::size_t>(range.lower), static_cast<std::size_t>(range.count()))),
          {0, range.count()}};
}

}  // namespace

// The view lives as long as something holds removedFrom. A null removedFrom means that the edit
// removed nothing.
std::u16string_view MergeOutputText::Inverse::removed() const noexcept {
  if (!removedFrom) return {};
  return std::u16string_view(*removedFrom)
      .substr(static_cast<std::size_t>(removedRange.lower),
              static_cast<std::size_t>(removedRange.count()));
}

std::int64_t utf8Length(std::u16string_view units) noexcept {
  std::int64_t bytes = 0;
  // Blocks of ASCII (most of a minified file) are counted at once, in a loop
  // the compiler vectorises; other blocks unit by unit.
  constexpr std::size_t kBlock = 32;
  // The end of a block known to hold a unit beyond ASCII. Until i gets there no block is tested;
  // otherwise each unit of such a block would scan up to 32 units ahead again.
  std::size_t slowUntil = 0;
  for (std::size_t i = 0; i < units.size(); ++i) {
    while (i >= slowUntil && units.size() - i >= kBlock) {
      char16_t any = 0;
      // The OR of the units reaches 0x80 exactly when one of them does, so one comparison after
      // the loop decides for the block.
      for (std::size_t j = i; j < i + kBlock; ++j) any |= units[j];
      if (any >= 0x80) {
        slowUntil = i + kBlock;
        break;
      }
      bytes += kBlock;
      i += kBlock;
    }
    // Whole blocks may have used up the text: with 64 ASCII units i is 64 here, and units[i] would
    // be past the end.
    if (i >= units.size()) break;
    const char16_t u = units[i];
    if (u < 0x80) {
      bytes += 1;
    } else if (u < 0x800) {
      bytes += 2;
    } else if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
               units[i + 1] <= 0xDFFF) {
      bytes += 4;
      // The low half was counted with its high half. This may carry i one past slowUntil, which
      // the block test allows for.
      ++i;
    } else {
      bytes += 3;  // the rest of the BMP, and U+FFFD for a lone surrogate
    }
  }
  return bytes;
}

// Counts a surrogate pair wholly at its high half, looking at neighbours even outside the range,
// so the lengths of adjoining ranges add up to that of the whole. For "a" and a pair, [0, 2) gives
// 1 + 4 and [2, 3) gives 0.
std::int64_t utf8LengthWithin(std::u16string_view text, std::int64_t from,
                              std::int64_t to) noexcept {
  const auto n = static_cast<std::int64_t>(text.size());
  from = std::clamp<std::int64_t>(from, 0, n);
  to = std::clamp<std::int64_t>(to, from, n);
  const auto high = [&](std::int64_t i) {
    return text[std::size_t(i)] >= 0xD800 && text[std::size_t(i)] <= 0xDBFF;
  };
  const auto low = [&](std::int64_t i) {
    return text[std::size_t(i)] >= 0xDC00 && text[std::size_t(i)] <= 0xDFFF;
  };
  std::int64_t bytes = 0;
  for (std::int64_t i = from; i < to; ++i) {
    const char16_t u = text[static_cast<std::size_t>(i)];
    if (u < 0x80) {
      bytes += 1;
    } else if (u < 0x800) {
      bytes += 2;
    } else if (high(i)) {
      bytes += i + 1 < n && low(i + 1) ? 4 : 3;
    } else if (low(i)) {
      bytes += i > 0 && high(i - 1) ? 0 : 3;
    } else {
      bytes += 3;
    }
  }
  return bytes;
}

// CR LF and a lone CR each become one LF: "a\r\nb\rc" turns into "a\nb\nc". A text without CR is
// left as it is, with no copy made.
void normaliseLineBreaks(std::u16string& text) {
  if (text.find(u'\r') == std::u16string::npos) return;
  std::u16string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != u'\r') {
      out.push_back(text[i]);
    } else {
      out.push_back(u'\n');
      if (i + 1 < text.size() && text[i + 1] == u'\n') ++i;
    }
  }
  text = std::move(out);
}

MergeOutputText::MergeOutputText(std::u16string text)
    : text_(std::make_shared<std::u16string>(std::move(text))),
      lines_(std::u16string_view(*text_)) {}

MergeOutputText::~MergeOutputText() = default;

// Changes the text alone: the caller clamps the range first and brings lines_ up to date
// afterwards.
void MergeOutputText::replaceText(models::IndexRange range, std::u16string_view units) {
  const auto lower = static_cast<std::size_t>(range.lower);
  const auto count = static_cast<std::size_t>(range.count());
  if (text_.use_count() > 1) {
    // A snapshot is still read elsewhere: it keeps the text it was given,
    // and the new text is made from it as it is to be (a cut of all of a
    // large text copies nothing).
    auto fresh = std::make_shared<std::u16string>();
    fresh->reserve(text_->size() - count + units.size());
    fresh->append(*text_, 0, lower);
    fresh->append(units);
    fresh->append(*text_, lower + count);
    text_ = std::move(fresh);
    return;
  }
  // The last other holder let go, perhaps on another thread: its reads
  // happen before the writes that follow.
  std::atomic_thread_fence(std::memory_order_acquire);
  text_->replace(lower, count, units);
}

// A final LF opens a last line that gets no number: "a\nb\n" has three lines in the index and two
// numbered ones.
std::int64_t MergeOutputText::numberedLineCount() const noexcept {
  const std::int64_t count = lines_.lineCount();
  if (count > 1 && !text_->empty() && text_->back() == u'\n') return count - 1;
  return count;
}

std::int64_t MergeOutputText::countedLineCount() const noexcept {
  return text_->empty() ? 0 : numberedLineCount();
}

std::u16string_view MergeOutputText::line(std::int64_t line) const noexcept {
  return lineIn(*text_, lines_, line);
}

// An offset outside the text is taken as its nearer end. The column counts UTF-16 units, not
// characters.
std::pair<std::int64_t, std::int64_t> MergeOutputText::lineAndColumn(
    std::int64_t offset) const noexcept {
  offset = std::clamp<std::int64_t>(offset, 0, length());
  const std::int64_t line = lines_.lineContaining(offset);
  return {line, offset - lines_.startOfLine(line)};
}

std::int64_t MergeOutputText::offset(std::int64_t line, std::int64_t column) const noexcept {
  line = std::clamp<std::int64_t>(line, 0, lines_.lineCount() - 1);
  const auto length = static_cast<std::int64_t>(this->line(line).size());
  return lines_.startOfLine(line) + std::clamp<std::int64_t>(column, 0, length);
}

bool MergeOutputText::isLineStart(std::int64_t offset) const noexcept {
  if (offset <= 0) return true;
  if (offset > length()) return false;
  return (*text_)[static_cast<std::size_t>(offset - 1)] == u'\n';
}

// Must run before the text and index change, as the line numbers it takes are those of the old
// index. newLastLine and longestLineUTF8 are left for the caller to fill in.
MergeOutputText::Edit MergeOutputText::editBefore(models::IndexRange range,
                                                  std::int64_t length) const noexcept {
  Edit edit;
  edit.replaced = range;
  edit.length = length;
  edit.atLineStart = isLineStart(range.lower);
  edit.firstLine = lines_.lineContaining(range.lower);
  edit.oldLastLine = lines_.lineContaining(range.upper);
  return edit;
}

void MergeOutputText::remeasured(const Edit& edit) {
  // The edit left a single line, so the longest length is that line's own, and it becomes the
  // measured one.
  if (edit.firstLine == edit.newLastLine) {
    measured_ = MeasuredLine{edit.firstLine, edit.longestLineUTF8};
  } else if (measured_ && measured_->line > edit.oldLastLine) {
    measured_->line += edit.newLastLine - edit.oldLastLine;
  } else if (measured_ && measured_->line >= edit.firstLine) {
    // The measured line was among those replaced, and the length at hand may belong to another. A
    // measured line above the edit stays as it is.
    measured_.reset();
  }
}

// Returns null when nothing changes, and also when there is no undo manager to make an inverse
// for.
std::shared_ptr<MergeOutputText::Inverse> MergeOutputText::replace(models::IndexRange range,
                                                                   std::u16string_view units,
                                                                   models::UndoManager* undo) {
  // The upper end is clamped from the lower one already clamped, so a reversed range becomes
  // empty.
  range.lower = std::clamp<std::int64_t>(range.lower, 0, length());
  range.upper = std::clamp<std::int64_t>(range.upper, range.lower, length());
  if (range.isEmpty() && units.empty()) return nullptr;

  Edit edit = editBefore(range, static_cast<std::int64_t>(units.size()));

  // Within the line last measured, its length changes by the bytes of the
  // units replaced and of one unit on either side (a surrogate pair the
  // edit splits or joins).
  const std::int64_t around = std::max<std::int64_t>(range.lower - 1, 0);
  std::optional<std::int64_t> measuredBytes;
  if (measured_ && measured_->line == edit.firstLine && edit.oldLastLine == edit.firstLine &&
      std::ranges::none_of(units, isBreak)) {
    // In "xabcy", measured at 5, replacing "ab" by "é" takes off the 4 bytes of "xabc", leaving 1;
    // the 4 bytes of "xéc" added below make 5 again. A line break next to the edit is counted both
    // times and cancels out.
    measuredBytes = measured_->utf8 - utf8LengthWithin(*text_, around, range.upper + 1);
  }

  // Taken before the text changes: shared, it makes the change leave the
  // old storage alone.
  auto [removedFrom, removedRange] =
      undo != nullptr ? removedUnits(text_, range)
                      : std::pair<std::shared_ptr<const std::u16string>, models::IndexRange>{};
  replaceText(range, units);
  lines_.replace(range, units);
  const std::int64_t newEnd = range.lower + edit.length;
  // newEnd is an offset in the new text, so this needs the index already updated.
  edit.newLastLine = lines_.lineContaining(newEnd);
  if (measuredBytes) {
    *measuredBytes += utf8LengthWithin(*text_, around, newEnd + 1);
    // The edit stayed within this line, so its number still holds and remeasured is not needed.
    measured_->utf8 = *measuredBytes;
    edit.longestLineUTF8 = *measuredBytes;
  } else {
    edit.longestLineUTF8 = longestLine(*text_, lines_, edit.firstLine, edit.newLastLine);
    remeasured(edit);
  }
  return finish(edit, std::move(removedFrom), removedRange, undo);
}

// Reads no member, just the snapshot, so it can run on a background thread while the output goes
// on changing. The range is clamped as in replace, which lets applyStaged compare the two.
MergeOutputText::Prepared MergeOutputText::prepare(std::shared_ptr<const std::u16string> snapshot,
                                                   std::int64_t version,
                                                   models::IndexRange range,
                                                   std::u16string units) {
  Prepared prepared;
  prepared.version = version;
  const auto n = static_cast<std::int64_t>(snapshot->size());
  range.lower = std::clamp<std::int64_t>(range.lower, 0, n);
  range.upper = std::clamp<std::int64_t>(range.upper, range.lower, n);
  prepared.range = range;
  // Taken before units is moved from below.
  prepared.length = static_cast<std::int64_t>(units.size());
  if (range.lower == 0 && range.upper == n) {
    prepared.text = std::make_shared<std::u16string>(std::move(units));
  } else {
    prepared.text = std::make_shared<std::u16string>();
    prepared.text->reserve(static_cast<std::size_t>(n - range.count() + prepared.length));
    prepared.text->append(*snapshot, 0, static_cast<std::size_t>(range.lower));
    prepared.text->append(units);
    prepared.text->append(*snapshot, static_cast<std::size_t>(range.upper));
    units = std::u16string();
  }
  prepared.lines = models::LineIndex(std::u16string_view(*prepared.text));
  // The old and the new text are the same before the range.
  prepared.firstLine = prepared.lines.lineContaining(range.lower);
  prepared.newLastLine = prepared.lines.lineContaining(range.lower + prepared.length);
  prepared.longestLineUTF8 =
      longestLine(*prepared.text, prepared.lines, prepared.firstLine, prepared.newLastLine);
  // Comes last because it gives up the snapshot, which the new text was built from. The removed
  // units are kept in any case: whether there is an undo manager is known only in apply.
  std::tie(prepared.removedFrom, prepared.removedRange) = removedUnits(std::move(snapshot), range);
  return prepared;
}

std::u16string_view MergeOutputText::Prepared::line(std::int64_t line) const noexcept {
  return text ? lineIn(*text, lines, line) : std::u16string_view();
}

// Swaps in a prepared text. The line numbers in it fit just the version it was made from, so any
// other version is refused, with nothing changed and *inverse left alone.
bool MergeOutputText::apply(Prepared prepared, models::UndoManager* undo,
                            std::shared_ptr<Inverse>* inverse) {
  if (prepared.version != version_ || !prepared.text) return false;
  // Reads the old text and index, so it must come before both are swapped.
  Edit edit = editBefore(prepared.range, prepared.length);
  // The text it replaces goes with the last holder: the undo, when it is
  // the units removed.
  text_ = std::move(prepared.text);
  lines_ = std::move(prepared.lines);
  edit.newLastLine = prepared.newLastLine;
  edit.longestLineUTF8 = prepared.longestLineUTF8;
  remeasured(edit);
  std::shared_ptr<Inverse> made =
      finish(edit, std::move(prepared.removedFrom), prepared.removedRange, undo);
  if (inverse) *inverse = std::move(made);
  return true;
}

// Does an undo with the text staged for it, if that still fits. False tells the undo handler to
// replace the units itself.
bool MergeOutputText::applyStaged(const Inverse& inverse, models::UndoManager* undo) {
  if (!staged_) return false;
  Prepared prepared = std::move(*staged_);
  // Used up whether it fits or not, so a stale text is not tried for a later undo.
  staged_.reset();
  models::IndexRange at = inverse.at;
  at.lower = std::clamp<std::int64_t>(at.lower, 0, length());
  at.upper = std::clamp<std::int64_t>(at.upper, at.lower, length());
  // The staged text must be for this version, this place and as many units as the inverse puts
  // back.
  if (prepared.version != version_ || prepared.range != at ||
      prepared.length != static_cast<std::int64_t>(inverse.removed().size())) {
    return false;
  }
  stagedTaken_ = apply(std::move(prepared), undo);
  return stagedTaken_;
}

// The common end of replace and apply, called once the text, index and measured line are all new.
std::shared_ptr<MergeOutputText::Inverse> MergeOutputText::finish(
    Edit& edit, std::shared_ptr<const std::u16string> removedFrom,
    models::IndexRange removedRange, models::UndoManager* undo) {
  edit.version = ++version_;
  std::shared_ptr<Inverse> inverse;
  if (undo != nullptr) {
    // The inverse covers the units now standing there: after [2, 5) is replaced by one unit it is
    // [2, 3), and putting the three removed units back there restores [2, 5).
    inverse = std::make_shared<Inverse>(
        Inverse{{edit.replaced.lower, edit.replaced.lower + edit.length}, std::move(removedFrom),
                removedRange});
    undo->registerUndo(
        this,
        [this, undo, inverse] {
          // Both ways register with the same undo manager again, so undoing leaves an inverse of
          // its own.
          if (!applyStaged(*inverse, undo)) replace(inverse->at, inverse->removed(), undo);
        },
        inverse);
  }
  // Called last, so that the listener finds the new text, version and undo entry in place.
  if (onReplaced) onReplaced(edit);
  return inverse;
}

}  // namespace tarvel::merge
