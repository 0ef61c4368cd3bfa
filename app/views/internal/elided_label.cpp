/*
 * Elides the text afresh whenever it is asked for and stores no shortened copy, so the painting
 * and the tool tip test both go through shownText() and agree at the label's current width and
 * font.
 */
#include "app/views/internal/elided_label.h"

#include <QFontMetrics>
#include <QHelpEvent>
#include <QPainter>
#include <QStyle>
#include <QToolTip>

#include "app/views/internal/look.h"

namespace tarvel::views::internal {

ElidedLabel::ElidedLabel(Qt::TextElideMode mode, QWidget* parent) : QLabel(parent), mode_(mode) {
  setTextFormat(Qt::PlainText);
  setWordWrap(false);
  // Any width down to nothing: the other items of the row keep theirs.
  setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

QString ElidedLabel::shownText() const {
  const QRect area = contentsRect();
  return fontMetrics().elidedText(text(), mode_, area.width());
}

QSize ElidedLabel::minimumSizeHint() const { return {0, QLabel::minimumSizeHint().height()}; }

bool ElidedLabel::event(QEvent* event) {
  if (event->type() == QEvent::ToolTip && toolTip().isEmpty()) {
    // A text that fits comes back from shownText() unchanged and falls through to QLabel, so no
    // tip repeats what is already readable.
    if (shownText() != text()) {
      QToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(), plainToolTip(text()), this);
      return true;
    }
  }
  return QLabel::event(event);
}

void ElidedLabel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setPen(secondary_ ? secondaryLabelColor(palette()) : palette().color(foregroundRole()));
  painter.setFont(font());
  // TextSingleLine makes a line break count as a space, so the text stays on one line.
  painter.drawText(contentsRect(), static_cast<int>(alignment()) | Qt::TextSingleLine, shownText());
}

}  // namespace tarvel::views::internal
