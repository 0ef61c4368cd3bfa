// The folder window offscreen over real trees: the first scan with its
// placeholder and counts, cancelling with Escape, filters, expanding all
// differences (checked against trv's folder report and diff -rq on the
// same trees), a rescan that keeps expansion, selection and the top row, a
// failed refresh that keeps the last result, and pairs opened through the
// router's hook.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

#include <QAccessibleActionInterface>
#include <QCheckBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "app/engine-client/folder_objects.h"
#include "app/engine-client/main_queue.h"
#include "app/folder/folder_compare_window.h"
#include "app/folder/folder_opener.h"
#include "app/folder/folder_outline_model.h"
#include "app/folder/folder_outline_view.h"
#include "app/folder/folder_rules_editor.h"
#include "app/folder/folder_rules_form.h"
#include "app/folder/folder_status_bar.h"
#include "app/folder/operations/folder_operations.h"
#include "app/folder/operations/sync_preview_sheet.h"
#include "app/folder/tests/folder_test_support.h"
#include "app/models/folder/node_ref.h"
#include "app/platform/appearance.h"
#include "app/platform/beep.h"
#include "app/platform/file_names.h"
#include "app/platform/file_watch.h"
#include "app/platform/notifier.h"
#include "app/platform/sheet.h"
#include "app/platform/testing/window_test_support.h"
#include "app/shell/app_settings.h"
#include "app/shell/auto_refresh.h"
#include "app/views/file_drop_view.h"
#include "app/views/internal/wrapping_label.h"
#include "app/views/path_bar.h"
#include "app/views/symbol_icon.h"
#include "app/views/theme.h"
#include "app/views/waiting_input.h"
#include "engine-interface/api/folder_comparison.h"

namespace tarvel::folder {
namespace {

using testing::spinUntil;
using testing::SpyComparison;
using testing::TempDir;

// Differing files differ in size, so the quick criteria and a byte
// comparison agree.
struct Trees {
  TempDir left;
  TempDir right;
  Trees() {
    left.write("same.txt", "same\n");
    right.write("same.txt", "same\n");
    left.write("changed.txt", "one\n");
    right.write("changed.txt", "one two\n");
    left.write("left.txt", "l\n");
    right.write("right.txt", "r\n");
    left.write("equal/a.txt", "a\n");
    right.write("equal/a.txt", "a\n");
    left.write("sub/same.txt", "s\n");
    right.write("sub/same.txt", "s\n");
    left.write("sub/deep/x.txt", "x\n");
    right.write("sub/deep/x.txt", "xyz\n");
    right.write("sub/deep/new.txt", "n\n");
    left.write("only/a.txt", "a\n");
    left.write("only/inner/b.txt", "b\n");
    for (int i = 0; i < 40; ++i) {
      const std::string name = "many/f" + std::to_string(100 + i) + ".txt";
      left.write(name, "same\n");
      right.write(name, i % 10 == 0 ? "changed!\n" : "same\n");
    }
  }
};

struct Window {
  std::unique_ptr<FolderCompareWindow> window;
  FolderCompareViewController* content = nullptr;
  std::vector<ScanOutcome> outcomes;

  explicit Window(FolderCompareWindow* made) : window(made), content(made->content()) {
    // Scans are counted: only the tests that want automatic refresh have it.
    shell::AppSettings::setAutoRefresh(false);
    QObject::connect(content, &FolderCompareViewController::scanEnded,
                     [this](ScanOutcome outcome) { outcomes.push_back(outcome); });
  }
  static Window open(const Trees& trees) {
    api::FolderOptions options = api::defaultFolderOptions();
    options.showHidden = true;
    auto made = makeFolderWindow(QString::fromStdString(trees.left.root()),
                                 QString::fromStdString(trees.right.root()), options, std::nullopt);
    EXPECT_TRUE(made.has_value());
    return Window(*made);
  }
  bool waitForScans(std::size_t count) {
    return spinUntil([&] { return outcomes.size() >= count; });
  }
  // A filter given now may wait its turn behind the window's work: waits
  // until it is the one in force and its tree is in.
  bool waitForFilter(api::DisplayFilter filter) {
    return spinUntil([&] {
      return content->model().filter() == filter && !content->isReloading() &&
             !content->waitingInput()->holds();
    });
  }
  FolderOutlineView* outline() const { return content->outline(); }
  FolderOutlineModel& outlineModel() const { return content->outlineModel(); }

