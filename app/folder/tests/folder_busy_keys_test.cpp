// The folder window's command keys and commands while it is busy (an
// operation under way, a rescan, a tree reload), with the real menu bar and
// its keys: a key whose command cannot run now is refused with one beep and
// never taken by the outline as a plain arrow or Home/End; what can run
// waits for the work and then acts, in order, on the tree as the user left
// it; and after a refresh the selection, current row, anchor and scroll
// position are the user's. Keys given at once behind held work end as the
// same keys given one by one at rest.
#include <gtest/gtest.h>

#include <QAccessibleActionInterface>
#include <QApplication>
#include <QDialog>
#include <QMenu>
#include <QRadioButton>
#include <QScrollBar>
#include <QTest>
#include <QToolBar>
#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <sstream>

#include "app/folder/folder_compare_window.h"
#include "app/folder/folder_outline_model.h"
#include "app/folder/folder_outline_view.h"
#include "app/folder/operations/folder_operations.h"
#include "app/folder/operations/operation_progress.h"
#include "app/folder/operations/operation_runner.h"
#include "app/folder/operations/sync_preview_list.h"
#include "app/folder/operations/sync_preview_sheet.h"
#include "app/folder/tests/folder_test_support.h"
#include "app/platform/sheet.h"
#include "app/platform/testing/played_script.h"
#include "app/platform/testing/window_test_support.h"
#include "app/shell/app_settings.h"
#include "app/shell/command_router.h"
#include "app/shell/key_table.h"
#include "app/shell/main_menu.h"
#include "app/shell/tests/menu_items.h"
#include "app/views/waiting_input.h"

namespace tarvel::folder {
namespace {

namespace fs = std::filesystem;
using testing::readFile;
using testing::spinUntil;
using testing::SpyComparison;
using testing::TempDir;

// Six closed folders on both sides with one differing file each, a
// differing file, and a file on each side alone: a top level a user
// selects with Ctrl+A.
struct Trees {
  TempDir left;
  TempDir right;
  Trees() {
    for (int g = 1; g <= 6; ++g) {
      for (int f = 0; f < 3; ++f) {
        const std::string name = "g" + std::to_string(g) + "/f" + std::to_string(f) + ".txt";
        left.write(name, "same\n");
        right.write(name, f == 0 ? "changed on the right\n" : "same\n");
      }
    }
    left.write("a.txt", "one\n");
    right.write("a.txt", "one two\n");
    left.write("left-only.txt", "l\n");
    right.write("right-only.txt", "r\n");
    // Enough rows below the top level to scroll the outline.
    for (int i = 0; i < 80; ++i) {
      const std::string name = "g1/many/m" + std::to_string(100 + i) + ".txt";
      left.write(name, "m\n");
      right.write(name, "m\n");
    }
  }
};

// A shown folder window over `trees` whose comparison `spy` can hold, with
// the application's menu bar (its keys are the menu items' shortcuts, as in
// the application) and the outline focused in the active window.
struct Window {
  std::shared_ptr<SpyComparison> spy;
  std::unique_ptr<FolderCompareWindow> window;
  FolderCompareViewController* vc = nullptr;
  ops::FolderOperations* ops = nullptr;

  explicit Window(const Trees& trees) {
    shell::AppSettings::setAutoRefresh(false);
    auto model =
        FolderCompareModel::create(trees.left.root(), trees.right.root(),
                                   api::defaultFolderOptions(), testing::spyingFactory(spy));
    EXPECT_TRUE(model.has_value());
    window = std::make_unique<FolderCompareWindow>(std::move(*model));
    vc = window->content();
    ops = ops::FolderOperations::of(vc);
    window->show();
    EXPECT_TRUE(spinUntil([&] { return vc->model().summary() && quiet(); }));
    window->activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(window.get()));
    outline()->setFocus();
  }
  ~Window() {
    if (spy) spy->release();
    window->setAttribute(Qt::WA_DeleteOnClose, false);
  }

