// The folder model over real folder trees: scanning, generations and stale
// items, filters, cell texts, paths after rescans, batched fetches, and the
// last result kept when a scan fails.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

#include <map>

#include "app/engine-client/folder_objects.h"
#include "app/folder/folder_compare_model.h"
#include "app/folder/tests/folder_test_support.h"
#include "engine-interface/api/folder_comparison.h"

namespace tarvel::folder {
namespace {

using ::testing::ElementsAre;
using testing::SpyComparison;
using testing::TempDir;

// Builds a fresh value on each call, so a test can alter its copy and still compare the model's
// scanned options with an untouched one.
api::FolderOptions plainOptions() {
  api::FolderOptions options = api::defaultFolderOptions();
  options.showHidden = true;
  return options;
}

// Two small trees with every kind of difference:
//   same.txt        both, equal
//   changed.txt     both, different sizes
//   left.txt        left only
//   right.txt       right only
//   sub/            both; sub/deep/x.txt differs, sub/same.txt equal
//   only/           left-only folder
struct Trees {
  TempDir left;
  TempDir right;
  Trees() {
    // Five bytes, four letters and the newline, equal on both sides; the cell text test relies on
    // this size.
    left.write("same.txt", "same\n");
    right.write("same.txt", "same\n");
    // Four bytes against eight, so the pair already differs by size.
    left.write("changed.txt", "one\n");
    right.write("changed.txt", "one two\n");
    left.write("left.txt", "l\n");
    right.write("right.txt", "r\n");
    left.write("sub/same.txt", "s\n");
    right.write("sub/same.txt", "s\n");
    // The difference sits two levels down: sub/ itself must come out as different, while
    // sub/same.txt keeps it visible under the filter for equal items.
    left.write("sub/deep/x.txt", "x\n");
    right.write("sub/deep/x.txt", "xyz\n");
    left.write("only/a.txt", "a\n");
  }
};

// Members are destroyed in reverse order, so the model and the spy go before the directories they
// work on. The trees must also come first because the constructor body needs their roots.
struct Fixture {
  Trees trees;
  std::shared_ptr<SpyComparison> spy;
  std::unique_ptr<FolderCompareModel> model;

  Fixture() {
    // The spy pointer starts out null and is filled in through the factory when the model makes
    // its comparison; tests use it to count calls and to hold requests.
    auto made = FolderCompareModel::create(trees.left.root(), trees.right.root(), plainOptions(),
                                           testing::spyingFactory(spy));
    EXPECT_TRUE(made.has_value());
    model = std::move(*made);
  }

