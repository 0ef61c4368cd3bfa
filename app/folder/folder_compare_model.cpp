/*
 * Builds the outline's tree from the engine's nodes, replaces it as scans and reloads come in, and
 * finds the paths and rows of its items. Children are fetched one folder at a time by children()
 * on the calling thread, or in bulk by fetchExpandedTree() and loadChildren() in the background.
 * The coroutines copy what they need from the model before they wait, and store a result only
 * after checking that the model still exists and its comparison or generation is unchanged. The
 * tree walks in merge(), sortInRowOrder() and rowsOfKeys() use an explicit stack, so deep folders
 * don't use up the call stack.
 */
#include "app/folder/folder_compare_model.h"

#include <QPointer>
#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "app/engine-client/engine.h"
#include "app/engine-client/folder_objects.h"
#include "app/models/folder/folder_display.h"
#include "app/models/folder/node_ref.h"

namespace tarvel::folder {

namespace {

// Takes the nodes over and numbers the rows from 0 in the order given, so row() equals the index
// in the returned list. sortInRowOrder() relies on that numbering.
FolderItems makeItems(std::vector<api::FolderNode> nodes, FolderItem* parent, std::int64_t level,
                      std::int64_t generation) {
  FolderItems items;
  items.reserve(nodes.size());
  int row = 0;
  for (api::FolderNode& node : nodes) {
    items.push_back(
        std::make_shared<FolderItem>(std::move(node), parent, level, generation, row++));
  }
  return items;
}

// NodeRef::locate needs plain lookups; the protocol object gives them.
struct TreeLookup {
  // A plain reference: the lookup must not outlive the comparison it was made from.
  client::FolderComparisonProtocol& comparison;
  std::optional<std::uint32_t> find(const std::string& path) { return comparison.find(path); }
  std::optional<api::FolderNode> node(std::uint32_t id, api::DisplayFilter filter) {
    return comparison.node(id, filter);
  }
  std::vector<api::FolderNode> children(std::uint32_t id, api::DisplayFilter filter) {
    return comparison.children(id, filter);
  }
};

}  // namespace

void releaseInBackground(FolderItems&& items) {
  if (items.empty()) return;
  client::Engine::release(std::move(items));
  // A moved-from vector has no promised content, so the clear is what makes the list surely empty.
  items.clear();
}

// The stored hashes are compared first, so two differing keys are mostly told apart without
// reading the strings; equal hashes still need the string comparison.
bool TreeMerge::sameKeys(const FolderItems& a, const FolderItems& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i]->keyHash_ != b[i]->keyHash_ || a[i]->key_ != b[i]->key_) return false;
  }
  return true;
}

// Both trees are changed through their pointers although the lists are const. The top levels are
// compared before anything is swapped, so a result of none leaves both trees as they were.
std::optional<TreeMerge> TreeMerge::merge(const FolderItems& shown, const FolderItems& fetched) {
  if (!sameKeys(shown, fetched)) return std::nullopt;
  TreeMerge result;
  // Pairs of lists still to be merged. A pair gets here only after sameKeys() held for it, which
  // is why the loop may use one index for both lists.
  std::vector<std::pair<const FolderItems*, const FolderItems*>> stack{{&shown, &fetched}};
  while (!stack.empty()) {
    auto [olds, news] = stack.back();
    stack.pop_back();
    for (std::size_t i = 0; i < olds->size(); ++i) {
      FolderItem& o = *(*olds)[i];
      FolderItem& n = *(*news)[i];
      const bool sameHasChildren = o.node_.hasChildren == n.node_.hasChildren;
      // Node, generation and cached texts move together: the new generation makes the shown item
      // current, so children() may fetch with its new node id, and the texts must belong to the
      // node they were built from. Key, level, row and parent stay, as the twins have the same key
      // at the same place.
      std::swap(o.node_, n.node_);
      std::swap(o.generation_, n.generation_);
      std::swap(o.texts_, n.texts_);
      if (n.children_ && o.children_) {
        if (sameKeys(*o.children_, *n.children_)) {
          stack.emplace_back(&*o.children_, &*n.children_);
        } else {
          // The shown children stay in place until the caller applies the change. The new ones
          // still point to the fetched twin as their parent, which is why they must go through
          // adopt() before that twin is freed.
          result.changes.push_back({&o, std::exchange(n.children_, std::nullopt)});
        }
      } else if (n.children_) {
        // Rows the view has not seen: given without telling it, as a lazy
        // load would; a folder that became expandable needs the view told.
        TreeMerge::adopt(o, std::move(*std::exchange(n.children_, std::nullopt)));
        if (!sameHasChildren) result.needsReset = true;
      } else if (o.children_) {
        // The fetch did not load this folder, for instance because it was not among the expanded
        // keys, so its loaded rows hold old data and have to go.
        result.changes.push_back({&o, std::nullopt});
      } else if (!sameHasChildren) {
        result.needsReset = true;
      }
    }
  }
  return result;
}

