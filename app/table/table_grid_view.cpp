#include "app/table/table_grid_view.h"

#include <QAccessibleWidget>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QElapsedTimer>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScrollBar>
#include <algorithm>
#include <cmath>

#include "app/platform/beep.h"
#include "app/shell/command_router.h"
#include "app/views/diff_document_view.h"
#include "app/views/theme.h"

namespace tarvel::table {

namespace {

using views::ThemeColor;

enum Style : int { cell = 0, ignoredCell, header, ignoredHeader, gutter, band };

constexpr std::size_t kWidthCacheLimit = 8000;
constexpr std::size_t kTruncatedCacheLimit = 4000;

QString qs(const std::string& text) { return QString::fromStdString(text); }

// A screen reader sees the grid as a table rather than as a plain scroll area;
// the cells are painted, so the interface gives only the role and the name.
// The viewport the cells are painted on is no part of its own (it would be a
// nameless filler, or repeat the grid's name); the scroll bars stay.
class GridAccessible final : public QAccessibleWidget {
 public:
  explicit GridAccessible(TableGridView* grid) : QAccessibleWidget(grid, QAccessible::Table) {}

  int childCount() const override { return static_cast<int>(parts().size()); }
  QAccessibleInterface* child(int index) const override {
    const QList<QAccessibleInterface*> all = parts();
    return index >= 0 && index < all.size() ? all[index] : nullptr;
  }
  int indexOfChild(const QAccessibleInterface* child) const override {
    return static_cast<int>(parts().indexOf(const_cast<QAccessibleInterface*>(child)));
  }

