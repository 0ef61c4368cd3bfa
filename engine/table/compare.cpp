/*
 * Compares two tables and reports their column pairs, blocks of rows and counts of differing
 * cells. The columns are paired first, by header name or by position, and marked as ignored or
 * key; only then are rows aligned, because the alignment reads those marks. Rows align by key
 * columns when there are some, otherwise by a line diff of row digests. Either way the result is
 * one list of aligned entries, whose rows are then judged cell by cell in parallel and grouped
 * into blocks. One CellComparer serves all these steps, with Scratch buffers that belong to one
 * thread at a time. A cancelled comparison returns an error and no partial result.
 */
#include "engine/table/compare.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <deque>
#include <string>
#include <unordered_map>
#include <utility>

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>

#include "engine/table/internal/row_digest.h"
#include "engine/table/internal/unicode.h"
#include "engine/table/numeric.h"

namespace tarvel_core::table::compare {

namespace {

using text::diff::BlockKind;
using text::diff::DiffBlock;
using text::diff::RowPair;

// Rows per task of the parallel steps: large enough that the pool's overhead
// vanishes, small enough to balance rows of very different widths.
constexpr std::uint32_t kRowGrain = 2048;

// A null token means that the caller cannot cancel.
bool cancelled(const folder::progress::CancelToken* cancel) {
  return cancel != nullptr && cancel->is_cancelled();
}

// One side's index -> position in the column list, for naming columns by
// ColumnRef.
struct ColumnIndex {
  static constexpr std::uint32_t kNone = ~std::uint32_t{0};
  std::vector<std::uint32_t> by_left;
  std::vector<std::uint32_t> by_right;

  // Every index in the list must be below its side's count, since the writes are not checked. With
  // one left and two right columns, the list (0,1), (none,0) gives by_left [0] and by_right [1,0].
  ColumnIndex(const std::vector<ComparedColumn>& columns, std::uint32_t left_count,
              std::uint32_t right_count)
      : by_left(left_count, kNone), by_right(right_count, kNone) {
    for (std::size_t i = 0; i < columns.size(); ++i) {
      if (columns[i].left) by_left[*columns[i].left] = static_cast<std::uint32_t>(i);
      if (columns[i].right) by_right[*columns[i].right] = static_cast<std::uint32_t>(i);
    }
  }

