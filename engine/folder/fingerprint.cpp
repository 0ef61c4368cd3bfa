/*
 * Flattens a folder tree into a list of entries, sorts the list and feeds it to a streaming XXH3
 * hash. The sort makes the result repeatable, because a folder listing arrives in no promised
 * order. collect goes down recursively through open descriptors and appends to one shared vector;
 * folder_fingerprint checks the root, starts the walk and hashes afterwards. A failure in the walk
 * ends it, so no hash comes from a partial list.
 */
#include "engine/folder/fingerprint.h"

#include <algorithm>
#include <cerrno>
#include <limits>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <xxhash.h>

namespace tarvel_core::folder::actions {

namespace {

struct FingerprintEntry {
  std::string relPath;  // components joined by "/"
  std::uint32_t typeBits = 0;
  std::uint64_t size = 0;
  std::int64_t mtimeNs = 0;
};

// Saturates instead of overflowing: 2 s and 5 ns give 2,000,000,005, while 9,300,000,000 s would
// pass the 64-bit limit of about 9.22e18 and gives max, which the addition below then keeps.
std::int64_t time_ns(const struct timespec& t) {
  constexpr std::int64_t max = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t min = std::numeric_limits<std::int64_t>::min();
  std::int64_t scaled;
  if (__builtin_mul_overflow(static_cast<std::int64_t>(t.tv_sec), std::int64_t{1'000'000'000},
                             &scaled)) {
    scaled = t.tv_sec < 0 ? min : max;
  }
  std::int64_t total;
  if (__builtin_add_overflow(scaled, static_cast<std::int64_t>(t.tv_nsec), &total)) {
    total = t.tv_nsec < 0 ? min : max;
  }
  return total;
}

// Relative paths component by component, each component as bytes, a path
// that is a prefix of the other first. Names hold neither "/" nor NUL, so
// this is byte order with "/" ranked below every other byte.
bool path_before(std::string_view a, std::string_view b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    // The shift by one frees rank 0 for "/": "a/b" sorts before "a-b", although "-" is the smaller
    // byte. The unsigned cast ranks bytes above 0x7F last.
    const auto rank = [](char c) -> unsigned { return c == '/' ? 0u : static_cast<unsigned char>(c) + 1u; };
    const unsigned x = rank(a[i]), y = rank(b[i]);
    if (x != y) return x < y;
  }
  return a.size() < b.size();
}

// Lists the folder open as `fd` (taking ownership) into `out`, recursively.
Result<void> collect(int fd, const std::string& path, const std::string& rel,
                     std::vector<FingerprintEntry>& out) {
  // On success the stream owns `fd` and closedir closes it; on failure it is still ours to close.
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    const int err = errno;
    ::close(fd);
    return std::unexpected(EngineError::io(path, err));
  }
  // Descent waits until the listing is complete. `dir` stays open for openat meanwhile, so each
  // level of depth holds one descriptor.
  std::vector<std::pair<std::string, std::string>> subfolders;  // name, relative path
  for (;;) {
    // readdir returns null both at the end and on error; only an errno cleared beforehand tells
    // them apart.
    errno = 0;
    const dirent* de = ::readdir(dir);
    if (de == nullptr) {
      const int err = errno;
      if (err != 0) {
        ::closedir(dir);
        return std::unexpected(EngineError::io(path, err));
      }
      break;
    }
    const std::string_view name(de->d_name);
    if (name == "." || name == "..") continue;
    struct stat st {};
    if (::fstatat(::dirfd(dir), de->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      const int err = errno;
      ::closedir(dir);
      return std::unexpected(EngineError::io(path + "/" + std::string(name), err));
    }
    FingerprintEntry e;
    e.relPath = rel.empty() ? std::string(name) : rel + "/" + std::string(name);
    // Keeps the file type and drops the permissions: mode 0100644 is 0x81A4 and leaves 0x8000.
    e.typeBits = static_cast<std::uint32_t>(st.st_mode) & 0xF000u;
    e.size = static_cast<std::uint64_t>(st.st_size);
    e.mtimeNs = time_ns(st.st_mtim);
    if (S_ISDIR(st.st_mode)) subfolders.emplace_back(std::string(name), e.relPath);
    out.push_back(std::move(e));
  }
  for (const auto& [name, sub_rel] : subfolders) {
    const std::string sub_path = path + "/" + name;
    // If the folder was swapped for a link since it was listed, O_NOFOLLOW makes this fail rather
    // than walk elsewhere.
    const int sub = ::openat(::dirfd(dir), name.c_str(),
                             O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (sub < 0) {
      const int err = errno;
      ::closedir(dir);
      return std::unexpected(EngineError::io(sub_path, err));
    }
    // The callee closes `sub`, also when it fails.
    if (auto r = collect(sub, sub_path, sub_rel, out); !r) {
      ::closedir(dir);
      return r;
    }
  }
  ::closedir(dir);
  return {};
}

}  // namespace

Result<std::uint64_t> folder_fingerprint(const std::string& path) {
  if (path.find('\0') != std::string::npos) return std::unexpected(EngineError::io(path, EINVAL));
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::unexpected(EngineError::io(path, errno));
  // lstat was used, so a link to a folder is refused here too.
  if (!S_ISDIR(st.st_mode)) return std::unexpected(EngineError::not_a_directory(path));
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::unexpected(EngineError::io(path, errno));
  std::vector<FingerprintEntry> entries;
  if (auto r = collect(fd, path, std::string(), entries); !r) return std::unexpected(r.error());

  std::stable_sort(entries.begin(), entries.end(),
                   [](const FingerprintEntry& a, const FingerprintEntry& b) {
                     if (a.relPath != b.relPath) return path_before(a.relPath, b.relPath);
                     // Reached only if a path was listed twice; the remaining fields then still
                     // settle the order.
                     if (a.typeBits != b.typeBits) return a.typeBits < b.typeBits;
                     if (a.size != b.size) return a.size < b.size;
                     return a.mtimeNs < b.mtimeNs;
                   });

  XXH3_state_t* state = XXH3_createState();
  if (state == nullptr) return std::unexpected(EngineError::io(path, ENOMEM));
  XXH3_64bits_reset(state);
  // Hashes the value's bytes as they lie in memory, so field widths and byte order are part of the
  // result.
  const auto add = [&](const auto& value) { XXH3_64bits_update(state, &value, sizeof value); };
  const std::uint64_t count = entries.size();
  add(count);
  add(count);
  for (const FingerprintEntry& e : entries) {
    // The length first, so that path bytes cannot run into the next field.
    add(static_cast<std::uint64_t>(e.relPath.size()));
    XXH3_64bits_update(state, e.relPath.data(), e.relPath.size());
    add(e.typeBits);
    add(e.size);
    add(e.mtimeNs);
  }
  const std::uint64_t hash = XXH3_64bits_digest(state);
  XXH3_freeState(state);
  return hash;
}

}  // namespace tarvel_core::folder::actions