 private:
  QList<QAccessibleInterface*> parts() const {
    const QWidget* viewport = static_cast<const QAbstractScrollArea*>(widget())->viewport();
    QList<QAccessibleInterface*> kept;
    for (int i = 0; i < QAccessibleWidget::childCount(); ++i) {
      QAccessibleInterface* each = QAccessibleWidget::child(i);
      if (each != nullptr && each->object() != viewport) kept << each;
    }
    return kept;
  }
};

QAccessibleInterface* gridAccessible(const QString& /*className*/, QObject* object) {
  auto* grid = qobject_cast<TableGridView*>(object);
  return grid ? new GridAccessible(grid) : nullptr;
}

}  // namespace

TableGridView::TableGridView(Side side, std::shared_ptr<TableCompareModel> model,
                             std::shared_ptr<TableGridState> state, QWidget* parent)
    : QAbstractScrollArea(parent),
      side_(side),
      model_(std::move(model)),
      state_(std::move(state)),
      document_(std::make_unique<views::DiffDocumentView>(this)),
      metrics_(views::EditorMetrics::current()) {
  headerFont_ = QApplication::font();
  headerFont_.setPixelSize(12);
  headerFont_.setWeight(QFont::DemiBold);
  separatorFont_ = QApplication::font();
  separatorFont_.setPixelSize(11);
  setFocusPolicy(Qt::StrongFocus);
  setFrameShape(QFrame::NoFrame);
  viewport()->setMouseTracking(true);
  viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
  const QString name = side == Side::left ? QStringLiteral("左侧表格") : QStringLiteral("右侧表格");
  // Installed before the first query for this grid; Qt keeps one copy.
  QAccessible::installFactory(&gridAccessible);
  setAccessibleName(name);
  const int step = static_cast<int>(measures().rowHeight);
  document_->setSingleSteps(std::max(1, step), std::max(1, step));
}

TableGridView::~TableGridView() = default;

// ---------------------------------------------------------------------------
// Geometry

void TableGridView::updateContentSize() {
  const api::TableSummary& summary = model_->summary();
  gutterWidth_ =
      gutterWidthFor(std::max(summary.left.rows, summary.right.rows), metrics_.charWidth);
  const GridMeasures m = measures();
  const QSizeF view = document_->viewportSize();
  const double width = std::max(view.width(), gutterWidth_ + state_->totalWidth() + 40);
  const double height = std::max(
      view.height(),
      m.headerHeight + m.rowHeight * static_cast<double>(state_->view.display.count() + 1));
  document_->setSize({width, height});
  const int step = static_cast<int>(m.rowHeight);
  document_->setSingleSteps(std::max(1, step), std::max(1, step));
  viewport()->update();
}

void TableGridView::refreshMetrics() {
  const views::EditorMetrics& current = views::EditorMetrics::current();
  if (current == metrics_) return;
  metrics_ = current;
  headerFont_.setPixelSize(std::max(metrics_.font.pixelSize(), 10));
  clearCaches();
  updateContentSize();
}

void TableGridView::clearCaches() {
  widthCache_.clear();
  elidedCache_.clear();
  staticCache_.clear();
}

void TableGridView::drawStatic(QPainter& painter, QPointF baselineStart, const QString& text,
                               int style) {
  const QPair<QString, int> key(text, style);
  auto found = staticCache_.find(key);
  if (found == staticCache_.end()) {
    if (staticCache_.size() > kLineCacheLimit) staticCache_.clear();
    QStaticText laid(text);
    laid.setTextFormat(Qt::PlainText);
    laid.setPerformanceHint(QStaticText::AggressiveCaching);
    laid.prepare(QTransform(), fontOf(style));
    found = staticCache_.insert(key, laid);
  }
  const QFont font = fontOf(style);
  painter.setFont(font);
  painter.setPen(colorOf(style));
  // A static text is placed by its top left.
  painter.drawStaticText(baselineStart - QPointF(0, QFontMetricsF(font).ascent()), *found);
}

QPointF TableGridView::scrollOffset() const { return document_->origin(); }
void TableGridView::setScrollOffset(QPointF offset) { document_->setOrigin(offset); }

std::int64_t TableGridView::topDisplayRow() const {
  return std::max<std::int64_t>(
      0, static_cast<std::int64_t>(scrollOffset().y() / measures().rowHeight));
}

std::int64_t TableGridView::pageRowCount() const {
  const GridMeasures m = measures();
  const double height = document_->viewportSize().height();
  return std::max<std::int64_t>(
      1, static_cast<std::int64_t>(std::floor((height - m.headerHeight) / m.rowHeight)));
}

TableGridView::Hit TableGridView::cellAt(QPointF p) const {
  const GridMeasures m = measures();
  const QPointF scroll = scrollOffset();
  Hit hit;
  if (p.x() >= gutterWidth_) hit.column = state_->columnAtX(scroll.x() + p.x() - gutterWidth_);
  if (p.y() >= m.headerHeight) {
    const auto j =
        static_cast<std::int64_t>(std::floor((scroll.y() + p.y() - m.headerHeight) / m.rowHeight));
    if (j >= 0 && j < state_->view.display.count()) hit.display = j;
  }
  return hit;
}

void TableGridView::select(std::optional<std::int64_t> row, std::int64_t column, bool scroll) {
  state_->selectedRow = row;
  const auto columns = static_cast<std::int64_t>(model_->summary().columns.size());
  state_->selectedColumn =
      std::clamp<std::int64_t>(column, 0, std::max<std::int64_t>(columns - 1, 0));
  if (scroll && row) {
    scrollToVisible(state_->view.display.displayIndexForRow(*row), state_->selectedColumn);
  }
  if (onSelectionChanged) onSelectionChanged(*this);
}

void TableGridView::scrollToVisible(std::int64_t displayIndex, std::optional<std::int64_t> column) {
  const GridMeasures m = measures();
  const QPointF origin = scrollOffset();
  const QSizeF clip = document_->viewportSize();
  double x = origin.x();
  double y = origin.y();
  const double top = m.rowHeight * static_cast<double>(displayIndex);
  const double area = clip.height() - m.headerHeight;
  if (top < y) {
    y = top;
  } else if (y + area < top + m.rowHeight) {
    y = top + m.rowHeight - area;
  }
  const auto& offsets = state_->offsets();
  if (column && *column >= 0 && static_cast<std::size_t>(*column + 1) < offsets.size()) {
    const double left = offsets[static_cast<std::size_t>(*column)];
    const double right = offsets[static_cast<std::size_t>(*column + 1)];
    const double visible = clip.width() - gutterWidth_;
    if (x > left) {
      x = left;
    } else if (right > x + visible) {
      x = std::min(right - visible, left);
    }
  }
  const QPointF target(std::max(x, 0.0), std::max(y, 0.0));
  if (target != origin) setScrollOffset(target);
}

// ---------------------------------------------------------------------------
// Drawing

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
  const api::TableSummary& summary = model_->summary();
  const auto& columns = summary.columns;
  const auto& widths = state_->widths();
  const auto& offsets = state_->offsets();
  const models::DisplayMap& display = state_->view.display;
  const models::RowMap& rowMap = model_->rowMap();
  auto fill = [&](const QRectF& r, ThemeColor color, double alpha = 1.0) {
    QColor c = views::resolve(color, this);
    c.setAlphaF(static_cast<float>(alpha));
    painter.fillRect(r, c);
  };
  auto baseline = [&](double y) {
    return y + (m.rowHeight - metrics_.lineHeight) * 0.5 + metrics_.baseline;
  };
  auto drawText = [&](double x, double y, const QString& text, int style) {
    drawStatic(painter, QPointF(x, y), text, style);
  };

