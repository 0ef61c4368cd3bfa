// The merge output of the merge window: a scroll area whose viewport draws
// the visible lines of the output text, with a line-number ruler fixed at
// its left. Behind the text every changed region of the output is painted
// in its colour (the columns' colours: blue, purple, teal, red or green),
// an empty region as a bar on its line boundary, and the current conflict
// gets an edge above and below; the ruler puts a marker bar beside every
// changed region. Every line is `lineHeight` tall and lines never wrap, so
// line n lies at y = n × lineHeight and positions convert between output
// lines and rows of the columns by multiplication.
//
// The view shows a caret and a selection (UTF-16 offsets into the output),
// set by the mouse, the keys of the shared editing core (Shift extends) and
// its owner, and answers copy, cut, paste and select all. Typing, deleting,
// line breaks, tabs, pasting and the input method's committed text are
// handed to the source as edits of a range; the source changes the text
// (with its undo step) and then tells the view. The input method's
// composing text is shown at the caret but is not in the text until it is
// committed.
//
// Everything it shows comes from its source, which it does not own; without
// a source it paints only its background. Main thread only.
#pragma once

#include <qcoro/qcorotask.h>

#include <QAbstractScrollArea>
#include <QWidget>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/merge/merge_output_text.h"
#include "app/models/merge/conflict_tracker.h"
#include "app/models/merge/syntax_highlight_state.h"
#include "app/models/text/index_range.h"
#include "app/models/text/text_buffer.h"
#include "app/shell/command.h"
#include "app/views/editor_metrics.h"
#include "app/views/long_line.h"
#include "app/views/text_editing.h"
#include "app/views/waiting_input.h"

namespace tarvel::views {
class DiffDocumentView;
class LineCache;
class LaidOutLine;
struct LayoutCounters;
}  // namespace tarvel::views

namespace tarvel::merge {

class MergeLineNumberRuler;

// What the output view and its ruler read of the window.
class MergeOutputSource {
 public:
  virtual ~MergeOutputSource() = default;
  virtual const MergeOutputText& outputText() const = 0;
  // The tracker's regions; empty without an output state.
  virtual const std::vector<models::ConflictTracker::Region>& outputRegions() const = 0;
  virtual std::optional<std::int64_t> currentConflict() const = 0;
  // The highlight runs of one output line; none while highlighting is off.
  virtual models::SyntaxRuns outputTokens(std::int64_t line) const = 0;
  // The caret or the selection moved.
  virtual void outputSelectionDidChange() = 0;
  // The user's edit: `range` becomes `text`. `typing` marks typed text
  // without line breaks, which may join the typing run before it. The
  // source puts the caret after the new text.
  virtual void editOutput(models::IndexRange range, std::u16string text, bool typing) = 0;
  // An edit made ready in the background (a large paste, a key over a
  // large selection), applied as one edit as `editOutput` applies one;
  // false, changing nothing, when the output changed after it was
  // prepared.
  virtual bool editOutput(MergeOutputText::Prepared prepared, bool typing) = 0;
  // The input line an output line still is, byte for byte, where the source
  // knows it: a long line is then read from the input's bytes by pieces
  // instead of being copied from the output.
  struct InputLine {
    const models::TextBuffer* buffer = nullptr;
    std::int64_t line = 0;
  };
  virtual std::optional<InputLine> unchangedInputLine(std::int64_t) const { return std::nullopt; }
};

// A region's output lines [first, end): the line holding its start, and
// one past the line holding its last unit (end = first when it is empty).
models::IndexRange outputLinesOf(const models::ConflictTracker::Region& region,
                                 const MergeOutputText& text);
// The first region whose range ends at or after `offset` (clamped to the
// last region); 0 without regions.
std::size_t firstRegionEndingAtOrAfter(const std::vector<models::ConflictTracker::Region>& regions,
                                       std::int64_t offset);

class MergeOutputView final : public QAbstractScrollArea, public shell::CommandResponder {
  Q_OBJECT

 public:
  // The gap before the first character.
  static constexpr double kPadding = 6;
  static constexpr std::size_t kCacheLimit = 6000;

  explicit MergeOutputView(MergeOutputSource* source, views::EditorMetrics metrics,
                           QWidget* parent = nullptr);
  ~MergeOutputView() override;

  void setSource(MergeOutputSource* source) noexcept;
  MergeOutputSource* source() const noexcept { return source_; }
  MergeLineNumberRuler* ruler() const noexcept { return ruler_; }
  const views::EditorMetrics& metrics() const noexcept { return metrics_; }
  void apply(const views::EditorMetrics& metrics);

