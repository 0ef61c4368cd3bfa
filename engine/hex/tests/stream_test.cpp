#include "engine/hex/stream.h"

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include <gtest/gtest.h>

namespace tarvel_core::hex {
namespace {

namespace fs = std::filesystem;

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

  Result<OffsetDifferences> run(const std::string& l, const std::string& r) {
    auto left = FileStream::open(l);
    if (!left) return std::unexpected(left.error());
    auto right = FileStream::open(r);
    if (!right) return std::unexpected(right.error());
    return compare_by_offset(*left, *right);
  }

  fs::path dir_;
};

// What the whole-file comparison by offset says about the same bytes.
OffsetDifferences expected(const std::string& l, const std::string& r) {
  const HexComparison c = compare(l, r, false);
  OffsetDifferences want;
  want.leftSize = l.size();
  want.rightSize = r.size();
  want.changedBytes = c.changedBytes();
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
  EXPECT_EQ(c.leftOnlyBytes(), want.leftOnlyBytes());
  EXPECT_EQ(c.rightOnlyBytes(), want.rightOnlyBytes());
  EXPECT_EQ(c.rowCount(), want.rowCount());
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
      const auto got = run(write("l", l), write("r", r));
      ASSERT_TRUE(got.has_value()) << got.error().to_string();
      const OffsetDifferences want = expected(l, r);
      EXPECT_EQ(got->leftSize, want.leftSize);
      EXPECT_EQ(got->rightSize, want.rightSize);
      EXPECT_EQ(got->changedBytes, want.changedBytes);
      EXPECT_EQ(got->rows, want.rows);
    }
  }
}

TEST_F(HexStream, FailuresAreThoseOfWholeFileLoadingLeftFirst) {
  const std::string file = write("f", "abc");
  const std::string missing = (dir_ / "missing").string();
  const std::string folder = dir_.string();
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
  };
  for (const Case& c : cases) {
    const auto got = run(c.left, c.right);
    ASSERT_FALSE(got.has_value()) << c.left << " " << c.right;
    EXPECT_EQ(got.error().to_string(), c.error);
  }
}

TEST_F(HexStream, FileOverTheLimitIsRefusedFromItsSize) {
  const std::string path = (dir_ / "big").string();
  {
    std::ofstream out(path, std::ios::binary);
  }
  fs::resize_file(path, text::file::kMaxFileSize + 1);
  const auto opened = FileStream::open(path);
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error().kind, ErrorCase::TooLarge);
  EXPECT_EQ(opened.error().size, text::file::kMaxFileSize + 1);
  // Exactly the limit opens.
  fs::resize_file(path, text::file::kMaxFileSize);
  EXPECT_TRUE(FileStream::open(path).has_value());
}

}  // namespace
}  // namespace tarvel_core::hex