  painter.fillRect(dirty, palette().color(QPalette::Base));
  const TableGridState::ColumnSpan visible =
      state_->visibleColumns(scroll.x(), scroll.x() + bounds.width() - gutterWidth_);

  // Drawn display rows.
  std::int64_t first = 0;
  std::int64_t last = -1;
  if (display.count() > 0 && dirty.bottom() - m.headerHeight + scroll.y() > 0) {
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
    cells = model_->rowCells(rows);
  }

  const bool thisLeft = side_ == Side::left;
  auto hasSide = [&](const api::TableColumn& c, bool left) {
    return left ? c.left.has_value() : c.right.has_value();
  };
  auto columnLines = [&](double top, double bottom) {
    if (visible.empty()) return;
    for (std::int64_t c = visible.first; c <= visible.last; ++c) {
      fill(QRectF(originX + offsets[static_cast<std::size_t>(c) + 1] - 1, top, 1, bottom - top),
           ThemeColor::gutterSeparator);
    }
  };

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
      const QString label = QStringLiteral("已隐藏 %1 行").arg(d.rows.upper - d.rows.lower);
      const double w = textWidth(label, band);
      drawText(gutterWidth_ + std::max((bounds.width() - gutterWidth_ - w) * 0.5, 6.0),
               baseline(y) - 0.5, label, band);
      continue;
    }
    if (!runTop) runTop = y;
    runBottom = y + m.rowHeight;
    const std::int64_t r = d.row();
    const models::Row row = rowMap.row(r);
    const bool present = row.line(side_).has_value();
    if (auto background = views::rowBackground(row.kind, present, row.important)) {
      fill(QRectF(0, y, bounds.width(), m.rowHeight), *background);
    }
    if (state_->selectedRow == r) {
      QColor c = palette().color(QPalette::Highlight);
      c.setAlphaF(0.14f);
      painter.fillRect(QRectF(0, y, bounds.width(), m.rowHeight), c);
    }
    auto found = cells.find(r);
    if (!present || found == cells.end()) continue;
    const TableCompareModel::RowCells& rc = found->second;
    const bool bothSides = row.left.has_value() && row.right.has_value();
    if (!visible.empty()) {
      for (std::int64_t c = visible.first; c <= visible.last; ++c) {
        const auto ci = static_cast<std::size_t>(c);
        if (ci >= columns.size()) break;
        const api::TableColumn& column = columns[ci];
        const QRectF rect(originX + offsets[ci], y, widths[ci], m.rowHeight);
        if (!hasSide(column, thisLeft)) {
          fill(rect, ThemeColor::fillerRowBackground);
          continue;
        }
        if (bothSides && ci < rc.statuses.size() && rc.statuses[ci] != 0) {
          fill(rect.adjusted(0.5, 0.5, -0.5, -0.5), rc.statuses[ci] == 2
                                                        ? ThemeColor::changedSpanBackground
                                                        : ThemeColor::unimportantSpanBackground);
        } else if (!hasSide(column, !thisLeft)) {
          fill(rect, ThemeColor::insertedRowBackground);
        }
        const std::vector<std::string>& texts = thisLeft ? rc.left : rc.right;
        if (ci >= texts.size() || texts[ci].empty()) continue;
        const QRectF textRect = rect.adjusted(6, 0, -6, 0);
        const int style = column.ignored ? ignoredCell : cell;
        const QString line = elided(qs(texts[ci]), style, textRect.width());
        if (line.isEmpty()) continue;
        const bool numeric = thisLeft ? rc.leftNumeric[ci] : rc.rightNumeric[ci];
        const double x = numeric ? textRect.right() - textWidth(line, style) : textRect.left();
        painter.save();
        painter.setClipRect(rect);
        drawText(x, baseline(y), line, style);
        painter.restore();
      }
    }
    fill(QRectF(0, y + m.rowHeight - 1, bounds.width(), 1), ThemeColor::gutterSeparator, 0.5);
  }
  if (runTop) columnLines(*runTop, runBottom);

  // Selection outline.
  if (state_->selectedRow && !visible.empty()) {
    const std::int64_t r = *state_->selectedRow;
    const std::int64_t c = state_->selectedColumn;
    if (r >= 0 && r < rowMap.rowCount() && rowMap.row(r).line(side_).has_value() &&
        c >= visible.first && c <= visible.last && static_cast<std::size_t>(c) < widths.size()) {
      const std::int64_t j = display.displayIndexForRow(r);
      if (j >= first && j <= last && display.rowIndexForDisplay(j) == r) {
        const auto ci = static_cast<std::size_t>(c);
        const QRectF rect =
            QRectF(originX + offsets[ci], topOf(j), widths[ci], m.rowHeight).adjusted(1, 1, -1, -1);
        const bool focused = hasFocus();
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
      fill(QRectF(0, y, gutterWidth_ - 1, m.rowHeight), ThemeColor::foldBandBackground);
      number = QStringLiteral("⋯");
    } else if (auto found = cells.find(d.row()); found != cells.end()) {
      const auto& line = thisLeft ? found->second.leftLine : found->second.rightLine;
      if (line) number = QString::number(*line);
    }
    if (!number.isEmpty()) {
      drawText(gutterWidth_ - 7 - textWidth(number, gutter), baseline(y), number, gutter);
    }
  }

  // Header and corner.
  fill(QRectF(0, 0, bounds.width(), m.headerHeight), ThemeColor::gutterBackground);
  if (!visible.empty()) {
    for (std::int64_t c = visible.first; c <= visible.last; ++c) {
      const auto ci = static_cast<std::size_t>(c);
      if (ci >= columns.size()) break;
      const api::TableColumn& column = columns[ci];
      const QRectF rect(originX + offsets[ci], 0, widths[ci], m.headerHeight);
      if (!hasSide(column, thisLeft)) {
        fill(rect, ThemeColor::fillerRowBackground);
      } else {
        const std::string name = model_->columnName(c, side_).value_or(std::string());
        if (column.header != api::CellStatus::same && hasSide(column, !thisLeft)) {
          fill(rect.adjusted(0.5, 0.5, -0.5, -0.5), column.header == api::CellStatus::changed
                                                        ? ThemeColor::changedSpanBackground
                                                        : ThemeColor::unimportantSpanBackground);
        }
        QRectF area = rect;
        if (column.key) {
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
          area.setLeft(area.left() + 14);
        }
        const QRectF textRect = area.adjusted(6, 0, -6, 0);
        const int style = column.ignored ? ignoredHeader : header;
        const QString line = elided(qs(cellDisplayText(name)), style, textRect.width());
        if (!line.isEmpty()) {
          const QFontMetricsF fm(headerFont_);
          painter.save();
          painter.setClipRect(rect);
          drawText(textRect.left(), rect.center().y() + (fm.ascent() - fm.descent()) * 0.5, line,
                   style);
          painter.restore();
        }
      }
      fill(QRectF(rect.right() - 1, 0, 1, m.headerHeight), ThemeColor::gutterSeparator);
    }
  }
  fill(QRectF(0, m.headerHeight - 1, bounds.width(), 1), ThemeColor::gutterSeparator);
  fill(QRectF(0, 0, gutterWidth_, m.headerHeight), ThemeColor::gutterBackground);
  fill(QRectF(gutterWidth_ - 1, 0, 1, m.headerHeight), ThemeColor::gutterSeparator);
  fill(QRectF(0, m.headerHeight - 1, gutterWidth_, 1), ThemeColor::gutterSeparator);

  if (drawObserver) drawObserver(std::chrono::nanoseconds(clock.nsecsElapsed()));
}