  // Sizes the content: at least `maxColumns` character widths plus the
  // padding on both sides and 40 pixels, and one line height per line.
  void updateContentSize(std::int64_t maxColumns);
  // After the text changed: cached line layouts are stale, the caret is
  // clamped, the ruler's width follows the line count.
  void textDidChange();
  // The text has just taken `edit` (called before anything reads it): a
  // long line the edit stays within takes it in its converted text in
  // place; the other long lines follow or go.
  void noteEdit(const MergeOutputText::Edit& edit);
  // A line's text; a line longer than a layout window is read whole from
  // the pieces longText holds.
  QString lineText(std::int64_t line) const;
  // A line longer than a layout window, read by pieces from the input line
  // it still is, else copied once per version of the output into pieces;
  // edits replace them one at a time. Shared with the line cache; none for
  // other lines.
  std::shared_ptr<const views::LongText> longText(std::int64_t line) const;
  // Long lines copied whole from the output so far.
  std::int64_t longLinesConverted() const noexcept { return longLinesConverted_; }
  // What the pieces of long lines read from the inputs converted.
  const views::LongText::Tally& longLineTally() const noexcept { return *longTally_; }
  const views::LayoutCounters& lineCacheCounters() const;

  // The selection as [lower, upper) and its ends; the caret is the moving
  // end.
  models::IndexRange selection() const noexcept;
  std::int64_t caret() const noexcept { return caret_; }
  std::int64_t anchor() const noexcept { return anchor_; }
  // Sets anchor and caret (clamped) without scrolling; tells the source.
  void setSelection(std::int64_t anchor, std::int64_t caret);

  QPointF scrollOrigin() const;
  void setScrollOrigin(QPointF origin);
  double documentHeight() const;
  double visibleHeight() const;
  // The offset under a viewport point.
  std::int64_t offsetAt(QPointF viewportPoint);
  // The line under a viewport point and the x within it: where a click
  // is aimed, kept as such while it waits (a scroll before its turn does
  // not move it).
  struct Place {
    std::int64_t line = 0;
    double x = 0;
  };
  Place placeAt(QPointF viewportPoint) const;
  std::int64_t offsetAt(Place place);
  // Where an offset's caret is drawn, in content coordinates (x from the
  // content's left edge, y the top of its line).
  QPointF caretPoint(std::int64_t offset);
  // Scrolls as little as needed to show the caret.
  void revealCaret();
  // Whether the caret's line lies within the viewport's height.
  bool caretLineInView();

  // --- Editing, through the source.

  // The input method's composing text at the caret, and its cursor.
  struct Marked {
    QString text;
    std::int64_t cursor = 0;
  };
  const std::optional<Marked>& marked() const noexcept { return marked_; }
  // Typed or committed text over the selection.
  void insertText(const QString& text);
  void deleteCharacter(bool forward);
  void deleteToLineStart();
  void cut();
  // The clipboard's text over the selection. A large text (or one still
  // being copied) is converted on the background pool and applied as one
  // edit on a later turn; the view is busy meanwhile.
  void paste();
  // A paste is being prepared: the view shows that it works, and the keys,
  // input-method events and commands that arrive meanwhile wait in
  // `waitingInput` until the paste has been applied.
  bool preparingPaste() const noexcept { return preparingPaste_; }
  // Where input waits behind an edit being made; the window's undo, redo
  // and saves wait there too.
  const std::shared_ptr<views::WaitingInput>& waitingInput() const noexcept { return waiting_; }
  // Prepares on the background pool the replacement that an undo or redo
  // entry will make (`inverse` put back into the output as it is now), the
  // view busy as for a paste; then `land` gets it, unless the output
  // changed meanwhile (a beep). `land` answers whether it was taken in.
  void prepareReplay(std::shared_ptr<const MergeOutputText::Inverse> inverse,
                     std::move_only_function<bool(MergeOutputText::Prepared)> land);
  // Ends a composition before the caret or the text changes otherwise: the
  // input method is asked to commit, else the composing text is committed
  // here.
  void commitComposition();
  QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;

  // copy, cut, paste, selectAll.
  bool respondsTo(const shell::Command& command) const override;
  shell::Verdict validateCommand(const shell::Command& command,
                                 std::optional<bool>& checked) override;
  void performCommand(const shell::Command& command) override;

