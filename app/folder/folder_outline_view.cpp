#include "app/folder/folder_outline_view.h"

#include <QApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStyledItemDelegate>
#include <cmath>

#include "app/folder/folder_outline_model.h"
#include "app/views/theme.h"

namespace tarvel::folder {

namespace {

constexpr int kRowHeight = 20;

// The status column paints its glyph; the cell's text stays in the model
// for screen readers.
class StatusDelegate final : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override {
    QStyleOptionViewItem plain = option;
    initStyleOption(&plain, index);
    plain.text.clear();
    plain.widget->style()->drawControl(QStyle::CE_ItemViewItem, &plain, painter, plain.widget);
    painter->save();
    QFont font = option.font;
    font.setPixelSize(11);
    font.setBold(true);
    painter->setFont(font);
    painter->setPen(index.data(Qt::ForegroundRole).value<QColor>());
    painter->drawText(option.rect, Qt::AlignCenter,
                      index.data(FolderOutlineModel::GlyphRole).toString());
    painter->restore();
  }
};

}  // namespace

FolderOutlineView::FolderOutlineView(QWidget* parent) : QTreeView(parent) {
  setUniformRowHeights(true);
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  setAlternatingRowColors(false);
  setIndentation(14);
  setAllColumnsShowFocus(true);
  setExpandsOnDoubleClick(false);
  setItemDelegateForColumn(3, new StatusDelegate(this));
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

void FolderOutlineView::drawRow(QPainter* painter, const QStyleOptionViewItem& option,
                                const QModelIndex& index) const {
  QStyleOptionViewItem row = option;
  QTreeView::drawRow(painter, row, index);
  const int missing = index.data(FolderOutlineModel::MissingSideRole).toInt();
  if (missing < 0) return;
  // The missing side's three columns, hatched with 45-degree lines whose
  // phase follows the row's position, so the pattern runs on across rows.
  const int first = missing == static_cast<int>(api::Side::left) ? 0 : 4;
  const int start = columnViewportPosition(first);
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

void FolderOutlineView::keyPressEvent(QKeyEvent* event) {
  if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && onReturn &&
      event->modifiers() == Qt::NoModifier) {
    onReturn();
    return;
  }
  if (event->key() == Qt::Key_Space && onSpace && event->modifiers() == Qt::NoModifier) {
    onSpace();
    return;
  }
  QTreeView::keyPressEvent(event);
}

}  // namespace tarvel::folder
