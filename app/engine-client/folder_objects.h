// The engine-backed folder comparison, cancel token and HTML report: thin
// forwarders to the engine interface's objects, held by std::shared_ptr so
// a running call keeps its object alive.
#pragma once

#include <memory>
#include <string>

#include "app/engine-client/folder_protocols.h"
#include "engine-interface/api/folder_comparison.h"
#include "engine-interface/api/html_report.h"

namespace tarvel::client {

// Pairs the interface the models hold with the engine's own token. Both methods act on that one
// object, so the models and a running engine call see the same flag.
class EngineCancelToken final : public CancelTokenProtocol {
 public:
  // Creates its engine token at once, so engineObject() has one to give from the start.
  EngineCancelToken() : token_(api::CancelToken::create()) {}

  void cancel() override { token_->cancel(); }
  bool isCancelled() const override { return token_->isCancelled(); }

  // A reference to the member, good only while this wrapper lives; copy the pointer to keep the
  // token longer, as engineToken does.
  const std::shared_ptr<api::CancelToken>& engineObject() const noexcept { return token_; }

 private:
  std::shared_ptr<api::CancelToken> token_;
};

// A new token, not cancelled.
CancelTokenPtr makeCancelToken();

// Owns a share of the prepared report, so it can still be written after the comparison wrapper
// that made it is gone.
class EngineHtmlReport final : public HtmlReportProtocol {
 public:
  explicit EngineHtmlReport(std::shared_ptr<api::HtmlReport> report) : report_(std::move(report)) {}
  // Uses up nothing of the report, so the same object can be written again to another path or with
  // another mode.
  api::Result<void> write(const std::string& path, api::WriteMode mode) const override {
    return report_->write(path, mode);
  }

 private:
  std::shared_ptr<api::HtmlReport> report_;
};

// Holds no state but the engine pointer, which is set in the constructor and not replaced
// afterwards. Concurrent calls can therefore read it without a lock here; the order of overlapping
// operations is left to the engine object.
class EngineFolderComparison final : public FolderComparisonProtocol {
 public:
  // NotADirectory naming the first root that is missing or not a folder.
  static api::Result<std::shared_ptr<EngineFolderComparison>> create(
      const std::string& left, const std::string& right, const api::FolderOptions& options);
  // Takes the pointer without a check, and the methods dereference it, so it must not be null.
  // create() passes one only after the engine reported success.
  explicit EngineFolderComparison(std::shared_ptr<api::FolderComparison> comparison)
      : comparison_(std::move(comparison)) {}

  // Tokens passed to the long calls must be made by makeCancelToken(): the
  // engine tests its own flag. Any other token is a programming fault and
  // throws api::InternalFailure rather than run an operation nobody can stop.
  std::vector<api::FolderNode> children(std::uint32_t node, api::DisplayFilter filter) override;
  // A span does not own its ids. When the call runs in a background job, the job must hold the
  // vector itself, not just the span, until the call returns; the same goes for the other methods
  // taking spans.
  api::Result<api::FolderSummary> compareContents(std::span<const std::uint32_t> nodes,
                                                  std::shared_ptr<api::ProgressSink> progress,
                                                  CancelTokenPtr cancel) override;
  // The view is not copied here, so its text must outlive the call.
  std::optional<std::uint32_t> find(std::string_view relPath) override;
  std::optional<api::FolderNode> node(std::uint32_t id, api::DisplayFilter filter) override;
  api::FolderOptions options() override;
  std::optional<std::string> path(std::uint32_t node, api::Side side) override;
  api::Result<api::FolderSummary> scan(std::shared_ptr<api::ProgressSink> progress,
                                       CancelTokenPtr cancel) override;
  void setOptions(const api::FolderOptions& options) override;
  api::FolderSummary summary() override;
  void discardPlan(std::uint32_t planId) override;
  // Throws on a token not made by makeCancelToken() before the engine sees the plan, so this call
  // has then executed nothing.
  api::Result<api::ExecOutcome> execute(std::uint32_t planId,
                                        std::span<const std::uint32_t> selected,
                                        std::span<const std::uint32_t> permanentDelete,
                                        std::shared_ptr<api::ProgressSink> progress,
                                        CancelTokenPtr cancel) override;
  api::Result<api::FolderPlan> planCopy(std::span<const std::uint32_t> nodes,
                                        api::Side from) override;
  api::Result<api::FolderPlan> planMkdir(std::uint32_t parent, api::Side side,
                                         const std::string& name) override;
  api::Result<api::FolderPlan> planMove(std::span<const std::uint32_t> nodes,
                                        api::Side from) override;
  api::Result<api::FolderPlan> planRename(std::uint32_t node, api::Side side,
                                          const std::string& newName) override;
  api::Result<api::FolderPlan> planSync(
      api::SyncMode mode, const std::optional<std::vector<std::uint32_t>>& scope) override;
  api::Result<api::FolderPlan> planTouch(std::span<const std::uint32_t> nodes, api::Side side,
                                         std::int64_t mtimeNs) override;
  api::Result<api::FolderPlan> planTrash(std::span<const std::uint32_t> nodes,
                                         api::Side side) override;
  // Gives out the interface type, so a model can write the report without knowing the
  // engine-backed class.
  api::Result<std::shared_ptr<HtmlReportProtocol>> htmlReport(
      const api::HtmlOptions& options) override;

  // For code that needs the engine object itself. The reference ends with this wrapper, so copy
  // the pointer to keep the comparison beyond it.
  const std::shared_ptr<api::FolderComparison>& engineObject() const noexcept {
    return comparison_;
  }

 private:
  std::shared_ptr<api::FolderComparison> comparison_;
};

}  // namespace tarvel::client
