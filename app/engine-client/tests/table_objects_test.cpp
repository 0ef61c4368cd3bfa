// The table session and snapshot over the real engine: a comparison's
// summary and cells, packed row requests, and snapshots that outlive later
// reloads and exchanges of their session.
#include "app/engine-client/table_objects.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "app/engine-client/tests/support.h"

namespace tarvel::client {
namespace {

std::vector<std::uint8_t> request(std::uint32_t left, std::uint32_t right) {
  std::vector<std::uint8_t> bytes(8);
  for (int i = 0; i < 4; ++i) {
    bytes[i] = static_cast<std::uint8_t>(left >> (8 * i));
    bytes[4 + i] = static_cast<std::uint8_t>(right >> (8 * i));
  }
  return bytes;
}

TEST(TableObjectsTest, ComparesTwoFilesAndServesTheirCells) {
  testing::TempDir dir;
  const std::string left = dir.file("a.csv", "id,name,qty\n1,apple,3\n2,pear,5\n");
  const std::string right = dir.file("b.csv", "id,name,qty\n1,apple,4\n2,pear,5\n3,plum,1\n");
  auto session = EngineTableSession::open(left, right);
  ASSERT_TRUE(session.has_value());
  auto result = (*session)->compare({}, {});
  ASSERT_TRUE(result.has_value());
  const api::TableSummary& summary = result->summary;
  EXPECT_TRUE(summary.hasHeader);
  EXPECT_EQ(summary.left.delimiter, ",");
  ASSERT_EQ(summary.columns.size(), 3u);
  EXPECT_EQ(summary.columns[1].leftName, "name");
  EXPECT_EQ(summary.changedCells, 1u);
  EXPECT_EQ(summary.left.rows, 2u);
  EXPECT_EQ(summary.right.rows, 3u);

  // Row 0 on both sides, then a row only on the right.
  std::vector<std::uint8_t> rows = request(1, 1);
  const std::vector<std::uint8_t> only = request(0, 3);
  rows.insert(rows.end(), only.begin(), only.end());
  const api::TableCells cells = result->snapshot->cells(rows);
  ASSERT_EQ(cells.texts.size(), 12u);
  ASSERT_EQ(cells.statuses.size(), 6u);
  ASSERT_EQ(cells.lines.size(), 4u);
  EXPECT_EQ(cells.texts[4], "3");   // row 0, column 2, left
  EXPECT_EQ(cells.texts[5], "4");   // right
  EXPECT_EQ(cells.statuses[2], 2);  // changed
  EXPECT_EQ(cells.statuses[0], 0);
  EXPECT_EQ(cells.lines[0], 2u);  // after the header line
  EXPECT_EQ(cells.texts[6], "");  // no left row
  EXPECT_EQ(cells.texts[7], "3");
  EXPECT_EQ(cells.lines[2], 0u);
  EXPECT_EQ(cells.lines[3], 4u);
  EXPECT_EQ(result->snapshot->cellText(api::Side::right, 2, 1), "plum");
  EXPECT_EQ(result->snapshot->cellText(api::Side::left, 2, 1), "");
}

TEST(TableObjectsTest, ASnapshotKeepsItsCellsAfterReloadAndSwap) {
  testing::TempDir dir;
  const std::string left = dir.file("a.tsv", "x\ty\n1\t2\n");
  const std::string right = dir.file("b.tsv", "x\ty\n1\t3\n");
  auto session = EngineTableSession::open(left, right);
  ASSERT_TRUE(session.has_value());
  auto first = (*session)->compare({}, {});
  ASSERT_TRUE(first.has_value());
  dir.file("a.tsv", "x\ty\n9\t9\n");
  ASSERT_TRUE((*session)->reload().has_value());
  (*session)->swapSides();
  EXPECT_EQ(first->snapshot->cellText(api::Side::left, 0, 0), "1");
  auto second = (*session)->compare({}, {});
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->snapshot->cellText(api::Side::left, 0, 1), "3");
  EXPECT_EQ(second->snapshot->cellText(api::Side::right, 0, 0), "9");
}

TEST(TableObjectsTest, FailuresComeBackAsEngineErrors) {
  testing::TempDir dir;
  const std::string right = dir.file("b.csv", "a\n");
  auto missing = EngineTableSession::open(dir.path("none.csv"), right);
  ASSERT_FALSE(missing.has_value());
  EXPECT_NE(missing.error().get_if<api::EngineError::Io>(), nullptr);

  auto session = EngineTableSession::open(right, right);
  ASSERT_TRUE(session.has_value());
  api::TableFormat format;
  format.delimiter = ";;";
  auto bad = (*session)->compare(format, {});
  ASSERT_FALSE(bad.has_value());
  EXPECT_NE(bad.error().get_if<api::EngineError::InvalidArgument>(), nullptr);
}

}  // namespace
}  // namespace tarvel::client
