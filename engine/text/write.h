// Safe file writing: a target is only ever replaced in one step by a fully
// written, synced temporary file from its own folder, never overwritten in
// place, and never replaced when it changed on disk since it was read.
//
// `write_atomic` is the whole sequence. Writers that produce their content in
// pieces (the HTML report) run the same steps themselves with the pieces
// below: `is_writable`, `SaveTempFile::create_for`, `current_stamp`, then
// `persist_new` for a new target or `stamp_changed` followed by
// `replace_existing` for an existing one.
//
// No locks and no shared state beyond the per-thread generator of temporary
// names: calls on different paths may run at the same time on any thread.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "engine/error.h"
#include "engine/text/stamp.h"

namespace tarvel_core::text {

namespace internal {
struct SaveTempAccess;
}

// Temporary files of saved texts and reports are named this prefix followed
// by six random ASCII letters or digits. Folder scans skip names with it.
inline constexpr std::string_view kSaveTempPrefix = ".tarvel-save-";

// Bytes buffered by `SaveTempFile::write` before they go to the file; a
// larger write goes to the file directly.
inline constexpr std::size_t kSaveBufferSize = 8192;

// Chunk size of `files_equal`: each call holds two buffers of this size.
inline constexpr std::size_t kCompareChunkSize = 1'048'576;

// How far `files_equal` reads past the size the files' metadata reported
// before it gives up with `TooLarge`. Devices and special files report size 0
// and may never end (/dev/zero); regular files stop at their size and compare
// whole, however large.
inline constexpr std::uint64_t kCompareOverrunLimit = 536'870'912;

// A temporary file beside a target, being written for saving. It owns its
// descriptor and its name: destroying it (or any failed step) removes the
// file, unless `persist_new` or `replace_existing` moved it into place.
//
// Where the file system allows, the file has no name while it is written
// (an unnamed file in the target's folder, given a name only by the move
// into place), so a process killed meanwhile leaves nothing behind. Else it
// is ".tarvel-save-XXXXXX", and such files that no process holds any more
// are removed the first time a process saves into that folder (and again
// after one of its own named temporary files there was given up). Each
// temporary file is held by an exclusive `flock` from its creation until it
// is closed; that lock is what tells a live temporary from a stale one.
// Move-only; one thread at a time.
class SaveTempFile {
 public:
  // Removes the stale temporary files of the folder of `target` (when this
  // process has not done so yet, see above), then creates the temporary
  // file there ("." when it has none; a relative
  // folder is made absolute), mode 0666 before the file-creation mask. A
  // named one is created exclusively (never opening an existing file);
  // name collisions are retried with new names up to 65,536 times. Errors
  // are `Io` naming the folder.
  static Result<SaveTempFile> create_for(const std::string& target);

  SaveTempFile(SaveTempFile&& other) noexcept;
  SaveTempFile& operator=(SaveTempFile&& other) noexcept;
  SaveTempFile(const SaveTempFile&) = delete;
  SaveTempFile& operator=(const SaveTempFile&) = delete;
  ~SaveTempFile();

  // Appends bytes through the 8,192-byte buffer. Errors are `Io` naming the
  // target; the temporary file is then removed.
  Result<void> write(std::string_view bytes);
  // Writes out the buffer and forces data and metadata to stable storage.
  // Errors as for `write`.
  Result<void> sync();
  // Removes the temporary file now (nothing happens if it is gone already).
  void discard();

  // The temporary file's path; empty for an unnamed one, and once it was
  // moved into place or removed.
  const std::string& path() const { return path_; }
  // The file has no name in the folder.
  bool is_unnamed() const { return fd_ >= 0 && path_.empty(); }
  // The absolute folder holding it, where the target's new entry will be.
  const std::string& folder() const { return folder_; }
  // The target it is written for (as given), named by write errors.
  const std::string& target() const { return target_; }
  // For metadata calls; content goes through `write` so that it is synced.
  int fd() const { return fd_; }
  bool is_open() const { return fd_ >= 0; }

 private:
  SaveTempFile(int fd, std::string path, std::string folder, std::string target);
  Result<void> flush_buffer();
  // Removes the temporary file and returns `Io` (target, err).
  EngineError fail(int err);
  // Gives an unnamed temporary file a ".tarvel-save-" name in its folder,
  // for the rename over an existing target; 0 or the error number.
  int link_name();
  // Called once the file is in place under the target's name: closes the
  // descriptor and forgets the temporary name without removing anything.
  void release();

  int fd_ = -1;
  std::string path_;
  std::string folder_;
  std::string target_;
  std::string buffer_;
  bool synced_ = true;  // nothing left to force to stable storage

