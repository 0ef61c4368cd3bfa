#include "app/platform/app_style.h"

#include <QAbstractScrollArea>
#include <QLinearGradient>
#include <QMainWindow>
#include <QPainter>
#include <QScrollBar>
#include <QStyleOptionSlider>
#include <algorithm>

#include "app/platform/appearance.h"

namespace tarvel::platform {
namespace {

// The colours below are Fusion's own, worked out the same way, so the flat
// scroll bar sits where its gradients did.

QColor buttonColor(const QPalette& palette) {
  QColor color = palette.button().color();
  const int gray = qGray(color.rgb());
  color = color.lighter(100 + std::max(1, (180 - gray) / 6));
  color.setHsv(color.hue(), static_cast<int>(color.saturation() * 0.75), color.value());
  return color;
}

QColor outlineColor(const QPalette& palette) {
  if (palette.window().style() == Qt::TexturePattern) return QColor(0, 0, 0, 160);
  return palette.window().color().darker(140);
}

// `a` for `percentA` parts in a hundred, `b` for the rest.
QColor mixed(const QColor& a, const QColor& b, int percentA = 50) {
  const auto part = [percentA](int x, int y) {
    return (x * percentA + y * (100 - percentA)) / 100;
  };
  return QColor(part(a.red(), b.red()), part(a.green(), b.green()), part(a.blue(), b.blue()));
}

// The scroll area's base colour decides whether the handle is drawn for a
// dark background, as Fusion decides it.
bool onDarkBackground(const QPalette& palette, const QWidget* widget) {
  QColor background = palette.color(QPalette::Base);
  if (qobject_cast<const QScrollBar*>(widget) != nullptr && widget->parentWidget() != nullptr &&
      qobject_cast<const QAbstractScrollArea*>(widget->parentWidget()->parentWidget()) != nullptr) {
    background = widget->parentWidget()->parentWidget()->palette().color(QPalette::Base);
  }
  return background.red() < 128 && background.green() < 128 && background.blue() < 128;
}

// The outline of `r` as a one-pixel pen draws it: the right and bottom
// edges one pixel past the rectangle.
void outline(QPainter* painter, const QRect& r, const QColor& color) {
  if (r.width() < 0 || r.height() < 0) return;
  painter->fillRect(QRect(r.left(), r.top(), r.width() + 1, 1), color);
  painter->fillRect(QRect(r.left(), r.top() + r.height(), r.width() + 1, 1), color);
  painter->fillRect(QRect(r.left(), r.top(), 1, r.height() + 1), color);
  painter->fillRect(QRect(r.left() + r.width(), r.top(), 1, r.height() + 1), color);
}

}  // namespace

AppStyle::AppStyle() : QProxyStyle(QStringLiteral("Fusion")) {}

void AppStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                                  QPainter* painter, const QWidget* widget) const {
  const auto* bar = qstyleoption_cast<const QStyleOptionSlider*>(option);
  // Transient scroll bars fade over the content and are translucent by
  // design; they stay the base style's.
  if (control != CC_ScrollBar || bar == nullptr ||
      proxy()->styleHint(SH_ScrollBar_Transient, option, widget) != 0) {
    QProxyStyle::drawComplexControl(control, option, painter, widget);
    return;
  }
  drawScrollBar(*bar, painter, widget);
}

