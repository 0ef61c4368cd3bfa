// A fingerprint of everything below a folder, taken when an operation plan
// is made and again right before the plan removes the folder, so that a
// folder whose contents changed since the preview is never removed.
#pragma once

#include <cstdint>
#include <string>

#include "engine/error.h"

namespace tarvel_core::folder::actions {

// A stable 64-bit hash over every item below `path` (symbolic links not
// followed): its relative path, file-type bits, size and modification time,
// in a fixed order. It changes when anything below the folder is added,
// removed, renamed, resized or gets a new modification time; not when the
// folder's own time or any permissions change. Fingerprints are compared
// only within one process. Fails with Io for an item that cannot be examined
// or listed, NotADirectory when `path` is not a folder.
Result<std::uint64_t> folder_fingerprint(const std::string& path);

}  // namespace tarvel_core::folder::actions