  FolderOutlineView* outline() const { return vc->outline(); }
  QModelIndex indexOf(const std::string& key) const {
    FolderItem* item = vc->itemForKey(key);
    return item != nullptr ? vc->outlineModel().indexOf(item) : QModelIndex();
  }
  // Nothing runs, waits or asks, and the outline is shown.
  bool quiet() const {
    return vc->showsOutline() && !vc->isScanning() && !vc->isReloading() && !vc->isExpanding() &&
           !vc->hasOperation() && !vc->waitingInput()->holds() &&
           platform::sheets(window.get()).isEmpty();
  }
  // Answers every sheet the window shows with Cancel until nothing runs.
  bool settle() {
    return spinUntil([&] {
      for (QDialog* sheet : platform::sheets(window.get())) {
        if (sheet->isVisible()) sheet->reject();
      }
      return quiet();
    });
  }
  // The current row made `key`, alone selected, as a click leaves it.
  void clickRow(const std::string& key) {
    const QModelIndex index = indexOf(key);
    ASSERT_TRUE(index.isValid()) << key;
    outline()->scrollTo(index);
    const QRect rect = outline()->visualRect(index.siblingAtColumn(0));
    QTest::mouseClick(outline()->viewport(), Qt::LeftButton, {}, rect.center());
    ASSERT_EQ(outline()->currentIndex().siblingAtColumn(0), index);
  }

