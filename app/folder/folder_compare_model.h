// The model behind one folder comparison window: the engine's comparison of
// two folders, the newest summary, the display filter and the outline items
// of the current tree, fetched from the engine on demand and cached.
//
// Everything here is used on the main thread. Slow engine work (scans, many
// folders' children at once) runs through Engine::background; its results
// are dropped when the tree has moved on meanwhile. A "generation" counts
// tree reloads: items made in an older generation are stale, and the token
// of the current generation is cancelled whenever it moves on, so prefetches
// of an old tree stop early.
#pragma once

#include <qcoro/qcorotask.h>

#include <QObject>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "app/engine-client/call_error.h"
#include "app/engine-client/folder_protocols.h"
#include "engine-interface/api/records.h"

namespace tarvel::folder {

class FolderItem;
using FolderItemPtr = std::shared_ptr<FolderItem>;
using FolderItems = std::vector<FolderItemPtr>;

// One row of the outline. Made only by the model. Children are owned by
// their parent; `parent` is a plain back pointer, valid while the parent's
// tree is installed (the outline frees old trees only after the view has let
// go of them).
class FolderItem {
 public:
  // Made from an engine node under `parent` (null for a top-level item).
  FolderItem(api::FolderNode node, FolderItem* parent, std::int64_t level, std::int64_t generation,
             int row = 0);

  const api::FolderNode& node() const noexcept { return node_; }
  FolderItem* parent() const noexcept { return parent_; }
  // Absent until fetched; empty once fetched and empty.
  const std::optional<FolderItems>& children() const noexcept { return children_; }
  // The relative path, with "/" after a folder's, so a file and a folder of
  // one name are different items.
  const std::string& key() const noexcept { return key_; }
  std::size_t keyHash() const noexcept { return keyHash_; }
  std::int64_t level() const noexcept { return level_; }
  std::int64_t generation() const noexcept { return generation_; }
  // The item's position among its siblings.
  int row() const noexcept { return row_; }
  // True when the node is a folder the engine has children for.
  bool isExpandable() const noexcept { return node_.isDir && node_.hasChildren; }

  // The size text (date false) or date text (date true) of a side; empty
  // for a side without an entry or with an error, and the size of anything
  // but a plain file is empty. Built once for the item's lifetime.
  const std::string& text(bool date, api::Side side);

  // Equality is equality of keys.
  friend bool operator==(const FolderItem& a, const FolderItem& b) { return a.key_ == b.key_; }

 private:
  friend class FolderCompareModel;
  friend class FolderOutlineModel;
  friend struct TreeMerge;
  void setChildren(FolderItems children);

  api::FolderNode node_;
  FolderItem* parent_ = nullptr;
  std::optional<FolderItems> children_;
  std::string key_;
  std::size_t keyHash_ = 0;
  std::int64_t level_ = 0;
  std::int64_t generation_ = 0;
  std::optional<std::array<std::string, 4>> texts_;
  int row_ = 0;
};

// Merging a newly fetched tree into the shown one, so the shown items keep
// their identity (and with it the view's expansion and selection) wherever
// their keys still match: level by level, each shown item takes the new
// node data of its fetched twin; a shown folder whose child list differs
// (other keys, loaded on one side only) is a change the view must be told
// about. The fetched items then carry the old data and are freed.
struct TreeMerge {
  struct Change {
    FolderItem* item;
    // The new child list (parents not yet set), or none: drop the loaded
    // children.
    std::optional<FolderItems> children;
  };
  std::vector<Change> changes;
  // Some folder gained or lost children where neither tree had them loaded:
  // only a full reload tells the view.
  bool needsReset = false;

  // None when the top levels differ (no merge; install the fetched tree).
  static std::optional<TreeMerge> merge(const FolderItems& shown, const FolderItems& fetched);
  // Same length and, index by index, the same keys.
  static bool sameKeys(const FolderItems& a, const FolderItems& b);
  // Gives `item` the children of a change (their parent set to it).
  static void adopt(FolderItem& item, FolderItems children) {
    item.setChildren(std::move(children));
  }
};

// Puts items of one tree into the outline's row order, each once: a folder
// before what lies in it, siblings by row. The order holds for rows under
// closed folders too. The items are sorted per folder, and a list given
// folder by folder in row order (as a selection's ranges come) costs no
// more than reading it.
void sortInRowOrder(std::vector<FolderItem*>& items);

// Adjacent rows `top` to `bottom` under one parent (null: the top level).
struct RowRange {
  const FolderItem* parent = nullptr;
  int top = 0;
  int bottom = 0;
  friend bool operator==(const RowRange&, const RowRange&) = default;
};

// The rows that show the items of `keys` in a tree, found by one walk of
// the rows shown: an item shows when every folder above it has its
// children loaded and is open by `isOpen`. One run per stretch of adjacent
// selected rows under a parent, runs of one parent in row order; keys of
// no shown item are left out. Reads the items and nothing else, so it may
// run off the main thread on a tree nothing else touches meanwhile; gives
// nothing once `cancelled` holds.
std::vector<RowRange> rowsOfKeys(const FolderItems& roots, const std::vector<std::string>& keys,
                                 const std::function<bool(const FolderItem&)>& isOpen,
                                 const std::function<bool()>& cancelled = {});

// Drops the last references to an old tree on a background thread: freeing
// a hundred thousand items is work the main thread need not wait for. The
// list is left empty.
void releaseInBackground(FolderItems&& items);

class FolderCompareModel : public QObject {
 public:
  // Makes the engine comparison of two folders; a fake in tests.
  using ComparisonFactory = std::function<api::Result<client::FolderComparisonPtr>(
      const std::string& left, const std::string& right, const api::FolderOptions& options)>;
  using TokenFactory = std::function<client::CancelTokenPtr()>;

