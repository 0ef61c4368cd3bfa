// One side of a text comparison: a scroll area whose viewport draws the
// visible display rows of that side straight from the window's
// `TextCompareModel` and shared `ViewState`, with the line-number gutter
// fixed at the left. Nothing is as large as the document: its size lives in
// a `DiffDocumentView` (the scroll bars' ranges), and each paint lays out
// only the rows it meets, through a cache of laid-out lines keyed by their
// content (text, style, tokens), so scrolling back costs lookups.
//
// Both panes of a window read the same display map and row heights, so a
// display row has the same document y on both sides; the window keeps them
// together by copying one pane's `scrollOffset()` to the other on
// `scrolled`.
//
// Positions are `TextPosition`s of this side: a 0-based line and a UTF-16
// column. x offsets from `location` and `column` are measured from the start
// of a visual line of text (not from the pane's edge); y values are document
// coordinates unless a name says "pane".
//
// The pane answers the commands `copy`, `cut`, `paste` and `selectAll` of
// the command router while it has focus. Typing, deleting, line breaks,
// tabs, pasting and the input method's composing text (`marked`, shown at
// the caret but not in the buffer until committed) all become edits through
// one path, `replace`, which hands them to the model and registers the edit
// that undoes it with the window's undo history. Each key, input-method or
// command event is one undo group; consecutive typing is joined into one
// undo step by hand.
//
// Holds the model and the view state strongly; the window controller owns
// the panes. Main thread only. Not copyable.
#pragma once

#include <qcoro/qcorotask.h>

#include <QAbstractScrollArea>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "app/models/json/uuid.h"
#include "app/models/merge/syntax_highlight_state.h"
#include "app/models/merge/undo_manager.h"
#include "app/models/text/display_map.h"
#include "app/models/text/index_range.h"
#include "app/models/text/text_buffer.h"
#include "app/platform/notifier.h"
#include "app/shell/command.h"
#include "app/text/pane_geometry.h"
#include "app/views/editor_metrics.h"
#include "app/views/long_line.h"
#include "app/views/text_editing.h"
#include "app/views/waiting_input.h"
#include "engine-interface/api/records.h"

class QTimer;

namespace tarvel::models {
class ViewState;
class RowMap;
class WrappedLine;
struct WrapReach;
}  // namespace tarvel::models

namespace tarvel::views {
class DiffDocumentView;
class LaidOutLine;
class LineCache;
class DetachedJob;
struct LayoutCounters;
}  // namespace tarvel::views