  // What the user sees of the tree: the selected and open items, the
  // current row, the row Shift extends from, the scroll position and the
  // active side.
  std::string shown() const {
    FolderOutlineModel& model = vc->outlineModel();
    std::vector<std::string> selected;
    for (FolderItem* item : vc->selectedItemsUnordered()) selected.push_back(item->key());
    std::ranges::sort(selected);
    std::vector<std::string> open;
    std::vector<QModelIndex> stack{QModelIndex()};
    while (!stack.empty()) {
      const QModelIndex parent = stack.back();
      stack.pop_back();
      for (int row = 0; row < model.rowCount(parent); ++row) {
        const QModelIndex index = model.index(row, 0, parent);
        if (!outline()->isExpanded(index)) continue;
        open.push_back(model.item(index)->key());
        stack.push_back(index);
      }
    }
    std::ranges::sort(open);
    const auto keyOf = [&](const QModelIndex& index) {
      FolderItem* item = model.item(index);
      return item != nullptr ? item->key() : std::string("-");
    };
    std::ostringstream text;
    text << "selected:";
    for (const std::string& key : selected) text << ' ' << key;
    text << " | open:";
    for (const std::string& key : open) text << ' ' << key;
    text << " | current: " << keyOf(outline()->currentIndex())
         << " | anchor: " << keyOf(outline()->selectionAnchor())
         << " | top: " << outline()->verticalScrollBar()->value()
         << " | side: " << (outline()->activeSide() == api::Side::left ? "left" : "right");
    return text.str();
  }
};

// The work a busy window has under way while the keys are pressed.
enum class Busy { comparingContents, rescan, treeReload };

const char* nameOf(Busy busy) {
  switch (busy) {
    case Busy::comparingContents:
      return "comparing contents";
    case Busy::rescan:
      return "a rescan";
    case Busy::treeReload:
      return "a tree reload";
  }
  return "";
}

// Starts `busy` in `w` as the user or the automatic refresh would, and
// holds it there until the spy is released.
void makeBusy(Window& w, Busy busy) {
  switch (busy) {
    case Busy::comparingContents:
      w.spy->holdContents();
      QTest::keyClick(w.outline(), Qt::Key_K, Qt::ControlModifier | Qt::AltModifier);
      ASSERT_TRUE(spinUntil([&] { return w.spy->contentsWaiting(); }))
          << "比较内容 (Ctrl+Alt+K) did not start";
      break;
    case Busy::rescan:
      w.spy->hold(true);
      w.vc->startScan();
      ASSERT_TRUE(spinUntil([&] { return w.spy->waiting(); }));
      break;
    case Busy::treeReload:
      // The rescan runs through; the reload of the tree it found waits.
      w.spy->hold(false);
      w.vc->startScan();
      ASSERT_TRUE(spinUntil([&] { return w.spy->waiting() && w.vc->isReloading(); }));
      break;
  }
}

// Every key of the menus that stands for one of the folder window's
// commands.
struct CommandKey {
  QKeySequence key;
  shell::Command command;
};
std::vector<CommandKey> windowCommandKeys(FolderCompareWindow& window) {
  std::vector<CommandKey> keys;
  for (const shell::MenuSpec& menu : shell::mainMenus()) {
    for (const shell::MenuEntry& entry : menu.entries) {
      if (entry.kind != shell::MenuEntry::Kind::item || entry.key.key == 0) continue;
      const shell::Command command{
          QString::fromUtf8(entry.action.data(), static_cast<qsizetype>(entry.action.size())),
          entry.tag};
      if (window.respondsTo(command)) keys.push_back({shell::linuxKey(entry.key), command});
    }
  }
  return keys;
}

std::string describe(const CommandKey& key) {
  return key.key.toString().toStdString() + " (" + key.command.action.toStdString() + ")";
}

class FolderBusyKeys : public ::testing::Test {
 protected:
  // The items' keys are the menu bar's, as in the application.
  shell::MainMenu menus{{}};
  platform::testing::BeepCounter beeps;
};

// A user's keys: the whole top level selected with Ctrl+A while a closed
// folder is the current row, then 比较内容; every command key pressed while
// the contents are compared whose command cannot run then beeps once, and
// neither the selection, the open folders, the current row nor the scroll
// position moves (Alt+Right taken as Right opened the folder and selected
// what was in it).
TEST_F(FolderBusyKeys, KeysOfCommandsRefusedWhileContentsAreComparedBeepAndMoveNothing) {
  Trees trees;
  Window w(trees);
  ASSERT_NO_FATAL_FAILURE(w.clickRow("g1/"));
  QTest::keyClick(w.outline(), Qt::Key_A, Qt::ControlModifier);
  ASSERT_TRUE(w.shown().starts_with("selected: a.txt g1/ g2/")) << w.shown();
  ASSERT_NO_FATAL_FAILURE(makeBusy(w, Busy::comparingContents));

  std::set<QString> refused;
  for (const CommandKey& key : windowCommandKeys(*w.window)) {
    SCOPED_TRACE(describe(key));
    if (shell::CommandRouter::state(w.window.get(), key.command).enabled) continue;
    refused.insert(key.command.action);
    const std::string before = w.shown();
    beeps.beeps = 0;
    QTest::keySequence(w.outline(), key.key);
    EXPECT_EQ(beeps.beeps, 1);
    EXPECT_EQ(w.shown(), before);
  }
  // The table is not empty: what an operation under way refuses.
  for (const char* action :
       {"copyToRight", "copyToLeft", "moveToRight", "moveToLeft", "compareContents",
        "synchronizeFolders", "newFolder", "reloadDocuments", "showRules"}) {
    EXPECT_TRUE(refused.contains(QString::fromLatin1(action))) << action;
  }
  w.spy->release();
  ASSERT_TRUE(w.settle());
  EXPECT_EQ(readFile(trees.right.root() / "a.txt"), "one two\n");
  EXPECT_FALSE(fs::exists(trees.right.root() / "left-only.txt"));
}

// Every command key, pressed while a rescan or a tree reload runs, does
// what it does in an idle window once the work is over, and nothing before:
// a key whose command cannot run beeps once at once and moves nothing; one
// that can waits, leaving the tree as it is until then. The same key given
// to a twin window over twin trees while it is idle is the oracle.
TEST_F(FolderBusyKeys, EveryCommandKeyGivenWhileTheTreeIsRefreshedActsAsOnAnIdleWindow) {
  for (const Busy busy : {Busy::rescan, Busy::treeReload}) {
    Trees probeTrees;
    std::vector<CommandKey> keys;
    {
      Window probe(probeTrees);
      keys = windowCommandKeys(*probe.window);
    }
    ASSERT_GE(keys.size(), 15U);
    for (const CommandKey& key : keys) {
      SCOPED_TRACE(std::string(nameOf(busy)) + ": " + describe(key));
      // The idle window.
      Trees idleTrees;
      Window idle(idleTrees);
      ASSERT_NO_FATAL_FAILURE(idle.clickRow("g2/"));
      QTest::keyClick(idle.outline(), Qt::Key_Down, Qt::ShiftModifier);
      beeps.beeps = 0;
      QTest::keySequence(idle.outline(), key.key);
      ASSERT_TRUE(idle.settle());
      const int idleBeeps = beeps.beeps;
      const std::string idleShown = idle.shown();

      // The busy one.
      Trees busyTrees;
      Window w(busyTrees);
      ASSERT_NO_FATAL_FAILURE(w.clickRow("g2/"));
      QTest::keyClick(w.outline(), Qt::Key_Down, Qt::ShiftModifier);
      ASSERT_NO_FATAL_FAILURE(makeBusy(w, busy));
      const bool refusedNow = !shell::CommandRouter::state(w.window.get(), key.command).enabled;
      const std::string before = w.shown();
      beeps.beeps = 0;
      QTest::keySequence(w.outline(), key.key);
      // While the tree is reloaded every key waits, and is refused, if it
      // must be, in its turn; during a rescan a key whose command cannot
      // wait for it is refused at once.
      EXPECT_EQ(beeps.beeps, refusedNow && busy == Busy::rescan ? 1 : 0);
      // While the tree is reloaded nothing acts on it; a key refused at
      // once never moves it.
      if (refusedNow || busy == Busy::treeReload) {
        EXPECT_EQ(w.shown(), before);
      }
      w.spy->release();
      ASSERT_TRUE(w.settle());
      EXPECT_EQ(beeps.beeps, idleBeeps);
      EXPECT_EQ(w.shown(), idleShown);
      EXPECT_EQ(readFile(busyTrees.right.root() / "g2/f0.txt"),
                readFile(idleTrees.right.root() / "g2/f0.txt"));
    }
  }
}

// A sheet over the window holds it: the window's commands cannot run. Their
// keys given to the sheet's widgets beep once and move nothing there either
// (the preview list took Alt+Right as Right and unfolded a folder, a mode
// button took Alt+Left as Left and chose another mode).
TEST_F(FolderBusyKeys, KeysOfTheWindowsCommandsGivenInASheetBeepAndMoveNothingThere) {
  Trees trees;
  Window w(trees);
  ASSERT_NO_FATAL_FAILURE(w.clickRow("g2/"));
  QTest::keyClick(w.outline(), Qt::Key_Y, Qt::ControlModifier | Qt::AltModifier);
  ops::SyncPreviewSheet* sheet = nullptr;
  ASSERT_TRUE(spinUntil([&] {
    for (QDialog* shown : platform::sheets(w.window.get())) {
      sheet = qobject_cast<ops::SyncPreviewSheet*>(shown);
      if (sheet != nullptr && sheet->isVisible() && !sheet->isPlanning()) return true;
    }
    return false;
  })) << "同步文件夹 (Ctrl+Alt+Y) showed no preview";
  ops::SyncPreviewListView* list = sheet->list();
  ASSERT_GT(list->model()->rowCount(), 0);
  list->setCurrentIndex(list->model()->index(0, 0));
  const auto sheetShows = [&] {
    std::ostringstream text;
    text << "rows " << list->model()->rowCount() << " current " << list->currentIndex().row()
         << " selected " << list->selectionModel()->selectedRows().size() << " mode "
         << static_cast<int>(sheet->mode());
    return text.str();
  };
  QRadioButton* mode = sheet->modeButton(1);
  ASSERT_TRUE(mode->isChecked() || sheet->modeButton(0)->isChecked());
  for (QWidget* target : {static_cast<QWidget*>(list), static_cast<QWidget*>(mode)}) {
    for (const CommandKey& key : windowCommandKeys(*w.window)) {
      SCOPED_TRACE(describe(key) + " on " + target->metaObject()->className());
      const std::string before = sheetShows();
      const std::string tree = w.shown();
      beeps.beeps = 0;
      QTest::keySequence(target, key.key);
      EXPECT_EQ(beeps.beeps, 1);
      EXPECT_EQ(sheetShows(), before);
      EXPECT_EQ(w.shown(), tree);
    }
  }
  sheet->cancel();
  ASSERT_TRUE(w.settle());
}

// How 复制到右侧 is given.
enum class Way { key, menu, toolbar, contextMenu };

const char* nameOf(Way way) {
  switch (way) {
    case Way::key:
      return "Alt+Right";
    case Way::menu:
      return "the menu item";
    case Way::toolbar:
      return "the tool bar button's accessible press";
    case Way::contextMenu:
      return "the context menu";
  }
  return "";
}

void copyToRight(Window& w, Way way) {
  switch (way) {
    case Way::key:
      QTest::keyClick(w.outline(), Qt::Key_Right, Qt::AltModifier);
      break;
    case Way::menu: {
      QAction* item = shell::testing::menuBarItem(*w.window, "copyToRight");
      ASSERT_NE(item, nullptr);
      shell::MainMenu::shared()->refresh(w.window.get());
      ASSERT_TRUE(item->isEnabled());
      item->trigger();
      break;
    }
    case Way::toolbar:
      ASSERT_TRUE(platform::testing::accessibleAction(
          w.window->toolbar()->widgetForAction(w.window->copyToRightAction()),
          QAccessibleActionInterface::pressAction()));
      break;
    case Way::contextMenu: {
      const QModelIndex row = w.outline()->currentIndex();
      w.ops->showContextMenu(w.outline()->visualRect(row).center());
      auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
      ASSERT_NE(menu, nullptr);
      ASSERT_TRUE(platform::testing::pressMenuItem(menu, QStringLiteral("复制到右侧")));
      break;
    }
  }
}

// 复制到右侧 given while an automatic refresh rescans or reloads the tree,
// by any of its ways, followed by Down: the copy waits for the refresh and
// copies the row the user had selected, and Down moves on from it after.
TEST_F(FolderBusyKeys, ACopyGivenDuringARefreshCopiesTheUsersRowAndTheNextKeyWaitsBehindIt) {
  for (const Busy busy : {Busy::rescan, Busy::treeReload}) {
    for (const Way way : {Way::key, Way::menu, Way::toolbar, Way::contextMenu}) {
      SCOPED_TRACE(std::string(nameOf(way)) + " during " + nameOf(busy));
      Trees trees;
      Window w(trees);
      ASSERT_NO_FATAL_FAILURE(w.clickRow("left-only.txt"));
      ASSERT_NO_FATAL_FAILURE(makeBusy(w, busy));
      const std::string before = w.shown();
      beeps.beeps = 0;
      ASSERT_NO_FATAL_FAILURE(copyToRight(w, way));
      QTest::keyClick(w.outline(), Qt::Key_Down);
      EXPECT_EQ(w.shown(), before);
      EXPECT_FALSE(fs::exists(trees.right.root() / "left-only.txt"));
      w.spy->release();
      // One new file goes across without a question.
      ASSERT_TRUE(spinUntil([&] { return w.quiet(); }));
      EXPECT_EQ(readFile(trees.right.root() / "left-only.txt"), "l\n");
      EXPECT_EQ(beeps.beeps, 0);
      const FolderItem* current = w.vc->outlineModel().item(w.outline()->currentIndex());
      ASSERT_NE(current, nullptr);
      EXPECT_EQ(current->key(), "right-only.txt") << w.shown();
    }
  }
}

// A copy waits for an automatic refresh; the user then chooses 相同 on the
// tool bar, a filter that hides the row the copy is for. The filter takes
// its turn behind the copy: the row is copied, then the filter applies (the
// segment shows it meanwhile).
TEST_F(FolderBusyKeys, AFilterChosenOnTheToolBarBehindAWaitingCopyAppliesAfterIt) {
  Trees trees;
  Window w(trees);
  ASSERT_NO_FATAL_FAILURE(w.clickRow("left-only.txt"));
  ASSERT_NO_FATAL_FAILURE(makeBusy(w, Busy::rescan));
  beeps.beeps = 0;
  QTest::keyClick(w.outline(), Qt::Key_Right, Qt::AltModifier);
  QAction* same = w.window->filterActions().at(2);
  QTest::mouseClick(w.window->toolbar()->widgetForAction(same), Qt::LeftButton);
  EXPECT_TRUE(same->isChecked());
  w.spy->release();
  ASSERT_TRUE(w.settle());
  EXPECT_EQ(readFile(trees.right.root() / "left-only.txt"), "l\n");
  EXPECT_EQ(beeps.beeps, 0);
  EXPECT_EQ(w.vc->model().filter(), api::DisplayFilter::same);
  EXPECT_TRUE(same->isChecked());
}

// While the tree is reloaded after a rescan, the user goes on: Down, then
// Shift+Down, and drags the scroll bar. Once the new tree is in, the
// selection, current row, anchor and scroll position are those the user
// left, as on an idle window, not those of the moment the reload began.
TEST_F(FolderBusyKeys, AfterARefreshTheTreeIsWhereTheUserLeftIt) {
  const auto play = [](Window& w) {
    QTest::keyClick(w.outline(), Qt::Key_Down);
    QTest::keyClick(w.outline(), Qt::Key_Down, Qt::ShiftModifier);
  };
  // A row in the middle of the view, so that neither the keys nor the
  // scroll bar move the other out of view.
  const auto prepare = [](Window& w) {
    w.outline()->expand(w.indexOf("g1/"));
    ASSERT_TRUE(spinUntil([&] { return w.indexOf("g1/many/").isValid(); }));
    w.outline()->expand(w.indexOf("g1/many/"));
    ASSERT_TRUE(spinUntil([&] { return w.indexOf("g1/many/m150.txt").isValid(); }));
    w.outline()->scrollTo(w.indexOf("g1/many/m150.txt"), QAbstractItemView::PositionAtCenter);
    ASSERT_NO_FATAL_FAILURE(w.clickRow("g1/many/m150.txt"));
  };
  Trees idleTrees;
  Window idle(idleTrees);
  ASSERT_NO_FATAL_FAILURE(prepare(idle));
  play(idle);
  ASSERT_TRUE(idle.settle());
  QScrollBar* idleBar = idle.outline()->verticalScrollBar();
  const int scrolledFrom = idleBar->value();
  ASSERT_GE(idleBar->maximum(), scrolledFrom + 40);
  idleBar->setValue(scrolledFrom + 40);
  const std::string expected = idle.shown();

  Trees trees;
  Window w(trees);
  ASSERT_NO_FATAL_FAILURE(prepare(w));
  ASSERT_EQ(w.outline()->verticalScrollBar()->value(), scrolledFrom);
  ASSERT_NO_FATAL_FAILURE(makeBusy(w, Busy::treeReload));
  play(w);
  // The bar itself dragged: its value set while the reload runs.
  w.outline()->verticalScrollBar()->setValue(scrolledFrom + 40);
  w.spy->release();
  ASSERT_TRUE(w.settle());
  EXPECT_EQ(w.shown(), expected);
}

// --- Keys played at once behind held work, and one by one at rest.

using Step = platform::testing::ScriptStep;
using platform::testing::press;

// What a play leaves: the files of both trees, the pairs opened, where the
// focus is (the outline, or the question shown), the tree as shown, and the
// bells.
struct Outcome {
  std::string files;
  std::string differing;
  std::string opened;
  std::string focus;
  std::string shown;
  int bells = 0;
  friend bool operator==(const Outcome&, const Outcome&) = default;
};

// The files briefly: those that differ between the sides, and a digest of
// all of them.
std::ostream& operator<<(std::ostream& out, const Outcome& o) {
  return out << "opened [" << o.opened << "], focus " << o.focus << ", " << o.shown << ", "
             << o.bells << " bells, files #" << std::hash<std::string>{}(o.files) << ": "
             << o.differing;
}

// Every file under the two roots with its bytes, by name: the left's and
// the right's, and when `differing`, only those whose sides differ.
std::string filesOf(const Trees& trees, bool differing) {
  std::map<std::string, std::pair<std::string, std::string>> files;
  for (const auto* root : {&trees.left, &trees.right}) {
    for (const auto& entry : fs::recursive_directory_iterator(root->root())) {
      if (!entry.is_regular_file()) continue;
      auto& [left, right] = files[fs::relative(entry.path(), root->root()).string()];
      (root == &trees.left ? left : right) = ::testing::PrintToString(readFile(entry.path()));
    }
  }
  std::ostringstream out;
  for (const auto& [name, sides] : files) {
    if (differing && sides.first == sides.second) continue;
    out << name << ' ' << sides.first << '|' << sides.second << "; ";
  }
  return out.str();
}

// The outline, or the sheet and its control that have the focus.
std::string focusOf(Window& w) {
  QWidget* focus = QApplication::focusWidget();
  if (focus == nullptr) return "nothing";
  if (focus == w.outline()) return "the outline";
  for (QDialog* sheet : platform::sheets(w.window.get())) {
    if (sheet == focus->window()) {
      return std::string("a sheet ") + sheet->metaObject()->className() + " at " +
             focus->metaObject()->className() + " " + focus->accessibleName().toStdString();
    }
  }
  return focus->metaObject()->className();
}

// At rest: nothing runs, reads, plans or waits, or what runs waits for the
// answer to a sheet that has the focus.
bool atRest(Window& w) {
  if (w.vc->isScanning() || w.vc->isReloading() || w.vc->isPreparing() || w.vc->isExpanding() ||
      w.vc->waitingInput()->holds()) {
    return false;
  }
  const QList<QDialog*> sheets = platform::sheets(w.window.get());
  if (sheets.isEmpty()) return !w.vc->hasOperation();
  const QWidget* focus = QApplication::focusWidget();
  return qobject_cast<ops::OperationProgressSheet*>(sheets.front()) == nullptr &&
         sheets.front()->isVisible() && focus != nullptr && focus->window() == sheets.front();
}

// Waits for the window at rest; once no sheet is left, the window is
// active again, as a window manager makes it (offscreen, nothing does).
::testing::AssertionResult rest(Window& w) {
  if (!spinUntil([&] { return atRest(w); })) {
    return ::testing::AssertionFailure() << "the window stays busy: " << w.shown();
  }
  if (platform::sheets(w.window.get()).isEmpty() && !w.window->isActiveWindow()) {
    w.window->activateWindow();
    QApplication::setActiveWindow(w.window.get());
    if (!QTest::qWaitForWindowActive(w.window.get())) {
      return ::testing::AssertionFailure() << "the window is not active again";
    }
  }
  return ::testing::AssertionSuccess();
}

// The keys of the folder window's user: the selection, opening (Return)
// and folding (Space), the copies, a rescan, 比较内容, and the answers to
// the copies' questions (Return, Escape).
std::vector<Step> folderAlphabet() {
  const auto ctrl = Qt::ControlModifier;
  const auto alt = Qt::AltModifier;
  return {press(Qt::Key_Down, {}, "Down"),
          press(Qt::Key_Up, {}, "Up"),
          press(Qt::Key_Down, Qt::ShiftModifier, "Shift+Down"),
          press(Qt::Key_Right, {}, "Right"),
          press(Qt::Key_Left, {}, "Left"),
          press(Qt::Key_A, ctrl, "Ctrl+A"),
          press(Qt::Key_Return, {}, "Return"),
          press(Qt::Key_Space, {}, "Space"),
          press(Qt::Key_Escape, {}, "Escape"),
          press(Qt::Key_Right, alt, "Alt+Right"),
          press(Qt::Key_Left, alt, "Alt+Left"),
          press(Qt::Key_R, ctrl, "Ctrl+R"),
          press(Qt::Key_K, ctrl | alt, "Ctrl+Alt+K")};
}

class FolderKeysPlayed : public FolderBusyKeys {
 protected:
  // A window over fresh trees, `a.txt` chosen, the pairs it opens recorded.
  struct Play {
    Trees trees;
    Window w{trees};
    std::string opened;
    Play() {
      w.vc->openPair = [this](const QString& left, const QString& right) {
        const auto relative = [](const QString& path, const TempDir& root) {
          return fs::relative(path.toStdString(), root.root()).string();
        };
        opened += relative(left, trees.left) + " | " + relative(right, trees.right) + "; ";
      };
      w.clickRow("a.txt");
    }
    Outcome outcome(int bells) {
      Outcome o{filesOf(trees, false), filesOf(trees, true), opened, focusOf(w), w.shown(),
                bells};
      // Nothing is left asking once read.
      EXPECT_TRUE(w.settle());
      return o;
    }
  };

