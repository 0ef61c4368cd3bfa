/*
 * Shows the preview's sections and entries as one flat list in a tree view, and turns clicks and
 * keys into changes of that preview. The model stores no rows: it asks the preview it points to
 * what stands at a row number, and changes ticks and open sections there. Input runs from the
 * view's event handlers to `toggle` or `applyDisclosure`, which alter the preview and emit the
 * signals that make the view repaint. Painting and hit testing take their rectangles from the same
 * `layoutOf`. The preview belongs to someone else, who must reset the pointer before it goes.
 */
#include "app/folder/operations/sync_preview_list.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyleOptionButton>
#include <QStyledItemDelegate>
#include <algorithm>

#include "app/folder/operations/operation_sheet.h"
#include "app/folder/operations/operation_texts.h"
#include "app/views/symbol_icon.h"

namespace tarvel::folder::ops {

namespace {

using Kind = models::SyncPreviewModel::Row::Kind;

QString qs(const std::string& text) { return QString::fromStdString(text); }

constexpr QSize kDisclosureSize(12, 12);

// The widget is passed along because a style may size its indicators by widget.
QSize checkSizeOf(const QWidget* widget) {
  const QStyle* style = widget->style();
  return {style->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, widget),
          style->pixelMetric(QStyle::PM_IndicatorHeight, nullptr, widget)};
}

// Two points smaller but not below 6: 13 pt gives 11, 7 pt gives 6. A font sized in pixels reports
// a point size of -1 and keeps its size. `layoutOf` measures with this function too, so the room
// it reserves fits the text drawn.
QFont detailFont(const QFont& font) {
  QFont small = font;
  if (small.pointSizeF() > 0) small.setPointSizeF(std::max(6.0, small.pointSizeF() - 2));
  return small;
}

// Part transparency instead of a fixed grey lets the colour follow the palette and the row's
// background.
QColor secondaryColour(const QPalette& palette) {
  QColor colour = palette.color(QPalette::Text);
  colour.setAlphaF(0.55f);
  return colour;
}

// Has the style paint the row's ground, then draws each part into its rectangle from `layoutOf`.
// `pressIndicator` tests the same rectangles, so a box or triangle is hit where it is seen; a part
// moved here alone would break that.
class RowDelegate final : public QStyledItemDelegate {
 public:
  explicit RowDelegate(SyncPreviewListView* view) : QStyledItemDelegate(view), view_(view) {}

  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override {
    QStyleOptionViewItem base = option;
    // Fills in the model's font as well, which the label uses below, so `base` must be set up
    // before its text and icon are emptied.
    initStyleOption(&base, index);
    const QWidget* widget = option.widget;
    QStyle* style = widget != nullptr ? widget->style() : view_->style();
    // The background and selection only; the parts are drawn below.
    base.text.clear();
    base.icon = QIcon();
    // initStyleOption() sets this feature wherever the model has a check state. Left on, the style
    // would draw a second box at a place of its own.
    base.features &= ~QStyleOptionViewItem::HasCheckIndicator;
    base.features &= ~QStyleOptionViewItem::HasDecoration;
    style->drawControl(QStyle::CE_ItemViewItem, &base, painter, widget);

    const SyncPreviewCellLayout parts = view_->layoutOf(index);
    const bool selected = (option.state & QStyle::State_Selected) != 0;
    painter->save();
    if (parts.showsDisclosure) {
      QStyleOption arrow;
      arrow.rect = parts.disclosure;
      arrow.palette = option.palette;
      arrow.state = QStyle::State_Enabled;
      if (selected)
        arrow.palette.setColor(QPalette::ButtonText,
                               option.palette.color(QPalette::HighlightedText));
      const bool open = index.data(SyncPreviewRows::ExpandedRole).toBool();
      style->drawPrimitive(open ? QStyle::PE_IndicatorArrowDown : QStyle::PE_IndicatorArrowRight,
                           &arrow, painter, widget);
    }
    if (parts.showsCheck) {
      QStyleOptionButton box;
      box.rect = parts.check;
      box.palette = option.palette;
      box.state = QStyle::State_Enabled;
      // QStyle has no "partly" flag of that name: State_NoChange is what makes it draw the third
      // state, used here for a section with just some members ticked.
      switch (index.data(Qt::CheckStateRole).value<Qt::CheckState>()) {
        case Qt::Checked:
          box.state |= QStyle::State_On;
          break;
        case Qt::PartiallyChecked:
          box.state |= QStyle::State_NoChange;
          break;
        case Qt::Unchecked:
          box.state |= QStyle::State_Off;
          break;
      }
      style->drawPrimitive(QStyle::PE_IndicatorCheckBox, &box, painter, widget);
    }
    const QString symbol = index.data(SyncPreviewRows::SymbolRole).toString();
    const QColor tint = index.data(SyncPreviewRows::TintRole).value<QColor>();
    // An entry without a tint, such as a skipped one, gives an empty variant and so an invalid
    // colour; its symbol is then drawn in the secondary style.
    const QIcon icon =
        tint.isValid() ? views::symbolIcon(symbol, tint) : views::secondarySymbolIcon(symbol);
    icon.paint(painter, parts.icon);
    const QColor text = option.palette.color(selected ? QPalette::HighlightedText : QPalette::Text);
    const QFont font = base.font;
    painter->setFont(font);
    painter->setPen(text);
    const QString label = index.data(Qt::DisplayRole).toString();
    painter->drawText(parts.label, Qt::AlignVCenter | Qt::AlignLeft,
                      QFontMetrics(font).elidedText(label, Qt::ElideMiddle, parts.label.width()));
    const QString detail = index.data(SyncPreviewRows::DetailRole).toString();
    if (!detail.isEmpty()) {
      // Takes `option.font` and not `base.font`: headers are bold in the latter, while `layoutOf`
      // measured the detail in the view's plain font.
      painter->setFont(detailFont(option.font));
      painter->setPen(selected ? text : secondaryColour(option.palette));
      painter->drawText(parts.detail, Qt::AlignVCenter | Qt::AlignRight, detail);
    }
    painter->restore();
  }

