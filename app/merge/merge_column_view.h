// One read-only input column of the merge window (left, base or right): a
// scroll area whose viewport draws the visible rows of the window's merge
// layout for that input, with a fixed line-number gutter at the left. The
// three columns draw the same rows, so a row of one lines up with the same
// row of the others; a column without a line in a row of a changed region
// shows a filler there, hatched.
//
// Row fills by region kind: a change fills the columns it came from (left
// blue, right purple, both teal), a conflict fills all three (red while
// unresolved, green once resolved, the strong variant while current) and
// the current conflict gets a 1 pixel edge above and below. Rows can be
// selected with the mouse (shift extends) and copied; a click on a
// conflict's row makes that conflict current through the host. Clicks and
// drags take their turn in the window's line of waiting input, as its
// commands do; the focus moves with the press, so that the keys after it go
// to the column.
//
// The column draws only what is visible: its size lives in a
// `DiffDocumentView`, lines are laid out through a cache keyed by their
// content. Everything it shows comes from the host, which it does not own;
// without a host it draws only its background. Main thread only.
#pragma once

#include <QAbstractScrollArea>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "app/models/merge/merge_layout.h"
#include "app/models/merge/syntax_highlight_state.h"
#include "app/models/text/text_buffer.h"
#include "app/shell/command.h"
#include "app/views/editor_metrics.h"
#include "app/views/long_line.h"

namespace tarvel::views {
class DiffDocumentView;
class LineCache;
struct LayoutCounters;
}  // namespace tarvel::views

namespace tarvel::views {
class WaitingInput;
}

namespace tarvel::merge {

// What a column reads of the window (the merge view controller).
class MergeColumnHost {
 public:
  virtual ~MergeColumnHost() = default;
  virtual const models::MergeLayout& layout() const = 0;
  // The highlight runs of one input line; none while highlighting is off.
  virtual models::SyntaxRuns syntaxTokens(models::MergeColumn column,
                                          std::int64_t line) const = 0;
  virtual std::optional<std::int64_t> currentConflict() const = 0;
  // Region `region` is a conflict with a resolution.
  virtual bool isResolved(std::int64_t region) const = 0;
  // The user clicked a row of conflict region `region`.
  virtual void columnDidSelectConflict(std::int64_t region) = 0;
  // The window's line of waiting input, in which a column's commands take
  // their turn too; none without one.
  virtual std::shared_ptr<views::WaitingInput> waitingInput() const { return nullptr; }
};

class MergeColumnView final : public QAbstractScrollArea, public shell::CommandResponder {
  Q_OBJECT

 public:
  static constexpr double kTextInset = 6;
  // Laid-out lines kept before the cache starts again.
  static constexpr std::size_t kCacheLimit = 6000;

  MergeColumnView(models::MergeColumn column, models::TextBuffer buffer, MergeColumnHost* host,
                  views::EditorMetrics metrics, QWidget* parent = nullptr);
  ~MergeColumnView() override;

  models::MergeColumn column() const noexcept { return column_; }
  const models::TextBuffer& buffer() const noexcept { return buffer_; }
  const views::EditorMetrics& metrics() const noexcept { return metrics_; }
  // Set to none when the host goes; the column then draws nothing.
  void setHost(MergeColumnHost* host) noexcept { host_ = host; }
  double gutterWidth() const noexcept { return gutterWidth_; }

  // The content size from the metrics, the longest line and the row count.
  void updateContentSize();
  // Takes new editor metrics when they differ.
  void apply(const views::EditorMetrics& metrics);

  // The scroll origin (content point at the viewport's top left) and moving
  // it; both axes are clamped into the scroll ranges.
  QPointF scrollOrigin() const;
  void setScrollOrigin(QPointF origin);
  // The content height and the viewport height.
  double documentHeight() const;
  double visibleHeight() const;

  // The selected rows (ends included), or none.
  std::optional<std::pair<std::int64_t, std::int64_t>> selectedRows() const;
  void selectRows(std::int64_t anchor, std::int64_t end);
  // The text Copy takes: each selected line of this column and a LF; none
  // when no selected row has a line here.
  std::optional<QString> selectedText() const;
  // The first and last line of this column the selected rows hold; none
  // when they hold none.
  std::optional<std::pair<std::int64_t, std::int64_t>> selectedLines() const;
  // The row under a viewport point, or none without rows.
  std::optional<std::int64_t> row(QPointF viewportPoint) const;

  std::size_t lineCacheSize() const;
  // A line's text, converted whole.
  QString lineText(std::int64_t line) const;
  // A line longer than a layout window, read by pieces where it is drawn and
  // shared with every caller and the line cache (the input never changes);
  // none for a shorter line.
  std::shared_ptr<const views::LongText> longText(std::int64_t line) const;
  // Long lines converted whole so far.
  std::int64_t longLinesConverted() const noexcept { return longLinesConverted_; }
  // What the long lines' pieces converted.
  const views::LongText::Tally& longLineTally() const noexcept { return *longTally_; }
  const views::LayoutCounters& lineCacheCounters() const;

  // copy, selectAll.
  bool respondsTo(const shell::Command& command) const override;
  shell::Verdict validateCommand(const shell::Command& command,
                                 std::optional<bool>& checked) override;
  void performCommand(const shell::Command& command) override;

 signals:
  // The scroll origin moved (by the user, the scroll bars or code).
  void scrolled();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void changeEvent(QEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;

 private:
  // A click on row `r` (none: off the rows), extending the selection with
  // `extend`: selects and picks the row's conflict.
  void pressRow(std::optional<std::int64_t> r, bool extend);
  // A drag to row `r` extends the selection from its anchor.
  void dragToRow(std::optional<std::int64_t> r);
  // Lines first to last of `buffer`, each with a LF.
  static QString linesText(const models::TextBuffer& buffer, std::int64_t first,
                           std::int64_t last);
  void rebuildLook();
  void drawHatch(class QPainter& painter, const QRectF& row, QPointF origin) const;

  models::MergeColumn column_;
  models::TextBuffer buffer_;
  MergeColumnHost* host_;
  views::EditorMetrics metrics_;
  double gutterWidth_ = 40;
  std::unique_ptr<views::DiffDocumentView> document_;
  std::unique_ptr<views::LineCache> lineCache_;
  std::optional<std::int64_t> selectionAnchor_;
  std::optional<std::int64_t> selectionEnd_;
  // The long lines read so far, a handful at most: those on screen.
  mutable std::vector<std::pair<std::int64_t, std::shared_ptr<const views::LongText>>> longLines_;
  mutable std::int64_t longLinesConverted_ = 0;
  std::shared_ptr<views::LongText::Tally> longTally_ = std::make_shared<views::LongText::Tally>();
};

}  // namespace tarvel::merge
