#include "app/folder/folder_outline_view.h"

#include <QAccessible>
#include <QApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStyledItemDelegate>
#include <cmath>
#include <utility>

#include "app/folder/folder_cells.h"
#include "app/folder/folder_outline_model.h"
#include "app/views/theme.h"

namespace tarvel::folder {

namespace {

constexpr int kRowHeight = 20;

// The first cell of a selection that can be selected, as the selection
// would list its indexes; invalid for none.
QModelIndex firstSelectable(const QItemSelection& selection) {
  for (const QItemSelectionRange& range : selection) {
    if (!range.isValid() || range.model() == nullptr) continue;
    for (int row = range.top(); row <= range.bottom(); ++row) {
      for (int column = range.left(); column <= range.right(); ++column) {
        const QModelIndex index = range.topLeft().sibling(row, column);
        const Qt::ItemFlags flags = range.model()->flags(index);
        if ((flags & Qt::ItemIsSelectable) && (flags & Qt::ItemIsEnabled)) return index;
      }
    }
  }
  return {};
}

int nameColumn(api::Side side) {
  return static_cast<int>(side == api::Side::left ? FolderColumn::leftName
                                                  : FolderColumn::rightName);
}

// Every cell of the outline: the split selection of a focused outline, the
// right names indented by level, and the status column's glyph (the cell's
// text stays in the model for screen readers).
class CellDelegate final : public QStyledItemDelegate {
 public:
  explicit CellDelegate(FolderOutlineView* view) : QStyledItemDelegate(view), view_(view) {}

  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override {
    QStyleOptionViewItem cell = option;
    initStyleOption(&cell, index);
    const auto column = static_cast<FolderColumn>(index.column());
    if ((cell.state & QStyle::State_Selected) && view_->isEmphasized()) {
      const std::optional<api::Side> side = columnSide(column);
      if (side && *side == view_->activeSide()) {
        cell.palette.setColor(QPalette::Highlight,
                              view_->palette().color(QPalette::Active, QPalette::Highlight));
        cell.palette.setColor(QPalette::HighlightedText,
                              view_->palette().color(QPalette::Active, QPalette::HighlightedText));
      } else {
        // The status colours stay readable on the muted selection.
        cell.palette.setColor(QPalette::Highlight, views::unemphasizedSelection(view_->palette()));
        cell.palette.setColor(QPalette::HighlightedText, cell.palette.color(QPalette::Text));
      }
    }
    QStyle* style = view_->style();
    if (column == FolderColumn::status) {
      const QColor tint = cell.palette.color(QPalette::Text);
      cell.text.clear();
      style->drawControl(QStyle::CE_ItemViewItem, &cell, painter, view_);
      painter->save();
      QFont font = cell.font;
      font.setPixelSize(11);
      font.setBold(true);
      painter->setFont(font);
      painter->setPen(tint);
      painter->drawText(cell.rect, Qt::AlignCenter,
                        index.data(FolderOutlineModel::GlyphRole).toString());
      painter->restore();
      return;
    }
    if (column == FolderColumn::rightName) {
      // The whole cell is selected; its content starts where the left
      // name of the row starts in its column.
      style->drawPrimitive(QStyle::PE_PanelItemViewItem, &cell, painter, view_);
      cell.rect.setLeft(cell.rect.left() + view_->rightNameIndent(index));
    }
    style->drawControl(QStyle::CE_ItemViewItem, &cell, painter, view_);
  }

