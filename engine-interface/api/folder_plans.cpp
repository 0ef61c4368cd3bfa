// Planning, discarding and executing file-operation plans of a
// FolderComparison.
#include <algorithm>
#include <limits>
#include <type_traits>
#include <unordered_map>
#include <utility>

#include "engine-interface/api/convert.h"
#include "engine-interface/api/folder_comparison.h"
#include "engine-interface/api/folder_sync.h"
#include "engine-interface/api/internal/folder_state.h"
#include "engine-interface/api/internal/folder_sync.h"
#include "engine/folder/actions.h"
#include "engine/folder/refresh.h"

namespace tarvel::api {

namespace actions = tarvel_core::folder::actions;
namespace fmodel = tarvel_core::folder::model;
namespace fsync = tarvel_core::folder::sync;
namespace ftree = tarvel_core::folder::tree;
using internal::comparison_call;
using internal::node_ids;

namespace {

constexpr const char* kTrashUnavailable = "the Trash is not available here";

std::uint64_t add_saturating(std::uint64_t a, std::uint64_t b) {
  return b > std::numeric_limits<std::uint64_t>::max() - a
             ? std::numeric_limits<std::uint64_t>::max()
             : a + b;
}

// Runs a planner with the installed tree held shared (queries and other
// plans go on meanwhile) and stores what it plans. `State` is the
// comparison's state; `planner` gives a plan, or a plan or an engine error.
template <class State, class Planner>
Result<FolderPlan> plan_locked(State& state, Planner&& planner) {
  std::shared_lock lock(state.tree_mutex);
  if (!state.tree) return fail(EngineError::NotScanned{});
  if (state.while_planning) state.while_planning();
  auto plan = std::forward<Planner>(planner)(static_cast<const fmodel::CompareTree&>(*state.tree));
  if constexpr (std::is_same_v<decltype(plan), fsync::FolderPlan>) {
    return state.store(std::move(plan));
  } else {
    if (!plan) return std::unexpected(from_core(plan.error()));
    return state.store(std::move(*plan));
  }
}

}  // namespace

Result<FolderPlan> FolderComparison::planCopy(std::span<const std::uint32_t> nodes, Side from) {
  constexpr const char* op = "FolderComparison.planCopy";
  return comparison_call(*this, op, [&]() -> Result<FolderPlan> {
    const fmodel::Side side = internal::to_core(from, op, "from");
    return plan_locked(*impl_, [&](const fmodel::CompareTree& tree) {
      return fsync::plan_copy(tree, node_ids(nodes), side);
    });
  });
}

Result<FolderPlan> FolderComparison::planMove(std::span<const std::uint32_t> nodes, Side from) {
  constexpr const char* op = "FolderComparison.planMove";
  return comparison_call(*this, op, [&]() -> Result<FolderPlan> {
    const fmodel::Side side = internal::to_core(from, op, "from");
    return plan_locked(*impl_, [&](const fmodel::CompareTree& tree) {
      return fsync::plan_move(tree, node_ids(nodes), side);
    });
  });
}

Result<FolderPlan> FolderComparison::planMkdir(std::uint32_t parent, Side side,
                                               const std::string& name) {
  constexpr const char* op = "FolderComparison.planMkdir";
  return comparison_call(*this, op, [&]() -> Result<FolderPlan> {
    const fmodel::Side s = internal::to_core(side, op, "side");
    return plan_locked(*impl_, [&](const fmodel::CompareTree& tree) {
      return fsync::plan_mkdir(tree, parent, s, name);
    });
  });
}

Result<FolderPlan> FolderComparison::planRename(std::uint32_t node, Side side,
                                                const std::string& newName) {
  constexpr const char* op = "FolderComparison.planRename";
  return comparison_call(*this, op, [&]() -> Result<FolderPlan> {
    const fmodel::Side s = internal::to_core(side, op, "side");
    return plan_locked(*impl_, [&](const fmodel::CompareTree& tree) {
      return fsync::plan_rename(tree, node, s, newName);
    });
  });
}

Result<FolderPlan> FolderComparison::planTouch(std::span<const std::uint32_t> nodes, Side side,
                                               std::int64_t mtimeNs) {
  constexpr const char* op = "FolderComparison.planTouch";
  return comparison_call(*this, op, [&]() -> Result<FolderPlan> {
    const fmodel::Side s = internal::to_core(side, op, "side");
    return plan_locked(*impl_, [&](const fmodel::CompareTree& tree) {
      return fsync::plan_touch(tree, node_ids(nodes), s, mtimeNs);
    });
  });
}

Result<FolderPlan> FolderComparison::planTrash(std::span<const std::uint32_t> nodes, Side side) {
  constexpr const char* op = "FolderComparison.planTrash";
  return comparison_call(*this, op, [&]() -> Result<FolderPlan> {
    const fmodel::Side s = internal::to_core(side, op, "side");
    return plan_locked(*impl_, [&](const fmodel::CompareTree& tree) {
      return fsync::plan_trash(tree, node_ids(nodes), s);
    });
  });
}

Result<FolderPlan> FolderComparison::planSync(
    SyncMode mode, const std::optional<std::vector<std::uint32_t>>& scope) {
  constexpr const char* op = "FolderComparison.planSync";
  return comparison_call(*this, op, [&]() -> Result<FolderPlan> {
    internal::require_case(op, "mode", "SyncMode", mode);
    // An absent scope stays absent (the whole tree) and an empty list stays
    // an empty list (nothing).
    std::optional<std::vector<fmodel::NodeId>> core_scope;
    if (scope) core_scope = node_ids(*scope);
    return plan_locked(*impl_, [&](const fmodel::CompareTree& tree) {
      return fsync::plan_sync(tree, static_cast<fsync::SyncMode>(mode), core_scope);
    });
  });
}

void FolderComparison::discardPlan(std::uint32_t planId) {
  comparison_call(*this, "FolderComparison.discardPlan", [&] {
    fsync::FolderPlan dropped;  // a large plan is freed outside the lock
    std::lock_guard lock(impl_->plans_mutex);
    if (const auto found = impl_->plans.find(planId); found != impl_->plans.end()) {
      dropped = std::move(found->second);
      impl_->plans.erase(found);
    }
  });
}

Result<ExecOutcome> FolderComparison::execute(std::uint32_t planId,
                                              std::span<const std::uint32_t> selected,
                                              std::span<const std::uint32_t> permanentDelete,
                                              std::shared_ptr<ProgressSink> progress,
                                              std::shared_ptr<CancelToken> cancel) {
  constexpr const char* op = "FolderComparison.execute";
  return comparison_call(*this, op, [&]() -> Result<ExecOutcome> {
    const CancelToken& token = internal::require_token(cancel, op);
    fsync::FolderPlan plan;
    std::uint64_t clears_at_start = 0;
    {
      std::lock_guard lock(impl_->plans_mutex);
      const auto found = impl_->plans.find(planId);
      if (found == impl_->plans.end()) return fail(EngineError::UnknownPlan{planId});
      plan = std::move(found->second);
      impl_->plans.erase(found);
      // The marker takes an id of its own, never handed out.
      ++impl_->next_plan_id;
      clears_at_start = impl_->plan_clears;
    }

    internal::FfiTrasher trasher(internal::trash_overrides());
    internal::GuardedSink sink(std::move(progress));
    const actions::Outcome outcome =
        actions::execute(plan, node_ids(selected), trasher, node_ids(permanentDelete),
                         sink.receiver(), token.flag());

    bool stale = false;
    std::optional<FolderPlan> permanent_plan;
    fmodel::FolderOptions options;
    {
      std::lock_guard lock(impl_->settings_mutex);
      options = impl_->options;
    }
    const auto& roots = outcome.refreshRoots;
    const bool refreshes =
        !roots.empty() && std::find(roots.begin(), roots.end(), fmodel::kRoot) == roots.end();
    // The touched items are read from the disk with the tree held shared,
    // as planning holds it: tens of thousands of them after a large run, and
    // the window's queries go on meanwhile. The tree is held exclusively
    // only to put in what was read.
    ftree::RefreshReading reading;
    if (refreshes) {
      std::shared_lock lock(impl_->tree_mutex);
      std::uint64_t clears = 0;
      {
        std::lock_guard plans(impl_->plans_mutex);
        clears = impl_->plan_clears;
      }
      if (clears == clears_at_start && impl_->tree) {
        if (impl_->while_refreshing) impl_->while_refreshing();
        reading = ftree::read_for_refresh(*impl_->tree, roots, options);
      }
    }
    {
      std::unique_lock lock(impl_->tree_mutex);
      std::uint64_t clears = 0;
      {
        std::lock_guard plans(impl_->plans_mutex);
        clears = impl_->plan_clears;
      }
      // Every change of the tree empties the plan table under this lock, so
      // an unchanged count also means the reading is of this very tree.
      if (clears != clears_at_start) {
        // The tree was replaced or changed as a whole while the plan ran: it
        // is not the tree the plan was made from, so no refresh applies.
        stale = impl_->tree.has_value();
      } else if (!roots.empty() && !refreshes) {
        stale = true;
      } else if (refreshes && impl_->tree) {
        stale = !ftree::refresh(*impl_->tree, roots, options, {}, &reading).has_value();
        // Options changed since the scan: the tree now holds results of two
        // criteria, and none of them is to outlive it.
        if (impl_->tree_criteria != options.criteria) impl_->tree_criteria.reset();
      }
      impl_->drop_plans();
      if (!outcome.needsPermanent.empty()) {
        fsync::FolderPlan follow_up;
        follow_up.items = outcome.permanentItems;
        for (const fsync::PlanItem& item : follow_up.items) {
          follow_up.totalBytes = add_saturating(follow_up.totalBytes, item.bytes);
        }
        follow_up.mode = plan.mode;
        permanent_plan = impl_->store(std::move(follow_up));
      }
    }
    sink.rethrow(op);

    std::unordered_map<std::uint32_t, const std::string*> rel_paths;
    for (const fsync::PlanItem& item : plan.items) rel_paths.emplace(item.id, &item.relPath);
    const auto issue = [&](std::uint32_t id, const std::string& message) {
      const auto found = rel_paths.find(id);
      return actionIssue(id, found == rel_paths.end() ? std::string() : *found->second, message);
    };

    ExecOutcome out;
    out.done = static_cast<std::uint32_t>(outcome.done.size());
    out.deletedPermanently = static_cast<std::uint32_t>(outcome.deletedPermanently.size());
    for (const auto& [id, message] : outcome.skipped) out.skipped.push_back(issue(id, message));
    for (const auto& [id, message] : outcome.failed) out.failed.push_back(issue(id, message));
    for (const std::uint32_t id : outcome.needsPermanent) {
      out.needsPermanentDelete.push_back(issue(id, kTrashUnavailable));
    }
    out.cancelled = outcome.cancelled;
    out.bytesCopied = outcome.bytesCopied;
    out.permanentDeletePlan = std::move(permanent_plan);
    out.treeStale = stale;
    return out;
  });
}

}  // namespace tarvel::api
