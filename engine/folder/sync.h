// Operation plans: every change the folder window makes to the user's files
// is first worked out from the comparison tree as a plan (copies, folders to
// make, items to move to the Trash, renames, new modification times), with
// the items it leaves alone and why. The plan records what each item expects
// to find on disk, so that execution can refuse what changed since the
// preview. Planning reads the tree and, for a few checks (the parent of a new
// folder, whether a folder to remove holds only what the tree shows), the
// disk; it never changes a file.
//
// Planners run on the caller's thread, under the lock of whoever owns the
// tree; a plan is a plain value that does not follow later tree changes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/error.h"
#include "engine/folder/model.h"

namespace tarvel_core::folder::sync {

using model::CompareTree;
using model::Entry;
using model::EntryKind;
using model::NodeId;
using model::Side;

enum class ActionKind : std::uint8_t { copy, makeDir, trash, rename, touch };

// Why an item is planned: user for explicit actions; the others come from
// synchronisation (orphan: the item exists on one side only; newer: the copy
// of a changed file from its newer side; mirror: a copy onto a target that is
// not older than its source, and every Trash item of a mirror).
enum class ActionReason : std::uint8_t { orphan, newer, mirror, user };

// Why a node is left alone: conflict (an item of the other kind stands in
// the way, a parent cannot be made, or a changed pair has no newer side);
// targetNewer (the newer file lies on a side the mode does not copy from);
// error (an entry error, or a pair still pending or in error); unsupported
// (a device, pipe or socket); incomplete (a folder holds items the tree does
// not show, so it cannot be removed as a whole).
enum class SkipReason : std::uint8_t { conflict, targetNewer, error, unsupported, incomplete };

// In this order (the order is the number converters use).
enum class SyncMode : std::uint8_t {
  updateLeftToRight,
  updateRightToLeft,
  updateBoth,
  mirrorLeftToRight,
  mirrorRightToLeft,
};

// What an entry was when the plan was made; size and time only for files.
struct ExpectedState {
  EntryKind kind = EntryKind::file;
  std::uint64_t size = 0;    // bytes, kind file only
  std::int64_t mtimeNs = 0;  // ns since 1970, kind file only

  static ExpectedState of(const Entry& entry);
  friend bool operator==(const ExpectedState&, const ExpectedState&) = default;
};

// One operation. The first nine fields are what the user sees; the rest are
// what execution checks and acts on.
struct PlanItem {
  std::uint32_t id = 0;  // position in the plan + 1
  ActionKind kind = ActionKind::copy;
  // The side written by copy and makeDir, the side an item is taken from by
  // trash, the side acted on by rename and touch.
  Side side = Side::left;
  std::string relPath;
  std::uint64_t bytes = 0;  // file contents to copy; 0 for other kinds
  bool overwrite = false;   // a copy onto an existing item
  ActionReason reason = ActionReason::user;
  std::optional<std::string> newName;    // rename only
  std::vector<std::uint32_t> dependsOn;  // ids of earlier items of the plan

  NodeId node = 0;         // the item's node; for a folder made by plan_mkdir, its parent
  std::string targetPath;  // where the operation acts
  std::optional<std::string> sourcePath;  // copy and makeDir: where the item comes from
  // The other side's root: for copies, folders made for copies and mirror
  // deletions, so that nothing is written or removed inside the tree read.
  std::optional<std::string> sourceRoot;
  // The root of `side`. A link in the target tree that leads outside it is
  // never written through.
  std::string targetRoot;
  // The way from the root to the item's folder went through a followed link
  // to a folder when the plan was made. Otherwise that folder must still lie
  // inside the root when the item runs: a folder swapped for a link since
  // the preview must not redirect the operation out of the tree.
  bool viaLink = false;
  std::optional<ExpectedState> expectSource;
  std::optional<ExpectedState> expectTarget;
  // A folder removed as a whole whose contents the tree knows completely:
  // the fingerprint of those contents when the plan was made.
  std::optional<std::uint64_t> fingerprint;
  std::optional<std::int64_t> time;  // touch: the modification time to set, ns
  // 0 followed by the chain of the anchor (the node for copy, trash and
  // touch; its parent for makeDir and rename): what to read again afterwards.
  std::vector<NodeId> anchors;

  friend bool operator==(const PlanItem&, const PlanItem&) = default;
};

struct PlanSkip {
  std::string relPath;
  NodeId node = 0;
  SkipReason reason = SkipReason::conflict;
  friend bool operator==(const PlanSkip&, const PlanSkip&) = default;
};

struct FolderPlan {
  std::uint32_t id = 0;         // 0 from a planner; the owner numbers stored plans
  std::vector<PlanItem> items;  // in an order in which they can run
  std::vector<PlanSkip> skipped;
  std::uint64_t totalBytes = 0;  // sum of the items' bytes
  std::optional<SyncMode> mode;  // synchronisation plans only
  friend bool operator==(const FolderPlan&, const FolderPlan&) = default;
};

// Node lists from outside are first reduced to the ids still attached to the
// tree, in their order; stale ids vanish silently. Copy, move and trash then
// keep only the outermost of them (a folder selected with items inside it is
// planned once).

// Copies the nodes from `from` to the other side. Inside folders present on
// both sides, pairs that are the same are copied only when selected
// themselves.
FolderPlan plan_copy(const CompareTree& tree, const std::vector<NodeId>& nodes, Side from);
// Copies the nodes to the other side, then moves each source item to the
// Trash once everything copied from it is done.
FolderPlan plan_move(const CompareTree& tree, const std::vector<NodeId>& nodes, Side from);
// Moves the nodes' items on `side` to the Trash.
FolderPlan plan_trash(const CompareTree& tree, const std::vector<NodeId>& nodes, Side side);
// Sets the modification time (ns since 1970) of the nodes' items on `side`;
// a folder and items inside it are all touched.
FolderPlan plan_touch(const CompareTree& tree, const std::vector<NodeId>& nodes, Side side,
                      std::int64_t timeNs);
// Creates folder `name` in `parent` on `side`. Fails with InvalidName for a
// name that is not acceptable (or a parent outside the tree), NotADirectory
// when the parent is no folder on disk, Io (already exists) when the new
// path exists.
Result<FolderPlan> plan_mkdir(const CompareTree& tree, NodeId parent, Side side,
                              std::string_view name);
// Renames the node's item on `side`. Fails with InvalidName (also for the
// root or an id outside the tree), Io (not found) when the node has no item
// on `side`, Io (already exists) when another item has the new name.
Result<FolderPlan> plan_rename(const CompareTree& tree, NodeId node, Side side,
                               std::string_view newName);

// Makes the two trees agree under the mode, limited to `scope` when given:
// an absent scope is the whole tree, an empty list is nothing at all. Never
// fails; every problem becomes a skip.
FolderPlan plan_sync(const CompareTree& tree, SyncMode mode,
                     const std::optional<std::vector<NodeId>>& scope);

}  // namespace tarvel_core::folder::sync
