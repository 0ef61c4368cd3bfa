/*
 * Checks how lines are copied from one side of a comparison to the other, from choosing the rows
 * to the text that results. A row map comes from hand-written runs or from the engine; a selection
 * or caret is turned into rows, the rows into a plan, and the plan is applied to a copy of the
 * target. The tables compare plans and resulting text literally. The random test compares with the
 * real engine and repeats copying and comparing until no difference is left.
 */
#include "app/models/merge/line_copy.h"

#include <gtest/gtest.h>

#include <random>

#include "app/models/text/tests/diff_fixture.h"
#include "app/models/text/tests/printers.h"
#include "engine-interface/api/functions.h"

namespace tarvel::models {

// GoogleTest finds this printer through argument-dependent lookup, which does not look into an
// unnamed namespace, so it has to stand outside the one below.
inline void PrintTo(const LineCopyPlan& p, std::ostream* os) {
  *os << "Plan{from " << (p.source == api::Side::left ? "left" : "right") << ", ";
  PrintTo(p.range, os);
  *os << ", ";
  PrintTo(p.slice, os);
  *os << ", finalEol ";
  // A missing ending is printed as a dash to tell it from `Eol::none`: missing leaves the target's
  // ending alone, `none` removes it.
  if (p.finalEol)
    api::PrintTo(*p.finalEol, os);
  else
    *os << "-";
  *os << ", caret " << p.caretLine << "}";
}

namespace {

using api::BlockKind;
using api::Eol;
using api::Side;
using testing::diffOf;
using testing::diffOfRuns;
using testing::PairEntry;

// The two lists run in parallel, one ending per line. `Eol::none` on the last line means the text
// stops without a break.
TextBuffer doc(std::vector<std::string> lines, std::vector<Eol> eols) {
  return TextBuffer(lines, eols, "UTF-8", false);
}

// An empty document still holds one line, empty and without an ending.
TextBuffer emptyDoc() { return doc({""}, {Eol::none}); }

// The target after the plan, applied the way the window applies it.
TextBuffer applied(const LineCopyPlan& plan, TextBuffer target) {
  const EditRecord record = target.replace(plan.range, plan.slice);
  if (plan.finalEol) target.setEol(*plan.finalEol, record.range.upper.line);
  return target;
}

// Lines and endings, comparable and readable.
std::string shape(const TextBuffer& b) {
  std::string out;
  // Indexed by the numeric value of `Eol`, so the order must follow the enum. The bar after each
  // line makes an empty last line visible: a document of `a` and such a line gives `a\\n||`.
  static constexpr const char* kEnd[] = {"", "\\n", "\\r\\n", "\\r"};
  for (std::int64_t i = 0; i < b.lineCount(); ++i) {
    out += std::string(b.line(i)) + kEnd[static_cast<int>(b.eol(i))] + "|";
  }
  return out;
}

TEST(LineCopyTest, RowsOfASelection) {
  const RowMap map(diffOfRuns({{BlockKind::same, 10}}));
  EXPECT_EQ(LineCopy::rows({{2, 4}, {5, 0}}, Side::left, map), (IndexRange{2, 5}))
      << "ending at column 0 leaves line 5 out";
  EXPECT_EQ(LineCopy::rows({{2, 4}, {5, 1}}, Side::left, map), (IndexRange{2, 6}));
  // A bare caret at column 0 still takes its own row; column 0 leaves a line out only when a
  // selection reaches it from an earlier line.
  EXPECT_EQ(LineCopy::rows({{2, 0}, {2, 0}}, Side::left, map), (IndexRange{2, 3}));
  EXPECT_EQ(LineCopy::rows({{0, 0}, {0, 0}}, Side::left, RowMap::empty()), (IndexRange{0, 0}));
}

TEST(LineCopyTest, SectionNextToTheCaret) {
  // Rows: 0-2 same; 3-4 right only; 5 same (left 3); 6 right only; 7-8 same.
  const RowMap map(diffOfRuns({{BlockKind::same, 3},
                               {BlockKind::rightOnly, 2},
                               {BlockKind::same, 1},
                               {BlockKind::rightOnly, 1},
                               {BlockKind::same, 2}}));
  EXPECT_EQ(LineCopy::section(3, true, Side::left, map), (IndexRange{3, 5}))
      << "at column 0: the one-sided section above";
  EXPECT_EQ(LineCopy::section(3, false, Side::left, map), (IndexRange{6, 7}))
      << "elsewhere: the one below";
  EXPECT_EQ(LineCopy::section(2, true, Side::left, map), (IndexRange{3, 5}))
      << "nothing above: the one below";
  // Row 0 has nothing above it and a same row below, so there is no section to take. Only directly
  // neighbouring rows are looked at.
  EXPECT_EQ(LineCopy::section(0, true, Side::left, map), std::nullopt);
  // On the right side the caret's row is inside a section.
  EXPECT_EQ(LineCopy::section(4, false, Side::right, map), (IndexRange{3, 5}));
  EXPECT_EQ(LineCopy::section(0, true, Side::left, RowMap::empty()), std::nullopt);

  // A neighbouring section with lines on the caret's side is not taken.
  const RowMap changed(
      diffOfRuns({{BlockKind::same, 2}, {BlockKind::changed, 1}, {BlockKind::same, 2}}));
  EXPECT_EQ(LineCopy::section(3, true, Side::left, changed), std::nullopt);
  EXPECT_EQ(LineCopy::section(2, false, Side::left, changed), (IndexRange{2, 3}));
}

TEST(LineCopyTest, CommandRows) {
  const RowMap map(diffOfRuns({{BlockKind::same, 3},
                               {BlockKind::rightOnly, 2},
                               {BlockKind::same, 1},
                               {BlockKind::unimportant, 1},
                               {BlockKind::same, 8}}));
  const DisplayMap all(map, ViewFilter::all);
  EXPECT_EQ(LineCopy::rows({{3, 0}, {3, 0}}, {3, 0}, Side::left, map, all), (IndexRange{3, 5}));
  EXPECT_EQ(LineCopy::rows({{0, 0}, {2, 1}}, {2, 1}, Side::left, map, all), std::nullopt)
      << "only same rows";
  EXPECT_EQ(LineCopy::rows({{4, 0}, {4, 1}}, {4, 1}, Side::left, map, all), (IndexRange{6, 7}))
      << "unimportant rows count as differences";
  EXPECT_EQ(LineCopy::rows({{1, 0}, {4, 2}}, {4, 2}, Side::left, map, all), (IndexRange{1, 7}));
  // Under the differences filter the same rows between are collapsed.
  const DisplayMap diffs(map, ViewFilter::differences);
  // The selection that gave rows 1 to 6 above gives nothing once the filter hides some of them. A
  // bare caret still finds the section beside it.
  EXPECT_EQ(LineCopy::rows({{1, 0}, {4, 2}}, {4, 2}, Side::left, map, diffs), std::nullopt);
  EXPECT_EQ(LineCopy::rows({{3, 0}, {3, 0}}, {3, 0}, Side::left, map, diffs), (IndexRange{3, 5}));
  EXPECT_EQ(LineCopy::rows({{0, 0}, {0, 0}}, {0, 0}, Side::left, RowMap::empty(), DisplayMap()),
            std::nullopt);
}

TEST(LineCopyTest, InlineRows) {
  // A changed block of two paired rows and one left-only row, then a
  // left-only block.
  api::DiffBlock same{BlockKind::same, 0, 1, 0, 1, false, 0};
  // Blocks count lines from 0 while the pair entries below count from 1, with 0 for no partner.
  // The block's third left line, index 3, therefore appears as `{4, 0}`.
  api::DiffBlock changed{BlockKind::changed, 1, 3, 1, 2, true, 0};
  api::DiffBlock leftOnly{BlockKind::leftOnly, 4, 2, 3, 0, true, 3};
  const RowMap map(
      diffOf({same, changed, leftOnly}, {{2, 2, {}, {}}, {3, 3, {}, {}}, {4, 0, {}, {}}}));
  EXPECT_EQ(LineCopy::inlineRows(0, map), std::nullopt);
  // Inside a block the answer is the run of rows of the same sort, not the whole block: paired
  // rows 1 and 2 go together, and the unpaired row 3 stands alone although it belongs to the same
  // block.
  EXPECT_EQ(LineCopy::inlineRows(1, map), (IndexRange{1, 3}));
  EXPECT_EQ(LineCopy::inlineRows(2, map), (IndexRange{1, 3}));
  EXPECT_EQ(LineCopy::inlineRows(3, map), (IndexRange{3, 4}));
  EXPECT_EQ(LineCopy::inlineRows(5, map), (IndexRange{4, 6}));
  // The map has six rows, so 6 is the first index past the end; it and -1 give no result rather
  // than the nearest section.
  EXPECT_EQ(LineCopy::inlineRows(6, map), std::nullopt);
  EXPECT_EQ(LineCopy::inlineRows(-1, map), std::nullopt);
}

struct PlanCase {
  const char* name;
  // The comparison is written by hand, so the runs must fit both documents: one same row and two
  // left-only rows call for three left lines and one right line.
  std::vector<std::pair<BlockKind, std::uint32_t>> runs;
  TextBuffer left;
  TextBuffer right;
  IndexRange rows;
  // The side the lines come from; the plan changes the other one.
  Side from;
  bool copyEols;
  LineCopyPlan plan;
  std::string result;  // the target afterwards
};

// Deleting lines at the end starts at the end of the line before them, so the break between goes
// and the last break stays: a, b, X, Y becomes a, b with b still ending in lf. If the line left
// last is empty, the plan gives it a break, since without one it would no longer count as a line.
TEST(LineCopyTest, Plans) {
  // Where the two sides use different endings, the case shows whose is used. Without `copyEols`
  // the lf lines X and Y arrive in a crLf target with crLf; with it the source's endings come
  // along, also a missing one on the last line.
  const auto lf = Eol::lf;
  const auto crlf = Eol::crLf;
  const auto none = Eol::none;
  // A slice has one ending fewer than lines, so its empty line shows where the breaks fall. X, Y,
  // empty goes in front of a line and ends each new line with a break; empty, X, Y goes behind the
  // last line and begins with the break that joins it on.
  const PlanCase cases[] = {
      {"right-only lines go in front of the next left line, each with its break",
       {{BlockKind::same, 1}, {BlockKind::rightOnly, 2}, {BlockKind::same, 2}},
       doc({"a", "b", "c"}, {lf, lf, none}),
       doc({"a", "X", "Y", "b", "c"}, {lf, lf, lf, lf, none}),
       {1, 3},
       Side::right,
       false,
       {Side::right, {{1, 0}, {1, 0}}, TextSlice({"X", "Y", ""}, {lf, lf}), {}, 1},
       "a\\n|X\\n|Y\\n|b\\n|c|"},
      {"with nothing after them they are appended after a joining break",
       {{BlockKind::same, 2}, {BlockKind::rightOnly, 2}},
       doc({"a", "b"}, {crlf, none}),
       doc({"a", "b", "X", "Y"}, {lf, lf, lf, none}),
       {2, 4},
       Side::right,
       false,
       {Side::right, {{1, 1}, {1, 1}}, TextSlice({"", "X", "Y"}, {crlf, crlf}), {}, 2},
       "a\\r\\n|b\\r\\n|X\\r\\n|Y|"},
      {"rows without source lines delete the target lines",
       {{BlockKind::same, 1}, {BlockKind::leftOnly, 2}, {BlockKind::same, 1}},
       doc({"a", "X", "Y", "b"}, {lf, lf, lf, none}),
       doc({"a", "b"}, {lf, none}),
       {1, 3},
       Side::right,
       false,
       {Side::right, {{1, 0}, {3, 0}}, TextSlice(), {}, 1},
       "a\\n|b|"},
      {"deleting the last lines keeps the final line ending",
       {{BlockKind::same, 2}, {BlockKind::leftOnly, 2}},
       doc({"a", "b", "X", "Y"}, {lf, lf, lf, lf}),
       doc({"a", "b"}, {lf, none}),
       {2, 4},
       Side::right,
       false,
       {Side::right, {{1, 1}, {3, 1}}, TextSlice(), {}, 1},
       "a\\n|b\\n|"},
      {"an empty line left last keeps a break so it stays a line",
       {{BlockKind::same, 2}, {BlockKind::leftOnly, 1}},
       doc({"a", "", "x"}, {lf, lf, none}),
       doc({"a", ""}, {lf, lf}),
       {2, 3},
       Side::right,
       false,
       {Side::right, {{1, 0}, {2, 1}}, TextSlice(), lf, 1},
       "a\\n|\\n|"},
      {"deleting every line leaves an empty document",
       {{BlockKind::changed, 1}, {BlockKind::leftOnly, 1}},
       doc({"X", "Y"}, {lf, lf}),
       emptyDoc(),
       {0, 2},
       Side::right,
       false,
       {Side::right, {{0, 0}, {1, 1}}, TextSlice(), none, 0},
       "|"},
      {"an empty target takes the source's default ending",
       {{BlockKind::changed, 1}, {BlockKind::rightOnly, 1}},
       emptyDoc(),
       doc({"X", "Y"}, {crlf, crlf}),
       {0, 2},
       Side::right,
       false,
       {Side::right, {{0, 0}, {0, 0}}, TextSlice({"X", "Y"}, {crlf}), crlf, 0},
       "X\\r\\n|Y\\r\\n|"},
      {"copying endings: a crLf line replacing an lf line brings crLf",
       {{BlockKind::same, 1}, {BlockKind::changed, 1}, {BlockKind::same, 1}},
       doc({"a", "b", "c"}, {lf, lf, none}),
       doc({"a", "B", "c"}, {lf, crlf, none}),
       {1, 2},
       Side::right,
       true,
       {Side::right, {{1, 0}, {1, 1}}, TextSlice({"B"}, {}), crlf, 1},
       "a\\n|B\\r\\n|c|"},
      {"not copying endings: the line keeps its lf",
       {{BlockKind::same, 1}, {BlockKind::changed, 1}, {BlockKind::same, 1}},
       doc({"a", "b", "c"}, {lf, lf, none}),
       doc({"a", "B", "c"}, {lf, crlf, none}),
       {1, 2},
       Side::right,
       false,
       {Side::right, {{1, 0}, {1, 1}}, TextSlice({"B"}, {}), {}, 1},
       "a\\n|B\\n|c|"},
      {"copying endings onto the last line: the source's missing ending wins",
       {{BlockKind::same, 1}, {BlockKind::changed, 1}},
       doc({"a", "b"}, {lf, lf}),
       doc({"a", "B"}, {lf, none}),
       {1, 2},
       Side::right,
       true,
       {Side::right, {{1, 0}, {1, 1}}, TextSlice({"B"}, {}), none, 1},
       "a\\n|B|"},
      {"copying endings reproduces an empty last line without an ending",
       {{BlockKind::same, 1}, {BlockKind::changed, 1}},
       doc({"a", "x"}, {lf, none}),
       doc({"a", ""}, {lf, none}),
       {1, 2},
       Side::right,
       true,
       {Side::right, {{1, 0}, {1, 1}}, TextSlice({""}, {}), {}, 1},
       "a\\n||"},
      {"without endings such a line keeps a break so it stays a line",
       {{BlockKind::same, 1}, {BlockKind::changed, 1}},
       doc({"a", "x"}, {lf, none}),
       doc({"a", ""}, {lf, none}),
       {1, 2},
       Side::right,
       false,
       {Side::right, {{1, 0}, {1, 1}}, TextSlice({""}, {}), lf, 1},
       "a\\n|\\n|"},
      {"left to right works the same way round",
       {{BlockKind::same, 1}, {BlockKind::leftOnly, 2}},
       doc({"a", "X", "Y"}, {crlf, crlf, crlf}),
       doc({"a"}, {lf}),
       {1, 3},
       Side::left,
       true,
       {Side::left, {{0, 1}, {0, 1}}, TextSlice({"", "X", "Y"}, {lf, crlf}), crlf, 1},
       "a\\n|X\\r\\n|Y\\r\\n|"},
  };
  for (const PlanCase& c : cases) {
    const RowMap map(diffOfRuns(c.runs));
    const auto plan = LineCopy::plan(c.rows, c.from, map, c.left, c.right, c.copyEols);
    // Has to stop the test on failure, as the lines below dereference the plan.
    ASSERT_TRUE(plan) << c.name;
    EXPECT_EQ(*plan, c.plan) << c.name;
    const TextBuffer& target = c.from == Side::left ? c.right : c.left;
    // The plan is also carried out, so a wrong expected plan in the table would show up as a wrong
    // text.
    EXPECT_EQ(shape(applied(*plan, target)), c.result) << c.name;
  }
}

TEST(LineCopyTest, NothingToDo) {
  const RowMap map(diffOfRuns({{BlockKind::same, 2}}));
  const TextBuffer a = doc({"a", "b"}, {Eol::lf, Eol::none});
  EXPECT_EQ(LineCopy::plan({2, 2}, Side::left, map, a, a, false), std::nullopt) << "empty range";
  // The map has two rows, so a range of 5 to 9 holds none of them and gives no plan.
  EXPECT_EQ(LineCopy::plan({5, 9}, Side::left, map, a, a, false), std::nullopt) << "past the rows";
  // Rows with no line on either side.
  const RowMap one(diffOfRuns({{BlockKind::rightOnly, 1}}));
  // An empty source has no line to insert, but the target's single line is still removed, which
  // makes the plan a pure deletion of columns 0 to 1.
  EXPECT_EQ(
      LineCopy::plan({0, 1}, Side::left, one, emptyDoc(), doc({"x"}, {Eol::none}), false)->range,
      (TextRange{{0, 0}, {0, 1}}))
      << "copying an empty document over deletes";
  // In this direction both documents are empty, so there is nothing to insert and nothing to
  // delete.
  EXPECT_EQ(LineCopy::plan({0, 1}, Side::right, one, emptyDoc(), emptyDoc(), false), std::nullopt);
}

std::vector<std::string> linesOf(const TextBuffer& b) {
  std::vector<std::string> out;
  for (std::int64_t i = 0; i < b.lineCount(); ++i) out.emplace_back(b.line(i));
  return out;
}

std::vector<Eol> eolsOf(const TextBuffer& b) {
  std::vector<Eol> out;
  for (std::int64_t i = 0; i < b.lineCount(); ++i) out.push_back(b.eol(i));
  return out;
}

// The lines a comparison counts, as the window hands them to the engine: an
// empty last line without an ending (the place after a final break, all of
// an empty text) is none.
std::vector<std::string> countedLinesOf(const TextBuffer& b) {
  std::vector<std::string> out = linesOf(b);
  // This only shortens the list: a line with a break followed by an empty line without one makes
  // two lines, of which one is counted.
  out.resize(static_cast<std::size_t>(b.countedLineCount()));
  return out;
}

// The bytes a save writes.
std::string bytesOf(const TextBuffer& b) {
  // Unlike `shape`, this hides whether the place after a final break is held as an empty line,
  // since such a line adds no bytes.
  std::string out;
  for (std::int64_t i = 0; i < b.lineCount(); ++i) {
    out += std::string(b.line(i)) + std::string(eolString(b.eol(i)));
  }
  return out;
}

// The rows come from the engine instead of hand-written runs, so plans have to cope with blocks as
// it forms them. Left and right keep their order whichever way the copy goes.
RowMap compared(const TextBuffer& left, const TextBuffer& right) {
  const auto result =
      api::diffLines(countedLinesOf(left), countedLinesOf(right), api::TextRules{});
  EXPECT_TRUE(result.has_value());
  return RowMap(*result);
}

// Random documents compared by the engine as the window compares them:
// copying every row over makes the target's bytes the source's (when the
// endings are copied), and copying section after section, comparing again
// after each copy, ends with equal lines and no difference left. Some end
// with the place after their final break held as an empty last line, as an
// edit leaves it.
TEST(LineCopyTest, RandomCopiesMakeTheSidesEqual) {
  std::mt19937 rng(4242);
  const auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  const auto randomDoc = [&] {
    // With only four different lines the two documents often share some, which gives same rows
    // next to differences.
    static constexpr const char* kWords[] = {"a", "b", "c", ""};
    static constexpr Eol kEols[] = {Eol::lf, Eol::crLf, Eol::cr};
    const int n = pick(0, 7);
    if (n == 0) return emptyDoc();
    std::vector<std::string> lines;
    std::vector<Eol> eols;
    for (int i = 0; i < n; ++i) {
      lines.emplace_back(kWords[pick(0, 3)]);
      eols.push_back(kEols[pick(0, 5) / 4]);
    }
    // Half the documents lose their final ending. Of the others, one in three gets the empty last
    // line an edit can leave behind.
    if (pick(0, 1) == 0) {
      eols.back() = Eol::none;
    } else if (pick(0, 2) == 0) {
      lines.emplace_back();
      eols.push_back(Eol::none);
    }
    return doc(lines, eols);
  };
  for (int trial = 0; trial < 300; ++trial) {
    const TextBuffer left = randomDoc();
    const TextBuffer right = randomDoc();
    const Side from = pick(0, 1) == 0 ? Side::left : Side::right;
    const TextBuffer& source = from == Side::left ? left : right;
    const TextBuffer& target = from == Side::left ? right : left;
    const RowMap map = compared(left, right);
    const std::string context =
        "trial " + std::to_string(trial) + ": " + shape(source) + " over " + shape(target);

    const auto all = LineCopy::plan({0, map.rowCount()}, from, map, left, right, true);
    // There may be no plan, for instance when both documents are empty. The lines must then agree
    // already.
    if (all) {
      const TextBuffer copied = applied(*all, target);
      // Bytes are compared instead of lines because source and copy may differ in holding the
      // empty line after a final break.
      ASSERT_EQ(bytesOf(copied), bytesOf(source)) << context;
    } else {
      ASSERT_EQ(countedLinesOf(target), countedLinesOf(source)) << context;
    }

    // Starts again from the untouched target, so copying by sections is tested apart from the full
    // copy above.
    TextBuffer moving = target;
    const bool copyEols = pick(0, 1) == 1;
    int copies = 0;
    for (;; ++copies) {
      // Documents have at most eight lines, so 20 copies are ample. The bound turns a copy that
      // leaves its difference in place into a failure instead of an endless loop.
      ASSERT_LT(copies, 20) << context;
      // Compared afresh in each round because a copy may add or remove lines, after which the
      // earlier row numbers no longer fit.
      const RowMap now = from == Side::left ? compared(source, moving) : compared(moving, source);
      if (now.sections().empty()) break;
      // Drawing the section at random also covers copying a later section before an earlier one.
      const IndexRange section = now.sections()[static_cast<std::size_t>(
          pick(0, static_cast<int>(now.sections().size()) - 1))];
      const auto plan = from == Side::left
                            ? LineCopy::plan(section, from, now, source, moving, copyEols)
                            : LineCopy::plan(section, from, now, moving, source, copyEols);
      ASSERT_TRUE(plan) << context;
      moving = applied(*plan, moving);
      if (copyEols) {
        // No line without an ending may appear before the last one.
        const auto eols = eolsOf(moving);
        // The source's last line may lack an ending. Copied into the middle of the target as it
        // is, it would run together with the next line when saved. The last line is left out of
        // the check.
        for (std::size_t i = 0; i + 1 < eols.size(); ++i) ASSERT_NE(eols[i], Eol::none) << context;
      }
    }
    // Only the text of the lines is compared, since endings may still differ when they were not
    // copied.
    EXPECT_EQ(countedLinesOf(moving), countedLinesOf(source)) << context;
  }
}

}  // namespace
}  // namespace tarvel::models
