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
#include "app/platform/clipboard_text.h"
#include "app/shell/command_router.h"
#include "app/views/diff_document_view.h"
#include "app/views/theme.h"

namespace tarvel::table {

namespace {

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
  const std::int64_t columns = model_->columns().size();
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
  if (column && *column >= 0 && *column < state_->columnCount()) {
    const double visible = clip.width() - gutterWidth_;
    // Where the columns end up in view once they are measured: measuring
    // moves the columns after a measured one, so this repeats until the
    // columns in view hold still.
    bool measured = state_->measure(*column);
    for (;;) {
      const double left = state_->offset(*column);
      const double right = state_->offset(*column + 1);
      x = origin.x();
      if (x > left) {
        x = left;
      } else if (right > x + visible) {
        x = std::min(right - visible, left);
      }
      bool moved = false;
      state_->showColumns(std::max(x, 0.0), std::max(x, 0.0) + visible, &moved);
      if (!moved) break;
      measured = true;
    }
    if (measured) {
      updateContentSize();
      if (onColumnsResized) onColumnsResized();
    }
  }
  const QPointF target(std::max(x, 0.0), std::max(y, 0.0));
  if (target != origin) setScrollOffset(target);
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
// Copying

bool TableGridView::hasSelectedRow() const {
  const auto& row = state_->selectedRow;
  return row && model_->recordPosition(*row, side_).has_value();
}

bool TableGridView::hasSelectedCell() const {
  return hasSelectedRow() && model_->columnName(state_->selectedColumn, side_).has_value();
}

bool TableGridView::CopiedCells::empty() const {
  if (!row) return false;
  return row->size() - (side == Side::left ? row->rightOnly() : row->leftOnly()) == 0;
}

std::string TableGridView::CopiedCells::text() const {
  // One cell stands as it is; a row is its cells as a delimited line.
  if (!row) return snapshot->cellText(side, position, column);
  std::string out;
  bool first = true;
  for (std::int64_t c = 0; c < row->size(); ++c) {
    if (!row->has(c, side)) continue;
    if (!first) out += delimiter;
    first = false;
    out += csvField(snapshot->cellText(side, position, static_cast<std::uint32_t>(c)), delimiter);
  }
  return out;
}

std::optional<TableGridView::CopiedCells> TableGridView::selectedCells(bool wholeRow) const {
  if (!(wholeRow ? hasSelectedRow() : hasSelectedCell())) return std::nullopt;
  const std::int64_t row = *state_->selectedRow;
  CopiedCells cells{model_->snapshot(), side_, *model_->recordPosition(row, side_)};
  if (!wholeRow) {
    cells.column = static_cast<std::uint32_t>(state_->selectedColumn);
  } else {
    const api::TableSummary& summary = model_->summary();
    cells.delimiter = side_ == Side::left ? summary.left.delimiter : summary.right.delimiter;
    cells.row = model_->sharedColumns();
  }
  return cells;
}

std::uint64_t TableGridView::CopiedCells::bytes() const {
  if (!row) return snapshot->cellSize(side, position, column);
  // Past this many columns a row goes to the background as it is: adding
  // up millions of sizes is itself too long for a frame.
  constexpr std::int64_t kSizedColumns = 4096;
  if (row->size() > kSizedColumns) return UINT64_MAX;
  std::uint64_t total = 0;
  for (std::int64_t c = 0; c < row->size(); ++c) {
    if (row->has(c, side))
      total += snapshot->cellSize(side, position, static_cast<std::uint32_t>(c));
  }
  return total;
}

void TableGridView::copy(bool wholeRow) {
  std::optional<CopiedCells> cells = selectedCells(wholeRow);
  if (!cells || cells->empty()) {
    platform::beep();
    return;
  }
  // A cell of tens of megabytes takes longer than a frame to read out and
  // convert: it is done on the background pool (the snapshot may be read
  // from any thread) and reaches the clipboard a turn later; a paste
  // meanwhile waits for it.
  if (cells->bytes() < static_cast<std::uint64_t>(platform::kBackgroundClipboardUnits)) {
    QGuiApplication::clipboard()->setText(qs(cells->text()));
    return;
  }
  platform::copyInBackground([cells = std::move(*cells)] { return qs(cells.text()); });
}

void TableGridView::copyCell() { copy(false); }

void TableGridView::copyRow() { copy(true); }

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
  // Only whether there is something to copy: building the text would read
  // whole cells, and one may hold hundreds of megabytes.
  const bool can = command.action == QLatin1String("copy") ? hasSelectedCell() : hasSelectedRow();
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