void AppStyle::drawScrollBar(const QStyleOptionSlider& bar, QPainter* painter,
                             const QWidget* widget) const {
  const bool horizontal = bar.orientation == Qt::Horizontal;
  const QPalette& palette = bar.palette;
  const QColor button = buttonColor(palette);
  const QColor gradientStart = button.lighter(118);
  const QColor gradientStop = button;
  QColor edge = outlineColor(palette);
  edge.setAlpha(180);
  QColor subtle = edge;
  subtle.setAlpha(40);
  const QRect& r = bar.rect;
  const QRect grooveRect = proxy()->subControlRect(CC_ScrollBar, &bar, SC_ScrollBarGroove, widget);

  // The groove, in three layers as Fusion lays them: the fill, a faint line
  // along its start and down its near side, and the strong edge along the
  // side that meets the content. `grooveAt` answers what one pixel became,
  // for the handle's outline that is drawn over it.
  const QColor groove = button.darker(105);
  const QRect subtleStart =
      horizontal
          ? QRect(grooveRect.left() + 1, grooveRect.top(), 1, std::max(0, grooveRect.height() - 3))
          : QRect(grooveRect.left() + 1, grooveRect.top(), std::max(0, grooveRect.width() - 2), 1);
  const QRect subtleSide =
      horizontal
          ? QRect(grooveRect.left() + 1, grooveRect.top(), std::max(0, grooveRect.width() - 2), 1)
          : QRect(grooveRect.left() + 1, grooveRect.top(), 1, std::max(0, grooveRect.height() - 3));
  const QRect edgeLine =
      horizontal ? QRect(r.left(), r.top(), r.width(), 1) : QRect(r.left(), r.top(), 1, r.height());
  const auto grooveAt = [&](QPoint p) {
    QColor c = groove;
    if (subtleStart.contains(p) || subtleSide.contains(p)) c = blended(subtle, c);
    if (edgeLine.contains(p)) c = blended(edge, c);
    return c;
  };
  if (bar.subControls & SC_ScrollBarGroove) {
    painter->fillRect(r, groove);
    painter->fillRect(subtleStart, blended(subtle, groove));
    painter->fillRect(subtleSide, blended(subtle, groove));
    // Along its length the edge meets either the plain fill or, in a
    // horizontal bar, the faint line under it.
    painter->fillRect(edgeLine, blended(edge, groove));
    const QRect edgeOverSubtle = edgeLine.intersected(subtleSide);
    if (!edgeOverSubtle.isEmpty())
      painter->fillRect(edgeOverSubtle, blended(edge, blended(subtle, groove)));
  }

  if (bar.subControls & SC_ScrollBarSlider) {
    const QRect slider = proxy()->subControlRect(CC_ScrollBar, &bar, SC_ScrollBarSlider, widget);
    const bool active = (bar.activeSubControls & SC_ScrollBarSlider) != 0;
    QColor fill;
    if ((bar.state & State_Sunken) && active) {
      fill = mixed(gradientStart, gradientStop, 40);
    } else if ((bar.state & State_MouseOver) && active) {
      fill = mixed(gradientStart.darker(102), gradientStop.lighter(102));
    } else if (!onDarkBackground(palette, widget)) {
      fill = mixed(button.lighter(108), button);
    } else {
      fill = mixed(gradientStart, gradientStop, 40);
    }
    // The handle is drawn one pixel longer towards its start, its outline
    // as a pen draws a rectangle: the far end one pixel past the fill, over
    // the groove.
    const QRect body = slider.adjusted(horizontal ? -1 : 0, horizontal ? 0 : -1, horizontal ? 0 : 1,
                                       horizontal ? 1 : 0);
    painter->fillRect(body, fill);
    const QColor line = blended(edge, fill);
    if (horizontal) {
      painter->fillRect(QRect(body.left(), body.top(), 1, body.height()), line);
      painter->fillRect(QRect(body.left(), body.top(), body.width(), 1), line);
      for (int y = body.top(); y <= body.bottom(); ++y) {
        const QPoint p(body.left() + body.width(), y);
        painter->fillRect(QRect(p, QSize(1, 1)), blended(edge, grooveAt(p)));
      }
    } else {
      painter->fillRect(QRect(body.left(), body.top(), body.width(), 1), line);
      painter->fillRect(QRect(body.left(), body.top(), 1, body.height()), line);
      for (int x = body.left(); x <= body.right(); ++x) {
        const QPoint p(x, body.top() + body.height());
        painter->fillRect(QRect(p, QSize(1, 1)), blended(edge, grooveAt(p)));
      }
    }
    outline(painter, slider.adjusted(horizontal ? 0 : 1, horizontal ? 1 : 0, -1, -1),
            blended(QColor(255, 255, 255, 30), fill));
  }

  // The arrow buttons: small, so the base style's gradients cost nothing.
  QStyleOptionSlider buttons(bar);
  buttons.subControls &= SC_ScrollBarSubLine | SC_ScrollBarAddLine;
  if (buttons.subControls != SC_None) {
    QProxyStyle::drawComplexControl(CC_ScrollBar, &buttons, painter, widget);
  }
}

void AppStyle::drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                           const QWidget* widget) const {
  const auto* bar = qstyleoption_cast<const QStyleOptionToolBar*>(option);
  // The tool bar along the top of a main window, the one every comparison
  // window has; any other keeps the base style's drawing.
  if (element != CE_ToolBar || bar == nullptr || widget == nullptr ||
      qobject_cast<const QMainWindow*>(widget->parentWidget()) == nullptr ||
      bar->toolBarArea != Qt::TopToolBarArea || !(bar->state & State_Horizontal)) {
    QProxyStyle::drawControl(element, option, painter, widget);
    return;
  }
  const QRect& r = bar->rect;
  const QColor window = bar->palette.window().color();
  const QColor top = window.lighter(104);
  // A tool bar is far shorter than the fills the painter cuts up, so its
  // gradient stays.
  QLinearGradient gradient(r.topLeft(), r.bottomLeft());
  gradient.setColorAt(0, top);
  gradient.setColorAt(1, window);
  painter->fillRect(r, gradient);
  const QColor light(255, 255, 255, 90);
  const QColor shadow(0, 0, 0, 60);
  const auto row = [&](int y, const QColor& color) {
    painter->fillRect(QRect(r.left(), y, r.width(), 1), color);
  };
  if (bar->positionOfLine == QStyleOptionToolBar::End ||
      bar->positionOfLine == QStyleOptionToolBar::OnlyOne) {
    // A double line at the bottom, into the window's content below.
    row(r.bottom(), blended(light, window));
    row(r.bottom() - 1, blended(shadow, window));
  } else {
    row(r.bottom(), blended(shadow, window));
  }
  row(r.top(), blended(light, top));
}

}  // namespace tarvel::platform
