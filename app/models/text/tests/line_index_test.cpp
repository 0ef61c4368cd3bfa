/*
 * Tests two parts of text editing: the index of line starts and the count that tells whether a
 * text differs from its saved state. The index is built from UTF-8 or UTF-16 text, and replacing a
 * range must leave it equal to one built afresh. The change count moves along the undo history and
 * compares its place with the saved one, which is lost once an edit discards the branch that held
 * it.
 */
#include "app/models/text/line_index.h"

#include <gtest/gtest.h>

#include <random>

#include "app/models/text/change_count.h"

namespace tarvel::models {
namespace {

TEST(LineIndex, Build) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::int64_t> starts;
  };
  // Starts are offsets in UTF-16 units even for UTF-8 input. The three bytes of U+2028 count as
  // one unit, so "b" starts at 2; the four bytes of the astral character count as two, so the line
  // after its break starts at 3.
  const std::vector<Case> cases = {
      {"lf and crlf", "a\nb\r\nc", {0, 2, 5}},
      {"lone cr", "a\rb", {0}},
      {"line separator", "a\xE2\x80\xA8" "b", {0, 2}},
      {"paragraph separator", "\xE2\x80\xA9", {0, 1}},
      {"empty", "", {0}},
      {"ends with a break", "ab\n", {0, 3}},
      {"astral before a break", "\xF0\x9F\x98\x80\n", {0, 3}},
      {"invalid byte counts one unit", "\xFF\nx", {0, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(LineIndex(std::string_view(c.text)).starts(), c.starts);
  }
  EXPECT_EQ(LineIndex(std::u16string_view(u"a\nb\r\nc\u2029")).starts(), (std::vector<std::int64_t>{0, 2, 5, 7}));
}

TEST(LineIndex, Lookups) {
  const LineIndex index(std::string_view("a\nb\r\nc"));
  EXPECT_EQ(index.lineCount(), 3);
  EXPECT_EQ(index.lineContaining(2), 1);
  EXPECT_EQ(index.lineContaining(4), 1);
  EXPECT_EQ(index.lineContaining(5), 2);
  EXPECT_EQ(index.lineContaining(99), 2);
  EXPECT_EQ(index.lineContaining(-1), 0);
  EXPECT_EQ(index.startOfLine(1), 2);
  EXPECT_EQ(index.startOfLine(-4), 0);
  EXPECT_EQ(index.startOfLine(9), 5);
}

TEST(LineIndex, ReplaceWorkedExample) {
  LineIndex index(std::u16string_view(u"a\nb\r\nc"));
  // Units 1 and 2, "\nb", give way to four units. The start at 2 goes with its break, the new
  // breaks add 3 and 5, and the old start 5 moves by 4 - 2 to 7.
  index.replace({1, 3}, u"x\ny\n");
  EXPECT_EQ(index.starts(), (std::vector<std::int64_t>{0, 3, 5, 7}));
  EXPECT_EQ(index, LineIndex(std::u16string_view(u"ax\ny\n\r\nc")));
}

TEST(LineIndex, RandomReplacementsMatchAFreshBuild) {
  std::mt19937 rng(7);
  // Mostly breaks, so that random cuts can part a "\r" from its "\n" or bring the two together,
  // which changes starts at the edges of the replaced range.
  const std::u16string alphabet = u"ab\n\r\u2028\u2029 ";
  auto pick = [&](std::size_t hi) { return std::uniform_int_distribution<std::size_t>(0, hi)(rng); };
  auto piece = [&](std::size_t maxLength) {
    std::u16string s(pick(maxLength), u'a');
    for (char16_t& c : s) c = alphabet[pick(alphabet.size() - 1)];
    return s;
  };
  std::u16string text = piece(40);
  LineIndex index{std::u16string_view(text)};
  for (int step = 0; step < 400; ++step) {
    const std::size_t a = pick(text.size());
    const std::size_t b = a + pick(text.size() - a);
    const std::u16string units = piece(8);
    index.replace({static_cast<std::int64_t>(a), static_cast<std::int64_t>(b)}, units);
    text.replace(a, b - a, units);
    ASSERT_EQ(index, LineIndex(std::u16string_view(text))) << "step " << step;
  }
}

// Takes the count by value and returns it, so a test that goes on from an earlier state has to
// assign the result.
ChangeCount run(std::initializer_list<ChangeCount::Kind> steps, ChangeCount c = {}) {
  for (const ChangeCount::Kind k : steps) c.record(k);
  return c;
}

constexpr auto E = ChangeCount::Kind::edit;
constexpr auto U = ChangeCount::Kind::undo;
constexpr auto R = ChangeCount::Kind::redo;

TEST(ChangeCount, History) {
  // The count goes 1, 2, 1, 0 and then 1. The last edit is made at 0 with two undone steps above
  // it, so 0 is noted as the place of the cut and the top falls from 2 to 1.
  const ChangeCount c = run({E, E, U, U, E});
  EXPECT_EQ(c.truncatedAt(), std::vector<std::int64_t>{0});
  EXPECT_EQ(c.top(), 1);
  EXPECT_EQ(c.count(), 1);
  EXPECT_TRUE(c.isDirty());
  EXPECT_FALSE(ChangeCount().isDirty());
  EXPECT_FALSE(run({E, U}).isDirty());
}

TEST(ChangeCount, SaveThenRewrittenHistoryStaysDirty) {
  ChangeCount c = run({E, E});
  c.markSaved(c.snapshot());
  EXPECT_FALSE(c.isDirty());
  // The count is 2 again, as at the save, but by a new edit made at 1. Comparing numbers alone
  // would call the text saved, hence the unreachable mark.
  c = run({U, E}, c);
  EXPECT_EQ(c.saved(), ChangeCount::kUnreachable);
  EXPECT_TRUE(c.isDirty());
  c.record(U);
  EXPECT_TRUE(c.isDirty());
  c.record(U);
  EXPECT_TRUE(c.isDirty());
}

TEST(ChangeCount, UndoRedoBackToTheSave) {
  ChangeCount c = run({E, E});
  c.markSaved(c.snapshot());
  c = run({U, U, R}, c);
  EXPECT_TRUE(c.isDirty());
  c.record(R);
  EXPECT_FALSE(c.isDirty());
}

TEST(ChangeCount, ForgottenSavedStateStaysDirtyUntilTheNextSave) {
  ChangeCount c = run({E});
  // Without a saved state even count 0 is dirty, until a save at 0 makes it the new clean place.
  c.forgetSaved();
  c.record(U);
  EXPECT_EQ(c.count(), 0);
  EXPECT_TRUE(c.isDirty()) << "back at the load, which the file no longer holds";
  c.markSaved(c.snapshot());
  EXPECT_FALSE(c.isDirty());
  c = run({R}, c);
  EXPECT_TRUE(c.isDirty());
  c.record(U);
  EXPECT_FALSE(c.isDirty()) << "the new save is reached again";
}

TEST(ChangeCount, BackgroundSave) {
  // Snapshot at 3; undo and edit discard the branch at 2, below the
  // snapshot, before the save ends.
  ChangeCount c = run({E, E, E});
  // Count 3, with no cut noted so far. Cuts noted after this moment decide whether state 3 still
  // exists when the save ends.
  ChangeCount::Snapshot snap = c.snapshot();
  EXPECT_EQ(snap, (ChangeCount::Snapshot{3, 0}));
  c = run({U, E}, c);
  c.markSaved(snap);
  EXPECT_EQ(c.saved(), ChangeCount::kUnreachable);
  EXPECT_TRUE(c.isDirty());

  // Edit, undo, edit instead: the branch discarded at 3 leaves state 3.
  c = run({E, E, E});
  snap = c.snapshot();
  // The count goes 4, 3, 4 with the cut at 3. A cut discards what lies above it, so 3 itself can
  // still be reached by one undo.
  c = run({E, U, E}, c);
  EXPECT_EQ(c.truncatedAt(), std::vector<std::int64_t>{3});
  c.markSaved(snap);
  EXPECT_EQ(c.saved(), 3);
  EXPECT_EQ(c.count(), 4);
  EXPECT_TRUE(c.isDirty());
  c.record(U);
  EXPECT_FALSE(c.isDirty());

  // Truncations from before the snapshot do not count.
  c = run({E, U, E, E});
  snap = c.snapshot();
  c.markSaved(snap);
  EXPECT_EQ(c.saved(), 2);
}

}  // namespace
}  // namespace tarvel::models
