#include "engine/table/table.h"

#include "engine/table/compare.h"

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

// UTF-16LE with its mark, of ASCII text and the code units given as "\uXXXX"
// placeholders written "#XXXX".
std::string utf16le(std::string_view ascii) {
  std::string out = "\xFF\xFE";
  for (std::size_t i = 0; i < ascii.size(); ++i) {
    unsigned unit = static_cast<unsigned char>(ascii[i]);
    if (ascii[i] == '#') {
      unit = static_cast<unsigned>(std::stoul(std::string(ascii.substr(i + 1, 4)), nullptr, 16));
      i += 4;
    }
    out.push_back(static_cast<char>(unit & 0xFF));
    out.push_back(static_cast<char>(unit >> 8));
  }
  return out;
}

// A cell whose bytes decoding replaced compares by those bytes, under every
// cell rule, as a value, as a key and as a header name.
TEST_F(LoadSource, CellsOfReplacedBytesCompareByTheirBytes) {
  using compare::TableOptions;
  TableOptions exact;
  TableOptions ignore_case;
  ignore_case.rules.ignoreCase = true;
  TableOptions white_space;
  white_space.rules.whitespace = text::Whitespace::ignoreAll;
  TableOptions numeric;
  numeric.numericTolerance = 0.5;
  TableOptions replacement_unimportant;
  replacement_unimportant.rules.unimportantRegexes = {"\xEF\xBF\xBD"};
  // Enough text for decoding to take the files as UTF-8 despite a byte
  // that is not.
  std::string chinese_rows;
  for (int i = 2; i < 200; ++i) {
    chinese_rows += std::to_string(i) + ",\xE4\xB8\xAD\xE6\x96\x87 " + std::to_string(i) + "\n";  // 中文
  }
  struct Case {
    const char* name;
    std::string left;  // the first data row
    std::string right;
    TableOptions options;
    bool keyed;
    std::uint64_t changed;
    std::uint64_t unimportant;
    std::uint32_t one_sided;  // rows on one side only, each side
  };
  const Case cases[] = {
      {"different replaced bytes", "1,x\xFFy", "1,x\xFEy", exact, true, 1, 0, 0},
      {"different, ignoring case", "1,x\xFFy", "1,x\xFEy", ignore_case, true, 1, 0, 0},
      {"different, ignoring white space", "1,x\xFF y", "1,x\xFEy", white_space, true, 1, 0, 0},
      {"different, numbers compared", "1,x\xFFy", "1,x\xFEy", numeric, true, 1, 0, 0},
      {"different, rows by line diff", "1,x\xFFy", "1,x\xFEy", exact, false, 1, 0, 0},
      {"equal replaced bytes", "1,x\xFFy", "1,x\xFFy", exact, true, 0, 0, 0},
      // As a lossy line: its bytes count whole, so the case of its other
      // characters does too.
      {"equal replaced bytes, case apart", "1,X\xFFy", "1,x\xFFy", ignore_case, true, 1, 0, 0},
      {"one side lossy", "1,x\xFFy", "1,x\xEF\xBF\xBDy", exact, true, 1, 0, 0},
      {"one side lossy, ignoring case", "1,x\xFFy", "1,x\xEF\xBF\xBDy", ignore_case, true, 1, 0, 0},
      {"rules take the replacement out", "1,x\xFFy", "1,x\xFEy", replacement_unimportant, true, 0, 1,
       0},
      {"key cells of different bytes", "k\xFF,v", "k\xFE,v", exact, true, 0, 0, 1},
      {"key cells of different bytes, by line diff", "k\xFF,v", "k\xFE,v", exact, false, 1, 0, 0},
      {"key cells of equal bytes", "k\xFF,v", "k\xFF,w", exact, true, 1, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto left = load_source(write("l.csv", "id,text\n" + chinese_rows + c.left + "\n"));
    const auto right = load_source(write("r.csv", "id,text\n" + chinese_rows + c.right + "\n"));
    ASSERT_TRUE(left && right);
    EXPECT_EQ(left->encoding, text::encoding::Encoding::Utf8);
    EXPECT_EQ(right->encoding, text::encoding::Encoding::Utf8);
    TableOptions options = c.options;
    if (c.keyed) options.keyColumns = {compare::ColumnRef{0, std::nullopt}};
    const TablePair pair = parse_pair(*left, *right, TableFormat{',', true});
    const auto got = compare::compare(pair.left, pair.right, options);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->changed_cells, c.changed);
    EXPECT_EQ(got->unimportant_cells, c.unimportant);
    EXPECT_EQ(got->stats.leftOnlyRows, c.one_sided);
    EXPECT_EQ(got->stats.rightOnlyRows, c.one_sided);
  }

  // Header names: paired by their texts, told apart by their bytes (a
  // first line that is not UTF-8 makes decoding guess another encoding, so
  // the sources are made here as loading makes them).
  const auto lossy_source = [](std::string raw) {
    TableSource source;
    source.text = text::encoding::decode_as(raw, text::encoding::Encoding::Utf8, false).text;
    source.lossy = true;
    source.raw = std::move(raw);
    return source;
  };
  const TablePair named = parse_pair(lossy_source("id,n\xFF\n1,a\n"),
                                     lossy_source("id,n\xFE\n1,a\n"), TableFormat{',', true});
  const auto got = compare::compare(named.left, named.right, {});
  ASSERT_TRUE(got.has_value());
  ASSERT_EQ(got->columns.size(), 2u);
  EXPECT_EQ(got->columns[1].header, compare::CellStatus::changed);

  // UTF-16 is not split byte by byte: its lossy cells stand for the whole
  // file, so a difference anywhere shows and equal files stay equal.
  const auto a = load_source(write("a.csv", utf16le("id,t\n1,x#D800y\n2,z\n")));
  const auto b = load_source(write("b.csv", utf16le("id,t\n1,x#D801y\n2,z\n")));
  ASSERT_TRUE(a && b);
  ASSERT_TRUE(a->lossy && b->lossy);
  TableOptions keyed;
  keyed.keyColumns = {compare::ColumnRef{0, std::nullopt}};
  const TablePair wide = parse_pair(*a, *b, TableFormat{',', true});
  const auto differ = compare::compare(wide.left, wide.right, keyed);
  ASSERT_TRUE(differ.has_value());
  EXPECT_EQ(differ->changed_cells, 1u);
  const TablePair same = parse_pair(*a, *a, TableFormat{',', true});
  const auto equal = compare::compare(same.left, same.right, keyed);
  ASSERT_TRUE(equal.has_value());
  EXPECT_EQ(equal->changed_cells + equal->unimportant_cells, 0u);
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
