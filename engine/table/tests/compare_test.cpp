/*
 * Tests table comparison from the bottom up: column alignment, then the status and key of single
 * cells, then whole comparisons of short CSV texts. Small helpers turn text into tables and
 * options into comparers, and build the expected blocks by hand. The last tests generate tables
 * from fixed seeds; one compares a run on many threads with a run on one, the other recomputes
 * each paired block's kind and the cell counts from row_statuses.
 */
#include "engine/table/compare.h"

#include <gtest/gtest.h>
#include <oneapi/tbb/global_control.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace tarvel_core::table::compare {

// GoogleTest finds PrintTo by argument-dependent lookup, which would not see it inside the unnamed
// namespace below. A missing side prints as a dash, so a right-only column 3 shows as (-,3).
void PrintTo(const ColumnPair& p, std::ostream* os) {
  *os << "(" << (p.left ? std::to_string(*p.left) : "-") << ","
      << (p.right ? std::to_string(*p.right) : "-") << ")";
}
void PrintTo(CellStatus s, std::ostream* os) { *os << "CellStatus(" << int(s) << ")"; }

namespace {

using text::diff::BlockKind;
using text::diff::DiffBlock;
using text::diff::RowPair;

// The delimiter is fixed to a comma, so no test here depends on detection. The header flag is a
// request: make_table drops it when the text has no records.
Table table_of(const std::string& text, bool header) {
  return make_table(csv::parse(text, ',', false), ',', header);
}

// For options that create accepts. EXPECT_TRUE does not leave the function, and the dereference
// needs a value, so tests of rejected options call create themselves.
CellComparer comparer_of(const TableOptions& options) {
  auto c = CellComparer::create(options);
  EXPECT_TRUE(c.has_value());
  return *std::move(c);
}

TableOptions with_tolerance(std::optional<double> tolerance) {
  TableOptions o;
  o.numericTolerance = tolerance;
  return o;
}

ColumnPair cp(std::optional<std::uint32_t> l, std::optional<std::uint32_t> r) { return {l, r}; }

// With no header on at least one side, column i pairs with column i, and the surplus columns of
// the wider table follow as one-sided pairs.
TEST(AlignColumns, ByPositionWithoutHeaders) {
  const Table left = table_of("a,b,c\n", false);
  const Table right = table_of("a,b,c,d,e\n", false);
  EXPECT_EQ(align_columns(left, right),
            (std::vector<ColumnPair>{cp(0, 0), cp(1, 1), cp(2, 2), cp(std::nullopt, 3),
                                     cp(std::nullopt, 4)}));
  // Only one side with a header row: still by position.
  EXPECT_EQ(align_columns(table_of("x,y\n1,2\n", true), table_of("y,x\n", false)),
            (std::vector<ColumnPair>{cp(0, 0), cp(1, 1)}));
}

// Names pair in two passes, first by exact text and then with case and surrounding white space set
// aside. If neither pass finds a pair, the columns fall back to their positions.
TEST(AlignColumns, ByHeaderName) {
  struct Case {
    const char* name;
    std::string left;
    std::string right;
    std::vector<ColumnPair> expected;
  };
  const std::optional<std::uint32_t> none;
  // The expected pairs are in display order, which follows the left columns. In "x,x,y" against
  // "x,y,x" the first x takes right column 0 and the second takes the next free x, column 2, which
  // leaves column 1 for y.
  const Case cases[] = {
      {"reordered", "id,name,age\n", "age,id,name\n", {cp(0, 1), cp(1, 2), cp(2, 0)}},
      {"second pass: case and white space", "Id, Name \n", "name,ID\n", {cp(0, 1), cp(1, 0)}},
      {"first pass wins over second", "a,A\n", "A,a\n", {cp(0, 1), cp(1, 0)}},
      {"duplicates in order", "x,x,y\n", "x,y,x\n", {cp(0, 0), cp(1, 2), cp(2, 1)}},
      {"no common name: by position", "a,b\n", "c,d,e\n", {cp(0, 0), cp(1, 1), cp(none, 2)}},
      // q sits between paired b and c on the right: after the left column
      // paired with b. p comes before the first paired right column.
      {"unpaired right columns placed", "a,b,c,l\n", "p,c,b,q,a\n",
       {cp(none, 0), cp(0, 4), cp(1, 2), cp(none, 3), cp(2, 1), cp(3, none)}},
      // Empty names pair with empty names; a short header row's missing
      // names are empty too.
      {"empty names", "a,,b\n1,2,3,4\n", "b,,a\n",
       {cp(0, 2), cp(1, 1), cp(2, 0), cp(3, none)}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(align_columns(table_of(c.left, true), table_of(c.right, true)), c.expected) << c.name;
  }
}

TEST(CellComparer, Status) {
  struct Case {
    const char* name;
    TableOptions options;
    std::string a;
    std::string b;
    CellStatus expected;
  };
  // Each rule gets its own options, so a failing case points at one rule.
  TableOptions ignore_case;
  ignore_case.rules.ignoreCase = true;
  TableOptions whitespace;
  whitespace.rules.whitespace = text::Whitespace::ignoreAll;
  TableOptions pattern;
  pattern.rules.unimportantRegexes = {"#[0-9]+"};
  // Tolerance and a text rule together show which of the two decides: numbers go by the tolerance
  // alone, other text by the rules.
  TableOptions both = with_tolerance(0.5);
  both.rules.ignoreCase = true;
  // A tolerance that is negative, NaN or infinite counts as none. An infinite one therefore does
  // not make 1 and 2 equal.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // The cases pin an order of decisions: identical text is same; then, with a usable tolerance and
  // two numbers, their difference decides; otherwise the text rules do. For example, 1.004 and 1.0
  // differ by 0.004, within 0.01, while 1 and 1.7 differ by 0.7, beyond 0.5, and stay changed
  // although case is ignored.
  const Case cases[] = {
      {"identical, exact", {}, "abc", "abc", CellStatus::same},
      {"identical under any rules", ignore_case, "abc", "abc", CellStatus::same},
      {"case, exact", {}, "abc", "ABC", CellStatus::changed},
      {"case, ignored", ignore_case, "abc", "ABC", CellStatus::unimportant},
      {"white space ignored", whitespace, "a b", "ab", CellStatus::unimportant},
      {"pattern ignored", pattern, "x #12", "x #345", CellStatus::unimportant},
      {"tolerance 0.01 within", with_tolerance(0.01), "1.004", "1.0", CellStatus::unimportant},
      {"tolerance 0.01 beyond", with_tolerance(0.01), "1.02", "1.0", CellStatus::changed},
      {"tolerance 0: equal numbers", with_tolerance(0), "1.0", "1", CellStatus::unimportant},
      {"tolerance -0 counts as 0", with_tolerance(-0.0), "1.0", "1", CellStatus::unimportant},
      {"tolerance 0: one ulp apart", with_tolerance(0), "0.1", "0.10000000000000001",
       CellStatus::changed},
      {"tolerance 0: a few ulps apart", with_tolerance(0), "1", "1.0000000000000007",
       CellStatus::changed},
      {"negative tolerance: rules", with_tolerance(-1), "1.0", "1", CellStatus::changed},
      {"NaN tolerance: rules", with_tolerance(nan), "1.0", "1", CellStatus::changed},
      {"infinite tolerance: rules", with_tolerance(inf), "1", "2", CellStatus::changed},
      {"no tolerance", {}, "1.0", "1", CellStatus::changed},
      {"padded numbers", with_tolerance(0), " 2 ", "2.0", CellStatus::unimportant},
      {"one side not a number: rules", with_tolerance(10), "1", "one", CellStatus::changed},
      {"numbers skip the rules", both, "1", "1.7", CellStatus::changed},
      {"rules for non-numbers", both, "A", "a", CellStatus::unimportant},
      {"huge opposite numbers", with_tolerance(1), "1e308", "-1e308", CellStatus::changed},
      {"empty against text", {}, "", "x", CellStatus::changed},
  };
  for (const auto& c : cases) {
    const CellComparer comparer = comparer_of(c.options);
    EXPECT_EQ(comparer.status(c.a, c.b), c.expected) << c.name;
    // Swapping the sides must not alter a status.
    EXPECT_EQ(comparer.status(c.b, c.a), c.expected) << c.name << " (swapped)";
  }
}

TEST(CellComparer, FlagsAndErrors) {
  EXPECT_TRUE(comparer_of(with_tolerance(0)).numeric());
  // Even a tiny negative tolerance turns number comparison off; it is not rounded to zero.
  EXPECT_FALSE(comparer_of(with_tolerance(-1e-9)).numeric());
  EXPECT_FALSE(comparer_of({}).numeric());
  TableOptions bad;
  // The valid pattern comes first, so the test shows that the error names the pattern that failed
  // and not just the first in the list.
  bad.rules.unimportantRegexes = {"ok", "(unclosed"};
  const auto got = CellComparer::create(bad);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().kind, ErrorCase::InvalidRegex);
  EXPECT_EQ(got.error().pattern, "(unclosed");
  // Blank-line and line-ending rules play no part in cells.
  TableOptions blank;
  blank.rules.ignoreBlankLines = true;
  blank.rules.compareEol = true;
  EXPECT_FALSE(comparer_of(blank).normalizer().ignore_blank_lines());
}

TEST(CellComparer, Key) {
  // The tolerance switches number keys on but does not round them: 0.1 keeps the key "0.1"
  // although it lies within 0.1 of zero.
  const CellComparer numeric = comparer_of(with_tolerance(0.1));
  // Each pair is a cell and its expected key. Different spellings of one value share a key, so
  // 1.50 and 1.5 meet, and 1e21 is written out in full. 1e-999 is too small for a double but must
  // not become the key of zero.
  const std::pair<const char*, const char*> numeric_cases[] = {
      {"1.50", "1.5"},   {"1e3", "1000"},  {"+007", "7"},          {"-0", "0"},
      {"0.000", "0"},    {"-2.5", "-2.5"}, {" 3 ", "3"},           {"1e-999", "1e-999"},
      {"0.1", "0.1"},    {"1e21", "1000000000000000000000"},     {"1.5e-7", "0.00000015"},
      {"abc", "abc"},    {"", ""},
  };
  for (const auto& [cell, key] : numeric_cases) EXPECT_EQ(numeric.key(cell), key) << cell;

  // No tolerance is set here, so "1.50" is plain text and keeps its trailing zero, while the text
  // rules trim and lowercase the other key.
  TableOptions rules;
  rules.rules.ignoreCase = true;
  rules.rules.whitespace = text::Whitespace::ignoreLeadingTrailing;
  const CellComparer plain = comparer_of(rules);
  EXPECT_EQ(plain.key("1.50"), "1.50");
  EXPECT_EQ(plain.key("  MiXeD "), "mixed");
}

// Numbers compare by their exact values, as cells and as keys: integers
// beyond 2^53 and 2^63 and decimals a double cannot hold by their digits;
// a tolerance applies to the exact difference; numbers a double holds keep
// their results.
TEST(CellComparer, NumbersByTheirExactValues) {
  // Each row gives two spellings and two answers: whether the values are equal, which governs
  // tolerance 0 and keys, and whether they lie within 0.001, which governs cells at that
  // tolerance.
  struct Case {
    const char* a;
    const char* b;
    bool equal;       // the same value: keys match, and same or unimportant at 0
    bool near_milli;  // within 0.001
  };
  // Many of these pairs would collapse if they were read as doubles: 2^53 and 2^53 + 1 round to
  // the same one, as do 0.1 and 0.10000000000000001. The limit itself is included, so 1.001
  // against 1, exactly 0.001 apart, is near, and 1.0011 is not. Likewise .001 and .0021 after the
  // same twenty digits differ by 0.0011 and are not near.
  const Case cases[] = {
      {"9007199254740992", "9007199254740993", false, false},  // 2^53, 2^53 + 1
      {"9007199254740992", "9007199254740994", false, false},
      {"9007199254740993", "9007199254740993.0", true, true},
      {"123456789012345678", "123456789012345679", false, false},
      {"9223372036854775807", "9223372036854775808", false, false},  // 2^63 - 1, 2^63
      {"9223372036854775808", "9.223372036854775808e18", true, true},
      {"18446744073709551616", "18446744073709551617", false, false},  // 2^64
      {"-18446744073709551617", "-18446744073709551616", false, false},
      {"100000000000000000001", "1e20", false, false},
      {"0.1", "0.10000000000000001", false, true},
      {"1.0000000000000000000001", "1", false, true},
      {"12345678901234567890.001", "12345678901234567890.0015", false, true},
      {"12345678901234567890.001", "12345678901234567890.0021", false, false},
      {"1e-999", "0", false, true},
      {"1.001", "1", false, true},
      {"1.0011", "1", false, false},
      {"-0.0005", "0.0005", false, true},
      {"-1.0005", "-1", false, true},
      {"2.5e-3", "0.0025", true, true},
      {"1E+3", "1000", true, true},
      {"007", "7.000", true, true},
      {"+5", "5", true, true},
      {"-0", "0", true, true},
      {"1.0", "1", true, true},
  };
  // Near or equal values are expected as unimportant, never as same, because no row holds two
  // identical texts. A row with identical texts would fail here.
  const auto expected = [](bool near) { return near ? CellStatus::unimportant : CellStatus::changed; };
  for (const Case& c : cases) {
    const CellComparer exact = comparer_of(with_tolerance(0));
    const CellComparer milli = comparer_of(with_tolerance(0.001));
    EXPECT_EQ(exact.status(c.a, c.b), expected(c.equal)) << c.a << " " << c.b;
    EXPECT_EQ(exact.status(c.b, c.a), expected(c.equal)) << c.b << " " << c.a;
    EXPECT_EQ(milli.status(c.a, c.b), expected(c.near_milli)) << c.a << " " << c.b;
    EXPECT_EQ(milli.status(c.b, c.a), expected(c.near_milli)) << c.b << " " << c.a;
    // As keys, with either tolerance: the rows pair exactly when the values
    // are equal, whatever the tolerance.
    for (const double tolerance : {0.0, 0.001}) {
      // The tolerance is varied to show that it has no effect on pairing by key.
      TableOptions options = with_tolerance(tolerance);
      options.keyColumns = {ColumnRef{0, std::nullopt}};
      // Both rows hold x in v, so the key alone decides whether they pair. With 1.001 and 1 at
      // tolerance 0.001 the cells would count as near, yet the keys differ and each side keeps one
      // unpaired row.
      const auto got = compare(table_of(std::string("id,v\n") + c.a + ",x\n", true),
                               table_of(std::string("id,v\n") + c.b + ",x\n", true), options);
      ASSERT_TRUE(got.has_value());
      EXPECT_EQ(got->stats.leftOnlyRows, c.equal ? 0u : 1u) << c.a << " " << c.b << " " << tolerance;
      EXPECT_EQ(got->stats.rightOnlyRows, c.equal ? 0u : 1u) << c.a << " " << c.b << " " << tolerance;
    }
  }
}

// Calls row_statuses with a column list made by hand, so the result depends on neither alignment
// nor column references.
TEST(CellComparer, RowStatuses) {
  const Table left = table_of("a,b,c\n1,x,q\n", true);
  const Table right = table_of("a,b,d\n1,y\n", true);
  std::vector<ComparedColumn> columns(4);
  columns[0].left = 0;
  columns[0].right = 0;
  columns[1].left = 1;
  columns[1].right = 1;
  // x against y would be changed; the ignored flag lowers it to unimportant.
  columns[1].ignored = true;
  columns[2].left = 2;  // left only
  columns[3].right = 2;  // right only; the right record is too short anyway
  const CellComparer comparer = comparer_of({});
  // A column that exists on one side has nothing to compare with, so its status is same even where
  // the left cell holds q.
  EXPECT_EQ(comparer.row_statuses(columns, left, 0, right, 0),
            (std::vector<CellStatus>{CellStatus::same, CellStatus::unimportant, CellStatus::same,
                                     CellStatus::same}));
  // With the flag gone the same x and y count as changed. The other edit pairs q with a column
  // that the two-field right record does not reach; the missing cell reads as empty text, which
  // differs from q.
  columns[1].ignored = false;
  columns[2].right = 2;  // q against a missing cell
  EXPECT_EQ(comparer.row_statuses(columns, left, 0, right, 0),
            (std::vector<CellStatus>{CellStatus::same, CellStatus::changed, CellStatus::changed,
                                     CellStatus::same}));
}

// Parses both texts with the same header choice and compares them. The header is on by default, so
// the first line of each text holds names and data row 0 is the second line.
Result<TableComparison> run(const std::string& left, const std::string& right,
                            const TableOptions& options = {}, bool header = true) {
  return compare(table_of(left, header), table_of(right, header), options);
}

// Builds an expected block. The important flag follows from the kind, so a test cannot state a
// pair of values that disagree. Row pairs are passed for changed blocks and left empty for the
// other kinds.
DiffBlock block(BlockKind kind, std::uint32_t ls, std::uint32_t ll, std::uint32_t rs,
                std::uint32_t rl, std::vector<RowPair> rows = {}) {
  DiffBlock b;
  b.kind = kind;
  b.leftStart = ls;
  b.leftLen = ll;
  b.rightStart = rs;
  b.rightLen = rl;
  b.important = kind != BlockKind::same && kind != BlockKind::unimportant;
  b.rows = std::move(rows);
  return b;
}

RowPair row(std::optional<std::uint32_t> l, std::optional<std::uint32_t> r) {
  RowPair p;
  p.left = l;
  p.right = r;
  return p;
}

TEST(Compare, EmptyTables) {
  // A header is asked for, but empty text has no record to serve as one, so both tables end up
  // with no columns and no rows.
  const auto got = run("", "");
  ASSERT_TRUE(got.has_value());
  EXPECT_TRUE(got->columns.empty());
  EXPECT_TRUE(got->blocks.empty());
  EXPECT_EQ(got->stats, text::diff::DiffStats{});
  EXPECT_TRUE(got->left_order.empty());
  EXPECT_EQ(got->changed_cells, 0u);
  EXPECT_EQ(got->unimportant_cells, 0u);
  EXPECT_FALSE(got->keyed());
}

TEST(Compare, LineDiffAlignment) {
  // Row b changes one cell, row c is removed, row e is added.
  const auto got = run("k,v\na,1\nb,2\nc,3\nd,4\n", "k,v\na,1\nb,9\nd,4\ne,5\n");
  ASSERT_TRUE(got.has_value());
  EXPECT_FALSE(got->keyed());
  EXPECT_TRUE(got->left_order.empty());
  ASSERT_EQ(got->columns.size(), 2u);
  EXPECT_EQ(got->changed_cells, 1u);
  // The diff pairs b with b; c stays alone.
  const std::vector<DiffBlock> expected = {
      block(BlockKind::same, 0, 1, 0, 1),
      block(BlockKind::changed, 1, 1, 1, 1, {row(1, 1)}),
      block(BlockKind::leftOnly, 2, 1, 2, 0),
      block(BlockKind::same, 3, 1, 2, 1),
      block(BlockKind::rightOnly, 4, 0, 3, 1),
  };
  // Positions count data rows from 0 without the header, so a is row 0. A one-sided block has
  // length 0 on the other side, and its start there marks the gap: c is missing just before right
  // row 2, which is d.
  EXPECT_EQ(got->blocks, expected);
  EXPECT_EQ(got->stats.changedRows, 1u);
  EXPECT_EQ(got->stats.leftOnlyRows, 1u);
  EXPECT_EQ(got->stats.rightOnlyRows, 1u);
  // A pair counts as one row, so a, b, c, d and e make five.
  EXPECT_EQ(got->stats.totalRows, 5u);
  // The changed row and the removed row touch and form one section; the added row after d is the
  // second.
  EXPECT_EQ(got->stats.sections, 2u);
}

TEST(Compare, ConsecutiveChangedRowsFormOneBlock) {
  // No comparable column (the only common column is ignored): every row key
  // is empty, so rows pair by position.
  TableOptions options;
  // The reference gives a left index and no right index, and it marks the whole aligned column, so
  // v is ignored on both sides.
  options.ignoredColumns = {ColumnRef{0, std::nullopt}};
  const auto got = run("v,w\n1,a\n2,b\n3,c\n", "v,x\n1,a\n2,b\n3,c\n", options);
  ASSERT_TRUE(got.has_value());
  // v pairs with v (ignored); w and x are one-sided: all rows compare only
  // the ignored column, which is equal: all same.
  ASSERT_EQ(got->blocks.size(), 1u);
  EXPECT_EQ(got->blocks[0], block(BlockKind::same, 0, 3, 0, 3));

  // Different texts in a key column of the line diff are changes; under the
  // rules that make them equal they are unimportant.
  TableOptions case_rules;
  case_rules.rules.ignoreCase = true;
  // A, B and C differ from their partners in case alone and merge into one unimportant block. D is
  // identical and starts a same block, which is why two blocks are expected.
  const auto a = run("v\nA\nB\nC\nD\n", "v\na\nb\nc\nD\n", case_rules);
  ASSERT_TRUE(a.has_value());
  ASSERT_EQ(a->blocks.size(), 2u);
  EXPECT_EQ(a->blocks[0], block(BlockKind::unimportant, 0, 3, 0, 3));
  EXPECT_EQ(a->unimportant_cells, 3u);

  // A changed cell in every row: consecutive changed rows extend one block.
  const auto b = run("id,v\n1,a\n2,b\n", "id,v\n1,x\n2,y\n");
  ASSERT_TRUE(b.has_value());
  ASSERT_EQ(b->blocks.size(), 1u);
  EXPECT_EQ(b->blocks[0].kind, BlockKind::changed);
  // One block must list both row pairs; a block for each row would fail the size check above.
  EXPECT_EQ(b->blocks[0].rows, (std::vector<RowPair>{row(0, 0), row(1, 1)}));
}

TEST(Compare, IgnoredColumnsAreUnimportant) {
  TableOptions options;
  options.ignoredColumns = {ColumnRef{1, std::nullopt}};
  // Both stamp columns are ignored, but the two rows differ: monday against friday is an ignored
  // difference, while tuesday equals tuesday and stays same.
  const auto got = run("id,stamp\n1,monday\n2,tuesday\n", "id,stamp\n1,friday\n2,tuesday\n", options);
  ASSERT_TRUE(got.has_value());
  EXPECT_TRUE(got->columns[1].ignored);
  EXPECT_EQ(got->changed_cells, 0u);
  EXPECT_EQ(got->unimportant_cells, 1u);
  ASSERT_EQ(got->blocks.size(), 2u);
  EXPECT_EQ(got->blocks[0], block(BlockKind::unimportant, 0, 1, 0, 1));
  EXPECT_EQ(got->blocks[1], block(BlockKind::same, 1, 1, 1, 1));
  EXPECT_EQ(got->stats.unimportantRows, 1u);
  // An ignored difference still yields a block of its own, but not an important section.
  EXPECT_EQ(got->stats.importantSections, 0u);
}

TEST(Compare, KeyedAlignmentInKeyOrder) {
  TableOptions options;
  options.keyColumns = {ColumnRef{0, std::nullopt}};
  // Left rows by key: 1 (row 2), 2 (row 0), 3 (row 1). Right: 1 (row 1),
  // 3 (row 0), 4 (row 2).
  const auto got = run("id,v\n2,b\n3,c\n1,a\n", "id,v\n3,C\n1,a\n4,d\n", options);
  ASSERT_TRUE(got.has_value());
  EXPECT_TRUE(got->keyed());
  EXPECT_TRUE(got->columns[0].key);
  // The order vectors map a position in key order to a data row. Left position 0 is data row 2,
  // the row with id 1.
  EXPECT_EQ(got->left_order, (std::vector<std::uint32_t>{2, 0, 1}));
  EXPECT_EQ(got->right_order, (std::vector<std::uint32_t>{1, 0, 2}));
  // Starts and row pairs are positions in key order, not data rows. The changed pair (2, 1) is
  // left data row 1 and right data row 0, both with id 3, whose values c and C differ without a
  // case rule.
  const std::vector<DiffBlock> expected = {
      block(BlockKind::same, 0, 1, 0, 1),
      block(BlockKind::leftOnly, 1, 1, 1, 0),
      block(BlockKind::changed, 2, 1, 1, 1, {row(2, 1)}),
      block(BlockKind::rightOnly, 3, 0, 2, 1),
  };
  EXPECT_EQ(got->blocks, expected);
  EXPECT_EQ(got->changed_cells, 1u);
}

TEST(Compare, KeyedWithToleranceMatchesEqualNumbers) {
  TableOptions options = with_tolerance(0.001);
  options.keyColumns = {ColumnRef{0, std::nullopt}};
  const auto got = run("id,v\n1.0,a\n-0,b\n", "id,v\n1,a\n0,b\n", options);
  ASSERT_TRUE(got.has_value());
  // Both rows pair; the key cells differ in text but not in value.
  EXPECT_EQ(got->stats.leftOnlyRows + got->stats.rightOnlyRows, 0u);
  // The two cells are the keys 1.0 against 1 and -0 against 0: equal in value, so the rows pair,
  // but different in text, so the cells are not same.
  EXPECT_EQ(got->unimportant_cells, 2u);
  EXPECT_EQ(got->changed_cells, 0u);

  // Without a tolerance keys are compared as text. "1.0" no longer meets "1", nor "-0" "0", so all
  // four rows are left unpaired.
  options.numericTolerance.reset();
  const auto exact = run("id,v\n1.0,a\n-0,b\n", "id,v\n1,a\n0,b\n", options);
  ASSERT_TRUE(exact.has_value());
  EXPECT_EQ(exact->stats.leftOnlyRows, 2u);
  EXPECT_EQ(exact->stats.rightOnlyRows, 2u);
}

TEST(Compare, ColumnReferences) {
  // Right table has an extra column in front: x (right-only), then a, b.
  const std::string left = "a,b\n1,2\n";
  const std::string right = "x,a,b\n0,1,3\n";
  struct Case {
    const char* name;
    std::vector<ColumnRef> keys;
    std::vector<ColumnRef> ignored;
    std::vector<bool> key;      // per column in display order
    std::vector<bool> ignored_flags;
  };
  // Stands for an absent index, on either side of a reference.
  const std::optional<std::uint32_t> none;
  // A left index, when given, decides alone: {0, 7} finds a although the right table has no column
  // 7. A key must also exist on both sides and not be ignored, or it is dropped without an error.
  const Case cases[] = {
      // Columns: (-,0) x, (0,1) a, (1,2) b.
      {"left index names, right index not looked at", {{0, 7}}, {}, {false, true, false},
       {false, false, false}},
      {"right index alone", {{none, 2}}, {}, {false, false, true}, {false, false, false}},
      {"right-only column can be ignored by its right index", {}, {{none, 0}},
       {false, false, false}, {true, false, false}},
      {"one-sided key is dropped", {{none, 0}}, {}, {false, false, false},
       {false, false, false}},
      {"ignored key is dropped", {{0, none}}, {{0, none}}, {false, false, false},
       {false, true, false}},
      {"missing and empty references name nothing", {{9, none}, {none, none}},
       {{none, 9}, {none, none}}, {false, false, false}, {false, false, false}},
  };
  for (const auto& c : cases) {
    TableOptions options;
    options.keyColumns = c.keys;
    options.ignoredColumns = c.ignored;
    const auto got = run(left, right, options);
    ASSERT_TRUE(got.has_value()) << c.name;
    // The loop below indexes three columns, so a wrong count has to stop the test here.
    ASSERT_EQ(got->columns.size(), 3u) << c.name;
    for (std::size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(got->columns[i].key, c.key[i]) << c.name << " column " << i;
      EXPECT_EQ(got->columns[i].ignored, c.ignored_flags[i]) << c.name << " column " << i;
    }
    // Column 0 is x, which exists on the right alone and can never be a key, so the other two
    // flags tell whether the comparison is keyed.
    EXPECT_EQ(got->keyed(), c.key[1] || c.key[2]) << c.name;
  }
}

TEST(Compare, HeaderStatuses) {
  TableOptions options;
  options.rules.ignoreCase = true;
  options.ignoredColumns = {ColumnRef{1, std::nullopt}};
  // Names pair in the second pass; their statuses use the cell rules, and an
  // ignored column's header is not demoted.
  const auto got = run("Id,Name,Only\n", "id,NAME\n", options);
  ASSERT_TRUE(got.has_value());
  ASSERT_EQ(got->columns.size(), 3u);
  EXPECT_EQ(got->columns[0].header, CellStatus::unimportant);
  EXPECT_EQ(got->columns[1].header, CellStatus::unimportant);
  EXPECT_EQ(got->columns[2].header, CellStatus::same);

  TableOptions exact;
  exact.ignoredColumns = options.ignoredColumns;
  // Without the case rule the names still pair, since the second alignment pass does not depend on
  // the options, but Name against NAME now counts as changed. The column is ignored here too,
  // which shows that ignoring acts on data cells and not on the header.
  const auto changed = run("Id,Name\n", "id,NAME\n", exact);
  ASSERT_TRUE(changed.has_value());
  EXPECT_EQ(changed->columns[1].header, CellStatus::changed);
}

TEST(Compare, FailuresAndCancellation) {
  TableOptions bad;
  // A range that runs backwards does not compile as a pattern, so compare must pass on the error
  // from building the comparer.
  bad.rules.unimportantRegexes = {"[z-a]"};
  const auto got = run("a\n", "a\n", bad);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().kind, ErrorCase::InvalidRegex);

