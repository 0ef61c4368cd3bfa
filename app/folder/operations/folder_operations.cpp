// All item commands stay in this one file although it is long: each is a
// short find-plan-ask-run sequence over the same selection, runner and
// rescan wait, and read side by side they stay alike.
#include "app/folder/operations/folder_operations.h"

#include <fmt/format.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QTimer>
#include <unordered_set>

#include "app/engine-client/engine.h"
#include "app/folder/folder_cells.h"
#include "app/folder/folder_compare_view_controller.h"
#include "app/folder/folder_compare_window.h"
#include "app/folder/folder_outline_model.h"
#include "app/folder/folder_outline_view.h"
#include "app/folder/operations/operation_planning.h"
#include "app/folder/operations/operation_runner.h"
#include "app/folder/operations/operation_sheet.h"
#include "app/folder/operations/slices.h"
#include "app/folder/operations/sync_preview_sheet.h"
#include "app/platform/beep.h"
#include "app/platform/desktop.h"
#include "app/platform/file_names.h"
#include "app/platform/popup_access.h"
#include "app/platform/sheet.h"
#include "app/shell/main_menu.h"
#include "app/views/waiting_input.h"

namespace tarvel::folder::ops {

namespace {

// Runs the commands a user gives on the rows of a two-sided folder comparison, and builds the
// context menu that offers them. An action name goes through validate, then perform, which either
// queues it behind a rescan or hands it to run. Longer commands hold an OperationRunner and go on
// as coroutines: they read the selection in slices, work in the background and check after a wait
// whether this object still lives. The commands share clicked_, the row a context menu was opened
// on, and cache_, a summary of the selection. Closing a window or quitting first stops the runner.
QString qs(const std::string& text) { return QString::fromStdString(text); }
// A path's bytes as the string that finds it again.
QString qpath(const std::string& path) {
  return platform::pathFromBytes(QByteArray::fromStdString(path));
}

// Left is 0 and right is 1, the same order in which operationSelection fills anyEntry. Both places
// must change together, or validate would enable commands for the wrong side.
constexpr int kSideIndex[2] = {0, 1};
int sideIndex(api::Side side) { return side == api::Side::left ? kSideIndex[0] : kSideIndex[1]; }

// Gives back a reference into the node, so the node must outlive it. A node fetched by value has
// to be kept in a local first, as newFolderParent does with the parent.
const std::optional<api::FolderEntry>& entry(const api::FolderNode& node, api::Side side) {
  return side == api::Side::left ? node.left : node.right;
}

bool hasEntry(const api::FolderNode& node, api::Side side) { return entry(node, side).has_value(); }

// A plan's items for a sheet's list, shared with the plan instead of copied.
std::shared_ptr<const std::vector<api::PlanItem>> itemsOf(
    const std::shared_ptr<const api::FolderPlan>& plan) {
  // The aliasing constructor of shared_ptr: the result points at the items but counts as an owner
  // of the whole plan. A sheet that keeps the list therefore keeps the plan alive, however long it
  // stays open.
  return {plan, &plan->items};
}

// The operations the menus and this controller answer, in menu order.
const QStringList& operationActions() {
  // Both validate and perform turn away a name that is not in this list. A new command needs an
  // entry here, a case in validate and a branch in run; without the entry the other two are not
  // reached.
  static const QStringList actions = {QStringLiteral("compareSelectedFiles"),
                                      QStringLiteral("compareContents"),
                                      QStringLiteral("copyToRight"),
                                      QStringLiteral("copyToLeft"),
                                      QStringLiteral("moveToRight"),
                                      QStringLiteral("moveToLeft"),
                                      QStringLiteral("moveToTrash"),
                                      QStringLiteral("renameItem"),
                                      QStringLiteral("newFolder"),
                                      QStringLiteral("touchItems"),
                                      QStringLiteral("excludeItems"),
                                      QStringLiteral("revealInFinder"),
                                      QStringLiteral("synchronizeFolders"),
                                      QStringLiteral("switchToOtherSide")};
  return actions;
}

}  // namespace

// True also for a file that exists on one side alone: what is refused is a folder, a node with no
// entry, and a side that is present but is not a plain file or carries an error. A file on the
// left with nothing on the right passes; a file on the left with an unreadable entry on the right
// does not.
bool isFilePair(const api::FolderNode& node) {
  if (node.isDir) return false;
  bool any = false;
  for (const auto* side : {&node.left, &node.right}) {
    if (!*side) continue;
    any = true;
    if ((*side)->kind != api::EntryKind::file || (*side)->error) return false;
  }
  return any;
}

std::string selectionChangedText(const std::string& name) {
  return "“" + name + "”已经不在原来的位置（对比已刷新）。请取消后重新选择。";
}

// Makes the object on first use and finds the same one afterwards. It is a direct child of the
// controller, which owns and deletes it, so callers keep no ownership. The search stays among
// direct children, so an object deeper in the tree is not taken by mistake.
FolderOperations* FolderOperations::of(FolderCompareViewController* vc) {
  if (vc == nullptr) return nullptr;
  if (auto* existing = vc->findChild<FolderOperations*>(QString(), Qt::FindDirectChildrenOnly)) {
    return existing;
  }
  return new FolderOperations(vc);
}

FolderOperations::FolderOperations(FolderCompareViewController* vc) : QObject(vc), vc_(vc) {
  FolderOutlineView* outline = vc->outline();
  outline->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(outline, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& pos) { showContextMenu(pos); });
  // The filter sits on the viewport and on the outline because a context menu event can reach
  // either of them. It sees the event before the widget handles it, so keyboardMenu_ is set by the
  // time showContextMenu runs.
  outline->viewport()->installEventFilter(this);
  outline->installEventFilter(this);
  // A new tree, a new selection: the summary is made again when asked.
  // The menus' keys follow the selection and the state of the window.
  const auto changed = [this] {
    // The cache is dropped before the menus revalidate, as validation would otherwise be answered
    // from the old summary.
    cache_.reset();
    if (shell::MainMenu* menu = shell::MainMenu::shared()) menu->revalidate();
  };
  connect(outline->selectionModel(), &QItemSelectionModel::selectionChanged, this, changed);
  // Side-bound commands follow the side the outline shows as active.
  connect(outline, &FolderOutlineView::activeSideChanged, this, changed);
  connect(vc, &FolderCompareViewController::reloadEnded, this, changed);
  connect(vc, &FolderCompareViewController::scanStateChanged, this, changed);
  // The window refuses other folders, rules and reloads while one runs.
  QPointer<FolderCompareViewController> controller(vc);
  // These two callbacks are stored in the controller and may be called without this object, so
  // they hold a QPointer to the controller and look the runner up anew on each call.
  vc->operationRunning = [controller] {
    return controller && OperationRunner::current(controller) != nullptr;
  };
  // Its progress sheet shows work; any other sheet shown while it lives
  // asks the user (a question, a name, its result).
  vc->operationAtWork = [controller] {
    if (!controller) return false;
    const std::shared_ptr<OperationRunner> runner = OperationRunner::current(controller);
    if (!runner) return false;
    const QList<QDialog*> shown = platform::sheets(controller->window());
    // At work means no sheet is up, or the front one is the runner's own progress sheet. With a
    // confirmation sheet in front the answer is false, although operationRunning still says true.
    return shown.isEmpty() || shown.front() == runner->progressSheet();
  };
}