  // The engine's comparison of two folder paths; NotADirectory when a root
  // is no folder (no model then).
  static api::Result<std::unique_ptr<FolderCompareModel>> create(const std::string& left,
                                                                 const std::string& right,
                                                                 const api::FolderOptions& options,
                                                                 ComparisonFactory factory = {},
                                                                 TokenFactory tokens = {});

  ~FolderCompareModel() override;

  const client::FolderComparisonPtr& comparison() const noexcept { return comparison_; }
  // The options the next scan uses, kept here as they were last given, so
  // that what the window shows and validates after every event (its session
  // descriptor, the rules sheet) never asks the engine, which may be busy
  // with a long plan of this comparison.
  const api::FolderOptions& options() const noexcept { return options_; }
  // Gives the comparison new options for its next scan (the caller scans).
  void setOptions(const api::FolderOptions& options);
  const std::string& left() const noexcept { return left_; }
  const std::string& right() const noexcept { return right_; }
  // Absent before the first successful scan and after setFolders().
  const std::optional<api::FolderSummary>& summary() const noexcept { return summary_; }
  // The options that produced `summary`; kept when a later scan fails.
  const std::optional<api::FolderOptions>& scannedOptions() const noexcept {
    return scannedOptions_;
  }
  std::int64_t generation() const noexcept { return generation_; }
  const client::CancelTokenPtr& generationToken() const noexcept { return generationToken_; }

  api::DisplayFilter filter() const noexcept { return filter_; }
  // Takes effect at the next reloadTree(), which the caller makes.
  void setFilter(api::DisplayFilter filter) noexcept { filter_ = filter; }

  // Called at the end of every reloadTree().
  void setOnTreeChanged(std::function<void()> callback) { onTreeChanged_ = std::move(callback); }

  // A new tree generation: cached items dropped and stale, the generation's
  // token cancelled and replaced, the summary (when there is one) re-read
  // from the engine, then onTreeChanged.
  void reloadTree();

  // Points the model at two other folders with the current options. On
  // failure nothing changes. Leaves no summary and a new generation; does
  // not call onTreeChanged (the caller reloads and scans).
  api::Result<void> setFolders(const std::string& left, const std::string& right);

  // Scans both folders in the background. On success the summary and the
  // scanned options are stored and the tree reloaded. A failure (Cancelled
  // when `cancel` was set or a later scan overtook this one) changes
  // nothing, so the last result stays; Cancelled too when the folders were
  // changed while it ran.
  QCoro::Task<client::Outcome<void>> scan(std::shared_ptr<api::ProgressSink> progress,
                                          client::CancelTokenPtr cancel);

  // The children of an item (null: the top level), fetched once per item
  // and generation; a stale item has none and fetches nothing.
  const FolderItems& children(FolderItem* item);

  // The top-level items with the children of every expanded key (that is
  // reachable through expanded folders) already filled in, fetched in one
  // background call; nothing when cancelled, overtaken or failed. Not
  // installed: the caller does that.
  QCoro::Task<std::optional<FolderItems>> fetchExpandedTree(
      std::unordered_set<std::string> expanded, client::CancelTokenPtr cancel);

  // How many items the last fetchExpandedTree() that was delivered made.
  std::size_t lastFetchSize() const noexcept { return lastFetchSize_; }

  // Fills the children of the given current items that have none yet, in
  // one background call. Items must stay alive until it returns (the
  // caller holds them).
  QCoro::Task<> loadChildren(FolderItems items, client::CancelTokenPtr cancel);

  // The absolute path of an item on a side, or none when the item is absent
  // there or its path is gone. A stale item, or one whose node id now names
  // another path, is looked for again by its path.
  std::optional<std::string> path(const FolderItem& item, api::Side side);

  // Installs the result of fetchExpandedTree() as the top-level items.
  void installRoots(FolderItems roots);
  const std::optional<FolderItems>& cachedRoots() const noexcept { return rootChildren_; }

 private:
  FolderCompareModel(client::FolderComparisonPtr comparison, std::string left, std::string right,
                     api::FolderOptions options, ComparisonFactory factory, TokenFactory tokens);
  void nextGeneration();

  client::FolderComparisonPtr comparison_;
  std::string left_;
  std::string right_;
  api::FolderOptions options_;
  std::optional<api::FolderSummary> summary_;
  api::DisplayFilter filter_ = api::DisplayFilter::all;
  std::int64_t generation_ = 0;
  std::optional<FolderItems> rootChildren_;
  std::optional<api::FolderOptions> scannedOptions_;
  client::CancelTokenPtr generationToken_;
  std::function<void()> onTreeChanged_;
  std::size_t lastFetchSize_ = 0;
  ComparisonFactory factory_;
  TokenFactory tokens_;
};

}  // namespace tarvel::folder