  // Every key given at once behind `busy` held; `firstWaiting` is the first
  // that waited.
  Outcome playFast(const std::vector<Step>& steps, Busy busy, std::size_t& firstWaiting) {
    Play play;
    if (busy == Busy::rescan) {
      // Keys that go on during the rescan may open folders, whose rows
      // are read on the main thread.
      play.w.spy->holdScans();
      play.w.vc->startScan();
      EXPECT_TRUE(spinUntil([&] { return play.w.spy->waiting(); }));
    } else {
      makeBusy(play.w, busy);
    }
    const int before = beeps.beeps;
    firstWaiting = steps.size();
    for (std::size_t i = 0; i < steps.size(); ++i) {
      platform::testing::sendKey(play.w.window.get(), steps[i]);
      if (firstWaiting == steps.size() && play.w.vc->waitingInput()->holds()) firstWaiting = i;
    }
    play.w.spy->release();
    EXPECT_TRUE(rest(play.w));
    return play.outcome(beeps.beeps - before);
  }

  // The same keys one by one, each once the window is at rest after the
  // same work; `bells` gets what each rang.
  Outcome playSlow(const std::vector<Step>& steps, std::vector<int>& bells) {
    Play play;
    play.w.vc->startScan();
    EXPECT_TRUE(rest(play.w));
    const int before = beeps.beeps;
    for (const Step& step : steps) {
      const int stepBefore = beeps.beeps;
      platform::testing::sendKey(play.w.window.get(), step);
      EXPECT_TRUE(rest(play.w)) << step.name;
      bells.push_back(beeps.beeps - stepBefore);
    }
    return play.outcome(beeps.beeps - before);
  }

