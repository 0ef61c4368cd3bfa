// The folder side of the engine objects as the application's models see
// them: a folder comparison, the cancel token handed to its long calls and a
// prepared HTML report. Abstract, so a folder window can be tested against a
// fake; the engine-backed implementations are in folder_objects.h.
//
// As in protocols.h: every method is synchronous and may be called from any
// thread, also from several at once; errors are values, and an engine-backed
// object may throw api::InternalFailure.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine-interface/api/error.h"
#include "engine-interface/api/progress.h"
#include "engine-interface/api/records.h"

namespace tarvel::client {

// A cancellation flag: false when made, set for good by cancel(). Lock-free,
// any thread.
class CancelTokenProtocol {
 public:
  virtual ~CancelTokenProtocol() = default;

  virtual void cancel() = 0;
  virtual bool isCancelled() const = 0;

 protected:
  CancelTokenProtocol() = default;
  CancelTokenProtocol(const CancelTokenProtocol&) = default;
  CancelTokenProtocol& operator=(const CancelTokenProtocol&) = default;
};

using CancelTokenPtr = std::shared_ptr<CancelTokenProtocol>;

// A prepared report: captured when made, written any number of times.
class HtmlReportProtocol {
 public:
  virtual ~HtmlReportProtocol() = default;

  // Through a temporary file beside `path`; never over one of the inputs.
  // `mode` createOnly: only as a new file (see api::WriteMode).
  virtual api::Result<void> write(const std::string& path, api::WriteMode mode) const = 0;

 protected:
  HtmlReportProtocol() = default;
  HtmlReportProtocol(const HtmlReportProtocol&) = default;
  HtmlReportProtocol& operator=(const HtmlReportProtocol&) = default;
};

// One comparison of two folder trees (see api::FolderComparison for each
// operation's rules and errors). Node ids mean something only for the tree
// installed when they were handed out; node 0 is the root pair.
class FolderComparisonProtocol {
 public:
  virtual ~FolderComparisonProtocol() = default;

  virtual std::vector<api::FolderNode> children(std::uint32_t node, api::DisplayFilter filter) = 0;
  virtual api::Result<api::FolderSummary> compareContents(
      std::span<const std::uint32_t> nodes, std::shared_ptr<api::ProgressSink> progress,
      CancelTokenPtr cancel) = 0;
  virtual std::optional<std::uint32_t> find(std::string_view relPath) = 0;
  virtual std::optional<api::FolderNode> node(std::uint32_t id, api::DisplayFilter filter) = 0;
  virtual api::FolderOptions options() = 0;
  virtual std::optional<std::string> path(std::uint32_t node, api::Side side) = 0;
  // Cancelled when the token is set or a later scan started meanwhile; the
  // previous tree stays after any failure.
  virtual api::Result<api::FolderSummary> scan(std::shared_ptr<api::ProgressSink> progress,
                                               CancelTokenPtr cancel) = 0;
  virtual void setOptions(const api::FolderOptions& options) = 0;
  virtual api::FolderSummary summary() = 0;
  virtual void discardPlan(std::uint32_t planId) = 0;
  virtual api::Result<api::ExecOutcome> execute(std::uint32_t planId,
                                                std::span<const std::uint32_t> selected,
                                                std::span<const std::uint32_t> permanentDelete,
                                                std::shared_ptr<api::ProgressSink> progress,
                                                CancelTokenPtr cancel) = 0;
  virtual api::Result<api::FolderPlan> planCopy(std::span<const std::uint32_t> nodes,
                                                api::Side from) = 0;
  virtual api::Result<api::FolderPlan> planMkdir(std::uint32_t parent, api::Side side,
                                                 const std::string& name) = 0;
  virtual api::Result<api::FolderPlan> planMove(std::span<const std::uint32_t> nodes,
                                                api::Side from) = 0;
  virtual api::Result<api::FolderPlan> planRename(std::uint32_t node, api::Side side,
                                                  const std::string& newName) = 0;
  virtual api::Result<api::FolderPlan> planSync(
      api::SyncMode mode, const std::optional<std::vector<std::uint32_t>>& scope) = 0;
  virtual api::Result<api::FolderPlan> planTouch(std::span<const std::uint32_t> nodes,
                                                 api::Side side, std::int64_t mtimeNs) = 0;
  virtual api::Result<api::FolderPlan> planTrash(std::span<const std::uint32_t> nodes,
                                                 api::Side side) = 0;
  virtual api::Result<std::shared_ptr<HtmlReportProtocol>> htmlReport(
      const api::HtmlOptions& options) = 0;

 protected:
  FolderComparisonProtocol() = default;
  FolderComparisonProtocol(const FolderComparisonProtocol&) = default;
  FolderComparisonProtocol& operator=(const FolderComparisonProtocol&) = default;
};

using FolderComparisonPtr = std::shared_ptr<FolderComparisonProtocol>;

}  // namespace tarvel::client