 signals:
  void scrolled();
  // The view began or ended preparing a paste.
  void busyChanged();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void inputMethodEvent(QInputMethodEvent* event) override;
  bool focusNextPrevChild(bool next) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void changeEvent(QEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;


 public:
  // The line as the output draws and measures it.
  std::shared_ptr<const views::LaidOutLine> laidOut(std::int64_t line);

 private:
  void moveCaret(std::int64_t offset, bool extend);
  // A click, and a double click's word, at a place given earlier.
  void pressAt(Place place, bool extend);
  void selectWordAt(Place place);
  // Every edit of the view goes to the source through here: refused (a
  // beep) while a paste is being prepared. Text typed over a large
  // selection is prepared in the background as a paste is.
  void edit(models::IndexRange range, std::u16string text, bool typing);
  // Waits for the clipboard's text, converts it off the main thread and
  // pastes it over the selection the command was given with, unless the
  // output changed meanwhile.
  QCoro::Task<> pasteInBackground();
  // `text` over `range` of the output as `snapshot` holds it at `version`,
  // prepared off the main thread, the view busy meanwhile, and applied as
  // one edit (which typing that goes on joins, with `typing`) unless the
  // output changed since.
  QCoro::Task<> editInBackground(models::IndexRange range, std::int64_t version,
                                 std::shared_ptr<const std::u16string> snapshot, QString text,
                                 bool typing);
  QCoro::Task<> replayInBackground(std::shared_ptr<const MergeOutputText::Inverse> inverse,
                                   std::move_only_function<bool(MergeOutputText::Prepared)> land);
  void setPreparingPaste(bool preparing);
  bool preparingPaste_ = false;
  std::shared_ptr<views::WaitingInput> waiting_;
  // The caret line's text with the composing text in it.
  QString composedLine() const;
  // One user-perceived character (grapheme cluster) before or after.
  std::int64_t characterStep(std::int64_t offset, bool forward) const;
  void updateInputMethod();
  void rebuildLook();
  void placeRuler();

  // The converted text of a long line for one version of the output, and
  // the runs its layout was taken with.
  struct LongLine {
    std::int64_t line = 0;
    std::int64_t version = 0;
    views::LongLineText converted;
    models::SyntaxRuns tokens;
  };
  LongLine* longLine(std::int64_t line) const;
  // A long line a paste made, converted where the paste was prepared: the
  // line of that version is then drawn without converting it here.
  struct ConvertedAhead {
    std::int64_t line = 0;
    std::int64_t version = 0;
    std::shared_ptr<const views::LongText> text;
    bool tabs = true;
  };
  // Drops every long line's record, the cache letting go of their texts.
  void forgetLongLines();
  // A replacement prepared from `snapshot` (the output at `version`), with
  // the long lines at its ends converted for the version after it: made
  // on any thread.
  using ReadyEdit = std::pair<MergeOutputText::Prepared, std::vector<ConvertedAhead>>;
  static ReadyEdit prepareEdit(std::shared_ptr<const std::u16string> snapshot,
                               std::int64_t version, models::IndexRange range,
                               std::u16string units);

  MergeOutputSource* source_;
  views::EditorMetrics metrics_;
  std::unique_ptr<views::DiffDocumentView> document_;
  std::unique_ptr<views::LineCache> lineCache_;
  MergeLineNumberRuler* ruler_;
  std::int64_t anchor_ = 0;
  std::int64_t caret_ = 0;
  std::int64_t maxColumns_ = 0;
  std::optional<Marked> marked_;
  // A handful at most: the lines on screen and the caret's.
  mutable std::vector<LongLine> longLines_;
  mutable std::int64_t longLinesConverted_ = 0;
  mutable std::vector<ConvertedAhead> convertedAhead_;
  views::ComposedLongLine composedLong_;
  std::shared_ptr<views::LongText::Tally> longTally_ = std::make_shared<views::LongText::Tally>();
  // Counts the pieces of a line of megabytes off the main thread (see
  // views::LongText::Index), from the input's bytes `owner` keeps when the
  // text is read from them; cancelled when the view goes.
  void countPieces(const views::LongText& text, std::shared_ptr<const void> owner = nullptr,
                   std::string_view bytes = {}) const;
  std::shared_ptr<api::CancelToken> counting_ = api::CancelToken::create();
};

// The line numbers of the output, at the left of its viewport, with a
// marker bar beside each changed region.
class MergeLineNumberRuler final : public QWidget {
 public:
  explicit MergeLineNumberRuler(MergeOutputView* view);

  // ceil(charWidth × max(3, digits of the line count) + 20).
  static double thicknessFor(std::int64_t lineCount, double charWidth) noexcept;
  int thickness() const noexcept { return thickness_; }
  // Takes the width for a line count; answers whether it changed.
  bool updateThickness(std::int64_t lineCount);
  void clearCache();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  MergeOutputView* view_;
  int thickness_ = 0;
  std::unique_ptr<views::LineCache> labels_;
};

}  // namespace tarvel::merge
