/*
 * Turns Qt key presses and input-method events into plain values that a text view acts on, and
 * works out where characters and words end in its text. A key press is matched against an ordered
 * list of bindings, and the result names an edit, a direction and whether the selection grows; the
 * caller then uses the step and range functions to find the new column. For the input method the
 * path runs both ways: the caret's line is cut to a window to answer queries, and incoming events
 * are decoded into a commit, a replaced range and composing text. Short lines and megabyte lines
 * share the same word rules, which differ in how far they may read. Nothing is kept between calls
 * except the composed line, which caches its last result.
 */
#include "app/views/text_editing.h"

#include <QGuiApplication>
#include <QInputMethod>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QKeySequence>
#include <QTextBoundaryFinder>
#include <QWidget>
#include <algorithm>
#include <limits>

#include "app/views/line_layout.h"
#include "app/views/long_line.h"

namespace tarvel::views {

// Positions and surrounding text are counted from the same `from`, so they must change together.
// With the caret at 5000 in a long line, `from` is 2952: the cursor is reported at 2048 and the
// surrounding text covers 2952 to 7048. An empty optional means the query is not about text and
// the view has to answer it itself.
std::optional<QVariant> caretLineQuery(Qt::InputMethodQuery query, const CaretLine& line) {
  const std::int64_t caret = std::clamp<std::int64_t>(line.caret, 0, line.text.size());
  // Without an anchor on this line the caret stands in for it, which makes the current selection
  // empty.
  const std::int64_t anchor =
      std::clamp<std::int64_t>(line.anchor.value_or(caret), 0, line.text.size());
  const std::int64_t from = std::max<std::int64_t>(0, caret - kSurroundingLimit);
  switch (query) {
    case Qt::ImCursorPosition:
      return int(caret - from);
    case Qt::ImAnchorPosition:
      return int(anchor - from);
    case Qt::ImSurroundingText:
      return line.text.mid(from, 2 * kSurroundingLimit);
    case Qt::ImCurrentSelection:
      return line.text.mid(std::min(anchor, caret),
                           std::max(anchor, caret) - std::min(anchor, caret));
    case Qt::ImTextBeforeCursor:
      return line.text.mid(from, caret - from);
    case Qt::ImTextAfterCursor:
      return line.text.mid(caret, kSurroundingLimit);
    case Qt::ImMaximumTextLength:
      // An invalid QVariant is still an answer, that no maximum is given, unlike the `nullopt`
      // below, which leaves the query unanswered.
      return QVariant();
    default:
      return std::nullopt;
  }
}

CaretLine caretLineAround(const LongText& text, std::int64_t caret,
                          std::optional<std::int64_t> anchor) {
  // An anchor far along the line is given at the edge of the window the
  // input method is shown: a selection of a whole line of 50 MB was copied
  // at every question it asked.
  if (anchor) anchor = std::clamp(*anchor, caret - kSurroundingLimit, caret + kSurroundingLimit);
  // The stretch starts a full window before the earlier of the two columns, so caretLineQuery can
  // cut its own window again without reaching the stretch's start too early. With the caret at
  // 10000 and the anchor at 1000, the anchor is moved to 7952 and `from` is 5904; the caret
  // becomes 4096 and the anchor 2048, and caretLineQuery then reports them as 2048 and 0.
  const std::int64_t from =
      std::max<std::int64_t>(0, std::min(caret, anchor.value_or(caret)) - kSurroundingLimit);
  const std::int64_t to = std::max(caret, anchor.value_or(caret)) + 2 * kSurroundingLimit;
  return {text.mid(from, to), caret - from,
          anchor ? std::optional<std::int64_t>(*anchor - from) : std::nullopt};
}

// The input method serves the focused widget, so an update from another view would make it ask
// again for nothing. The flags name what it should query anew; caretLineQuery answers them except
// the cursor rectangle, which depends on the view's geometry.
void caretLineChanged(const QWidget& view) {
  if (!view.hasFocus()) return;
  QGuiApplication::inputMethod()->update(Qt::ImCursorRectangle | Qt::ImCursorPosition |
                                         Qt::ImAnchorPosition | Qt::ImSurroundingText |
                                         Qt::ImCurrentSelection);
}

// The results are string literals: the caller may keep the pointer and frees nothing.
const char* routedCommand(EditKey key) {
  switch (key) {
    case EditKey::copy:
      return "copy";
    case EditKey::cut:
      return "cut";
    case EditKey::paste:
      return "paste";
    case EditKey::undo:
      return "undo";
    case EditKey::redo:
      return "redo";
    case EditKey::selectAll:
      return "selectAll";
    default:
      return nullptr;
  }
}

// The first match wins, so a new binding placed too early can hide a later one. An event that
// matches nothing comes back with `EditKey::none`.
KeyAction keyAction(const QKeyEvent& event) {
  using Key = QKeySequence::StandardKey;
  const auto is = [&event](Key key) { return event.matches(key); };
  const auto move = [](EditKey key, bool forward, bool extend) {
    return KeyAction{key, forward, extend, {}};
  };
  const auto plainKey = [](EditKey key) { return KeyAction{key, false, false, {}}; };
  // Keys of the numeric keypad carry an extra modifier; left in, it would make the exact
  // comparisons below fail for them, such as Enter on the keypad.
  const Qt::KeyboardModifiers modifiers = event.modifiers() & ~Qt::KeypadModifier;
  const bool plain = (modifiers & ~Qt::ShiftModifier) == Qt::NoModifier;
  const QString typed = event.text();
  // The order matters where bindings overlap: clipboard and undo first,
  // then the editing keys, then moves, and text last.
  if (is(Key::Copy)) return plainKey(EditKey::copy);
  if (is(Key::Cut)) return plainKey(EditKey::cut);
  if (is(Key::Paste)) return plainKey(EditKey::paste);
  if (is(Key::Undo)) return plainKey(EditKey::undo);
  if (is(Key::Redo)) return plainKey(EditKey::redo);
  if ((event.key() == Qt::Key_Return || event.key() == Qt::Key_Enter) && plain) {
    return plainKey(EditKey::newline);
  }
  // Qt reports Shift+Tab as Key_Backtab, which is matched further down. Ctrl+Tab is refused here,
  // and also by the modifier test for text, so it stays free for other uses.
  if (event.key() == Qt::Key_Tab && modifiers == Qt::NoModifier) return plainKey(EditKey::tab);
  // The design's Command+Backspace.
  if (event.key() == Qt::Key_Backspace && modifiers == Qt::ControlModifier) {
    // Qt reports Command as ControlModifier on macOS by default, so the one test covers
    // Command+Backspace there and Ctrl+Backspace elsewhere.
    return plainKey(EditKey::deleteToLineStart);
  }
  if (event.key() == Qt::Key_Backspace && plain) return plainKey(EditKey::deleteBackward);
  if (is(Key::Delete)) return plainKey(EditKey::deleteForward);
  if (is(Key::SelectAll)) return plainKey(EditKey::selectAll);
  if (is(Key::MoveToPreviousChar)) return move(EditKey::moveCharacter, false, false);
  if (is(Key::MoveToNextChar)) return move(EditKey::moveCharacter, true, false);
  if (is(Key::SelectPreviousChar)) return move(EditKey::moveCharacter, false, true);
  if (is(Key::SelectNextChar)) return move(EditKey::moveCharacter, true, true);
  if (is(Key::MoveToPreviousWord)) return move(EditKey::moveWord, false, false);
  if (is(Key::MoveToNextWord)) return move(EditKey::moveWord, true, false);
  if (is(Key::SelectPreviousWord)) return move(EditKey::moveWord, false, true);
  if (is(Key::SelectNextWord)) return move(EditKey::moveWord, true, true);
  if (is(Key::MoveToPreviousLine)) return move(EditKey::moveLine, false, false);
  if (is(Key::MoveToNextLine)) return move(EditKey::moveLine, true, false);
  if (is(Key::SelectPreviousLine)) return move(EditKey::moveLine, false, true);
  if (is(Key::SelectNextLine)) return move(EditKey::moveLine, true, true);
  if (is(Key::MoveToPreviousPage)) return move(EditKey::movePage, false, false);
  if (is(Key::MoveToNextPage)) return move(EditKey::movePage, true, false);
  if (is(Key::SelectPreviousPage)) return move(EditKey::movePage, false, true);
  if (is(Key::SelectNextPage)) return move(EditKey::movePage, true, true);
  // A block is a paragraph in Qt's terms; its edges are treated as the line's edges, so both
  // bindings give the same move.
  if (is(Key::MoveToStartOfLine) || is(Key::MoveToStartOfBlock)) {
    return move(EditKey::moveLineEdge, false, false);
  }
  if (is(Key::MoveToEndOfLine) || is(Key::MoveToEndOfBlock)) {
    return move(EditKey::moveLineEdge, true, false);
  }
  if (is(Key::SelectStartOfLine) || is(Key::SelectStartOfBlock)) {
    return move(EditKey::moveLineEdge, false, true);
  }
  if (is(Key::SelectEndOfLine) || is(Key::SelectEndOfBlock)) {
    return move(EditKey::moveLineEdge, true, true);
  }
  if (is(Key::MoveToStartOfDocument)) return move(EditKey::moveDocumentEdge, false, false);
  if (is(Key::MoveToEndOfDocument)) return move(EditKey::moveDocumentEdge, true, false);
  if (is(Key::SelectStartOfDocument)) return move(EditKey::moveDocumentEdge, false, true);
  if (is(Key::SelectEndOfDocument)) return move(EditKey::moveDocumentEdge, true, true);
  if (event.key() == Qt::Key_Backtab) return plainKey(EditKey::backtab);
  // The text test comes last because keys with other meanings can carry text too. Escape, for one,
  // arrives with a control character, which isTypedText refuses, so it ends as `none`.
  if (!typed.isEmpty() &&
      !(modifiers & (Qt::ControlModifier | Qt::MetaModifier | Qt::AltModifier)) &&
      isTypedText(typed)) {
    return KeyAction{EditKey::text, false, false, typed};
  }
  return {};
}

InputMethodInput decodeInputMethod(const QInputMethodEvent& event) {
  InputMethodInput input;
  input.commit = event.commitString();
  // An empty commit string with a replacement length is a pure deletion and still counts as a
  // commit.
  input.commits = !input.commit.isEmpty() || event.replacementLength() > 0;
  // A start of 0 with length 0 is Qt's default and leaves the range unset, so the commit goes to
  // the selection. A start of -3 with length 3 gives [-3, 0), the three units before the caret; a
  // nonzero start with length 0 gives an empty range away from the caret.
  if (input.commits && (event.replacementLength() > 0 || event.replacementStart() != 0)) {
    // Qt gives the range from the caret.
    input.replacement = models::IndexRange{event.replacementStart(),
                                           event.replacementStart() + event.replacementLength()};
  }
  input.preedit = event.preeditString();
  // The cursor stands at the end of the composing text unless a Cursor attribute places it
  // elsewhere.
  input.preeditCursor = input.preedit.size();
  for (const QInputMethodEvent::Attribute& attribute : event.attributes()) {
    if (attribute.type == QInputMethodEvent::Cursor) input.preeditCursor = attribute.start;
  }
  return input;
}

bool isTypedText(QStringView text) noexcept {
  for (qsizetype i = 0; i < text.size(); ++i) {
    const char16_t unit = text[i].unicode();
    char32_t c = unit;
    // A pair is joined before its category is read, and the extra step of `i` keeps its low half
    // from being taken for an unpaired one. Joiners and variation selectors are not in the control
    // category, so they pass the test below.
    if (QChar::isHighSurrogate(unit) && i + 1 < text.size() &&
        QChar::isLowSurrogate(text[i + 1].unicode())) {
      c = QChar::surrogateToUcs4(unit, text[i + 1].unicode());
      ++i;
    } else if (QChar::isSurrogate(unit)) {
      return false;
    }
    if (QChar::category(c) == QChar::Other_Control) return false;
  }
  return true;
}

std::int64_t characterStep(QStringView text, std::int64_t index, bool forward) {
  // Clusters are short: a window beside the index is enough, and keeps a
  // line of megabytes from being segmented whole for one step. A cluster
  // of more code points than the grid keeps together is stepped through by
  // the pieces it is drawn and hit in.
  constexpr std::int64_t kWindow = 64;
  const std::int64_t n = text.size();
  index = std::clamp<std::int64_t>(index, 0, n);
  if (!forward) {
    if (index == 0) return 0;
    const std::int64_t base = std::max<std::int64_t>(0, index - kWindow);
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text.mid(base, index - base));
    finder.toEnd();
    // The finder gives -1 when it has no boundary to go back to; the window's start is used then.
    const std::int64_t previous = base + std::max<qsizetype>(finder.toPreviousBoundary(), 0);
    // The cluster is searched from the end nearest `index`, so a cluster drawn in several pieces
    // is left one piece at a time.
    for (std::int64_t i = index - 1; i > previous; --i) {
      if (startsClusterPiece(text, i)) return i;
    }
    return previous;
  }
  if (index == n) return n;
  const std::int64_t end = std::min(n, index + kWindow);
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text.mid(index, end - index));
  const qsizetype found = finder.toNextBoundary();
  // At least one unit is always crossed before the text's end, so a caller that steps in a loop
  // makes progress.
  const std::int64_t next = index + (found > 0 ? found : 1);
  for (std::int64_t i = index + 1; i < next; ++i) {
    if (startsClusterPiece(text, i)) return i;
  }
  return next;
}

