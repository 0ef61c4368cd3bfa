// The state behind a FolderComparison and the conversions between the folder
// engine's values and the interface's records, shared by the files that
// implement the comparison (scan and queries, plans and execution, reports).
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <vector>

#include "engine-interface/api/folder_comparison.h"
#include "engine-interface/api/internal/call.h"
#include "engine-interface/api/progress.h"
#include "engine-interface/api/records.h"
#include "engine/folder/model.h"
#include "engine/folder/progress.h"
#include "engine/folder/sync.h"
#include "engine/folder/tree.h"

namespace tarvel::api {

namespace internal {

namespace fmodel = tarvel_core::folder::model;
namespace fsync = tarvel_core::folder::sync;
namespace ftree = tarvel_core::folder::tree;

// What the last installed scan found; all zero before the first.
struct ScanFigures {
  fmodel::Counts counts;  // the root's nine counters as the scan left them
  std::uint32_t excluded = 0;
  std::uint32_t scanned = 0;
  std::uint64_t micros = 0;
};

FolderCounts counts_record(const fmodel::Counts& counts);
FolderSummary summary_record(const fmodel::Counts& counts, const ScanFigures& figures);

// Arguments. An enumeration value outside its cases cannot be read: the call
// ends with InternalFailure naming `op` and the argument.
fmodel::FolderOptions to_core(const FolderOptions& options, const char* op);
fmodel::Side to_core(Side side, const char* op, const char* argument);
ftree::DisplayFilter to_core(DisplayFilter filter, const char* op);
std::vector<fmodel::NodeId> node_ids(std::span<const std::uint32_t> ids);

FolderOptions options_record(const fmodel::FolderOptions& options);
// The node as the interface shows it; `hasChildren` under `filter`.
FolderNode node_record(const fmodel::CompareTree& tree, fmodel::NodeId id,
                       ftree::DisplayFilter filter);
FolderPlan plan_record(const fsync::FolderPlan& plan);

// The progress receiver of one scan, content comparison or execution: the
// sink behind the interface's adapter, or nothing. A sink must not throw;
// if it does anyway, the fault is kept and the remaining reports are
// dropped (an exception must not cross the engine's own threads), and the
// call ends with InternalFailure once the engine has returned.
class GuardedSink final : public tarvel_core::folder::progress::Progress {
 public:
  explicit GuardedSink(std::shared_ptr<ProgressSink> sink);
  void report(std::uint64_t done, std::uint64_t total, std::string_view current) override;
  // The receiver to hand the engine: null without a sink.
  tarvel_core::folder::progress::Progress* receiver() { return adapter_ ? this : nullptr; }
  // Throws InternalFailure for `op` when the sink failed.
  void rethrow(const char* op);

 private:
  std::unique_ptr<SinkAdapter> adapter_;
  std::mutex mutex_;
  std::string fault_;    // guarded by mutex_
  bool failed_ = false;  // guarded by mutex_
};

// The token an operation is given; a missing one cannot be read.
const CancelToken& require_token(const std::shared_ptr<CancelToken>& cancel, const char* op);

// Every call holds the comparison for its whole duration and runs in the
// frame that turns a fault into InternalFailure.
template <class F>
decltype(auto) comparison_call(FolderComparison& comparison, const char* operation, F&& body) {
  const std::shared_ptr<FolderComparison> hold = comparison.shared_from_this();
  return guarded(operation, std::forward<F>(body));
}

}  // namespace internal

struct FolderComparison::Impl {
  // Three locks, taken in this order when more than one is needed:
  // `tree_mutex`, then `plans_mutex`, then `settings_mutex`. Planning and
  // report copies read the tree for as long as they take, so they hold
  // `tree_mutex` shared: the queries a window asks after every event (a
  // node, its children, the summary) share it with them and never wait for
  // a plan of a few hundred thousand items. Only what changes the tree
  // (installing a scan, applying content results, the refresh after an
  // execution) holds it exclusively. The lock prefers readers (glibc's
  // read-write lock as std::shared_mutex uses it), so a writer waiting
  // behind a long plan does not hold a query back either. The roots and
  // options sit behind a lock of their own that nothing long holds.
  std::shared_mutex tree_mutex;  // guards `tree`, `tree_criteria` and `figures`
  std::optional<internal::fmodel::CompareTree> tree;  // absent until the first installed scan
  // The criteria the installed tree's statuses were decided under; absent
  // when a refresh decided some of them under other criteria. A rescan
  // under the same criteria carries unchanged pairs' results over.
  std::optional<internal::fmodel::Criteria> tree_criteria;
  internal::ScanFigures figures;

  std::mutex plans_mutex;  // guards the plan table, `plan_clears` and `next_plan_id`
  std::map<std::uint32_t, internal::fsync::FolderPlan> plans;
  // How often the plan table was emptied. An execution notes it when it
  // takes its plan out: a different count at its end means a scan was
  // installed, a content comparison finished or another execution ended
  // meanwhile (the marker entry of the plan table, without an entry that a
  // caller could discard or execute).
  std::uint64_t plan_clears = 0;
  std::uint32_t next_plan_id = 0;  // the last plan id handed out

  std::mutex settings_mutex;  // guards the roots, the options and `generation`
  std::string left;
  std::string right;
  internal::fmodel::FolderOptions options;
  std::uint64_t generation = 0;  // moved on by every scan that starts

  // Called with `tree_mutex` held shared while a plan is made, for tests
  // that hold a planning at a known point; set only through the probe.
  std::function<void()> while_planning;  // guarded by tree_mutex
  // Called while the refresh after an execution reads the disk, with the
  // tree held as that reading holds it; set only through the probe.
  std::function<void()> while_refreshing;  // guarded by tree_mutex

  // With `tree_mutex` held exclusively.
  void drop_plans() {
    std::lock_guard lock(plans_mutex);
    plans.clear();
    ++plan_clears;
  }

  // Stores a plan under the next id and returns its record, with
  // `tree_mutex` held (shared is enough: no drop can come between the id and
  // the entry). The record of a large plan is built outside `plans_mutex`.
  FolderPlan store(internal::fsync::FolderPlan plan) {
    {
      std::lock_guard lock(plans_mutex);
      plan.id = ++next_plan_id;
    }
    FolderPlan record = internal::plan_record(plan);
    std::lock_guard lock(plans_mutex);
    plans.emplace(plan.id, std::move(plan));
    return record;
  }
};

namespace internal {

// Read access to a comparison's state for tests.
struct FolderComparisonProbe {
  static std::size_t stored_plans(FolderComparison& c) {
    std::lock_guard lock(c.impl_->plans_mutex);
    return c.impl_->plans.size();
  }
  static std::uint32_t next_plan_id(FolderComparison& c) {
    std::lock_guard lock(c.impl_->plans_mutex);
    return c.impl_->next_plan_id;
  }
  static std::uint64_t generation(FolderComparison& c) {
    std::lock_guard lock(c.impl_->settings_mutex);
    return c.impl_->generation;
  }
  // `hook` runs inside every later plan, with the tree held as planning
  // holds it; none to stop.
  static void set_while_planning(FolderComparison& c, std::function<void()> hook) {
    std::unique_lock lock(c.impl_->tree_mutex);
    c.impl_->while_planning = std::move(hook);
  }
  // `hook` runs inside every later refresh after an execution, while it
  // reads the disk; none to stop.
  static void set_while_refreshing(FolderComparison& c, std::function<void()> hook) {
    std::unique_lock lock(c.impl_->tree_mutex);
    c.impl_->while_refreshing = std::move(hook);
  }
};

}  // namespace internal
}  // namespace tarvel::api
