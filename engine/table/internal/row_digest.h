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
#pragma once

#include <array>
#include <cstdint>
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
};

// Digests of every data row of `table` over `columns` (cells as
// compare::CellComparer::key makes them), built in parallel on the shared pool.
// Stops early, incomplete, when `cancel` is set.
RowDigests row_digests(const Table& table, const std::vector<std::uint32_t>& columns,
                       const compare::CellComparer& comparer,
                       const folder::progress::CancelToken* cancel);

}  // namespace tarvel_core::table::internal
