#include "engine/text/diff.h"

#include <atomic>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <oneapi/tbb/global_control.h>
#include <oneapi/tbb/task_arena.h>

#include "engine/text/internal/diff_plan.h"
#include "engine/text/lines.h"
#include "engine/text/tests/diff_invariants.h"

namespace tarvel_core::text::diff {

void PrintTo(const DiffBlock& b, std::ostream* os) {
  *os << "{kind " << static_cast<int>(b.kind) << " L" << b.leftStart << "+" << b.leftLen << " R"
      << b.rightStart << "+" << b.rightLen << (b.important ? " important" : "") << " rows "
      << b.rows.size() << "}";
}

namespace {

using Lines = std::vector<std::string_view>;

struct Call {
  std::optional<EolArrays> eols;
  const LineMasks* left_masks = nullptr;
  const LineMasks* right_masks = nullptr;
  bool with_inline = true;
  LossyPair lossy;
};

bool same_output(const DiffOutput& a, const DiffOutput& b) {
  return a.blocks == b.blocks && a.stats == b.stats;
}

// Runs the comparison on a pool of one thread and on one of eight, and over
// line lists read where they lie, demands the same result from all three and
// checks every invariant of it.
DiffOutput run(const Lines& left, const Lines& right, const TextRules& rules = {},
               const Call& call = {}) {
  const auto once = [&](int threads) {
    // Lets the pool run eight threads even on a machine with fewer cores.
    tbb::global_control parallelism(tbb::global_control::max_allowed_parallelism,
                                    static_cast<std::size_t>(threads));
    tbb::task_arena arena(threads);
    Result<DiffOutput> out;
    arena.execute([&] {
      out = diff_impl(std::span<const std::string_view>(left), std::span<const std::string_view>(right),
                      call.eols, call.left_masks, call.right_masks, rules, call.with_inline,
                      call.lossy);
    });
    return out;
  };
  Result<DiffOutput> one = once(1);
  EXPECT_TRUE(one.has_value()) << (one ? "" : one.error().to_string());
  if (!one) return {};
  Result<DiffOutput> eight = once(8);
  EXPECT_TRUE(eight.has_value());
  EXPECT_TRUE(eight && same_output(*one, *eight)) << "1 and 8 pool threads disagree";
  lines::LineList left_list;
  lines::LineList right_list;
  for (const std::string_view line : left) left_list.push_back(line);
  for (const std::string_view line : right) right_list.push_back(line);
  const Result<DiffOutput> listed = diff_impl(left_list, right_list, call.eols, call.left_masks,
                                              call.right_masks, rules, call.with_inline, call.lossy);
  EXPECT_TRUE(listed && same_output(*one, *listed)) << "views and line lists disagree";

  const Normalizer normalizer = *Normalizer::create(rules);
  testing::CheckInput in{left, right, &normalizer};
  if (rules.ignoreComments && call.left_masks != nullptr) {
    in.left_masks = MaskView(call.left_masks);
    in.right_masks = MaskView(call.right_masks);
  }
  if (rules.compareEol) in.eols = call.eols;
  in.with_inline = call.with_inline;
  in.lossy = call.lossy;
  const std::string broken = testing::check_invariants(*one, in);
  EXPECT_EQ(broken, "");
  EXPECT_EQ(testing::rebuild_right(*one, left, right), right);
  return *one;
}

struct Shape {
  BlockKind kind;
  std::uint32_t ll;
  std::uint32_t rl;
  bool important;
  friend bool operator==(const Shape&, const Shape&) = default;
};

void PrintTo(const Shape& s, std::ostream* os) {
  *os << "{" << static_cast<int>(s.kind) << " " << s.ll << "/" << s.rl << (s.important ? " !" : "")
      << "}";
}

std::vector<Shape> shapes(const DiffOutput& out) {
  std::vector<Shape> v;
  for (const DiffBlock& b : out.blocks) v.push_back({b.kind, b.leftLen, b.rightLen, b.important});
  return v;
}

constexpr BlockKind kSame = BlockKind::same;
constexpr BlockKind kUnimp = BlockKind::unimportant;
constexpr BlockKind kChanged = BlockKind::changed;
constexpr BlockKind kLeft = BlockKind::leftOnly;
constexpr BlockKind kRight = BlockKind::rightOnly;

DiffBlock block(BlockKind k, std::uint32_t ls, std::uint32_t ll, std::uint32_t rs, std::uint32_t rl,
                bool important, std::vector<RowPair> rows = {}) {
  return DiffBlock{k, ls, ll, rs, rl, important, std::move(rows)};
}

TEST(StatsOf, CountsSectionsAndRows) {
  EXPECT_EQ(stats_of({}), DiffStats{});
  {
    const std::vector<DiffBlock> b = {block(kSame, 0, 2, 0, 2, false),
                                      block(kUnimp, 2, 3, 2, 3, false),
                                      block(kSame, 5, 1, 5, 1, false)};
    EXPECT_EQ(stats_of(b), (DiffStats{1, 0, 0, 0, 0, 3, 6}));
  }
  {
    RowPair both{0, 0, {}, {}};
    RowPair left_only{1, std::nullopt, {}, {}};
    RowPair right_only{std::nullopt, 1, {}, {}};
    const std::vector<DiffBlock> b = {block(kChanged, 0, 2, 0, 2, true, {both, left_only, right_only}),
                                      block(kLeft, 2, 1, 2, 0, false), block(kSame, 3, 1, 2, 1, false),
                                      block(kRight, 4, 0, 3, 2, false)};
    EXPECT_EQ(stats_of(b), (DiffStats{2, 1, 1, 2, 3, 0, 7}));
  }
}

TEST(DiffImpl, EmptyAndIdenticalSides) {
  const DiffOutput empty = run({}, {});
  EXPECT_TRUE(empty.blocks.empty());
  EXPECT_EQ(empty.stats, DiffStats{});

  const Lines text = {"a", "B", "", "  c"};
  TextRules every;
  every.ignoreCase = true;
  every.whitespace = Whitespace::ignoreAll;
  every.ignoreBlankLines = true;
  every.unimportantRegexes = {"[0-9]+"};
  for (const TextRules& rules : {TextRules{}, every}) {
    const DiffOutput out = run(text, text, rules);
    EXPECT_EQ(shapes(out), (std::vector<Shape>{{kSame, 4, 4, false}}));
    EXPECT_EQ(out.stats, (DiffStats{0, 0, 0, 0, 0, 0, 4}));
  }
}

TEST(DiffImpl, BadPatternFailsEvenForIdenticalInputs) {
  TextRules rules;
  rules.unimportantRegexes = {"", "ok", "(unclosed"};
  const Lines a = {"x", "y"};
  const Lines b = {"x", "z"};
  for (const auto& [l, r] : {std::pair{a, a}, std::pair{a, b}, std::pair{Lines{}, Lines{}}}) {
    const auto out = diff_impl(std::span<const std::string_view>(l), std::span<const std::string_view>(r),
                               std::nullopt, nullptr, nullptr, rules, true);
    ASSERT_FALSE(out.has_value());
    EXPECT_EQ(out.error().kind, ErrorCase::InvalidRegex);
    EXPECT_EQ(out.error().pattern, "(unclosed");
  }
}

TEST(DiffImpl, LineEndingsCountOnlyWhenCompared) {
  const Lines text = {"a", "b", "c"};
  const std::vector<Eol> le = {Eol::Lf, Eol::Lf, Eol::None};
  const std::vector<Eol> re = {Eol::CrLf, Eol::Lf, Eol::None};
  Call call;
  call.eols = EolArrays{le, re};
  EXPECT_EQ(shapes(run(text, text, {}, call)), (std::vector<Shape>{{kSame, 3, 3, false}}));

  TextRules rules;
  rules.compareEol = true;
  EXPECT_EQ(shapes(run(text, text, rules, call)),
            (std::vector<Shape>{{kChanged, 1, 1, true}, {kSame, 2, 2, false}}));
  // Compared endings without arrays: nothing to compare.
  EXPECT_EQ(shapes(run(text, text, rules)), (std::vector<Shape>{{kSame, 3, 3, false}}));

  // Endings are read by line number: arrays of another length are refused
  // rather than read past their end.
  const std::vector<Eol> short_eols = {Eol::Lf};
  const auto out = diff_impl(std::span<const std::string_view>(text), std::span<const std::string_view>(text),
                             EolArrays{le, short_eols}, nullptr, nullptr, rules, true);
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error().kind, ErrorCase::Mismatch);
}

TEST(DiffImpl, UnimportantLinesUnderTheRules) {
  TextRules rules;
  rules.ignoreCase = true;
  const DiffOutput out = run({"same", "Hello", "World", "tail"}, {"same", "hello", "WORLD", "tail"}, rules);
  EXPECT_EQ(shapes(out), (std::vector<Shape>{{kSame, 1, 1, false},
                                             {kUnimp, 2, 2, false},
                                             {kSame, 1, 1, false}}));
  EXPECT_EQ(out.stats, (DiffStats{1, 0, 0, 0, 0, 2, 4}));
}

TEST(DiffImpl, MasksCountOnlyWhenCommentsAreIgnored) {
  const Lines left = {"int a; // one", "x"};
  const Lines right = {"int a; // two", "x"};
  LineMasksBuilder lb;
  lb.push(0, 7, 13);
  LineMasks lm = std::move(lb).finish(2);
  LineMasksBuilder rb;
  rb.push(0, 7, 13);
  LineMasks rm = std::move(rb).finish(2);
  Call call;
  call.left_masks = &lm;
  call.right_masks = &rm;
  EXPECT_EQ(shapes(run(left, right, {}, call)),
            (std::vector<Shape>{{kChanged, 1, 1, true}, {kSame, 1, 1, false}}));
  TextRules rules;
  rules.ignoreComments = true;
  const DiffOutput out = run(left, right, rules, call);
  EXPECT_EQ(shapes(out), (std::vector<Shape>{{kUnimp, 1, 1, false}, {kSame, 1, 1, false}}));
  // Without a left store neither side uses masks.
  Call right_only = call;
  right_only.left_masks = nullptr;
  EXPECT_EQ(shapes(run(left, right, rules, right_only)),
            (std::vector<Shape>{{kChanged, 1, 1, true}, {kSame, 1, 1, false}}));
}

// A comment left open on the right takes in the start of the next line,
// whose bytes did not change: what is left of that line differs, so the
// pair is a change, marked where one side keeps code the other does not.
TEST(DiffImpl, BytesEqualLinesWhoseCommentsDifferAreChanged) {
  const Lines left = {"int t; /* s */", "f(h, /* r */ 3);"};
  const Lines right = {"int t; /* s", "f(h, /* r */ 3);"};
  LineMasksBuilder lb;
  lb.push(0, 6, 14);
  lb.push(1, 5, 12);
  LineMasks lm = std::move(lb).finish(2);
  LineMasksBuilder rb;
  rb.push(0, 6, 11);
  rb.push(1, 0, 12);
  LineMasks rm = std::move(rb).finish(2);
  Call call;
  call.left_masks = &lm;
  call.right_masks = &rm;
  TextRules rules;
  rules.ignoreComments = true;
  const DiffOutput out = run(left, right, rules, call);
  ASSERT_EQ(shapes(out), (std::vector<Shape>{{kUnimp, 1, 1, false}, {kChanged, 1, 1, true}}));
  const RowPair& row = out.blocks[1].rows.at(0);
  EXPECT_EQ(row.leftSpans, (std::vector<Span>{{0, 5, true}}));
  EXPECT_EQ(row.rightSpans, (std::vector<Span>{{0, 5, true}}));
  EXPECT_EQ(out.stats.importantSections, 1u);

  // The same comments on both sides: the equal line stays the same.
  call.right_masks = &lm;
  const Lines closed = {"int t; /* S */", "f(h, /* r */ 3);"};
  EXPECT_EQ(shapes(run(left, closed, rules, call)),
            (std::vector<Shape>{{kUnimp, 1, 1, false}, {kSame, 1, 1, false}}));
}

TEST(DiffImpl, IgnoredBlankLinesAreUnimportantOneSidedBlocks) {
  TextRules rules;
  rules.ignoreBlankLines = true;
  const DiffOutput out = run({"a", "b", "c"}, {"a", "", "  ", "b", "c", ""}, rules);
  EXPECT_EQ(shapes(out), (std::vector<Shape>{{kSame, 1, 1, false},
                                             {kRight, 0, 2, false},
                                             {kSame, 2, 2, false},
                                             {kRight, 0, 1, false}}));
  EXPECT_EQ(out.stats.sections, 2u);
  EXPECT_EQ(out.stats.importantSections, 0u);
  // Without the rule the same lines are important.
  const DiffOutput plain = run({"a", "b", "c"}, {"a", "", "  ", "b", "c", ""});
  EXPECT_EQ(plain.stats.importantSections, 2u);
}

TEST(DiffImpl, ChangesSeparatedOnlyByBlankLinesAreAlignedTogether) {
  // The similar pairs stand in different hunks; only the joined hunk lets
  // the aligner pair them across the blank line, giving one changed block.
  const DiffOutput joined = run({"apple pie recipe", "banana bread loaf", "", "X"},
                                {"Y", "", "apple pie recipe!", "banana bread loaf!"});
  ASSERT_EQ(joined.blocks.size(), 1u);
  EXPECT_EQ(joined.blocks[0].kind, kChanged);
  EXPECT_EQ(joined.blocks[0].rows.size(), 6u);
  EXPECT_EQ(joined.blocks[0].rows[2].left, 0u);
  EXPECT_EQ(joined.blocks[0].rows[2].right, 2u);
  // A non-blank equal line between keeps them apart.
  const DiffOutput apart = run({"apple pie recipe", "banana bread loaf", "Z", "X"},
                               {"Y", "Z", "apple pie recipe!", "banana bread loaf!"});
  EXPECT_EQ(shapes(apart), (std::vector<Shape>{{kChanged, 2, 1, true},
                                               {kSame, 1, 1, false},
                                               {kChanged, 1, 2, true}}));
}

linediff::Hunk hunk(std::uint32_t bs, std::uint32_t be, std::uint32_t as, std::uint32_t ae) {
  return {{bs, be}, {as, ae}};
}

TEST(JoinHunks, BlankSeparatorsAndTheCellBound) {
  std::vector<std::string> text(1100, "x");
  text[249] = "";
  text[250] = "  ";
  const std::vector<std::string_view> left(text.begin(), text.end());
  struct Case {
    std::vector<linediff::Hunk> in;
    std::vector<linediff::Hunk> out;
  };
  const std::vector<Case> cases = {
      // Adjacent hunks (no line between) join.
      {{hunk(0, 2, 0, 2), hunk(2, 3, 3, 4)}, {hunk(0, 3, 0, 4)}},
      // Two blank lines between; joined extent 500 x 500 = 250,000.
      {{hunk(0, 249, 0, 249), hunk(251, 500, 251, 500)}, {hunk(0, 500, 0, 500)}},
      // 500 x 501 = 250,500 cells: too large.
      {{hunk(0, 249, 0, 249), hunk(251, 500, 251, 501)},
       {hunk(0, 249, 0, 249), hunk(251, 500, 251, 501)}},
      // A non-blank line between.
      {{hunk(0, 1, 0, 1), hunk(2, 3, 2, 3)}, {hunk(0, 1, 0, 1), hunk(2, 3, 2, 3)}},
  };
  for (const Case& c : cases) EXPECT_EQ(join_hunks(c.in, left), c.out);
}

TEST(PlanAlignment, CellBudgetsAtTheirBoundaries) {
  const auto plan = [](std::vector<LineHunk> hunks) { return plan_alignment(hunks); };
  // 1 x 1 never; 2 x 1 does; 500 x 500 does; 500 x 501 does not; one-sided
  // hunks get no request.
  EXPECT_EQ(plan({{0, 1, 0, 1}, {1, 2, 1, 1}, {3, 500, 2, 500}, {503, 500, 502, 501}, {1003, 3, 1003, 0}}),
            (std::vector<AlignRequest>{{0, false}, {1, true}, {2, true}, {3, false}}));
  // Sixteen hunks of 250,000 cells exhaust 4,000,000; the seventeenth is
  // refused, and a later small one too (nothing is left).
  std::vector<LineHunk> many;
  for (std::uint32_t i = 0; i < 17; ++i) many.push_back({i * 500, 500, i * 500, 500});
  many.push_back({8500, 2, 8500, 1});
  const std::vector<AlignRequest> got = plan(many);
  ASSERT_EQ(got.size(), 18u);
  for (std::size_t i = 0; i < 16; ++i) EXPECT_TRUE(got[i].use_similarity) << i;
  EXPECT_FALSE(got[16].use_similarity);
  EXPECT_FALSE(got[17].use_similarity);
  // A refused large hunk does not spend the budget: 15 full hunks, one too
  // large, then 250,000 still fit.
  std::vector<LineHunk> gap;
  for (std::uint32_t i = 0; i < 15; ++i) gap.push_back({i * 500, 500, i * 500, 500});
  gap.push_back({7500, 501, 7500, 500});
  gap.push_back({8001, 500, 8000, 500});
  gap.push_back({8501, 1, 8500, 2});
  const std::vector<AlignRequest> got2 = plan(gap);
  EXPECT_FALSE(got2[15].use_similarity);
  EXPECT_TRUE(got2[16].use_similarity);
  EXPECT_FALSE(got2[17].use_similarity);  // 4,000,000 spent exactly
}

// Distinct, mutually dissimilar lines.
std::vector<std::string> noise(std::size_t n, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<std::string> out;
  for (std::size_t i = 0; i < n; ++i) {
    std::string s;
    for (int k = 0; k < 12; ++k) s.push_back(static_cast<char>('A' + rng() % 26));
    out.push_back(s + std::to_string(i));
  }
  return out;
}

TEST(DiffImpl, SimilarityPairingOnlyWithinTheHunkCap) {
  // A hunk whose first left line resembles its last right line: pairing by
  // similarity puts them on one row, pairing in order does not.
  const auto first_row = [](std::size_t n, std::size_t m) {
    std::vector<std::string> l = noise(n, 1);
    std::vector<std::string> r = noise(m, 2);
    l[0] = "the quick brown fox jumps";
    r[m - 1] = "the quick brown fox jumps!";
    const Lines lv(l.begin(), l.end());
    const Lines rv(r.begin(), r.end());
    Call call;
    call.with_inline = false;
    const DiffOutput out = run(lv, rv, {}, call);
    EXPECT_EQ(out.blocks.size(), 1u);
    const RowPair& row = out.blocks.at(0).rows.at(0);
    return std::pair{row.left, row.right};
  };
  EXPECT_EQ(first_row(500, 500), (std::pair<std::optional<std::uint32_t>, std::optional<std::uint32_t>>{
                                     std::nullopt, 0u}));
  EXPECT_EQ(first_row(500, 501), (std::pair<std::optional<std::uint32_t>, std::optional<std::uint32_t>>{
                                     0u, 0u}));
}

TEST(DiffImpl, SpansOnlyWhenAskedAndOnlyOnPairs) {
  const Lines l = {"foo bar", "gone entirely", "z"};
  const Lines r = {"foo baz", "z"};
  const DiffOutput with = run(l, r);
  ASSERT_EQ(with.blocks.at(0).kind, kChanged);
  const RowPair& row = with.blocks[0].rows.at(0);
  EXPECT_EQ(row.leftSpans, (std::vector<Span>{{6, 1, true}}));
  EXPECT_EQ(row.rightSpans, (std::vector<Span>{{6, 1, true}}));
  Call call;
  call.with_inline = false;
  const DiffOutput without = run(l, r, {}, call);
  EXPECT_TRUE(without.blocks[0].rows.at(0).leftSpans.empty());
}

// Two lines of equal text decoded with replacements from different bytes
// differ, marked at their replacement characters; a line of the same text
// decoded without loss differs from both.
TEST(DiffImpl, LinesDecodedWithReplacementsCompareByTheirBytes) {
  const Lines lines = {"a", "bad:\xEF\xBF\xBD!", "z"};
  const LossyLines ff({{1, LossyLines::Digest{0xFF}}});
  const LossyLines fe({{1, LossyLines::Digest{0xFE}}});
  const LossyLines none;
  const std::vector<Shape> one_changed = {
      {kSame, 1, 1, false}, {kChanged, 1, 1, true}, {kSame, 1, 1, false}};
  struct Case {
    const char* name;
    const LossyLines* left;
    const LossyLines* right;
    TextRules rules;
    std::vector<Shape> shapes;
  };
  TextRules eols;
  eols.compareEol = true;
  TextRules spaced;
  spaced.whitespace = Whitespace::ignoreAll;
  TextRules unimportant;
  unimportant.unimportantRegexes = {"\xEF\xBF\xBD"};
  const Case cases[] = {
      {"bytes that differ", &ff, &fe, {}, one_changed},
      {"bytes that differ, endings compared", &ff, &fe, eols, one_changed},
      {"bytes that differ, under rules", &ff, &fe, spaced, one_changed},
      {"equal bytes", &ff, &ff, {}, {{kSame, 3, 3, false}}},
      {"equal bytes under rules", &ff, &ff, spaced, {{kSame, 3, 3, false}}},
      {"one side lossy", &ff, &none, {}, one_changed},
      {"the other side lossy", nullptr, &fe, {}, one_changed},
      // The rules take the replacement character out: its bytes count no
      // more than the rest of what they ignore.
      {"replacements made unimportant", &ff, &fe, unimportant,
       {{kSame, 1, 1, false}, {kUnimp, 1, 1, false}, {kSame, 1, 1, false}}},
  };
  const std::vector<Eol> lf(3, Eol::Lf);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Call call;
    call.lossy = {c.left, c.right};
    call.eols = EolArrays{lf, lf};
    const DiffOutput out = run(lines, lines, c.rules, call);
    EXPECT_EQ(shapes(out), c.shapes);
    if (out.blocks.size() == 3 && out.blocks[1].kind == kChanged) {
      const RowPair& row = out.blocks[1].rows.at(0);
      EXPECT_EQ(row.leftSpans, (std::vector<Span>{{4, 1, true}}));
      EXPECT_EQ(row.rightSpans, (std::vector<Span>{{4, 1, true}}));
    }
  }
  // A difference in the text is marked where the text differs.
  Call call;
  call.lossy = {&ff, &fe};
  const DiffOutput text = run(lines, {"a", "bad:\xEF\xBF\xBD?", "z"}, {}, call);
  ASSERT_EQ(shapes(text), one_changed);
  EXPECT_EQ(text.blocks[1].rows.at(0).leftSpans, (std::vector<Span>{{5, 1, true}}));
}