  friend struct internal::SaveTempAccess;
};

// What a write may do to what it finds at its target's name.
enum class WriteMode : std::uint8_t {
  // An existing file is replaced (when it still has the expected stamp, if
  // one is given); a free name gets a new file.
  createOrReplace,
  // The name was found free (a save panel showed no file there), and only a
  // new file may be made at it: whatever is at the name when the write
  // looks, or appears there before the new file is linked in (a file, a
  // folder, a link, dangling or not), is another program's and is left
  // alone; the write fails with `ModifiedOnDisk` naming the path.
  createOnly,
};

// Writes `bytes` to `path` so that no reader ever sees a half-written file.
// With `expected`, an existing target whose stamp differs from it (before or
// after the new content was written) is left alone: `ModifiedOnDisk`; so is
// a file that appears at a name that was free at the first look. A
// symbolic link at `path` is followed: its final target is rewritten and the
// link stays. A replaced file keeps its permission bits, owner (where the
// process may set it) and extended attributes, access-control lists included.
// `mode` createOnly replaces nothing and follows no link (see WriteMode).
// Every failure leaves the target as it was and no temporary file behind.
// The result is the stamp of the file as written, read when it was put in
// place: a change another program makes after that never matches it.
Result<FileStamp> write_atomic(const std::string& path, std::string_view bytes,
                               const std::optional<FileStamp>& expected,
                               WriteMode mode = WriteMode::createOrReplace);

// Moves a temporary file (first syncing whatever was not synced yet) to
// `target`, a name that must not exist: an existing file is never replaced
// (the move then fails with `Io` naming the target). The temporary file is
// removed on failure. The result is the stamp of the file as placed (see
// `write_atomic`).
Result<FileStamp> persist_new(SaveTempFile temp, const std::string& target);

// Replaces the existing `target` in one step by a temporary file (first
// syncing whatever was not synced yet), after giving it the target's mode,
// owner and extended attributes from `target_meta` (the target's metadata,
// links followed). Errors are `Io` naming the target; the temporary file is
// removed on failure. The result is the stamp of the file as placed.
Result<FileStamp> replace_existing(SaveTempFile temp, const std::string& target,
                                   const struct stat& target_meta);

// The final real path behind a symbolic link at `path`; any other path (or
// one whose own metadata cannot be read) comes back unchanged. A link that
// cannot be resolved (dangling, a loop) is `Io` naming `path`.
Result<std::string> resolve_symlink(const std::string& path);

// Removes the ".tarvel-save-" files of `folder` (exactly the prefix and six
// letters or digits) that are regular files of this user and that no
// process holds; a name whose file changed meanwhile is left alone. Best
// effort: what cannot be looked at or locked stays.
void remove_stale_temps(const std::string& folder);

// Whether a file name is one of a writer's temporary names.
using TempNameTest = bool (*)(std::string_view name);

// The same sweep for the temporary files of another writer of ours (the
// folder operations' copies), whose names `is_temp` accepts and which it
// holds with an exclusive `flock` from their creation until they are in
// place. Done at most once per process for each folder and kind of name:
// the first call sweeps, later ones return at once.
void remove_stale_temps_once(const std::string& folder, TempNameTest is_temp);

// The sweep's test for one item that a caller listing the folder met: the
// item `name` of the open folder `folder_fd` is removed when it is a regular
// file of this user that no process holds, and still the same file when it
// is removed. Best effort; the caller checks the name.
void remove_temp_if_stale(int folder_fd, const std::string& name);

// True when the file at `path` no longer has the `expected` stamp, including
// when it can no longer be read.
bool stamp_changed(const std::string& path, const FileStamp& expected);

// True when the system's access test grants write access to `path`; false
// for a path holding a NUL byte.
bool is_writable(const std::string& path);

// A file opened read-only for comparison, with the size its metadata gave.
// Move-only; closes on destruction.
class SizedFile {
 public:
  SizedFile(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
  SizedFile(SizedFile&& other) noexcept;
  SizedFile& operator=(SizedFile&& other) noexcept;
  SizedFile(const SizedFile&) = delete;
  SizedFile& operator=(const SizedFile&) = delete;
  ~SizedFile();

  int fd() const { return fd_; }
  std::uint64_t size() const { return size_; }

 private:
  int fd_ = -1;
  std::uint64_t size_ = 0;
};

// Opens `path` read-only and takes its size from the open file. Opening
// never waits for a writer (a FIFO without one reads as empty). Errors are
// `Io` naming the path.
Result<SizedFile> open_with_metadata(const std::string& path);

// Reads until `buffer` is full or the file ends; interrupted reads are
// retried. The result is the number of bytes placed, or the error number.
std::expected<std::size_t, int> read_full(int fd, std::span<char> buffer);

// Whether the files at `a` and `b` hold the same bytes, streamed in 1 MiB
// chunks. Files whose metadata sizes differ are unequal without reading.
// Reading more than the reported size plus `kCompareOverrunLimit` from each
// (endless devices) stops with `TooLarge`. Errors are `Io` naming the file.
Result<bool> files_equal(const std::string& a, const std::string& b);

// The same comparison with caller-owned buffers of equal size (one chunk
// each) and a check asked before every chunk: when `stop` returns true the
// comparison ends with `Cancelled`. Long-running callers (the folder
// comparison) keep their buffers per thread and pass their cancel flag.
Result<bool> files_equal(const std::string& a, const std::string& b, std::span<char> buffer_a,
                         std::span<char> buffer_b, const std::function<bool()>& stop);

}  // namespace tarvel_core::text
