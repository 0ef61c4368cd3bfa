/*
 * Drives the diff block builder by hand and compares the blocks it emits with expected tables. A
 * fixture derives keys, and on request lists of kept lines, from two short texts and a set of
 * rules. The test then feeds hunks, equal runs or gaps in line order and takes the blocks at the
 * end. Ranges are given as a zero-based start and a length. When a hunk reports a slide, the test
 * moves the position on by that much before it feeds the remaining equal lines.
 */
#include "engine/text/internal/diff_builder.h"

#include <vector>

#include <gtest/gtest.h>

#include "engine/text/internal/diff_keys.h"

namespace tarvel_core::text::diff {
namespace {

using align::Row;
using Lines = std::vector<std::string_view>;

struct Shape {
  BlockKind kind;
  std::uint32_t ls, ll, rs, rl;
  bool important;
  // Just the number of rows is compared, so a wrong pairing with the right count would pass here.
  std::size_t rows;
  friend bool operator==(const Shape&, const Shape&) = default;
};

void PrintTo(const Shape& s, std::ostream* os) {
  *os << "{kind " << static_cast<int>(s.kind) << " L" << s.ls << "+" << s.ll << " R" << s.rs << "+"
      << s.rl << (s.important ? " important" : "") << " rows " << s.rows << "}";
}

constexpr BlockKind kSame = BlockKind::same;
constexpr BlockKind kUnimp = BlockKind::unimportant;
constexpr BlockKind kChanged = BlockKind::changed;
constexpr BlockKind kLeft = BlockKind::leftOnly;

// A builder over two sides with the keys and kept lists the driver would
// give it under `rules`.
struct Fixture {
  // The builder is made last because it needs the finished keys. It receives pointers to the kept
  // lists, so these are members that live beside it; a copied or moved Fixture would leave its
  // builder pointing into the old one.
  Fixture(Lines l, Lines r, const TextRules& rules, bool with_kept = false)
      : left(std::move(l)), right(std::move(r)), normalizer(*Normalizer::create(rules)) {
    raw = normalizer.is_exact();
    lk = normalized_keys(left, {}, false, {}, normalizer, raw);
    rk = normalized_keys(right, {}, false, {}, normalizer, raw);
    if (with_kept) {
      const auto all = [](std::size_t n) {
        std::vector<std::uint32_t> v(n);
        for (std::uint32_t i = 0; i < n; ++i) v[i] = i;
        return v;
      };
      // Where kept gives no value, the list names every line, so three lines become {0, 1, 2}.
      left_kept = kept(left, {}, normalizer).value_or(all(left.size()));
      right_kept = kept(right, {}, normalizer).value_or(all(right.size()));
    }
    builder.emplace(Builder::Side{left, lk.keys, with_kept ? &left_kept : nullptr, {}},
                    Builder::Side{right, rk.keys, with_kept ? &right_kept : nullptr, {}},
                    std::nullopt, normalizer, raw);
  }

  std::vector<Shape> take() {
    std::vector<Shape> out;
    // This consumes the builder, so a test calls it once, after its last step.
    for (const DiffBlock& b : std::move(*builder).take()) {
      out.push_back({b.kind, b.leftStart, b.leftLen, b.rightStart, b.rightLen, b.important, b.rows.size()});
    }
    return out;
  }

