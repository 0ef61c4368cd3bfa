/*
 * Turns a selection into an engine plan and hands it on only if it stays within that selection.
 * Items are sorted into outline order and planned, by their node ids where these are given and
 * otherwise by locating them again by path; the plan is then compared with the chosen paths. One
 * that fails the comparison is discarded before the step goes on, so a caller receives only plans
 * that passed. A changed selection is reported apart from an engine error.
 */
#include "app/folder/operations/operation_planning.h"

#include <algorithm>

#include "app/folder/operations/folder_operations.h"
#include "app/folder/operations/operation_texts.h"

namespace tarvel::folder::ops {

std::optional<shell::ErrorValue> stepErrorValue(const std::optional<api::EngineError>& error,
                                                const std::optional<std::string>& changed) {
  if (error) return shell::ErrorValue(*error);
  if (changed)
    return shell::ErrorValue::described(QString::fromStdString(selectionChangedText(*changed)));
  return std::nullopt;
}

Targets targetsInRowOrder(ChosenItems chosen) {
  std::vector<ChosenItem>& items = chosen.items;
  const auto& parents = chosen.runParents;
  // By the rows on the way down to each item: equal runs compare their rows
  // alone, others their parents' rows first, then the item's own row where
  // a parent's rows run out.
  const auto before = [&parents](const ChosenItem& a, const ChosenItem& b) {
    if (a.run == b.run) return a.row < b.row;
    const std::vector<int>& pa = parents[a.run];
    const std::vector<int>& pb = parents[b.run];
    const std::size_t common = std::min(pa.size(), pb.size());
    for (std::size_t i = 0; i < common; ++i) {
      if (pa[i] != pb[i]) return pa[i] < pb[i];
    }
    // Where a parent list has ended, the item's own row takes its place. A top-level item at row 2
    // has no parent rows and an item inside it has parents {2}: both give 2 here, so the shorter
    // list decides and the folder comes first. A top-level item at row 3 follows both.
    const int ra = pa.size() > common ? pa[common] : a.row;
    const int rb = pb.size() > common ? pb[common] : b.row;
    if (ra != rb) return ra < rb;
    // One lies on the way to the other (its folder comes first), or both
    // are the same row under one parent reached through two runs.
    return pa.size() < pb.size();
  };
  std::stable_sort(items.begin(), items.end(), before);
  Targets targets;
  targets.refs.reserve(items.size());
  for (ChosenItem& item : items) targets.refs.push_back(std::move(item.ref));
  // Ids are passed on only while they belong to the current tree, since after a reload they may
  // stand for other nodes. 1000 items give refs alone, 1001 give both. The loop above moved out
  // only ref, so id is still readable.
  if (chosen.current && items.size() > 1000) {
    std::vector<std::uint32_t> ids;
    ids.reserve(items.size());
    for (const ChosenItem& item : items) ids.push_back(item.id);
    targets.ids = std::move(ids);
  }
  return targets;
}

std::string selectionChangedName(const std::vector<models::NodeRef>& refs) {
  return refs.empty() ? std::string() : shownPath(lastPathComponent(refs.front().relPath));
}

std::vector<api::FolderNode> resolveNodes(client::FolderComparisonProtocol& comparison,
                                          const std::vector<models::NodeRef>& refs,
                                          std::optional<api::Side> side) {
  std::vector<api::FolderNode> nodes;
  for (std::optional<api::FolderNode>& node : models::NodeRef::locateAll(comparison, refs)) {
    // Items that are gone or lack an entry on the side are dropped, so the result can be shorter
    // than refs and positions need not match.
    if (!node) continue;
    if (side && !(*side == api::Side::left ? node->left : node->right)) continue;
    nodes.push_back(std::move(*node));
  }
  return nodes;
}

StepResult<api::FolderPlan> planWithinSelection(
    client::FolderComparisonProtocol& comparison, const std::vector<models::NodeRef>& refs,
    const std::optional<std::vector<std::uint32_t>>& ids, api::Side side,
    const PlanFunction& plan) {
  using Step = StepResult<api::FolderPlan>;
  if (ids) {
    api::Result<api::FolderPlan> planned = plan(*ids);
    // An engine error ends the step here; only a plan that strays outside the paths falls through
    // to the search by path.
    if (!planned) return Step::failed(planned.error());
    models::PathSet paths;
    for (const models::NodeRef& ref : refs) paths.insert(ref.relPath);
    if (models::NodeRef::planWithin(*planned, paths)) return Step::ok(std::move(*planned));
    comparison.discardPlan(planned->id);
  }
  const std::vector<api::FolderNode> nodes = resolveNodes(comparison, refs, side);
  if (nodes.empty()) return Step::changed(selectionChangedName(refs));
  std::vector<std::uint32_t> found;
  // These paths come from the nodes just found, not from all refs, so the check covers exactly
  // what is passed to plan.
  models::PathSet paths;
  for (const api::FolderNode& node : nodes) {
    found.push_back(node.id);
    paths.insert(node.relPath);
  }
  api::Result<api::FolderPlan> planned = plan(found);
  if (!planned) return Step::failed(planned.error());
  if (models::NodeRef::planWithin(*planned, paths)) return Step::ok(std::move(*planned));
  comparison.discardPlan(planned->id);
  return Step::changed(selectionChangedName(refs));
}

StepResult<api::FolderSummary> compareContentsStep(
    client::FolderComparisonProtocol& comparison, const std::vector<models::NodeRef>& refs,
    const std::optional<std::vector<std::uint32_t>>& ids,
    std::shared_ptr<api::ProgressSink> progress, client::CancelTokenPtr cancel) {
  using Step = StepResult<api::FolderSummary>;
  std::vector<std::uint32_t> nodes;
  if (ids) {
    nodes = *ids;
  } else {
    // Given ids are used as they are; only this branch filters out items present on one side.
    for (const std::optional<api::FolderNode>& node :
         models::NodeRef::locateAll(comparison, refs)) {
      if (node && node->left && node->right) nodes.push_back(node->id);
    }
    if (nodes.empty()) return Step::changed(selectionChangedName(refs));
  }
  api::Result<api::FolderSummary> summary =
      comparison.compareContents(nodes, std::move(progress), std::move(cancel));
  if (!summary) return Step::failed(summary.error());
  return Step::ok(*summary);
}

StepResult<api::FolderPlan> planTouching(
    client::FolderComparisonProtocol& comparison, const models::PathSet& paths, api::Side side,
    const std::string& changedName, const std::function<api::Result<api::FolderPlan>()>& plan) {
  using Step = StepResult<api::FolderPlan>;
  api::Result<api::FolderPlan> planned = plan();
  if (!planned) return Step::failed(planned.error());
  // Checks the side as well as the paths and, unlike planWithinSelection, makes no second attempt.
  if (models::NodeRef::planOnlyTouches(*planned, paths, side)) return Step::ok(std::move(*planned));
  comparison.discardPlan(planned->id);
  return Step::changed(changedName);
}

bool createsOnlyAncestors(const std::vector<api::PlanItem>& items) {
  const api::PlanItem* copy = nullptr;
  bool anyFolder = false;
  for (const api::PlanItem& item : items) {
    if (item.kind == api::ActionKind::copy && copy == nullptr) copy = &item;
    if (item.kind == api::ActionKind::makeDir) anyFolder = true;
  }
  // A plan without new folders passes even with no copy in it; new folders without a copy do not.
  if (!anyFolder) return true;
  if (copy == nullptr) return false;
  for (const api::PlanItem& item : items) {
    if (item.kind != api::ActionKind::makeDir) continue;
    // The slash makes the match end at a whole component: for a copy of "abc/d/x.txt", folders
    // "abc" and "abc/d" pass, while "ab" becomes "ab/" and fails.
    if (!copy->relPath.starts_with(item.relPath + "/")) return false;
  }
  return true;
}

}  // namespace tarvel::folder::ops
