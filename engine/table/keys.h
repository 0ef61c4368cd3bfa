// Row alignment by key columns: the key of every data row of a side, the
// side's rows sorted by key, and the merge of two sorted sides into aligned
// row entries.
#pragma once

#include <compare>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/table/table.h"

namespace tarvel_core::table::compare {

// The key value of one cell.
struct KeyCell {
  std::string text;              // the cell's key text (the key function's result)
  std::optional<double> number;  // parse_numeric of `text`

  // Numbers first, in IEEE 754 total order (-0 before +0), equal numbers
  // then by text; then texts byte by byte, a proper prefix first.
  friend std::strong_ordering operator<=>(const KeyCell& a, const KeyCell& b) noexcept;
  friend bool operator==(const KeyCell& a, const KeyCell& b) noexcept {
    return (a <=> b) == std::strong_ordering::equal;
  }
};

// Row keys compare cell by cell; the first unequal cell decides, and a key
// that runs out first sorts first.
std::strong_ordering compare_row_keys(std::span<const KeyCell> a, std::span<const KeyCell> b) noexcept;

// The row keys of one side: `width` key cells per data row, stored row after
// row in one array.
class RowKeys {
 public:
  RowKeys() = default;
  RowKeys(std::uint32_t rows, std::uint32_t width, std::vector<KeyCell> cells);

  std::uint32_t rows() const noexcept { return rows_; }
  std::uint32_t width() const noexcept { return width_; }
  std::span<const KeyCell> row(std::uint32_t r) const noexcept {
    return std::span<const KeyCell>(cells_).subspan(std::size_t{r} * width_, width_);
  }

 private:
  std::uint32_t rows_ = 0;
  std::uint32_t width_ = 0;
  std::vector<KeyCell> cells_;
};

// The keys of one side and its key order: the data-row indices sorted by row
// key, rows with equal keys in file order.
struct SideKeys {
  RowKeys keys;
  std::vector<std::uint32_t> order;
};

// One aligned row entry. In a keyed comparison the numbers are positions in
// the key orders (left position p stands for data row left order[p]);
// otherwise they are data-row indices. The number of the missing side of a
// one-sided entry is 0 and means nothing.
struct Aligned {
  enum class Tag : std::uint8_t { Both, Left, Right };

  Tag tag = Tag::Both;
  std::uint32_t left = 0;
  std::uint32_t right = 0;

  static constexpr Aligned both(std::uint32_t l, std::uint32_t r) noexcept {
    return Aligned{Tag::Both, l, r};
  }
  static constexpr Aligned left_only(std::uint32_t l) noexcept { return Aligned{Tag::Left, l, 0}; }
  static constexpr Aligned right_only(std::uint32_t r) noexcept {
    return Aligned{Tag::Right, 0, r};
  }
  bool has_left() const noexcept { return tag != Tag::Right; }
  bool has_right() const noexcept { return tag != Tag::Left; }

  friend bool operator==(const Aligned&, const Aligned&) = default;
};

// Turns a cell text, with the digest of its bytes when a lossy decoding
// replaced some (Table::cell_digest), into its key text (the cell
// comparer's key function). Called from several threads at once.
using KeyFunction =
    std::function<std::string(std::string_view, const text::LossyLines::Digest*)>;

// The row keys of every data row of `table` over its key `columns` (this
// side's indices, in key-column order) and the key order. Keys are built and
// the order sorted in parallel on the shared work pool; the result does not
// depend on how the work is split.
SideKeys align_by_keys(const Table& table, std::span<const std::uint32_t> columns,
                       const KeyFunction& key);

// Walks both key orders at once and pairs rows with equal keys one to one in
// file order; the surplus of a key on one side becomes one-sided entries
// right after that key's pairs. Entries come out in ascending key order.
std::vector<Aligned> merge_by_keys(const SideKeys& left, const SideKeys& right);

}  // namespace tarvel_core::table::compare