bool FolderOperations::handles(const QString& action) {
  return operationActions().contains(action);
}

api::Side FolderOperations::activeSide() const { return vc_->outline()->activeSide(); }

void FolderOperations::setActiveSide(api::Side side) { vc_->outline()->setActiveSide(side); }

bool FolderOperations::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::ContextMenu) {
    // The menu key acts on the selection, not on the row under the point
    // the menu opens at.
    keyboardMenu_ = static_cast<QContextMenuEvent*>(event)->reason() == QContextMenuEvent::Keyboard;
  }
  return QObject::eventFilter(watched, event);
}

bool FolderOperations::canStartOperation() const { return vc_->canStartOperation(); }

// Asks less than canStartOperation: opening and revealing need a scanned tree and a window without
// a sheet, and this check does not look at whether an operation is running.
bool FolderOperations::canOpenItems() const {
  return vc_->model().summary().has_value() && !platform::hasSheet(vc_->window());
}

// Tells whether the keyboard focus is in a text field of this very window. validate and
// moveToTrash use it so that a delete key meant for text does not trash the selected items; a
// field in another window does not count.
bool FolderOperations::isEditingText() const {
  QWidget* focus = QApplication::focusWidget();
  if (focus == nullptr || focus->window() != vc_->window()) return false;
  return qobject_cast<QLineEdit*>(focus) != nullptr || qobject_cast<QTextEdit*>(focus) != nullptr ||
         qobject_cast<QPlainTextEdit*>(focus) != nullptr;
}

// The item under the context menu when its row is not part of the selection, otherwise null. Null
// also covers a menu opened by key, on empty space, or on a row that has gone since.
FolderItem* FolderOperations::clickedOutsideSelection() const {
  if (!clicked_.isValid()) return nullptr;
  FolderItem* clicked = vc_->outlineModel().item(clicked_);
  if (clicked == nullptr) return nullptr;
  // Selection is looked up by row, so the click is moved to column 0 first, whichever column was
  // hit.
  const QModelIndex row = clicked_.sibling(clicked_.row(), 0);
  return vc_->outline()->selectionModel()->isRowSelected(row.row(), row.parent()) ? nullptr
                                                                                  : clicked;
}

// A click outside the selection stands for that one row and leaves the selection out. With rows 1
// to 3 selected and the menu opened on row 7, the command acts on row 7; opened on row 2, it acts
// on the three selected rows.
std::vector<FolderItem*> FolderOperations::effectiveItems() const {
  if (FolderItem* clicked = clickedOutsideSelection()) return {clicked};
  return vc_->selectedItems();
}

// Everything the summary depends on: the tree's generation, the selection's revision and the
// clicked row. A summary whose key differs in one of them is stale. The clicked item is there to
// be compared, not read, since it may belong to a tree that has been replaced.
OperationSelection::Key FolderOperations::selectionKey() const {
  OperationSelection::Key key;
  key.generation = vc_->model().generation();
  key.revision = vc_->selectionRevision();
  if (clicked_.isValid()) {
    if (FolderItem* clicked = vc_->outlineModel().item(clicked_)) {
      key.clicked = clicked;
      key.hasClicked = true;
    }
  }
  return key;
}

// A quick test before a command starts. It says no just when a current summary proves that nothing
// fits; with no summary, or a stale one, it says yes, and the reading in slices finds out later.
// True therefore does not promise that there is an item to act on.
bool FolderOperations::mayApply(const std::function<bool(const OperationSelection&)>& test) const {
  return !cache_ || cache_->key != selectionKey() || test(*cache_);
}

OperationSelection FolderOperations::operationSelection() {
  // Validation asks for this once per command on every change of state; the
  // selection's revision tells when the summary must be made again.
  const OperationSelection::Key key = selectionKey();
  if (cache_ && cache_->key == key) return *cache_;
  // What is counted here needs no order, and the reading stops once every
  // answer is known: validation runs after every event, and a selection of
  // a few hundred thousand rows would otherwise be read each time it moved.
  OperationSelection selection;
  selection.key = key;
  // Returns whether the visit should go on. It stops once two items were counted, both sides were
  // seen, one item exists on both and one can be opened as files. If the first two rows are files
  // present on both sides, the reading ends after them, even with 200000 rows selected.
  const auto add = [&selection](FolderItem* item) {
    // The count stops at 2, because the callers need to tell apart none, one and several. It is
    // not the size of the selection and must not be shown as such.
    selection.count = std::min(selection.count + 1, 2);
    if (selection.count == 1) selection.single = item;
    const api::FolderNode& node = item->node();
    if (node.left) selection.anyEntry[0] = true;
    if (node.right) selection.anyEntry[1] = true;
    if (node.left && node.right) selection.anyBoth = true;
    if (!selection.anyText) selection.anyText = isFilePair(node);
    return !(selection.count == 2 && selection.anyEntry[0] && selection.anyEntry[1] &&
             selection.anyBoth && selection.anyText);
  };
  if (FolderItem* clicked = clickedOutsideSelection()) {
    add(clicked);
  } else {
    vc_->visitSelectedItems(add);
  }
  // With two items, single still points at the first one and is cleared here. From here on single
  // is set exactly when count is 1, which newFolderParent and the rename check rely on.
  if (selection.count != 1) selection.single = nullptr;
  cache_ = selection;
  return selection;
}

// Finds the node in which a new folder would be made on the given side: the selected folder
// itself, else the folder that holds the selected item. Id 0 stands for the compared folder itself
// and is the answer when nothing is selected. Two or more items, or a parent that is no folder on
// that side, give nothing, and the command is disabled.
std::optional<std::uint32_t> FolderOperations::newFolderParent(const OperationSelection& selection,
                                                               api::Side side) {
  if (selection.count >= 2) return std::nullopt;
  if (selection.count == 0) return 0U;
  const api::FolderNode& node = selection.single->node();
  // A link to a folder does not count as the place itself; the search goes on to its parent. For
  // an item with parent 7, the answer is 7 if node 7 is a folder on this side, and 0 if the parent
  // is 0 or not given.
  if (const auto& e = entry(node, side); e && e->kind == api::EntryKind::dir && !e->isSymlink) {
    return node.id;
  }
  if (!node.parent || *node.parent == 0) return 0U;
  const std::optional<api::FolderNode> parent =
      vc_->model().comparison()->node(*node.parent, api::DisplayFilter::all);
  if (parent) {
    if (const auto& e = entry(*parent, side); e && e->kind == api::EntryKind::dir) {
      return *node.parent;
    }
  }
  return std::nullopt;
}