TEST(DiffImpl, SlidesTrailingOneSidedRunsToTheBlankLine) {
  // The inserted function can be shown at two places; the blank line after
  // it makes the later one the better read.
  const Lines l = {"int a() {", "  return 1;", "}", "", "int c() {", "  return 3;", "}"};
  const Lines r = {"int a() {", "  return 1;", "}", "", "int b() {", "  return 2;", "}", "",
                   "int c() {", "  return 3;", "}"};
  const DiffOutput out = run(l, r);
  EXPECT_EQ(shapes(out), (std::vector<Shape>{{kSame, 4, 4, false},
                                             {kRight, 0, 4, true},
                                             {kSame, 3, 3, false}}));
}

// Random edits of a text made of a small vocabulary, so the line diff meets
// repeated lines, blank lines, case and white-space variants and pattern
// matches; every result must keep the invariants, rebuild the right side and
// not depend on the thread count (all inside `run`).
TEST(DiffImpl, RandomEditsKeepEveryInvariant) {
  const std::vector<std::string> vocab = {"", "  ", "{", "}", "int x = 1;", "int X = 1;",
                                          "  return x;", "\treturn x;", "// note 12",
                                          "// note 34", "alpha beta", "alpha  beta ",
                                          "ünïcödé 😀 text", "e\u0301t\u00e9", "我爱北京",
                                          "我爱南京", "call(a, b);", "call(a, c);"};
  std::vector<TextRules> rule_sets(6);
  rule_sets[1].ignoreCase = true;
  rule_sets[2].whitespace = Whitespace::ignoreAmount;
  rule_sets[2].ignoreBlankLines = true;
  rule_sets[3].unimportantRegexes = {"[0-9]+"};
  rule_sets[4].whitespace = Whitespace::ignoreAll;
  rule_sets[4].unimportantRegexes = {"//.*"};
  rule_sets[5].compareEol = true;
  rule_sets[5].whitespace = Whitespace::ignoreLeadingTrailing;
  std::mt19937 rng(7);
  for (int round = 0; round < 40; ++round) {
    std::vector<std::string> a;
    const std::size_t n = rng() % 300;
    for (std::size_t i = 0; i < n; ++i) a.push_back(vocab[rng() % vocab.size()]);
    std::vector<std::string> b = a;
    const int edits = static_cast<int>(rng() % 20);
    for (int e = 0; e < edits; ++e) {
      const std::size_t at = b.empty() ? 0 : rng() % (b.size() + 1);
      switch (rng() % 3) {
        case 0:
          b.insert(b.begin() + static_cast<std::ptrdiff_t>(at), vocab[rng() % vocab.size()]);
          break;
        case 1:
          if (at < b.size()) b.erase(b.begin() + static_cast<std::ptrdiff_t>(at));
          break;
        default:
          if (at < b.size()) b[at] = vocab[rng() % vocab.size()];
      }
    }
    std::vector<Eol> ea(a.size(), Eol::Lf);
    std::vector<Eol> eb(b.size(), Eol::Lf);
    for (auto& e : eb) e = rng() % 8 == 0 ? Eol::CrLf : Eol::Lf;
    const Lines av(a.begin(), a.end());
    const Lines bv(b.begin(), b.end());
    for (const TextRules& rules : rule_sets) {
      Call call;
      call.eols = EolArrays{ea, eb};
      run(av, bv, rules, call);
      if (HasFailure()) return;
    }
  }
}

