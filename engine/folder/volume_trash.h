// The Trash folders a volume keeps at its top folder (the freedesktop.org
// Trash standard: ".Trash-$uid" per user, and a shared ".Trash" holding a
// folder per user). They hold what was deleted on that volume, not the
// user's data: scans, re-reads and plans never show, compare or copy them.
// The same names anywhere below the top are ordinary items.
#pragma once

#include <sys/stat.h>

#include <functional>
#include <string>
#include <string_view>

namespace tarvel_core::folder::scan {

// Answers whether a folder is the top of its volume. Tests replace it.
using VolumeTopProbe = std::function<bool(const std::string& folder)>;

// The system's answer: the folder's parent lies on another device (a mount
// point), or the folder is its own parent ("/"). False when it cannot be
// examined.
bool volume_top(const std::string& folder);
// The same for a folder already open as `dirfd`.
bool volume_top_at(int dirfd);

// Whether `name` is the name of a volume's Trash folder: ".Trash", or
// ".Trash-" and a user id in decimal.
bool volume_trash_name(std::string_view name);

// Whether the item `name`, whose own status (links not followed) is `st`,
// is a Trash folder when it lies in a volume's top folder: ".Trash-$uid" as
// a real folder, ".Trash" as a real folder with the sticky bit (without it,
// or as a link, the standard does not let it serve as a Trash).
bool volume_trash(std::string_view name, const struct stat& st);

}  // namespace tarvel_core::folder::scan
