// The refresh of a comparison tree after a plan was executed: instead of
// scanning both trees again, only the nodes the executed items touched are
// read again (reread.h), and the counts recomputed along their paths.
//
// Runs on the caller's thread with the tree held exclusively; nothing can
// cancel it.
#pragma once

#include <vector>

#include "engine/error.h"
#include "engine/folder/model.h"
#include "engine/folder/volume_trash.h"

namespace tarvel_core::folder::tree {

// Brings the tree up to date at the given nodes and everything below the
// folders among them, after file operations touched them: entries, statuses,
// new and vanished items, and counts up to the root. Stale ids are ignored,
// nodes below other given nodes are covered by them, and the root among the
// ids means a full scan again (keeping unchanged content results). Fails with
// InvalidRegex or InvalidPattern before touching the tree, or with the error
// of a listing or content comparison (the tree may then be partly refreshed:
// counts are not recomputed and the generation stays). As in the scan, a
// volume's Trash folders in its top folder are never read (`volumeTop`
// decides which folders are tops; the system's answer when empty).
Result<void> refresh(model::CompareTree& tree, const std::vector<model::NodeId>& ids,
                     const model::FolderOptions& options,
                     const scan::VolumeTopProbe& volumeTop = {});

}  // namespace tarvel_core::folder::tree
