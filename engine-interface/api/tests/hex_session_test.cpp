#include "engine-interface/api/hex_session.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <cstring>
#include <fstream>
#include <random>
#include <thread>
#include <tuple>

#include "engine-interface/api/tests/test_util.h"

namespace tarvel::api {
namespace {

using testing::TempDir;

// One decoded 56-byte row record.
struct Row {
  std::int64_t leftOffset = 0;
  std::int64_t rightOffset = 0;
  std::string left;   // 16 bytes
  std::string right;  // 16 bytes
  std::uint16_t leftMask = 0;
  std::uint16_t rightMask = 0;
  std::uint16_t differentMask = 0;
  std::uint8_t count = 0;
  std::uint8_t reserved = 0;
};

std::vector<Row> decode(const Bytes& bytes) {
  EXPECT_EQ(bytes.size() % kHexRowBytes, 0u);
  const auto u16 = [&](std::size_t at) {
    return static_cast<std::uint16_t>(bytes[at] | bytes[at + 1] << 8);
  };
  const auto i64 = [&](std::size_t at) {
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = v << 8 | bytes[at + static_cast<std::size_t>(i)];
    return static_cast<std::int64_t>(v);
  };
  std::vector<Row> rows;
  for (std::size_t at = 0; at + kHexRowBytes <= bytes.size(); at += kHexRowBytes) {
    Row r;
    r.leftOffset = i64(at);
    r.rightOffset = i64(at + 8);
    r.left = std::string(bytes.view().substr(at + 16, 16));
    r.right = std::string(bytes.view().substr(at + 32, 16));
    r.leftMask = u16(at + 48);
    r.rightMask = u16(at + 50);
    r.differentMask = u16(at + 52);
    r.count = bytes[at + 54];
    r.reserved = bytes[at + 55];
    rows.push_back(r);
  }
  return rows;
}

// Every record agrees with the files: the bytes under each mask are the
// file's bytes from the record's offset on, consecutively, and nothing is
// set beyond `count`.
void expect_rows_match_files(const Bytes& bytes, const std::string& left,
                             const std::string& right) {
  for (const Row& r : decode(bytes)) {
    ASSERT_GE(r.count, 1);
    ASSERT_LE(r.count, 16);
    EXPECT_EQ(r.reserved, 0);
    const std::uint32_t beyond = r.count == 16 ? 0 : ~((1u << r.count) - 1) & 0xFFFF;
    EXPECT_EQ(r.leftMask & beyond, 0);
    EXPECT_EQ(r.rightMask & beyond, 0);
    EXPECT_EQ(r.differentMask & beyond, 0);
    for (const auto& [mask, offset, cells, file] :
         {std::tuple{r.leftMask, r.leftOffset, r.left, &left},
          std::tuple{r.rightMask, r.rightOffset, r.right, &right}}) {
      EXPECT_EQ(mask == 0, offset == -1);
      std::int64_t next = offset;
      for (int i = 0; i < 16; ++i) {
        if ((mask >> i & 1) == 0) {
          EXPECT_EQ(cells[static_cast<std::size_t>(i)], '\0');
          continue;
        }
        ASSERT_LT(next, static_cast<std::int64_t>(file->size()));
        EXPECT_EQ(cells[static_cast<std::size_t>(i)], (*file)[static_cast<std::size_t>(next)]);
        ++next;
      }
    }
  }
}

std::shared_ptr<HexSession> open(const std::string& left, const std::string& right) {
  auto session = HexSession::open(left, right);
  EXPECT_TRUE(session) << session.error().errorDescription();
  return session ? *session : nullptr;
}

TEST(HexSession, TwoEmptyFiles) {
  TempDir dir;
  auto s = open(dir.file("a", ""), dir.file("b", ""));
  const HexResult r = s->compare(false).value();
  EXPECT_EQ(r.snapshot->rowCount(), 0u);
  EXPECT_TRUE(r.snapshot->rows(0, 10).empty());
  EXPECT_TRUE(r.summary.diff.blocks.empty());
  EXPECT_EQ(r.summary.diff.pairs, Bytes(std::string(16, '\0')));
  EXPECT_TRUE(r.summary.diff.spans.empty());
  EXPECT_EQ(r.summary.diff.stats, DiffStats{});
  EXPECT_EQ(r.summary.left.size, 0u);
}

TEST(HexSession, RightFileAgainstAnEmptyLeft) {
  TempDir dir;
  const std::string right_bytes = "0123456789abcdefWXYZ";
  auto s = open(dir.file("a", ""), dir.file("b", right_bytes));
  const HexResult r = s->compare(true).value();
  ASSERT_EQ(r.snapshot->rowCount(), 2u);
  const auto rows = decode(r.snapshot->rows(0, 10));
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].leftOffset, -1);
  EXPECT_EQ(rows[0].rightOffset, 0);
  EXPECT_EQ(rows[0].leftMask, 0);
  EXPECT_EQ(rows[0].rightMask, 0xFFFF);
  EXPECT_EQ(rows[0].differentMask, 0xFFFF);
  EXPECT_EQ(rows[0].count, 16);
  EXPECT_EQ(rows[0].right, "0123456789abcdef");
  EXPECT_EQ(rows[0].left, std::string(16, '\0'));
  EXPECT_EQ(rows[1].rightOffset, 16);
  EXPECT_EQ(rows[1].rightMask, 0x000F);
  EXPECT_EQ(rows[1].count, 4);
  EXPECT_EQ(rows[1].right.substr(0, 4), "WXYZ");