  // The fixed height is what lets the view treat its rows as uniform and measure one for all.
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    return {QStyledItemDelegate::sizeHint(option, index).width(),
            SyncPreviewCellLayout::kRowHeight};
  }

 private:
  SyncPreviewListView* view_;
};

}  // namespace

// --- Layout --------------------------------------------------------------------

SyncPreviewCellLayout SyncPreviewCellLayout::of(Kind kind, const QRect& cell, QSize checkSize,
                                                QSize disclosureSize, int detailWidth) {
  const auto centred = [&](int x, QSize size) {
    return QRect(QPoint(x, cell.top() + (cell.height() - size.height()) / 2), size);
  };
  const bool header = kind == Kind::section || kind == Kind::skippedHeader;
  SyncPreviewCellLayout layout;
  layout.showsDisclosure = header;
  layout.showsCheck = kind == Kind::section || kind == Kind::item;
  // Example: an entry in a cell at x 0, 400 wide, with a 14-pixel box and a 60-pixel detail. The
  // box starts at 34, the icon at 34 + 14 + 4 = 52, the label at 52 + 16 + 6 = 74. The detail runs
  // from 332 to 392, so the label gets 332 - 10 - 74 = 248. In a header the box starts at 22, and
  // icon and label move 12 to the left with it.
  layout.disclosure = centred(cell.left() + kDisclosureLeading, disclosureSize);
  layout.check =
      centred(cell.left() + (header ? kHeaderCheckLeading : kEntryCheckLeading), checkSize);
  layout.icon = centred(layout.check.left() + checkSize.width() + 4, QSize(kIconWidth, kIconWidth));
  const int labelLeft = layout.icon.left() + kIconWidth + 6;
  // Not `cell.right()`, which in QRect is one less than left plus width.
  const int detailRight = cell.left() + cell.width() - 8;  // exclusive
  const int width = std::max(detailWidth, 0);
  layout.detail = QRect(detailRight - width, cell.top(), width, cell.height());
  // The detail has its full width first and the label takes what is left. In a cell 150 wide, a
  // 100-pixel detail starts at 42, which leaves the entry label of the example above a width of 0
  // instead of a negative one.
  layout.label = QRect(labelLeft, cell.top(), std::max(layout.detail.left() - 10 - labelLeft, 0),
                       cell.height());
  return layout;
}

