/*
 * Loads two delimited text files, compares them as tables and answers requests for the cells of
 * the result. A comparison takes the paths and sources out of the session's pair, parses them,
 * checks the memory estimate, runs the core comparison, builds the summary and last moves the
 * tables, columns and key orders into a snapshot. The summary reads those same objects, so it has
 * to be finished before the move. The snapshot turns a position into a data row through the side's
 * key order, if there is one, and then reads the parsed table.
 */
#include "engine-interface/api/table_session.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "engine-interface/api/convert.h"
#include "engine-interface/api/internal/call.h"
#include "engine-interface/api/internal/loaded_pair.h"
#include "engine-interface/api/internal/display_width.h"
#include "engine-interface/api/pack.h"
#include "engine/error.h"
#include "engine/memory.h"
#include "engine/table/compare.h"
#include "engine/table/table.h"
#include "engine/text/encoding.h"

namespace tarvel::api {

namespace table = tarvel_core::table;
namespace tc = tarvel_core::table::compare;
using internal::guarded;
using Source = std::shared_ptr<const table::TableSource>;

namespace internal {

// Code points in these ranges take two cells and others take one, including combining marks and
// control characters. U+4E2D lies between 0x2E80 and 0xA4CF, so it counts as two.
bool is_wide(char32_t c) noexcept {
  return (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF) ||
         (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) ||
         (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
         (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x1F300 && c <= 0x1FAFF) ||
         (c >= 0x20000 && c <= 0x3FFFD);
}

// Decodes UTF-8 by hand and adds one or two cells per character, stopping as soon as the cap is
// reached, so a huge cell costs no more than a short one. Malformed input never fails: a byte that
// starts no complete sequence counts as one cell.
std::uint32_t display_width(std::string_view text, std::uint32_t cap) noexcept {
  std::uint32_t width = 0;
  std::size_t i = 0;
  while (i < text.size() && width < cap) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t len = 1;
    char32_t c = lead;
    // ASCII, stray continuation bytes and bytes from 0xF8 up skip this block and stand for
    // themselves, with a length of one.
    if (lead >= 0xC0 && lead < 0xF8) {
      len = lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
      // The mask keeps the payload bits of the lead byte: for three bytes 0x7F >> 3 is 0x0F. E4 B8
      // AD starts as 0x4, becomes 0x138 and ends as 0x4E2D.
      c = lead & (0x7F >> len);
      // Checked before the loop reads ahead, so a sequence cut off by the end of the text is
      // treated as malformed and not read past the end.
      bool ok = i + len <= text.size();
      for (std::size_t k = 1; ok && k < len; ++k) {
        const auto t = static_cast<unsigned char>(text[i + k]);
        ok = (t & 0xC0) == 0x80;
        c = (c << 6) | (t & 0x3F);
      }
      // Only the lead byte is consumed, so the bytes after it are decoded afresh. The code point
      // is reset too, since a half-built value could fall into a wide range.
      if (!ok) {
        len = 1;
        c = lead;
      }
    }
    width += is_wide(c) ? 2 : 1;
    i += len;
  }
  // A wide character can overshoot the cap by one: at width 59 with a cap of 60 it gives 61, which
  // is brought back to 60.
  return std::min(width, cap);
}

}  // namespace internal

namespace {

// A column's width is sampled from at most this many rows per side and never
// exceeds this many cells, so the summary stays cheap for huge tables.
constexpr std::uint32_t kWidthSampleRows = 2000;
constexpr std::uint32_t kMaxColumnWidth = 60;
constexpr std::size_t kEntryBytes = 8;
// Appended after the cut, so a shortened text can be longer than kCellTextLimit by the size of
// this mark.
constexpr std::string_view kEllipsis = "\u2026";

// The loader that both open and reload hand to the pair. A shared pointer to const lets a running
// comparison keep using a source after the session has replaced it.
Result<Source> load(const std::string& path) {
  auto loaded = table::load_source(path);
  if (!loaded) return std::unexpected(from_core(loaded.error()));
  return std::make_shared<const table::TableSource>(std::move(*loaded));
}

// Cuts a text to the longest prefix of at most kCellTextLimit bytes that
// ends on a character boundary and marks the cut.
std::string cut_cell(std::string_view text) {
  if (text.size() <= kCellTextLimit) return std::string(text);
  // Reading text[end] is in bounds because the text is longer than the limit. If that byte
  // continues a character, the cut would split it, so the end moves back to the character's first
  // byte: with a three-byte character at 1999 to 2001 the prefix is 1999 bytes.
  std::size_t end = kCellTextLimit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  std::string out;
  out.reserve(end + kEllipsis.size());
  out.append(text.substr(0, end));
  out.append(kEllipsis);
  return out;
}

// The width of one result column (1 to 60) from its header texts and a
// sample of its cells on both sides.
std::uint32_t column_width(const tc::ComparedColumn& column, const table::Table& left,
                           const table::Table& right) {
  // Starting at 1 keeps a column whose texts are all empty visible.
  std::uint32_t width = 1;
  // Returns true once the maximum is reached; the callers then stop, as no further text can change
  // the result.
  const auto measure = [&](std::string_view text) {
    width = std::max(width, internal::display_width(text, kMaxColumnWidth));
    return width >= kMaxColumnWidth;
  };
  const auto side = [&](const std::optional<std::uint32_t>& index, const table::Table& t) {
    if (!index) return false;
    if (const auto header = t.header(*index); header && measure(*header)) return true;
    const std::uint32_t rows = t.data_rows();
    // Rounding up keeps the sample within its limit: 5000 rows give a step of 3 and 1667 sampled
    // rows, where rounding down would give a step of 2 and 2500. The lower bound of 1 covers a
    // table without rows.
    const std::uint32_t step =
        std::max<std::uint32_t>(1, (rows + kWidthSampleRows - 1) / kWidthSampleRows);
    // The counter has 64 bits so that adding the step cannot wrap around when the row count is
    // near the 32-bit maximum.
    for (std::uint64_t r = 0; r < rows; r += step) {
      if (measure(t.cell(static_cast<std::uint32_t>(r), *index))) return true;
    }
    return false;
  };
  // The right side is measured only if the left has not already reached the maximum.
  if (!side(column.left, left)) side(column.right, right);
  return std::min(width, kMaxColumnWidth);
}

// Delimiter, row count and column count come from the parsed table, so they show what the parse
// settled on and not what the caller asked for. The other fields describe the loaded file.
TableSideInfo side_info(const std::string& path, const table::TableSource& source,
                        const table::Table& t) {
  TableSideInfo info;
  info.path = path;
  info.encoding = std::string(tarvel_core::text::encoding::canonical_name(source.encoding));
  info.hasBom = source.has_bom;
  info.lossy = source.lossy;
  info.delimiter = std::string(1, t.delimiter);
  info.rows = t.data_rows();
  info.columns = t.columns;
  info.stamp = from_core(source.stamp);
  return info;
}

tc::TableOptions to_core(const TableOptions& options, const char* op) {
  tc::TableOptions core;
  core.rules = tarvel::api::to_core(options.rules, op);
  core.numericTolerance = options.numericTolerance;
  for (const ColumnRef& c : options.keyColumns) core.keyColumns.push_back({c.left, c.right});
  for (const ColumnRef& c : options.ignoredColumns) {
    core.ignoredColumns.push_back({c.left, c.right});
  }
  return core;
}

}  // namespace

// ---------------------------------------------------------------------------
// TableSnapshot state

// What a grid reads: the two parsed tables, the result columns, the key
// orders that turn positions into data rows, and the compiled cell rules.
struct TableSnapshot::Impl {
  tc::CellComparer comparer;
  table::Table left;
  table::Table right;
  std::vector<tc::ComparedColumn> columns;
  // Maps a position to a data row: with an order of {2, 0, 1}, position 0 is data row 2. An empty
  // order means that positions are data rows already.
  std::vector<std::uint32_t> left_order;
  std::vector<std::uint32_t> right_order;

