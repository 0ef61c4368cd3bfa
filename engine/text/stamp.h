// The identity and version of a file as read, compared field by field to
// notice changes made by other programs.
#pragma once

#include <cstdint>
#include <string>

#include <sys/stat.h>

#include "engine/error.h"

namespace tarvel_core::text {

struct FileStamp {
  std::uint64_t size = 0;
  // Nanoseconds since 1970-01-01 UTC; 0 when the time is unknown or before 1970.
  std::int64_t mtimeNs = 0;
  // Nanoseconds since 1970 (saturating at the i64 range); may be negative.
  std::int64_t ctimeNs = 0;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;

  friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

// The stamp of metadata already read (symbolic links followed by the caller).
FileStamp current_stamp(const struct stat& st);

// The stamp of the file at `path`, symbolic links followed.
Result<FileStamp> stamp(const std::string& path);

}  // namespace tarvel_core::text