// The caller must have made the view let go of the old items first, since this may drop their last
// references.
void FolderCompareModel::installRoots(FolderItems roots) {
  if (rootChildren_) releaseInBackground(std::move(*rootChildren_));
  rootChildren_ = std::move(roots);
}

// The key is computed from the member node_, as the parameter has been moved from by then. This
// works because node_ is declared before key_, and key_ before keyHash_; the declaration order
// must be kept.
FolderItem::FolderItem(api::FolderNode node, FolderItem* parent, std::int64_t level,
                       std::int64_t generation, int row)
    : node_(std::move(node)),
      parent_(parent),
      key_(models::nodeKey(node_)),
      keyHash_(std::hash<std::string>{}(key_)),
      level_(level),
      generation_(generation),
      row_(row) {}

// Builds all four texts at the first request and keeps them in the order left size, left date,
// right size, right date. The right date, for example, is at 1 + 2 = 3.
const std::string& FolderItem::text(bool date, api::Side side) {
  if (!texts_) {
    std::array<std::string, 4> texts;
    const auto fill = [&](const std::optional<api::FolderEntry>& entry, std::size_t at) {
      if (!entry || entry->error) return;
      // The size needs both the node and this side's entry to be a plain file; the date below is
      // filled for other kinds too.
      if (!node_.isDir && entry->kind == api::EntryKind::file) {
        texts[at] = models::FolderFormatting::size(entry->size);
      }
      texts[at + 1] = models::FolderFormatting::date(entry->mtimeNs);
    };
    fill(node_.left, 0);
    fill(node_.right, 2);
    texts_ = std::move(texts);
  }
  return (*texts_)[(date ? 1 : 0) + (side == api::Side::right ? 2 : 0)];
}

// Touches every child to set its parent, so the cost grows with the list; loadChildren() avoids
// this on the main thread by making the items with their parent already set.
void FolderItem::setChildren(FolderItems children) {
  for (const FolderItemPtr& child : children) child->parent_ = this;
  children_ = std::move(children);
}

// An empty factory or token maker is replaced by the engine's own. The factory is then kept in the
// model, because setFolders() makes its next comparison with it.
api::Result<std::unique_ptr<FolderCompareModel>> FolderCompareModel::create(
    const std::string& left, const std::string& right, const api::FolderOptions& options,
    ComparisonFactory factory, TokenFactory tokens) {
  if (!factory) {
    factory = [](const std::string& l, const std::string& r,
                 const api::FolderOptions& o) -> api::Result<client::FolderComparisonPtr> {
      auto made = client::EngineFolderComparison::create(l, r, o);
      if (!made) return std::unexpected(std::move(made.error()));
      return client::FolderComparisonPtr(std::move(*made));
    };
  }
  if (!tokens) tokens = &client::makeCancelToken;
  auto comparison = factory(left, right, options);
  if (!comparison) return std::unexpected(std::move(comparison.error()));
  // The constructor is private, so std::make_unique could not reach it.
  return std::unique_ptr<FolderCompareModel>(new FolderCompareModel(
      std::move(*comparison), left, right, options, std::move(factory), std::move(tokens)));
}

