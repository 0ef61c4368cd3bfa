/*
 * Builds the sheets and lists with which a folder operation is confirmed and reported.
 * OperationSheet supplies the frame, and its present() suspends the caller until confirm() or
 * cancel() reaches close(), which records the answer and ends the dialog. Content is appended in
 * call order, so addButtonRow() comes after the rest. The lists fetch their rows from a function
 * when the view asks for them, so a long plan needs no widget per item. The same lists are also
 * fitted into message boxes, by rearranging the box's own grid.
 */
#include "app/folder/operations/operation_sheet.h"

#include <fmt/format.h>

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/platform/beep.h"
#include "app/platform/sheet.h"
#include "app/views/internal/wrapping_label.h"
#include "app/views/symbol_icon.h"

namespace tarvel::folder::ops {

QColor tintColor(const std::string& tint) {
  if (tint == "blue") return QColor(0, 122, 255);
  if (tint == "green") return QColor(52, 199, 89);
  if (tint == "orange") return QColor(255, 149, 0);
  if (tint == "teal") return QColor(48, 176, 199);
  if (tint == "indigo") return QColor(88, 86, 214);
  if (tint == "red") return QColor(255, 59, 48);
  if (tint == "yellow") return QColor(255, 204, 0);
  // An unknown or empty name gives grey.
  return QColor(142, 142, 147);
}

namespace {

QString qs(const std::string& text) { return QString::fromStdString(text); }

// The count is fixed for the model's life and rows are not cached: a single painted row calls the
// function several times, once per role. The function should therefore be cheap and give the same
// row for the same index.
class RowModel final : public QAbstractListModel {
 public:
  RowModel(int count, OperationListView::RowFunction row, QObject* parent)
      : QAbstractListModel(parent), count_(count), row_(std::move(row)) {}

  // The list is flat, so a valid parent, meaning a row, has no children.
  int rowCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : count_; }
  QVariant data(const QModelIndex& index, int role) const override {
    if (!index.isValid() || index.row() >= count_) return {};
    const ListRow row = row_(index.row());
    switch (role) {
      case Qt::DisplayRole:
      case Qt::AccessibleTextRole:
        return qs(row.text);
      case Qt::ToolTipRole:
        // The painted text may be cut in its middle, so without a tool tip of its own the row
        // offers its full text.
        return qs(row.toolTip.value_or(row.text));
      case OperationListView::detailRole:
        return qs(row.detail);
      case OperationListView::symbolRole:
        return qs(row.symbol);
      case OperationListView::tintRole:
        return tintColor(row.tint);
      default:
        return {};
    }
  }
  ListRow rowAt(int index) const { return row_(index); }

 private:
  int count_;
  OperationListView::RowFunction row_;
};

// The tinted symbol, the main text cut in its middle, the detail at the end.
class RowDelegate final : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override {
    QStyleOptionViewItem base = option;
    initStyleOption(&base, index);
    // The style draws just the background and the selection. With the text and the decoration left
    // in, both would appear a second time under the ones painted below.
    base.text.clear();
    base.features &= ~QStyleOptionViewItem::HasDecoration;
    const QWidget* widget = option.widget;
    QStyle* style = widget ? widget->style() : nullptr;
    if (style) style->drawControl(QStyle::CE_ItemViewItem, &base, painter, widget);
    painter->save();
    const QRect r = option.rect;
    views::symbolIcon(index.data(OperationListView::symbolRole).toString(),
                      index.data(OperationListView::tintRole).value<QColor>())
        .paint(painter, QRect(r.left() + 4, r.center().y() - 7, 16, 16));
    const QString detail = index.data(OperationListView::detailRole).toString();
    QFont small = option.font;
    small.setPixelSize(11);
    const QFontMetrics smallMetrics(small);
    // The detail gets its full width and the main text what is left. In a row from 0 to 399 with a
    // 50 pixel detail, the detail starts at 343 and the text runs from 26 to 335.
    const int detailWidth = detail.isEmpty() ? 0 : smallMetrics.horizontalAdvance(detail);
    const QRect detailRect(r.right() - 6 - detailWidth, r.top(), detailWidth, r.height());
    const int textLeft = r.left() + 4 + 16 + 6;
    const int textRight = detail.isEmpty() ? r.right() - 6 : detailRect.left() - 8;
    const QColor text = option.palette.color(
        option.state & QStyle::State_Selected ? QPalette::HighlightedText : QPalette::Text);
    painter->setPen(text);
    painter->setFont(option.font);
    // Cutting the middle keeps the start of the path and the file name readable. The lower bound
    // of 0 covers rows too narrow for the detail.
    const QString main = option.fontMetrics.elidedText(index.data().toString(), Qt::ElideMiddle,
                                                       std::max(0, textRight - textLeft));
    painter->drawText(QRect(textLeft, r.top(), std::max(0, textRight - textLeft), r.height()),
                      Qt::AlignVCenter | Qt::AlignLeft, main);
    if (!detail.isEmpty()) {
      // Derived from the main colour, so the detail follows the selection colour as well.
      QColor secondary = text;
      secondary.setAlphaF(0.6F);
      painter->setPen(secondary);
      painter->setFont(small);
      painter->drawText(detailRect, Qt::AlignVCenter | Qt::AlignRight, detail);
    }
    painter->restore();
  }
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    // The fixed 20 pixels are what the permanent deletion prompt counts per row when it sets its
    // list height; change both together.
    return {QStyledItemDelegate::sizeHint(option, index).width(), 20};
  }
};

}  // namespace

