/*
 * Builds the window from a column of tiles and a two-page stack, and keeps the rows in step with
 * lists read through a callback. Store signals are gathered into one queued refresh, while
 * activation refreshes at once. A refresh fills the model, picks the page, builds the header
 * widgets and puts the selection back from selection_, which holds entries rather than row numbers
 * and so outlasts a rebuild. Commands run the other way: selection_ is resolved against the
 * model's lists and the outcome goes to the callbacks in actions_. Drops skip the lists and use
 * the same callbacks.
 */
#include "app/platform/window_frame.h"
#include "app/home/home_window.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "app/home/action_tile.h"
#include "app/home/home_list.h"
#include "app/home/home_style.h"
#include "app/models/json/json_value.h"
#include "app/platform/frame_autosave.h"
#include "app/platform/popup_access.h"
#include "app/platform/settings.h"
#include "app/shell/store_signals.h"

namespace tarvel::home {

// The accent outline laid over the window while a drag of URLs is over it;
// it takes no pointer events and follows its parent's size.
class DropOutline final : public QWidget {
 public:
  explicit DropOutline(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // The outline is in no layout, so it watches its parent's resize events to keep covering it.
    parent->installEventFilter(this);
    setGeometry(parent->rect());
    hide();
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == parentWidget() && event->type() == QEvent::Resize)
      setGeometry(parentWidget()->rect());
    // The event is passed on, since the parent still has to handle its own resize.
    return false;
  }
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // A 3-pixel pen reaches 1.5 pixels to either side of its path, which is where the inset below
    // comes from: without it the outer half of the stroke would be clipped.
    QPen pen(accentColor(palette()), 3);
    painter.setPen(pen);
    // Stroked inside the bounds.
    painter.drawRoundedRect(QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5), 6, 6);
  }
};

namespace {

constexpr int kColumnWidth = 300;
constexpr QSize kMinimumContent(800, 480);
constexpr QSize kInitialContent(900, 560);

QString keyHint(QKeyCombination key) {
  return QKeySequence(key).toString(QKeySequence::NativeText);
}

QLabel* label(const QString& text, TextStyle style, QWidget* parent) {
  auto* l = new QLabel(text, parent);
  // QLabel guesses the format by default; plain text shows any markup characters as they are
  // written.
  l->setTextFormat(Qt::PlainText);
  l->setFont(textFont(style, l->font()));
  l->setAccessibleName(text);
  return l;
}

// A label in the secondary colour of its palette.
void makeSecondary(QLabel* l) {
  QPalette pal = l->palette();
  pal.setColor(QPalette::WindowText, secondaryColor(pal));
  l->setPalette(pal);
}

}  // namespace

HomeWindow::HomeWindow(std::function<HomeLists()> readLists, shell::StoreSignals* changes,
                       shell::HomeActions actions, QWidget* parent)
    : QMainWindow(parent), readLists_(std::move(readLists)), actions_(std::move(actions)) {
  setWindowTitle(QStringLiteral("主页"));
  setAcceptDrops(true);

  auto* central = new QWidget(this);
  central->setMinimumSize(kMinimumContent);
  auto* row = new QHBoxLayout(central);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  row->addWidget(makeTileColumn());
  auto* divider = new QFrame(central);
  divider->setFrameShape(QFrame::VLine);
  divider->setFrameShadow(QFrame::Plain);
  divider->setFixedWidth(1);
  row->addWidget(divider);
  row->addWidget(makeListPane(), 1);
  setCentralWidget(central);
  outline_ = new DropOutline(central);
  // Needs both icon labels, which exist only once the tile column and the list pane have been
  // built.
  paintSymbols();

  // The default size and position come before FrameAutosave is attached; in the other order they
  // would overwrite a frame it had put back.
  resize(kInitialContent);
  platform::centreOnScreen(this);
  new platform::FrameAutosave(this, QString::fromLatin1(kFrameKey), kMinimumContent);

  if (changes) {
    connect(changes, &shell::StoreSignals::sessionsChanged, this, &HomeWindow::scheduleRefresh);
    connect(changes, &shell::StoreSignals::recentComparisonsChanged, this,
            &HomeWindow::scheduleRefresh);
  }
  // Called directly, not through scheduleRefresh(), because the focus choice below already reads
  // the model's lists.
  refresh();
  // Keys go to the list first (the tiles are reached with Tab).
  if (!lists().empty()) list_->setFocus();
}

