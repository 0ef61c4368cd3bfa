#include "app/models/merge/syntax_highlight_state.h"

#include <gtest/gtest.h>

#include <functional>

#include "app/models/merge/tests/merge_printers.h"

namespace tarvel::models {
namespace {

using Tokens = std::vector<SyntaxToken>;

struct Packed {
  api::Bytes lineStarts;
  api::Bytes tokens;
};

// Line L gets runs (L, 1, L % 16) and (L + 10 + shift, 2, 1), so every
// line's runs name the line they were computed for (and the data, by
// `shift`).
Packed twoRunsPerLine(std::uint32_t lines, std::uint32_t shift = 0) {
  std::vector<std::uint8_t> starts;
  std::vector<std::uint8_t> tokens;
  for (std::uint32_t line = 0; line < lines; ++line) {
    api::put_u32(starts, line * 2);
    api::put_u32(tokens, line);
    api::put_u32(tokens, (1u << 4) | (line % 16));
    api::put_u32(tokens, line + 10 + shift);
    api::put_u32(tokens, (2u << 4) | 1u);
  }
  api::put_u32(starts, lines * 2);
  return {api::Bytes(std::move(starts)), api::Bytes(std::move(tokens))};
}

Tokens runsOf(std::int64_t line, std::int64_t shift = 0) {
  return {{line, 1, static_cast<std::uint8_t>(line % 16)}, {line + 10 + shift, 2, 1}};
}

bool install(SyntaxHighlightState& state, std::uint64_t version, std::uint32_t lines = 20,
             std::uint32_t shift = 0) {
  auto packed = twoRunsPerLine(lines, shift);
  return state.install(version, std::move(packed.lineStarts), std::move(packed.tokens));
}

TEST(SyntaxHighlightStateTest, NewStateHasNoRuns) {
  SyntaxHighlightState state;
  EXPECT_EQ(state.version(), 0u);
  EXPECT_FALSE(state.hasSnapshot());
  EXPECT_FALSE(state.isCurrent());
  EXPECT_EQ(state.tokens(0), Tokens{});
  EXPECT_EQ(state.tokens(100), Tokens{});
}

TEST(SyntaxHighlightStateTest, DecodesRunsOfCurrentData) {
  SyntaxHighlightState state;
  ASSERT_TRUE(install(state, 0));
  EXPECT_TRUE(state.isCurrent());
  EXPECT_EQ(state.tokens(3), runsOf(3));
  EXPECT_EQ(state.tokens(19), runsOf(19));
  EXPECT_EQ(state.tokens(20), Tokens{}) << "at the closing entry";
  EXPECT_EQ(state.tokens(-1), Tokens{});

  // A word 1 of 0x53 is length 5, kind 3; a line whose entries are equal
  // has no runs; entries past the token buffer give nothing.
  std::vector<std::uint8_t> starts;
  for (const std::uint32_t s : {0u, 1u, 1u, 5u}) api::put_u32(starts, s);
  std::vector<std::uint8_t> tokens;
  api::put_u32(tokens, 7);
  api::put_u32(tokens, 0x53);
  SyntaxHighlightState packed;
  ASSERT_TRUE(packed.install(0, api::Bytes(std::move(starts)), api::Bytes(std::move(tokens))));
  EXPECT_EQ(packed.tokens(0), (Tokens{{7, 5, 3}}));
  EXPECT_EQ(packed.tokens(1), Tokens{});
  EXPECT_EQ(packed.tokens(2), Tokens{});
  EXPECT_EQ(packed.tokens(3), Tokens{});
}

TEST(SyntaxHighlightStateTest, LinesMapBackThroughPendingEdits) {
  SyntaxHighlightState state;
  ASSERT_TRUE(install(state, 0));
  // Two lines inserted at line 10 (line 10 replaced by three).
  state.noteEdit(10, 1, 3);
  EXPECT_FALSE(state.isCurrent());
  EXPECT_EQ(state.tokens(9), runsOf(9));
  for (const std::int64_t line : {10, 11, 12}) EXPECT_EQ(state.tokens(line), Tokens{}) << line;
  EXPECT_EQ(state.tokens(13), runsOf(11));
  // Typing inside line 5 keeps its old runs.
  state.noteEdit(5, 1, 1);
  EXPECT_EQ(state.tokens(5), runsOf(5));
  EXPECT_EQ(state.tokens(13), runsOf(11));
  // Deleting lines 0 and 1: everything after moves up, newest edit first.
  state.noteEdit(0, 2, 0);
  EXPECT_EQ(state.tokens(0), runsOf(2));
  EXPECT_EQ(state.tokens(11), runsOf(11));
  EXPECT_EQ(state.version(), 3u);
}

TEST(SyntaxHighlightStateTest, InstallRefusesStaleData) {
  SyntaxHighlightState state;
  for (int i = 0; i < 5; ++i) state.noteEdit(0, 1, 2);
  ASSERT_TRUE(install(state, 5));
  EXPECT_TRUE(state.isCurrent());
  EXPECT_FALSE(install(state, 3)) << "older than the installed data";
  EXPECT_EQ(state.snapshot()->version, 5u);
  EXPECT_FALSE(install(state, 6)) << "newer than the text: from before a reset";

  // Installing drops the edits the data already includes.
  state.noteEdit(0, 1, 2);
  state.noteEdit(0, 1, 2);
  ASSERT_TRUE(install(state, 6));
  ASSERT_EQ(state.edits().size(), 1u);
  EXPECT_EQ(state.edits().front().version, 7u);

  state.invalidate();
  EXPECT_FALSE(state.hasSnapshot());
  EXPECT_TRUE(state.edits().empty());
  EXPECT_FALSE(install(state, 6)) << "earlier than the invalidation";
  EXPECT_TRUE(install(state, 7));
  EXPECT_TRUE(state.isCurrent());

  state.reset();
  EXPECT_EQ(state.version(), 0u);
  EXPECT_FALSE(state.hasSnapshot());
  EXPECT_FALSE(install(state, 7));
  EXPECT_TRUE(install(state, 0));
}

TEST(SyntaxHighlightStateTest, EditListIsCappedAndOverflowDropsUnmappableData) {
  SyntaxHighlightState state;
  ASSERT_TRUE(install(state, 0));
  for (std::size_t i = 0; i < SyntaxHighlightState::kMaxEdits; ++i) state.noteEdit(0, 0, 1);
  EXPECT_TRUE(state.hasSnapshot()) << "4096 edits can still be mapped";
  EXPECT_EQ(state.tokens(4096), runsOf(0));
  state.noteEdit(0, 0, 1);
  EXPECT_EQ(state.edits().size(), SyntaxHighlightState::kMaxEdits);
  EXPECT_FALSE(state.hasSnapshot());
  EXPECT_EQ(state.floor(), 1u) << "the version the first of those edits produced";
  EXPECT_FALSE(install(state, 0));
  EXPECT_TRUE(install(state, 1));
  EXPECT_EQ(state.edits().size(), SyntaxHighlightState::kMaxEdits);
  EXPECT_TRUE(install(state, 2));
  EXPECT_EQ(state.edits().size(), SyntaxHighlightState::kMaxEdits - 1);
}

// A pane asks for a line's runs at every paint: while the same data is
// installed, the line is handed the same runs, not a new copy of them, also
// across edits that leave the line mapped to the same data.
TEST(SyntaxHighlightStateTest, ALineIsHandedTheSameRunsWhileItsDataStays) {
  SyntaxHighlightState state;
  ASSERT_TRUE(install(state, 0));
  const SyntaxRuns first = state.tokens(3);
  ASSERT_EQ(first, runsOf(3));
  EXPECT_TRUE(state.tokens(3).sameAs(first));
  state.noteEdit(3, 1, 1);  // the line itself, in place: keeps its runs
  EXPECT_TRUE(state.tokens(3).sameAs(first));
  state.noteEdit(0, 0, 2);  // two lines above it
  EXPECT_TRUE(state.tokens(5).sameAs(first));
  const SyntaxHighlightState copy = state;
  EXPECT_TRUE(copy.tokens(5).sameAs(first));

  // More lines than the state keeps decoded: every one still gets its own
  // runs.
  SyntaxHighlightState many;
  const auto lines = static_cast<std::uint32_t>(3 * SyntaxHighlightState::kDecodedLines);
  ASSERT_TRUE(install(many, 0, lines));
  for (std::int64_t round = 0; round < 2; ++round) {
    for (std::int64_t line = 0; line < lines; line += 7) {
      ASSERT_EQ(many.tokens(line), runsOf(line)) << line;
    }
  }
}

// What replaces or drops the data replaces the runs handed out: a line never
// keeps runs of data that is gone.
TEST(SyntaxHighlightStateTest, OtherDataGivesALineOtherRuns) {
  struct Case {
    const char* name;
    std::function<void(SyntaxHighlightState&)> change;
    Tokens expected;  // line 3's runs afterwards
  };
  const Case cases[] = {
      {"newer data", [](SyntaxHighlightState& s) { install(s, 0, 20, 5); }, runsOf(3, 5)},
      {"data after an edit",
       [](SyntaxHighlightState& s) {
         s.noteEdit(3, 1, 1);
         install(s, 1, 20, 7);
       },
       runsOf(3, 7)},
      {"dropped", [](SyntaxHighlightState& s) { s.invalidate(); }, Tokens{}},
      {"dropped and installed again",
       [](SyntaxHighlightState& s) {
         s.invalidate();
         install(s, 0, 20, 9);
       },
       runsOf(3, 9)},
      {"past the remembered edits, then new data",
       [](SyntaxHighlightState& s) {
         for (std::size_t i = 0; i <= SyntaxHighlightState::kMaxEdits; ++i) s.noteEdit(19, 1, 1);
         ASSERT_FALSE(s.hasSnapshot());
         install(s, s.version(), 20, 11);
       },
       runsOf(3, 11)},
      {"reset", [](SyntaxHighlightState& s) { s.reset(); }, Tokens{}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SyntaxHighlightState state;
    ASSERT_TRUE(install(state, 0));
    const SyntaxRuns before = state.tokens(3);
    ASSERT_EQ(before, runsOf(3));
    c.change(state);
    EXPECT_EQ(state.tokens(3), c.expected);
    EXPECT_EQ(before, runsOf(3)) << "runs handed out never change";
  }
}

}  // namespace
}  // namespace tarvel::models
