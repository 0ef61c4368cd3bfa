// Table comparison: pairs the columns of two parsed tables, marks key and
// ignored columns, pairs the rows (by key columns, else by a line diff of
// whole-row keys), judges every cell pair and describes the row pairing as
// diff blocks, so the table window navigates rows like the lines of a text.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/error.h"
#include "engine/folder/progress.h"
#include "engine/table/keys.h"
#include "engine/table/numeric.h"
#include "engine/table/table.h"
#include "engine/text/diff.h"
#include "engine/text/rules.h"

namespace tarvel_core::table::compare {

// Names a column by its index on one side. With a left index it names the
// column with that left index (the right index is not looked at); with only
// a right index, the column with that right index; with neither, nothing.
struct ColumnRef {
  std::optional<std::uint32_t> left;
  std::optional<std::uint32_t> right;

  friend bool operator==(const ColumnRef&, const ColumnRef&) = default;
};

// The options of one comparison.
struct TableOptions {
  // Rules for cell texts; blank lines and line endings play no part in cells.
  text::TextRules rules;
  // Allowed difference between numeric cells; numeric comparison is off when
  // absent, negative, infinite or not a number.
  std::optional<double> numericTolerance;
  std::vector<ColumnRef> keyColumns;      // the columns whose values identify a row
  std::vector<ColumnRef> ignoredColumns;  // the columns whose differences do not count
};

// The status of one cell pair; one byte across the interface.
enum class CellStatus : std::uint8_t {
  same = 0,         // equal byte for byte
  unimportant = 1,  // different, but equal under the tolerance or the rules
  changed = 2,
};

// The kind of one aligned row, numbered as the text engine's block kinds.
enum class Kind : std::uint8_t {
  same = 0,
  unimportant = 1,
  changed = 2,
  leftOnly = 3,
  rightOnly = 4,
};

// One column of a comparison.
struct ComparedColumn {
  std::optional<std::uint32_t> left;   // absent for a column only the right table has
  std::optional<std::uint32_t> right;  // absent for a column only the left table has
  bool key = false;
  bool ignored = false;
  // The two header names' status; same when a side lacks the column or a
  // header row.
  CellStatus header = CellStatus::same;

  friend bool operator==(const ComparedColumn&, const ComparedColumn&) = default;
};

// A column pair before key and ignored columns are marked.
struct ColumnPair {
  std::optional<std::uint32_t> left;
  std::optional<std::uint32_t> right;

  friend bool operator==(const ColumnPair&, const ColumnPair&) = default;
};

// The cell rules and tolerance of one comparison, compiled once. Immutable;
// used from several threads at once (each thread brings its own Scratch).
class CellComparer {
 public:
  // Per-thread working storage for normalising cell texts.
  struct Scratch {
    text::KeyBuffer left;
    text::KeyBuffer right;
    std::string number;  // a numeric cell's key, or a lossy cell's
    ExactNumber x;       // the exact values of two numeric cells
    ExactNumber y;
    std::string work;  // their difference
  };
  using Digest = text::LossyLines::Digest;

  // Compiles the cell rules: `rules` without blank lines and line endings.
  // Fails with InvalidRegex when an unimportant pattern does not compile.
  static Result<CellComparer> create(const TableOptions& options);

  // same for byte-equal texts that stand for the same bytes; with numeric
  // comparison on and two numbers x and y, unimportant when their exact
  // difference is at most the tolerance (the shortest decimal of it: 0.1 is
  // one tenth), else changed (the rules are not consulted); otherwise
  // unimportant when the texts are equal under the cell rules, else changed.
  //
  // A digest is given for a cell of a lossy decoding that holds U+FFFD
  // (Table::cell_digest): such a cell stands for the bytes behind it, so it
  // is the same or unimportant only beside a cell of the same bytes, unless
  // the rules take its replacement characters out.
  CellStatus status(std::string_view a, std::string_view b, Scratch& scratch,
                    const Digest* a_digest = nullptr, const Digest* b_digest = nullptr) const;
  CellStatus status(std::string_view a, std::string_view b) const;
  // The status of two cells of tables, with their digests.
  CellStatus status_of(const Table& left, std::uint32_t left_row, std::uint32_t left_column,
                       const Table& right, std::uint32_t right_row, std::uint32_t right_column,
                       Scratch& scratch) const {
    return status(left.cell(left_row, left_column), right.cell(right_row, right_column), scratch,
                  left.cell_digest(left_row, left_column),
                  right.cell_digest(right_row, right_column));
  }

