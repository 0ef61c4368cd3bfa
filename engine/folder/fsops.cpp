/*
 * Carries out disk operations mostly through open descriptors and `*at` calls, with paths kept for
 * error messages. A copy runs through copy_to_temp: it opens a TempGuard on the target folder,
 * creates and locks a file under a fresh name, arms the guard, fills the file by way of copy_data
 * and hands descriptor and guard to the caller. The caller then moves it with rename_into_place;
 * until the item is moved or disarmed, destroying the guard removes it. Removal clears lock flags
 * before unlinking, and errno is saved before any cleanup call that could overwrite it.
 */
#include "engine/folder/fsops.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <fmt/format.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <utility>
#include <vector>

#include "engine/folder/detail/lower_text.h"
#include "engine/folder/detail/unicode.h"
#include "engine/folder/scan.h"
#include "engine/text/write.h"

namespace tarvel_core::folder::actions::fsops {

namespace {

// While either flag is set the kernel refuses to unlink or rename the item, even for its owner, so
// removal has to clear both first.
constexpr int kLockMask = FS_IMMUTABLE_FL | FS_APPEND_FL;
// Data is copied in steps of this size, so that progress is reported and
// cancellation seen at least once per step.
constexpr std::size_t kCopyStep = 1 << 20;
// Bounds the retries in copy_to_temp, which uses up an attempt both for a name already taken and
// for a new file that was swept away.
constexpr int kTempAttempts = 16;

// System calls read a path only up to its first NUL, so "a\0b" would act on "a". Functions here
// test for this before calling c_str().
bool has_nul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

EngineError invalid_input(const std::string& path) { return EngineError::io(path, EINVAL); }

// Splits a path into its components, dropping empty and "." ones.
std::vector<std::string_view> components(std::string_view p) {
  // The views point into the caller's text, which must outlive them. "/a//./b/" gives "a" and "b";
  // a ".." is kept as an ordinary component.
  std::vector<std::string_view> out;
  std::size_t i = 0;
  // At i == p.size() one last empty part is read and dropped, and i then passes the end, which
  // stops the loop. An empty path therefore gives no components.
  while (i <= p.size()) {
    const std::size_t j = std::min(p.find('/', i), p.size());
    const std::string_view part = p.substr(i, j - i);
    if (!part.empty() && part != ".") out.push_back(part);
    i = j + 1;
  }
  return out;
}

// Sole owner of a descriptor, closed on every way out of a scope. Since 0 is a valid descriptor,
// -1 stands for none; release() hands the descriptor over and leaves -1, so the destructor does
// nothing.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// Clears the lock flags of the open item; errors are ignored.
void clear_lock_flags_fd(int fd) {
  int flags = 0;
  // Nothing is written when the file system has no flags or neither lock is set. The other flags
  // are written back as read.
  if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0 || (flags & kLockMask) == 0) return;
  flags &= ~kLockMask;
  (void)::ioctl(fd, FS_IOC_SETFLAGS, &flags);
}

// Clears the lock flags of a regular file or folder named relative to `at`
// (never a link, a device or a pipe, whose opening could have effects).
void clear_lock_flags_at(int at, const char* name, const struct stat& st) {
  if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return;
  // The type was checked by an earlier stat, so the item may have changed since: O_NOFOLLOW
  // refuses a link and O_NONBLOCK keeps a pipe from blocking the open.
  const int fd = ::openat(at, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return;
  clear_lock_flags_fd(fd);
  ::close(fd);
}

// Removes everything inside the open folder `fd` (owned), then nothing else.
Result<void> empty_folder(int fd, const std::string& path) {
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    const int err = errno;
    ::close(fd);
    return std::unexpected(EngineError::io(path, err));
  }
  // An immutable or append-only folder does not let its entries be removed, so its own flags go
  // before the loop. This also lets the caller remove the folder itself afterwards.
  clear_lock_flags_fd(::dirfd(dir));
  for (;;) {
    errno = 0;
    const dirent* de = ::readdir(dir);
    if (de == nullptr) {
      const int err = errno;
      ::closedir(dir);
      if (err != 0) return std::unexpected(EngineError::io(path, err));
      return {};
    }
    const std::string_view name(de->d_name);
    if (name == "." || name == "..") continue;
    // Used for error messages and passed down for the same purpose; the removal itself goes
    // through the open folder and the bare name.
    const std::string child = path + "/" + std::string(name);
    struct stat st {};
    if (::fstatat(::dirfd(dir), de->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      const int err = errno;
      ::closedir(dir);
      return std::unexpected(EngineError::io(child, err));
    }
    // A folder has to be empty before AT_REMOVEDIR succeeds, so its contents go first. The
    // recursive call owns `sub` and closes it, which is why no path here does. The first failure
    // ends the whole removal, with earlier items already gone.
    if (S_ISDIR(st.st_mode)) {
      const int sub =
          ::openat(::dirfd(dir), de->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub < 0) {
        const int err = errno;
        ::closedir(dir);
        return std::unexpected(EngineError::io(child, err));
      }
      if (auto r = empty_folder(sub, child); !r) {
        ::closedir(dir);
        return r;
      }
      if (::unlinkat(::dirfd(dir), de->d_name, AT_REMOVEDIR) != 0) {
        const int err = errno;
        ::closedir(dir);
        return std::unexpected(EngineError::io(child, err));
      }
      continue;
    }
    // Its errors are not seen here: if a flag stays set, the unlink that follows fails and reports
    // it.
    clear_lock_flags_at(::dirfd(dir), de->d_name, st);
    if (::unlinkat(::dirfd(dir), de->d_name, 0) != 0) {
      const int err = errno;
      ::closedir(dir);
      return std::unexpected(EngineError::io(child, err));
    }
  }
}

// Best effort: an attribute that cannot be read or written is skipped and the others are still
// tried. The function has no result, so callers cannot tell whether any were lost.
void copy_xattrs(int from, int to) {
  // A first call with no buffer asks for the size of the name list. If the list grows before the
  // second call, that one fails and no attributes are copied.
  ssize_t size = ::flistxattr(from, nullptr, 0);
  if (size <= 0) return;
  std::vector<char> names(static_cast<std::size_t>(size));
  size = ::flistxattr(from, names.data(), names.size());
  if (size <= 0) return;
  std::vector<char> value;
  for (std::size_t i = 0; i < static_cast<std::size_t>(size);) {
    const char* name = names.data() + i;
    // The list holds names ended by NUL. For "user.a" and "user.b" it is 14 bytes long, and i goes
    // from 0 to 7 to 14.
    i += std::char_traits<char>::length(name) + 1;
    const ssize_t n = ::fgetxattr(from, name, nullptr, 0);
    if (n < 0) continue;
    value.resize(static_cast<std::size_t>(n));
    const ssize_t got = ::fgetxattr(from, name, value.data(), value.size());
    if (got < 0) continue;
    (void)::fsetxattr(to, name, value.data(), static_cast<std::size_t>(got), 0);
  }
}

// Being stopped is an outcome here, not an error; copy_to_temp turns it into
// EngineError::cancelled().
enum class DataResult : std::uint8_t { done, cancelled };

// Copies the rest of `in` to `out` with read and write.
Result<DataResult> copy_read_write(int in, int out, std::uint64_t& copied,
                                   const CopyProgress& progress, const std::string& name) {
  std::vector<char> buffer(kCopyStep);
  for (;;) {
    const ssize_t n = ::read(in, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(EngineError::io(name, errno));
    }
    if (n == 0) return DataResult::done;
    // write may take less than it was offered. If it takes 600,000 of 1,048,576 bytes, the next
    // round offers the remaining 448,576 from that offset.
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(out, buffer.data() + done, static_cast<std::size_t>(n - done));
      if (w < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(EngineError::io(name, errno));
      }
      done += w;
    }
    copied += static_cast<std::uint64_t>(n);
    // Asked after the block is written, so a refusal at the last block still counts as cancelled
    // although all the data is there. An empty file never reaches this call.
    if (progress && !progress(copied)) return DataResult::cancelled;
  }
}

// Clone, else in-kernel copy, else read and write.
Result<DataResult> copy_data(int in, int out, std::uint64_t size, const CopyProgress& progress,
                             const std::string& name) {
  std::uint64_t copied = 0;
  // A clone shares the data blocks in one step, so progress is called once, with the full size.
  // This is the only use of `size`; the loops below run to the end of the file instead, even if
  // its length has changed.
  if (::ioctl(out, FICLONE, in) == 0) {
    copied = size;
    if (progress && !progress(copied)) return DataResult::cancelled;
    return DataResult::done;
  }
  for (;;) {
    // Null offsets make the kernel use and advance both descriptors' own positions, so each round
    // continues where the last one stopped.
    const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, kCopyStep, 0);
    if (n < 0) {
      const int err = errno;
      if (err == EINTR) continue;
      // Falling back is allowed only before the first byte. These errors then mean that this pair
      // of files cannot be copied in the kernel, and both positions are still where they began.
      // Once something was copied, the same error is a real failure and is returned.
      if (copied == 0 && (err == EXDEV || err == EINVAL || err == ENOSYS || err == EOPNOTSUPP ||
                          err == EBADF || err == EPERM)) {
        return copy_read_write(in, out, copied, progress, name);
      }
      return std::unexpected(EngineError::io(name, err));
    }
    if (n == 0) return DataResult::done;
    copied += static_cast<std::uint64_t>(n);
    if (progress && !progress(copied)) return DataResult::cancelled;
  }
}

}  // namespace