  const DiffResult& diff = r.summary.diff;
  EXPECT_EQ(diff.blocks, (std::vector<DiffBlock>{{BlockKind::rightOnly, 0, 0, 0, 2, true, 0}}));
  EXPECT_EQ(diff.stats,
            (DiffStats{.sections = 1, .importantSections = 1, .rightOnlyRows = 2, .totalRows = 2}));
  EXPECT_EQ(r.summary.rightOnlyBytes, 20u);
  EXPECT_TRUE(r.summary.aligned);
}

TEST(HexSession, SummaryOfAComparisonByOffset) {
  TempDir dir;
  // Rows: same, changed, same, changed (8 bytes each side, 8 left only),
  // left only.
  std::string left(80, 'x');
  std::string right(56, 'x');
  left[20] = 'L';
  right[20] = 'R';
  const std::string lp = dir.file("l", left);
  const std::string rp = dir.file("r", right);
  auto s = open(lp, rp);
  const HexResult r = s->compare(false).value();
  const DiffResult& diff = r.summary.diff;
  EXPECT_EQ(diff.blocks, (std::vector<DiffBlock>{
                             {BlockKind::same, 0, 1, 0, 1, false, 0},
                             {BlockKind::changed, 1, 1, 1, 1, true, 0},
                             {BlockKind::same, 2, 1, 2, 1, false, 1},
                             {BlockKind::changed, 3, 1, 3, 1, true, 1},
                             {BlockKind::leftOnly, 4, 1, 4, 0, true, 2},
                         }));
  // The changed and left-only blocks at the end form one stretch.
  EXPECT_EQ(diff.stats, (DiffStats{.sections = 2,
                                   .importantSections = 2,
                                   .changedRows = 2,
                                   .leftOnlyRows = 1,
                                   .totalRows = 5}));
  ASSERT_EQ(diff.rowCount(), 2u);
  EXPECT_EQ(diff.row(0), (RowEntry{1, 1, 0, 0}));
  EXPECT_EQ(diff.row(1), (RowEntry{3, 3, 0, 0}));
  EXPECT_EQ(r.snapshot->rowCount(), diff.stats.totalRows);

  EXPECT_EQ(r.summary.left.path, lp);
  EXPECT_EQ(r.summary.right.path, rp);
  EXPECT_EQ(r.summary.left.size, 80u);
  EXPECT_EQ(r.summary.right.stamp.size, 56u);
  EXPECT_NE(r.summary.left.stamp.inode, 0u);
  EXPECT_FALSE(r.summary.aligned);
  EXPECT_EQ(r.summary.changedBytes, 1u);
  EXPECT_EQ(r.summary.leftOnlyBytes, 24u);

  const auto rows = decode(r.snapshot->rows(1, 1));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].differentMask, 1u << 4);
  EXPECT_EQ(rows[0].left[4], 'L');
  EXPECT_EQ(rows[0].right[4], 'R');
  const auto tail = decode(r.snapshot->rows(3, 1));
  ASSERT_EQ(tail.size(), 1u);
  EXPECT_EQ(tail[0].leftMask, 0xFFFF);
  EXPECT_EQ(tail[0].rightMask, 0x00FF);
  EXPECT_EQ(tail[0].differentMask, 0xFF00);
  expect_rows_match_files(r.snapshot->rows(0, 100), left, right);
}

TEST(HexSnapshot, RowRanges) {
  TempDir dir;
  auto s = open(dir.file("l", std::string(100, 'a')), dir.file("r", std::string(100, 'a')));
  const auto snapshot = s->compare(false).value().snapshot;
  ASSERT_EQ(snapshot->rowCount(), 7u);
  struct Case {
    std::uint64_t start;
    std::uint32_t count;
    std::size_t rows;
  };
  const Case cases[] = {{0, 7, 7}, {0, 100, 7}, {5, 100, 2},        {6, 1, 1},
                        {7, 1, 0}, {3, 0, 0},   {UINT64_MAX, 5, 0}, {2, UINT32_MAX, 5}};
  for (const Case& k : cases) {
    EXPECT_EQ(snapshot->rows(k.start, k.count).size(), k.rows * kHexRowBytes)
        << k.start << " + " << k.count;
  }
  EXPECT_EQ(decode(snapshot->rows(5, 100))[0].leftOffset, 80);
}