// Titles for the commands that act on the active side, naming that side. An empty string tells
// makeContextMenu to use the fixed title from its table.
QString FolderOperations::sideTitle(const QString& action, api::Side side) {
  const QString name = qs(sideName(side));
  if (action == u"moveToTrash") return QStringLiteral("移到废纸篓（%1）").arg(name);
  if (action == u"renameItem") return QStringLiteral("重命名（%1）…").arg(name);
  if (action == u"newFolder") return QStringLiteral("新建文件夹（%1）…").arg(name);
  if (action == u"touchItems") return QStringLiteral("修改时间戳（%1）…").arg(name);
  if (action == u"revealInFinder") return QStringLiteral("在文件管理器中显示（%1）").arg(name);
  return {};
}

// Nothing means the action is not ours and someone else may answer; false means it is ours but
// cannot run now. The state of the window is checked first, since that is cheap, and the selection
// is summed up after that.
std::optional<bool> FolderOperations::validate(const QString& action) {
  if (!handles(action)) return std::nullopt;
  if (action == u"switchToOtherSide") return vc_->showsOutline();
  if (action == u"compareSelectedFiles" || action == u"revealInFinder") {
    if (!canOpenItems()) return false;
  } else if (action == u"synchronizeFolders") {
    // Needs no selection, so it is answered here before the summary is made. A rescan under way
    // does not disable it, as perform lets the command wait for the new tree.
    return canStartOperation() || canWaitForRescan();
  } else if ((action == u"moveToTrash" && isEditingText()) ||
             !(canStartOperation() || canWaitForRescan())) {
    return false;
  }
  const OperationSelection s = operationSelection();
  const int active = sideIndex(activeSide());
  if (action == u"compareSelectedFiles") return s.anyText;
  if (action == u"compareContents") return s.anyBoth;
  if (action == u"copyToRight" || action == u"moveToRight") return s.anyEntry[0];
  if (action == u"copyToLeft" || action == u"moveToLeft") return s.anyEntry[1];
  if (action == u"moveToTrash" || action == u"touchItems") return s.anyEntry[active];
  if (action == u"renameItem") {
    return s.single != nullptr && hasEntry(s.single->node(), activeSide());
  }
  if (action == u"newFolder") return newFolderParent(s, activeSide()).has_value();
  if (action == u"excludeItems") return s.count > 0;
  // Revealing works with nothing selected too: the compared folder of the active side is shown
  // then.
  if (action == u"revealInFinder") return s.count == 0 || s.anyEntry[active];
  return false;
}

// True when a rescan is what stands in the way: a tree is already shown, no operation runs and no
// sheet is open. The first scan does not count, as there is no summary and so no rows to choose
// from yet.
bool FolderOperations::canWaitForRescan() const {
  return (vc_->isScanning() || vc_->isReloading()) && vc_->model().summary().has_value() &&
         !vc_->hasOperation() && !platform::hasSheet(vc_->window());
}

bool FolderOperations::needsIdleWindow(const QString& action) {
  // Opening pairs, revealing and switching sides do not need an idle window.
  return action != u"switchToOtherSide" && action != u"compareSelectedFiles" &&
         action != u"revealInFinder";
}

void FolderOperations::performInTurn(const QString& action,
                                     const std::optional<std::string>& clickedKey) {
  // The row a context menu was opened on, found again in the tree as it is
  // now.
  if (clickedKey) {
    // The queued command carries the item's key, not a pointer or an index, because the rescan it
    // waited for may have replaced the tree. An item that no longer exists leaves clicked_
    // invalid.
    FolderItem* item = vc_->itemForKey(*clickedKey);
    clicked_ = item != nullptr ? QPersistentModelIndex(vc_->outlineModel().indexOf(item))
                               : QPersistentModelIndex();
    cache_.reset();
  }
  // The second test matters when the clicked item has gone. With clicked_ invalid, effectiveItems
  // would fall back to the selection, and the command would run on rows the user did not point at.
  if (!validate(action).value_or(false) || (clickedKey && !clicked_.isValid())) {
    // As the same command given then: a beep, and what follows goes on.
    platform::beep();
  } else {
    run(action);
  }
  if (clickedKey) {
    // Cleared after the run, so that later commands from the menu bar go by the selection again.
    // The cached summary was made for the clicked row and goes with it.
    clicked_ = QPersistentModelIndex();
    cache_.reset();
  }
}

// True means the action was taken care of, be it run, queued or refused with a beep; false means
// it is not one of ours.
bool FolderOperations::perform(const QString& action) {
  if (!handles(action)) return false;
  // An automatic refresh may start a rescan at any moment; the user's
  // command is not lost to it. It waits for the rescan when it needs the
  // rescan's tree, and behind whatever waits already, and runs in its turn.
  const std::shared_ptr<views::WaitingInput>& queue = vc_->waitingInput();
  const bool idle = needsIdleWindow(action);
  if (idle ? queue->commandMustWait() : queue->mustWait()) {
    // One that cannot run on the rows shown, with nothing before it to
    // change them, is refused at once.
    if (!queue->holds() && !validate(action).value_or(false)) {
      platform::beep();
      return true;
    }
    std::optional<std::string> clickedKey;
    if (FolderItem* clicked = clicked_.isValid() ? vc_->outlineModel().item(clicked_) : nullptr) {
      clickedKey = clicked->key();
    }
    // The callback is handed the controller when it runs and looks this object up through it, so
    // it captures neither this nor an item. The clicked row is saved as a key because clicked_ is
    // cleared soon after the menu closes.
    const auto apply = [action, clickedKey](FolderCompareViewController& vc) {
      of(&vc)->performInTurn(action, clickedKey);
    };
    // What waits waits for all the window's work, opening a pair too.
    queue->keepCommand(vc_, apply);
    return true;
  }
  run(action);
  return true;
}

// Starts the command without checking it. Callers have validated the action or, when nothing has
// to wait, leave the check to the command: transfer, for one, tests the state again and beeps.
void FolderOperations::run(const QString& action) {
  if (action == u"compareSelectedFiles") {
    compareSelectedFiles();
  } else if (action == u"compareContents") {
    compareContents();
  } else if (action == u"copyToRight") {
    transfer(api::Side::left, false);
  } else if (action == u"copyToLeft") {
    transfer(api::Side::right, false);
  } else if (action == u"moveToRight") {
    transfer(api::Side::left, true);
  } else if (action == u"moveToLeft") {
    transfer(api::Side::right, true);
  } else if (action == u"moveToTrash") {
    moveToTrash();
  } else if (action == u"renameItem") {
    renameItem();
  } else if (action == u"newFolder") {
    newFolder();
  } else if (action == u"touchItems") {
    touchItems();
  } else if (action == u"excludeItems") {
    excludeItems();
  } else if (action == u"revealInFinder") {
    revealInFinder();
  } else if (action == u"synchronizeFolders") {
    synchronizeFolders();
  } else if (action == u"switchToOtherSide") {
    // Takes effect at once. The outline's activeSideChanged signal then drops the cached summary
    // and refreshes the menus.
    setActiveSide(otherSide(activeSide()));
  }
}

