#include "app/text/text_merge_gutter_view.h"

#include <QPaintEvent>
#include <QPainter>
#include <cmath>
#include <limits>

#include "app/views/internal/look.h"

namespace tarvel::text {

namespace {

using models::RowKind;

// The visible range is computed in visual lines: a scroll position or size
// beyond this many lines is not a real geometry.
constexpr double kMaxVisualLine = static_cast<double>(std::numeric_limits<std::int64_t>::max() / 4);

TextMergeGutterView::Band::Fill fillOf(const models::Row& row) {
  using Fill = TextMergeGutterView::Band::Fill;
  switch (row.kind) {
    case RowKind::unimportant:
      return Fill::textBackground;
    case RowKind::changed:
      return Fill::changed;
    case RowKind::leftOnly:
    case RowKind::rightOnly:
      return row.important ? Fill::inserted : Fill::filler;
    case RowKind::same:
      break;
  }
  return Fill::changed;
}

}  // namespace

TextMergeGutterView::TextMergeGutterView(QWidget* parent) : QWidget(parent) {
  setFixedWidth(kWidth);
  setAttribute(Qt::WA_OpaquePaintEvent);
  setFocusPolicy(Qt::NoFocus);
}

void TextMergeGutterView::clear() {
  bands_.clear();
  QWidget::update();
}

void TextMergeGutterView::updateBands(const models::RowMap& rowMap,
                                      const models::DisplayMap& display,
                                      const models::RowHeights& heights, QRectF clipRect,
                                      double scrollOffset, double lineHeight) {
  const std::int64_t n = display.count();
  const double height = clipRect.height();
  if (!(height > 0) || !(lineHeight > 0) || n <= 0 || !std::isfinite(scrollOffset) ||
      !std::isfinite(height) || !std::isfinite(clipRect.top())) {
    clear();
    return;
  }
  const double firstLine = std::floor(std::max(scrollOffset, 0.0) / lineHeight);
  const double lastLine = std::ceil((height + scrollOffset) / lineHeight);
  if (!(firstLine < kMaxVisualLine) || !(lastLine < kMaxVisualLine)) {
    clear();
    return;
  }
  const std::int64_t first =
      std::min(n, heights.displayAtVisualLine(static_cast<std::int64_t>(firstLine)));
  const std::int64_t end =
      std::min(n, 1 + heights.displayAtVisualLine(static_cast<std::int64_t>(lastLine)));

  bands_.clear();
  const double top0 = clipRect.top();
  const double bottom0 = clipRect.bottom();
  for (std::int64_t i = std::max<std::int64_t>(first, 0); i < end;) {
    const std::optional<std::int64_t> row = display.rowIndexForDisplay(i);
    if (!row || *row >= rowMap.rowCount()) {
      ++i;
      continue;
    }
    const models::Row r = rowMap.row(*row);
    if (r.kind == RowKind::same) {
      ++i;
      continue;
    }
    // The run: following shown rows of the same block and kind.
    std::int64_t j = i + 1;
    while (j < end) {
      const std::optional<std::int64_t> next = display.rowIndexForDisplay(j);
      if (!next || *next != *row + (j - i) || *next >= rowMap.rowCount()) break;
      const models::Row s = rowMap.row(*next);
      if (s.block != r.block || s.kind != r.kind) break;
      ++j;
    }
    const double top = std::max(
        top0, top0 + static_cast<double>(heights.visualStart(i)) * lineHeight - scrollOffset);
    const double bottom = std::min(
        bottom0, top0 + static_cast<double>(heights.visualStart(j)) * lineHeight - scrollOffset);
    bands_.push_back(
        Band{QRectF(1, top, kWidth - 2, std::max(0.0, bottom - top)), fillOf(r), *row});
    i = j;
  }
  QWidget::update();
}

QColor TextMergeGutterView::fillColor(Band::Fill fill) const {
  switch (fill) {
    case Band::Fill::textBackground:
      return views::internal::textBackgroundColor(palette());
    case Band::Fill::changed:
      return views::resolve(views::ThemeColor::changedRowBackground, this);
    case Band::Fill::inserted:
      return views::resolve(views::ThemeColor::insertedRowBackground, this);
    case Band::Fill::filler:
      return views::resolve(views::ThemeColor::fillerRowBackground, this);
  }
  return {};
}

void TextMergeGutterView::paintEvent(QPaintEvent* event) {
  QPainter painter(this);
  painter.fillRect(event->rect(), views::resolve(views::ThemeColor::gutterBackground, this));
  for (const Band& band : bands_) painter.fillRect(band.rect, fillColor(band.fill));
  const QColor separator = views::resolve(views::ThemeColor::gutterSeparator, this);
  painter.fillRect(QRectF(0, 0, 1, height()), separator);
  painter.fillRect(QRectF(width() - 1, 0, 1, height()), separator);
}

}  // namespace tarvel::text
