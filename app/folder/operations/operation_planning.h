// The background steps of the folder operations: finding the chosen items
// again by path, planning, and checking that a plan stays within what the
// user chose. They run inside Engine::background and return plain values.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/engine-client/call_error.h"
#include "app/engine-client/folder_protocols.h"
#include "app/models/folder/node_ref.h"
#include "app/shell/error_texts.h"
#include "engine-interface/api/records.h"

namespace tarvel::folder::ops {

// A step's value, or why there is none: the engine's error, or the name of
// an item that is no longer where it was (the selection changed).
template <class T>
struct StepResult {
  std::optional<T> value;
  std::optional<api::EngineError> error;
  std::optional<std::string> selectionChanged;

  static StepResult ok(T v) { return StepResult{std::move(v), std::nullopt, std::nullopt}; }
  static StepResult failed(api::EngineError e) {
    return StepResult{std::nullopt, std::move(e), {}};
  }
  static StepResult changed(std::string name) {
    return StepResult{std::nullopt, {}, std::move(name)};
  }
};

// The error an alert shows for a step that gave no value; none when it did.
std::optional<shell::ErrorValue> stepErrorValue(const std::optional<api::EngineError>& error,
                                                const std::optional<std::string>& changed);

template <class T>
std::optional<shell::ErrorValue> stepError(const client::Outcome<StepResult<T>>& outcome) {
  if (!outcome) return shell::ErrorValue(outcome.error());
  if (outcome->value) return std::nullopt;
  return stepErrorValue(outcome->error, outcome->selectionChanged);
}

// What ends an operation whose step gave no value: the step's error, or
// Cancelled when there is none (the window went meanwhile).
template <class T>
shell::ErrorValue stepErrorOrCancelled(const client::Outcome<StepResult<T>>& outcome) {
  return stepError(outcome).value_or(
      shell::ErrorValue(api::EngineError{api::EngineError::Cancelled{}}));
}

// The items an operation applies to, read from the outline on the main
// thread as values, a slice at a time, to be put in row order and planned in
// the background.
struct ChosenItem {
  models::NodeRef ref;
  std::uint32_t id = 0;
  std::uint32_t run = 0;  // the selected run the item was read from
  int row = 0;            // its row under the run's parent
};
struct ChosenItems {
  std::vector<ChosenItem> items;
  // Per run: the rows from the top level down to the run's parent (empty
  // for top-level rows).
  std::vector<std::vector<int>> runParents;
  // Every item is of the model's current tree (no reload ran meanwhile).
  bool current = true;
};

// The references (and, for more than 1000 current items, the node ids) of
// the chosen items, in row order: a folder's row before its own rows, those
// before the next row of its parent, as the outline shows them.
struct Targets {
  std::vector<models::NodeRef> refs;
  std::optional<std::vector<std::uint32_t>> ids;
};
Targets targetsInRowOrder(ChosenItems chosen);

using PlanFunction =
    std::function<api::Result<api::FolderPlan>(std::span<const std::uint32_t> ids)>;

// The name a changed selection is reported by: the last part of the first
// reference's path.
std::string selectionChangedName(const std::vector<models::NodeRef>& refs);

// The references found again that have an entry on `side`, in order.
std::vector<api::FolderNode> resolveNodes(client::FolderComparisonProtocol& comparison,
                                          const std::vector<models::NodeRef>& refs,
                                          std::optional<api::Side> side);

// Plans with the fast ids when given and the plan stays within their
// paths; else finds the items again and plans with what was found. A plan
// that reaches outside the chosen paths is discarded and reported as a
// changed selection.
StepResult<api::FolderPlan> planWithinSelection(
    client::FolderComparisonProtocol& comparison, const std::vector<models::NodeRef>& refs,
    const std::optional<std::vector<std::uint32_t>>& ids, api::Side side, const PlanFunction& plan);

// A planning step that gives way to a cancel: not started once `cancel` is
// set, and its plan discarded when it was set meanwhile.
template <class Step>
StepResult<api::FolderPlan> planUnlessCancelled(client::FolderComparisonProtocol& comparison,
                                                const client::CancelTokenProtocol& cancel,
                                                const Step& step) {
  const auto cancelled = [] {
    return StepResult<api::FolderPlan>::failed(api::EngineError{api::EngineError::Cancelled{}});
  };
  if (cancel.isCancelled()) return cancelled();
  StepResult<api::FolderPlan> planned = step();
  if (!cancel.isCancelled()) return planned;
  if (planned.value) comparison.discardPlan(planned.value->id);
  return cancelled();
}

// Compares the contents of the items found again that exist on both sides.
StepResult<api::FolderSummary> compareContentsStep(
    client::FolderComparisonProtocol& comparison, const std::vector<models::NodeRef>& refs,
    const std::optional<std::vector<std::uint32_t>>& ids,
    std::shared_ptr<api::ProgressSink> progress, client::CancelTokenPtr cancel);

// Plans a change on one side and checks that it touches only `paths` there.
StepResult<api::FolderPlan> planTouching(client::FolderComparisonProtocol& comparison,
                                         const models::PathSet& paths, api::Side side,
                                         const std::string& changedName,
                                         const std::function<api::Result<api::FolderPlan>()>& plan);

// True when the plan's new folders all lie above its one copied item (a
// single new file copied with the folders it needs).
bool createsOnlyAncestors(const std::vector<api::PlanItem>& items);

}  // namespace tarvel::folder::ops