  // The position of the column `ref` names, or -1.
  std::int64_t find(const ColumnRef& ref) const {
    std::uint32_t at = kNone;
    // A reference that names both sides is resolved by its left index alone: the right one is not
    // tried, even when the left is out of range or has no column.
    if (ref.left) {
      at = *ref.left < by_left.size() ? by_left[*ref.left] : kNone;
    } else if (ref.right) {
      at = *ref.right < by_right.size() ? by_right[*ref.right] : kNone;
    }
    // Widened to a signed 64-bit value, so that -1 cannot collide with a real position.
    return at == kNone ? -1 : std::int64_t{at};
  }
};

// Aligns rows by a line diff of whole-row keys (no key columns).
Result<std::vector<Aligned>> align_by_line_diff(const Table& left, const Table& right,
                                                const std::vector<ComparedColumn>& columns,
                                                const CellComparer& comparer,
                                                const folder::progress::CancelToken* cancel) {
  const internal::RowDigests left_rows =
      internal::row_digests(left, columns, internal::kLeft, comparer, cancel);
  const internal::RowDigests right_rows =
      internal::row_digests(right, columns, internal::kRight, comparer, cancel);
  // The digest calls take the token but return no error, so cancellation is asked here, before
  // their rows are put to use.
  if (cancelled(cancel)) return std::unexpected(EngineError::cancelled());
  const std::vector<std::string_view>& left_keys = left_rows.views;
  const std::vector<std::string_view>& right_keys = right_rows.views;

  // Rows are equal when their digests are, which already carry what the
  // cell rules make of the cells. What else the line diff reads of a row
  // (blank, indentation, similarity) it reads of the row's key text, made
  // again for the few rows it asks for, so rows pair as the key texts do.
  const text::diff::LineText key_text = [&](std::string_view line, std::string& out) {
    CellComparer::Scratch scratch;
    // The left side is asked first. A line known to neither side leaves the output as it was.
    if (const auto row = left_rows.row_of(line)) {
      internal::append_row_key(left, columns, internal::kLeft, comparer, *row, out, scratch);
    } else if (const auto row = right_rows.row_of(line)) {
      internal::append_row_key(right, columns, internal::kRight, comparer, *row, out, scratch);
    }
  };
  auto diff = text::diff::diff_identities(std::span<const std::string_view>(left_keys),
                                          std::span<const std::string_view>(right_keys), key_text);
  if (!diff) return std::unexpected(diff.error());

  std::vector<Aligned> entries;
  // Only a starting size: rows that stand on one side alone can push the count beyond the larger
  // table.
  entries.reserve(std::max(left_keys.size(), right_keys.size()));
  for (const DiffBlock& block : diff->blocks) {
    switch (block.kind) {
      case BlockKind::same:
      case BlockKind::unimportant:
        // Both sides advance together, so leftLen serves for both: starts 4 and 6 with length 2
        // give the entries (4,6) and (5,7). The block's own kind is dropped here, because compare
        // judges the rows again by their cells.
        for (std::uint32_t k = 0; k < block.leftLen; ++k) {
          entries.push_back(Aligned::both(block.leftStart + k, block.rightStart + k));
        }
        break;
      case BlockKind::changed:
        // A changed block brings its own pairing, in which a row may have a partner or stand
        // alone. The order of the pairs is kept, as group_blocks relies on the order of the
        // entries.
        for (const RowPair& row : block.rows) {
          if (row.left && row.right) {
            entries.push_back(Aligned::both(*row.left, *row.right));
          } else if (row.left) {
            entries.push_back(Aligned::left_only(*row.left));
          } else if (row.right) {
            entries.push_back(Aligned::right_only(*row.right));
          }
        }
        break;
      case BlockKind::leftOnly:
        for (std::uint32_t k = 0; k < block.leftLen; ++k) {
          entries.push_back(Aligned::left_only(block.leftStart + k));
        }
        break;
      case BlockKind::rightOnly:
        for (std::uint32_t k = 0; k < block.rightLen; ++k) {
          entries.push_back(Aligned::right_only(block.rightStart + k));
        }
        break;
    }
  }
  return entries;
}

// Groups aligned entries with their kinds into blocks: an entry of the last
// block's kind extends it, any other opens a new one.
std::vector<DiffBlock> group_blocks(const std::vector<Aligned>& entries,
                                    const std::vector<Kind>& kinds) {
  std::vector<DiffBlock> blocks;
  // Rows of each side put into blocks so far. They give a block a position on a side where its
  // first entry has no row: after (0,0), a left-only row 1 opens a block with leftStart 1,
  // rightStart 1 and rightLen 0.
  std::uint32_t left_emitted = 0;
  std::uint32_t right_emitted = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const Aligned& e = entries[i];
    // The cast holds only while Kind and BlockKind give their shared kinds the same numeric
    // values; a change to one enum must be made in the other.
    const auto kind = static_cast<BlockKind>(kinds[i]);
    if (blocks.empty() || blocks.back().kind != kind) {
      DiffBlock block;
      block.kind = kind;
      // For a keyed comparison these are positions in left_order and right_order, not row numbers
      // of the tables.
      block.leftStart = e.has_left() ? e.left : left_emitted;
      block.rightStart = e.has_right() ? e.right : right_emitted;
      block.important =
          kind == BlockKind::changed || kind == BlockKind::leftOnly || kind == BlockKind::rightOnly;
      blocks.push_back(std::move(block));
    }
    DiffBlock& block = blocks.back();
    if (e.has_left()) {
      ++block.leftLen;
      ++left_emitted;
    }
    if (e.has_right()) {
      ++block.rightLen;
      ++right_emitted;
    }
    // Only changed blocks list their pairs, since they can mix paired and one-sided rows. For the
    // other kinds the starts and lengths say it all.
    if (kind == BlockKind::changed) {
      RowPair pair;
      if (e.has_left()) pair.left = e.left;
      if (e.has_right()) pair.right = e.right;
      block.rows.push_back(std::move(pair));
    }
  }
  return blocks;
}

}  // namespace

