// The folder operations offscreen over real trees: what the selection and
// the active side enable, the context menu, copy and move in both
// directions with and without the confirmation sheet, the Trash (in a
// private freedesktop Trash), compare contents, the runner's exclusivity,
// the progress sheet with Cancel, the permanent-delete follow-up and
// closing a window while an operation runs.
#include "app/folder/operations/folder_operations.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDateTimeEdit>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QScopeGuard>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTreeView>
#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>

#include "app/engine-client/folder_objects.h"
#include "app/folder/folder_cells.h"
#include "app/folder/folder_compare_window.h"
#include "app/folder/folder_outline_model.h"
#include "app/folder/folder_outline_view.h"
#include "app/folder/folder_status_bar.h"
#include "app/folder/operations/exclude_sheet.h"
#include "app/folder/operations/name_sheets.h"
#include "app/folder/operations/operation_runner.h"
#include "app/folder/operations/operation_sheet.h"
#include "app/folder/operations/sync_preview_sheet.h"
#include "app/folder/tests/folder_test_support.h"
#include "app/models/sessions/recent_comparisons_store.h"
#include "app/models/sessions/session_store.h"
#include "app/models/settings/settings_store.h"
#include "app/platform/close_requests.h"
#include "app/platform/desktop.h"
#include "app/platform/file_names.h"
#include "app/platform/file_watch.h"
#include "app/platform/settings.h"
#include "app/platform/sheet.h"
#include "app/platform/testing/window_test_support.h"
#include "app/shell/app_delegate.h"
#include "app/shell/app_settings.h"
#include "app/shell/auto_refresh.h"
#include "app/shell/command_router.h"
#include "app/shell/main_menu.h"
#include "app/views/spinner.h"
#include "app/views/waiting_input.h"
#include "engine-interface/api/folder_comparison.h"
#include "engine-interface/api/folder_sync.h"
#include "engine-interface/api/tests/planning_latch.h"

namespace tarvel::folder::ops {
namespace {

namespace fs = std::filesystem;
using folder::testing::readFile;
using folder::testing::spinUntil;
using folder::testing::TempDir;

// Forwards to the engine; execute() can be replaced, copy, move and Trash
// planning and discards can be held back and what they planned is kept.
class HookedComparison final : public client::FolderComparisonProtocol {
 public:
  explicit HookedComparison(client::FolderComparisonPtr inner) : inner(std::move(inner)) {}
  client::FolderComparisonPtr inner;
  std::function<api::Result<api::ExecOutcome>(
      std::uint32_t, std::span<const std::uint32_t>, std::span<const std::uint32_t>,
      std::shared_ptr<api::ProgressSink>, client::CancelTokenPtr)>
      executeHook;
  std::atomic<int> discarded{0};

  // Planning and discarding wait while held (on their own threads); the
  // last plan made.
  void holdPlanning() { setHeld(held, true); }
  void releasePlanning() { setHeld(held, false); }
  void holdDiscards() { setHeld(discardsHeld, true); }
  void releaseDiscards() { setHeld(discardsHeld, false); }
  std::optional<api::FolderPlan> lastPlan() {
    std::lock_guard lock(mutex);
    return planned;
  }
  // The plan made by the `made`-th planning once it has been discarded.
  // Other discards (a synchronisation preview's plans) may land at any time,
  // so a count of discards alone cannot tell that this one went.
  std::optional<api::FolderPlan> discardedPlan(int made) {
    std::lock_guard lock(mutex);
    if (plansMade < made || !planned) return std::nullopt;
    const bool gone = std::ranges::find(discardedIds, planned->id) != discardedIds.end();
    return gone ? planned : std::nullopt;
  }
  std::atomic<int> plansStarted{0};
  std::atomic<int> plansOnTheMainThread{0};
  std::atomic<int> discardsOnTheMainThread{0};

  template <class F>
  api::Result<api::FolderPlan> planning(const F& plan) {
    ++plansStarted;
    if (QThread::currentThread() == QCoreApplication::instance()->thread()) ++plansOnTheMainThread;
    std::unique_lock lock(mutex);
    released.wait(lock, [this] { return !held; });
    lock.unlock();
    api::Result<api::FolderPlan> made = plan();
    lock.lock();
    if (made) planned = *made;
    ++plansMade;
    return made;
  }

  std::vector<api::FolderNode> children(std::uint32_t n, api::DisplayFilter f) override {
    return inner->children(n, f);
  }
  api::Result<api::FolderSummary> compareContents(std::span<const std::uint32_t> nodes,
                                                  std::shared_ptr<api::ProgressSink> p,
                                                  client::CancelTokenPtr c) override {
    {
      std::lock_guard lock(mutex);
      compared.assign(nodes.begin(), nodes.end());
    }
    return inner->compareContents(nodes, std::move(p), std::move(c));
  }
  std::vector<std::uint32_t> lastCompared() {
    std::lock_guard lock(mutex);
    return compared;
  }
  std::optional<std::uint32_t> find(std::string_view path) override { return inner->find(path); }
  std::optional<api::FolderNode> node(std::uint32_t id, api::DisplayFilter f) override {
    return inner->node(id, f);
  }
  api::FolderOptions options() override { return inner->options(); }
  std::optional<std::string> path(std::uint32_t n, api::Side s) override {
    return inner->path(n, s);
  }
  api::Result<api::FolderSummary> scan(std::shared_ptr<api::ProgressSink> p,
                                       client::CancelTokenPtr c) override {
    return inner->scan(std::move(p), std::move(c));
  }
  void setOptions(const api::FolderOptions& o) override { inner->setOptions(o); }
  api::FolderSummary summary() override { return inner->summary(); }
  void discardPlan(std::uint32_t id) override {
    if (QThread::currentThread() == QCoreApplication::instance()->thread()) {
      ++discardsOnTheMainThread;
    }
    {
      std::unique_lock lock(mutex);
      released.wait(lock, [this] { return !discardsHeld; });
      discardedIds.push_back(id);
    }
    ++discarded;
    inner->discardPlan(id);
  }
  api::Result<api::ExecOutcome> execute(std::uint32_t id, std::span<const std::uint32_t> selected,
                                        std::span<const std::uint32_t> permanent,
                                        std::shared_ptr<api::ProgressSink> p,
                                        client::CancelTokenPtr c) override {
    if (executeHook) return executeHook(id, selected, permanent, std::move(p), std::move(c));
    return inner->execute(id, selected, permanent, std::move(p), std::move(c));
  }
  api::Result<api::FolderPlan> planCopy(std::span<const std::uint32_t> n, api::Side s) override {
    return planning([&] { return inner->planCopy(n, s); });
  }
  api::Result<api::FolderPlan> planMkdir(std::uint32_t p, api::Side s,
                                         const std::string& name) override {
    return inner->planMkdir(p, s, name);
  }
  api::Result<api::FolderPlan> planMove(std::span<const std::uint32_t> n, api::Side s) override {
    return planning([&] { return inner->planMove(n, s); });
  }
  api::Result<api::FolderPlan> planRename(std::uint32_t n, api::Side s,
                                          const std::string& name) override {
    return inner->planRename(n, s, name);
  }
  api::Result<api::FolderPlan> planSync(
      api::SyncMode m, const std::optional<std::vector<std::uint32_t>>& scope) override {
    return inner->planSync(m, scope);
  }
  api::Result<api::FolderPlan> planTouch(std::span<const std::uint32_t> n, api::Side s,
                                         std::int64_t t) override {
    return inner->planTouch(n, s, t);
  }
  api::Result<api::FolderPlan> planTrash(std::span<const std::uint32_t> n, api::Side s) override {
    return planning([&] { return inner->planTrash(n, s); });
  }
  api::Result<std::shared_ptr<client::HtmlReportProtocol>> htmlReport(
      const api::HtmlOptions& o) override {
    return inner->htmlReport(o);
  }

 private:
  void setHeld(bool& flag, bool value) {
    {
      std::lock_guard lock(mutex);
      flag = value;
    }
    released.notify_all();
  }

  std::mutex mutex;
  std::condition_variable released;
  bool held = false;
  bool discardsHeld = false;
  std::optional<api::FolderPlan> planned;
  int plansMade = 0;
  std::vector<std::uint32_t> discardedIds;
  std::vector<std::uint32_t> compared;
};

// Two trees, a private Trash, and a shown folder window over them.
class FolderOperationsTest : public ::testing::Test {
 protected:
  TempDir left;
  TempDir right;
  TempDir data;  // XDG_DATA_HOME: the Trash lives here
  std::shared_ptr<HookedComparison> comparison;
  QPointer<FolderCompareWindow> window;
  FolderCompareViewController* vc = nullptr;
  FolderOperations* ops = nullptr;
  platform::testing::BeepCounter beeps;
  std::vector<QString> messages;  // the timed status messages, in order

  QString lastMessage() const { return messages.empty() ? QString() : messages.back(); }

  void SetUp() override {
    qputenv("XDG_DATA_HOME", QByteArray::fromStdString(data.root().string()));
    left.write("same.txt", "same\n");
    right.write("same.txt", "same\n");
    left.write("changed.txt", "left version\n");
    right.write("changed.txt", "right\n");
    left.write("new.txt", "ab");
    right.write("right-only.txt", "r\n");
    left.write("tree/a.txt", "a\n");
    left.write("tree/inner/b.txt", "bb\n");
    right.write("folder/x.txt", "x\n");
    right.write("folder/y.txt", "y\n");
    left.write("equal/e.txt", "e\n");
    right.write("equal/e.txt", "e\n");
  }
  void TearDown() override {
    if (comparison) {
      comparison->releasePlanning();
      comparison->releaseDiscards();
    }
    if (window) {
      window->setAttribute(Qt::WA_DeleteOnClose, false);
      delete window.data();
    }
    shell::AppSettings::setAutoRefresh(true);
    qunsetenv("XDG_DATA_HOME");
  }

  void open() {
    auto factory =
        [this](const std::string& l, const std::string& r,
               const api::FolderOptions& options) -> api::Result<client::FolderComparisonPtr> {
      auto made = client::EngineFolderComparison::create(l, r, options);
      if (!made) return std::unexpected(made.error());
      comparison = std::make_shared<HookedComparison>(*made);
      return comparison;
    };
    auto model = FolderCompareModel::create(left.root().string(), right.root().string(),
                                            api::defaultFolderOptions(), factory);
    ASSERT_TRUE(model.has_value());
    window = new FolderCompareWindow(std::move(*model));
    vc = window->content();
    // A timed message may be gone by the time a loaded machine looks.
    QObject::connect(vc, &FolderCompareViewController::transientStatusShown,
                     [this](const QString& text) { messages.push_back(text); });
    ops = FolderOperations::of(vc);
    window->show();
    ASSERT_TRUE(spinUntil([&] { return vc->model().summary().has_value() && !vc->isReloading(); }));
  }
  void rescan() {
    QCoro::Task<ScanOutcome> scanning = vc->scan();
    ASSERT_TRUE(spinUntil([&] { return !vc->isScanning() && !vc->isReloading(); }));
  }

