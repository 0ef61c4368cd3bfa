#include "app/models/text/wrapped_line.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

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

TEST(WrappedLine, MeasureStopsWhenAsked) {
  EXPECT_FALSE(WrappedLine::measure(jsonLine(200'000), 20, 4, [] { return true; }));
  EXPECT_EQ(WrappedLine::measure("short", 20, 4)->rowCount(), 1);
}

}  // namespace
}  // namespace tarvel::models