// Shares the folder scan's own test. The name format built in temp_name has to stay in step with
// it, or copies would show up in scans.
bool is_temp_name(std::string_view name) { return scan::is_copy_temp_name(name); }

std::string temp_name(std::string_view parent) {
  // Shared by all threads. Relaxed order is enough, because fetch_add alone gives each caller a
  // different number and no other data depends on it.
  static std::atomic<std::uint64_t> counter{0};
  const std::uint64_t n = counter.fetch_add(1, std::memory_order_relaxed);
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  const std::uint64_t ns = now.tv_sec < 0 ? 0 : static_cast<std::uint64_t>(now.tv_nsec);
  // With process id 4660, counter 0 and 255 ns the name is ".tarvel-copy-1234-0-ff".
  const std::string name =
      fmt::format("{}{:x}-{:x}-{:x}", kCopyTempPrefix, static_cast<unsigned>(::getpid()), n, ns);
  const std::string_view dir = parent.empty() ? std::string_view(".") : parent;
  std::string out(dir);
  // back() is valid because `dir` holds at least ".". A parent of "/" gets no second slash.
  if (out.back() != '/') out.push_back('/');
  out += name;
  return out;
}

// Two levels of answer: the outer Result fails on a real error, the inner optional is empty when
// nothing is there. Only ENOENT counts as absent; ENOTDIR, for a path leading through a file, is
// an error. Callers must test both before reading the metadata.
Result<std::optional<struct stat>> examine(const std::string& path) {
  if (has_nul(path)) return std::unexpected(invalid_input(path));
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return std::optional<struct stat>();
    return std::unexpected(EngineError::io(path, errno));
  }
  return std::optional<struct stat>(st);
}

