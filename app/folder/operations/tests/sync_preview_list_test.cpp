// The synchronisation preview's list on its own, over plans made up here:
// where ticks and triangles sit for headers and entries, the header counts,
// and folding by keys and clicks that keeps the selection.
#include "app/folder/operations/sync_preview_list.h"

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QSignalSpy>
#include <QTest>

#include "app/folder/operations/operation_sheet.h"
#include "app/folder/operations/operation_texts.h"
#include "app/folder/tests/folder_test_support.h"
#include "app/views/symbol_icon.h"

namespace tarvel::folder::ops {
namespace {

using Kind = models::SyncPreviewModel::Row::Kind;

api::PlanItem planItem(std::uint32_t id, api::ActionKind kind, std::string path,
                       std::uint64_t bytes = 0, std::vector<std::uint32_t> dependsOn = {}) {
  api::PlanItem item;
  item.id = id;
  item.kind = kind;
  item.side = api::Side::right;
  item.relPath = std::move(path);
  item.bytes = bytes;
  item.dependsOn = std::move(dependsOn);
  return item;
}

// Two new folders, three new files (two inside the folders) and two
// skipped entries; everything shown.
models::SyncPreviewModel samplePlan() {
  using api::ActionKind;
  std::vector<api::PlanItem> items = {
      planItem(1, ActionKind::makeDir, "a"),
      planItem(2, ActionKind::makeDir, "b"),
      planItem(3, ActionKind::copy, "a/one.txt", 1024, {1}),
      planItem(4, ActionKind::copy, "b/two.txt", 2048, {2}),
      planItem(5, ActionKind::copy, "three.txt", 1024),
  };
  std::vector<api::PlanSkip> skipped = {{"x.txt", api::SkipReason::conflict},
                                        {"y.txt", api::SkipReason::conflict}};
  models::SyncPreviewModel preview(std::move(items), std::move(skipped));
  for (std::size_t s = 0; s < preview.sections.size(); ++s) {
    preview.expanded.insert(static_cast<std::int32_t>(s));
  }
  preview.skippedExpanded = true;
  return preview;
}

// A shown list over the sample plan, its model watched for consistency.
struct ListFixture {
  models::SyncPreviewModel preview = samplePlan();
  SyncPreviewRows rows;
  QAbstractItemModelTester tester{&rows, QAbstractItemModelTester::FailureReportingMode::Fatal};
  SyncPreviewListView view;