void TableGridView::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  updateContentSize();
}

void TableGridView::scrollContentsBy(int, int) { viewport()->update(); }

void TableGridView::changeEvent(QEvent* event) {
  QAbstractScrollArea::changeEvent(event);
  if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) {
    clearCaches();
    viewport()->update();
  }
}

// ---------------------------------------------------------------------------
// Interaction

bool TableGridView::inResizeZone(QPointF p) const {
  return p.y() < measures().headerHeight && p.x() > gutterWidth_;
}

void TableGridView::press(QPointF p, int clicks) {
  setFocus(Qt::MouseFocusReason);
  if (inResizeZone(p)) {
    // One point wider on the left: a point exactly 4 right of an edge lies
    // in the next column, whose left edge it grabs.
    const double x = p.x() - gutterWidth_ + scrollOffset().x();
    const TableGridState::ColumnSpan span =
        state_->visibleColumns(x - kResizeGrab - 1, x + kResizeGrab);
    if (!span.empty()) {
      for (std::int64_t c = span.first; c <= span.last; ++c) {
        const auto ci = static_cast<std::size_t>(c);
        if (std::abs(state_->offsets()[ci + 1] - x) <= kResizeGrab) {
          resizing_ = Resizing{c, state_->widths()[ci], p.x()};
          return;
        }
      }
    }
  }
  const Hit hit = cellAt(p);
  if (!hit.display) {
    if (hit.column) select(state_->selectedRow, *hit.column, false);
    return;
  }
  const models::DisplayRow d = state_->view.display[*hit.display];
  if (d.isCollapsed()) {
    if (clicks == 2 && onRevealCollapsed) onRevealCollapsed(d.rows);
    return;
  }
  select(d.row(), hit.column.value_or(state_->selectedColumn), false);
}

