// The content of the image window: two canvases side by side (or the left
// one alone in the difference and overlay modes) that scroll and zoom
// together, a header over each, a status line and, in overlay mode, the
// right picture's opacity slider. It carries the view modes, zooming,
// region navigation, the tolerance, swapping, reloading and the disk check.
//
// Main thread only.
#pragma once

#include <qcoro/qcorotask.h>

#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "app/hex-image/image_canvas_view.h"
#include "app/hex-image/image_compare_model.h"
#include "app/shell/auto_reload.h"

class QLabel;
class QScrollBar;
class QSlider;

namespace tarvel::shell {
class PairStatusBar;
}

namespace tarvel::heximage {

enum class ImageViewMode : int { sideBySide = 0, difference = 1, overlay = 2 };
std::string imageViewModeName(ImageViewMode mode);
// Any other name gives side by side.
ImageViewMode imageViewModeNamed(std::string_view name);

QString pictureDescription(const Picture& picture);

class ImageCompareView final : public QWidget {
 public:
  static constexpr double kMinZoom = 0.02;
  static constexpr double kMaxZoom = 64;

  explicit ImageCompareView(std::shared_ptr<ImageCompareModel> model, QWidget* parent = nullptr);
  ~ImageCompareView() override;

  const std::shared_ptr<ImageCompareModel>& model() const noexcept { return model_; }
  ImageCanvasView* canvas(api::Side side) const {
    return canvases_[side == api::Side::left ? 0 : 1];
  }
  QLabel* header(api::Side side) const { return headers_[side == api::Side::left ? 0 : 1]; }
  QSlider* opacitySlider() const noexcept { return opacity_; }
  QLabel* statusLabel() const noexcept;

  std::function<void(const client::CallError&)> onComparisonError;
  std::function<void()> onStateChanged;  // the toolbar follows

  ImageViewMode mode() const noexcept { return mode_; }
  void setMode(ImageViewMode mode);
  // 0 to 2; another value is ignored.
  void setModeIndex(int index);
  double zoom() const;
  void setZoom(double z);
  void zoomIn() { setZoom(zoom() * 2); }
  void zoomOut() { setZoom(zoom() * 0.5); }
  void zoomToFit();
  bool canZoomIn() const { return zoom() < kMaxZoom; }
  bool canZoomOut() const { return kMinZoom < zoom(); }
  // Scrolls so that a canvas point is at the panes' top left.
  void scrollTo(QPointF origin);

  std::optional<std::size_t> selectedRegion() const noexcept { return selectedRegion_; }
  bool canGoNext() const;
  bool canGoPrevious() const;
  bool nextDifference();
  bool previousDifference();
  void selectRegion(std::size_t index);

  // The frames (pages) of files that hold several: one is shown, the
  // others are a step away; a step past either end beeps.
  bool canStepFrame(int step) const;
  bool stepFrame(int step);

  // 0 to 255; another value does nothing.
  void setTolerance(int tolerance);
  void swapSides();
  void reloadDocuments();
  bool canOpenAsHex() const;

  void setHover(std::optional<QPoint> point);
  // The status line as shown.
  QString statusText() const;
  void updateStatus();
  QCoro::Task<> checkForExternalChanges();
  // The disk check and the automatic refresh of the view.
  shell::AutoReload& autoReload() const noexcept { return *autoReload_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  // The status built from the comparison, the zoom and the pointer.
  QString ownStatusText() const;
  void resultChanged();
  void applyMode();
  void updateCanvases();
  void updateHeaders();
  void updateScrollBars();
  // The size of the canvas part both panes show, and that part: side by
  // side the smaller pane decides, so that a fit or a scroll to an end
  // shows the canvas's edge in either pane.
  QSize shownSize() const;
  QRectF shownCanvasRect() const;
  void syncCanvases();
  // A wheel or touchpad over either pane scrolls both.
  void scrollByWheel(QWheelEvent* event);

  std::shared_ptr<ImageCompareModel> model_;
  ImageViewMode mode_ = ImageViewMode::sideBySide;
  ImageCanvasView* canvases_[2] = {nullptr, nullptr};
  QLabel* headers_[2] = {nullptr, nullptr};
  QWidget* panes_[2] = {nullptr, nullptr};
  QScrollBar* hScroll_ = nullptr;
  QScrollBar* vScroll_ = nullptr;
  shell::PairStatusBar* statusBar_ = nullptr;
  QLabel* opacityLabel_ = nullptr;
  QSlider* opacity_ = nullptr;
  std::optional<std::size_t> selectedRegion_;
  std::optional<QPoint> hover_;
  shell::AutoReload* autoReload_ = nullptr;
  bool syncing_ = false;
  double zoom_ = 1;
  QPointF origin_;
  // Wheel movement short of a whole screen pixel, per axis.
  QPointF wheelRemainder_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace tarvel::heximage
