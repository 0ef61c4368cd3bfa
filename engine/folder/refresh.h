// The refresh of a comparison tree after a plan was executed: instead of
// scanning both trees again, only the nodes the executed items touched are
// read again (reread.h), and the counts recomputed along their paths.
//
// What it reads from the disk can be read beforehand with the tree held
// shared (read_for_refresh), so that the refresh holds the tree exclusively
// only to put in what was read. Runs on the caller's thread; nothing can
// cancel it.
#pragma once

#include <memory>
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
//
// `reading`, when given, is what read_for_refresh read for the same tree,
// nodes and options: the nodes and folders it holds are not read again (it
// is used up). The tree must not have changed in between.
class RefreshReading;
Result<void> refresh(model::CompareTree& tree, const std::vector<model::NodeId>& ids,
                     const model::FolderOptions& options,
                     const scan::VolumeTopProbe& volumeTop = {},
                     RefreshReading* reading = nullptr);

// Reads what refresh() of these nodes would read from the disk (their
// entries on both sides, the folders among them listed again), without
// changing the tree. Nodes whose kind changed on disk, and the content
// comparisons the new entries need, are left to refresh() itself. Empty for
// the root among the ids or options refresh() refuses.
class RefreshReading {
 public:
  RefreshReading();
  ~RefreshReading();
  RefreshReading(RefreshReading&&) noexcept;
  RefreshReading& operator=(RefreshReading&&) noexcept;

  struct Nodes;

 private:
  friend RefreshReading read_for_refresh(const model::CompareTree&,
                                         const std::vector<model::NodeId>&,
                                         const model::FolderOptions&,
                                         const scan::VolumeTopProbe&);
  friend Result<void> refresh(model::CompareTree&, const std::vector<model::NodeId>&,
                              const model::FolderOptions&, const scan::VolumeTopProbe&,
                              RefreshReading*);
  std::unique_ptr<Nodes> nodes_;
};

RefreshReading read_for_refresh(const model::CompareTree& tree,
                                const std::vector<model::NodeId>& ids,
                                const model::FolderOptions& options,
                                const scan::VolumeTopProbe& volumeTop = {});

}  // namespace tarvel_core::folder::tree
