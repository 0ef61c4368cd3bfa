/*
 * Walks and updates a comparison tree kept as a node table, where parents and children are named
 * by NodeId. The status of a file node is input here; a folder's status and counters are derived
 * from its children, bottom-up. The display filters read those stored values, so aggregation has
 * to run between a status change and a filter call. To reuse content results, result_cache reads
 * the old tree, restore_results applies them to the new one, and aggregation follows.
 */
#include "engine/folder/tree.h"

#include <algorithm>
#include <atomic>
#include <unordered_set>

namespace tarvel_core::folder::tree {

using model::Counts;
using model::Node;
using model::Side;
using model::Status;

namespace {

// Whether `child` is in `children`, comparing 16 ids at a time (a loop the
// compiler vectorises), then one by one.
bool contains_id(const std::vector<NodeId>& children, NodeId child) {
  const NodeId* p = children.data();
  const std::size_t n = children.size();
  std::size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    bool any = false;
    for (std::size_t k = 0; k < 16; ++k) any |= p[i + k] == child;
    if (any) return true;
  }
  for (; i < n; ++i) {
    if (p[i] == child) return true;
  }
  return false;
}

}  // namespace

std::optional<NodeId> find(const CompareTree& tree, std::string_view relPath) {
  std::vector<std::string_view> segments;
  std::size_t i = 0;
  while (i <= relPath.size()) {
    // At the last segment find answers npos, which min turns into the length. For "a//b/" the
    // pieces are "a", "", "b" and "", and the empty ones are dropped.
    const std::size_t j = std::min(relPath.find('/', i), relPath.size());
    if (j > i) segments.push_back(relPath.substr(i, j - i));
    i = j + 1;
  }
  NodeId cur = model::kRoot;
  for (std::size_t s = 0; s < segments.size(); ++s) {
    const bool last = s + 1 == segments.size();
    const auto& children = tree.nodes[cur].children;
    if (children.empty()) return std::nullopt;
    const auto matches = [&](NodeId c) {
      const Node& n = tree.nodes[c];
      return n.disk_name() == segments[s] || (n.right && n.right->disk_name() == segments[s]);
    };
    std::optional<NodeId> taken;
    // Before the last segment only a folder may match here: with a file and a folder both named
    // "a", the path "a/b" goes into the folder.
    for (const NodeId c : children) {
      if (matches(c) && (tree.nodes[c].isDir || last)) {
        taken = c;
        break;
      }
    }
    if (!taken) {
      for (const NodeId c : children) {
        if (matches(c)) {
          taken = c;
          break;
        }
      }
    }
    if (!taken) return std::nullopt;
    cur = *taken;
  }
  return cur;
}

bool is_attached(const CompareTree& tree, NodeId id) {
  if (!tree.contains(id)) return false;
  NodeId cur = id;
  // The parent links must be free of cycles. A node can name a parent that does not list it, so
  // each step also checks the parent's children.
  while (tree.nodes[cur].parent) {
    const NodeId parent = *tree.nodes[cur].parent;
    if (!tree.contains(parent) || !contains_id(tree.nodes[parent].children, cur)) return false;
    cur = parent;
  }
  return cur == model::kRoot;
}