QMenu* FolderOperations::makeContextMenu(QWidget* parent) {
  auto* menu = new QMenu(parent);
  platform::closeMenusWhenTriggered(menu);
  // A row is a title and an action name; a null title makes a separator. The name must match
  // operationActions letter for letter, or the entry stays disabled. Titles hold Chinese text and
  // are read as UTF-8, while the names are plain ASCII.
  static const char* const kItems[][2] = {
      {"打开对比", "compareSelectedFiles"},
      {"比较内容", "compareContents"},
      {nullptr, nullptr},
      {"复制到右侧", "copyToRight"},
      {"复制到左侧", "copyToLeft"},
      {"移动到右侧", "moveToRight"},
      {"移动到左侧", "moveToLeft"},
      {nullptr, nullptr},
      {"移到废纸篓", "moveToTrash"},
      {"重命名…", "renameItem"},
      {"新建文件夹…", "newFolder"},
      {"修改时间戳…", "touchItems"},
      {nullptr, nullptr},
      {"排除…", "excludeItems"},
      {"在文件管理器中显示", "revealInFinder"},
  };
  QPointer<FolderOperations> self(this);
  for (const auto& item : kItems) {
    if (item[0] == nullptr) {
      menu->addSeparator();
      continue;
    }
    const QString action = QString::fromLatin1(item[1]);
    QString title = sideTitle(action, activeSide());
    if (title.isEmpty()) title = QString::fromUtf8(item[0]);
    QAction* entry = menu->addAction(title);
    entry->setObjectName(action);
    entry->setData(action);
    // Enabled as the state is now, with clicked_ already set by showContextMenu. That is why
    // clicked_ has to be set before the menu is made.
    const std::optional<bool> enabled = validate(action);
    entry->setEnabled(enabled.value_or(false) && handles(action));
    connect(entry, &QAction::triggered, this, [self, action] {
      if (!self) return;
      // Checked again: the state may have moved on while the menu was open.
      if (!self->validate(action).value_or(false)) {
        platform::beep();
        return;
      }
      self->perform(action);
    });
  }
  return menu;
}

void FolderOperations::showContextMenu(const QPoint& pos) {
  FolderOutlineView* outline = vc_->outline();
  // A menu opened by key gets an invalid index and so acts on the selection. A click on empty
  // space gives an invalid index as well, with the same result.
  clicked_ = keyboardMenu_ ? QPersistentModelIndex() : QPersistentModelIndex(outline->indexAt(pos));
  keyboardMenu_ = false;
  cache_.reset();
  QMenu* menu = makeContextMenu(outline);
  menu->setAttribute(Qt::WA_DeleteOnClose);
  QPointer<FolderOperations> self(this);
  // The clicked row counts until the chosen item has run.
  connect(menu, &QMenu::aboutToHide, this, [self] {
    // A menu hides before its chosen entry reports that it was triggered. Clearing clicked_ right
    // away would make the command act on the selection instead, so it is put off until control is
    // back in the event loop.
    QTimer::singleShot(0, self, [self] {
      if (!self) return;
      self->clicked_ = QPersistentModelIndex();
      self->cache_.reset();
    });
  });
  // The position is in the viewport's coordinates, as indexAt above expects too. popup returns at
  // once, so the menu has to delete itself when it closes.
  menu->popup(outline->viewport()->mapToGlobal(pos));
}

// Collects the items that pass keep, from the clicked row or from the whole selection, without
// blocking the main thread for long. The result is nothing if the reading was cancelled or this
// object went away. An empty list is a valid result and means that nothing passed. The current
// flag tells whether the items read belong to the tree the command started on.
QCoro::Task<std::optional<ChosenItems>> FolderOperations::chooseItems(client::CancelTokenPtr cancel,
                                                                      Keep keep, bool clickedRow) {
  QPointer<FolderOperations> self(this);
  ChosenItems chosen;
  const std::int64_t generation = vc_->model().generation();
  if (FolderItem* clicked = clickedRow ? clickedOutsideSelection() : nullptr) {
    if (keep(clicked->node())) {
      chosen.items.push_back({models::NodeRef(clicked->node()), clicked->node().id, 0, 0});
      chosen.runParents.emplace_back();
    }
    chosen.current = !vc_->isReloading() && clicked->generation() == generation;
    co_return chosen;
  }
  // The runs are taken now; their rows are read in slices, each row where
  // the outline has it by then.
  const std::vector<FolderCompareViewController::SelectedRun> runs = vc_->selectedRowRuns();
  // Turns the runs into one numbering of rows from 0 to total, so that slices can be cut without
  // regard to runs. Runs of 3, 7 and 5 rows give starts of 0, 3 and 10 and a total of 15.
  std::vector<std::size_t> starts;
  std::size_t total = 0;
  for (const auto& run : runs) {
    starts.push_back(total);
    total += static_cast<std::size_t>(run.count);
  }
  chosen.runParents.resize(runs.size());
  // Room for every row at once: growing the list as the slices fill it
  // would move everything read so far in one slice, which for a few hundred
  // thousand rows takes the main thread away for tens of milliseconds.
  chosen.items.reserve(total);
  std::vector<bool> parentsRead(runs.size(), false);
  const auto read = [&](std::size_t begin, std::size_t end) {
    FolderOutlineModel& model = vc_->outlineModel();
    // Finds the run that holds the slice's first row. With starts 0, 3 and 10 and begin 3,
    // upper_bound stops at index 2, and one less gives run 1, whose first row is number 3.
    auto r = static_cast<std::size_t>(std::upper_bound(starts.begin(), starts.end(), begin) -
                                      starts.begin() - 1);
    for (std::size_t i = begin; i < end;) {
      while (i - starts[r] >= static_cast<std::size_t>(runs[r].count)) ++r;
      const auto& run = runs[r];
      // Reads to the end of the run or of the slice, whichever comes first. A slice may cover
      // several runs, and a long run may be spread over several slices.
      const std::size_t runEnd = std::min(end, starts[r] + static_cast<std::size_t>(run.count));
      // A run whose first row went (a new tree) has nothing left to read.
      if (!run.top.isValid()) {
        chosen.current = false;
        i = runEnd;
        continue;
      }
      const QModelIndex parent = run.top.parent();
      if (!parentsRead[r]) {
        parentsRead[r] = true;
        std::vector<int>& rows = chosen.runParents[r];
        // Walks up from the run's parent and notes the row at each level, then turns the list
        // round so that it goes from the top level down. This is done once per run, as the rows of
        // a run share one parent.
        for (QModelIndex up = parent; up.isValid(); up = up.parent()) rows.push_back(up.row());
        std::reverse(rows.begin(), rows.end());
      }
      const int top = run.top.row();
      for (; i < runEnd; ++i) {
        // The offset in the run is added to where its first row is now. With a run starting at
        // number 3, number 5 is the third row, so a first row at 40 gives 42.
        const int row = top + static_cast<int>(i - starts[r]);
        FolderItem* item = model.item(model.index(row, 0, parent));
        if (item == nullptr) continue;
        chosen.current = chosen.current && item->generation() == generation;
        if (!keep(item->node())) continue;
        // The item is noted with its run and its row in that run. Together with runParents this is
        // what targetsInRowOrder has to work from later, off the main thread and without the
        // model.
        chosen.items.push_back(
            {models::NodeRef(item->node()), item->node().id, static_cast<std::uint32_t>(r), row});
      }
    }
  };
  // The reader refers to locals of this coroutine. That holds because the coroutine waits here
  // until the reading has ended and keeps its frame until then.
  QCoro::Task<bool> reading = inSlices(total, itemsPerSlice_, read,
                                       [self, cancel] { return !self || cancel->isCancelled(); });
  if (!co_await reading || !self) co_return std::nullopt;
  // Asked once more at the end: a reload that began after the last slice would not show in the
  // rows already read.
  chosen.current = chosen.current && !vc_->isReloading() && vc_->model().generation() == generation;
  co_return chosen;
}

