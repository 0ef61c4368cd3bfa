// Slider post-processing: where movable hunks end up, with and without the
// indent heuristic, and the indentation measure it rests on.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "engine/linediff/src/indent.h"
#include "engine/linediff/tests/support.h"
#include "linediff/diff.h"
#include "linediff/intern.h"
#include "linediff/postprocess.h"

namespace linediff {
namespace {

using testing::F;
using testing::IsValidDiff;

// Interns lines and keeps their texts for the heuristic.
struct Lines {
  InternedInput<std::string> in;
  Lines(const std::vector<std::string>& before, const std::vector<std::string>& after) {
    in.reserve(before.size(), after.size());
    for (const auto& l : before) in.before.push_back(in.interner.intern(l));
    for (const auto& l : after) in.after.push_back(in.interner.intern(l));
  }
  IndentHeuristic heuristic() {
    return IndentHeuristic([this](Token t) { return std::string_view(in.interner[t]); });
  }
};

std::vector<std::uint8_t> Flags(const char* s) {
  std::vector<std::uint8_t> v;
  for (; *s; ++s) v.push_back(*s == '1');
  return v;
}

struct SliderCase {
  const char* name;
  std::vector<std::string> before, after;
  const char* removed_in;  // flags handed to the post-processor ("" = compute with histogram)
  const char* added_in;
  bool indent;             // use the indent heuristic
  const char* removed_out;
  const char* added_out;
};

TEST(Postprocessor, SliderTable) {
  const std::vector<std::string> blocks_before = {"{", "  x", "}", "{", "  z", "}"};
  const std::vector<std::string> blocks_after = {"{", "  x", "}", "{", "  y", "}", "{", "  z", "}"};
  const SliderCase cases[] = {
      // b, a inserted after the a of "a c": readable as "b a" after the first
      // line or "a b" before it. Without a heuristic it stays lowest.
      {"slider without heuristic stays lowest", {"a", "c"}, {"a", "b", "a", "c"}, "", "", false,
       "00", "0110"},
      {"slider with heuristic, flat text", {"a", "c"}, {"a", "b", "a", "c"}, "", "", true, "00",
       "0110"},
      // An inserted block of braces: lowest is "  y } {", the heuristic
      // picks the whole "{   y }" block.
      {"block without heuristic", blocks_before, blocks_after, "", "", false, "000000",
       "000011100"},
      {"block with indent heuristic", blocks_before, blocks_after, "", "", true, "000000",
       "000111000"},
      // An insertion that can slide onto a removal on the other side is lined
      // up with it, so the two read as one modification.
      {"insertion moves onto removal", {"X", "a", "c"}, {"a", "b", "a", "c"}, "100", "0110",
       false, "100", "1100"},
      {"insertion moves onto removal, heuristic on", {"X", "a", "c"}, {"a", "b", "a", "c"}, "100",
       "0110", true, "100", "1100"},
      // Two insertions that touch after sliding down become one hunk.
      {"touching insertions merge", {"X", "c"}, {"X", "X", "Y", "c"}, "00", "1010", false, "00",
       "0110"},
      // Nothing can move: flags stay as they are.
      {"unmovable hunks keep their place", {"a", "b", "c", "d"}, {"a", "X", "c", "Y"}, "0101",
       "0101", true, "0101", "0101"},
  };
  for (const SliderCase& c : cases) {
    SCOPED_TRACE(c.name);
    Lines lines(c.before, c.after);
    Diff d;
    if (*c.added_in || *c.removed_in) {
      d.removed = Flags(c.removed_in);
      d.added = Flags(c.added_in);
    } else {
      d.compute_with(DiffAlgorithm::histogram, lines.in.before, lines.in.after, lines.in.token_count());
    }
    IndentHeuristic h = lines.heuristic();
    postprocess(d, lines.in.before, lines.in.after, c.indent ? &h : nullptr);
    EXPECT_TRUE(IsValidDiff(lines.in.before, lines.in.after, d));
    EXPECT_EQ(F(d.removed), c.removed_out);
    EXPECT_EQ(F(d.added), c.added_out);
  }
}

TEST(Postprocessor, KeepsDiffValidAndIsStableOnRandomInputs) {
  std::mt19937 rng(99);
  const std::vector<std::string> pool = {"", "{", "}", "  x", "  y", "\tz", "    deep", "a", "b"};
  for (int round = 0; round < 300; ++round) {
    std::vector<std::string> before, after;
    for (std::size_t i = rng() % 40; i > 0; --i) before.push_back(pool[rng() % pool.size()]);
    for (std::size_t i = rng() % 40; i > 0; --i) after.push_back(pool[rng() % pool.size()]);
    Lines lines(before, after);
    for (const bool indent : {false, true}) {
      SCOPED_TRACE(::testing::Message() << "round " << round << " indent " << indent);
      Diff d = Diff::compute(DiffAlgorithm::histogram, lines.in.before, lines.in.after,
                             lines.in.token_count());
      const auto removed = d.count_removed();
      const auto added = d.count_added();
      IndentHeuristic h = lines.heuristic();
      postprocess(d, lines.in.before, lines.in.after, indent ? &h : nullptr);
      ASSERT_TRUE(IsValidDiff(lines.in.before, lines.in.after, d));
      EXPECT_EQ(d.count_removed(), removed);
      EXPECT_EQ(d.count_added(), added);
      // Post-processing its own output changes nothing.
      Diff again = d;
      postprocess(again, lines.in.before, lines.in.after, indent ? &h : nullptr);
      EXPECT_EQ(again.removed, d.removed);
      EXPECT_EQ(again.added, d.added);
    }
  }
}

TEST(Indent, LineIndentation) {
  struct Row {
    std::string text;
    std::uint8_t want;
  };
  const Row rows[] = {
      {"", detail::kBlank},
      {"   ", detail::kBlank},
      {" \t \t", detail::kBlank},
      {"\r\n", detail::kBlank},
      {"x", 0},
      {"    x", 4},
      {"\tx", 8},
      {"  \tx", 8},
      {" \t x", 9},
      {"\n  x", 2},      // line feed, form feed and carriage return add nothing
      {"\f\r x", 1},
      {"\vx", 0},        // any other byte ends the scan
      {std::string(300, ' ') + "x", 200},
      // The scan stops at 200 before it can see that the line is blank.
      {std::string(30, '\t'), 200},
      {std::string(30, '\t') + "x", 200},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(detail::line_indent(r.text), r.want) << '"' << r.text.substr(0, 20) << '"';
  }
}

TEST(Indent, MeasuresAroundASplit) {
  // 0 "a", 1 "", 2 "  b", 3 "", 4 ""
  Lines lines({}, {"a", "", "  b", "", ""});
  IndentHeuristic h = lines.heuristic();
  const auto& t = lines.in.after;
  struct Row {
    std::uint32_t split;
    detail::Indents want;
  };
  using detail::kBlank;
  const Row rows[] = {
      // start of file: pre_blank is the number of lines above (0)
      {0, {0, kBlank, 2, 0, 1}},
      {1, {kBlank, 0, 2, 0, 0}},
      {2, {2, 0, kBlank, 1, 2}},  // below: only blank lines to the end: post_blank = split
      {3, {kBlank, 2, kBlank, 0, 3}},
      {4, {kBlank, 2, kBlank, 1, 4}},  // split line is last: post_blank = split
      {5, {kBlank, 2, kBlank, 2, 0}},  // split at the end: post_blank 0
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.split);
    const detail::Indents m = detail::Indents::at_token(t, r.split, h);
    EXPECT_EQ(m.indent, r.want.indent);
    EXPECT_EQ(m.pre_indent, r.want.pre_indent);
    EXPECT_EQ(m.post_indent, r.want.post_indent);
    EXPECT_EQ(m.pre_blank, r.want.pre_blank);
    EXPECT_EQ(m.post_blank, r.want.post_blank);
  }
}

TEST(Indent, TwentyBlankLinesCapTheLookAround) {
  std::vector<std::string> after = {"x"};
  for (int i = 0; i < 25; ++i) after.push_back("");
  after.push_back("    y");
  Lines lines({}, after);
  IndentHeuristic h = lines.heuristic();
  const auto up = detail::Indents::at_token(lines.in.after, 26, h);  // "    y", 25 blanks above
  EXPECT_EQ(up.pre_blank, 20u);
  EXPECT_EQ(up.pre_indent, 0);
  const auto down = detail::Indents::at_token(lines.in.after, 0, h);  // "x", 25 blanks below
  EXPECT_EQ(down.post_blank, 20u);
  EXPECT_EQ(down.post_indent, 0);
}

TEST(Indent, Scores) {
  using detail::kBlank;
  struct Row {
    const char* name;
    detail::Indents m;
    std::int32_t indent, penalty;
  };
  const Row rows[] = {
      {"plain line, same indent", {4, 4, 4, 0, 0}, 4, 0},
      {"start of file", {0, kBlank, 0, 0, 0}, 0, 1},
      {"end of file", {kBlank, 0, kBlank, 0, 0}, -1, 21 + 6 - 30},
      {"indent, no blanks", {8, 4, 8, 0, 0}, 8, -4},
      {"indent after a blank", {8, 4, 8, 1, 0}, 8, -30 + 10},
      {"outdent, next line deeper", {0, 4, 4, 0, 0}, 0, 24},
      {"dedent, next line not deeper", {0, 4, 0, 0, 0}, 0, 23},
      // A blank line below compares as deeper (raw 255), so this is an
      // outdent, not a dedent.
      {"outdent against a blank line below", {0, 4, kBlank, 0, 3}, 0, 24},
      {"blank split line takes the indent below", {kBlank, 4, 8, 0, 1}, 8, 6 * 2 - 30 * 2 + 10},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const auto s = detail::Indents::score(r.m);
    EXPECT_EQ(s.effective_indent, r.indent);
    EXPECT_EQ(s.penalty, r.penalty);
  }
}

}  // namespace
}  // namespace linediff
