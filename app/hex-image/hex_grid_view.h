// One side of the hex window: a gutter of file offsets and, to its right,
// one line per display row with up to 16 bytes as hexadecimal digits and as
// printable characters; bytes that differ, or that only one side has, are
// filled slot by slot.
//
// The grid scrolls by rows, not pixels: the shared state's `topDisplayRow`
// is the first display row shown, so a 512 MiB pair (33.5 million rows)
// stays within a scroll bar's range. Horizontally it scrolls by pixels
// (`scrollX`). Both grids of a window share one HexGridState and show the
// same rows.
//
// A paint fetches only the rows it draws: the drawn display rows that show
// an aligned row are grouped into runs of consecutive aligned rows, and each
// run is one `HexCompareModel::rows` call, so a collapsed band between two
// drawn rows costs nothing.
//
// Texts are laid out once and kept by text and style (bounded: past the
// bound the cache is emptied as a whole), and emptied when the colours or
// the editor font change.
//
// Main thread only.
#pragma once

#include <QHash>
#include <QStaticText>
#include <QWidget>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "app/hex-image/hex_compare_model.h"
#include "app/models/text/view_state.h"
#include "app/shell/command.h"
#include "app/views/editor_metrics.h"

class QPainter;

namespace tarvel::heximage {

struct HexGridState {
  models::ViewState view;
  std::optional<std::int64_t> selectedRow;  // an aligned row of the model's row map
  int selectedSlot = 0;                     // 0 to 15
  api::Side focusedSide = api::Side::left;
  std::int64_t topDisplayRow = 0;  // first display row shown
  int scrollX = 0;                 // pixels
};

class HexGridView final : public QWidget, public shell::CommandResponder {
 public:
  // The laid-out texts kept before the cache is emptied.
  static constexpr qsizetype kLineCacheLimit = 6000;

  HexGridView(api::Side side, std::shared_ptr<HexCompareModel> model,
              std::shared_ptr<HexGridState> state, QWidget* parent = nullptr);

  api::Side side() const noexcept { return side_; }

  std::function<void(HexGridView&)> onSelectionChanged;
  // A double click on a collapsed band: its hidden aligned rows.
  std::function<void(models::IndexRange)> onRevealCollapsed;
  std::function<void()> onSwitchSide;
  // Asks the owner to scroll to a new first display row.
  std::function<void(std::int64_t topDisplayRow)> onScrollRequest;
  std::function<void(std::chrono::nanoseconds)> drawObserver;
  // The grid's size changed: the page size and scroll ranges follow.
  std::function<void()> onResized;

  // New editor metrics: the kept texts go and the grid is measured again.
  void setMetrics(views::EditorMetrics metrics);
  const views::EditorMetrics& metrics() const noexcept { return metrics_; }
  // Takes the current editor metrics when they differ from the grid's;
  // answers whether they did.
  bool refreshMetrics();
  qsizetype lineCacheSize() const noexcept { return lineCache_.size(); }

  // After a new result, a filter change or new metrics: the gutter width
  // and the document width.
  void updateContentSize();
  int gutterWidth() const noexcept { return gutterWidth_; }
  int documentWidth() const noexcept { return documentWidth_; }
  double rowHeight() const noexcept { return metrics_.lineHeight; }
  // Whole rows that fit, at least 1.
  std::int64_t pageRowCount() const;
  // The first top row at which the last display row (and one empty row
  // below it) is shown.
  std::int64_t maxTopDisplayRow() const;

  void select(std::optional<std::int64_t> row, int slot, bool scroll);
  void scrollToVisible(std::int64_t displayIndex);
  void moveSelection(std::int64_t delta, int slot, bool keepSlot);

  // Display index and slot under a point of the widget.
  struct Hit {
    std::optional<std::int64_t> display;
    std::optional<int> slot;
  };
  Hit hitTest(QPointF p) const;

  // The bytes of this side of the selected row, as copied; none when there
  // is nothing to copy.
  std::optional<QString> selectionCopyText();
  bool copySelection();

  // "copy": this side's bytes of the selected row.
  bool respondsTo(const shell::Command& command) const override;
  shell::Verdict validateCommand(const shell::Command& command,
                                 std::optional<bool>& checked) override;
  void performCommand(const shell::Command& command) override;

  // The aligned-row runs that the last paint asked the model for.
  const std::vector<models::IndexRange>& lastFetchedRuns() const noexcept { return lastRuns_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void changeEvent(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  double byteOrigin() const;
  void beep() const;
  // Draws a kept text with its left end at x on a baseline.
  void drawLine(QPainter& painter, double x, double baseline, const QString& text, int style);
  const QFont& fontOf(int style) const;

  api::Side side_;
  std::shared_ptr<HexCompareModel> model_;
  std::shared_ptr<HexGridState> state_;
  views::EditorMetrics metrics_;
  QFont separatorFont_;
  int gutterWidth_ = 80;
  int documentWidth_ = 0;
  double inset_ = 8;
  double wheelRemainder_ = 0;
  std::vector<models::IndexRange> lastRuns_;
  QHash<QPair<QString, int>, QStaticText> lineCache_;
};

}  // namespace tarvel::heximage
