// The folder window's selection over many rows: its row order (the rows on
// screen, checked against their rectangles; a row left selected under a
// closed folder follows that folder), a selection restored after a rescan
// as one range per run of rows, validation following each new selection,
// and many chosen items found again with one lookup per folder; the cell a
// screen reader is told of.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QItemSelectionModel>
#include <QScrollBar>
#include <QTest>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "app/engine-client/folder_objects.h"
#include "app/folder/folder_cells.h"
#include "app/folder/folder_compare_window.h"
#include "app/folder/folder_opener.h"
#include "app/folder/folder_outline_model.h"
#include "app/folder/folder_outline_view.h"
#include "app/folder/operations/folder_operations.h"
#include "app/folder/operations/operation_planning.h"
#include "app/folder/tests/folder_test_support.h"
#include "app/models/folder/node_ref.h"
#include "app/shell/app_settings.h"
#include "engine-interface/api/folder_comparison.h"

namespace tarvel::folder {
namespace {

using testing::spinUntil;
using testing::SpyComparison;
using testing::TempDir;

// --- Row order of items alone ----------------------------------------------------

FolderItemPtr item(const std::string& key, int row, std::vector<FolderItemPtr> children = {}) {
  api::FolderNode n{};
  n.isDir = key.back() == '/';
  n.relPath = n.isDir ? key.substr(0, key.size() - 1) : key;
  n.hasChildren = !children.empty();
  auto made = std::make_shared<FolderItem>(std::move(n), nullptr, 0, 0, row);
  if (!children.empty()) TreeMerge::adopt(*made, std::move(children));
  return made;
}

TEST(FolderSelection, RowOrderPutsAFolderBeforeItsContentsAndSiblingsByRow) {
  // a/ { a/x, a/y/ { a/y/z } }, b, c/ { c/w }
  const FolderItems roots = {
      item("a/", 0, {item("a/x", 0), item("a/y/", 1, {item("a/y/z", 0)})}),
      item("b", 1),
      item("c/", 2, {item("c/w", 0)}),
  };
  std::map<std::string, FolderItem*> byKey;
  std::vector<FolderItem*> walk;
  for (const FolderItemPtr& root : roots) walk.push_back(root.get());
  while (!walk.empty()) {
    FolderItem* at = walk.back();
    walk.pop_back();
    byKey[at->key()] = at;
    if (at->children()) {
      for (const FolderItemPtr& child : *at->children()) walk.push_back(child.get());
    }
  }
  const struct {
    std::vector<std::string> given;
    std::vector<std::string> ordered;
  } cases[] = {
      {{}, {}},
      {{"b"}, {"b"}},
      {{"b", "a/x", "b"}, {"a/x", "b"}},
      {{"c/w", "b", "a/"}, {"a/", "b", "c/w"}},
      {{"a/y/z", "a/x", "a/y/"}, {"a/x", "a/y/", "a/y/z"}},
      {{"c/", "a/y/z", "c/w", "a/"}, {"a/", "a/y/z", "c/", "c/w"}},
      {{"c/w", "a/y/z", "b", "a/x", "c/", "a/y/", "a/"},
       {"a/", "a/x", "a/y/", "a/y/z", "b", "c/", "c/w"}},
  };
  for (const auto& c : cases) {
    std::vector<FolderItem*> items;
    for (const std::string& key : c.given) items.push_back(byKey.at(key));
    sortInRowOrder(items);
    std::vector<std::string> keys;
    for (FolderItem* at : items) keys.push_back(at->key());
    EXPECT_EQ(keys, c.ordered) << ::testing::PrintToString(c.given);
  }
}

TEST(FolderSelection, RowsOfKeysAreFoundInOneWalkAsRunsOfRowsPerParent) {
  // a/ { a/x, a/y/ { a/y/z }, a/w }, b, c/ { c/v }
  const FolderItems roots = {
      item("a/", 0, {item("a/x", 0), item("a/y/", 1, {item("a/y/z", 0)}), item("a/w", 2)}),
      item("b", 1),
      item("c/", 2, {item("c/v", 0)}),
  };
  using Run = std::tuple<std::string, int, int>;  // parent key ("" at the top), rows
  const struct {
    std::vector<std::string> keys;
    std::vector<std::string> open;
    std::vector<Run> runs;
  } cases[] = {
      {{}, {"a/", "a/y/", "c/"}, {}},
      {{"b", "a/", "c/"}, {}, {{"", 0, 2}}},
      // Rows of a parent join up across the open folder between them.
      {{"a/x", "a/y/", "a/w", "a/y/z"}, {"a/", "a/y/"}, {{"a/", 0, 2}, {"a/y/", 0, 0}}},
      {{"a/w", "a/x"}, {"a/", "a/y/"}, {{"a/", 0, 0}, {"a/", 2, 2}}},
      {{"a/", "a/x", "c/v", "b"}, {"a/", "c/"}, {{"", 0, 1}, {"a/", 0, 0}, {"c/", 0, 0}}},
      // Under a closed folder, however deep, nothing shows; unknown keys
      // are left out.
      {{"a/y/z", "c/v", "gone", "a/gone"}, {"a/", "c/"}, {{"c/", 0, 0}}},
      {{"a/y/z"}, {"a/y/"}, {}},
  };
  for (const auto& c : cases) {
    const std::set<std::string> open(c.open.begin(), c.open.end());
    const std::vector<RowRange> found = rowsOfKeys(
        roots, c.keys, [&](const FolderItem& folder) { return open.contains(folder.key()); });
    std::vector<Run> runs;
    for (const RowRange& run : found) {
      runs.emplace_back(run.parent != nullptr ? run.parent->key() : "", run.top, run.bottom);
    }
    std::ranges::sort(runs);
    EXPECT_EQ(runs, c.runs) << ::testing::PrintToString(c.keys);
  }

  // A long walk stops when told to.
  FolderItems many;
  std::vector<std::string> keys;
  for (int i = 0; i < 10'000; ++i) {
    many.push_back(item("f" + std::to_string(i), i));
    keys.push_back(many.back()->key());
  }
  const auto always = [](const FolderItem&) { return true; };
  EXPECT_EQ(rowsOfKeys(many, keys, always), (std::vector<RowRange>{{nullptr, 0, 9'999}}));
  EXPECT_TRUE(rowsOfKeys(many, keys, always, [] { return true; }).empty());
}

// --- The window ------------------------------------------------------------------

struct Window {
  std::unique_ptr<FolderCompareWindow> window;
  FolderCompareViewController* content = nullptr;
  std::shared_ptr<SpyComparison> spy;
  int scans = 0;

  // A window over the two trees, its comparison counted by a spy.
  Window(const TempDir& left, const TempDir& right) {
    shell::AppSettings::setAutoRefresh(false);
    auto model = FolderCompareModel::create(left.root(), right.root(),
                                            api::defaultFolderOptions(),
                                            testing::spyingFactory(spy));
    EXPECT_TRUE(model.has_value());
    window = std::make_unique<FolderCompareWindow>(std::move(*model));
    content = window->content();
    QObject::connect(content, &FolderCompareViewController::scanEnded,
                     [this](ScanOutcome) { ++scans; });
    window->resize(900, 900);
    window->show();
  }
  FolderOutlineView* outline() const { return content->outline(); }
  FolderOutlineModel& outlineModel() const { return content->outlineModel(); }
  QModelIndex index(const std::string& key) const {
    FolderItem* found = content->itemForKey(key);
    EXPECT_NE(found, nullptr) << key;
    return outlineModel().indexOf(found);
  }
  void expand(const std::vector<std::string>& keys) {
    QModelIndexList indexes;
    for (const std::string& key : keys) indexes << index(key);
    outline()->expandBatch(indexes);
  }
  void select(const std::string& key) {
    outline()->selectionModel()->select(index(key),
                                        QItemSelectionModel::Select | QItemSelectionModel::Rows);
  }
  bool rescan() {
    const int before = scans;
    content->startScan();
    return spinUntil([&] { return scans > before && !content->isReloading(); });
  }
  static std::vector<std::string> keys(const std::vector<FolderItem*>& items) {
    std::vector<std::string> out;
    for (FolderItem* at : items) out.push_back(at->key());
    return out;
  }
  // The order of the selected rows as they stand on screen, top to bottom.
  std::vector<std::string> keysByRectangle() const {
    QModelIndexList rows = outline()->selectionModel()->selectedRows();
    std::stable_sort(rows.begin(), rows.end(), [&](const QModelIndex& a, const QModelIndex& b) {
      return outline()->visualRect(a).top() < outline()->visualRect(b).top();
    });
    std::vector<std::string> out;
    for (const QModelIndex& row : rows) out.push_back(outlineModel().item(row)->key());
    return out;
  }
};

void writeBoth(const TempDir& left, const TempDir& right, const std::string& name) {
  left.write(name, name + "\n");
  right.write(name, name + "\n");
}

TEST(FolderSelection, SelectedItemsComeInTheOrderOfTheRowsOnScreen) {
  TempDir left;
  TempDir right;
  for (const char* name : {"a/a1", "a/a2", "a/a3", "b/b1", "b/b2", "b/b3", "b/c/c1", "b/c/c2",
                           "t1", "t2"}) {
    writeBoth(left, right, name);
  }
  Window w(left, right);
  ASSERT_TRUE(spinUntil([&] { return w.scans == 1 && !w.content->isReloading(); }));
  w.expand({"a/", "b/"});
  w.expand({"b/c/"});

  // Each case selects its rows in the order given, one range each.
  const std::vector<std::vector<std::string>> cases = {
      {"t2", "a/a1", "b/c/c1"},
      {"b/", "b/c/c2", "a/"},
      {"b/b3", "b/b1", "b/b2", "b/b1", "b/b3"},
      {"t1", "b/c/", "b/c/c1", "b/c/c2", "a/a3", "b/b1"},
  };
  for (const auto& selection : cases) {
    w.outline()->selectionModel()->clearSelection();
    for (const std::string& key : selection) w.select(key);
    const std::vector<std::string> onScreen = w.keysByRectangle();
    EXPECT_EQ(Window::keys(w.content->selectedItems()), onScreen)
        << ::testing::PrintToString(selection);
    std::vector<std::string> unordered = Window::keys(w.content->selectedItemsUnordered());
    std::vector<std::string> expected = onScreen;
    std::ranges::sort(unordered);
    std::ranges::sort(expected);
    EXPECT_EQ(unordered, expected) << ::testing::PrintToString(selection);
  }
  // Ctrl+A selects the rows the tree view's own select-all does, as one
  // range for the top level and one for each open folder.
  w.outline()->QTreeView::selectAll();
  const std::vector<std::string> all = w.keysByRectangle();
  ASSERT_EQ(all.size(), 13U);
  w.outline()->selectionModel()->clearSelection();
  w.outline()->setFocus();
  QTest::keyClick(w.outline(), Qt::Key_A, Qt::ControlModifier);
  EXPECT_EQ(w.keysByRectangle(), all);
  EXPECT_EQ(w.outline()->selectionModel()->selection().size(), 4);
  EXPECT_EQ(Window::keys(w.content->selectedItems()), all);
  std::vector<std::string> captured = w.content->captureTreeState().selected;
  std::vector<std::string> allSorted = all;
  std::ranges::sort(captured);
  std::ranges::sort(allSorted);
  EXPECT_EQ(captured, allSorted);

  // Space over them closes every open folder at once, and opens them again.
  QTest::keyClick(w.outline(), Qt::Key_Space);
  for (const char* folder : {"a/", "b/", "b/c/"}) {
    EXPECT_FALSE(w.outline()->isExpanded(w.index(folder))) << folder;
  }
  EXPECT_EQ(w.outline()->indexBelow(w.index("a/")), w.index("b/"));
  QTest::keyClick(w.outline(), Qt::Key_Space);
  for (const char* folder : {"a/", "b/", "b/c/"}) {
    EXPECT_TRUE(w.outline()->isExpanded(w.index(folder))) << folder;
  }
  EXPECT_EQ(w.keysByRectangle(), all);

  // A row still selected under a folder closed since has no rectangle; it
  // keeps its place after its folder's row.
  w.outline()->selectionModel()->clearSelection();
  w.select("b/b2");
  w.select("b/c/c1");
  w.select("a/a2");
  w.outline()->collapse(w.index("b/c/"));
  EXPECT_EQ(Window::keys(w.content->selectedItems()),
            (std::vector<std::string>{"a/a2", "b/c/c1", "b/b2"}));
}

TEST(FolderSelection, ARescanRestoresTheSelectionAsOneRangePerRunOfRows) {
  TempDir left;
  TempDir right;
  for (int i = 0; i < 300; ++i) writeBoth(left, right, "big/f" + std::to_string(1000 + i));
  for (int i = 0; i < 5; ++i) writeBoth(left, right, "small/g" + std::to_string(i));
  writeBoth(left, right, "top.txt");
  Window w(left, right);
  ASSERT_TRUE(spinUntil([&] { return w.scans == 1 && !w.content->isReloading(); }));
  w.expand({"big/", "small/"});

  // Beyond 200 selected rows (the rows are found by one walk of the tree),
  // and below (each found by its key).
  for (const bool all : {true, false}) {
    if (all) {
      w.outline()->selectAll();
    } else {
      w.outline()->selectionModel()->clearSelection();
      for (int i = 10; i < 60; ++i) w.select("big/f" + std::to_string(1000 + i));
      w.select("small/g1");
      w.select("small/g2");
    }
    const std::vector<std::string> before = w.content->captureTreeState().selected;
    ASSERT_EQ(before.size(), all ? 308U : 52U);
    ASSERT_TRUE(w.rescan());
    EXPECT_EQ(w.content->captureTreeState().selected, before);
    // Every run of adjacent rows is one range: the top level, big/'s files
    // and small/'s files when all are selected; big/'s run and small/'s
    // otherwise.
    EXPECT_EQ(w.outline()->selectionModel()->selection().size(), all ? 3 : 2);
    EXPECT_TRUE(w.content->infoText().startsWith(QStringLiteral("已选 %1 项").arg(before.size())))
        << w.content->infoText().toStdString();
  }
}

TEST(FolderSelection, ATreeTooLargeToMergeGetsItsSelectionFoundBeforeItIsShown) {
  TempDir left;
  TempDir right;
  const int files = static_cast<int>(FolderCompareViewController::kMergeLimit) + 100;
  for (int i = 0; i < files; ++i) writeBoth(left, right, "big/f" + std::to_string(100'000 + i));
  writeBoth(left, right, "top.txt");
  writeBoth(left, right, "zz/inner.txt");
  // Some 40,000 files: a busy machine may take its time over them.
  constexpr std::chrono::minutes kLimit(2);
  Window w(left, right);
  ASSERT_TRUE(spinUntil([&] { return w.scans == 1 && !w.content->isReloading(); }, kLimit));
  w.expand({"big/", "zz/"});
  const QModelIndex big = w.index("big/");
  ASSERT_TRUE(spinUntil([&] { return w.outlineModel().rowCount(big) == files; }, kLimit));
  // All of big/ but its first two files, and one row outside it.
  QItemSelection chosen;
  chosen.select(w.outlineModel().index(2, 0, big),
                w.outlineModel().index(files - 1, kFolderColumnCount - 1, big));
  w.outline()->selectionModel()->select(chosen, QItemSelectionModel::ClearAndSelect);
  w.select("zz/inner.txt");
  const std::vector<std::string> before = w.content->captureTreeState().selected;
  ASSERT_EQ(before.size(), static_cast<std::size_t>(files - 1));

  w.content->startScan();
  ASSERT_TRUE(spinUntil([&] { return w.scans == 2 && !w.content->isReloading(); }, kLimit));
  EXPECT_NE(w.content->itemForKey("big/"), nullptr);
  EXPECT_TRUE(w.outline()->isExpanded(w.index("big/")));
  EXPECT_EQ(w.content->captureTreeState().selected, before);
  EXPECT_EQ(w.outline()->selectionModel()->selection().size(), 2);
}

// After a rescan (here 重新载入, and the one after the window's own copy)
// keys, Shift+clicks and operations go on from where the user left them:
// the current row, the row Shift extends from and the scroll position come
// back with the selection, in a tree merged into the one shown and in one
// too large to merge.
TEST(FolderSelection, ARescanKeepsTheCurrentRowTheShiftAnchorAndTheScrollPosition) {
  const auto numbered = [](const char* prefix, int i, int digits) {
    std::string n = std::to_string(i);
    return prefix + std::string(static_cast<std::size_t>(digits) - n.size(), '0') + n + ".txt";
  };
  constexpr std::chrono::minutes kLimit(2);
  for (const int files : {300, static_cast<int>(FolderCompareViewController::kMergeLimit) + 100}) {
    SCOPED_TRACE(files);
    TempDir left;
    TempDir right;
    // The m files are on the left only: a copy to the right asks nothing.
    for (int i = 0; i < files; ++i) left.write(numbered("m", i, 5), "m\n");
    writeBoth(left, right, "a0.txt");
    for (int i = 0; i < 12; ++i) writeBoth(left, right, "d00/" + numbered("f", i, 4));
    Window w(left, right);
    ASSERT_TRUE(spinUntil([&] { return w.scans == 1 && !w.content->isReloading(); }, kLimit));
    const auto click = [&](const std::string& key, Qt::KeyboardModifiers held = {}) {
      const QModelIndex at = w.index(key);
      w.outline()->scrollTo(at);
      QTest::mouseClick(w.outline()->viewport(), Qt::LeftButton, held,
                        w.outline()->visualRect(at).center());
    };
    const auto selected = [&] { return Window::keys(w.content->selectedItems()); };
    const auto current = [&] {
      FolderItem* item = w.outlineModel().item(w.outline()->currentIndex());
      return item != nullptr ? item->key() : std::string("(none)");
    };
    const auto refresh = [&] {
      right.write("a0.txt", "changed from outside " + std::to_string(w.scans) + "\n");
      return w.rescan();
    };
    using Keys = std::vector<std::string>;
    w.outline()->setFocus();

    click("m00206.txt");
    const int scrolled = w.outline()->verticalScrollBar()->value();
    ASSERT_TRUE(refresh());
    EXPECT_EQ(current(), "m00206.txt");
    EXPECT_EQ(w.outline()->verticalScrollBar()->value(), scrolled);
    QTest::keyClick(w.outline(), Qt::Key_Down);
    EXPECT_EQ(selected(), Keys{"m00207.txt"});
    // The copy acts on that row, and the window's refresh after it keeps it.
    ASSERT_TRUE(ops::FolderOperations::of(w.content)->perform(QStringLiteral("copyToRight")));
    ASSERT_TRUE(spinUntil(
        [&] {
          FolderItem* copied = w.content->itemForKey("m00207.txt");
          return copied != nullptr && copied->node().status == api::ItemStatus::same &&
                 !w.content->isScanning() && !w.content->isReloading();
        },
        kLimit));
    std::set<std::string> onTheRight;
    for (const auto& entry : std::filesystem::directory_iterator(right.root())) {
      onTheRight.insert(entry.path().filename().string());
    }
    EXPECT_EQ(onTheRight, (std::set<std::string>{"a0.txt", "d00", "m00207.txt"}));
    EXPECT_EQ(current(), "m00207.txt");
    QTest::keyClick(w.outline(), Qt::Key_Down);
    EXPECT_EQ(selected(), Keys{"m00208.txt"});

    // Shift+click extends from the row clicked last, and from the row a
    // first Shift+click extended from.
    click("m00002.txt");
    ASSERT_TRUE(refresh());
    click("m00004.txt", Qt::ShiftModifier);
    EXPECT_EQ(selected(), (Keys{"m00002.txt", "m00003.txt", "m00004.txt"}));
    click("m00010.txt");
    click("m00012.txt", Qt::ShiftModifier);
    ASSERT_TRUE(refresh());
    EXPECT_EQ(current(), "m00012.txt");
    click("m00014.txt", Qt::ShiftModifier);
    EXPECT_EQ(selected(),
              (Keys{"m00010.txt", "m00011.txt", "m00012.txt", "m00013.txt", "m00014.txt"}));

    // A file inside an open folder stays the current row, not its folder.
    w.expand({"d00/"});
    click("d00/f0007.txt");
    ASSERT_TRUE(refresh());
    EXPECT_EQ(current(), "d00/f0007.txt");
    QTest::keyClick(w.outline(), Qt::Key_Down);
    EXPECT_EQ(selected(), Keys{"d00/f0008.txt"});
    QTest::keyClick(w.outline(), Qt::Key_Down, Qt::ShiftModifier);
    EXPECT_EQ(selected(), (Keys{"d00/f0008.txt", "d00/f0009.txt"}));
  }
}

TEST(FolderSelection, ValidationFollowsEachNewSelectionAndTheClickedRow) {
  TempDir left;
  TempDir right;
  writeBoth(left, right, "both.txt");
  left.write("left.txt", "l\n");
  right.write("right.txt", "r\n");
  Window w(left, right);
  ASSERT_TRUE(spinUntil([&] { return w.scans == 1 && !w.content->isReloading(); }));
  ops::FolderOperations* ops = ops::FolderOperations::of(w.content);
  const auto enabled = [&](const char* action) {
    return ops->validate(QString::fromLatin1(action)).value_or(false);
  };
  const struct {
    std::vector<std::string> selected;
    bool copyToRight;
    bool copyToLeft;
    bool compareContents;
    bool rename;
  } cases[] = {
      {{"right.txt"}, false, true, false, false},
      {{"left.txt"}, true, false, false, true},
      {{"left.txt", "right.txt"}, true, true, false, false},
      {{"both.txt"}, true, true, true, true},
      {{}, false, false, false, false},
  };
  for (const auto& c : cases) {
    w.outline()->selectionModel()->clearSelection();
    for (const std::string& key : c.selected) w.select(key);
    const std::string name = ::testing::PrintToString(c.selected);
    EXPECT_EQ(enabled("copyToRight"), c.copyToRight) << name;
    EXPECT_EQ(enabled("copyToLeft"), c.copyToLeft) << name;
    EXPECT_EQ(enabled("compareContents"), c.compareContents) << name;
    EXPECT_EQ(enabled("renameItem"), c.rename) << name;
    EXPECT_EQ(enabled("excludeItems"), !c.selected.empty()) << name;
  }
  // A row clicked outside the selection stands alone; inside it, the
  // selection counts.
  w.outline()->selectionModel()->clearSelection();
  w.select("left.txt");
  ops->setClickedIndex(w.index("right.txt"));
  EXPECT_FALSE(enabled("copyToRight"));
  EXPECT_EQ(Window::keys(ops->effectiveItems()), std::vector<std::string>{"right.txt"});
  ops->setClickedIndex(w.index("left.txt"));
  EXPECT_TRUE(enabled("copyToRight"));
  EXPECT_EQ(Window::keys(ops->effectiveItems()), std::vector<std::string>{"left.txt"});
  ops->setClickedIndex({});
}

TEST(FolderSelection, ManyChosenItemsAreFoundAgainWithOneLookupPerFolder) {
  TempDir left;
  TempDir right;
  for (int i = 0; i < 400; ++i) writeBoth(left, right, "big/f" + std::to_string(i));
  for (int i = 0; i < 30; ++i) writeBoth(left, right, "big/inner/g" + std::to_string(i));
  // One name spelled precomposed on disk and decomposed in its reference;
  // a folder on the left and a file on the right of one name.
  writeBoth(left, right, "big/caf\xc3\xa9");
  writeBoth(left, right, "twin/x");
  left.write("big/dual/inside", "in\n");
  right.write("big/dual", "file\n");
  Window w(left, right);
  ASSERT_TRUE(spinUntil([&] { return w.scans == 1 && !w.content->isReloading(); }));

  std::vector<models::NodeRef> refs;
  for (int i = 399; i >= 0; --i) refs.emplace_back("big/f" + std::to_string(i), false);
  for (int i = 0; i < 30; ++i) refs.emplace_back("big/inner/g" + std::to_string(i), false);
  refs.emplace_back("big/cafe\xcc\x81", false);
  refs.emplace_back("big/dual", false);
  refs.emplace_back("big/dual", true);
  refs.emplace_back("twin", false);  // no such file
  refs.emplace_back("twin", true);
  refs.emplace_back("twin/x", false);
  refs.emplace_back("big/gone", false);
  refs.emplace_back("gone/f1", false);
  refs.emplace_back("big/inner", true);
  refs.emplace_back("", true);

  std::vector<std::optional<api::FolderNode>> oneByOne;
  for (const models::NodeRef& ref : refs) oneByOne.push_back(ref.locate(*w.spy));
  w.spy->findCalls = 0;
  w.spy->childrenCalls = 0;
  const std::vector<std::optional<api::FolderNode>> together =
      models::NodeRef::locateAll(*w.spy, refs);
  ASSERT_EQ(together.size(), refs.size());
  for (std::size_t i = 0; i < refs.size(); ++i) {
    EXPECT_EQ(together[i].has_value(), oneByOne[i].has_value()) << refs[i].relPath;
    if (together[i] && oneByOne[i]) {
      EXPECT_EQ(together[i]->id, oneByOne[i]->id) << refs[i].relPath;
    }
  }
  EXPECT_TRUE(together[430].has_value());  // the decomposed spelling
  ASSERT_TRUE(together[431] && together[432]);
  EXPECT_NE(together[431]->id, together[432]->id);
  EXPECT_FALSE(together[433].has_value());
  // Five folders hold the references (the root, big/, big/inner/, twin/
  // and gone/, which is not there): each is looked up at most once and
  // listed at most once.
  EXPECT_LE(w.spy->findCalls.load(), 5);
  EXPECT_LE(w.spy->childrenCalls.load(), 5);

  // The planning steps find their items the same way, in the given order.
  w.spy->findCalls = 0;
  const std::vector<api::FolderNode> nodes =
      ops::resolveNodes(*w.spy, refs, std::optional<api::Side>(api::Side::right));
  std::vector<std::uint32_t> expected;
  for (const auto& node : oneByOne) {
    if (node && node->right) expected.push_back(node->id);
  }
  std::vector<std::uint32_t> ids;
  for (const api::FolderNode& node : nodes) ids.push_back(node.id);
  EXPECT_EQ(ids, expected);
  EXPECT_EQ(nodes.front().relPath, "big/f399");
  EXPECT_LE(w.spy->findCalls.load(), 5);
}

// A change of selection is told to a screen reader by the number of its
// first cell among the outline's accessible children, worked out from the
// row's place on screen (the tree view lists every selected index to find
// it): the cell the accessibility interface gives for that number, at the
// top level, inside an open folder and scrolled down; none for a row under
// a closed folder.
TEST(FolderSelection, TheCellToldToAScreenReaderIsTheChangedOne) {
  TempDir left;
  TempDir right;
  for (int i = 0; i < 300; ++i) writeBoth(left, right, "big/f" + std::to_string(1000 + i));
  writeBoth(left, right, "top.txt");
  Window w(left, right);
  ASSERT_TRUE(spinUntil([&] { return w.scans == 1 && !w.content->isReloading(); }));
  w.expand({"big/"});
  FolderOutlineView* outline = w.outline();
  QAccessibleInterface* tree = QAccessible::queryAccessibleInterface(outline);
  ASSERT_TRUE(tree != nullptr && tree->tableInterface() != nullptr);
  const auto check = [&](const std::string& key, FolderColumn column) {
    const QModelIndex index = w.index(key).siblingAtColumn(static_cast<int>(column));
    const int cell = outline->accessibleCell(index);
    ASSERT_GE(cell, 0) << key;
    QAccessibleInterface* child = tree->child(cell);
    ASSERT_NE(child, nullptr) << key;
    EXPECT_EQ(child->text(QAccessible::Name), index.data().toString()) << key;
    EXPECT_EQ(tree->indexOfChild(child), cell) << key;
  };
  check("big/", FolderColumn::leftName);
  check("big/f1000", FolderColumn::rightName);
  check("big/f1007", FolderColumn::leftName);
  outline->scrollToBottom();
  check("big/f1290", FolderColumn::leftName);
  check("top.txt", FolderColumn::rightName);
  outline->collapse(w.index("big/"));
  EXPECT_EQ(outline->accessibleCell(w.index("big/f1290")), -1);
}

}  // namespace
}  // namespace tarvel::folder
