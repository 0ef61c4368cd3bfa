// The small conveniences, Engine::diffNow, and the engine-backed session
// objects behind the protocols.
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/engine-client/conveniences.h"
#include "app/engine-client/engine.h"
#include "app/engine-client/engine_objects.h"
#include "app/engine-client/tests/support.h"
#include "engine-interface/api/functions.h"

namespace tarvel::client {
namespace {

using api::Side;

TEST(ConveniencesTest, ExactRulesIgnoreNothingAndAreOneValue) {
  // The fields are written out by hand so that the expected values do not lean on the defaults of
  // TextRules. Exact rules still leave compareEol off.
  api::TextRules built;
  built.ignoreCase = false;
  built.whitespace = api::Whitespace::exact;
  built.unimportantRegexes = {};
  built.ignoreBlankLines = false;
  built.compareEol = false;
  built.ignoreComments = false;
  EXPECT_EQ(exactTextRules(), built);

  // Made once, whichever thread reads first.
  const api::TextRules* fromThread = nullptr;
  // Joining at once makes the pointer ready to read. The check after it compares addresses, not
  // contents: both threads must see the same object.
  std::thread([&] { fromThread = &exactTextRules(); }).join();
  EXPECT_EQ(fromThread, &exactTextRules());

  // This is a copy, so changing it must leave the shared value as it was, which the last check
  // confirms.
  api::TextRules changed = exactTextRules();
  changed.ignoreCase = true;
  EXPECT_NE(changed, exactTextRules());
  EXPECT_FALSE(exactTextRules().ignoreCase);
}

TEST(ConveniencesTest, SidesInOrderWithTheirIndexAndOther) {
  ASSERT_EQ(kAllSides.size(), 2u);
  EXPECT_EQ(kAllSides[0], Side::left);
  EXPECT_EQ(kAllSides[1], Side::right);
  // Code may use a side's index as its position in kAllSides, so the two must agree. Taking the
  // other side twice must lead back to the start.
  for (std::size_t i = 0; i < kAllSides.size(); ++i) {
    EXPECT_EQ(api::index(kAllSides[i]), i);
    EXPECT_NE(api::other(kAllSides[i]), kAllSides[i]);
    EXPECT_EQ(api::other(api::other(kAllSides[i])), kAllSides[i]);
  }
}

TEST(ConveniencesTest, SpansDifferingOnlyInImportanceAreUnequalAndEqualOnesHashAlike) {
  const api::Span a{3, 4, true};
  const api::Span b{3, 4, false};
  EXPECT_NE(a, b);
  // Only equal spans are required to share a hash; nothing is asked of the hashes of unequal ones.
  EXPECT_EQ(std::hash<api::Span>{}(a), std::hash<api::Span>{}(api::Span{3, 4, true}));
  std::set<std::uint8_t> codes;
  // The counter is an int because an 8-bit one would wrap from 255 to 0 and the loop would never
  // end.
  for (int byte = 0; byte <= 255; ++byte) {
    codes.insert(static_cast<std::uint8_t>(api::eol_from_byte(static_cast<std::uint8_t>(byte))));
  }
  // All 256 byte values land on the codes 0 to 3, unknown bytes included, and each of the four
  // codes is reached.
  EXPECT_EQ(codes, (std::set<std::uint8_t>{0, 1, 2, 3}));
}

TEST(ConveniencesTest, DiffNowIsTheLineDiff) {
  const std::vector<std::string> left = {"one", "two", "three", "four"};
  const std::vector<std::string> right = {"one", "2", "three", "four", "five"};
  api::TextRules rules = exactTextRules();
  rules.ignoreCase = true;
  auto now = Engine::diffNow(left, right, rules);
  auto lines = api::diffLines(left, right, rules);
  ASSERT_TRUE(now.has_value());
  ASSERT_TRUE(lines.has_value());
  // diffMicros is set to 0 on both sides so that it has no say in the comparison of the whole
  // results.
  now->diffMicros = lines->diffMicros = 0;
  EXPECT_EQ(*now, *lines);

  // Two empty lists test a rule set.
  rules.unimportantRegexes = {"("};
  // The unclosed group is reported even though there is no line to match it against, so a caller
  // can check patterns before it has any text.
  auto bad = Engine::diffNow({}, {}, rules);
  ASSERT_FALSE(bad.has_value());
  EXPECT_NE(bad.error().get_if<api::EngineError::InvalidRegex>(), nullptr);
}

TEST(EngineObjectsTest, TheTextSessionForwardsToTheEngine) {
  testing::TempDir dir;
  EngineTextSession session;
  auto left = session.load(Side::left, dir.file("a.txt", "one\ntwo\n"), std::nullopt);
  ASSERT_TRUE(left.has_value());
  auto right = session.load(Side::right, dir.file("b.txt", "one\nTWO\n"), std::nullopt);
  ASSERT_TRUE(right.has_value());

  // "two" and "TWO" differ only in case, which exact rules count, hence one changed row.
  auto diff = session.diff(exactTextRules(), nullptr);
  ASSERT_TRUE(diff.has_value());
  EXPECT_EQ(diff->stats.changedRows, 1u);

  const std::vector<std::string> lines = {"two"};
  const std::vector<std::uint8_t> eols = {1};
  // Starting at line index 1, one line is removed and "two" put in its place, with one line-ending
  // code for the one new line. Both sides now read the same.
  ASSERT_TRUE(session.replaceLines(Side::right, 1, 1, lines, eols).has_value());
  // The session diffs its edited text, not the file, so no section is left.
  diff = session.diff(exactTextRules(), nullptr);
  ASSERT_TRUE(diff.has_value());
  EXPECT_EQ(diff->stats.sections, 0u);

  auto missing = session.load(Side::left, dir.path("none.txt"), std::nullopt);
  ASSERT_FALSE(missing.has_value());
  EXPECT_NE(missing.error().get_if<api::EngineError::Io>(), nullptr);
  // 4 is just past the highest line-ending code, 3, and is refused with an error instead of being
  // stored.
  auto badEol = session.setEol(Side::left, 0, 4);
  ASSERT_FALSE(badEol.has_value());
  EXPECT_EQ(badEol.error(), (api::EngineError{api::EngineError::InvalidArgument{"bad line-ending byte"}}));

  // Swapping reaches the engine object that both holders share.
  EngineTextSession shared(session.engineObject());
  // Only the left side gets a language, so only the left has highlights. After the swap only the
  // right has them, although both calls went through the other holder.
  shared.setSyntax(Side::left, "cpp");
  EXPECT_TRUE(session.highlight(Side::left, nullptr).has_value());
  EXPECT_FALSE(session.highlight(Side::right, nullptr).has_value());
  shared.swapSides();
  EXPECT_FALSE(session.highlight(Side::left, nullptr).has_value());
  EXPECT_TRUE(session.highlight(Side::right, nullptr).has_value());
  // The lines loaded here are three characters long, far short of 80 columns, and both calls
  // return nothing.
  EXPECT_TRUE(session.wrapCounts(Side::left, 0, 10, 80, 4).empty());
  EXPECT_TRUE(session.wrapBreaks(Side::left, 0, 80, 4).empty());
}

TEST(EngineObjectsTest, TheMergeSessionForwardsToTheEngine) {
  testing::TempDir dir;
  EngineMergeSession session;
  // The left input changes the second line and the right input the fourth. The unchanged "c" keeps
  // the two edits apart, so both merge without a conflict and each side counts one change.
  ASSERT_TRUE(session.load(api::MergeInput::base, dir.file("base", "a\nb\nc\nd\ne\n"), std::nullopt));
  ASSERT_TRUE(session.load(api::MergeInput::left, dir.file("left", "a\nB\nc\nd\ne\n"), std::nullopt));
  ASSERT_TRUE(session.load(api::MergeInput::right, dir.file("right", "a\nb\nc\nD\ne\n"), std::nullopt));
  const api::MergeResult merged = session.merge();
  EXPECT_EQ(merged.conflicts, 0u);
  EXPECT_EQ(merged.leftChanges, 1u);
  EXPECT_EQ(merged.rightChanges, 1u);
}

}  // namespace
}  // namespace tarvel::client
