/*
 * Drops range and step changes that would leave the bar looking as last painted, by comparing a
 * snapshot kept by paintEvent with what the style would lay out now.
 */
#include "app/views/steady_scroll_bar.h"

#include <QStyle>
#include <QStyleOptionSlider>

namespace tarvel::views {

SteadyScrollBar::SteadyScrollBar(Qt::Orientation orientation, QWidget* parent)
    : QScrollBar(orientation, parent) {}

SteadyScrollBar::Look SteadyScrollBar::look() const {
  QStyleOptionSlider option;
  initStyleOption(&option);
  return {style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, this),
          value() == minimum(), value() == maximum()};
}

void SteadyScrollBar::sliderChange(SliderChange change) {
  const bool rangeOrSteps = change == SliderRangeChange || change == SliderStepsChange;
  // Before the first paint there is no snapshot, so the change goes through.
  if (rangeOrSteps && painted_ && *painted_ == look()) return;
  QScrollBar::sliderChange(change);
}

void SteadyScrollBar::paintEvent(QPaintEvent* event) {
  painted_ = look();
  QScrollBar::paintEvent(event);
}

}  // namespace tarvel::views