// Makes the one comparer that a comparison uses throughout. Blank-line and line-end rules are
// switched off in a copy of the rules, as they speak of lines and not of cells. Rules that the
// normalizer refuses come back as its error.
Result<CellComparer> CellComparer::create(const TableOptions& options) {
  text::TextRules rules = options.rules;
  rules.ignoreBlankLines = false;
  rules.compareEol = false;
  auto normalizer = text::Normalizer::create(rules);
  if (!normalizer) return std::unexpected(normalizer.error());
  CellComparer comparer;
  comparer.normalizer_ = *std::move(normalizer);
  // A tolerance that is NaN, infinite or negative leaves numeric comparison off without an error.
  // Zero is accepted and means numbers must be equal in value, though they may be written
  // differently.
  if (options.numericTolerance && std::isfinite(*options.numericTolerance) &&
      *options.numericTolerance >= 0) {
    comparer.numeric_ = true;
    comparer.tolerance_ = *options.numericTolerance;
    comparer.exact_tolerance_ = exact_of_shortest(comparer.tolerance_);
  }
  return comparer;
}

namespace {

// The digest that counts for a lossy cell: only while its key (what the
// rules made of it) keeps a replacement character.
const CellComparer::Digest* kept_digest(std::string_view key, const CellComparer::Digest* digest) {
  // Once the rules have removed the replacement characters from a key, the bytes behind them no
  // longer matter, and cells that differed only there can match.
  return digest != nullptr && key.find(text::kReplacementCharacter) != std::string_view::npos
             ? digest
             : nullptr;
}

}  // namespace

// Tries the cheapest answer first: identical cells, then numbers, then text under the rules. The
// optional digests tell lossy cells apart by their original bytes.
CellStatus CellComparer::status(std::string_view a, std::string_view b, Scratch& scratch,
                                const Digest* a_digest, const Digest* b_digest) const {
  // Equal text is not enough, because different undecodable bytes can turn into the same
  // replacement character; the digests must agree too.
  if (a == b && text::same_bytes(a_digest, b_digest)) return CellStatus::same;
  if (numeric_) {
    // By their exact values: a double would make 2^53 + 1 equal to 2^53.
    bool x_read = false;
    bool y_read = false;
    // Both cells must read as numbers; otherwise the text rules decide, as they do when within
    // gives no answer.
    if (parse_numeric(a, scratch.x, x_read) && parse_numeric(b, scratch.y, y_read) && x_read &&
        y_read) {
      if (const auto near = within(scratch.x, scratch.y, exact_tolerance_, scratch.work)) {
        // A numeric verdict is final, and the text rules are not asked. With a tolerance of 0.5,
        // 10 and 10.4 are unimportant while 10 and 11 are changed. It cannot be same, since
        // identical cells have returned above.
        return *near ? CellStatus::unimportant : CellStatus::changed;
      }
    }
  }
  // Exact rules would leave both texts as they are, and those are already known to differ in text
  // or bytes.
  if (normalizer_.is_exact()) return CellStatus::changed;
  // Each side has its own buffer, because a normalized view may point into it; sharing one would
  // let the second call overwrite the first key.
  const std::string_view ka = normalizer_.normalize(a, scratch.left);
  const std::string_view kb = normalizer_.normalize(b, scratch.right);
  return ka == kb && text::same_bytes(kept_digest(ka, a_digest), kept_digest(kb, b_digest))
             ? CellStatus::unimportant
             : CellStatus::changed;
}

// Makes new buffers on each call. Loops over many cells should pass a Scratch of their own.
CellStatus CellComparer::status(std::string_view a, std::string_view b) const {
  Scratch scratch;
  return status(a, b, scratch);
}

// Gives the text by which a cell is matched with others. The view may point into the cell or into
// the scratch, so it must be used before either changes. The tolerance plays no part: 10 may be
// near 10.4 and 10.4 near 10.8 without 10 being near 10.8, so nearness cannot be put into equal
// keys.
std::string_view CellComparer::key_view(std::string_view cell, Scratch& scratch,
                                        const Digest* digest) const {
  if (numeric_) {
    bool read = false;
    if (parse_numeric(cell, scratch.x, read) && read) {
      scratch.number.clear();
      // Written from the value read and not from the cell's spelling, so the key does not depend
      // on how the number was typed.
      append_exact(scratch.x, scratch.number);
      return scratch.number;
    }
  }
  const std::string_view key = normalizer_.normalize(cell, scratch.left);
  const Digest* kept = kept_digest(key, digest);
  if (kept == nullptr) return key;
  // Built in the number buffer because the key may be a view of the left one. The carriage return
  // sets the text apart from the digest bytes that follow it.
  scratch.number.assign(key);
  scratch.number.push_back('\r');
  scratch.number.append(kept->begin(), kept->end());
  return scratch.number;
}