  const table::Table& table_of(std::size_t side) const { return side == 0 ? left : right; }

  // The data row at `position` on a side, or none.
  std::optional<std::uint32_t> row_at(std::size_t side, std::uint32_t position) const {
    const std::vector<std::uint32_t>& order = side == 0 ? left_order : right_order;
    std::uint32_t row = position;
    if (!order.empty()) {
      if (position >= order.size()) return std::nullopt;
      row = order[position];
    }
    // Checked for both kinds of position, so callers can pass the returned row to the table
    // without testing it again.
    if (row >= table_of(side).data_rows()) return std::nullopt;
    return row;
  }

  // The side's column index of result column `c`, or none.
  const std::optional<std::uint32_t>& column_of(std::size_t side, std::size_t c) const {
    // The index is not checked here; callers must keep `c` below the number of result columns.
    return side == 0 ? columns[c].left : columns[c].right;
  }

  // The text of a cell by position on a side and result column, or none
  // where the side has no such cell.
  std::optional<std::string_view> cell_at(std::size_t side, std::uint32_t position,
                                          std::uint32_t column) const {
    // The column test must come before column_of, which indexes without a check. UINT32_MAX is
    // what a packed 0, meaning no row, turns into when 1 is subtracted from it, so it also counts
    // as no row.
    if (column >= columns.size() || position == UINT32_MAX) return std::nullopt;
    const auto row = row_at(side, position);
    const auto& col = column_of(side, column);
    if (!row || !col) return std::nullopt;
    return table_of(side).cell(*row, *col);
  }
};

// ---------------------------------------------------------------------------
// TableSession

struct TableSession::Impl {
  internal::LoadedPair<Source> pair;
};

TableSession::TableSession() : impl_(std::make_unique<Impl>()) {}
// Defined here because destroying the unique_ptr needs the complete Impl, which the header only
// declares.
TableSession::~TableSession() = default;

Result<std::shared_ptr<TableSession>> TableSession::open(const std::string& left,
                                                         const std::string& right) {
  return guarded("TableSession.open", [&]() -> Result<std::shared_ptr<TableSession>> {
    auto contents = internal::LoadedPair<Source>::load_both(load, left, right);
    if (!contents) return std::unexpected(std::move(contents.error()));
    // The constructor is private, so std::make_shared could not call it. The session is created
    // only after both files have loaded, so a failed load leaves no half-filled object.
    std::shared_ptr<TableSession> session(new TableSession());
    session->impl_->pair.set(std::move(*contents));
    return session;
  });
}

Result<void> TableSession::reload() {
  // Keeps the session alive until the call returns, even if the caller's last reference is dropped
  // on another thread meanwhile. It needs an owning shared_ptr, which open provides.
  const auto hold = shared_from_this();
  return guarded("TableSession.reload", [&]() -> Result<void> {
    return impl_->pair.reload(load);
  });
}

void TableSession::swapSides() {
  const auto hold = shared_from_this();
  guarded("TableSession.swapSides", [&] {
    impl_->pair.swap();
  });
}

Result<TableResult> TableSession::compare(const TableFormat& format, const TableOptions& options) {
  constexpr const char* op = "TableSession.compare";
  const auto hold = shared_from_this();
  return guarded(op, [&]() -> Result<TableResult> {
    // The time reported in the summary runs from here until the diff is packed, so it includes
    // parsing, comparing and measuring the column widths.
    const auto start = std::chrono::steady_clock::now();
    const tc::TableOptions core_options = to_core(options, op);
    // Paths and sources are taken together, so each path still belongs to its source if the sides
    // are swapped during the comparison.
    auto [paths, sources] = impl_->pair.snapshot();

    table::TableFormat core_format;
    if (format.delimiter) {
      const std::string& d = *format.delimiter;
      // The size test comes first, so d[0] is read only from a one-byte string. An empty string
      // and a character encoded in several bytes both fail it.
      if (d.size() != 1 || static_cast<unsigned char>(d[0]) >= 0x80) {
        return fail(EngineError::InvalidArgument{"bad delimiter " + tarvel_core::quote_text(d)});
      }
      core_format.delimiter = static_cast<char32_t>(d[0]);
    }
    core_format.has_header = format.hasHeader;
    table::TablePair tables = table::parse_pair(*sources[0], *sources[1], core_format);
    // The comparison, and the summary's record of every column beside it.
    const std::uint64_t needed =
        tc::memory_needed(tables.left, tables.right,
                          // A lossy side keeps its bytes too.
                          sources[0]->text.size() + sources[0]->raw.size() +
                              sources[1]->text.size() + sources[1]->raw.size()) +
        sizeof(TableColumn) * std::uint64_t{std::max(tables.left.columns, tables.right.columns)};
    // The estimate needs the parsed tables, so it can only be checked here, but it must pass
    // before the comparison starts to allocate.
    if (auto room = tarvel_core::memory::fits(needed, tarvel_core::memory::comparison_limit());
        !room) {
      return std::unexpected(from_core(room.error()));
    }

    auto compared = tc::compare(tables.left, tables.right, core_options);
    if (!compared) return std::unexpected(from_core(compared.error()));
    // Built from the same options as the comparison, so the cell statuses the snapshot works out
    // later follow the same rules.
    auto comparer = tc::CellComparer::create(core_options);
    if (!comparer) return std::unexpected(from_core(comparer.error()));
    tc::TableComparison& comparison = *compared;

    TableResult result;
    TableSummary& summary = result.summary;
    summary.columns.reserve(comparison.columns.size());
    for (const tc::ComparedColumn& c : comparison.columns) {
      TableColumn column;
      column.left = c.left;
      column.right = c.right;
      if (c.left) {
        // Copied into a string of its own because the table moves into the snapshot below, while
        // the summary is returned beside it.
        if (const auto name = tables.left.header_name(*c.left)) column.leftName = std::string(*name);
      }
      if (c.right) {
        if (const auto name = tables.right.header_name(*c.right)) column.rightName = std::string(*name);
      }
      column.key = c.key;
      column.ignored = c.ignored;
      // The cast carries the number over unchanged, so CellStatus must number its cases as the
      // core does. The row statuses in `cells` rely on this as well.
      column.header = static_cast<CellStatus>(c.header);
      column.width = column_width(c, tables.left, tables.right);
      summary.columns.push_back(std::move(column));
    }
    summary.diff =
        pack_diff_result(comparison.blocks, comparison.stats, internal::micros_since(start));
    summary.left = side_info(paths[0], *sources[0], tables.left);
    summary.right = side_info(paths[1], *sources[1], tables.right);
    summary.hasHeader = tables.left.has_header || tables.right.has_header;
    summary.keyed = comparison.keyed();
    summary.changedCells = comparison.changed_cells;
    summary.unimportantCells = comparison.unimportant_cells;

    // The tables and the comparison's vectors are moved from here on, so whatever the summary
    // needs must be read above. Members are filled by position and neighbours share a type, so
    // swapping left and right here would still compile.
    auto impl = std::make_unique<const TableSnapshot::Impl>(
        TableSnapshot::Impl{std::move(*comparer), std::move(tables.left), std::move(tables.right),
                            std::move(comparison.columns), std::move(comparison.left_order),
                            std::move(comparison.right_order)});
    result.snapshot = std::shared_ptr<TableSnapshot>(new TableSnapshot(std::move(impl)));
    return result;
  });
}

// ---------------------------------------------------------------------------
// TableSnapshot

TableSnapshot::TableSnapshot(std::unique_ptr<const Impl> impl) : impl_(std::move(impl)) {}
TableSnapshot::~TableSnapshot() = default;

TableCells TableSnapshot::cells(std::span<const std::uint8_t> rows) const {
  return guarded("TableSnapshot.cells", [&] {
    const Impl& s = *impl_;
    const std::size_t n = rows.size() / kEntryBytes;
    const std::size_t columns = s.columns.size();
    // Puts the value together byte by byte, so it depends on neither the machine's byte order nor
    // the alignment of the buffer: 05 01 00 00 gives 261. Each byte is widened before the shift,
    // as a shift by 24 could otherwise reach the sign bit of an int.
    const auto word = [&](std::size_t at) {
      return static_cast<std::uint32_t>(rows[at]) | static_cast<std::uint32_t>(rows[at + 1]) << 8 |
             static_cast<std::uint32_t>(rows[at + 2]) << 16 |
             static_cast<std::uint32_t>(rows[at + 3]) << 24;
    };

    TableCells out;
    out.texts.reserve(2 * n * columns);
    out.lines.reserve(2 * n);
    // Zero is the answer for entries that lack a side; only entries with both rows are overwritten
    // below.
    std::vector<std::uint8_t> statuses(n * columns, 0);
    for (std::size_t e = 0; e < n; ++e) {
      std::array<std::optional<std::uint32_t>, 2> row;
      for (std::size_t side = 0; side < 2; ++side) {
        const std::uint32_t value = word(e * kEntryBytes + 4 * side);
        // A packed 8 asks for position 7. A position without a row leaves the side empty, just as
        // 0 does.
        if (value != 0) row[side] = s.row_at(side, value - 1);
      }
      for (std::size_t c = 0; c < columns; ++c) {
        for (std::size_t side = 0; side < 2; ++side) {
          const auto& index = s.column_of(side, c);
          if (row[side] && index) {
            out.texts.push_back(cut_cell(s.table_of(side).cell(*row[side], *index)));
          } else {
            // The empty text holds the place, so that the text for entry e, column c and a side
            // stays at 2 * (e * columns + c) + side. With 3 columns, the right text of entry 1,
            // column 2 is at 11.
            out.texts.emplace_back();
          }
        }
      }
      if (row[0] && row[1]) {
        const auto judged = s.comparer.row_statuses(s.columns, s.left, *row[0], s.right, *row[1]);
        // The second bound guards against a shorter list of judgements; columns beyond it keep 0.
        for (std::size_t c = 0; c < columns && c < judged.size(); ++c) {
          statuses[e * columns + c] = static_cast<std::uint8_t>(judged[c]);
        }
      }
      for (std::size_t side = 0; side < 2; ++side) {
        std::uint32_t line = 0;
        if (row[side]) {
          const table::Table& t = s.table_of(side);
          // A header is record 0, which moves the data rows on by one. With a header on the first
          // line, data row 0 is record 1; if its stored line is 1, the reported line is 2.
          const std::size_t record = t.has_header ? std::size_t{*row[side]} + 1 : *row[side];
          line = t.records.lines[record] + 1;
        }
        out.lines.push_back(line);
      }
    }
    out.statuses = Bytes(std::move(statuses));
    return out;
  });
}

std::string TableSnapshot::cellText(Side side, std::uint32_t position, std::uint32_t column) const {
  constexpr const char* op = "TableSnapshot.cellText";
  return guarded(op, [&]() -> std::string {
    // The side has to be checked before index(side) is used to choose a table.
    internal::require_case(op, "side", "Side", side);
    // The text is returned whole, without the cut that `cells` applies.
    return std::string(impl_->cell_at(index(side), position, column).value_or(""));
  });
}

std::uint64_t TableSnapshot::cellSize(Side side, std::uint32_t position,
                                      std::uint32_t column) const {
  constexpr const char* op = "TableSnapshot.cellSize";
  return guarded(op, [&]() -> std::uint64_t {
    internal::require_case(op, "side", "Side", side);
    // Counts the whole cell, so a caller can tell that `cells` shortened a text: a cell of 5000
    // bytes reports 5000, which is above kCellTextLimit.
    return impl_->cell_at(index(side), position, column).value_or("").size();
  });
}

}  // namespace tarvel::api