HomeWindow::~HomeWindow() = default;

QWidget* HomeWindow::makeTileColumn() {
  auto* column = new QWidget(this);
  column->setFixedWidth(kColumnWidth);
  auto* stack = new QVBoxLayout(column);
  stack->setContentsMargins(12, 18, 12, 18);
  stack->setSpacing(6);

  auto* heading = label(QStringLiteral("新建对比"), TextStyle::headline, column);
  heading->setContentsMargins(8, 0, 8, 4);
  stack->addWidget(heading);

  struct Tile {
    const char* symbol;
    const char* title;
    const char* subtitle;
    QString shortcut;
    std::function<void()> action;
  };
  // The order here is the order on screen, in the Tab chain and in tiles_. Titles and subtitles
  // are UTF-8 literals, decoded in the loop below, and an empty shortcut leaves the tile without a
  // key hint.
  const Tile tiles[] = {
      {"doc.text", "文本对比…", "逐行对比、编辑与合并", keyHint(Qt::CTRL | Qt::Key_O),
       actions_.compareText},
      {"doc.on.clipboard", "空白文本对比", "粘贴或输入两段文字，直接比较",
       keyHint(Qt::CTRL | Qt::ALT | Qt::Key_N), actions_.blankText},
      {"tablecells",
       "表格对比…",
       "CSV / TSV 按列与键对齐，逐单元格比较",
       {},
       actions_.compareTables},
      {"number", "十六进制对比…", "二进制文件逐字节对比，对齐插入与删除", {}, actions_.compareHex},
      {"photo.on.rectangle",
       "图片对比…",
       "逐像素对比，并排、差异图或叠加着看",
       {},
       actions_.compareImages},
      {"folder", "文件夹对比…", "对比两个文件夹里的文件与子文件夹",
       keyHint(Qt::CTRL | Qt::ALT | Qt::Key_O), actions_.compareFolders},
      {"arrow.triangle.2.circlepath",
       "同步文件夹…",
       "扫描后预览要复制、覆盖与删除的项，再执行",
       {},
       actions_.syncFolders},
      {"arrow.triangle.merge",
       "三方合并…",
       "依次选择基准、左侧和右侧，然后合并",
       {},
       actions_.merge},
  };
  for (const Tile& t : tiles) {
    auto* tile = new ActionTile(QString::fromUtf8(t.symbol), QString::fromUtf8(t.title),
                                QString::fromUtf8(t.subtitle), t.shortcut, t.action, column);
    tiles_.append(tile);
    stack->addWidget(tile);
  }
  stack->addSpacing(16);
  stack->addStretch(1);

  // The footer: how to compare by dragging.
  auto* footer = new QWidget(column);
  auto* footerRow = new QHBoxLayout(footer);
  footerRow->setContentsMargins(8, 0, 8, 0);
  footerRow->setSpacing(6);
  footerIcon_ = new QLabel(footer);
  auto* footerText =
      label(QStringLiteral("把两个文件或两个文件夹拖到此窗口即可对比"), TextStyle::callout, footer);
  footerText->setWordWrap(true);
  makeSecondary(footerText);
  footerRow->addWidget(footerIcon_, 0, Qt::AlignTop);
  footerRow->addWidget(footerText, 1);
  stack->addWidget(footer);
  return column;
}

