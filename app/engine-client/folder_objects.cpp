/*
 * Adapts the engine's folder comparison to the interface the application's models use. Creation
 * builds the engine object first and wraps it only on success; later calls go straight to that
 * object, and its values and errors come back as they are. Two kinds of call do more: those that
 * take a cancel token first unwrap it to the engine's own token, and the report call wraps the
 * engine's report. Execute and discard name a plan by its id.
 */
#include "app/engine-client/folder_objects.h"

namespace tarvel::client {

namespace {

// Finds the engine's token by the wrapper's concrete type. A dynamic_cast of a null pointer gives
// null, so an empty token throws just like one of a foreign type; callers must pass a real token
// even when they never mean to cancel. `operation` names the failing call in the exception.
std::shared_ptr<api::CancelToken> engineToken(const CancelTokenPtr& token, const char* operation) {
  const auto* engine = dynamic_cast<const EngineCancelToken*>(token.get());
  if (engine == nullptr) {
    throw api::InternalFailure(operation, "the cancel token was not made by the engine");
  }
  // Returned by value: the copy shares ownership, so the flag stays alive for the engine even if
  // the caller drops its wrapper during the call.
  return engine->engineObject();
}

}  // namespace

// The concrete type matters here: a token wrapped in some other CancelTokenProtocol class would
// fail the cast in engineToken.
CancelTokenPtr makeCancelToken() { return std::make_shared<EngineCancelToken>(); }

api::Result<std::shared_ptr<EngineFolderComparison>> EngineFolderComparison::create(
    const std::string& left, const std::string& right, const api::FolderOptions& options) {
  auto comparison = api::FolderComparison::create(left, right, options);
  // The error has to be moved into a new result because the two results carry different value
  // types. Returning here also keeps a failed creation from ever getting a wrapper.
  if (!comparison) return std::unexpected(std::move(comparison.error()));
  return std::make_shared<EngineFolderComparison>(std::move(*comparison));
}

std::vector<api::FolderNode> EngineFolderComparison::children(std::uint32_t node,
                                                              api::DisplayFilter filter) {
  return comparison_->children(node, filter);
}
api::Result<api::FolderSummary> EngineFolderComparison::compareContents(
    std::span<const std::uint32_t> nodes, std::shared_ptr<api::ProgressSink> progress,
    CancelTokenPtr cancel) {
  // Unwrapped before the engine is entered, so a wrong token throws before any contents are
  // compared.
  auto token = engineToken(cancel, "FolderComparison.compareContents");
  return comparison_->compareContents(nodes, std::move(progress), std::move(token));
}
std::optional<std::uint32_t> EngineFolderComparison::find(std::string_view relPath) {
  return comparison_->find(relPath);
}
std::optional<api::FolderNode> EngineFolderComparison::node(std::uint32_t id,
                                                            api::DisplayFilter filter) {
  return comparison_->node(id, filter);
}
api::FolderOptions EngineFolderComparison::options() { return comparison_->options(); }
std::optional<std::string> EngineFolderComparison::path(std::uint32_t node, api::Side side) {
  return comparison_->path(node, side);
}
api::Result<api::FolderSummary> EngineFolderComparison::scan(
    std::shared_ptr<api::ProgressSink> progress, CancelTokenPtr cancel) {
  // The engine gets the same token object the wrapper holds, so cancel() called from another
  // thread during the scan sets the very flag passed here.
  auto token = engineToken(cancel, "FolderComparison.scan");
  return comparison_->scan(std::move(progress), std::move(token));
}
void EngineFolderComparison::setOptions(const api::FolderOptions& options) {
  comparison_->setOptions(options);
}
api::FolderSummary EngineFolderComparison::summary() { return comparison_->summary(); }
void EngineFolderComparison::discardPlan(std::uint32_t planId) { comparison_->discardPlan(planId); }
api::Result<api::ExecOutcome> EngineFolderComparison::execute(
    std::uint32_t planId, std::span<const std::uint32_t> selected,
    std::span<const std::uint32_t> permanentDelete, std::shared_ptr<api::ProgressSink> progress,
    CancelTokenPtr cancel) {
  // Comes first so that a wrong token throws before the plan reaches the engine and any file is
  // changed.
  auto token = engineToken(cancel, "FolderComparison.execute");
  return comparison_->execute(planId, selected, permanentDelete, std::move(progress),
                              std::move(token));
}
api::Result<api::FolderPlan> EngineFolderComparison::planCopy(std::span<const std::uint32_t> nodes,
                                                              api::Side from) {
  return comparison_->planCopy(nodes, from);
}
api::Result<api::FolderPlan> EngineFolderComparison::planMkdir(std::uint32_t parent, api::Side side,
                                                               const std::string& name) {
  return comparison_->planMkdir(parent, side, name);
}
api::Result<api::FolderPlan> EngineFolderComparison::planMove(std::span<const std::uint32_t> nodes,
                                                              api::Side from) {
  return comparison_->planMove(nodes, from);
}
api::Result<api::FolderPlan> EngineFolderComparison::planRename(std::uint32_t node, api::Side side,
                                                                const std::string& newName) {
  return comparison_->planRename(node, side, newName);
}
// An absent scope and an empty list are different values; both are passed on as given, so a caller
// must not use one for the other.
api::Result<api::FolderPlan> EngineFolderComparison::planSync(
    api::SyncMode mode, const std::optional<std::vector<std::uint32_t>>& scope) {
  return comparison_->planSync(mode, scope);
}
api::Result<api::FolderPlan> EngineFolderComparison::planTouch(std::span<const std::uint32_t> nodes,
                                                               api::Side side,
                                                               std::int64_t mtimeNs) {
  return comparison_->planTouch(nodes, side, mtimeNs);
}
api::Result<api::FolderPlan> EngineFolderComparison::planTrash(std::span<const std::uint32_t> nodes,
                                                               api::Side side) {
  return comparison_->planTrash(nodes, side);
}
api::Result<std::shared_ptr<HtmlReportProtocol>> EngineFolderComparison::htmlReport(
    const api::HtmlOptions& options) {
  auto report = comparison_->htmlReport(options);
  // Only a report that was made gets wrapped, so a successful result holds a usable object and the
  // caller checks just the result.
  if (!report) return std::unexpected(std::move(report.error()));
  return std::make_shared<EngineHtmlReport>(std::move(*report));
}

}  // namespace tarvel::client
