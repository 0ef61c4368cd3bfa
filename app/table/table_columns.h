// The aligned columns of one table comparison as the window reads them:
// each column's number in either file, its header names, its key and
// ignored marks, the status of its header cells and its widest cell. The
// engine gives a record of about a hundred bytes a column; a table may have
// millions of columns, so they are kept here in about a dozen bytes a
// column (names, where a side has them, in one text), together with what
// the window adds up over all of them, counted once when the result
// arrives. Immutable once made; made off the main thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine-interface/api/records.h"

namespace tarvel::table {

class TableColumns {
 public:
  using Side = api::Side;

  TableColumns() = default;
  explicit TableColumns(const std::vector<api::TableColumn>& columns);

  std::int64_t size() const noexcept { return static_cast<std::int64_t>(marks_.size()); }
  bool empty() const noexcept { return marks_.empty(); }

  // Of a valid column: its 0-based number in a side's file, none where that
  // side lacks it.
  std::optional<std::uint32_t> index(std::int64_t column, Side side) const;
  bool has(std::int64_t column, Side side) const { return index(column, side).has_value(); }
  // Its header name on a side, none where the side names none.
  std::optional<std::string_view> headerName(std::int64_t column, Side side) const;
  bool key(std::int64_t column) const { return (mark(column) & kKey) != 0; }
  bool ignored(std::int64_t column) const { return (mark(column) & kIgnored) != 0; }
  api::CellStatus header(std::int64_t column) const {
    return static_cast<api::CellStatus>(mark(column) >> kHeaderShift);
  }
  // The widest cell in characters, and the characters of the longer name
  // as the header shows it (its number when unnamed); each at most 255.
  std::uint8_t width(std::int64_t column) const { return widths_[at(column)]; }
  std::uint8_t nameLength(std::int64_t column) const { return nameLengths_[at(column)]; }
  // The engine's record of a column, made again.
  api::TableColumn record(std::int64_t column) const;

  // The same for the same left and right numbers of every column, in order.
  std::uint64_t identity() const noexcept { return identity_; }
  std::int64_t leftOnly() const noexcept { return leftOnly_; }  // without a right side
  std::int64_t rightOnly() const noexcept { return rightOnly_; }
  const std::vector<std::int64_t>& keys() const noexcept { return keys_; }  // in order

  friend bool operator==(const TableColumns&, const TableColumns&) = default;

 private:
  static constexpr std::uint32_t kNone = UINT32_MAX;
  static constexpr std::uint8_t kKey = 1;
  static constexpr std::uint8_t kIgnored = 2;
  static constexpr int kHeaderShift = 2;
  static std::size_t at(std::int64_t column) { return static_cast<std::size_t>(column); }
  std::uint8_t mark(std::int64_t column) const { return marks_[at(column)]; }

  // The header names of one side: none at all while the side has none,
  // else each column's name as a stretch of `text` (ends[c] to ends[c+1]),
  // `named` telling which columns have one.
  struct Names {
    std::string text;
    std::vector<std::uint32_t> ends;
    std::vector<bool> named;
    friend bool operator==(const Names&, const Names&) = default;
  };

  std::array<std::vector<std::uint32_t>, 2> numbers_;  // kNone where a side lacks the column
  std::vector<std::uint8_t> marks_;
  std::vector<std::uint8_t> widths_;
  std::vector<std::uint8_t> nameLengths_;
  std::array<Names, 2> names_;
  std::uint64_t identity_ = 0;
  std::int64_t leftOnly_ = 0;
  std::int64_t rightOnly_ = 0;
  std::vector<std::int64_t> keys_;
};

}  // namespace tarvel::table