  ListFixture() {
    rows.setPreview(&preview);
    view.setRows(&rows);
    view.resize(480, 400);
    view.show();
    view.setFocus();
  }
  int rowOf(const QString& label) const {
    for (int r = 0; r < rows.rowCount(); ++r) {
      if (rows.index(r).data().toString() == label) return r;
    }
    return -1;
  }
  Kind kindOf(int row) const {
    return static_cast<Kind>(rows.index(row).data(SyncPreviewRows::KindRole).toInt());
  }
  void select(std::initializer_list<int> list) {
    view.selectionModel()->clear();
    for (const int r : list) {
      view.selectionModel()->select(rows.index(r), QItemSelectionModel::Select);
    }
    view.selectionModel()->setCurrentIndex(rows.index(*list.begin()),
                                           QItemSelectionModel::NoUpdate);
  }
  QStringList selectedLabels() const {
    QStringList labels;
    for (const QModelIndex& index : view.selectionModel()->selectedRows()) {
      labels << index.data().toString();
    }
    labels.sort();
    return labels;
  }
};

TEST(SyncPreviewList, HeadersAndEntriesPlaceTheirTicksAndTrianglesByLevel) {
  ListFixture f;
  const int folders = f.rowOf(QStringLiteral("新建文件夹"));
  const int item = f.rowOf(QStringLiteral("a/one.txt"));
  const int skippedHeader = f.rowOf(QStringLiteral("跳过（不会执行）"));
  const int skipped = f.rowOf(QStringLiteral("x.txt"));
  ASSERT_GE(folders, 0);
  ASSERT_GE(item, 0);
  ASSERT_GE(skippedHeader, 0);
  ASSERT_GE(skipped, 0);
  struct Case {
    int row;
    Kind kind;
    bool disclosure;
    bool check;
    int checkLeft;
  } cases[] = {
      {folders, Kind::section, true, true, 22},
      {item, Kind::item, false, true, 34},
      {skippedHeader, Kind::skippedHeader, true, false, 22},
      {skipped, Kind::skipped, false, false, 34},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(f.rows.index(c.row).data().toString().toStdString());
    EXPECT_EQ(f.kindOf(c.row), c.kind);
    const QModelIndex index = f.rows.index(c.row);
    const QRect cell = f.view.visualRect(index);
    EXPECT_EQ(cell.height(), SyncPreviewCellLayout::kRowHeight);
    const SyncPreviewCellLayout parts = f.view.layoutOf(index);
    EXPECT_EQ(parts.showsDisclosure, c.disclosure);
    EXPECT_EQ(parts.showsCheck, c.check);
    EXPECT_EQ(parts.disclosure.left() - cell.left(), 4);
    EXPECT_EQ(parts.check.left() - cell.left(), c.checkLeft);
    // Symbol, text and detail follow the tick, in line for every kind.
    EXPECT_EQ(parts.icon.left(), parts.check.right() + 1 + 4);
    EXPECT_EQ(parts.icon.width(), 16);
    EXPECT_EQ(parts.label.left(), parts.icon.right() + 1 + 6);
    EXPECT_EQ(cell.right() - parts.detail.right(), 8);
    EXPECT_GE(parts.detail.left() - parts.label.right() - 1, 10);
    EXPECT_FALSE(parts.disclosure.intersects(parts.check));
    for (const QRect& part : {parts.disclosure, parts.check, parts.icon}) {
      EXPECT_LE(std::abs(part.center().y() - cell.center().y()), 1) << "centred in the row";
    }
  }

  // The tick is drawn where it is laid out: in a header's row the strip
  // from 22 to 34 holds the box; in an item's row it is empty.
  const QImage image = f.view.viewport()->grab().toImage();
  const auto inked = [&](int row) {
    const QRect cell = f.view.visualRect(f.rows.index(row));
    const QColor background = image.pixelColor(cell.left() + 1, cell.center().y());
    int n = 0;
    for (int x = cell.left() + 22; x < cell.left() + 34; ++x) {
      for (int y = cell.top() + 3; y < cell.bottom() - 2; ++y) {
        if (image.pixelColor(x, y) != background) ++n;
      }
    }
    return n;
  };
  EXPECT_GT(inked(folders), 10);
  EXPECT_EQ(inked(item), 0);
  EXPECT_EQ(inked(skipped), 0);
}

// Headers and entries show their group's designed symbol, not a dot; the
// skipped ones theirs.
TEST(SyncPreviewList, RowsShowTheirSymbols) {
  ListFixture f;
  f.view.selectionModel()->clear();
  f.view.clearFocus();
  QApplication::processEvents();
  const QImage shot = f.view.viewport()->grab().toImage();
  const auto [folderSymbol, folderTint] = planGroupSymbol(PlanGroup::makeDir);
  const auto [copySymbol, copyTint] = planGroupSymbol(PlanGroup::copyNew);
  const struct {
    const char16_t* label;
    QIcon symbol;
  } cases[] = {
      {u"新建文件夹", views::symbolIcon(QString::fromStdString(folderSymbol), tintColor(folderTint))},
      {u"a", views::symbolIcon(QString::fromStdString(folderSymbol), tintColor(folderTint))},
      {u"复制（新增）", views::symbolIcon(QString::fromStdString(copySymbol), tintColor(copyTint))},
      {u"three.txt", views::symbolIcon(QString::fromStdString(copySymbol), tintColor(copyTint))},
      {u"跳过（不会执行）",
       views::symbolIcon(QStringLiteral("exclamationmark.triangle.fill"), tintColor("yellow"))},
      {u"x.txt", views::secondarySymbolIcon(QStringLiteral("minus.circle"))},
  };
  for (const auto& c : cases) {
    const QString label = QString::fromUtf16(c.label);
    SCOPED_TRACE(label.toStdString());
    const int row = f.rowOf(label);
    ASSERT_GE(row, 0);
    EXPECT_TRUE(testing::drawsSymbolAt(shot, f.view.layoutOf(f.rows.index(row)).icon, c.symbol));
  }
}

TEST(SyncPreviewList, HeaderCountsFollowTheTicks) {
  ListFixture f;
  const auto detail = [&](const char16_t* label) {
    return f.rows.index(f.rowOf(QString::fromUtf16(label)))
        .data(SyncPreviewRows::DetailRole)
        .toString()
        .toStdString();
  };
  const std::string copies = "3 项 · " + byteText(4096);
  EXPECT_EQ(detail(u"新建文件夹"), "2 项");
  EXPECT_EQ(detail(u"复制（新增）"), copies);
  EXPECT_EQ(detail(u"跳过（不会执行）"), "2 项");
  EXPECT_EQ(detail(u"x.txt"), skipReasonText(api::SkipReason::conflict));
  // Unticking folder "b" unticks the file that goes into it.
  f.rows.toggle({f.rowOf(QStringLiteral("b"))});
  EXPECT_EQ(detail(u"新建文件夹"), "已选 1 / 2 项");
  EXPECT_EQ(detail(u"复制（新增）"), "已选 2 / 3 项 · " + byteText(2048) + " / " + byteText(4096));
  // The screen reader's text carries the count too.
  EXPECT_EQ(
      f.rows.index(f.rowOf(QStringLiteral("新建文件夹"))).data(Qt::AccessibleTextRole).toString(),
      QStringLiteral("新建文件夹  已选 1 / 2 项"));
}

TEST(SyncPreviewList, ArrowsFoldOnlyWhatChangesAndKeepTheSelection) {
  ListFixture f;
  QSignalSpy resets(&f.rows, &QAbstractItemModel::modelReset);
  QSignalSpy inserted(&f.rows, &QAbstractItemModel::rowsInserted);
  QSignalSpy removed(&f.rows, &QAbstractItemModel::rowsRemoved);
  const int all = f.rows.rowCount();

  // Right on items and either arrow on a skipped entry fold nothing: the
  // rows and the selection stay as they were.
  struct Case {
    std::vector<const char*> selected;
    Qt::Key key;
  } cases[] = {
      {{"a/one.txt", "b/two.txt", "three.txt"}, Qt::Key_Right},
      {{"x.txt"}, Qt::Key_Right},
      {{"x.txt", "y.txt"}, Qt::Key_Left},
  };
  for (const Case& c : cases) {
    QStringList wanted;
    f.view.selectionModel()->clear();
    for (const char* label : c.selected) {
      wanted << QString::fromUtf8(label);
      f.view.selectionModel()->select(f.rows.index(f.rowOf(wanted.back())),
                                      QItemSelectionModel::Select);
    }
    wanted.sort();
    QTest::keyClick(&f.view, c.key);
    EXPECT_EQ(f.selectedLabels(), wanted);
    EXPECT_EQ(f.rows.rowCount(), all);
  }
  // Right on an open header: nothing to open, the header stays selected.
  const int copies = f.rowOf(QStringLiteral("复制（新增）"));
  f.select({copies});
  QTest::keyClick(&f.view, Qt::Key_Right);
  EXPECT_EQ(f.selectedLabels(), QStringList{QStringLiteral("复制（新增）")});
  EXPECT_EQ(inserted.count() + removed.count() + resets.count(), 0);

  // Left on an item closes its section: exactly its three rows go, the
  // header is selected alone.
  f.select({f.rowOf(QStringLiteral("three.txt"))});
  QTest::keyClick(&f.view, Qt::Key_Left);
  ASSERT_EQ(removed.count(), 1);
  EXPECT_EQ(removed[0][1].toInt(), copies + 1);
  EXPECT_EQ(removed[0][2].toInt(), copies + 3);
  EXPECT_EQ(f.rows.rowCount(), all - 3);
  EXPECT_EQ(f.selectedLabels(), QStringList{QStringLiteral("复制（新增）")});
  EXPECT_EQ(f.view.currentIndex().row(), copies);
  EXPECT_FALSE(f.rows.index(copies).data(SyncPreviewRows::ExpandedRole).toBool());
  // Right opens it again: the same three rows come back.
  QTest::keyClick(&f.view, Qt::Key_Right);
  ASSERT_EQ(inserted.count(), 1);
  EXPECT_EQ(inserted[0][1].toInt(), copies + 1);
  EXPECT_EQ(inserted[0][2].toInt(), copies + 3);
  EXPECT_EQ(f.rows.rowCount(), all);
  EXPECT_EQ(resets.count(), 0) << "the list is never rebuilt for a fold";
}

TEST(SyncPreviewList, ClicksOnTicksAndTrianglesActOnTheirRowAlone) {
  ListFixture f;
  QSignalSpy resets(&f.rows, &QAbstractItemModel::modelReset);
  const int three = f.rowOf(QStringLiteral("three.txt"));
  const int one = f.rowOf(QStringLiteral("a/one.txt"));
  f.select({three});
  // The tick of another row: only that row changes, the selection stays.
  const SyncPreviewCellLayout tick = f.view.layoutOf(f.rows.index(one));
  QTest::mouseClick(f.view.viewport(), Qt::LeftButton, {}, tick.check.center());
  EXPECT_EQ(f.rows.index(one).data(Qt::CheckStateRole), QVariant(Qt::Unchecked));
  EXPECT_EQ(f.rows.index(three).data(Qt::CheckStateRole), QVariant(Qt::Checked));
  EXPECT_EQ(f.selectedLabels(), QStringList{QStringLiteral("three.txt")});
  // A click beside the tick selects the row and ticks nothing.
  const QRect label = f.view.layoutOf(f.rows.index(one)).label;
  QTest::mouseClick(f.view.viewport(), Qt::LeftButton, {}, label.center());
  EXPECT_EQ(f.selectedLabels(), QStringList{QStringLiteral("a/one.txt")});
  EXPECT_EQ(f.rows.index(one).data(Qt::CheckStateRole), QVariant(Qt::Unchecked));
  // The skipped group's triangle folds it.
  const int skippedHeader = f.rowOf(QStringLiteral("跳过（不会执行）"));
  const int all = f.rows.rowCount();
  const QRect triangle = f.view.layoutOf(f.rows.index(skippedHeader)).disclosure;
  QTest::mouseClick(f.view.viewport(), Qt::LeftButton, {}, triangle.center());
  EXPECT_EQ(f.rows.rowCount(), all - 2);
  EXPECT_EQ(f.selectedLabels(), QStringList{QStringLiteral("跳过（不会执行）")});
  EXPECT_EQ(resets.count(), 0);
}

}  // namespace
}  // namespace tarvel::folder::ops
