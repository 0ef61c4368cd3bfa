#include "engine/text/wrap.h"

#include <sys/mman.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unicode/brkiter.h>
#include <unicode/unistr.h>

#include <random>
#include <string>
#include <vector>

#include "engine/text/internal/wrap_width.h"

namespace tarvel_core::text::wrap {
namespace {

using ::testing::ElementsAreArray;

struct BreakCase {
  const char* name;
  std::string text;
  std::uint32_t columns;
  std::uint32_t tab_width;
  std::vector<std::uint32_t> expected;
};

void PrintTo(const BreakCase& c, std::ostream* os) { *os << c.name; }

class BreaksTest : public ::testing::TestWithParam<BreakCase> {};

TEST_P(BreaksTest, BreaksAndCount) {
  const BreakCase& c = GetParam();
  EXPECT_THAT(breaks(c.text, c.columns, c.tab_width), ElementsAreArray(c.expected));
  EXPECT_EQ(count(c.text, c.columns, c.tab_width), c.expected.size() + 1);
}

const std::string kCombiningE = "e\u0301\u0323";   // e + two combining marks
const std::string kFlag = "\U0001F1EF\U0001F1F5";  // two regional indicators
const std::string kGrin = "\U0001F600";            // 2 UTF-16 units, 2 columns
const std::string kFamily = "\U0001F468\u200D\U0001F469\u200D\U0001F467";  // joiner sequence

INSTANTIATE_TEST_SUITE_P(
    Cases, BreaksTest,
    ::testing::Values(
        BreakCase{"empty", "", 10, 4, {}}, BreakCase{"fits", "hello", 5, 4, {}},
        BreakCase{"space_hangs", "hello world", 5, 4, {6}},
        BreakCase{"word_cut", "abcdefghij", 4, 4, {4, 8}},
        BreakCase{"spaces_hang", "aaaa    b", 4, 4, {8}},
        BreakCase{"tab_from_line_start", "abcdef\tx", 4, 4, {4, 7}},
        BreakCase{"break_after_space_then_cut", "ab cdefghij", 4, 4, {3, 7}},
        BreakCase{"ideographs", "中文字符", 4, 4, {2}},
        BreakCase{"wide_comma_hangs", "中文，字", 4, 4, {3}},
        BreakCase{"narrow_quote_starts_row", "中文”x", 4, 4, {2}},
        BreakCase{"one_column", "中文", 1, 4, {1}},
        BreakCase{"emoji_utf16_offsets", kGrin + kGrin + kGrin, 2, 4, {2, 4}},
        BreakCase{"zero_columns_is_one", "abc", 0, 4, {1, 2}},
        BreakCase{"zero_tab_width_is_one", "a\tb", 2, 0, {2}},
        BreakCase{"huge_tab_width", "a\tb", 4, 0xFFFFFFFFu, {2}},
        BreakCase{"wide_before_latin", "ab中", 3, 4, {2}},
        BreakCase{"latin_after_wide", "中ab", 2, 4, {1}},
        // Narrow no-start characters neither break nor offer a break, so the
        // run after the candidate can be wider than a row and is cut again.
        BreakCase{"narrow_no_start_run_cut_again", "中’’’x", 2, 4, {1, 4}},
        BreakCase{"no_start_not_broken_before", "中中。。。", 4, 4, {}},
        BreakCase{"combining_marks_kept", kCombiningE + kCombiningE + kCombiningE, 2, 4, {6}},
        BreakCase{"flags_kept", kFlag + kFlag, 2, 4, {4}},
        BreakCase{"joiner_sequence_kept", "a" + kFamily, 2, 4, {1}},
        BreakCase{"lone_combining_mark_counts_one", "\u0301ab", 2, 4, {2}},
        BreakCase{"zero_width_space_counts_one", "\u200B\u200B\u200B", 2, 4, {2}},
        // A stray CR is whitespace and hangs like any other.
        BreakCase{"crlf_inside_line_hangs", "a\r\nb", 1, 4, {3}},
        // Invalid bytes become U+FFFD, one unit and one column each.
        BreakCase{"invalid_utf8",
                  "ab\xFF\xFE"
                  "cd",
                  3,
                  4,
                  {3}},
        BreakCase{"wide_cluster_own_row", "a中b", 1, 4, {1, 2}}),
    [](const ::testing::TestParamInfo<BreakCase>& info) { return std::string(info.param.name); });

// Properties every result must have, over text mixing every kind of cluster.
TEST(WrapBreaks, OffsetsIncreaseAndFallOnClusterBoundaries) {
  const std::vector<std::string> texts = {
      "The quick brown fox jumps over the lazy dog, again and again.",
      "中文混合English文本，以及标点。还有“引号”和…省略号——破折号",
      kGrin + " x " + kFamily + kFlag + kCombiningE + "\t\tend" + kFlag + "末尾",
      "\t\t\tdeep\tindent\tand\ttabs",
      "supercalifragilisticexpialidocious",
  };
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> it(
      icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  ASSERT_TRUE(U_SUCCESS(status));
  for (const auto& text : texts) {
    const icu::UnicodeString u = icu::UnicodeString::fromUTF8(text);
    it->setText(u);
    for (std::uint32_t columns : {1u, 2u, 3u, 5u, 8u, 13u, 40u, 200u}) {
      for (std::uint32_t tab : {1u, 4u, 8u}) {
        const auto b = breaks(text, columns, tab);
        std::uint32_t previous = 0;
        for (const std::uint32_t offset : b) {
          EXPECT_GT(offset, previous) << text << " @" << columns;
          EXPECT_LT(offset, static_cast<std::uint32_t>(u.length())) << text << " @" << columns;
          EXPECT_TRUE(it->isBoundary(static_cast<std::int32_t>(offset)))
              << text << " @" << columns << " offset " << offset;
          previous = offset;
        }
        if (columns >= 200) {
          EXPECT_TRUE(b.empty()) << text;
        }
      }
    }
  }
}

TEST(WrapBreaks, AsciiAndUnicodePathsAgree) {
  // Swapping the first letter for an accented one (one unit, one column)
  // sends the line through the general path without changing its layout.
  const std::string tail = "lpha beta\tgamma  delta-epsilon zeta eta\r\ntheta \x01x";
  for (std::uint32_t columns : {1u, 3u, 6u, 9u, 17u}) {
    EXPECT_EQ(breaks("a" + tail, columns, 4), breaks("\u00E1" + tail, columns, 4)) << columns;
  }
}

// The text with each printable ASCII character other than a space replaced
// by an accented letter (one unit, one column), read a cluster at a time.
std::string accented(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (c > 0x20 && c < 0x7F) {
      out += "\u00E1";
    } else {
      out += c;
    }
  }
  return out;
}

// Runs of printable ASCII are crossed a row at a time: the same text with
// each such character replaced by an accented letter (one unit, one column,
// read a cluster at a time) breaks at the same places, held breaks after
// spaces and tabs, a run at the line's end and one before a combining mark
// included.
TEST(WrapBreaks, PrintableRunsBreakAsCharacterByCharacter) {
  std::mt19937 random(9064);
  static const std::vector<std::string> kinds = {"{\"id\":12,\"name\":\"item12\",\"v\":[1,2,3]}",
                                                 "abcdefghijklmnopqrstuvwxyz",
                                                 " ",
                                                 "\t",
                                                 "x",
                                                 "  ",
                                                 ",",
                                                 "\u0301"};
  std::uniform_int_distribution<std::size_t> pick(0, kinds.size() - 1);
  for (int round = 0; round < 400; ++round) {
    std::string text;
    const std::size_t pieces = 1 + random() % 40;
    for (std::size_t k = 0; k < pieces; ++k) text += kinds[pick(random)];
    const std::string slow = accented(text);
    const auto columns = static_cast<std::uint32_t>(1 + random() % 30);
    const auto tab = static_cast<std::uint32_t>(1 + random() % 6);
    ASSERT_EQ(breaks(text, columns, tab), breaks(slow, columns, tab))
        << round << " columns " << columns << " tab " << tab << ": " << text;
  }
}

// Runs longer than the stretch of a run looked at at once (several
// kilobytes, as minified text holds) break as the same runs read a character
// at a time, whatever stands between them.
TEST(WrapBreaks, LongPrintableRunsBreakAsCharacterByCharacter) {
  std::mt19937 random(4096);
  static const std::vector<std::string> between = {" ", "\t", "\u00E9", "\u0301", "中", "  x"};
  for (int round = 0; round < 24; ++round) {
    std::string text;
    for (int k = 0; k < 3; ++k) {
      const std::size_t length = 3000 + random() % 12000;
      for (std::size_t c = 0; c < length; ++c) text += static_cast<char>('!' + (c * 7 + k) % 94);
      text += between[random() % between.size()];
    }
    const std::string slow = accented(text);
    const auto columns = static_cast<std::uint32_t>(1 + random() % 200);
    ASSERT_EQ(breaks(text, columns, 4), breaks(slow, columns, 4))
        << round << " columns " << columns;
  }
}

// A walk stopped after a few rows of a line of megabytes without a space
// reads only around those rows: the line's bytes from 64 KiB on are made
// unreadable, so a walk that looked at them would fault.
TEST(WrapRows, WalkStoppedEarlyReadsOnlyAroundItsRows) {
  const std::size_t readable = 64 * 1024;
  const std::size_t size = 4 * 1024 * 1024;
  void* memory = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(memory, MAP_FAILED);
  auto* bytes = static_cast<char*>(memory);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>('!' + i % 94);
  ASSERT_EQ(mprotect(bytes + readable, size - readable, PROT_NONE), 0);
  const std::string_view text(bytes, size);
  for (const std::uint64_t start : {std::uint64_t{0}, std::uint64_t{8000}, std::uint64_t{40000}}) {
    std::vector<RowStart> rows;
    walk_rows(text, 80, 4, {start, start, start}, [&rows](const RowStart& row) {
      rows.push_back(row);
      return rows.size() < 3;
    });
    ASSERT_EQ(rows.size(), 3u) << start;
    for (std::size_t k = 0; k < rows.size(); ++k) {
      EXPECT_EQ(rows[k].byte, start + 80 * (k + 1)) << start << " row " << k;
      EXPECT_EQ(rows[k].unit, rows[k].byte) << start << " row " << k;
    }
  }
  munmap(memory, size);
}

// Text of every kind of cluster, invalid UTF-8 included, in random runs.
std::string randomLine(std::mt19937& random, std::size_t pieces) {
  static const std::vector<std::string> kinds = {
      "word", "x",        " ",    "  ",     "\t",        "中",     "文字",      "，",    "”",
      "…",    "—",        "\r\n", "\r",     kCombiningE, kFlag,    kGrin,       kFamily, "\u3000",
      "\xff", "\xe4\xb8", "\xc3", "\u0301", "a\u0301",   "\u00e9", "longerword"};
  std::uniform_int_distribution<std::size_t> pick(0, kinds.size() - 1);
  std::string out;
  for (std::size_t i = 0; i < pieces; ++i) out += kinds[pick(random)];
  return out;
}

// Walking on from any row start gives the rows a walk of the whole line
// gives from there, with offsets that agree with the line's UTF-16 form.
TEST(WrapRows, WalkFromAnyRowStartGivesTheRestOfTheLine) {
  std::mt19937 random(20261214);
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> it(
      icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  ASSERT_TRUE(U_SUCCESS(status));
  for (int round = 0; round < 300; ++round) {
    const std::string text = randomLine(random, 1 + random() % 60);
    const auto columns = static_cast<std::uint32_t>(1 + random() % 12);
    const auto tab = static_cast<std::uint32_t>(1 + random() % 5);
    std::vector<RowStart> rows;
    const RowStart read = walk_rows(text, columns, tab, {}, [&rows](const RowStart& row) {
      rows.push_back(row);
      return true;
    });
    std::vector<std::uint32_t> units;
    for (const RowStart& row : rows) units.push_back(static_cast<std::uint32_t>(row.unit));
    ASSERT_EQ(units, breaks(text, columns, tab)) << round;

    const icu::UnicodeString u = icu::UnicodeString::fromUTF8(text);
    it->setText(u);
    // A walk to the end has read the whole line.
    EXPECT_EQ(read.byte, text.size()) << round;
    EXPECT_EQ(read.unit, static_cast<std::uint64_t>(u.length())) << round;
    for (std::size_t k = 0; k < rows.size(); ++k) {
      const RowStart& row = rows[k];
      ASSERT_LE(row.byte, text.size());
      EXPECT_EQ(icu::UnicodeString::fromUTF8(std::string_view(text).substr(0, row.byte)).length(),
                static_cast<std::int32_t>(row.unit))
          << round << " row " << k;
      EXPECT_TRUE(it->isBoundary(static_cast<std::int32_t>(row.unit))) << round << " row " << k;
      std::vector<RowStart> rest;
      walk_rows(text, columns, tab, row, [&rest](const RowStart& r) {
        rest.push_back(r);
        return true;
      });
      EXPECT_EQ(rest, std::vector<RowStart>(rows.begin() + static_cast<std::ptrdiff_t>(k) + 1,
                                            rows.end()))
          << round << " from row " << k;
    }
    // The receiver stops the walk.
    int given = 0;
    const RowStart stopped =
        walk_rows(text, columns, tab, {}, [&given](const RowStart&) { return ++given < 2; });
    EXPECT_EQ(given, std::min<int>(2, static_cast<int>(rows.size()))) << round;
    // It read up to the cluster that decided the row it stopped at.
    if (rows.size() >= 2) {
      EXPECT_GE(stopped.unit, rows[1].unit) << round;
      EXPECT_LE(stopped.unit, read.unit) << round;
    }
  }
}

struct WidthCase {
  const char* name;
  std::string cluster;
  std::uint32_t width;
};

TEST(WrapWidth, ClusterWidths) {
  const std::vector<WidthCase> cases = {
      {"ascii", "a", 1},
      {"ideograph", "中", 2},
      {"hangul_syllable", "한", 2},
      {"hangul_jamo_sequence", "\u1100\u1161\u11A8", 2},
      {"fullwidth_letter", "\uFF21", 2},
      {"halfwidth_katakana", "\uFF76", 1},
      {"ambiguous_is_narrow", "\u00B7", 1},
      {"fullwidth_tilde", "\uFF5E", 2},
      {"emoji", kGrin, 2},
      {"text_symbol", "\u263A", 1},
      {"text_symbol_emoji_selector", "\u263A\uFE0F", 2},
      {"emoji_text_selector", "\u231A\uFE0E", 1},
      {"keycap", "1\uFE0F\u20E3", 2},
      {"flag", kFlag, 2},
      {"lone_regional_indicator", "\U0001F1EF", 1},
      {"joiner_sequence", kFamily, 2},
      {"skin_tone", "\U0001F44D\U0001F3FD", 2},
      {"combining", kCombiningE, 1},
      {"lone_combining", "\u0301", 0},
      {"zero_width_space", "\u200B", 0},
  };
  for (const auto& c : cases) {
    const icu::UnicodeString u = icu::UnicodeString::fromUTF8(c.cluster);
    EXPECT_EQ(internal::cluster_width(std::u16string_view(u.getBuffer(), u.length())), c.width)
        << c.name;
  }
}

TEST(WrapWidth, NoStartSetIsExactlyTheClosingPunctuation) {
  const icu::UnicodeString set =
      icu::UnicodeString::fromUTF8("，。、；：！？）」』】》〉〕｝’”…—～·");
  ASSERT_EQ(set.countChar32(), 21);
  for (std::int32_t i = 0; i < set.length(); i = set.moveIndex32(i, 1)) {
    EXPECT_TRUE(internal::is_no_start(static_cast<char32_t>(set.char32At(i)))) << i;
  }
  for (char32_t c : {U'a', U'(', U'\uFF08', U'\uFF0B', U'「', U'“', U'‘', U' '}) {
    EXPECT_FALSE(internal::is_no_start(c)) << static_cast<std::uint32_t>(c);
  }
}

TEST(WrapWidth, WhiteSpaceIsTheUnicodeProperty) {
  for (char32_t c : {U'\t', U'\n', U'\v', U'\f', U'\r', U' ', U'\u0085', U'\u00A0', U'\u1680',
                     U'\u2000', U'\u200A', U'\u2028', U'\u2029', U'\u202F', U'\u205F', U'\u3000'}) {
    EXPECT_TRUE(internal::is_white_space(c)) << static_cast<std::uint32_t>(c);
  }
  for (char32_t c : {U'a', U'\u200B', U'\uFEFF', U'\u180E'}) {
    EXPECT_FALSE(internal::is_white_space(c)) << static_cast<std::uint32_t>(c);
  }
}

TEST(WrapBreaks, IdeographicSpaceHangs) {
  // U+3000 is whitespace and wide: it hangs and offers a break after it.
  EXPECT_THAT(breaks("中文\u3000字", 4, 4), ElementsAreArray({3u}));
}

}  // namespace
}  // namespace tarvel_core::text::wrap

namespace tarvel_core::text::wrap {
namespace {

// `count` code points of a cluster of `kind` as UTF-8.
std::string longCluster(std::string_view kind, std::size_t count) {
  std::string out;
  std::string piece;
  if (kind == "joiners") piece = "\u200D";
  if (kind == "marks") out = "a", piece = "\u0301";
  if (kind == "selectors") out = "\u2764", piece = "\uFE0F";
  if (kind == "indicators") piece = "\U0001F1EF";
  if (kind == "emoji sequence") piece = "\U0001F469\u200D";
  if (kind == "Hangul leading jamo") piece = "\u1100";
  if (kind == "tags") out = "\U0001F3F4", piece = "\U000E0067";
  while (out.size() < count * piece.size()) out += piece;
  return out;
}

// A line of one grapheme cluster of up to a hundred thousand code points
// (joiners, accents, variation selectors, regional indicators, an emoji
// sequence, Hangul jamo, tags) wraps in pieces of a few dozen code points
// at most: no row holds more than its columns' worth of pieces, a walk
// from the middle of the line reads no further than the rows it is asked
// for, and gives the rows of the whole line from there. (The whole cluster
// was one row, and the break iterator read all of it for any walk.)
TEST(WrapRows, AClusterOfThousandsOfCodePointsWrapsInPieces) {
  constexpr std::uint32_t kColumns = 20;
  // A piece is a few dozen code points of two units at most.
  constexpr std::uint64_t kRowUnits = (kColumns + 1) * 2 * 32;
  for (const std::string_view kind : {"joiners", "marks", "selectors", "indicators",
                                      "emoji sequence", "Hangul leading jamo", "tags"}) {
    for (const std::size_t count : {10u, 100u, 1'000u, 100'000u}) {
      SCOPED_TRACE(std::string(kind) + " " + std::to_string(count));
      const std::string text = longCluster(kind, count) + " end";
      std::vector<RowStart> rows;
      const RowStart read = walk_rows(text, kColumns, 4, {}, [&rows](const RowStart& row) {
        rows.push_back(row);
        return true;
      });
      ASSERT_EQ(read.byte, text.size());
      std::uint64_t start = 0;
      for (const RowStart& row : rows) {
        ASSERT_LE(row.unit - start, kRowUnits) << "a row of " << row.unit - start << " units";
        start = row.unit;
      }
      ASSERT_LE(read.unit - start, kRowUnits);
      // From rows in the middle: two rows more read no more than those rows
      // and the pieces deciding them, and the rows are those of the line.
      for (std::size_t k = rows.size() / 3; k < rows.size(); k += std::max<std::size_t>(rows.size() / 3, 1)) {
        std::vector<RowStart> rest;
        const RowStart stopped = walk_rows(text, kColumns, 4, rows[k], [&](const RowStart& row) {
          rest.push_back(row);
          return rest.size() < 2;
        });
        ASSERT_LE(stopped.unit - rows[k].unit, 3 * kRowUnits) << "from row " << k;
        const auto end = rows.begin() + static_cast<std::ptrdiff_t>(std::min(k + 3, rows.size()));
        EXPECT_EQ(rest, std::vector<RowStart>(rows.begin() + static_cast<std::ptrdiff_t>(k) + 1, end))
            << "from row " << k;
      }
    }
  }
}

}  // namespace
}  // namespace tarvel_core::text::wrap