FolderCompareModel::FolderCompareModel(client::FolderComparisonPtr comparison, std::string left,
                                       std::string right, api::FolderOptions options,
                                       ComparisonFactory factory, TokenFactory tokens)
    : comparison_(std::move(comparison)),
      left_(std::move(left)),
      right_(std::move(right)),
      options_(std::move(options)),
      factory_(std::move(factory)),
      tokens_(std::move(tokens)) {
  // Made in the body because generationToken_ is declared before tokens_: in the initialiser list
  // tokens_ would not exist yet.
  generationToken_ = tokens_();
}

FolderCompareModel::~FolderCompareModel() {
  // Prefetches of this model's tree have nobody to deliver to.
  if (generationToken_) generationToken_->cancel();
}

void FolderCompareModel::nextGeneration() {
  if (rootChildren_) releaseInBackground(std::move(*rootChildren_));
  // Empties the optional itself. An empty list left in it would read as a top level that was
  // fetched and has no rows, and children() would never ask the engine again.
  rootChildren_.reset();
  ++generation_;
  // Running jobs hold their own copy of the old token, so it has to be cancelled before the new
  // one takes its place.
  generationToken_->cancel();
  generationToken_ = tokens_();
}

void FolderCompareModel::reloadTree() {
  nextGeneration();
  // Without an earlier summary none is read, so the summary stays absent until a scan has
  // succeeded.
  if (summary_) summary_ = comparison_->summary();
  if (onTreeChanged_) onTreeChanged_();
}

void FolderCompareModel::setOptions(const api::FolderOptions& options) {
  options_ = options;
  comparison_->setOptions(options);
}

api::Result<void> FolderCompareModel::setFolders(const std::string& left,
                                                 const std::string& right) {
  // Made before any member is touched, so a failure can return with the model unchanged.
  auto comparison = factory_(left, right, options_);
  if (!comparison) return std::unexpected(std::move(comparison.error()));
  comparison_ = std::move(*comparison);
  left_ = left;
  right_ = right;
  summary_.reset();
  nextGeneration();
  return {};
}

QCoro::Task<client::Outcome<void>> FolderCompareModel::scan(
    std::shared_ptr<api::ProgressSink> progress, client::CancelTokenPtr cancel) {
  // The model may be destroyed while the scan runs; the QPointer turns null then, and `this` must
  // not be used after the wait.
  QPointer<FolderCompareModel> self(this);
  // This copy keeps the comparison alive for the background call and shows afterwards whether
  // setFolders() has replaced it.
  client::FolderComparisonPtr captured = comparison_;
  // The options given last are the ones the scan reads: a later change
  // starts a later scan, which overtakes this one.
  api::FolderOptions options = options_;
  auto call = client::Engine::background(
      [captured, progress = std::move(progress), cancel = std::move(cancel)] {
        return captured->scan(progress, cancel);
      });
  client::Outcome<api::FolderSummary> outcome = co_await call;
  if (!outcome) co_return std::unexpected(std::move(outcome.error()));
  if (!self || self->comparison_ != captured) {
    co_return std::unexpected(client::CallError(api::EngineError{api::EngineError::Cancelled{}}));
  }
  self->summary_ = *outcome;
  // Stored before reloadTree(), whose callback may already read the scanned options. The copy
  // taken before the wait is used, since options_ may have changed meanwhile.
  self->scannedOptions_ = std::move(options);
  self->reloadTree();
  co_return client::Outcome<void>{};
}