OperationListView::OperationListView(int count, RowFunction row, int height, QWidget* parent)
    : QListView(parent) {
  setModel(new RowModel(count, std::move(row), this));
  setItemDelegate(new RowDelegate(this));
  // Lets the view measure one row for the whole list, which holds because the delegate gives rows
  // one height.
  setUniformItemSizes(true);
  setAlternatingRowColors(true);
  setSelectionMode(QAbstractItemView::NoSelection);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  // Not needed, since the delegate cuts the text to the row's width.
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setFixedHeight(height);
  setFrameShape(QFrame::StyledPanel);
}

int OperationListView::count() const { return model()->rowCount(); }

ListRow OperationListView::rowAt(int index) const {
  // The cast relies on the constructor's RowModel still being installed. The index goes to the row
  // function unchecked, unlike in data(), so it must be below count().
  return static_cast<const RowModel*>(model())->rowAt(index);
}

DisclosureList::DisclosureList(const QString& title, int count, bool expanded,
                               OperationListView::RowFunction row, int height, QWidget* parent)
    : QWidget(parent) {
  auto* stack = new QVBoxLayout(this);
  stack->setContentsMargins(0, 0, 0, 0);
  stack->setSpacing(6);
  auto* header = new QHBoxLayout;
  header->setSpacing(2);
  toggle_ = new QToolButton(this);
  toggle_->setCheckable(true);
  toggle_->setChecked(expanded);
  toggle_->setAutoRaise(true);
  // Set by hand, along with the list's visibility below, because the toggle is connected last and
  // the initial setChecked() therefore does not reach setExpanded().
  toggle_->setArrowType(expanded ? Qt::DownArrow : Qt::RightArrow);
  toggle_->setText(title);
  toggle_->setAccessibleName(title);
  toggle_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  QFont small = toggle_->font();
  small.setPixelSize(11);
  toggle_->setFont(small);
  header->addWidget(toggle_);
  header->addStretch(1);
  stack->addLayout(header);
  list_ = new OperationListView(count, std::move(row), height, this);
  list_->setVisible(expanded);
  stack->addWidget(list_);
  connect(toggle_, &QToolButton::toggled, this, [this](bool on) { setExpanded(on); });
}

bool DisclosureList::isExpanded() const { return toggle_->isChecked(); }

void DisclosureList::setExpanded(bool expanded) {
  // Works for a click and for a call from code. setChecked() emits toggled, which enters this
  // function again; by then the states agree, so the recursion stops after one level.
  if (toggle_->isChecked() != expanded) toggle_->setChecked(expanded);
  toggle_->setArrowType(expanded ? Qt::DownArrow : Qt::RightArrow);
  list_->setVisible(expanded);
  // A fixed-width sheet takes the height of its content, keeping its top.
  if (QWidget* top = window(); top != this && top->minimumWidth() == top->maximumWidth()) {
    // Equal minimum and maximum widths mark a fixed-width sheet. A resizable one keeps its size,
    // and a list that is not yet inside a window is left alone.
    top->adjustSize();
  }
}