// Marks the runner as the one being prepared and gives the window a way to cancel it. Callers pair
// this with endPreparing on each way out where this object still exists. A status text is shown on
// cancelling if one is given.
void FolderOperations::beginPreparing(const std::shared_ptr<OperationRunner>& runner,
                                      std::optional<QString> cancelledStatus) {
  preparing_ = runner;
  QPointer<FolderOperations> self(this);
  // Held weakly, so that neither the cancel callback nor the timer keeps a finished runner alive.
  // If it cannot be locked any more, both do nothing.
  std::weak_ptr<OperationRunner> weak = runner;
  // Cancelled, the operation ends at once; planning still under way in the
  // background is dropped when it comes back.
  vc_->beginPreparation([self, weak, cancelledStatus] {
    std::shared_ptr<OperationRunner> cancelled = weak.lock();
    if (!cancelled) return;
    // The token is cancelled before the runner ends, so work still under way sees the cancellation
    // when it returns and drops its result.
    cancelled->cancelToken()->cancel();
    cancelled->end();
    if (!self) return;
    self->preparing_.reset();
    if (cancelledStatus) self->vc_->showTransientStatus(*cancelledStatus, 4);
  });
  QTimer::singleShot(showPreparationAfter_, this, [self, weak] {
    std::shared_ptr<OperationRunner> running = weak.lock();
    // A short preparation shows nothing: by the time the timer fires it has ended. The last test
    // also covers the case that another runner is being prepared by then.
    if (!self || !running || running->isEnded() || self->preparing_.lock() != running) return;
    self->vc_->showPreparation(running->progressTitle());
  });
}

void FolderOperations::endPreparing(const std::shared_ptr<OperationRunner>& runner) {
  // Does nothing if this runner is not the one being prepared. After a cancellation the coroutine
  // still arrives here, and by then the user may have started another operation, whose preparation
  // must not be ended.
  if (preparing_.lock() != runner) return;
  preparing_.reset();
  vc_->endPreparation();
}

// The common first half of copying, moving and trashing: choose the items, put them in row order
// and plan them in the background. A null result means that the operation is already over, with
// the runner ended or the error reported, so the caller just returns. With a plan in hand, the
// caller must either run or discard it.
QCoro::Task<std::shared_ptr<const api::FolderPlan>> FolderOperations::planChosen(
    std::shared_ptr<OperationRunner> runner, Keep keep, api::Side side, PlanFunction plan,
    QString errorTitle) {
  QPointer<FolderOperations> self(this);
  client::FolderComparisonPtr comparison = vc_->model().comparison();
  const client::CancelTokenPtr cancel = runner->cancelToken();
  beginPreparing(runner, std::nullopt);
  QCoro::Task<std::optional<ChosenItems>> choosing = chooseItems(cancel, std::move(keep));
  std::optional<ChosenItems> chosen = co_await choosing;
  if (!self || !chosen || cancel->isCancelled() || chosen->items.empty()) {
    if (self) self->endPreparing(runner);
    runner->end();
    // The beep stands for a selection in which nothing fits. A cancelled reading stays silent, as
    // the user asked for it.
    if (self && chosen && chosen->items.empty() && !cancel->isCancelled()) platform::beep();
    co_return std::shared_ptr<const api::FolderPlan>();
  }
  // The lambda owns what it uses: the items and the plan function are moved in, the comparison and
  // the token are shared. It touches neither this object nor the model, which belong to the main
  // thread. It is mutable because it moves the items on.
  auto planning = client::Engine::background(
      [comparison, chosen = std::move(*chosen), side, plan = std::move(plan), cancel]() mutable {
        const Targets targets = targetsInRowOrder(std::move(chosen));
        return planUnlessCancelled(*comparison, *cancel, [&] {
          return planWithinSelection(*comparison, targets.refs, targets.ids, side, plan);
        });
      });
  client::Outcome<StepResult<api::FolderPlan>> planned = co_await planning;
  if (self) self->endPreparing(runner);
  if (cancel->isCancelled()) {
    // Cancelled while planning: the operation has ended; its plan goes.
    if (planned && planned->value) comparison->discardPlan(planned->value->id);
    runner->end();
    co_return std::shared_ptr<const api::FolderPlan>();
  }
  if (!self || !planned || !planned->value) {
    QCoro::Task<> failing = runner->finishWithError(stepErrorOrCancelled(planned), errorTitle);
    co_await failing;
    co_return std::shared_ptr<const api::FolderPlan>();
  }
  co_return std::make_shared<const api::FolderPlan>(std::move(*planned->value));
}

// --- Open the selected pairs ---------------------------------------------------

void FolderOperations::compareSelectedFiles() {
  std::vector<FolderItem*> pairs;
  for (FolderItem* item : effectiveItems()) {
    if (isFilePair(item->node())) pairs.push_back(item);
    // At most ten pairs are opened by one command. Of 25 selected files the first ten are opened;
    // folders and entries with errors are passed over and do not count towards the ten.
    if (pairs.size() == 10) break;
  }
  if (!canOpenItems() || pairs.empty()) {
    platform::beep();
    return;
  }
  for (FolderItem* item : pairs) vc_->openFiles(item);
}

// --- Compare contents ----------------------------------------------------------

void FolderOperations::compareContents() {
  // Whether any chosen item exists on both sides is known from the summary
  // the validation keeps, when it is current; the items themselves are read
  // in slices (and a selection found empty then beeps).
  if (!canStartOperation() || !mayApply([](const OperationSelection& s) { return s.anyBoth; })) {
    platform::beep();
    return;
  }
  std::shared_ptr<OperationRunner> runner =
      OperationRunner::begin(vc_, QStringLiteral("正在比较内容…"));
  if (!runner) {
    platform::beep();
    return;
  }
  // The coroutine runs on after the task object is gone. It holds the runner as a parameter, and
  // thus in its own frame, for as long as it needs it.
  QCoro::Task<> task = runCompareContents(std::move(runner));
  (void)task;
}