  // Every shown row (under open folders), depth first: key and status.
  std::vector<std::pair<std::string, api::ItemStatus>> shownRows() const {
    std::vector<std::pair<std::string, api::ItemStatus>> rows;
    std::vector<QModelIndex> stack;
    const auto pushChildren = [&](const QModelIndex& parent) {
      for (int row = outlineModel().rowCount(parent) - 1; row >= 0; --row) {
        stack.push_back(outlineModel().index(row, 0, parent));
      }
    };
    pushChildren({});
    while (!stack.empty()) {
      QModelIndex index = stack.back();
      stack.pop_back();
      FolderItem* item = outlineModel().item(index);
      rows.emplace_back(item->key(), item->node().status);
      if (outline()->isExpanded(index)) pushChildren(index);
    }
    return rows;
  }
};

QString trvPath() {
  QString trv = qEnvironmentVariable("TARVEL_TRV");
#ifdef TARVEL_TRV_PATH
  if (trv.isEmpty()) trv = QStringLiteral(TARVEL_TRV_PATH);
#endif
  return trv;
}

QString runProgram(const QString& program, const QStringList& arguments) {
  QProcess process;
  process.start(program, arguments);
  process.waitForFinished(60'000);
  return QString::fromUtf8(process.readAllStandardOutput());
}

// trv's folder report: every item that is not the same, as "<mark> <key>".
std::set<std::string> trvReport(const QString& trv, const QStringList& arguments) {
  std::set<std::string> fromTrv;
  std::vector<std::string> folders;
  for (const QString& line : runProgram(trv, arguments).split('\n')) {
    static const QRegularExpression item("^(<|>|≠|!|~) ( *)(\\S.*?)(  .*)?$");
    auto m = item.match(line);
    if (!m.hasMatch() || line.startsWith("---") || line.startsWith("+++")) continue;
    const std::size_t depth = m.captured(2).size() / 2;
    folders.resize(depth);
    std::string path;
    for (const std::string& folder : folders) path += folder;
    const std::string name = m.captured(3).toStdString();
    path += name;
    if (name.back() == '/') folders.push_back(name);
    fromTrv.insert(m.captured(1).toStdString() + " " + path);
  }
  return fromTrv;
}

// The shown rows that are not the same, in trv's marks.
std::set<std::string> notSameRows(
    const std::vector<std::pair<std::string, api::ItemStatus>>& rows) {
  std::set<std::string> notSame;
  for (const auto& [key, itemStatus] : rows) {
    if (itemStatus == api::ItemStatus::same) continue;
    const char* mark = itemStatus == api::ItemStatus::leftOnly      ? "<"
                       : itemStatus == api::ItemStatus::rightOnly   ? ">"
                       : itemStatus == api::ItemStatus::unimportant ? "~"
                                                                    : "≠";
    notSame.insert(std::string(mark) + " " + key);
  }
  return notSame;
}

// A window over a comparison that `spy` holds from the start (see
// SpyComparison::hold).
// A window over the trees whose comparison is `spy` (made with the model,
// before the window is shown and its first scan starts).
Window openSpied(const Trees& trees, std::shared_ptr<SpyComparison>& spy) {
  auto model = FolderCompareModel::create(trees.left.root(), trees.right.root(),
                                          api::defaultFolderOptions(), testing::spyingFactory(spy));
  EXPECT_TRUE(model.has_value());
  return Window(new FolderCompareWindow(std::move(*model)));
}

Window openHeld(const Trees& trees, std::shared_ptr<SpyComparison>& spy, bool scans = true) {
  Window w = openSpied(trees, spy);
  spy->hold(scans);
  return w;
}

TEST(FolderWindow, FirstScanShowsTheOutlineTitleAndCounts) {
  Trees trees;
  Window w = Window::open(trees);
  EXPECT_EQ(w.window->windowTitle(),
            platform::pairTitle(trees.left.root().string(), trees.right.root().string()));
  EXPECT_TRUE(w.window->windowTitle().contains(QStringLiteral(" ↔ ")));
  w.window->show();
  ASSERT_TRUE(w.waitForScans(1));
  ASSERT_THAT(w.outcomes, ::testing::ElementsAre(ScanOutcome::done));
  EXPECT_TRUE(w.content->showsOutline());
  const api::FolderCounts counts = w.content->model().summary()->counts;
  EXPECT_EQ(
      w.content->statusText(),
      QStringLiteral("不同 %1  ·  仅左侧 %2  ·  仅右侧 %3  ·  相同 %4  ·  已排除 0  ·  错误 0")
          .arg(counts.different)
          .arg(counts.leftOnly)
          .arg(counts.rightOnly)
          .arg(counts.same));
  EXPECT_TRUE(w.content->infoText().startsWith(QStringLiteral("扫描用时 ")));
  EXPECT_GT(w.outlineModel().rowCount(), 0);
  // The filter control is enabled once there is a result, on 全部.
  EXPECT_TRUE(w.window->filterActions().at(0)->isChecked());
  EXPECT_TRUE(w.window->filterActions().at(0)->isEnabled());
}

TEST(FolderWindow, TheSessionRecordsFoldersOptionsAndFilterAndOpensThemAgain) {
  Trees trees;
  Window w = Window::open(trees);
  w.window->show();
  ASSERT_TRUE(w.waitForScans(1));
  w.window->filterActions().at(3)->trigger();  // 孤立项
  ASSERT_TRUE(w.waitForFilter(api::DisplayFilter::orphans));
  const auto descriptor = w.window->sessionDescriptor();
  ASSERT_TRUE(descriptor && descriptor->folder);
  EXPECT_EQ(descriptor->kind, models::ComparisonKind::folder);
  EXPECT_EQ(descriptor->left, trees.left.root().string());
  EXPECT_EQ(descriptor->folder->displayFilter(), api::DisplayFilter::orphans);
  EXPECT_TRUE(descriptor->folder->options().showHidden);

  auto again = makeFolderWindow(QString::fromStdString(descriptor->left),
                                QString::fromStdString(descriptor->right),
                                api::defaultFolderOptions(), descriptor);
  ASSERT_TRUE(again);
  Window w2(*again);
  EXPECT_EQ(w2.content->model().filter(), api::DisplayFilter::orphans);
  EXPECT_TRUE(w2.content->model().comparison()->options().showHidden);
  w2.window->show();
  ASSERT_TRUE(w2.waitForScans(1));
  EXPECT_TRUE(w2.window->filterActions().at(3)->isChecked());
  for (const auto& [key, status] : w2.shownRows()) {
    EXPECT_TRUE(status == api::ItemStatus::leftOnly || status == api::ItemStatus::rightOnly ||
                key.back() == '/')
        << key;
  }
}

// A session comparing by rules opens with its rules less a pattern the
// engine refuses (which the opener names), and scans; not with a scan that
// fails on the pattern, nor with other rules.
TEST(FolderWindow, ASessionWithARefusedPatternScansWithItsOtherRules) {
  Trees trees;
  models::SessionDescriptor session(models::ComparisonKind::folder, trees.left.root().string(),
                                    trees.right.root().string());
  api::FolderOptions options = api::defaultFolderOptions();
  api::TextRules rules;
  rules.ignoreCase = true;
  rules.unimportantRegexes = {"(", "x+"};
  options.criteria = api::Criteria::rules(rules);
  session.folder = models::FolderSessionOptions(options, api::DisplayFilter::all);
  auto made = makeFolderWindow(QString::fromStdString(session.left),
                               QString::fromStdString(session.right), api::defaultFolderOptions(),
                               session);
  ASSERT_TRUE(made);
  Window w(*made);
  rules.unimportantRegexes = {"x+"};
  EXPECT_EQ(w.content->model().comparison()->options().criteria, api::Criteria::rules(rules));
  w.window->show();
  ASSERT_TRUE(w.waitForScans(1));
  EXPECT_THAT(w.outcomes, ::testing::ElementsAre(ScanOutcome::done));
}

TEST(FolderWindow, MenuCommandsReachTheWindow) {
  Trees trees;
  Window w = Window::open(trees);
  std::optional<bool> checked;
  const shell::Command differences{QStringLiteral("setViewFilter"), 1};
  ASSERT_TRUE(w.window->respondsTo(differences));
  EXPECT_FALSE(w.window->respondsTo({QStringLiteral("saveDocument"), 0}));
  // Nothing to filter or expand before the first result.
  EXPECT_EQ(w.window->validateCommand(differences, checked), shell::Verdict::disabled);
  w.window->show();
  ASSERT_TRUE(w.waitForScans(1));
  EXPECT_EQ(w.window->validateCommand(differences, checked), shell::Verdict::enabled);
  EXPECT_EQ(checked, false);
  EXPECT_EQ(w.window->validateCommand({QStringLiteral("setViewFilter"), 2}, checked),
            shell::Verdict::disabled);  // tag 2 names no filter
  w.window->performCommand(differences);
  ASSERT_TRUE(w.waitForFilter(api::DisplayFilter::differences));
  EXPECT_TRUE(w.window->filterActions().at(1)->isChecked());
  checked.reset();
  w.window->validateCommand(differences, checked);
  EXPECT_EQ(checked, true);
  // The menu's "只看孤立项" comes as its own action.
  const shell::Command orphans{QStringLiteral("setFolderViewFilter"), 4};
  ASSERT_TRUE(w.window->respondsTo(orphans));
  w.window->performCommand(orphans);
  ASSERT_TRUE(w.waitForFilter(api::DisplayFilter::orphans));
  EXPECT_TRUE(w.window->filterActions().at(3)->isChecked());
  w.window->performCommand({QStringLiteral("reloadDocuments"), 0});
  ASSERT_TRUE(w.waitForScans(2));
  EXPECT_EQ(w.outcomes.back(), ScanOutcome::done);
}

// A screen reader toggles a filter segment's button: the rows follow, and
// the segment shows the filter in force.
TEST(FolderWindow, AFilterSegmentToggledByAScreenReaderFiltersTheRows) {
  Trees trees;
  Window w = Window::open(trees);
  w.window->show();
  ASSERT_TRUE(w.waitForScans(1));
  const auto segmentButton = [&](int i) {
    return w.window->toolbar()->widgetForAction(w.window->filterActions().at(i));
  };
  ASSERT_TRUE(platform::testing::accessibleAction(segmentButton(3),
                                                  QAccessibleActionInterface::toggleAction()));
  EXPECT_TRUE(w.window->filterActions().at(3)->isChecked());
  ASSERT_TRUE(w.waitForFilter(api::DisplayFilter::orphans));
  for (const auto& [key, status] : w.shownRows()) {
    EXPECT_TRUE(status == api::ItemStatus::leftOnly || status == api::ItemStatus::rightOnly ||
                key.back() == '/')
        << key;
  }
  // Toggling the current segment off leaves the filter and the check.
  ASSERT_TRUE(platform::testing::accessibleAction(segmentButton(3),
                                                  QAccessibleActionInterface::toggleAction()));
  ASSERT_TRUE(spinUntil([&] { return w.window->filterActions().at(3)->isChecked(); }));
  EXPECT_EQ(w.content->model().filter(), api::DisplayFilter::orphans);
  EXPECT_TRUE(qobject_cast<QAbstractButton*>(segmentButton(3))->isChecked());
}

TEST(FolderWindow, TheToolbarHoldsTheDesignedButtonsEnabledByTheirCommands) {
  Trees trees;
  Window w = Window::open(trees);
  w.window->show();
  ASSERT_TRUE(w.waitForScans(1));
  QStringList titles;
  for (QAction* action : w.window->toolbar()->actions())
    if (!action->text().isEmpty()) titles << action->text();
  EXPECT_EQ(titles, QStringList({"全部", "差异", "相同", "孤立项", "重新载入", "比较内容",
                                 "同步文件夹", "复制到左侧", "复制到右侧", "交换左右", "比较规则"}));
  // Copying needs a selection; the buttons follow it as the menu items do.
  EXPECT_FALSE(w.window->copyToRightAction()->isEnabled());
  w.content->outline()->selectAll();
  QApplication::processEvents();
  EXPECT_TRUE(w.window->copyToRightAction()->isEnabled());
  EXPECT_TRUE(w.window->rescanAction()->isEnabled());
  EXPECT_TRUE(w.window->rulesAction()->isEnabled());
}

TEST(FolderWindow, TheActiveSideFollowsTheArrowsAndShowsInTheSelection) {
  Trees trees;
  Window w = Window::open(trees);
  w.window->show();
  w.window->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(w.window.get()));
  ASSERT_TRUE(w.waitForScans(1));
  FolderOutlineView* outline = w.outline();
  outline->setFocus();
  ASSERT_TRUE(spinUntil([&] { return outline->isEmphasized(); }));
  const QModelIndex sub = w.outlineModel().indexOf(w.content->itemForKey("sub/"));
  ASSERT_TRUE(sub.isValid());
  outline->collapse(sub);
  outline->setCurrentIndex(sub);
  ASSERT_EQ(outline->activeSide(), api::Side::left);
  // Right opens a closed folder first, then makes the right side active;
  // Left closes it first, then goes back to the left side.
  struct Step {
    Qt::Key key;
    bool expanded;
    api::Side side;
  };
  const Step steps[] = {{Qt::Key_Right, true, api::Side::left},
                        {Qt::Key_Right, true, api::Side::right},
                        {Qt::Key_Left, false, api::Side::right},
                        {Qt::Key_Left, false, api::Side::left}};
  for (const Step& step : steps) {
    QTest::keyClick(outline, step.key);
    EXPECT_EQ(outline->isExpanded(sub), step.expanded);
    EXPECT_EQ(outline->activeSide(), step.side);
    EXPECT_EQ(outline->currentIndex().row(), sub.row()) << "the row stays selected";
    // The current cell, which screen readers follow, is the side's name.
    EXPECT_EQ(outline->currentIndex().column(), step.side == api::Side::left ? 0 : 4);
  }
  EXPECT_EQ(ops::FolderOperations::of(w.content)->activeSide(), api::Side::left);
  QTest::keyClick(outline, Qt::Key_Right);
  QTest::keyClick(outline, Qt::Key_Right);
  ASSERT_EQ(outline->activeSide(), api::Side::right);
  EXPECT_EQ(ops::FolderOperations::of(w.content)->activeSide(), api::Side::right);

  // The selected row: the accent on the right side's cells only; the left
  // side and the status column carry a muted selection.
  const QImage image = outline->viewport()->grab().toImage();
  // The style shades the accent a little; its hue tells it from the grey.
  const QColor accent = outline->palette().color(QPalette::Active, QPalette::Highlight);
  const auto accentShare = [&](int column) {
    const QRect rect = outline->visualRect(sub.siblingAtColumn(column)).adjusted(1, 2, -1, -2);
    int n = 0;
    for (int y = rect.top(); y <= rect.bottom(); ++y) {
      for (int x = rect.left(); x <= rect.right(); ++x) {
        const QColor c = image.pixelColor(x, y);
        if (c.saturation() > 100 && std::abs(c.hue() - accent.hue()) < 20) ++n;
      }
    }
    return double(n) / (rect.width() * rect.height());
  };
  EXPECT_GT(accentShare(4), 0.5);
  EXPECT_GT(accentShare(6), 0.5);
  EXPECT_LT(accentShare(0), 0.05);
  EXPECT_LT(accentShare(3), 0.05);
  // The muted part is the selection every view without focus shows (the
  // text panes' too).
  const QRect leftName = outline->visualRect(sub.siblingAtColumn(0));
  const QColor muted = image.pixelColor(leftName.right() - 3, leftName.center().y());
  const QColor expected = views::unemphasizedSelection(outline->palette());
  EXPECT_LE(std::abs(muted.red() - expected.red()) + std::abs(muted.green() - expected.green()) +
                std::abs(muted.blue() - expected.blue()),
            6)
      << muted.name().toStdString() << " " << expected.name().toStdString();
}

TEST(FolderWindow, RightNamesAreIndentedLikeTheLeftOnesAndRowsStriped) {
  Trees trees;
  Window w = Window::open(trees);
  w.window->show();
  ASSERT_TRUE(w.waitForScans(1));
  FolderOutlineView* outline = w.outline();
  const QModelIndex sub = w.outlineModel().indexOf(w.content->itemForKey("sub/"));
  outline->expand(sub);
  outline->layoutNow();
  const QModelIndex deep = w.outlineModel().indexOf(w.content->itemForKey("sub/deep/"));
  ASSERT_TRUE(deep.isValid());
  outline->expand(deep);
  outline->layoutNow();
  outline->selectionModel()->clear();
  outline->clearFocus();
  const QImage image = outline->viewport()->grab().toImage();
  // Where the first mark of a cell (its icon) starts, from the cell's left.
  const auto inkOffset = [&](const QModelIndex& index) {
    const QRect rect = outline->visualRect(index);
    const int start = outline->columnViewportPosition(index.column());
    const int y = rect.center().y();
    const QRgb background = image.pixel(rect.right() - 2, y);
    for (int x = start; x < rect.right() - 2; ++x) {
      for (int dy = -4; dy <= 4; ++dy) {
        if (image.pixel(x, y + dy) != background) return x - start;
      }
    }
    return -1;
  };
  for (const char* key : {"sub/same.txt", "sub/deep/x.txt", "same.txt"}) {
    const QModelIndex row = w.outlineModel().indexOf(w.content->itemForKey(key));
    ASSERT_TRUE(row.isValid()) << key;
    const int left = inkOffset(row);
    ASSERT_GT(left, 0) << key;
    EXPECT_NEAR(inkOffset(row.siblingAtColumn(4)), left, 1) << key;
  }
  // Neighbouring rows differ in their background, every other row alike.
  const QRect first = outline->visualRect(w.outlineModel().index(0, 3));
  const auto backgroundOf = [&](int row) {
    return image.pixel(first.left() + 1, first.top() + row * first.height() + 2);
  };
  EXPECT_NE(backgroundOf(0), backgroundOf(1));
  EXPECT_EQ(backgroundOf(0), backgroundOf(2));
}

TEST(FolderWindow, ASyncRequestOutlivesAFirstScanThatWasCancelled) {
  Trees trees;
  std::shared_ptr<SpyComparison> spy;
  Window w = openHeld(trees, spy);
  ops::FolderOperations::syncAfterFirstScan(*w.window);
  w.window->show();
  ASSERT_TRUE(spinUntil([&] { return spy->waiting(); }));
  w.content->cancelOperation();
  spy->release();
  ASSERT_TRUE(w.waitForScans(1));
  EXPECT_EQ(w.outcomes.front(), ScanOutcome::cancelled);
  EXPECT_FALSE(platform::hasSheet(w.window.get()));
  // The next successful scan starts the synchronisation, once.
  w.content->startScan();
  ASSERT_TRUE(w.waitForScans(2));
  ops::SyncPreviewSheet* sheet = nullptr;
  ASSERT_TRUE(spinUntil([&] {
    const QList<QDialog*> shown = platform::sheets(w.window.get());
    sheet = shown.isEmpty() ? nullptr : qobject_cast<ops::SyncPreviewSheet*>(shown.front());
    return sheet != nullptr && sheet->isVisible();
  }));
  QTest::keyClick(sheet, Qt::Key_Escape);
  ASSERT_TRUE(spinUntil([&] { return !platform::hasSheet(w.window.get()); }));
  w.content->startScan();
  ASSERT_TRUE(w.waitForScans(3));
  EXPECT_EQ(w.outcomes.back(), ScanOutcome::done);
  EXPECT_FALSE(platform::hasSheet(w.window.get()));
}

TEST(FolderWindow, OpensCentredAndItsButtonsComeBackWhenASheetEndsUnchanged) {
  Trees trees;
  Window w = Window::open(trees);
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  EXPECT_NEAR(w.window->frameGeometry().center().x(), screen.center().x(), 1);
  EXPECT_NEAR(w.window->frameGeometry().center().y(), screen.center().y(), 1);
  w.window->show();
  ASSERT_TRUE(w.waitForScans(1));
  w.content->outline()->selectAll();
  ASSERT_TRUE(spinUntil([&] { return w.window->copyToRightAction()->isEnabled(); }));
  for (const Qt::Key key : {Qt::Key_Escape, Qt::Key_Return}) {
    // The rules sheet through its button; cancelled, or applied unchanged.
    w.window->rulesAction()->trigger();
    FolderRulesSheet* sheet = nullptr;
    ASSERT_TRUE(spinUntil([&] {
      sheet = w.content->rulesSheet();
      return sheet != nullptr && sheet->isVisible();
    }));
    EXPECT_FALSE(w.window->copyToRightAction()->isEnabled()) << "a sheet is up";
    EXPECT_FALSE(w.window->rulesAction()->isEnabled());
    QTest::keyClick(sheet, key);
    ASSERT_TRUE(spinUntil([&] { return !platform::hasSheet(w.window.get()); }));
    ASSERT_TRUE(spinUntil([&] {
      return w.window->copyToRightAction()->isEnabled() && w.window->rulesAction()->isEnabled();
    })) << "the toolbar waited for a change of selection";
  }
  EXPECT_EQ(w.outcomes.size(), 1U) << "nothing changed, nothing rescanned";
}

TEST(FolderWindow, TheMissingSideIsHatchedAndTheStatusGlyphPainted) {
  Trees trees;
  Window w = Window::open(trees);
  w.window->show();
  ASSERT_TRUE(w.waitForScans(1));
  const QModelIndex leftOnly = w.outlineModel().indexOf(w.content->itemForKey("left.txt"));
  const QModelIndex same = w.outlineModel().indexOf(w.content->itemForKey("same.txt"));
  const QImage image = w.outline()->viewport()->grab().toImage();
  const QColor fill = views::resolve(views::ThemeColor::absentCellFill, w.outline());
  const QColor hatch = views::resolve(views::ThemeColor::absentCellHatch, w.outline());
  const auto countIn = [&](const QRect& rect, const QColor& color) {
    int n = 0;
    for (int y = rect.top(); y <= rect.bottom(); ++y) {
      for (int x = rect.left(); x <= rect.right(); ++x) {
        if (image.pixelColor(x, y).rgb() == color.rgb()) ++n;
      }
    }
    return n;
  };
  // The right side of a left-only row: fill and hatch lines, no text.
  const QRect band = w.outline()->visualRect(leftOnly.siblingAtColumn(5)).adjusted(0, 2, 0, -2);
  EXPECT_GT(countIn(band, fill), band.width() * band.height() / 3);
  EXPECT_GT(countIn(band, hatch), band.height());
  // A row with both sides has neither.
  const QRect full = w.outline()->visualRect(same.siblingAtColumn(5)).adjusted(0, 2, 0, -2);
  EXPECT_EQ(countIn(full, fill), 0);
  // The status cell of a one-sided row shows its glyph in its tint (edges
  // are blended with the background, so nearby colours count too).
  const QRect status = w.outline()->visualRect(leftOnly.siblingAtColumn(3));
  const QColor tint = views::resolve(views::ThemeColor::folderOneSided, w.outline());
  int near = 0;
  for (int y = status.top(); y <= status.bottom(); ++y) {
    for (int x = status.left(); x <= status.right(); ++x) {
      const QColor c = image.pixelColor(x, y);
      if (std::abs(c.red() - tint.red()) + std::abs(c.green() - tint.green()) +
              std::abs(c.blue() - tint.blue()) <
          90) {
        ++near;
      }
    }
  }
  EXPECT_GE(near, 4);
}

// Every folder row shows its disclosure triangle where the tree puts it,
// whatever its left side holds: the same shape as a folder on both sides,
// in front of the hatching of a folder found only on the right.
TEST(FolderWindow, EveryFolderShowsItsTriangleAndTheMissingLeftIsHatchedAfterIt) {
  Trees trees;
  trees.right.write("onlyR/x.txt", "x\n");
  Window w = Window::open(trees);
  w.window->show();
  ASSERT_TRUE(w.waitForScans(1));
  FolderOutlineView* outline = w.outline();
  outline->selectionModel()->clear();
  outline->clearFocus();
  outline->layoutNow();
  const QImage image = outline->viewport()->grab().toImage();
  // What stands out in the square before a row's name, as a mask: pixels
  // far from the square's commonest colour.
  const auto branchMask = [&](const QModelIndex& row) {
    const QRect name = outline->visualRect(row);
    const QRect square(name.left() - outline->indentation(), name.top(), outline->indentation(),
                       name.height());
    std::map<QRgb, int> counts;
    for (int y = square.top(); y <= square.bottom(); ++y) {
      for (int x = square.left(); x <= square.right(); ++x) ++counts[image.pixel(x, y)];
    }
    const QColor common(std::ranges::max_element(counts, {}, [](const auto& c) {
                          return c.second;
                        })->first);
    std::vector<bool> mask;
    for (int y = square.top(); y <= square.bottom(); ++y) {
      for (int x = square.left(); x <= square.right(); ++x) {
        const QColor c = image.pixelColor(x, y);
        mask.push_back(std::abs(c.red() - common.red()) + std::abs(c.green() - common.green()) +
                           std::abs(c.blue() - common.blue()) >
                       60);
      }
    }
    return mask;
  };
  const auto rowOf = [&](const char* key) {
    return w.outlineModel().indexOf(w.content->itemForKey(key));
  };
  const QModelIndex both = rowOf("sub/");
  const QModelIndex rightOnly = rowOf("onlyR/");
  ASSERT_TRUE(both.isValid() && rightOnly.isValid());
  ASSERT_EQ(rightOnly.data(FolderOutlineModel::MissingSideRole).toInt(),
            static_cast<int>(api::Side::left));
  const std::vector<bool> triangle = branchMask(both);
  ASSERT_GE(std::ranges::count(triangle, true), 6) << "no triangle on a folder on both sides";
  for (const char* key : {"only/", "onlyR/", "equal/"}) {
    SCOPED_TRACE(key);
    const QModelIndex row = rowOf(key);
    ASSERT_TRUE(row.isValid());
    ASSERT_TRUE(w.outlineModel().hasChildren(row));
    EXPECT_EQ(branchMask(row), triangle);
  }
  // The rest of the missing left side is still hatched.
  const QColor fill = views::resolve(views::ThemeColor::absentCellFill, outline);
  for (const int column : {0, 1, 2}) {
    const QRect cell = outline->visualRect(rightOnly.siblingAtColumn(column)).adjusted(0, 2, 0, -2);
    int filled = 0;
    for (int y = cell.top(); y <= cell.bottom(); ++y) {
      for (int x = cell.left(); x <= cell.right(); ++x) {
        if (image.pixelColor(x, y).rgb() == fill.rgb()) ++filled;
      }
    }
    EXPECT_GT(filled, cell.width() * cell.height() / 3) << column;
  }
}

// Escape in the active window while the spy holds its first scan, then the
// scan let go: it ends cancelled, and the placeholder says so and offers a
// reload.
void escapeCancelsTheFirstScan(Window& w, SpyComparison& spy) {
  w.window->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(w.window.get()));
  QTest::keyClick(w.window.get(), Qt::Key_Escape);
  spy.release();
  ASSERT_TRUE(w.waitForScans(1));
  EXPECT_THAT(w.outcomes, ::testing::ElementsAre(ScanOutcome::cancelled));
  EXPECT_EQ(w.content->placeholder()->title()->text(), QStringLiteral("扫描已取消"));
  EXPECT_EQ(w.content->placeholder()->button()->text(), QStringLiteral("重新载入"));
  EXPECT_FALSE(w.content->statusBar()->progressShown());
}

TEST(FolderWindow, EscapeCancelsTheFirstScanAndThePlaceholderOffersAReload) {
  Trees trees;
  std::shared_ptr<SpyComparison> spy;
  Window w = openHeld(trees, spy);
  w.window->show();
  ASSERT_TRUE(spinUntil([&] { return spy->waiting(); }));
  EXPECT_FALSE(w.content->showsOutline());
  EXPECT_EQ(w.content->placeholder()->title()->text(), QStringLiteral("正在扫描…"));
  EXPECT_EQ(w.content->statusBar()->progressLabel()->text(),
            QStringLiteral("正在扫描… 已扫描 0 项"));
  ASSERT_NO_FATAL_FAILURE(escapeCancelsTheFirstScan(w, *spy));
  // The placeholder's button scans again.
  w.content->placeholder()->button()->click();
  ASSERT_TRUE(w.waitForScans(2));
  EXPECT_EQ(w.outcomes.back(), ScanOutcome::done);
  EXPECT_TRUE(w.content->showsOutline());
}

// Escape pressed once every item is listed, while the scan still builds and
// compares what it listed, cancels it as early as Escape does: the
// placeholder says so and offers a reload, and no result is shown.
TEST(FolderWindow, EscapeAfterTheListingCancelsTheFirstScan) {
  Trees trees;
  std::uint64_t items = 0;
  for (const TempDir* side : {&trees.left, &trees.right}) {
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::recursive_directory_iterator(side->root())) {
      ++items;
    }
  }
  std::shared_ptr<SpyComparison> spy;
  Window w = openSpied(trees, spy);
  // The first scan starts when the window is shown.
  spy->holdAtListingEnd(items);
  w.window->show();
  const QString count = QStringLiteral("正在扫描… 已扫描 %1 项").arg(items);
  ASSERT_TRUE(spinUntil([&] {
    return spy->waiting() && w.content->statusBar()->progressLabel()->text() == count;
  }));
  ASSERT_NO_FATAL_FAILURE(escapeCancelsTheFirstScan(w, *spy));
  EXPECT_FALSE(w.content->showsOutline());
  EXPECT_FALSE(w.content->model().summary().has_value());
}

