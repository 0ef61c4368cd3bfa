#include "engine/hex/stream.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "engine/hex/internal/scan.h"

namespace tarvel_core::hex {

namespace {

static_assert(kStreamBlock % kRowCells == 0, "blocks hold whole rows");

// Finds the differing rows of the blocks as they arrive and hands each on.
class RowFinder {
 public:
  RowFinder(OffsetSummary& summary, const OffsetRowSink& sink) : summary_(summary), sink_(sink) {}

  // One block of each side starting at byte `pos` (a multiple of the block
  // size); a side that has ended gives fewer bytes, or none. False once the
  // sink has asked to stop.
  bool block(std::uint64_t pos, const std::uint8_t* l, std::size_t nl, const std::uint8_t* r,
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
      summary_.changedBytes += changed;
      if (!hand_on(pos, start, l, nl, r, nr)) return false;
      i = start + kRowCells;
    }
    // Past the shorter side every row differs; the row the shorter side
    // ends in may have been handed on for a change already.
    if (n == common) return true;
    for (std::size_t start = common - common % kRowCells; start < n; start += kRowCells) {
      if (last_ == (pos + start) / kRowCells) continue;
      if (!hand_on(pos, start, l, nl, r, nr)) return false;
    }
    return true;
  }

 private:
  bool hand_on(std::uint64_t pos, std::size_t start, const std::uint8_t* l, std::size_t nl,
               const std::uint8_t* r, std::size_t nr) {
    row_.row = (pos + start) / kRowCells;
    row_.left.fill(0);
    row_.right.fill(0);
    if (start < nl) std::copy(l + start, l + std::min(nl, start + kRowCells), row_.left.begin());
    if (start < nr) std::copy(r + start, r + std::min(nr, start + kRowCells), row_.right.begin());
    last_ = row_.row;
    return sink_(row_);
  }

  OffsetSummary& summary_;
  const OffsetRowSink& sink_;
  OffsetRow row_;
  std::optional<std::uint64_t> last_;  // the row handed on last
};

}  // namespace

BlockReader::BlockReader(const Source& source) : source_(source) {
  // Held bytes are handed out as they are; nothing goes into the scratch.
  std::string unused;
  if (source.isHeld()) held_ = *source.whole(unused);
}

Result<const std::uint8_t*> BlockReader::at(std::uint64_t first, std::size_t n) {
  if (source_.isHeld()) return held_.data() + first;
  if (first < base_ || first + n > base_ + length_) {
    const std::size_t length = static_cast<std::size_t>(
        std::min<std::uint64_t>(std::max(kStreamBlock, n), source_.size() - first));
    if (length > capacity_) {
      // Filled by readFully before use; never zero-filled.
      block_ = std::make_unique_for_overwrite<std::uint8_t[]>(length);
      capacity_ = length;
    }
    length_ = 0;
    if (auto read = source_.readFully(first, {block_.get(), length}); !read) {
      return std::unexpected(std::move(read.error()));
    }
    base_ = first;
    length_ = length;
  }
  return block_.get() + (first - base_);
}

Result<OffsetSummary> compare_by_offset(const Source& left, const Source& right,
                                        const OffsetRowSink& sink) {
  OffsetSummary summary{.leftSize = left.size(), .rightSize = right.size()};
  // Held sides are compared where they lie, not copied block by block.
  BlockReader left_bytes(left);
  BlockReader right_bytes(right);
  RowFinder rows(summary, sink);
  const std::uint64_t total = std::max(left.size(), right.size());
  for (std::uint64_t pos = 0; pos < total; pos += kStreamBlock) {
    const auto in_block = [&](const Source& side) {
      return side.size() > pos ? static_cast<std::size_t>(
                                     std::min<std::uint64_t>(kStreamBlock, side.size() - pos))
                               : std::size_t{0};
    };
    const std::size_t nl = in_block(left);
    const std::size_t nr = in_block(right);
    const std::uint8_t* l = nullptr;
    const std::uint8_t* r = nullptr;
    if (nl > 0) {
      auto read = left_bytes.at(pos, nl);
      if (!read) return std::unexpected(std::move(read.error()));
      l = *read;
    }
    if (nr > 0) {
      auto read = right_bytes.at(pos, nr);
      if (!read) return std::unexpected(std::move(read.error()));
      r = *read;
    }
    if (!rows.block(pos, l, nl, r, nr)) break;
  }
  return summary;
}

}  // namespace tarvel_core::hex