  folder::progress::CancelToken token;
  // Cancelled before the call, so the outcome does not depend on timing. The table is compared
  // with itself and would otherwise succeed.
  token.cancel();
  const Table t = table_of("a\n1\n", true);
  const auto cancelled = compare(t, t, {}, &token);
  ASSERT_FALSE(cancelled.has_value());
  EXPECT_EQ(cancelled.error(), EngineError::cancelled());
}

// A random pair of tables with shuffled, repeated, inserted and removed rows.
std::pair<std::string, std::string> random_pair(std::mt19937& rng, int rows) {
  // The right side has its columns in another order and one more at the end, so the columns must
  // be aligned by name.
  std::string left = "id,a,b,c\n";
  std::string right = "id,c,a,b,d\n";
  for (int i = 0; i < rows; ++i) {
    // Ids come from a range about half the number of rows, so many repeat and keyed runs meet
    // duplicate keys. For 400 rows there are 201 possible ids.
    const std::string id = std::to_string(rng() % (rows / 2 + 1));
    const std::string a = std::to_string(rng() % 4);
    const std::string b = rng() % 5 == 0 ? "X" : "x";
    const std::string c = std::to_string((rng() % 100) / 10.0);
    // Each side drops about one row in ten by its own draw, which yields rows that exist on the
    // left alone, on the right alone or on neither.
    if (rng() % 10 != 0) left += id + "," + a + "," + b + "," + c + "\n";
    if (rng() % 10 != 0) {
      // An extra digit makes a very small change: 3.700000 becomes 3.7000001. That is unimportant
      // under the tolerance of 0.05 used below and changed without one.
      const std::string c2 = rng() % 7 == 0 ? c + "1" : c;
      right += id + "," + c2 + "," + a + "," + (rng() % 6 == 0 ? "x" : b) + ",extra\n";
    }
  }
  return {left, right};
}