// How one text of the placeholder reads as drawn in `view`, when the view is
// wide enough for it: at its natural width (one line for each line of the
// text), tall enough for its lines, inside the view, and inked across its
// widest line rather than one character.
void expectDrawnWhole(QLabel* label, QWidget* view) {
  SCOPED_TRACE(label->text().toStdString());
  auto* wrapping = dynamic_cast<views::internal::WrappingLabel*>(label);
  ASSERT_NE(wrapping, nullptr);
  ASSERT_TRUE(label->isVisible());
  const QRect area(label->mapTo(view, QPoint(0, 0)), label->size());
  EXPECT_TRUE(view->rect().contains(area));
  const QStringList paragraphs = label->text().split(u'\n');
  EXPECT_EQ(wrapping->linesAt(label->width()), paragraphs);
  EXPECT_GE(label->height(), label->heightForWidth(label->width()));
  int natural = 0;
  for (const QString& line : paragraphs) {
    natural = std::max(natural, label->fontMetrics().horizontalAdvance(line));
  }
  const QImage image = view->grab().toImage().convertToFormat(QImage::Format_ARGB32);
  const QColor background = image.pixelColor(1, 1);
  int left = area.right();
  int right = -1;
  for (int y = area.top(); y <= area.bottom(); ++y) {
    for (int x = area.left(); x <= area.right(); ++x) {
      const QColor c = image.pixelColor(x, y);
      if (std::abs(c.red() - background.red()) + std::abs(c.green() - background.green()) +
              std::abs(c.blue() - background.blue()) <
          60) {
        continue;
      }
      left = std::min(left, x);
      right = std::max(right, x);
    }
  }
  EXPECT_GE(right - left + 1, natural * 8 / 10);
}