QCoro::Task<> FolderOperations::runCompareContents(std::shared_ptr<OperationRunner> runner) {
  QPointer<FolderOperations> self(this);
  client::FolderComparisonPtr comparison = vc_->model().comparison();
  const client::CancelTokenPtr cancel = runner->cancelToken();
  beginPreparing(runner, QStringLiteral("已取消内容比较"));
  QCoro::Task<std::optional<ChosenItems>> choosing =
      chooseItems(cancel, [](const api::FolderNode& node) { return node.left && node.right; });
  std::optional<ChosenItems> chosen = co_await choosing;
  if (self) self->endPreparing(runner);
  if (!self || !chosen || cancel->isCancelled()) {
    runner->end();
    co_return;
  }
  // Reached when there was no current summary for mayApply to test, or when the items changed
  // meanwhile. The runner has to be ended first, since the window counts as busy while it lives.
  if (chosen->items.empty()) {
    runner->end();
    platform::beep();
    co_return;
  }
  runner->beginBackgroundWork();
  auto call = client::Engine::background(
      [comparison, chosen = std::move(*chosen), relay = runner->relay(), cancel]() mutable {
        const Targets targets = targetsInRowOrder(std::move(chosen));
        return compareContentsStep(*comparison, targets.refs, targets.ids, relay, cancel);
      });
  client::Outcome<StepResult<api::FolderSummary>> outcome = co_await call;
  if (outcome && outcome->value) {
    runner->finishWithStatus(QStringLiteral("内容比较完成"), true);
    co_return;
  }
  const std::optional<shell::ErrorValue> error = stepError(outcome);
  // A cancellation comes back as an engine error, yet it is what the user asked for. It ends with
  // a status line, not with an error sheet.
  if (error && error->engineError() &&
      error->engineError()->get_if<api::EngineError::Cancelled>() != nullptr) {
    runner->finishWithStatus(QStringLiteral("已取消内容比较"), true);
    co_return;
  }
  QCoro::Task<> failing = runner->finishWithError(*error, QStringLiteral("无法比较内容"));
  co_await failing;
}

// --- Copy and move -------------------------------------------------------------

void FolderOperations::transfer(api::Side from, bool move) {
  // The title names the side that receives the items, the opposite of from: copying from the left
  // speaks of the right side.
  const QString title = QStringLiteral("%1%2…").arg(
      move ? QStringLiteral("正在移动到") : QStringLiteral("正在复制到"),
      qs(sideName(otherSide(from))));
  if (!canStartOperation() ||
      !mayApply([from](const OperationSelection& s) { return s.anyEntry[sideIndex(from)]; }) ||
      vc_->window() == nullptr) {
    platform::beep();
    return;
  }
  std::shared_ptr<OperationRunner> runner = OperationRunner::begin(vc_, title);
  if (!runner) {
    platform::beep();
    return;
  }
  QCoro::Task<> task = runTransfer(std::move(runner), from, move);
  (void)task;
}

QCoro::Task<> FolderOperations::runTransfer(std::shared_ptr<OperationRunner> runner, api::Side from,
                                            bool move) {
  QPointer<FolderOperations> self(this);
  client::FolderComparisonPtr comparison = vc_->model().comparison();
  const QString errorTitle = move ? QStringLiteral("无法移动") : QStringLiteral("无法复制");
  QCoro::Task<std::shared_ptr<const api::FolderPlan>> planning = planChosen(
      runner, [from](const api::FolderNode& node) { return hasEntry(node, from); }, from,
      [comparison, from, move](std::span<const std::uint32_t> ids) {
        return move ? comparison->planMove(ids, from) : comparison->planCopy(ids, from);
      },
      errorTitle);
  const std::shared_ptr<const api::FolderPlan> plan = co_await planning;
  if (!plan) co_return;
  // The text is made from the plan before anything runs and is shown at the end. It counts what
  // was planned, whatever the result holds.
  const QString summary = (move ? QStringLiteral("已移动到") : QStringLiteral("已复制到")) +
                          qs(sideName(otherSide(from))) + QStringLiteral("：") +
                          qs(PlanCounts(plan->items, plan->totalBytes).summary());
  QCoro::Task<bool> confirming = confirmTransfer(plan, from, move);
  const bool confirmed = co_await confirming;
  // The plan is discarded on a refusal and also when this object went away while the sheet was
  // open. runAll is not reached then, so nothing has been changed.
  if (!confirmed || !self) {
    comparison->discardPlan(plan->id);
    runner->end();
    co_return;
  }
  QCoro::Task<bool> running = runner->runAll(plan, errorTitle);
  const bool ran = co_await running;
  // runAll was given the error title and reports a failure itself, so there is nothing more to
  // show here.
  if (!ran) co_return;
  QCoro::Task<> finishing = runner->finish(
      move ? QStringLiteral("移动完成") : QStringLiteral("复制完成"),
      [summary](const OperationResult&) { return summary; }, false);
  co_await finishing;
}

QCoro::Task<bool> FolderOperations::confirmTransfer(std::shared_ptr<const api::FolderPlan> shared,
                                                    api::Side from, bool move) {
  // The reference stays good across the waits below because shared is a parameter by value and
  // lives in the coroutine's frame.
  const api::FolderPlan& plan = *shared;
  const PlanCounts counts(plan.items, plan.totalBytes);
  QPointer<QWidget> window = vc_->window();
  // An empty plan has two reasons: the items could not be processed, which a sheet lists, or they
  // are the same on both sides, which a status line says. Both count as not confirmed, and the
  // caller then discards the plan.
  if (plan.items.empty()) {
    if (!plan.skipped.empty()) {
      QMessageBox* alert = unprocessableAlert(
          move ? QStringLiteral("无法移动所选项目") : QStringLiteral("无法复制所选项目"),
          plan.skipped);
      QCoro::Task<platform::SheetResult> showing = platform::runSheet(window, alert);
      co_await showing;
    } else {
      vc_->showTransientStatus(QStringLiteral("所选项目在两侧已经相同，没有需要复制的内容"), 4);
    }
    co_return false;
  }
  // One new file that replaces nothing, with nothing skipped and at most its parent folders to
  // create, is not worth a question. Two files, or one that overwrites another, bring up the
  // sheet.
  if (counts.files == 1 && counts.overwrites == 0 && plan.skipped.empty() &&
      createsOnlyAncestors(plan.items)) {
    co_return true;
  }
  const std::string destination = sideName(otherSide(from));
  auto* sheet = new OperationConfirmSheet;
  sheet->setTitle(qs((move ? "要移动到" : "要复制到") + destination + "吗？"));
  std::string message = counts.summary() + "。";
  if (counts.overwrites > 0) {
    message += fmt::format("\n会覆盖{}已有的 {} 项（覆盖前的版本不保留）。", destination,
                           counts.overwrites);
  }
  if (move) message += "\n复制完成后，" + sideName(from) + "的原项目移到废纸篓。";
  sheet->setMessage(qs(message));
  sheet->setConfirmTitle(move ? QStringLiteral("移动") : QStringLiteral("复制"));
  // The second argument is true for plans of up to 50 items that overwrite something; with 51
  // items, or without an overwrite, it is false.
  sheet->addItemList(itemsOf(shared), plan.items.size() < 51 && counts.overwrites > 0);
  sheet->addSkippedList(plan.skipped);
  sheet->addButtonRow();
  QCoro::Task<bool> presenting = sheet->present(window);
  const bool confirmed = co_await presenting;
  co_return confirmed;
}

