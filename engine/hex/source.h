// A file under byte comparison. Small files, and files that are not regular
// (pipes, devices), are held whole, as `load` reads them; a large regular
// file is kept open and read where needed, so a comparison of two files of
// hundreds of megabytes holds its runs and the rows on screen, not the
// files.
//
// A file read where needed shows what is on disk when it is read: replacing
// it (a new file renamed over it) leaves the open one as it was, while
// rewriting it in place shows the new bytes; bytes gone past its new end,
// or that a read fails on, read as 0, and `read` tells how many it got. The
// stamp tells such a change. A comparison never takes such zeros for bytes:
// it fails instead (`readFully`).
//
// Immutable once opened; reads may run on any number of threads at once.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "engine/error.h"
#include "engine/hex/hex.h"
#include "engine/text/stamp.h"

namespace tarvel_core::hex {

// Regular files up to this size are held whole.
inline constexpr std::uint64_t kHoldLimit = 32u << 20;

class Source {
 public:
  // Io with the path when the file cannot be opened, examined or read;
  // TooLarge over text::file::kMaxFileSize, as `load`.
  // Opening a FIFO without a writer does not wait for one unless asked to
  // (a command-line caller reads like any Unix tool).
  static Result<Source> open(const std::string& path, std::uint64_t hold_limit = kHoldLimit,
                             bool wait_for_writer = false);
  // Bytes held in memory, for tests and for callers that have them.
  static Source held(std::string bytes, text::FileStamp stamp = {});

  Source(Source&& other) noexcept;
  Source& operator=(Source&& other) noexcept;
  Source(const Source&) = delete;
  Source& operator=(const Source&) = delete;
  ~Source();

  // The size when opened (held: the bytes held); comparisons cover this many bytes.
  std::uint64_t size() const { return size_; }
  const text::FileStamp& stamp() const { return stamp_; }
  bool isHeld() const { return fd_ < 0; }

  // Copies the bytes from `offset` on into `out` and returns how many could
  // be read: the first ones, up to where size() ends or reading the file
  // stopped (it was cut short, or a read failed). The rest of `out` is 0.
  std::size_t read(std::uint64_t offset, std::span<std::uint8_t> out) const;
  // All of `out` from `offset` on, which must lie within size(): Io with the
  // path when a read fails, ModifiedOnDisk when the file ends before (it
  // was cut short after it was opened).
  Result<void> readFully(std::uint64_t offset, std::span<std::uint8_t> out) const;
  // Whether the file still holds a byte just before `end` (at most size()),
  // for bytes that are shown but need no comparison: the errors of
  // `readFully` for that one byte.
  Result<void> reaches(std::uint64_t end) const;
  // All size() bytes: the held ones, or read into `scratch`; the errors of
  // `readFully`.
  Result<std::span<const std::uint8_t>> whole(std::string& scratch) const;

 private:
  Source() = default;
  // Reads up to out.size() bytes, stopping at the file's end or a failure
  // (its errno in `error`, else 0); touches nothing past what it read.
  std::size_t readSome(std::uint64_t offset, std::span<std::uint8_t> out, int& error) const;

  std::string path_;
  std::string bytes_;
  int fd_ = -1;
  std::uint64_t size_ = 0;
  text::FileStamp stamp_;
};

// What `compare` gives for the two sources' bytes. By offset the sources are
// read block by block. Aligned, they are read where the differences lie,
// stretch by stretch, and equal stretches are passed over unkept (see
// align_streamed); sources that hold their bytes are compared whole. A file
// that can no longer be read as far as it was opened fails the comparison
// with the error of the first read that fails (`readFully`): no comparison
// counts bytes that were not read. Sources that hold their bytes never fail.
Result<HexComparison> compare(const Source& left, const Source& right, bool align);

}  // namespace tarvel_core::hex