void TableGridView::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) {
    QAbstractScrollArea::mousePressEvent(event);
    return;
  }
  press(event->position(), 1);
}

void TableGridView::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  press(event->position(), 2);
}

void TableGridView::mouseMoveEvent(QMouseEvent* event) {
  const QPointF p = event->position();
  if (resizing_) {
    if (static_cast<std::size_t>(resizing_->column) < state_->widths().size()) {
      state_->setWidth(static_cast<std::size_t>(resizing_->column),
                       std::max(resizing_->width + p.x() - resizing_->startX, kMinColumnWidth));
    }
    if (onColumnsResized) onColumnsResized();
    return;
  }
  // The resize cursor over the 8-pixel zone around a column's right edge in
  // the header.
  bool onEdge = false;
  if (inResizeZone(p)) {
    const double x = p.x() - gutterWidth_ + scrollOffset().x();
    const TableGridState::ColumnSpan span =
        state_->visibleColumns(x - kResizeGrab - 1, x + kResizeGrab);
    for (std::int64_t c = span.first; c <= span.last && !onEdge; ++c) {
      onEdge = std::abs(state_->offsets()[static_cast<std::size_t>(c) + 1] - x) <= kResizeGrab;
    }
  }
  if (onEdge) {
    viewport()->setCursor(Qt::SplitHCursor);
  } else {
    viewport()->unsetCursor();
  }
}

void TableGridView::mouseReleaseEvent(QMouseEvent* event) {
  (void)event;
  if (resizing_) {
    resizing_.reset();
    viewport()->unsetCursor();
  }
}

