// The content of a table comparison window: the two grids side by side,
// each under a line describing its file, the overview ruler at the left, the
// detail pane with the selected cell of both sides, and the status line. It
// applies every result of the model to all of these, sizes the columns,
// scrolls the grids together, shows differences, switches view filters and
// carries the window's commands. Main thread only.
#pragma once

#include <qcoro/qcorotask.h>

#include <QPointer>
#include <QWidget>
#include <array>
#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include "app/platform/notifier.h"
#include "app/shell/auto_reload.h"
#include "app/shell/command.h"
#include "app/table/table_compare_model.h"
#include "app/table/table_grid_state.h"
#include "app/views/detail_pane_view.h"

class QLabel;

namespace tarvel::views {
class OverviewRulerView;
}  // namespace tarvel::views
namespace tarvel::shell {
class PairStatusBar;
}

namespace tarvel::table {

class TableGridView;
class TableOptionsPopover;

class TableCompareViewController final : public QWidget, public shell::CommandResponder {
 public:
  using Side = api::Side;

  explicit TableCompareViewController(std::shared_ptr<TableCompareModel> model,
                                      QWidget* parent = nullptr);
  ~TableCompareViewController() override;

  const std::shared_ptr<TableCompareModel>& model() const noexcept { return model_; }
  TableGridState& state() const noexcept { return *state_; }
  TableGridView* grid(Side side) const noexcept { return grids_[side == Side::left ? 0 : 1]; }
  QLabel* header(Side side) const noexcept { return headers_[side == Side::left ? 0 : 1]; }
  QLabel* statusLabel() const noexcept;
  views::OverviewRulerView* ruler() const noexcept { return ruler_; }
  views::DetailPaneView* detailPane() const noexcept { return detail_; }
  TableOptionsPopover* optionsPopover() const noexcept { return optionsPopover_; }
  bool rulerShown() const noexcept { return rulerWidth_ > 0; }
  bool detailShown() const noexcept { return detailHeight_ > 0; }

  // Called once the window is shown: focus and the first difference.
  void viewDidAppear();
  void applyViewFilter(models::ViewFilter filter);
  void resultDidChange();
  void comparisonDidFail(const client::CallError& error);
  void showDifference(std::int64_t row);
  void updateStatus();
  void updateDetailPane();
  void updateRulerViewport();
  void flashStatus(const QString& text, std::chrono::milliseconds duration);

  // Compares again when either file changed on disk since the last result
  // (or the last check or reload failed), keeping the selected row; a
  // failure goes to the status line, never to an alert. Returns when the
  // check and its reload are over; a second check meanwhile does nothing.
  QCoro::Task<> checkDisk();
  bool checkingDisk() const noexcept { return autoReload_->isChecking(); }
  const std::optional<QString>& externalStatus() const noexcept { return autoReload_->status(); }
  // The disk check and the automatic refresh of the view.
  shell::AutoReload& autoReload() const noexcept { return *autoReload_; }

  // The status line as it is built from the model (without transient or
  // external texts).
  QString statusText();
  // The width a column gets from its names and widest cell, measured.
  double columnWidth(std::int64_t column) const;
  // Every column's measured width (a table of millions of columns measures
  // only what it shows; see layoutWidths).
  std::vector<double> computedWidths() const;
  // Columns measured when a result with new columns is applied; the rest
  // get an estimate until they are shown.
  static constexpr std::size_t kMeasuredAtOnce = 512;

  // Commands: "nextDifference", "previousDifference", "firstDifference",
  // "lastDifference", "switchToOtherSide", "setViewFilter" (tag), "toggleOverviewRuler",
  // "toggleDetailPane", "swapSides", "reloadDocuments", "showRules",
  // "openAsTextComparison", and the grids' "copy" and "copyRow". Swapping
  // and reloading stay enabled while a comparison runs: the model takes
  // them in order and compares again once the run ends.
  bool respondsTo(const shell::Command& command) const override;
  shell::Verdict validateCommand(const shell::Command& command,
                                 std::optional<bool>& checked) override;
  void performCommand(const shell::Command& command) override;

  // What "openAsTextComparison" calls; the window sets it.
  std::function<void()> onOpenAsText;
  // The screen rectangle of the toolbar's options item while the toolbar
  // and the window are shown (the options popup opens under it); none
  // otherwise. The window sets it.
  std::function<std::optional<QRect>()> optionsAnchor;
  std::function<void(const QString&)> onTitleChanged;
  // After every status update (selection, results, filters): the window
  // brings its toolbar's states up to date.
  std::function<void()> onStatusUpdated;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  TableGridView* focusedGrid() const;
  std::int64_t anchorRow() const;
  void followScroll(Side from);
  void jump(double fraction);
  // New widths for the result's columns: the first kMeasuredAtOnce
  // measured, the rest estimated from the columns' facts.
  void layoutWidths();
  void cellsArrived();
  void refreshAfterRows();
  void switchToOtherSide();
  void toggleRuler();
  void toggleDetail();
  void showRules();
  void navigate(const QString& action);
  void editorTextSettingsChanged();

  // The detail pane's content of a large cell, built in the background.
  struct DetailCell;
  struct DetailKey {
    std::int64_t row = 0;
    std::int64_t column = 0;
    std::int64_t generation = 0;
    friend bool operator==(const DetailKey&, const DetailKey&) = default;
  };
  // Reads the cell's texts at its positions.
  static void readTexts(DetailCell& cell, client::TableSnapshotProtocol& snapshot);
  static views::DetailPaneView::Content detailContent(const DetailCell& cell,
                                                      const api::TextRules& rules);
  QCoro::Task<> showLargeDetail(DetailKey key, DetailCell cell);

  std::shared_ptr<TableCompareModel> model_;
  std::shared_ptr<TableGridState> state_;
  std::array<TableGridView*, 2> grids_{};
  std::array<QLabel*, 2> headers_{};
  views::OverviewRulerView* ruler_ = nullptr;
  views::DetailPaneView* detail_ = nullptr;
  shell::PairStatusBar* statusBar_ = nullptr;
  int rulerWidth_ = 14;
  int detailHeight_ = 0;
  bool syncingScroll_ = false;
  QPointer<TableOptionsPopover> optionsPopover_;
  // The identity of the columns the widths were laid out for.
  std::optional<std::uint64_t> columnIdentity_;
  // The row and column showDifference selected while the row's cells were
  // still being read: its first changed column is selected when they are
  // in, unless the selection moved meanwhile.
  std::optional<std::pair<std::int64_t, std::int64_t>> pendingDifference_;
  shell::AutoReload* autoReload_ = nullptr;
  platform::NotificationTokens observers_;
  // Counts the comparison results shown; the large cell last built for the
  // detail pane, of the current result.
  std::int64_t resultGeneration_ = 0;
  std::optional<std::pair<DetailKey, views::DetailPaneView::Content>> largeDetail_;
  std::optional<DetailKey> pendingDetail_;  // a large cell being built
};

// The header line of one side: path, encoding, delimiter, header, size.
QString sideHeaderText(const api::TableSummary& summary, api::Side side);

}  // namespace tarvel::table
