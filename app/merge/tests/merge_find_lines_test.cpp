// The output's lines as find reads them, edited along with the output:
// after every edit of a random run, and through undo and redo, they equal
// the lines made from scratch; and offsets and positions translate both
// ways.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "app/merge/merge_find.h"
#include "app/merge/merge_output_text.h"
#include "app/models/merge/undo_manager.h"

namespace tarvel::merge {
namespace {

// Checks that a line list patched edit by edit matches one rebuilt from the whole text. Each
// replacement in the output text fires a callback that hands the edit to the followed lines, and
// the check then builds a second set from the same text and compares the two as plain strings.
// Fixed cases cover single edits, and a seeded run adds undo and redo, which must reach the lines
// through that same callback. The last test needs no edits and checks only the mapping between
// offsets and line positions.
std::vector<std::string> linesOf(const models::TextLines& lines) {
  std::vector<std::string> out;
  for (std::int64_t l = 0; l < lines.count(); ++l) out.emplace_back(lines.line(l));
  return out;
}

// Keeps `found` in step with `text` as the window does.
struct Followed {
  // Declared before `found`, which is built from it in the initializer list.
  MergeOutputText text;
  MergeSearchLines found;
  explicit Followed(std::u16string initial) : text(std::move(initial)), found(text) {
    // The callback holds `this`, so a copied or moved Followed would still update the lines of the
    // old object.
    text.onReplaced = [this](const MergeOutputText::Edit& edit) { found.apply(text, edit); };
  }
  void expectCurrent(const char* where) const {
    const std::vector<std::string> fresh = linesOf(MergeSearchLines(text).lines());
    // A failed ASSERT returns from this helper only; the calling loop goes on to its next step.
    ASSERT_EQ(linesOf(found.lines()), fresh) << where;
    ASSERT_EQ(static_cast<std::int64_t>(fresh.size()), text.lines().lineCount()) << where;
  }
};

TEST(MergeSearchLines, FollowEachKindOfEdit) {
  struct Case {
    const char* name;
    std::u16string initial;
    models::IndexRange range;
    std::u16string replacement;
  };
  // Ranges are half-open offsets in UTF-16 units. {2, 9} in "one\ntwo\nthree" removes "e\ntwo\nt"
  // and leaves "onhree"; in "a\U0001F600b" the pair fills units 1 and 2, so an insertion at 2
  // lands between its halves.
  const Case cases[] = {
      {"a key inside a line", u"one\ntwo\nthree", {5, 5}, u"x"},
      {"a new line", u"one\ntwo\nthree", {3, 3}, u"\n"},
      {"lines joined", u"one\ntwo\nthree", {2, 9}, u""},
      {"everything removed", u"one\ntwo\n", {0, 8}, u""},
      {"after the final break", u"one\ntwo\n", {8, 8}, u"three\nfour"},
      {"into the empty text", u"", {0, 0}, u"a\nb\n"},
      {"a paragraph separator", u"one\ntwo", {1, 1}, u"\u2029"},
      {"several lines for several", u"a\nb\nc\nd\ne", {2, 7}, u"x\ny\nz\nw\nv"},
      {"a CR in a line", u"one\ntwo", {5, 5}, u"\r"},
      {"a lone surrogate", u"one\ntwo", {1, 1}, std::u16string(1, char16_t(0xD800))},
      {"a pair split", u"a\U0001F600b", {2, 2}, u"x"},
      {"a pair joined", {u'a', 0xD83D, u'x', 0xDE00, u'b'}, {2, 3}, u""},
      {"beside a pair", u"a\U0001F600b", {3, 4}, u"\u4e2d"},
      {"a selection in a line replaced", u"one\ntwo three\n", {5, 9}, u"\u00e9\U0001F601"},
      {"a key at a line's end", u"one\ntwo", {7, 7}, u"s"},
  };
  for (const Case& c : cases) {
    Followed f(c.initial);
    f.text.replace(c.range, c.replacement, nullptr);
    f.expectCurrent(c.name);
  }
}

TEST(MergeSearchLines, FollowARandomRunAndItsUndoAndRedo) {
  std::mt19937 random(11);
  Followed f(u"alpha\nbeta\ngamma\n");
  models::UndoManager undo;
  const std::u16string pieces[] = {u"", u"x", u"\n", u"line\n", u"中\n文", u"\u2028tail", u"\r"};
  int steps = 0;
  for (int step = 0; step < 80; ++step) {
    // Made anew at each step because the length changes; both bounds are inclusive, so an edit can
    // fall at the very end.
    std::uniform_int_distribution<std::int64_t> at(0, f.text.length());
    std::int64_t a = at(random), b = at(random);
    if (a > b) std::swap(a, b);
    const std::u16string& piece = pieces[random() % std::size(pieces)];
    // Such a replacement changes nothing, and counting it could leave `steps` out of line with
    // what undo can take back.
    if (a == b && piece.empty()) continue;
    // One group per replacement makes each undo below revert exactly one step.
    undo.beginUndoGrouping();
    f.text.replace({a, b}, piece, &undo);
    undo.endUndoGrouping();
    ++steps;
    f.expectCurrent("edit");
  }
  // A snapshot taken before undoing does not change with it.
  const models::TextLines before = f.found.lines();
  const std::vector<std::string> beforeLines = linesOf(before);
  for (int i = 0; i < steps; ++i) {
    ASSERT_TRUE(undo.undo());
    f.expectCurrent("undo");
  }
  EXPECT_EQ(f.text.text(), u"alpha\nbeta\ngamma\n");
  EXPECT_EQ(linesOf(before), beforeLines);
  for (int i = 0; i < steps; ++i) {
    ASSERT_TRUE(undo.redo());
    f.expectCurrent("redo");
  }
}

TEST(MergeSearchLines, OffsetsAndPositions) {
  // Offsets 2, 5 and 8 hold the breaks, so the lines start at 0, 3, 6 and 9, the last one empty.
  const MergeOutputText text(u"ab\ncd\u2028ef\n");
  struct Case {
    std::int64_t offset;
    models::TextPosition position;
  };
  const Case cases[] = {{0, {0, 0}}, {2, {0, 2}}, {3, {1, 0}}, {6, {2, 0}}, {9, {3, 0}}};
  for (const Case& c : cases) {
    EXPECT_EQ(outputPosition(text, c.offset), c.position) << c.offset;
    EXPECT_EQ(outputRange(text, {c.position, c.position}),
              (models::IndexRange{c.offset, c.offset}));
  }
  EXPECT_EQ(outputPositions(text, {4, 7}), (models::TextRange{{1, 1}, {2, 1}}));
  EXPECT_EQ(outputPosition(text, 99), (models::TextPosition{3, 0}));  // clamped
}

}  // namespace
}  // namespace tarvel::merge