// --- Rows ----------------------------------------------------------------------

void SyncPreviewRows::setPreview(models::SyncPreviewModel* preview) {
  // The pointer is borrowed, and null makes the list empty. The change sits inside a reset because
  // all row numbers lose their meaning with it; views drop their selection and current row as
  // well.
  beginResetModel();
  preview_ = preview;
  endResetModel();
}

// Rows of a flat list have no children, so a valid parent gives 0 although a tree view is what
// shows them.
int SyncPreviewRows::rowCount(const QModelIndex& parent) const {
  return parent.isValid() || preview_ == nullptr ? 0 : static_cast<int>(preview_->rowCount());
}

// Rows of the skipped group can be selected but not ticked, which matches `toggle` refusing to
// start from them.
Qt::ItemFlags SyncPreviewRows::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
  if (!preview_) return flags;
  const auto row = preview_->row(index.row());
  if (row && (row->kind == Kind::section || row->kind == Kind::item)) {
    flags |= Qt::ItemIsUserCheckable;
  }
  return flags;
}

QVariant SyncPreviewRows::data(const QModelIndex& index, int role) const {
  if (!preview_ || !index.isValid()) return {};
  // Turns the flat row number into a kind and positions. `section` points into `sections`; `index`
  // points into `items` for an item but into `skipped` for a skipped entry, so it may be used only
  // after looking at the kind.
  const auto row = preview_->row(index.row());
  if (!row) return {};
  if (role == KindRole) return static_cast<int>(row->kind);
  if (role == Qt::AccessibleTextRole) {
    // Screen readers read one text: the label and the detail.
    const QString detail = data(index, DetailRole).toString();
    const QString label = data(index, Qt::DisplayRole).toString();
    return detail.isEmpty() ? label : label + QStringLiteral("  ") + detail;
  }
  if (role == Qt::FontRole && (row->kind == Kind::section || row->kind == Kind::skippedHeader)) {
    // Sets nothing but the weight: initStyleOption() resolves the other attributes against the
    // view's font.
    QFont bold;
    bold.setBold(true);
    return bold;
  }
  switch (row->kind) {
    case Kind::section: {
      const auto s = static_cast<std::size_t>(row->section);
      const auto& section = preview_->sections[s];
      switch (role) {
        case Qt::DisplayRole:
          return qs(planGroupTitle(section.group));
        case DetailRole:
          return qs(sectionCountText(section));
        case ExpandedRole:
          return preview_->expanded.contains(row->section);
        case SymbolRole:
          return qs(planGroupSymbol(section.group).first);
        case TintRole:
          return tintColor(planGroupSymbol(section.group).second);
        case Qt::CheckStateRole:
          switch (preview_->state(s)) {
            case models::SyncPreviewModel::CheckState::on:
              return Qt::Checked;
            case models::SyncPreviewModel::CheckState::off:
              return Qt::Unchecked;
            case models::SyncPreviewModel::CheckState::mixed:
              return Qt::PartiallyChecked;
          }
          return {};
        default:
          return {};
      }
    }
    case Kind::item: {
      const auto at = static_cast<std::size_t>(row->index);
      const api::PlanItem& item = preview_->items[at];
      switch (role) {
        case Qt::DisplayRole:
          return qs(shownPath(item.relPath));
        case DetailRole:
          // `showsSide_` changes without a signal, so it has to be set before rows are shown.
          // `reloadPreview` does so while the list is empty.
          return qs(planItemRow(item, showsSide_).detail);
        case SymbolRole:
          return qs(planItemRow(item, showsSide_).symbol);
        case TintRole:
          return tintColor(planItemRow(item, showsSide_).tint);
        case Qt::ToolTipRole: {
          // What unticking takes along is told by what the item needs first.
          std::string tip = shownPath(item.relPath);
          std::string needed;
          const std::vector<std::int32_t> deps = preview_->dependenciesOf(at);
          // Names at most three prerequisites, in the order `dependenciesOf` gives them; of five,
          // the last two are left out.
          for (std::size_t d = 0; d < deps.size() && d < 3; ++d) {
            if (!needed.empty()) needed += "、";
            needed += shownPath(preview_->items[static_cast<std::size_t>(deps[d])].relPath);
          }
          if (!needed.empty()) tip += "\n需要先完成：" + needed;
          return qs(tip);
        }
        case Qt::CheckStateRole:
          return preview_->isChecked(at) ? Qt::Checked : Qt::Unchecked;
        default:
          return {};
      }
    }
    case Kind::skippedHeader:
      switch (role) {
        case Qt::DisplayRole:
          return QStringLiteral("跳过（不会执行）");
        case DetailRole:
          return QString::number(preview_->skipped.size()) + QStringLiteral(" 项");
        case ExpandedRole:
          return preview_->skippedExpanded;
        case SymbolRole:
          return QStringLiteral("exclamationmark.triangle.fill");
        case TintRole:
          return tintColor("yellow");
        default:
          return {};
      }
    case Kind::skipped: {
      const api::PlanSkip& skip = preview_->skipped[static_cast<std::size_t>(row->index)];
      switch (role) {
        case Qt::DisplayRole:
          return qs(shownPath(skip.relPath));
        case DetailRole:
          return qs(skipReasonText(skip.reason));
        case SymbolRole:
          return QStringLiteral("minus.circle");
        default:
          return {};
      }
    }
  }
  return {};
}

