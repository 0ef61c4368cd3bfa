/*
 * Checks the order of key cells and row keys, and the two steps built on it: align_by_keys keys
 * each data row and sorts the row numbers, then merge_by_keys walks two sorted sides into pairs
 * and one-sided entries. The tests feed small CSV texts through a key function, mostly one that
 * changes nothing. An Aligned entry holds positions in the sorted sides, not row numbers, so a row
 * is reached only through that side's order.
 */
#include "engine/table/keys.h"

#include <gtest/gtest.h>
#include <oneapi/tbb/global_control.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace tarvel_core::table::compare {

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// Aligned, outside the unnamed one below. Only the positions that the tag gives meaning to are
// printed.
void PrintTo(const Aligned& a, std::ostream* os) {
  switch (a.tag) {
    case Aligned::Tag::Both: *os << "Both(" << a.left << "," << a.right << ")"; break;
    case Aligned::Tag::Left: *os << "Left(" << a.left << ")"; break;
    case Aligned::Tag::Right: *os << "Right(" << a.right << ")"; break;
  }
}

namespace {

KeyCell text_cell(std::string text) { return KeyCell{std::move(text), std::nullopt}; }
KeyCell number_cell(std::string text, double x) { return KeyCell{std::move(text), x}; }

TEST(KeyCellOrder, NumbersThenTexts) {
  // Each cell sorts strictly before the next.
  const std::vector<KeyCell> ascending = {
      number_cell("-inf", -std::numeric_limits<double>::infinity()),
      number_cell("-10", -10),
      number_cell("-0", -0.0),
      number_cell("0", 0.0),
      number_cell("1", 1.0),
      number_cell("1.0", 1.0),  // equal numbers: by text
      number_cell("9", 9),
      number_cell("10", 10),
      number_cell("1e300", 1e300),
      text_cell(""),
      text_cell("A"),
      text_cell("a"),
      text_cell("ab"),
      text_cell("b"),
      text_cell("\xC3\xA9"),  // é: bytes above ASCII sort after it
  };
  for (std::size_t i = 0; i < ascending.size(); ++i) {
    for (std::size_t j = 0; j < ascending.size(); ++j) {
      // Comparing with i <=> j covers both directions and each cell against itself. It also
      // demands that "-0" and "0" differ, although their doubles compare equal.
      EXPECT_TRUE((ascending[i] <=> ascending[j]) == (i <=> j)) << i << " vs " << j;
    }
  }
}

// A key that is a prefix of another sorts before it, and two empty keys are equal.
TEST(RowKeyOrder, ElementByElementShorterFirst) {
  const std::vector<KeyCell> a = {text_cell("x"), number_cell("1", 1)};
  const std::vector<KeyCell> b = {text_cell("x"), number_cell("2", 2)};
  const std::vector<KeyCell> prefix = {text_cell("x")};
  EXPECT_TRUE(compare_row_keys(a, b) < 0);
  EXPECT_TRUE(compare_row_keys(b, a) > 0);
  EXPECT_TRUE(compare_row_keys(prefix, a) < 0);
  EXPECT_TRUE(compare_row_keys(a, a) == 0);
  EXPECT_TRUE(compare_row_keys({}, {}) == 0);
}

// Row numbers count data rows: with a header, row 0 is the second record of the text.
Table table_of(const std::string& text, bool header = false) {
  return make_table(csv::parse(text, ',', false), ',', header);
}

std::string identity(std::string_view s, const text::LossyLines::Digest*) { return std::string(s); }

// Both tables are temporaries that are gone before the merge, so this relies on each side holding
// its own key texts.
std::vector<Aligned> align(const std::string& left, const std::string& right) {
  const std::uint32_t col[] = {0};
  const auto l = align_by_keys(table_of(left), col, identity);
  const auto r = align_by_keys(table_of(right), col, identity);
  return merge_by_keys(l, r);
}

TEST(AlignByKeys, SortsStablyWithNumbersFirst) {
  const Table t = table_of("k,v\nb,1\n10,2\n9,3\nb,4\n,5\na,6\n9,7\n", true);
  const std::uint32_t col[] = {0};
  const auto side = align_by_keys(t, col, identity);
  ASSERT_EQ(side.keys.rows(), 7u);
  // Keys are indexed by row number, not by sorted position: row 2 is "9,3" although it sorts
  // first.
  EXPECT_EQ(side.keys.row(2)[0].text, "9");
  EXPECT_EQ(side.keys.row(2)[0].number, 9.0);
  EXPECT_EQ(side.keys.row(0)[0].number, std::nullopt);
  // 9 (rows 2, 6), 10 (row 1), "" (row 4), a (row 5), b (rows 0, 3).
  EXPECT_EQ(side.order, (std::vector<std::uint32_t>{2, 6, 1, 4, 5, 0, 3}));
}

TEST(AlignByKeys, KeyFunctionAndShortRecords) {
  // Row 1 lacks column 1: its key cell is the key of the empty text.
  const Table t = table_of("x,B\ny\nz,a\n");
  const std::uint32_t cols[] = {1};
  const auto side = align_by_keys(t, cols, [](std::string_view s, const text::LossyLines::Digest*) {
    std::string lower(s);
    // The cast is needed because std::tolower is undefined for negative char values other than
    // EOF.
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower;
  });
  EXPECT_EQ(side.keys.row(0)[0].text, "b");
  EXPECT_EQ(side.keys.row(1)[0].text, "");
  // The sort uses the function's result: by the raw texts "B" would come before "a" and the order
  // would be 1, 0, 2.
  EXPECT_EQ(side.order, (std::vector<std::uint32_t>{1, 2, 0}));
}

TEST(MergeByKeys, Cases) {
  using A = Aligned;
  struct Case {
    const char* name;
    std::string left;
    std::string right;
    std::vector<Aligned> expected;
  };
  // In the first case the A's pair at 0 and 0, and the second left A is emitted before any B. Then
  // B pairs at 2 and 1, leaving right position 2 over. Where keys differ, the smaller one is
  // emitted first, whichever side it is on.
  const Case cases[] = {
      {"surplus after the pairs of a key", "A\nA\nB\n", "A\nB\nB\n",
       {A::both(0, 0), A::left_only(1), A::both(2, 1), A::right_only(2)}},
      {"empty right side", "x\ny\n", "", {A::left_only(0), A::left_only(1)}},
      {"empty left side", "", "x\n", {A::right_only(0)}},
      {"both empty", "", "", {}},
      {"numbers as numbers", "10\n9\n", "9\n10\n", {A::both(0, 0), A::both(1, 1)}},
      // Without a tolerance the key texts differ: no pair though 1 == 1.0.
      {"equal numbers, different texts", "1\n", "1.0\n", {A::left_only(0), A::right_only(0)}},
      {"negative zero", "-0\n", "0\n", {A::left_only(0), A::right_only(0)}},
      {"disjoint, interleaved", "a\nc\n", "b\nd\n",
       {A::left_only(0), A::right_only(0), A::left_only(1), A::right_only(1)}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(align(c.left, c.right), c.expected) << c.name;
  }
}

TEST(MergeByKeys, EqualKeysPairInFileOrder) {
  // Rows 0, 2 on the left and 1, 2 on the right share key k: the first left
  // k pairs with the first right k.
  const Table left = table_of("k,L0\nz,L1\nk,L2\n");
  const Table right = table_of("a,R0\nk,R1\nk,R2\n");
  const std::uint32_t col[] = {0};
  const auto l = align_by_keys(left, col, identity);
  const auto r = align_by_keys(right, col, identity);
  const auto merged = merge_by_keys(l, r);
  std::vector<std::pair<std::string, std::string>> pairs;
  for (const Aligned& e : merged) {
    if (e.tag != Aligned::Tag::Both) continue;
    // The left order is 0, 2, 1, so the entry Both(1, 2) means left row 2, "L2". Using position 1
    // as a row number would read "L1".
    pairs.emplace_back(left.cell(l.order[e.left], 1), right.cell(r.order[e.right], 1));
  }
  EXPECT_EQ(pairs, (std::vector<std::pair<std::string, std::string>>{{"L0", "R1"}, {"L2", "R2"}}));
}

TEST(AlignByKeys, SameOrderWithOneThreadAndMany) {
  // Many equal keys in a large table: the order must be the stable one
  // whatever the pool does.
  std::mt19937 rng(7);
  std::string text;
  for (int i = 0; i < 60000; ++i) {
    // At most 50 * 6 = 300 distinct keys occur in 60000 rows, so nearly every row has ties whose
    // order an unstable sort could change.
    text += std::to_string(rng() % 50) + "," + (rng() % 3 == 0 ? "x" : std::to_string(rng() % 5)) + "\n";
  }
  const Table t = table_of(text);
  const std::uint32_t cols[] = {1, 0};
  std::vector<std::uint32_t> expected(t.data_rows());
  for (std::uint32_t i = 0; i < expected.size(); ++i) expected[i] = i;
  const auto side_many = align_by_keys(t, cols, identity);
  // Starting from ascending row numbers, the stable sort leaves equal keys in file order. It reads
  // the keys from side_many, so this test checks the sorting and not the keys.
  std::stable_sort(expected.begin(), expected.end(), [&](std::uint32_t a, std::uint32_t b) {
    return compare_row_keys(side_many.keys.row(a), side_many.keys.row(b)) < 0;
  });
  EXPECT_EQ(side_many.order, expected);
  // The limit lasts until the end of the scope, so the run with many threads has to come before
  // it.
  tbb::global_control one(tbb::global_control::max_allowed_parallelism, 1);
  EXPECT_EQ(align_by_keys(t, cols, identity).order, expected);
}

}  // namespace
}  // namespace tarvel_core::table::compare