// Both halves of a surrogate pair count as word characters, so a change of kind never falls inside
// a pair.
bool isWordCharacter(QChar c) noexcept {
  return c.isLetterOrNumber() || c == u'_' || c.isSurrogate();
}

namespace {

// The word rules over any text that gives its units by index, reading no
// further than `limit` units from the index either way: a run longer than
// that ends there (never inside a surrogate pair).
template <typename Text>
models::IndexRange wordRangeOf(const Text& text, std::int64_t index, std::int64_t limit) {
  // Everything that is not a word character forms one kind, blanks and punctuation together: in
  // "foo, bar" index 3 gives [3, 5), the comma with the space.
  const std::int64_t n = text.size();
  if (index < 0 || index >= n) return {index, index};
  const auto wordAt = [&text](std::int64_t i) { return isWordCharacter(QChar(text.at(i))); };
  const bool word = wordAt(index);
  std::int64_t start = index;
  std::int64_t end = index + 1;
  while (start > 0 && index - start < limit && wordAt(start - 1) == word) --start;
  while (end < n && end - index < limit && wordAt(end) == word) ++end;
  const auto pairAt = [&text](std::int64_t i) {
    return QChar(text.at(i)).isLowSurrogate() && QChar(text.at(i - 1)).isHighSurrogate();
  };
  // The two halves are of the same kind, so a run can end between them only where `limit` stopped
  // it. Each end then moves outward by one unit, which may exceed the limit by one.
  if (start > 0 && pairAt(start)) --start;
  if (end < n && pairAt(end)) ++end;
  return {start, end};
}

template <typename Text>
std::optional<std::int64_t> wordStepOf(const Text& text, std::int64_t column, bool forward,
                                       std::int64_t limit) {
  const std::int64_t len = text.size();
  const auto blank = [&text](std::int64_t i) {
    const QChar c(text.at(i));
    return c == u' ' || c == u'\t';
  };
  if (!forward) {
    if (column <= 0) return std::nullopt;
    const std::int64_t from = std::min(column, len);
    std::int64_t i = from - 1;
    // Blanks are skipped before the run is taken. In "foo, bar" a step back from 8 lands on 5, and
    // the next skips the space and lands on 3, before the comma.
    while (i >= 0 && blank(i)) {
      // A long stretch of blanks ends the step after `limit` units; the next step goes on from
      // there.
      if (from - i >= limit) return i;
      --i;
    }
    return i < 0 ? 0 : wordRangeOf(text, i, limit).lower;
  }
  if (column >= len) return std::nullopt;
  const std::int64_t from = std::max<std::int64_t>(column, 0);
  std::int64_t i = from;
  while (i < len && blank(i)) {
    if (i - from >= limit) return i;
    ++i;
  }
  // Blanks up to the line's end take the step to the end itself; `nullopt` is kept for a column
  // already there.
  return i >= len ? len : wordRangeOf(text, i, limit).upper;
}

// No distance within a text reaches this value, so the limit tests never stop a run.
constexpr std::int64_t kUnlimited = std::numeric_limits<std::int64_t>::max();

}  // namespace

