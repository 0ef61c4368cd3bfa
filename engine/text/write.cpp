#include "engine/text/write.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <random>
#include <set>
#include <system_error>
#include <utility>
#include <vector>

#include "engine/text/internal/write_internal.h"

namespace tarvel_core::text {

namespace {

constexpr std::string_view kSuffixAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::size_t kSuffixLength = 6;

// The access ACL a new file may inherit from its folder's default ACL.
constexpr const char* kAccessAclName = "system.posix_acl_access";

// A path with a NUL byte cannot be handed to the system: the C string would
// name a different, shorter path.
bool has_nul(std::string_view path) { return path.find('\0') != std::string_view::npos; }

// The name under which the system shows the file behind a descriptor;
// linking it (following it) gives an unnamed file a name.
std::string descriptor_path(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// Marks a temporary file as live for as long as the descriptor stays open.
// A file system without such locks takes none; nothing is ever found stale
// there either, since the cleaner's lock fails too.
void hold(int fd) {
  while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
  }
}

bool is_temp_name(std::string_view name) {
  if (name.size() != kSaveTempPrefix.size() + kSuffixLength || !name.starts_with(kSaveTempPrefix)) {
    return false;
  }
  return std::ranges::all_of(name.substr(kSaveTempPrefix.size()), [](char c) {
    return kSuffixAlphabet.find(c) != std::string_view::npos;
  });
}

// Removes one temporary file of the folder `dir` when nobody holds it: the
// lock is taken on the very file the name still leads to.
void remove_if_stale(int dir, const std::string& name) {
  struct stat seen {};
  if (::fstatat(dir, name.c_str(), &seen, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(seen.st_mode) ||
      seen.st_uid != ::geteuid()) {
    return;
  }
  const int fd = ::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return;
  struct stat held {};
  struct stat now {};
  if (::fstat(fd, &held) == 0 && held.st_dev == seen.st_dev && held.st_ino == seen.st_ino &&
      ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
      ::fstatat(dir, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_dev == held.st_dev &&
      now.st_ino == held.st_ino) {
    (void)::unlinkat(dir, name.c_str(), 0);
  }
  ::close(fd);
}

int write_all_fd(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

// The folder that will hold the target's entry, without "." components where
// the path has no folder part.
std::string parent_of(const std::string& path) {
  const std::filesystem::path parent = std::filesystem::path(path).parent_path();
  return parent.empty() ? std::string(".") : parent.string();
}

// The absolute folder for the temporary file of `target`.
Result<std::string> save_folder(const std::string& target) {
  const std::filesystem::path parent = std::filesystem::path(target).parent_path();
  if (parent.is_absolute()) return parent.string();
  std::error_code ec;
  std::filesystem::path cwd = std::filesystem::current_path(ec);
  if (ec) return std::unexpected(EngineError::io(parent_of(target), ec.value()));
  if (parent.empty() || parent == ".") return cwd.string();
  return (cwd / parent).string();
}

// Makes the new directory entry durable. The content is already synced and
// the rename has happened, so a folder that refuses to sync (some file
// systems do) does not turn the completed save into a failure.
void sync_folder_of(const std::string& target) {
  const int dir = ::open(parent_of(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return;
  (void)::fsync(dir);
  ::close(dir);
}

std::vector<std::string> split_names(const std::vector<char>& list) {
  std::vector<std::string> names;
  std::size_t start = 0;
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (list[i] == '\0') {
      if (i > start) names.emplace_back(list.data() + start, i - start);
      start = i + 1;
    }
  }
  return names;
}

// Names of the extended attributes of `path` (links followed) or of `fd`.
std::vector<std::string> xattr_names(const char* path, int fd) {
  std::vector<char> list;
  for (int tries = 0; tries < 8; ++tries) {
    const ssize_t need = path ? ::listxattr(path, nullptr, 0) : ::flistxattr(fd, nullptr, 0);
    if (need <= 0) return {};
    list.resize(static_cast<std::size_t>(need));
    const ssize_t got = path ? ::listxattr(path, list.data(), list.size())
                             : ::flistxattr(fd, list.data(), list.size());
    if (got >= 0) {
      list.resize(static_cast<std::size_t>(got));
      return split_names(list);
    }
    if (errno != ERANGE) return {};  // ERANGE: the list grew meanwhile
  }
  return {};
}

std::optional<std::vector<char>> xattr_value(const char* path, const std::string& name) {
  std::vector<char> value;
  for (int tries = 0; tries < 8; ++tries) {
    const ssize_t need = ::getxattr(path, name.c_str(), nullptr, 0);
    if (need < 0) return std::nullopt;
    value.resize(static_cast<std::size_t>(need));
    const ssize_t got = ::getxattr(path, name.c_str(), value.data(), value.size());
    if (got >= 0) {
      value.resize(static_cast<std::size_t>(got));
      return value;
    }
    if (errno != ERANGE) return std::nullopt;
  }
  return std::nullopt;
}

// Gives the temporary file the target's extended attributes, POSIX
// access-control lists among them. Each attribute is best effort: some are
// reserved to the system or to privileged processes, and a save must not
// fail over them.
void copy_xattrs(const std::string& target, int temp_fd) {
  const std::vector<std::string> names = xattr_names(target.c_str(), -1);
  bool target_has_acl = false;
  for (const std::string& name : names) {
    if (name == kAccessAclName) target_has_acl = true;
    const auto value = xattr_value(target.c_str(), name);
    if (!value) continue;
    (void)::fsetxattr(temp_fd, name.c_str(), value->data(), value->size(), 0);
  }
  // An access ACL inherited from the folder's default ACL would give the new
  // file access rules the target did not have.
  if (!target_has_acl) (void)::fremovexattr(temp_fd, kAccessAclName);
}

// Keeps the target's owner and group where the process may set them: any
// owner as a privileged process, otherwise at least a group it belongs to.
void copy_owner(const struct stat& target_meta, int temp_fd) {
  struct stat own {};
  if (::fstat(temp_fd, &own) != 0) return;
  if (own.st_uid == target_meta.st_uid && own.st_gid == target_meta.st_gid) return;
  if (::fchown(temp_fd, target_meta.st_uid, target_meta.st_gid) == 0) return;
  if (own.st_gid != target_meta.st_gid)
    (void)::fchown(temp_fd, static_cast<uid_t>(-1), target_meta.st_gid);
}

// The folders this process has already rid of stale temporary files, with
// the kind of name swept. A folder is listed once per process: a save into
// a folder of 100,000 files must not read them all every time. One mutex
// guards the set; writers run on any thread.
struct CleanedFolders {
  std::mutex mutex;
  std::set<std::pair<std::string, TempNameTest>> folders;
};

CleanedFolders& cleaned_folders() {
  static CleanedFolders cleaned;
  return cleaned;
}

void sweep(const std::string& folder, TempNameTest is_temp);

void clean_once(const std::string& folder, TempNameTest is_temp) {
  CleanedFolders& cleaned = cleaned_folders();
  {
    std::lock_guard guard(cleaned.mutex);
    if (!cleaned.folders.emplace(folder, is_temp).second) return;
  }
  sweep(folder, is_temp);
}

// A named temporary file of ours that did not reach its place may have
// stayed (its removal can fail too): its folder is looked at again.
void forget_cleaned(const std::string& folder) {
  CleanedFolders& cleaned = cleaned_folders();
  std::lock_guard guard(cleaned.mutex);
  cleaned.folders.erase({folder, is_temp_name});
}

// Tries fresh ".tarvel-save-" names in `folder` until `take` claims one
// (returns 0); a name in use or an interrupted call is retried with another
// name, up to kMaxTempAttempts. The claimed path, or the error number that
// stopped the attempts (EEXIST when every name tried was in use).
std::expected<std::string, int> claim_temp_name(const std::string& folder,
                                                const internal::SuffixSource& suffix,
                                                const std::function<int(const std::string&)>& take) {
  const std::string stem =
      (folder.ends_with('/') ? folder : folder + "/") + std::string(kSaveTempPrefix);
  for (unsigned attempt = 0; attempt < internal::kMaxTempAttempts; ++attempt) {
    std::string path = stem + suffix(attempt);
    const int err = take(path);
    if (err == 0) return path;
    if (err != EEXIST && err != EADDRINUSE && err != EINTR) return std::unexpected(err);
  }
  return std::unexpected(EEXIST);
}

// The metadata of the temporary file just before its move into place.
// Errors are `Io` naming the target; the temporary file is then removed.
Result<struct stat> before_move(SaveTempFile& temp, const std::string& target) {
  struct stat before {};
  if (::fstat(temp.fd(), &before) != 0) {
    const int err = errno;
    temp.discard();
    return std::unexpected(EngineError::io(target, err));
  }
  return before;
}

// The stamp of the file as this save placed it, read from its descriptor
// right after the move and before the slow folder sync: another program may
// write to the target as soon as it is there, and a stamp read later by path
// would take that change for ours and hide it. Size and modification time
// come from before the move (a change since shows as a difference); the
// change time from after it, since a move may set it.
FileStamp placed_stamp(int fd, const struct stat& before) {
  struct stat after {};
  if (::fstat(fd, &after) != 0) return current_stamp(before);
  FileStamp placed = current_stamp(after);
  const FileStamp written = current_stamp(before);
  placed.size = written.size;
  placed.mtimeNs = written.mtimeNs;
  return placed;
}

std::uint64_t seed_from_entropy() {
  std::uint64_t seed = 0;
  if (::getrandom(&seed, sizeof seed, 0) == static_cast<ssize_t>(sizeof seed)) return seed;
  std::random_device device;
  return (static_cast<std::uint64_t>(device()) << 32) ^ device();
}

}  // namespace

// ---- SaveTempFile ----------------------------------------------------------

SaveTempFile::SaveTempFile(int fd, std::string path, std::string folder, std::string target)
    : fd_(fd),
      path_(std::move(path)),
      folder_(std::move(folder)),
      target_(std::move(target)),
      synced_(false) {}  // even an empty file's entry is not on stable storage yet

SaveTempFile::SaveTempFile(SaveTempFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      path_(std::exchange(other.path_, {})),
      folder_(std::move(other.folder_)),
      target_(std::move(other.target_)),
      buffer_(std::move(other.buffer_)),
      synced_(std::exchange(other.synced_, true)) {}

SaveTempFile& SaveTempFile::operator=(SaveTempFile&& other) noexcept {
  if (this != &other) {
    discard();
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::exchange(other.path_, {});
    folder_ = std::move(other.folder_);
    target_ = std::move(other.target_);
    buffer_ = std::move(other.buffer_);
    synced_ = std::exchange(other.synced_, true);
  }
  return *this;
}

SaveTempFile::~SaveTempFile() { discard(); }

Result<SaveTempFile> SaveTempFile::create_for(const std::string& target) {
  // A save killed before its move into place left its temporary file;
  // the next process to save into the folder is where it is noticed.
  if (auto folder = save_folder(target); folder && !has_nul(*folder)) {
    clean_once(*folder, is_temp_name);
  }
  return internal::SaveTempAccess::create(target, internal::random_suffix,
                                          internal::TempName::unnamedWherePossible);
}

int SaveTempFile::link_name() {
  const std::string source = descriptor_path(fd_);
  auto named = claim_temp_name(folder_, internal::random_suffix, [&](const std::string& path) {
    return ::linkat(AT_FDCWD, source.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0 ? 0
                                                                                              : errno;
  });
  if (!named) return named.error();
  path_ = std::move(*named);
  return 0;
}

void SaveTempFile::discard() {
  if (!path_.empty()) {
    (void)::unlink(path_.c_str());
    forget_cleaned(folder_);
  }
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  path_.clear();
  buffer_.clear();
  synced_ = true;
}

void SaveTempFile::release() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  path_.clear();
  buffer_.clear();
  synced_ = true;
}

EngineError SaveTempFile::fail(int err) {
  discard();
  return EngineError::io(target_, err);
}

Result<void> SaveTempFile::flush_buffer() {
  if (buffer_.empty()) return {};
  const int err = write_all_fd(fd_, buffer_);
  buffer_.clear();
  if (err != 0) return std::unexpected(fail(err));
  return {};
}

Result<void> SaveTempFile::write(std::string_view bytes) {
  if (fd_ < 0) return std::unexpected(EngineError::io(target_, EBADF));
  if (bytes.empty()) return {};
  synced_ = false;
  if (buffer_.size() + bytes.size() > kSaveBufferSize) {
    if (auto flushed = flush_buffer(); !flushed) return flushed;
  }
  if (bytes.size() >= kSaveBufferSize) {
    if (const int err = write_all_fd(fd_, bytes); err != 0) return std::unexpected(fail(err));
    return {};
  }
  if (buffer_.capacity() < kSaveBufferSize) buffer_.reserve(kSaveBufferSize);
  buffer_.append(bytes);
  return {};
}

Result<void> SaveTempFile::sync() {
  if (fd_ < 0) return std::unexpected(EngineError::io(target_, EBADF));
  if (synced_) return {};
  if (auto flushed = flush_buffer(); !flushed) return flushed;
  while (::fsync(fd_) != 0) {
    if (errno != EINTR) return std::unexpected(fail(errno));
  }
  synced_ = true;
  return {};
}

// ---- internal seams --------------------------------------------------------

namespace internal {

std::string random_suffix(unsigned attempt) {
  thread_local std::mt19937_64 generator{seed_from_entropy()};
  if (attempt == 3) generator.seed(seed_from_entropy());
  std::uniform_int_distribution<std::size_t> pick(0, kSuffixAlphabet.size() - 1);
  std::string suffix(kSuffixLength, ' ');
  for (char& c : suffix) c = kSuffixAlphabet[pick(generator)];
  return suffix;
}

Result<SaveTempFile> SaveTempAccess::create(const std::string& target, const SuffixSource& suffix,
                                            TempName name) {
  auto folder = save_folder(target);
  if (!folder) return std::unexpected(folder.error());
  if (has_nul(*folder)) return std::unexpected(EngineError::io(*folder, EINVAL));
  if (name == TempName::unnamedWherePossible) {
    // Any refusal (a file system without unnamed files, an old kernel, no
    // /proc to link it through) falls back to a named file, whose errors
    // are the ones reported.
    const int fd = ::open(folder->c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
    if (fd >= 0) {
      if (::access(descriptor_path(fd).c_str(), F_OK) == 0) {
        hold(fd);
        return SaveTempFile(fd, std::string(), std::move(*folder), target);
      }
      ::close(fd);
    }
  }
  int fd = -1;
  auto named = claim_temp_name(*folder, suffix, [&fd](const std::string& path) {
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return errno;
    hold(fd);
    // Before the lock, another save's cleaner may have taken the new file
    // for a stale one and removed it: another name is tried.
    struct stat own {};
    if (::fstat(fd, &own) == 0 && own.st_nlink == 0) {
      ::close(fd);
      fd = -1;
      return EEXIST;
    }
    return 0;
  });
  if (named) return SaveTempFile(fd, std::move(*named), std::move(*folder), target);
  if (named.error() == EEXIST) {
    return std::unexpected(EngineError::io_kind(*folder, "too many temporary files exist"));
  }
  return std::unexpected(EngineError::io(*folder, named.error()));
}

Result<FileStamp> persist_by_link(SaveTempFile temp, const std::string& target) {
  if (!temp.is_open()) return std::unexpected(EngineError::io(target, EBADF));
  if (auto synced = temp.sync(); !synced)
    return std::unexpected(EngineError::io(target, synced.error().os_code));
  const auto before = before_move(temp, target);
  if (!before) return std::unexpected(before.error());
  const bool unnamed = temp.is_unnamed();
  const std::string source = unnamed ? descriptor_path(temp.fd()) : temp.path();
  if (::linkat(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(),
               unnamed ? AT_SYMLINK_FOLLOW : 0) != 0) {
    const int err = errno;
    temp.discard();
    return std::unexpected(EngineError::io(target, err));
  }
  const FileStamp placed = placed_stamp(temp.fd(), *before);
  // The content now lives under both names; dropping the temporary one
  // completes the move.
  if (!unnamed) (void)::unlink(temp.path().c_str());
  SaveTempAccess::release(temp);
  sync_folder_of(target);
  return placed;
}

Result<FileStamp> write_atomic(const std::string& path, std::string_view bytes,
                               const std::optional<FileStamp>& expected, const WriteHooks& hooks,
                               WriteMode mode) {
  if (has_nul(path)) return std::unexpected(EngineError::io(path, EINVAL));
  const bool create_only = mode == WriteMode::createOnly;
  // Replacing the directory entry at a link would turn the link into a
  // regular file and leave its target stale; the save goes to the target.
  // A name found free is not resolved: a link there now is another
  // program's, and nothing is written through it.
  auto resolved = create_only ? Result<std::string>(path) : resolve_symlink(path);
  if (!resolved) return std::unexpected(resolved.error());
  const std::string& target = *resolved;

  struct stat meta {};
  bool exists = true;
  if ((create_only ? ::lstat(target.c_str(), &meta) : ::stat(target.c_str(), &meta)) != 0) {
    if (errno != ENOENT) return std::unexpected(EngineError::io(target, errno));
    exists = false;
  }
  if (exists && create_only) return std::unexpected(EngineError::modified_on_disk(target));
  if (exists) {
    if (expected && current_stamp(meta) != *expected) {
      return std::unexpected(EngineError::modified_on_disk(target));
    }
    if (::access(target.c_str(), W_OK) != 0)
      return std::unexpected(EngineError::io(target, EACCES));
    if (S_ISDIR(meta.st_mode)) return std::unexpected(EngineError::io(target, EISDIR));
  }

  auto temp = SaveTempFile::create_for(target);
  if (!temp) return std::unexpected(temp.error());
  if (auto written = temp->write(bytes); !written) return std::unexpected(written.error());
  if (auto synced = temp->sync(); !synced) return std::unexpected(synced.error());
  if (hooks.after_content_synced) hooks.after_content_synced();

  // Narrows the window in which another program's change would be lost; it
  // cannot close it, since nothing locks the target against other writers.
  if (exists && expected && stamp_changed(target, *expected)) {
    temp->discard();
    return std::unexpected(EngineError::modified_on_disk(target));
  }
  auto placed = exists ? replace_existing(std::move(*temp), target, meta)
                       : persist_new(std::move(*temp), target);
  // The name was free at the first look; a file another program put there
  // since is a change on disk when the caller told what it expects there.
  if (!placed && !exists && (create_only || expected) && placed.error().kind == ErrorCase::Io &&
      placed.error().os_code == EEXIST) {
    return std::unexpected(EngineError::modified_on_disk(target));
  }
  if (placed && hooks.after_moved) hooks.after_moved();
  return placed;
}

Result<bool> files_equal(const std::string& a, const std::string& b, std::span<char> buffer_a,
                         std::span<char> buffer_b, const std::function<bool()>& stop,
                         std::uint64_t overrun_limit) {
  auto fa = open_with_metadata(a);
  if (!fa) return std::unexpected(fa.error());
  auto fb = open_with_metadata(b);
  if (!fb) return std::unexpected(fb.error());
  if (fa->size() != fb->size()) return false;
  ::posix_fadvise(fa->fd(), 0, 0, POSIX_FADV_SEQUENTIAL);
  ::posix_fadvise(fb->fd(), 0, 0, POSIX_FADV_SEQUENTIAL);

  // Equal sizes bound how much a regular file yields; only files that keep
  // producing bytes beyond what they reported (devices, growing files) can
  // reach the allowance.
  std::uint64_t allowance = 0;
  if (__builtin_add_overflow(fa->size(), overrun_limit, &allowance)) {
    allowance = UINT64_MAX;
  }
  const std::size_t chunk = std::min(buffer_a.size(), buffer_b.size());
  buffer_a = buffer_a.first(chunk);
  buffer_b = buffer_b.first(chunk);
  std::uint64_t total = 0;
  for (;;) {
    if (stop && stop()) return std::unexpected(EngineError::cancelled());
    const auto na = read_full(fa->fd(), buffer_a);
    if (!na) return std::unexpected(EngineError::io(a, na.error()));
    const auto nb = read_full(fb->fd(), buffer_b);
    if (!nb) return std::unexpected(EngineError::io(b, nb.error()));
    if (*na != *nb) return false;
    if (std::memcmp(buffer_a.data(), buffer_b.data(), *na) != 0) return false;
    if (*na < chunk) return true;
    total += *na;
    if (total > allowance) return std::unexpected(EngineError::too_large(total, overrun_limit));
  }
}

Result<bool> files_equal(const std::string& a, const std::string& b, std::uint64_t overrun_limit) {
  std::vector<char> buf_a(kCompareChunkSize);
  std::vector<char> buf_b(kCompareChunkSize);
  return files_equal(a, b, buf_a, buf_b, {}, overrun_limit);
}

}  // namespace internal

// ---- public functions ------------------------------------------------------

Result<FileStamp> write_atomic(const std::string& path, std::string_view bytes,
                               const std::optional<FileStamp>& expected, WriteMode mode) {
  return internal::write_atomic(path, bytes, expected, {}, mode);
}

Result<FileStamp> persist_new(SaveTempFile temp, const std::string& target) {
  if (!temp.is_open()) return std::unexpected(EngineError::io(target, EBADF));
  if (has_nul(target)) {
    temp.discard();
    return std::unexpected(EngineError::io(target, EINVAL));
  }
  if (auto synced = temp.sync(); !synced)
    return std::unexpected(EngineError::io(target, synced.error().os_code));
  // Linking is the exclusive move of a file without a name.
  if (temp.is_unnamed()) return internal::persist_by_link(std::move(temp), target);
  const auto before = before_move(temp, target);
  if (!before) return std::unexpected(before.error());
  if (::renameat2(AT_FDCWD, temp.path().c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
    const FileStamp placed = placed_stamp(temp.fd(), *before);
    internal::SaveTempAccess::release(temp);
    sync_folder_of(target);
    return placed;
  }
  const int err = errno;
  // Kernels or file systems without an exclusive rename.
  if (err == EINVAL || err == ENOSYS || err == EOPNOTSUPP) {
    return internal::persist_by_link(std::move(temp), target);
  }
  temp.discard();
  return std::unexpected(EngineError::io(target, err));
}

Result<FileStamp> replace_existing(SaveTempFile temp, const std::string& target,
                                   const struct stat& target_meta) {
  if (!temp.is_open()) return std::unexpected(EngineError::io(target, EBADF));
  if (has_nul(target)) {
    temp.discard();
    return std::unexpected(EngineError::io(target, EINVAL));
  }
  if (auto synced = temp.sync(); !synced)
    return std::unexpected(EngineError::io(target, synced.error().os_code));
  // The owner goes first: changing it clears the set-user-ID and
  // set-group-ID bits, which the mode then restores.
  copy_owner(target_meta, temp.fd());
  if (::fchmod(temp.fd(), target_meta.st_mode & 07777) != 0) {
    const int err = errno;
    temp.discard();
    return std::unexpected(EngineError::io(target, err));
  }
  copy_xattrs(target, temp.fd());
  // Only a name can be renamed over the target. The name exists for the
  // moment of the rename, held by this descriptor's lock all the while.
  if (temp.is_unnamed()) {
    if (const int err = internal::SaveTempAccess::link_name(temp); err != 0) {
      temp.discard();
      return std::unexpected(EngineError::io(target, err));
    }
  }
  const auto before = before_move(temp, target);
  if (!before) return std::unexpected(before.error());
  if (::rename(temp.path().c_str(), target.c_str()) != 0) {
    const int err = errno;
    temp.discard();
    return std::unexpected(EngineError::io(target, err));
  }
  const FileStamp placed = placed_stamp(temp.fd(), *before);
  internal::SaveTempAccess::release(temp);
  sync_folder_of(target);
  return placed;
}

Result<std::string> resolve_symlink(const std::string& path) {
  struct stat own {};
  if (has_nul(path) || ::lstat(path.c_str(), &own) != 0 || !S_ISLNK(own.st_mode)) return path;
  char* real = ::realpath(path.c_str(), nullptr);
  if (real == nullptr) return std::unexpected(EngineError::io(path, errno));
  std::string resolved(real);
  std::free(real);
  return resolved;
}

void remove_stale_temps(const std::string& folder) { sweep(folder, is_temp_name); }

void remove_stale_temps_once(const std::string& folder, TempNameTest is_temp) {
  if (!has_nul(folder)) clean_once(folder, is_temp);
}

void remove_temp_if_stale(int folder_fd, const std::string& name) {
  if (folder_fd >= 0 && !has_nul(name)) remove_if_stale(folder_fd, name);
}

namespace {

void sweep(const std::string& folder, TempNameTest is_temp) {
  if (has_nul(folder)) return;
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return;
  DIR* listing = ::fdopendir(dir);
  if (listing == nullptr) {
    ::close(dir);
    return;
  }
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(listing)) {
    if (is_temp(entry->d_name)) names.emplace_back(entry->d_name);
  }
  for (const std::string& name : names) remove_if_stale(dir, name);
  ::closedir(listing);
}

}  // namespace

bool stamp_changed(const std::string& path, const FileStamp& expected) {
  if (has_nul(path)) return true;
  const auto now = stamp(path);
  return !now || *now != expected;
}

bool is_writable(const std::string& path) {
  return !has_nul(path) && ::access(path.c_str(), W_OK) == 0;
}

// ---- byte comparison -------------------------------------------------------

SizedFile::SizedFile(SizedFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), size_(other.size_) {}

SizedFile& SizedFile::operator=(SizedFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    size_ = other.size_;
  }
  return *this;
}

SizedFile::~SizedFile() {
  if (fd_ >= 0) ::close(fd_);
}

Result<SizedFile> open_with_metadata(const std::string& path) {
  if (has_nul(path)) return std::unexpected(EngineError::io(path, EINVAL));
  // Without O_NONBLOCK, opening a FIFO waits for a writer that may never come.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::unexpected(EngineError::io(path, errno));
  struct stat meta {};
  const int flags = ::fcntl(fd, F_GETFL);
  if (::fstat(fd, &meta) != 0 || flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    const int err = errno;
    ::close(fd);
    return std::unexpected(EngineError::io(path, err));
  }
  return SizedFile(fd, static_cast<std::uint64_t>(meta.st_size));
}

std::expected<std::size_t, int> read_full(int fd, std::span<char> buffer) {
  std::size_t placed = 0;
  while (placed < buffer.size()) {
    const ssize_t n = ::read(fd, buffer.data() + placed, buffer.size() - placed);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    placed += static_cast<std::size_t>(n);
  }
  return placed;
}

Result<bool> files_equal(const std::string& a, const std::string& b) {
  return internal::files_equal(a, b, kCompareOverrunLimit);
}

Result<bool> files_equal(const std::string& a, const std::string& b, std::span<char> buffer_a,
                         std::span<char> buffer_b, const std::function<bool()>& stop) {
  return internal::files_equal(a, b, buffer_a, buffer_b, stop, kCompareOverrunLimit);
}

}  // namespace tarvel_core::text
