/*
 * Replaces the state of one tree node with fresh values and decides its status again. reread_node
 * first checks whether an earlier comparison result still holds, then writes the entries, swaps a
 * folder's children for newly listed ones and settles the status. The listing comes from
 * list_folder, called either here or ahead of time, which changes nothing in the tree. Pairs that
 * cannot be decided from their entries alone go onto the caller's queue.
 */
#include "engine/folder/reread.h"

#include <array>

#include "engine/folder/compare.h"
#include "engine/folder/tree.h"

namespace tarvel_core::folder::tree {

using model::EntryKind;
using model::Node;
using model::NodeId;
using model::Side;
using model::Status;

namespace {

constexpr std::array<Side, 2> kSides{Side::left, Side::right};

bool plain_file(const std::optional<model::Entry>& e) {
  return e && e->kind == EntryKind::file && !e->error;
}

// Decides whether a side is listed. A link that closes a cycle carries an error and no identity to
// descend into, so it fails here and is not followed round again.
bool takes_part(const Fresh& f) {
  return f && f->entry.kind == EntryKind::dir && !f->entry.error && f->descend;
}

}  // namespace

scan::Chain ancestor_identities(const model::CompareTree& tree, NodeId id, Side side) {
  scan::Chain out;
  if (auto root = scan::dev_ino(tree.root(side))) out.push_back(*root);
  auto c = model::chain(tree, id);
  // The node's own identity is dropped; list_folder adds the fresh one instead. For root/a/b/c the
  // result is root, a, b.
  if (!c.empty()) c.pop_back();
  for (const NodeId a : c) {
    if (auto identity = scan::dev_ino(model::path(tree, a, side))) out.push_back(*identity);
  }
  return out;
}

Result<Listing> list_folder(const model::CompareTree& tree, NodeId id, const Fresh& left,
                            const Fresh& right, scan::Walker& walker,
                            const model::FolderOptions& options) {
  const std::array<const Fresh*, 2> fresh{&left, &right};
  std::array<std::optional<std::string>, 2> paths;
  std::array<std::string, 2> relPaths;
  std::array<scan::Chain, 2> chains;
  Listing listing;
  scan::PairNode& row = listing.row;
  row.key = tree.node(id).key;
  row.isDir = true;
  row.left = left ? std::optional<model::Entry>(left->entry) : std::nullopt;
  row.right = right ? std::optional<model::Entry>(right->entry) : std::nullopt;
  for (const Side side : kSides) {
    const int s = side == Side::left ? 0 : 1;
    const Fresh& f = *fresh[s];
    relPaths[s] = model::side_rel_path(tree, id, side);
    if (options.followDirSymlinks) {
      chains[s] = ancestor_identities(tree, id, side);
      // With the folder itself in the chain, a link below it that points back to it is recognised
      // as a cycle.
      if (f && f->descend) chains[s].push_back(*f->descend);
    }
    // The path stays empty for a side that cannot be entered, and the walker treats an empty path
    // as nothing to list.
    if (!takes_part(f)) continue;
    paths[s] = model::path(tree, id, side);
    (s == 0 ? row.leftDescend : row.rightDescend) = f->descend;
    listing.listed = true;
  }
  if (listing.listed) {
    // Passing false for root makes an unreadable folder an error on its row's entry and not a
    // failure of the whole call.
    if (auto r = walker.expand(row, paths, relPaths, chains, false, scan::Fold::inherit); !r) {
      return std::unexpected(std::move(r.error()));
    }
  }
  return listing;
}

Result<void> reread_node(model::CompareTree& tree, NodeId id, Fresh left, Fresh right,
                         scan::Walker& walker, const model::FolderOptions& options,
                         std::vector<NodeId>& queue, std::optional<Listing> listing) {
  // 1. Whether the node's result may stay: a file pair whose four entries
  // are plain files, each file in the state it was read in before.
  std::optional<std::pair<Status, std::optional<Side>>> kept;
  {
    const Node& n = tree.node(id);
    const bool decided = n.status == Status::same || n.status == Status::unimportant ||
                         n.status == Status::different;
    if (!n.isDir && decided && plain_file(n.left) && plain_file(n.right) && left && right &&
        left->entry.kind == EntryKind::file && !left->entry.error &&
        right->entry.kind == EntryKind::file && !right->entry.error &&
        model::FileState::of(left->entry) == model::FileState::of(*n.left) &&
        model::FileState::of(right->entry) == model::FileState::of(*n.right)) {
      kept.emplace(n.status, n.newer);
    }
  }

  // 2. New entries.
  {
    Node& n = tree.node(id);
    // Copied and not moved, because list_folder below still needs the fresh values with their
    // identities.
    n.left = left ? std::optional<model::Entry>(left->entry) : std::nullopt;
    n.right = right ? std::optional<model::Entry>(right->entry) : std::nullopt;
  }

  // 3. A folder is listed again.
  if (tree.node(id).isDir) {
    if (!listing) {
      auto listed = list_folder(tree, id, left, right, walker, options);
      if (!listed) return std::unexpected(std::move(listed.error()));
      listing = std::move(*listed);
    }
    scan::PairNode& row = listing->row;
    if (listing->listed) {
      // The row's entries are taken back because listing may have added a "cannot read folder"
      // error to them. The reference is fetched anew in each step, since attach adds nodes and the
      // table may move.
      Node& n = tree.node(id);
      n.left = row.left;
      n.right = row.right;
    }
    // The old results have to be collected while the old children still hang below the node. If no
    // side was listed, the row has no children and the folder ends up empty.
    const ResultCache cache = result_cache(tree, id);
    tree.node(id).children.clear();
    scan::attach(tree, id, row.children, options.criteria, queue);
    restore_results(tree, id, cache, queue);
  }

  // 4. The status.
  Node& n = tree.node(id);
  // Cleared first, so that a side noted as newer by an earlier comparison does not outlive it.
  n.newer.reset();
  if (kept) {
    n.status = kept->first;
    n.newer = kept->second;
    return {};
  }
  // The order of the tests matters: a single side with an error becomes error and not leftOnly or
  // rightOnly, and compare_meta is reached only by two entries without errors.
  const bool le = n.left && n.left->error, re = n.right && n.right->error;
  if (!n.left && !n.right) {
    n.status = Status::pending;
  } else if (!n.left) {
    n.status = re ? Status::error : Status::rightOnly;
  } else if (le) {
    n.status = Status::error;
  } else if (!n.right) {
    n.status = Status::leftOnly;
  } else if (re) {
    n.status = Status::error;
  } else if (n.isDir) {
    n.status = Status::pending;
  } else if (auto v = compare::compare_meta(*n.left, *n.right, options.criteria)) {
    n.status = v->status;
    n.newer = v->newer;
  } else {
    n.status = Status::pending;
    // Only pairs without a verdict from their metadata are queued; they stay pending until the
    // caller applies the comparison's results.
    queue.push_back(id);
  }
  return {};
}

}  // namespace tarvel_core::folder::tree