// The reference points into the cache or to a static empty list, so it holds only until the item's
// children are replaced or the top level is dropped.
const FolderItems& FolderCompareModel::children(FolderItem* item) {
  static const FolderItems kNone;
  if (item == nullptr) {
    if (!rootChildren_) {
      // Id 0 is the root of the comparison, whose children are the top level.
      rootChildren_ = makeItems(comparison_->children(0, filter_), nullptr, 0, generation_);
    }
    return *rootChildren_;
  }
  if (item->children_) return *item->children_;
  // A stale item's id may name another node in the current tree, so nothing is fetched for it.
  // Children it already had were returned above.
  if (item->generation_ != generation_) return kNone;
  item->setChildren(makeItems(comparison_->children(item->node_.id, filter_), item,
                              item->level_ + 1, generation_));
  return *item->children_;
}

// Needs a cancel token, which is read without a null check both in the background and after the
// wait.
QCoro::Task<std::optional<FolderItems>> FolderCompareModel::fetchExpandedTree(
    std::unordered_set<std::string> expanded, client::CancelTokenPtr cancel) {
  QPointer<FolderCompareModel> self(this);
  client::FolderComparisonPtr comparison = comparison_;
  const api::DisplayFilter filter = filter_;
  const std::int64_t generation = generation_;
  // Shared between the background call, which adds to it, and the code after the wait, which reads
  // it once that call is done.
  auto fetched = std::make_shared<std::size_t>(0);
  auto call =
      client::Engine::background([comparison, filter, generation, expanded = std::move(expanded),
                                  cancel, fetched]() -> std::optional<FolderItems> {
        const std::function<std::string(const FolderItemPtr&)> key = [](const FolderItemPtr& item) {
          return item->key();
        };
        const std::function<bool(const FolderItemPtr&)> expandable = [](const FolderItemPtr& item) {
          return item->isExpandable();
        };
        const std::function<FolderItems(const std::optional<FolderItemPtr>&)> children =
            [&](const std::optional<FolderItemPtr>& parent) {
              if (!parent)
                return makeItems(comparison->children(0, filter), nullptr, 0, generation);
              FolderItem* item = parent->get();
              FolderItems kids = makeItems(comparison->children(item->node().id, filter), item,
                                           item->level() + 1, generation);
              *fetched += kids.size();
              // Copies the list of pointers: the item keeps one and the walk goes on with the
              // other, both naming the same items.
              item->setChildren(kids);
              return kids;
            };
        const std::function<bool()> cancelled = [&] { return cancel->isCancelled(); };
        auto snapshot = models::FolderExpansion::fetch<FolderItemPtr>(expanded, key, expandable,
                                                                      children, cancelled);
        // A walk cut short by the token gives nothing, so no half-filled tree gets out.
        if (!snapshot.complete) return std::nullopt;
        return std::move(snapshot.roots);
      });
  client::Outcome<std::optional<FolderItems>> outcome = co_await call;
  if (!outcome || !*outcome || cancel->isCancelled() || !self || self->generation_ != generation ||
      self->comparison_ != comparison) {
    co_return std::nullopt;
  }
  // The counter holds only the items below the top level, so the roots are added here: 3 roots and
  // one expanded folder with 4 children make 7.
  self->lastFetchSize_ = *fetched + (*outcome)->size();
  co_return std::move(**outcome);
}

