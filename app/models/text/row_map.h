// The aligned rows of a two-way comparison. Row r shows at most one line of
// each side, with a kind that says how they differ; the rows of changed
// blocks carry inline spans. Everything that maps between rows and lines
// (scrolling both panes together, gutters, the overview ruler, the display
// map, copying lines) goes through this map.
//
// The engine's packed pair and span tables are kept as they came (shared,
// immutable `Bytes`) and read in place: every lookup is a binary search over
// the block list, the blocks' first rows or one block's pair entries, so a
// map of hundreds of thousands of rows is built in one pass over the blocks
// and never unpacked.
//
// Sides: every operation takes the side as the user sees it. A mirrored map
// stores its blocks and stats already exchanged but shares the packed
// tables, which still hold the original sides; `swapped` says to read their
// left and right words the other way round.
//
// Copy: cheap (the block list, the tables, first rows and sections are
// shared), so the views that keep a map of a million rows each (ruler,
// panes, display map) hold the same one. Immutable, so any thread may read
// it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "app/models/text/index_range.h"
#include "engine-interface/api/records.h"

namespace tarvel::models {

enum class RowKind : std::uint8_t { same = 0, unimportant = 1, changed = 2, leftOnly = 3, rightOnly = 4 };

// None for 5 or more.
std::optional<RowKind> rowKindFromByte(std::uint8_t byte) noexcept;

// One aligned row.
struct Row {
  std::optional<std::int64_t> left;   // 0-based left line, none when the row has none
  std::optional<std::int64_t> right;  // likewise for the right side
  RowKind kind = RowKind::same;
  std::int64_t block = 0;  // index of the block that holds the row
  bool important = false;

  const std::optional<std::int64_t>& line(api::Side side) const noexcept {
    return side == api::Side::left ? left : right;
  }
  friend bool operator==(const Row&, const Row&) = default;
};

class RowMap {
 public:
  explicit RowMap(const api::DiffResult& result);
  // No blocks, no rows; built once and shared.
  static const RowMap& empty();

  std::int64_t rowCount() const noexcept { return shared_->rowStarts.back(); }
  const api::DiffStats& stats() const noexcept { return stats_; }
  // Pair entries, the trailing one not counted.
  std::int64_t pairCount() const noexcept { return shared_->pairCount; }
  const std::vector<api::DiffBlock>& blocks() const noexcept { return *blocks_; }
  // Entry i is block i's first row; the last entry is the row count.
  const std::vector<std::int64_t>& rowStarts() const noexcept { return shared_->rowStarts; }
  // The difference sections, ascending: maximal runs of blocks that are not
  // `same`.
  const std::vector<IndexRange>& sections() const noexcept { return shared_->sections; }
  const api::Bytes& pairs() const noexcept { return shared_->pairs; }
  const api::Bytes& spanData() const noexcept { return shared_->spanData; }
  bool swapped() const noexcept { return swapped_; }

  // A valid row.
  Row row(std::int64_t row) const;
  // A valid block's rows.
  IndexRange rowsOfBlock(std::int64_t block) const noexcept;
  // The last block whose first row is not after `row` (0 without blocks).
  std::int64_t blockIndexContainingRow(std::int64_t row) const noexcept;

  // The row that shows a line of a side. A line the side does not have maps
  // to the nearest row: lines before the first block to row 0, lines past
  // the side's end to the last row of the last block with lines on it.
  std::int64_t rowForLine(std::int64_t line, api::Side side) const;
  // The same for ascending lines, in one forward pass.
  std::vector<std::int64_t> rowsForSortedLines(std::span<const std::int64_t> lines,
                                               api::Side side) const;
  // The first line of a side shown at or after a row; the side's line count
  // at or past the last row.
  std::int64_t lineAtOrAfterRow(std::int64_t row, api::Side side) const;
  // The last line of a side shown at or before a row, none before the first.
  std::optional<std::int64_t> lineAtOrBeforeRow(std::int64_t row, api::Side side) const;

  // The inline spans of one side of a valid row; empty outside changed
  // blocks. A view of the shared span table.
  api::SpanList spans(std::int64_t row, api::Side side) const;

  // The first section starting strictly after `row`.
  std::optional<IndexRange> nextSection(std::int64_t after) const noexcept;
  // The last section starting strictly before `row`: a row inside a section
  // (not its first) gets that section.
  std::optional<IndexRange> previousSection(std::int64_t before) const noexcept;

  // Left and right exchanged; mirroring twice gives an equal map.
  RowMap mirrored() const;

  friend bool operator==(const RowMap& a, const RowMap& b) noexcept;

 private:
  // What a map and its mirror share.
  struct Shared {
    std::vector<std::int64_t> rowStarts{0};
    std::vector<IndexRange> sections;
    api::Bytes pairs;
    api::Bytes spanData;
    std::int64_t pairCount = 0;
  };

  RowMap() = default;
  std::int64_t blockRows(std::size_t b) const noexcept;
  // The pair word of a side (user's view) of entry e: line + 1, 0 for none.
  std::uint32_t pairWord(std::int64_t e, api::Side side) const noexcept;
  std::int64_t rowInBlock(std::size_t b, std::int64_t line, api::Side side) const;

  // Never null; a mirror has its own, exchanged list.
  std::shared_ptr<const std::vector<api::DiffBlock>> blocks_;
  api::DiffStats stats_;
  std::shared_ptr<const Shared> shared_;
  bool swapped_ = false;
};

}  // namespace tarvel::models
