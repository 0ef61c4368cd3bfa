#include "engine/hex/stream.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace tarvel_core::hex {
namespace {

namespace fs = std::filesystem;

// What a comparison by offset says: its counts and every row it handed on.
struct Found {
  OffsetSummary summary;
  std::vector<OffsetRow> rows;
};

class HexStream : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tarvel-hex-stream-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string write(const std::string& name, const std::string& bytes) {
    const std::string path = (dir_ / name).string();
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

  // The comparison of two files opened in order, held whole up to
  // `hold_limit` bytes, with the rows it hands on collected.
  Result<Found> run(const std::string& l, const std::string& r,
                    std::uint64_t hold_limit = kHoldLimit) {
    auto left = Source::open(l, hold_limit, true);
    if (!left) return std::unexpected(left.error());
    auto right = Source::open(r, hold_limit, true);
    if (!right) return std::unexpected(right.error());
    Found found;
    auto summary = compare_by_offset(*left, *right, [&](const OffsetRow& row) {
      found.rows.push_back(row);
      return true;
    });
    if (!summary) return std::unexpected(summary.error());
    found.summary = *summary;
    return found;
  }

  fs::path dir_;
};

// What the whole-file comparison by offset says about the same bytes.
Found expected(const std::string& l, const std::string& r) {
  const HexComparison c = compare(l, r, false);
  Found want;
  want.summary.leftSize = l.size();
  want.summary.rightSize = r.size();
  want.summary.changedBytes = c.changedBytes();
  std::uint64_t index = 0;
  for (const RowClassRun& run : c.rowClasses()) {
    for (std::uint64_t k = 0; k < run.rows; ++k, ++index) {
      if (run.rowClass == RowClass::same) continue;
      OffsetRow row;
      row.row = index;
      const HexRow cells = c.row(index);
      for (std::size_t pos = 0; pos < cells.size(); ++pos) {
        if (cells[pos].left) row.left[pos] = static_cast<std::uint8_t>(l[*cells[pos].left]);
        if (cells[pos].right) row.right[pos] = static_cast<std::uint8_t>(r[*cells[pos].right]);
      }
      want.rows.push_back(row);
    }
  }
  EXPECT_EQ(c.leftOnlyBytes(), want.summary.leftOnlyBytes());
  EXPECT_EQ(c.rightOnlyBytes(), want.summary.rightOnlyBytes());
  EXPECT_EQ(c.rowCount(), want.summary.rowCount());
  return want;
}

TEST_F(HexStream, EqualsTheWholeFileComparison) {
  std::mt19937 rng(11);
  std::string base(2 * kStreamBlock + 100, '\0');
  for (char& c : base) c = static_cast<char>(rng() % 4);
  const std::uint64_t block = kStreamBlock;
  struct Case {
    const char* name;
    std::vector<std::uint64_t> changes;  // offsets flipped on the right
    std::int64_t right_extra;            // bytes added (or, negative, cut) at the end
  };
  const std::vector<Case> cases = {
      {"identical", {}, 0},
      {"one byte at each block edge", {0, block - 1, block, 2 * block - 1, 2 * block}, 0},
      {"two bytes in one row", {17, 30}, 0},
      {"right longer by a partial row", {5}, 7},
      {"right shorter, cut inside a row with a change before it", {2 * block + 80}, -9},
      {"right shorter by a whole block", {}, -static_cast<std::int64_t>(block)},
      {"left empty", {}, -static_cast<std::int64_t>(base.size())},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string right = base;
    for (const std::uint64_t at : c.changes) right[at] = static_cast<char>(right[at] ^ 0x40);
    if (c.right_extra > 0) right.append(static_cast<std::size_t>(c.right_extra), 'x');
    if (c.right_extra < 0) right.resize(right.size() - static_cast<std::size_t>(-c.right_extra));
    const std::string& left = base;
    for (const bool swap : {false, true}) {
      const std::string& l = swap ? right : left;
      const std::string& r = swap ? left : right;
      const Found want = expected(l, r);
      // Held whole and read block by block from the files.
      for (const std::uint64_t hold_limit : {kHoldLimit, std::uint64_t{0}}) {
        const auto got = run(write("l", l), write("r", r), hold_limit);
        ASSERT_TRUE(got.has_value()) << got.error().to_string();
        EXPECT_EQ(got->summary.leftSize, want.summary.leftSize);
        EXPECT_EQ(got->summary.rightSize, want.summary.rightSize);
        EXPECT_EQ(got->summary.changedBytes, want.summary.changedBytes);
        EXPECT_EQ(got->rows, want.rows);
      }
    }
  }
}

TEST_F(HexStream, FailuresAreThoseOfWholeFileLoadingLeftFirst) {
  const std::string file = write("f", "abc");
  const std::string missing = (dir_ / "missing").string();
  const std::string folder = dir_.string();
  // Sparse: refused from its size, before anything is read.
  const std::string over = write("over", "");
  fs::resize_file(over, text::file::kMaxFileSize + 1);
  struct Case {
    std::string left;
    std::string right;
    std::string error;
  };
  const std::vector<Case> cases = {
      {missing, file, missing + ": No such file or directory (os error 2)"},
      {file, missing, missing + ": No such file or directory (os error 2)"},
      // A folder opens but cannot be read: the right one fails once read...
      {file, folder, folder + ": Is a directory (os error 21)"},
      // ...unless the left one fails too, as it would have first.
      {folder, folder, folder + ": Is a directory (os error 21)"},
      {over, missing, "file too large: 536870913 bytes (limit 536870912)"},
      {file, over, "file too large: 536870913 bytes (limit 536870912)"},
  };
  for (const Case& c : cases) {
    for (const std::uint64_t hold_limit : {kHoldLimit, std::uint64_t{0}}) {
      const auto got = run(c.left, c.right, hold_limit);
      ASSERT_FALSE(got.has_value()) << c.left << " " << c.right;
      EXPECT_EQ(got.error().to_string(), c.error);
    }
  }
}

// Rows reach the sink while the files are still being read: a row found in
// the first block is handed on before the next block is read, so a file cut
// short meanwhile fails the comparison after that row, and a sink that stops
// sees no row of a later block.
TEST_F(HexStream, RowsAreHandedOnAsTheyAreFound) {
  const std::string base(3 * kStreamBlock, 'a');
  std::string changed = base;
  changed[5] = 'b';                     // row 0, first block
  changed[kStreamBlock + 20] = 'b';     // second block
  changed[2 * kStreamBlock + 1] = 'b';  // third block
  const std::string l = write("l", base);
  const std::string r = write("r", changed);

  struct Case {
    const char* name;
    bool stop;      // the sink asks to stop at the first row
    bool truncate;  // the sink cuts the left file short at the first row
    std::size_t rows;
    std::optional<ErrorCase> error;
  };
  const std::vector<Case> cases = {
      {"all rows", false, false, 3, std::nullopt},
      {"stopped at the first", true, false, 1, std::nullopt},
      {"cut short after the first", false, true, 1, ErrorCase::ModifiedOnDisk},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write("l", base);
    auto left = Source::open(l, 0);
    auto right = Source::open(r, 0);
    ASSERT_TRUE(left && right);
    std::vector<std::uint64_t> rows;
    const auto summary = compare_by_offset(*left, *right, [&](const OffsetRow& row) {
      rows.push_back(row.row);
      if (c.truncate) fs::resize_file(l, kStreamBlock / 2);
      return !c.stop;
    });
    ASSERT_EQ(rows.size(), c.rows);
    EXPECT_EQ(rows.front(), 0u);
    if (c.error) {
      ASSERT_FALSE(summary.has_value());
      EXPECT_EQ(summary.error().kind, *c.error);
      continue;
    }
    ASSERT_TRUE(summary.has_value()) << summary.error().to_string();
    EXPECT_EQ(summary->changedBytes, c.rows);
    EXPECT_TRUE(summary->differ());
  }
}

}  // namespace
}  // namespace tarvel_core::hex
