/*
 * Computes window frames as plain rectangle arithmetic and applies them to widgets. The arithmetic
 * gets its screens as arguments and touches no widget; restoreFrame() and centreOnScreen() feed it
 * the available areas of the present screens and move the window to the result.
 */
#include "app/platform/window_frame.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <algorithm>

namespace tarvel::platform {
namespace {

// Rectangles that do not meet intersect in an invalid one, which counts as 0. The product is taken
// in 64 bits because two large int sides could overflow.
qint64 area(const QRect& rect) {
  return rect.isValid() ? qint64(rect.width()) * qint64(rect.height()) : 0;
}

}  // namespace

std::optional<QRect> clampedFrame(const QRect& frame, const QList<QRect>& screens, QSize minimum) {
  if (!frame.isValid()) return std::nullopt;
  const QRect* best = nullptr;
  qint64 bestArea = 0;
  for (const QRect& screen : screens) {
    const qint64 overlap = area(screen.intersected(frame));
    if (overlap > bestArea) {
      best = &screen;
      bestArea = overlap;
    }
  }
  if (best == nullptr) return std::nullopt;
  const QSize size(std::max(std::min(frame.width(), best->width()), minimum.width()),
                   std::max(std::min(frame.height(), best->height()), minimum.height()));
  // Inside the screen; a minimum larger than the screen keeps the top left
  // corner on it, where the title bar is.
  const int x = std::max(std::min(frame.x(), best->right() + 1 - size.width()), best->left());
  // bottom() is the last row inside the screen, hence the + 1. On a screen 1080 high from 0, a
  // frame 600 high stored at y 900 moves to 480.
  const int y = std::max(std::min(frame.y(), best->bottom() + 1 - size.height()), best->top());
  return QRect(QPoint(x, y), size);
}

QRect centredFrame(QSize size, const QRect& area) {
  QRect frame(QPoint(0, 0), size);
  frame.moveCenter(area.center());
  return frame;
}

void centreOnScreen(QWidget* window) {
  const QScreen* screen = QGuiApplication::primaryScreen();
  if (!screen || !window) return;
  window->move(centredFrame(window->size(), screen->availableGeometry()).topLeft());
}

bool restoreFrame(QWidget* window, const QRect& frame, QSize minimum) {
  QList<QRect> screens;
  for (QScreen* screen : QGuiApplication::screens()) screens.append(screen->availableGeometry());
  const std::optional<QRect> clamped = clampedFrame(frame, screens, minimum);
  if (!clamped || window == nullptr) return false;
  window->setGeometry(*clamped);
  return true;
}

}  // namespace tarvel::platform
