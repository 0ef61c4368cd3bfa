/*
 * Measures and paints the label's text through one helper, Paragraphs, so the size hints,
 * linesAt() and the painted result come from the same line breaking. Each call builds its layouts
 * anew from the current text and font; only the widest character is kept between calls. The public
 * methods take widths with the contents margins included, take the margins off before laying out
 * and add them back to what they return.
 */
#include "app/views/internal/wrapping_label.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QStyle>
#include <QTextBoundaryFinder>
#include <QTextLayout>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

namespace tarvel::views::internal {
namespace {

// The text laid out a paragraph (a line of the text) at a time, each
// wrapped at `width`, or not wrapped at all when `width` is negative.
class Paragraphs {
 public:
  Paragraphs(const QString& text, const QFont& font, QPaintDevice* device, qreal width,
             Qt::Alignment alignment) {
    QTextOption option(alignment & Qt::AlignHorizontal_Mask);
    option.setWrapMode(width < 0 ? QTextOption::NoWrap : QTextOption::WrapAtWordBoundaryOrAnywhere);
    // Empty parts are kept: "a\n\nb" gives three paragraphs, and the empty middle one still gets a
    // line, so a blank line keeps its height.
    for (const QString& paragraph : text.split(u'\n')) {
      auto& layout = layouts_.emplace_back(std::make_unique<QTextLayout>(paragraph, font, device));
      layout->setTextOption(option);
      layout->beginLayout();
      for (QTextLine line = layout->createLine(); line.isValid(); line = layout->createLine()) {
        line.setLeadingIncluded(true);
        // A line is laid out only once it is given a width or a number of
        // columns; before that it is empty, and the text would measure
        // nothing wide and nothing high.
        if (width >= 0) {
          line.setLineWidth(width);
        } else {
          line.setNumColumns(std::numeric_limits<int>::max());
        }
        // The height runs on across paragraphs, so every layout already holds its place in the
        // whole text and draw() can give them all the same origin.
        line.setPosition(QPointF(0, height_));
        height_ += line.height();
        widest_ = std::max(widest_, line.naturalTextWidth());
      }
      layout->endLayout();
    }
  }

  int height() const { return static_cast<int>(std::ceil(height_)); }
  int widest() const { return static_cast<int>(std::ceil(widest_)); }

  QStringList lines() const {
    QStringList lines;
    for (const auto& layout : layouts_) {
      for (int i = 0; i < layout->lineCount(); ++i) {
        const QTextLine line = layout->lineAt(i);
        lines << layout->text().mid(line.textStart(), line.textLength());
      }
    }
    return lines;
  }

  void draw(QPainter& painter, QPointF origin) const {
    for (const auto& layout : layouts_) layout->draw(&painter, origin);
  }

 private:
  std::vector<std::unique_ptr<QTextLayout>> layouts_;
  qreal height_ = 0;
  qreal widest_ = 0;
};

// QLabel's own bound on the width a wrapped text asks for.
constexpr int kPreferredCharacters = 80;

}  // namespace

WrappingLabel::WrappingLabel(QWidget* parent) : QLabel(parent) {
  setTextFormat(Qt::PlainText);
  // Gives the label a height for its width in every layout.
  setWordWrap(true);
}

QStringList WrappingLabel::linesAt(int width) const {
  const int inner = width - contentsMargins().left() - contentsMargins().right();
  return Paragraphs(text(), font(), const_cast<WrappingLabel*>(this), std::max(0, inner),
                    alignment())
      .lines();
}

int WrappingLabel::widestCharacter() const {
  // Layouts ask for size hints often, so the text is walked again only when it or the font has
  // changed.
  if (measuredText_ == text() && measuredFont_ == font()) return widestCharacter_;
  measuredText_ = text();
  measuredFont_ = font();
  const QFontMetricsF metrics(font(), const_cast<WrappingLabel*>(this));
  qreal widest = 0;
  // Whole graphemes are measured, so a letter with its combining marks counts as one character.
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, measuredText_);
  for (qsizetype start = 0, end = finder.toNextBoundary(); end >= 0;
       start = end, end = finder.toNextBoundary()) {
    widest = std::max(widest, metrics.horizontalAdvance(measuredText_.mid(start, end - start)));
  }
  widestCharacter_ = static_cast<int>(std::ceil(widest));
  return widestCharacter_;
}

QSize WrappingLabel::minimumSizeHint() const {
  const QMargins m = contentsMargins();
  const Paragraphs unwrapped(text(), font(), const_cast<WrappingLabel*>(this), -1, alignment());
  return {widestCharacter() + m.left() + m.right(), unwrapped.height() + m.top() + m.bottom()};
}

QSize WrappingLabel::sizeHint() const {
  const QMargins m = contentsMargins();
  const Paragraphs unwrapped(text(), font(), const_cast<WrappingLabel*>(this), -1, alignment());
  const int bound = fontMetrics().averageCharWidth() * kPreferredCharacters;
  // With an average character 7 wide the bound is 560: a text 900 wide asks for 560, one 200 wide
  // for 200. The widest character comes last so the hint never falls below the minimum width.
  const int width = std::max(std::min(unwrapped.widest(), bound), widestCharacter());
  return {width + m.left() + m.right(), heightForWidth(width + m.left() + m.right())};
}

int WrappingLabel::heightForWidth(int width) const {
  const QMargins m = contentsMargins();
  // Clamped because Paragraphs takes a negative width to mean no wrapping, which would give a very
  // narrow label the height of unwrapped text.
  const int inner = std::max(0, width - m.left() - m.right());
  return Paragraphs(text(), font(), const_cast<WrappingLabel*>(this), inner, alignment()).height() +
         m.top() + m.bottom();
}

void WrappingLabel::paintEvent(QPaintEvent*) {
  const QRect area = contentsRect();
  const Qt::Alignment alignment = QStyle::visualAlignment(layoutDirection(), this->alignment());
  const Paragraphs paragraphs(text(), font(), this, area.width(), alignment);
  qreal top = area.top();
  if (alignment & Qt::AlignBottom) {
    // QRect::bottom() is the last row inside the area, hence the 1: rows 0 to 99 with text 30 high
    // start it at 70.
    top = area.bottom() + 1 - paragraphs.height();
  } else if (alignment & Qt::AlignVCenter) {
    // Text taller than the area gets a negative offset and overflows equally above and below.
    top = area.top() + (area.height() - paragraphs.height()) / 2.0;
  }
  QPainter painter(this);
  painter.setPen(palette().color(foregroundRole()));
  paragraphs.draw(painter, QPointF(area.left(), top));
}

}  // namespace tarvel::views::internal