TEST(DiffImpl, AcceptsOwnedAndSharedLineTypes) {
  const std::vector<std::string> a = {"one", "two", "three"};
  const std::vector<std::string> b = {"one", "2", "three"};
  const auto owned = diff_impl(a, b, std::nullopt, nullptr, nullptr, {}, true);
  std::vector<std::shared_ptr<const std::string>> sa;
  std::vector<std::shared_ptr<const std::string>> sb;
  for (const auto& s : a) sa.push_back(std::make_shared<const std::string>(s));
  for (const auto& s : b) sb.push_back(std::make_shared<const std::string>(s));
  const auto shared = diff_impl(sa, sb, std::nullopt, nullptr, nullptr, {}, true);
  const lines::LineList la{"one", "two", "three"};
  const lines::LineList lb{"one", "2", "three"};
  const auto list = diff_impl(la, lb, std::nullopt, nullptr, nullptr, {}, true);
  ASSERT_TRUE(owned && shared && list);
  EXPECT_EQ(owned->blocks, shared->blocks);
  EXPECT_EQ(owned->blocks, list->blocks);
  EXPECT_EQ(shapes(*owned), (std::vector<Shape>{{kSame, 1, 1, false},
                                                {kChanged, 1, 1, true},
                                                {kSame, 1, 1, false}}));
}