// --- Trash ---------------------------------------------------------------------

void FolderOperations::moveToTrash() {
  const api::Side side = activeSide();
  if (!canStartOperation() || isEditingText() ||
      !mayApply([side](const OperationSelection& s) { return s.anyEntry[sideIndex(side)]; }) ||
      vc_->window() == nullptr) {
    platform::beep();
    return;
  }
  std::shared_ptr<OperationRunner> runner =
      OperationRunner::begin(vc_, QStringLiteral("正在移到废纸篓…"));
  if (!runner) {
    platform::beep();
    return;
  }
  QCoro::Task<> task = runTrash(std::move(runner), side);
  (void)task;
}

QCoro::Task<> FolderOperations::runTrash(std::shared_ptr<OperationRunner> runner, api::Side side) {
  QPointer<FolderOperations> self(this);
  client::FolderComparisonPtr comparison = vc_->model().comparison();
  QPointer<QWidget> window = vc_->window();
  const QString errorTitle = QStringLiteral("无法移到废纸篓");
  // Set while the selection is read and looked at later for the text of the sheet. It is shared
  // because the predicate that sets it is moved into planChosen and does not live in this frame.
  auto anyFolder = std::make_shared<bool>(false);
  QCoro::Task<std::shared_ptr<const api::FolderPlan>> planning = planChosen(
      runner,
      [side, anyFolder](const api::FolderNode& node) {
        const auto& e = entry(node, side);
        if (!e) return false;
        *anyFolder = *anyFolder || e->kind == api::EntryKind::dir;
        return true;
      },
      side,
      [comparison, side](std::span<const std::uint32_t> ids) {
        return comparison->planTrash(ids, side);
      },
      errorTitle);
  const std::shared_ptr<const api::FolderPlan> shared = co_await planning;
  if (!shared) co_return;
  const api::FolderPlan& plan = *shared;
  // The runner is ended before the alert is shown, so the window is free again by then. With
  // nothing skipped there is nothing to explain, and the command ends quietly.
  if (plan.items.empty()) {
    comparison->discardPlan(plan.id);
    runner->end();
    if (!plan.skipped.empty() && window) {
      QMessageBox* alert = unprocessableAlert(errorTitle, plan.skipped);
      QCoro::Task<platform::SheetResult> showing = platform::runSheet(window, alert);
      co_await showing;
    }
    co_return;
  }
  const std::string sideText = sideName(side);
  auto* sheet = new OperationConfirmSheet;
  // A single item is named in the title and needs no list. From two items on, the title gives the
  // number and the list shows what they are.
  if (plan.items.size() == 1) {
    sheet->setTitle(qs("要将“" + shownPath(lastPathComponent(plan.items.front().relPath)) +
                       "”移到废纸篓（" + sideText + "）吗？"));
  } else {
    sheet->setTitle(qs(fmt::format("要将 {} 项移到废纸篓（{}）吗？", plan.items.size(), sideText)));
  }
  sheet->setMessage(*anyFolder
                        ? QStringLiteral("可以从废纸篓中恢复。文件夹连同其中的内容一起移动。")
                        : QStringLiteral("可以从废纸篓中恢复。"));
  sheet->setConfirmTitle(QStringLiteral("移到废纸篓"), true);
  if (plan.items.size() >= 2) sheet->addItemList(itemsOf(shared), true);
  sheet->addSkippedList(plan.skipped);
  sheet->addButtonRow();
  QCoro::Task<bool> presenting = sheet->present(window);
  const bool confirmed = co_await presenting;
  if (!confirmed || !self) {
    comparison->discardPlan(plan.id);
    runner->end();
    co_return;
  }
  QCoro::Task<bool> running = runner->runAll(shared, errorTitle);
  const bool ran = co_await running;
  if (!ran) co_return;
  QCoro::Task<> finishing = runner->finish(
      QStringLiteral("已移到废纸篓"),
      [side](const OperationResult& result) { return qs(trashSummary(result, side)); }, false);
  co_await finishing;
}

// --- Reveal --------------------------------------------------------------------

void FolderOperations::revealInFinder() {
  const api::Side side = activeSide();
  const std::vector<FolderItem*> items = effectiveItems();
  QStringList paths;
  if (items.empty()) {
    // Nothing selected means the compared folder itself, on the active side.
    paths << qpath(side == api::Side::left ? vc_->model().left() : vc_->model().right());
  } else {
    for (FolderItem* item : items) {
      // Items missing on the active side are left out without a word. The command beeps if no path
      // remains.
      if (!hasEntry(item->node(), side)) continue;
      if (const std::optional<std::string> path = vc_->model().path(*item, side))
        paths << qpath(*path);
    }
  }
  if (!canOpenItems() || paths.isEmpty()) {
    platform::beep();
    return;
  }
  platform::Desktop::shared().reveal(paths);
}

// --- Synchronise -----------------------------------------------------------------

void FolderOperations::synchronizeFolders() {
  if (!canStartOperation() || vc_->window() == nullptr) {
    platform::beep();
    return;
  }
  std::shared_ptr<OperationRunner> runner =
      OperationRunner::begin(vc_, QStringLiteral("正在同步…"));
  if (!runner) {
    platform::beep();
    return;
  }
  QCoro::Task<> task = runSync(std::move(runner));
  (void)task;
}

