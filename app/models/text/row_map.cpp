/*
 * Lays a row index over a comparison's blocks and answers lookups between rows, lines, sections
 * and inline spans. The constructor works out each block's first row, then derives the sections
 * from those starts; both go into the `Shared` that a mirror reuses. A lookup finds its block by
 * binary search and adds the offset inside it, except in changed blocks, where the pair entries
 * say which line, if any, each side shows. The searches need the blocks in ascending order on both
 * sides.
 */
#include "app/models/text/row_map.h"

#include <algorithm>

namespace tarvel::models {

namespace {

using api::BlockKind;
using api::DiffBlock;
using api::Side;

// An entry is four 32-bit words: left line + 1, right line + 1, the first left span, and the end
// of the left spans, which is also the start of the right ones.
constexpr std::size_t kPairBytes = 16;
constexpr std::size_t kSpanBytes = 8;

std::int64_t startOn(const DiffBlock& block, Side side) noexcept {
  return side == Side::left ? block.leftStart : block.rightStart;
}

std::int64_t lengthOn(const DiffBlock& block, Side side) noexcept {
  return side == Side::left ? block.leftLen : block.rightLen;
}

}  // namespace

std::optional<RowKind> rowKindFromByte(std::uint8_t byte) noexcept {
  // 5 is one past `rightOnly`, so a kind added to the enum needs this bound raised too, or its
  // byte reads as none.
  if (byte >= 5) return std::nullopt;
  return static_cast<RowKind>(byte);
}

RowMap::RowMap(const api::DiffResult& result)
    : blocks_(std::make_shared<const std::vector<DiffBlock>>(result.blocks)), stats_(result.stats) {
  auto shared = std::make_shared<Shared>();
  const std::size_t entries = result.pairs.size() / kPairBytes;
  // The last entry only closes the one before it: 48 bytes are 3 entries and give 2 pairs, while
  // an empty table gives 0 rather than -1.
  shared->pairCount = entries <= 1 ? 0 : static_cast<std::int64_t>(entries - 1);
  shared->pairs = result.pairs;
  shared->spanData = result.spans;
  shared_ = shared;  // blockRows reads pairCount from here

  std::vector<std::int64_t>& starts = shared->rowStarts;
  // A new `Shared` starts with one 0 in `rowStarts`; left in, it would shift every block's start
  // by one place.
  starts.clear();
  starts.reserve(blocks_->size() + 1);
  std::int64_t rows = 0;
  for (std::size_t b = 0; b < blocks_->size(); ++b) {
    starts.push_back(rows);
    rows += blockRows(b);
  }
  // The total closes the last block's range and keeps `rowCount()` valid without blocks. Blocks of
  // 8, 2 and 10 rows give 0, 8, 10, 20.
  starts.push_back(rows);

  // A section runs from its first non-same block to the next same block.
  constexpr std::int64_t kClosed = -1;
  std::int64_t open = kClosed;  // first row of the section being walked
  for (std::size_t b = 0; b < blocks_->size(); ++b) {
    if ((*blocks_)[b].kind == BlockKind::same) {
      if (open != kClosed) shared->sections.push_back({open, starts[b]});
      open = kClosed;
    } else if (open == kClosed) {
      open = starts[b];
    }
  }
  // A section that reaches the end has no `same` block after it to close it.
  if (open != kClosed) shared->sections.push_back({open, rows});
}

const RowMap& RowMap::empty() {
  static const RowMap map = [] {
    api::DiffResult result;
    // The single zeroed entry serves as the closing one, so the pair count is 0.
    result.pairs = api::Bytes(std::vector<std::uint8_t>(kPairBytes, 0));
    return RowMap(result);
  }();
  return map;
}

std::int64_t RowMap::blockRows(std::size_t b) const noexcept {
  const DiffBlock& block = (*blocks_)[b];
  switch (block.kind) {
    case BlockKind::same:
    case BlockKind::unimportant:
    case BlockKind::leftOnly:
      return block.leftLen;
    case BlockKind::rightOnly:
      return block.rightLen;
    case BlockKind::changed: {
      // A changed block has one row per pair entry, which can be more than either side's length.
      // Its entries end where the next block's begin, so the following block needs a correct
      // `firstPair` whatever its kind: 0 followed by 2 gives 2 rows.
      const std::int64_t end =
          b + 1 < blocks_->size() ? std::int64_t{(*blocks_)[b + 1].firstPair} : shared_->pairCount;
      return std::max<std::int64_t>(end - block.firstPair, 0);
    }
  }
  return 0;
}

std::uint32_t RowMap::pairWord(std::int64_t e, Side side) const noexcept {
  // True when exactly one of the two holds, so a mirrored map asked for its left side reads the
  // original right word at offset 4.
  const bool right = (side == Side::right) != swapped_;
  return shared_->pairs.u32(static_cast<std::size_t>(e) * kPairBytes + (right ? 4 : 0));
}

IndexRange RowMap::rowsOfBlock(std::int64_t block) const noexcept {
  const auto b = static_cast<std::size_t>(block);
  return {shared_->rowStarts[b], shared_->rowStarts[b + 1]};
}

std::int64_t RowMap::blockIndexContainingRow(std::int64_t row) const noexcept {
  if (blocks_->size() < 2) return 0;
  const auto& starts = shared_->rowStarts;
  // The closing total is left out, so a row past the end falls in the last block. A block without
  // rows shares its start with the next one, and upper_bound passes it to reach the block that has
  // the row.
  const auto last = starts.begin() + static_cast<std::ptrdiff_t>(blocks_->size());
  const auto it = std::upper_bound(starts.begin(), last, row);
  return it == starts.begin() ? 0 : (it - starts.begin()) - 1;
}

Row RowMap::row(std::int64_t row) const {
  const std::int64_t b = blockIndexContainingRow(row);
  const DiffBlock& block = (*blocks_)[static_cast<std::size_t>(b)];
  const std::int64_t d = row - shared_->rowStarts[static_cast<std::size_t>(b)];
  Row out;
  out.block = b;
  switch (block.kind) {
    case BlockKind::same:
    case BlockKind::unimportant:
      out.left = block.leftStart + d;
      out.right = block.rightStart + d;
      out.kind = block.kind == BlockKind::same ? RowKind::same : RowKind::unimportant;
      break;
    case BlockKind::leftOnly:
      out.left = block.leftStart + d;
      out.kind = RowKind::leftOnly;
      out.important = block.important;
      break;
    case BlockKind::rightOnly:
      out.right = block.rightStart + d;
      out.kind = RowKind::rightOnly;
      out.important = block.important;
      break;
    case BlockKind::changed: {
      const std::int64_t e = block.firstPair + d;
      if (const std::uint32_t w = pairWord(e, Side::left); w != 0) out.left = w - 1;
      if (const std::uint32_t w = pairWord(e, Side::right); w != 0) out.right = w - 1;
      out.kind = !out.left ? RowKind::rightOnly : out.right ? RowKind::changed : RowKind::leftOnly;
      out.important = true;
      break;
    }
  }
  return out;
}

std::int64_t RowMap::rowInBlock(std::size_t b, std::int64_t line, Side side) const {
  // Step back over blocks without lines on this side: the line belongs to
  // the end of the last block that has some.
  while (b > 0 && lengthOn((*blocks_)[b], side) == 0) --b;
  const DiffBlock& block = (*blocks_)[b];
  const std::int64_t first = shared_->rowStarts[b];
  const std::int64_t d = line - startOn(block, side);
  // A line past the block's end takes the block's last row; the max covers blocks that add up to
  // no rows.
  if (d >= lengthOn(block, side)) return std::max<std::int64_t>(shared_->rowStarts[b + 1] - 1, 0);
  if (block.kind != BlockKind::changed) return first + d;

  // The block's entries hold its lines of this side in ascending order, with
  // 0 for rows without a line there; find the entry holding line + 1.
  const auto target = static_cast<std::uint32_t>(line + 1);
  std::int64_t lo = block.firstPair;
  std::int64_t hi = block.firstPair + blockRows(b);
  while (lo < hi) {
    const std::int64_t mid = lo + (hi - lo) / 2;
    std::int64_t probe = mid;
    while (probe < hi && pairWord(probe, side) == 0) ++probe;
    if (probe == hi) {
      // Everything from the middle up is blank, so only the lower part can hold the line.
      hi = mid;
      continue;
    }
    const std::uint32_t w = pairWord(probe, side);
    if (w == target) return first + (probe - block.firstPair);
    if (w < target) {
      lo = probe + 1;
    } else {
      hi = mid;
    }
  }
  return first;
}

std::int64_t RowMap::rowForLine(std::int64_t line, Side side) const {
  if (blocks_->empty()) return 0;
  // Finds the last block that starts at or before the line. Where a block without lines on this
  // side shares its start with the next, the later one wins; empty blocks after the side's last
  // line are stepped back over in `rowInBlock`.
  const auto it = std::upper_bound(blocks_->begin(), blocks_->end(), line,
                                   [side](std::int64_t l, const DiffBlock& block) {
                                     return l < startOn(block, side);
                                   });
  if (it == blocks_->begin()) return 0;
  return rowInBlock(static_cast<std::size_t>(it - blocks_->begin() - 1), line, side);
}

// Walks blocks and lines together. The cursor never goes back, so a line smaller than the one
// before it could get a wrong row.
std::vector<std::int64_t> RowMap::rowsForSortedLines(std::span<const std::int64_t> lines,
                                                     Side side) const {
  std::vector<std::int64_t> out;
  out.reserve(lines.size());
  std::size_t cursor = 0;
  for (const std::int64_t line : lines) {
    if (blocks_->empty()) {
      out.push_back(0);
      continue;
    }
    while (cursor + 1 < blocks_->size() && startOn((*blocks_)[cursor + 1], side) <= line) ++cursor;
    out.push_back(startOn((*blocks_)[cursor], side) > line ? 0 : rowInBlock(cursor, line, side));
  }
  return out;
}

std::int64_t RowMap::lineAtOrAfterRow(std::int64_t row, Side side) const {
  if (blocks_->empty()) return 0;
  if (row >= rowCount()) {
    const DiffBlock& last = blocks_->back();
    return startOn(last, side) + lengthOn(last, side);
  }
  row = std::max<std::int64_t>(row, 0);
  const auto b = static_cast<std::size_t>(blockIndexContainingRow(row));
  const DiffBlock& block = (*blocks_)[b];
  const std::int64_t d = row - shared_->rowStarts[b];
  // This side has no line in the block, and the block's start here is already the number of the
  // side's next line.
  if ((block.kind == BlockKind::leftOnly && side == Side::right) ||
      (block.kind == BlockKind::rightOnly && side == Side::left))
    return startOn(block, side);
  if (block.kind == BlockKind::changed) {
    const std::int64_t end = block.firstPair + blockRows(b);
    for (std::int64_t e = block.firstPair + d; e < end; ++e)
      if (const std::uint32_t w = pairWord(e, side); w != 0) return std::int64_t{w} - 1;
    // The rest of the block is blank on this side, so the next line is the one after the block's
    // own: start 4 and length 2 give 6.
    return startOn(block, side) + lengthOn(block, side);
  }
  return startOn(block, side) + d;
}

std::optional<std::int64_t> RowMap::lineAtOrBeforeRow(std::int64_t row, Side side) const {
  const std::int64_t line = lineAtOrAfterRow(row + 1, side) - 1;
  if (line < 0) return std::nullopt;
  return line;
}

api::SpanList RowMap::spans(std::int64_t row, Side side) const {
  const std::int64_t b = blockIndexContainingRow(row);
  const DiffBlock& block = (*blocks_)[static_cast<std::size_t>(b)];
  if (block.kind != BlockKind::changed) return {};
  const std::int64_t e = block.firstPair + (row - shared_->rowStarts[static_cast<std::size_t>(b)]);
  const api::Bytes& pairs = shared_->pairs;
  const std::size_t at = static_cast<std::size_t>(e) * kPairBytes;
  const bool right = (side == Side::right) != swapped_;
  std::size_t begin = pairs.u32(at + (right ? 12 : 8));
  // The right spans end where the next entry's left ones begin, so the last row reads the closing
  // entry. Words 4 and 6, then 7 in the next entry, give left spans 4 to 6 and right span 6 to 7,
  // ends excluded.
  std::size_t end = pairs.u32(right ? at + kPairBytes + 8 : at + 12);
  // Never past the table, whatever the entries say.
  const std::size_t total = shared_->spanData.size() / kSpanBytes;
  begin = std::min(begin, total);
  end = std::min(end, total);
  if (end < begin) return {};
  return api::SpanList(shared_->spanData, begin, end);
}

std::optional<IndexRange> RowMap::nextSection(std::int64_t after) const noexcept {
  const auto& sections = shared_->sections;
  // With a section at rows 8 to 10, row 7 finds it but row 8 passes it, so repeated jumps from one
  // section's first row to the next keep moving.
  const auto it = std::upper_bound(sections.begin(), sections.end(), after,
                                   [](std::int64_t r, const IndexRange& s) { return r < s.lower; });
  if (it == sections.end()) return std::nullopt;
  return *it;
}

std::optional<IndexRange> RowMap::previousSection(std::int64_t before) const noexcept {
  const auto& sections = shared_->sections;
  // The search stops at the first section starting at or after the row, and the one before it is
  // the answer: row 9 gets the section at 8, row 8 an earlier one.
  const auto it = std::lower_bound(sections.begin(), sections.end(), before,
                                   [](const IndexRange& s, std::int64_t r) { return s.lower < r; });
  if (it == sections.begin()) return std::nullopt;
  return *(it - 1);
}

RowMap RowMap::mirrored() const {
  RowMap out;
  std::vector<DiffBlock> blocks;
  blocks.reserve(blocks_->size());
  for (DiffBlock block : *blocks_) {
    // Kind and lengths are exchanged together, so each block keeps its row count and the shared
    // first rows and sections also hold for the mirror.
    if (block.kind == BlockKind::leftOnly) {
      block.kind = BlockKind::rightOnly;
    } else if (block.kind == BlockKind::rightOnly) {
      block.kind = BlockKind::leftOnly;
    }
    std::swap(block.leftStart, block.rightStart);
    std::swap(block.leftLen, block.rightLen);
    blocks.push_back(block);
  }
  out.blocks_ = std::make_shared<const std::vector<DiffBlock>>(std::move(blocks));
  out.stats_ = stats_;
  std::swap(out.stats_.leftOnlyRows, out.stats_.rightOnlyRows);
  out.shared_ = shared_;
  // The pair words are not rewritten, so this flag must flip along with the blocks.
  out.swapped_ = !swapped_;
  return out;
}

bool operator==(const RowMap& a, const RowMap& b) noexcept {
  // As `swapped_` counts, a mirror is not equal to a map built directly from exchanged records.
  if (*a.blocks_ != *b.blocks_ || a.stats_ != b.stats_ || a.swapped_ != b.swapped_) return false;
  // Copies and double mirrors share their tables and skip the long comparison.
  if (a.shared_ == b.shared_) return true;
  const auto& x = *a.shared_;
  const auto& y = *b.shared_;
  return x.rowStarts == y.rowStarts && x.sections == y.sections && x.pairs == y.pairs &&
         x.spanData == y.spanData && x.pairCount == y.pairCount;
}

}  // namespace tarvel::models