QCoro::Task<> FolderCompareModel::loadChildren(FolderItems items, client::CancelTokenPtr cancel) {
  QPointer<FolderCompareModel> self(this);
  // Items already filled or stale are dropped first, so the engine isn't asked for lists that
  // could not be used.
  std::erase_if(items, [&](const FolderItemPtr& item) {
    return item->children_.has_value() || item->generation_ != generation_;
  });
  if (items.empty()) co_return;
  // The children are made with their parent set, in the background: on
  // the main thread a level of a million items would take a stall to set.
  struct Wanted {
    std::uint32_t id;
    std::int64_t level;
    FolderItem* parent;
  };
  std::vector<Wanted> wanted;
  wanted.reserve(items.size());
  for (const FolderItemPtr& item : items) {
    // The raw pointer stays good during the call because `items`, a parameter held by value, keeps
    // every parent alive across the wait.
    wanted.push_back({item->node_.id, item->level_ + 1, item.get()});
  }
  client::CancelTokenPtr generationToken = generationToken_;
  client::FolderComparisonPtr comparison = comparison_;
  const api::DisplayFilter filter = filter_;
  const std::int64_t generation = generation_;
  auto call =
      client::Engine::background([wanted = std::move(wanted), generationToken, cancel, comparison,
                                  filter, generation]() -> std::optional<std::vector<FolderItems>> {
        std::vector<FolderItems> lists;
        lists.reserve(wanted.size());
        for (const Wanted& want : wanted) {
          // Checked before each folder. The generation's token stops the work when the tree moves
          // on, the caller's token, which may be null, when the caller gives up.
          if (generationToken->isCancelled() || (cancel && cancel->isCancelled())) {
            return std::nullopt;
          }
          lists.push_back(
              makeItems(comparison->children(want.id, filter), want.parent, want.level, generation));
        }
        return lists;
      });
  client::Outcome<std::optional<std::vector<FolderItems>>> outcome = co_await call;
  if (!outcome || !*outcome || !self || self->generation_ != generation ||
      (cancel && cancel->isCancelled())) {
    co_return;
  }
  std::vector<FolderItems>& lists = **outcome;
  // The lists come back in the order of `items`, so one index serves both.
  for (std::size_t i = 0; i < items.size() && i < lists.size(); ++i) {
    FolderItem& item = *items[i];
    // While the call ran, children() may have filled this item on demand. That list stays, as the
    // view may already hold its items.
    if (item.children_ || item.generation_ != generation) continue;
    item.children_ = std::move(lists[i]);
  }
}

std::optional<std::string> FolderCompareModel::path(const FolderItem& item, api::Side side) {
  std::optional<api::FolderNode> node;
  if (item.generation_ == generation_) {
    std::optional<api::FolderNode> current =
        comparison_->node(item.node_.id, api::DisplayFilter::all);
    // The id is trusted only while it still names the same path and the same kind of item; the
    // root, id 0, needs no such check. The filter `all` above also finds items that the current
    // display hides.
    if (current && (item.node_.id == 0 || (current->relPath == item.node_.relPath &&
                                           current->isDir == item.node_.isDir))) {
      node = std::move(current);
    }
  }
  if (!node) {
    TreeLookup lookup{*comparison_};
    // Searches the current tree by relative path, for a stale item or an id that no longer fits.
    node = models::NodeRef(item.node_.relPath, item.node_.isDir).locate(lookup);
    if (!node) return std::nullopt;
  }
  // The engine names a path on a side even where the item is missing there.
  if (node->id != 0 && !(side == api::Side::left ? node->left : node->right)) return std::nullopt;
  return comparison_->path(node->id, side);
}

