// Deciding the status of item pairs: the quick rule from metadata, byte
// comparison, comparison as text under rules, and content jobs that run on
// the work-stealing pool and are written back into the tree afterwards.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "engine/error.h"
#include "engine/folder/model.h"
#include "engine/folder/progress.h"

namespace tarvel_core::folder::compare {

using model::Criteria;
using model::Entry;
using model::EntryError;
using model::NodeId;
using model::Side;
using model::Status;

// With rules criteria, a pair whose larger file is above this size is
// compared after the parallel batch, alone, so that at most one such pair
// holds its two texts and their diff in memory.
inline constexpr std::uint64_t kSerialRulesBytes = 4'194'304;
// A byte comparison reads at most this much per file per step, testing the
// cancel token before each step.
inline constexpr std::size_t kCompareStepBytes = 1'048'576;

// A decided pair.
struct Verdict {
  Status status = Status::same;
  std::optional<Side> newer;
  friend bool operator==(const Verdict&, const Verdict&) = default;
};

// An item error found while comparing, and the side it belongs to.
struct SideError {
  Side side = Side::left;
  EntryError error;
  friend bool operator==(const SideError&, const SideError&) = default;
};

// The quick rule: decides a pair from metadata alone, or answers nothing when
// the criteria need the contents (content criteria with equal sizes, rules
// criteria for any two files).
std::optional<Verdict> compare_meta(const Entry& left, const Entry& right, const Criteria& criteria);

// Whether two files hold the same bytes. Sizes are compared first; then both
// are read in steps of at most 1 MiB (a file below 1 MiB in one step one byte
// larger than the file, so its end is found at once) into two buffers each
// worker thread keeps for reuse. The token is tested before every step
// (Cancelled). Errors are Io naming the failing file; a file that keeps
// yielding bytes far beyond its size (a device) stops with TooLarge.
Result<bool> files_equal(const std::string& left, const std::string& right,
                         const progress::CancelToken& cancel);

// One pair under the criteria: `compare_meta`, then bytes (content; rules
// with equal sizes first), then the two texts under the rules. A file that
// cannot be read gives the side's item error instead of a verdict.
std::variant<Verdict, SideError> rules_compare(const std::string& leftPath, const Entry& left,
                                               const std::string& rightPath, const Entry& right,
                                               const Criteria& criteria,
                                               const progress::CancelToken& cancel);

// One file pair to compare: a snapshot that does not refer to the tree.
struct Job {
  std::string leftPath;
  std::string rightPath;
  Entry left;
  Entry right;
  NodeId id = 0;
};

struct JobResult {
  NodeId id = 0;
  Status status = Status::same;
  std::optional<Side> newer;
  std::optional<SideError> error;
  friend bool operator==(const JobResult&, const JobResult&) = default;
};

// Runs the jobs in parallel (with rules criteria, pairs above 4 MiB after the
// batch, one at a time) and returns their results in job order. File errors
// become error results; only cancellation fails the run. After a run that
// was not cancelled the throttle's receiver gets a last report (total,
// total, "") directly.
Result<std::vector<JobResult>> compare_jobs(const std::vector<Job>& jobs, const Criteria& criteria,
                                            progress::Throttle& throttle,
                                            const progress::CancelToken& cancel);

// `compare_jobs` over the given nodes; a node without both entries keeps its
// status (its result follows the job results).
Result<std::vector<JobResult>> compare_nodes(const model::CompareTree& tree,
                                             const std::vector<NodeId>& ids,
                                             const Criteria& criteria, progress::Throttle& throttle,
                                             const progress::CancelToken& cancel);

// The work of comparing chosen items by content, taken from the tree under
// its owner's lock and run without it.
struct ContentJob {
  std::string left;
  std::string right;
  std::vector<Job> jobs;
  std::uint64_t generation = 0;

  // Compares every job byte by byte, whatever the comparison's criteria.
  Result<std::vector<JobResult>> run(progress::Progress* progress,
                                     const progress::CancelToken& cancel) const;
};

// Jobs for every regular-file pair without errors at or below the given
// nodes (ids outside the tree are skipped; each node once).
ContentJob content_job(const model::CompareTree& tree, const std::vector<NodeId>& ids);

// Writes results into the nodes: status, newer side, and an error onto the
// entry of its side when that entry exists.
void apply(model::CompareTree& tree, const std::vector<JobResult>& results);

// Writes a content job's results into a tree that may have changed while it
// ran: directly when the generation is unchanged; otherwise each result only
// when its item is still found by path with both files in the state they were
// compared in (`model::FileState`). Then re-aggregates and gives the tree a
// new generation.
void apply_content(model::CompareTree& tree, const ContentJob& job,
                   const std::vector<JobResult>& results);

// Fails with InvalidRegex when the criteria are rules whose unimportant
// patterns do not compile; succeeds for every other criteria.
Result<void> rules_normalizer(const Criteria& criteria);

}  // namespace tarvel_core::folder::compare