void CellComparer::append_key(std::string_view cell, std::string& out, Scratch& scratch,
                              const Digest* digest) const {
  out.append(key_view(cell, scratch, digest));
}

std::string CellComparer::key(std::string_view cell, const Digest* digest) const {
  Scratch scratch;
  std::string out;
  append_key(cell, out, scratch, digest);
  return out;
}

std::vector<CellStatus> CellComparer::row_statuses(std::span<const ComparedColumn> columns,
                                                   const Table& left, std::uint32_t left_row,
                                                   const Table& right,
                                                   std::uint32_t right_row) const {
  Scratch scratch;
  std::vector<CellStatus> out;
  out.reserve(columns.size());
  for (const ComparedColumn& c : columns) {
    // A column on one side has nothing to compare, but still gets an entry, so that result i
    // belongs to column i.
    if (!c.left || !c.right) {
      out.push_back(CellStatus::same);
      continue;
    }
    CellStatus s = status_of(left, left_row, *c.left, right, right_row, *c.right, scratch);
    // An ignored column can lower a difference to unimportant but never hides it. The cell counts
    // in compare follow the same rule.
    if (s == CellStatus::changed && c.ignored) s = CellStatus::unimportant;
    out.push_back(s);
  }
  return out;
}

// One key column is enough. The answer is read from the column marks, so it means something only
// after compare has set them.
bool TableComparison::keyed() const noexcept {
  return std::any_of(columns.begin(), columns.end(), [](const ComparedColumn& c) { return c.key; });
}

namespace {

// The column pairs in display order, each handed to `emit` (left, right),
// with their count first to `expect`: the one walk that both align_columns
// and the comparison's column list are made by.
template <class Expect, class Emit>
void pair_columns(const Table& left, const Table& right, Expect&& expect, Emit&& emit) {
  const std::uint32_t nl = left.columns;
  const std::uint32_t nr = right.columns;
  const auto by_position = [&] {
    const std::uint32_t n = std::max(nl, nr);
    // The count is announced once, before the first pair, so that the receiver can reserve room
    // for it.
    expect(n);
    // The longer side's extra columns come last and alone: two left and three right columns give
    // (0,0), (1,1), (none,2).
    for (std::uint32_t i = 0; i < n; ++i) {
      emit(i < nl ? std::optional<std::uint32_t>(i) : std::nullopt,
           i < nr ? std::optional<std::uint32_t>(i) : std::nullopt);
    }
  };
  // Without header rows on both sides nothing pairs by name.
  if (!left.has_header || !right.has_header) return by_position();

  std::vector<std::optional<std::uint32_t>> left_pair(nl);
  std::vector<bool> right_paired(nr, false);
  bool any = false;
  // Names as written pair first, folded names second, so that a column is not taken by a mere
  // lookalike. If "id" and "ID" fold alike, left id, ID against right ID, id pairs 0 with 1 and 1
  // with 0; folding at once would pair them crosswise.
  for (int pass = 0; pass < 2; ++pass) {
    const auto name = [pass](const Table& t, std::uint32_t c) {
      // A missing header counts as an empty name, so nameless columns can pair with each other.
      const std::string_view written = t.header(c).value_or(std::string_view());
      return pass == 0 ? std::string(written) : internal::folded_name(written);
    };
    // Columns that share a name wait in order, so the first left one takes the first right one,
    // and any surplus stays unpaired. The queues are rebuilt in the second pass from the right
    // columns still free.
    std::unordered_map<std::string, std::deque<std::uint32_t>> queues;
    for (std::uint32_t r = 0; r < nr; ++r) {
      if (!right_paired[r]) queues[name(right, r)].push_back(r);
    }
    for (std::uint32_t l = 0; l < nl; ++l) {
      if (left_pair[l]) continue;
      const auto it = queues.find(name(left, l));
      if (it == queues.end() || it->second.empty()) continue;
      const std::uint32_t r = it->second.front();
      it->second.pop_front();
      left_pair[l] = r;
      right_paired[r] = true;
      any = true;
    }
  }

  // With no name in common, position is the better guess. Nothing has been announced or emitted up
  // to here, so the receiver still sees one count and one walk.
  if (!any) return by_position();

  // Each unpaired right column goes after its nearest paired right column to
  // the left; those with none (before the first paired one) go first.
  std::uint32_t unpaired_right = 0;
  for (std::uint32_t r = 0; r < nr; ++r) unpaired_right += right_paired[r] ? 0 : 1;
  expect(nl + unpaired_right);
  // For left a, b and right x, a, y, b the walk gives (none,0), (0,1), (none,2), (1,3): four
  // pairs, the two left columns plus two unpaired right ones.
  for (std::uint32_t r = 0; r < nr && !right_paired[r]; ++r) emit(std::nullopt, r);
  for (std::uint32_t l = 0; l < nl; ++l) {
    emit(l, left_pair[l]);
    if (!left_pair[l]) continue;
    // Stops at the next paired column, which brings its own followers along, so each unpaired
    // right column is emitted once even when the sides order their columns differently.
    for (std::uint32_t r = *left_pair[l] + 1; r < nr && !right_paired[r]; ++r) {
      emit(std::nullopt, r);
    }
  }
}

}  // namespace