  QModelIndex indexOf(const std::string& key) {
    FolderOutlineModel& model = vc->outlineModel();
    const QModelIndexList found =
        model.match(model.index(0, 0), FolderOutlineModel::KeyRole, QString::fromStdString(key), 1,
                    Qt::MatchExactly | Qt::MatchRecursive);
    return found.value(0);
  }
  void select(const std::vector<std::string>& keys) {
    QItemSelectionModel* selection = vc->outline()->selectionModel();
    selection->clearSelection();
    for (const std::string& key : keys) {
      const QModelIndex index = indexOf(key);
      ASSERT_TRUE(index.isValid()) << key;
      selection->select(index, QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
  }
  bool enabled(const char* action) {
    return ops->validate(QString::fromLatin1(action)).value_or(false);
  }

  // The newest sheet of the window, once there is one of that type.
  template <class T>
  T* waitForSheet() {
    T* found = nullptr;
    spinUntil([&] {
      const QList<QDialog*> sheets = platform::sheets(window);
      for (auto it = sheets.rbegin(); it != sheets.rend(); ++it) {
        if (auto* sheet = qobject_cast<T*>(*it); sheet && sheet->isVisible()) {
          found = sheet;
          return true;
        }
      }
      return false;
    });
    return found;
  }

  // Moves the selection to the Trash, confirms, and returns the prompt that
  // offers to delete for good what the Trash refused; null when none came.
  QMessageBox* trashUntilThePermanentDeletePrompt() {
    if (!ops->perform(QStringLiteral("moveToTrash"))) return nullptr;
    auto* sheet = waitForSheet<OperationConfirmSheet>();
    if (!sheet) return nullptr;
    sheet->confirmButton()->click();
    QMessageBox* prompt = nullptr;
    spinUntil([&] {
      prompt = waitForSheet<QMessageBox>();
      return prompt && prompt->text().contains(u"永久删除");
    });
    return prompt && prompt->text().contains(u"永久删除") ? prompt : nullptr;
  }
  bool waitForEnd() {
    return spinUntil(
        [&] { return !OperationRunner::current(vc) && !vc->isScanning() && !vc->isReloading(); });
  }
  static std::vector<std::string> rows(const OperationListView* list) {
    std::vector<std::string> texts;
    for (int i = 0; i < list->count(); ++i) texts.push_back(list->rowAt(i).text);
    return texts;
  }
};

TEST_F(FolderOperationsTest, SelectionAndActiveSideDecideWhatIsEnabled) {
  open();
  // Nothing selected: only what needs no items.
  EXPECT_FALSE(enabled("copyToRight"));
  EXPECT_FALSE(enabled("compareContents"));
  EXPECT_FALSE(enabled("moveToTrash"));
  EXPECT_TRUE(enabled("revealInFinder"));

  select({"right-only.txt"});
  EXPECT_TRUE(enabled("compareSelectedFiles"));
  EXPECT_TRUE(enabled("copyToLeft"));
  EXPECT_TRUE(enabled("moveToLeft"));
  EXPECT_FALSE(enabled("copyToRight"));
  EXPECT_FALSE(enabled("moveToTrash")) << "the left side is active and has no entry";
  ops->setActiveSide(api::Side::right);
  EXPECT_TRUE(enabled("moveToTrash"));
  // The main menu's side-bound items name the active side too; the others
  // keep the table's titles.
  const auto title = [&](const char* action) {
    return shell::CommandRouter::state(window, shell::Command{QString::fromLatin1(action), 0})
        .title;
  };
  EXPECT_EQ(title("moveToTrash"), QStringLiteral("移到废纸篓（右侧）"));
  EXPECT_EQ(title("revealInFinder"), QStringLiteral("在文件管理器中显示（右侧）"));
  EXPECT_EQ(title("copyToLeft"), std::nullopt);
  ops->setActiveSide(api::Side::left);
  EXPECT_EQ(title("renameItem"), QStringLiteral("重命名（左侧）…"));

  select({"tree/"});
  EXPECT_FALSE(enabled("compareSelectedFiles")) << "a folder opens no comparison";
  EXPECT_FALSE(enabled("compareContents")) << "the folder exists on one side only";
  select({"same.txt", "tree/"});
  EXPECT_TRUE(enabled("compareContents"));
  EXPECT_TRUE(enabled("copyToRight"));

  // The context menu: its items in order, side-bound titles, enabling.
  ops->setActiveSide(api::Side::left);
  select({"new.txt", "tree/"});
  std::unique_ptr<QMenu> menu(ops->makeContextMenu(nullptr));
  QStringList titles;
  for (QAction* action : menu->actions()) {
    titles << (action->isSeparator() ? QStringLiteral("—") : action->text());
  }
  EXPECT_EQ(titles.join(u'|'),
            QStringLiteral("打开对比|比较内容|—|复制到右侧|复制到左侧|移动到右侧|移动到左侧|—|"
                           "移到废纸篓（左侧）|重命名（左侧）…|新建文件夹（左侧）…|"
                           "修改时间戳（左侧）…|—|排除…|在文件管理器中显示（左侧）"));
  const auto find = [&](const char* name) { return menu->findChild<QAction*>(name); };
  EXPECT_TRUE(find("copyToRight")->isEnabled());
  EXPECT_FALSE(find("copyToLeft")->isEnabled()) << "nothing selected exists on the right";

  // A right-click outside the selection acts on the clicked row alone.
  ops->setClickedIndex(indexOf("right-only.txt"));
  EXPECT_TRUE(enabled("copyToLeft"));
  EXPECT_FALSE(enabled("copyToRight"));
  ops->setClickedIndex(QModelIndex());
  EXPECT_TRUE(enabled("copyToRight"));

  // The menu key opens the menu for the selection, wherever it points.
  const QPoint point = vc->outline()->visualRect(indexOf("right-only.txt")).center();
  QContextMenuEvent key(QContextMenuEvent::Keyboard, point, vc->outline()->mapToGlobal(point));
  QCoreApplication::sendEvent(vc->outline(), &key);
  QMenu* shown = nullptr;
  ASSERT_TRUE(spinUntil([&] {
    shown = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    return shown != nullptr;
  }));
  EXPECT_TRUE(shown->findChild<QAction*>("copyToRight")->isEnabled());
  EXPECT_FALSE(shown->findChild<QAction*>("copyToLeft")->isEnabled());
  // Chosen through the accessibility interface, an item closes the menu
  // (left open, it kept every key from the window) and runs.
  ASSERT_TRUE(platform::testing::pressMenuItem(shown, QStringLiteral("修改时间戳（左侧）…")));
  EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
  QDialog* touch = waitForSheet<QDialog>();
  ASSERT_NE(touch, nullptr);
  touch->reject();
  // The cancelled operation ends once its sheet is gone.
  ASSERT_TRUE(spinUntil([&] { return enabled("copyToRight"); }));

  // While an operation runs, nothing else starts.
  std::shared_ptr<OperationRunner> runner = OperationRunner::begin(vc, QStringLiteral("x"));
  ASSERT_TRUE(runner);
  EXPECT_FALSE(OperationRunner::begin(vc, QStringLiteral("y")));
  EXPECT_FALSE(enabled("copyToRight"));
  ops->perform(QStringLiteral("copyToRight"));
  EXPECT_EQ(beeps.beeps, 1);
  runner->end();
  EXPECT_TRUE(OperationRunner::begin(vc, QStringLiteral("z")));
}

TEST_F(FolderOperationsTest, ARightClickOutsideTheSelectionKeepsItAndServesTheClickedRow) {
  open();
  select({"same.txt", "new.txt"});
  FolderOutlineView* outline = vc->outline();
  const QPoint point = outline->visualRect(indexOf("right-only.txt").siblingAtColumn(4)).center();
  QTest::mousePress(outline->viewport(), Qt::RightButton, {}, point);
  QContextMenuEvent request(QContextMenuEvent::Mouse, point,
                            outline->viewport()->mapToGlobal(point));
  QCoreApplication::sendEvent(outline->viewport(), &request);
  QMenu* shown = nullptr;
  ASSERT_TRUE(spinUntil([&] {
    shown = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    return shown != nullptr;
  }));
  QTest::mouseRelease(outline->viewport(), Qt::RightButton, {}, point);
  EXPECT_EQ(vc->selectedItems().size(), 2U) << "the selection stays";
  EXPECT_EQ(ops->activeSide(), api::Side::right) << "the click was in the right name";
  EXPECT_TRUE(shown->findChild<QAction*>("copyToLeft")->isEnabled());
  EXPECT_FALSE(shown->findChild<QAction*>("copyToRight")->isEnabled()) << "the clicked row alone";
  EXPECT_EQ(shown->findChild<QAction*>("moveToTrash")->text(),
            QStringLiteral("移到废纸篓（右侧）"));
  shown->close();
}

TEST_F(FolderOperationsTest, CopyOfOneNewFileAsksNothing) {
  open();
  select({"new.txt"});
  ASSERT_TRUE(ops->perform(QStringLiteral("copyToRight")));
  ASSERT_TRUE(waitForEnd());
  EXPECT_EQ(readFile(right.root() / "new.txt"), "ab");
  EXPECT_EQ(lastMessage(), QStringLiteral("已复制到右侧：1 个文件，共 2 字节"));
  EXPECT_EQ(beeps.beeps, 0);
}

TEST_F(FolderOperationsTest, OverwritingCopyIsConfirmedAndCancelLeavesEverything) {
  open();
  for (const bool confirm : {false, true}) {
    select({"changed.txt", "tree/"});
    ASSERT_TRUE(ops->perform(QStringLiteral("copyToRight")));
    auto* sheet = waitForSheet<OperationConfirmSheet>();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->titleLabel()->accessibleName(), QStringLiteral("要复制到右侧吗？"));
    EXPECT_EQ(sheet->messageLabel()->text(),
              QStringLiteral("3 个文件、2 个文件夹，共 18 字节。\n"
                             "会覆盖右侧已有的 1 项（覆盖前的版本不保留）。"));
    EXPECT_EQ(sheet->confirmButton()->text(), QStringLiteral("复制"));
    ASSERT_NE(sheet->itemList(), nullptr);
    EXPECT_TRUE(sheet->itemList()->isExpanded()) << "an overwrite opens the list";
    EXPECT_EQ(rows(sheet->itemList()->list()).size(), 5U);
    if (confirm) {
      QTest::keyClick(sheet, Qt::Key_Return);
    } else {
      QTest::keyClick(sheet, Qt::Key_Escape);
    }
    ASSERT_TRUE(waitForEnd());
    if (!confirm) {
      EXPECT_EQ(readFile(right.root() / "changed.txt"), "right\n");
      EXPECT_FALSE(fs::exists(right.root() / "tree"));
      EXPECT_EQ(comparison->discarded.load(), 1) << "a declined plan is discarded";
    }
  }
  EXPECT_EQ(readFile(right.root() / "changed.txt"), "left version\n");
  EXPECT_EQ(readFile(right.root() / "tree/inner/b.txt"), "bb\n");
  EXPECT_EQ(lastMessage(), QStringLiteral("已复制到右侧：3 个文件、2 个文件夹，共 18 字节"));
}

TEST_F(FolderOperationsTest, MoveBothWaysLeavesTheSourcesInTheTrash) {
  open();
  select({"folder/"});
  ASSERT_TRUE(ops->perform(QStringLiteral("moveToLeft")));
  auto* sheet = waitForSheet<OperationConfirmSheet>();
  ASSERT_NE(sheet, nullptr);
  EXPECT_EQ(sheet->titleLabel()->accessibleName(), QStringLiteral("要移动到左侧吗？"));
  EXPECT_TRUE(sheet->messageLabel()->text().endsWith(
      QStringLiteral("复制完成后，右侧的原项目移到废纸篓。")));
  sheet->confirmButton()->click();
  ASSERT_TRUE(waitForEnd());
  EXPECT_EQ(readFile(left.root() / "folder/x.txt"), "x\n");
  EXPECT_FALSE(fs::exists(right.root() / "folder"));
  const fs::path trash = data.root() / "Trash";
  EXPECT_EQ(readFile(trash / "files/folder/x.txt"), "x\n");
  EXPECT_NE(
      readFile(trash / "info/folder.trashinfo").find("Path=" + (right.root() / "folder").string()),
      std::string::npos);

  // One new file to the right moves without a question.
  select({"new.txt"});
  ASSERT_TRUE(ops->perform(QStringLiteral("moveToRight")));
  ASSERT_TRUE(waitForEnd());
  EXPECT_EQ(readFile(right.root() / "new.txt"), "ab");
  EXPECT_FALSE(fs::exists(left.root() / "new.txt"));
  EXPECT_EQ(lastMessage(), QStringLiteral("已移动到右侧：1 个文件，共 2 字节"));
}

TEST_F(FolderOperationsTest, TrashAlwaysAsksAndNamesTheItem) {
  open();
  select({"changed.txt"});
  ops->setActiveSide(api::Side::right);
  ASSERT_TRUE(ops->perform(QStringLiteral("moveToTrash")));
  auto* sheet = waitForSheet<OperationConfirmSheet>();
  ASSERT_NE(sheet, nullptr);
  EXPECT_EQ(sheet->titleLabel()->accessibleName(),
            QStringLiteral("要将“changed.txt”移到废纸篓（右侧）吗？"));
  EXPECT_EQ(sheet->messageLabel()->text(), QStringLiteral("可以从废纸篓中恢复。"));
  EXPECT_EQ(sheet->itemList(), nullptr) << "one item needs no list";
  sheet->confirmButton()->click();
  ASSERT_TRUE(waitForEnd());
  EXPECT_TRUE(fs::exists(left.root() / "changed.txt"));
  EXPECT_FALSE(fs::exists(right.root() / "changed.txt"));
  EXPECT_EQ(readFile(data.root() / "Trash/files/changed.txt"), "right\n");
  EXPECT_EQ(lastMessage(), QStringLiteral("已将 1 项移到废纸篓（右侧）"));

  // Two items, one a folder: counted title, the folder line, the list.
  ops->setActiveSide(api::Side::left);
  select({"same.txt", "tree/"});
  ASSERT_TRUE(ops->perform(QStringLiteral("moveToTrash")));
  sheet = waitForSheet<OperationConfirmSheet>();
  ASSERT_NE(sheet, nullptr);
  EXPECT_EQ(sheet->titleLabel()->accessibleName(),
            QStringLiteral("要将 2 项移到废纸篓（左侧）吗？"));
  EXPECT_EQ(sheet->messageLabel()->text(),
            QStringLiteral("可以从废纸篓中恢复。文件夹连同其中的内容一起移动。"));
  ASSERT_NE(sheet->itemList(), nullptr);
  EXPECT_TRUE(sheet->itemList()->isExpanded());
  QTest::keyClick(sheet, Qt::Key_Escape);
  ASSERT_TRUE(waitForEnd());
  EXPECT_TRUE(fs::exists(left.root() / "tree/a.txt"));
}

// Items the Trash refuses and the user deletes for good are counted apart
// from those in the Trash: the status never says they can be recovered.
TEST_F(FolderOperationsTest, TheStatusOfATrashNamesWhatWasDeletedForGood) {
  struct Case {
    std::vector<std::string> chosen;
    const char* status;
    std::vector<std::string> inTrash;
  };
  // The Trash refuses every file directly in the left folder ending ".txt".
  const Case cases[] = {
      {{"same.txt", "changed.txt"}, "已永久删除 2 项（左侧）", {}},
      {{"new.txt", "tree/"}, "已将 1 项移到废纸篓，永久删除 1 项（左侧）", {"tree"}},
  };
  struct RefusingTrash {
    explicit RefusingTrash(const std::string& pattern) { api::setTestTrashUnsupported(pattern); }
    ~RefusingTrash() { api::setTestTrashUnsupported(std::nullopt); }
  } refusing(left.root().string() + "/*.txt");
  open();
  for (const Case& k : cases) {
    SCOPED_TRACE(k.status);
    select(k.chosen);
    QMessageBox* prompt = trashUntilThePermanentDeletePrompt();
    ASSERT_NE(prompt, nullptr);
    ASSERT_TRUE(platform::testing::clickButton(prompt, QStringLiteral("永久删除")));
    ASSERT_TRUE(waitForEnd());
    EXPECT_EQ(lastMessage(), QString::fromUtf8(k.status));
    for (const std::string& key : k.chosen) {
      EXPECT_FALSE(fs::exists(left.root() / key)) << key;
    }
    std::vector<std::string> trashed;
    if (fs::exists(data.root() / "Trash/files")) {
      for (const auto& entry : fs::directory_iterator(data.root() / "Trash/files"))
        trashed.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(trashed, k.inTrash);
  }
}

TEST_F(FolderOperationsTest, CompareContentsReloadsAndCopyOfEqualItemsSaysSo) {
  open();
  select({"same.txt", "changed.txt"});
  ASSERT_TRUE(ops->perform(QStringLiteral("compareContents")));
  ASSERT_TRUE(waitForEnd());
  EXPECT_EQ(lastMessage(), QStringLiteral("内容比较完成"));

  // A folder whose items are the same on both sides has nothing to copy.
  select({"equal/"});
  ASSERT_TRUE(ops->perform(QStringLiteral("copyToRight")));
  ASSERT_TRUE(waitForEnd());
  EXPECT_EQ(lastMessage(), QStringLiteral("所选项目在两侧已经相同，没有需要复制的内容"));
}

// Sets a file's modification time to `seconds` after the epoch.
void setTime(const fs::path& path, std::int64_t seconds) {
  const struct timespec times[2] = {{0, UTIME_OMIT}, {seconds, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// Pairs compared by content keep their results through every rescan the
// window makes while the criteria stay: the automatic refresh after its own
// copy, and after a change made outside. A pair written again with a new
// time shows its fresh status.
TEST_F(FolderOperationsTest, ContentResultsOutliveTheRescansOfTheWindow) {
  constexpr std::int64_t t = 1'577'836'800;
  // Equal contents ten seconds apart: different by the quick rule.
  for (const char* folder : {"a", "b"}) {
    const std::string rel = std::string(folder) + "/p.txt";
    left.write(rel, "same\n");
    right.write(rel, "same\n");
    setTime(left.root() / rel, t);
    setTime(right.root() / rel, t + 10);
  }
  left.write("a/x.txt", "x\n");
  shell::AppSettings::setAutoRefresh(true);
  open();
  std::size_t scans = 0;
  QObject::connect(vc, &FolderCompareViewController::scanEnded, [&] { ++scans; });
  // Nothing is left that would start a scan or change the rows.
  const auto quiet = [&] {
    const shell::AutoRefresh* monitor = vc->autoRefresh();
    return monitor != nullptr && !vc->isScanning() && !vc->isReloading() && !monitor->isPending() &&
           !monitor->isRunning() && !platform::fileWatchService().isWalking() &&
           !OperationRunner::current(vc);
  };
  ASSERT_TRUE(spinUntil(quiet));
  for (const char* folder : {"a/", "b/"}) vc->outline()->expand(indexOf(folder));
  const std::vector<std::string> keys = {"a/", "a/p.txt", "b/p.txt"};
  const auto glyphs = [&] {
    std::vector<std::string> shown;
    for (const std::string& key : keys) {
      const QModelIndex index = indexOf(key);
      shown.push_back(index.siblingAtColumn(static_cast<int>(FolderColumn::status))
                          .data(FolderOutlineModel::GlyphRole)
                          .toString()
                          .toStdString());
    }
    return shown;
  };
  ASSERT_TRUE(
      spinUntil([&] { return indexOf("a/p.txt").isValid() && indexOf("b/p.txt").isValid(); }));
  const std::string same = "=", differ = "≠";
  ASSERT_EQ(glyphs(), (std::vector{differ, differ, differ}));

  vc->outline()->selectAll();
  ASSERT_TRUE(ops->perform(QStringLiteral("compareContents")));
  ASSERT_TRUE(waitForEnd());
  ASSERT_EQ(glyphs(), (std::vector{differ, same, same})) << "a/x.txt is on the left only";

  const struct {
    const char* step;
    std::function<void()> change;
    std::vector<std::string> after;
  } steps[] = {
      {"a copy by the window",
       [&] {
         select({"a/x.txt"});
         ASSERT_TRUE(ops->perform(QStringLiteral("copyToRight")));
       },
       {same, same, same}},
      {"a change from outside", [&] { left.write("b/new.txt", "n\n"); }, {same, same, same}},
      {"a file written again with a new time",
       [&] {
         right.write("b/p.txt", "same\n");
         setTime(right.root() / "b/p.txt", t + 20);
       },
       {same, same, differ}},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.step);
    const std::size_t before = scans;
    step.change();
    // The automatic refresh rescans once the change is seen.
    ASSERT_TRUE(spinUntil([&] { return scans > before && quiet(); }));
    ASSERT_TRUE(spinUntil([&] { return indexOf("b/p.txt").isValid(); }));
    EXPECT_EQ(glyphs(), step.after);
  }
  EXPECT_EQ(readFile(right.root() / "a/x.txt"), "x\n");
}

TEST_F(FolderOperationsTest, ItemsGoneSinceTheScanAreReportedAsAChangedSelection) {
  // The tree changes behind the window's back: no automatic refresh may
  // notice it first.
  shell::AppSettings::setAutoRefresh(false);
  open();
  select({"new.txt"});
  fs::remove(left.root() / "new.txt");
  left.write("new.txt/inside.txt", "now a folder");
  // The engine's tree is rescanned; the outline still shows the old row.
  ASSERT_TRUE(comparison->inner->scan(nullptr, client::makeCancelToken()).has_value());
  ASSERT_TRUE(ops->perform(QStringLiteral("copyToRight")));
  QMessageBox* alert = waitForSheet<QMessageBox>();
  ASSERT_NE(alert, nullptr);
  EXPECT_EQ(alert->text(), QStringLiteral("无法复制"));
  EXPECT_EQ(alert->informativeText(),
            QStringLiteral("“new.txt”已经不在原来的位置（对比已刷新）。请取消后重新选择。"));
  alert->done(0);
  ASSERT_TRUE(waitForEnd());
  EXPECT_FALSE(fs::exists(right.root() / "new.txt"));
}

TEST_F(FolderOperationsTest, AnOperationAskedForDuringARescanRunsOnceTheRescanEnds) {
  open();
  select({"changed.txt"});
  ops->setActiveSide(api::Side::right);
  // As an automatic refresh does, at any moment.
  vc->startScan();
  ASSERT_TRUE(vc->isScanning());
  ASSERT_TRUE(ops->perform(QStringLiteral("moveToTrash")));
  auto* sheet = waitForSheet<OperationConfirmSheet>();
  ASSERT_NE(sheet, nullptr) << "the command waited for the rescan instead of being dropped";
  EXPECT_FALSE(vc->isScanning());
  EXPECT_EQ(sheet->titleLabel()->accessibleName(),
            QStringLiteral("要将“changed.txt”移到废纸篓（右侧）吗？"));
  EXPECT_EQ(beeps.beeps, 0);
  QTest::keyClick(sheet, Qt::Key_Escape);
  ASSERT_TRUE(waitForEnd());
  EXPECT_TRUE(fs::exists(right.root() / "changed.txt"));

  // One that cannot run on the shown rows is refused at once.
  select({"right-only.txt"});
  ops->setActiveSide(api::Side::left);
  vc->startScan();
  ASSERT_TRUE(ops->perform(QStringLiteral("moveToTrash")));
  EXPECT_EQ(beeps.beeps, 1);
  EXPECT_FALSE(vc->waitingInput()->holds());
  ASSERT_TRUE(waitForEnd());

  // One that can no longer run once the rescan is over says so with a beep:
  // its item went away on that side meanwhile.
  select({"same.txt"});
  ops->setActiveSide(api::Side::right);
  fs::remove(right.root() / "same.txt");
  vc->startScan();
  ASSERT_TRUE(ops->perform(QStringLiteral("moveToTrash")));
  EXPECT_TRUE(vc->waitingInput()->holds());
  ASSERT_TRUE(spinUntil([&] { return beeps.beeps == 2; }));
  EXPECT_FALSE(vc->waitingInput()->holds());
  EXPECT_TRUE(platform::sheets(window).isEmpty());
  EXPECT_TRUE(fs::exists(left.root() / "same.txt"));
}

// An execution that waits for its token, then reports itself cancelled.
api::Result<api::ExecOutcome> waitForCancel(std::uint32_t, std::span<const std::uint32_t>,
                                            std::span<const std::uint32_t>,
                                            std::shared_ptr<api::ProgressSink> progress,
                                            client::CancelTokenPtr cancel) {
  progress->progress(0, 10, "big.bin");
  while (!cancel->isCancelled()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  api::ExecOutcome outcome;
  outcome.cancelled = true;
  return outcome;
}

TEST_F(FolderOperationsTest, LongExecutionShowsProgressAndCancelEndsInTheResultSheet) {
  open();
  comparison->executeHook = waitForCancel;
  select({"new.txt"});
  ASSERT_TRUE(ops->perform(QStringLiteral("copyToRight")));
  auto* progress = waitForSheet<OperationProgressSheet>();
  ASSERT_NE(progress, nullptr);
  EXPECT_EQ(progress->windowTitle(), QStringLiteral("正在复制到右侧…"));
  ASSERT_TRUE(spinUntil([&] { return progress->currentLabel()->accessibleName() == u"big.bin"; }));
  EXPECT_EQ(progress->countsLabel()->text(), QStringLiteral("第 1 / 1 项 · 0 字节 / 2 字节"));
  progress->cancelButton()->click();
  EXPECT_FALSE(progress->cancelButton()->isEnabled());
  EXPECT_EQ(progress->cancelButton()->text(), QStringLiteral("正在取消…"));
  auto* result = waitForSheet<OperationResultSheet>();
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(result->titleLabel()->accessibleName(), QStringLiteral("已取消"));
  EXPECT_EQ(result->messageLabel()->text(), QStringLiteral("已取消，已完成的 0 项保留。"));
  EXPECT_EQ(result->warningIcon(), nullptr);
  QTest::keyClick(result, Qt::Key_Return);
  ASSERT_TRUE(waitForEnd());
}

// Planning that takes long shows in the status line as a scan does, with its
// spinner and the operation's title, and Escape or the line's cancel button
// stops it: the window is free again at once, the plan is discarded when it
// comes back, and no sheet follows.
TEST_F(FolderOperationsTest, SlowPlanningShowsInTheStatusLineAndCancelStopsIt) {
  // No rescan may take the status line meanwhile.
  shell::AppSettings::setAutoRefresh(false);
  open();
  ASSERT_TRUE(waitForEnd()) << "the first scan has ended";
  FolderStatusBar* bar = vc->statusBar();
  window->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window));
  struct Case {
    const char* action;
    bool escape;
    QString title;
  };
  const Case cases[] = {{"copyToRight", true, QStringLiteral("正在复制到右侧…")},
                        {"moveToRight", false, QStringLiteral("正在移动到右侧…")},
                        {"moveToTrash", true, QStringLiteral("正在移到废纸篓…")}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.action);
    const int started = comparison->plansStarted.load();
    comparison->holdPlanning();
    select({"changed.txt", "tree/"});
    ASSERT_TRUE(ops->perform(QString::fromLatin1(c.action)));
    ASSERT_TRUE(spinUntil([&] { return comparison->plansStarted.load() > started; }));
    ASSERT_TRUE(
        spinUntil([&] { return bar->progressShown() && bar->progressLabel()->text() == c.title; }));
    EXPECT_TRUE(
        shell::CommandRouter::state(window, shell::Command{QStringLiteral("cancelOperation"), 0})
            .enabled);
    EXPECT_TRUE(vc->hasOperation());
    if (c.escape) {
      QTest::keyClick(window, Qt::Key_Escape);
    } else {
      bar->cancelButton()->click();
    }
    EXPECT_FALSE(bar->progressShown());
    EXPECT_FALSE(vc->hasOperation()) << "a cancel frees the window at once";
    EXPECT_TRUE(enabled(c.action));
    comparison->releasePlanning();
    // The plan that comes back after the cancel goes, and the flow ends
    // there: no sheet, no alert.
    ASSERT_TRUE(spinUntil([&] { return comparison->discardedPlan(started + 1).has_value(); }));
    EXPECT_TRUE(platform::sheets(window).isEmpty());
  }
  EXPECT_EQ(comparison->plansOnTheMainThread.load(), 0);
  EXPECT_EQ(beeps.beeps, 0);
  EXPECT_EQ(readFile(right.root() / "changed.txt"), "right\n");
  EXPECT_TRUE(fs::exists(left.root() / "tree/a.txt"));
  // Unhindered, the same command asks as before, and the status line shows
  // no work while the sheet asks.
  select({"changed.txt", "tree/"});
  ASSERT_TRUE(ops->perform(QStringLiteral("copyToRight")));
  auto* sheet = waitForSheet<OperationConfirmSheet>();
  ASSERT_NE(sheet, nullptr);
  EXPECT_FALSE(bar->progressShown());
  QTest::keyClick(sheet, Qt::Key_Escape);
  ASSERT_TRUE(waitForEnd());
}

// A command called directly on rows it cannot act on beeps and starts
// nothing, whether the summary validation keeps is current or not (a context
// menu on another row leaves it stale).
TEST_F(FolderOperationsTest, ACommandThatCannotActOnTheRowsBeepsAndStartsNothing) {
  open();
  ASSERT_TRUE(waitForEnd());
  int expected = 0;
  for (const char* action : {"copyToRight", "moveToRight", "compareContents", "moveToTrash"}) {
    for (const bool current : {true, false}) {
      SCOPED_TRACE(::testing::Message() << action << (current ? " current" : " stale"));
      select({"right-only.txt"});
      EXPECT_FALSE(enabled(action));
      if (!current) {
        ops->setClickedIndex(indexOf("new.txt"));
        EXPECT_TRUE(enabled(action) || std::string_view(action) == "compareContents");
        ops->setClickedIndex(QModelIndex());
      }
      ASSERT_TRUE(ops->perform(QString::fromLatin1(action)));
      ASSERT_TRUE(spinUntil([&] { return beeps.beeps == expected + 1; }));
      ++expected;
      ASSERT_TRUE(waitForEnd());
      EXPECT_TRUE(platform::sheets(window).isEmpty());
      EXPECT_EQ(comparison->plansStarted.load(), 0);
    }
  }
  EXPECT_TRUE(fs::exists(right.root() / "right-only.txt"));
}

// What each command plans (synchronising too), read from the outline a few
// rows at a time, is what planning the chosen items in row order directly
// gives, for a table of selections: everything, a folder chosen after its own items, items left
// selected under a closed folder, a right-clicked row outside the
// selection, and more than 1000 items (planned by their node ids).
TEST_F(FolderOperationsTest, CommandsPlanTheChosenItemsInRowOrderHoweverTheyAreRead) {
  for (int i = 0; i < 1100; ++i) left.write(fmt::format("many/f{:04}.txt", i), "m\n");
  right.write("many/f0000.txt", "other\n");
  shell::AppSettings::setAutoRefresh(false);
  open();
  ASSERT_TRUE(waitForEnd()) << "the first scan has ended";
  ops->setPreparationPace(std::chrono::milliseconds(500), 97);
  bool expanded = false;
  QObject::connect(vc, &FolderCompareViewController::expansionEnded, [&] { expanded = true; });
  vc->startExpandingDifferences();
  ASSERT_TRUE(spinUntil([&] { return expanded; }));
  ASSERT_TRUE(indexOf("tree/inner/b.txt").isValid());

  QTreeView* outline = vc->outline();
  struct Selection {
    const char* name;
    std::function<void()> make;
  };
  const Selection selections[] = {
      {"everything", [&] { outline->selectAll(); }},
      {"a folder after its items",
       [&] {
         select({"tree/inner/b.txt", "tree/a.txt", "changed.txt", "tree/", "many/f0005.txt"});
       }},
      {"items under a closed folder",
       [&] {
         select({"tree/inner/b.txt", "new.txt", "tree/a.txt"});
         outline->collapse(indexOf("tree/"));
       }},
      {"a right-clicked row outside the selection",
       [&] {
         select({"same.txt"});
         ops->setClickedIndex(indexOf("tree/a.txt"));
       }},
      {"more than 1000 items",
       [&] {
         const QModelIndex first = indexOf("many/f0000.txt");
         const QModelIndex last = indexOf("many/f1099.txt");
         outline->selectionModel()->select(
             QItemSelection(first, last.siblingAtColumn(vc->outlineModel().columnCount() - 1)),
             QItemSelectionModel::ClearAndSelect);
       }},
  };
  const auto describe = [](const api::FolderPlan& plan) {
    std::vector<std::string> lines;
    for (const api::PlanItem& item : plan.items) {
      lines.push_back(fmt::format("{} {} {} {}", static_cast<int>(item.kind),
                                  static_cast<int>(item.side), item.relPath, item.overwrite));
    }
    for (const api::PlanSkip& skip : plan.skipped) lines.push_back("skipped " + skip.relPath);
    return lines;
  };
  struct Command {
    const char* action;
    api::Side side;  // the side the items must have
    std::function<api::Result<api::FolderPlan>(std::span<const std::uint32_t>)> plan;
  };
  const Command commands[] = {
      {"copyToRight", api::Side::left,
       [&](auto ids) { return comparison->inner->planCopy(ids, api::Side::left); }},
      {"moveToLeft", api::Side::right,
       [&](auto ids) { return comparison->inner->planMove(ids, api::Side::right); }},
      {"moveToTrash", api::Side::left,
       [&](auto ids) { return comparison->inner->planTrash(ids, api::Side::left); }},
  };
  // The chosen items' ids in row order, as the selection's items are
  // listed for the window.
  const auto chosenIds = [&](const std::function<bool(const api::FolderNode&)>& keep) {
    std::vector<std::uint32_t> ids;
    for (FolderItem* item : ops->effectiveItems()) {
      if (keep(item->node())) ids.push_back(item->node().id);
    }
    return ids;
  };
  int compared = 0;
  for (const Selection& selection : selections) {
    SCOPED_TRACE(selection.name);
    for (const Command& command : commands) {
      SCOPED_TRACE(command.action);
      selection.make();
      const std::vector<std::uint32_t> ids = chosenIds([&](const api::FolderNode& node) {
        return (command.side == api::Side::left ? node.left : node.right).has_value();
      });
      if (ids.empty()) continue;
      api::Result<api::FolderPlan> expected = command.plan(ids);
      ASSERT_TRUE(expected.has_value());
      comparison->inner->discardPlan(expected->id);
      // Planned by the command, held and then cancelled, so that it only
      // plans.
      const int started = comparison->plansStarted.load();
      comparison->holdPlanning();
      ASSERT_TRUE(ops->perform(QString::fromLatin1(command.action)));
      ASSERT_TRUE(spinUntil([&] { return comparison->plansStarted.load() > started; }));
      vc->cancelOperation();
      comparison->releasePlanning();
      std::optional<api::FolderPlan> planned;
      ASSERT_TRUE(spinUntil(
          [&] { return (planned = comparison->discardedPlan(started + 1)).has_value(); }));
      EXPECT_EQ(describe(*planned), describe(*expected));
      ++compared;
      ops->setClickedIndex(QModelIndex());
      ASSERT_TRUE(waitForEnd());
    }
    // Synchronising offers the selected rows (a right-clicked row aside)
    // as its scope, and plans them as planning them directly does.
    selection.make();
    ops->setClickedIndex(QModelIndex());
    std::vector<std::uint32_t> selectedIds;
    for (FolderItem* item : vc->selectedItems()) selectedIds.push_back(item->node().id);
    ASSERT_TRUE(ops->perform(QStringLiteral("synchronizeFolders")));
    auto* sync = waitForSheet<SyncPreviewSheet>();
    ASSERT_NE(sync, nullptr);
    EXPECT_EQ(sync->selectionScope()->text(),
              QStringLiteral("仅所选项（%1 项）").arg(selectedIds.size()));
    sync->selectionScope()->click();
    ASSERT_TRUE(spinUntil([&] { return !sync->isPlanning(); }));
    ASSERT_NE(sync->plan(), nullptr);
    api::Result<api::FolderPlan> expectedSync =
        comparison->inner->planSync(sync->mode(), selectedIds);
    ASSERT_TRUE(expectedSync.has_value());
    comparison->inner->discardPlan(expectedSync->id);
    EXPECT_EQ(describe(*sync->plan()), describe(*expectedSync));
    QTest::keyClick(sync, Qt::Key_Escape);
    ASSERT_TRUE(waitForEnd());
    // Compare contents compares the chosen pairs, in row order.
    selection.make();
    const std::vector<std::uint32_t> pairs =
        chosenIds([](const api::FolderNode& node) { return node.left && node.right; });
    ops->setClickedIndex(QModelIndex());
    if (pairs.empty()) continue;
    selection.make();
    ASSERT_TRUE(ops->perform(QStringLiteral("compareContents")));
    ops->setClickedIndex(QModelIndex());
    ASSERT_TRUE(waitForEnd());
    EXPECT_EQ(comparison->lastCompared(), pairs);
  }
  EXPECT_EQ(compared, 13) << "every selection with items on the command's side";
  EXPECT_EQ(comparison->plansOnTheMainThread.load(), 0);
  EXPECT_EQ(beeps.beeps, 0);
}

TEST_F(FolderOperationsTest, ClosingTheWindowAsksWhileExecutingAndWaitsForTheEnd) {
  open();
  comparison->executeHook = waitForCancel;
  select({"new.txt"});
  ASSERT_TRUE(ops->perform(QStringLiteral("copyToRight")));
  ASSERT_TRUE(spinUntil([&] {
    auto runner = OperationRunner::current(vc);
    return runner && runner->isExecuting();
  }));
  const auto prompt = [] {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      auto* box = qobject_cast<QMessageBox*>(widget);
      if (box && box->isVisible() && box->text().startsWith(u"要停止")) return box;
    }
    return static_cast<QMessageBox*>(nullptr);
  };
  // "继续运行" keeps both.
  EXPECT_FALSE(window->close());
  ASSERT_TRUE(spinUntil([&] { return prompt() != nullptr; }));
  EXPECT_EQ(prompt()->text(), QStringLiteral("要停止正在进行的文件夹操作并关闭窗口吗？"));
  EXPECT_TRUE(prompt()->informativeText().startsWith(QStringLiteral("正在复制到右侧…\n")));
  ASSERT_TRUE(platform::testing::clickButton(prompt(), QStringLiteral("继续运行")));
  ASSERT_TRUE(spinUntil([&] { return prompt() == nullptr; }));
  QTest::qWait(20);  // the answer reaches the closing flow on the next turn
  ASSERT_TRUE(OperationRunner::current(vc));
  EXPECT_TRUE(window->isVisible());
  // "停止并关闭" stops the execution; the window closes once it has ended.
  EXPECT_FALSE(window->close());
  ASSERT_TRUE(spinUntil([&] { return prompt() != nullptr; }));
  ASSERT_TRUE(platform::testing::clickButton(prompt(), QStringLiteral("停止并关闭")));
  ASSERT_TRUE(spinUntil([&] { return window.isNull() || !window->isVisible(); }));
  EXPECT_FALSE(fs::exists(right.root() / "new.txt"));
}

// The window manager's close of a window held by a sheet, which Qt drops,
// goes through the relay to the same close flow.
TEST_F(FolderOperationsTest, TheWindowManagersCloseUnderASheetReachesTheCloseFlow) {
  open();
  EXPECT_FALSE(platform::relayCloseRequest(window->windowHandle())) << "nothing holds it: Qt's";
  // Under the progress sheet of a running copy: the question, both answers.
  comparison->executeHook = waitForCancel;
  select({"new.txt"});
  ASSERT_TRUE(ops->perform(QStringLiteral("copyToRight")));
  ASSERT_NE(waitForSheet<OperationProgressSheet>(), nullptr);
  const auto prompt = [] {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      auto* box = qobject_cast<QMessageBox*>(widget);
      if (box && box->isVisible() && box->text().startsWith(u"要停止")) return box;
    }
    return static_cast<QMessageBox*>(nullptr);
  };
  ASSERT_TRUE(platform::relayCloseRequest(window->windowHandle()));
  ASSERT_TRUE(spinUntil([&] { return prompt() != nullptr; }));
  EXPECT_EQ(prompt()->text(), QStringLiteral("要停止正在进行的文件夹操作并关闭窗口吗？"));
  // A further request while the question is up changes nothing.
  EXPECT_TRUE(platform::relayCloseRequest(window->windowHandle()));
  ASSERT_TRUE(platform::testing::clickButton(prompt(), QStringLiteral("继续运行")));
  ASSERT_TRUE(spinUntil([&] { return prompt() == nullptr; }));
  ASSERT_TRUE(OperationRunner::current(vc));
  EXPECT_TRUE(window->isVisible());
  ASSERT_TRUE(platform::relayCloseRequest(window->windowHandle()));
  ASSERT_TRUE(spinUntil([&] { return prompt() != nullptr; }));
  ASSERT_TRUE(platform::testing::clickButton(prompt(), QStringLiteral("停止并关闭")));
  ASSERT_TRUE(spinUntil([&] { return window.isNull() || !window->isVisible(); }));
  EXPECT_FALSE(fs::exists(right.root() / "new.txt"));