// A comparison's rows cost far more than its lines: once its hunks are
// known, one whose lines and rows would take more than the memory it may
// take is refused with what it needs, and one that fits is made. Identical
// sides and one-sided hunks make no rows.
TEST(DiffImpl, RefusesARowCountOverTheMemoryItMayTake) {
  std::vector<std::string> a(1000, "a");
  std::vector<std::string> b(1000, "b");
  const Lines av(a.begin(), a.end());
  const Lines bv(b.begin(), b.end());
  const std::uint64_t needed = kLineMemory * 2000 + kRowMemory * 2000;
  const auto with_limit = [](const Lines& l, const Lines& r, std::uint64_t limit) {
    return diff_impl(std::span<const std::string_view>(l), std::span<const std::string_view>(r),
                     std::nullopt, nullptr, nullptr, {}, false, {}, limit);
  };
  const Result<DiffOutput> refused = with_limit(av, bv, needed - 1);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), EngineError::out_of_memory(needed, needed - 1));
  const Result<DiffOutput> made = with_limit(av, bv, needed);
  ASSERT_TRUE(made.has_value()) << made.error().to_string();
  EXPECT_EQ(made->stats.changedRows, 1000u);
  // Lines alone: a one-sided hunk and identical sides have no rows.
  const Lines none;
  EXPECT_TRUE(with_limit(av, none, kLineMemory * 1000).has_value());
  EXPECT_TRUE(with_limit(av, av, 1).has_value());
}