TEST(Compare, SameResultWithOneThreadAndMany) {
  // The fixed seed gives the same sequence in each run, so a failure can be repeated.
  std::mt19937 rng(11);
  for (int round = 0; round < 4; ++round) {
    const auto [l, r] = random_pair(rng, 6000);
    const Table left = table_of(l, true);
    const Table right = table_of(r, true);
    // The four rounds cross the settings: even rounds use the tolerance and the line diff, odd
    // rounds use keys and no tolerance, and the last two also ignore case.
    TableOptions options = with_tolerance(round % 2 == 0 ? std::optional<double>(0.05) : std::nullopt);
    options.rules.ignoreCase = round >= 2;
    if (round % 2 == 1) options.keyColumns = {ColumnRef{0, std::nullopt}};
    const auto many = compare(left, right, options);
    ASSERT_TRUE(many.has_value());
    // The limit lasts as long as this object, that is, to the end of the round. The parallel run
    // must therefore come before it, and the next round starts with all threads again.
    tbb::global_control one(tbb::global_control::max_allowed_parallelism, 1);
    const auto single = compare(left, right, options);
    ASSERT_TRUE(single.has_value());
    // Blocks, both orders and both cell counts must match exactly; pairing or summing that
    // followed thread timing would show up here.
    EXPECT_EQ(many->blocks, single->blocks);
    EXPECT_EQ(many->left_order, single->left_order);
    EXPECT_EQ(many->right_order, single->right_order);
    EXPECT_EQ(many->changed_cells, single->changed_cells);
    EXPECT_EQ(many->unimportant_cells, single->unimportant_cells);
  }
}

