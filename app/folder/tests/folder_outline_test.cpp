// The outline's item model over real trees: structure checked by Qt's model
// tester, the cell texts, colours, fonts and tooltips of each column, small
// folders loading at once and large ones in the background, and a new tree
// replacing the old one.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QIcon>
#include <QSignalSpy>
#include <QWidget>

#include "app/engine-client/folder_objects.h"
#include "app/folder/folder_outline_model.h"
#include "app/folder/tests/folder_test_support.h"
#include "app/platform/appearance.h"
#include "engine-interface/api/folder_comparison.h"

namespace tarvel::folder {
namespace {

using testing::TempDir;

// Builds a comparison of the two roots and scans it to the end, so a test can read
// children(nullptr) as soon as this returns. QCoro::waitFor runs an event loop until the coroutine
// is done, which a plain test body needs to await one. The tests declare the result before their
// outline, so it is destroyed after the outline that refers to it.
std::unique_ptr<FolderCompareModel> scanned(const TempDir& left, const TempDir& right,
                                            bool followDirLinks = false) {
  api::FolderOptions options = api::defaultFolderOptions();
  // Set by hand, so the rows do not depend on what the default options say about hidden entries.
  options.showHidden = true;
  options.followDirSymlinks = followDirLinks;
  auto model = FolderCompareModel::create(left.root(), right.root(), options);
  EXPECT_TRUE(model);
  auto task = (*model)->scan(nullptr, client::makeCancelToken());
  EXPECT_TRUE(QCoro::waitFor(task));
  // The pointer sits inside the outcome as an lvalue and cannot be copied, so it has to be moved
  // out.
  return std::move(*model);
}

// Searches one level of the tree, the top one by default, by the key in column 0. Folder keys end
// in a slash ("dir/"), file keys do not. Asking for rowCount can itself load a small folder. A key
// that is not there gives an invalid index, so callers check isValid() first.
QModelIndex rowOf(const FolderOutlineModel& outline, const QString& key,
                  const QModelIndex& parent = {}) {
  for (int row = 0; row < outline.rowCount(parent); ++row) {
    QModelIndex index = outline.index(row, 0, parent);
    if (index.data(FolderOutlineModel::KeyRole).toString() == key) return index;
  }
  return {};
}

// A cell without data also reads as "", since an invalid QVariant converts to an empty string.
QString cell(const QModelIndex& row, FolderColumn column) {
  return row.siblingAtColumn(static_cast<int>(column)).data().toString();
}

TEST(FolderOutline, ColumnsShowNamesSizesDatesAndStatuses) {
  TempDir left, right;
  // Five bytes against three: the size cells then tell the sides apart, and the contents differ.
  left.write("a.txt", "12345");
  right.write("a.txt", "123");
  left.write("only-left.txt", "x");
  left.mkdir("dir");
  right.mkdir("dir");
  // Both links name the same missing target, so the row must be described from the link itself.
  std::filesystem::create_symlink("nowhere", left.root() / "ln");
  std::filesystem::create_symlink("nowhere", right.root() / "ln");
  // The left a.txt is newer.
  std::filesystem::last_write_time(
      right.root() / "a.txt",
      std::filesystem::last_write_time(left.root() / "a.txt") - std::chrono::hours(48));
  // Scanned only after the files and their times are in place. The gap of 48 hours lies far beyond
  // a tolerance of seconds or a clock shift of one hour.
  auto model = scanned(left, right);
  FolderOutlineModel outline(*model);
  // Attached before the roots go in, so the installation is checked too. In Fatal mode the first
  // broken model rule ends the program.
  QAbstractItemModelTester tester(&outline, QAbstractItemModelTester::FailureReportingMode::Fatal);
  outline.installRoots(model->children(nullptr));

  // Name, size and date for each side make six; the seventh is the status, at section 3.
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
  // The text depends on time zone and format, so it is tested for presence alone.
  EXPECT_FALSE(cell(a, FolderColumn::leftDate).isEmpty());
  EXPECT_EQ(cell(a, FolderColumn::status), "不同");
  const auto statusOf = [](const QModelIndex& row, int role) {
    return row.siblingAtColumn(static_cast<int>(FolderColumn::status)).data(role);
  };
  // The cell says just "different"; the tooltip adds which side is newer.
  EXPECT_EQ(statusOf(a, Qt::ToolTipRole).toString(), "不同（左侧较新）");
  EXPECT_EQ(statusOf(a, FolderOutlineModel::GlyphRole).toString(), "≠");
  // The newer side's name and date are bold, sizes never.
  const auto boldAt = [&](FolderColumn column) {
    // A cell that supplies no font yields a default QFont, which is not bold, so the false cases
    // below hold with or without a font.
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
  // The newer side has the full colour and the older one the muted shade. Both expectations go
  // through the same theme lookup instead of fixed RGB values, so they follow the current
  // appearance.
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
  // The role holds the side that lacks the entry, as an int.
  EXPECT_EQ(orphan.data(FolderOutlineModel::MissingSideRole).toInt(),
            static_cast<int>(api::Side::right));
  // Present on both sides is an explicit -1: a missing value would convert to 0, which could not
  // be told from a side numbered 0.
  EXPECT_EQ(a.data(FolderOutlineModel::MissingSideRole).toInt(), -1);

  // A folder has no size text, and equal folders have no status tooltip.
  const QModelIndex dir = rowOf(outline, "dir/");
  ASSERT_TRUE(dir.isValid());
  EXPECT_EQ(cell(dir, FolderColumn::leftSize), "");
  EXPECT_EQ(cell(dir, FolderColumn::status), "相同");
  EXPECT_FALSE(statusOf(dir, Qt::ToolTipRole).isValid());

  const QModelIndex link = rowOf(outline, "ln");
  ASSERT_TRUE(link.isValid());
  EXPECT_EQ(cell(link, FolderColumn::leftSize), "");
  // The tooltip shows the target as written in the link; nothing at that path needs to exist.
  EXPECT_EQ(link.data(Qt::ToolTipRole).toString(), "→ nowhere");
}

// The pixels of a name cell's icon, `side` pixels square.
QImage iconImage(const QModelIndex& row, int side) {
  const QIcon icon = row.data(Qt::DecorationRole).value<QIcon>();
  // The ratio of 1.0 keeps a dense screen from returning more pixels than asked for, and one fixed
  // format makes pixel values of two icons comparable.
  return icon.pixmap(QSize(side, side), 1.0).toImage().convertToFormat(QImage::Format_ARGB32);
}

// The badge's arrow is black; no drawn icon has black of its own.
int blackPixels(const QImage& image, const QRect& area) {
  int n = 0;
  // QRect::bottom() and right() are the last pixels inside the rectangle, hence <= here.
  for (int y = area.top(); y <= area.bottom(); ++y) {
    for (int x = area.left(); x <= area.right(); ++x) {
      const QColor c = image.pixelColor(x, y);
      // Nearly opaque and very dark: (40, 40, 40) sums to 120 and counts, (60, 60, 60) sums to 180
      // and does not. Soft edges with low alpha drop out.
      if (c.alpha() > 200 && c.red() + c.green() + c.blue() < 150) ++n;
    }
  }
  return n;
}

// Equal pixels outside the lower left quarter, where the badge goes.
bool sameOutsideBadge(const QImage& a, const QImage& b) {
  // Has to come first, because the loops read b within the bounds of a.
  if (a.size() != b.size()) return false;
  const QRect badge = FolderIcons::badgeRect(a.width()).toRect();
  for (int y = 0; y < a.height(); ++y) {
    for (int x = 0; x < a.width(); ++x) {
      if (!badge.contains(x, y) && a.pixel(x, y) != b.pixel(x, y)) return false;
    }
  }
  return true;
}

TEST(FolderOutline, LinkRowsCarryTheLinkBadgeOverTheIconOfWhatTheyName) {
  // Drawn icons only: the desktop's theme is not asked.
  const QString theme = QIcon::themeName();
  // The theme name is global to the application, so the old one is put back after the last themed
  // comparison.
  QIcon::setThemeName(QStringLiteral("tarvel-no-such-theme"));
  TempDir left, right;
  left.write("plain.txt", "p");
  left.write("README", "r");
  left.mkdir("dir");
  left.write("dir/inside.txt", "i");
  std::filesystem::create_symlink("plain.txt", left.root() / "link.txt");
  std::filesystem::create_directory_symlink("dir", left.root() / "dirlink");
  // Neither this name nor its target has an extension, so the icon beneath the badge is expected
  // to be the one README gets.
  std::filesystem::create_symlink("nowhere", left.root() / "dangling");
  // Followed, a link to a folder is a folder; one that is not followed
  // shows as a link.
  auto model = scanned(left, right, true);
  FolderOutlineModel outline(*model);
  outline.installRoots(model->children(nullptr));
  // Tries the key as given, then with a slash, so the cases below need not say which rows are
  // folders.
  const auto row = [&](const char* key) {
    QModelIndex found = rowOf(outline, QString::fromUtf8(key));
    if (!found.isValid()) found = rowOf(outline, QString::fromUtf8(key) + u'/');
    EXPECT_TRUE(found.isValid()) << key;
    return found;
  };

  for (const int side : {16, 32}) {
    SCOPED_TRACE(side);
    const QRect badge = FolderIcons::badgeRect(side).toRect();
    const QImage plain = iconImage(row("plain.txt"), side);
    const QImage folder = iconImage(row("dir"), side);
    const QImage untyped = iconImage(row("README"), side);
    // QIcon may return a pixmap smaller than requested, which would spoil the pixel counts.
    ASSERT_EQ(plain.size(), QSize(side, side));
    // Zero black pixels here is what lets the black found in the linked icons be put down to the
    // badge.
    EXPECT_EQ(blackPixels(plain, plain.rect()), 0) << "no badge on a plain file";
    EXPECT_EQ(blackPixels(folder, folder.rect()), 0) << "no badge on a plain folder";
    struct Case {
      const char* key;
      const QImage* under;  // the icon the badge goes over
    } cases[] = {{"link.txt", &plain}, {"dirlink", &folder}, {"dangling", &untyped}};
    for (const Case& c : cases) {
      SCOPED_TRACE(c.key);
      const QImage linked = iconImage(row(c.key), side);
      // The bar grows with the icon: more than 4 black pixels at 16, more than 8 at 32.
      EXPECT_GT(blackPixels(linked, badge), side / 4) << "the arrow";
      // Equal counts for the whole image and the badge area mean no black lies outside that area.
      EXPECT_EQ(blackPixels(linked, linked.rect()), blackPixels(linked, badge))
          << "the badge keeps to its corner";
      EXPECT_TRUE(sameOutsideBadge(linked, *c.under));
    }
  }
  // The dark appearance draws the icon again, badge and all.
  const QImage light = iconImage(row("link.txt"), 16);
  // The palette belongs to the whole application, so it is restored before any check can fail.
  const QPalette saved = QApplication::palette();
  QApplication::setPalette(platform::darkPalette());
  const QImage dark = iconImage(row("link.txt"), 16);
  QApplication::setPalette(saved);
  EXPECT_NE(dark, light);
  EXPECT_GT(blackPixels(dark, FolderIcons::badgeRect(16).toRect()), 4);
  QIcon::setThemeName(theme);

  // Extensions differing in case share one icon.
  FolderIcons icons;
  api::FolderEntry upper;
  upper.name = "A.TXT";
  api::FolderEntry lower;
  lower.name = "b.txt";
  icons.icon(upper, false);
  icons.icon(lower, false);
  // Two requests, one cached icon: "A.TXT" and "b.txt" come down to the same extension.
  EXPECT_EQ(icons.size(), 1U);
}

TEST(FolderOutline, SmallFoldersLoadOnFirstCountLargeOnesInTheBackground) {
  TempDir left, right;
  left.write("small/a", "a");
  right.write("small/a", "b");
  // Even numbers go to both sides, odd ones to the left only: 520 rows, 260 of them without a
  // right side.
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
  // Counting loads the folder on the spot. The two files named "a" pair up into one row, and
  // nothing is left to fetch.
  EXPECT_EQ(outline.rowCount(small), 1);
  EXPECT_FALSE(outline.canFetchMore(small));

  const QModelIndex big = rowOf(outline, "big/");
  ASSERT_TRUE(big.isValid());
  // Until its rows arrive the view sees it empty (the model tester may
  // have asked for them already).
  EXPECT_EQ(outline.rowCount(big), 0);
  // The spies exist before the load is asked for and before the event loop spins, so the arrival
  // is recorded.
  QSignalSpy loaded(&outline, &FolderOutlineModel::folderLoaded);
  QSignalSpy inserted(&outline, &QAbstractItemModel::rowsInserted);
  outline.fetchMore(big);
  EXPECT_FALSE(outline.canFetchMore(big));  // one load at a time
  ASSERT_TRUE(testing::spinUntil([&] { return loaded.count() == 1; }));
  EXPECT_EQ(loaded.at(0).at(0).value<QModelIndex>(), big);
  ASSERT_EQ(inserted.count(), 1);
  // All rows come in one insertion. Its third argument is the last row, inclusive: 0 to 519 is 520
  // rows.
  EXPECT_EQ(inserted.at(0).at(2).toInt(), 519);
  EXPECT_EQ(outline.rowCount(big), 520);
  // Row 1 is f1 in plain and in numeric order alike, and 1 is odd, so the right side has no such
  // file.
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
  // A weak pointer watches the old item without keeping it alive.
  std::weak_ptr<FolderItem> old = model->children(nullptr).front();

  model->reloadTree();
  // Until the new tree is installed, the old folder does not open.
  const QModelIndex stale = rowOf(outline, "d/");
  // The folder holds one file, so a count of 0 shows that the load was refused and not that there
  // was nothing to load.
  EXPECT_EQ(outline.rowCount(stale), 0);
  EXPECT_FALSE(outline.canFetchMore(stale));

  QSignalSpy reset(&outline, &QAbstractItemModel::modelReset);
  outline.installRoots(model->children(nullptr));
  // A reset invalidates indexes obtained earlier, so the folder is looked up again below and the
  // stale index is not used any more.
  EXPECT_EQ(reset.count(), 1);
  // Freed off the main thread once the view has let go of it.
  EXPECT_TRUE(testing::spinUntil([&] { return old.expired(); }));
  const QModelIndex fresh = rowOf(outline, "d/");
  EXPECT_EQ(outline.rowCount(fresh), 1);
  // Asked from column 3, the parent is still the folder's index in column 0, the column that
  // carries the children.
  EXPECT_EQ(outline.parent(outline.index(0, 3, fresh)), fresh);
}

}  // namespace
}  // namespace tarvel::folder
