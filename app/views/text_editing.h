// The editing core that every editable text view of the application shares:
// what a key press asks of the view, what an input-method event brings, and
// where words begin and end. The views themselves keep their own text,
// caret and undo; these functions only read events and strings, so the text
// pane of a comparison and the merge output answer the same keys the same
// way.
//
// Columns and offsets are UTF-16 code units. Main thread only (key
// bindings come from the platform theme).
#pragma once

#include <QString>
#include <QVariant>
#include <cstdint>
#include <memory>
#include <optional>

#include "app/models/text/index_range.h"

class QKeyEvent;
class QInputMethodEvent;
class QWidget;

namespace tarvel::views {

class LongText;

enum class EditKey : std::uint8_t {
  none,  // not an editing key: the view passes the event on
  copy,
  cut,
  paste,
  undo,
  redo,
  selectAll,
  newline,            // Return or Enter, with or without Shift
  tab,                // Tab without modifiers
  backtab,            // Shift+Tab
  deleteBackward,     // Backspace (Shift allowed)
  deleteForward,      // Delete
  deleteToLineStart,  // Ctrl+Backspace
  moveCharacter,
  moveWord,
  moveLine,
  movePage,
  moveLineEdge,
  moveDocumentEdge,
  text,  // printable text, in `KeyAction::text`
};

struct KeyAction {
  EditKey key = EditKey::none;
  // Moves: towards the end of the text.
  bool forward = false;
  // Moves: the selection grows instead of collapsing.
  bool extend = false;
  // `text`: what the key types.
  QString text;
};

// The editing meaning of a key press, by the platform's standard bindings
// first, then the keys every editor has, then printable text (Alt Gr
// combinations included; Ctrl, Meta and Alt chords type nothing).
KeyAction keyAction(const QKeyEvent& event);

// What the input method is told of the caret's line. Very long lines are cut
// to a window of this many UTF-16 units on each side of the caret, so a line
// of megabytes is not copied for every query.
inline constexpr std::int64_t kSurroundingLimit = 2048;

struct CaretLine {
  QString text;
  std::int64_t caret = 0;
  // The anchor's column when the anchor is on the caret's line.
  std::optional<std::int64_t> anchor;
};

// The answer to the input method's queries about the text around the caret
// (positions, surrounding text, selection, text before and after); none for
// other queries.
std::optional<QVariant> caretLineQuery(Qt::InputMethodQuery query, const CaretLine& line);
// The caret's line of megabytes read by pieces, as the queries read it: the
// stretch from a window before the caret (or the anchor, when before it) to
// one after, with the columns counted from the stretch's start.
CaretLine caretLineAround(const LongText& text, std::int64_t caret,
                          std::optional<std::int64_t> anchor);

// Tells the input method that the caret, the selection or the text around
// them changed in `view`, when it has the focus.
void caretLineChanged(const QWidget& view);

// The window command a key sends through the router (copy, cut, paste, undo,
// redo, select all), so that the menus' enabling and the window's own
// handling apply; null for the keys a view handles itself.
const char* routedCommand(EditKey key);

// An input-method event, decoded.
struct InputMethodInput {
  // Text to commit; may be empty while `replacement` still removes text.
  QString commit;
  // What the commit replaces, as UTF-16 offsets from the caret (the start
  // may be negative); none for the selection.
  std::optional<models::IndexRange> replacement;
  bool commits = false;
  // The new composing text (empty: the composition ends) and its cursor.
  QString preedit;
  std::int64_t preeditCursor = 0;
};
InputMethodInput decodeInputMethod(const QInputMethodEvent& event);

// Whether a key's text is something to type: no control characters and no
// unpaired surrogate. Judged by code points, so a character beyond the basic
// plane (an emoji, CJK Extension B) is typed whole, and so are the joiners,
// variation selectors and tags that emoji sequences are built of.
bool isTypedText(QStringView text) noexcept;

// The column one user-perceived character (a grapheme cluster: a surrogate
// pair, a letter with its combining marks, an emoji sequence, a flag) before
// or after `index` in `text`; `index` itself at the text's start or end.
std::int64_t characterStep(QStringView text, std::int64_t index, bool forward);

// Whether a character belongs to a word: letters, digits, the underscore
// and surrogates.
bool isWordCharacter(QChar c) noexcept;
// The run around `index` of word characters or of other characters, as
// [start, end); [index, index) outside the text.
models::IndexRange wordRange(const QString& text, std::int64_t index);
// Where a word step from `column` lands within `text` (a line): backward
// to the start of the word before it, forward to the end of the word after
// it, blanks skipped. None at the line's start (backward) or end (forward):
// the step goes on into the neighbouring line.
std::optional<std::int64_t> wordStep(const QString& text, std::int64_t column, bool forward);
// The same for a line of megabytes read by pieces: only those around the
// index and the runs crossed are read, and no more than `kLongWordLimit`
// units of a run either way: a run without a break (a line of one word, of
// blanks) is crossed that far at a time, the pieces beyond unread.
inline constexpr std::int64_t kLongWordLimit = 16 * 1024;
std::int64_t characterStep(const LongText& text, std::int64_t index, bool forward);
models::IndexRange wordRange(const LongText& text, std::int64_t index);
std::optional<std::int64_t> wordStep(const LongText& text, std::int64_t column, bool forward);

// A line of megabytes as it reads while the input method composes in it:
// a version of its text with the composing text at a column, the piece
// there made anew and the others shared. Made once for each text, column
// and composing text, however often a paint asks for it.
class ComposedLongLine {
 public:
  const std::shared_ptr<const LongText>& text(std::shared_ptr<const LongText> base,
                                              std::int64_t column, const QString& composing);

 private:
  std::shared_ptr<const LongText> base_;
  std::int64_t column_ = 0;
  QString composing_;
  std::shared_ptr<const LongText> text_;
};

}  // namespace tarvel::views