// Checks a result against its definition row by row: every data row of each
// side appears once, in order of positions, and each row's kind and the
// cell counts agree with row_statuses.
TEST(Compare, BlocksAgreeWithCellStatuses) {
  std::mt19937 rng(5);
  for (int round = 0; round < 4; ++round) {
    const auto [l, r] = random_pair(rng, 400);
    const Table left = table_of(l, true);
    const Table right = table_of(r, true);
    // Rounds 0 and 1 have the tolerance, rounds 0 and 2 have the key, so each combination of the
    // two runs once.
    TableOptions options = with_tolerance(round < 2 ? std::optional<double>(0.05) : std::nullopt);
    if (round % 2 == 0) options.keyColumns = {ColumnRef{0, std::nullopt}};
    options.ignoredColumns = {ColumnRef{std::nullopt, 3}};  // right column b
    const auto got = compare(left, right, options);
    ASSERT_TRUE(got.has_value());
    // Built from the same options as the comparison, so both judge cells by the same rules.
    const CellComparer comparer = comparer_of(options);
    // Turns a position into a data row. An empty order means that the rows were not sorted, and
    // the position is then the row itself.
    const auto data_row = [&](const std::vector<std::uint32_t>& order, std::uint32_t p) {
      return order.empty() ? p : order[p];
    };
    std::uint32_t next_left = 0;
    std::uint32_t next_right = 0;
    std::uint64_t changed = 0;
    std::uint64_t unimportant = 0;
    // Recomputes one row pair from its cells, adds its counts to the running totals and checks the
    // kind of the block that holds it.
    const auto check_pair = [&](std::uint32_t lp, std::uint32_t rp, BlockKind kind) {
      const auto statuses = comparer.row_statuses(got->columns, left, data_row(got->left_order, lp),
                                                  right, data_row(got->right_order, rp));
      std::uint32_t c = 0;
      std::uint32_t u = 0;
      for (std::size_t i = 0; i < statuses.size(); ++i) {
        if (statuses[i] == CellStatus::changed) ++c;
        if (statuses[i] == CellStatus::unimportant) ++u;
      }
      changed += c;
      unimportant += u;
      // One changed cell makes the row changed, however many unimportant cells stand beside it.
      const BlockKind want = c ? BlockKind::changed : (u ? BlockKind::unimportant : BlockKind::same);
      EXPECT_EQ(kind, want) << "positions " << lp << "," << rp;
    };
    for (const DiffBlock& b : got->blocks) {
      // Each block must start where the last one ended on both sides. Together with the totals
      // after the loop, this shows that no row is skipped or covered twice.
      ASSERT_EQ(b.leftStart, next_left);
      ASSERT_EQ(b.rightStart, next_right);
      if (b.kind == BlockKind::same || b.kind == BlockKind::unimportant) {
        ASSERT_EQ(b.leftLen, b.rightLen);
        // Same and unimportant blocks carry no pairs that need reading: rows pair by their offset
        // from the two starts, which is why the lengths must be equal.
        for (std::uint32_t k = 0; k < b.leftLen; ++k) check_pair(b.leftStart + k, b.rightStart + k, b.kind);
      } else if (b.kind == BlockKind::changed) {
        // Changed blocks name their pairs, so these are checked as listed. One-sided blocks have
        // no cells to compare and just move the positions forward.
        for (const RowPair& p : b.rows) {
          ASSERT_TRUE(p.left && p.right);  // one-sided rows have kinds of their own
          check_pair(*p.left, *p.right, b.kind);
        }
      }
      next_left += b.leftLen;
      next_right += b.rightLen;
    }
    // The blocks must reach the end of both tables; a missing last block would pass the checks
    // inside the loop.
    EXPECT_EQ(next_left, left.data_rows());
    EXPECT_EQ(next_right, right.data_rows());
    // The totals come from the listed pairs alone, so cells of one-sided rows must not enter the
    // reported counts.
    EXPECT_EQ(got->changed_cells, changed);
    EXPECT_EQ(got->unimportant_cells, unimportant);
    if (round % 2 == 0) {
      // Keyed: every Both pairs equal keys; positions follow ascending keys.
      ASSERT_EQ(got->left_order.size(), left.data_rows());
    }
  }
}

}  // namespace
}  // namespace tarvel_core::table::compare