// Aligned rows pair bytes across a shift: within a row, the cells of each
// side still hold consecutive bytes from the row's offsets.
TEST(HexSnapshot, AlignedRowsHoldConsecutiveBytes) {
  TempDir dir;
  std::string base;
  for (int i = 0; i < 4000; ++i) base.push_back(static_cast<char>((i * 7919) % 251));
  std::string left = base;
  std::string right = base;
  left.insert(1000, "INSERTED-ON-THE-LEFT");
  right.erase(2500, 33);
  right.insert(3100, std::string(5, '\xEE'));
  auto s = open(dir.file("l", left), dir.file("r", right));
  for (const bool align : {true, false}) {
    SCOPED_TRACE(align ? "aligned" : "by offset");
    const HexResult r = s->compare(align).value();
    EXPECT_EQ(r.snapshot->rowCount(), r.summary.diff.stats.totalRows);
    expect_rows_match_files(r.snapshot->rows(0, UINT32_MAX), left, right);
  }
}

// Files too large to hold are read where needed: the rows around each
// difference and at the ends hold the files' bytes in both modes, and a
// snapshot keeps serving what it compared after the file is replaced on
// disk, as safe saving does.
TEST(HexSnapshot, LargeFilesReadWhereNeeded) {
  TempDir dir;
  std::string left(33u << 20, '\0');
  std::mt19937_64 rng(3);
  for (std::size_t i = 0; i < left.size(); i += 8) {
    const std::uint64_t v = rng();
    std::memcpy(left.data() + i, &v, 8);
  }
  std::string right = left;
  right[5000] = static_cast<char>(~right[5000]);
  right[20'000'001] = static_cast<char>(~right[20'000'001]);
  right.insert(30'000'000, "INSERTED");
  const std::string lp = dir.file("l", left);
  const std::string rp = dir.file("r", right);
  auto s = open(lp, rp);
  for (const bool align : {false, true}) {
    SCOPED_TRACE(align ? "aligned" : "by offset");
    const HexResult r = s->compare(align).value();
    EXPECT_EQ(r.summary.left.size, left.size());
    EXPECT_EQ(r.summary.right.size, right.size());
    if (align) {
      EXPECT_EQ(r.summary.changedBytes, 2u);
      EXPECT_EQ(r.summary.rightOnlyBytes, 8u);
    }
    EXPECT_EQ(r.snapshot->rowCount(), r.summary.diff.stats.totalRows);
    for (const std::uint64_t row : {std::uint64_t{0}, std::uint64_t{5000 / 16 - 2}, std::uint64_t{20'000'001 / 16 - 2},
                                    std::uint64_t{30'000'000 / 16 - 2}, r.snapshot->rowCount() - 4}) {
      expect_rows_match_files(r.snapshot->rows(row, 4), left, right);
    }
    std::uint64_t differing = 0;
    for (const DiffBlock& block : r.summary.diff.blocks) {
      if (block.kind != BlockKind::same) differing += std::max(block.leftLen, block.rightLen);
    }
    // By offset everything after the insertion differs; aligned, a few rows.
    EXPECT_EQ(differing < 10, align);
  }

  const Bytes before = s->compare(true).value().snapshot->rows(30'000'000 / 16 - 2, 4);
  const HexResult kept = s->compare(true).value();
  const std::string replacement = dir.file("r.new", std::string(right.size(), 'z'));
  std::filesystem::rename(replacement, rp);
  EXPECT_EQ(kept.snapshot->rows(30'000'000 / 16 - 2, 4), before);
}

