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
// The same for the item `name` of the open folder `folder`.
Result<void> remove_item_at(int folder, const std::string& name);

// Removes a folder with everything in it (links removed, never followed,
// lock flags cleared), or any other single item.
Result<void> remove_tree(const std::string& path);

// utimensat: the access time (ns, absent: left as it is) and the modification
// time (ns), converted by floor division; `no_follow` acts on a link itself.
Result<void> set_times(const std::string& path, std::optional<std::int64_t> atimeNs,
                       std::int64_t mtimeNs, bool no_follow);
// The same for `path` relative to the open folder `folder`.
Result<void> set_times_at(int folder, const std::string& path, std::optional<std::int64_t> atimeNs,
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

// A temporary item of a copy, removed unless disarmed. It holds the folder
// the item is made in open and knows the item by its name there: removing
// it and moving it into place go through that handle, so an item whose
// folder another program renames or moves meanwhile is still found and
// removed, where its old path would lead nowhere. Move-only; the folder is
// closed on destruction, after the item was removed.
class TempGuard {
 public:
  TempGuard() = default;
  ~TempGuard();
  TempGuard(TempGuard&& other) noexcept;
  TempGuard& operator=(TempGuard&& other) noexcept;
  TempGuard(const TempGuard&) = delete;
  TempGuard& operator=(const TempGuard&) = delete;

  // Holds `parent` ("." when empty; links followed) open for temporary
  // items; nothing is armed yet. Errors are `Io` naming the folder.
  static Result<TempGuard> in_folder(const std::string& parent);

  // A fresh temporary name for the folder (the last component of
  // temp_name()).
  std::string fresh_name() const;
  // From now on the item `name` of the folder is removed with the guard.
  void arm(std::string name) { name_ = std::move(name); }
  // Keeps the item where it is.
  void disarm() { name_.reset(); }

  int folder() const { return folder_; }
  // The armed item's name in the folder, and its path as the folder was
  // given (for messages); empty when nothing is armed.
  std::string name() const { return name_.value_or(std::string()); }
  std::string path() const;
  // The path of the folder's item `name`, as the folder was given.
  std::string path_of(const std::string& name) const;

 private:
  void release();

  int folder_ = -1;
  std::string parent_;
  std::optional<std::string> name_;
};

// Moves the armed item of `temp` to `to` as rename_into_place does, finding
// it through the guard's folder.
Result<void> rename_into_place(const TempGuard& temp, const std::string& to, bool exclusive);

// A copy of a file's contents and metadata under a temporary name, still open
// for writing (the caller closes `fd`); `guard` is armed with it.
struct TempCopy {
  std::string path;
  int fd = -1;
  TempGuard guard;
};

// Copies the regular file `source` into a new temporary file created
// exclusively in `parent`, trying up to 16 names: the contents (cloned when
// the file system can, else copied in 1 MiB steps with the progress callback
// after each), owner where permitted, extended attributes (errors ignored)
// and permissions. Times are left to the caller, who sets them last. On any
// failure or cancellation the temporary file is removed, through the
// folder's handle as the guard removes it.
//
// The file is held by an exclusive `flock` on the returned descriptor: the
// caller keeps it open until the file is in place. Temporary copy files
// that nobody holds are left by a process that died; the first copy of a
// process into a folder removes those (regular files of this user only).
Result<TempCopy> copy_to_temp(const std::string& source, const std::string& parent,
                              const CopyProgress& progress);

}  // namespace tarvel_core::folder::actions::fsops