 private:
  FolderOutlineView* view_;
};

}  // namespace

FolderOutlineView::FolderOutlineView(QWidget* parent) : QTreeView(parent) {
  setUniformRowHeights(true);
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  setAlternatingRowColors(true);
  setIndentation(14);
  setAllColumnsShowFocus(true);
  setExpandsOnDoubleClick(false);
  setItemDelegate(new CellDelegate(this));
  header()->setStretchLastSection(false);
  header()->setSectionsMovable(false);
  setAccessibleName(QStringLiteral("文件夹对比"));
}

void FolderOutlineView::setOutlineModel(FolderOutlineModel* model) {
  outline_ = model;
  setModel(model);
  static constexpr int kWidths[] = {260, 76, 128, 28, 260, 76, 128};
  for (int column = 0; column < kFolderColumnCount; ++column) {
    header()->resizeSection(column, kWidths[column]);
  }
  header()->setSectionResizeMode(3, QHeaderView::Fixed);
  header()->setMinimumSectionSize(28);
  connect(model, &FolderOutlineModel::folderLoaded, this,
          [this](const QModelIndex& index) { expand(index); });
  // A large folder opened starts filling at once rather than at the next
  // layout, so that the keys after the one that opened it wait for its rows.
  connect(this, &QTreeView::expanded, model, [model](const QModelIndex& index) {
    if (model->canFetchMore(index)) model->fetchMore(index);
  });
  connect(header(), &QHeaderView::sectionResized, this, [this](int section) {
    // The user's own drag is not fought; its end (or any other change of
    // a column) shares the width out again.
    if (fitting_ || (QApplication::mouseButtons() & Qt::LeftButton)) return;
    if (section == 0 || section == 4) {
      const int sum = header()->sectionSize(0) + header()->sectionSize(4);
      const int left = sum / 2;
      if (std::abs(header()->sectionSize(0) - left) < 1) return;
      fitting_ = true;
      header()->resizeSection(0, left);
      header()->resizeSection(4, sum - left);
      fitting_ = false;
    } else {
      fitNameColumns();
    }
  });
  fitNameColumns();
}

void FolderOutlineView::fitNameColumns() {
  if (model() == nullptr || fitting_) return;
  QHeaderView* h = header();
  int others = 0;
  for (int column = 0; column < kFolderColumnCount; ++column) {
    if (column != 0 && column != 4) others += h->sectionSize(column);
  }
  const int available = std::max(240, viewport()->width() - others);
  const int left = available / 2;
  if (h->sectionSize(0) == left && h->sectionSize(4) == available - left) return;
  fitting_ = true;
  h->resizeSection(0, left);
  h->resizeSection(4, available - left);
  fitting_ = false;
}

void FolderOutlineView::resizeEvent(QResizeEvent* event) {
  QTreeView::resizeEvent(event);
  fitNameColumns();
}

void FolderOutlineView::expandBatch(const QModelIndexList& indexes) {
  if (indexes.isEmpty()) return;
  // With a layout pending, expand() only records the index.
  scheduleDelayedItemsLayout();
  for (const QModelIndex& index : indexes) expand(index);
  executeDelayedItemsLayout();
}

void FolderOutlineView::doItemsLayout() {
  ++fullLayouts_;
  QTreeView::doItemsLayout();
}

void FolderOutlineView::collapseBatch(const QModelIndexList& indexes) {
  if (indexes.isEmpty()) return;
  // With a layout pending, collapse() only forgets the index.
  scheduleDelayedItemsLayout();
  for (const QModelIndex& index : indexes) collapse(index);
  executeDelayedItemsLayout();
}

void FolderOutlineView::selectAll() {
  if (outline_ == nullptr || selectionModel() == nullptr ||
      selectionMode() != QAbstractItemView::ExtendedSelection) {
    QTreeView::selectAll();
    return;
  }
  executeDelayedItemsLayout();
  QItemSelection selection;
  std::vector<QModelIndex> parents{QModelIndex()};
  while (!parents.empty()) {
    const QModelIndex parent = parents.back();
    parents.pop_back();
    const int rows = outline_->rowCount(parent);
    if (rows == 0) continue;
    selection.append(QItemSelectionRange(
        outline_->index(0, 0, parent), outline_->index(rows - 1, kFolderColumnCount - 1, parent)));
    for (int row = 0; row < rows; ++row) {
      const QModelIndex index = outline_->index(row, 0, parent);
      const FolderItem* item = outline_->item(index);
      if (item != nullptr && item->isExpandable() && isExpanded(index)) parents.push_back(index);
    }
  }
  if (selection.isEmpty()) return;
  selectionModel()->select(selection,
                           QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

void FolderOutlineView::selectionChanged(const QItemSelection& selected,
                                         const QItemSelection& deselected) {
  QAbstractItemView::selectionChanged(selected, deselected);
  if (!QAccessible::isActive()) return;
  const std::pair<const QItemSelection*, QAccessible::Event> changes[] = {
      {&selected, QAccessible::SelectionAdd}, {&deselected, QAccessible::SelectionRemove}};
  for (const auto& [selection, type] : changes) {
    const int cell = accessibleCell(firstSelectable(*selection));
    if (cell < 0) continue;
    QAccessibleEvent event(this, type);
    event.setChild(cell);
    QAccessible::updateAccessibility(&event);
  }
}

int FolderOutlineView::accessibleCell(const QModelIndex& index) const {
  // Rows are of one height: a row's place on screen gives its number.
  const QRect rect = visualRect(index);
  if (!index.isValid() || !rect.isValid()) return -1;
  const int row = (rect.top() + verticalOffset()) / rect.height();
  return (row + (header() != nullptr ? 1 : 0)) * model()->columnCount() + index.column();
}

void FolderOutlineView::setActiveSide(api::Side side) {
  if (side == activeSide_) return;
  activeSide_ = side;
  followActiveSide();
  viewport()->update();
  emit activeSideChanged();
}

void FolderOutlineView::takeActiveSide(int x) {
  const int column = header()->logicalIndexAt(x);
  if (column < 0 || column >= kFolderColumnCount) return;
  if (const std::optional<api::Side> side = columnSide(static_cast<FolderColumn>(column))) {
    setActiveSide(*side);
  }
}

bool FolderOutlineView::isEmphasized() const { return hasFocus() && isActiveWindow(); }

int FolderOutlineView::rightNameIndent(const QModelIndex& index) const {
  int level = 0;
  for (QModelIndex up = index.parent(); up.isValid(); up = up.parent()) ++level;
  return indentation() * (level + (rootIsDecorated() ? 1 : 0));
}

void FolderOutlineView::followActiveSide() {
  const QModelIndex current = currentIndex();
  if (!current.isValid() || current.column() == nameColumn(activeSide_)) return;
  const std::optional<api::Side> side = columnSide(static_cast<FolderColumn>(current.column()));
  if (side == activeSide_) return;
  selectionModel()->setCurrentIndex(current.siblingAtColumn(nameColumn(activeSide_)),
                                    QItemSelectionModel::NoUpdate);
}

void FolderOutlineView::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
  QTreeView::currentChanged(current, previous);
  followActiveSide();
}

void FolderOutlineView::focusInEvent(QFocusEvent* event) {
  QTreeView::focusInEvent(event);
  viewport()->update();
}

void FolderOutlineView::focusOutEvent(QFocusEvent* event) {
  QTreeView::focusOutEvent(event);
  viewport()->update();
}

void FolderOutlineView::drawRow(QPainter* painter, const QStyleOptionViewItem& option,
                                const QModelIndex& index) const {
  QStyleOptionViewItem row = option;
  // The branch area belongs to the left side: muted while the right is active.
  if (activeSide_ == api::Side::right && isEmphasized()) {
    row.palette.setColor(QPalette::Highlight, views::unemphasizedSelection(palette()));
  }
  QTreeView::drawRow(painter, row, index);
  const int missing = index.data(FolderOutlineModel::MissingSideRole).toInt();
  if (missing < 0) return;
  // The missing side's three columns, hatched with 45-degree lines whose
  // phase follows the row's position, so the pattern runs on across rows.
  const int first = missing == static_cast<int>(api::Side::left) ? 0 : 4;
  int start = columnViewportPosition(first);
  // On the left the band starts where the name would, after the row's
  // indentation and its disclosure triangle: a folder found only on the
  // right still shows that it opens.
  if (first == 0) start = std::min(start + rightNameIndent(index), start + columnWidth(0));
  const int end = columnViewportPosition(first + 2) + columnWidth(first + 2);
  QRect band(start, option.rect.top() + 1, std::max(end - start, 0), option.rect.height() - 2);
  if (band.width() <= 0) return;
  painter->save();
  painter->fillRect(band, views::resolve(views::ThemeColor::absentCellFill, this));
  painter->setClipRect(band);
  painter->setPen(QPen(views::resolve(views::ThemeColor::absentCellHatch, this), 1));
  const int y = option.rect.top() + verticalOffset();
  const int h = option.rect.height();
  for (int x0 = static_cast<int>((std::floor(double(y + band.left()) / 6) - 1) * 6) - y;
       x0 < band.right() + h; x0 += 6) {
    painter->drawLine(QPoint(x0, option.rect.top()), QPoint(x0 - h, option.rect.top() + h));
  }
  painter->restore();
}

void FolderOutlineView::restoreCursor(const QModelIndex& anchor, const QModelIndex& current) {
  if (selectionModel() == nullptr) return;
  const QModelIndex start = anchor.isValid() ? anchor : current;
  if (start.isValid()) {
    // The tree view's anchor is set only by its own setCurrentIndex, and
    // only for a command that does not extend the selection.
    movingAnchor_ = true;
    setCurrentIndex(start);
    movingAnchor_ = false;
    anchor_ = start;
  }
  if (current.isValid() && current != start) {
    selectionModel()->setCurrentIndex(current, QItemSelectionModel::NoUpdate);
  }
}

QItemSelectionModel::SelectionFlags FolderOutlineView::selectionCommand(const QModelIndex& index,
                                                                        const QEvent* event) const {
  if (movingAnchor_) return QItemSelectionModel::NoUpdate;
  return QTreeView::selectionCommand(index, event);
}

bool FolderOutlineView::viewportEvent(QEvent* event) {
  switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::ContextMenu:
    case QEvent::Wheel:
      if (keepInput && keepInput(event)) return true;
      break;
    default:
      break;
  }
  return QTreeView::viewportEvent(event);
}

void FolderOutlineView::mousePressEvent(QMouseEvent* event) {
  // A click in a side's columns makes that side active; the status column
  // leaves it.
  takeActiveSide(static_cast<int>(event->position().x()));
  // A right click leaves the selection as it is: on a row outside it, the
  // context menu acts on that row alone.
  if (event->button() == Qt::RightButton) {
    event->accept();
    return;
  }
  // The tree view takes the pressed row as its anchor unless the press
  // extends the selection; the same rule here.
  const QModelIndex pressed = indexAt(event->position().toPoint());
  const bool extends = selectionCommand(pressed, event) & QItemSelectionModel::Current;
  QTreeView::mousePressEvent(event);
  if (!extends) anchor_ = pressed;
}

void FolderOutlineView::keyPressEvent(QKeyEvent* event) {
  if (keepInput && keepInput(event)) return;
  if (onCommandKey && onCommandKey(*event)) {
    event->accept();
    return;
  }
  const QModelIndex before = currentIndex();
  keyPress(event);
  // A key that moved the current row without extending the selection
  // (arrows, paging, typing a name) made the new row the anchor.
  // A change of side alone moves the current cell within its row.
  const QModelIndex after = currentIndex();
  if (after.isValid() && after.siblingAtColumn(0) != before.siblingAtColumn(0) &&
      !(selectionCommand(after, event) & QItemSelectionModel::Current)) {
    anchor_ = after;
  }
}

void FolderOutlineView::keyPress(QKeyEvent* event) {
  if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && onReturn &&
      event->modifiers() == Qt::NoModifier) {
    onReturn();
    return;
  }
  if (event->key() == Qt::Key_Space && onSpace && event->modifiers() == Qt::NoModifier) {
    onSpace();
    return;
  }
  // Arrow keys carry the keypad flag; that is no modifier.
  const Qt::KeyboardModifiers held = event->modifiers() & ~Qt::KeypadModifier;
  if (held == Qt::NoModifier && (event->key() == Qt::Key_Left || event->key() == Qt::Key_Right)) {
    if (arrowToward(event->key() == Qt::Key_Left ? api::Side::left : api::Side::right)) return;
  }
  QTreeView::keyPressEvent(event);
}

bool FolderOutlineView::arrowToward(api::Side side) {
  QModelIndex current = currentIndex();
  if (current.isValid() && !selectionModel()->isSelected(current)) current = QModelIndex();
  if (current.isValid()) {
    const QModelIndex item = current.siblingAtColumn(0);
    // A folder opens or closes first; the side moves on the next press.
    if (side == api::Side::left && isExpanded(item)) return false;
    if (side == api::Side::right && model()->hasChildren(item) && !isExpanded(item)) return false;
  }
  if (activeSide_ == side) return false;
  setActiveSide(side);
  return true;
}

}  // namespace tarvel::folder
