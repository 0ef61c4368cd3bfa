// The content of the hex window: the two grids side by side under a path
// header each, the overview ruler at the left edge, one vertical scroll bar
// in rows shared by both grids, a horizontal one per grid (kept together)
// and a status line. It carries the window's commands: moving between
// differences, view filters, swapping, reloading, switching between aligned
// and offset comparison, and the disk check that reloads changed files.
//
// Opening the pair as another kind is the window's owner's business: the
// two callbacks are set by whoever made the window.
//
// Main thread only.
#pragma once

#include <qcoro/qcorotask.h>

#include <QWidget>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "app/hex-image/hex_compare_model.h"
#include "app/hex-image/hex_grid_view.h"
#include "app/platform/notifier.h"
#include "app/shell/auto_reload.h"

class QLabel;
class QScrollBar;

namespace tarvel::views {
class OverviewRulerView;
}
namespace tarvel::shell {
class PairStatusBar;
}

namespace tarvel::heximage {

inline constexpr const char* kHexShowOverviewRulerKey = "hexShowOverviewRuler";
// Said in the status line once a row shown could not be read from its file.
inline constexpr char kUnreadableStatus[] = "部分字节读取失败（显示为 ??），请重新载入";

// The status line's description of one side's byte in a selected slot.
QString hexByteDescription(const HexRow& row, int slot, api::Side side);
// The header over one side's grid: path, size in the file style and bytes.
QString hexHeaderText(const api::HexSideInfo& info);

class HexCompareView final : public QWidget {
 public:
  explicit HexCompareView(std::shared_ptr<HexCompareModel> model, QWidget* parent = nullptr);
  ~HexCompareView() override;

  const std::shared_ptr<HexCompareModel>& model() const noexcept { return model_; }
  const std::shared_ptr<HexGridState>& state() const noexcept { return state_; }
  HexGridView* grid(api::Side side) const { return grids_[side == api::Side::left ? 0 : 1]; }
  views::OverviewRulerView* ruler() const noexcept { return ruler_; }
  QScrollBar* verticalScrollBar() const noexcept { return vScroll_; }
  QLabel* header(api::Side side) const { return headers_[side == api::Side::left ? 0 : 1]; }
  QLabel* statusLabel() const noexcept;

  // Set by the window's owner.
  std::function<void()> onOpenAsText;
  std::function<void()> onOpenAsImage;
  // A comparison error outside an automatic reload; the window shows it.
  std::function<void(const client::CallError&)> onComparisonError;
  // The filter changed (the toolbar's control follows it).
  std::function<void(models::ViewFilter)> onFilterChanged;
  // After every status update (selection, results, runs): the toolbar's
  // enabled states follow.
  std::function<void()> onStatusUpdated;

  // Commands; a command that cannot act beeps and returns false.
  bool nextDifference();
  bool previousDifference();
  bool firstDifference();
  bool lastDifference();
  bool canGoNext() const;
  bool canGoPrevious() const;
  bool canGoFirstOrLast() const;
  void switchToOtherSide();
  // 0 all, 1 differences, 2 context, 3 same; another value beeps.
  bool setViewFilterIndex(int index);
  void applyViewFilter(models::ViewFilter filter);
  void toggleOverviewRuler();
  bool isOverviewRulerShown() const;
  void swapSides();
  void reloadDocuments();
  void toggleHexAlignment();
  bool isComparing() const { return model_->isComparing(); }
  // Whether the pair can open as images: each path "/dev/null" or with a
  // raster image extension.
  bool canOpenAsImage() const;

  void flashStatus(const QString& text, std::chrono::milliseconds duration);
  void updateStatus();
  // The status line as shown.
  QString statusText() const;

  // Reloads when a file changed on disk; the error, when the files cannot
  // be read, goes to the status line.
  QCoro::Task<> checkDisk();
  // The disk check and the automatic refresh of the view.
  shell::AutoReload& autoReload() const noexcept { return *autoReload_; }

  // The first difference, as on the window's first appearance.
  void showFirstDifference();
  // Scrolls so that a display row is the first one shown.
  void scrollToTopRow(std::int64_t top);

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  // The status built from the model and the selection.
  QString ownStatusText() const;
  void resultChanged();
  void layoutGrids();
  void updateRuler();
  void updateRulerViewport();
  void updateHeaders();
  std::int64_t anchorRow() const;
  void showDifference(std::int64_t row);
  void jump(double fraction);
  void editorTextSettingsChanged();

  std::shared_ptr<HexCompareModel> model_;
  std::shared_ptr<HexGridState> state_;
  HexGridView* grids_[2] = {nullptr, nullptr};
  QScrollBar* hScrolls_[2] = {nullptr, nullptr};
  QLabel* headers_[2] = {nullptr, nullptr};
  QScrollBar* vScroll_ = nullptr;
  views::OverviewRulerView* ruler_ = nullptr;
  shell::PairStatusBar* statusBar_ = nullptr;
  shell::AutoReload* autoReload_ = nullptr;
  bool syncing_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  platform::NotificationTokens observers_;
};

}  // namespace tarvel::heximage