// Lines given by identity compare as their texts do: the identities here
// ("#0", "#1", ...) are neither blank, indented nor alike, so every step
// that reads more of a line than its equality must read the text.
TEST(DiffIdentities, SameBlocksAsTheTexts) {
  const std::vector<std::string> vocab = {"",    " ",   "\t",  "  a", "\ta", " a",   "a",
                                          "b",   "ab",  "abc", "abd", "x y", "\u00a0", "}"};
  std::mt19937 rng(7);
  const auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
  int telling = 0;  // rounds whose identities, read as texts, would compare otherwise
  for (int round = 0; round < 300; ++round) {
    std::vector<std::string> left;
    for (std::size_t i = pick(14); i > 0; --i) left.push_back(vocab[pick(vocab.size())]);
    std::vector<std::string> right;
    for (const std::string& line : left) {
      const std::size_t op = pick(5);
      if (op == 1) right.push_back(vocab[pick(vocab.size())]);
      if (op != 0) right.push_back(op == 2 ? vocab[pick(vocab.size())] : line);
      if (op == 3) right.push_back(line);
    }
    std::map<std::string, std::string> identity;  // text -> identity
    std::map<std::string, std::string, std::less<>> text;  // identity -> text
    const auto identities = [&](const std::vector<std::string>& lines) {
      std::vector<std::string_view> out;
      for (const std::string& line : lines) {
        auto [it, fresh] = identity.try_emplace(line, "#" + std::to_string(identity.size()));
        if (fresh) text.emplace(it->second, line);
        out.push_back(it->second);
      }
      return out;
    };
    const std::vector<std::string_view> li = identities(left);
    const std::vector<std::string_view> ri = identities(right);
    const LineText text_of = [&](std::string_view line, std::string& out) {
      out += text.find(line)->second;
    };
    const auto by_text = diff_impl(left, right, std::nullopt, nullptr, nullptr, {}, false);
    const auto by_identity = diff_identities(li, ri, text_of);
    ASSERT_TRUE(by_text && by_identity);
    EXPECT_TRUE(same_output(*by_text, *by_identity)) << "round " << round;
    const auto blind = diff_impl(li, ri, std::nullopt, nullptr, nullptr, {}, false);
    ASSERT_TRUE(blind.has_value());
    telling += same_output(*by_text, *blind) ? 0 : 1;
  }
  EXPECT_GT(telling, 20);
}

TEST(DiffIdentities, ReadsTheTextsOfFewLines) {
  std::vector<std::string> left;
  for (int i = 0; i < 10'000; ++i) left.push_back("#" + std::to_string(i));
  std::vector<std::string> right = left;
  right[5000] = "#changed";
  right.erase(right.begin() + 7000);
  right.insert(right.begin() + 100, "#100");  // a repeat: a slider
  std::atomic<int> reads{0};
  const LineText text_of = [&](std::string_view line, std::string& out) {
    ++reads;
    out += line;
  };
  const std::vector<std::string_view> lv(left.begin(), left.end());
  const std::vector<std::string_view> rv(right.begin(), right.end());
  const auto out = diff_identities(lv, rv, text_of);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->stats.changedRows, 1u);
  EXPECT_EQ(out->stats.leftOnlyRows, 1u);
  EXPECT_EQ(out->stats.rightOnlyRows, 1u);
  EXPECT_GT(reads.load(), 0);
  EXPECT_LT(reads.load(), 100);
}

}  // namespace
}  // namespace tarvel_core::text::diff