  // Under the confirmation sheet: nothing runs yet, so the window closes
  // without a question.
  if (window) delete window.data();
  open();
  select({"folder/"});
  ASSERT_TRUE(ops->perform(QStringLiteral("moveToLeft")));
  ASSERT_NE(waitForSheet<OperationConfirmSheet>(), nullptr);
  ASSERT_TRUE(platform::relayCloseRequest(window->windowHandle()));
  ASSERT_TRUE(spinUntil([&] { return window.isNull() || !window->isVisible(); }));
  EXPECT_EQ(prompt(), nullptr);
  EXPECT_TRUE(fs::exists(right.root() / "folder/x.txt"));
}

TEST_F(FolderOperationsTest, DecliningThePermanentDeleteKeepsTheItems) {
  open();
  // The engine reports the item as one the Trash cannot take.
  comparison->executeHook = [this](std::uint32_t id, std::span<const std::uint32_t> selected,
                                   std::span<const std::uint32_t> permanent,
                                   std::shared_ptr<api::ProgressSink>, client::CancelTokenPtr) {
    EXPECT_TRUE(permanent.empty()) << "nothing is deleted without consent";
    comparison->inner->discardPlan(id);
    api::ExecOutcome outcome;
    api::FolderPlan followUp;
    followUp.id = 999;
    api::PlanItem item;
    item.id = 7;
    item.kind = api::ActionKind::trash;
    item.side = api::Side::left;
    item.relPath = "same.txt";
    followUp.items = {item};
    outcome.skipped = {
        api::ActionIssue{7, "same.txt", "no trash", api::IssueKind::trashUnavailable, {}}};
    outcome.needsPermanentDelete = outcome.skipped;
    outcome.permanentDeletePlan = followUp;
    (void)selected;
    return api::Result<api::ExecOutcome>(outcome);
  };
  select({"same.txt"});
  QMessageBox* prompt = trashUntilThePermanentDeletePrompt();
  ASSERT_NE(prompt, nullptr);
  EXPECT_EQ(prompt->text(),
            QStringLiteral("左侧的以下 1 项无法移到废纸篓（例如网络卷）。要永久删除吗？"));
  // Return answers cancel.
  QTest::keyClick(prompt, Qt::Key_Return);
  auto* result = waitForSheet<OperationResultSheet>();
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(result->titleLabel()->accessibleName(), QStringLiteral("无法移到废纸篓"));
  EXPECT_NE(result->warningIcon(), nullptr);
  ASSERT_NE(result->issueList(), nullptr);
  EXPECT_EQ(rows(result->issueList()->list()), (std::vector<std::string>{"same.txt", "same.txt"}));
  EXPECT_EQ(result->issueList()->list()->rowAt(1).detail, "没有永久删除，已保留");
  result->confirmButton()->click();
  ASSERT_TRUE(waitForEnd());
  EXPECT_TRUE(fs::exists(left.root() / "same.txt"));
}

TEST_F(FolderOperationsTest, RevealAsksTheDesktopForTheActiveSide) {
  struct Recorder final : platform::Desktop {
    QStringList* seen;
    explicit Recorder(QStringList* seen) : seen(seen) {}
    void reveal(const QStringList& paths) override { *seen = paths; }
  };
  QStringList seen;
  platform::Desktop::install(std::make_unique<Recorder>(&seen));
  open();
  ASSERT_TRUE(ops->perform(QStringLiteral("revealInFinder")));
  EXPECT_EQ(seen, QStringList{QString::fromStdString(left.root().string())});
  select({"same.txt", "right-only.txt"});
  ops->perform(QStringLiteral("revealInFinder"));
  EXPECT_EQ(seen, QStringList{QString::fromStdString((left.root() / "same.txt").string())});
  select({"right-only.txt"});
  seen.clear();
  ops->perform(QStringLiteral("revealInFinder"));
  EXPECT_TRUE(seen.isEmpty());
  EXPECT_EQ(beeps.beeps, 1);
  platform::Desktop::install(nullptr);
}

// What a symbol shows: how much of its square it leaves clear, and the
// colour of its ink (the most saturated of its inked pixels; a secondary
// symbol is drawn at half strength).
struct SymbolInk {
  double clear = 0;
  QColor strongest;
};
SymbolInk inkOf(const QPixmap& pixmap) {
  const QImage image = pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
  SymbolInk ink;
  int clear = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      const QColor c = image.pixelColor(x, y);
      if (c.alpha() < 16) {
        ++clear;
      } else if (c.alpha() > 96 &&
                 (!ink.strongest.isValid() || c.hsvSaturation() > ink.strongest.hsvSaturation())) {
        ink.strongest = c;
      }
    }
  }
  ink.clear = image.isNull() ? 0 : double(clear) / (image.width() * image.height());
  return ink;
}