bool SyncPreviewRows::setData(const QModelIndex& index, const QVariant& value, int role) {
  if (!index.isValid() || role != Qt::CheckStateRole) return false;
  // A click on a box flips it, as Space does.
  (void)value;
  // Sharing `toggle` means that dependencies follow and `onTicksChanged` runs here too. A row of
  // the skipped group gives false.
  return toggle({index.row()});
}

// Works out one new state from the topmost row and applies it to the whole set. With a ticked item
// above an unticked one, the state becomes off: the first changes and the second stays as it was.
bool SyncPreviewRows::toggle(std::vector<int> rows) {
  if (!preview_ || rows.empty()) return false;
  // Callers may pass the rows in any order; sorting makes the topmost one decide.
  std::ranges::sort(rows);
  const auto deciding = preview_->row(rows.front());
  if (!deciding) return false;
  bool on = false;
  if (deciding->kind == Kind::item) {
    on = !preview_->isChecked(static_cast<std::size_t>(deciding->index));
  } else if (deciding->kind == Kind::section) {
    // A partly ticked section therefore turns fully on, and the next toggle turns it off.
    on = preview_->state(static_cast<std::size_t>(deciding->section)) !=
         models::SyncPreviewModel::CheckState::on;
  } else {
    return false;
  }
  // `direct` has to be counted before each change, by comparing the old state with `on`. Say a
  // folder and its file are both selected and ticked, and unticking the folder takes the file
  // along: the folder adds 1 to `direct` and 2 to `changed`, and the file, already off when its
  // turn comes, adds nothing to `direct`.
  std::size_t direct = 0;
  std::size_t changed = 0;
  for (const int at : rows) {
    const auto row = preview_->row(at);
    if (!row) continue;
    if (row->kind == Kind::item) {
      const auto item = static_cast<std::size_t>(row->index);
      if (preview_->isChecked(item) != on) ++direct;
      changed += preview_->setChecked(item, on);
    } else if (row->kind == Kind::section) {
      const auto section = static_cast<std::size_t>(row->section);
      for (const std::int32_t member : preview_->sections[section].members) {
        if (preview_->isChecked(static_cast<std::size_t>(member)) != on) ++direct;
      }
      changed += preview_->setSection(section, on);
    }
  }
  // Ticks, and with them the headers' counts, may have moved anywhere
  // through the dependencies.
  emit dataChanged(this->index(0), this->index(rowCount() - 1),
                   {Qt::CheckStateRole, DetailRole, Qt::AccessibleTextRole});
  // Runs once for the whole set, after the preview and the views are up to date, so the callback
  // can read the new totals.
  if (onTicksChanged) onTicksChanged(direct, changed, on);
  return true;
}