QWidget* HomeWindow::makeEmptyState() {
  auto* page = new QWidget(this);
  auto* stack = new QVBoxLayout(page);
  stack->setContentsMargins(40, 24, 40, 24);
  stack->setSpacing(10);
  stack->addStretch(1);
  emptyIcon_ = new QLabel(page);
  emptyIcon_->setAlignment(Qt::AlignCenter);
  stack->addWidget(emptyIcon_);
  auto* title = label(QStringLiteral("没有会话"), TextStyle::headline, page);
  QFont titleFont = title->font();
  // Keeps the headline's weight and raises only its size, from 13 to 17 pixels.
  titleFont.setPixelSize(17);
  title->setFont(titleFont);
  title->setAlignment(Qt::AlignCenter);
  stack->addWidget(title);
  auto* description =
      label(QStringLiteral(
                "打开过的对比会列在这里；在对比窗口里选择“文件 > 保存会话…”可以保存路径与选项。"),
            TextStyle::callout, page);
  description->setWordWrap(true);
  description->setAlignment(Qt::AlignCenter);
  makeSecondary(description);
  stack->addWidget(description);
  stack->addStretch(1);
  return page;
}

QWidget* HomeWindow::makeListPane() {
  pages_ = new QStackedWidget(this);
  // The stack fills itself with the Base colour, so the empty page, which paints no background of
  // its own, has one too.
  pages_->setAutoFillBackground(true);
  pages_->setBackgroundRole(QPalette::Base);
  // The empty page must stay at index 0 and the list, added below, at index 1: refresh() and
  // showsEmptyState() go by these numbers.
  pages_->addWidget(makeEmptyState());

  model_ = new HomeListModel(this);
  list_ = new HomeListView(pages_);
  list_->setModel(model_);
  list_->setItemDelegate(new HomeRowDelegate(list_));
  list_->setSpacing(0);
  pages_->addWidget(list_);

  // Has to follow setModel(), which gives the view a new selection model; a connection made
  // earlier would be to the old one.
  connect(list_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
          &HomeWindow::selectionChangedByUser);
  // "清除" is no widget inside the list: a screen reader sees only rows there.
  // It is the list pane's, laid over the recent section's header.
  auto* clear = new QPushButton(QStringLiteral("清除"), this);
  clear->setFlat(true);
  clear->setAccessibleName(clear->text());
  // Reached with Tab but not focused by a click, so pressing it with the mouse leaves the keyboard
  // focus where it was.
  clear->setFocusPolicy(Qt::TabFocus);
  // Stays hidden until placeClearButton() finds a header to lay it over.
  clear->hide();
  connect(clear, &QPushButton::clicked, this, [this] {
    if (actions_.clear) actions_.clear();
  });
  clearButton_ = clear;
  connect(list_, &HomeListView::rowsMoved, this, &HomeWindow::placeClearButton);
  // The handlers read selection_ and lists() when the signal fires, so they act on the window's
  // entries as of the latest refresh, not on those present at connection time.
  connect(list_, &HomeListView::primaryAction, this,
          [this] { openSelection(selection_, lists(), actions_); });
  connect(list_, &HomeListView::deleteCommand, this,
          [this] { deleteSelection(selection_, lists(), actions_); });
  connect(list_, &QWidget::customContextMenuRequested, this, &HomeWindow::showContextMenu);
  return pages_;
}

const HomeLists& HomeWindow::lists() const { return model_->lists(); }

bool HomeWindow::showsEmptyState() const { return pages_->currentIndex() == 0; }

void HomeWindow::scheduleRefresh() {
  // Once per turn of the event loop, after the change that asked for it
  // (which may be running inside one of this window's own handlers).
  if (refreshQueued_) return;
  refreshQueued_ = true;
  // Several signals in one turn, say one from each store, lead to a single refresh. With the
  // window as context object, the queued call is discarded if the window is destroyed first.
  QMetaObject::invokeMethod(
      this,
      [this] {
        // Cleared before refreshing, so that a change announced while the lists are being read
        // queues another pass instead of being lost.
        refreshQueued_ = false;
        refresh();
      },
      Qt::QueuedConnection);
}

