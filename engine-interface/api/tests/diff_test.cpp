#include <gtest/gtest.h>

#include <chrono>

#include "engine-interface/api/functions.h"
#include "engine-interface/api/internal/text_session_impl.h"
#include "engine-interface/api/tests/test_util.h"
#include "engine-interface/api/text_session.h"

namespace tarvel::api {
namespace {

using internal::TextSessionProbe;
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

// Brackets nested `depth` deep, left open, on a line after a comment that
// names `note`, in a statement of the language.
std::vector<std::string> commented_nesting(std::string_view id, std::size_t depth,
                                           std::string_view note) {
  if (id == "json") return {"// " + std::string(note), std::string(depth, '[') + "1"};
  if (id == "c") return {"/* " + std::string(note) + " */", "int x = " + std::string(depth, '(')};
  return {"# " + std::string(note), "x = " + std::string(depth, '[') + "1"};
}

// A session of two texts in one language, every line but the last ending
// in LF.
std::shared_ptr<TextSession> session_of(const std::vector<std::string>& left,
                                        const std::vector<std::string>& right,
                                        std::string_view syntax) {
  const auto s = TextSession::create();
  for (const auto& [side, lines] : {std::pair{Side::left, &left}, std::pair{Side::right, &right}}) {
    std::vector<std::uint8_t> eols(lines->size(), 1);
    eols.back() = 0;
    EXPECT_TRUE(s->replaceLines(side, 0, 1, *lines, eols));
    s->setSyntax(side, std::string(syntax));
  }
  return s;
}

// The diffs of a session under the ignore-comments rule and without it.
struct RuleOnAndOff {
  Result<DiffResult> with_rule;
  Result<DiffResult> without_rule;
};
RuleOnAndOff diff_with_and_without_the_rule(TextSession& s) {
  TextRules ignoring;
  ignoring.ignoreComments = true;
  RuleOnAndOff both{s.diff(ignoring), s.diff(TextRules{})};
  EXPECT_TRUE(both.with_rule);
  EXPECT_TRUE(both.without_rule);
  return both;
}

// Over deeply nested open brackets highlighting takes time that grows with
// the square of the depth; a run that has spent its budget gives nothing,
// and that side's comments are compared as text: the counts are those
// without the rule. The answer is kept, so the next diff does not pay again.
// Shallow nesting keeps its comment masks.
TEST(TextSessionDiff, CommentsOfATextTooCostlyToHighlightCompareAsText) {
  using tarvel_core::syntax::WorkBudget;
  using namespace std::chrono_literals;
  struct Case {
    const char* id;
    std::size_t depth;
  };
  const Case cases[] = {{"json", 16'000}, {"c", 16'000}, {"python", 16'000},
                        {"json", 50},     {"c", 50},     {"python", 50}};
  for (const Case c : cases) {
    SCOPED_TRACE(std::string(c.id) + " " + std::to_string(c.depth));
    const bool spent = c.depth > 1000;
    const auto s = session_of(commented_nesting(c.id, c.depth, "one"),
                              commented_nesting(c.id, c.depth, "two"), c.id);
    const auto [with_rule, without_rule] = diff_with_and_without_the_rule(*s);
    ASSERT_TRUE(with_rule && without_rule);
    EXPECT_EQ(without_rule->stats.importantSections, 1u);
    // The result tells which sides could not have their comments told apart.
    EXPECT_EQ(without_rule->leftCommentsAsText, std::nullopt);
    const auto reason = spent ? std::optional(CommentsAsText::budgetSpent) : std::nullopt;
    EXPECT_EQ(with_rule->leftCommentsAsText, reason);
    EXPECT_EQ(with_rule->rightCommentsAsText, reason);
    // So does the next diff, from the kept answer.
    TextRules ignoring;
    ignoring.ignoreComments = true;
    const auto again = s->diff(ignoring);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->leftCommentsAsText, reason);
    if (spent) {
      EXPECT_EQ(with_rule->stats, without_rule->stats);
      EXPECT_TRUE(TextSessionProbe::has_answer(*s, 0));
      EXPECT_TRUE(TextSessionProbe::has_answer(*s, 1));
      EXPECT_FALSE(s->highlight(Side::left));
    } else {
      EXPECT_EQ(with_rule->stats.importantSections, 0u);
      EXPECT_TRUE(s->highlight(Side::left));
    }
  }
}

// When one side's highlighting spends its budget, in its own language or in
// one injected into it, neither side's comments are told apart: comments
// masked on one side only would set apart lines that are equal in both
// texts. The counts are those of the comparison without the rule, and the
// result says which side could not use it.
TEST(TextSessionDiff, OneSideOverItsBudgetComparesBothAsText) {
  const std::string deep(16'000, '[');
  struct Case {
    const char* what;
    const char* syntax;
    std::vector<std::string> left;   // spends its budget
    std::vector<std::string> right;  // highlights
  };
  const Case cases[] = {
      {"the main language", "json", {"// note", "[1]", deep + "1"}, {"// note", "[1]", "[2]"}},
      {"an injected language",
       "html",
       {"<!-- note -->", "<p>a</p>", "<script>x = " + deep + "1</script>"},
       {"<!-- note -->", "<p>a</p>", "<script>x = 2</script>"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto s = session_of(c.left, c.right, c.syntax);
    const auto [with_rule, without_rule] = diff_with_and_without_the_rule(*s);
    ASSERT_TRUE(with_rule && without_rule);
    EXPECT_EQ(with_rule->leftCommentsAsText, CommentsAsText::budgetSpent);
    EXPECT_EQ(with_rule->rightCommentsAsText, std::nullopt);
    EXPECT_TRUE(s->highlight(Side::right)) << "the right side highlights";
    EXPECT_EQ(with_rule->stats, without_rule->stats);
    EXPECT_EQ(with_rule->blocks, without_rule->blocks);
    EXPECT_EQ(without_rule->stats.sections, 1u);
  }
}

// Under the rule, each side tells whether its comments were compared as
// text, and why: over the highlighting limit, or over its work budget (a
// budget of no parse work at all here); the words name the sides.
TEST(TextSessionDiff, TheResultSaysWhyCommentsWereComparedAsText) {
  using tarvel_core::syntax::WorkBudget;
  // Long enough for the parse to report its work (every hundred steps).
  std::string values = "[";
  for (int i = 0; i < 300; ++i) values += "1, ";
  const std::vector<std::string> small = {"// one", values + "1]"};
  // One line over the limit with its line feed.
  const std::vector<std::string> large = {"// two", std::string(kMaxHighlightBytes - 7, '1')};
  const WorkBudget::Limits no_parse{0, 0};
  struct Case {
    bool left_large;
    bool right_large;
    bool spent;
    std::optional<CommentsAsText> left;
    std::optional<CommentsAsText> right;
    const char* words;
  };
  const auto over = CommentsAsText::overHighlightLimit;
  const auto budget = CommentsAsText::budgetSpent;
  const Case cases[] = {
      {false, false, false, std::nullopt, std::nullopt, ""},
      {true, false, false, over, std::nullopt,
       "comments compared as text: over the 8 MiB highlighting limit (left)"},
      {false, true, false, std::nullopt, over,
       "comments compared as text: over the 8 MiB highlighting limit (right)"},
      {false, false, true, budget, budget,
       "comments compared as text: highlighting ran over its work budget (both sides)"},
      {true, false, true, over, budget,
       "comments compared as text: over the 8 MiB highlighting limit (left); highlighting ran "
       "over its work budget (right)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.left_large << c.right_large << c.spent);
    const auto s = TextSession::create();
    if (c.spent) TextSessionProbe::set_highlight_limits(*s, no_parse);
    const std::uint8_t eols[] = {1, 0};
    ASSERT_TRUE(s->replaceLines(Side::left, 0, 1, c.left_large ? large : small, eols));
    std::vector<std::string> right = c.right_large ? large : small;
    right[0] = "// three";
    ASSERT_TRUE(s->replaceLines(Side::right, 0, 1, right, eols));
    s->setSyntax(Side::left, "json");
    s->setSyntax(Side::right, "json");
    TextRules ignoring;
    ignoring.ignoreComments = true;
    const auto r = s->diff(ignoring);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->leftCommentsAsText, c.left);
    EXPECT_EQ(r->rightCommentsAsText, c.right);
    EXPECT_EQ(commentsAsTextWords(r->leftCommentsAsText, r->rightCommentsAsText, false), c.words);
    // The comment lines differ: they count exactly when some side compared
    // its comments as text.
    const bool applied = !c.left && !c.right;
    EXPECT_EQ(r->stats.importantSections != 0, !applied);
  }
  EXPECT_EQ(commentsAsTextWords(CommentsAsText::cancelled, CommentsAsText::failed, true),
            "注释按普通文本比较：高亮已取消（左侧）；高亮失败（右侧）");
}

// A set token stops the highlighting of a diff that ignores comments, which
// then ends as cancelled rather than compare the comments as text; nothing
// is kept, so a later diff highlights afresh.
TEST(TextSessionDiff, ACancelledDiffKeepsNoAnswer) {
  const auto s = TextSession::create();
  const std::uint8_t eols[] = {1, 0};
  ASSERT_TRUE(s->replaceLines(Side::left, 0, 1, commented_nesting("c", 4'000, "one"), eols));
  ASSERT_TRUE(s->replaceLines(Side::right, 0, 1, commented_nesting("c", 4'000, "two"), eols));
  s->setSyntax(Side::left, "c");
  s->setSyntax(Side::right, "c");
  TextRules ignoring;
  ignoring.ignoreComments = true;
  const auto cancel = CancelToken::create();
  cancel->cancel();
  const auto cancelled = s->diff(ignoring, cancel);
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error(), EngineError{EngineError::Cancelled{}});
  EXPECT_FALSE(s->highlight(Side::left, cancel));
  EXPECT_FALSE(TextSessionProbe::has_answer(*s, 0));
  EXPECT_FALSE(TextSessionProbe::has_answer(*s, 1));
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
