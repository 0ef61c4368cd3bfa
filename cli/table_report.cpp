/*
 * Compares two delimited files and prints the rows that differ. Control enters at run, which loads
 * and parses both sources, checks the memory estimate against the limit, turns the column texts
 * into references, compares, and hands the result to write_report; the first step that fails ends
 * the run with its message. write_report prints the two file descriptions, the column line, the
 * differing blocks through Printer, and a totals line. Write errors are not returned step by step:
 * they collect in the shared Output, which the row loops poll and run checks at its final flush.
 */
#include "cli/table_report.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <optional>

#include "cli/paths.h"
#include "cli/reports.h"
#include "cli/text_report.h"
#include "engine/error.h"
#include "engine/memory.h"
#include "engine/text/encoding.h"

namespace trv::table_report {

namespace {

namespace table = tarvel_core::table;
namespace cmp = tarvel_core::table::compare;
using tarvel_core::text::diff::BlockKind;

// Only the bytes A to Z are folded, by adding 32 ('I' is 73, 'i' is 105), so "ID" equals "id",
// while non-ASCII letters must match byte for byte. The length test comes first because the loop
// indexes both texts with one counter.
bool ascii_equal_folded(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

// A column number: digits only after one optional leading "+", fitting 64
// bits; "+" and "-" alone are names.
std::optional<std::uint64_t> column_number(std::string_view text) {
  if (text == "+" || text == "-") return std::nullopt;
  if (text.starts_with('+')) text.remove_prefix(1);
  // At most one "+" was removed, so "++1" and "-1" fail here and are looked up as header names
  // instead.
  if (text.empty() ||
      !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  std::uint64_t n = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), n);
  // A digit string above 18446744073709551615 makes from_chars report an error, so it too is
  // treated as a name and not as a column out of range.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return n;
}

// The header name of one side of a pair, or nothing when that side has no
// such column or no header row.
std::optional<std::string_view> header_name(const table::Table& t,
                                            std::optional<std::uint32_t> column) {
  if (!column) return std::nullopt;
  return t.header(*column);
}

// The name shown for one side of a column: its header cell, else its number.
std::string shown_name(const table::Table& t, std::uint32_t column) {
  // Columns are counted from 0 inside and from 1 in the report, so column 0 without a header shows
  // as "1". Widening to 64 bits before the addition keeps the largest 32-bit index from wrapping
  // to 0.
  if (auto header = t.header(column)) return escape(*header);
  return std::to_string(std::uint64_t{column} + 1);
}

std::string_view heading(BlockKind kind) {
  switch (kind) {
    case BlockKind::unimportant:
      return "unimportant";
    case BlockKind::changed:
      return "changed";
    case BlockKind::leftOnly:
      return "left-only";
    case BlockKind::rightOnly:
      return "right-only";
    case BlockKind::same:
      break;
  }
  return "same";
}

// Writes the cells of data row `row` of `t` (the printed side) in the
// paired columns that side has, each escaped and marked by its status,
// joined with " | "; piece by piece, so that a row of millions of cells is
// never held whole.
void write_row_cells(Output& out, std::span<const cmp::ComparedColumn> columns,
                     std::span<const cmp::CellStatus> statuses, const table::Table& t,
                     std::uint32_t row, bool left_side, Marks marks) {
  // A flag is needed because c also counts columns this side lacks: if column 0 is right-only, the
  // left row starts at column 1 and must not begin with a separator.
  bool first = true;
  for (std::size_t c = 0; c < columns.size(); ++c) {
    const std::optional<std::uint32_t> column = left_side ? columns[c].left : columns[c].right;
    if (!column) continue;
    if (!first) out.write(" | ");
    first = false;
    const std::string text = escape(t.cell(row, *column));
    // Statuses run parallel to `columns`, not to the printed cells, hence the index c even after
    // skipped columns. A column beyond the end of the list is printed unmarked.
    const cmp::CellStatus status = c < statuses.size() ? statuses[c] : cmp::CellStatus::same;
    switch (status) {
      case cmp::CellStatus::same:
        out.write(text);
        break;
      // Unimportant cells look alike on both sides; changed ones take the marks of their side, for
      // example [-5-] on the left and {+6+} on the right.
      case cmp::CellStatus::unimportant:
        out.write("(~");
        out.write(text);
        out.write("~)");
        break;
      case cmp::CellStatus::changed:
        out.write(marks.open);
        out.write(text);
        out.write(marks.close);
        break;
    }
  }
}

// The 1-based file line on which data row `row` begins.
std::uint64_t line_of(const table::Table& t, std::uint32_t row) {
  const std::size_t record = t.has_header ? std::size_t{row} + 1 : row;
  return std::uint64_t{t.records.lines[record]} + 1;
}

// Holds references to the arguments of write_report, so it must not outlive that call. `statuses`
// is overwritten by each call of pair and read by both lines that the call prints.
struct Printer {
  Output& out;
  const Side& left;
  const Side& right;
  const cmp::TableComparison& comparison;
  const cmp::CellComparer& comparer;
  std::vector<cmp::CellStatus> statuses;