// Qt needs the old row count until the begin call has returned and the new one by the end call, so
// the change comes in as `flip` and runs between the two. For a header at row 5 with 3 members,
// the rows concerned are 6 to 8.
void SyncPreviewRows::fold(int header, std::size_t count, bool open,
                           const std::function<void()>& flip) {
  // An empty range would end before it starts, which the begin calls do not accept; just the open
  // state changes.
  if (count == 0) {
    flip();
  } else if (open) {
    beginInsertRows({}, header + 1, header + static_cast<int>(count));
    flip();
    endInsertRows();
  } else {
    beginRemoveRows({}, header + 1, header + static_cast<int>(count));
    flip();
    endRemoveRows();
  }
  // The triangle turns.
  emit dataChanged(index(header), index(header), {ExpandedRole});
}

int SyncPreviewRows::applyDisclosure(int at, Disclosure action) {
  if (!preview_) return -1;
  const auto row = preview_->row(at);
  if (!row) return -1;
  // Gives the state to reach: toggle reverses the present one, while expand and collapse ignore
  // it.
  const auto wanted = [action](bool open) {
    return action == Disclosure::toggle ? !open : action == Disclosure::expand;
  };
  switch (row->kind) {
    case Kind::item:
      if (action != Disclosure::collapse) return -1;
      // Closing from an item continues as if its header had been chosen. The header stands above
      // the rows that go, so its number still holds after the removal and can be returned.
      at = static_cast<int>(preview_->headerRow(static_cast<std::size_t>(row->section)));
      [[fallthrough]];
    case Kind::section: {
      const std::int32_t s = row->section;
      const bool open = preview_->expanded.contains(s);
      const bool want = wanted(open);
      // A header already in the wanted state changes no rows but is still returned, so the caller
      // selects it.
      if (want != open) {
        fold(at, preview_->sections[static_cast<std::size_t>(s)].members.size(), want, [&] {
          if (want) {
            preview_->expanded.insert(s);
          } else {
            preview_->expanded.erase(s);
          }
        });
      }
      return at;
    }
    case Kind::skippedHeader: {
      const bool open = preview_->skippedExpanded;
      const bool want = wanted(open);
      if (want != open) {
        fold(at, preview_->skipped.size(), want, [&] { preview_->skippedExpanded = want; });
      }
      return at;
    }
    case Kind::skipped:
      return -1;
  }
  return -1;
}

// --- View ----------------------------------------------------------------------

SyncPreviewListView::SyncPreviewListView(QWidget* parent) : QTreeView(parent) {
  // The delegate draws the triangles, and the tree knows no levels, so its own decoration is off.
  setRootIsDecorated(false);
  setHeaderHidden(true);
  setUniformRowHeights(true);
  setAlternatingRowColors(true);
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  // A view does not own its delegate; being the delegate's parent is what gets it deleted.
  setItemDelegate(new RowDelegate(this));
}

