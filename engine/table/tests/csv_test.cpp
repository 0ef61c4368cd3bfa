#include "engine/table/csv.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace tarvel_core::table::csv {
namespace {

using Rows = std::vector<std::vector<std::string>>;

Rows cells_of(const Records& records) {
  Rows rows;
  for (std::size_t r = 0; r < records.size(); ++r) {
    std::vector<std::string> row;
    for (std::uint32_t c = 0; c < records.field_count(r); ++c) row.emplace_back(records.field(r, c));
    rows.push_back(std::move(row));
  }
  return rows;
}

// The layout every parse must keep, whatever the input.
void expect_well_formed(const Records& records, std::size_t input_size) {
  ASSERT_EQ(records.record_bounds.size(), records.lines.size() + 1);
  EXPECT_EQ(records.record_bounds.front(), 0u);
  EXPECT_EQ(records.record_bounds.back(), records.field_ends.size());
  for (std::size_t r = 0; r < records.size(); ++r) {
    EXPECT_GT(records.record_bounds[r + 1], records.record_bounds[r]) << "record without field";
    if (r > 0) {
      EXPECT_GT(records.lines[r], records.lines[r - 1]);
    }
  }
  for (std::size_t k = 1; k < records.field_ends.size(); ++k) {
    EXPECT_LE(records.field_ends[k - 1], records.field_ends[k]);
  }
  if (!records.field_ends.empty()) {
    EXPECT_EQ(records.field_ends.back(), records.text.size());
  }
  EXPECT_LE(records.text.size(), input_size);
}

struct ParseCase {
  const char* name;
  std::string text;
  char delimiter;
  Rows cells;
  std::vector<std::uint32_t> lines;
};

TEST(CsvParse, Cases) {
  const ParseCase cases[] = {
      {"empty", "", ',', {}, {}},
      {"only line breaks", "\n\r\n\r\n\n", ',', {}, {}},
      {"simple", "a,b\nc,d\n", ',', {{"a", "b"}, {"c", "d"}}, {0, 1}},
      {"no final break", "a,b\nc,d", ',', {{"a", "b"}, {"c", "d"}}, {0, 1}},
      {"crlf and empty line", "a,b\r\n\r\nc,d\r\n", ',', {{"a", "b"}, {"c", "d"}}, {0, 2}},
      {"lone cr", "a\rb\r\rc", ',', {{"a"}, {"b"}, {"c"}}, {0, 1, 3}},
      {"doubled quote", "\"x\"\"y\"", ',', {{"x\"y"}}, {0}},
      {"quoted delimiter", "\"a,b\",c", ',', {{"a,b", "c"}}, {0}},
      {"quoted lf", "\"a\nb\",c\nd", ',', {{"a\nb", "c"}, {"d"}}, {0, 2}},
      {"quoted crlf kept", "\"a\r\nb\"\r\nd", ',', {{"a\r\nb"}, {"d"}}, {0, 2}},
      {"quoted lone cr kept", "\"a\rb\"\nd", ',', {{"a\rb"}, {"d"}}, {0, 2}},
      {"text after closing quote", "\"ab\"cd,e", ',', {{"abcd", "e"}}, {0}},
      {"unterminated quote", "x,\"ab\nc,d\n", ',', {{"x", "ab\nc,d\n"}}, {0}},
      {"unterminated quote at end", "\"", ',', {{""}}, {0}},
      {"quote inside field", "a\"b,c", ',', {{"a\"b", "c"}}, {0}},
      {"space before quote", " \"a,b\"", ',', {{" \"a", "b\""}}, {0}},
      {"trailing delimiter", "a,\nb,", ',', {{"a", ""}, {"b", ""}}, {0, 1}},
      {"only a delimiter", ",", ',', {{"", ""}}, {0}},
      {"line of spaces", "  \n", ',', {{"  "}}, {0}},
      {"ragged records", "a,b,c\nd\ne,f", ',', {{"a", "b", "c"}, {"d"}, {"e", "f"}}, {0, 1, 2}},
      {"empty quoted field", "\"\",x", ',', {{"", "x"}}, {0}},
      {"tab delimiter", "a\tb,c\n", '\t', {{"a", "b,c"}}, {0}},
      {"line count across quoted breaks", "\"1\n2\n3\"\n\nx", ',', {{"1\n2\n3"}, {"x"}}, {0, 4}},
      // Delimiters that are themselves special still terminate.
      {"quote as delimiter", "a\"b\n", '"', {{"a", "b"}}, {0}},
      {"lf as delimiter", "a\nb\n", '\n', {{"a", "b", ""}}, {0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Records records = parse(c.text, c.delimiter, false);
    expect_well_formed(records, c.text.size());
    EXPECT_EQ(cells_of(records), c.cells);
    EXPECT_EQ(records.lines, c.lines);
    // A sample parse of a short text is the same parse.
    EXPECT_EQ(parse(c.text, c.delimiter, true), records);
  }
}

TEST(CsvParse, FieldBeyondARecordsEndIsEmpty) {
  const Records records = parse("a,b\nc\n", ',', false);
  EXPECT_EQ(records.field(1, 0), "c");
  EXPECT_EQ(records.field(1, 1), "");
  EXPECT_EQ(records.field(1, 7), "");
  EXPECT_EQ(records.field(0, 1), "b");
}

TEST(CsvParse, SampleStopsAfterTwoHundredRecords) {
  std::string text;
  for (int i = 0; i < 250; ++i) text += std::to_string(i) + ",x\n";
  const Records full = parse(text, ',', false);
  const Records sample = parse(text, ',', true);
  EXPECT_EQ(full.size(), 250u);
  ASSERT_EQ(sample.size(), kSampleRecords);
  EXPECT_EQ(sample.field(199, 0), "199");
  expect_well_formed(sample, text.size());
}

struct SniffCase {
  const char* name;
  std::string text;
  bool tab_first;
  char expected;
};

TEST(CsvSniffDelimiter, Cases) {
  const SniffCase cases[] = {
      {"comma", "a,b,c\n1,2,3\n", false, ','},
      {"tab", "a\tb\n1\t2\n", false, '\t'},
      {"semicolon", "a;b\n1;2\n", false, ';'},
      {"bar", "a|b|c\n1|2|3\n", false, '|'},
      {"no candidate: comma", "abc\ndef\n", false, ','},
      {"no candidate with tab first: tab", "abc\ndef\n", true, '\t'},
      {"empty text", "", false, ','},
      {"single record still scores", "a;b", false, ';'},
      // Commas inside some cells: semicolon puts every record into its mode.
      {"semicolon with commas in cells", "name,x;note\nx;a,b\ny;c\n", false, ';'},
      // Equal scores: the earlier candidate in the order wins.
      {"tie: comma before semicolon", "a,b;c\nd,e;f\n", false, ','},
      {"tie with tab first", "a,b\tc\nd,e\tf\n", true, '\t'},
      // Two records of 2 fields and two of 1: the larger number is the mode,
      // so comma scores 0.5 instead of being passed over.
      {"larger mode on ties", "a,b\nc,d\ne\nf\n", true, ','},
      // Quoted delimiters do not count.
      {"quoted commas", "\"a,b,c\";d\n\"e,f\";g\n", false, ';'},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sniff_delimiter(c.text, c.tab_first), c.expected) << c.name;
  }
}

struct HeaderCase {
  const char* name;
  std::string text;
  bool expected;
};

TEST(CsvSniffHeader, Cases) {
  const HeaderCase cases[] = {
      {"no records", "", false},
      {"single record", "name,age\n", false},
      {"word above numbers", "name,age\nann,31\nbob,42\n", true},
      {"number above numbers", "1,2\n3,4\n5,6\n", false},
      {"code as long as the codes below", "ab1,x\ncd2,yy\nef3,z\n", false},
      {"label longer than the codes below", "code\nAB\nCD\n", true},
      {"plain words: tie, first record decides", "alpha,beta\ngamma,delta\nepsilonx,z\n", true},
      {"tie rejected for an empty field", "alpha,\ngamma,delta\nepsilonx,z\n", false},
      {"tie rejected for a blank field", "alpha,  \ngamma,delta\nepsilonx,z\n", false},
      {"tie rejected for repeated fields", "a,a\nbb,c\nddd,eeee\n", false},
      // One column votes +1 (word above numbers), the other -1 (a length
      // equal to the lengths below): a tie, and a repeated field rejects.
      {"opposite votes, then record 0", "x,ab\n1,cd\n2,ef\n", true},
      {"opposite votes, repeated field", "ab,ab\n1,cd\n2,ef\n", false},
      // A header shorter than later records: only its own columns vote.
      {"short first record", "id\n1,x,y\n2,z,w\n", true},
      // Later records lacking a column are left out of its values.
      // ("bob" alone votes +1 against "name"; with empty texts for the missing
      // cells the column would not vote and "0" above numbers would win.)
      {"records lacking a column", "0,name\n1\n2,bob\n3\n", true},
      // (Were 1e999 a number, the column would vote against "7".)
      {"exponent overflow is not a number", "7\n1e999\n1\n", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sniff_header(parse(c.text, ',', false)), c.expected) << c.name;
  }
}

TEST(CsvSniffHeader, OnlyFirstTwoHundredRecordsAndSixtyFourColumnsVote) {
  // Below record 200 the column is all numbers; a word further down must not
  // turn the vote.
  std::string text = "5\n";
  for (int i = 0; i < 199; ++i) text += std::to_string(i) + "\n";
  text += "word\n";
  EXPECT_FALSE(sniff_header(parse(text, ',', false)));

  // 64 columns vote for a header (words above numbers); 70 more columns
  // beyond them would vote against it.
  std::string head;
  std::string row;
  for (int c = 0; c < 134; ++c) {
    if (c > 0) {
      head += ',';
      row += ',';
    }
    head += c < 64 ? "h" + std::to_string(c) : std::to_string(c);
    row += std::to_string(c);
  }
  EXPECT_TRUE(sniff_header(parse(head + "\n" + row + "\n" + row + "\n", ',', false)));
}

}  // namespace
}  // namespace tarvel_core::table::csv
