// Byte comparison by offset of two sources read block by block: each
// differing 16-byte row is handed to the caller as it is found and nothing
// is kept, so memory stays at two blocks however large the files are and
// however much of them differs. The rows and counts are what `compare` by
// offset gives for the same bytes, reduced to what a listing of the
// differing rows needs.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>

#include "engine/error.h"
#include "engine/hex/hex.h"
#include "engine/hex/source.h"

namespace tarvel_core::hex {

// One differing display row: its number and the bytes of each side in it
// (those past a side's end are 0 and not shown).
struct OffsetRow {
  std::uint64_t row = 0;
  std::array<std::uint8_t, kRowCells> left{};
  std::array<std::uint8_t, kRowCells> right{};

  friend bool operator==(const OffsetRow&, const OffsetRow&) = default;
};

// The counts of a comparison by offset; the rows went to the sink.
struct OffsetSummary {
  std::uint64_t leftSize = 0;
  std::uint64_t rightSize = 0;
  std::uint64_t changedBytes = 0;  // differing pairs within the shorter length

  std::uint64_t leftOnlyBytes() const { return leftSize > rightSize ? leftSize - rightSize : 0; }
  std::uint64_t rightOnlyBytes() const { return rightSize > leftSize ? rightSize - leftSize : 0; }
  std::uint64_t rowCount() const {
    return (std::max(leftSize, rightSize) + kRowCells - 1) / kRowCells;
  }
  bool differ() const { return changedBytes + leftOnlyBytes() + rightOnlyBytes() != 0; }
};

// Takes each differing row, in row order, as soon as it is found; the row
// is valid only during the call. Returning false stops the comparison.
using OffsetRowSink = std::function<bool(const OffsetRow&)>;

// Bytes read from each side per step: small enough for both blocks to stay
// in the cache while they are compared.
inline constexpr std::size_t kStreamBlock = 1 << 18;

// The bytes of one source as a reader asks for them, mostly in file order:
// a held source's own bytes, never copied, or a block read ahead from the
// file into one buffer, so memory stays at a block however large the file.
class BlockReader {
 public:
  explicit BlockReader(const Source& source);

  // The `n` bytes from `first` on, all within the source's size as opened;
  // valid until the next call. A file that no longer reads there fails with
  // the error of Source::readFully.
  Result<const std::uint8_t*> at(std::uint64_t first, std::size_t n);

 private:
  const Source& source_;
  std::span<const std::uint8_t> held_;
  std::unique_ptr<std::uint8_t[]> block_;
  std::size_t capacity_ = 0;  // of block_
  std::uint64_t base_ = 0;    // file offset of block_[0]
  std::size_t length_ = 0;    // bytes of block_ read from base_ on
};

// Compares the sources' bytes at equal offsets over their sizes as opened;
// the longer side's tail is one-sided. A side that can no longer be read as
// far as it was opened fails with the error of Source::readFully, the left
// side's first within a block; the rows before it have been handed on by
// then. Stopped by the sink, the summary's changedBytes counts the bytes
// compared so far.
Result<OffsetSummary> compare_by_offset(const Source& left, const Source& right,
                                        const OffsetRowSink& sink);

}  // namespace tarvel_core::hex