  // Blocks speak of positions in the compared order, while cells and lines are looked up by table
  // row. An empty order means the two are the same; with the order {2, 0, 1}, position 0 is table
  // row 2.
  std::uint32_t table_row(const std::vector<std::uint32_t>& order, std::uint32_t position) const {
    return order.empty() ? position : order[position];
  }

  // Takes positions, either of which may be absent, and turns them into table rows before anything
  // else uses them. Prints one line for each side present, left first.
  void pair(std::optional<std::uint32_t> l, std::optional<std::uint32_t> r) {
    if (l) l = table_row(comparison.left_order, *l);
    if (r) r = table_row(comparison.right_order, *r);
    if (l && r) {
      statuses = comparer.row_statuses(comparison.columns, left.table, *l, right.table, *r);
    } else {
      // A row without a partner has nothing to be compared with, so its cells stay unmarked and
      // only the leading "-" or "+" tells its side.
      statuses.assign(comparison.columns.size(), cmp::CellStatus::same);
    }
    if (l) {
      out.write(fmt::format("- {:>6} {:>6}  ", line_of(left.table, *l), ""));
      write_row_cells(out, comparison.columns, statuses, left.table, *l, true, kLeftMarks);
      out.put('\n');
    }
    if (r) {
      out.write(fmt::format("+ {:>6} {:>6}  ", "", line_of(right.table, *r)));
      write_row_cells(out, comparison.columns, statuses, right.table, *r, false, kRightMarks);
      out.put('\n');
    }
  }