OperationSheet::OperationSheet(bool resizable, int width, QWidget* parent) : QDialog(parent) {
  stack_ = new QVBoxLayout(this);
  stack_->setContentsMargins(20, 18, 20, 16);
  stack_->setSpacing(10);
  title_ = new QLabel(this);
  title_->setTextFormat(Qt::PlainText);
  QFont bold = title_->font();
  bold.setBold(true);
  // The pixel size is -1 for a font set in points, so the result is 14 then; a font of 15 pixels
  // becomes 16.
  bold.setPixelSize(std::max(bold.pixelSize(), 13) + 1);
  title_->setFont(bold);
  title_->setWordWrap(false);
  // A long title must not widen the sheet; setTitle() cuts it instead.
  title_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  // Messages name files: a long name wraps inside the sheet's width.
  message_ = new views::internal::WrappingLabel(this);
  message_->setForegroundRole(QPalette::PlaceholderText);
  message_->hide();
  stack_->addWidget(title_);
  stack_->addWidget(message_);
  confirm_ = new QPushButton(this);
  confirm_->setDefault(true);
  confirm_->setAutoDefault(true);
  cancel_ = new QPushButton(QStringLiteral("取消"), this);
  cancel_->setAccessibleName(cancel_->text());
  // Otherwise Cancel would become the dialog's default button when it gets the focus.
  cancel_->setAutoDefault(false);
  // Not yet part of the sheet's layout: addButtonRow() inserts it below the content.
  buttonRow_ = new QHBoxLayout;
  buttonRow_->setSpacing(8);
  buttonRow_->addStretch(1);
  buttonRow_->addWidget(cancel_);
  buttonRow_->addWidget(confirm_);
  connect(confirm_, &QPushButton::clicked, this, [this] { confirm(); });
  connect(cancel_, &QPushButton::clicked, this, [this] { cancel(); });
  if (resizable) {
    setMinimumWidth(width);
    resize(width, 160);
  } else {
    // present() and DisclosureList recognise such a sheet by its equal width limits and fit its
    // height to the content.
    setFixedWidth(width);
  }
}

void OperationSheet::setTitle(const QString& title) {
  title_->setAccessibleName(title);
  title_->setToolTip(title);
  // The margins take 20 pixels on either side, so a sheet of 480 leaves 440. The cut is made for
  // the width at the time of the call and is not redone on resizing; the tool tip and the window
  // title keep the full text.
  const int available = width() - 40;
  title_->setText(title_->fontMetrics().elidedText(title, Qt::ElideMiddle, available));
  setWindowTitle(title);
}

void OperationSheet::setMessage(const QString& message) {
  message_->setText(message);
  message_->setAccessibleName(message);
  // A hidden label takes no room in the layout, so an empty message leaves no gap.
  message_->setVisible(!message.isEmpty());
}

void OperationSheet::setConfirmTitle(const QString& title, bool destructive) {
  confirm_->setText(title);
  confirm_->setAccessibleName(title);
  if (destructive) {
    QPalette palette = confirm_->palette();
    palette.setColor(QPalette::ButtonText, QColor(215, 0, 21));
    confirm_->setPalette(palette);
  }
}

void OperationSheet::addContent(QWidget* view, std::optional<int> spacingBefore) {
  // The layout adds its own spacing between the two widgets anyway, so the spacer holds just the
  // difference: a wish of 16 with a spacing of 10 adds 6. A smaller wish gives a negative spacer
  // that pulls the view up.
  if (spacingBefore && stack_->count() > 0) stack_->addSpacing(*spacingBefore - stack_->spacing());
  stack_->addWidget(view);
}

void OperationSheet::addContent(QLayout* layout, std::optional<int> spacingBefore) {
  if (spacingBefore && stack_->count() > 0) stack_->addSpacing(*spacingBefore - stack_->spacing());
  stack_->addLayout(layout);
}

void OperationSheet::addButtonRow() { addContent(buttonRow_, 16); }

QCoro::Task<bool> OperationSheet::present(QWidget* window) {
  confirmed_ = false;
  // Arms close(), which ignores endings while this is false.
  presented_ = true;
  if (minimumWidth() == maximumWidth()) adjustSize();
  // The sheet may be deleted while the coroutine is suspended, so the members are reached through
  // this guard afterwards.
  QPointer<OperationSheet> self(this);
  QCoro::Task<platform::SheetResult> running = platform::runSheet(window, this);
  // Focus and the like once the sheet is up.
  QMetaObject::invokeMethod(
      this,
      [self] {
        if (self) self->didPresent();
      },
      Qt::QueuedConnection);
  const platform::SheetResult result = co_await running;
  // True takes a sheet that still exists, was really finished and was confirmed; a sheet that
  // vanished counts as a refusal.
  co_return self&& result.finished && self->confirmed_;
}

