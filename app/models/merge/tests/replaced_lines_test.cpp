#include "app/models/merge/replaced_lines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/models/merge/tests/merge_printers.h"

namespace tarvel::models {

void PrintTo(const ReplacedLine& line, std::ostream* os) {
  *os << "output " << line.outputLine << " from " << static_cast<int>(line.column) << ":"
      << line.line;
}

namespace {

using api::Eol;
using api::MergeRegion;
using api::RegionKind;
using Res = MergeResolution;
namespace B = MergeOutputBuilder;

TextBuffer lines(std::vector<std::string> texts) {
  std::vector<Eol> eols(texts.size(), Eol::lf);
  return TextBuffer(std::move(texts), std::move(eols), "UTF-8", false);
}

// Left, base and right of three lines; the middle line holds U+FFFD in
// every input. The base's and the right's come from replaced bytes, the
// left's is the character itself; the right's line differs from the
// others in its text.
const std::string kMark = "\xEF\xBF\xBD";
const MergeSources kSources{lines({"a", "x" + kMark, "c"}), lines({"a", "x" + kMark, "c"}),
                            lines({"a", "y" + kMark, "c"})};
const std::array<std::vector<std::int64_t>, 3> kReplaced{
    std::vector<std::int64_t>{}, std::vector<std::int64_t>{1}, std::vector<std::int64_t>{1}};
const std::vector<MergeRegion> kRegions{{RegionKind::unchanged, 0, 1, 0, 1, 0, 1},
                                        {RegionKind::conflict, 1, 1, 1, 1, 1, 1},
                                        {RegionKind::unchanged, 2, 1, 2, 1, 2, 1}};

struct Case {
  const char* name;
  std::optional<Res> resolution;
  std::u16string conflictText;  // the conflict region's text in the output
  std::vector<ReplacedLine> expected;
};

TEST(ReplacedLinesTest, EachLineIsTracedToTheInputItCameFrom) {
  const std::u16string x = u"x\uFFFD\n";
  const std::u16string y = u"y\uFFFD\n";
  const std::vector<Case> cases = {
      {"unresolved: the base's line", std::nullopt, x, {{1, MergeColumn::base, 1}}},
      // The left holds the character itself: nothing is lost.
      {"taken from the left", Res::left, x, {}},
      {"taken from the right", Res::right, y, {{1, MergeColumn::right, 1}}},
      {"both, right first", Res::rightThenLeft, y + x, {{1, MergeColumn::right, 1}}},
      {"both, left first", Res::leftThenRight, x + y, {{2, MergeColumn::right, 1}}},
      // Edited by hand: found by its text among the inputs' replaced lines
      // of the region.
      {"edited to the right's line", Res::manual, u"new\n" + y, {{2, MergeColumn::right, 1}}},
      {"edited to the base's line", Res::manual, x, {{1, MergeColumn::base, 1}}},
      {"edited to a line of none", Res::manual, u"z\uFFFD\n", {}},
      // A resolution whose text was changed by hand otherwise.
      {"taken from the right, then a line put before it",
       Res::right,
       u"new\n" + y,
       {{2, MergeColumn::right, 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::u16string output = u"a\n" + c.conflictText + u"c\n";
    const auto conflictEnd = static_cast<std::int64_t>(2 + c.conflictText.size());
    const ConflictTracker tracker(
        {{RegionKind::unchanged, {0, 2}, std::nullopt},
         {RegionKind::conflict, {2, conflictEnd}, c.resolution},
         {RegionKind::unchanged, {conflictEnd, conflictEnd + 2}, std::nullopt}});
    EXPECT_EQ(replacedLines(output, tracker, kRegions, kSources, kReplaced), c.expected);
  }
}

TEST(ReplacedLinesTest, OnlyLinesHoldingTheCharacterAreListed) {
  EXPECT_EQ(linesWithReplacements(kSources.right), (std::vector<std::int64_t>{1}));
  EXPECT_TRUE(linesWithReplacements(lines({"a", "b"})).empty());
  // No input decoded with replacements: nothing to trace.
  const std::u16string output = u"a\nx\uFFFD\nc\n";
  const B::Initial initial = B::initial(kRegions, kSources);
  EXPECT_TRUE(replacedLines(output, initial.tracker, kRegions, kSources, {}).empty());
  EXPECT_EQ(replacedLines(initial.text, initial.tracker, kRegions, kSources, kReplaced),
            (std::vector<ReplacedLine>{{1, MergeColumn::base, 1}}));
}

}  // namespace
}  // namespace tarvel::models
