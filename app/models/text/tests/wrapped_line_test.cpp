#include "app/models/text/wrapped_line.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "app/models/text/tests/unbroken_line.h"
#include "app/models/text/utf16.h"
#include "engine-interface/api/functions.h"

namespace tarvel::models {
namespace {

// The row starts a fresh measurement of the whole line gives, as the pane
// reads them: 0 and then the engine's breaks.
std::vector<std::int64_t> freshStarts(std::string_view text, std::int64_t columns, int tab) {
  std::vector<std::int64_t> out{0};
  for (const std::uint32_t b : api::wrapTextBreaks(text, static_cast<std::uint32_t>(columns),
                                                   static_cast<std::uint32_t>(tab))) {
    out.push_back(b);
  }
  return out;
}

std::int64_t units(std::string_view text) { return utf16Count(text); }

// A minified JSON object of about `bytes` bytes, as the long lines of the
// benchmark.
std::string jsonLine(std::size_t bytes) {
  std::string out = "{";
  for (int k = 0; out.size() < bytes; ++k) {
    if (k > 0) out += ',';
    out += "\"key" + std::to_string(k) + "\":";
    out += (k % 3 == 0) ? std::to_string(k * 7) : "\"value " + std::to_string(k) + "\"";
  }
  return out + "}";
}

// An edit within one line: bytes [from, to) of `before` become `inserted`.
struct EditCase {
  const char* name;
  std::string before;
  std::size_t from;  // bytes
  std::size_t to;
  std::string inserted;
  std::int64_t columns;
  int tab;
};

void PrintTo(const EditCase& c, std::ostream* os) { *os << c.name; }

class WrappedLineEditTest : public ::testing::TestWithParam<EditCase> {};

// The rows after an edit are those a fresh measurement of the new text
// gives, whatever the edit and wherever it lands.
TEST_P(WrappedLineEditTest, RowsAfterAnEditAreThoseOfAFreshMeasurement) {
  const EditCase& c = GetParam();
  ASSERT_LE(c.to, c.before.size());
  const std::string after = c.before.substr(0, c.from) + c.inserted + c.before.substr(c.to);
  auto line = WrappedLine::measure(c.before, c.columns, c.tab);
  ASSERT_TRUE(line);
  ASSERT_EQ(line->starts(), freshStarts(c.before, c.columns, c.tab));
  const std::int64_t from = units(std::string_view(c.before).substr(0, c.from));
  const std::int64_t to = units(std::string_view(c.before).substr(0, c.to));
  line->replace(after, from, to, from + units(c.inserted));
  EXPECT_EQ(line->starts(), freshStarts(after, c.columns, c.tab));
  // Offsets in bytes and columns follow as well: a second edit builds on
  // them.
  EXPECT_EQ(*line, *WrappedLine::measure(after, c.columns, c.tab));
}

const std::string kJson = jsonLine(20'000);
const std::string kGrin = "\U0001F600";
const std::string kMixed = [] {
  std::string out;
  for (int i = 0; i < 400; ++i) {
    out += "word" + std::to_string(i) + (i % 7 == 0 ? "\t" : " ") + (i % 5 == 0 ? "中文，" : "") +
           (i % 11 == 0 ? kGrin : "") + (i % 13 == 0 ? "e\u0301" : "");
  }
  return out;
}();
const std::string kNoSpaces(5000, 'x');
const std::string kTabs = [] {
  std::string out;
  for (int i = 0; i < 600; ++i) out += "ab\tcdef\tg ";
  return out;
}();

INSTANTIATE_TEST_SUITE_P(
    Cases, WrappedLineEditTest,
    ::testing::Values(
        EditCase{"type_at_start", kJson, 0, 0, "x", 80, 4},
        EditCase{"type_in_middle", kJson, kJson.size() / 2, kJson.size() / 2, "y", 80, 4},
        EditCase{"type_at_end", kJson, kJson.size(), kJson.size(), "z", 80, 4},
        EditCase{"delete_at_start", kJson, 0, 1, "", 80, 4},
        EditCase{"delete_before_end", kJson, kJson.size() - 1, kJson.size(), "", 80, 4},
        EditCase{"replace_in_middle", kJson, 9000, 9010, "abc", 37, 4},
        EditCase{"space_splits_a_word_early", kJson, 5001, 5001, " ", 80, 4},
        EditCase{"long_word_adds_rows", kJson, 100, 100, std::string(500, 'w'), 80, 4},
        EditCase{"long_delete_removes_rows", kJson, 100, 9000, "", 80, 4},
        EditCase{"wide_characters_inserted", kJson, 3000, 3000, "中文字符中文字符", 80, 4},
        EditCase{"surrogate_pair_inserted", kMixed, 1200, 1200, kGrin + kGrin, 50, 4},
        EditCase{"surrogate_pair_deleted", kMixed, kMixed.find(kGrin, 2000),
                 kMixed.find(kGrin, 2000) + 4, "", 50, 4},
        EditCase{"combining_mark_joins_the_cluster_before", kMixed, kMixed.find("word3"),
                 kMixed.find("word3"), "\u0301", 50, 4},
        EditCase{"no_start_comma_inserted", kMixed, 3001, 3001, "，，，", 30, 4},
        EditCase{"tab_stops_shift", kTabs, 10, 10, "x", 23, 4},
        EditCase{"tab_inserted", kTabs, 400, 400, "\t", 23, 8},
        EditCase{"tab_deleted", kTabs, 2, 3, "", 23, 4},
        EditCase{"no_break_opportunities", kNoSpaces, 10, 10, "x", 40, 4},
        EditCase{"one_column", kMixed.substr(0, 3000), 100, 100, "ab", 1, 4},
        EditCase{"whole_line_replaced", kJson, 0, kJson.size(), "short", 80, 4}),
    [](const ::testing::TestParamInfo<EditCase>& info) { return std::string(info.param.name); });

// Pasting lines into a long line splits it: the first new line keeps the
// head's rows, the last one takes the tail's rows, moved.
TEST(WrappedLine, LinesOfAPasteIntoALongLineJoinTheirRows) {
  const std::string old = kJson;
  for (const std::size_t at : {std::size_t{0}, std::size_t{1}, old.size() / 2, old.size()}) {
    for (const std::size_t removed : {std::size_t{0}, std::size_t{7}}) {
      const std::size_t to = std::min(old.size(), at + removed);
      const auto line = WrappedLine::measure(old, 60, 4);
      const std::string first = old.substr(0, at) + "first pasted";
      const std::string last = "last pasted " + kGrin + old.substr(to);
      const auto head =
          WrappedLine::joined(first, &*line, units(old.substr(0, at)), nullptr, 0, 0, 60, 4);
      EXPECT_EQ(head, *WrappedLine::measure(first, 60, 4)) << at << " " << removed;
      const auto tail = WrappedLine::joined(last, nullptr, 0, &*line, units(old.substr(0, to)),
                                            units("last pasted " + kGrin), 60, 4);
      EXPECT_EQ(tail, *WrappedLine::measure(last, 60, 4)) << at << " " << removed;
      // Rows measured at another width are not taken.
      const auto other = WrappedLine::measure(old, 61, 4);
      EXPECT_EQ(WrappedLine::joined(last, nullptr, 0, &*other, units(old.substr(0, to)),
                                    units("last pasted " + kGrin), 60, 4),
                *WrappedLine::measure(last, 60, 4));
    }
  }
}

// The first line of an edit built in place on the head's rows is the one a
// copy gives: the head cut where the edit starts (lines pasted or Return),
// with a tail's rows joined on (a join of two lines, or of a short line onto
// the end), at any place and with or without a tail.
TEST(WrappedLine, AJoinInPlaceGivesTheRowsOfAJoinedCopy) {
  const std::string head = kJson;
  const std::string tailText = "tail " + kGrin + std::string(kJson).substr(0, 900);
  for (const std::size_t at : {std::size_t{0}, std::size_t{1}, head.size() / 2, head.size()}) {
    for (const bool withTail : {false, true}) {
      SCOPED_TRACE(std::to_string(at) + (withTail ? " with a tail" : ""));
      const auto rows = WrappedLine::measure(head, 60, 4);
      const auto tail = WrappedLine::measure(tailText, 60, 4);
      const std::string text =
          head.substr(0, at) + "pasted" + (withTail ? tailText.substr(5) : std::string());
      const std::int64_t from = units(head.substr(0, at));
      const std::int64_t end = from + units("pasted");
      const WrappedLine copy = WrappedLine::joined(text, &*rows, from, withTail ? &*tail : nullptr,
                                                   5, end, 60, 4);
      WrappedLine inPlace = *rows;
      inPlace.joinInPlace(text, from, withTail ? &*tail : nullptr, 5, end);
      EXPECT_EQ(inPlace, copy);
      EXPECT_EQ(inPlace, *WrappedLine::measure(text, 60, 4));
    }
  }
}

std::string randomText(std::mt19937& random, std::size_t pieces) {
  static const std::vector<std::string> kinds = {
      "word", "x",  " ",       "  ",     "\t",  "中",     "文字",       "，",       "”",  "…",
      "—",    "ab", "e\u0301", "\u0301", kGrin, "\u3000", "longerword", "\"key\":", "12,"};
  std::uniform_int_distribution<std::size_t> pick(0, kinds.size() - 1);
  std::string out;
  for (std::size_t i = 0; i < pieces; ++i) out += kinds[pick(random)];
  return out;
}

// A code point boundary of `text` at or before `at`.
std::size_t boundary(std::string_view text, std::size_t at) {
  while (at > 0 && at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) --at;
  return at;
}

// Seeded random edits, one after another on the same line, each against a
// fresh measurement of the text it leaves.
TEST(WrappedLine, RandomEditsMatchAFreshMeasurement) {
  std::mt19937 random(1214);
  for (int round = 0; round < 40; ++round) {
    std::string text = randomText(random, 200 + random() % 800);
    const std::int64_t columns = 1 + static_cast<std::int64_t>(random() % 90);
    const int tab = 1 + static_cast<int>(random() % 8);
    auto line = WrappedLine::measure(text, columns, tab);
    ASSERT_TRUE(line);
    for (int edit = 0; edit < 25; ++edit) {
      const std::size_t a = boundary(text, random() % (text.size() + 1));
      const std::size_t b =
          boundary(text, std::min(text.size(), a + random() % 40 * (random() % 2)));
      const std::size_t to = std::max(a, b);
      const std::string inserted = randomText(random, random() % 6);
      const std::string after = text.substr(0, a) + inserted + text.substr(to);
      const std::int64_t from = units(std::string_view(text).substr(0, a));
      line->replace(after, from, units(std::string_view(text).substr(0, to)),
                    from + units(inserted));
      text = after;
      ASSERT_EQ(line->starts(), freshStarts(text, columns, tab))
          << "round " << round << " edit " << edit << " columns " << columns << " tab " << tab;
    }
    ASSERT_EQ(*line, *WrappedLine::measure(text, columns, tab)) << round;
  }
}

using testing::unbrokenLine;

// The rows of a line that may be pending, against a fresh measurement of
// its text: the exact ones equal its leading rows, the stand-ins ascend
// within the line; once the rest is walked and put in, all equal.
void expectRowsOf(WrappedLine& line, std::string_view text, std::int64_t columns, int tab,
                  const std::string& what) {
  SCOPED_TRACE(what);
  const std::vector<std::int64_t> fresh = freshStarts(text, columns, tab);
  const std::vector<std::int64_t>& starts = line.starts();
  const auto exact = static_cast<std::size_t>(line.exactRows());
  ASSERT_LE(exact, starts.size());
  ASSERT_LE(exact, fresh.size());
  EXPECT_TRUE(std::equal(starts.begin(), starts.begin() + static_cast<std::ptrdiff_t>(exact),
                         fresh.begin()));
  EXPECT_TRUE(std::is_sorted(starts.begin(), starts.end(), std::less_equal<>()) &&
              std::adjacent_find(starts.begin(), starts.end()) == starts.end());
  EXPECT_LT(starts.back(), std::max<std::int64_t>(units(text), 1));
  if (!line.pending()) {
    EXPECT_EQ(starts, fresh);
    return;
  }
  auto rest = WrappedLine::walkRest(text, columns, tab, line.resumePoint());
  ASSERT_TRUE(rest);
  ASSERT_TRUE(line.finish(std::move(*rest)));
  EXPECT_FALSE(line.pending());
  EXPECT_EQ(line, *WrappedLine::measure(text, columns, tab));
}

const std::string kUnbroken = unbrokenLine(60'000);

struct ReachCase {
  const char* name;
  const std::string* before;
  std::size_t from;  // bytes
  std::size_t to;
  std::string inserted;
};

void PrintTo(const ReachCase& c, std::ostream* os) { *os << c.name; }

class WrappedLineReachTest : public ::testing::TestWithParam<ReachCase> {};

// An edit given a reach walks a few rows past it, whether or not the line
// has break opportunities, and its rows after the rest is put in are those
// of a fresh measurement. Without a reach, an insertion into a line
// without break opportunities walks to the line's end.
TEST_P(WrappedLineReachTest, AnEditWalksAsFarAsItsReach) {
  const ReachCase& c = GetParam();
  const std::string& before = *c.before;
  const std::string after = before.substr(0, c.from) + c.inserted + before.substr(c.to);
  constexpr std::int64_t kColumns = 70;
  constexpr std::int64_t kAhead = 10;
  auto line = WrappedLine::measure(before, kColumns, 4);
  ASSERT_TRUE(line);
  const std::int64_t from = units(std::string_view(before).substr(0, c.from));
  const std::int64_t to = units(std::string_view(before).substr(0, c.to));
  line->replace(after, from, to, from + units(c.inserted), {.through = 0, .ahead = kAhead});
  // Two rows before the edit, the rows of its own text and `ahead` more,
  // each at most a row wide, and the cluster that ended the last.
  const std::int64_t bound = (kAhead + 4) * kColumns + units(c.inserted) + 8;
  EXPECT_LE(line->walked(), bound);
  expectRowsOf(*line, after, kColumns, 4, "after the edit");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WrappedLineReachTest,
    ::testing::Values(
        ReachCase{"unbroken_type_at_start", &kUnbroken, 0, 0, "x"},
        ReachCase{"unbroken_type_in_middle", &kUnbroken, 30'001, 30'001, "y"},
        ReachCase{"unbroken_type_at_end", &kUnbroken, kUnbroken.size(), kUnbroken.size(), "z"},
        ReachCase{"unbroken_delete_at_start", &kUnbroken, 0, 1, ""},
        ReachCase{"unbroken_delete_in_middle", &kUnbroken, 30'000, 30'003, ""},
        ReachCase{"unbroken_delete_at_end", &kUnbroken, kUnbroken.size() - 1, kUnbroken.size(), ""},
        ReachCase{"unbroken_replace_by_more", &kUnbroken, 20'000, 20'002, "abcdefgh"},
        ReachCase{"unbroken_space_typed", &kUnbroken, 100, 100, " "},
        ReachCase{"unbroken_wide_characters", &kUnbroken, 5'000, 5'000, "中文"},
        ReachCase{"unbroken_long_insertion", &kUnbroken, 7'000, 7'000, std::string(900, 'q')},
        ReachCase{"words_type_at_start", &kJson, 0, 0, "x"},
        ReachCase{"words_type_in_middle", &kJson, 10'001, 10'001, "y"},
        ReachCase{"words_type_at_end", &kJson, kJson.size(), kJson.size(), "z"},
        ReachCase{"words_delete_in_middle", &kJson, 10'000, 10'004, ""},
        ReachCase{"words_long_word", &kJson, 100, 100, std::string(500, 'w')},
        ReachCase{"mixed_type_in_middle", &kMixed, 1'200, 1'200, "ab"},
        ReachCase{"tabs_type_at_start", &kTabs, 0, 0, "x"}),
    [](const ::testing::TestParamInfo<ReachCase>& info) { return std::string(info.param.name); });

// Without a reach the old walk to the end: the contrast the reach is for.
TEST(WrappedLine, WithoutAReachAnInsertionWalksAnUnbrokenLineToItsEnd) {
  auto line = WrappedLine::measure(kUnbroken, 70, 4);
  const std::string after = "x" + kUnbroken;
  line->replace(after, 0, 0, 1);
  EXPECT_EQ(line->walked(), units(after));
  EXPECT_FALSE(line->pending());
  EXPECT_EQ(*line, *WrappedLine::measure(after, 70, 4));
}

// A paste of lines into a pending line, and joining them again: the head
// and the tail take rows from the lines they came from, walked no further
// than their reach.
TEST(WrappedLine, ThePartsOfAPasteWalkAsFarAsTheirReach) {
  constexpr std::int64_t kColumns = 50;
  // An edit among the stand-ins walks from one of them.
  const WrappedLine::Reach reach{.through = 0, .ahead = 6, .catchUp = 0};
  auto line = WrappedLine::measure(kUnbroken, kColumns, 4);
  std::string text = "ab" + kUnbroken;
  line->replace(text, 0, 0, 2, reach);
  ASSERT_TRUE(line->pending());
  for (const std::size_t at : {std::size_t{1}, std::size_t{10'000}, text.size() - 5}) {
    const std::string first = text.substr(0, at) + "first";
    const std::string last = "last" + text.substr(at);
    const std::int64_t cut = units(text.substr(0, at));
    auto head = WrappedLine::joined(first, &*line, cut, nullptr, 0, 0, kColumns, 4, reach);
    EXPECT_LE(head.walked(), 3 * kColumns + 8) << at;
    expectRowsOf(head, first, kColumns, 4, "head at " + std::to_string(at));
    auto tail = WrappedLine::joined(last, nullptr, 0, &*line, cut, 4, kColumns, 4, reach);
    EXPECT_LE(tail.walked(), (reach.ahead + 2) * kColumns + 8) << at;
    // Joined again, as an undo of the paste does.
    auto whole = WrappedLine::joined(text, &head, cut, &tail, 4, cut, kColumns, 4, reach);
    EXPECT_LE(whole.walked(), (reach.ahead + 4) * kColumns + 8) << at;
    expectRowsOf(tail, last, kColumns, 4, "tail at " + std::to_string(at));
    expectRowsOf(whole, text, kColumns, 4, "joined at " + std::to_string(at));
  }
}

// Seeded random edits, walks on and rests put in, on lines with and
// without break opportunities: the exact rows always lead a fresh
// measurement, and an edit among the stand-ins too far from the exact rows
// walks from a stand-in without making it exact.
TEST(WrappedLine, RandomBoundedEditsKeepTheExactRowsExact) {
  std::mt19937 random(6402);
  for (int round = 0; round < 24; ++round) {
    std::string text = round % 2 == 0 ? kUnbroken.substr(0, 8'000 + random() % 8'000)
                                      : randomText(random, 800 + random() % 800);
    const std::int64_t columns = 8 + static_cast<std::int64_t>(random() % 60);
    const int tab = 1 + static_cast<int>(random() % 8);
    auto line = WrappedLine::measure(text, columns, tab);
    for (int step = 0; step < 30; ++step) {
      const std::string trace = "round " + std::to_string(round) + " step " + std::to_string(step);
      const auto choice = random() % 10;
      if (choice == 0 && line->pending()) {
        line->extend(text, line->exactRows() + static_cast<std::int64_t>(random() % 40));
      } else if (choice == 1 && line->pending()) {
        auto rest = WrappedLine::walkRest(text, columns, tab, line->resumePoint());
        ASSERT_TRUE(line->finish(std::move(*rest))) << trace;
      } else {
        const std::size_t a = boundary(text, random() % (text.size() + 1));
        const std::size_t b =
            boundary(text, std::min(text.size(), a + random() % 30 * (random() % 2)));
        const std::size_t to = std::max(a, b);
        const std::string inserted = randomText(random, random() % 4);
        const std::string after = text.substr(0, a) + inserted + text.substr(to);
        const std::int64_t from = units(std::string_view(text).substr(0, a));
        line->replace(after, from, units(std::string_view(text).substr(0, to)),
                      from + units(inserted),
                      {.through = static_cast<std::int64_t>(random() % 20),
                       .ahead = 1 + static_cast<std::int64_t>(random() % 5),
                       .catchUp = static_cast<std::int64_t>(random() % 3) * 400});
        text = after;
      }
      const std::vector<std::int64_t> fresh = freshStarts(text, columns, tab);
      const auto exact = static_cast<std::size_t>(line->exactRows());
      ASSERT_LE(exact, fresh.size()) << trace;
      ASSERT_TRUE(std::equal(line->starts().begin(),
                             line->starts().begin() + static_cast<std::ptrdiff_t>(exact),
                             fresh.begin()))
          << trace;
      ASSERT_LT(line->starts().back(), std::max<std::int64_t>(units(text), 1)) << trace;
      if (!line->pending()) {
        ASSERT_EQ(line->starts(), fresh) << trace;
      }
    }
    expectRowsOf(*line, text, columns, tab, "round " + std::to_string(round));
  }
}

// An insertion into a line read only where the walk goes: the rows are
// those the same edit gives with the whole text at hand (or, where a tab
// may lie past what was read, exact as far as they say and the same once the
// rest is walked), and the text read starts at a row before the edit and,
// for an edit with a reach in a long line, holds a small part of it.
TEST(WrappedLine, AnInsertionReadOnlyAroundItMatchesOneWithTheWholeText) {
  std::mt19937 random(1215);
  for (int round = 0; round < 60; ++round) {
    const std::string text = round % 3 == 0   ? kUnbroken.substr(0, 20'000 + random() % 30'000)
                             : round % 3 == 1 ? randomText(random, 4'000 + random() % 4'000)
                                              : randomText(random, 50 + random() % 400);
    const std::int64_t columns = 4 + static_cast<std::int64_t>(random() % 80);
    const int tab = 1 + static_cast<int>(random() % 8);
    const auto line = WrappedLine::measure(text, columns, tab);
    const std::size_t a = boundary(text, random() % (text.size() + 1));
    const std::string inserted = randomText(random, 1 + random() % 5);
    const std::string after = text.substr(0, a) + inserted + text.substr(a);
    const std::int64_t from = units(std::string_view(text).substr(0, a));
    const std::int64_t end = from + units(inserted);
    // Rows to walk past the edit's: some more than the first window holds.
    const std::int64_t row = std::upper_bound(line->starts().begin(), line->starts().end(), from) -
                             line->starts().begin() - 1;
    const std::int64_t beyond = static_cast<std::int64_t>(random() % 700);
    const WrappedLine::Reach reach{.through = row + beyond,
                                   .ahead = 1 + static_cast<std::int64_t>(random() % 40),
                                   .catchUp = WrappedLine::kUnbounded};
    std::int64_t firstUnit = units(after);
    std::size_t bytesRead = 0;
    const WrappedLine::Reader read = [&](std::int64_t unit, std::int64_t count) {
      firstUnit = std::min(firstUnit, unit);
      const std::size_t b = utf8Offset(after, unit);
      const std::size_t e = b + utf8Offset(std::string_view(after).substr(b), count);
      bytesRead += e - b;
      return after.substr(b, e - b);
    };
    WrappedLine edited =
        line->edited(static_cast<std::int64_t>(after.size()), read, from, from, end, reach);
    const std::string trace = "round " + std::to_string(round);
    const WrappedLine whole =
        WrappedLine::joined(after, &*line, from, &*line, from, end, columns, tab, reach);
    if (after.find('\t') == std::string::npos) {
      EXPECT_EQ(edited, whole) << trace;
    }
    EXPECT_LE(firstUnit, from) << trace;
    EXPECT_TRUE(std::binary_search(line->starts().begin(), line->starts().end(), firstUnit))
        << trace;
    if (round % 3 == 0 && beyond < 100) {
      EXPECT_LT(bytesRead, after.size() / 3) << trace;
    }
    expectRowsOf(edited, after, columns, tab, trace);
  }
}

// Rows measured for a text that was edited meanwhile are brought to the
// text now around what changed, however far apart the edits lie.
TEST(WrappedLine, RowsOfAnEarlierTextAreRebasedOntoTheTextNow) {
  const std::string before = kUnbroken;
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"typed at the start", "xy" + before},
      {"typed at the end", before + "xy"},
      {"start and end", "x" + before.substr(3) + "yz"},
      {"middle", before.substr(0, 30'000) + "中文" + before.substr(30'010)},
      {"unchanged", before},
  };
  for (const auto& [what, after] : cases) {
    auto line = WrappedLine::measure(before, 64, 4);
    ASSERT_TRUE(
        line->rebase(before, units(before), after, units(after), {.through = 0, .ahead = 5}))
        << what;
    if (what != "start and end") {
      EXPECT_LE(line->walked(), 10 * 64) << what;
    }
    expectRowsOf(*line, after, 64, 4, what);
  }
  // Edits too far apart for the reach: the rows between them are unknown.
  auto line = WrappedLine::measure(before, 64, 4);
  const WrappedLine copy = *line;
  const std::string after = "x" + before.substr(3) + "yz";
  EXPECT_FALSE(line->rebase(before, units(before), after, units(after),
                            {.through = 0, .ahead = 5, .catchUp = 10'000}));
  EXPECT_EQ(*line, copy);
}

TEST(WrappedLine, MeasureStopsWhenAsked) {
  EXPECT_FALSE(WrappedLine::measure(jsonLine(200'000), 20, 4, [] { return true; }));
  EXPECT_EQ(WrappedLine::measure("short", 20, 4)->rowCount(), 1);
}

}  // namespace
}  // namespace tarvel::models