namespace tarvel::text {

class TextCompareModel;
using views::DiffDocumentView;
using views::LaidOutLine;
using views::LineCache;

namespace internal {
class CaretIndicator;
}

class DiffPaneView final : public QAbstractScrollArea,
                           public shell::CommandResponder,
                           public views::FocusInTurn {
  Q_OBJECT

 public:
  using Side = api::Side;
  using TextPosition = models::TextPosition;

  // The input method's composing text, shown at the caret but not yet in
  // the buffer; its selection in UTF-16 offsets within `text`.
  struct Marked {
    QString text;
    std::int64_t selectionStart = 0;
    std::int64_t selectionLength = 0;
    friend bool operator==(const Marked&, const Marked&) = default;
  };

  // Where a column is drawn: its x from the start of its visual line, the
  // document y of that visual line and the visual line's index.
  struct Location {
    double x = 0;
    double y = 0;
    std::int64_t segment = 0;
    friend bool operator==(const Location&, const Location&) = default;
  };

  // The line a display row leads to for the caret: `exact` where the x of a
  // click chooses the column, `endOfLine` for the blank half of a one-sided
  // row (the caret goes to the end of the line above the gap).
  enum class Placement : std::uint8_t { exact, endOfLine };
  struct LineHit {
    std::int64_t line = 0;
    Placement placement = Placement::exact;
    friend bool operator==(const LineHit&, const LineHit&) = default;
  };

  // Line styles: the font and colour a laid-out line is built with.
  enum Style : std::uint8_t {
    textStyle = 0,         // text colour, editor font; all geometry uses it
    unimportantStyle = 1,  // text of rows whose difference is unimportant
    gutterStyle = 2,       // line numbers and the fold mark
    bandStyle = 3,         // label of a collapsed band
    pillStyle = 4,         // label of a line-ending pill
  };

  // What painting cost, added up since the pane was made; tests read the
  // difference across one paint.
  struct DrawCounters {
    std::int64_t paints = 0;
    std::int64_t rowsPainted = 0;        // display rows visited by paints
    std::int64_t layoutsBuilt = 0;       // line layouts made (cache misses)
    std::int64_t charactersLaidOut = 0;  // UTF-16 units those layouts held
    std::int64_t unitsDrawn = 0;         // UTF-16 units of the stretches drawn
  };

  DiffPaneView(Side side, std::shared_ptr<TextCompareModel> model,
               std::shared_ptr<models::ViewState> state, QWidget* parent = nullptr);
  ~DiffPaneView() override;
  DiffPaneView(const DiffPaneView&) = delete;
  DiffPaneView& operator=(const DiffPaneView&) = delete;

  Side side() const noexcept { return side_; }
  const std::shared_ptr<TextCompareModel>& model() const noexcept { return model_; }
  const std::shared_ptr<models::ViewState>& state() const noexcept { return state_; }
  const views::EditorMetrics& metrics() const noexcept { return metrics_; }
  double gutterWidth() const noexcept { return gutterWidth_; }
  static constexpr double textInset = PaneGeometry::textInset;

  // --- Set-up and size.

  // Puts the pane into `container` (added to its layout when it has one),
  // makes its document and starts following its viewport. Scroll bars show
  // as needed, no frame. A pane shows nothing useful before this.
  void install(QWidget* container);
  bool isInstalled() const noexcept { return document_ != nullptr; }
  // Adopts the current editor metrics when they changed: empties the
  // caches, forgets `preferredX` and updates the content size.
  void refreshMetrics();
  // Recomputes the gutter width and the document size after the row map,
  // the display map, the row heights, the wrap columns or the text changed;
  // clamps the caret and anchor into the buffer. Without `repaint` the
  // caller decides whether the text is drawn again.
  void updateContentSize(bool repaint = true);
  // After the viewport's size changed: redraws (unless not `repaint`), and
  // reports a new width through `onWidthChanged`.
  void followClipView(bool repaint = true);
  // Height of the whole content (at least the viewport's); 0 when not
  // installed.
  double documentHeight() const;
  // The whole document: the content, and at least the viewport; (0, 0)
  // when not installed.
  QSizeF documentSize() const;
  const DiffDocumentView* document() const noexcept { return document_.get(); }

  // --- Scrolling (pixels; the content point at the viewport's top left).

  QPointF scrollOffset() const;
  // Clamped into the scroll range. Emits `scrolled` when it moved.
  void setScrollOffset(QPointF offset);
  // The visible part of the document, in document coordinates.
  QRectF visibleDocumentRect() const;

  // --- Geometry.

  PaneGeometry geometry() const;
  // The soft-wrap breaks of a line of this side: ascending UTF-16 offsets
  // at which its visual lines start, always beginning with 0; [0] without
  // soft wrap, past the end and while the side loads. `rowStarts` shares
  // them (a line of megabytes has hundreds of thousands), `wrapBreaks`
  // copies them.
  using Breaks = std::shared_ptr<const std::vector<std::int64_t>>;
  Breaks rowStarts(std::int64_t line);
  std::vector<std::int64_t> wrapBreaks(std::int64_t line) { return *rowStarts(line); }
  static std::int64_t segmentIndex(std::int64_t column,
                                   const std::vector<std::int64_t>& breaks) noexcept {
    return PaneGeometry::segmentIndex(column, breaks);
  }
  std::int64_t displayRow(double y) const;
  ScrollAnchor scrollAnchor(double y) const;
  double yForScrollAnchor(double anchor) const;
  Location location(std::int64_t line, std::int64_t column);
  // The UTF-16 column at x (from the start of the visual line) on a visual
  // line; left of the text its first column, past its end its end offset.
  std::int64_t column(std::int64_t line, std::int64_t segment, double x);
  // The caret line's text with the composing text inserted.
  QString composedLine() const;
  // The same for a line longer than a layout window, as a version of its
  // text read by pieces (the piece at the caret made anew, the others
  // shared); none for a shorter line or while nothing is composed.
  std::shared_ptr<const views::LongText> composedLongText() const;
  // The document point of a point in the viewport.
  QPointF documentPoint(QPointF viewportPoint) const;
  // The position a document point hits; none on a collapsed band or an
  // empty display.
  std::optional<TextPosition> positionAt(QPointF documentPoint);

  // --- Caret and selection.

  // Where typing goes, and the fixed end of the selection. The window may
  // set both and then call `caretDidMove`.
  TextPosition caret;
  // A line of this side's text; a long one is read whole from its pieces
  // (see longText for what reads less).
  QString lineText(std::int64_t line) const;
  // A line of megabytes as the pane holds it for this version of the text,
  // converted by pieces as they are read; none for other lines.
  std::shared_ptr<const views::LongText> longText(std::int64_t line) const;
  // What the pane's lines of megabytes converted so far.
  const views::LongText::Tally& longLineTally() const noexcept { return *longTally_; }
  // Bytes the widest-line scan and the lines edits brought read on this
  // thread (lines longer than `backgroundWidthBytes`, and the lines of a
  // large document or of a large edit, are measured elsewhere).
  std::int64_t widthBytesScanned() const noexcept { return widthBytesScanned_; }
  // A line longer than this is measured for the width scrolled over off the
  // main thread, its pieces counted (see views::LongText::Index): the width
  // is its bytes until its columns arrive.
  static constexpr std::int64_t backgroundWidthBytes = std::int64_t{1} << 22;
  // A line longer than this has its pieces counted off the main thread
  // too, while the widest-line scan still measures its columns: a place
  // far into it is then found from the counts, counting within one piece,
  // and a view full of such lines scrolled far right counts nothing from
  // their starts.
  static constexpr std::int64_t countedPiecesBytes = 2 * views::LongText::pieceBytes;
  // A document whose lines may hold more than this (its line count times
  // its longest line, lines over `backgroundWidthBytes` aside) is measured
  // off the main thread; the width is its longest line's bytes taken as
  // columns until then.
  static constexpr std::int64_t syncWidthBytes = std::int64_t{4} << 20;
  // An edit bringing more lines than this, holding more than
  // `syncWidthBytes`, has them measured off the main thread as well (their
  // bytes are added up here first).
  static constexpr std::int64_t syncWidthLines = 4096;
  // Whether lines are being measured for the width in the background.
  bool widthMeasuring() const noexcept {
    return widthScan_ != nullptr || (counting_ != nullptr && counting_->widthLines > 0);
  }
  // Whether the pieces of long lines are being counted in the background.
  bool piecesCounting() const noexcept { return counting_ != nullptr; }
  TextPosition anchor;
  // The x that vertical moves keep, from the start of a visual line.
  std::optional<double> preferredX;
  // The composing text; none while nothing is composed.
  std::optional<Marked> marked;

  bool hasSelection() const noexcept { return caret != anchor; }
  // The model is applying an edit made through the pane: the caret moves
  // (and reports it) once it is done.
  bool editInProgress() const noexcept { return editInProgress_; }
  // Smaller and larger of caret and anchor.
  models::TextRange selection() const noexcept;

  // Collapses the selection at `position` (clamped).
  void moveCaret(TextPosition position, bool reveal);
  // Selects from `from` to `to` (both clamped) and scrolls them into view.
  void select(TextPosition from, TextPosition to);
  // After `caret` or `anchor` changed: drops a stale edit pin, places the
  // caret indicator, optionally scrolls the caret into view, redraws and
  // calls `onCaretMoved`.
  void caretDidMove(bool reveal);
  void scrollToReveal(TextPosition from, TextPosition to);
  // Whether the caret's row lies within the viewport's height, on a shown
  // line.
  bool caretRowInView();
  // After the display map was rebuilt: moves the caret off hidden rows (to
  // the nearest shown line) and keeps the selection inside one visible run.
  void keepCaretOnShownRow();
  bool isLineShown(std::int64_t line) const;
  void updateCaretIndicator();
  // The caret in document coordinates, one pixel wide.
  QRectF caretRect();
  void setCaret(TextPosition position, bool extending);
  // `position` moved into the visible run that holds `runOf`'s line.
  TextPosition clampToRunOf(TextPosition position, TextPosition runOf) const;
  std::optional<std::int64_t> shownLine(std::int64_t from, bool forward) const;
  std::optional<std::int64_t> nearestShownLine(std::int64_t line) const;
  std::int64_t lastShownLine() const;
  TextPosition documentEnd() const;
  std::optional<LineHit> lineForDisplayRow(std::int64_t display) const;
  std::optional<std::int64_t> lineForDisplayRow(std::int64_t display, bool forward) const;
  TextPosition positionBefore(TextPosition position, bool skippingHidden) const;
  TextPosition positionAfter(TextPosition position, bool skippingHidden) const;
  void moveVertically(std::int64_t lines, bool extending);
  void page(std::int64_t pages, bool extending);
  std::int64_t pageLines() const;
  // The run around `index` of word characters (letters, digits, underscore,
  // surrogates) or of other characters, as [start, end).
  static models::IndexRange wordRange(const QString& text, std::int64_t index);
  // Selects the side, or the visible run holding the caret while rows are
  // hidden (beeps when the caret's line is hidden).
  void selectAll();
  // Puts the selection on the clipboard with the side's own line endings;
  // an empty selection leaves the clipboard alone.
  void copySelection();

  // --- Editing.

  // What an undo step puts back: the range [start, end) is replaced by
  // `text`. `eolBefore` is first given to the range's end line (a
  // replacement keeps that line's ending for the last new line), `eolAfter`
  // to the new text's end line afterwards. `caretAtLineStart`: the caret
  // goes to the start of the first changed line instead of selecting the
  // restored text. `actionName` names the step in the Edit menu.
  struct UndoRecord {
    TextPosition start;
    TextPosition end;
    models::TextSlice text;
    std::optional<api::Eol> eolBefore;
    std::optional<api::Eol> eolAfter;
    bool caretAtLineStart = false;
    std::optional<QString> actionName;
    friend bool operator==(const UndoRecord&, const UndoRecord&) = default;
  };

  // The window's undo history; without one, edits are not undoable.
  void setUndoManager(std::shared_ptr<models::UndoManager> manager);
  const std::shared_ptr<models::UndoManager>& undoManager() const noexcept { return undo_; }

  // Binary, the missing side ("/dev/null"), loading, or preparing a paste:
  // every edit beeps.
  bool isReadOnly() const;
  // The same but for an edit being made: the side takes edits once it is
  // in (keys typed meanwhile wait for it).
  bool refusesEdits() const;
  // Whether an edit of lines [from, through] of this side would change rows
  // the filter hides (the pinned line of the last edit excepted).
  bool editTouchesHiddenRows(std::int64_t from, std::int64_t through) const;

  // The one way the pane changes text: [from, to) becomes `slice`; beeps
  // (and changes nothing) on a read-only side or when hidden rows would
  // change. The new text ends at the caret.
  void replace(TextPosition from, TextPosition to, const models::TextSlice& slice);
  // Typed or committed text over the selection, its breaks in the side's
  // default ending; over a selection to the end, as replaceSelection().
  // Typing without a selection right after typing joins the previous undo
  // step.
  void insert(const QString& text);
  // The same for text already split at its breaks.
  void insert(const models::TextSlice& slice);
  // Removes the selection. A selection to the end holds the final line
  // ending, as its copy does, and takes it away: whole last lines leave no
  // empty line behind, the whole side leaves an empty text. Delete,
  // Backspace and cut over a selection all come here.
  void deleteSelection();
  void deleteBackward();
  void deleteForward();
  void deleteToBeginningOfLine();
  void insertNewline();
  void insertTab();
  // Copies the selection and deletes it (deleteSelection()).
  void cut();
  // The clipboard's text over the selection (replaceSelection()). A large
  // text (or one still being copied) is split on the background pool and
  // applied as one edit on a later turn; the pane is busy meanwhile.
  void paste();
  // A large edit (a paste, a cut, a deletion) is being prepared: the pane
  // shows that it works, and the keys, input-method events and commands
  // that arrive meanwhile wait in `waitingInput` until the edit has been
  // applied (edits made otherwise are refused then).
  bool preparingEdit() const noexcept { return preparingEdit_; }
  // Where input waits behind an edit being made: the pane's own, until the
  // window gives both panes the window's.
  const std::shared_ptr<views::WaitingInput>& waitingInput() const noexcept { return waiting_; }
  // A screen reader's focus action takes its turn there too.
  std::shared_ptr<views::WaitingInput> focusLine() const override { return waiting_; }
  void takeFocus() override;
  // Whether the pane is its window's focus, active or not: what is typed
  // to the window reaches it. A window made active again only later (after
  // its sheet ended) has it already, and what waited goes on meanwhile.
  bool focusedInWindow() const { return window()->focusWidget() == this; }
  // While the pane prepares an edit or the window is busy (`windowBusy`).
  bool busyForUser() const override;
  void setWaitingInput(std::shared_ptr<views::WaitingInput> waiting);
  // Text over the selection; over the whole side, and over a selection to
  // the end when it ends with one, a final line break becomes the last
  // line's ending. No text deletes the selection. `typed`: typing that
  // goes on joins this undo step.
  void replaceSelection(const QString& text, bool typed = false);
  // `text` over the whole side, split and applied in the background as one
  // undo step named `name`: its final break becomes the last line's
  // ending, and the caret goes to the start (the clipboard-replace commands
  // for a large text). The pane is busy meanwhile.
  void replaceWhole(QString text, QString name);
  // The same with the clipboard's text, read first with the pane busy
  // (another program's text, sent over by it).
  void replaceWholeWithClipboard(QString name);
  // A replacement of the side the commands name (copying lines across,
  // the clipboard over a side): the range, its text, the ending its last
  // line takes, and the line whose start takes the caret.
  struct NamedEdit {
    models::TextRange range;
    models::TextSlice slice;
    std::optional<api::Eol> finalEol;
    std::int64_t caretLine = 0;
  };
  // `plan` run on the background pool (it reads only what it holds), then
  // its edit made there as a large paste's is, as one undo step named
  // `name`. The pane is busy meanwhile; a plan of none, or one that lands
  // on a side changed since, beeps and changes nothing. `source`, the pane
  // a copy across reads from, is busy as long and refuses edits too: one
  // made meanwhile would be registered before the copy asked for first.
  void replaceInBackground(std::move_only_function<std::optional<NamedEdit>()> plan,
                           QString name, DiffPaneView* source = nullptr);
  // The same made at once, for one that moves little text.
  void replaceNamed(const NamedEdit& edit, const QString& name);
  // Registers the step that applies `record` with the undo history.
  void registerUndo(UndoRecord record);
  // Sets one line's ending through the model; returns the previous one.
  // What the pane knows of its lines' texts (long lines' texts and counts,
  // columns) holds for the new version: an ending is no part of a line.
  api::Eol setEnding(api::Eol eol, std::int64_t line);
  // Runs an undo step (from the undo history) and registers its inverse. A
  // step that moves much text is made in the background as a large paste
  // is: its inverse is registered at once and filled in when it lands, and
  // the pane is busy meanwhile.
  void applyUndo(std::shared_ptr<const UndoRecord> record);

  // --- Input method. The composing text lives in `marked`; these mirror
  // the text-input client's operations, ranges in UTF-16 columns of the
  // caret's line.

  // Commits `text` (typing, or the end of a composition) over the range of
  // the caret's line when given, else over the selection.
  void insertText(const QString& text, std::optional<models::IndexRange> replacement);
  // Shows `text` as the composition, with its selection; an empty text ends
  // the composition without an edit.
  void setMarkedText(const QString& text, std::int64_t selectionStart,
                     std::int64_t selectionLength);
  // Commits the composing text as typed text.
  void unmarkText();
  // Ends a composition before something else changes the text or the
  // caret: asks the input method to commit, else commits it here.
  void commitComposition();
  // Drops the composition without an edit (the input method forgets it).
  void discardComposition();
  // What the input method asks of the caret's line (positions are columns
  // of it, cut to a window around the caret on very long lines).
  QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;

  // --- Callbacks, set by the window.

  std::function<void(DiffPaneView&)> onCaretMoved;
  // A double click on a collapsed band: the hidden rows and the band's y in
  // viewport coordinates.
  std::function<void(DiffPaneView&, models::IndexRange hiddenRows, double paneY)> onRevealCollapsed;
  std::function<void(DiffPaneView&)> onWidthChanged;
  // The pieces of lines of megabytes were counted in the background: what
  // waited for them may be placed.
  std::function<void(DiffPaneView&)> onLongLinesCounted;
  std::function<void()> onCompositionChanged;
  // The pane began or ended preparing an edit (see preparingEdit).
  std::function<void(DiffPaneView&)> onBusyChanged;
  // Whether the window is busy for the pane's user: input given now would
  // wait, or a look at the files on disk (which may read a side again) is
  // due or running. Assistive technology reads it as the pane's busy state.
  std::function<bool()> windowBusy;
  // The kept rows of a long line under soft wrap (null for a line that has
  // none): such a line is not measured by the pane.
  std::function<std::shared_ptr<const models::WrappedLine>(std::int64_t line)> wrappedLine;
  // How far rows are walked after an edit in such a line: the rows shown
  // and a page beyond.
  std::function<models::WrapReach(std::int64_t line)> wrapReach;

  // --- Caches, emptied by the window when lines or wrap settings change.

  void clearWrapCache() {
    wrapCache_.clear();
    composedRows_ = {};
  }
  // After an edit replaced `removed` lines at `start` by `inserted`: the
  // remembered width of the widest line follows the new lines (it never
  // shrinks on an edit, so no edit pays for a pass over the whole text).
  void noteLinesReplaced(std::int64_t start, std::int64_t removed, std::int64_t inserted);
  void clearLineCache();
  std::size_t wrapCacheSize() const noexcept { return wrapCache_.size(); }
  std::size_t lineCacheSize() const;
  // UTF-16 units of text the cached lines' keys hold.
  std::size_t lineCacheUnits() const;
  const views::LayoutCounters& lineCacheCounters() const;
  static constexpr std::size_t wrapCacheLimit = 4000;
  static constexpr std::size_t lineCacheLimit = 6000;
  // A laid-out line of the given text, style and syntax tokens, from the
  // cache.
  std::shared_ptr<const LaidOutLine> line(const QString& text, std::uint8_t style,
                                          const models::SyntaxRuns& tokens);
  // The style-0 line of a line's text (the composed text on the caret line
  // while composing); all geometry is measured on it.
  std::shared_ptr<const LaidOutLine> plainLine(std::int64_t line);

  const DrawCounters& drawCounters() const noexcept { return counters_; }

  // What the rows in view take from the comparison and the text: new rows
  // that leave it as it was painted (an edit in the other pane that keeps
  // this one's rows where they were) leave the pane as painted.
  struct ShownRows {
    struct Entry {
      models::DisplayRow shown;
      models::RowKind kind = models::RowKind::same;
      bool important = false;
      std::optional<std::int64_t> line;  // this side's
      std::vector<api::Span> spans;      // this side's
      double top = 0;
      // Its visual lines that meet the view: a row that grows or shrinks
      // only below the view's bottom (a wrapped line of megabytes taller
      // than the view, the other side's typing changing its height) shows
      // what it showed.
      std::int64_t lines = 0;
      friend bool operator==(const Entry&, const Entry&) = default;
    };
    std::int64_t version = 0;  // the buffer's
    std::int64_t lineCount = 0;
    double scrollX = 0;
    double scrollY = 0;
    std::vector<Entry> entries;
    friend bool operator==(const ShownRows&, const ShownRows&) = default;
  };
  ShownRows shownRows() const;
  // The rows in view show what the last paint of the whole view drew. New
  // rows are compared with the painted ones, not with the rows just before
  // them: by the time the window hears of new rows, the old ones are gone,
  // and a row a copy or a key made equal kept its colours on the other pane.
  bool showsWhatItPainted() const { return painted_ && *painted_ == shownRows(); }
  // The caret indicator is on screen (not hidden under the gutter, not on a
  // hidden row, focus or not).
  bool caretIndicatorShown() const;
  QRectF caretIndicatorGeometry() const;

  // --- Commands (`copy`, `cut`, `paste`, `selectAll`).

  bool respondsTo(const shell::Command& command) const override;
  shell::Verdict validateCommand(const shell::Command& command,
                                 std::optional<bool>& checked) override;
  void performCommand(const shell::Command& command) override;

 signals:
  // The scroll offset changed, by the user or by the pane.
  void scrolled(QPointF offset);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;
  void keyPressEvent(QKeyEvent* event) override;
  void inputMethodEvent(QInputMethodEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void changeEvent(QEvent* event) override;
  bool focusNextPrevChild(bool next) override;

 private:
  struct PaintContext;

  // Shorthands for the model's state of this side.
  const models::TextBuffer& buffer() const;
  const models::RowMap& rows() const;
  // Whether the rows, current or not, have a row for each line this side
  // holds now (no lines were added or removed since they were made).
  bool rowsHoldEveryLine() const;
  const models::DisplayMap& display() const;
  // The text read by pieces (and plain layout) of a line longer than a
  // layout window, remembered per buffer version; none for other lines.
  struct LongLine {
    models::Uuid identity;
    std::int64_t version = 0;
    std::int64_t line = 0;
    // Its text and plain layout; its display columns, once measured, kept
    // through edits while no tab can move.
    views::LongLineText converted;
    // When it was last asked for (see longLineUses_).
    std::uint64_t used = 0;
  };
  LongLine* longLine(std::int64_t line) const;
  // How many long lines keep their texts: as many as the view shows, and a
  // few more (the caret's among them).
  std::size_t keptLongLines() const;
  // Lets go of the long lines asked for least recently until `count` are
  // left: a view's lines are asked for at every paint, whenever they were
  // first read.
  void keepLongLines(std::size_t count) const;
  // The text of the long line `line` of the buffer's version `version`, if
  // the pane holds it.
  LongLine* knownLongLine(std::int64_t line, std::int64_t version);
  // The x where text starts in the viewport.
  double textLeftInViewport() const;

  void paintRow(PaintContext& context, std::int64_t display);
  // The background a display row is filled with; none for the text's.
  std::optional<QColor> rowFill(std::int64_t display) const;
  // Fills [from, to) (to the end of the line when none) on the visual lines
  // of `breaks` from `first` through `last`, the ones the paint meets.
  void paintRange(PaintContext& context, const LaidOutLine& laid,
                  const std::vector<std::int64_t>& breaks, std::size_t first, std::size_t last,
                  double y, std::int64_t from, std::optional<std::int64_t> to, const QColor& color);
  void drawCollapsedBand(PaintContext& context, models::IndexRange rows, double y);
  void drawGutter(PaintContext& context);
  std::optional<api::Eol> differingEol(std::int64_t row) const;
  // The display row showing a line of this side (0 without rows).
  std::int64_t displayIndexOfLine(std::int64_t line) const;
  // The aligned row a line stands in. The empty place after the last break
  // is no line of the comparison and has no row of its own: it stands in
  // the row after the side's last line, and below every row (none) when
  // that line is in the last.
  std::optional<std::int64_t> rowOfLine(std::int64_t line) const;
  // Display columns of the widest line, tabs expanded (see shownColumns
  // while lines are measured in the background); remembered per document
  // and tab width, edits adding the lines they bring.
  std::int64_t widestColumns();
  // The columns the width is made of: the widest line measured, or while
  // lines are measured the longest line's bytes when more.
  std::int64_t shownColumns() const;
  struct MeasuredLine;
  struct WidthKey;
  // The columns of lines measured in the background for `widestColumns`.
  void longLinesMeasured(const WidthKey& key, const std::vector<MeasuredLine>& measured);
  // The widest of lines (those over `backgroundWidthBytes` left to their
  // count) and the columns of the long ones among them; `job` stops it.
  struct WidthScan {
    std::int64_t columns = 0;
    std::vector<MeasuredLine> lines;
    std::int64_t bytesRead = 0;
  };
  // Lines [first, end) only, when given.
  static WidthScan scanWidths(const models::TextLines& lines, int tab,
                              const views::DetachedJob* job, std::int64_t first = 0,
                              std::optional<std::int64_t> end = std::nullopt);
  void widthScanned(const WidthKey& key, std::int64_t version, WidthScan scan);

  // What a click or drag is aimed at: the display row drawn under it, how
  // far into that row and the x in the text. Held as such while it waits,
  // so that scrolling, the wheel, the ruler or a resize before its turn
  // does not move where it lands; it is made on that row as the rows stand
  // in its turn. A held one also keeps the place drawn under it within the
  // text of its line (none at or past the line's end) and the version of
  // the text: on that line in its turn, the text unchanged, it lands there,
  // though the line was wrapped anew meanwhile.
  struct Aim {
    std::int64_t row = 0;
    double into = 0;
    double x = 0;
    std::optional<TextPosition> drawn;
    std::int64_t drawnVersion = -1;
  };
  Aim aimAt(QPointF viewportPoint) const;
  // The same, with the place drawn under it now, for one that waits.
  Aim heldAimAt(QPointF viewportPoint);
  // The point in the document that `aim` names now.
  QPointF aimedPoint(const Aim& aim) const;
  // The place in the text that `aim` names now.
  std::optional<TextPosition> aimedPosition(const Aim& aim);
  void mouseDownAt(const Aim& aim, int clickCount, Qt::KeyboardModifiers modifiers);
  // A press kept for its turn when input waits; false when it goes on now.
  bool keepPress(QMouseEvent* event, int clickCount);
  void dragTo(QPointF viewportPoint);
  void dragToPosition(std::optional<TextPosition> position);
  void autoscrollStep();
  void wordStep(bool forward, bool extending);
  // The undo group of one key, input-method or command event; none
  // without an undo history.
  class EditGroup;
  // Deletes the selection, or one character before or after the caret.
  void deleteCharacter(bool forward);
  // Applies an edit through the model as one undo step; `typing` joins the
  // typing run, or starts one. `finalEol`: the ending the last line of the
  // new text then takes, restored by the undo.
  void applyEdit(TextPosition from, TextPosition to, const models::TextSlice& slice, bool typing,
                 std::optional<api::Eol> finalEol = std::nullopt);
  // What an edit does once the model holds it: the final ending, the undo
  // step or the typing run it extends, the caret.
  void finishEdit(models::EditRecord record, bool typing, bool continuation,
                  std::optional<api::Eol> finalEol, std::int64_t generation);
  // An edit applied at once, or, when it moves so much text that making it
  // here would hold the window (a key typed over a million selected lines),
  // prepared in the background and applied on a later turn (the pane busy
  // meanwhile). `typing` as for applyEdit: typing that goes on after it
  // lands joins its step. The slice is used up.
  void applyOrPrepareEdit(TextPosition from, TextPosition to, models::TextSlice& slice,
                          std::optional<api::Eol> finalEol = std::nullopt, bool typing = false);
  void registerUndo(std::shared_ptr<UndoRecord> record);
  // The caret after an undo or redo step made `range`: at the start of its
  // first line, or over the text it put back.
  void placeReplayedCaret(models::TextRange range, bool atLineStart, std::int64_t generation);
  // Prepares [from, to) replaced by `slice` in the background and, when it
  // lands on a side still as it was, applies it and calls `land` with its
  // record (the undo step, the caret); beeps otherwise. `pinnedLine`: the
  // line the edit pin holds.
  QCoro::Task<> applyEditInBackground(
      TextPosition from, TextPosition to, std::shared_ptr<const models::TextSlice> slice,
      std::int64_t pinnedLine, std::function<void(models::EditRecord, std::int64_t)> land);
  // What a named edit does once the model holds it: its last line's
  // ending, its undo step, the caret at the start of its caret line.
  void finishNamedEdit(models::EditRecord record, std::optional<api::Eol> finalEol,
                       std::int64_t caretLine, const QString& name, std::int64_t generation);
  QCoro::Task<> planAndReplace(std::move_only_function<std::optional<NamedEdit>()> plan,
                               QString name, QPointer<DiffPaneView> source);
  // The edit pin for an edit whose new text ends on `line`.
  void pinEdit(std::int64_t line);
  // Replaces a range that reaches the end of the side and gives the last
  // line of the new text `finalEol`, as one undo step (which typing that
  // goes on joins, with `typing`). The caller has checked the rows the edit
  // touches.
  void replaceWithEnding(models::TextRange range, models::TextSlice& slice, api::Eol finalEol,
                         bool typing = false);
  // Whether `range` is the whole of a side whose last line has an ending
  // (which the range then holds; a range short of the start leaves it to
  // the line it ends on).
  bool holdsFinalEnding(models::TextRange range) const;
  // Removes the text between anchor and caret as it stands, the final line
  // ending left (one character, or the run a composition replaces).
  void deleteSpan();
  // Whether typing at the caret continues the typing run.
  bool continuesTyping() const;
  // The pasted text, split at its breaks with the side's default ending,
  // over the selection (see paste); the slice is used up.
  void pasteSplit(models::TextSlice& split, bool typed = false);
  // Pasted (or typed) text over the selection, its final ending left as it
  // is; the slice is used up.
  void insertPasted(models::TextSlice& split, bool typed);
  // Waits for the clipboard's text, splits it off the main thread and
  // pastes it over the selection the command was given with, unless the
  // side changed meanwhile.
  QCoro::Task<> pasteInBackground();
  QCoro::Task<> readAndReplaceWhole(QString name);
  // The clipboard's text, read with the pane busy; none, after a beep, when
  // it holds none. The pane stays busy with the text, and may be gone.
  QCoro::Task<std::optional<QString>> readClipboardBusy();
  void setPreparingEdit(bool preparing);
  bool preparingEdit_ = false;
  std::shared_ptr<views::WaitingInput> waiting_;
  // Lets the input method know where the caret went.
  void updateInputMethod();

  Side side_;
  std::shared_ptr<TextCompareModel> model_;
  std::shared_ptr<models::ViewState> state_;
  views::EditorMetrics metrics_;
  QFont separatorFont_;
  double gutterWidth_ = 48;
  std::unique_ptr<DiffDocumentView> document_;
  std::unique_ptr<LineCache> lineCache_;
  std::unordered_map<std::int64_t, Breaks> wrapCache_;
  internal::CaretIndicator* caretView_ = nullptr;
  QTimer* autoscroll_ = nullptr;
  std::optional<QPointF> dragPoint_;  // viewport point of the held mouse
  bool dragging_ = false;
  int lastWidth_ = 0;  // the viewport's width when last followed
  // The widest line is measured once per document and tab width; edits
  // only add the lines they bring (`noteLinesReplaced`). A document
  // changed otherwise has another identity.
  struct WidthKey {
    models::Uuid identity;
    int tabWidth = 0;
    friend bool operator==(const WidthKey&, const WidthKey&) = default;
  };
  std::optional<std::pair<WidthKey, std::int64_t>> widest_;
  // Display columns of the long lines the widest-line scan measured, so
  // that a long line is drawn knowing its cells in all (its end then costs
  // no count from its start).
  struct MeasuredLine {
    WidthKey key;
    std::int64_t version = 0;
    std::int64_t line = 0;
    std::int64_t columns = 0;
    bool tabs = true;
  };
  std::vector<MeasuredLine> measuredLines_;
  // The scan of a large document's lines under way.
  std::shared_ptr<views::DetachedJob> widthScan_;
  // The right edge of a view scrolled beyond a width measured narrower:
  // the width stays there until the view goes back left.
  std::optional<double> heldWidth_;
  mutable views::ComposedLongLine composedLong_;
  // The rows of a long line being composed in, walked from its kept rows
  // around the caret; made again when the composing text, the kept rows or
  // the rows to reach change.
  struct ComposedRows {
    std::shared_ptr<const views::LongText> text;
    std::shared_ptr<const models::WrappedLine> kept;
    std::int64_t exact = 0;
    std::int64_t through = 0;
    Breaks starts;
  };
  ComposedRows composedRows_;
  Breaks composedRowStarts(const std::shared_ptr<const models::WrappedLine>& kept);
  std::int64_t widthBytesScanned_ = 0;
  // Where the counts of the pieces of lines measured in the background land,
  // for the texts read from them; the count under way, if any.
  struct CountedLine {
    models::Uuid identity;
    std::int64_t version = 0;
    std::int64_t line = 0;
    std::shared_ptr<views::LongText::Index> index;
  };
  std::vector<CountedLine> countedLines_;
  // The landed counts of a line's pieces for `version` of the side, tabs at
  // `tabWidth`; null where none have landed.
  const views::LongText::Counts* landedCounts(std::int64_t line, std::int64_t version,
                                              int tabWidth) const;
  // The long lines an edit made in the background brings, their pieces
  // counted over there: a caret at the end of a pasted line of 50 MB, and
  // the pane's width, then count nothing here.
  using EditCounts = std::vector<std::pair<std::int64_t, views::LongText::Counts>>;
  std::move_only_function<void(const models::TextBuffer&, const models::EditRecord&)>
  countLongLinesOfEdit(std::shared_ptr<EditCounts> into) const;
  // Takes them for `version` of the side, before the edit lands; lets go
  // of them when it did not land (the side changed meanwhile, so a later
  // version of it holds other lines).
  void takeEditCounts(std::int64_t version, EditCounts& counts);
  void dropEditCounts(std::int64_t version);
  // The count under way, a step at a time (see countStep).
  struct Counting {
    WidthKey key;
    std::int64_t version = 0;
    std::shared_ptr<api::CancelToken> cancel;
    struct Line {
      std::int64_t line;
      std::shared_ptr<const void> owner;  // keeps the bytes while they are read
      std::string_view text;
      std::shared_ptr<views::LongText::Index> index;
      // Longer than `backgroundWidthBytes`: its count gives its columns to
      // the width.
      bool width = false;
    };
    std::vector<Line> lines;
    std::size_t widthLines = 0;  // such lines not counted yet
    std::size_t current = 0;  // the line being counted
    std::size_t counted = 0;  // its bytes counted so far
    views::LongText::Counts counts;
  };
  std::shared_ptr<Counting> counting_;
  void countStep();
  void piecesCounted(views::LongText::Counts counts);
  mutable std::vector<LongLine> longLines_;
  mutable std::uint64_t longLineUses_ = 0;
  std::shared_ptr<views::LongText::Tally> longTally_ = std::make_shared<views::LongText::Tally>();
  // The edit under way while the model applies it: the texts of the long
  // lines it starts and ends in take it (split or joined as it splits or
  // joins them) instead of being read anew.
  struct LineEdit {
    TextPosition from;  // UTF-16 columns replaced
    TextPosition to;
    QString first;             // the new text's first line
    QString last;              // and its last (the first again for one line)
    std::int64_t lines = 1;    // of the new text
    std::int64_t version = 0;  // of the buffer before the edit
  };
  std::optional<LineEdit> lineEdit_;
  bool editInProgress_ = false;
  // Has the model replace [from, to) by `slice` (recorded as a change, or
  // as the continuation of the typing before), the pane's long lines
  // following the edit.
  models::EditRecord replaceInModel(TextPosition from, TextPosition to,
                                    const models::TextSlice& slice, bool continuation = false);
  // Applies `lineEdit_` to the long lines it edits (and moves the others
  // along), once the buffer has it.
  void patchLongLine(std::int64_t start, std::int64_t removed, std::int64_t inserted);
  DrawCounters counters_;
  // What the last paint of the whole view showed.
  std::optional<ShownRows> painted_;
  std::shared_ptr<models::UndoManager> undo_;
  // The undo step of the typing under way: consecutive typing extends its
  // range instead of registering a step per character, while nothing else
  // happened in between (no other edit of the side, no other undo step, no
  // undo or redo, the caret where the typing left it, no save, reload or
  // swap).
  struct TypingRun {
    std::shared_ptr<UndoRecord> record;
    models::Uuid identity;
    std::int64_t version = 0;
    std::size_t undoCount = 0;
    std::int64_t savedStateBoundary = 0;
  };
  std::optional<TypingRun> typing_;
  platform::NotificationTokens observers;
};

}  // namespace tarvel::text
