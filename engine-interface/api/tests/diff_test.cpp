#include <gtest/gtest.h>

#include "engine-interface/api/functions.h"
#include "engine-interface/api/text_session.h"
#include "engine-interface/api/tests/test_util.h"

namespace tarvel::api {
namespace {

using testing::TempDir;

std::vector<BlockKind> kinds(const DiffResult& r) {
  std::vector<BlockKind> out;
  for (const auto& b : r.blocks) out.push_back(b.kind);
  return out;
}

TEST(TextSessionDiff, ANewSessionIsOneSameRow) {
  const auto s = TextSession::create();
  const auto r = s->diff(TextRules{});
  ASSERT_TRUE(r) << r.error().errorDescription();
  ASSERT_EQ(r->blocks.size(), 1u);
  EXPECT_EQ(r->blocks[0], (DiffBlock{BlockKind::same, 0, 1, 0, 1, false, 0}));
  EXPECT_EQ(r->pairs, (Bytes{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_TRUE(r->spans.empty());
  EXPECT_EQ(r->stats.sections, 0u);
  EXPECT_EQ(r->stats.totalRows, 1u);
}

TEST(TextSessionDiff, ChangedRowsCarryImportantSpans) {
  TempDir dir;
  const auto s = TextSession::create();
  ASSERT_TRUE(s->load(Side::left, dir.file("l", "same\nold value\nend\n"), std::nullopt));
  ASSERT_TRUE(s->load(Side::right, dir.file("r", "same\nnew value\nend\n"), std::nullopt));
  const auto r = s->diff(TextRules{});
  ASSERT_TRUE(r);
  EXPECT_EQ(kinds(*r), (std::vector<BlockKind>{BlockKind::same, BlockKind::changed,
                                               BlockKind::same}));
  EXPECT_EQ(r->blocks[1].firstPair, 0u);
  EXPECT_EQ(r->blocks[2].firstPair, 1u);
  ASSERT_EQ(r->rowCount(), 1u);
  EXPECT_EQ(r->row(0)->left, 1u);
  EXPECT_EQ(r->row(0)->right, 1u);
  const auto left = r->leftSpans(0).to_vector();
  ASSERT_FALSE(left.empty());
  EXPECT_TRUE(left[0].important);
  EXPECT_EQ(r->stats.changedRows, 1u);
  EXPECT_EQ(r->stats.sections, 1u);
  // The closing entry counts every span.
  EXPECT_EQ(r->pairs.u32(16 + 8), r->spanCount());
}

TEST(TextSessionDiff, LineEndingsCountOnlyWhenAsked) {
  TempDir dir;
  const auto s = TextSession::create();
  ASSERT_TRUE(s->load(Side::left, dir.file("l", "a\nb\n"), std::nullopt));
  ASSERT_TRUE(s->load(Side::right, dir.file("r", "a\r\nb\n"), std::nullopt));
  EXPECT_EQ(kinds(*s->diff(TextRules{})), std::vector<BlockKind>{BlockKind::same});
  TextRules eol;
  eol.compareEol = true;
  const auto r = s->diff(eol);
  ASSERT_TRUE(r);
  EXPECT_NE(kinds(*r), std::vector<BlockKind>{BlockKind::same});
  EXPECT_EQ(r->stats.sections, 1u);
}

TEST(TextSessionDiff, CommentsOfEachSidesLanguageCanBeIgnored) {
  TempDir dir;
  const auto s = TextSession::create();
  ASSERT_TRUE(s->load(Side::left, dir.file("l.c", "int a; // one\nint b;\n"), std::nullopt));
  ASSERT_TRUE(s->load(Side::right, dir.file("r.c", "int a; // two\nint b;\n"), std::nullopt));
  TextRules rules;
  rules.ignoreComments = true;
  // Without languages there are no comments to ignore.
  EXPECT_EQ(s->diff(rules)->stats.importantSections, 1u);
  s->setSyntax(Side::left, "c");
  s->setSyntax(Side::right, "c");
  const auto r = s->diff(rules);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->stats.sections, 1u);
  EXPECT_EQ(r->stats.importantSections, 0u);
  // The diff stored each side's highlights for the next request.
  const auto left = s->highlight(Side::left);
  ASSERT_TRUE(left);
  EXPECT_EQ(left->version, 0u);
}

TEST(TextSessionDiff, ASideWithNoLinesIsAnEmptyText) {
  const auto s = TextSession::create();
  const std::vector<std::string> lines{"x", "y"};
  ASSERT_TRUE(s->replaceLines(Side::left, 0, 1, lines, std::vector<std::uint8_t>{1, 1}));
  ASSERT_TRUE(s->replaceLines(Side::right, 0, 1, {}, {}));
  const auto r = s->diff(TextRules{});
  ASSERT_TRUE(r);
  ASSERT_EQ(r->blocks.size(), 1u);
  EXPECT_EQ(r->blocks[0], (DiffBlock{BlockKind::leftOnly, 0, 2, 0, 0, true, 0}));
}

TEST(TextSessionDiff, BadRulesFailAndLeaveTheSessionAlone) {
  const auto s = TextSession::create();
  TextRules rules;
  rules.unimportantRegexes = {"ok", "(unclosed"};
  const auto r = s->diff(rules);
  ASSERT_FALSE(r);
  ASSERT_NE(r.error().get_if<EngineError::InvalidRegex>(), nullptr);
  EXPECT_EQ(r.error().get_if<EngineError::InvalidRegex>()->pattern, "(unclosed");

  rules.unimportantRegexes.clear();
  rules.whitespace = static_cast<Whitespace>(9);
  EXPECT_THROW((void)s->diff(rules), InternalFailure);
  EXPECT_TRUE(s->diff(TextRules{}));
}

TEST(DiffLines, ComparesListsUnderTheRules) {
  const std::vector<std::string> left{"a", "B", "c"};
  const std::vector<std::string> right{"a", "b", "c", "d"};
  const auto exact = diffLines(left, right, TextRules{});
  ASSERT_TRUE(exact);
  EXPECT_EQ(exact->stats.changedRows, 1u);
  EXPECT_EQ(exact->stats.rightOnlyRows, 1u);

  TextRules caseless;
  caseless.ignoreCase = true;
  caseless.compareEol = true;       // no effect without line endings
  caseless.ignoreComments = true;   // no effect without a language
  const auto r = diffLines(left, right, caseless);
  ASSERT_TRUE(r);
  EXPECT_EQ(kinds(*r), (std::vector<BlockKind>{BlockKind::same, BlockKind::unimportant,
                                               BlockKind::same, BlockKind::rightOnly}));

  TextRules bad;
  bad.unimportantRegexes = {"["};
  const auto failed = diffLines(left, left, bad);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), EngineError::Case::InvalidRegex);
}

}  // namespace
}  // namespace tarvel::api