void OperationSheet::confirm() {
  // The Return key comes here without passing through the button, so its disabled state has to be
  // checked again.
  if (!confirm_->isEnabled() || !canConfirm()) {
    platform::beep();
    return;
  }
  close(true);
}

void OperationSheet::keyPressEvent(QKeyEvent* event) {
  const bool returnKey = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
  // As the dialog takes them: bare, or Enter from the keypad.
  const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
  if (returnKey && modifiers == Qt::NoModifier) {
    event->accept();
    // Called directly rather than through the default button, so Return confirms whichever button
    // has the focus, and a refusal is heard as a beep.
    confirm();
    return;
  }
  QDialog::keyPressEvent(event);
}

void OperationSheet::cancel() { close(false); }

void OperationSheet::close(bool confirmed) {
  // Once: a second ending, or one before the sheet was presented, does
  // nothing.
  if (!presented_) return;
  presented_ = false;
  // Stored before done(), because present() reads it as soon as the sheet's end resumes it.
  confirmed_ = confirmed;
  done(confirmed ? QDialog::Accepted : QDialog::Rejected);
}

DisclosureList* OperationConfirmSheet::addItemList(
    std::shared_ptr<const std::vector<api::PlanItem>> items, bool expanded) {
  const int count = static_cast<int>(items->size());
  // The row function shares ownership of the items, so the list stays valid without copying a plan
  // that may be long.
  items_ = new DisclosureList(
      QString::fromStdString(fmt::format("显示全部 {} 项", count)), count, expanded,
      [items](int index) { return planItemRow((*items)[static_cast<std::size_t>(index)], false); },
      OperationListView::heightFor(count, 9), this);
  addContent(items_);
  return items_;
}

void OperationConfirmSheet::addSkippedList(const std::vector<api::PlanSkip>& skipped) {
  // No heading without entries.
  if (skipped.empty()) return;
  const int count = static_cast<int>(skipped.size());
  auto* label = new QLabel(
      QString::fromStdString(fmt::format("另有 {} 项无法处理，将被跳过：", count)), this);
  label->setWordWrap(true);
  label->setForegroundRole(QPalette::PlaceholderText);
  label->setAccessibleName(label->text());
  addContent(label);
  // The row function holds a copy of the entries, so the caller's vector may go away while the
  // sheet is open.
  skipped_ = new OperationListView(
      count, [skipped](int index) { return skippedRow(skipped[static_cast<std::size_t>(index)]); },
      OperationListView::heightFor(count, 5), this);
  addContent(skipped_);
}

// Returns the box unshown; the caller presents it. The list copies the entries and is a child of
// the box, so it lives as long as the box does.
QMessageBox* unprocessableAlert(const QString& title, const std::vector<api::PlanSkip>& skipped) {
  auto* box = new QMessageBox(QMessageBox::Warning, QString(), title, QMessageBox::Ok);
  box->setInformativeText(
      QString::fromStdString(fmt::format("以下 {} 项无法处理：", skipped.size())));
  const int count = static_cast<int>(skipped.size());
  auto* list = new OperationListView(
      count, [skipped](int index) { return skippedRow(skipped[static_cast<std::size_t>(index)]); },
      OperationListView::heightFor(count, 8), box);
  list->setFixedWidth(400);
  addAlertList(box, list);
  return box;
}

void addAlertList(QMessageBox* box, QWidget* list) {
  // A message box has no accessory slot and lays its buttons out last: the
  // list takes the buttons' row and the buttons move down one.
  auto* grid = qobject_cast<QGridLayout*>(box->layout());
  auto* buttons = box->findChild<QDialogButtonBox*>(QString(), Qt::FindDirectChildrenOnly);
  // Gives -1 if the box has no grid or no button box in it. With a grid the list then goes into a
  // new last row; without one it is not placed in a layout.
  const int at = grid != nullptr && buttons != nullptr ? grid->indexOf(buttons) : -1;
  if (at < 0) {
    if (grid != nullptr) grid->addWidget(list, grid->rowCount(), 0, 1, grid->columnCount());
    return;
  }
  int row = 0;
  int column = 0;
  int rows = 0;
  int columns = 0;
  grid->getItemPosition(at, &row, &column, &rows, &columns);
  // The buttons leave the grid before the list takes their row, and a grid does not shrink on
  // removal. With buttons in row 3 of 4 rows, the list goes to row 3 and the buttons to row 4.
  grid->removeWidget(buttons);
  grid->addWidget(list, row, 0, 1, grid->columnCount());
  grid->addWidget(buttons, grid->rowCount(), column, rows, columns);
}

