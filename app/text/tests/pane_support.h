// Helpers for the text pane's tests: two panes side by side in a window over
// a comparison of two real files diffed by the engine, real mouse and key
// events, and pixels read back from the viewport.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QHBoxLayout>
#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTest>
#include <QWidget>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>

#include "app/models/text/view_state.h"
#include "app/text/diff_pane_view.h"
#include "app/text/tests/support.h"
#include "app/text/text_compare_model.h"

namespace tarvel::text::testing {

// A window with the two panes of one comparison.
struct PanePair {
  TempDir dir;
  std::shared_ptr<TextCompareModel> model;
  std::shared_ptr<models::ViewState> state = std::make_shared<models::ViewState>();
  // Declared last: destroyed first, with the panes it owns.
  std::unique_ptr<QWidget> window;
  DiffPaneView* panes[2] = {nullptr, nullptr};

  // Opens two texts (file names choose the language) and shows the panes
  // in a window of the given size.
  void open(const std::string& leftText, const std::string& rightText,
            TextCompareModel::Environment environment = {}, QSize size = QSize(800, 400),
            const std::string& leftName = "left.txt", const std::string& rightName = "right.txt",
            api::TextRules rules = client::exactTextRules()) {
    const std::string left = dir.file(leftName, leftText);
    const std::string right = dir.file(rightName, rightText);
    auto opened = openNow(left, right, std::move(environment), std::move(rules));
    ASSERT_TRUE(opened) << opened.error().errorDescription();
    model = *opened;
    state->rebuild(model->rowMap());
    window = std::make_unique<QWidget>();
    auto* layout = new QHBoxLayout(window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    for (const api::Side side : {api::Side::left, api::Side::right}) {
      auto* pane = new DiffPaneView(side, model, state);
      pane->install(window.get());
      panes[api::index(side)] = pane;
    }
    window->resize(size);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    for (DiffPaneView* pane : panes) pane->updateContentSize();
  }

  DiffPaneView& left() { return *panes[0]; }
  DiffPaneView& right() { return *panes[1]; }

  // After the display map was rebuilt (a filter, wrap or new rows).
  void relayout() {
    for (DiffPaneView* pane : panes) {
      pane->clearWrapCache();
      pane->updateContentSize();
      pane->keepCaretOnShownRow();
    }
  }

  // Gives a pane keyboard focus in an active window.
  void focus(DiffPaneView& pane) {
    QApplication::setActiveWindow(window.get());
    pane.setFocus(Qt::OtherFocusReason);
    spinUntil([&] { return pane.hasFocus(); });
  }
};

// The viewport point of a column of a line (its left edge, mid-height of
// its visual line).
inline QPointF pointOf(DiffPaneView& pane, std::int64_t line, std::int64_t column) {
  const auto at = pane.location(line, column);
  const QPointF scroll = pane.scrollOffset();
  return {at.x + pane.gutterWidth() + DiffPaneView::textInset - scroll.x(),
          at.y + pane.metrics().lineHeight / 2 - scroll.y()};
}

// The viewport y of the middle of a display row.
inline double rowMiddle(DiffPaneView& pane, std::int64_t display) {
  return pane.geometry().rowTop(display) + pane.metrics().lineHeight / 2 - pane.scrollOffset().y();
}

inline void sendMouse(QWidget* target, QEvent::Type type, QPointF at, Qt::MouseButtons buttons,
                      Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
  const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
  QMouseEvent event(type, at, target->mapToGlobal(at), button, buttons, modifiers);
  QApplication::sendEvent(target, &event);
}

inline void click(DiffPaneView& pane, QPointF at, Qt::KeyboardModifiers modifiers = {}) {
  sendMouse(pane.viewport(), QEvent::MouseButtonPress, at, Qt::LeftButton, modifiers);
  sendMouse(pane.viewport(), QEvent::MouseButtonRelease, at, Qt::NoButton, modifiers);
}

inline void doubleClick(DiffPaneView& pane, QPointF at) {
  click(pane, at);
  sendMouse(pane.viewport(), QEvent::MouseButtonDblClick, at, Qt::LeftButton);
  sendMouse(pane.viewport(), QEvent::MouseButtonRelease, at, Qt::NoButton);
}

inline void drag(DiffPaneView& pane, QPointF from, QPointF to) {
  sendMouse(pane.viewport(), QEvent::MouseButtonPress, from, Qt::LeftButton);
  const QPointF mid = (from + to) / 2;
  sendMouse(pane.viewport(), QEvent::MouseMove, mid, Qt::LeftButton);
  sendMouse(pane.viewport(), QEvent::MouseMove, to, Qt::LeftButton);
  sendMouse(pane.viewport(), QEvent::MouseButtonRelease, to, Qt::NoButton);
}

inline void key(DiffPaneView& pane, Qt::Key k, Qt::KeyboardModifiers modifiers = {}) {
  QTest::keyClick(&pane, k, modifiers);
}

inline QImage grabViewport(DiffPaneView& pane) {
  return pane.viewport()->grab().toImage().convertToFormat(QImage::Format_ARGB32);
}

inline QColor pixelAt(const QImage& image, double x, double y) {
  const double ratio = image.devicePixelRatio();
  return image.pixelColor(static_cast<int>(x * ratio), static_cast<int>(y * ratio));
}

inline int colorDistance(const QColor& a, const QColor& b) {
  return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) +
         std::abs(a.blue() - b.blue());
}

inline bool near(const QColor& a, const QColor& b, int tolerance = 6) {
  return colorDistance(a, b) <= tolerance;
}

// The pixel of a rectangle closest to a colour, and its distance.
inline int closestDistance(const QImage& image, QRectF rect, const QColor& color) {
  int best = 1 << 30;
  const double ratio = image.devicePixelRatio();
  for (int y = static_cast<int>(rect.top() * ratio); y < static_cast<int>(rect.bottom() * ratio);
       ++y) {
    for (int x = static_cast<int>(rect.left() * ratio); x < static_cast<int>(rect.right() * ratio);
         ++x) {
      if (x < 0 || y < 0 || x >= image.width() || y >= image.height()) continue;
      best = std::min(best, colorDistance(image.pixelColor(x, y), color));
    }
  }
  return best;
}

}  // namespace tarvel::text::testing
