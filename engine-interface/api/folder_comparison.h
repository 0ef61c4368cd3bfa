// The engine object behind one folder comparison window: the two root
// folders, the folder options, the comparison tree of the last installed
// scan, the table of prepared file-operation plans and the figures of the
// last scan.
//
// Shared through std::shared_ptr; every call takes a holder of its own, so a
// running scan or execution keeps the comparison alive. Queries, planning
// and report copies read the tree under a shared lock, so none of them waits
// for another: a window's queries go on while a plan of any size is made.
// Only installing a scan, applying content results and the refresh after an
// execution hold the tree exclusively; `scan`, `compareContents` and
// `execute` run their long work without it, so their progress callbacks may
// call back into the same comparison. The options, roots and plan table have
// small locks of their own that no long work holds: `options`,
// `setOptions` and `discardPlan` never wait for a scan, plan or execution.
//
// - Only a scan moves the generation counter. A scan is installed only when
//   no later scan has started meanwhile; otherwise it fails with Cancelled,
//   even when it finishes first or the later scan fails.
// - Content results are applied by relative path to whatever tree is
//   installed when they finish.
// - Node ids are the installed tree's indices (the root is 0) and mean
//   nothing for another tree. Installing a scan, finishing a content
//   comparison and ending any execution drop every stored plan.
//
// Errors are values; an unexpected fault ends the call with InternalFailure,
// and the next call works on the state as the broken call left it.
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

namespace tarvel::api {

class HtmlReport;

namespace internal {
struct FolderComparisonProbe;
}

class FolderComparison : public std::enable_shared_from_this<FolderComparison> {
 public:
  // NotADirectory naming the root (left checked first) that is missing,
  // unreadable or not a folder after following links. The options are not
  // checked here: a bad pattern fails the first scan.
  static Result<std::shared_ptr<FolderComparison>> create(const std::string& left,
                                                          const std::string& right,
                                                          const FolderOptions& options);
  ~FolderComparison();
  FolderComparison(const FolderComparison&) = delete;
  FolderComparison& operator=(const FolderComparison&) = delete;

  // Replaces the options for the next scan and the refresh after the next
  // execution; the tree, summary and plans stay, a running scan keeps the
  // options it copied.
  void setOptions(const FolderOptions& options);
  FolderOptions options();

  // Scans both roots with the current options. Fails with the scan's error
  // (the previous tree, summary and plans stay) or with Cancelled when the
  // token is set or a later scan started meanwhile. When the criteria are
  // those the installed tree was decided under, file pairs whose sizes and
  // times are all unchanged keep their results from it (a content
  // comparison among them) and are not compared again. Progress: items
  // listed so far, total 0, the folder just listed.
  Result<FolderSummary> scan(std::shared_ptr<ProgressSink> progress,
                             std::shared_ptr<CancelToken> cancel);

  // Compares the files at and below the given nodes byte by byte (ids
  // outside the tree are ignored) and applies the results to the tree
  // installed when the run ends. NotScanned before the first scan; a failed
  // or cancelled run applies nothing. Progress: files compared, files to
  // compare, the file just compared.
  Result<FolderSummary> compareContents(std::span<const std::uint32_t> nodes,
                                        std::shared_ptr<ProgressSink> progress,
                                        std::shared_ptr<CancelToken> cancel);

  // The root's live counts with the figures of the last installed scan; all
  // zero before the first.
  FolderSummary summary();

  // The node at a relative path (names' bytes joined by "/", as `relPath`
  // gives them); none before a scan.
  std::optional<std::uint32_t> find(std::string_view relPath);
  // The node whatever the filter (which decides only `hasChildren`); none
  // before a scan or for an id outside the tree.
  std::optional<FolderNode> node(std::uint32_t id, DisplayFilter filter);
  // The children that pass the filter, in the tree's order; empty before a
  // scan or for an id outside the tree.
  std::vector<FolderNode> children(std::uint32_t node, DisplayFilter filter);
  // The absolute path on a side (the other side's names where the node has
  // no entry there), by its bytes: not necessarily UTF-8, ready to act on.
  std::optional<std::string> path(std::uint32_t node, Side side);

  // Planning, all under the lock on the installed tree: NotScanned before
  // the first scan; the folder engine's errors (InvalidName, Io, ...) as
  // they are. A plan made is stored under the next plan id (the first plan
  // of a comparison gets 1) and returned; a failed call uses no id.
  Result<FolderPlan> planCopy(std::span<const std::uint32_t> nodes, Side from);
  Result<FolderPlan> planMove(std::span<const std::uint32_t> nodes, Side from);
  Result<FolderPlan> planMkdir(std::uint32_t parent, Side side, const std::string& name);
  Result<FolderPlan> planRename(std::uint32_t node, Side side, const std::string& newName);
  Result<FolderPlan> planTouch(std::span<const std::uint32_t> nodes, Side side,
                               std::int64_t mtimeNs);
  Result<FolderPlan> planTrash(std::span<const std::uint32_t> nodes, Side side);
  // An absent scope is the whole comparison; an empty list plans nothing.
  Result<FolderPlan> planSync(SyncMode mode,
                              const std::optional<std::vector<std::uint32_t>>& scope);

  // Drops a stored plan; an unknown id is ignored.
  void discardPlan(std::uint32_t planId);

  // Takes the stored plan out of the table (UnknownPlan when there is none)
  // and runs the selected items without the lock, moving trashed items to
  // the system Trash (or the test overrides). Problems of single items come
  // back as issues; a cancelled run returns normally. Afterwards the tree is
  // refreshed where the run changed it (or reported stale), every stored
  // plan is dropped, and the items the Trash refused come back as a new
  // permanent-delete plan. Progress: units done (each item its bytes plus
  // one), units of all selected items, the item in hand.
  Result<ExecOutcome> execute(std::uint32_t planId, std::span<const std::uint32_t> selected,
                              std::span<const std::uint32_t> permanentDelete,
                              std::shared_ptr<ProgressSink> progress,
                              std::shared_ptr<CancelToken> cancel);

  // Prepares a folder report from a copy of the installed tree, the options
  // and the last scan's excluded count; NotScanned before the first scan.
  Result<std::shared_ptr<HtmlReport>> htmlReport(const HtmlOptions& options);

 private:
  friend struct internal::FolderComparisonProbe;
  struct Impl;
  FolderComparison();
  std::unique_ptr<Impl> impl_;
};

// The folder engine's default options: exclude ".git/", "node_modules/" and
// ".DS_Store"; no include patterns; hidden items shown; links to folders not
// followed; quick criteria with a 2-second tolerance, no daylight-saving
// allowance.
FolderOptions defaultFolderOptions();

}  // namespace tarvel::api