std::unique_ptr<QMenu> TableGridView::menuAt(QPointF p) {
  const Hit hit = cellAt(p);
  if (!hit.column) return nullptr;
  auto menu = std::make_unique<QMenu>(this);
  if (hit.display) {
    const models::DisplayRow d = state_->view.display[*hit.display];
    if (d.isCollapsed()) return nullptr;
    select(d.row(), *hit.column, false);
    setFocus(Qt::MouseFocusReason);
    // The copy items have no target of their own: they go to the focused
    // grid (this one, just focused) through the window's command chain,
    // validated again when chosen.
    const struct {
      const char* text;
      const char* action;
    } copies[] = {{"拷贝单元格", "copy"}, {"拷贝行", "copyRow"}};
    for (const auto& item : copies) {
      const shell::Command command{QString::fromLatin1(item.action), 0};
      QPointer<TableGridView> self(this);
      QAction* action = menu->addAction(QString::fromUtf8(item.text), this, [self, command] {
        if (self) self->sendThroughChain(command);
      });
      std::optional<bool> checked;
      action->setEnabled(chainTarget(command) && chainTarget(command)->validateCommand(
                                                     command, checked) != shell::Verdict::disabled);
    }
    menu->addSeparator();
  }
  const std::int64_t c = *hit.column;
  const auto& columns = model_->summary().columns;
  const api::TableColumn& column = columns[static_cast<std::size_t>(c)];
  QAction* key =
      menu->addAction(column.key ? QStringLiteral("取消键列") : QStringLiteral("设为键列"), this,
                      [this, c] { toggleKeyColumn(c); });
  key->setEnabled(column.left && column.right && !column.ignored);
  menu->addAction(column.ignored ? QStringLiteral("不再忽略这一列") : QStringLiteral("忽略这一列"),
                  this, [this, c] { toggleIgnoredColumn(c); });
  if (std::any_of(columns.begin(), columns.end(), [](const auto& col) { return col.key; })) {
    menu->addAction(QStringLiteral("取消全部键列（按顺序对齐）"), this,
                    [this] { clearKeyColumns(); });
  }
  for (QAction* action : menu->actions()) {
    if (!action->isSeparator()) action->setData(action->text());
  }
  return menu;
}

void TableGridView::contextMenuEvent(QContextMenuEvent* event) {
  const QPointF p = viewport()->mapFrom(this, event->pos());
  std::unique_ptr<QMenu> menu = menuAt(p);
  if (menu) menu->exec(event->globalPos());
}

void TableGridView::toggleKeyColumn(std::int64_t c) {
  const auto& columns = model_->summary().columns;
  const bool valid = c >= 0 && static_cast<std::size_t>(c) < columns.size();
  model_->setKeyColumn(c, valid ? !columns[static_cast<std::size_t>(c)].key : true);
}

void TableGridView::toggleIgnoredColumn(std::int64_t c) {
  const auto& columns = model_->summary().columns;
  const bool valid = c >= 0 && static_cast<std::size_t>(c) < columns.size();
  model_->setIgnoredColumn(c, valid ? !columns[static_cast<std::size_t>(c)].ignored : true);
}

void TableGridView::clearKeyColumns() {
  model_->options.keyColumns.clear();
  model_->compare();
}

void TableGridView::moveSelection(std::int64_t delta) {
  const models::DisplayMap& display = state_->view.display;
  const std::int64_t count = display.count();
  if (count == 0) {
    platform::beep();
    return;
  }
  std::int64_t target = state_->selectedRow
                            ? display.displayIndexForRow(*state_->selectedRow) + delta
                        : delta < 1 ? count + delta
                                    : delta - 1;
  target = std::clamp<std::int64_t>(target, 0, count - 1);
  const std::int64_t step = delta < 1 ? -1 : 1;
  auto search = [&](std::int64_t from, std::int64_t dir) -> std::optional<std::int64_t> {
    for (std::int64_t j = from; j >= 0 && j < count; j += dir) {
      const models::DisplayRow d = display[j];
      if (!d.isCollapsed()) return d.row();
    }
    return std::nullopt;
  };
  std::optional<std::int64_t> row = search(target, step);
  if (!row) row = search(target, -step);
  if (!row) {
    platform::beep();
    return;
  }
  select(row, state_->selectedColumn, true);
}

void TableGridView::moveColumn(int delta) {
  const std::int64_t next = state_->selectedColumn + delta;
  const auto columns = static_cast<std::int64_t>(model_->summary().columns.size());
  if (next < 0 || next >= columns) {
    platform::beep();
    return;
  }
  select(state_->selectedRow, next, true);
  if (!state_->selectedRow) scrollToVisible(topDisplayRow(), next);
}

void TableGridView::keyPressEvent(QKeyEvent* event) {
  const std::int64_t count = state_->view.display.count();
  switch (event->key()) {
    case Qt::Key_Up:
      moveSelection(-1);
      return;
    case Qt::Key_Down:
      moveSelection(1);
      return;
    case Qt::Key_PageUp:
      moveSelection(-pageRowCount());
      return;
    case Qt::Key_PageDown:
      moveSelection(pageRowCount());
      return;
    case Qt::Key_Home:
      moveSelection(-count);
      return;
    case Qt::Key_End:
      moveSelection(count);
      return;
    case Qt::Key_Left:
      moveColumn(-1);
      return;
    case Qt::Key_Right:
      moveColumn(1);
      return;
    default:
      break;
  }
  if (event == QKeySequence::Copy) {
    copyCell();
    return;
  }
  if (!event->text().isEmpty() && event->text().at(0).isPrint()) {
    platform::beep();
    return;
  }
  QAbstractScrollArea::keyPressEvent(event);
}

