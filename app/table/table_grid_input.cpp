// A table grid's mouse and keys: selecting cells, dragging column widths in
// the header, the context menu of a column or row, moving the selection by
// row, page and column, and Tab to the other grid.
#include <QContextMenuEvent>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPointer>
#include <QScrollBar>
#include <algorithm>
#include <cmath>

#include "app/platform/beep.h"
#include "app/shell/command_router.h"
#include "app/table/table_grid_view.h"
#include "app/views/grid_keys.h"

namespace tarvel::table {

// True anywhere in the header right of the gutter; callers then test the distance to a column
// edge.
bool TableGridView::inResizeZone(QPointF p) const {
  return p.y() < measures().headerHeight && p.x() > gutterWidth_;
}

// Tries a column edge first, so a press there starts a resize and leaves the selection alone.
// Anything else goes on to the cell under the point.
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
        // Measured to the right edge of c. With that edge at 180 and a grab of 4, a press at 184
        // is in the next column; the span searched from 179 still includes c, and the distance of
        // 4 is accepted.
        if (std::abs(state_->offset(c + 1) - x) <= kResizeGrab) {
          // Keeps the width and pointer position at the start, from which each move works out the
          // new width.
          resizing_ = Resizing{c, state_->width(c), p.x()};
          return;
        }
      }
    }
  }
  const Hit hit = cellAt(p);
  if (!hit.display) {
    // A header press, for example, hits a column but no row: the column changes and the selected
    // row stays.
    if (hit.column) select(state_->selectedRow, *hit.column, false);
    return;
  }
  const models::DisplayRow d = state_->view.display[*hit.display];
  if (d.isCollapsed()) {
    // A single click on a folded band does nothing, a double click asks for its rows to be shown.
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

// Qt sends the second press of a double click here instead of to mousePressEvent, so it goes
// through press() with a count of 2.
void TableGridView::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  press(event->position(), 2);
}

void TableGridView::mouseMoveEvent(QMouseEvent* event) {
  const QPointF p = event->position();
  if (resizing_) {
    // The number of columns can shrink during a drag, so the index is checked at each move.
    if (resizing_->column < state_->columnCount()) {
      // Counted from the start of the drag, not from the last move: a column 120 wide grabbed at
      // 300 is 80 wide with the pointer at 260. Going past the minimum and back therefore loses
      // nothing.
      state_->setWidth(resizing_->column,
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
      onEdge = std::abs(state_->offset(c + 1) - x) <= kResizeGrab;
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

// Returns null where there is no column or on a folded band. Over a row, the cell is selected
// first so that the copy items act on the one clicked; over the header just the column items are
// offered.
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
      // Enabled only if the chain has a target for the command and that target doesn't disable it.
      action->setEnabled(chainTarget(command) && chainTarget(command)->validateCommand(
                                                     command, checked) != shell::Verdict::disabled);
    }
    menu->addSeparator();
  }
  const std::int64_t c = *hit.column;
  const TableColumns& columns = model_->columns();
  QAction* key =
      menu->addAction(columns.key(c) ? QStringLiteral("取消键列") : QStringLiteral("设为键列"),
                      this, [this, c] { toggleKeyColumn(c); });
  // Key values are matched between the files, so the column has to exist in both.
  key->setEnabled(columns.has(c, Side::left) && columns.has(c, Side::right) && !columns.ignored(c));
  menu->addAction(
      columns.ignored(c) ? QStringLiteral("不再忽略这一列") : QStringLiteral("忽略这一列"), this,
      [this, c] { toggleIgnoredColumn(c); });
  if (!columns.keys().empty()) {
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
  // exec() returns once the menu is closed, and the menu is freed after that.
  std::unique_ptr<QMenu> menu = menuAt(p);
  if (menu) menu->exec(event->globalPos());
}

void TableGridView::toggleKeyColumn(std::int64_t c) {
  const TableColumns& columns = model_->columns();
  const bool valid = c >= 0 && c < columns.size();
  // An index outside the current columns has no state to flip, so it is passed on with true.
  model_->setKeyColumn(c, valid ? !columns.key(c) : true);
}

void TableGridView::toggleIgnoredColumn(std::int64_t c) {
  const TableColumns& columns = model_->columns();
  const bool valid = c >= 0 && c < columns.size();
  model_->setIgnoredColumn(c, valid ? !columns.ignored(c) : true);
}

void TableGridView::clearKeyColumns() {
  model_->options.keyColumns.clear();
  model_->compare();
}

// Moves by display rows and clamps at both ends. With nothing selected, it counts from outside the
// list: among 100 rows, 1 goes to row 0, 20 to 19, -1 to 99 and -20 to 80.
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
  // Folded bands can't be selected, so the search goes on in the direction of travel, then turns
  // back. If the last display row is a band, moving down from the row above it finds nothing ahead
  // and stays there.
  std::optional<std::int64_t> row = search(target, step);
  if (!row) row = search(target, -step);
  if (!row) {
    platform::beep();
    return;
  }
  select(row, state_->selectedColumn, true);
}

// Doesn't wrap: at the first or last column it beeps and leaves the selection as it is.
void TableGridView::moveColumn(int delta) {
  const std::int64_t next = state_->selectedColumn + delta;
  const std::int64_t columns = model_->columns().size();
  if (next < 0 || next >= columns) {
    platform::beep();
    return;
  }
  select(state_->selectedRow, next, true);
  // Without a selected row there is no cell to bring into view, so the column is shown at the top
  // display row.
  if (!state_->selectedRow) scrollToVisible(topDisplayRow(), next);
}

void TableGridView::keyPressEvent(QKeyEvent* event) {
  const std::int64_t count = state_->view.display.count();
  if (views::isRefusedArrow(*event)) {
    platform::beep();
    return;
  }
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
      // A step of the whole count always passes the end, and moveSelection clamps it to the first
      // row; End does the same downwards.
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
  // The grid takes no typing, so printable keys beep and stop here; the rest go to the base class.
  if (!event->text().isEmpty() && event->text().at(0).isPrint()) {
    platform::beep();
    return;
  }
  QAbstractScrollArea::keyPressEvent(event);
}

bool TableGridView::focusNextPrevChild(bool next) {
  (void)next;
  // With two grids to switch between, Tab and Shift+Tab do the same. Returning true tells Qt that
  // the focus was handled.
  if (onSwitchSide) {
    onSwitchSide();
    return true;
  }
  return QAbstractScrollArea::focusNextPrevChild(next);
}

void TableGridView::focusInEvent(QFocusEvent* event) {
  QAbstractScrollArea::focusInEvent(event);
  // The state keeps this after focus leaves, so the side last used stays known.
  state_->focusedSide = side_;
  viewport()->update();
  if (onSelectionChanged) onSelectionChanged(*this);
}

void TableGridView::focusOutEvent(QFocusEvent* event) {
  QAbstractScrollArea::focusOutEvent(event);
  // Repaints so that the selection outline changes to its unfocused form.
  viewport()->update();
}

}  // namespace tarvel::table