std::vector<ColumnPair> align_columns(const Table& left, const Table& right) {
  std::vector<ColumnPair> out;
  pair_columns(
      left, right, [&](std::size_t n) { out.reserve(n); },
      [&](std::optional<std::uint32_t> l, std::optional<std::uint32_t> r) {
        out.push_back(ColumnPair{l, r});
      });
  return out;
}

std::uint64_t memory_needed(const Table& left, const Table& right, std::uint64_t source_bytes) {
  const auto held = [](const Table& t) {
    const csv::Records& r = t.records;
    return r.text.size() +
           sizeof(std::uint32_t) * (r.field_ends.size() + r.record_bounds.size() + r.lines.size());
  };
  // The sum is made in 64 bits: the first row count is widened before the second is added, as two
  // 32-bit counts could overflow.
  return source_bytes + held(left) + held(right) +
         kColumnMemory * std::max<std::uint64_t>(left.columns, right.columns) +
         kRowMemory * (std::uint64_t{left.data_rows()} + right.data_rows());
}

Result<TableComparison> compare(const Table& left, const Table& right, const TableOptions& options,
                                const folder::progress::CancelToken* cancel) {
  auto compiled = CellComparer::create(options);
  if (!compiled) return std::unexpected(compiled.error());
  const CellComparer& comparer = *compiled;

  TableComparison result;
  // Refers to the list inside the result, so the marks set below are what result.keyed() reads.
  auto& columns = result.columns;
  pair_columns(
      left, right, [&](std::size_t n) { columns.reserve(n); },
      [&](std::optional<std::uint32_t> l, std::optional<std::uint32_t> r) {
        ComparedColumn column;
        column.left = l;
        column.right = r;
        columns.push_back(column);
      });
  if (!options.ignoredColumns.empty() || !options.keyColumns.empty()) {
    const ColumnIndex index(columns, left.columns, right.columns);
    for (const ColumnRef& ref : options.ignoredColumns) {
      // A reference that names no column of these tables is passed over without an error.
      if (const auto i = index.find(ref); i >= 0) {
        columns[static_cast<std::size_t>(i)].ignored = true;
      }
    }
    for (const ColumnRef& ref : options.keyColumns) {
      const auto i = index.find(ref);
      if (i < 0) continue;
      ComparedColumn& c = columns[static_cast<std::size_t>(i)];
      // Ignored columns are marked first, so a column named in both lists is not a key. A key must
      // exist on both sides, because the row alignment below dereferences both indices.
      if (!c.ignored && c.left && c.right) c.key = true;
    }
  }
  // Headers are dereferenced without a check, which needs a header row on both sides; otherwise
  // each column keeps its default header status.
  if (left.has_header && right.has_header) {
    CellComparer::Scratch scratch;
    for (ComparedColumn& c : columns) {
      if (c.left && c.right) {
        c.header = comparer.status(*left.header(*c.left), *right.header(*c.right), scratch,
                                   left.header_digest(*c.left), right.header_digest(*c.right));
      }
    }
  }

  // Rows.
  std::vector<Aligned> entries;
  if (result.keyed()) {
    std::vector<std::uint32_t> left_keys;
    std::vector<std::uint32_t> right_keys;
    for (const ComparedColumn& c : columns) {
      if (c.key) {
        left_keys.push_back(*c.left);
        right_keys.push_back(*c.right);
      }
    }
    // Key cells go through the comparer as well, so rows meet by what the rules make of their keys
    // and not by the raw text.
    const KeyFunction key = [&comparer](std::string_view cell, const CellComparer::Digest* digest) {
      return comparer.key(cell, digest);
    };
    SideKeys left_side = align_by_keys(left, left_keys, key);
    // The key alignment takes no token, so cancellation is asked after each side.
    if (cancelled(cancel)) return std::unexpected(EngineError::cancelled());
    SideKeys right_side = align_by_keys(right, right_keys, key);
    if (cancelled(cancel)) return std::unexpected(EngineError::cancelled());
    // The merge must come before the moves below, which empty the orders of both sides. From here
    // on the entries hold positions in those orders.
    entries = merge_by_keys(left_side, right_side);
    result.left_order = std::move(left_side.order);
    result.right_order = std::move(right_side.order);
  } else {
    auto aligned = align_by_line_diff(left, right, columns, comparer, cancel);
    if (!aligned) return std::unexpected(aligned.error());
    entries = *std::move(aligned);
  }
  if (cancelled(cancel)) return std::unexpected(EngineError::cancelled());

  // Row kinds and cell counts, in parallel, each into its entry's slot.
  const auto n = static_cast<std::uint32_t>(entries.size());
  // One slot per entry, sized in advance, so parallel tasks write to separate elements and need no
  // lock.
  std::vector<Kind> kinds(n);
  std::vector<std::uint32_t> changed(n, 0);
  std::vector<std::uint32_t> unimportant(n, 0);
  const bool keyed = result.keyed();
  tbb::parallel_for(
      tbb::blocked_range<std::uint32_t>(0, n, kRowGrain),
      [&](const tbb::blocked_range<std::uint32_t>& range) {
        // A task that stops here leaves its slots at their initial values; the check after the
        // loop keeps them from reaching the result.
        if (cancelled(cancel)) return;
        // One per task, since tasks run at the same time and the buffers are overwritten at each
        // cell.
        CellComparer::Scratch scratch;
        for (std::uint32_t i = range.begin(); i != range.end(); ++i) {
          const Aligned& e = entries[i];
          // A row without a partner adds nothing to the cell counts; its slots stay at zero.
          if (e.tag == Aligned::Tag::Left) {
            kinds[i] = Kind::leftOnly;
            continue;
          }
          if (e.tag == Aligned::Tag::Right) {
            kinds[i] = Kind::rightOnly;
            continue;
          }
          // Turns a position in key order into a table row: with left_order [2,0,1], position 0 is
          // row 2. Without keys the entry already holds the row.
          const std::uint32_t lrow = keyed ? result.left_order[e.left] : e.left;
          const std::uint32_t rrow = keyed ? result.right_order[e.right] : e.right;
          std::uint32_t c_changed = 0;
          std::uint32_t c_unimportant = 0;
          for (const ComparedColumn& c : columns) {
            // Columns on one side are left out, so an added column alone does not make every row
            // count as changed.
            if (!c.left || !c.right) continue;
            const CellStatus s =
                comparer.status_of(left, lrow, *c.left, right, rrow, *c.right, scratch);
            // A difference in an ignored column falls through to the unimportant count. A row with
            // one changed cell, one changed but ignored and one unimportant counts 1 and 2, and
            // its kind is changed.
            if (s == CellStatus::changed && !c.ignored) {
              ++c_changed;
            } else if (s != CellStatus::same) {
              ++c_unimportant;
            }
          }
          changed[i] = c_changed;
          unimportant[i] = c_unimportant;
          kinds[i] = c_changed != 0       ? Kind::changed
                     : c_unimportant != 0 ? Kind::unimportant
                                          : Kind::same;
        }
      });
  if (cancelled(cancel)) return std::unexpected(EngineError::cancelled());

  // Added up after the parallel part, so that the tasks share no counter.
  for (std::uint32_t i = 0; i < n; ++i) {
    result.changed_cells += changed[i];
    result.unimportant_cells += unimportant[i];
  }
  result.blocks = group_blocks(entries, kinds);
  result.stats = text::diff::stats_of(result.blocks);
  return result;
}

}  // namespace tarvel_core::table::compare