bool TableGridView::focusNextPrevChild(bool next) {
  (void)next;
  if (onSwitchSide) {
    onSwitchSide();
    return true;
  }
  return QAbstractScrollArea::focusNextPrevChild(next);
}

void TableGridView::focusInEvent(QFocusEvent* event) {
  QAbstractScrollArea::focusInEvent(event);
  state_->focusedSide = side_;
  viewport()->update();
  if (onSelectionChanged) onSelectionChanged(*this);
}

void TableGridView::focusOutEvent(QFocusEvent* event) {
  QAbstractScrollArea::focusOutEvent(event);
  viewport()->update();
}

// ---------------------------------------------------------------------------
// Copying

std::optional<std::string> TableGridView::selectedCellText() const {
  const auto& row = state_->selectedRow;
  if (!row || *row < 0 || *row >= model_->rowMap().rowCount()) return std::nullopt;
  if (!model_->rowMap().row(*row).line(side_)) return std::nullopt;
  if (!model_->columnName(state_->selectedColumn, side_)) return std::nullopt;
  return model_->cellText(*row, state_->selectedColumn, side_);
}

std::optional<std::string> TableGridView::selectedRowText() const {
  const auto& row = state_->selectedRow;
  if (!row || *row < 0 || *row >= model_->rowMap().rowCount()) return std::nullopt;
  if (!model_->rowMap().row(*row).line(side_)) return std::nullopt;
  const api::TableSummary& summary = model_->summary();
  const std::string& delimiter =
      side_ == Side::left ? summary.left.delimiter : summary.right.delimiter;
  std::string out;
  bool first = true;
  for (std::size_t c = 0; c < summary.columns.size(); ++c) {
    const api::TableColumn& column = summary.columns[c];
    if (!(side_ == Side::left ? column.left : column.right)) continue;
    if (!first) out += delimiter;
    first = false;
    out += csvField(model_->cellText(*row, static_cast<std::int64_t>(c), side_), delimiter);
  }
  return out;
}

void TableGridView::copyCell() {
  const std::optional<std::string> text = selectedCellText();
  if (!text) {
    platform::beep();
    return;
  }
  QGuiApplication::clipboard()->setText(qs(*text));
}

void TableGridView::copyRow() {
  const std::optional<std::string> text = selectedRowText();
  if (!text) {
    platform::beep();
    return;
  }
  QGuiApplication::clipboard()->setText(qs(*text));
}

shell::CommandResponder* TableGridView::chainTarget(const shell::Command& command) {
  // The window's chain when this grid is its focus widget; the grid itself
  // when it stands alone or its window is not in front.
  if (QApplication::focusWidget() == this) {
    if (shell::CommandResponder* target = shell::CommandRouter::target(window(), command)) {
      return target;
    }
  }
  return respondsTo(command) ? this : nullptr;
}

void TableGridView::sendThroughChain(const shell::Command& command) {
  shell::CommandResponder* target = chainTarget(command);
  std::optional<bool> checked;
  if (!target || target->validateCommand(command, checked) == shell::Verdict::disabled) {
    platform::beep();
    return;
  }
  target->performCommand(command);
}

bool TableGridView::respondsTo(const shell::Command& command) const {
  return command.action == QLatin1String("copy") || command.action == QLatin1String("copyRow");
}

shell::Verdict TableGridView::validateCommand(const shell::Command& command,
                                              std::optional<bool>& checked) {
  (void)checked;
  const bool can = command.action == QLatin1String("copy") ? selectedCellText().has_value()
                                                           : selectedRowText().has_value();
  return can ? shell::Verdict::enabled : shell::Verdict::disabled;
}

void TableGridView::performCommand(const shell::Command& command) {
  if (command.action == QLatin1String("copy")) {
    copyCell();
  } else {
    copyRow();
  }
}

}  // namespace tarvel::table