void sortInRowOrder(std::vector<FolderItem*>& items) {
  if (items.size() < 2) return;
  // Every folder on the way to a given item lists, by row, its children that
  // are given or lead to given items; a walk through those lists from the
  // top then meets the items in row order.
  struct Entry {
    int row;
    bool given;
    FolderItem* item;
  };
  // Keyed by parent, with null for the top level. Given top-level B (row 1), y inside A, then A
  // (row 0), the top list gets B, A as a way to y, and A as given; sorted and merged, the walk
  // yields A, y, B.
  std::unordered_map<const FolderItem*, std::vector<Entry>> lists;
  std::unordered_set<const FolderItem*> listed;  // folders entered in their parent's list
  const FolderItem* lastParent = nullptr;
  // The pointer survives later insertions, because an unordered_map keeps its elements in place
  // when it grows.
  std::vector<Entry>* lastList = &lists[nullptr];
  for (FolderItem* item : items) {
    if (item->parent() != lastParent) {
      lastParent = item->parent();
      lastList = &lists[lastParent];
      // Climbs only to the first folder already listed: the folders above that one were entered
      // along with it.
      for (FolderItem* up = item->parent(); up != nullptr && listed.insert(up).second;
           up = up->parent()) {
        lists[up->parent()].push_back({up->row(), false, up});
      }
    }
    lastList->push_back({item->row(), true, item});
  }
  for (auto& [parent, list] : lists) {
    const auto byRow = [](const Entry& a, const Entry& b) { return a.row < b.row; };
    // Input already in row order passes with one linear check and is not sorted.
    if (!std::is_sorted(list.begin(), list.end(), byRow)) {
      std::stable_sort(list.begin(), list.end(), byRow);
    }
    // A given folder that also leads to given items is listed twice.
    std::vector<Entry> merged;
    merged.reserve(list.size());
    for (const Entry& entry : list) {
      // Entries of one item share a row and so lie side by side after sorting. Merging them also
      // removes items given more than once.
      if (!merged.empty() && merged.back().item == entry.item) {
        merged.back().given = merged.back().given || entry.given;
      } else {
        merged.push_back(entry);
      }
    }
    list = std::move(merged);
  }
  std::size_t out = 0;
  struct Level {
    const std::vector<Entry>* list;
    std::size_t next;
  };
  std::vector<Level> stack{{&lists[nullptr], 0}};
  while (!stack.empty()) {
    Level& level = stack.back();
    if (level.next == level.list->size()) {
      stack.pop_back();
      continue;
    }
    const Entry& entry = (*level.list)[level.next++];
    // Overwriting the input is fine here, as the lists hold their own copies of the pointers and
    // no more items come out than went in.
    if (entry.given) items[out++] = entry.item;
    if (entry.item->node().isDir && listed.contains(entry.item)) {
      stack.push_back({&lists.at(entry.item), 0});
    }
  }
  items.resize(out);
}

std::vector<RowRange> rowsOfKeys(const FolderItems& roots, const std::vector<std::string>& keys,
                                 const std::function<bool(const FolderItem&)>& isOpen,
                                 const std::function<bool()>& cancelled) {
  std::vector<RowRange> runs;
  if (keys.empty()) return runs;
  // The views point into `keys`, which must stay unchanged until the function returns.
  const std::unordered_set<std::string_view> wanted(keys.begin(), keys.end());
  // Depth first in row order; each level keeps its open run, so rows of
  // one parent join up across the open folders between them.
  struct Level {
    const FolderItem* parent;
    const FolderItems* items;
    std::size_t next;
    std::optional<RowRange> run;
  };
  std::vector<Level> stack{{nullptr, &roots, 0, std::nullopt}};
  std::size_t visited = 0;
  while (!stack.empty()) {
    Level& level = stack.back();
    if (level.next == level.items->size()) {
      // A run is stored when its level ends or a gap closes it, so runs of an open folder can come
      // before the run of the rows around it. With top rows 0 and 1 wanted, and row 0 an open
      // folder whose first child is wanted too, the child's run comes first, then 0 to 1.
      if (level.run) runs.push_back(*level.run);
      stack.pop_back();
      continue;
    }
    // Asks once every 4096 rows to keep the walk cheap, and throws away the runs found so far when
    // cancelled.
    if (cancelled && ++visited % 4096 == 0 && cancelled()) return {};
    const auto row = static_cast<int>(level.next);
    const FolderItem& item = *(*level.items)[level.next++];
    if (wanted.contains(item.key())) {
      // Rows 2, 3 and 5 of one parent give the runs 2 to 3 and 5 to 5.
      if (level.run && level.run->bottom + 1 == row) {
        level.run->bottom = row;
      } else {
        if (level.run) runs.push_back(*level.run);
        level.run = RowRange{level.parent, row, row};
      }
    }
    // Unloaded, empty or closed folders are not entered, so wanted keys below them give no run.
    // `isOpen` is asked last, only for folders with loaded rows.
    if (item.node().isDir && item.children() && !item.children()->empty() && isOpen(item)) {
      // `level` is not used past this point: the push may move it.
      stack.push_back({&item, &*item.children(), 0, std::nullopt});
    }
  }
  return runs;
}

}  // namespace tarvel::folder
