// The file-system operations that folder actions are built from: temporary
// names for copies, the guard that removes a temporary item, our copy layer
// (clone where the file system can, else an in-kernel copy loop that reports
// progress and stops when asked), exclusive renames, removal, times, and the
// immutable and append-only flags that lock a file.
//
// Every function takes absolute or caller-relative paths, re-examines the
// disk itself and reports failures as `Io` errors naming the path; none
// throws. A copy stopped by its progress callback fails with `Cancelled`.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "engine/error.h"

namespace tarvel_core::folder::actions::fsops {

// Temporary items of copies begin with this; folder scans skip such names.
inline constexpr std::string_view kCopyTempPrefix = ".tarvel-copy-";

// Called with the bytes copied so far; answers whether to go on.
using CopyProgress = std::function<bool(std::uint64_t copied)>;

// `parent` ("." when empty) joined with ".tarvel-copy-<pid>-<counter>-<ns>":
// the process id, a process-wide counter (first name 0) and the sub-second
// nanoseconds of the wall clock, in lower-case hexadecimal. Unique within
// the process by the counter, across processes by the id.
std::string temp_name(std::string_view parent);

// Whether a file name has the form temp_name() gives.
bool is_temp_name(std::string_view name);

// lstat: the item's metadata, nothing when it does not exist (ENOENT), or the
// error. A path holding NUL is an invalid-input error.
Result<std::optional<struct stat>> examine(const std::string& path);

// The path has a parent, and that parent (links followed) is a folder.
bool parent_is_folder(const std::string& path);

// The parent of a path ("" when it has none) and its last name (absent for
// "/", "", "." and ".." endings).
std::string parent_of(std::string_view path);
std::optional<std::string> last_name(std::string_view path);

// Whether `inner` lies inside `outer` or is it, comparing components.
bool is_within(std::string_view inner, std::string_view outer);

// The canonical path (every link and "."/".." resolved), or the error.
Result<std::string> canonical(const std::string& path);

// Renames `from` to `to` without ever replacing an existing `to`: the error
// is then EEXIST. Uses renameat2(RENAME_NOREPLACE); where a file system
// refuses that flag, a hard link and an unlink for files and links, and for
// folders a rename after checking that nothing is there.
Result<void> rename_exclusive(const std::string& from, const std::string& to);
// The exclusive rename, or a plain rename that replaces `to`.
Result<void> rename_into_place(const std::string& from, const std::string& to, bool exclusive);

// Removes a file or link (its lock flags cleared first); a folder is left
// alone, an absent item is done.
Result<void> remove_item(const std::string& path);

// Removes a folder with everything in it (links removed, never followed,
// lock flags cleared), or any other single item.
Result<void> remove_tree(const std::string& path);

// utimensat: the access time (ns, absent: left as it is) and the modification
// time (ns), converted by floor division; `no_follow` acts on a link itself.
Result<void> set_times(const std::string& path, std::optional<std::int64_t> atimeNs,
                       std::int64_t mtimeNs, bool no_follow);

// The last name of `path` and `name` are equal after NFC and full Unicode
// lower-casing of their valid UTF-8 runs, the other bytes equal as they are.
bool same_name_ignoring_case(const std::string& path, std::string_view name);

// The immutable and append-only flags of an item (FS_IOC_GETFLAGS, links
// not followed): 0 when it has none or the file system has no flags.
int lock_flags(const std::string& path);
// Adds lock flags to an item (links not followed); errors are returned.
Result<void> add_lock_flags(const std::string& path, int flags);

// Copies a folder's extended attributes (access-control lists included),
// owner where permitted, permissions and times from `source` onto `created`.
// Attribute and owner errors are ignored; permissions and times are not.
Result<void> copy_folder_meta(const std::string& source, const std::string& created);

// A temporary item that is removed unless disarmed.
class TempGuard {
 public:
  TempGuard() = default;
  explicit TempGuard(std::string path) : path_(std::move(path)) {}
  ~TempGuard();
  TempGuard(const TempGuard&) = delete;
  TempGuard& operator=(const TempGuard&) = delete;

  void arm(std::string path) { path_ = std::move(path); }
  std::optional<std::string> disarm() { return std::exchange(path_, std::nullopt); }

 private:
  std::optional<std::string> path_;
};

// A copy of a file's contents and metadata under a temporary name, still open
// for writing.
struct TempCopy {
  std::string path;
  int fd = -1;
};

// Copies the regular file `source` into a new temporary file created
// exclusively in `parent`, trying up to 16 names: the contents (cloned when
// the file system can, else copied in 1 MiB steps with the progress callback
// after each), owner where permitted, extended attributes (errors ignored)
// and permissions. Times are left to the caller, who sets them last. On any
// failure or cancellation the temporary file is removed.
//
// The file is held by an exclusive `flock` on the returned descriptor: the
// caller keeps it open until the file is in place. Temporary copy files
// that nobody holds are left by a process that died; the first copy of a
// process into a folder removes those (regular files of this user only).
Result<TempCopy> copy_to_temp(const std::string& source, const std::string& parent,
                              const CopyProgress& progress);

}  // namespace tarvel_core::folder::actions::fsops
