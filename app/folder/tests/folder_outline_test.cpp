// The outline's item model over real trees: structure checked by Qt's model
// tester, the cell texts, colours, fonts and tooltips of each column, small
// folders loading at once and large ones in the background, and a new tree
// replacing the old one.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QWidget>

#include "app/engine-client/folder_objects.h"
#include "app/folder/folder_outline_model.h"
#include "app/folder/tests/folder_test_support.h"
#include "engine-interface/api/folder_comparison.h"

namespace tarvel::folder {
namespace {

using testing::TempDir;

std::unique_ptr<FolderCompareModel> scanned(const TempDir& left, const TempDir& right) {
  api::FolderOptions options = api::defaultFolderOptions();
  options.showHidden = true;
  auto model = FolderCompareModel::create(left.root(), right.root(), options);
  EXPECT_TRUE(model);
  auto task = (*model)->scan(nullptr, client::makeCancelToken());
  EXPECT_TRUE(QCoro::waitFor(task));
  return std::move(*model);
}

QModelIndex rowOf(const FolderOutlineModel& outline, const QString& key,
                  const QModelIndex& parent = {}) {
  for (int row = 0; row < outline.rowCount(parent); ++row) {
    QModelIndex index = outline.index(row, 0, parent);
    if (index.data(FolderOutlineModel::KeyRole).toString() == key) return index;
  }
  return {};
}

QString cell(const QModelIndex& row, FolderColumn column) {
  return row.siblingAtColumn(static_cast<int>(column)).data().toString();
}

TEST(FolderOutline, ColumnsShowNamesSizesDatesAndStatuses) {
  TempDir left, right;
  left.write("a.txt", "12345");
  right.write("a.txt", "123");
  left.write("only-left.txt", "x");
  left.mkdir("dir");
  right.mkdir("dir");
  std::filesystem::create_symlink("nowhere", left.root() / "ln");
  std::filesystem::create_symlink("nowhere", right.root() / "ln");
  // The left a.txt is newer.
  std::filesystem::last_write_time(
      right.root() / "a.txt",
      std::filesystem::last_write_time(left.root() / "a.txt") - std::chrono::hours(48));
  auto model = scanned(left, right);
  FolderOutlineModel outline(*model);
  QAbstractItemModelTester tester(&outline, QAbstractItemModelTester::FailureReportingMode::Fatal);
  outline.installRoots(model->children(nullptr));

  EXPECT_EQ(outline.columnCount(), 7);
  EXPECT_EQ(outline.headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(), "名称");
  EXPECT_EQ(outline.headerData(1, Qt::Horizontal, Qt::DisplayRole).toString(), "大小");
  EXPECT_EQ(outline.headerData(2, Qt::Horizontal, Qt::DisplayRole).toString(), "修改时间");
  EXPECT_EQ(outline.headerData(3, Qt::Horizontal, Qt::ToolTipRole).toString(), "状态");

  const QModelIndex a = rowOf(outline, "a.txt");
  ASSERT_TRUE(a.isValid());
  EXPECT_EQ(cell(a, FolderColumn::leftName), "a.txt");
  EXPECT_EQ(cell(a, FolderColumn::leftSize), "5 字节");
  EXPECT_EQ(cell(a, FolderColumn::rightSize), "3 字节");
  EXPECT_FALSE(cell(a, FolderColumn::leftDate).isEmpty());
  EXPECT_EQ(cell(a, FolderColumn::status), "不同");
  const auto statusOf = [](const QModelIndex& row, int role) {
    return row.siblingAtColumn(static_cast<int>(FolderColumn::status)).data(role);
  };
  EXPECT_EQ(statusOf(a, Qt::ToolTipRole).toString(), "不同（左侧较新）");
  EXPECT_EQ(statusOf(a, FolderOutlineModel::GlyphRole).toString(), "≠");
  // The newer side's name and date are bold, sizes never.
  const auto boldAt = [&](FolderColumn column) {
    return a.siblingAtColumn(static_cast<int>(column)).data(Qt::FontRole).value<QFont>().bold();
  };
  EXPECT_TRUE(boldAt(FolderColumn::leftName));
  EXPECT_TRUE(boldAt(FolderColumn::leftDate));
  EXPECT_FALSE(boldAt(FolderColumn::leftSize));
  EXPECT_FALSE(boldAt(FolderColumn::rightName));
  EXPECT_FALSE(boldAt(FolderColumn::rightDate));
  const auto colorAt = [&](const QModelIndex& row, FolderColumn column) {
    return row.siblingAtColumn(static_cast<int>(column)).data(Qt::ForegroundRole).value<QColor>();
  };
  EXPECT_EQ(colorAt(a, FolderColumn::leftName),
            views::resolve(views::ThemeColor::folderDifferent, static_cast<QWidget*>(nullptr)));
  EXPECT_EQ(
      colorAt(a, FolderColumn::rightName),
      views::resolve(views::ThemeColor::folderDifferentMuted, static_cast<QWidget*>(nullptr)));

  const QModelIndex orphan = rowOf(outline, "only-left.txt");
  ASSERT_TRUE(orphan.isValid());
  EXPECT_EQ(cell(orphan, FolderColumn::rightName), "");
  EXPECT_EQ(cell(orphan, FolderColumn::rightSize), "");
  EXPECT_EQ(cell(orphan, FolderColumn::status), "仅左侧有");
  EXPECT_EQ(orphan.data(FolderOutlineModel::MissingSideRole).toInt(),
            static_cast<int>(api::Side::right));
  EXPECT_EQ(a.data(FolderOutlineModel::MissingSideRole).toInt(), -1);

  const QModelIndex dir = rowOf(outline, "dir/");
  ASSERT_TRUE(dir.isValid());
  EXPECT_EQ(cell(dir, FolderColumn::leftSize), "");
  EXPECT_EQ(cell(dir, FolderColumn::status), "相同");
  EXPECT_FALSE(statusOf(dir, Qt::ToolTipRole).isValid());

  const QModelIndex link = rowOf(outline, "ln");
  ASSERT_TRUE(link.isValid());
  EXPECT_EQ(cell(link, FolderColumn::leftSize), "");
  EXPECT_EQ(link.data(Qt::ToolTipRole).toString(), "→ nowhere");
}

TEST(FolderOutline, SmallFoldersLoadOnFirstCountLargeOnesInTheBackground) {
  TempDir left, right;
  left.write("small/a", "a");
  right.write("small/a", "b");
  for (int i = 0; i < 520; ++i) {
    left.write("big/f" + std::to_string(i), "x");
    if (i % 2 == 0) right.write("big/f" + std::to_string(i), "x");
  }
  auto model = scanned(left, right);
  FolderOutlineModel outline(*model);
  QAbstractItemModelTester tester(&outline, QAbstractItemModelTester::FailureReportingMode::Fatal);
  outline.installRoots(model->children(nullptr));

  const QModelIndex small = rowOf(outline, "small/");
  ASSERT_TRUE(small.isValid());
  EXPECT_TRUE(outline.hasChildren(small));
  EXPECT_EQ(outline.rowCount(small), 1);
  EXPECT_FALSE(outline.canFetchMore(small));

  const QModelIndex big = rowOf(outline, "big/");
  ASSERT_TRUE(big.isValid());
  // Until its rows arrive the view sees it empty (the model tester may
  // have asked for them already).
  EXPECT_EQ(outline.rowCount(big), 0);
  QSignalSpy loaded(&outline, &FolderOutlineModel::folderLoaded);
  QSignalSpy inserted(&outline, &QAbstractItemModel::rowsInserted);
  outline.fetchMore(big);
  EXPECT_FALSE(outline.canFetchMore(big));  // one load at a time
  ASSERT_TRUE(testing::spinUntil([&] { return loaded.count() == 1; }));
  EXPECT_EQ(loaded.at(0).at(0).value<QModelIndex>(), big);
  ASSERT_EQ(inserted.count(), 1);
  EXPECT_EQ(inserted.at(0).at(2).toInt(), 519);
  EXPECT_EQ(outline.rowCount(big), 520);
  EXPECT_EQ(cell(outline.index(1, 0, big), FolderColumn::status), "仅左侧有");
}

TEST(FolderOutline, ANewTreeReplacesTheOldAndStaleFoldersStayClosed) {
  TempDir left, right;
  left.write("d/x", "1");
  right.write("d/x", "2");
  auto model = scanned(left, right);
  // No model tester here: it would open every folder ahead of the test.
  FolderOutlineModel outline(*model);
  outline.installRoots(model->children(nullptr));
  std::weak_ptr<FolderItem> old = model->children(nullptr).front();

  model->reloadTree();
  // Until the new tree is installed, the old folder does not open.
  const QModelIndex stale = rowOf(outline, "d/");
  EXPECT_EQ(outline.rowCount(stale), 0);
  EXPECT_FALSE(outline.canFetchMore(stale));

  QSignalSpy reset(&outline, &QAbstractItemModel::modelReset);
  outline.installRoots(model->children(nullptr));
  EXPECT_EQ(reset.count(), 1);
  // Freed off the main thread once the view has let go of it.
  EXPECT_TRUE(testing::spinUntil([&] { return old.expired(); }));
  const QModelIndex fresh = rowOf(outline, "d/");
  EXPECT_EQ(outline.rowCount(fresh), 1);
  EXPECT_EQ(outline.parent(outline.index(0, 3, fresh)), fresh);
}

}  // namespace
}  // namespace tarvel::folder
