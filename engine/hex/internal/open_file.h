// Opening a file under byte comparison and examining it: one way for the
// block reader and the source, so both refuse the same files the same way.
#pragma once

#include <cstdint>
#include <string>

#include <sys/stat.h>

#include "engine/error.h"

namespace tarvel_core::hex {

// An open descriptor, closed with its owner.
class OpenFile {
 public:
  OpenFile(OpenFile&& other) noexcept;
  OpenFile& operator=(OpenFile&&) = delete;
  OpenFile(const OpenFile&) = delete;
  ~OpenFile();

  int fd() const { return fd_; }
  const struct stat& status() const { return st_; }
  // The size the file reports (0 for pipes and devices).
  std::uint64_t reported() const;
  // The descriptor, now the caller's to close.
  int release();

  // Opens `path` read-only and examines it: Io with the path when it cannot
  // be opened or examined, TooLarge (reported size, limit) over
  // text::file::kMaxFileSize. Without `wait_for_writer`, opening a FIFO
  // that nobody writes to does not wait (reading it then ends at once);
  // reads block as usual either way.
  static Result<OpenFile> open(const std::string& path, bool wait_for_writer);

 private:
  explicit OpenFile(int fd) : fd_(fd) {}
  int fd_ = -1;
  struct stat st_ {};
};

}  // namespace tarvel_core::hex