void HomeWindow::refresh() {
  // Without a reader the lists are empty and the window shows its empty page.
  const HomeLists lists = readLists_ ? readLists_() : HomeLists{};
  // From here until the flag is reset, changes in the view's selection come from the rebuild and
  // not from the user. selectionChangedByUser() ignores them; otherwise a rebuild that clears the
  // rows would empty selection_ before it could be restored.
  restoringSelection_ = true;
  model_->setLists(lists, models::currentTime());
  // Comes after the model is filled and before the headers are installed, because placing the
  // clear button asks showsEmptyState(), which reads the current page.
  pages_->setCurrentIndex(lists.empty() ? 0 : 1);
  installHeaderWidgets();
  // The selection is the window's: put it back on the rows that are still
  // there.
  QItemSelection rows;
  for (const HomeEntry& entry : selection_) {
    // An entry without a row is skipped here but stays in selection_, so it is selected again if
    // its row comes back in a later refresh.
    const int r = model_->rowOf(entry);
    if (r >= 0) rows.select(model_->index(r), model_->index(r));
  }
  list_->selectionModel()->select(rows, QItemSelectionModel::ClearAndSelect);
  restoringSelection_ = false;
}

void HomeWindow::installHeaderWidgets() {
  // Reset first: if the new rows have no recent header, the index stays invalid and
  // placeClearButton() hides the button.
  recentHeader_ = QPersistentModelIndex();
  for (int r = 0; r < model_->rowCount(); ++r) {
    const RowKind kind = model_->kindAt(r);
    if (kind != RowKind::savedHeader && kind != RowKind::recentHeader) continue;
    if (kind == RowKind::recentHeader) recentHeader_ = model_->index(r);
    auto* header = new QWidget(list_->viewport());
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(14, 6, 14, 0);
    row->addWidget(label(model_->index(r).data().toString(), TextStyle::headline, header));
    row->addStretch(1);
    // The view takes ownership of the widget and deletes the one it replaces, so nothing here has
    // to keep or free the headers.
    list_->setIndexWidget(model_->index(r), header);
  }
  clearButton_->setEnabled(!lists().recents.empty());
  placeClearButton();
}

void HomeWindow::placeClearButton() {
  // Over the right end of the recent section's header, while the whole
  // header is in view.
  const QRect row = recentHeader_.isValid() ? list_->visualRect(recentHeader_) : QRect();
  const QRect viewport = list_->viewport()->rect();
  // The button is a child of the window, so the viewport would not clip it: over a half-scrolled
  // header it would stick out past the list. Hence it is hidden unless the whole row is visible.
  if (showsEmptyState() || !row.isValid() || !viewport.contains(row)) {
    clearButton_->hide();
    return;
  }
  const QSize size = clearButton_->sizeHint();
  // mapTo() requires the button's parent to be an ancestor of the viewport. QRect's right edge is
  // its last pixel, hence the + 1 below: with the edge at 499 and a button 40 wide, x is 499 - 14
  // - 40 + 1 = 446, and pixels 486 to 499 remain as the margin. In a row 40 high, a button 24 high
  // starts 6 + (40 - 6 - 24) / 2 = 11 below the top.
  const QPoint topRight = list_->viewport()->mapTo(clearButton_->parentWidget(), row.topRight());
  // The header's own margins: 14 at the right, 6 at the top.
  clearButton_->setGeometry(topRight.x() - 14 - size.width() + 1,
                            topRight.y() + 6 + (row.height() - 6 - size.height()) / 2,
                            size.width(), size.height());
  clearButton_->show();
  clearButton_->raise();
}