// A file read where needed that is cut short after the comparison: the rows
// past its new end say their bytes could not be read instead of showing
// zeros; rows before it, and the other side, read as before; the next
// comparison fails until the files are read again.
TEST(HexSnapshot, RowsOfAFileCutShortSayTheirBytesCouldNotBeRead) {
  TempDir dir;
  // Bytes 1 to 251 over and over: no zero byte, and no two rows alike near
  // the cut.
  std::string left;
  for (int b = 1; b <= 251; ++b) left += static_cast<char>(b);
  while (left.size() < (33u << 20)) left += left;
  std::string right = left;
  right[100] = static_cast<char>(~right[100]);
  const std::string lp = dir.file("l", left);
  const std::string rp = dir.file("r", right);
  auto s = open(lp, rp);
  ASSERT_TRUE(s);
  for (const bool align : {false, true}) {
    SCOPED_TRACE(align ? "aligned" : "by offset");
    const HexResult r = s->compare(align).value();
    std::filesystem::resize_file(lp, 1000);  // in rows: 62 whole, then 8 bytes
    const std::vector<Row> rows = decode(r.snapshot->rows(60, 4));
    ASSERT_EQ(rows.size(), 4u);
    for (std::size_t k = 0; k < rows.size(); ++k) {
      const Row& row = rows[k];
      const std::uint64_t first = (60 + k) * 16;
      const bool cut = first + 16 > 1000;
      EXPECT_EQ(row.reserved, cut ? kHexRowLeftUnreadable : 0) << "row " << 60 + k;
      EXPECT_EQ(row.leftMask, 0xFFFF);
      EXPECT_EQ(row.right, right.substr(first, 16)) << "the right side reads on";
      // What was read is the file's; what was not is never made up.
      for (std::size_t i = 0; i < 16; ++i) {
        const char want = first + i < 1000 ? left[first + i] : '\0';
        EXPECT_EQ(row.left[i], want) << "row " << 60 + k << " cell " << i;
      }
    }
    EXPECT_EQ(decode(r.snapshot->rows(0, 1))[0].reserved, 0);
    // Compared again without a reload, the lost bytes are an error, not a
    // count of zeros against the right file's bytes.
    const auto again = s->compare(align);
    ASSERT_FALSE(again) << again->summary.changedBytes << " changed bytes";
    const auto* modified = again.error().get_if<EngineError::ModifiedOnDisk>();
    ASSERT_NE(modified, nullptr) << again.error().errorDescription();
    EXPECT_EQ(modified->path, lp);
    dir.file("l", left);  // whole again for the next mode
  }
}

TEST(HexSession, OpenAndReloadFailures) {
  TempDir dir;
  const std::string missing = dir.path("missing");
  const std::string also_missing = dir.path("also-missing");
  const auto opened = HexSession::open(missing, also_missing);
  ASSERT_FALSE(opened);
  const auto* io = opened.error().get_if<EngineError::Io>();
  ASSERT_NE(io, nullptr);
  EXPECT_EQ(io->path, missing);  // the left file is read first
  EXPECT_TRUE(io->notFound);

  const std::string lp = dir.file("l", "left");
  const std::string rp = dir.file("r", "right");
  auto s = open(lp, rp);
  std::filesystem::remove(rp);
  std::ofstream(lp) << "changed";
  const auto reloaded = s->reload();
  ASSERT_FALSE(reloaded);
  ASSERT_NE(reloaded.error().get_if<EngineError::Io>(), nullptr);
  EXPECT_EQ(reloaded.error().get_if<EngineError::Io>()->path, rp);
  // Both files are as they were, also the left one that was read again.
  const auto rows = decode(s->compare(false).value().snapshot->rows(0, 1));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].left.substr(0, 4), "left");
  EXPECT_EQ(rows[0].right.substr(0, 5), "right");
}

TEST(HexSnapshot, OutlivesSwapReloadAndSession) {
  TempDir dir;
  const std::string lp = dir.file("l", "AAAA");
  const std::string rp = dir.file("r", "BBBBBB");
  auto s = open(lp, rp);
  const auto before = s->compare(false).value().snapshot;
  s->swapSides();
  std::ofstream(lp) << "CC";
  ASSERT_TRUE(s->reload());
  const HexResult after = s->compare(false).value();
  EXPECT_EQ(after.summary.left.path, rp);  // swapped, and read again
  EXPECT_EQ(after.summary.right.path, lp);
  EXPECT_EQ(decode(after.snapshot->rows(0, 1))[0].right.substr(0, 2), "CC");
  s.reset();
  const auto rows = decode(before->rows(0, 1));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].left.substr(0, 4), "AAAA");
  EXPECT_EQ(rows[0].right.substr(0, 6), "BBBBBB");
}

// A viewer reads a snapshot while the same session is swapped, reloaded and
// compared again on other threads; the snapshot never changes.
TEST(HexSnapshot, ReadWhileTheSessionChanges) {
  TempDir dir;
  std::string left(4096, 'a');
  std::string right(4000, 'b');
  const std::string lp = dir.file("l", left);
  const std::string rp = dir.file("r", right);
  auto s = open(lp, rp);
  const auto snapshot = s->compare(true).value().snapshot;
  const Bytes expected = snapshot->rows(0, UINT32_MAX);
  const std::uint64_t row_count = snapshot->rowCount();

  std::atomic<bool> stop{false};
  std::thread writer([&] {
    for (int i = 0; i < 20; ++i) {
      s->swapSides();
      (void)s->reload();
      (void)s->compare(i % 2 == 0);
    }
    stop = true;
  });
  int reads = 0;
  while (!stop || reads < 3) {
    EXPECT_EQ(snapshot->rows(0, UINT32_MAX), expected);
    EXPECT_EQ(snapshot->rowCount(), row_count);
    ++reads;
  }
  writer.join();
}

}  // namespace
}  // namespace tarvel::api