  // The text a cell is matched by: with numeric comparison on and a number,
  // its exact value in plain decimal notation (append_exact: "1000" for
  // 1e3, "0" for either zero); otherwise the text normalised by the cell
  // rules, followed by the digest of a lossy cell while that keeps a
  // replacement character.
  std::string key(std::string_view cell, const Digest* digest = nullptr) const;
  // The same, appended to `out`.
  void append_key(std::string_view cell, std::string& out, Scratch& scratch,
                  const Digest* digest = nullptr) const;
  // The same, seen where it lies (the cell itself under exact rules, else
  // `scratch`), valid until `scratch` is used again.
  std::string_view key_view(std::string_view cell, Scratch& scratch,
                            const Digest* digest = nullptr) const;

  // The status of each column's cell pair in data rows `left_row` and
  // `right_row`: same for a one-sided column, unimportant for a changed cell
  // of an ignored column.
  std::vector<CellStatus> row_statuses(std::span<const ComparedColumn> columns, const Table& left,
                                       std::uint32_t left_row, const Table& right,
                                       std::uint32_t right_row) const;

  bool numeric() const noexcept { return numeric_; }
  double tolerance() const noexcept { return tolerance_; }
  const text::Normalizer& normalizer() const noexcept { return normalizer_; }

 private:
  bool numeric_ = false;
  double tolerance_ = 0;
  ExactNumber exact_tolerance_;
  text::Normalizer normalizer_;
};

// The result of a comparison. Row numbers in `blocks` are positions: with
// empty orders a position is the data-row index; otherwise left position p
// stands for data row left_order[p], and likewise on the right.
struct TableComparison {
  std::vector<ComparedColumn> columns;  // in display order
  std::vector<text::diff::DiffBlock> blocks;
  text::diff::DiffStats stats;
  std::vector<std::uint32_t> left_order;   // the left key order; empty unless keyed
  std::vector<std::uint32_t> right_order;  // the right key order; empty unless keyed
  std::uint64_t changed_cells = 0;
  std::uint64_t unimportant_cells = 0;

  // Whether rows were paired by key columns (positions go through the orders).
  bool keyed() const noexcept;
};

// The column pairs in display order: by header name when both tables have a
// header row (names as written, then trimmed and lowercased; duplicate names
// pair in order), the unpaired right columns placed after the left column
// paired with their nearest paired neighbour on the left (those before the
// first paired one first); by position when a side has no header row or no
// name pairs.
std::vector<ColumnPair> align_columns(const Table& left, const Table& right);

// The memory comparing two parsed tables takes at least: the tables as
// parsed, and the decoded texts they came from (`source_bytes` in all); each
// compared column (kColumnMemory bytes); and for each data row of either
// side its digest and its part in the line diff, its aligned entry and its
// result (kRowMemory).
inline constexpr std::uint64_t kColumnMemory = sizeof(ComparedColumn);
inline constexpr std::uint64_t kRowMemory = 72;
std::uint64_t memory_needed(const Table& left, const Table& right, std::uint64_t source_bytes);

// Compares two tables. Fails with InvalidRegex before any work when a
// pattern does not compile, and with Cancelled when `cancel` is set while it
// runs. The parallel steps run on the shared work pool; the result does not
// depend on how the work is split.
Result<TableComparison> compare(const Table& left, const Table& right, const TableOptions& options,
                                const folder::progress::CancelToken* cancel = nullptr);

}  // namespace tarvel_core::table::compare