std::vector<bool> is_attached_cached(const CompareTree& tree, const std::vector<NodeId>& ids) {
  std::unordered_map<NodeId, bool> memo{{model::kRoot, true}};
  // Sets of children, built once per call for parents with more than 16.
  std::unordered_map<NodeId, std::unordered_set<NodeId>> child_sets;
  const auto in_children = [&](NodeId parent, NodeId child) {
    const auto& children = tree.nodes[parent].children;
    // Up to 16 ids fit one block of contains_id, so no set is built for them.
    if (children.size() <= 16) return contains_id(children, child);
    auto it = child_sets.find(parent);
    if (it == child_sets.end()) {
      it = child_sets.emplace(parent, std::unordered_set<NodeId>(children.begin(), children.end()))
               .first;
    }
    return it->second.contains(child);
  };
  std::vector<bool> out;
  out.reserve(ids.size());
  std::vector<NodeId> visited;
  for (const NodeId id : ids) {
    if (!tree.contains(id)) {
      out.push_back(false);
      continue;
    }
    visited.clear();
    NodeId cur = id;
    bool answer;
    for (;;) {
      if (auto it = memo.find(cur); it != memo.end()) {
        answer = it->second;
        break;
      }
      visited.push_back(cur);
      const auto& parent = tree.nodes[cur].parent;
      if (!parent || !tree.contains(*parent)) {
        answer = false;  // a node without parent that is not the root
        break;
      }
      if (!in_children(*parent, cur)) {
        answer = false;
        break;
      }
      cur = *parent;
    }
    // The nodes passed lie on one line below the point where the walk ended, so its answer holds
    // for all of them: a broken link at the top detaches the whole line.
    for (const NodeId v : visited) memo.emplace(v, answer);
    out.push_back(answer);
  }
  return out;
}

bool is_outermost(const CompareTree& tree, const std::vector<NodeId>& set, NodeId id) {
  const auto c = model::chain(tree, id);
  if (c.size() < 2 || set.empty()) return true;
  // The last element of the chain is not looked up; of three ids only the first two are searched
  // for in the set.
  for (std::size_t k = 0; k + 1 < c.size(); ++k) {
    if (std::find(set.begin(), set.end(), c[k]) != set.end()) return false;
  }
  return true;
}

void aggregate_node(CompareTree& tree, NodeId id) {
  Node& node = tree.nodes[id];
  Counts counts;
  if (!node.isDir) {
    switch (node.status) {
      case Status::same: counts.same = 1; break;
      case Status::unimportant: counts.unimportant = 1; break;
      case Status::different: counts.different = 1; break;
      case Status::leftOnly: counts.leftOnly = 1; break;
      case Status::rightOnly: counts.rightOnly = 1; break;
      case Status::pending: counts.pending = 1; break;
      case Status::error: counts.errors = 1; break;
    }
    node.counts = counts;
    return;
  }
  node.newer.reset();
  // An entry error ends the work with errors at 1. The children's counters are left out, and so
  // are missing from the sums further up.
  if (node.has_entry_error()) {
    node.status = Status::error;
    counts.errors = 1;
    node.counts = counts;
    return;
  }
  bool any_unimportant = false, any_different = false, any_pending = false, any_error = false;
  for (const NodeId c : node.children) {
    const Node& child = tree.nodes[c];
    counts += child.counts;
    switch (child.status) {
      case Status::unimportant: any_unimportant = true; break;
      case Status::different:
      case Status::leftOnly:
      case Status::rightOnly: any_different = true; break;
      case Status::pending: any_pending = true; break;
      case Status::error: any_error = true; break;
      case Status::same: break;
    }
  }
  // The tests run in order of precedence, so one same and one pending file make the folder
  // pending, with both counters at 1. The folder adds itself to a counter only when it is
  // one-sided or same: an empty folder with both sides ends as same, with sameFolders at 1.
  if (id != model::kRoot && node.one_sided()) {
    node.status = node.left ? Status::leftOnly : Status::rightOnly;
    ++counts.oneSidedFolders;
  } else if (any_different) {
    node.status = Status::different;
  } else if (any_error) {
    node.status = Status::error;
  } else if (any_pending) {
    node.status = Status::pending;
  } else if (any_unimportant) {
    node.status = Status::unimportant;
  } else {
    node.status = Status::same;
    ++counts.sameFolders;
  }
  node.counts = counts;
}

bool aggregate(CompareTree& tree, const progress::CancelToken* cancel) {
  std::vector<NodeId> order{model::kRoot};
  const auto below = model::descendants(tree, model::kRoot);
  order.insert(order.end(), below.begin(), below.end());
  // Reading backwards gives children before parents only if model::descendants puts a folder ahead
  // of its contents. The root, first in the list, is done last.
  for (auto it = order.rbegin(); it != order.rend(); ++it) {
    if (cancel != nullptr && cancel->is_cancelled()) return false;
    aggregate_node(tree, *it);
  }
  return true;
}

