/*
 * Gives byte comparison its input either as bytes held in memory or as an open descriptor read at
 * given offsets; a negative fd_ means held. Source::open picks the form, and the size taken then
 * bounds later reads. read and readFully share readSome but answer a short result with zeros or an
 * error. compare passes aligned work with an unheld side to align_streamed and walks unaligned
 * work block by block unless both sides are held.
 */
#include "engine/hex/source.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include <sys/stat.h>
#include <unistd.h>

#include "engine/hex/internal/builder.h"
#include "engine/hex/internal/open_file.h"
#include "engine/hex/internal/streamed.h"
#include "engine/hex/stream.h"
#include "engine/text/file.h"

namespace tarvel_core::hex {

Result<Source> Source::open(const std::string& path, std::uint64_t hold_limit,
                            bool wait_for_writer) {
  auto file = OpenFile::open(path, wait_for_writer);
  if (!file) return std::unexpected(std::move(file.error()));
  // A size equal to hold_limit is still held; the descriptor then stays with file and is closed on
  // return.
  if (!S_ISREG(file->status().st_mode) || file->reported() <= hold_limit) {
    // Whole, as loading reads it, from the file just examined: a pipe or
    // device has no size to go by.
    auto loaded = text::file::read_capped(file->fd(), file->status(), path);
    if (!loaded) return std::unexpected(std::move(loaded.error()));
    return held(std::move(loaded->bytes), loaded->stamp);
  }
  Source source;
  source.path_ = path;
  source.size_ = file->reported();
  source.stamp_ = text::current_stamp(file->status());
  // From here the Source closes the descriptor; file's destructor finds -1.
  source.fd_ = file->release();
  return Result<Source>(std::move(source));
}

Source Source::held(std::string bytes, text::FileStamp stamp) {
  Source source;
  source.size_ = bytes.size();
  source.bytes_ = std::move(bytes);
  source.stamp_ = stamp;
  return source;
}

// The moved-from source keeps no descriptor and size 0, so its reads return no bytes.
Source::Source(Source&& other) noexcept
    : path_(std::move(other.path_)),
      bytes_(std::move(other.bytes_)),
      fd_(std::exchange(other.fd_, -1)),
      size_(std::exchange(other.size_, 0)),
      stamp_(other.stamp_) {}

Source& Source::operator=(Source&& other) noexcept {
  if (this != &other) {
    // The old descriptor would leak if fd_ were overwritten first; without the self check, a
    // source would close its own.
    if (fd_ >= 0) ::close(fd_);
    path_ = std::move(other.path_);
    bytes_ = std::move(other.bytes_);
    fd_ = std::exchange(other.fd_, -1);
    size_ = std::exchange(other.size_, 0);
    stamp_ = other.stamp_;
  }
  return *this;
}

Source::~Source() {
  if (fd_ >= 0) ::close(fd_);
}

std::size_t Source::readSome(std::uint64_t offset, std::span<std::uint8_t> out,
                             int& error) const {
  error = 0;
  // Size 100, offset 90 and a 16-byte out give 10; testing offset first keeps the unsigned
  // subtraction from wrapping.
  const std::size_t wanted =
      offset >= size_ ? 0 : static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), size_ - offset));
  if (fd_ < 0) {
    std::memcpy(out.data(), bytes_.data() + offset, wanted);
    return wanted;
  }
  std::size_t filled = 0;
  // pread may return less than asked, so it is repeated from where it stopped. It takes an
  // explicit offset and leaves the file position alone, so concurrent reads do not disturb each
  // other.
  while (filled < wanted) {
    const ssize_t got =
        ::pread(fd_, out.data() + filled, wanted - filled, static_cast<off_t>(offset + filled));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) error = errno;
    // At end of file error stays 0, which is how readFully tells a shortened file from a failed
    // read.
    if (got <= 0) break;
    filled += static_cast<std::size_t>(got);
  }
  return filled;
}

std::size_t Source::read(std::uint64_t offset, std::span<std::uint8_t> out) const {
  int error = 0;
  const std::size_t filled = readSome(offset, out, error);
  std::fill(out.begin() + static_cast<std::ptrdiff_t>(filled), out.end(), std::uint8_t{0});
  return filled;
}

Result<void> Source::readFully(std::uint64_t offset, std::span<std::uint8_t> out) const {
  int error = 0;
  if (readSome(offset, out, error) == out.size()) return {};
  if (error != 0) return std::unexpected(EngineError::io(path_, error));
  // Asked within the size it had when opened, so it has been cut short since.
  return std::unexpected(EngineError::modified_on_disk(path_));
}

Result<void> Source::reaches(std::uint64_t end) const {
  // An end of 0 would wrap in end - 1, and held bytes cannot be cut short.
  if (end == 0 || fd_ < 0) return {};
  std::uint8_t last = 0;
  return readFully(end - 1, {&last, 1});
}

// The span points into this source or into scratch, so it is valid only while that one stays
// unchanged.
Result<std::span<const std::uint8_t>> Source::whole(std::string& scratch) const {
  if (fd_ < 0) {
    return std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes_.data()),
                                         bytes_.size());
  }
  // Every byte is written by the read; no zero-filling first.
  scratch.resize_and_overwrite(static_cast<std::size_t>(size_),
                               [](char*, std::size_t n) { return n; });
  const std::span<std::uint8_t> bytes(reinterpret_cast<std::uint8_t*>(scratch.data()),
                                      scratch.size());
  if (auto done = readFully(0, bytes); !done) return std::unexpected(std::move(done.error()));
  return bytes;
}

Result<HexComparison> compare(const Source& left, const Source& right, bool align) {
  if (align && !(left.isHeld() && right.isHeld())) return align_streamed(left, right);
  if (left.isHeld() && right.isHeld()) {
    std::string left_scratch;
    std::string right_scratch;
    // whole cannot fail for held sources, so its results are dereferenced unchecked.
    return compare(*left.whole(left_scratch), *right.whole(right_scratch), align);
  }
  Builder builder({}, {});
  const auto lb = std::make_unique_for_overwrite<std::uint8_t[]>(kStreamBlock);
  const auto rb = std::make_unique_for_overwrite<std::uint8_t[]>(kStreamBlock);
  const std::uint64_t common = std::min(left.size(), right.size());
  for (std::uint64_t pos = 0; pos < common; pos += kStreamBlock) {
    // A common length of 600000 gives blocks of 262144, 262144 and 75712 bytes.
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kStreamBlock, common - pos));
    if (auto read = left.readFully(pos, {lb.get(), n}); !read) return std::unexpected(read.error());
    if (auto read = right.readFully(pos, {rb.get(), n}); !read) return std::unexpected(read.error());
    builder.positional(lb.get(), rb.get(), n);
  }
  // The longer side's tail is one run whatever it holds, but only while
  // the file still reaches its end.
  const Source& longer = left.size() > right.size() ? left : right;
  if (auto reaches = longer.reaches(longer.size()); !reaches) return std::unexpected(reaches.error());
  // At most one of these lengths is nonzero: sizes 10 and 7 give 3 left-only and 0 right-only.
  builder.append(HexRunKind::leftOnly, left.size() - common);
  builder.append(HexRunKind::rightOnly, right.size() - common);
  return std::move(builder).finish(false);
}

}  // namespace tarvel_core::hex
