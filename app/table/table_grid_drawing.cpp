// Painting a table grid: the visible cells with their change fills, the
// folded bands, the gutter of source line numbers and the fixed header of
// column names, with the measured and shortened texts kept between paints.
#include <QElapsedTimer>
#include <QPainter>
#include <QPaintEvent>
#include <algorithm>
#include <cmath>

#include "app/table/table_grid_view.h"
#include "app/views/theme.h"

namespace tarvel::table {

namespace {

using views::ThemeColor;

// The style is part of each text cache key and picks font and colour through fontOf and colorOf.
// An ignored style shares the font of its plain form and differs in colour alone.
enum Style : int { cell = 0, ignoredCell, header, ignoredHeader, gutter, band };

// A full cache is emptied whole rather than entry by entry. The size is tested before inserting,
// so with 8000 widths held one more goes in, and the next miss clears all 8001 first.
constexpr std::size_t kWidthCacheLimit = 8000;
constexpr std::size_t kTruncatedCacheLimit = 4000;

QString qs(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

// Keeps the laid out text between paints, keyed by text and style. The colour is not part of the
// key: the pen is set at each draw, so a palette change needs no new layout.
void TableGridView::drawStatic(QPainter& painter, QPointF baselineStart, const QString& text,
                               int style) {
  const QPair<QString, int> key(text, style);
  auto found = staticCache_.find(key);
  if (found == staticCache_.end()) {
    if (staticCache_.size() > kLineCacheLimit) staticCache_.clear();
    QStaticText laid(text);
    // Left to detect the format, Qt would render a cell that looks like HTML as rich text.
    laid.setTextFormat(Qt::PlainText);
    laid.setPerformanceHint(QStaticText::AggressiveCaching);
    // Prepared with the font it is drawn with, so the first draw needn't lay it out again.
    laid.prepare(QTransform(), fontOf(style));
    found = staticCache_.insert(key, laid);
  }
  const QFont font = fontOf(style);
  painter.setFont(font);
  painter.setPen(colorOf(style));
  // A static text is placed by its top left.
  painter.drawStaticText(baselineStart - QPointF(0, QFontMetricsF(font).ascent()), *found);
}

// Cells, ignored cells and gutter numbers share the default branch. Widths are measured with this
// same font, which keeps alignment and shortening in step with what is drawn.
QFont TableGridView::fontOf(int style) const {
  switch (style) {
    case header:
    case ignoredHeader:
      return headerFont_;
    case band:
      return separatorFont_;
    default:
      return metrics_.font;
  }
}

// Read from the current palette at each call. Gutter numbers and band labels fall to the 60% tone,
// ignored texts to the 30% one.
QColor TableGridView::colorOf(int style) const {
  const QPalette& p = palette();
  QColor secondary = p.color(QPalette::WindowText);
  secondary.setAlphaF(0.6);
  QColor tertiary = p.color(QPalette::WindowText);
  tertiary.setAlphaF(0.3);
  switch (style) {
    case cell:
      return p.color(QPalette::Text);
    case header:
      return p.color(QPalette::WindowText);
    case ignoredCell:
    case ignoredHeader:
      return tertiary;
    default:
      return secondary;
  }
}

// The key holds the style but not the font itself, so a kept width is valid only as long as the
// fonts behind the styles stay the same.
double TableGridView::textWidth(const QString& text, int style) {
  const QPair<QString, int> key(text, style);
  auto found = widthCache_.constFind(key);
  if (found != widthCache_.constEnd()) return *found;
  if (static_cast<std::size_t>(widthCache_.size()) > kWidthCacheLimit) widthCache_.clear();
  const double width = QFontMetricsF(fontOf(style)).horizontalAdvance(text);
  widthCache_.insert(key, width);
  return width;
}

QString TableGridView::elided(const QString& text, int style, double maxWidth) {
  if (textWidth(text, style) <= maxWidth) return text;
  const int whole = static_cast<int>(maxWidth);
  const QString key =
      QString::number(style) + QLatin1Char(':') + QString::number(whole) + QLatin1Char(':') + text;
  auto found = elidedCache_.constFind(key);
  if (found != elidedCache_.constEnd()) return *found;
  if (static_cast<std::size_t>(elidedCache_.size()) > kTruncatedCacheLimit) elidedCache_.clear();
  QString cut = QFontMetricsF(fontOf(style)).elidedText(text, Qt::ElideRight, maxWidth);
  // Nothing but the ellipsis fits, or not even that: no text.
  if (cut.isEmpty()) cut = QString();
  elidedCache_.insert(key, cut);
  return cut;
}

// Paints from back to front: base, rows with their cells, column lines, selection outline, gutter,
// header and finally the corner. The order matters because scrolled cells reach under the gutter
// and header, which cover them. Content x starts at originX, while y is the header height plus the
// row offset less the scroll: with a header of 24, rows of 20 and a scroll of 50, display row 3
// starts at 24 + 60 - 50 = 34.
void TableGridView::paintEvent(QPaintEvent* event) {
  QElapsedTimer clock;
  clock.start();
  ++draws_;
  QPainter painter(viewport());
  const QRectF dirty = event->rect();
  const QRectF bounds = viewport()->rect();
  const GridMeasures m = measures();
  const QPointF scroll = scrollOffset();
  const double originX = gutterWidth_ - scroll.x();
  const TableColumns& columns = model_->columns();
  const models::DisplayMap& display = state_->view.display;
  const models::RowMap& rowMap = model_->rowMap();
  // The given alpha replaces the one of the theme colour, it doesn't multiply it.
  auto fill = [&](const QRectF& r, ThemeColor color, double alpha = 1.0) {
    QColor c = views::resolve(color, this);
    c.setAlphaF(static_cast<float>(alpha));
    painter.fillRect(r, c);
  };
  // Centres the text line in the row: with a row of 20, a line of 16 and a baseline of 12, text
  // sits at y + 2 + 12.
  auto baseline = [&](double y) {
    return y + (m.rowHeight - metrics_.lineHeight) * 0.5 + metrics_.baseline;
  };
  auto drawText = [&](double x, double y, const QString& text, int style) {
    drawStatic(painter, QPointF(x, y), text, style);
  };

  painter.fillRect(dirty, palette().color(QPalette::Base));
  // Columns shown for the first time are measured now; the scroll extent
  // and the other grid follow once this paint is done.
  bool measured = false;
  // Must run before the edges below are collected, since measuring can change column widths.
  const TableGridState::ColumnSpan visible =
      state_->showColumns(scroll.x(), scroll.x() + bounds.width() - gutterWidth_, &measured);
  if (measured) {
    // Queued so that scroll bars and the other grid aren't changed in the middle of this paint.
    // With the grid as context, the call is dropped if the grid is destroyed first.
    QMetaObject::invokeMethod(
        this,
        [this] {
          updateContentSize();
          if (onColumnsResized) onColumnsResized();
        },
        Qt::QueuedConnection);
  }
  // The left edges of the visible columns and the right edge of the last,
  // once for the whole paint.
  std::vector<double> edges;
  if (!visible.empty()) {
    edges.push_back(state_->offset(visible.first));
    for (std::int64_t c = visible.first; c <= visible.last; ++c) {
      edges.push_back(edges.back() + state_->width(c));
    }
  }
  // There is one more edge than visible columns, so left() also takes the column after the last.
  // Columns 3 to 5 starting at 200 with widths 80, 100 and 60 give 200, 280, 380, 440: left(4) is
  // 280 and width(4) is 380 - 280 = 100. Neither may be called when no column is visible.
  auto left = [&](std::int64_t c) { return edges[static_cast<std::size_t>(c - visible.first)]; };
  auto width = [&](std::int64_t c) { return left(c + 1) - left(c); };

  // Drawn display rows.
  std::int64_t first = 0;
  // Starts as an empty range, which makes the loops below do nothing when there are no rows or
  // just the header is dirty.
  std::int64_t last = -1;
  if (display.count() > 0 && dirty.bottom() - m.headerHeight + scroll.y() > 0) {
    // Turns the dirty area below the header into display rows. With a header of 24, rows of 20, a
    // scroll of 50 and a dirty area from 0 to 124, first is floor(50 / 20) = 2 and last is
    // floor(150 / 20) = 7, cut to the rows that exist.
    first = std::max<std::int64_t>(
        0,
        static_cast<std::int64_t>(std::floor(
            (std::max(dirty.top(), m.headerHeight) - m.headerHeight + scroll.y()) / m.rowHeight)));
    last = std::min<std::int64_t>(
        display.count() - 1, static_cast<std::int64_t>(std::floor(
                                 (dirty.bottom() - m.headerHeight + scroll.y()) / m.rowHeight)));
  }
  auto topOf = [&](std::int64_t j) {
    return m.headerHeight + m.rowHeight * static_cast<double>(j) - scroll.y();
  };

  std::unordered_map<std::int64_t, TableCompareModel::RowCells> cells;
  if (first <= last) {
    std::vector<std::int64_t> rows;
    for (std::int64_t j = first; j <= last; ++j) {
      const models::DisplayRow d = display[j];
      if (!d.isCollapsed()) rows.push_back(d.row());
    }
    // One request for all drawn rows. The column range excludes its upper end, hence last + 1.
    // With no visible column the range is empty, but the rows are still asked for because the
    // gutter takes its line numbers from them.
    cells = model_->rowCells(rows, visible.empty()
                                       ? models::IndexRange{0, 0}
                                       : models::IndexRange{visible.first, visible.last + 1});
  }

  const Side otherSide = side_ == Side::left ? Side::right : Side::left;
  auto columnLines = [&](double top, double bottom) {
    if (visible.empty()) return;
    for (std::int64_t c = visible.first; c <= visible.last; ++c) {
      fill(QRectF(originX + left(c + 1) - 1, top, 1, bottom - top), ThemeColor::gutterSeparator);
    }
  };

  // Top of the current run of unfolded rows. Column lines are drawn once per run, when a band or
  // the end of the loop closes it, so they lie over the row fills and don't cross the bands.
  std::optional<double> runTop;
  double runBottom = 0;
  for (std::int64_t j = first; j <= last; ++j) {
    const double y = topOf(j);
    const models::DisplayRow d = display[j];
    if (d.isCollapsed()) {
      if (runTop) columnLines(*runTop, y);
      runTop.reset();
      fill(QRectF(0, y, bounds.width(), m.rowHeight), ThemeColor::foldBandBackground);
      fill(QRectF(0, y, bounds.width(), 1), ThemeColor::foldBandBorder);
      fill(QRectF(0, y + m.rowHeight - 1, bounds.width(), 1), ThemeColor::foldBandBorder);
      // The upper bound is exclusive: rows 5 to 12 make 7 hidden rows.
      const QString label = QStringLiteral("已隐藏 %1 行").arg(d.rows.upper - d.rows.lower);
      const double w = textWidth(label, band);
      // Centred in the space right of the gutter, but never closer to it than 6. In a view 500
      // wide with a gutter of 50, a label of 90 starts at 50 + (450 - 90) / 2 = 230.
      drawText(gutterWidth_ + std::max((bounds.width() - gutterWidth_ - w) * 0.5, 6.0),
               baseline(y) - 0.5, label, band);
      continue;
    }
    if (!runTop) runTop = y;
    runBottom = y + m.rowHeight;
    const std::int64_t r = d.row();
    const models::Row row = rowMap.row(r);
    const bool present = row.line(side_).has_value();
    // Chosen for absent rows too, so the empty place opposite a one-sided row can get its own
    // background.
    if (auto background = views::rowBackground(row.kind, present, row.important)) {
      fill(QRectF(0, y, bounds.width(), m.rowHeight), *background);
    }
    // A light tint over the row background, so the change colour still shows through. The text
    // comes later and stays at full strength.
    if (state_->selectedRow == r) {
      QColor c = palette().color(QPalette::Highlight);
      c.setAlphaF(0.14f);
      painter.fillRect(QRectF(0, y, bounds.width(), m.rowHeight), c);
    }
    auto found = cells.find(r);
    // A row without a line on this side keeps just its background: no cells, and no separator at
    // its bottom.
    if (!present || found == cells.end()) continue;
    const TableCompareModel::RowCells& rc = found->second;
    const bool bothSides = row.left.has_value() && row.right.has_value();
    if (!visible.empty()) {
      for (std::int64_t c = visible.first; c <= visible.last; ++c) {
        // The span comes from the grid state and the columns from the model, so the index is
        // checked before any column lookup.
        if (c >= columns.size()) break;
        const QRectF rect(originX + left(c), y, width(c), m.rowHeight);
        if (!columns.has(c, side_)) {
          fill(rect, ThemeColor::fillerRowBackground);
          continue;
        }
        const std::uint8_t status = rc.status(c);
        // A cell status counts only when the row exists on both sides; a one-sided row is already
        // marked by its background. Status 2 is filled as changed, any other non-zero one as
        // unimportant.
        if (bothSides && status != 0) {
          fill(rect.adjusted(0.5, 0.5, -0.5, -0.5), status == 2
                                                        ? ThemeColor::changedSpanBackground
                                                        : ThemeColor::unimportantSpanBackground);
        } else if (!columns.has(c, otherSide)) {
          fill(rect, ThemeColor::insertedRowBackground);
        }
        // A column of a very wide row whose cells are still being read
        // shows no text yet.
        if (!rc.holds(c) || rc.text(side_, c).empty()) continue;
        const QRectF textRect = rect.adjusted(6, 0, -6, 0);
        const int style = columns.ignored(c) ? ignoredCell : cell;
        const QString line = elided(qs(rc.text(side_, c)), style, textRect.width());
        if (line.isEmpty()) continue;
        const bool numeric = rc.numeric(side_, c);
        // Numbers are right-aligned by the width of the shortened text: with the right end at 194
        // and a text of 40, it starts at 154.
        const double x = numeric ? textRect.right() - textWidth(line, style) : textRect.left();
        // Saved so that the clip to this cell ends with it and doesn't cut the next one.
        painter.save();
        painter.setClipRect(rect);
        drawText(x, baseline(y), line, style);
        painter.restore();
      }
    }
    fill(QRectF(0, y + m.rowHeight - 1, bounds.width(), 1), ThemeColor::gutterSeparator, 0.5);
  }
  // Closes the last run, which no band has ended.
  if (runTop) columnLines(*runTop, runBottom);

  // Selection outline.
  if (state_->selectedRow && !visible.empty()) {
    const std::int64_t r = *state_->selectedRow;
    const std::int64_t c = state_->selectedColumn;
    if (r >= 0 && r < rowMap.rowCount() && rowMap.row(r).line(side_).has_value() &&
        c >= visible.first && c <= visible.last && c < state_->columnCount()) {
      const std::int64_t j = display.displayIndexForRow(r);
      // Maps the display row back to confirm that it really shows row r; otherwise the outline
      // would frame something else.
      if (j >= first && j <= last && display.rowIndexForDisplay(j) == r) {
        const QRectF rect =
            QRectF(originX + left(c), topOf(j), width(c), m.rowHeight).adjusted(1, 1, -1, -1);
        const bool focused = hasFocus();
        // The focused grid gets a thicker, highlighted outline, which is why focus changes have to
        // repaint.
        QPen pen(focused ? palette().color(QPalette::Highlight) : colorOf(gutter), focused ? 2 : 1);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(rect);
      }
    }
  }

  // Gutter.
  fill(QRectF(0, dirty.top(), gutterWidth_, dirty.height()), ThemeColor::gutterBackground);
  fill(QRectF(gutterWidth_ - 1, dirty.top(), 1, dirty.height()), ThemeColor::gutterSeparator);
  for (std::int64_t j = first; j <= last; ++j) {
    const double y = topOf(j);
    const models::DisplayRow d = display[j];
    QString number;
    if (d.isCollapsed()) {
      // The gutter background has just covered the band drawn with the rows, so its part is filled
      // again, short of the separator line.
      fill(QRectF(0, y, gutterWidth_ - 1, m.rowHeight), ThemeColor::foldBandBackground);
      number = QStringLiteral("⋯");
    } else if (auto found = cells.find(d.row()); found != cells.end()) {
      // An absent line leaves the number empty, so filler rows show none.
      const auto& line = side_ == Side::left ? found->second.leftLine : found->second.rightLine;
      if (line) number = QString::number(*line);
    }
    if (!number.isEmpty()) {
      // Right-aligned 7 from the gutter's edge: in a gutter of 50, a number 21 wide starts at 22.
      drawText(gutterWidth_ - 7 - textWidth(number, gutter), baseline(y), number, gutter);
    }
  }

  // Header and corner.
  fill(QRectF(0, 0, bounds.width(), m.headerHeight), ThemeColor::gutterBackground);
  if (!visible.empty()) {
    for (std::int64_t c = visible.first; c <= visible.last; ++c) {
      if (c >= columns.size()) break;
      const QRectF rect(originX + left(c), 0, width(c), m.headerHeight);
      if (!columns.has(c, side_)) {
        fill(rect, ThemeColor::fillerRowBackground);
      } else {
        const std::string name = model_->columnName(c, side_).value_or(std::string());
        const api::CellStatus status = columns.header(c);
        // A column found on one side has nothing to be compared with, so its header status is not
        // shown.
        if (status != api::CellStatus::same && columns.has(c, otherSide)) {
          fill(rect.adjusted(0.5, 0.5, -0.5, -0.5), status == api::CellStatus::changed
                                                        ? ThemeColor::changedSpanBackground
                                                        : ThemeColor::unimportantSpanBackground);
        }
        QRectF area = rect;
        if (columns.key(c)) {
          // A small key mark before the name.
          const QRectF mark(rect.left() + 6, rect.center().y() - 5.5, 11, 11);
          painter.save();
          painter.setRenderHint(QPainter::Antialiasing);
          painter.setPen(QPen(colorOf(gutter), 1.5));
          painter.setBrush(Qt::NoBrush);
          painter.drawEllipse(QRectF(mark.left(), mark.top() + 3, 5, 5));
          painter.drawLine(QPointF(mark.left() + 5, mark.top() + 5.5),
                           QPointF(mark.right(), mark.top() + 5.5));
          painter.drawLine(QPointF(mark.right() - 2, mark.top() + 5.5),
                           QPointF(mark.right() - 2, mark.top() + 8.5));
          painter.restore();
          // The mark spans 6 to 17 from the column's left edge. Moving the area by 14 starts the
          // name at 20, leaving a gap of 3.
          area.setLeft(area.left() + 14);
        }
        const QRectF textRect = area.adjusted(6, 0, -6, 0);
        const int style = columns.ignored(c) ? ignoredHeader : header;
        const QString line = elided(qs(cellDisplayText(name)), style, textRect.width());
        if (!line.isEmpty()) {
          const QFontMetricsF fm(headerFont_);
          painter.save();
          painter.setClipRect(rect);
          // Centres the text by its font: with an ascent of 12 and a descent of 4, the baseline
          // lies 4 below the middle.
          drawText(textRect.left(), rect.center().y() + (fm.ascent() - fm.descent()) * 0.5, line,
                   style);
          painter.restore();
        }
      }
      fill(QRectF(rect.right() - 1, 0, 1, m.headerHeight), ThemeColor::gutterSeparator);
    }
  }
  fill(QRectF(0, m.headerHeight - 1, bounds.width(), 1), ThemeColor::gutterSeparator);
  // The corner comes last, over column headers scrolled to the left.
  fill(QRectF(0, 0, gutterWidth_, m.headerHeight), ThemeColor::gutterBackground);
  fill(QRectF(gutterWidth_ - 1, 0, 1, m.headerHeight), ThemeColor::gutterSeparator);
  fill(QRectF(0, m.headerHeight - 1, gutterWidth_, 1), ThemeColor::gutterSeparator);

  // Covers the whole paint, including column measuring and fetching the cells.
  if (drawObserver) drawObserver(std::chrono::nanoseconds(clock.nsecsElapsed()));
}

}  // namespace tarvel::table