// A scan of a large tree, watched: the placeholder shows its title, count and
// path, and after Escape "扫描已取消", each as wide as its text.
TEST(FolderWindow, ThePlaceholderDrawsItsTextsAtTheirNaturalWidth) {
  Trees trees;
  std::shared_ptr<SpyComparison> spy;
  Window w = openHeld(trees, spy);
  const std::string current = (trees.left.root() / "many" / "f100.txt").string();
  spy->reportBeforeScan(100000, current);
  w.window->resize(900, 600);
  w.window->show();
  FolderPlaceholderView* placeholder = w.content->placeholder();
  const QString detail = QStringLiteral("已扫描 100000 项\n") + QString::fromStdString(current);
  ASSERT_TRUE(spinUntil([&] { return spy->waiting() && placeholder->detail()->text() == detail; }));
  ASSERT_TRUE(placeholder->isVisible());
  placeholder->layout()->activate();
  expectDrawnWhole(placeholder->title(), placeholder);
  expectDrawnWhole(placeholder->detail(), placeholder);

  w.window->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(w.window.get()));
  QTest::keyClick(w.window.get(), Qt::Key_Escape);
  spy->release();
  ASSERT_TRUE(w.waitForScans(1));
  ASSERT_EQ(placeholder->title()->text(), QStringLiteral("扫描已取消"));
  placeholder->layout()->activate();
  expectDrawnWhole(placeholder->title(), placeholder);
  EXPECT_FALSE(placeholder->detail()->isVisible());
}

TEST(FolderWindow, AMissingFolderIsNamedWholeWithItsPathAndHint) {
  Trees trees;
  Window w = Window::open(trees);
  const std::string left = trees.left.root().string();
  std::filesystem::remove_all(trees.left.root());
  w.window->resize(900, 600);
  w.window->show();
  ASSERT_TRUE(w.waitForScans(1));
  FolderPlaceholderView* placeholder = w.content->placeholder();
  ASSERT_TRUE(placeholder->isVisible());
  ASSERT_EQ(placeholder->state().kind, FolderPlaceholderView::Kind::error);
  EXPECT_EQ(placeholder->title()->text(), QStringLiteral("左侧文件夹不存在"));
  EXPECT_EQ(placeholder->detail()->text(),
            platform::shownName(QString::fromStdString(left)) +
                QStringLiteral("\n在路径栏里选择其他文件夹，或重新载入。"));
  placeholder->layout()->activate();
  expectDrawnWhole(placeholder->title(), placeholder);
  expectDrawnWhole(placeholder->detail(), placeholder);
}

// The two path fields are as wide as each other in every state of the
// window, at its narrowest and wider: while the first scan runs, once it is
// cancelled, with the outline, and with a missing left folder.
void expectEqualPathFields(Window& w) {
  views::PathBar* bar = w.content->pathBar();
  for (const int width : {720, 1000}) {
    SCOPED_TRACE(width);
    w.window->resize(width, 600);
    ASSERT_TRUE(spinUntil([&] { return w.window->width() == width; }));
    QCoreApplication::processEvents();
    const QWidget* left = bar->container(api::Side::left);
    const QWidget* right = bar->container(api::Side::right);
    EXPECT_GT(left->width(), width / 3);
    EXPECT_LE(std::abs(left->width() - right->width()), 1)
        << left->width() << " to " << right->width();
    EXPECT_LE(left->geometry().right(), bar->swapButton()->geometry().left());
    EXPECT_GE(right->geometry().left(), bar->swapButton()->geometry().right());
  }
}

TEST(FolderWindow, ThePathFieldsShareTheWidthEquallyInEveryState) {
  {
    Trees trees;
    std::shared_ptr<SpyComparison> spy;
    Window w = openHeld(trees, spy);
    w.window->show();
    ASSERT_TRUE(spinUntil([&] { return spy->waiting(); }));
    {
      SCOPED_TRACE("scanning");
      expectEqualPathFields(w);
    }
    ASSERT_NO_FATAL_FAILURE(escapeCancelsTheFirstScan(w, *spy));
    {
      SCOPED_TRACE("cancelled");
      expectEqualPathFields(w);
    }
    w.content->placeholder()->button()->click();
    ASSERT_TRUE(w.waitForScans(2));
    ASSERT_TRUE(w.content->showsOutline());
    SCOPED_TRACE("outline");
    expectEqualPathFields(w);
  }
  Trees trees;
  Window w = Window::open(trees);
  std::filesystem::remove_all(trees.left.root());
  w.window->show();
  ASSERT_TRUE(w.waitForScans(1));
  ASSERT_FALSE(w.content->showsOutline());
  SCOPED_TRACE("missing left folder");
  expectEqualPathFields(w);
}

// A failed scan keeps a result only when there is one, and the status line
// says so only then; without one it says what failed.
TEST(FolderWindow, TheStatusLineSpeaksOfAKeptResultOnlyWhenThereIsOne) {
  Trees trees;
  Window w = Window::open(trees);
  const std::filesystem::path moved = trees.left.root().string() + "-moved";
  std::filesystem::rename(trees.left.root(), moved);
  w.window->show();
  ASSERT_TRUE(w.waitForScans(1));
  ASSERT_EQ(w.outcomes.back(), ScanOutcome::failed);
  const QLabel* status = w.content->statusBar()->status();
  EXPECT_EQ(w.content->statusText(), QStringLiteral("左侧文件夹不存在"));
  EXPECT_EQ(status->text(), QStringLiteral("左侧文件夹不存在"));

  std::filesystem::rename(moved, trees.left.root());
  w.window->rescanAction()->trigger();
  ASSERT_TRUE(w.waitForScans(2));
  ASSERT_EQ(w.outcomes.back(), ScanOutcome::done);
  std::filesystem::rename(trees.left.root(), moved);
  w.window->rescanAction()->trigger();
  ASSERT_TRUE(w.waitForScans(3));
  std::filesystem::rename(moved, trees.left.root());
  ASSERT_EQ(w.outcomes.back(), ScanOutcome::failed);
  const QString kept = QStringLiteral("无法刷新，保留上次结果：左侧文件夹不存在");
  EXPECT_EQ(w.content->statusText(), kept);
  EXPECT_EQ(status->text(), kept);
}

// Narrower than its texts, the placeholder wraps them, inside words where a
// path has no spaces, and never asks for more width than it has.
TEST(FolderPlaceholder, TextsWiderThanTheViewWrapWithinIt) {
  const QString path = QStringLiteral("/srv/") + QString(120, QLatin1Char('p')) + QStringLiteral("/x");
  QWidget window;
  auto* column = new QVBoxLayout(&window);
  column->setContentsMargins(0, 0, 0, 0);
  auto* placeholder = new FolderPlaceholderView(&window);
  column->addWidget(placeholder);
  placeholder->setState({FolderPlaceholderView::Kind::error,
                         QStringLiteral("无法读取“") + path + QStringLiteral("”"),
                         path + QStringLiteral("\n在路径栏里选择其他文件夹，或重新载入。")});
  window.resize(260, 900);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  placeholder->layout()->activate();
  EXPECT_EQ(window.size(), QSize(260, 900));
  EXPECT_LE(window.minimumSizeHint().width(), 260);
  for (QLabel* label : {placeholder->title(), placeholder->detail()}) {
    SCOPED_TRACE(label->text().toStdString());
    auto* wrapping = dynamic_cast<views::internal::WrappingLabel*>(label);
    ASSERT_NE(wrapping, nullptr);
    const QRect area(label->mapTo(placeholder, QPoint(0, 0)), label->size());
    EXPECT_TRUE(placeholder->rect().contains(area));
    const QStringList lines = wrapping->linesAt(label->width());
    EXPECT_GT(lines.size(), 2);
    EXPECT_EQ(lines.join(QString()), QString(label->text()).remove(u'\n'));
    for (const QString& line : lines) {
      EXPECT_LE(label->fontMetrics().horizontalAdvance(line), label->width() + 1)
          << line.toStdString();
    }
    EXPECT_GE(label->height(), label->heightForWidth(label->width()));
  }
}

