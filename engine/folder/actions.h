// Carrying out a plan: the items the user kept run in plan order, each only
// when the items it depends on finished in this same call, each re-checked
// against the disk right before it runs (what changed since the preview is
// skipped, never forced). Runs of independent copies go in parallel on a few
// scoped threads; everything else runs alone on the calling thread. Nothing
// is rolled back: every item ends with its own result. Items the Trash could
// not take come back as a follow-up plan for permanent deletion.
//
// `execute` holds all its state for one call; the plan is read, not changed.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "engine/error.h"
#include "engine/folder/fsops.h"
#include "engine/folder/progress.h"
#include "engine/folder/step.h"
#include "engine/folder/sync.h"
#include "engine/folder/trash.h"

namespace tarvel_core::folder::actions {

using sync::ExpectedState;
using sync::PlanItem;

// Folders made by makeDir items whose metadata is still to be copied from
// their source folder: (source folder, created folder), a stack.
using PendingMeta = std::vector<std::pair<std::string, std::string>>;

// The canonical paths of the source roots of one execution, each resolved
// once. Shared by the threads of a call; one mutex guards the list.
class RootCache {
 public:
  Result<std::string> canonical_root(const std::string& root);

 private:
  std::mutex mutex_;
  std::vector<std::pair<std::string, Result<std::string>>> entries_;  // guarded by mutex_
};

// What one item runs with.
struct StepContext {
  Trasher* trasher = nullptr;
  PendingMeta* pendingMeta = nullptr;
  RootCache* rootCache = nullptr;
  fsops::CopyProgress progress;  // copies: bytes copied so far; false stops
  bool permanent = false;        // the user allowed this item to be deleted for good
};

// Whether the disk still holds at `path` what the plan recorded (links not
// followed, except that a link to a regular file stands for that file).
bool matches_expected(const std::string& path, const ExpectedState& expected);

// The checks every item gets (expected source and target, and for items with
// a source root, that the target does not lie inside it), then the item's
// operation.
StepResult run_step(const PlanItem& item, StepContext& context);

// The single operations. `canonicalSourceRoot` is the resolved source root of
// the copy, when it has one.
StepResult copy_item(const PlanItem& item, const std::optional<std::string>& canonicalSourceRoot,
                     const fsops::CopyProgress& progress);
StepResult make_dir(const PlanItem& item, PendingMeta& pendingMeta);
StepResult rename_item(const PlanItem& item);
StepResult touch_item(const PlanItem& item);

// The account of one execution; every list is in run order.
struct Outcome {
  std::vector<std::uint32_t> done;
  // Of `done`: the items deleted for good because the Trash could not take
  // them.
  std::vector<std::uint32_t> deletedPermanently;
  std::vector<std::pair<std::uint32_t, std::string>> skipped;
  std::vector<std::pair<std::uint32_t, std::string>> failed;
  std::vector<std::uint32_t> needsPermanent;
  // The outermost nodes touched by recorded items; [0] means the whole tree.
  std::vector<model::NodeId> refreshRoots;
  // The follow-up plan: items the Trash refused, then the items that waited
  // for them, chained to them again. Ids are those of the executed plan.
  std::vector<PlanItem> permanentItems;
  std::uint64_t bytesCopied = 0;
  bool cancelled = false;
};

// Runs the selected items of the plan (ids that name no item are ignored).
// `permanent` lists the items that may be deleted for good when the Trash
// cannot take them. Never fails as a whole.
Outcome execute(const sync::FolderPlan& plan, const std::vector<std::uint32_t>& selected,
                Trasher& trasher, const std::vector<std::uint32_t>& permanent,
                progress::Progress* progress, const progress::CancelToken& cancel);

namespace detail {
// The number of items from `position` that may run together as one parallel
// batch: consecutive copies whose dependencies are done, at most 4096, no two
// writing the same path or one reading what another writes, paths compared
// without letter case (a volume may ignore it).
std::size_t batch_size(const std::vector<const PlanItem*>& run, std::size_t position,
                       const std::unordered_set<std::uint32_t>& doneIds);
}  // namespace detail

}  // namespace tarvel_core::folder::actions