  Lines left;
  Lines right;
  Normalizer normalizer;
  bool raw = false;
  SideKeys lk;
  SideKeys rk;
  std::vector<std::uint32_t> left_kept;
  std::vector<std::uint32_t> right_kept;
  std::optional<Builder> builder;
};

TEST(Builder, EqualRunsSplitIntoSameAndUnimportant) {
  TextRules rules;
  rules.ignoreCase = true;
  Fixture f({"a", "B", "C", "d"}, {"a", "b", "c", "d"}, rules);
  // All four keys agree, but "B" and "C" differ from the right side in their bytes, so the run
  // breaks into 1 + 2 + 1 lines.
  f.builder->equal_run(0, 0, 4);
  EXPECT_EQ(f.take(), (std::vector<Shape>{{kSame, 0, 1, 0, 1, false, 0},
                                          {kUnimp, 1, 2, 1, 2, false, 0},
                                          {kSame, 3, 1, 3, 1, false, 0}}));
}

TEST(Builder, HunkRowsAreClassifiedAndCut) {
  TextRules rules;
  rules.ignoreCase = true;
  rules.ignoreBlankLines = true;
  Fixture f({"Abc", "x", ""}, {"abc", "y"}, rules);
  // The first row differs in case alone and becomes unimportant, the second is a real change, and
  // the unpaired blank line is one-sided but not important.
  EXPECT_EQ(f.builder->hunk(0, 3, 0, 2, 0, std::vector<Row>{Row::pair(0, 0), Row::pair(1, 1), Row::left_only(2)}),
            0u);
  EXPECT_EQ(f.take(), (std::vector<Shape>{{kUnimp, 0, 1, 0, 1, false, 0},
                                          {kChanged, 1, 1, 1, 1, true, 1},
                                          {kLeft, 2, 1, 2, 0, false, 0}}));
}

TEST(Builder, OneSidedHunkSplitsByIgnorability) {
  TextRules rules;
  rules.ignoreBlankLines = true;
  Fixture f({"", "x", ""}, {}, rules);
  // There is nothing to pair on the right, so no rows are passed. Blank lines and "x" differ in
  // importance, which splits one hunk into three blocks.
  f.builder->hunk(0, 3, 0, 0, 0, std::nullopt);
  EXPECT_EQ(f.take(), (std::vector<Shape>{{kLeft, 0, 1, 0, 0, false, 0},
                                          {kLeft, 1, 1, 0, 0, true, 0},
                                          {kLeft, 2, 1, 0, 0, false, 0}}));
}

TEST(Builder, DroppedLinesPairWhileTheirKeysAgree) {
  TextRules rules;
  rules.ignoreBlankLines = true;
  Fixture f({"", "  ", "a"}, {"", "a"}, rules, true);
  f.builder->gap(2, 1);
  f.builder->equal(0, 0, 1);
  EXPECT_EQ(f.take(), (std::vector<Shape>{{kSame, 0, 1, 0, 1, false, 0},
                                          {kLeft, 1, 1, 1, 0, false, 0},
                                          {kSame, 2, 1, 1, 1, false, 0}}));
}

TEST(Builder, TrailingRunSlidesOverEqualLines) {
  const Lines l = {"A", "B1", "C", "D", "C", "D", "E"};
  const Lines r = {"A", "B2", "C", "D", "E"};
  const std::vector<Row> rows = {Row::pair(0, 0), Row::left_only(1), Row::left_only(2)};
  {
    Fixture f(l, r, {});
    f.builder->equal_run(0, 0, 1);
    // Rows count from the start of the hunk. The left-only "C", "D" is followed by three equal
    // lines and can move down over two of them; the third is "E", which does not match "C". Those
    // two lines are already emitted as equal, so the position goes from 4, 2 to 6, 4 and one equal
    // line remains.
    EXPECT_EQ(f.builder->hunk(1, 3, 1, 1, 3, rows), 2u);
    f.builder->set_pos(6, 4);
    f.builder->equal_run(6, 4, 1);
    EXPECT_EQ(f.take(), (std::vector<Shape>{{kSame, 0, 1, 0, 1, false, 0},
                                            {kChanged, 1, 1, 1, 1, true, 1},
                                            {kSame, 2, 2, 2, 2, false, 0},
                                            {kLeft, 4, 2, 4, 0, true, 0},
                                            {kSame, 6, 1, 4, 1, false, 0}}));
  }
  {
    // No look-ahead, no slide.
    Fixture f(l, r, {});
    EXPECT_EQ(f.builder->hunk(1, 3, 1, 1, 0, rows), 0u);
    // Pair and one-sided changed rows form one changed block.
    EXPECT_EQ(f.take(), (std::vector<Shape>{{kChanged, 1, 3, 1, 1, true, 3}}));
  }
}

TEST(Builder, SlidePicksTheBestScoredPlaceNotTheLast) {
  // The run ("", "x") may stand after B1, one line lower or two; the middle
  // place has a blank line on each side of both splits and scores best.
  Fixture f({"B1", "", "x", "", "x", "E"}, {"B2", "", "x", "E"}, {});
  EXPECT_EQ(f.builder->hunk(0, 3, 0, 1, 2, std::vector<Row>{Row::pair(0, 0), Row::left_only(1),
                                                             Row::left_only(2)}),
            1u);
  f.builder->set_pos(4, 2);
  f.builder->equal_run(4, 2, 2);
  EXPECT_EQ(f.take(), (std::vector<Shape>{{kChanged, 0, 1, 0, 1, true, 1},
                                          {kSame, 1, 1, 1, 1, false, 0},
                                          {kLeft, 2, 2, 2, 0, true, 0},
                                          {kSame, 4, 2, 2, 2, false, 0}}));
}

TEST(Builder, ChangedBlocksAreNeverMerged) {
  Fixture f({"a", "b"}, {"x", "y"}, {});
  // Two touching hunks of one line each must stay two blocks, not become one of length 2. Without
  // given rows, each still gets one pair.
  f.builder->hunk(0, 1, 0, 1, 0, std::nullopt);
  f.builder->hunk(1, 1, 1, 1, 0, std::nullopt);
  f.builder->push(kSame, 2, 0, 2, 0, false);  // empty: nothing added
  EXPECT_EQ(f.take(), (std::vector<Shape>{{kChanged, 0, 1, 0, 1, true, 1},
                                          {kChanged, 1, 1, 1, 1, true, 1}}));
}

}  // namespace
}  // namespace tarvel_core::text::diff