QCoro::Task<> FolderOperations::runSync(std::shared_ptr<OperationRunner> runner) {
  QPointer<FolderOperations> self(this);
  const client::CancelTokenPtr cancel = runner->cancelToken();
  // The selected items, the scope the sheet offers, read in slices and put
  // in row order in the background.
  beginPreparing(runner, std::nullopt);
  // The last argument leaves out the row a context menu was opened on: the scope is the selection
  // itself. The predicate takes every item, as the sheet works out what to do with them.
  QCoro::Task<std::optional<ChosenItems>> choosing = chooseItems(
      cancel, [](const api::FolderNode&) { return true; }, false);
  std::optional<ChosenItems> chosen = co_await choosing;
  std::vector<models::NodeRef> scope;
  // An empty scope is not an error here. It is also the result if ordering fails, and the sheet
  // opens in both cases.
  if (self && chosen && !cancel->isCancelled() && !chosen->items.empty()) {
    auto ordering = client::Engine::background([chosen = std::move(*chosen)]() mutable {
      return targetsInRowOrder(std::move(chosen)).refs;
    });
    client::Outcome<std::vector<models::NodeRef>> ordered = co_await ordering;
    if (ordered) scope = std::move(*ordered);
  }
  if (self) self->endPreparing(runner);
  if (!self || !chosen || cancel->isCancelled()) {
    runner->end();
    co_return;
  }
  QPointer<QWidget> window = vc_->window();
  auto* sheet =
      new SyncPreviewSheet(vc_->model().comparison(), vc_->model().options().criteria,
                           platform::shownName(qpath(vc_->model().left())),
                           platform::shownName(qpath(vc_->model().right())), std::move(scope));
  // The sheet may be deleted by the time present returns, so its plan is fetched through a guard.
  // Without a sheet there is no plan, and the operation ends as if refused.
  QPointer<SyncPreviewSheet> guard(sheet);
  QCoro::Task<bool> presenting = sheet->present(window);
  const bool confirmed = co_await presenting;
  std::shared_ptr<const SyncPreviewPlan> planned = guard ? guard->planned() : nullptr;
  if (!confirmed || !planned) {
    runner->end();
    co_return;
  }
  // The plan is run where it lies, not copied, and freed off the main
  // thread when it is done with.
  const std::vector<std::uint32_t> selected = planned->preview.selectedIDs();
  QCoro::Task<client::Outcome<api::ExecOutcome>> running =
      runner->run(std::shared_ptr<const api::FolderPlan>(planned, &planned->plan), selected, {});
  client::Outcome<api::ExecOutcome> outcome = co_await running;
  client::Engine::release(std::move(planned));
  if (!outcome) {
    QCoro::Task<> failing = runner->finishWithError(outcome.error(), QStringLiteral("无法同步"));
    co_await failing;
    co_return;
  }
  QCoro::Task<> finishing = runner->finish(
      QStringLiteral("同步完成"),
      [](const OperationResult& result) { return qs(result.summary()); }, true);
  co_await finishing;
}

// Remembers a request to synchronise until the window has a tree. Windows of another kind are
// ignored.
void FolderOperations::syncAfterFirstScan(shell::ComparisonWindow& window) {
  auto* folder = qobject_cast<FolderCompareWindow*>(&window);
  if (folder == nullptr) return;
  FolderCompareViewController* vc = folder->content();
  // Each handler has to cut its own connection, which is not known until connect has returned. The
  // shared holder is captured first and filled afterwards. Without the disconnect, every later
  // scan would open the sheet again.
  auto scanned = std::make_shared<QMetaObject::Connection>();
  auto reloaded = std::make_shared<QMetaObject::Connection>();
  // Once, when the first successful scan is done and its tree is in: a
  // scan that is cancelled, fails or is replaced keeps the request for the
  // next one.
  *scanned = connect(vc, &FolderCompareViewController::scanEnded, vc,
                     [vc, scanned, reloaded](ScanOutcome outcome) {
                       if (outcome != ScanOutcome::done) return;
                       QObject::disconnect(*scanned);
                       const auto start = [vc] {
                         if (FolderOperations* ops = of(vc)) ops->synchronizeFolders();
                       };
                       // The scan is done, but its tree may still be on its way into the outline.
                       // If so, the start waits for that reload to end, once.
                       if (!vc->isReloading()) {
                         start();
                         return;
                       }
                       *reloaded = connect(vc, &FolderCompareViewController::reloadEnded, vc,
                                           [reloaded, start] {
                                             QObject::disconnect(*reloaded);
                                             start();
                                           });
                     });
}

// --- Closing and quitting ------------------------------------------------------

bool FolderOperations::shouldClose(QWidget* window) {
  if (closeApproved_) return true;
  std::shared_ptr<OperationRunner> runner = OperationRunner::current(vc_);
  if (!runner) return true;
  // A second request while this one runs changes nothing.
  if (stoppingForClose_) return false;
  stoppingForClose_ = true;
  QCoro::Task<> closing = closeAfterStop(window);
  (void)closing;
  return false;
}

QCoro::Task<> FolderOperations::closeAfterStop(QPointer<QWidget> window) {
  QPointer<FolderOperations> self(this);
  std::shared_ptr<OperationRunner> runner = OperationRunner::current(vc_);
  // The user is asked just when changes are being carried out. Work that is still choosing,
  // planning or asking is stopped without a question.
  if (runner && runner->isExecuting()) {
    QCoro::Task<bool> asking =
        OperationRunner::ask({runner->progressTitle().toStdString()}, StopPurpose::closeWindow);
    const bool stop = co_await asking;
    if (!stop) {
      // The user chose to go on. The flag is cleared so that the next attempt to close asks again;
      // left set, shouldClose would keep saying no without a question.
      if (self) self->stoppingForClose_ = false;
      co_return;
    }
  }
  if (runner) {
    QCoro::Task<> stopping = runner->stop();
    co_await stopping;
  }
  if (!self || !window) co_return;
  self->stoppingForClose_ = false;
  // Has to be set before close, because closing asks shouldClose again and must be let through
  // this time.
  self->closeApproved_ = true;
  window->close();
}

namespace {

std::vector<FolderOperations*> allOperations() {
  std::vector<FolderOperations*> list;
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    auto* window = qobject_cast<FolderCompareWindow*>(widget);
    if (window == nullptr) continue;
    // Searches with findChild and not with of, which would create the object for windows that have
    // not used one yet.
    if (auto* ops = window->content()->findChild<FolderOperations*>(QString(),
                                                                    Qt::FindDirectChildrenOnly)) {
      list.push_back(ops);
    }
  }
  return list;
}

}  // namespace

bool FolderOperations::anyRunning() {
  return std::ranges::any_of(allOperations(), [](FolderOperations* ops) {
    return OperationRunner::current(ops->controller()) != nullptr;
  });
}

// Stops the work of all comparison windows before quitting; false means the user wants to go on.
// One question covers every operation that is making changes, and a refusal leaves all of them
// running.
QCoro::Task<bool> FolderOperations::stopAll() {
  std::vector<std::shared_ptr<OperationRunner>> runners;
  std::vector<std::string> executing;
  for (FolderOperations* ops : allOperations()) {
    if (std::shared_ptr<OperationRunner> runner = OperationRunner::current(ops->controller())) {
      if (runner->isExecuting()) executing.push_back(runner->progressTitle().toStdString());
      // The runners are held by shared pointers, not through their windows, so the list stays
      // usable if a window goes away while the question is open.
      runners.push_back(std::move(runner));
    }
  }
  if (!executing.empty()) {
    QCoro::Task<bool> asking = OperationRunner::ask(executing, StopPurpose::quit);
    const bool stop = co_await asking;
    if (!stop) co_return false;
  }
  // Also stops the runners that were not executing and so were not named in the question. They are
  // stopped one after another, and true is returned once the last has finished stopping.
  for (const std::shared_ptr<OperationRunner>& runner : runners) {
    QCoro::Task<> stopping = runner->stop();
    co_await stopping;
  }
  co_return true;
}

}  // namespace tarvel::folder::ops