void SyncPreviewListView::setRows(SyncPreviewRows* rows) {
  rows_ = rows;
  setModel(rows);
}

// Computed anew on each call, so scrolling, resizing and font changes need no bookkeeping. The
// rectangles are in viewport coordinates, like the mouse positions tested against them.
SyncPreviewCellLayout SyncPreviewListView::layoutOf(const QModelIndex& index) const {
  const auto kind = static_cast<Kind>(index.data(SyncPreviewRows::KindRole).toInt());
  const QString detail = index.data(SyncPreviewRows::DetailRole).toString();
  const int detailWidth =
      detail.isEmpty() ? 0 : QFontMetrics(detailFont(font())).horizontalAdvance(detail);
  return SyncPreviewCellLayout::of(kind, visualRect(index), checkSizeOf(this), kDisclosureSize,
                                   detailWidth);
}

bool SyncPreviewListView::pressIndicator(const QPoint& at) {
  const QModelIndex index = indexAt(at);
  if (rows_ == nullptr || !index.isValid()) return false;
  const SyncPreviewCellLayout parts = layoutOf(index);
  if (parts.showsCheck && parts.check.contains(at)) {
    rows_->toggle({index.row()});
    return true;
  }
  if (parts.showsDisclosure && parts.disclosure.contains(at)) {
    const int select = rows_->applyDisclosure(index.row(), SyncPreviewRows::Disclosure::toggle);
    if (select >= 0) {
      // The index is made after folding, from the row number returned. A triangle thus makes its
      // header the one selected row, whereas a tick above leaves the selection alone.
      selectionModel()->setCurrentIndex(rows_->index(select), QItemSelectionModel::ClearAndSelect);
    }
    return true;
  }
  return false;
}

void SyncPreviewListView::keyPressEvent(QKeyEvent* event) {
  const QModelIndexList selected = selectionModel()->selectedRows();
  const int key = event->key();
  if (rows_ == nullptr || selected.isEmpty() ||
      (key != Qt::Key_Space && key != Qt::Key_Left && key != Qt::Key_Right)) {
    QTreeView::keyPressEvent(event);
    return;
  }
  event->accept();
  std::vector<int> rows;
  for (const QModelIndex& index : selected) rows.push_back(index.row());
  // The selection model promises no order, and the arrows act on the topmost row.
  std::ranges::sort(rows);
  if (key == Qt::Key_Space) {
    rows_->toggle(rows);
    return;
  }
  const int select = rows_->applyDisclosure(
      rows.front(), key == Qt::Key_Right ? SyncPreviewRows::Disclosure::expand
                                         : SyncPreviewRows::Disclosure::collapse);
  // Left on an item removes that very row, so the selection moves to its header, which may lie
  // outside the visible part.
  if (select >= 0) {
    const QModelIndex index = rows_->index(select);
    selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
    scrollTo(index);
  }
}

void SyncPreviewListView::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && pressIndicator(event->position().toPoint())) {
    event->accept();
    return;
  }
  QTreeView::mousePressEvent(event);
}

void SyncPreviewListView::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) {
    QTreeView::mouseDoubleClickEvent(event);
    return;
  }
  const QPoint at = event->position().toPoint();
  // The second click of a quick pair on a tick or triangle is a click too.
  if (pressIndicator(at)) {
    event->accept();
    return;
  }
  const QModelIndex index = indexAt(at);
  // Below the last row this is just 0 read from an empty variant, so it counts only together with
  // the `isValid()` test.
  const auto kind = static_cast<Kind>(index.data(SyncPreviewRows::KindRole).toInt());
  if (rows_ != nullptr && index.isValid() &&
      (kind == Kind::section || kind == Kind::skippedHeader)) {
    rows_->applyDisclosure(index.row(), SyncPreviewRows::Disclosure::toggle);
    event->accept();
    return;
  }
  QTreeView::mouseDoubleClickEvent(event);
}

}  // namespace tarvel::folder::ops