models::IndexRange wordRange(const QString& text, std::int64_t index) {
  return wordRangeOf(text, index, kUnlimited);
}

std::optional<std::int64_t> wordStep(const QString& text, std::int64_t column, bool forward) {
  return wordStepOf(text, column, forward, kUnlimited);
}

// In one very long word, index 100000 gives [83616, 116384): up to 16384 units to each side, not
// the whole word.
models::IndexRange wordRange(const LongText& text, std::int64_t index) {
  return wordRangeOf(text, index, kLongWordLimit);
}

std::optional<std::int64_t> wordStep(const LongText& text, std::int64_t column, bool forward) {
  return wordStepOf(text, column, forward, kLongWordLimit);
}

const std::shared_ptr<const LongText>& ComposedLongLine::text(std::shared_ptr<const LongText> base,
                                                             std::int64_t column,
                                                             const QString& composing) {
  column = std::clamp<std::int64_t>(column, 0, base->size());
  // Texts are compared by pointer, not by content, so a base must not be altered in place. Holding
  // `base_` also keeps the old text alive, so a new one cannot appear at its address and be
  // mistaken for it. The column is clamped before the comparison, so columns past the end share
  // one result. `base` must not be null, and the returned reference follows the member: a later
  // call with other arguments changes what it refers to.
  if (!text_ || base_ != base || column_ != column || composing_ != composing) {
    text_ = base->replaced(column, column, composing);
    base_ = std::move(base);
    column_ = column;
    composing_ = composing;
  }
  return text_;
}

std::int64_t characterStep(const LongText& text, std::int64_t index, bool forward) {
  // characterStep reads no further than this on either side, and a place
  // it looks at depends on no more units before it.
  constexpr std::int64_t kAround = 64 + cellsContext;
  index = std::clamp<std::int64_t>(index, 0, text.size());
  // The window holds 64 units for the step plus `cellsContext` more, so the piece test still sees
  // the units it depends on at the far edge of a step back. The step is taken in the window's own
  // columns, and `from` is added to return to the line's.
  const std::int64_t from = std::max<std::int64_t>(0, index - kAround);
  QString scratch;
  const QStringView around = text.view(from, std::min(text.size(), index + kAround), scratch);
  return from + characterStep(around, index - from, forward);
}

}  // namespace tarvel::views