void reaggregate(CompareTree& tree, const std::vector<NodeId>& ids) {
  std::unordered_set<NodeId> collected;
  for (const NodeId id : ids) {
    if (!tree.contains(id)) continue;
    NodeId cur = id;
    for (;;) {
      // An id already collected had its ancestors collected with it, so the climb can stop.
      if (!collected.insert(cur).second) break;
      const auto& parent = tree.nodes[cur].parent;
      if (!parent || !tree.contains(*parent)) break;
      cur = *parent;
    }
  }
  std::vector<std::pair<std::uint32_t, NodeId>> order;
  order.reserve(collected.size());
  // For two files in folder f under the root the depths are 2, 2, 1 and 0, so f waits for both
  // files and the root for f. Siblings that were not collected contribute the counters they
  // already hold.
  for (const NodeId id : collected) {
    std::uint32_t depth = 0;
    for (NodeId cur = id; tree.nodes[cur].parent && tree.contains(*tree.nodes[cur].parent);
         cur = *tree.nodes[cur].parent) {
      ++depth;
    }
    order.emplace_back(depth, id);
  }
  // Greater depth first; at equal depth the greater id first.
  std::sort(order.begin(), order.end(), std::greater<>());
  for (const auto& [depth, id] : order) aggregate_node(tree, id);
}

std::uint64_t next_generation() noexcept {
  static std::atomic<std::uint64_t> next{1};
  // Relaxed order is enough for distinct numbers, but it does not make other writes visible
  // between threads.
  return next.fetch_add(1, std::memory_order_relaxed);
}

namespace {

// A folder passes by its counters as well as its own status, so that a match further down can be
// reached by expanding it.
bool passes(const Node& n, DisplayFilter filter) {
  const Counts& c = n.counts;
  const Status s = n.status;
  switch (filter) {
    case DisplayFilter::all: return true;
    case DisplayFilter::differences: {
      const bool own = s == Status::different || s == Status::leftOnly ||
                       s == Status::rightOnly || s == Status::error;
      if (!n.isDir) return own;
      return own || c.different + c.leftOnly + c.rightOnly + c.errors > 0 ||
             c.oneSidedFolders > 0;
    }
    case DisplayFilter::same:
      if (!n.isDir) return s == Status::same || s == Status::unimportant;
      // A folder that differs still passes if it holds one same file; a one-sided folder does not.
      return !n.one_sided() && c.same + c.unimportant + c.sameFolders > 0;
    case DisplayFilter::orphans: {
      const bool own = s == Status::leftOnly || s == Status::rightOnly;
      if (!n.isDir) return own;
      return own || c.leftOnly + c.rightOnly + c.oneSidedFolders > 0;
    }
  }
  return false;
}

}  // namespace

std::vector<NodeId> children_filtered(const CompareTree& tree, NodeId id, DisplayFilter filter) {
  std::vector<NodeId> out;
  if (!tree.contains(id)) return out;
  for (const NodeId c : tree.nodes[id].children) {
    if (passes(tree.nodes[c], filter)) out.push_back(c);
  }
  return out;
}

bool has_children(const CompareTree& tree, NodeId id, DisplayFilter filter) {
  if (!tree.contains(id)) return false;
  const Node& n = tree.nodes[id];
  if (!n.isDir || n.children.empty()) return false;
  const bool one_sided = id != model::kRoot && n.one_sided();
  const Counts& c = n.counts;
  switch (filter) {
    case DisplayFilter::all: return true;
    case DisplayFilter::differences:
      return one_sided ||
             c.different + c.leftOnly + c.rightOnly + c.errors + c.oneSidedFolders > 0;
    case DisplayFilter::same: {
      // The folder's own share must not make it expandable. A same folder with one same file has
      // same 1 and sameFolders 1, and 2 > 1 answers true.
      const std::uint32_t own = n.status == Status::same ? 1 : 0;
      return !one_sided && c.same + c.unimportant + c.sameFolders > own;
    }
    case DisplayFilter::orphans: {
      // A one-sided folder holding just a pending file has only its own oneSidedFolders in the
      // sum, and 1 > 1 answers false.
      const std::uint32_t own = one_sided ? 1 : 0;
      return c.leftOnly + c.rightOnly + c.oneSidedFolders > own;
    }
  }
  return false;
}