// Every file below a root, with its contents, by relative path.
std::map<std::string, std::string> treeOf(const fs::path& root) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string rel = fs::relative(entry.path(), root).string();
    files[rel] = entry.is_directory() ? std::string("<dir>") : readFile(entry.path());
  }
  return files;
}

TEST_F(FolderOperationsTest, MirrorThroughThePreviewMakesTheRightSideEqual) {
  platform::installSettingsStore(std::make_unique<models::MemorySettingsStore>());
  platform::settingsStore().setValue("FolderSyncMode", models::JSONValue::string("x"));
  open();
  ASSERT_TRUE(ops->perform(QStringLiteral("synchronizeFolders")));
  auto* sheet = waitForSheet<SyncPreviewSheet>();
  ASSERT_NE(sheet, nullptr);
  EXPECT_EQ(sheet->mode(), api::SyncMode::updateLeftToRight) << "an unreadable stored mode";
  // A click on the mode already shown is stored as any click is.
  sheet->modeButton(0)->click();
  EXPECT_EQ(platform::settingsStore().value("FolderSyncMode")->intValue(), 0);
  EXPECT_FALSE(sheet->selectionScope()->isEnabled());
  ASSERT_TRUE(spinUntil([&] { return !sheet->isPlanning(); }));
  ASSERT_NE(sheet->preview(), nullptr);
  EXPECT_GT(sheet->preview()->items.size(), 0U) << "new items to copy in update mode";
  sheet->setMode(api::SyncMode::mirrorLeftToRight);
  EXPECT_EQ(platform::settingsStore().value("FolderSyncMode")->intValue(), 3);
  ASSERT_TRUE(spinUntil([&] { return !sheet->isPlanning(); }));
  // right-only.txt and folder/ go to the Trash.
  EXPECT_EQ(
      sheet->warning()->text(),
      QStringLiteral(
          "镜像会把右侧多出的 2 项移到废纸篓（可以从废纸篓恢复），并以另一侧为准覆盖不同的文件。"));
  // An orange warning triangle, not a filled square.
  const SymbolInk warning = inkOf(sheet->warningIcon()->pixmap());
  EXPECT_GT(warning.clear, 0.2);
  ASSERT_TRUE(warning.strongest.isValid());
  EXPECT_NEAR(warning.strongest.hsvHue(), QColor(255, 149, 0).hsvHue(), 8);
  models::SyncPreviewModel* preview = sheet->preview();
  ASSERT_NE(preview, nullptr);
  const int all = preview->selectedCount;
  EXPECT_EQ(sheet->summary()->text().toStdString(),
            fmt::format("已选 {} / {} 项 · 复制 {}", all, all, byteText(preview->totalBytes())));
  // Unticking the new folders unticks what goes into them; ticking the new
  // files again ticks the folders they need.
  SyncPreviewRows* rows = sheet->rows();
  const auto header = [&](const char16_t* title) {
    for (int r = 0; r < rows->rowCount(); ++r) {
      if (rows->data(rows->index(r), Qt::DisplayRole).toString().startsWith(title)) return r;
    }
    return -1;
  };
  ASSERT_GE(header(u"新建文件夹"), 0);
  rows->setData(rows->index(header(u"新建文件夹")), Qt::Unchecked, Qt::CheckStateRole);
  EXPECT_EQ(preview->selectedCount, all - 4) << "two folders and the two files inside them";
  EXPECT_EQ(rows->data(rows->index(header(u"复制（新增）")), Qt::CheckStateRole),
            QVariant(Qt::PartiallyChecked));
  rows->setData(rows->index(header(u"复制（新增）")), Qt::Checked, Qt::CheckStateRole);
  EXPECT_EQ(preview->selectedCount, all);
  sheet->confirmButton()->click();
  auto* result = waitForSheet<OperationResultSheet>();
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(result->titleLabel()->accessibleName(), QStringLiteral("同步完成"));
  EXPECT_EQ(result->warningIcon(), nullptr);
  result->confirmButton()->click();
  ASSERT_TRUE(waitForEnd());
  EXPECT_EQ(treeOf(left.root()), treeOf(right.root()));
  EXPECT_TRUE(fs::exists(data.root() / "Trash/files/right-only.txt"));
}

