// The byte-comparison proxies over the real engine: opening, comparing,
// fetching packed rows at the edges, and a snapshot that keeps its rows
// after its session moves on.
#include "app/engine-client/hex_objects.h"

#include <gtest/gtest.h>

#include <string>

#include "app/engine-client/tests/support.h"

namespace tarvel::client {
namespace {

using testing::TempDir;

// Byte i is the seed plus 7 times i, cut to one byte. Two strings with seeds one apart therefore
// differ at every position.
std::string bytesOf(std::size_t n, char seed) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(seed + i * 7);
  return s;
}

TEST(HexObjects, OpenFailsWithTheMissingSidesPath) {
  TempDir dir;
  const std::string right = dir.file("r", "abc");
  // Only the left file is missing, so the error must carry that path and not the right one's.
  auto opened = EngineHexSession::open(dir.path("missing"), right);
  ASSERT_FALSE(opened.has_value());
  const auto* io = opened.error().get_if<api::EngineError::Io>();
  ASSERT_NE(io, nullptr);
  EXPECT_EQ(io->path, dir.path("missing"));
  EXPECT_TRUE(io->notFound);
}

TEST(HexObjects, RowsAreClampedToTheSnapshotsEnd) {
  TempDir dir;
  // 40 bytes: rows of 16, 16 and 8 by offset.
  auto session =
      EngineHexSession::open(dir.file("l", bytesOf(40, 'a')), dir.file("r", bytesOf(40, 'b')));
  ASSERT_TRUE(session.has_value());
  HexResult result = (*session)->compare(false).value();
  ASSERT_EQ(result.snapshot->rowCount(), 3u);
  // The seeds 'a' and 'b' make all 40 byte pairs differ.
  EXPECT_EQ(result.summary.changedBytes, 40u);

  struct Case {
    std::uint64_t start;
    std::uint32_t count;
    std::size_t rows;
  };
  // With three rows, a start of 1 and a count of 10 yields rows 1 and 2. A start at or past the
  // end, such as 3 or 99, yields an empty result and no error.
  for (const Case& c : {Case{0, 3, 3}, Case{1, 10, 2}, Case{2, 1, 1}, Case{3, 1, 0}, Case{99, 5, 0},
                        Case{0, 0, 0}}) {
    EXPECT_EQ(result.snapshot->rows(c.start, c.count).size(), c.rows * api::kHexRowBytes)
        << c.start << "+" << c.count;
  }
  // The last row holds 8 cells, all different.
  const api::Bytes last = result.snapshot->rows(2, 1);
  EXPECT_EQ(last[54], 8);
  // The two bytes are joined low byte first; eight differing cells set the eight low bits, 0xFF.
  EXPECT_EQ(last[52] | (last[53] << 8), 0xFF);
}

TEST(HexObjects, ASnapshotKeepsItsRowsAfterItsSessionMovesOn) {
  TempDir dir;
  // The files share their first 16 bytes and then differ, in length too: 20 bytes against 18.
  const std::string left = dir.file("l", "0123456789abcdef0123");
  const std::string right = dir.file("r", "0123456789abcdefXY");
  auto session = EngineHexSession::open(left, right);
  ASSERT_TRUE(session.has_value());
  HexResult first = (*session)->compare(true).value();
  // Ten is more than the snapshot holds, so clamping makes this a copy of all its rows.
  const api::Bytes before = first.snapshot->rows(0, 10);

  (*session)->swapSides();
  // The file is rewritten under the same name, so the reload finds new bytes at a path the session
  // already knows.
  dir.file("l", "something else entirely, and longer than before");
  ASSERT_TRUE((*session)->reload().has_value());
  HexResult second = (*session)->compare(false).value();

  // The first snapshot is read again after the swap, the reload and a second compare, and must not
  // show any of them.
  EXPECT_EQ(first.snapshot->rows(0, 10), before);
  EXPECT_NE(second.snapshot->rows(0, 10), before);
  // Swapped: the session's left is now the old right file.
  EXPECT_EQ(second.summary.left.path, right);
}

TEST(HexObjects, AFailedReloadKeepsTheLoadedFiles) {
  TempDir dir;
  const std::string left = dir.file("l", "left bytes");
  auto session = EngineHexSession::open(left, dir.file("r", "right bytes"));
  ASSERT_TRUE(session.has_value());
  const api::Bytes before = (*session)->compare(false).value().snapshot->rows(0, 1);
  // With the left file gone the reload has to fail, and the compare after it must work from the
  // bytes loaded earlier.
  std::filesystem::remove(left);
  EXPECT_FALSE((*session)->reload().has_value());
  EXPECT_EQ((*session)->compare(false).value().snapshot->rows(0, 1), before);
}

}  // namespace
}  // namespace tarvel::client
