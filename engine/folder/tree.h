// Operations on a comparison tree: finding nodes by relative path, the
// attachment checks, aggregation of statuses and counts, the display
// filters, the process-wide generation counter, and the cache that carries
// content results over from an old tree to a new one.
//
// Nothing here touches the file system or fails: ids from outside the engine
// are checked against the node table (answering none, false or an empty
// list), and internal walks only follow ids stored in the tree.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/folder/model.h"
#include "engine/folder/progress.h"

namespace tarvel_core::folder::tree {

using model::CompareTree;
using model::NodeId;

// ---------------------------------------------------------------------------
// Structure

// The node at `relPath` (split at "/", empty segments dropped; none left is
// the root). A segment matches a child by its left entry's name on disk, else
// by its right entry's; a folder is preferred except at the last segment.
std::optional<NodeId> find(const CompareTree& tree, std::string_view relPath);

// Whether every link from `id` up to the root is matched by the parent's
// children list. False for an id outside the table.
bool is_attached(const CompareTree& tree, NodeId id);

// `is_attached` for many ids with shared work: one answer per id, in order.
std::vector<bool> is_attached_cached(const CompareTree& tree, const std::vector<NodeId>& ids);

// No ancestor of `id` (the root and `id` itself excepted) is in `set`.
bool is_outermost(const CompareTree& tree, const std::vector<NodeId>& set, NodeId id);

// ---------------------------------------------------------------------------
// Aggregation

// Recomputes one node from its children (which must be done first).
void aggregate_node(CompareTree& tree, NodeId id);
// Recomputes every attached node, children before parents. With a token,
// the token is tested before every node; once it is set the walk stops and
// the answer is false (the counts are then partly old).
bool aggregate(CompareTree& tree, const progress::CancelToken* cancel = nullptr);
// Recomputes the given nodes and all their ancestors, deepest first.
void reaggregate(CompareTree& tree, const std::vector<NodeId>& ids);

// The next value of the process-wide generation counter (the first call of
// a process returns 1). Each tree takes one when it is created and a new one
// whenever its results change.
std::uint64_t next_generation() noexcept;

// ---------------------------------------------------------------------------
// Display filters

enum class DisplayFilter : std::uint8_t { all, differences, same, orphans };

// The children of `id` that pass the filter, in display order; empty for an
// id outside the table.
std::vector<NodeId> children_filtered(const CompareTree& tree, NodeId id, DisplayFilter filter);

// Whether the node should offer to be expanded under the filter, decided
// from its own counters in constant time.
bool has_children(const CompareTree& tree, NodeId id, DisplayFilter filter);

// ---------------------------------------------------------------------------
// Result carry-over

// A content result of one file pair, with the state of both files it was
// made for.
struct CachedResult {
  model::FileState left;
  model::FileState right;
  model::Status status = model::Status::same;  // same, unimportant or different
  std::optional<model::Side> newer;
  bool ambiguous = false;  // the key path occurred more than once; never used
};

// Results keyed by key path: the pairing keys from a start node down to the
// node, joined with "/" (independent of which side's spelling is shown).
using ResultCache = std::unordered_map<std::string, CachedResult>;

// Every attached non-folder node below `start` that has both entries, with
// its key path. Order is unspecified.
std::vector<std::pair<NodeId, std::string>> paired_files(const CompareTree& tree, NodeId start);

// The decided results of regular-file pairs without errors below `start`.
ResultCache result_cache(const CompareTree& tree, NodeId start);

// Carries results into the tree below `start` for pairs whose files are both
// in the state the result was made for (`model::FileState`), and removes the restored ids from `queue` (the ids
// waiting for content comparison), keeping the order of the rest. Counts are
// not touched; the caller aggregates. With a token, the token is tested
// before every pair; once it is set nothing more is restored, `queue` is left
// as it was and the answer is false.
bool restore_results(CompareTree& tree, NodeId start, const ResultCache& cache,
                     std::vector<NodeId>& queue, const progress::CancelToken* cancel = nullptr);

}  // namespace tarvel_core::folder::tree