// A file of the target that is a link out of the target folder is not
// written through; the result says why in its own words.
TEST_F(FolderOperationsTest, AMirrorRefusingALinkOutOfTheTargetSaysSo) {
  platform::installSettingsStore(std::make_unique<models::MemorySettingsStore>());
  const fs::path outside = data.root() / "outside.txt";
  { std::ofstream(outside) << "not in the right folder\n"; }
  fs::remove(right.root() / "changed.txt");
  fs::create_symlink(outside, right.root() / "changed.txt");
  open();
  ASSERT_TRUE(ops->perform(QStringLiteral("synchronizeFolders")));
  auto* sheet = waitForSheet<SyncPreviewSheet>();
  ASSERT_NE(sheet, nullptr);
  sheet->setMode(api::SyncMode::mirrorLeftToRight);
  ASSERT_TRUE(spinUntil([&] { return !sheet->isPlanning() && sheet->preview() != nullptr; }));
  sheet->confirmButton()->click();
  auto* result = waitForSheet<OperationResultSheet>();
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(result->titleLabel()->accessibleName(), QStringLiteral("同步完成，但有问题"));
  EXPECT_TRUE(result->messageLabel()->text().contains(
      QStringLiteral("失败 1 项（目标链接指向目标文件夹之外）。")))
      << result->messageLabel()->text().toStdString();
  ASSERT_NE(result->issueList(), nullptr);
  ASSERT_EQ(result->issueList()->list()->count(), 1);
  EXPECT_EQ(result->issueList()->list()->rowAt(0).text, "changed.txt");
  EXPECT_EQ(result->issueList()->list()->rowAt(0).detail, "目标链接指向目标文件夹之外");
  result->confirmButton()->click();
  ASSERT_TRUE(waitForEnd());
  EXPECT_EQ(readFile(outside), "not in the right folder\n");
  EXPECT_TRUE(fs::is_symlink(right.root() / "changed.txt"));
}

// The modes and the scopes are two choices: a click on the chosen one of
// either keeps it chosen, stores the mode again and plans nothing.
TEST_F(FolderOperationsTest, AClickOnTheChosenModeOrScopeKeepsEveryChoice) {
  platform::installSettingsStore(std::make_unique<models::MemorySettingsStore>());
  open();
  ASSERT_TRUE(ops->perform(QStringLiteral("synchronizeFolders")));
  auto* sheet = waitForSheet<SyncPreviewSheet>();
  ASSERT_NE(sheet, nullptr);
  const auto chosen = [&] {
    std::vector<int> on;
    for (int i = 0; i < SyncPreviewSheet::kModes; ++i) {
      if (sheet->modeButton(i)->isChecked()) on.push_back(i);
    }
    return on;
  };
  const auto click = [](QAbstractButton* button) {
    QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(8, button->height() / 2));
  };
  for (int i = 0; i < SyncPreviewSheet::kModes; ++i) {
    SCOPED_TRACE(i);
    if (i > 0) click(sheet->modeButton(i));
    ASSERT_EQ(sheet->mode(), static_cast<api::SyncMode>(i));
    ASSERT_TRUE(spinUntil([&] { return !sheet->isPlanning(); }));
    const int plans = comparison->plansStarted;
    platform::settingsStore().setValue("FolderSyncMode", models::JSONValue::string("x"));
    click(sheet->modeButton(i));
    EXPECT_EQ(chosen(), std::vector<int>{i});
    EXPECT_EQ(platform::settingsStore().value("FolderSyncMode")->intValue(), i);
    EXPECT_TRUE(sheet->wholeScope()->isChecked());
    click(sheet->wholeScope());
    EXPECT_TRUE(sheet->wholeScope()->isChecked());
    EXPECT_FALSE(sheet->selectionScope()->isChecked());
    EXPECT_EQ(chosen(), std::vector<int>{i});
    EXPECT_FALSE(sheet->isPlanning());
    EXPECT_EQ(comparison->plansStarted, plans);
    ASSERT_NE(sheet->preview(), nullptr);
  }
  sheet->cancel();
  ASSERT_TRUE(waitForEnd());
}