  // Runs a scan to its end by waiting in an event loop, so the result can be checked on the next
  // line. The default argument is evaluated per call, which gives separate scans separate tokens.
  client::Outcome<void> scan(client::CancelTokenPtr cancel = client::makeCancelToken()) {
    auto task = model->scan(nullptr, std::move(cancel));
    return QCoro::waitFor(task);
  }
};

// Keeps the order of the list; tests that don't care about sibling order compare with an unordered
// matcher.
std::vector<std::string> keys(const FolderItems& items) {
  std::vector<std::string> out;
  for (const FolderItemPtr& item : items) out.push_back(item->key());
  return out;
}

// Searches the given list only and does not descend, so a nested item has to be looked up in its
// parent's children. Gives null when the key is absent, hence the assertions at the callers. The
// returned pointer shares ownership and keeps the item usable after the model has dropped its
// list.
FolderItemPtr byKey(const FolderItems& items, const std::string& key) {
  for (const FolderItemPtr& item : items) {
    if (item->key() == key) return item;
  }
  return nullptr;
}

TEST(FolderModel, ANewModelHasNoResultAndARefusedRootMakesNone) {
  Fixture f;
  EXPECT_FALSE(f.model->summary());
  EXPECT_FALSE(f.model->scannedOptions());
  EXPECT_EQ(f.model->generation(), 0);
  EXPECT_EQ(f.model->filter(), api::DisplayFilter::all);

  TempDir dir;
  dir.write("file", "x");
  // Only the left root is bad, a regular file; the right one is a real directory, so the error
  // must come from the left.
  auto refused =
      FolderCompareModel::create((dir.root() / "file").string(), dir.root(), plainOptions());
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().get_if<api::EngineError::NotADirectory>(), nullptr);
}

TEST(FolderModel, AScanStoresTheSummaryReloadsAndGivesKeyedItemsWithStatuses) {
  Fixture f;
  int treeChanges = 0;
  // The counter shows that one scan announces the tree change once.
  f.model->setOnTreeChanged([&] { ++treeChanges; });
  ASSERT_TRUE(f.scan());
  ASSERT_TRUE(f.model->summary());
  EXPECT_EQ(f.model->scannedOptions(), plainOptions());
  EXPECT_EQ(f.model->generation(), 1);
  EXPECT_EQ(treeChanges, 1);

  const FolderItems& roots = f.model->children(nullptr);
  // A map makes the comparison independent of the order in which the model lists the siblings.
  // Folder keys end in a slash, file keys do not.
  std::map<std::string, api::ItemStatus> statuses;
  for (const FolderItemPtr& item : roots) statuses[item->key()] = item->node().status;
  EXPECT_EQ(statuses,
            (std::map<std::string, api::ItemStatus>{{"changed.txt", api::ItemStatus::different},
                                                    {"left.txt", api::ItemStatus::leftOnly},
                                                    {"only/", api::ItemStatus::leftOnly},
                                                    {"right.txt", api::ItemStatus::rightOnly},
                                                    {"same.txt", api::ItemStatus::same},
                                                    {"sub/", api::ItemStatus::different}}));

  FolderItemPtr sub = byKey(roots, "sub/");
  ASSERT_TRUE(sub);
  EXPECT_TRUE(sub->isExpandable());
  const FolderItems& kids = f.model->children(sub.get());
  EXPECT_THAT(keys(kids), ::testing::UnorderedElementsAre("sub/deep/", "sub/same.txt"));
  for (const FolderItemPtr& kid : kids) {
    EXPECT_EQ(kid->parent(), sub.get());
    // Levels count from 0 at the top, so the direct children of sub/ are at 1.
    EXPECT_EQ(kid->level(), 1);
  }
  // Cached: asking again does not reach the engine.
  const int calls = f.spy->childrenCalls;
  f.model->children(nullptr);
  f.model->children(sub.get());
  EXPECT_EQ(f.spy->childrenCalls, calls);
}

TEST(FolderModel, AStaleItemHasNoChildrenAndFetchesNothing) {
  Fixture f;
  ASSERT_TRUE(f.scan());
  FolderItemPtr sub = byKey(f.model->children(nullptr), "sub/");
  ASSERT_TRUE(sub);
  // The reload starts a new generation, and sub still belongs to the one before.
  f.model->reloadTree();
  // Counted after the reload, so that engine calls made by the reload itself cannot blur the
  // check.
  const int calls = f.spy->childrenCalls;
  EXPECT_TRUE(f.model->children(sub.get()).empty());
  // Asked twice because the first answer must not be stored on the item: the next line expects its
  // child list to be still unset, not loaded and empty.
  EXPECT_TRUE(f.model->children(sub.get()).empty());
  EXPECT_FALSE(sub->children());
  EXPECT_EQ(f.spy->childrenCalls, calls);
}

TEST(FolderModel, AFilterChangeTakesEffectAtTheNextReload) {
  Fixture f;
  ASSERT_TRUE(f.scan());
  f.model->setFilter(api::DisplayFilter::differences);
  f.model->reloadTree();
  // Of the six top-level entries only same.txt drops out; sub/ stays because of sub/deep/x.txt.
  EXPECT_THAT(
      keys(f.model->children(nullptr)),
      ::testing::UnorderedElementsAre("changed.txt", "left.txt", "only/", "right.txt", "sub/"));
  f.model->setFilter(api::DisplayFilter::same);
  // The cached list stays until the reload ...
  EXPECT_EQ(f.model->children(nullptr).size(), 5u);
  f.model->reloadTree();
  // ... then the engine is asked again under the new filter.
  // A folder shows when something equal lies below it.
  EXPECT_THAT(keys(f.model->children(nullptr)),
              ::testing::UnorderedElementsAre("same.txt", "sub/"));
}

TEST(FolderModel, ReloadRereadsAPresentSummaryAndLeavesAnAbsentOneAbsent) {
  Fixture f;
  // The engine holds a tree, but the model has seen no successful scan.
  ASSERT_TRUE(f.spy->scan(nullptr, client::makeCancelToken()));
  // The model has one token per generation. A reload cancels it and puts a new one in place, so
  // work begun under the old generation can tell that it is out of date.
  const client::CancelTokenPtr before = f.model->generationToken();
  f.model->reloadTree();
  EXPECT_FALSE(f.model->summary());
  EXPECT_TRUE(before->isCancelled());
  EXPECT_FALSE(f.model->generationToken()->isCancelled());

  ASSERT_TRUE(f.scan());
  // A rescan behind the model's back changes the engine's counts.
  f.trees.right.write("left.txt", "l\n");
  ASSERT_TRUE(f.spy->scan(nullptr, client::makeCancelToken()));
  // The model's summary is a snapshot: it keeps the old counts until a reload reads them again.
  EXPECT_NE(*f.model->summary(), f.spy->summary());
  f.model->reloadTree();
  EXPECT_EQ(*f.model->summary(), f.spy->summary());
}

TEST(FolderModel, AFailedOrCancelledScanKeepsTheLastResult) {
  Fixture f;
  ASSERT_TRUE(f.scan());
  // A copy, so the later comparison is against the values from before the two failing scans.
  const api::FolderSummary summary = *f.model->summary();
  const std::int64_t generation = f.model->generation();
  FolderItemPtr first = f.model->children(nullptr).front();

  auto cancel = client::makeCancelToken();
  // Cancelled before the scan starts, so the outcome does not depend on timing.
  cancel->cancel();
  auto cancelled = f.scan(cancel);
  ASSERT_FALSE(cancelled);
  EXPECT_TRUE(cancelled.error().is<api::EngineError::Cancelled>());

  api::FolderOptions bad = plainOptions();
  bad.exclude = {"[unclosed"};
  // Set on the comparison directly, past the model. The scan fails on the malformed pattern, and
  // the scanned options must still be those of the last successful scan, not the ones set here.
  f.model->comparison()->setOptions(bad);
  auto failed = f.scan();
  ASSERT_FALSE(failed);
  EXPECT_FALSE(failed.error().is<api::EngineError::Cancelled>());

  EXPECT_EQ(*f.model->summary(), summary);
  EXPECT_EQ(f.model->scannedOptions(), plainOptions());
  EXPECT_EQ(f.model->generation(), generation);
  // The same pointer, not merely an equal key: the cached list was not rebuilt.
  EXPECT_EQ(f.model->children(nullptr).front(), first);
}

TEST(FolderModel, AScanOvertakenByAChangeOfFoldersIsCancelledAndChangesNothing) {
  Fixture f;
  // Kept separately because the release further down must reach the comparison this scan runs on,
  // even if the folder change puts another spy into the fixture.
  std::shared_ptr<SpyComparison> first = f.spy;
  first->hold();
  std::optional<client::Outcome<void>> outcome;
  auto task = f.model->scan(nullptr, client::makeCancelToken());
  // The coroutine reads its captures through the closure object, so the lambda has to be a named
  // local that outlives the run; a temporary would leave the references dangling.
  auto waiter = [&]() -> QCoro::Task<> { outcome = co_await task; };
  auto running = waiter();
  // Waits until the scan has reached the spy. Changing the folders earlier would not test a scan
  // that is overtaken midway.
  ASSERT_TRUE(testing::spinUntil([&] { return first->waiting(); }));

  Trees other;
  ASSERT_TRUE(f.model->setFolders(other.left.root(), other.right.root()));
  EXPECT_EQ(f.model->left(), other.left.root().string());
  // The folder change alone moves the generation from 0 to 1; the scan is still held at this
  // point.
  EXPECT_EQ(f.model->generation(), 1);
  first->release();
  ASSERT_TRUE(testing::spinUntil([&] { return outcome.has_value(); }));
  ASSERT_FALSE(*outcome);
  // The caller's token was never cancelled. An overtaken scan reports the same error as a
  // cancelled one, so callers need no separate case for it.
  EXPECT_TRUE(outcome->error().is<api::EngineError::Cancelled>());
  EXPECT_FALSE(f.model->summary());
  EXPECT_FALSE(f.model->scannedOptions());
}

TEST(FolderModel, AChangeToAFolderThatIsNoneChangesNothing) {
  Fixture f;
  ASSERT_TRUE(f.scan());
  const auto comparison = f.model->comparison();
  auto refused =
      f.model->setFolders((f.trees.left.root() / "missing").string(), f.trees.right.root());
  ASSERT_FALSE(refused);
  // Pointer identity shows that the refused change left the old comparison in place, with its
  // result.
  EXPECT_EQ(f.model->comparison(), comparison);
  EXPECT_TRUE(f.model->summary());
  EXPECT_EQ(f.model->left(), f.trees.left.root().string());
}

TEST(FolderModel, CellTextsOfFoldersLinksErrorsAndMissingSidesAreEmpty) {
  Fixture f;
  // A link the engine cannot follow is an entry of kind symlink; a link to
  // a file reads as that file.
  std::filesystem::create_symlink("nowhere", f.trees.left.root() / "link");
  std::filesystem::create_symlink("nowhere", f.trees.right.root() / "link");
  ASSERT_TRUE(f.scan());
  const FolderItems& roots = f.model->children(nullptr);
  // One row per item and side, stating which of the two cells must be blank. A folder or link has
  // a date but no size; a side where the item is missing has neither.
  struct Case {
    std::string key;
    api::Side side;
    bool sizeEmpty;
    bool dateEmpty;
  };
  const Case cases[] = {
      {"same.txt", api::Side::left, false, false}, {"sub/", api::Side::left, true, false},
      {"link", api::Side::right, true, false},     {"left.txt", api::Side::right, true, true},
      {"right.txt", api::Side::left, true, true},  {"right.txt", api::Side::right, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    FolderItemPtr item = byKey(roots, c.key);
    ASSERT_TRUE(item);
    // The first argument picks the column: false gives the size, true the date.
    EXPECT_EQ(item->text(false, c.side).empty(), c.sizeEmpty);
    EXPECT_EQ(item->text(true, c.side).empty(), c.dateEmpty);
  }
  // Pins the exact wording for the five bytes of same.txt, unit included.
  EXPECT_EQ(byKey(roots, "same.txt")->text(false, api::Side::left), "5 字节");
}

TEST(FolderModel, PathsFollowTheItemsOwnPathAcrossRescans) {
  Fixture f;
  ASSERT_TRUE(f.scan());
  FolderItemPtr changed = byKey(f.model->children(nullptr), "changed.txt");
  FolderItemPtr leftOnly = byKey(f.model->children(nullptr), "left.txt");
  ASSERT_TRUE(changed && leftOnly);
  EXPECT_EQ(f.model->path(*changed, api::Side::right),
            (f.trees.right.root() / "changed.txt").string());
  // An item has no path on a side where it does not exist.
  EXPECT_EQ(f.model->path(*leftOnly, api::Side::right), std::nullopt);

  // New items sort in front, so the old ids name other paths now.
  f.trees.left.write("a-first.txt", "1");
  f.trees.right.write("a-first.txt", "1");
  ASSERT_TRUE(f.scan());
  // The item comes from the scan before, yet its path is still right, because it is found by
  // relative path and not by id.
  EXPECT_EQ(f.model->path(*changed, api::Side::left),
            (f.trees.left.root() / "changed.txt").string());
  // With its only copy gone, left.txt is on neither side after the rescan, so the old item has no
  // path left to give.
  std::filesystem::remove(f.trees.left.root() / "left.txt");
  ASSERT_TRUE(f.scan());
  EXPECT_EQ(f.model->path(*leftOnly, api::Side::left), std::nullopt);
}

TEST(FolderModel, AnExpandedTreeIsFetchedInOneGoAndDroppedWhenOvertaken) {
  Fixture f;
  ASSERT_TRUE(f.scan());
  // Keys of the folders to open, nested ones included. Those not named here come back without a
  // child list.
  const std::unordered_set<std::string> expanded{"sub/", "sub/deep/", "only/"};
  auto task = f.model->fetchExpandedTree(expanded, client::makeCancelToken());
  std::optional<FolderItems> roots = QCoro::waitFor(task);
  ASSERT_TRUE(roots);
  FolderItemPtr sub = byKey(*roots, "sub/");
  // Reads the lists stored on the items, not through the model, which would load missing ones and
  // hide an incomplete fetch.
  ASSERT_TRUE(sub && sub->children());
  FolderItemPtr deep = byKey(*sub->children(), "sub/deep/");
  ASSERT_TRUE(deep && deep->children());
  EXPECT_THAT(keys(*deep->children()), ElementsAre("sub/deep/x.txt"));
  EXPECT_EQ((*deep->children())[0]->parent(), deep.get());
  EXPECT_EQ((*deep->children())[0]->level(), 2);
  EXPECT_FALSE(byKey(*roots, "same.txt")->children());

  auto cancel = client::makeCancelToken();
  cancel->cancel();
  auto cancelled = f.model->fetchExpandedTree(expanded, cancel);
  EXPECT_FALSE(QCoro::waitFor(cancelled));

  f.spy->hold();
  auto overtaken = f.model->fetchExpandedTree(expanded, client::makeCancelToken());
  ASSERT_TRUE(testing::spinUntil([&] { return f.spy->waiting(); }));
  // The reload arrives while the fetch is held. The fetch must then give nothing although its own
  // token was not cancelled, since its items would belong to the old generation.
  f.model->reloadTree();
  f.spy->release();
  EXPECT_FALSE(QCoro::waitFor(overtaken));
}

TEST(FolderModel, ChildrenOfManyFoldersLoadInOneBatch) {
  Fixture f;
  ASSERT_TRUE(f.scan());
  // A copy of the list, so the items stay alive independently of the model's cache.
  FolderItems roots = f.model->children(nullptr);
  FolderItemPtr sub = byKey(roots, "sub/");
  FolderItemPtr only = byKey(roots, "only/");
  // The load returns no list; it stores the children on the items passed in, which is where the
  // checks look.
  auto task = f.model->loadChildren({sub, only}, client::makeCancelToken());
  QCoro::waitFor(task);
  ASSERT_TRUE(sub->children() && only->children());
  EXPECT_THAT(keys(*only->children()), ElementsAre("only/a.txt"));
  EXPECT_EQ((*only->children())[0]->parent(), only.get());

  // A load overtaken by a reload leaves the old items alone.
  f.model->reloadTree();
  // Taken before the hold, so the request that waits is the one made by loadChildren.
  FolderItemPtr fresh = byKey(f.model->children(nullptr), "sub/");
  f.spy->hold();
  auto stale = f.model->loadChildren({fresh}, client::makeCancelToken());
  ASSERT_TRUE(testing::spinUntil([&] { return f.spy->waiting(); }));
  f.model->reloadTree();
  f.spy->release();
  QCoro::waitFor(stale);
  EXPECT_FALSE(fresh->children());
}

}  // namespace
}  // namespace tarvel::folder

