#include "app/models/text/text_buffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "app/models/text/tests/printers.h"
#include "app/models/text/utf16.h"

namespace tarvel::models {
namespace {

using api::Eol;

api::LoadedText loaded(std::string text, std::vector<std::uint8_t> eols) {
  api::LoadedText out;
  out.text = api::Bytes(std::move(text));
  out.eols = api::Bytes(std::move(eols));
  out.encoding = "utf-8";
  return out;
}

std::vector<std::string> linesOf(const TextBuffer& b) {
  std::vector<std::string> out;
  for (std::int64_t i = 0; i < b.lineCount(); ++i) out.emplace_back(b.line(i));
  return out;
}

std::vector<Eol> eolsOf(const TextBuffer& b) {
  std::vector<Eol> out;
  for (std::int64_t i = 0; i < b.lineCount(); ++i) out.push_back(b.eol(i));
  return out;
}

TextBuffer buffer(std::vector<std::string> lines, std::vector<Eol> eols) {
  return TextBuffer(lines, eols, "utf-8", false);
}

// ---------------------------------------------------------------------------
// Loading

struct LoadCase {
  const char* name;
  std::string text;
  std::vector<std::uint8_t> eolBytes;
  std::vector<std::string> lines;
  std::vector<Eol> eols;
  Eol defaultEol;
  std::optional<EolCountMismatch> mismatch;
};

TEST(TextBufferLoad, Table) {
  const std::vector<LoadCase> cases = {
      {"empty text", "", {0}, {""}, {Eol::none}, Eol::lf, std::nullopt},
      {"trailing break", "a\nb\n", {1, 1, 0}, {"a", "b", ""}, {Eol::lf, Eol::lf, Eol::none}, Eol::lf,
       std::nullopt},
      {"unknown ending byte", "a\nb", {7, 0}, {"a", "b"}, {Eol::none, Eol::none}, Eol::lf, std::nullopt},
      {"majority ending", "a\nb\nc\nd", {2, 2, 1, 0}, {"a", "b", "c", "d"},
       {Eol::crLf, Eol::crLf, Eol::lf, Eol::none}, Eol::crLf, std::nullopt},
      {"one line gets lf", "x", {0}, {"x"}, {Eol::none}, Eol::lf, std::nullopt},
      {"cr file", "a\nb", {3, 0}, {"a", "b"}, {Eol::cr, Eol::none}, Eol::cr, std::nullopt},
      // Counts that differ keep every line; missing endings are the default
      // ending (none for the last line), extra endings are dropped.
      {"fewer endings than lines", "a\nb\nc", {2}, {"a", "b", "c"}, {Eol::crLf, Eol::crLf, Eol::none},
       Eol::crLf, EolCountMismatch{3, 1}},
      {"more endings than lines", "a", {1, 1, 1}, {"a"}, {Eol::lf}, Eol::lf, EolCountMismatch{1, 3}},
      {"no endings at all", "a\nb", {}, {"a", "b"}, {Eol::lf, Eol::none}, Eol::lf, EolCountMismatch{2, 0}},
      {"invalid utf-8", "a\xFF" "b\n\xE2\x82", {1, 0}, {"a\xEF\xBF\xBD" "b", "\xEF\xBF\xBD"},
       {Eol::lf, Eol::none}, Eol::lf, std::nullopt},
  };
  for (const LoadCase& c : cases) {
    SCOPED_TRACE(c.name);
    const TextBuffer b(loaded(c.text, c.eolBytes));
    EXPECT_EQ(linesOf(b), c.lines);
    EXPECT_EQ(eolsOf(b), c.eols);
    EXPECT_EQ(b.defaultEol(), c.defaultEol);
    EXPECT_EQ(b.eolCountMismatch(), c.mismatch);
    EXPECT_EQ(b.version(), 0);
    EXPECT_FALSE(b.maxLineIsStale());
    EXPECT_EQ(b.encoding(), "utf-8");
  }
}

// The counted lines are those the saved bytes split into: the empty last
// line without an ending is only the place after a final break.
TEST(TextBufferCount, CountedLinesAreThoseOfTheSavedBytes) {
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    std::vector<Eol> eols;
    std::int64_t counted;
  };
  const Case cases[] = {
      {"empty text", {""}, {Eol::none}, 0},
      {"one line feed", {""}, {Eol::lf}, 1},
      {"unterminated line", {"a"}, {Eol::none}, 1},
      {"terminated line", {"a"}, {Eol::lf}, 1},
      {"place after the final break", {"a", ""}, {Eol::lf, Eol::none}, 1},
      {"empty line after a blank one", {"a", "", ""}, {Eol::crLf, Eol::crLf, Eol::none}, 2},
      {"last line blank but ended", {"a", ""}, {Eol::lf, Eol::cr}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TextBuffer b(c.lines, c.eols, "UTF-8", false);
    EXPECT_EQ(b.countedLineCount(), c.counted);
  }
  // An edit that deletes the last line's text leaves the place after the
  // break, which no longer counts.
  TextBuffer b({"a", "b"}, {Eol::lf, Eol::none}, "UTF-8", false);
  EXPECT_EQ(b.countedLineCount(), 2);
  b.replace({{1, 0}, {1, 1}}, TextSlice());
  EXPECT_EQ(b.lineCount(), 2);
  EXPECT_EQ(b.countedLineCount(), 1);
}

TEST(TextBufferLoad, MaxLineAndUtf16Lengths) {
  // é is 2 bytes / 1 unit, 😀 4 bytes / 2 units.
  const TextBuffer b(loaded("ab\n\xC3\xA9\xF0\x9F\x98\x80x\n", {1, 1, 0}));
  EXPECT_EQ(b.maxLineUTF8(), 7);
  EXPECT_EQ(b.lengthOfLine(0), 2);
  EXPECT_EQ(b.lengthOfLine(1), 4);
  EXPECT_EQ(b.lengthOfLine(2), 0);
  EXPECT_EQ(b.endPosition(), (TextPosition{2, 0}));
}

TEST(TextBufferLoad, MismatchedLinesSurviveASave) {
  // The saved form must still hold every loaded line on a line of its own.
  const TextBuffer b(loaded("one\ntwo\nthree", {1}));
  EXPECT_EQ(b.joinedUTF8(), "one\ntwo\nthree");
  EXPECT_EQ(b.eolBytes(), (std::vector<std::uint8_t>{1, 1, 0}));
}

TEST(TextBufferInit, FromLines) {
  const TextBuffer none({}, {}, "latin1", true);
  EXPECT_EQ(linesOf(none), std::vector<std::string>{""});
  EXPECT_EQ(eolsOf(none), std::vector<Eol>{Eol::none});
  EXPECT_EQ(none.encoding(), "latin1");
  EXPECT_TRUE(none.hasBom());

  const TextBuffer b = buffer({"a", "bcd"}, {Eol::crLf, Eol::none});
  EXPECT_EQ(b.defaultEol(), Eol::crLf);
  EXPECT_EQ(b.maxLineUTF8(), 3);
  EXPECT_EQ(b.joinedUTF8(), "a\nbcd");
  EXPECT_EQ(b.eolBytes(), (std::vector<std::uint8_t>{2, 0}));
}

// ---------------------------------------------------------------------------
// Slices

TEST(TextSlice, SplitTable) {
  struct Case {
    std::string text;
    Eol eol;
    std::vector<std::string> segments;
    std::vector<Eol> breaks;
  };
  const std::vector<Case> cases = {
      {"", Eol::lf, {""}, {}},
      {"abc", Eol::lf, {"abc"}, {}},
      {"a\r\nb\rc\n", Eol::lf, {"a", "b", "c", ""}, {Eol::lf, Eol::lf, Eol::lf}},
      {"\n\n", Eol::cr, {"", "", ""}, {Eol::cr, Eol::cr}},
      {"\r\r\n", Eol::crLf, {"", "", ""}, {Eol::crLf, Eol::crLf}},
      {"x\xE2\x80\xA8y", Eol::lf, {"x\xE2\x80\xA8y"}, {}},  // U+2028 is not a break here
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const TextSlice s = TextSlice::fromText(c.text, c.eol);
    EXPECT_EQ(s.segments, c.segments);
    EXPECT_EQ(s.breaks, c.breaks);
  }
}

TEST(TextSlice, TextAndEmptiness) {
  const TextSlice s({"a", "b", ""}, {Eol::crLf, Eol::cr});
  EXPECT_EQ(s.text(), "a\r\nb\r");
  EXPECT_FALSE(s.isEmpty());
  EXPECT_TRUE(TextSlice().isEmpty());
  EXPECT_TRUE(TextSlice::fromText("", Eol::lf).isEmpty());
  EXPECT_FALSE(TextSlice::fromText("\n", Eol::lf).isEmpty());
}

TEST(TextSlice, WholeContent) {
  EXPECT_EQ(TextSlice::wholeContent("x\n", Eol::crLf),
            (WholeContent{TextSlice({"x"}, {}), Eol::crLf}));
  EXPECT_EQ(TextSlice::wholeContent("x", Eol::crLf), (WholeContent{TextSlice({"x"}, {}), Eol::none}));
  EXPECT_EQ(TextSlice::wholeContent("\n", Eol::lf), (WholeContent{TextSlice(), Eol::lf}));
  EXPECT_EQ(TextSlice::wholeContent("a\nb\n", Eol::lf),
            (WholeContent{TextSlice({"a", "b"}, {Eol::lf}), Eol::lf}));
}

TEST(TextBufferSlice, Ranges) {
  const TextBuffer b = buffer({"abc", "de", "f"}, {Eol::lf, Eol::crLf, Eol::none});
  EXPECT_EQ(b.slice({{0, 1}, {0, 2}}), TextSlice({"b"}, {}));
  EXPECT_EQ(b.slice({{0, 2}, {0, 1}}), TextSlice());
  EXPECT_EQ(b.slice({{0, 1}, {2, 1}}), TextSlice({"bc", "de", "f"}, {Eol::lf, Eol::crLf}));
  EXPECT_EQ(b.slice({{0, 9}, {1, 9}}), TextSlice({"", "de"}, {Eol::lf}));
  EXPECT_EQ(b.text({{0, 0}, {2, 1}}), "abc\nde\r\nf");
}

// What a copy puts on the clipboard: the whole buffer carries the last
// line's ending, and that text taken as a whole buffer's content gives the
// same lines and ending back; a range short of the start leaves the ending
// to the line, as removing it does.
TEST(TextBufferSlice, CopiedTextCarriesTheFinalEndingBackAndForth) {
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    std::vector<Eol> eols;
    TextRange range;
    std::string copied;
  };
  const Case cases[] = {
      {"the whole, LF", {"abc", "tail"}, {Eol::lf, Eol::lf}, {{0, 0}, {1, 4}}, "abc\ntail\n"},
      {"the whole, CRLF", {"a", "b"}, {Eol::crLf, Eol::crLf}, {{0, 0}, {1, 1}}, "a\r\nb\r\n"},
      {"the whole, CR", {"a", "b"}, {Eol::cr, Eol::cr}, {{0, 0}, {1, 1}}, "a\rb\r"},
      {"the whole, no final ending", {"a", "b"}, {Eol::lf, Eol::none}, {{0, 0}, {1, 1}}, "a\nb"},
      {"the end of the last line", {"abc", "tail"}, {Eol::lf, Eol::lf}, {{1, 2}, {1, 4}}, "il"},
      {"past the end", {"abc", "tail"}, {Eol::lf, Eol::lf}, {{1, 2}, {5, 9}}, "il"},
      {"the last lines, CRLF", {"a", "b"}, {Eol::crLf, Eol::crLf}, {{0, 1}, {1, 1}}, "\r\nb"},
      {"the whole, past the end", {"abc", "tail"}, {Eol::lf, Eol::crLf}, {{0, 0}, {5, 9}},
       "abc\ntail\r\n"},
      {"short of the end", {"abc", "tail"}, {Eol::lf, Eol::lf}, {{0, 0}, {1, 3}}, "abc\ntai"},
      {"empty, at the end", {"abc", "tail"}, {Eol::lf, Eol::lf}, {{1, 4}, {1, 4}}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TextBuffer b = buffer(c.lines, c.eols);
    EXPECT_EQ(b.copiedText(c.range), c.copied);
  }
  // The whole text copied and taken back as a whole: the same lines and
  // final ending, for the text of a side as for a merge output's saved form.
  const TextBuffer b = buffer({"abc", "", "tail"}, {Eol::crLf, Eol::crLf, Eol::crLf});
  const std::string all = b.copiedText({{0, 0}, b.endPosition()});
  const WholeContent back = TextSlice::wholeContent(all, b.defaultEol());
  EXPECT_EQ(back, (WholeContent{TextSlice({"abc", "", "tail"}, {Eol::crLf, Eol::crLf}), Eol::crLf}));
  EXPECT_EQ(back.text(), all);
  EXPECT_EQ(TextSlice::whole(TextSlice::fromText(all, Eol::crLf)), back);
}

TEST(TextBufferSlice, Utf16Columns) {
  // Columns: a=0, é=1, 😀=2..3, b=4.
  const TextBuffer b = buffer({"a\xC3\xA9\xF0\x9F\x98\x80" "b"}, {Eol::none});
  EXPECT_EQ(b.lengthOfLine(0), 5);
  EXPECT_EQ(b.text({{0, 1}, {0, 2}}), "\xC3\xA9");
  EXPECT_EQ(b.text({{0, 2}, {0, 4}}), "\xF0\x9F\x98\x80");
  EXPECT_EQ(b.text({{0, 4}, {0, 5}}), "b");
}

// ---------------------------------------------------------------------------
// Replacing

TEST(TextBufferReplace, InsertAndUndo) {
  TextBuffer b = buffer({"ab"}, {Eol::none});
  const EditRecord r = b.replace(TextRange{{0, 1}, {0, 1}}, "p\nq");
  EXPECT_EQ(linesOf(b), (std::vector<std::string>{"ap", "qb"}));
  EXPECT_EQ(eolsOf(b), (std::vector<Eol>{Eol::lf, Eol::none}));
  EXPECT_EQ(r, (EditRecord{{{0, 1}, {1, 1}}, TextSlice()}));
  EXPECT_EQ(b.version(), 1);

  const EditRecord redo = b.replace(r.range, r.removed);
  EXPECT_EQ(linesOf(b), std::vector<std::string>{"ab"});
  EXPECT_EQ(eolsOf(b), std::vector<Eol>{Eol::none});
  EXPECT_EQ(redo, (EditRecord{{{0, 1}, {0, 1}}, TextSlice({"p", "q"}, {Eol::lf})}));
  EXPECT_EQ(b.version(), 2);
}

TEST(TextBufferReplace, ClampedDeletion) {
  TextBuffer b = buffer({"abc", "de", "f"}, {Eol::lf, Eol::lf, Eol::none});
  const EditRecord r = b.replace(TextRange{{0, 5}, {9, 0}}, TextSlice());
  EXPECT_EQ(linesOf(b), std::vector<std::string>{"abcf"});
  EXPECT_EQ(eolsOf(b), std::vector<Eol>{Eol::none});
  EXPECT_EQ(r, (EditRecord{{{0, 3}, {0, 3}}, TextSlice({"", "de", ""}, {Eol::lf, Eol::lf})}));
}

TEST(TextBufferReplace, LastInsertedLineKeepsTheEndLinesEnding) {
  TextBuffer b = buffer({"one", "two", "three"}, {Eol::crLf, Eol::cr, Eol::none});
  const EditRecord r = b.replace(TextRange{{0, 1}, {1, 1}}, TextSlice({"X", "Y", "Z"}, {Eol::lf, Eol::crLf}));
  EXPECT_EQ(linesOf(b), (std::vector<std::string>{"oX", "Y", "Zwo", "three"}));
  EXPECT_EQ(eolsOf(b), (std::vector<Eol>{Eol::lf, Eol::crLf, Eol::cr, Eol::none}));
  EXPECT_EQ(r.range, (TextRange{{0, 1}, {2, 1}}));
  EXPECT_EQ(r.removed, TextSlice({"ne", "t"}, {Eol::crLf}));
}

TEST(TextBufferReplace, StringUsesTheDefaultEnding) {
  TextBuffer b = buffer({"a", "b"}, {Eol::crLf, Eol::none});
  b.replace(TextRange{{1, 1}, {1, 1}}, "\nc\r\nd\r");
  EXPECT_EQ(linesOf(b), (std::vector<std::string>{"a", "b", "c", "d", ""}));
  EXPECT_EQ(eolsOf(b), (std::vector<Eol>{Eol::crLf, Eol::crLf, Eol::crLf, Eol::crLf, Eol::none}));
}

TEST(TextBufferReplace, NonAsciiColumns) {
  TextBuffer b = buffer({"\xC3\xA9t\xC3\xA9"}, {Eol::none});  // "été"
  const EditRecord r = b.replace(TextRange{{0, 1}, {0, 2}}, "\xF0\x9F\x98\x80");
  EXPECT_EQ(b.line(0), "\xC3\xA9\xF0\x9F\x98\x80\xC3\xA9");
  EXPECT_EQ(b.lengthOfLine(0), 4);
  EXPECT_EQ(r.range, (TextRange{{0, 1}, {0, 3}}));
  EXPECT_EQ(r.removed, TextSlice({"t"}, {}));
}

TEST(TextBufferReplace, ColumnInsideASurrogatePairKeepsTheCharacterWhole) {
  TextBuffer b = buffer({"a\xF0\x9F\x98\x80" "b"}, {Eol::none});
  // Column 2 falls between the two units of the emoji: the insertion goes
  // before the emoji, and the record says where it really went.
  const EditRecord r = b.replace(TextRange{{0, 2}, {0, 2}}, "x");
  EXPECT_EQ(b.line(0), "ax\xF0\x9F\x98\x80" "b");
  EXPECT_EQ(r.range, (TextRange{{0, 1}, {0, 2}}));
  b.replace(r.range, r.removed);
  EXPECT_EQ(b.line(0), "a\xF0\x9F\x98\x80" "b");
}

// Columns far into a long line of characters of several bytes are found
// from the nearest place known (either end of the line, or where the last
// edit ended) as they were found from the line's start, also inside pairs;
// keys typed one after another in the middle of the line read only around
// them.
TEST(TextBufferReplace, ColumnsFarIntoALongLineAreFoundFromTheNearestKnownPlace) {
  std::string line;
  for (int i = 0; line.size() < 600'000; ++i) {
    line += i % 5 == 0 ? "\xF0\x9F\x98\x80" : i % 3 != 0 ? "\xE4\xB8\xAD" : "a";
  }
  TextBuffer b({line}, {Eol::none}, "utf-8", false);
  std::string model = line;
  std::mt19937 rng(5);
  const auto pick = [&](std::int64_t lo, std::int64_t hi) {
    return std::uniform_int_distribution<std::int64_t>(lo, hi)(rng);
  };
  for (int step = 0; step < 200; ++step) {
    const std::int64_t n = utf16Count(model);
    const std::int64_t from = step % 7 == 0 ? n - pick(0, 3) : pick(0, n);
    const std::int64_t to = std::min(n, from + (step % 4 == 0 ? pick(0, 5000) : pick(0, 3)));
    const char* inserted = step % 3 == 0 ? "\xF0\x9F\x98\x81" : step % 3 == 1 ? "x" : "\xE4\xB8\xAD";
    // Where the ends were found from the line's start.
    const std::size_t a = utf8Offset(model, from);
    const std::size_t e = utf8Offset(model, to);
    const EditRecord r = b.replace(TextRange{{0, from}, {0, to}}, inserted);
    ASSERT_EQ(r.range.lower.column, utf16Count(model.substr(0, a))) << step;
    ASSERT_EQ(r.removed.text(), model.substr(a, e - a)) << step;
    model = model.substr(0, a) + inserted + model.substr(e);
    ASSERT_EQ(b.line(0), model) << step;
  }
  const std::int64_t middle = utf16Count(model) / 2;
  TextPosition caret = b.replace(TextRange{{0, middle}, {0, middle}}, "x").range.upper;
  const std::int64_t walked = b.bytesWalked();
  for (int k = 0; k < 50; ++k) caret = b.replace(TextRange{caret, caret}, "\xE4\xB8\xAD").range.upper;
  EXPECT_LT(b.bytesWalked() - walked, 1000);
  EXPECT_EQ(caret.column, middle + 51);
}

// A column far into a line is reached by whole blocks of characters: the
// place found is the one a reading character by character finds, wherever
// the blocks' ends fall (inside characters of two, three and four bytes),
// also for a column inside a pair; a block skipped towards a column never
// passes it, from either side.
TEST(UTF16Columns, PlacesFarIntoALineAreThoseReadACharacterAtATime) {
  std::string line;
  for (int i = 0; line.size() < 300'000; ++i) {
    line += i % 7 == 0 ? "\xF0\x9F\x98\x80" : i % 5 == 0 ? "\xC3\xA9" : i % 3 != 0 ? "\xE4\xB8\xAD" : "a";
  }
  // Character starts and the units before them, read one at a time.
  std::vector<std::size_t> starts;
  std::vector<std::int64_t> columns;
  std::int64_t units = 0;
  for (std::size_t i = 0; i < line.size();) {
    starts.push_back(i);
    columns.push_back(units);
    const auto b = static_cast<unsigned char>(line[i]);
    const std::size_t len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    units += len == 4 ? 2 : 1;
    i += len;
  }
  starts.push_back(line.size());
  columns.push_back(units);
  const auto expected = [&](std::int64_t column) {
    // The last character start at or before the column.
    const auto k = std::upper_bound(columns.begin(), columns.end(), column) - columns.begin() - 1;
    return std::pair(starts[std::size_t(k)], columns[std::size_t(k)]);
  };
  std::vector<std::int64_t> wanted;
  for (std::int64_t c = 0; c < units; c += 997) wanted.push_back(c);
  for (std::size_t block = 4096; block < line.size(); block += 4096) {
    // Around where blocks end, in units.
    const std::int64_t c = expected(std::int64_t(block)).second;
    for (std::int64_t d = -3; d <= 3; ++d) wanted.push_back(std::clamp<std::int64_t>(c + d, 0, units));
  }
  wanted.push_back(units);
  for (const std::int64_t column : wanted) {
    const auto [offset, at] = expected(column);
    ASSERT_EQ(utf8Offset(line, column), offset) << column;
    for (const UTF8Place from : {UTF8Place{0, 0}, UTF8Place{line.size(), units}}) {
      const UTF8Place near = skipTowards(line, from, column);
      const auto k = std::lower_bound(starts.begin(), starts.end(), near.offset) - starts.begin();
      ASSERT_EQ(starts[std::size_t(k)], near.offset) << column << ": not a character start";
      ASSERT_EQ(columns[std::size_t(k)], near.column) << column;
      ASSERT_TRUE(from.column <= column ? near.column <= column : near.column >= column) << column;
      ASSERT_LE(std::abs(near.column - column), 4096) << column << ": left far from the column";
    }
  }
}

TEST(TextBufferReplace, SegmentsWithBreaksOrBadBytesAreCleaned) {
  // A slice that breaks its own rule must not put a break inside a line,
  // where a save would turn it into an extra line.
  TextBuffer b = buffer({"ab"}, {Eol::none});
  const EditRecord r = b.replace(TextRange{{0, 1}, {0, 1}}, TextSlice({"x\ny\xFF"}, {}));
  EXPECT_EQ(linesOf(b), (std::vector<std::string>{"ax", "y\xEF\xBF\xBD" "b"}));
  EXPECT_EQ(eolsOf(b), (std::vector<Eol>{Eol::lf, Eol::none}));
  EXPECT_EQ(r.range, (TextRange{{0, 1}, {1, 2}}));
}

TEST(TextBufferReplace, ReversedRangeIsOrdered) {
  TextBuffer b = buffer({"abcd"}, {Eol::none});
  b.replace(TextRange{{0, 3}, {0, 1}}, "X");
  EXPECT_EQ(b.line(0), "aXd");
}

// ---------------------------------------------------------------------------
// Longest line, versions, endings

TEST(TextBufferMaxLine, GrowsAndGoesStale) {
  TextBuffer b = buffer({"aaaa", "bb", "c"}, {Eol::lf, Eol::lf, Eol::none});
  EXPECT_EQ(b.maxLineUTF8(), 4);

  b.replace(TextRange{{1, 0}, {1, 0}}, "123456");  // line 1 becomes the longest
  EXPECT_EQ(b.maxLineUTF8(), 8);
  EXPECT_FALSE(b.maxLineIsStale());

  b.replace(TextRange{{2, 0}, {2, 1}}, "");  // a short line goes: still exact
  EXPECT_FALSE(b.maxLineIsStale());

  b.replace(TextRange{{1, 0}, {1, 8}}, "z");  // the longest goes
  EXPECT_TRUE(b.maxLineIsStale());
  EXPECT_EQ(b.maxLineUTF8(), 8);  // an upper bound now
  b.refreshMaxLineIfStale();
  EXPECT_FALSE(b.maxLineIsStale());
  EXPECT_EQ(b.maxLineUTF8(), 4);
}

TEST(TextBufferVersion, EveryEditCounts) {
  TextBuffer b = buffer({"a", "b"}, {Eol::lf, Eol::none});
  EXPECT_EQ(b.setEol(Eol::lf, 0), Eol::lf);  // unchanged, still counted
  EXPECT_EQ(b.version(), 1);
  EXPECT_EQ(b.setEol(Eol::cr, 0), Eol::lf);
  EXPECT_EQ(b.eol(0), Eol::cr);
  EXPECT_EQ(b.version(), 2);
  b.replace(TextRange{{0, 0}, {0, 0}}, "");
  EXPECT_EQ(b.version(), 3);
  EXPECT_EQ(b.advanceVersion(10), 7);
  EXPECT_EQ(b.advanceVersion(4), 0);
  EXPECT_EQ(b.version(), 10);
}

TEST(TextBufferClamp, Positions) {
  const TextBuffer b = buffer({"abc", "d"}, {Eol::lf, Eol::none});
  EXPECT_EQ(b.clamp({-3, -1}), (TextPosition{0, 0}));
  EXPECT_EQ(b.clamp({0, 9}), (TextPosition{0, 3}));
  EXPECT_EQ(b.clamp({7, 9}), (TextPosition{1, 1}));
  EXPECT_EQ(b.endPosition(), (TextPosition{1, 1}));
  EXPECT_LT((TextPosition{0, 9}), (TextPosition{1, 0}));
  EXPECT_NE(std::hash<TextPosition>{}({1, 2}), std::hash<TextPosition>{}({2, 1}));
}

// ---------------------------------------------------------------------------
// Shared storage

TEST(TextBufferStorage, CopiesAndSnapshotsAreIndependent) {
  TextBuffer a = buffer({"one", "two"}, {Eol::lf, Eol::none});
  const TextLines before = a.lines();
  TextBuffer b = a;
  EXPECT_TRUE(a.lines().sharesStorageWith(b.lines()));

  b.replace(TextRange{{0, 0}, {0, 3}}, "ONE");
  b.setEol(Eol::cr, 1);
  EXPECT_EQ(a.line(0), "one");
  EXPECT_EQ(a.eol(1), Eol::none);
  EXPECT_EQ(b.line(0), "ONE");
  EXPECT_EQ(before.line(0), "one");
  EXPECT_TRUE(before.sharesStorageWith(a.lines()));
  EXPECT_FALSE(before.sharesStorageWith(b.lines()));

  a.replace(TextRange{{1, 0}, {1, 0}}, "x");
  EXPECT_EQ(before.line(1), "two");
  EXPECT_EQ(a.line(1), "xtwo");

  TextBuffer c;
  c = a;
  c.replace(TextRange{{0, 0}, {1, 0}}, "");
  EXPECT_EQ(linesOf(c), std::vector<std::string>{"xtwo"});
  EXPECT_EQ(linesOf(a), (std::vector<std::string>{"one", "xtwo"}));
  a.replace(TextRange{{0, 0}, {0, 0}}, "y");
  EXPECT_EQ(linesOf(c), std::vector<std::string>{"xtwo"});
}

TEST(TextBufferStorage, SnapshotsAreReadWhileTheBufferIsEdited) {
  std::vector<std::string> lines(5000);
  for (std::size_t i = 0; i < lines.size(); ++i) lines[i] = "line " + std::to_string(i);
  TextBuffer b(lines, std::vector<Eol>(lines.size(), Eol::lf), "utf-8", false);
  const TextLines snapshot = b.lines();
  std::string joined;
  std::thread reader([&] {
    for (int round = 0; round < 20; ++round) joined = snapshot.joinedUTF8();
  });
  for (int i = 0; i < 500; ++i) {
    const std::int64_t l = (i * 37) % b.lineCount();
    b.replace(TextRange{{l, 0}, {l, 4}}, i % 3 ? "LINE\nnew" : "row");
  }
  reader.join();
  std::string expected;
  for (std::size_t i = 0; i < lines.size(); ++i) expected += (i ? "\n" : "") + lines[i];
  EXPECT_EQ(joined, expected);
  EXPECT_NE(b.joinedUTF8(), expected);
}

// A plain model of the buffer's lines, edited by the same rules, to check the
// chunked storage across chunk boundaries, splits and merges.
struct PlainText {
  std::vector<std::string> lines;
  std::vector<Eol> eols;

