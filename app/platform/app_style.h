// The application's style: Fusion, with scroll bars painted flat.
//
// Qt's software painter cuts any fill of more than about a hundred rows that
// is not one opaque colour (gradients, translucent colours and lines) into
// pieces for its global thread pool, and the main thread waits for them.
// Fusion paints the groove of a scroll bar with a gradient over its whole
// length and edges it with translucent lines, so every repaint of a tall
// scroll bar (each page, each scroll step) handed work to other threads and
// waited, longer still on a busy machine. Here the groove and the handle are
// opaque colours of the same geometry, each the middle of Fusion's gradient
// and each edge pre-blended onto what it covers; the arrow buttons are small
// and stay Fusion's. A line drawn with a translucent pen is cut the same way
// once it is long in either direction, so the lines along a main window's
// top tool bar are pre-blended too.
//
// Main thread only, like every style.
#pragma once

#include <QProxyStyle>

class QStyleOptionSlider;

namespace tarvel::platform {

class AppStyle final : public QProxyStyle {
 public:
  // Over Fusion, which every build of Qt carries.
  AppStyle();

  void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                          QPainter* painter, const QWidget* widget = nullptr) const override;
  void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                   const QWidget* widget = nullptr) const override;

 private:
  void drawScrollBar(const QStyleOptionSlider& bar, QPainter* painter, const QWidget* widget) const;
};

}  // namespace tarvel::platform