void HomeWindow::selectionChangedByUser() {
  if (restoringSelection_) return;
  HomeSelection rows;
  for (const QModelIndex& index : list_->selectionModel()->selectedIndexes())
    if (auto entry = model_->entryAt(index.row())) rows.insert(*entry);
  // The view can report only entries that have a row. Merging keeps the selected entries whose
  // rows are gone at the moment, which a plain assignment would drop.
  selection_ = mergeSelection(selection_, rows, lists());
}

std::vector<HomeMenuItem> HomeWindow::menuForRow(int row) const {
  // A row without an entry gives an empty selection and so an empty menu; a row outside the
  // selection gives a menu for that row alone.
  return selectionMenu(menuEntries(model_->entryAt(row), selection_), lists(), actions_);
}

void HomeWindow::showContextMenu(const QPoint& pos) {
  const QModelIndex index = list_->indexAt(pos);
  const std::vector<HomeMenuItem> items = menuForRow(index.isValid() ? index.row() : -1);
  if (items.empty()) return;
  auto* menu = new QMenu(this);
  // popup() returns while the menu is still open, so the menu cannot be a local object; it deletes
  // itself on closing.
  menu->setAttribute(Qt::WA_DeleteOnClose);
  platform::closeMenusWhenTriggered(menu);
  for (const HomeMenuItem& item : items) {
    if (item.isSeparator()) {
      menu->addSeparator();
      continue;
    }
    QAction* action = menu->addAction(QString::fromStdString(item.title));
    action->setEnabled(item.enabled);
    // The trigger is copied into the handler, because the items vector is destroyed when this
    // function returns, before the user has picked anything.
    connect(action, &QAction::triggered, this, [trigger = item.trigger] {
      if (trigger) trigger();
    });
  }
  menu->popup(list_->viewport()->mapToGlobal(pos));
}

void HomeWindow::paintSymbols() {
  const QColor secondary = secondaryColor(palette());
  footerIcon_->setPixmap(
      symbolPixmap(QStringLiteral("arrow.down.doc"), 14, secondary, devicePixelRatioF()));
  emptyIcon_->setPixmap(symbolPixmap(QStringLiteral("clock"), 40, secondary, devicePixelRatioF()));
}

void HomeWindow::changeEvent(QEvent* event) {
  QMainWindow::changeEvent(event);
  // The label is null until the tile column is built; a palette change before that is covered by
  // the constructor's own call to paintSymbols().
  if (event->type() == QEvent::PaletteChange && footerIcon_) paintSymbols();
  // The same event arrives when the window loses activation, hence the second test: the tick
  // counts activations only.
  if (event->type() == QEvent::ActivationChange && isActiveWindow()) {
    // Files may have come or gone while the window was in the background.
    ++tick_;
    refresh();
  }
}

void HomeWindow::setDropTargeted(bool targeted) {
  if (dropTargeted_ == targeted) return;
  dropTargeted_ = targeted;
  outline_->setVisible(targeted);
  if (targeted) outline_->raise();
}

void HomeWindow::dragEnterEvent(QDragEnterEvent* event) {
  // A drag that is not accepted on entry sends no further drag events here, so the outline stays
  // hidden for content without URLs.
  if (!event->mimeData()->hasUrls()) return;
  event->acceptProposedAction();
  setDropTargeted(true);
}

void HomeWindow::dragMoveEvent(QDragMoveEvent* event) {
  if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void HomeWindow::dragLeaveEvent(QDragLeaveEvent* event) {
  setDropTargeted(false);
  QMainWindow::dragLeaveEvent(event);
}

void HomeWindow::dropEvent(QDropEvent* event) {
  // A drop arrives in place of a leave event, so the outline has to be taken down here as well.
  setDropTargeted(false);
  // The delegate answers at once; what it asks follows after the drop.
  if (acceptDrop(event->mimeData()->urls(), actions_))
    event->acceptProposedAction();
  else
    event->ignore();
}

}  // namespace tarvel::home