  void replace(TextPosition a, TextPosition b, const TextSlice& s) {
    const std::string prefix = lines[a.line].substr(0, a.column);
    const std::string suffix = lines[b.line].substr(b.column);
    const Eol endEol = eols[b.line];
    std::vector<std::string> newLines = s.segments;
    std::vector<Eol> newEols = s.breaks;
    newLines.front() = prefix + newLines.front();
    newLines.back() += suffix;
    newEols.push_back(endEol);
    lines.erase(lines.begin() + a.line, lines.begin() + b.line + 1);
    eols.erase(eols.begin() + a.line, eols.begin() + b.line + 1);
    lines.insert(lines.begin() + a.line, newLines.begin(), newLines.end());
    eols.insert(eols.begin() + a.line, newEols.begin(), newEols.end());
  }
};

TEST(TextBufferStorage, RandomEditsMatchAPlainModelAndUndoToTheStart) {
  std::mt19937 rng(20240611);
  auto pick = [&](std::int64_t lo, std::int64_t hi) {
    return std::uniform_int_distribution<std::int64_t>(lo, hi)(rng);
  };
  auto word = [&] {
    std::string w;
    const std::int64_t n = pick(0, 12);
    for (std::int64_t i = 0; i < n; ++i) w.push_back(static_cast<char>('a' + pick(0, 25)));
    return w;
  };

  PlainText model;
  for (int i = 0; i < 3000; ++i) {
    model.lines.push_back(word());
    model.eols.push_back(i + 1 < 3000 ? Eol::lf : Eol::none);
  }
  TextBuffer b(model.lines, model.eols, "utf-8", false);
  const PlainText original = model;
  std::vector<TextLines> snapshots;
  std::vector<PlainText> snapshotModels;
  std::vector<EditRecord> undo;

  for (int step = 0; step < 300; ++step) {
    const auto n = static_cast<std::int64_t>(model.lines.size());
    TextPosition a{pick(0, n - 1), 0};
    a.column = pick(0, static_cast<std::int64_t>(model.lines[a.line].size()));
    // Mostly small edits; sometimes a removal or insertion of many lines.
    const std::int64_t span = step % 17 == 0 ? pick(0, 1500) : pick(0, 3);
    TextPosition e{std::min(n - 1, a.line + span), 0};
    e.column = e.line == a.line ? pick(a.column, static_cast<std::int64_t>(model.lines[e.line].size()))
                                : pick(0, static_cast<std::int64_t>(model.lines[e.line].size()));
    TextSlice s;
    const std::int64_t k = step % 23 == 0 ? pick(600, 1300) : pick(0, 3);
    s.segments = {word()};
    for (std::int64_t i = 0; i < k; ++i) {
      s.breaks.push_back(i % 2 ? Eol::crLf : Eol::lf);
      s.segments.push_back(word());
    }
    if (step % 50 == 0) {
      snapshots.push_back(b.lines());
      snapshotModels.push_back(model);
    }
    undo.push_back(b.replace(TextRange{a, e}, s));
    model.replace(a, e, s);
    ASSERT_EQ(b.lineCount(), static_cast<std::int64_t>(model.lines.size())) << "step " << step;
  }
  EXPECT_EQ(linesOf(b), model.lines);
  EXPECT_EQ(eolsOf(b), model.eols);
  for (std::size_t i = 0; i < snapshots.size(); ++i) {
    const TextLines& snap = snapshots[i];
    ASSERT_EQ(snap.count(), static_cast<std::int64_t>(snapshotModels[i].lines.size()));
    TextLines::Cursor cursor(snap);
    for (std::int64_t l = 0; l < snap.count(); ++l) {
      ASSERT_EQ(cursor.line(l), snapshotModels[i].lines[l]) << "snapshot " << i << " line " << l;
      ASSERT_EQ(cursor.eol(l), snapshotModels[i].eols[l]);
    }
  }

  for (auto it = undo.rbegin(); it != undo.rend(); ++it) b.replace(it->range, it->removed);
  EXPECT_EQ(linesOf(b), original.lines);
  EXPECT_EQ(eolsOf(b), original.eols);
}

// Edits of lines past a chunk's size, ASCII and not, take their lengths from
// the lengths the buffer keeps instead of counting the line again: each
// edit's lines, lengths and returned range agree with a plain model counted
// afresh, as do the undos.
// Lines pasted into the middle of a line of megabytes share its halves'
// pages instead of copying them, and their undo shares both again; a key
// typed in its middle copies the half it cannot share, by several threads
// when that is many megabytes. Every byte lands where it belongs, whatever
// part of which piece each thread copies, and the version before each edit,
// held by a snapshot, stays as it was.
TEST(TextBufferStorage, LinesOfManyMegabytesCopiedByPartsKeepEveryByte) {
  std::string line;
  line.reserve(24 << 20);
  for (std::uint32_t i = 0; line.size() < (24u << 20); ++i) {
    line += i % 11 == 0 ? "\xE4\xB8\xAD" : std::string(1, static_cast<char>('a' + i % 26));
    if (i % 4099 == 0) line += std::to_string(i);
  }
  const std::int64_t page = static_cast<std::int64_t>(internal::PageBlock::pageSize());
  TextBuffer b({line}, {Eol::none}, "utf-8", false);
  const std::int64_t middle = b.lengthOfLine(0) / 2;
  const std::size_t cut = utf8Offset(line, middle);
  const TextLines before = b.lines();
  std::int64_t copied = b.bytesCopied();
  const EditRecord pasted = b.replace(TextRange{{0, middle}, {0, middle}}, TextSlice({"one", "two"}, {Eol::lf}));
  ASSERT_EQ(b.lineCount(), 2);
  EXPECT_TRUE(b.line(0) == line.substr(0, cut) + "one");
  EXPECT_TRUE(b.line(1) == "two" + line.substr(cut));
  // At most the pages around each half's shared ones.
  EXPECT_LE(b.bytesCopied() - copied, 4 * page);
  const TextLines split = b.lines();
  copied = b.bytesCopied();
  b.replace(pasted.range, pasted.removed);
  ASSERT_EQ(b.lineCount(), 1);
  EXPECT_TRUE(b.line(0) == line);
  EXPECT_LE(b.bytesCopied() - copied, 4 * page);
  copied = b.bytesCopied();
  b.replace(TextRange{{0, middle}, {0, middle}}, "x");
  EXPECT_TRUE(b.line(0) == line.substr(0, cut) + "x" + line.substr(cut));
  EXPECT_GT(b.bytesCopied() - copied, static_cast<std::int64_t>(line.size() / 2) - 2 * page);
  EXPECT_LE(b.bytesCopied() - copied, static_cast<std::int64_t>(line.size() / 2) + 2 * page);
  EXPECT_TRUE(TextLines::Cursor(before).line(0) == line);
  TextLines::Cursor halves(split);
  EXPECT_TRUE(halves.line(0) == line.substr(0, cut) + "one");
  EXPECT_TRUE(halves.line(1) == "two" + line.substr(cut));
}

TEST(TextBufferStorage, EditsOfLongLinesKeepLengthsAndRangesRight) {
  const std::string ascii(internal::kChunkBytes + 100, 'a');
  std::string mixed;
  while (mixed.size() < internal::kChunkBytes + 100) mixed += "ab\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80";
  struct Case {
    const char* name;
    TextPosition from;
    TextPosition to;
    TextSlice slice;
  };
  const std::int64_t end = 40'000;  // a column inside both long lines
  const std::vector<Case> cases = {
      {"type at the start", {1, 0}, {1, 0}, TextSlice({"x"}, {})},
      {"type in the middle", {1, end}, {1, end}, TextSlice({"\xC3\xA9"}, {})},
      {"type a surrogate pair", {1, 7}, {1, 7}, TextSlice({"\xF0\x9F\x98\x80"}, {})},
      {"delete a stretch", {1, 6}, {1, end}, TextSlice()},
      {"split the line", {1, end}, {1, end}, TextSlice({"q", "r"}, {Eol::crLf})},
      {"join with the next", {1, end}, {2, 1}, TextSlice({"j"}, {})},
      {"replace across lines", {0, 0}, {2, 3}, TextSlice({"s", "", "t"}, {Eol::lf, Eol::cr})},
      {"type at the end", {2, 0}, {2, 0}, TextSlice({"y"}, {})},
  };
  for (const std::string& line : {ascii, mixed}) {
    for (const Case& c : cases) {
      const std::vector<std::string> lines{"head", line, line + "tail"};
      const std::vector<Eol> eols{Eol::lf, Eol::lf, Eol::none};
      TextBuffer b(lines, eols, "utf-8", false);
      PlainText model{lines, eols};
      const TextPosition from = b.clamp(c.from);
      const TextPosition to = b.clamp(c.to);
      // The model works in bytes; the positions given are at character
      // starts of both lines.
      auto bytes = [&](TextPosition p) {
        return TextPosition{p.line, static_cast<std::int64_t>(utf8Offset(model.lines[p.line], p.column))};
      };
      const EditRecord record = b.replace({from, to}, c.slice);
      const TextPosition byteFrom = bytes(from);
      model.replace(byteFrom, bytes(to), c.slice);
      ASSERT_EQ(linesOf(b), model.lines) << c.name;
      EXPECT_EQ(eolsOf(b), model.eols) << c.name;
      for (std::int64_t l = 0; l < b.lineCount(); ++l) {
        EXPECT_EQ(b.lengthOfLine(l), utf16Count(model.lines[l])) << c.name << ", line " << l;
      }
      const std::string& last = model.lines[record.range.upper.line];
      const std::size_t lastEnd = (c.slice.segments.size() == 1 ? byteFrom.column : 0) +
                                  c.slice.segments.back().size();
      EXPECT_EQ(record.range, (TextRange{from, {from.line + static_cast<std::int64_t>(
                                                               c.slice.segments.size()) - 1,
                                                utf16Count(std::string_view(last).substr(0, lastEnd))}}))
          << c.name;
      b.replace(record.range, record.removed);
      EXPECT_EQ(linesOf(b), lines) << c.name << ", undone";
      EXPECT_EQ(b.lengthOfLine(1), utf16Count(line)) << c.name << ", undone";
    }
  }
}

// Replays the last record of `from` on the buffer and the model (which
// takes it in bytes) and keeps the record that reverses it in `to`: an undo
// or a redo.
void replay(TextBuffer& b, PlainText& model, std::vector<EditRecord>& from,
            std::vector<EditRecord>& to) {
  const EditRecord record = from.back();
  from.pop_back();
  const auto bytes = [&](TextPosition p) {
    const std::string& text = model.lines[static_cast<std::size_t>(p.line)];
    return TextPosition{p.line, static_cast<std::int64_t>(utf8Offset(text, p.column))};
  };
  const TextPosition a = bytes(record.range.lower);
  const TextPosition z = bytes(record.range.upper);
  to.push_back(b.replace(record.range, record.removed));
  model.replace(a, z, record.removed);
}

// Keys typed at either end of a line of megabytes write into the room its
// bytes keep there; a key in its middle builds the line anew, sharing one
// side's pages and copying the other into the bytes of versions nothing
// holds any more (the system would otherwise fault in and clear fresh pages
// at every such key), never into ones a snapshot still reads; an edit
// elsewhere lets the kept bytes go.
TEST(TextBufferStorage, TypingIntoALineOfMegabytesReusesOnlyVersionsNothingHolds) {
  std::string line(internal::SpareBytes::kMinimum + 1000, 'a');
  TextBuffer b({"head", line, "tail"}, {Eol::lf, Eol::lf, Eol::none}, "utf-8", false);
  EXPECT_EQ(b.keptBytes(), 0u);
  // Versions held by snapshots, as background work holds them, with the
  // text each must go on reading.
  std::vector<std::pair<TextLines, std::string>> held;
  // Whether a version since the last key in the middle (which made the
  // bytes they share) is held; the loaded text is taken as held.
  bool sinceCopyHeld = true;
  for (int k = 0; k < 18; ++k) {
    const bool middle = k % 3 == 1;
    const std::int64_t column = k % 3 == 0 ? 0 : middle ? b.lengthOfLine(1) / 2 : b.lengthOfLine(1);
    const std::string typed(1, static_cast<char>('b' + k));
    const std::int64_t copied = b.bytesCopied();
    b.replace({{1, column}, {1, column}}, TextSlice({typed}, {}));
    line.insert(static_cast<std::size_t>(column), typed);
    ASSERT_EQ(b.line(1), line) << k;
    if (middle) {
      // One side shared, the other copied.
      const auto half = static_cast<std::int64_t>(line.size() / 2);
      const auto page = static_cast<std::int64_t>(internal::PageBlock::pageSize());
      EXPECT_GE(b.bytesCopied() - copied, half - 2 * page) << k;
      EXPECT_LE(b.bytesCopied() - copied, half + 2 * page) << k;
      // The bytes of the versions it replaced are kept unless a snapshot
      // holds one of them.
      if (!sinceCopyHeld) {
        EXPECT_GE(b.keptBytes(), line.size()) << k;
      }
      sinceCopyHeld = false;
    } else {
      EXPECT_EQ(b.bytesCopied(), copied) << k;
    }
    if (k % 6 == 0) {
      held.emplace_back(b.lines(), line);
      sinceCopyHeld = true;
    }
  }
  for (const auto& [snapshot, text] : held) {
    TextLines::Cursor cursor(snapshot);
    EXPECT_EQ(cursor.line(1), text);
  }
  held.clear();
  const std::size_t block = line.size() + 2 * internal::LineBytes::roomFor(line.size());
  EXPECT_LE(b.keptBytes(), 2 * (block + block / 16));
  // Undo-like edits across lines and an edit of another line.
  b.replace({{0, 0}, {0, 4}}, TextSlice({"HEAD"}, {}));
  EXPECT_EQ(b.keptBytes(), 0u);
  EXPECT_EQ(linesOf(b), (std::vector<std::string>{"HEAD", line, "tail"}));
}

// A line of about `bytes` of ASCII, CJK and emoji.
std::string megabyteLine(std::size_t bytes) {
  std::string line;
  for (int k = 0; line.size() < bytes; ++k) {
    line += k % 5 == 0 ? "\xE4\xB8\xAD\xE6\x96\x87" + std::to_string(k) + "\xF0\x9F\x98\x80,"
                       : "value " + std::to_string(k) + ",";
  }
  return line;
}

// Return, its undo and redo, joins of the halves it leaves, keys at either
// end, lines pasted at either end, their undo and the same paste made again
// leave the lines of megabytes
// they make as stretches of the bytes the old lines were in, copying none
// of them; lines pasted in the middle, their undo and a key where the room
// is taken share the old bytes' pages, copying only the pages around them;
// a key in the middle and its undo copy one side of the line. Each
// version, held by a snapshot, stays what it was (a reader on another
// thread checks one all along), and every version is the text of a plain
// model of the same edits, the endings kept. The old code copied the
// whole line at every step.
TEST(TextBufferStorage, SplitsJoinsAndKeysAtTheEndsOfALineOfMegabytesCopyNone) {
  // Its thirds are lines of megabytes too.
  const std::string line = megabyteLine(3 * internal::SpareBytes::kMinimum + 300'000);
  const std::vector<std::string> lines{"head", line, "tail"};
  const std::vector<Eol> eols{Eol::crLf, Eol::crLf, Eol::none};
  TextBuffer b(lines, eols, "utf-8", false);
  PlainText model{lines, eols};
  const TextLines first = b.lines();
  std::atomic<bool> done = false;
  std::atomic<int> readsWrong = 0;
  std::thread reader([&] {
    while (!done) {
      if (TextLines::Cursor(first).line(1) != line) ++readsWrong;
    }
  });
  // A column of the model's line `l` at a character start near `byte`.
  const auto near = [&](std::int64_t l, std::size_t byte) {
    const std::string& text = model.lines[static_cast<std::size_t>(l)];
    while (byte < text.size() && (static_cast<unsigned char>(text[byte]) & 0xC0) == 0x80) ++byte;
    return TextPosition{l, byte <= text.size() ? static_cast<std::int64_t>(byte) : 0};
  };
  const auto end = [&](std::int64_t l) {
    return TextPosition{l, static_cast<std::int64_t>(model.lines[static_cast<std::size_t>(l)].size())};
  };
  // Byte columns of the model in UTF-16 units of the buffer.
  const auto units = [&](TextPosition p) {
    const std::string& text = model.lines[static_cast<std::size_t>(p.line)];
    return TextPosition{p.line, utf16Count(std::string_view(text).substr(0, static_cast<std::size_t>(p.column)))};
  };
  std::vector<EditRecord> undo;
  std::vector<EditRecord> redo;
  const auto edit = [&](TextPosition from, TextPosition to, const TextSlice& slice) {
    undo.push_back(b.replace({units(from), units(to)}, slice));
    model.replace(from, to, slice);
    redo.clear();
  };
  const auto undoOrRedo = [&](std::vector<EditRecord>& from, std::vector<EditRecord>& to) {
    replay(b, model, from, to);
  };
  struct Step {
    const char* name;
    std::function<void()> act;
    // What it copies: nothing, only the pages around the stretches it
    // shares, or one side of the line (a key in its middle).
    enum class Copies { none, pages, side } copies;
  };
  using enum Step::Copies;
  const TextSlice split({"", ""}, {Eol::crLf});
  const Step steps[] = {
      {"a key at the start", [&] { edit({1, 0}, {1, 0}, TextSlice({"x"}, {})); }, none},
      {"a key at the end", [&] { edit(end(1), end(1), TextSlice({"y"}, {})); }, none},
      {"another at the end", [&] { edit(end(1), end(1), TextSlice({"\xE4\xB8\xAD"}, {})); }, none},
      {"Backspace at the end",
       [&] {
         const TextPosition e = end(1);
         edit({1, e.column - 3}, e, TextSlice());
       },
       none},
      // The room after it holds what the version before wrote.
      {"a key where Backspace deleted", [&] { edit(end(1), end(1), TextSlice({"z"}, {})); }, pages},
      {"Return in the middle", [&] { edit(near(1, line.size() / 2), near(1, line.size() / 2), split); }, none},
      {"its undo", [&] { undoOrRedo(undo, redo); }, none},
      {"its redo", [&] { undoOrRedo(redo, undo); }, none},
      {"the halves joined by Backspace", [&] { edit(end(1), {2, 0}, TextSlice()); }, none},
      {"Return past the first third", [&] { edit(near(1, line.size() / 3), near(1, line.size() / 3), split); }, none},
      {"the halves joined by Delete", [&] { edit(end(1), {2, 0}, TextSlice()); }, none},
      {"a key in the middle", [&] { edit(near(1, line.size() / 2), near(1, line.size() / 2), TextSlice({"m"}, {})); }, side},
      {"its undo", [&] { undoOrRedo(undo, redo); }, side},
      {"lines pasted in the middle",
       [&] { edit(near(1, line.size() / 2), near(1, line.size() / 2), TextSlice({"p1", "p2", "p3"}, {Eol::lf, Eol::lf})); },
       pages},
      {"that paste undone", [&] { undoOrRedo(undo, redo); }, pages},
      {"and redone", [&] { undoOrRedo(redo, undo); }, pages},
      {"and undone again", [&] { undoOrRedo(undo, redo); }, pages},
      {"lines pasted at the end", [&] { edit(end(1), end(1), TextSlice({"p1", "p2", "p3"}, {Eol::lf, Eol::lf})); }, none},
      {"the paste undone", [&] { undoOrRedo(undo, redo); }, none},
      // The room beyond the line holds the same bytes already.
      {"the same lines pasted at the end again", [&] { edit(end(1), end(1), TextSlice({"p1", "p2", "p3"}, {Eol::lf, Eol::lf})); }, none},
      {"that paste undone", [&] { undoOrRedo(undo, redo); }, none},
      {"Return at the start", [&] { edit({1, 0}, {1, 0}, split); }, none},
      {"a key at the start of the line after", [&] { edit({2, 0}, {2, 0}, TextSlice({"s"}, {})); }, none},
      {"the empty line joined on", [&] { edit({1, 0}, {2, 0}, TextSlice()); }, none},
      {"Return at the end", [&] { edit(end(1), end(1), split); }, none},
      {"a key on the new line", [&] { edit({2, 0}, {2, 0}, TextSlice({"n"}, {})); }, none},
      {"lines pasted at the start", [&] { edit({1, 0}, {1, 0}, TextSlice({"p1", "p2", "p3"}, {Eol::lf, Eol::lf})); }, none},
      {"the paste at the start undone", [&] { undoOrRedo(undo, redo); }, none},
      {"the same lines pasted at the start again", [&] { edit({1, 0}, {1, 0}, TextSlice({"p1", "p2", "p3"}, {Eol::lf, Eol::lf})); }, none},
      {"that paste at the start undone", [&] { undoOrRedo(undo, redo); }, none},
  };
  std::vector<std::pair<TextLines, PlainText>> held;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    const std::int64_t copied = b.bytesCopied();
    step.act();
    ASSERT_EQ(linesOf(b), model.lines);
    for (std::int64_t l = 0; l < b.lineCount(); ++l) {
      ASSERT_EQ(b.eol(l), model.eols[static_cast<std::size_t>(l)]) << l;
      ASSERT_EQ(b.lengthOfLine(l), utf16Count(model.lines[static_cast<std::size_t>(l)])) << l;
    }
    const auto page = static_cast<std::int64_t>(internal::PageBlock::pageSize());
    switch (step.copies) {
      case none:
        EXPECT_EQ(b.bytesCopied(), copied);
        break;
      case pages:
        EXPECT_LE(b.bytesCopied() - copied, 4 * page + 16);
        break;
      case side:
        EXPECT_GT(b.bytesCopied() - copied, static_cast<std::int64_t>(internal::SpareBytes::kMinimum));
        EXPECT_LE(b.bytesCopied() - copied, static_cast<std::int64_t>(line.size() / 2) + 2 * page);
        break;
    }
    held.emplace_back(b.lines(), model);
  }
  done = true;
  reader.join();
  EXPECT_EQ(readsWrong, 0);
  for (const auto& [snapshot, text] : held) {
    TextLines::Cursor cursor(snapshot);
    ASSERT_EQ(snapshot.count(), static_cast<std::int64_t>(text.lines.size()));
    for (std::int64_t l = 0; l < snapshot.count(); ++l) {
      EXPECT_TRUE(cursor.line(l) == text.lines[static_cast<std::size_t>(l)]) << l;
    }
  }
}

// Random edits of lines of megabytes (keys, deletions and pastes at random
// places, mostly near the ends and where the last edit was, undone and redone
// at random), each version held by a snapshot for the next few edits: every
// version stays the text of a plain model, whatever stretches of shared
// bytes later edits claim.
TEST(TextBufferStorage, RandomEditsOfLinesOfMegabytesNeverChangeAVersion) {
  std::mt19937 rng(640512);
  const auto pick = [&](std::int64_t lo, std::int64_t hi) {
    return std::uniform_int_distribution<std::int64_t>(lo, hi)(rng);
  };
  // Split in two, one part of it is a line of megabytes, the other at times.
  const std::string line = megabyteLine(2 * internal::SpareBytes::kMinimum + 300'000);
  PlainText model{{"a", line, "b", line.substr(1000), "c"},
                  {Eol::lf, Eol::crLf, Eol::cr, Eol::lf, Eol::none}};
  TextBuffer b(model.lines, model.eols, "utf-8", false);
  std::vector<std::pair<TextLines, PlainText>> held;
  std::vector<EditRecord> undo;
  std::vector<EditRecord> redo;
  const auto charStart = [&](std::int64_t l, std::int64_t byte) {
    const std::string& text = model.lines[static_cast<std::size_t>(l)];
    auto i = static_cast<std::size_t>(std::clamp<std::int64_t>(byte, 0, static_cast<std::int64_t>(text.size())));
    while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
    return TextPosition{l, static_cast<std::int64_t>(i)};
  };
  const auto units = [&](TextPosition p) {
    const std::string& text = model.lines[static_cast<std::size_t>(p.line)];
    return TextPosition{p.line, utf16Count(std::string_view(text).substr(0, static_cast<std::size_t>(p.column)))};
  };
  const std::vector<TextSlice> texts = {TextSlice({"x"}, {}), TextSlice(), TextSlice({"\xE4\xB8\xAD!"}, {}),
                                        TextSlice({"", ""}, {Eol::lf}), TextSlice({"p", "q", ""}, {Eol::crLf, Eol::lf}),
                                        TextSlice({"\xF0\x9F\x98\x80"}, {})};
  TextPosition last{1, 0};
  for (int step = 0; step < 300; ++step) {
    const std::int64_t kind = pick(0, 9);
    if (kind == 0 && !undo.empty()) {
      replay(b, model, undo, redo);
    } else if (kind == 1 && !redo.empty()) {
      replay(b, model, redo, undo);
    } else {
      const auto n = static_cast<std::int64_t>(model.lines.size());
      std::vector<std::int64_t> longLines;
      for (std::int64_t k = 0; k < n; ++k) {
        if (model.lines[static_cast<std::size_t>(k)].size() >= internal::SpareBytes::kMinimum) {
          longLines.push_back(k);
        }
      }
      // Mostly where the last edit ended or in a line of megabytes.
      const std::int64_t l =
          kind < 4 || (kind < 9 && longLines.empty()) ? std::min(last.line, n - 1)
          : kind < 9 ? longLines[static_cast<std::size_t>(pick(0, static_cast<std::int64_t>(longLines.size()) - 1))]
                     : pick(0, n - 1);
      const auto size = static_cast<std::int64_t>(model.lines[static_cast<std::size_t>(l)].size());
      const std::int64_t where = pick(0, 3);
      TextPosition from = charStart(l, where == 0 ? 0 : where == 1 ? size : where == 2 ? last.column : pick(0, size));
      TextPosition to = from;
      const std::int64_t deletion = pick(0, 5);
      if (deletion == 0) {
        // Delete: a few characters after, across a break at times.
        to = charStart(l, from.column + pick(0, 8));
        if (to.column == size && l + 1 < n && pick(0, 1) == 0) to = {l + 1, 0};
      } else if (deletion == 1) {
        // Backspace: a few characters before.
        from = charStart(l, from.column - pick(1, 8));
        if (from.column > to.column) from = to;
      }
      TextSlice slice = texts[static_cast<std::size_t>(pick(0, static_cast<std::int64_t>(texts.size()) - 1))];
      // Keys typed differ from one another, so that one written over
      // another's byte shows.
      if (slice.segments.size() == 1 && slice.segments[0] == "x") {
        slice.segments[0] = std::string(1, static_cast<char>('a' + step % 26));
      }
      undo.push_back(b.replace({units(from), units(to)}, slice));
      model.replace(from, to, slice);
      redo.clear();
      last = {from.line + static_cast<std::int64_t>(slice.segments.size()) - 1,
              (slice.segments.size() == 1 ? from.column : 0) + static_cast<std::int64_t>(slice.segments.back().size())};
    }
    ASSERT_EQ(linesOf(b), model.lines) << step;
    held.emplace_back(b.lines(), model);
    // Checked as it goes, eight edits later.
    if (held.size() > 8 || step == 299) {
      for (auto& [snapshot, text] : held) {
        TextLines::Cursor cursor(snapshot);
        ASSERT_EQ(snapshot.count(), static_cast<std::int64_t>(text.lines.size())) << step;
        for (std::int64_t l = 0; l < snapshot.count(); ++l) {
          ASSERT_TRUE(cursor.line(l) == text.lines[static_cast<std::size_t>(l)]) << step << " " << l;
          ASSERT_EQ(cursor.eol(l), text.eols[static_cast<std::size_t>(l)]) << step << " " << l;
        }
        if (step != 299) break;
      }
      held.erase(held.begin());
    }
  }
}

// A column far into a line of megabytes is found from the nearest place the
// line knows, not read from an end: at the first key in its middle once
// loaded, and after the line was split, joined and typed into, each place
// moved with the text (the old code read half the line). Every edit lands
// where a plain model puts it.
TEST(TextBufferStorage, AColumnFarIntoALineOfMegabytesIsFoundNearAPlaceItKnows) {
  const std::string line = megabyteLine(4 * internal::SpareBytes::kMinimum);
  PlainText model{{"head", line}, {Eol::lf, Eol::none}};
  TextBuffer b(model.lines, model.eols, "utf-8", false);
  // A column at a character start near `fraction` of line `l`, and the same
  // place in the model's bytes.
  const auto at = [&](std::int64_t l, double fraction) {
    const std::string& text = model.lines[static_cast<std::size_t>(l)];
    auto byte = static_cast<std::size_t>(static_cast<double>(text.size()) * fraction);
    while ((static_cast<unsigned char>(text[byte]) & 0xC0) == 0x80) ++byte;
    return std::pair(TextPosition{l, utf16Count(std::string_view(text).substr(0, byte))},
                     TextPosition{l, static_cast<std::int64_t>(byte)});
  };
  struct Step {
    const char* name;
    std::int64_t line;
    double fraction;
    TextSlice slice;
  };
  const Step steps[] = {
      {"a key in the middle", 1, 0.5, TextSlice({"x"}, {})},
      {"Return a third in", 1, 0.33, TextSlice({"", ""}, {Eol::lf})},
      {"a key far into the second half", 2, 0.6, TextSlice({"\xE4\xB8\xAD"}, {})},
      {"lines pasted into it", 2, 0.3, TextSlice({"p", "q"}, {Eol::lf})},
      {"a key far into the last line", 3, 0.7, TextSlice({"y"}, {})},
      {"the halves joined", 1, 1.0, TextSlice()},
      {"a key far into the joined line", 1, 0.8, TextSlice({"z"}, {})},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    const auto [where, bytes] = at(step.line, step.fraction);
    TextPosition to = where;
    TextPosition bytesTo = bytes;
    if (step.slice.isEmpty()) {  // the join: up to the next line's start
      to = bytesTo = {step.line + 1, 0};
    }
    const std::int64_t walked = b.bytesWalked();
    b.replace({where, to}, step.slice);
    model.replace(bytes, bytesTo, step.slice);
    EXPECT_LE(b.bytesWalked() - walked, static_cast<std::int64_t>(2 * internal::kPlaceBytes));
    ASSERT_EQ(linesOf(b), model.lines);
  }
}

// Keys typed into the short lines around a line of a chunk's size or more
// never rebuild (copy) its chunk: a small chunk takes in a small neighbour
// only.
TEST(TextBufferStorage, TypingBesideALongLineLeavesItsChunkAlone) {
  const std::string line(internal::kChunkBytes * 3, 'a');
  TextBuffer b({"head", line, "tail"}, {Eol::lf, Eol::lf, Eol::none}, "utf-8", false);
  const auto owner = b.lineOwner(1);
  struct Edit {
    TextPosition at;
    TextSlice slice;
    std::int64_t longLine;  // where the long line is after the edit
  };
  const std::vector<Edit> edits = {
      {{2, 4}, TextSlice({"!"}, {}), 1},
      {{0, 0}, TextSlice({">"}, {}), 1},
      {{2, 0}, TextSlice({"x", "y"}, {Eol::lf}), 1},
      {{0, 2}, TextSlice({"", ""}, {Eol::lf}), 2},
      {{4, 1}, TextSlice({"z"}, {}), 2},
  };
  for (const Edit& e : edits) {
    b.replace({e.at, e.at}, e.slice);
    EXPECT_EQ(b.lineOwner(e.longLine), owner) << e.at.line << ":" << e.at.column;
  }
  EXPECT_EQ(linesOf(b), (std::vector<std::string>{">h", "ead", line, "x", "yztail!"}));
}

TEST(TextBufferStorage, SpareBytesKeepTheTwoLargestAndHandOutTheSmallestThatFits) {
  internal::SpareBytes spare;
  const std::size_t page = internal::PageBlock::pageSize();
  const auto block = [page](std::size_t pages) { return std::make_unique<internal::PageBlock>(pages * page); };
  spare.give(block(10));
  spare.give(block(30));
  spare.give(block(20));  // the 10 go
  EXPECT_EQ(spare.capacities()[0], 30 * page);
  EXPECT_EQ(spare.capacities()[1], 20 * page);
  spare.give(block(5));  // smaller than both: not kept
  EXPECT_EQ(spare.capacities()[1], 20 * page);
  const auto taken = spare.take(15 * page);
  EXPECT_EQ(taken->size(), 20 * page);
  EXPECT_EQ(spare.capacities()[1], 0u);
  // Nothing fits: new room, with some to grow.
  const auto fresh = spare.take(100 * page);
  EXPECT_GE(fresh->size(), 100 * page + 100 * page / 32);
  EXPECT_EQ(spare.capacities()[0], 30 * page);
  spare.clear();
  EXPECT_EQ(spare.capacities()[0], 0u);
}

}  // namespace
}  // namespace tarvel::models
