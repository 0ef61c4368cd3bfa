#include "app/views/spinner.h"

#include <QPainter>
#include <cmath>
#include <numbers>

namespace tarvel::views {

namespace {
constexpr int kSpokes = 12;
constexpr int kStepMs = 80;  // a turn a little under a second
}  // namespace

Spinner::Spinner(QWidget* parent) : QWidget(parent) {
  setFixedSize(sizeHint());
  setAccessibleName(QString());
  timer_.setInterval(kStepMs);
  connect(&timer_, &QTimer::timeout, this, &Spinner::advance);
  hide();
}

void Spinner::start() {
  spinning_ = true;
  show();
  // A spinner whose window is not shown yet starts turning once it is.
  if (isVisible()) timer_.start();
}

void Spinner::stop() {
  spinning_ = false;
  timer_.stop();
  hide();
}

void Spinner::advance() {
  phase_ = (phase_ + 1) % kSpokes;
  update();
}

void Spinner::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (spinning_) timer_.start();
}

void Spinner::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  // Nothing turns where nobody sees it.
  timer_.stop();
}

void Spinner::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QPointF centre = QRectF(rect()).center();
  const qreal outer = std::min(width(), height()) / 2.0 - 0.5;
  const qreal inner = outer * 0.45;
  QColor colour = palette().color(QPalette::WindowText);
  for (int i = 0; i < kSpokes; ++i) {
    // The spoke at the phase is strongest; those behind it fade.
    const int behind = (phase_ - i + kSpokes) % kSpokes;
    colour.setAlphaF(static_cast<float>(1.0 - 0.75 * behind / (kSpokes - 1)));
    p.setPen(QPen(colour, outer * 0.22, Qt::SolidLine, Qt::RoundCap));
    const double angle = 2 * std::numbers::pi * i / kSpokes - std::numbers::pi / 2;
    const QPointF direction(std::cos(angle), std::sin(angle));
    p.drawLine(centre + direction * inner, centre + direction * outer);
  }
}

}  // namespace tarvel::views