  Outcome check(const std::vector<Step>& steps, Busy busy) {
    SCOPED_TRACE(std::string("behind ") + nameOf(busy));
    return platform::testing::expectPlayedAlike(
        steps, [&](std::vector<int>& bells) { return playSlow(steps, bells); },
        [&](std::size_t& firstWaiting) { return playFast(steps, busy, firstWaiting); });
  }
};

// A user's quick keys: a rescan (重新载入), 复制到右侧 of the chosen file and
// Return, quickly. The Return answers the copy's question: the file is
// copied and no comparison opens, as when the keys are given slowly.
TEST_F(FolderKeysPlayed, AReturnAfterAWaitingCopyAnswersItsQuestion) {
  const std::vector<Step> steps = {press(Qt::Key_R, Qt::ControlModifier, "Ctrl+R"),
                                   press(Qt::Key_Right, Qt::AltModifier, "Alt+Right"),
                                   press(Qt::Key_Return, {}, "Return"),
                                   press(Qt::Key_Down, {}, "Down")};
  for (const Busy busy : {Busy::rescan, Busy::treeReload}) {
    const Outcome fast = check(steps, busy);
    EXPECT_EQ(fast.opened, "");
    EXPECT_NE(fast.files.find("a.txt \"one\\n\"|\"one\\n\""), std::string::npos) << fast;
    EXPECT_EQ(fast.focus, "the outline");
  }
}

class FolderKeysScripts : public FolderKeysPlayed, public ::testing::WithParamInterface<int> {};

// Seeded random scripts; each parameter plays its own block of seeds,
// behind a rescan or a tree reload.
TEST_P(FolderKeysScripts, PlayedAtOnceOrStepByStepTheyEndAlike) {
  const Busy busy = GetParam() % 2 == 0 ? Busy::rescan : Busy::treeReload;
  platform::testing::checkRandomScripts(folderAlphabet(), GetParam(),
                                        [&](const std::vector<Step>& script) { check(script, busy); });
}

INSTANTIATE_TEST_SUITE_P(Seeds, FolderKeysScripts, ::testing::Range(0, 4));

}  // namespace
}  // namespace tarvel::folder