// The text's middle line of a label or a radio button, in the sheet's
// coordinates: where its one line of text is drawn.
int textMiddle(const QWidget* widget, const QWidget* sheet) {
  QRect text = widget->contentsRect();
  if (const auto* button = qobject_cast<const QRadioButton*>(widget)) {
    QStyleOptionButton option;
    option.initFrom(button);
    option.text = button->text();
    text = button->style()->subElementRect(QStyle::SE_RadioButtonContents, &option, button);
  }
  return widget->mapTo(sheet, text.center()).y();
}

// Each caption of the sheet's options stands on the line of the first
// choice it names.
TEST_F(FolderOperationsTest, TheSyncOptionsCaptionsStandOnTheirChoicesLine) {
  platform::installSettingsStore(std::make_unique<models::MemorySettingsStore>());
  open();
  ASSERT_TRUE(ops->perform(QStringLiteral("synchronizeFolders")));
  auto* sheet = waitForSheet<SyncPreviewSheet>();
  ASSERT_NE(sheet, nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet));
  const auto labelWhere = [&](const std::function<bool(const QString&)>& is) -> QLabel* {
    for (QLabel* label : sheet->findChildren<QLabel*>()) {
      if (is(label->text())) return label;
    }
    return nullptr;
  };
  QLabel* criterion = labelWhere(
      [](const QString& text) { return text.startsWith(u'按') && text.endsWith(u"判断差异"); });
  const struct {
    const char* caption;
    QWidget* first;
  } rows[] = {
      {"方式：", sheet->modeButton(0)},
      {"范围：", sheet->wholeScope()},
      {"准则：", criterion},
  };
  int previous = -1;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.caption);
    QLabel* label =
        labelWhere([&](const QString& text) { return text == QString::fromUtf8(row.caption); });
    ASSERT_NE(label, nullptr);
    ASSERT_NE(row.first, nullptr);
    const int line = textMiddle(row.first, sheet);
    EXPECT_LE(std::abs(textMiddle(label, sheet) - line), 1)
        << "caption at " << textMiddle(label, sheet) << ", choice at " << line;
    EXPECT_GT(line, previous) << "the rows in order";
    previous = line;
  }
  sheet->cancel();
  ASSERT_TRUE(waitForEnd());
}

// Tab and Shift+Tab enter the modes and the scopes at the chosen button,
// however it was chosen, so a Space there keeps the choice.
TEST_F(FolderOperationsTest, TabIntoAChoiceFocusesTheChosenButtonAndSpaceKeepsIt) {
  platform::installSettingsStore(std::make_unique<models::MemorySettingsStore>());
  platform::settingsStore().setValue("FolderSyncMode", models::JSONValue::integer(2));
  open();
  select({"changed.txt"});  // so that the selection is a scope to choose
  ASSERT_TRUE(ops->perform(QStringLiteral("synchronizeFolders")));
  auto* sheet = waitForSheet<SyncPreviewSheet>();
  ASSERT_NE(sheet, nullptr);
  sheet->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(sheet));
  std::vector<QRadioButton*> modes;
  for (int i = 0; i < SyncPreviewSheet::kModes; ++i) modes.push_back(sheet->modeButton(i));
  const std::vector<QRadioButton*> scopes = {sheet->wholeScope(), sheet->selectionScope()};
  ASSERT_TRUE(sheet->selectionScope()->isEnabled());
  // From the list, key by key until a button of the choice has the focus.
  const auto tabInto = [&](const std::vector<QRadioButton*>& choice, Qt::Key key) {
    sheet->list()->setFocus(Qt::OtherFocusReason);
    for (int presses = 0; presses < 40; ++presses) {
      QTest::keyClick(QApplication::focusWidget(), key);
      for (QRadioButton* button : choice) {
        if (button == QApplication::focusWidget()) return button;
      }
    }
    return static_cast<QRadioButton*>(nullptr);
  };
  const struct {
    const char* how;
    std::function<void()> choose;
    QRadioButton* chosen;
  } cases[] = {
      {"the stored mode", [] {}, modes[2]},
      {"a mode chosen in code", [&] { sheet->setMode(api::SyncMode::mirrorLeftToRight); },
       modes[3]},
      {"a mode chosen by a screen reader", [&] { modes[1]->setChecked(true); }, modes[1]},
      {"the whole comparison, as the sheet opens", [] {}, scopes[0]},
      {"the selection chosen in code", [&] { sheet->setScopeSelected(true); }, scopes[1]},
      {"the whole comparison chosen by a screen reader", [&] { scopes[0]->setChecked(true); },
       scopes[0]},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    c.choose();
    const std::vector<QRadioButton*>& choice =
        std::ranges::find(modes, c.chosen) != modes.end() ? modes : scopes;
    const api::SyncMode mode = sheet->mode();
    ASSERT_TRUE(c.chosen->isChecked());
    for (const Qt::Key key : {Qt::Key_Tab, Qt::Key_Backtab}) {
      SCOPED_TRACE(key == Qt::Key_Tab ? "Tab" : "Shift+Tab");
      ASSERT_TRUE(spinUntil([&] { return !sheet->isPlanning(); }));
      EXPECT_EQ(tabInto(choice, key), c.chosen);
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
      EXPECT_EQ(sheet->mode(), mode);
      for (QRadioButton* button : choice) EXPECT_EQ(button->isChecked(), button == c.chosen);
    }
  }
  sheet->cancel();
  ASSERT_TRUE(waitForEnd());
}

TEST_F(FolderOperationsTest, APlanThePreviewDropsIsFreedWithItsModelByItsDiscardNotByTheClick) {
  platform::installSettingsStore(std::make_unique<models::MemorySettingsStore>());
  open();
  ASSERT_TRUE(ops->perform(QStringLiteral("synchronizeFolders")));
  auto* sheet = waitForSheet<SyncPreviewSheet>();
  ASSERT_NE(sheet, nullptr);
  ASSERT_TRUE(spinUntil([&] { return !sheet->isPlanning(); }));
  ASSERT_NE(sheet->preview(), nullptr);
  // A new mode, a new scope and Cancel each drop the plan shown, which
  // may hold hundreds of thousands of steps twice over (plan and model):
  // the discard task that ends it in the engine frees it too, so while
  // that task waits the plan is still there, and the click has returned.
  comparison->holdDiscards();
  const std::vector<std::pair<const char*, std::function<void()>>> drops = {
      {"mode", [&] { sheet->setMode(api::SyncMode::mirrorLeftToRight); }},
      {"mode again", [&] { sheet->modeButton(0)->click(); }},
      {"cancel", [&] { sheet->cancel(); }},
  };
  std::vector<std::weak_ptr<const SyncPreviewPlan>> dropped;
  for (const auto& [name, drop] : drops) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(spinUntil([&] { return !sheet->isPlanning(); }));
    std::weak_ptr<const SyncPreviewPlan> shown = sheet->planned();
    ASSERT_FALSE(shown.expired());
    drop();
    EXPECT_EQ(sheet->preview(), nullptr);
    EXPECT_FALSE(shown.expired()) << "freed by the click, on the main thread";
    dropped.push_back(shown);
  }
  comparison->releaseDiscards();
  EXPECT_TRUE(spinUntil([&] {
    return std::ranges::all_of(dropped, [](const auto& plan) { return plan.expired(); });
  }));
  EXPECT_EQ(comparison->discardsOnTheMainThread, 0);
  ASSERT_TRUE(waitForEnd());
}

TEST_F(FolderOperationsTest, ThePreviewListIsWorkedByKeysAndSaysWhatTicksTakeAlong) {
  platform::installSettingsStore(std::make_unique<models::MemorySettingsStore>());
  platform::settingsStore().setValue("FolderSyncMode", models::JSONValue::integer(2));
  open();
  ASSERT_TRUE(ops->perform(QStringLiteral("synchronizeFolders")));
  auto* sheet = waitForSheet<SyncPreviewSheet>();
  ASSERT_NE(sheet, nullptr);
  ASSERT_TRUE(spinUntil([&] { return !sheet->isPlanning(); }));
  EXPECT_FALSE(sheet->spinner()->isVisible());
  // Update modes: the information symbol, grey.
  const SymbolInk info = inkOf(sheet->warningIcon()->pixmap());
  EXPECT_GT(info.clear, 0.3);
  ASSERT_TRUE(info.strongest.isValid());
  EXPECT_LT(info.strongest.hsvSaturation(), 40);
  SyncPreviewRows* rows = sheet->rows();
  const auto texts = [&] {
    QStringList all;
    for (int r = 0; r < rows->rowCount(); ++r) {
      all << rows->index(r).data(Qt::AccessibleTextRole).toString();
    }
    return all;
  };
  const auto rowOf = [&](const QString& start) {
    const QStringList all = texts();
    for (int r = 0; r < all.size(); ++r) {
      if (all[r].trimmed().startsWith(start)) return r;
    }
    return -1;
  };
  // Two-way: each copy names the side it goes to.
  EXPECT_TRUE(texts().filter(QStringLiteral("→ 右侧")).size() > 0)
      << texts().join(u'|').toStdString();
  EXPECT_TRUE(texts().filter(QStringLiteral("← 左侧")).size() > 0);
  // A file in a new folder needs the folder first.
  const int inner = rowOf(QStringLiteral("tree/inner/b.txt"));
  ASSERT_GE(inner, 0) << texts().join(u'|').toStdString();
  EXPECT_TRUE(rows->index(inner)
                  .data(Qt::ToolTipRole)
                  .toString()
                  .contains(QStringLiteral("\n需要先完成：tree/inner")));

  // Space on the new folder "tree" unticks it and what goes into it.
  SyncPreviewListView* list = sheet->list();
  const int tree = rowOf(QStringLiteral("tree  "));
  ASSERT_GE(tree, 0) << texts().join(u'|').toStdString();
  list->selectionModel()->setCurrentIndex(rows->index(tree), QItemSelectionModel::ClearAndSelect);
  QTest::keyClick(list, Qt::Key_Space);
  EXPECT_EQ(rows->index(tree).data(Qt::CheckStateRole), QVariant(Qt::Unchecked));
  EXPECT_EQ(rows->index(inner).data(Qt::CheckStateRole), QVariant(Qt::Unchecked));
  EXPECT_TRUE(sheet->hint()->text().startsWith(QStringLiteral("另有 ")));
  EXPECT_TRUE(sheet->hint()->text().endsWith(
      QStringLiteral(" 项随之取消勾选（它们依赖所取消的项，例如文件夹里的内容）。")));
  // Space on the file ticks it again, with the folders it needs.
  list->selectionModel()->setCurrentIndex(rows->index(inner), QItemSelectionModel::ClearAndSelect);
  QTest::keyClick(list, Qt::Key_Space);
  EXPECT_EQ(rows->index(tree).data(Qt::CheckStateRole), QVariant(Qt::Checked));
  EXPECT_TRUE(sheet->hint()->text().endsWith(
      QStringLiteral(" 项随之勾选（所选项需要它们，例如上级文件夹）。")));

  // Left on an item folds its section and selects the header; Right unfolds.
  const int count = rows->rowCount();
  QTest::keyClick(list, Qt::Key_Left);
  EXPECT_LT(rows->rowCount(), count);
  const QModelIndex header = list->currentIndex();
  EXPECT_TRUE(list->selectionModel()->isSelected(header));
  EXPECT_EQ(header.data(SyncPreviewRows::KindRole).toInt(),
            int(models::SyncPreviewModel::Row::Kind::section));
  QTest::keyClick(list, Qt::Key_Right);
  EXPECT_EQ(rows->rowCount(), count);

  // One-way: no side; the spinner stands in while a new plan is made.
  sheet->setMode(api::SyncMode::updateLeftToRight);
  EXPECT_TRUE(sheet->spinner()->isVisible());
  ASSERT_TRUE(spinUntil([&] { return !sheet->isPlanning(); }));
  EXPECT_FALSE(sheet->spinner()->isVisible());
  EXPECT_TRUE(texts().filter(QStringLiteral("→ 右侧")).isEmpty());
  QTest::keyClick(sheet, Qt::Key_Escape);
  ASSERT_TRUE(waitForEnd());
}

