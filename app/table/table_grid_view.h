// One side of a table comparison: a scroll area that paints only the cells
// of the rows and columns in view, under a fixed header of column names and
// beside a fixed gutter of source line numbers. Both grids of a window share
// one TableGridState, so they show the same rows and columns at the same
// places and one selection. The grid is read-only; it reports selection,
// column drags, reveal requests and Tab through callbacks and leaves
// redrawing of both grids to its owner.
//
// Main thread only.
#pragma once

#include <QAbstractScrollArea>
#include <QHash>
#include <QStaticText>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/models/text/index_range.h"
#include "app/shell/command.h"
#include "app/table/table_compare_model.h"
#include "app/table/table_grid_state.h"
#include "app/views/editor_metrics.h"

class QMenu;

namespace tarvel::views {
class DiffDocumentView;
}

namespace tarvel::table {

class TableGridView final : public QAbstractScrollArea, public shell::CommandResponder {
  Q_OBJECT

 public:
  using Side = api::Side;

  TableGridView(Side side, std::shared_ptr<TableCompareModel> model,
                std::shared_ptr<TableGridState> state, QWidget* parent = nullptr);
  ~TableGridView() override;

  Side side() const noexcept { return side_; }
  TableGridState& state() const noexcept { return *state_; }
  const views::EditorMetrics& metrics() const noexcept { return metrics_; }
  GridMeasures measures() const noexcept { return GridMeasures::of(metrics_.lineHeight); }
  double gutterWidth() const noexcept { return gutterWidth_; }
  QFont headerFont() const { return headerFont_; }

  // Sets the scroll extent from the rows, the filter and the widths.
  void updateContentSize();
  // Adopts the current editor metrics when they changed.
  void refreshMetrics();

  // Selects a row (or none) and a column clamped into the columns; scrolls
  // it into view when asked; tells onSelectionChanged.
  void select(std::optional<std::int64_t> row, std::int64_t column, bool scroll);
  void scrollToVisible(std::int64_t displayIndex, std::optional<std::int64_t> column);
  std::int64_t topDisplayRow() const;
  std::int64_t pageRowCount() const;
  QPointF scrollOffset() const;
  void setScrollOffset(QPointF offset);

  // The display index and column under a viewport point.
  struct Hit {
    std::optional<std::int64_t> display;
    std::optional<std::int64_t> column;
  };
  Hit cellAt(QPointF point) const;

  // Row moves by a number of display rows (beeps when none can be reached).
  void moveSelection(std::int64_t delta);
  void moveColumn(int delta);

  // Whether this side has a record in the selected row, and a cell in the
  // selected column of it: what validation asks, at no cost that grows
  // with a cell.
  bool hasSelectedRow() const;
  bool hasSelectedCell() const;
  void copyCell();
  void copyRow();
  void toggleKeyColumn(std::int64_t column);
  void toggleIgnoredColumn(std::int64_t column);
  void clearKeyColumns();

  // The context menu at a viewport point, none where there is none.
  std::unique_ptr<QMenu> menuAt(QPointF point);

  bool respondsTo(const shell::Command& command) const override;
  shell::Verdict validateCommand(const shell::Command& command,
                                 std::optional<bool>& checked) override;
  void performCommand(const shell::Command& command) override;

  std::function<void(TableGridView&)> onSelectionChanged;
  std::function<void()> onColumnsResized;
  std::function<void(models::IndexRange)> onRevealCollapsed;
  std::function<void()> onSwitchSide;
  std::function<void(std::chrono::nanoseconds)> drawObserver;

  // Draws whose rows came from the model in one call each (for tests).
  std::int64_t draws() const noexcept { return draws_; }
  // Laid-out texts kept between paints (emptied past kLineCacheLimit, on
  // new colours and on new metrics).
  qsizetype keptLineCount() const noexcept { return staticCache_.size(); }
  static constexpr qsizetype kLineCacheLimit = 8000;
  bool isResizing() const noexcept { return resizing_.has_value(); }

  static constexpr double kMinColumnWidth = 24;
  static constexpr double kResizeGrab = 4;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;
  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  bool focusNextPrevChild(bool next) override;
  void changeEvent(QEvent* event) override;

 private:
  // What a copy of the selected cell, or of the whole selected row, reads:
  // work that may run on any thread, since the snapshot never changes.
  struct CopiedCells {
    std::shared_ptr<client::TableSnapshotProtocol> snapshot;
    Side side;
    std::uint32_t position;
    // The one cell's column, or, for a whole row, every column (those on
    // this side are copied).
    std::uint32_t column = 0;
    std::shared_ptr<const TableColumns> row;
    std::string delimiter;
    // Whether there is a cell to copy.
    bool empty() const;
    // The cells' bytes, before quoting, without reading them; a row of very
    // many columns counts as large without adding them up.
    std::uint64_t bytes() const;
    // The selected cell as it stands, or the row as one delimited line.
    std::string text() const;
  };
  std::optional<CopiedCells> selectedCells(bool wholeRow) const;
  void copy(bool wholeRow);

  struct Resizing {
    std::int64_t column;
    double width;
    double startX;
  };
  void press(QPointF point, int clicks);
  bool inResizeZone(QPointF point) const;
  QString elided(const QString& text, int style, double maxWidth);
  double textWidth(const QString& text, int style);
  QFont fontOf(int style) const;
  QColor colorOf(int style) const;
  void clearCaches();
  // Where a command of the context menu goes, and sending it there.
  shell::CommandResponder* chainTarget(const shell::Command& command);
  void sendThroughChain(const shell::Command& command);

  Side side_;
  std::shared_ptr<TableCompareModel> model_;
  std::shared_ptr<TableGridState> state_;
  std::unique_ptr<views::DiffDocumentView> document_;
  views::EditorMetrics metrics_;
  QFont headerFont_;
  QFont separatorFont_;
  double gutterWidth_ = 48;
  std::optional<Resizing> resizing_;
  QHash<QPair<QString, int>, double> widthCache_;
  QHash<QString, QString> elidedCache_;  // key: style, width and text
  // Laid-out texts, drawn without a new layout on every paint.
  QHash<QPair<QString, int>, QStaticText> staticCache_;
  void drawStatic(QPainter& painter, QPointF baselineStart, const QString& text, int style);
  std::int64_t draws_ = 0;
};

}  // namespace tarvel::table