namespace tarvel::folder {
namespace {

// A token the engine cannot test would make a scan nobody can stop: the
// engine-backed comparison refuses it as an internal fault instead.
class PlainToken final : public client::CancelTokenProtocol {
 public:
  void cancel() override { cancelled_ = true; }
  bool isCancelled() const override { return cancelled_; }

 private:
  // Atomic because a token may be cancelled on one thread while another one tests it.
  std::atomic<bool> cancelled_{false};
};

TEST(FolderModel, AScanWithATokenTheEngineCannotTestFailsAsAnInternalFault) {
  Trees trees;
  // No factory is passed, so the model makes its default comparison, the engine-backed one, and
  // not the spy.
  auto model = FolderCompareModel::create(trees.left.root(), trees.right.root(), plainOptions());
  ASSERT_TRUE(model);
  auto task = (*model)->scan(nullptr, std::make_shared<PlainToken>());
  // The refusal arrives as an error in the outcome, like other scan failures, and leaves the model
  // without a summary.
  client::Outcome<void> outcome = QCoro::waitFor(task);
  ASSERT_FALSE(outcome);
  EXPECT_NE(outcome.error().internalError(), nullptr);
  EXPECT_FALSE((*model)->summary());
}

// Hand-made items for merging: a node per key ("d/" a folder with
// children, "f" a file), with a status to tell old data from new.
FolderItemPtr node(const std::string& key, api::ItemStatus status, bool hasChildren = false,
                   std::optional<FolderItems> children = std::nullopt) {
  api::FolderNode n{};
  n.isDir = key.back() == '/';
  n.relPath = n.isDir ? key.substr(0, key.size() - 1) : key;
  n.status = status;
  n.hasChildren = hasChildren;
  auto item = std::make_shared<FolderItem>(std::move(n), nullptr, 0, 0);
  if (children) TreeMerge::adopt(*item, std::move(*children));
  return item;
}

TEST(FolderTreeMerge, ShownItemsTakeNewDataAndOnlyChangedChildListsAreReported) {
  using S = api::ItemStatus;
  const FolderItems shown{node("a/", S::same, true, FolderItems{node("a/x", S::same)}),
                          node("b/", S::same, true, FolderItems{node("b/y", S::same)}),
                          node("c/", S::same, true, FolderItems{node("c/z", S::same)}),
                          node("d/", S::same, true),
                          node("e/", S::same, true),
                          node("f", S::same)};
  // Remembered to prove that the merge keeps the shown child object and only changes its data.
  FolderItem* const shownAx = (*shown[0]->children())[0].get();
  const FolderItems fetched{
      node("a/", S::different, true, FolderItems{node("a/x", S::different)}),
      node("b/", S::different, true, FolderItems{node("b/y", S::same), node("b/y2", S::leftOnly)}),
      node("c/", S::same, true),  // not loaded this time: its rows go
      node("d/", S::same, true, FolderItems{node("d/w", S::same)}),  // silently given
      node("e/", S::same, false),  // lost its children while never loaded
      node("f", S::rightOnly)};
  const auto merged = TreeMerge::merge(shown, fetched);
  ASSERT_TRUE(merged);
  EXPECT_EQ(shown[0]->node().status, S::different);
  // The data is swapped, not copied: the fetched item now carries the old status of the shown one.
  EXPECT_EQ(fetched[0]->node().status, S::same);
  EXPECT_EQ((*shown[0]->children())[0].get(), shownAx);  // kept, with new data
  EXPECT_EQ(shownAx->node().status, S::different);
  EXPECT_EQ(shown[5]->node().status, S::rightOnly);
  // Only b/ and c/ are reported. a/ has the same child keys as before, and d/ had no rows on show
  // that could change.
  ASSERT_EQ(merged->changes.size(), 2u);
  // The entry names the shown item, not the fetched one, and carries the complete new list of two,
  // not just the added row.
  EXPECT_EQ(merged->changes[0].item, shown[1].get());
  ASSERT_TRUE(merged->changes[0].children);
  EXPECT_EQ(merged->changes[0].children->size(), 2u);
  EXPECT_EQ(merged->changes[1].item, shown[2].get());
  // No list at all, as opposed to an empty one: c/ goes back to being not loaded.
  EXPECT_FALSE(merged->changes[1].children);
  ASSERT_TRUE(shown[3]->children());
  // The adopted child must point to the shown folder, not to the fetched one it was built under.
  EXPECT_EQ((*shown[3]->children())[0]->parent(), shown[3].get());
  // The list of changes has no entry for e/, which went from having children to having none
  // without any loaded rows to replace.
  EXPECT_TRUE(merged->needsReset);

  // Another top level is no merge.
  const FolderItems other{node("a/", S::same, true), node("g", S::same)};
  EXPECT_FALSE(TreeMerge::merge(shown, other));
}

}  // namespace
}  // namespace tarvel::folder
