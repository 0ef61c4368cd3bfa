// Byte comparison by offset of two files read in blocks: only the differing
// 16-byte rows are kept, so memory stays flat however large the files are.
// The result is what `compare` by offset gives for the same bytes, reduced
// to what a listing of the differing rows needs; reading fails exactly as
// loading each whole file with text::file::read_capped would, left first.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/error.h"
#include "engine/hex/hex.h"

namespace tarvel_core::hex {

// One differing display row: its number and the bytes of each side in it
// (those past a side's end are 0 and not shown).
struct OffsetRow {
  std::uint64_t row = 0;
  std::array<std::uint8_t, kRowCells> left{};
  std::array<std::uint8_t, kRowCells> right{};

  friend bool operator==(const OffsetRow&, const OffsetRow&) = default;
};

struct OffsetDifferences {
  std::uint64_t leftSize = 0;
  std::uint64_t rightSize = 0;
  std::uint64_t changedBytes = 0;  // differing pairs within the shorter length
  std::vector<OffsetRow> rows;     // every row holding a difference, in order

  std::uint64_t leftOnlyBytes() const { return leftSize > rightSize ? leftSize - rightSize : 0; }
  std::uint64_t rightOnlyBytes() const { return rightSize > leftSize ? rightSize - leftSize : 0; }
  std::uint64_t rowCount() const {
    return (std::max(leftSize, rightSize) + kRowCells - 1) / kRowCells;
  }
};

// A file opened for reading in blocks, with its size as reported at opening.
class FileStream {
 public:
  // Io with the path when the file cannot be opened or examined; TooLarge
  // (reported size, limit) over text::file::kMaxFileSize, before any read.
  static Result<FileStream> open(const std::string& path);

  FileStream(FileStream&& other) noexcept;
  FileStream& operator=(FileStream&&) = delete;
  FileStream(const FileStream&) = delete;
  ~FileStream();

  // Fills `buffer` from the current position until it is full or the file
  // ends; returns the bytes read. More than kMaxFileSize bytes in all fail
  // with TooLarge (the larger of the reported and the read size), a read
  // failure with Io, as read_capped.
  Result<std::size_t> read(std::uint8_t* buffer, std::size_t capacity);
  // Reads to the end, for the errors reading would meet.
  Result<void> drain();

 private:
  FileStream(std::string path, int fd, std::uint64_t reported);
  std::string path_;
  int fd_ = -1;
  std::uint64_t reported_ = 0;
  std::uint64_t read_ = 0;
};

// Bytes read from each file per step: small enough for both blocks to stay
// in the cache while they are compared.
inline constexpr std::size_t kStreamBlock = 1 << 18;

// Compares both streams from their current positions (the starts) to their
// ends. A failure of the left file wins over one of the right, as when the
// left file is read whole before the right one is opened.
Result<OffsetDifferences> compare_by_offset(FileStream& left, FileStream& right);

}  // namespace tarvel_core::hex