std::vector<std::pair<NodeId, std::string>> paired_files(const CompareTree& tree, NodeId start) {
  std::vector<std::pair<NodeId, std::string>> out;
  if (!tree.contains(start)) return out;
  std::vector<std::pair<NodeId, std::string>> stack{{start, std::string()}};
  while (!stack.empty()) {
    // Moved out before the pop, because the pushes below may reallocate the stack and would
    // invalidate a reference into it.
    auto [id, base] = std::move(stack.back());
    stack.pop_back();
    for (const NodeId c : tree.nodes[id].children) {
      const Node& child = tree.nodes[c];
      // The start node's own key is not part of the path, so caching and restoring must begin at
      // corresponding nodes.
      std::string key_path = base.empty() ? child.key : base + "/" + child.key;
      if (child.isDir) {
        stack.emplace_back(c, std::move(key_path));
      } else if (child.left && child.right) {
        out.emplace_back(c, std::move(key_path));
      }
    }
  }
  return out;
}

namespace {

bool plain_file(const std::optional<model::Entry>& e) {
  return e && e->kind == model::EntryKind::file && !e->error;
}

}  // namespace

ResultCache result_cache(const CompareTree& tree, NodeId start) {
  ResultCache cache;
  for (auto& [id, key_path] : paired_files(tree, start)) {
    const Node& n = tree.nodes[id];
    if (!plain_file(n.left) || !plain_file(n.right)) continue;
    // Only finished comparisons are kept; a pending or failed pair gets no entry, so
    // restore_results leaves it in the queue.
    if (n.status != Status::same && n.status != Status::unimportant &&
        n.status != Status::different) {
      continue;
    }
    CachedResult r{.left = model::FileState::of(*n.left),
                   .right = model::FileState::of(*n.right),
                   .status = n.status,
                   .newer = n.newer};
    auto [it, inserted] = cache.emplace(std::move(key_path), r);
    // emplace keeps the first entry when the key repeats. The path no longer identifies one pair,
    // so restore_results skips it altogether.
    if (!inserted) it->second.ambiguous = true;
  }
  return cache;
}

bool restore_results(CompareTree& tree, NodeId start, const ResultCache& cache,
                     std::vector<NodeId>& queue, const progress::CancelToken* cancel) {
  if (cache.empty()) return true;
  std::unordered_set<NodeId> restored;
  for (const auto& [id, key_path] : paired_files(tree, start)) {
    if (cancel != nullptr && cancel->is_cancelled()) return false;
    const auto it = cache.find(key_path);
    if (it == cache.end() || it->second.ambiguous) continue;
    Node& n = tree.nodes[id];
    if (!plain_file(n.left) || !plain_file(n.right)) continue;
    const CachedResult& r = it->second;
    // A result describes both files together, so a changed state on either side is enough to
    // reject it.
    if (model::FileState::of(*n.left) != r.left || model::FileState::of(*n.right) != r.right) {
      continue;
    }
    n.status = r.status;
    n.newer = r.newer;
    restored.insert(id);
  }
  if (restored.empty()) return true;
  // Removal waits until every pair is done, which leaves the queue untouched on a stop. Pairs
  // restored before a stop keep their new status although they are still queued.
  std::erase_if(queue, [&](NodeId id) { return restored.contains(id); });
  return true;
}

}  // namespace tarvel_core::folder::tree