TEST_F(FolderOperationsTest, RenameChecksTheNameInTheSheetAndRenamesOnTheActiveSide) {
  left.write("taken.txt", "t");
  ::symlink("nowhere", (left.root() / "dangling").c_str());
  open();
  select({"tree/", "new.txt"});
  ops->perform(QStringLiteral("renameItem"));
  EXPECT_EQ(beeps.beeps, 1) << "two items";
  select({"changed.txt"});
  ASSERT_TRUE(ops->perform(QStringLiteral("renameItem")));
  auto* sheet = waitForSheet<NameInputSheet>();
  ASSERT_NE(sheet, nullptr);
  EXPECT_EQ(sheet->titleLabel()->accessibleName(), QStringLiteral("重命名（左侧）"));
  ASSERT_TRUE(spinUntil([&] { return sheet->field()->hasSelectedText(); }));
  EXPECT_EQ(sheet->field()->selectedText(), QStringLiteral("changed")) << "the stem";
  EXPECT_FALSE(sheet->confirmButton()->isEnabled()) << "the name unchanged";
  const std::pair<const char*, const char*> names[] = {
      {"taken.txt", "这里已经有名为“taken.txt”的项目。"},
      {"dangling", "这里已经有名为“dangling”的项目。"},
      {"a/b", "“a/b”不能用作文件名。"},
      {"..", "“..”不能用作文件名。"},
      // Only another case: a different name on this volume, and free.
      {"CHANGED.txt", ""},
  };
  for (const auto& [name, problem] : names) {
    sheet->field()->setText(QString::fromUtf8(name));
    EXPECT_EQ(sheet->problem()->text(), QString::fromUtf8(problem)) << name;
    EXPECT_EQ(sheet->confirmButton()->isEnabled(), *problem == '\0') << name;
  }
  sheet->field()->setText(QStringLiteral("renamed.txt"));
  QTest::keyClick(sheet->field(), Qt::Key_Return);
  ASSERT_TRUE(waitForEnd());
  EXPECT_EQ(readFile(left.root() / "renamed.txt"), "left version\n");
  EXPECT_FALSE(fs::exists(left.root() / "changed.txt"));
  EXPECT_TRUE(fs::exists(right.root() / "changed.txt"));
  EXPECT_EQ(lastMessage(), QStringLiteral("已重命名为“renamed.txt”（左侧）"));
}

TEST_F(FolderOperationsTest, NewFolderTakesTheFirstFreeDefaultNameInTheChosenFolder) {
  right.mkdir("folder/未命名文件夹");
  right.mkdir("folder/未命名文件夹 2");
  open();
  select({"folder/"});
  ops->setActiveSide(api::Side::right);
  ASSERT_TRUE(ops->perform(QStringLiteral("newFolder")));
  auto* sheet = waitForSheet<NameInputSheet>();
  ASSERT_NE(sheet, nullptr);
  EXPECT_EQ(sheet->titleLabel()->accessibleName(), QStringLiteral("新建文件夹（右侧）"));
  EXPECT_EQ(sheet->messageLabel()->text(), QStringLiteral("在“folder”中新建文件夹："));
  EXPECT_EQ(sheet->field()->text(), QStringLiteral("未命名文件夹 3"));
  sheet->confirmButton()->click();
  ASSERT_TRUE(waitForEnd());
  EXPECT_TRUE(fs::is_directory(right.root() / "folder/未命名文件夹 3"));
  EXPECT_EQ(lastMessage(), QStringLiteral("已新建文件夹“未命名文件夹 3”（右侧）"));
}

