// Rows of a comparison without key columns pair exactly as the text
// comparison pairs the rows' key texts given as lines: the cell keys of the
// comparable columns joined with U+001F. Rows are keyed by digests, so this
// checks that whatever the line diff reads of a line beyond its equality
// (blank lines, indentation, similarity) it still reads of the key text.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "engine/table/compare.h"
#include "engine/text/diff.h"

namespace tarvel_core::table::compare {
namespace {

using text::diff::BlockKind;
using text::diff::DiffBlock;

// One aligned row: -1 for the side it lacks.
struct Pair {
  std::int64_t left = -1;
  std::int64_t right = -1;
  friend bool operator==(const Pair&, const Pair&) = default;
};

void PrintTo(const Pair& p, std::ostream* os) { *os << "(" << p.left << "," << p.right << ")"; }

// The row pairing a block list shows, whatever the kinds of its blocks.
std::vector<Pair> pairing(const std::vector<DiffBlock>& blocks) {
  std::vector<Pair> out;
  for (const DiffBlock& b : blocks) {
    switch (b.kind) {
      case BlockKind::same:
      case BlockKind::unimportant:
        for (std::uint32_t k = 0; k < b.leftLen; ++k) out.push_back({b.leftStart + k, b.rightStart + k});
        break;
      case BlockKind::changed:
        for (const auto& row : b.rows) {
          out.push_back({row.left ? std::int64_t{*row.left} : -1, row.right ? std::int64_t{*row.right} : -1});
        }
        break;
      case BlockKind::leftOnly:
        for (std::uint32_t k = 0; k < b.leftLen; ++k) out.push_back({b.leftStart + k, -1});
        break;
      case BlockKind::rightOnly:
        for (std::uint32_t k = 0; k < b.rightLen; ++k) out.push_back({-1, b.rightStart + k});
        break;
    }
  }
  return out;
}

Table table_of(const std::string& text) {
  return make_table(csv::parse(text, ',', false), ',', false);
}

// The key text of every data row: the keys of the comparable columns (both
// sides, not ignored) joined with U+001F.
std::vector<std::string> key_texts(const Table& table, const TableComparison& result,
                                   const CellComparer& comparer, bool left) {
  std::vector<std::string> out;
  for (std::uint32_t r = 0; r < table.data_rows(); ++r) {
    std::string key;
    bool first = true;
    for (const ComparedColumn& c : result.columns) {
      if (!c.left || !c.right || c.ignored) continue;
      if (!first) key.push_back('\x1f');
      first = false;
      key += comparer.key(table.cell(r, left ? *c.left : *c.right));
    }
    out.push_back(std::move(key));
  }
  return out;
}

struct Outcome {
  std::vector<Pair> table;  // the table comparison's pairing
  std::vector<Pair> text;   // the text comparison's pairing of the key texts
};

Outcome compare_both(const std::string& left_csv, const std::string& right_csv,
                     const TableOptions& options) {
  const Table left = table_of(left_csv);
  const Table right = table_of(right_csv);
  const auto result = compare(left, right, options);
  EXPECT_TRUE(result.has_value());
  if (!result) return {};
  EXPECT_FALSE(result->keyed());
  const auto comparer = CellComparer::create(options);
  EXPECT_TRUE(comparer.has_value());
  const std::vector<std::string> lk = key_texts(left, *result, *comparer, true);
  const std::vector<std::string> rk = key_texts(right, *result, *comparer, false);
  const auto lines = text::diff::diff_impl(lk, rk, std::nullopt, nullptr, nullptr, text::TextRules{}, false);
  EXPECT_TRUE(lines.has_value());
  if (!lines) return {};
  return {pairing(result->blocks), pairing(lines->blocks)};
}

TableOptions ignoring_last(std::uint32_t column) {
  TableOptions o;
  o.ignoredColumns = {ColumnRef{column, std::nullopt}};
  return o;
}

TEST(LineDiffPairing, RowsPairAsTheirKeyTextsDo) {
  // The last column of each table is ignored: it keeps rows whose compared
  // cells are empty from being empty lines.
  struct Case {
    const char* name;
    std::string left;
    std::string right;
    TableOptions options;
  };
  const std::vector<Case> cases = {
      {"blank keys around a removed row", ",1\nx,1\n", "y,1\n,1\n,1\n", ignoring_last(1)},
      {"indented key inserted between equal rows", "c,1\nc,1\n", "c,1\nc,1\n  a,1\nc,1\n",
       ignoring_last(1)},
      {"keys indented by spaces and a tab", " a,1\n\tb,1\n a,1\n", " a,1\n a,1\n\tb,1\n a,1\n",
       ignoring_last(1)},
      {"keys of white space only", " ,1\n\t ,1\nx,1\n", "\t ,1\n ,1\n \t,1\n ,1\nx,1\n",
       ignoring_last(1)},
      {"two columns: the first one's indentation counts", "b,q,1\na,p,1\n,,1\n",
       "b,q,1\na,p,1\n,,1\n  a,p,1\n,,1\n", ignoring_last(2)},
      {"two columns: a no-break space is white space", "a,p,1\n\u00a0,p,1\n  a,p,1\n",
       "a,p,1\n\u00a0,p,1\n\u00a0,p,1\n  a,p,1\n", ignoring_last(2)},
      {"similar rows pair in a changed stretch", "abcd,1\nzzzz,1\n", "qqqq,1\nabce,1\n",
       ignoring_last(1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome got = compare_both(c.left, c.right, c.options);
    EXPECT_EQ(got.table, got.text);
  }

  // The rows of the first case, as the text report shows the lines "" and
  // "x" against "y", "", "": y added, "" kept, x changed into "".
  const Outcome first = compare_both(cases[0].left, cases[0].right, cases[0].options);
  EXPECT_EQ(first.table, (std::vector<Pair>{{-1, 0}, {0, 1}, {1, 2}}));
}

TEST(LineDiffPairing, CellBoundariesStillCount) {
  // Joined with the unit separator, ("a\x1fb", "c") and ("a", "b\x1fc") read
  // alike, but they are different rows: they do not pair as equal, while
  // the equal rows p do.
  const std::string left = "\"a\x1f" "b\",c\np,p\n";
  const std::string right = "p,p\na,\"b\x1f" "c\"\n";
  const auto got = compare(table_of(left), table_of(right), TableOptions{});
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(pairing(got->blocks), (std::vector<Pair>{{0, -1}, {1, 0}, {-1, 1}}));
}

// Small random tables whose keys are blank, indented, white space of
// several kinds or similar to each other, with rows removed, inserted,
// repeated and changed; fixed seed.
TEST(LineDiffPairing, RandomTablesPairAsTheirKeyTexts) {
  const std::vector<std::string> cells = {
      "",   " ",  "  ",   "\t",   " \t ", "\u00a0", "\v",  " a",  "  a", "\ta", "\t a",
      "a",  "b",  "ab",   "abc",  "abd",  "abcd",   "x y", "A",    "1",   "01", "1.0"};
  std::mt19937 rng(59);
  const auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
  int differing = 0;
  for (int round = 0; round < 300; ++round) {
    const std::uint32_t compared = 1 + static_cast<std::uint32_t>(pick(2));
    const auto row = [&] {
      std::vector<std::string> r;
      for (std::uint32_t c = 0; c < compared; ++c) r.push_back(cells[pick(cells.size())]);
      return r;
    };
    std::vector<std::vector<std::string>> left;
    const std::size_t rows = pick(12);
    for (std::size_t i = 0; i < rows; ++i) {
      // Repeats make movable blocks.
      left.push_back(!left.empty() && pick(3) == 0 ? left[pick(left.size())] : row());
    }
    std::vector<std::vector<std::string>> right;
    for (const auto& r : left) {
      switch (pick(6)) {
        case 0:
          break;  // removed
        case 1:
          right.push_back(row());  // inserted before
          right.push_back(r);
          break;
        case 2:
          right.push_back(r);  // repeated
          right.push_back(r);
          break;
        case 3: {
          auto changed = r;
          changed[pick(compared)] = cells[pick(cells.size())];
          right.push_back(changed);
          break;
        }
        default:
          right.push_back(r);
      }
    }
    if (pick(2) == 0) right.push_back(row());
    const auto csv = [&](const std::vector<std::vector<std::string>>& t) {
      std::string out;
      for (const auto& r : t) {
        for (const std::string& cell : r) out += cell + ",";
        out += "1\n";  // the ignored column
      }
      return out;
    };
    TableOptions options = ignoring_last(compared);
    switch (pick(4)) {
      case 0:
        options.rules.whitespace = text::Whitespace::ignoreLeading;
        break;
      case 1:
        options.rules.ignoreCase = true;
        break;
      case 2:
        options.numericTolerance = 0;
        break;
      default:
        break;
    }
    const std::string lc = csv(left);
    const std::string rc = csv(right);
    const Outcome got = compare_both(lc, rc, options);
    if (got.table != got.text) {
      ++differing;
      ADD_FAILURE() << "round " << round << "\nleft:\n" << lc << "right:\n" << rc
                    << testing::PrintToString(got.table) << "\nagainst the text pairing\n"
                    << testing::PrintToString(got.text);
    }
  }
  EXPECT_EQ(differing, 0);
}

}  // namespace
}  // namespace tarvel_core::table::compare
