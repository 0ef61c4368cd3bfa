// Byte-by-byte comparison of two files.
//
// A comparison describes the pair as an ordered list of byte runs (equal,
// changed, left-only, right-only). The runs are laid out as display cells,
// sixteen to a row, and every row gets a class so that rows can be navigated
// like the rows of a text comparison. Two modes: by offset (byte n against
// byte n) and aligned (insertions and deletions found, so content that moved
// by a few bytes still lines up).
//
// A comparison is pure computation on the calling thread; it keeps offsets
// only, never file bytes. A finished HexComparison is immutable and may be
// read from any number of threads at once.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/error.h"
#include "engine/text/file.h"

namespace tarvel_core::hex {

// Cells per display row.
inline constexpr std::uint64_t kRowCells = 16;

enum class HexRunKind : std::uint8_t {
  equal = 0,      // the same bytes on both sides
  changed = 1,    // as many bytes on each side, paired by position, every pair differing
  leftOnly = 2,   // bytes present only in the left file
  rightOnly = 3,  // bytes present only in the right file
};

// `length` bytes (and display cells). An equal or changed run covers
// `length` bytes on each side from its two offsets. A leftOnly run covers
// left bytes only; its rightOffset is where they stand on the right (the
// right end of the run before it). A rightOnly run mirrors this.
struct HexRun {
  std::uint64_t leftOffset = 0;
  std::uint64_t rightOffset = 0;
  std::uint64_t length = 0;
  HexRunKind kind = HexRunKind::equal;

  friend bool operator==(const HexRun&, const HexRun&) = default;
};

// One display cell: the byte offsets it shows on each side. `left` is absent
// only for rightOnly cells, `right` only for leftOnly cells.
struct HexCell {
  std::optional<std::uint64_t> left;
  std::optional<std::uint64_t> right;
  HexRunKind kind = HexRunKind::equal;

  friend bool operator==(const HexCell&, const HexCell&) = default;
};

// The class of a display row, numbered like the kinds of the text
// comparison's blocks so that rows of both can be navigated alike (there is
// no "unimportant" row here, hence no 1).
enum class RowClass : std::uint8_t {
  same = 0,       // no differing cell
  changed = 2,    // a differing cell, and cells of both sides
  leftOnly = 3,   // differing cells of the left side only
  rightOnly = 4,  // differing cells of the right side only
};

// `rows` consecutive rows of one class.
struct RowClassRun {
  std::uint64_t rows = 0;
  RowClass rowClass = RowClass::same;

  friend bool operator==(const RowClassRun&, const RowClassRun&) = default;
};

// The cells of one row: between 1 and kRowCells for a row that exists, none
// beyond the last row. Fixed storage, so fetching rows allocates nothing.
class HexRow {
 public:
  std::size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  const HexCell& operator[](std::size_t i) const { return cells_[i]; }
  const HexCell* begin() const { return cells_.data(); }
  const HexCell* end() const { return cells_.data() + count_; }

 private:
  friend class HexComparison;
  std::array<HexCell, kRowCells> cells_{};
  std::size_t count_ = 0;
};

class Builder;

// The result of one comparison. Invariants: the runs are in file order; the
// equal, changed and leftOnly runs tile the left file from 0 to its end, the
// equal, changed and rightOnly runs tile the right file; no run is empty; two
// neighbouring runs never have the same kind. Copyable and movable; never
// changed once made.
class HexComparison {
 public:
  // The comparison of two empty files by offset.
  HexComparison() = default;

  const std::vector<HexRun>& runs() const { return runs_; }
  // Cell number of the first cell of each run, then the total cell count;
  // never empty.
  const std::vector<std::uint64_t>& starts() const { return starts_; }
  // Run-length list of row classes, top to bottom; neighbours differ.
  const std::vector<RowClassRun>& rowClasses() const { return rowClasses_; }
  // Bytes of the changed runs (counted on one side).
  std::uint64_t changedBytes() const { return changedBytes_; }
  std::uint64_t leftOnlyBytes() const { return leftOnlyBytes_; }
  std::uint64_t rightOnlyBytes() const { return rightOnlyBytes_; }
  // Whether the aligned mode was asked for.
  bool aligned() const { return aligned_; }

  std::uint64_t totalCells() const { return starts_.back(); }
  // Total cells divided by kRowCells, rounded up.
  std::uint64_t rowCount() const { return (totalCells() + kRowCells - 1) / kRowCells; }
  // The cells of row `r` (cells kRowCells·r onwards); empty for r >= rowCount().
  // A binary search over `starts`, so any row costs O(log runs).
  HexRow row(std::uint64_t r) const;

 private:
  friend class Builder;

  std::vector<HexRun> runs_;
  std::vector<std::uint64_t> starts_{0};
  std::vector<RowClassRun> rowClasses_;
  std::uint64_t changedBytes_ = 0;
  std::uint64_t leftOnlyBytes_ = 0;
  std::uint64_t rightOnlyBytes_ = 0;
  bool aligned_ = false;
};

// A file's complete bytes and its stamp as read.
using LoadedFile = text::file::FileContent;

// Reads a whole file for comparison. `TooLarge` (the file's size, limit
// text::file::kMaxFileSize) for a file over 512 MiB, before anything is read;
// `Io` with the path when it cannot be opened, examined or read.
Result<LoadedFile> load(const std::string& path);

// Compares two byte arrays, by offset (`align` false) or aligned. Never
// fails; each side may hold up to the file size limit.
HexComparison compare(std::span<const std::uint8_t> left, std::span<const std::uint8_t> right,
                      bool align);

// The same on bytes kept as strings (what `load` returns).
inline HexComparison compare(std::string_view left, std::string_view right, bool align) {
  return compare(std::span(reinterpret_cast<const std::uint8_t*>(left.data()), left.size()),
                 std::span(reinterpret_cast<const std::uint8_t*>(right.data()), right.size()),
                 align);
}

}  // namespace tarvel_core::hex