// Whether a drawn pixmap is the symbol as our icon set draws it.
bool isSymbol(const QPixmap& drawn, const QIcon& symbol) {
  if (drawn.isNull() || symbol.isNull()) return false;
  const QImage expected = symbol.pixmap(drawn.deviceIndependentSize().toSize(),
                                        drawn.devicePixelRatio())
                              .toImage()
                              .convertToFormat(QImage::Format_ARGB32);
  return drawn.toImage().convertToFormat(QImage::Format_ARGB32) == expected;
}

// A stopped scan shows a quiet stop sign, a failure the warning triangle in
// the theme's error colour, in light and dark alike; the scan's cancel
// button and the synchronise button have symbols of their own.
TEST(FolderWindow, ThePlaceholderStatusBarAndToolbarShowTheirOwnSymbols) {
  Trees trees;
  std::shared_ptr<SpyComparison> spy;
  Window w = openHeld(trees, spy);
  w.window->show();
  ASSERT_TRUE(spinUntil([&] { return spy->waiting(); }));
  QToolButton* cancel = w.content->statusBar()->cancelButton();
  EXPECT_TRUE(isSymbol(cancel->icon().pixmap(QSize(16, 16)),
                       views::secondarySymbolIcon(QStringLiteral("xmark.circle.fill"))));
  const QPixmap synchronize = w.window->synchronizeAction()->icon().pixmap(QSize(24, 24));
  EXPECT_TRUE(isSymbol(synchronize,
                       views::symbolIcon(QStringLiteral("arrow.triangle.2.circlepath"))));
  EXPECT_NE(synchronize.toImage(), w.window->rescanAction()->icon().pixmap(QSize(24, 24)).toImage());
  w.window->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(w.window.get()));
  QTest::keyClick(w.window.get(), Qt::Key_Escape);
  spy->release();
  ASSERT_TRUE(w.waitForScans(1));
  FolderPlaceholderView* shown = w.content->placeholder();
  ASSERT_EQ(shown->state().kind, FolderPlaceholderView::Kind::cancelled);
  EXPECT_TRUE(isSymbol(shown->symbol()->pixmap(),
                       views::secondarySymbolIcon(QStringLiteral("stop.circle"))));

  const QPalette saved = QApplication::palette();
  FolderPlaceholderView placeholder;
  for (QPalette (*palette)() : {&platform::lightPalette, &platform::darkPalette}) {
    QApplication::setPalette(palette());
    placeholder.setState({FolderPlaceholderView::Kind::error, QStringLiteral("无法读取"), {}});
    const QColor error = views::resolve(views::ThemeColor::folderError, &placeholder);
    EXPECT_TRUE(isSymbol(placeholder.symbol()->pixmap(),
                         views::symbolIcon(QStringLiteral("exclamationmark.triangle"), error)));
    placeholder.setState({});
    // The secondary label colour: the window text at half strength.
    QColor secondary = QApplication::palette().color(QPalette::WindowText);
    secondary.setAlphaF(0.5f);
    const QImage stop = placeholder.symbol()->pixmap().toImage().convertToFormat(QImage::Format_ARGB32);
    int inked = 0;
    for (int y = 0; y < stop.height(); ++y) {
      for (int x = 0; x < stop.width(); ++x) {
        const QColor c = stop.pixelColor(x, y);
        if (c.alpha() < 120) continue;
        ++inked;
        EXPECT_NEAR(c.red(), secondary.red(), 3);
        EXPECT_NEAR(c.green(), secondary.green(), 3);
        EXPECT_NEAR(c.blue(), secondary.blue(), 3);
      }
    }
    EXPECT_GT(inked, 40);
  }
  // A change of appearance while the symbol shows draws it again.
  placeholder.show();
  QApplication::setPalette(platform::lightPalette());
  QCoreApplication::processEvents();  // the widgets learn of it by event
  EXPECT_TRUE(isSymbol(placeholder.symbol()->pixmap(),
                       views::secondarySymbolIcon(QStringLiteral("stop.circle"))));
  QApplication::setPalette(saved);
}

TEST(FolderWindow, AWindowClosedWhileItsFirstTreeLoadsLeavesNothingWaiting) {
  // The scan waits for the tree it started to load; the window goes first.
  // Under the leak checker a wait left suspended fails the program.
  Trees trees;
  std::shared_ptr<SpyComparison> spy;
  Window w = openHeld(trees, spy, false);
  w.window->show();
  ASSERT_TRUE(spinUntil([&] {
    return spy->waiting() && !w.content->isScanning() && w.content->isReloading();
  }));
  w.window.reset();
  spy->release();
  ASSERT_TRUE(spinUntil([] { return client::backgroundSettled(); }));
  EXPECT_TRUE(w.outcomes.empty()) << "no scan ended for a window that is gone";
}

TEST(FolderWindow, ExpandingAllDifferencesShowsWhatTrvAndDiffReport) {
  Trees trees;
  Window w = Window::open(trees);
  w.window->show();
  ASSERT_TRUE(w.waitForScans(1));
  bool ended = false;
  QObject::connect(w.content, &FolderCompareViewController::expansionEnded, [&] { ended = true; });
  w.window->expandDifferencesAction()->trigger();
  ASSERT_TRUE(spinUntil([&] { return ended; }));
  EXPECT_TRUE(w.content->statusText().startsWith(QStringLiteral("已展开 ")));
  EXPECT_TRUE(w.content->statusText().endsWith(QStringLiteral(" 个有差异的文件夹")));

  const auto rows = w.shownRows();
  std::map<std::string, api::ItemStatus> status(rows.begin(), rows.end());
  // Folders without differences stay closed.
  EXPECT_FALSE(status.contains("equal/a.txt"));
  EXPECT_TRUE(status.contains("only/inner/b.txt"));

  // diff -rq: files that differ, and the top of every one-sided subtree.
  std::set<std::string> fromOutline;
  for (const auto& [key, itemStatus] : rows) {
    const std::string path = key.back() == '/' ? key.substr(0, key.size() - 1) : key;
    const std::string parent = models::NodeRef::parentPath(path);
    const bool parentSame =
        !parent.empty() && status.contains(parent + "/") && status.at(parent + "/") == itemStatus;
    if (itemStatus == api::ItemStatus::different && key.back() != '/') {
      fromOutline.insert("differ " + path);
    } else if ((itemStatus == api::ItemStatus::leftOnly ||
                itemStatus == api::ItemStatus::rightOnly) &&
               !parentSame) {
      fromOutline.insert((itemStatus == api::ItemStatus::leftOnly ? "left " : "right ") + path);
    }
  }
  const QString leftRoot = QString::fromStdString(trees.left.root());
  const QString rightRoot = QString::fromStdString(trees.right.root());
  std::set<std::string> fromDiff;
  for (const QString& line : runProgram("diff", {"-rq", leftRoot, rightRoot}).split('\n')) {
    static const QRegularExpression only("^Only in (.*): (.*)$");
    static const QRegularExpression differ("^Files (.*) and (.*) differ$");
    if (auto m = only.match(line); m.hasMatch()) {
      const bool isLeft = m.captured(1).startsWith(leftRoot);
      QString dir = m.captured(1).mid((isLeft ? leftRoot : rightRoot).size());
      if (dir.startsWith('/')) dir.remove(0, 1);
      const QString path = dir.isEmpty() ? m.captured(2) : dir + '/' + m.captured(2);
      fromDiff.insert((isLeft ? "left " : "right ") + path.toStdString());
    } else if (auto d = differ.match(line); d.hasMatch()) {
      fromDiff.insert("differ " + d.captured(1).mid(leftRoot.size() + 1).toStdString());
    }
  }
  EXPECT_EQ(fromOutline, fromDiff);

  // trv's folder report: every item that is not the same, by path.
  const QString trv = trvPath();
  if (trv.isEmpty()) GTEST_SKIP() << "trv is not built here";
  EXPECT_EQ(notSameRows(rows), trvReport(trv, {"--report", leftRoot, rightRoot}));
}

