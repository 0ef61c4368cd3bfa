// The identity of a data row for the line-diff alignment of two tables: a
// 128-bit hash of the row's cell keys in the comparable columns.
//
// A digest instead of the joined cell keys keeps the alignment of a million
// rows at 16 bytes a row instead of a second copy of the whole table, and
// nothing is copied to make it. Each key is hashed with its length, so cell
// boundaries count: ("a,b", "c") and ("a", "b,c") differ whatever the cells
// hold. Two different rows share a digest with a probability far below that
// of a hardware fault; should it happen, the two rows would be paired, and
// their cells are still judged one by one.
//
// The line diff still reads a little of each row's key text (whether it is
// blank, its indentation, its similarity to another row's): it asks for the
// rows it reaches, and their key texts are made again from the table.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/folder/progress.h"
#include "engine/table/compare.h"

namespace tarvel_core::table::internal {

using RowDigest = std::array<char, 16>;

// The digests of one side's data rows, and views of them for the line diff.
struct RowDigests {
  std::vector<RowDigest> digests;
  std::vector<std::string_view> views;  // into `digests`: keep them together

  // The row whose digest `view` views, told by its address; nothing for a
  // view into anything else (the other side's digests).
  std::optional<std::uint32_t> row_of(std::string_view view) const;
};

// Which side's index of a compared column a table is read by.
enum class SideOf : std::uint8_t { left, right };
inline constexpr SideOf kLeft = SideOf::left;
inline constexpr SideOf kRight = SideOf::right;

// Appends the key text of data row `row` over the comparable columns (on
// both sides, not ignored) of `columns`, read by `side`'s index: the cells'
// keys (compare::CellComparer::key) joined with U+001F, the text its digest
// stands for; empty with no such column.
void append_row_key(const Table& table, std::span<const compare::ComparedColumn> columns,
                    SideOf side, const compare::CellComparer& comparer, std::uint32_t row,
                    std::string& out, compare::CellComparer::Scratch& scratch);

// Digests of every data row of `table` over the same columns (cells as
// compare::CellComparer::key makes them), built in parallel on the shared pool.
// Stops early, incomplete, when `cancel` is set.
RowDigests row_digests(const Table& table, std::span<const compare::ComparedColumn> columns,
                       SideOf side, const compare::CellComparer& comparer,
                       const folder::progress::CancelToken* cancel);

}  // namespace tarvel_core::table::internal
