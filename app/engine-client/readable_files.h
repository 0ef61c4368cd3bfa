// The application reads a compared file only when it is a regular file or
// the null device, whenever it reads it: at first open and at every reload,
// refresh, drop or reopen, because another program may have put a FIFO or a
// link to a device in its place meanwhile. Reading a FIFO waits for a
// writer that may never come, and a device may never end; either would hold
// a background thread for good. (The command-line tool reads pipes as any
// Unix tool does; this is the application's rule only.)
//
// Any thread.
#pragma once

#include <array>
#include <mutex>
#include <string>

#include "engine-interface/api/error.h"

namespace tarvel::client {

// The Io error of a path that is not read for its kind.
api::EngineError notRegularFileError(const std::string& path);

// Success when `path` may be read: a regular file, the null device, or a
// path that cannot be opened at all (the read then reports why, as it
// always did). notRegularFileError for anything else.
api::Result<void> checkReadable(const std::string& path);

// The two files of a session that reads them again by itself (table, hex),
// kept to be checked before each read. Reads and swaps may come from
// different threads at once.
class ComparedPaths {
 public:
  ComparedPaths(std::string left, std::string right);

  // checkReadable of both files, the left one first.
  api::Result<void> checkReadable() const;
  // Follows the session's own swap of its sides.
  void swap();

 private:
  mutable std::mutex lock_;  // guards paths_
  std::array<std::string, 2> paths_;
};

}  // namespace tarvel::client