ListRow issueRow(const api::ActionIssue& issue, bool failed) {
  ListRow row;
  row.symbol = failed ? "xmark.octagon.fill" : "exclamationmark.triangle.fill";
  row.tint = failed ? "red" : "yellow";
  row.text = shownPath(issue.relPath);
  row.detail = issueText(issue);
  // The tool tip carries the issue's own message in addition to the path, as the row itself has
  // room for just the short text.
  row.toolTip = row.text + "\n" + issue.message;
  return row;
}

OperationResultSheet::OperationResultSheet(const QString& title, const OperationResult& result,
                                           bool showsWarning, QWidget* parent)
    : OperationSheet(false, 480, parent) {
  setTitle(title);
  if (showsWarning) {
    warning_ = new QLabel(this);
    QPixmap mark(18, 18);
    mark.fill(Qt::transparent);
    QPainter painter(&mark);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    // Orange once something failed, yellow when items were merely skipped or the operation was
    // cancelled.
    painter.setBrush(tintColor(result.failed.empty() ? "yellow" : "orange"));
    const QPointF triangle[3] = {{9, 1}, {17, 17}, {1, 17}};
    painter.drawPolygon(triangle, 3);
    // Painting has to end before the pixmap is handed to the label, which copies it.
    painter.end();
    warning_->setPixmap(mark);
    warning_->setAccessibleName(QStringLiteral("警告"));
    // The title goes beside the mark.
    stack_->removeWidget(titleLabel());
    // Removing the label from the layout leaves it a child of the sheet, so it can be placed
    // again. The new row goes to index 0, above the message, and its stretch gives the title the
    // remaining width.
    auto* row = new QHBoxLayout;
    row->setSpacing(6);
    row->addWidget(warning_);
    row->addWidget(titleLabel(), 1);
    stack_->insertLayout(0, row);
  }
  std::string summary = result.summary();
  if (result.error) summary += "\n" + *result.error;
  setMessage(QString::fromStdString(summary));
  setConfirmTitle(QStringLiteral("好"));
  // A report offers no choice, so the one button is enough.
  cancelButton()->hide();
  // Failures come before skips, so the graver entries are at the top of the list.
  for (const api::ActionIssue& issue : result.failed) entries_.push_back({issue, true});
  for (const api::ActionIssue& issue : result.skipped) entries_.push_back({issue, false});
  if (!entries_.empty()) {
    const int count = static_cast<int>(entries_.size());
    // The row function captures this copy and not the sheet, so drawing a row does not depend on
    // the sheet's members.
    const std::vector<Entry> entries = entries_;
    // Up to five entries are shown open at once; from six on the list starts collapsed.
    issues_ = new DisclosureList(
        QString::fromStdString(fmt::format("显示详细信息（{} 项）", count)), count, count < 6,
        [entries](int index) {
          const Entry& entry = entries[static_cast<std::size_t>(index)];
          return issueRow(entry.issue, entry.failed);
        },
        OperationListView::heightFor(count, 10), this);
    addContent(issues_);
  }
  addButtonRow();
}

// Dismissing a report means it was read, so present() gives true here as well.
void OperationResultSheet::cancel() { close(true); }

void dismissSheets(QWidget* window, const QDialog* keep) {
  if (window == nullptr) return;
  QList<QDialog*> sheets = platform::sheets(window);
  for (auto it = sheets.rbegin(); it != sheets.rend(); ++it) {
    // Ending one sheet can delete others from the copied list, so each is guarded before it is
    // touched.
    QPointer<QDialog> dialog(*it);
    if (!dialog || dialog == keep) continue;
    if (auto* sheet = qobject_cast<OperationSheet*>(dialog.data())) {
      // Goes through cancel() so that present() learns the answer and a subclass can decide what
      // dismissal means, as the result sheet does.
      sheet->cancel();
    } else {
      // done() ends the dialog even where reject() is overridden to keep it open; 0 is
      // QDialog::Rejected.
      dialog->done(0);
    }
  }
}

}  // namespace tarvel::folder::ops
