// Pieces the text pane's source files share: the caret indicator and the
// reading of a display row that also covers the identity map.
#pragma once

#include <QApplication>
#include <QPainter>
#include <QTimer>
#include <QWidget>
#include <cstdint>

#include "app/models/text/display_map.h"

namespace tarvel::text::internal {

// How often a drag outside the viewport scrolls, and how far at most per
// step (pixels).
constexpr int kAutoscrollMillis = 40;
constexpr double kAutoscrollMaxStep = 60;

// The caret: a thin bar in the text colour, blinking while the pane has
// focus. Placed by the pane; never takes the mouse.
class CaretIndicator final : public QWidget {
 public:
  explicit CaretIndicator(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    blink_.setTimerType(Qt::CoarseTimer);
    QObject::connect(&blink_, &QTimer::timeout, this, [this] {
      lit_ = !lit_;
      update();
    });
    QWidget::setVisible(false);
  }

  // Blinks (focus) or stays hidden.
  void setActive(bool active) {
    active_ = active;
    apply();
  }
  // Where the caret is drawable at all: not under the gutter, on a shown
  // line.
  void setPlaced(bool placed) {
    placed_ = placed;
    apply();
  }
  bool shown() const { return active_ && placed_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    if (!lit_) return;
    QPainter painter(this);
    painter.fillRect(QRectF(1, 0, 1.5, height()), palette().color(QPalette::Text));
  }

 private:
  void apply() {
    const bool show = shown();
    lit_ = true;
    const int period = QApplication::cursorFlashTime() / 2;
    if (show && period > 0) {
      blink_.start(period);
    } else {
      blink_.stop();
    }
    if (show != isVisible()) QWidget::setVisible(show);
    update();
  }

  QTimer blink_;
  bool active_ = false;
  bool placed_ = false;
  bool lit_ = true;
};

// A display row of a map, the identity included.
inline models::DisplayRow displayRowOf(const models::DisplayMap& map, std::int64_t display) {
  if (map.isIdentity()) return models::DisplayRow::ofRow(display);
  return map[display];
}

}  // namespace tarvel::text::internal