// Trailing slashes are dropped first: "/a/b/" gives "/a", "/a" gives "/", and both "/" and "a"
// give "".
std::string parent_of(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return {};
  if (slash == 0) return path.size() > 1 ? "/" : "";
  return std::string(path.substr(0, slash));
}

// "/a/b/" gives "b". Endings that name no entry of their own give nothing, so callers cannot
// mistake ".." for a file name.
std::optional<std::string> last_name(std::string_view path) {
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  const std::size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  return std::string(name);
}

// A bare name such as "a" has no parent in its text, so the answer is false even though it would
// lie in the current folder.
bool parent_is_folder(const std::string& path) {
  const std::string parent = parent_of(path);
  if (parent.empty() || has_nul(parent)) return false;
  struct stat st {};
  return ::stat(parent.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Comparing whole components keeps "/a/bc" out of "/a/b", which a plain prefix test would accept.
// Links and ".." are not resolved and a leading "/" is not compared, so give it two absolute
// paths, best from canonical().
bool is_within(std::string_view inner, std::string_view outer) {
  const auto a = components(inner);
  const auto b = components(outer);
  if (b.size() > a.size()) return false;
  for (std::size_t i = 0; i < b.size(); ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

Result<std::string> canonical(const std::string& path) {
  if (has_nul(path)) return std::unexpected(invalid_input(path));
  // With a null buffer realpath allocates the result, which has to be freed after it is copied. It
  // fails when any component does not exist.
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return std::unexpected(EngineError::io(path, errno));
  std::string out(resolved);
  ::free(resolved);
  return out;
}

namespace {

// The exclusive rename of `from`, named relative to the open folder
// `from_dir` (or the current folder), to `to`.
Result<void> rename_exclusive_at(int from_dir, const std::string& from, const std::string& to) {
  if (has_nul(from)) return std::unexpected(invalid_input(from));
  if (has_nul(to)) return std::unexpected(invalid_input(to));
  if (::renameat2(from_dir, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  const int err = errno;
  // Only these errors can mean that the flag is unsupported. Others, EEXIST among them, are final,
  // and trying again by other means could replace an existing item.
  if (err != EINVAL && err != ENOSYS && err != EOPNOTSUPP) {
    return std::unexpected(EngineError::io(to, err));
  }
  // The file system refuses the flag (or the rename is invalid anyway, which
  // the plain calls below report again).
  struct stat st {};
  if (::fstatat(from_dir, from.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return std::unexpected(EngineError::io(from, errno));
  }
  if (!S_ISDIR(st.st_mode)) {
    // linkat fails with EEXIST if `to` exists, so the check and the creation are one step. With
    // flags 0 a symbolic link is itself linked, not its target. Folders cannot be hard linked and
    // skip this.
    if (::linkat(from_dir, from.c_str(), AT_FDCWD, to.c_str(), 0) == 0) {
      // Both names now refer to the item. If the old one cannot be removed, the new one is taken
      // back, so that a failed rename leaves one name.
      if (::unlinkat(from_dir, from.c_str(), 0) != 0) {
        const int e = errno;
        ::unlink(to.c_str());
        return std::unexpected(EngineError::io(from, e));
      }
      return {};
    }
    if (errno == EEXIST) return std::unexpected(EngineError::io(to, EEXIST));
  }
  // No hard links here (or a folder): a plain rename once nothing is there.
  // Another process could still create `to` in between; nothing better is
  // offered by such a file system.
  struct stat there {};
  if (::lstat(to.c_str(), &there) == 0) return std::unexpected(EngineError::io(to, EEXIST));
  // Only ENOENT shows that the target is free; after any other error it might exist, so the rename
  // is not tried.
  if (errno != ENOENT) return std::unexpected(EngineError::io(to, errno));
  if (::renameat(from_dir, from.c_str(), AT_FDCWD, to.c_str()) != 0) {
    return std::unexpected(EngineError::io(to, errno));
  }
  return {};
}

// `from` is looked up in `from_dir`, but `to` is resolved from the current folder, so a relative
// `to` is not relative to the guard's folder.
Result<void> rename_into_place_at(int from_dir, const std::string& from, const std::string& to,
                                  bool exclusive) {
  if (exclusive) return rename_exclusive_at(from_dir, from, to);
  if (has_nul(from)) return std::unexpected(invalid_input(from));
  if (has_nul(to)) return std::unexpected(invalid_input(to));
  if (::renameat(from_dir, from.c_str(), AT_FDCWD, to.c_str()) != 0) {
    return std::unexpected(EngineError::io(to, errno));
  }
  return {};
}

}  // namespace

Result<void> rename_exclusive(const std::string& from, const std::string& to) {
  return rename_exclusive_at(AT_FDCWD, from, to);
}

Result<void> rename_into_place(const std::string& from, const std::string& to, bool exclusive) {
  return rename_into_place_at(AT_FDCWD, from, to, exclusive);
}

// The guard is const and stays armed. After a successful move its old name is gone from the
// folder, and remove_item_at treats ENOENT as done, so destroying the guard leaves the moved item
// alone.
Result<void> rename_into_place(const TempGuard& temp, const std::string& to, bool exclusive) {
  if (temp.folder() < 0) return std::unexpected(EngineError::io(to, EBADF));
  return rename_into_place_at(temp.folder(), temp.name(), to, exclusive);
}

Result<void> remove_item(const std::string& path) { return remove_item_at(AT_FDCWD, path); }

Result<void> remove_item_at(int folder, const std::string& name) {
  if (has_nul(name)) return std::unexpected(invalid_input(name));
  struct stat st {};
  if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    // Absent counts as success, which lets TempGuard::release run after the item was already moved
    // away.
    if (errno == ENOENT) return {};
    return std::unexpected(EngineError::io(name, errno));
  }
  // Reports success although the folder is still there; use remove_tree for folders.
  if (S_ISDIR(st.st_mode)) return {};
  clear_lock_flags_at(folder, name.c_str(), st);
  if (::unlinkat(folder, name.c_str(), 0) != 0) return std::unexpected(EngineError::io(name, errno));
  return {};
}

Result<void> remove_tree(const std::string& path) {
  auto st = examine(path);
  if (!st) return std::unexpected(std::move(st.error()));
  if (!*st) return {};
  if (!S_ISDIR((*st)->st_mode)) {
    clear_lock_flags_at(AT_FDCWD, path.c_str(), **st);
    if (::unlink(path.c_str()) != 0) return std::unexpected(EngineError::io(path, errno));
    return {};
  }
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::unexpected(EngineError::io(path, errno));
  // Empties the folder through the descriptor, which the call takes over and closes. It also
  // clears the folder's own lock flags, without which the rmdir by path below would be refused.
  if (auto r = empty_folder(fd, path); !r) return r;
  if (::rmdir(path.c_str()) != 0) return std::unexpected(EngineError::io(path, errno));
  return {};
}

Result<void> set_times(const std::string& path, std::optional<std::int64_t> atimeNs,
                       std::int64_t mtimeNs, bool no_follow) {
  return set_times_at(AT_FDCWD, path, atimeNs, mtimeNs, no_follow);
}

Result<void> set_times_at(int folder, const std::string& path, std::optional<std::int64_t> atimeNs,
                          std::int64_t mtimeNs, bool no_follow) {
  if (has_nul(path)) return std::unexpected(invalid_input(path));
  const auto split = [](std::int64_t ns) {
    struct timespec t {};
    std::int64_t sec = ns / 1'000'000'000;
    std::int64_t rem = ns % 1'000'000'000;
    // C++ division rounds toward zero, but tv_nsec must lie in 0 to 999,999,999. For -1 ns, sec is
    // 0 and rem is -1; the correction gives -1 s and 999,999,999 ns.
    if (rem < 0) {
      rem += 1'000'000'000;
      --sec;
    }
    t.tv_sec = static_cast<time_t>(sec);
    t.tv_nsec = static_cast<long>(rem);
    return t;
  };
  struct timespec times[2];
  if (atimeNs) {
    times[0] = split(*atimeNs);
  } else {
    times[0].tv_sec = 0;
    // UTIME_OMIT tells utimensat to leave the access time alone and ignore tv_sec.
    times[0].tv_nsec = UTIME_OMIT;
  }
  times[1] = split(mtimeNs);
  if (::utimensat(folder, path.c_str(), times, no_follow ? AT_SYMLINK_NOFOLLOW : 0) != 0) {
    return std::unexpected(EngineError::io(path, errno));
  }
  return {};
}

namespace {

// NFC, then full lower-casing, of the valid runs of a name; the bytes of a
// name that is not UTF-8 beyond them are kept.
std::string lowered(std::string_view name) {
  return detail::map_valid_runs(
      name, [](std::string_view run) { return detail::lower_text(detail::to_nfc(run)); });
}

}  // namespace

// Both sides go through the same folding, so "/x/Foo.TXT" matches "foo.txt", and a composed accent
// matches its decomposed form. A path without a usable last name matches nothing.
bool same_name_ignoring_case(const std::string& path, std::string_view name) {
  const auto own = last_name(path);
  if (!own) return false;
  return lowered(*own) == lowered(name);
}

// Also gives 0 when the item is missing or cannot be opened, so 0 does not prove that it is
// unlocked.
int lock_flags(const std::string& path) {
  if (has_nul(path)) return 0;
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return 0;
  if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return 0;
  // The type check above comes first because opening a device or a pipe could have effects.
  const Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (fd.get() < 0) return 0;
  int flags = 0;
  if (::ioctl(fd.get(), FS_IOC_GETFLAGS, &flags) != 0) return 0;
  return flags & kLockMask;
}

Result<void> add_lock_flags(const std::string& path, int flags) {
  // Masks off whatever is not a lock flag. The value lock_flags returned earlier can be passed in
  // directly, and 0 returns without touching the disk.
  flags &= kLockMask;
  if (flags == 0) return {};
  if (has_nul(path)) return std::unexpected(invalid_input(path));
  const Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (fd.get() < 0) return std::unexpected(EngineError::io(path, errno));
  int current = 0;
  if (::ioctl(fd.get(), FS_IOC_GETFLAGS, &current) != 0) {
    return std::unexpected(EngineError::io(path, errno));
  }
  // FS_IOC_SETFLAGS replaces the whole set, so the new flags are added to those just read.
  current |= flags;
  if (::ioctl(fd.get(), FS_IOC_SETFLAGS, &current) != 0) {
    return std::unexpected(EngineError::io(path, errno));
  }
  return {};
}

// Call this after `created` has been filled: adding entries to a folder renews its modification
// time and would undo the times set here.
Result<void> copy_folder_meta(const std::string& source, const std::string& created) {
  if (has_nul(source)) return std::unexpected(invalid_input(source));
  if (has_nul(created)) return std::unexpected(invalid_input(created));
  struct stat st {};
  if (::stat(source.c_str(), &st) != 0) return std::unexpected(EngineError::io(source, errno));
  {
    const Fd from(::open(source.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const Fd to(::open(created.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    // If either folder cannot be opened, for instance a source without read permission, owner and
    // attributes are skipped, while mode and times are still applied by path.
    if (from.get() >= 0 && to.get() >= 0) {
      (void)::fchown(to.get(), st.st_uid, st.st_gid);
      copy_xattrs(from.get(), to.get());
    }
  }
  // Follows the attributes because an access-control list among them can change the mode bits too.
  if (::chmod(created.c_str(), st.st_mode & 07777) != 0) {
    return std::unexpected(EngineError::io(created, errno));
  }
  const auto ns = [](const struct timespec& t) {
    return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
  };
  return set_times(created, ns(st.st_atim), ns(st.st_mtim), false);
}

TempGuard::~TempGuard() { release(); }

// Leaves `other` with no folder and no name. A moved-from optional would still count as set, hence
// the explicit nullopt.
TempGuard::TempGuard(TempGuard&& other) noexcept
    : folder_(std::exchange(other.folder_, -1)),
      parent_(std::move(other.parent_)),
      name_(std::exchange(other.name_, std::nullopt)) {}

TempGuard& TempGuard::operator=(TempGuard&& other) noexcept {
  if (this != &other) {
    // Removes the item this guard still holds and closes its folder before taking over the
    // other's; the self-check keeps a guard from releasing its own item.
    release();
    folder_ = std::exchange(other.folder_, -1);
    parent_ = std::move(other.parent_);
    name_ = std::exchange(other.name_, std::nullopt);
  }
  return *this;
}

// The item goes before the folder is closed, since it is found through that descriptor. Both
// fields end up empty, so a second call does nothing. A failed removal is ignored, as a destructor
// has no one to tell.
void TempGuard::release() {
  if (folder_ >= 0 && name_) (void)remove_item_at(folder_, *name_);
  name_.reset();
  if (folder_ >= 0) ::close(folder_);
  folder_ = -1;
}

Result<TempGuard> TempGuard::in_folder(const std::string& parent) {
  const std::string folder = parent.empty() ? std::string(".") : parent;
  if (has_nul(folder)) return std::unexpected(invalid_input(folder));
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(EngineError::io(folder, errno));
  TempGuard guard;
  guard.folder_ = fd;
  guard.parent_ = folder;
  return guard;
}

std::string TempGuard::fresh_name() const {
  const std::string path = temp_name(parent_);
  // temp_name puts a "/" before the name, so rfind finds one.
  return path.substr(path.rfind('/') + 1);
}

std::string TempGuard::path_of(const std::string& name) const {
  return parent_.ends_with('/') ? parent_ + name : parent_ + "/" + name;
}

std::string TempGuard::path() const { return name_ ? path_of(*name_) : std::string(); }

Result<TempCopy> copy_to_temp(const std::string& source, const std::string& parent,
                              const CopyProgress& progress) {
  if (has_nul(source)) return std::unexpected(invalid_input(source));
  // O_NONBLOCK keeps the open from waiting on a pipe without a writer; the regular-file check can
  // only follow once the file is open.
  const Fd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (in.get() < 0) return std::unexpected(EngineError::io(source, errno));
  struct stat st {};
  if (::fstat(in.get(), &st) != 0) return std::unexpected(EngineError::io(source, errno));
  if (!S_ISREG(st.st_mode)) return std::unexpected(EngineError::io(source, EINVAL));

  text::remove_stale_temps_once(parent.empty() ? std::string(".") : parent, is_temp_name);
  auto guard = TempGuard::in_folder(parent);
  if (!guard) return std::unexpected(std::move(guard.error()));
  for (int attempt = 0; attempt < kTempAttempts; ++attempt) {
    std::string name = guard->fresh_name();
    // O_EXCL guarantees a new file, so an existing one is never overwritten. Mode 0600 keeps other
    // users out until the final mode is set.
    Fd out(::openat(guard->folder(), name.c_str(),
                    O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (out.get() < 0) {
      if (errno == EEXIST) continue;
      return std::unexpected(EngineError::io(guard->path_of(name), errno));
    }
    // Held from here until it is in place: a sweep never takes it for one
    // left by a process that died.
    while (::flock(out.get(), LOCK_EX) != 0 && errno == EINTR) {
    }
    // Before the lock, another process's sweep may have taken the new file
    // for a stale one and removed it.
    struct stat own {};
    if (::fstat(out.get(), &own) == 0 && own.st_nlink == 0) continue;
    // Armed only once the file is known to be ours and still linked. From here each early return
    // closes `out` first, and the guard then removes the file.
    guard->arm(std::move(name));
    const std::string path = guard->path();
    auto data =
        copy_data(in.get(), out.get(), static_cast<std::uint64_t>(st.st_size), progress, path);
    if (!data) return std::unexpected(std::move(data.error()));
    if (*data == DataResult::cancelled) return std::unexpected(EngineError::cancelled());
    // Owner first (it clears set-id bits), then attributes, then the mode.
    (void)::fchown(out.get(), st.st_uid, st.st_gid);
    copy_xattrs(in.get(), out.get());
    if (::fchmod(out.get(), st.st_mode & 07777) != 0) {
      return std::unexpected(EngineError::io(path, errno));
    }
    // The path was taken before the guard is moved from. Descriptor and lock pass to the caller,
    // and closing the descriptor gives up the lock.
    return TempCopy{path, out.release(), std::move(*guard)};
  }
  return std::unexpected(EngineError::io(parent.empty() ? std::string(".") : parent, EEXIST));
}

}  // namespace tarvel_core::folder::actions::fsops