  void block(const tarvel_core::text::diff::DiffBlock& b) {
    out.write(fmt::format("@@ {} @@\n", heading(b.kind)));
    switch (b.kind) {
      // Both sides advance together and leftLen alone bounds the loop, so row i on the left is
      // printed with row i on the right.
      case BlockKind::unimportant:
        // Polling the error here ends a long block soon after a write fails, instead of formatting
        // all its remaining rows.
        for (std::uint32_t i = 0; i < b.leftLen && !out.error(); ++i) {
          pair(b.leftStart + i, b.rightStart + i);
        }
        break;
      // Partners come from the block's own list rather than from counting up both sides.
      case BlockKind::changed:
        for (const auto& rows : b.rows) {
          if (out.error()) break;
          pair(rows.left, rows.right);
        }
        break;
      case BlockKind::leftOnly:
        for (std::uint32_t i = 0; i < b.leftLen && !out.error(); ++i) {
          pair(b.leftStart + i, std::nullopt);
        }
        break;
      case BlockKind::rightOnly:
        for (std::uint32_t i = 0; i < b.rightLen && !out.error(); ++i) {
          pair(std::nullopt, b.rightStart + i);
        }
        break;
      case BlockKind::same:
        break;
    }
  }
};

}  // namespace

// The number reading is tried first, so "2" means the second aligned column even if some header is
// "2". Results stand in the order of the texts, and the first text that fails ends the call
// without a partial list.
std::expected<std::vector<cmp::ColumnRef>, std::string> resolve(
    std::span<const std::string> texts, std::span<const cmp::ColumnPair> columns,
    const table::Table& left, const table::Table& right) {
  std::vector<cmp::ColumnRef> refs;
  refs.reserve(texts.size());
  for (const std::string& text : texts) {
    if (const auto n = column_number(text)) {
      // Zero has to be refused before the subtraction below, where the unsigned value would wrap
      // to a huge index.
      if (*n < 1 || *n > columns.size()) {
        return std::unexpected(fmt::format(
            "column {} is out of range (the tables have {} aligned columns)", *n, columns.size()));
      }
      const cmp::ColumnPair& pair = columns[*n - 1];
      refs.push_back({pair.left, pair.right});
      continue;
    }
    const cmp::ColumnPair* found = nullptr;
    // The exact pass covers all columns before the folded one starts. With the headers "id" and
    // "ID", the text "ID" gives the second column, while "Id" gives the first. Among equal names
    // the earliest column wins.
    for (const bool folded : {false, true}) {
      for (const cmp::ColumnPair& pair : columns) {
        // Either side's header will do, so a pair whose two headers differ can be named by the
        // left or the right one.
        for (const auto name : {header_name(left, pair.left), header_name(right, pair.right)}) {
          if (name && (folded ? ascii_equal_folded(*name, text) : *name == text)) {
            found = &pair;
            break;
          }
        }
        if (found != nullptr) break;
      }
      if (found != nullptr) break;
    }
    if (found == nullptr) {
      return std::unexpected("no column named " + tarvel_core::quote_text(text));
    }
    refs.push_back({found->left, found->right});
  }
  return refs;
}

std::string describe(std::string_view path, std::string_view encoding, bool bom, bool lossy,
                     const table::Table& t) {
  const std::string delimiter = t.delimiter == '\t'
                                    ? std::string("tab")
                                    : tarvel_core::quote_text(std::string(1, t.delimiter));
  return fmt::format("{} ({}{}{}, delimiter {}, {}, {} rows, {} columns)", trv::shown_name(path),
                     encoding, bom ? " BOM" : "", lossy ? ", lossy" : "", delimiter, t.has_header ? "header" : "no header",
                     t.data_rows(), t.columns);
}

std::string escape(std::string_view cell) {
  // A cell with none of the three characters is copied as it is. Otherwise each escape adds one
  // byte, so the 8 spare bytes cover eight of them before the string may have to grow.
  if (cell.find_first_of("\n\r\t") == std::string_view::npos) return std::string(cell);
  std::string out;
  out.reserve(cell.size() + 8);
  for (const char c : cell) {
    switch (c) {
      case '\n':
        out.append("\\n");
        break;
      case '\r':
        out.append("\\r");
        break;
      case '\t':
        out.append("\\t");
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

bool write_report(Output& out, const Side& left, const Side& right,
                  const cmp::TableComparison& comparison, const cmp::CellComparer& comparer) {
  namespace encoding = tarvel_core::text::encoding;
  out.write(fmt::format("--- {}\n+++ {}\n",
                        describe(left.path, encoding::canonical_name(left.source.encoding),
                                 left.source.has_bom, left.source.lossy, left.table),
                        describe(right.path, encoding::canonical_name(right.source.encoding),
                                 right.source.has_bom, right.source.lossy, right.table)));

  // Written as it goes: a table of millions of columns has a line as long.
  out.write("columns: ");
  std::uint64_t left_only = 0;
  std::uint64_t right_only = 0;
  std::uint64_t renamed = 0;
  for (std::size_t c = 0; c < comparison.columns.size(); ++c) {
    const cmp::ComparedColumn& column = comparison.columns[c];
    if (c > 0) out.write(" | ");
    // The second name is added only if it differs from the first as shown, as in "qty → amount".
    if (column.left && column.right) {
      const std::string l = shown_name(left.table, *column.left);
      const std::string r = shown_name(right.table, *column.right);
      out.write(l);
      if (l != r) {
        out.write(" → ");
        out.write(r);
      }
    } else if (column.left) {
      out.put('-');
      out.write(shown_name(left.table, *column.left));
    } else if (column.right) {
      out.put('+');
      out.write(shown_name(right.table, *column.right));
    }
    if (column.key) out.write(" (key)");
    if (column.ignored) out.write(" (ignored)");
    // An ignored column that one side lacks still counts here, and so affects the result.
    // `renamed` counts only header cells with status changed, so a pair may show two names above
    // without being counted.
    if (!column.right) ++left_only;
    if (!column.left) ++right_only;
    if (column.header == cmp::CellStatus::changed) ++renamed;
  }
  out.put('\n');

  Printer printer{out, left, right, comparison, comparer, {}};
  for (const auto& block : comparison.blocks) {
    if (out.error()) break;
    if (block.kind != BlockKind::same) printer.block(block);
  }

  const auto& s = comparison.stats;
  out.write(fmt::format(
      "# rows: sections={} important={} changed={} left_only={} right_only={} unimportant={}; "
      "cells: changed={} unimportant={}; columns: left_only={} right_only={} renamed={}\n",
      s.sections, s.importantSections, s.changedRows, s.leftOnlyRows, s.rightOnlyRows,
      s.unimportantRows, comparison.changed_cells, comparison.unimportant_cells, left_only,
      right_only, renamed));
  // Unimportant rows alone do not make a difference: with sections=2, important=0 and no column
  // counts the result is false, and run returns 0.
  return s.importantSections != 0 || left_only + right_only + renamed != 0;
}

Outcome run(const Cli& cli, const Choices& choices, int fd, std::uint64_t memory_limit) {
  auto left_source = table::load_source(cli.left);
  if (!left_source) return std::unexpected(left_source.error().to_string());
  auto right_source = table::load_source(cli.right);
  if (!right_source) return std::unexpected(right_source.error().to_string());

  table::TableFormat format;
  if (choices.delimiter) format.delimiter = static_cast<char32_t>(*choices.delimiter);
  format.has_header = choices.header;
  const table::TablePair tables = table::parse_pair(*left_source, *right_source, format);
  // The estimate is made from the parsed tables, so it can only come after parsing, and it must
  // come before compare starts its work.
  const std::uint64_t needed = cmp::memory_needed(
      tables.left, tables.right,
      // A lossy side keeps its bytes too.
      left_source->text.size() + left_source->raw.size() + right_source->text.size() +
          right_source->raw.size());
  if (auto room = tarvel_core::memory::fits(needed, memory_limit); !room) {
    return std::unexpected(room.error().to_string());
  }

  cmp::TableOptions options;
  // Only the cell rules; the line rules were refused before.
  options.rules = rules_of(cli);
  options.rules.ignoreBlankLines = false;
  options.rules.compareEol = false;
  options.rules.ignoreComments = false;
  options.numericTolerance = cli.numeric_tolerance;
  // Numbers and names both refer to the aligned columns, so the pairing is needed only if an
  // option names a column. Keys are resolved first, so a bad key is reported before a bad ignored
  // column.
  if (!cli.keys.empty() || !cli.ignore_columns.empty()) {
    // Paired here only to be named; the comparison pairs them again.
    const std::vector<cmp::ColumnPair> columns = cmp::align_columns(tables.left, tables.right);
    auto keys = resolve(cli.keys, columns, tables.left, tables.right);
    if (!keys) return std::unexpected(keys.error());
    options.keyColumns = std::move(*keys);
    auto ignored = resolve(cli.ignore_columns, columns, tables.left, tables.right);
    if (!ignored) return std::unexpected(ignored.error());
    options.ignoredColumns = std::move(*ignored);
  }

  auto comparison = cmp::compare(tables.left, tables.right, options);
  if (!comparison) return std::unexpected(comparison.error().to_string());
  // Built from the same options as the comparison, so the marks on the cells follow the same rules
  // and column choices as the blocks and totals.
  auto comparer = cmp::CellComparer::create(options);
  if (!comparer) return std::unexpected(comparer.error().to_string());

  Output out(fd);
  const bool differ =
      write_report(out, {cli.left, *left_source, tables.left},
                   {cli.right, *right_source, tables.right}, *comparison, *comparer);
  // The flush must come before the result is returned: a failed write turns into an error message,
  // whatever `differ` says.
  if (!out.flush()) return std::unexpected(out.error_message());
  return differ ? 1 : 0;
}

}  // namespace trv::table_report
