#include "engine/hex/stream.h"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "engine/hex/internal/open_file.h"
#include "engine/hex/internal/scan.h"
#include "engine/text/file.h"

namespace tarvel_core::hex {

namespace {

using text::file::kMaxFileSize;
// One byte past the limit tells that a file is too large; no more is read.
constexpr std::uint64_t kReadCap = kMaxFileSize + 1;

static_assert(kStreamBlock % kRowCells == 0, "blocks hold whole rows");

}  // namespace

FileStream::FileStream(std::string path, int fd, std::uint64_t reported)
    : path_(std::move(path)), fd_(fd), reported_(reported) {}

FileStream::FileStream(FileStream&& other) noexcept
    : path_(std::move(other.path_)),
      fd_(std::exchange(other.fd_, -1)),
      reported_(other.reported_),
      read_(other.read_) {}

FileStream::~FileStream() {
  if (fd_ >= 0) ::close(fd_);
}

Result<FileStream> FileStream::open(const std::string& path) {
  // Read like any Unix tool reads: a FIFO is waited on until it has a writer.
  auto file = OpenFile::open(path, true);
  if (!file) return std::unexpected(std::move(file.error()));
  const std::uint64_t reported = file->reported();
  FileStream stream(path, file->release(), reported);
  (void)::posix_fadvise(stream.fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
  return Result<FileStream>(std::move(stream));
}

Result<std::size_t> FileStream::read(std::uint8_t* buffer, std::size_t capacity) {
  const std::size_t limit = static_cast<std::size_t>(std::min<std::uint64_t>(capacity, kReadCap - read_));
  std::size_t filled = 0;
  while (filled < limit) {
    const ssize_t got = ::read(fd_, buffer + filled, limit - filled);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(EngineError::io(path_, errno));
    }
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  read_ += filled;
  if (read_ >= kReadCap) {
    return std::unexpected(EngineError::too_large(std::max(reported_, read_), kMaxFileSize));
  }
  return filled;
}

Result<void> FileStream::drain() {
  const auto buffer = std::make_unique_for_overwrite<std::uint8_t[]>(kStreamBlock);
  for (;;) {
    auto got = read(buffer.get(), kStreamBlock);
    if (!got) return std::unexpected(got.error());
    if (*got == 0) return {};
  }
}

namespace {

// Collects the differing rows of the blocks as they arrive.
class RowCollector {
 public:
  explicit RowCollector(OffsetDifferences& out) : out_(out) {}

  // One block of each side starting at byte `pos` (a multiple of the block
  // size); a side that has ended gives fewer bytes, or none.
  void block(std::uint64_t pos, const std::uint8_t* l, std::size_t nl, const std::uint8_t* r,
             std::size_t nr) {
    const std::size_t common = std::min(nl, nr);
    const std::size_t n = std::max(nl, nr);
    std::size_t i = 0;
    while (i < common) {
      i += scan::equal_prefix(l + i, r + i, common - i);
      if (i >= common) break;
      const std::size_t start = i - i % kRowCells;
      const std::size_t end = std::min<std::size_t>(start + kRowCells, common);
      std::uint64_t changed = 0;
      for (std::size_t k = i; k < end; ++k) changed += l[k] != r[k];
      out_.changedBytes += changed;
      add(pos, start, l, nl, r, nr);
      i = start + kRowCells;
    }
    // Past the shorter side every row differs.
    if (n == common) return;
    for (std::size_t start = common - common % kRowCells; start < n; start += kRowCells) {
      if (!out_.rows.empty() && out_.rows.back().row == (pos + start) / kRowCells) continue;
      add(pos, start, l, nl, r, nr);
    }
  }

 private:
  void add(std::uint64_t pos, std::size_t start, const std::uint8_t* l, std::size_t nl,
           const std::uint8_t* r, std::size_t nr) {
    OffsetRow& row = out_.rows.emplace_back();
    row.row = (pos + start) / kRowCells;
    if (start < nl) std::copy(l + start, l + std::min(nl, start + kRowCells), row.left.begin());
    if (start < nr) std::copy(r + start, r + std::min(nr, start + kRowCells), row.right.begin());
  }

  OffsetDifferences& out_;
};

}  // namespace

Result<OffsetDifferences> compare_by_offset(FileStream& left, FileStream& right) {
  OffsetDifferences out;
  // Filled by read() before use; never zero-filled.
  const auto lb = std::make_unique_for_overwrite<std::uint8_t[]>(kStreamBlock);
  const auto rb = std::make_unique_for_overwrite<std::uint8_t[]>(kStreamBlock);
  RowCollector rows(out);
  bool left_more = true;
  bool right_more = true;
  std::uint64_t pos = 0;
  while (left_more || right_more) {
    std::size_t nl = 0;
    std::size_t nr = 0;
    if (left_more) {
      auto got = left.read(lb.get(), kStreamBlock);
      if (!got) return std::unexpected(got.error());
      nl = *got;
      left_more = nl == kStreamBlock;
    }
    if (right_more) {
      auto got = right.read(rb.get(), kStreamBlock);
      if (!got) {
        // Whole-file loading would have met any failure of the left first.
        if (auto drained = left.drain(); !drained) return std::unexpected(drained.error());
        return std::unexpected(got.error());
      }
      nr = *got;
      right_more = nr == kStreamBlock;
    }
    rows.block(pos, lb.get(), nl, rb.get(), nr);
    out.leftSize += nl;
    out.rightSize += nr;
    pos += std::max(nl, nr);
  }
  return out;
}

}  // namespace tarvel_core::hex
