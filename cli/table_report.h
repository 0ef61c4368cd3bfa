// The headless table comparison: two delimited files parsed, their columns
// paired by header name, rows paired in order or by key columns, and every
// differing row printed cell by cell with marks on the cells that differ.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cli/output.h"
#include "engine/table/compare.h"
#include "engine/table/table.h"

namespace trv::table_report {

// The texts put around a cell of one side by its status.
struct Marks {
  std::string_view open;
  std::string_view close;
};
inline constexpr Marks kLeftMarks{"[-", "-]"};
inline constexpr Marks kRightMarks{"{+", "+}"};

// One input as the report shows it.
struct Side {
  std::string_view path;  // as typed
  const tarvel_core::table::TableSource& source;
  const tarvel_core::table::Table& table;
};

// The columns named by `texts` (each a 1-based number over the paired
// columns, with an optional leading "+", else a header name, exact before
// ASCII case-insensitive), one per text in order; or the first failure's
// message.
std::expected<std::vector<tarvel_core::table::compare::ColumnRef>, std::string> resolve(
    std::span<const std::string> texts,
    std::span<const tarvel_core::table::compare::ColumnPair> columns,
    const tarvel_core::table::Table& left, const tarvel_core::table::Table& right);

// "path (UTF-8 BOM, delimiter ",", header, 3 rows, 4 columns)"; ", lossy"
// follows the encoding of a file decoded with replacements.
std::string describe(std::string_view path, std::string_view encoding, bool bom, bool lossy,
                     const tarvel_core::table::Table& table);

// A cell text on one line: line feeds, carriage returns and tabs written as
// "\n", "\r" and "\t".
std::string escape(std::string_view cell);

// Writes the whole report. Returns whether it found differences (an
// important row section, or a column that is one-sided or renamed); a write
// failure shows in `out`.
bool write_report(Output& out, const Side& left, const Side& right,
                  const tarvel_core::table::compare::TableComparison& comparison,
                  const tarvel_core::table::compare::CellComparer& comparer);

}  // namespace trv::table_report
