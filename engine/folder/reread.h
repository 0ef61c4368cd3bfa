// Reading one node of a comparison tree again from the disk, in place: its
// entries are replaced by fresh ones, a folder is listed again with the
// scan's walker (content results of unchanged file pairs below it carried
// over), and its status is decided anew. Used by the refresh after a plan
// was executed (refresh.h).
//
// Runs on the thread that holds the tree exclusively; only the walker's
// listing uses the work-stealing pool.
#pragma once

#include <optional>
#include <vector>

#include "engine/error.h"
#include "engine/folder/model.h"
#include "engine/folder/scan.h"

namespace tarvel_core::folder::tree {

// The fresh state of one side of an item: the new entry, with the identity
// of the folder to enter when it is a folder that can be entered. Absent
// (std::nullopt) when the item no longer exists on that side.
struct FreshSide {
  model::Entry entry;
  std::optional<scan::DevIno> descend;
};
using Fresh = std::optional<FreshSide>;

// The identities used to find link cycles when a folder is listed again: the
// side's root, then the side's path of each ancestor folder of `id` from the
// top down (`id` itself excluded), links followed; paths that cannot be
// examined are left out.
scan::Chain ancestor_identities(const model::CompareTree& tree, model::NodeId id, model::Side side);

// A folder node listed again from the disk with fresh values of its sides:
// the listed row, and whether any side could be listed (none: the row is
// not used). Reads the tree (paths, ancestors) without changing it, so it
// may run with the tree held shared, ahead of reread_node.
struct Listing {
  scan::PairNode row;
  bool listed = false;
};
Result<Listing> list_folder(const model::CompareTree& tree, model::NodeId id, const Fresh& left,
                            const Fresh& right, scan::Walker& walker,
                            const model::FolderOptions& options);

// Updates one node from fresh values. A folder is listed again on the sides
// where it is a readable folder (or `listing` is taken, as list_folder gave
// it for the same tree and values); its old children are detached and the
// new ones attached, with pairs needing their contents compared put on
// `queue`. A file pair whose files are both in the state they were read in
// before (`model::FileState`) keeps its result. Fails only when listing is
// cancelled (Cancelled): the node then keeps its new entries, old children
// and old status. Counts are left to the caller.
Result<void> reread_node(model::CompareTree& tree, model::NodeId id, Fresh left, Fresh right,
                         scan::Walker& walker, const model::FolderOptions& options,
                         std::vector<model::NodeId>& queue,
                         std::optional<Listing> listing = std::nullopt);

}  // namespace tarvel_core::folder::tree
