#include "engine/table/table.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace tarvel_core::table {
namespace {

namespace fs = std::filesystem;

class LoadSource : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = ::testing::TempDir() + "tarvel-table-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string write(const std::string& name, const std::string& bytes) {
    const fs::path path = dir_ / name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path.string();
  }

  fs::path dir_;
};

TEST_F(LoadSource, DecodesAndStripsTheMark) {
  const auto plain = load_source(write("a.csv", "x,y\n1,2\n"));
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(plain->text, "x,y\n1,2\n");
  EXPECT_EQ(plain->encoding, text::encoding::Encoding::Utf8);
  EXPECT_FALSE(plain->has_bom);
  EXPECT_FALSE(plain->tab_first);
  EXPECT_EQ(plain->stamp.size, 8u);

  const auto bom = load_source(write("b.TSV", "\xEF\xBB\xBFx\ty\n"));
  ASSERT_TRUE(bom.has_value());
  EXPECT_EQ(bom->text, "x\ty\n");
  EXPECT_TRUE(bom->has_bom);
  EXPECT_TRUE(bom->tab_first);

  // UTF-16LE with its mark.
  const auto wide = load_source(write("c.tab", std::string("\xFF\xFE" "a\0,\0b\0\n\0", 10)));
  ASSERT_TRUE(wide.has_value());
  EXPECT_EQ(wide->text, "a,b\n");
  EXPECT_EQ(wide->encoding, text::encoding::Encoding::Utf16Le);
  EXPECT_TRUE(wide->has_bom);
}

TEST_F(LoadSource, BinaryIsNotTextAndMissingIsIo) {
  const std::string binary = write("bin.csv", std::string("a,b\0\0\x01\x02", 7));
  const auto got = load_source(binary);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error(), EngineError::not_text(binary));
  EXPECT_EQ(got.error().to_string(), binary + ": not a text file");

  const auto missing = load_source((dir_ / "nope.csv").string());
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind, ErrorCase::Io);
  EXPECT_TRUE(missing.error().is_not_found());
}

TEST_F(LoadSource, EmptyFileIsAnEmptyText) {
  const auto got = load_source(write("empty.csv", ""));
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->text, "");
}

TEST(TabFirst, ByExtension) {
  const std::pair<const char*, bool> cases[] = {
      {"a.tsv", true},          {"dir/a.TSV", true},   {"/x/y/z.Tab", true},
      {"a.csv", false},         {"a.tsv.csv", false},  {"a.csv.tsv", true},
      {".tsv", false},          {"dir/.tab", false},   {"..tsv", true},
      {"..", false},            {"tsv", false},        {"a.", false},
      {"a.tsv/", true},         {"dir.tsv/file", false}, {"a.ts\xFF", false},
      {"a.tsvx", false},        {"", false},
  };
  for (const auto& [path, expected] : cases) EXPECT_EQ(tab_first_for(path), expected) << path;
}

TableSource source(std::string text, bool tab_first = false) {
  TableSource s;
  s.text = std::move(text);
  s.tab_first = tab_first;
  return s;
}

TEST(ParsePair, GivenDelimiterAppliesToBothSides) {
  const auto pair = parse_pair(source("a;b\n1;2\n"), source("a,b\n1,2\n"), {U';', false});
  EXPECT_EQ(pair.left.delimiter, ';');
  EXPECT_EQ(pair.right.delimiter, ';');
  EXPECT_EQ(pair.left.columns, 2u);
  EXPECT_EQ(pair.right.columns, 1u);
}

TEST(ParsePair, DelimiterOutsideAsciiIsDetectedPerSide) {
  const auto pair = parse_pair(source("a;b\n1;2\n"), source("a\tb\n1\t2\n"), {U'\u00a7', false});
  EXPECT_EQ(pair.left.delimiter, ';');
  EXPECT_EQ(pair.right.delimiter, '\t');
  // A TAB-first side without any delimiter falls back to TAB.
  const auto fallback = parse_pair(source("x\n"), source("x\n", true), {});
  EXPECT_EQ(fallback.left.delimiter, ',');
  EXPECT_EQ(fallback.right.delimiter, '\t');
}

TEST(ParsePair, HeaderFlag) {
  const TableSource words = source("name,age\nann,31\nbob,42\n");
  const TableSource numbers = source("1,2\n3,4\n5,6\n");
  const TableSource single = source("name,age\n");

  // Detected on the left.
  auto p = parse_pair(words, numbers, {});
  EXPECT_TRUE(p.left.has_header);
  EXPECT_TRUE(p.right.has_header);
  // Left says no: the right side decides for both.
  p = parse_pair(numbers, words, {});
  EXPECT_TRUE(p.left.has_header);
  EXPECT_EQ(p.left.data_rows(), 2u);
  // A single record detects no header, but still takes the other side's.
  p = parse_pair(single, words, {});
  EXPECT_TRUE(p.left.has_header);
  EXPECT_EQ(p.left.data_rows(), 0u);
  p = parse_pair(single, single, {});
  EXPECT_FALSE(p.left.has_header);
  // A given false suppresses detection on both sides.
  p = parse_pair(words, words, {std::nullopt, false});
  EXPECT_FALSE(p.left.has_header);
  EXPECT_FALSE(p.right.has_header);
  EXPECT_EQ(p.left.data_rows(), 3u);
  // A given true on an empty side: no records, no header row.
  p = parse_pair(source("\n\n"), numbers, {std::nullopt, true});
  EXPECT_FALSE(p.left.has_header);
  EXPECT_EQ(p.left.columns, 0u);
  EXPECT_EQ(p.left.data_rows(), 0u);
  EXPECT_TRUE(p.right.has_header);
}

TEST(TableAccess, CellsAndHeaders) {
  const auto p = parse_pair(source("id,name\n1,ann\n2\n"), source("1,2\n"), {U',', true});
  const Table& t = p.left;
  EXPECT_EQ(t.columns, 2u);
  EXPECT_EQ(t.data_rows(), 2u);
  EXPECT_EQ(t.header(0), "id");
  EXPECT_EQ(t.header(1), "name");
  EXPECT_EQ(t.header(5), "");
  EXPECT_EQ(t.cell(0, 1), "ann");
  EXPECT_EQ(t.cell(1, 0), "2");
  EXPECT_EQ(t.cell(1, 1), "");

  const auto q = parse_pair(source("a,b\n"), source("a,b\n"), {U',', false});
  EXPECT_EQ(q.left.header(0), std::nullopt);
  EXPECT_EQ(q.left.cell(0, 1), "b");
}

}  // namespace
}  // namespace tarvel_core::table
