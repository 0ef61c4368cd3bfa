// One pane of the image window: a checkerboard or plain background, one
// picture or an overlay of two, and the outlines of the difference regions
// with one highlighted. It draws at a magnification from a canvas origin
// its owner sets (the pane scrolls by moving the origin), reports the
// canvas pixel under the mouse and hands the wheel to its owner.
//
// A paint touches only the exposed part: the dirty rectangle is mapped to
// the canvas and only that part of each picture is drawn. Below 1× a
// picture is drawn from a downscaled copy for the zoom step (halves: 1/2,
// 1/4, …), made in one pass when the step is first drawn and kept while the
// step lasts, so panning does not rescale it on every paint; only the
// current step's copy is kept, which bounds the copies by a quarter of the
// picture.
//
// Main thread only.
#pragma once

#include <QImage>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "engine-interface/api/records.h"

namespace tarvel::heximage {

class ImageCanvasView final : public QWidget {
 public:
  struct Content {
    bool overlay = false;
    QImage image;  // single
    double imageOpacity = 1;
    QImage marks;  // single: drawn over the image (indexed, transparent where unmarked)
    QImage base;   // overlay
    QImage top;
    double opacity = 0.5;
  };

  explicit ImageCanvasView(QWidget* parent = nullptr);

  void setContent(Content content);
  const Content& content() const noexcept { return content_; }
  QSize canvasSize;
  std::vector<api::ImageRegion> regions;
  std::optional<std::size_t> selectedRegion;
  bool showsCheckerboard = true;
  std::function<void(std::optional<QPoint>)> onHover;
  // The wheel and a touchpad, for the owner to scroll the pane.
  std::function<void(QWheelEvent*)> onWheel;
  // A new size, for the owner to fit the scroll range to the panes.
  std::function<void()> onResized;

  // Screen pixels per canvas pixel.
  double magnification() const noexcept { return magnification_; }
  void setMagnification(double m);
  // The canvas point shown at the widget's top left.
  QPointF origin() const noexcept { return origin_; }
  void setOrigin(QPointF origin);
  // The canvas part the widget shows.
  QRectF visibleCanvasRect() const;

  // For tests and benchmarks: the picture part the last paint drew (canvas
  // pixels) and the number of downscaled copies made so far.
  QRectF lastDrawnSource() const noexcept { return lastSource_; }
  int scaledCopiesMade() const noexcept { return scaledCopiesMade_; }
  std::size_t scaledCopiesKept() const noexcept { return scaled_.size(); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  // The picture at the copy for the current zoom step, and that copy's
  // scale (1 at and above 1×).
  std::pair<const QImage*, double> scaledFor(const QImage& image);
  void drawPicture(QPainter& p, const QImage& image, const QRectF& visible);
  void drawCheckerboard(QPainter& p, const QRectF& visible);
  QRectF toWidget(const QRectF& canvas) const;

  Content content_;
  double magnification_ = 1;
  QPointF origin_;
  // (image cache key, step) → the copy at scale 2^-step.
  std::map<std::pair<qint64, int>, QImage> scaled_;
  QRectF lastSource_;
  int scaledCopiesMade_ = 0;
};

}  // namespace tarvel::heximage
