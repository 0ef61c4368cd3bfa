#include "engine/table/internal/row_digest.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarvel_core::table::internal {
namespace {

Table table_of(const std::string& text) {
  return make_table(csv::parse(text, ',', false), ',', false);
}

// Columns paired by position, compared on both sides.
std::vector<compare::ComparedColumn> paired(std::uint32_t n) {
  std::vector<compare::ComparedColumn> columns(n);
  for (std::uint32_t c = 0; c < n; ++c) {
    columns[c].left = c;
    columns[c].right = c;
  }
  return columns;
}

compare::CellComparer comparer_of(const compare::TableOptions& options) {
  auto c = compare::CellComparer::create(options);
  EXPECT_TRUE(c.has_value());
  return *std::move(c);
}

TEST(RowDigests, RowsAreEqualExactlyWhenTheirCellKeysAre) {
  compare::TableOptions loose;
  loose.rules.ignoreCase = true;
  loose.numericTolerance = 0.5;
  struct Case {
    const char* name;
    std::string left;
    std::string right;
    const compare::TableOptions& options;
    bool equal;
  };
  const compare::TableOptions exact;
  const Case cases[] = {
      {"same cells", "a,b,c\n", "a,b,c\n", exact, true},
      {"one cell differs", "a,b,c\n", "a,b,d\n", exact, false},
      {"quoting is not content", "\"a\",b\n", "a,\"b\"\n", exact, true},
      {"case under the rules", "Apple,x\n", "APPLE,X\n", loose, true},
      {"case under exact rules", "Apple,x\n", "APPLE,X\n", exact, false},
      {"one number written two ways", "1.50,x\n", "1.5e0,x\n", loose, true},
      {"a missing cell is an empty one", "a,b,\n", "a,b\n", exact, true},
      // Cell boundaries count, whatever the cells hold: a separator byte
      // inside a cell cannot make two rows look alike.
      {"boundary moved by a unit separator", "\"a\x1f" "b\",c\n", "a,\"b\x1f" "c\"\n", exact, false},
      {"boundary moved", "ab,c\n", "a,bc\n", exact, false},
      {"empty cells moved", ",a\n", "a,\n", exact, false},
  };
  for (const Case& c : cases) {
    const Table left = table_of(c.left);
    const Table right = table_of(c.right);
    const std::vector<compare::ComparedColumn> columns = paired(3);
    const compare::CellComparer comparer = comparer_of(c.options);
    const RowDigests l = row_digests(left, columns, kLeft, comparer, nullptr);
    const RowDigests r = row_digests(right, columns, kRight, comparer, nullptr);
    ASSERT_EQ(l.views.size(), 1u) << c.name;
    ASSERT_EQ(r.views.size(), 1u) << c.name;
    EXPECT_EQ(l.views[0] == r.views[0], c.equal) << c.name;
  }
}

// Each side is read by its own index of a compared column, and only columns
// compared on both sides and not ignored count.
TEST(RowDigests, EachSideReadsItsOwnIndexOfTheComparableColumns) {
  std::vector<compare::ComparedColumn> columns(4);
  columns[0].left = 0;
  columns[0].right = 1;
  columns[1].left = 1;
  columns[1].right = 0;
  columns[2].left = 2;  // ignored
  columns[2].right = 2;
  columns[2].ignored = true;
  columns[3].left = 3;  // the left side's only
  const compare::CellComparer comparer = comparer_of({});
  const Table left = table_of("a,b,c,d\n");
  const RowDigests l = row_digests(left, columns, kLeft, comparer, nullptr);
  const auto right_of = [&](const std::string& text) {
    return std::string(row_digests(table_of(text), columns, kRight, comparer, nullptr).views.at(0));
  };
  EXPECT_EQ(std::string(l.views.at(0)), right_of("b,a,other\n"));
  EXPECT_NE(std::string(l.views.at(0)), right_of("a,b,c\n"));
  std::string key;
  compare::CellComparer::Scratch scratch;
  append_row_key(left, columns, kLeft, comparer, 0, key, scratch);
  EXPECT_EQ(key, "a\x1f" "b");
}

TEST(RowDigests, ManyRowsKeepTheirOwnDigestsAndCostSixteenBytesEach) {
  // Rows in more than one parallel task, each with a wide cell: the digest
  // of row r is the digest of the same row alone.
  std::string text;
  const std::string wide(4000, 'w');
  for (int r = 0; r < 5000; ++r) text += std::to_string(r) + "," + wide + "\n";
  const Table many = table_of(text);
  const compare::CellComparer comparer = comparer_of({});
  const std::vector<compare::ComparedColumn> columns = paired(2);
  const RowDigests all = row_digests(many, columns, kLeft, comparer, nullptr);
  ASSERT_EQ(all.views.size(), 5000u);
  for (const int r : {0, 2047, 2048, 4999}) {
    const Table one = table_of(std::to_string(r) + "," + wide + "\n");
    const RowDigests alone = row_digests(one, columns, kLeft, comparer, nullptr);
    EXPECT_EQ(all.views[static_cast<std::size_t>(r)], alone.views[0]) << r;
    EXPECT_EQ(all.views[static_cast<std::size_t>(r)].size(), 16u);
  }
  EXPECT_NE(all.views[1], all.views[2]);
}

}  // namespace
}  // namespace tarvel_core::table::internal
