/*
 * Turns the metadata the system keeps for a file into a small value that can be compared later.
 * One function makes the system call for a path, and the other converts a stat result, so both
 * routes fill the fields by the same rules.
 */
#include "engine/text/stamp.h"

#include <cerrno>
#include <limits>

namespace tarvel_core::text {

namespace {

// seconds * 1e9 + nanoseconds, each step saturating at the i64 range.
std::int64_t saturating_ns(std::int64_t sec, std::int64_t nsec) {
  constexpr std::int64_t max = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t min = std::numeric_limits<std::int64_t>::min();
  std::int64_t scaled;
  if (__builtin_mul_overflow(sec, std::int64_t{1'000'000'000}, &scaled)) {
    // Overflow goes the way of the sign of sec: 10^10 seconds would be 10^19, above the limit of
    // about 9.22 * 10^18, so the result is max.
    scaled = sec < 0 ? min : max;
  }
  std::int64_t total;
  if (__builtin_add_overflow(scaled, nsec, &total)) {
    total = nsec < 0 ? min : max;
  }
  return total;
}

}  // namespace

FileStamp current_stamp(const struct stat& st) {
  FileStamp s;
  s.size = static_cast<std::uint64_t>(st.st_size);
  const std::int64_t mtime = saturating_ns(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
  // Times before 1970 all become 0, while ctime below keeps its sign.
  s.mtimeNs = mtime < 0 ? 0 : mtime;
  s.ctimeNs = saturating_ns(st.st_ctim.tv_sec, st.st_ctim.tv_nsec);
  s.device = static_cast<std::uint64_t>(st.st_dev);
  s.inode = static_cast<std::uint64_t>(st.st_ino);
  return s;
}

Result<FileStamp> stamp(const std::string& path) {
  // A NUL byte would make the system call act on a shorter path.
  if (path.find('\0') != std::string::npos) {
    return std::unexpected(EngineError::io(path, EINVAL));
  }
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    return std::unexpected(EngineError::io(path, errno));
  }
  return current_stamp(st);
}

}  // namespace tarvel_core::text