// Folders open one at a time in row order, a folder before those in it, so
// the tree view lays out only the rows each one adds: opened in batches, it
// laid out every shown row again for each batch, a quarter of a second a
// batch at a million rows. What the view shows at the end is what a full
// layout of the open folders shows, and the selection and current row stay.
TEST(FolderWindow, ExpandingAllDifferencesLaysOutOnlyTheRowsItAdds) {
  TempDir left;
  TempDir right;
  for (int d = 0; d < 40; ++d) {
    const std::string folder = "d" + std::to_string(d) + "/";
    for (const std::string file : {"a.txt", "sub/b.txt", "sub/deep/c.txt"}) {
      left.write(folder + file, "one\n");
      right.write(folder + file, d % 3 == 0 ? "one two\n" : "one\n");
    }
    left.write(folder + "same/e.txt", "e\n");
    right.write(folder + "same/e.txt", "e\n");
  }
  auto made = makeFolderWindow(QString::fromStdString(left.root()),
                               QString::fromStdString(right.root()), api::defaultFolderOptions(),
                               std::nullopt);
  ASSERT_TRUE(made.has_value());
  Window w(*made);
  w.window->resize(900, 400);
  w.window->show();
  ASSERT_TRUE(w.waitForScans(1));
  ASSERT_TRUE(spinUntil([&] { return !w.content->isReloading(); }));
  FolderItem* picked = w.content->itemForKey("d7/");
  ASSERT_TRUE(picked);
  const QModelIndex pickedIndex = w.outlineModel().indexOf(picked);
  w.outline()->selectionModel()->setCurrentIndex(
      pickedIndex, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  w.outline()->layoutNow();
  const int layouts = w.outline()->fullLayouts();

  bool ended = false;
  QObject::connect(w.content, &FolderCompareViewController::expansionEnded, [&] { ended = true; });
  w.window->expandDifferencesAction()->trigger();
  ASSERT_TRUE(spinUntil([&] { return ended; }));
  EXPECT_EQ(w.outline()->fullLayouts(), layouts) << "every shown row was laid out again";
  EXPECT_EQ(w.content->statusText(), QStringLiteral("已展开 42 个有差异的文件夹"));

  // The differing folders are open down to the deepest, the others closed.
  for (int d = 0; d < 40; ++d) {
    const std::string folder = "d" + std::to_string(d) + "/";
    for (const std::string sub : {"", "sub/", "sub/deep/"}) {
      FolderItem* item = w.content->itemForKey(folder + sub);
      // A folder inside a closed one need not be loaded.
      if (item == nullptr && d % 3 != 0 && !sub.empty()) continue;
      ASSERT_TRUE(item) << folder + sub;
      EXPECT_EQ(w.outline()->isExpanded(w.outlineModel().indexOf(item)), d % 3 == 0)
          << folder + sub;
    }
  }
  // The view's rows from the top, as it walks them, are the model's rows
  // under the open folders, in order.
  std::vector<std::string> shown;
  for (QModelIndex at = w.outline()->indexAt(QPoint(1, 1)); at.isValid();
       at = w.outline()->indexBelow(at)) {
    shown.push_back(w.outlineModel().item(at)->key());
  }
  std::vector<std::string> expected;
  for (const auto& [key, status] : w.shownRows()) expected.push_back(key);
  EXPECT_EQ(shown, expected);
  EXPECT_EQ(w.outline()->verticalScrollBar()->maximum(),
            static_cast<int>(expected.size()) * 20 - w.outline()->viewport()->height());
  EXPECT_EQ(w.outline()->currentIndex().siblingAtColumn(0), pickedIndex);
  EXPECT_EQ(w.content->selectedItems(), std::vector<FolderItem*>{picked});
}

TEST(FolderWindow, FiltersShowTheirItemsAndARescanKeepsExpansionSelectionAndTopRow) {
  Trees trees;
  Window w = Window::open(trees);
  w.window->resize(900, 300);
  w.window->show();
  ASSERT_TRUE(w.waitForScans(1));

  w.window->filterActions().at(1)->trigger();  // 差异
  ASSERT_TRUE(w.waitForFilter(api::DisplayFilter::differences));
  for (const auto& [key, status] : w.shownRows()) EXPECT_NE(status, api::ItemStatus::same) << key;
  w.window->filterActions().at(0)->trigger();  // 全部
  ASSERT_TRUE(w.waitForFilter(api::DisplayFilter::all));

  // Open "many/" and "sub/", select one row, scroll so "many/" is off the top.
  FolderItem* many = w.content->itemForKey("many/");
  FolderItem* sub = w.content->itemForKey("sub/");
  ASSERT_TRUE(many && sub);
  w.outline()->expandBatch({w.outlineModel().indexOf(many), w.outlineModel().indexOf(sub)});
  FolderItem* picked = w.content->itemForKey("many/f120.txt");
  ASSERT_TRUE(picked);
  const QModelIndex pickedIndex = w.outlineModel().indexOf(picked);
  w.outline()->selectionModel()->select(
      pickedIndex, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  w.outline()->verticalScrollBar()->setValue(w.outline()->visualRect(pickedIndex).top() +
                                             w.outline()->verticalScrollBar()->value() - 7);
  const FolderTreeState before = w.content->captureTreeState();
  ASSERT_TRUE(before.anchor);

  trees.right.write("many/f125.txt", "now different\n");
  w.window->rescanAction()->trigger();
  ASSERT_TRUE(w.waitForScans(2));
  EXPECT_EQ(w.outcomes.back(), ScanOutcome::done);
  const FolderTreeState after = w.content->captureTreeState();
  EXPECT_EQ(after.expanded, before.expanded);
  EXPECT_EQ(after.selected, std::vector<std::string>{"many/f120.txt"});
  ASSERT_TRUE(after.anchor);
  EXPECT_EQ(after.anchor->key, before.anchor->key);
  EXPECT_EQ(after.anchor->offset, before.anchor->offset);
  EXPECT_EQ(w.content->itemForKey("many/f125.txt")->node().status, api::ItemStatus::different);
  // The rescan merged into the shown items instead of replacing them.
  EXPECT_EQ(w.content->itemForKey("many/"), many);
  EXPECT_EQ(w.content->itemForKey("many/f120.txt"), picked);

  // A file new in an open folder appears in it; the folder stays open.
  trees.right.write("many/new.txt", "new\n");
  w.window->rescanAction()->trigger();
  ASSERT_TRUE(w.waitForScans(3));
  FolderItem* added = w.content->itemForKey("many/new.txt");
  ASSERT_TRUE(added);
  EXPECT_EQ(added->node().status, api::ItemStatus::rightOnly);
  EXPECT_TRUE(w.outline()->isExpanded(w.outlineModel().indexOf(w.content->itemForKey("many/"))));
  EXPECT_TRUE(w.outline()->visualRect(w.outlineModel().indexOf(added)).isValid());
  EXPECT_EQ(w.content->captureTreeState().selected, std::vector<std::string>{"many/f120.txt"});
}

TEST(FolderWindow, AFailedRefreshKeepsTheLastResult) {
  Trees trees;
  Window w = Window::open(trees);
  w.window->show();
  ASSERT_TRUE(w.waitForScans(1));
  const std::size_t rows = w.outlineModel().rowCount();
  const std::filesystem::path moved = trees.left.root().string() + "-moved";
  std::filesystem::rename(trees.left.root(), moved);
  w.window->rescanAction()->trigger();
  ASSERT_TRUE(w.waitForScans(2));
  std::filesystem::rename(moved, trees.left.root());
  EXPECT_EQ(w.outcomes.back(), ScanOutcome::failed);
  EXPECT_TRUE(w.content->showsOutline());
  EXPECT_EQ(static_cast<std::size_t>(w.outlineModel().rowCount()), rows);
  EXPECT_TRUE(w.content->statusText().startsWith(QStringLiteral("无法刷新，保留上次结果：")))
      << w.content->statusText().toStdString();
}

// --- Automatic refresh beside the window's own scans, over real trees and
// real file events.

// Nothing is left that would start a scan: no scan or tree reload runs, no
// refresh waits or runs, and the watch covers both trees.
bool quiet(const Window& w) {
  const shell::AutoRefresh* monitor = w.content->autoRefresh();
  return monitor != nullptr && !w.content->isScanning() && !w.content->isReloading() &&
         !monitor->isPending() && !monitor->isRunning() &&
         !platform::fileWatchService().isWalking();
}

// What the application becoming active or the setting turned on does: ask
// to look again, without a change.
void askAgain() {
  platform::Notifier::shared().post(
      QString::fromLatin1(platform::names::autoRefreshSettingDidChange));
}

// A file watch service of its own while it lives, noting which folders its
// thread lists and whether any was listed on the main thread.
struct ListingWatch {
  std::mutex lock;
  std::set<std::string> listed;
  bool onMainThread = false;
  ListingWatch() {
    const std::thread::id main = std::this_thread::get_id();
    platform::installFileWatchService(std::make_unique<platform::FileWatchService>(
        platform::FileWatchService::Options{.listing = [this, main](const std::string& folder) {
          std::lock_guard held(lock);
          listed.insert(folder);
          onMainThread = onMainThread || std::this_thread::get_id() == main;
        }}));
  }
  ~ListingWatch() {
    platform::installFileWatchService(std::make_unique<platform::FileWatchService>());
  }
};

// A window opens with one scan: the watch made with it asks for none of its
// own, nor does asking again while the watch works; the watch lists every
// folder of both trees off the main thread.
TEST(FolderWindow, OpensWithOneScanAndWatchesItsTreesOffTheMainThread) {
  ListingWatch watch;
  Trees trees;
  Window w = Window::open(trees);
  shell::AppSettings::setAutoRefresh(true);
  w.window->show();
  ASSERT_TRUE(w.waitForScans(1));
  askAgain();
  ASSERT_TRUE(spinUntil([&] { return quiet(w); }));
  EXPECT_THAT(w.outcomes, ::testing::ElementsAre(ScanOutcome::done));
  std::lock_guard held(watch.lock);
  EXPECT_FALSE(watch.onMainThread);
  for (const std::filesystem::path& folder :
       {trees.left.root() / "sub/deep", trees.left.root() / "only/inner",
        trees.right.root() / "many"}) {
    EXPECT_TRUE(watch.listed.contains(folder.string())) << folder;
  }
}

// Shows a window held by `spy` with automatic refresh on; true once its
// first scan waits and the watch covers both trees.
bool showRefreshing(Window& w, const SpyComparison& spy) {
  shell::AppSettings::setAutoRefresh(true);
  w.window->show();
  return spinUntil([&] { return spy.waiting() && !platform::fileWatchService().isWalking(); });
}

// A change seen while a scan runs is refreshed once, after it.
TEST(FolderWindow, AChangeDuringAScanIsRefreshedOnceAfterIt) {
  Trees trees;
  std::shared_ptr<SpyComparison> spy;
  Window w = openHeld(trees, spy);
  ASSERT_TRUE(showRefreshing(w, *spy));
  trees.right.write("sub/deep/during.txt", "d\n");
  ASSERT_TRUE(spinUntil([&] { return w.content->autoRefresh()->isPending(); }));
  spy->release();
  ASSERT_TRUE(w.waitForScans(2));
  ASSERT_TRUE(spinUntil([&] { return quiet(w); }));
  EXPECT_THAT(w.outcomes, ::testing::ElementsAre(ScanOutcome::done, ScanOutcome::done));
}

// A cancelled scan stays cancelled: neither a change seen before the cancel
// nor asking again starts another; a change after the cancel does.
TEST(FolderWindow, ACancelledScanStaysCancelledUntilAChangeAfterIt) {
  Trees trees;
  std::shared_ptr<SpyComparison> spy;
  Window w = openHeld(trees, spy);
  ASSERT_TRUE(showRefreshing(w, *spy));
  trees.left.write("before.txt", "b\n");
  ASSERT_TRUE(spinUntil([&] { return w.content->autoRefresh()->isPending(); }));
  w.content->cancelOperation();
  spy->release();
  ASSERT_TRUE(w.waitForScans(1));
  EXPECT_EQ(w.outcomes.front(), ScanOutcome::cancelled);
  askAgain();
  ASSERT_TRUE(spinUntil([&] { return quiet(w); }));
  EXPECT_EQ(w.outcomes.size(), 1u);
  EXPECT_EQ(w.content->placeholder()->title()->text(), QStringLiteral("扫描已取消"));

  trees.right.write("after.txt", "a\n");
  ASSERT_TRUE(w.waitForScans(2));
  EXPECT_EQ(w.outcomes.back(), ScanOutcome::done);
  EXPECT_TRUE(w.content->showsOutline());
}

// A file rewritten with its old size and its time set back (as cp -p,
// rsync -t, tar x and touch -r leave it) is compared again by 重新载入 and by
// the automatic refresh: the result made for its old contents does not stay.
TEST(FolderWindow, AFileRewrittenWithItsTimeSetBackIsComparedAgain) {
  namespace fs = std::filesystem;
  TempDir left;
  TempDir right;
  // The status-change time, none for a missing file.
  const auto changed = [](const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::pair<time_t, long>(-1, 0);
    return std::pair<time_t, long>(st.st_ctim.tv_sec, st.st_ctim.tv_nsec);
  };
  const fs::file_time_type then = fs::file_time_type::clock::from_sys(
      std::chrono::sys_seconds(std::chrono::sys_days(std::chrono::year(2020) / 1 / 1)));
  // Written again until the status-change time has moved on (its clock
  // ticks coarsely), as it has by the time a person does it.
  const auto rewrite = [&](const TempDir& dir, const std::string& text) {
    const fs::path path = dir.root() / "t.txt";
    const auto before = changed(path);
    do {
      dir.write("t.txt", text);
      fs::last_write_time(path, then);
    } while (changed(path) == before);
  };
  rewrite(left, "hello world A\n");
  rewrite(right, "hello world A\n");
  api::FolderOptions options = api::defaultFolderOptions();
  options.criteria = api::Criteria{api::Criteria::Content{}};
  auto made = makeFolderWindow(QString::fromStdString(left.root()),
                               QString::fromStdString(right.root()), options, std::nullopt);
  ASSERT_TRUE(made.has_value());
  Window w(*made);
  w.window->show();
  ASSERT_TRUE(w.waitForScans(1));
  using Rows = std::vector<std::pair<std::string, api::ItemStatus>>;
  EXPECT_EQ(w.shownRows(), (Rows{{"t.txt", api::ItemStatus::same}}));

  rewrite(right, "hello world B\n");
  w.window->rescanAction()->trigger();
  ASSERT_TRUE(w.waitForScans(2));
  EXPECT_EQ(w.outcomes.back(), ScanOutcome::done);
  EXPECT_EQ(w.shownRows(), (Rows{{"t.txt", api::ItemStatus::different}}));

  shell::AppSettings::setAutoRefresh(true);
  ASSERT_TRUE(spinUntil([&] { return quiet(w); }));
  const std::size_t scans = w.outcomes.size();
  rewrite(right, "hello world A\n");
  ASSERT_TRUE(w.waitForScans(scans + 1));
  ASSERT_TRUE(spinUntil([&] { return quiet(w); }));
  EXPECT_EQ(w.outcomes.back(), ScanOutcome::done);
  EXPECT_EQ(w.shownRows(), (Rows{{"t.txt", api::ItemStatus::same}}));
}

TEST(FolderWindow, PairsOpenThroughTheRouterAndFoldersBeep) {
  Trees trees;
  Window w = Window::open(trees);
  w.window->show();
  ASSERT_TRUE(w.waitForScans(1));
  std::vector<std::pair<QString, QString>> opened;
  w.content->openPair = [&](const QString& l, const QString& r) { opened.emplace_back(l, r); };
  int beeps = 0;
  auto previous = platform::setBeepHook([&] { ++beeps; });

  const QString left = QString::fromStdString(trees.left.root());
  const QString right = QString::fromStdString(trees.right.root());
  EXPECT_TRUE(w.content->openFiles(w.content->itemForKey("changed.txt")));
  EXPECT_TRUE(w.content->openFiles(w.content->itemForKey("left.txt")));
  EXPECT_TRUE(w.content->openFiles(w.content->itemForKey("right.txt")));
  EXPECT_FALSE(w.content->openFiles(w.content->itemForKey("sub/")));
  EXPECT_THAT(opened,
              ::testing::ElementsAre(std::pair(left + "/changed.txt", right + "/changed.txt"),
                                     std::pair(left + "/left.txt", QStringLiteral("/dev/null")),
                                     std::pair(QStringLiteral("/dev/null"), right + "/right.txt")));
  EXPECT_EQ(beeps, 1);

  // Return on a selected file opens it.
  const QModelIndex index = w.outlineModel().indexOf(w.content->itemForKey("same.txt"));
  w.outline()->setFocus();
  w.outline()->selectionModel()->select(
      index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  QTest::keyClick(w.outline(), Qt::Key_Return);
  ASSERT_EQ(opened.size(), 4u);
  EXPECT_EQ(opened.back().first, left + "/same.txt");
  platform::setBeepHook(previous);
}

TEST(FolderWindow, RulesFromTheSheetAreValidatedAppliedAndMatchTrvWithTheSameOptions) {
  Trees trees;
  trees.left.write("case/a.txt", "Hello\n");
  trees.right.write("case/a.txt", "hello\n");
  trees.left.write("case/b.txt", "one\n");
  trees.right.write("case/b.txt", "One two\n");
  Window w = Window::open(trees);
  w.window->show();
  ASSERT_TRUE(w.waitForScans(1));
  w.window->rulesAction()->trigger();
  FolderRulesSheet* sheet = w.content->rulesSheet();
  ASSERT_TRUE(sheet);
  ASSERT_TRUE(spinUntil([&] { return sheet->isVisible(); }));
  FolderRulesView* form = sheet->form();
  EXPECT_EQ(sheet->editor()->title(), QStringLiteral("比较准则与过滤器"));
  // Another rules command while the sheet is up only beeps.
  int beeps = 0;
  auto previous = platform::setBeepHook([&] { ++beeps; });
  w.content->showRules();
  EXPECT_EQ(beeps, 1);
  platform::setBeepHook(previous);

  int validations = 0;
  QObject::connect(sheet->editor(), &FolderRulesEditor::validationEnded, [&] { ++validations; });
  form->excludeEditor()->setPlainText(QStringLiteral("[z-a"));
  form->applyButton()->click();
  ASSERT_TRUE(spinUntil([&] { return validations == 1; }));
  EXPECT_TRUE(form->errorLine()->isVisible());
  EXPECT_TRUE(form->errorLabel()->text().startsWith(QStringLiteral("过滤规则“[z-a”无效。\n")))
      << form->errorLabel()->text().toStdString();
  EXPECT_EQ(w.content->rulesSheet(), sheet);
  EXPECT_EQ(w.outcomes.size(), 1u);

  form->kindButton(FolderRulesEditor::Kind::rules)->click();
  form->ignoreCase()->click();
  form->excludeEditor()->setPlainText(QStringLiteral("many/\n.git/"));
  form->applyButton()->click();
  ASSERT_TRUE(w.waitForScans(2));
  EXPECT_EQ(w.outcomes.back(), ScanOutcome::done);
  EXPECT_EQ(w.content->rulesSheet(), nullptr);
  const api::FolderOptions options = w.content->model().comparison()->options();
  EXPECT_THAT(options.exclude, ::testing::ElementsAre("many/", ".git/"));
  ASSERT_TRUE(std::holds_alternative<api::Criteria::Rules>(options.criteria.value));

  bool ended = false;
  QObject::connect(w.content, &FolderCompareViewController::expansionEnded, [&] { ended = true; });
  w.window->expandDifferencesAction()->trigger();
  ASSERT_TRUE(spinUntil([&] { return ended; }));
  const QString trv = trvPath();
  if (!trv.isEmpty()) {
    const QString left = QString::fromStdString(trees.left.root());
    const QString right = QString::fromStdString(trees.right.root());
    EXPECT_EQ(
        notSameRows(w.shownRows()),
        trvReport(trv, {"--report", "--folder-filter", "all", "--criteria", "rules",
                        "--ignore-case", "--exclude", "many/", "--exclude", ".git/", left, right}));
  }

  // Applying the same options again does not rescan.
  w.content->showRules();
  sheet = w.content->rulesSheet();
  ASSERT_TRUE(sheet);
  validations = 0;
  QObject::connect(sheet->editor(), &FolderRulesEditor::validationEnded, [&] { ++validations; });
  sheet->form()->applyButton()->click();
  ASSERT_TRUE(spinUntil([&] { return validations == 1; }));
  QTest::qWait(50);
  EXPECT_EQ(w.outcomes.size(), 2u);
  EXPECT_FALSE(w.content->isScanning());
}

TEST(FolderWindow, SwapAndThePathBarChangeFoldersKeepingOpenFolders) {
  Trees trees;
  Window w = Window::open(trees);
  w.window->show();
  ASSERT_TRUE(w.waitForScans(1));
  w.outline()->expandBatch({w.outlineModel().indexOf(w.content->itemForKey("sub/"))});
  const QString left = QString::fromStdString(trees.left.root());
  const QString right = QString::fromStdString(trees.right.root());

  w.window->swapAction()->trigger();
  ASSERT_TRUE(w.waitForScans(2));
  EXPECT_EQ(w.content->model().left(), trees.right.root().string());
  EXPECT_EQ(w.content->pathBar()->paths()[0], right);
  EXPECT_EQ(w.content->pathBar()->paths()[1], left);
  EXPECT_EQ(w.window->windowTitle(),
            platform::pairTitle(trees.right.root().string(), trees.left.root().string()));
  FolderItem* sub = w.content->itemForKey("sub/");
  ASSERT_TRUE(sub);
  EXPECT_TRUE(w.outline()->isExpanded(w.outlineModel().indexOf(sub)));
  EXPECT_EQ(w.content->itemForKey("left.txt")->node().status, api::ItemStatus::rightOnly);

  // A typed path that is no folder is refused and put back.
  int beeps = 0;
  auto previous = platform::setBeepHook([&] { ++beeps; });
  w.content->pathBar()->onCommit(api::Side::left, left + "/same.txt");
  EXPECT_EQ(beeps, 1);
  EXPECT_TRUE(w.content->statusText().endsWith(QStringLiteral("不是文件夹。")))
      << w.content->statusText().toStdString();
  EXPECT_EQ(w.content->model().left(), trees.right.root().string());
  platform::setBeepHook(previous);

  // Dropped files alone are refused; of several folders the first two are
  // compared, the first on the left.
  TempDir third;
  third.write("x.txt", "x\n");
  const QUrl file = QUrl::fromLocalFile(left + "/same.txt");
  EXPECT_FALSE(w.content->pathBar()->onDrop(api::Side::right, {file}));
  EXPECT_TRUE(w.content->pathBar()->onDrop(
      api::Side::right, {QUrl::fromLocalFile(QString::fromStdString(third.root())), file,
                         QUrl::fromLocalFile(left)}));
  ASSERT_TRUE(w.waitForScans(3));
  EXPECT_EQ(w.content->model().left(), third.root().string());
  EXPECT_EQ(w.content->model().right(), trees.left.root().string());
  // One folder dropped on a side replaces that side only.
  EXPECT_TRUE(w.content->pathBar()->onDrop(api::Side::right, {QUrl::fromLocalFile(right), file}));
  ASSERT_TRUE(w.waitForScans(4));
  EXPECT_EQ(w.content->model().left(), third.root().string());
  EXPECT_EQ(w.content->model().right(), trees.right.root().string());
  EXPECT_EQ(w.outcomes.back(), ScanOutcome::done);
}

TEST(FolderWindow, TheNameColumnsShareTheWidthEquallyAsTheWindowResizes) {
  Trees trees;
  Window w = Window::open(trees);
  w.window->show();
  ASSERT_TRUE(w.waitForScans(1));
  QHeaderView* header = w.outline()->header();
  for (const int width : {900, 1400, 1100}) {
    w.window->resize(width, 600);
    ASSERT_TRUE(spinUntil([&] { return w.window->width() == width; }));
    QCoreApplication::processEvents();
    EXPECT_LE(std::abs(header->sectionSize(0) - header->sectionSize(4)), 1) << width;
    int sum = 0;
    for (int column = 0; column < kFolderColumnCount; ++column) sum += header->sectionSize(column);
    EXPECT_EQ(sum, w.outline()->viewport()->width()) << width;
  }
  // A column changed in code (not dragged) is shared out again.
  header->resizeSection(0, header->sectionSize(0) + 40);
  EXPECT_LE(std::abs(header->sectionSize(0) - header->sectionSize(4)), 1);
}

TEST(FolderWindow, FilesCountAsUnderARootByPathOrThroughLinks) {
  TempDir dir;
  dir.write("data/x/file.txt", "f");
  dir.write("data/xy/file.txt", "f");
  std::filesystem::create_directory_symlink(dir.root() / "data/x", dir.root() / "link");
  const QString root = QString::fromStdString(dir.root());
  struct Case {
    QString file;
    QString root;
    bool under;
  };
  const Case cases[] = {
      {"/a/x/sub/file.txt", "/a/x", true},
      {"/a/xy/file.txt", "/a/x", false},
      {"/a/x", "/a/x", false},
      {"/a/x/file.txt", "/a/./x/", true},
      {root + "/data/x/file.txt", root + "/link", true},
      {root + "/link/file.txt", root + "/data/x", true},
      {root + "/data/xy/file.txt", root + "/link", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FolderCompareViewController::isFile(c.file, c.root), c.under)
        << c.file.toStdString() << " under " << c.root.toStdString();
  }
}

TEST(FolderWindow, ATextWindowSavingInsideEitherFolderRescansIt) {
  shell::AppSettings::setAutoRefresh(false);
  Trees trees;
  Window w = Window::open(trees);
  const auto saved = [](const std::string& path) {
    QVariantMap info;
    info.insert(QStringLiteral("url"), QUrl::fromLocalFile(QString::fromStdString(path)));
    platform::Notifier::shared().post(QString::fromLatin1(platform::names::textComparisonDidSave),
                                      nullptr, info);
  };
  // Before the first result nothing is rescanned.
  saved(trees.left.root().string() + "/same.txt");
  w.window->show();
  ASSERT_TRUE(w.waitForScans(1));
  QTest::qWait(20);
  EXPECT_EQ(w.outcomes.size(), 1u);
  saved(trees.right.root().string() + "/sub/same.txt");
  ASSERT_TRUE(w.waitForScans(2));
  saved(trees.right.root().string());
  saved(trees.right.root().string() + "-other/file.txt");
  QTest::qWait(50);
  EXPECT_EQ(w.outcomes.size(), 2u);

  // With automatic refresh on, the window's monitor does the rescan.
  shell::AppSettings::setAutoRefresh(true);
  ASSERT_TRUE(w.content->autoRefresh());
  const std::size_t before = w.outcomes.size();
  saved(trees.left.root().string() + "/changed.txt");
  ASSERT_TRUE(w.waitForScans(before + 1));
}

// Exports the report through the window's save panel into `target` and
// returns the page written; empty when the panel or the export failed.
std::string exportThroughThePanel(Window& w, const QString& target) {
  w.window->performCommand(shell::Command{QStringLiteral("exportHtmlReport"), 0});
  if (!spinUntil([&] { return platform::hasSheet(w.window.get()); })) return {};
  auto* panel = qobject_cast<QFileDialog*>(platform::sheets(w.window.get()).front());
  if (!panel) return {};
  // Typed into the name field, as a user does.
  panel->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(target);
  QMetaObject::invokeMethod(panel, "accept");
  if (!spinUntil([&] { return w.content->statusText() == QStringLiteral("HTML 报告已导出"); })) {
    return {};
  }
  std::ifstream in(target.toStdString());
  std::stringstream read;
  read << in.rdbuf();
  return read.str();
}

TEST(FolderWindow, ExportWritesTheHtmlReportOnlyOnceAResultExists) {
  Trees trees;
  TempDir out;
  const QString target = QString::fromStdString((out.root() / "report.html").string());
  Window w = Window::open(trees);
  std::optional<bool> checked;
  const shell::Command exportCommand{QStringLiteral("exportHtmlReport"), 0};
  ASSERT_TRUE(w.window->respondsTo(exportCommand));
  EXPECT_EQ(w.window->validateCommand(exportCommand, checked), shell::Verdict::disabled);
  w.window->performCommand(exportCommand);
  QCoreApplication::processEvents();
  EXPECT_FALSE(platform::hasSheet(w.window.get()));

  w.window->show();
  ASSERT_TRUE(w.waitForScans(1));
  EXPECT_EQ(w.window->validateCommand(exportCommand, checked), shell::Verdict::enabled);
  const std::string html = exportThroughThePanel(w, target);
  EXPECT_NE(html.find("<html"), std::string::npos);
  // The labels are the full folder paths.
  EXPECT_NE(html.find(trees.left.root().string()), std::string::npos);
}

// The report's copy of the tree is made off the main thread while the save
// panel shows. Until it is made the window changes nothing in the tree: a
// rescan asked for meanwhile (a text window saved a new file in the
// folders) waits for it, and the controls that would start an operation or
// new rules stay off. So the report shows the tree as it stood at the
// command, and the window the rescanned one.
TEST(FolderWindow, TheReportIsCopiedInTheBackgroundAsTheTreeStoodAtTheCommand) {
  Trees trees;
  TempDir out;
  const QString target = QString::fromStdString((out.root() / "report.html").string());
  std::shared_ptr<SpyComparison> spy;
  Window w = openSpied(trees, spy);
  w.window->show();
  ASSERT_TRUE(w.waitForScans(1));
  const int scansBefore = spy->scanCalls.load();

  spy->holdReports();
  const shell::Command exportCommand{QStringLiteral("exportHtmlReport"), 0};
  w.window->performCommand(exportCommand);
  // The panel is up in the command's own turn, the copy not on this thread.
  ASSERT_TRUE(platform::hasSheet(w.window.get()));
  ASSERT_EQ(spy->reportsOnMainThread.load(), 0);
  ASSERT_TRUE(spinUntil([&] { return spy->reportWaiting(); }));

  trees.left.write("added-after.txt", "later\n");
  QVariantMap info;
  info.insert(QStringLiteral("url"), QUrl::fromLocalFile(QString::fromStdString(
                                         (trees.left.root() / "added-after.txt").string())));
  platform::Notifier::shared().post(QString::fromLatin1(platform::names::textComparisonDidSave),
                                    nullptr, info);
  ASSERT_TRUE(spinUntil([&] { return w.content->isScanning(); }));

  auto* panel = qobject_cast<QFileDialog*>(platform::sheets(w.window.get()).front());
  ASSERT_NE(panel, nullptr);
  // Typed into the name field, as a user does.
  panel->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(target);
  QMetaObject::invokeMethod(panel, "accept");
  ASSERT_TRUE(spinUntil([&] { return !platform::hasSheet(w.window.get()); }));
  // The panel is gone, the copy still waits: nothing may change the tree.
  std::optional<bool> checked;
  for (const char* action : {"exportHtmlReport", "showRules"}) {
    EXPECT_EQ(w.window->validateCommand(shell::Command{QString::fromLatin1(action), 0}, checked),
              shell::Verdict::disabled)
        << action;
  }
  EXPECT_FALSE(w.content->canStartOperation());
  EXPECT_EQ(spy->scanCalls.load(), scansBefore);

  spy->releaseReports();
  ASSERT_TRUE(
      spinUntil([&] { return w.content->statusText() == QStringLiteral("HTML 报告已导出"); }));
  ASSERT_TRUE(w.waitForScans(2));
  EXPECT_EQ(w.outcomes.back(), ScanOutcome::done);
  EXPECT_TRUE(w.content->model().comparison()->find("added-after.txt").has_value());
  std::ifstream in(target.toStdString());
  std::stringstream read;
  read << in.rdbuf();
  const std::string html = read.str();
  EXPECT_NE(html.find("<td>changed.txt</td>"), std::string::npos);
  EXPECT_EQ(html.find("added-after.txt"), std::string::npos);
  EXPECT_FALSE(w.content->isPreparingReport());
  EXPECT_TRUE(w.content->canStartOperation());
}

// A report that could not be prepared is told once the destination is
// chosen, as a failed write is, and nothing is written.
TEST(FolderWindow, AReportThatCouldNotBePreparedIsToldAfterThePanel) {
  Trees trees;
  TempDir out;
  const std::filesystem::path target = out.root() / "report.html";
  std::shared_ptr<SpyComparison> spy;
  Window w = openSpied(trees, spy);
  w.window->show();
  ASSERT_TRUE(w.waitForScans(1));
  spy->failReports = true;
  w.window->performCommand(shell::Command{QStringLiteral("exportHtmlReport"), 0});
  ASSERT_TRUE(platform::hasSheet(w.window.get()));
  auto* panel = qobject_cast<QFileDialog*>(platform::sheets(w.window.get()).front());
  ASSERT_NE(panel, nullptr);
  // Typed into the name field, as a user does.
  panel->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(QString::fromStdString(target.string()));
  QMetaObject::invokeMethod(panel, "accept");
  QMessageBox* alert = nullptr;
  ASSERT_TRUE(spinUntil([&] {
    const QList<QDialog*> sheets = platform::sheets(w.window.get());
    alert = sheets.isEmpty() ? nullptr : qobject_cast<QMessageBox*>(sheets.front());
    return alert != nullptr;
  }));
  EXPECT_EQ(alert->text(), QStringLiteral("无法导出 HTML 报告"));
  EXPECT_FALSE(std::filesystem::exists(target));
  EXPECT_FALSE(w.content->isPreparingReport());
  alert->reject();
  ASSERT_TRUE(spinUntil([&] { return !platform::hasSheet(w.window.get()); }));
  EXPECT_TRUE(w.content->canStartOperation());
}

// The exported report names every item by the rule every window shows
// names by: two files never read the same and no control reaches the page.
TEST(FolderWindow, TheExportedReportNamesEachItemByTheOneRule) {
  Trees trees;
  const std::pair<std::string, std::string> names[] = {
      {"caf\xe9.txt", "caf\\xE9.txt"},
      {"caf\\xE9.txt", "caf\\\\xE9.txt"},
      {"esc\x1b[31m.txt", "esc\\x1b[31m.txt"},
      {"bidi\xe2\x80\xaetxt.exe", "bidi&lt;U+202E&gt;txt.exe"},
      {"bidi<U+202E>txt.exe", "bidi\\&lt;U+202E&gt;txt.exe"},
  };
  for (const auto& [bytes, page] : names) trees.left.write(bytes, "x\n");
  TempDir out;
  const QString target = QString::fromStdString((out.root() / "report.html").string());
  Window w = Window::open(trees);
  w.window->show();
  ASSERT_TRUE(w.waitForScans(1));
  const std::string html = exportThroughThePanel(w, target);
  for (const auto& [bytes, page] : names) {
    EXPECT_NE(html.find("<td>" + page + "</td>"), std::string::npos) << page;
  }
  EXPECT_EQ(html.find('\x1b'), std::string::npos);
  EXPECT_EQ(html.find("\xe2\x80\xae"), std::string::npos);
}

}  // namespace
}  // namespace tarvel::folder