TEST_F(FolderOperationsTest, TouchSetsTheChosenTimeOrTheOtherSidesTime) {
  const auto mtime = [](const fs::path& path) {
    struct stat info {};
    ::stat(path.c_str(), &info);
    return std::int64_t{info.st_mtim.tv_sec} * 1'000'000'000 + info.st_mtim.tv_nsec;
  };
  open();
  select({"changed.txt", "new.txt"});
  ASSERT_TRUE(ops->perform(QStringLiteral("touchItems")));
  auto* sheet = waitForSheet<TouchSheet>();
  ASSERT_NE(sheet, nullptr);
  EXPECT_EQ(sheet->titleLabel()->accessibleName(), QStringLiteral("修改 2 项的时间戳（左侧）"));
  EXPECT_EQ(sheet->match()->text(), QStringLiteral("与另一侧（右侧）一致（只改两侧都有的 1 项）"));
  EXPECT_EQ(sheet->width(), 440);
  // The time set is the time shown, to the second, with nothing hidden
  // behind it and no floating point in between.
  const QString format = sheet->picker()->displayFormat();
  for (int i = 0; i < 2; ++i) {
    if (i == 1) sheet->nowButton()->click();
    const QDateTime shown = QDateTime::fromString(sheet->picker()->text(), format);
    ASSERT_TRUE(shown.isValid()) << sheet->picker()->text().toStdString();
    EXPECT_EQ(sheet->chosenNanoseconds(), shown.toSecsSinceEpoch() * 1'000'000'000LL);
  }
  // Matching the other side leaves the picker and "现在" unused.
  sheet->match()->click();
  EXPECT_FALSE(sheet->picker()->isEnabled());
  EXPECT_FALSE(sheet->nowButton()->isEnabled());
  sheet->fixed()->click();
  EXPECT_TRUE(sheet->picker()->isEnabled());
  EXPECT_TRUE(sheet->nowButton()->isEnabled());
  sheet->picker()->setDateTime(QDateTime::fromMSecsSinceEpoch(1'500'000'000'500LL));
  sheet->confirmButton()->click();
  ASSERT_TRUE(waitForEnd());
  EXPECT_EQ(mtime(left.root() / "changed.txt"), 1'500'000'000'000'000'000LL);
  EXPECT_EQ(mtime(left.root() / "new.txt"), 1'500'000'000'000'000'000LL);
  EXPECT_EQ(lastMessage(), QStringLiteral("已修改 2 项的时间戳（左侧）"));

  select({"changed.txt", "new.txt"});
  ASSERT_TRUE(ops->perform(QStringLiteral("touchItems")));
  sheet = waitForSheet<TouchSheet>();
  ASSERT_NE(sheet, nullptr);
  sheet->match()->setChecked(true);
  sheet->confirmButton()->click();
  ASSERT_TRUE(waitForEnd());
  EXPECT_EQ(mtime(left.root() / "changed.txt"), mtime(right.root() / "changed.txt"));
  EXPECT_EQ(mtime(left.root() / "new.txt"), 1'500'000'000'000'000'000LL) << "no counterpart";
}

TEST_F(FolderOperationsTest, ExcludeAddsThePatternsAndRescans) {
  open();
  select({"tree/", "changed.txt"});
  ASSERT_TRUE(ops->perform(QStringLiteral("excludeItems")));
  auto* sheet = waitForSheet<ExcludeSheet>();
  ASSERT_NE(sheet, nullptr);
  ASSERT_EQ(sheet->rows().size(), 2U);
  sheet->rows()[1].popup->setCurrentIndex(1);  // *.txt
  sheet->confirmButton()->click();
  ASSERT_TRUE(spinUntil([&] { return lastMessage().startsWith(u"已排除"); }));
  EXPECT_EQ(lastMessage(), QStringLiteral("已排除：tree/、*.txt"));
  std::vector<std::string> expected = api::defaultFolderOptions().exclude;
  expected.insert(expected.end(), {"tree/", "*.txt"});
  EXPECT_EQ(vc->model().comparison()->options().exclude, expected) << "added at the end";
  EXPECT_FALSE(indexOf("changed.txt").isValid());
  EXPECT_FALSE(indexOf("tree/").isValid());
  EXPECT_TRUE(indexOf("folder/").isValid());
}

// Names that are not UTF-8, as old archives and other programs leave them.
struct ForeignName {
  std::string bytes;
  QString shown;
};
const ForeignName kBad = {"bad\xff\xfename.txt", QStringLiteral("bad\\xFF\\xFEname.txt")};
const ForeignName kLatin = {"caf\xe9.txt", QStringLiteral("caf\\xE9.txt")};
const ForeignName kLone = {"lone\x80.txt", QStringLiteral("lone\\x80.txt")};  // a continuation byte
const ForeignName kOverlong = {"over\xc0\xaf.txt", QStringLiteral("over\\xC0\\xAF.txt")};
const ForeignName kBeside = {"\xe4\xb8\x80\xff",
                             QStringLiteral("\u4E00\\xFF")};  // after valid UTF-8
const ForeignName kFolder = {"dir\xe9", QStringLiteral("dir\\xE9")};

class ForeignNamesTest : public FolderOperationsTest {
 protected:
  void SetUp() override {
    FolderOperationsTest::SetUp();
    for (const ForeignName* name : {&kBad, &kLatin, &kLone, &kOverlong, &kBeside}) {
      left.write(name->bytes, "left " + name->bytes);
    }
    right.write(kLatin.bytes, "right");
    left.write(kFolder.bytes + "/" + kLatin.bytes, "inner");
  }

  // The row whose name shows `shown` on either side.
  QModelIndex rowShowing(const QString& shown) {
    FolderOutlineModel& model = vc->outlineModel();
    for (const FolderColumn column : {FolderColumn::leftName, FolderColumn::rightName}) {
      const QModelIndexList found =
          model.match(model.index(0, static_cast<int>(column)), Qt::DisplayRole, shown, 1,
                      Qt::MatchExactly | Qt::MatchRecursive);
      if (!found.isEmpty()) return found.front().siblingAtColumn(0);
    }
    return {};
  }
  void selectShown(const std::vector<QString>& names) {
    QItemSelectionModel* selection = vc->outline()->selectionModel();
    selection->clearSelection();
    for (const QString& name : names) {
      const QModelIndex index = rowShowing(name);
      ASSERT_TRUE(index.isValid()) << name.toStdString();
      selection->select(index, QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
  }
  // Confirms the sheet an operation asks, if it asks one, and waits for
  // the end.
  void confirmIfAsked() {
    OperationConfirmSheet* sheet = nullptr;
    ASSERT_TRUE(spinUntil([&] {
      for (QDialog* shown : platform::sheets(window)) {
        if (auto* s = qobject_cast<OperationConfirmSheet*>(shown); s && s->isVisible()) sheet = s;
      }
      return sheet != nullptr || !OperationRunner::current(vc);
    }));
    if (sheet) {
      EXPECT_EQ(sheet->skippedList(), nullptr) << "nothing left out for its name";
      sheet->confirmButton()->click();
    }
    ASSERT_TRUE(waitForEnd());
  }
};

TEST_F(ForeignNamesTest, RowsShowTheBytesEscapedAndOpenTheFilesOnDisk) {
  open();
  const std::pair<const ForeignName*, api::ItemStatus> rows[] = {
      {&kBad, api::ItemStatus::leftOnly},    {&kLatin, api::ItemStatus::different},
      {&kLone, api::ItemStatus::leftOnly},   {&kOverlong, api::ItemStatus::leftOnly},
      {&kBeside, api::ItemStatus::leftOnly}, {&kFolder, api::ItemStatus::leftOnly},
  };
  for (const auto& [name, status] : rows) {
    const QModelIndex index = rowShowing(name->shown);
    ASSERT_TRUE(index.isValid()) << name->bytes;
    EXPECT_EQ(index.data(FolderOutlineModel::StatusRole).toInt(), static_cast<int>(status))
        << name->bytes;
  }
  const api::FolderSummary summary = *vc->model().summary();
  EXPECT_EQ(summary.counts.errors, 0U);

  // Return opens the pair by the files' own bytes.
  std::vector<std::pair<QString, QString>> opened;
  vc->openPair = [&](const QString& l, const QString& r) { opened.emplace_back(l, r); };
  vc->outline()->setFocus();
  selectShown({kLatin.shown});
  QTest::keyClick(vc->outline(), Qt::Key_Return);
  ASSERT_EQ(opened.size(), 1U);
  EXPECT_EQ(platform::pathBytes(opened[0].first).toStdString(),
            (left.root() / kLatin.bytes).string());
  EXPECT_EQ(platform::pathBytes(opened[0].second).toStdString(),
            (right.root() / kLatin.bytes).string());
  EXPECT_EQ(readFile(platform::pathBytes(opened[0].first).toStdString()), "left " + kLatin.bytes);

  // Inside a folder whose name is not UTF-8 too.
  vc->outline()->expand(rowShowing(kFolder.shown));
  ASSERT_TRUE(
      spinUntil([&] { return vc->outlineModel().rowCount(rowShowing(kFolder.shown)) > 0; }));
  const QModelIndex inner = vc->outlineModel().index(0, 0, rowShowing(kFolder.shown));
  ASSERT_TRUE(inner.isValid());
  EXPECT_EQ(inner.data(Qt::DisplayRole).toString(), kLatin.shown);
  vc->outline()->selectionModel()->select(
      inner, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  QTest::keyClick(vc->outline(), Qt::Key_Return);
  ASSERT_EQ(opened.size(), 2U);
  EXPECT_EQ(platform::pathBytes(opened[1].first).toStdString(),
            (left.root() / kFolder.bytes / kLatin.bytes).string());
  EXPECT_EQ(opened[1].second, QStringLiteral("/dev/null"));
  EXPECT_EQ(beeps.beeps, 0);
}

// A name holding the four characters "\xE9" is not the name holding the
// byte: its row shows the backslash doubled, so a left-only and a
// right-only row of the two never look alike.
TEST_F(ForeignNamesTest, ANameSpellingAnEscapeShowsApartFromTheByte) {
  right.write("lone\\x80.txt", "spelled out");
  right.write("C:\\x\\y.txt", "windows-style");
  open();
  const std::pair<QString, api::ItemStatus> rows[] = {
      {kLone.shown, api::ItemStatus::leftOnly},
      {QStringLiteral("lone\\\\x80.txt"), api::ItemStatus::rightOnly},
      {kLatin.shown, api::ItemStatus::different},
      // Only the backslash that would start an escape is doubled.
      {QStringLiteral("C:\\\\x\\y.txt"), api::ItemStatus::rightOnly},
  };
  for (const auto& [shown, status] : rows) {
    const QModelIndex index = rowShowing(shown);
    ASSERT_TRUE(index.isValid()) << shown.toStdString();
    EXPECT_EQ(index.data(FolderOutlineModel::StatusRole).toInt(), static_cast<int>(status))
        << shown.toStdString();
  }
}

TEST_F(ForeignNamesTest, CopyMoveRenameAndTrashActOnTheBytesOnDisk) {
  open();
  // Copy, nothing skipped.
  selectShown({kBad.shown, kOverlong.shown, kFolder.shown});
  ASSERT_TRUE(ops->perform(QStringLiteral("copyToRight")));
  confirmIfAsked();
  for (const ForeignName* name : {&kBad, &kOverlong}) {
    EXPECT_EQ(readFile(right.root() / name->bytes), "left " + name->bytes) << name->bytes;
  }
  EXPECT_EQ(readFile(right.root() / kFolder.bytes / kLatin.bytes), "inner");
  EXPECT_EQ(beeps.beeps, 0);

  // Move: copied, then the source to the Trash.
  selectShown({kLone.shown});
  ASSERT_TRUE(ops->perform(QStringLiteral("moveToRight")));
  confirmIfAsked();
  EXPECT_EQ(readFile(right.root() / kLone.bytes), "left " + kLone.bytes);
  EXPECT_FALSE(fs::exists(left.root() / kLone.bytes));

  // Trash, named escaped in the question; the Trash keeps the bytes and its
  // record percent-encodes them.
  selectShown({kLatin.shown});
  ops->setActiveSide(api::Side::right);
  ASSERT_TRUE(ops->perform(QStringLiteral("moveToTrash")));
  auto* sheet = waitForSheet<OperationConfirmSheet>();
  ASSERT_NE(sheet, nullptr);
  EXPECT_EQ(sheet->titleLabel()->accessibleName(),
            QStringLiteral("要将“caf\\xE9.txt”移到废纸篓（右侧）吗？"));
  sheet->confirmButton()->click();
  ASSERT_TRUE(waitForEnd());
  EXPECT_FALSE(fs::exists(right.root() / kLatin.bytes));
  EXPECT_TRUE(fs::exists(left.root() / kLatin.bytes));
  const fs::path trash = data.root() / "Trash";
  EXPECT_EQ(readFile(trash / "files" / kLatin.bytes), "right");
  const std::string info = readFile(trash / "info" / (kLatin.bytes + ".trashinfo"));
  EXPECT_NE(info.find("/caf%E9.txt\n"), std::string::npos) << info;

  // Rename: the sheet shows the name escaped and renames the file it names.
  ops->setActiveSide(api::Side::left);
  selectShown({kBeside.shown});
  ASSERT_TRUE(ops->perform(QStringLiteral("renameItem")));
  auto* rename = waitForSheet<NameInputSheet>();
  ASSERT_NE(rename, nullptr);
  EXPECT_EQ(rename->field()->text(), kBeside.shown);
  rename->field()->setText(QStringLiteral("renamed.txt"));
  QTest::keyClick(rename->field(), Qt::Key_Return);
  ASSERT_TRUE(waitForEnd());
  EXPECT_EQ(readFile(left.root() / "renamed.txt"), "left " + kBeside.bytes);
  EXPECT_FALSE(fs::exists(left.root() / kBeside.bytes));
  EXPECT_EQ(beeps.beeps, 0);
}

TEST_F(ForeignNamesTest, ExcludedByTheirShownNamesTheyLeaveTheComparison) {
  open();
  selectShown({kBad.shown, kFolder.shown});
  ASSERT_TRUE(ops->perform(QStringLiteral("excludeItems")));
  auto* sheet = waitForSheet<ExcludeSheet>();
  ASSERT_NE(sheet, nullptr);
  ASSERT_EQ(sheet->rows().size(), 2U);
  sheet->confirmButton()->click();
  ASSERT_TRUE(spinUntil([&] { return lastMessage().startsWith(u"已排除"); }));
  ASSERT_TRUE(waitForEnd());
  EXPECT_FALSE(rowShowing(kBad.shown).isValid());
  EXPECT_FALSE(rowShowing(kFolder.shown).isValid());
  EXPECT_TRUE(rowShowing(kLatin.shown).isValid());
}

TEST_F(ForeignNamesTest, AMirrorListsThemEscapedAndCopiesAndTrashesThemByteExact) {
  right.write("old\xfe.txt", "right only");
  platform::installSettingsStore(std::make_unique<models::MemorySettingsStore>());
  platform::settingsStore().setValue("FolderSyncMode", models::JSONValue::integer(3));
  open();
  ASSERT_TRUE(ops->perform(QStringLiteral("synchronizeFolders")));
  auto* sheet = waitForSheet<SyncPreviewSheet>();
  ASSERT_NE(sheet, nullptr);
  ASSERT_EQ(sheet->mode(), api::SyncMode::mirrorLeftToRight);
  ASSERT_TRUE(spinUntil([&] { return !sheet->isPlanning(); }));
  ASSERT_NE(sheet->preview(), nullptr);
  QStringList listed;
  for (int r = 0; r < sheet->rows()->rowCount(); ++r) {
    listed << sheet->rows()->index(r).data(Qt::DisplayRole).toString();
  }
  for (const QString& shown : {kBad.shown, kLatin.shown, kLone.shown, kOverlong.shown,
                               kBeside.shown, QStringLiteral("old\\xFE.txt")}) {
    EXPECT_TRUE(listed.contains(shown))
        << shown.toStdString() << " in " << listed.join(u'|').toStdString();
  }
  EXPECT_TRUE(sheet->preview()->skipped.empty());
  sheet->confirmButton()->click();
  auto* result = waitForSheet<OperationResultSheet>();
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(result->titleLabel()->accessibleName(), QStringLiteral("同步完成"));
  result->confirmButton()->click();
  ASSERT_TRUE(waitForEnd());
  EXPECT_EQ(treeOf(left.root()), treeOf(right.root()));
  EXPECT_EQ(readFile(right.root() / kBad.bytes), "left " + kBad.bytes);
  EXPECT_EQ(readFile(data.root() / "Trash/files/old\xfe.txt"), "right only");
}

// While the synchronisation preview's plan is being made (seconds for a
// tree of a few hundred thousand items), the window answers as usual: its
// menu bar is revalidated (saving the session asks the application for the
// window's session descriptor), the descriptor is built, a folder opens in
// the outline and the status line follows the selection, none of them
// waiting for the plan.
TEST_F(FolderOperationsTest, TheWindowAnswersWhileThePreviewsPlanIsBeingMade) {
  platform::installSettingsStore(std::make_unique<models::MemorySettingsStore>());
  shell::MainMenu menus({});
  QTemporaryDir stores;
  shell::AppDelegate delegate{shell::LaunchArguments{true, {}}};
  delegate.setStores(
      std::make_unique<models::SessionStore>(stores.filePath("sessions.json").toStdString(),
                                             api::defaultFolderOptions()),
      std::make_unique<models::RecentComparisons>(platform::settingsStore()));
  shell::CommandRouter::setApplicationResponder(&delegate);
  const auto noResponder =
      qScopeGuard([] { shell::CommandRouter::setApplicationResponder(nullptr); });
  // The window goes before the menus and the application's responder do.
  const auto closeFirst = qScopeGuard([this] {
    if (comparison) comparison->releasePlanning();
    if (window) {
      window->setAttribute(Qt::WA_DeleteOnClose, false);
      delete window.data();
    }
  });
  open();
  auto* bar = window->findChild<QMenuBar*>();
  ASSERT_NE(bar, nullptr);
  QAction* save = nullptr;
  for (QAction* action : bar->findChildren<QAction*>()) {
    const auto command = shell::MainMenu::commandOf(action);
    if (command && command->action == QLatin1String("saveSession")) save = action;
  }
  ASSERT_NE(save, nullptr);
  delegate.present(window, std::nullopt);
  menus.refresh(window);
  EXPECT_TRUE(save->isEnabled()) << "the window in front has a session to save";

  auto* engine = dynamic_cast<client::EngineFolderComparison*>(comparison->inner.get());
  ASSERT_NE(engine, nullptr);
  api::testing::PlanningLatch latch(*engine->engineObject());
  ASSERT_TRUE(ops->perform(QStringLiteral("synchronizeFolders")));
  auto* sheet = waitForSheet<SyncPreviewSheet>();
  ASSERT_NE(sheet, nullptr);
  ASSERT_TRUE(spinUntil([&] { return latch.held(); }));

  // Each of these would wait on the main thread until the plan gave up.
  menus.refresh(window);
  EXPECT_FALSE(save->isEnabled()) << "a sheet is up";
  const std::optional<models::SessionDescriptor> descriptor = window->sessionDescriptor();
  ASSERT_TRUE(descriptor && descriptor->folder);
  EXPECT_EQ(descriptor->folder->options(), api::defaultFolderOptions());
  const QModelIndex tree = indexOf("tree/");
  ASSERT_TRUE(tree.isValid());
  vc->outline()->expand(tree);
  EXPECT_EQ(vc->outlineModel().rowCount(tree), 2);
  select({"new.txt"});
  EXPECT_TRUE(vc->infoText().startsWith(QStringLiteral("已选 1 项")))
      << vc->infoText().toStdString();
  EXPECT_FALSE(latch.gaveUp()) << "the main thread waited for the plan";
  EXPECT_TRUE(sheet->isPlanning());

  latch.release();
  ASSERT_TRUE(spinUntil([&] { return !sheet->isPlanning(); }));
  EXPECT_FALSE(latch.gaveUp());
  ASSERT_NE(sheet->preview(), nullptr);
  sheet->cancel();
  ASSERT_TRUE(waitForEnd());
}

// After a copy the engine reads the touched items from the disk again
// before the window shows the new tree; meanwhile the window still opens a
// pair with Return (which asks the engine for the files' paths), builds its
// session descriptor and follows the selection in its status line.
TEST_F(FolderOperationsTest, TheWindowAnswersWhileTheTreeIsRefreshedAfterACopy) {
  left.write("equal/more/m.txt", "m\n");
  open();
  std::vector<std::pair<QString, QString>> opened;
  vc->openPair = [&](const QString& l, const QString& r) { opened.emplace_back(l, r); };
  auto* engine = dynamic_cast<client::EngineFolderComparison*>(comparison->inner.get());
  ASSERT_NE(engine, nullptr);
  api::testing::RefreshLatch latch(*engine->engineObject());
  vc->outline()->expand(indexOf("equal/"));
  ASSERT_TRUE(spinUntil([&] { return indexOf("equal/more/").isValid(); }));
  select({"equal/more/"});
  // A new folder goes across without a question.
  ASSERT_TRUE(ops->perform(QStringLiteral("copyToRight")));
  ASSERT_TRUE(spinUntil([&] { return latch.held(); }));

  // Each of these would wait on the main thread until the refresh gave up.
  vc->outline()->setFocus();
  select({"changed.txt"});
  QTest::keyClick(vc->outline(), Qt::Key_Return);
  ASSERT_EQ(opened.size(), 1U);
  EXPECT_EQ(platform::pathBytes(opened[0].second).toStdString(),
            (right.root() / "changed.txt").string());
  const std::optional<models::SessionDescriptor> descriptor = window->sessionDescriptor();
  ASSERT_TRUE(descriptor && descriptor->folder);
  EXPECT_TRUE(vc->infoText().startsWith(QStringLiteral("已选 1 项")))
      << vc->infoText().toStdString();
  EXPECT_FALSE(latch.gaveUp()) << "the main thread waited for the refresh";

  latch.release();
  ASSERT_TRUE(waitForEnd());
  EXPECT_FALSE(latch.gaveUp());
  EXPECT_EQ(readFile(right.root() / "equal/more/m.txt"), "m\n");
}

}  // namespace
}  // namespace tarvel::folder::ops
