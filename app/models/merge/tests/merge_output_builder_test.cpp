/*
 * Checks how the output text of a merge is put together from three sources and split into lines
 * again for saving. The initial output comes with a tracker whose regions tile the text, and a
 * resolution later supplies the replacement for one region. Breaks written into the text are plain
 * LF whatever the sources use; the ending for the file is applied when the save form is made. A
 * last line whose source had no ending keeps lacking it, which needs care wherever pieces are
 * joined. The closing test runs building, resolving and saving on random merges and compares the
 * result with a file assembled straight from the chosen source lines.
 */
#include "app/models/merge/merge_output_builder.h"

#include <gtest/gtest.h>

#include <random>
#include <string_view>

#include "app/models/merge/tests/merge_printers.h"
#include "app/models/text/tests/printers.h"
#include "engine/text/merge.h"

namespace tarvel::models {
namespace {

using api::Eol;
using api::MergeRegion;
using api::RegionKind;
using Region = ConflictTracker::Region;
using Res = MergeResolution;
namespace B = MergeOutputBuilder;

// Line i ends with entry i of eols, so both vectors have the same length.
TextBuffer buffer(std::vector<std::string> lines, std::vector<Eol> eols) {
  return TextBuffer(lines, eols, "UTF-8", false);
}

// Lines each ending in LF except the last, which ends in `last`.
TextBuffer linesEndingIn(std::vector<std::string> lines, Eol last, Eol every = Eol::lf) {
  std::vector<Eol> eols(lines.size(), every);
  // Calling back() on an empty vector is undefined, so a buffer without lines skips the overwrite.
  if (!eols.empty()) eols.back() = last;
  return buffer(std::move(lines), std::move(eols));
}

std::string utf8(const std::u16string& s) { return B::toUTF8(s); }

TEST(MergeOutputBuilderTest, SourcesAndPieces) {
  EXPECT_EQ(B::initialSource(RegionKind::unchanged), MergeColumn::left);
  EXPECT_EQ(B::initialSource(RegionKind::leftChange), MergeColumn::left);
  EXPECT_EQ(B::initialSource(RegionKind::rightChange), MergeColumn::right);
  EXPECT_EQ(B::initialSource(RegionKind::bothSame), MergeColumn::left);
  // An unresolved conflict shows the base's lines until a resolution replaces them.
  EXPECT_EQ(B::initialSource(RegionKind::conflict), MergeColumn::base);

  // Base starts at 1 with 2 lines, left at 3 with 4 and right at 5 with 6, which gives the
  // half-open ranges 1 to 3, 3 to 7 and 5 to 11 below.
  const MergeRegion r{RegionKind::conflict, 1, 2, 3, 4, 5, 6};
  using P = B::Piece;
  const P left{MergeColumn::left, {3, 7}};
  const P right{MergeColumn::right, {5, 11}};
  EXPECT_EQ(B::parts(Res::left, r), std::vector<P>{left});
  EXPECT_EQ(B::parts(Res::right, r), std::vector<P>{right});
  EXPECT_EQ(B::parts(Res::leftThenRight, r), (std::vector<P>{left, right}));
  EXPECT_EQ(B::parts(Res::rightThenLeft, r), (std::vector<P>{right, left}));
  EXPECT_EQ(B::parts(Res::base, r), (std::vector<P>{{MergeColumn::base, {1, 3}}}));
  // Text typed by hand has no source lines to point at, so callers must expect an empty list here.
  EXPECT_TRUE(B::parts(Res::manual, r).empty());
}

TEST(MergeOutputBuilderTest, InitialOutputTakesEachRegionsSourceAndTilesTheText) {
  // Sources are given left, base, right, while a region lists its base first.
  const MergeSources sources{
      linesEndingIn({"u0", "u1", "L2", "x3"}, Eol::lf),
      linesEndingIn({"u0", "u1", "B2", "x3"}, Eol::lf),
      linesEndingIn({"u0", "u1", "R2", "R3", "R4"}, Eol::none),
  };
  const std::vector<MergeRegion> regions{
      {RegionKind::unchanged, 0, 2, 0, 2, 0, 2},
      {RegionKind::conflict, 2, 1, 2, 1, 2, 2},
      {RegionKind::rightChange, 3, 1, 3, 1, 4, 1},
  };
  const auto out = B::initial(regions, sources);
  EXPECT_EQ(utf8(out.text), "u0\nu1\nB2\nR4") << "R4 keeps the missing line ending";
  // The two unchanged lines take 6 units with their breaks, B2 and its break 3, and R4 without a
  // break 2, so the ranges meet at 6 and 9 and end at 11. The empty third field means that no
  // resolution has been chosen.
  EXPECT_EQ(out.tracker, ConflictTracker({{RegionKind::unchanged, {0, 6}, {}},
                                          {RegionKind::conflict, {6, 9}, {}},
                                          {RegionKind::rightChange, {9, 11}, {}}}));
}

TEST(MergeOutputBuilderTest, EmptyRegionsAndTheLastContributingLine) {
  const MergeSources sources{
      linesEndingIn({"a", "b"}, Eol::none),
      linesEndingIn({"a", "b", "c"}, Eol::lf),
      linesEndingIn({"a", "b", "d"}, Eol::lf),
  };
  // A conflict with no base lines sits empty between its neighbours; the
  // trailing regions contribute nothing, so "b" is the output's last line
  // and keeps its missing ending.
  const std::vector<MergeRegion> regions{
      {RegionKind::unchanged, 0, 1, 0, 1, 0, 1}, {RegionKind::conflict, 1, 0, 1, 0, 1, 0},
      {RegionKind::unchanged, 1, 1, 1, 1, 1, 1}, {RegionKind::leftChange, 2, 1, 2, 0, 2, 1},
      {RegionKind::conflict, 3, 0, 2, 0, 3, 0},
  };
  // The leftChange has a left length of 0: the left side removed base line c, so the region adds
  // nothing although base and right have a line there. The b is read from the left source, where
  // it has no ending; in the other two sources an LF follows it.
  const auto out = B::initial(regions, sources);
  EXPECT_EQ(utf8(out.text), "a\nb");
  EXPECT_EQ(out.tracker, ConflictTracker({{RegionKind::unchanged, {0, 2}, {}},
                                          {RegionKind::conflict, {2, 2}, {}},
                                          {RegionKind::unchanged, {2, 3}, {}},
                                          {RegionKind::leftChange, {3, 3}, {}},
                                          {RegionKind::conflict, {3, 3}, {}}}));

  // An empty region list still yields a tracker with one empty region, so code that looks up a
  // region finds one.
  const auto none = B::initial({}, sources);
  EXPECT_TRUE(none.text.empty());
  EXPECT_EQ(none.tracker, ConflictTracker({{RegionKind::unchanged, {0, 0}, {}}}));
}

TEST(MergeOutputBuilderTest, OffsetsCountUTF16Units) {
  // U+1F600 takes two units, é one.
  const TextBuffer text = linesEndingIn({"\xF0\x9F\x98\x80", "\xC3\xA9"}, Eol::lf);
  const MergeSources sources{text, text, text};
  const auto out = B::initial(
      {{RegionKind::unchanged, 0, 1, 0, 1, 0, 1}, {RegionKind::unchanged, 1, 1, 1, 1, 1, 1}},
      sources);
  // Two units for the emoji, one for é and one for each break. Counting UTF-8 bytes would give 8
  // and counting code points 4.
  EXPECT_EQ(out.text.size(), 5u);
  EXPECT_EQ(out.tracker.regions()[0].range, (IndexRange{0, 3}));
  EXPECT_EQ(out.tracker.regions()[1].range, (IndexRange{3, 5}));
  EXPECT_EQ(B::toUTF8(out.text), "\xF0\x9F\x98\x80\n\xC3\xA9\n");
  // A surrogate without its partner has no UTF-8 form and becomes U+FFFD, the bytes EF BF BD. The
  // other direction does the same for 0xFF, a byte that can't occur in UTF-8.
  EXPECT_EQ(B::toUTF8(u"a\xD800z"), "a\xEF\xBF\xBDz") << "a lone surrogate";
  EXPECT_EQ(B::toUTF16("a\xFFz"), u"a\xFFFDz");
}

TEST(MergeOutputBuilderTest, RegionText) {
  const MergeSources sources{
      linesEndingIn({"l0", "l1"}, Eol::none),
      linesEndingIn({"b0"}, Eol::lf),
      linesEndingIn({"r0", "r1"}, Eol::crLf, Eol::crLf),
  };
  const MergeRegion r{RegionKind::conflict, 0, 1, 0, 2, 0, 2};
  struct Case {
    Res resolution;
    bool precededByLineBreak;
    bool atEnd;
    std::string_view text;
  };
  // Two flags shape the text. Without a line break before it, the text starts with one; at the end
  // of the output, its last line goes without a break if the source line had none. In the first
  // case l1 gets a break because r0 follows it, and the CRLF endings of the right source come out
  // as LF.
  const Case cases[] = {
      {Res::leftThenRight, true, false, "l0\nl1\nr0\nr1\n"},
      {Res::rightThenLeft, true, true, "r0\nr1\nl0\nl1"},  // l1 has no ending at the end
      {Res::left, true, false, "l0\nl1\n"},                // not at the end: a break
      {Res::left, false, true, "\nl0\nl1"},                // starts a line of its own
      {Res::right, true, true, "r0\nr1\n"},
      {Res::base, true, true, "b0\n"},
      {Res::manual, false, true, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(utf8(B::text(c.resolution, r, sources, c.precededByLineBreak, c.atEnd)), c.text)
        << rawValue(c.resolution) << " " << c.precededByLineBreak << c.atEnd;
  }
  // Ranges past a column's end are cut there; nothing collected, nothing
  // written, not even the leading break.
  const MergeRegion past{RegionKind::conflict, 1, 3, 5, 1, 1, 4};
  // Left 5 to 6 lies wholly past a source of two lines. Right 1 to 5 is cut to 1 to 2, which
  // leaves r1 with the leading break in front.
  EXPECT_EQ(utf8(B::text(Res::left, past, sources, false, true)), "");
  EXPECT_EQ(utf8(B::text(Res::right, past, sources, false, true)), "\nr1\n");
}

TEST(MergeOutputBuilderTest, SaveForm) {
  struct Case {
    std::u16string_view text;
    std::vector<std::string> lines;
    std::vector<Eol> eols;
  };
  // LF, CRLF and a lone CR each end a line, and the chosen ending takes their place. A final break
  // closes its line without opening another, so a single LF and an empty text both give one empty
  // line and differ only in its ending.
  const Case cases[] = {
      {u"a\nb", {"a", "b"}, {Eol::crLf, Eol::none}},
      {u"a\r\nb\n", {"a", "b"}, {Eol::crLf, Eol::crLf}},
      {u"\n", {""}, {Eol::crLf}},
      {u"", {""}, {Eol::none}},
      {u"a\rb\r", {"a", "b"}, {Eol::crLf, Eol::crLf}},
      {u"a\n\n", {"a", ""}, {Eol::crLf, Eol::crLf}},
      {u"\r\n\r\n", {"", ""}, {Eol::crLf, Eol::crLf}},
      {u"x\n\ny", {"x", "", "y"}, {Eol::crLf, Eol::crLf, Eol::none}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(B::saveForm(c.text, Eol::crLf), (B::SaveForm{c.lines, c.eols})) << B::toUTF8(c.text);
  }
  EXPECT_EQ(B::saveForm(u"a\nb\n", Eol::cr), (B::SaveForm{{"a", "b"}, {Eol::cr, Eol::cr}}));
}

TEST(MergeOutputBuilderTest, DefaultLineEnding) {
  const auto eols = [](std::vector<Eol> e) {
    return buffer(std::vector<std::string>(e.size(), "x"), e);
  };
  const TextBuffer crBase = eols({Eol::cr, Eol::cr, Eol::none});
  struct Case {
    std::vector<Eol> left;
    std::vector<Eol> base;
    Eol expected;
  };
  // The left's endings are counted first: the most frequent wins, and ties go to LF before CRLF
  // and CRLF before CR. Lines without an ending don't count, so a left side that has none passes
  // the choice to the base, and if that has none either the answer is LF.
  const Case cases[] = {
      {{Eol::lf, Eol::crLf, Eol::lf, Eol::crLf}, {Eol::cr, Eol::cr}, Eol::lf},  // tie: lf
      {{Eol::crLf, Eol::cr, Eol::cr, Eol::crLf}, {}, Eol::crLf},                // tie: crLf
      {{Eol::lf, Eol::cr, Eol::cr}, {}, Eol::cr},
      {{Eol::none}, {Eol::crLf, Eol::crLf, Eol::none}, Eol::crLf},  // the base decides
      {{Eol::none}, {Eol::none}, Eol::lf},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(B::lineEnding(eols(c.left), eols(c.base)), c.expected);
  }
  EXPECT_EQ(B::lineEnding(eols({Eol::none}), crBase), Eol::cr);
}

// --- Whole merges through the engine, resolved in random order ------------

struct Input {
  std::vector<std::string> lines;
  std::vector<Eol> eols;
};

Input randomInput(std::mt19937& rng, const Input& like) {
  const auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  static constexpr std::string_view kWords[] = {"a", "b", "c", "d", ""};
  static constexpr Eol kEols[] = {Eol::lf, Eol::crLf, Eol::cr};
  Input out;
  // Mostly the base with a few lines changed, removed or added, so the
  // merge has regions of every kind.
  for (std::size_t i = 0; i < like.lines.size(); ++i) {
    // One draw in ten drops the line, one puts a new line before it and one replaces it; the other
    // seven keep it as it is.
    const int what = pick(0, 9);
    if (what == 0) continue;
    if (what == 1) out.lines.emplace_back(kWords[pick(0, 4)]);
    out.lines.push_back(what == 2 ? std::string(kWords[pick(0, 4)]) : like.lines[i]);
  }
  for (int extra = pick(0, 2); extra > 0; --extra) out.lines.emplace_back(kWords[pick(0, 4)]);
  // Every line may have been dropped. A document has at least one line, and the back() calls below
  // need one too.
  if (out.lines.empty()) out.lines.emplace_back();
  // One ending serves most of the lines. About one line in eight draws again and may differ, which
  // gives files with mixed endings.
  const Eol every = kEols[pick(0, 2)];
  for (std::size_t i = 0; i < out.lines.size(); ++i) {
    out.eols.push_back(pick(0, 7) == 0 ? kEols[pick(0, 2)] : every);
  }
  // About half the inputs end without a line ending. As loaded from a file,
  // an empty line without an ending is only ever the one line of an empty
  // file (a final break ends the last line; no empty line follows it).
  if (pick(0, 1) == 0) out.eols.back() = Eol::none;
  if (out.lines.size() > 1 && out.lines.back().empty() && out.eols.back() == Eol::none) {
    out.lines.back() = "e";
  }
  return out;
}

std::vector<MergeRegion> engineMerge(const Input& left, const Input& base, const Input& right) {
  namespace em = tarvel_core::text::merge;
  // The engine compares line contents and is told only whether the last line has an ending. Lines
  // that differ in LF against CRLF are therefore equal to it.
  const auto keys = [](const Input& in) {
    std::vector<std::string_view> views(in.lines.begin(), in.lines.end());
    return em::KeyList::from_lines(views, in.eols.back() != Eol::none);
  };
  const auto result = em::merge(keys(left), keys(base), keys(right));
  std::vector<MergeRegion> out;
  for (const auto& r : result.regions) {
    // The cast relies on both enumerations giving a kind the same number, so a change to one has
    // to be made in the other.
    out.push_back({static_cast<RegionKind>(r.kind), r.baseStart, r.baseLen, r.leftStart, r.leftLen,
                   r.rightStart, r.rightLen});
  }
  return out;
}

// The file a list of chosen lines makes: every line but the last followed by
// the chosen ending, the last one only when its own source line had one.
std::string expectedFile(const std::vector<std::pair<std::string, Eol>>& lines,
                         std::string_view ending) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    out += lines[i].first;
    // An ending is forced between lines even where the source had none: a without an ending
    // followed by b still gets one, since the two would run together otherwise.
    if (i + 1 < lines.size() || lines[i].second != Eol::none) out += ending;
  }
  return out;
}

// Stored endings are only compared with none, and the given string is written for the others, so
// it must stand for the same ending the save form was made with.
std::string savedFile(const B::SaveForm& form, std::string_view ending) {
  std::string out;
  for (std::size_t i = 0; i < form.lines.size(); ++i) {
    out += form.lines[i];
    if (form.eols[i] != Eol::none) out += ending;
  }
  return out;
}

TEST(MergeOutputBuilderTest, ResolvedOutputKeepsTheFinalEndingOfItsLastLine) {
  // A fixed seed makes a failing trial repeat. The standard leaves the distribution's algorithm
  // open, so another standard library may draw other inputs from the same seed.
  std::mt19937 rng(7);
  const auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  const Res kTakes[] = {Res::left, Res::right, Res::leftThenRight, Res::rightThenLeft, Res::base};
  int conflictsSeen = 0;
  for (int trial = 0; trial < 400; ++trial) {
    Input base;
    for (int n = pick(1, 6); n > 0; --n)
      base.lines.push_back(std::string(1, static_cast<char>('a' + pick(0, 3))));
    // Only the lines of the model are read, so the base can pass through here before it has
    // endings, and it gets them from the result.
    base = randomInput(rng, base);
    const Input left = randomInput(rng, base);
    const Input right = randomInput(rng, base);
    const MergeSources sources{buffer(left.lines, left.eols), buffer(base.lines, base.eols),
                               buffer(right.lines, right.eols)};
    auto regions = engineMerge(left, base, right);
    ASSERT_TRUE(MergeLayout::isValid(regions, static_cast<std::int64_t>(left.lines.size()),
                                     static_cast<std::int64_t>(base.lines.size()),
                                     static_cast<std::int64_t>(right.lines.size())));
    auto [text, tracker] = B::initial(regions, sources);

    // Take conflicts in random order, some more than once.
    std::vector<std::optional<Res>> chosen(regions.size());
    // One list serves the whole trial, because a resolved region changes its range but keeps its
    // index and can be taken again.
    const auto conflicts = tracker.conflictIndices();
    conflictsSeen += static_cast<int>(conflicts.size());
    for (int takes = conflicts.empty() ? 0 : pick(0, 2 * static_cast<int>(conflicts.size()));
         takes > 0; --takes) {
      const std::int64_t i =
          conflicts[static_cast<std::size_t>(pick(0, static_cast<int>(conflicts.size()) - 1))];
      const Res take = kTakes[pick(0, 4)];
      // The range and both flags describe the text as it is now, so they have to be read before
      // the replacement changes its length.
      const IndexRange range = tracker.regions()[static_cast<std::size_t>(i)].range;
      const bool preceded =
          range.lower == 0 || text[static_cast<std::size_t>(range.lower - 1)] == u'\n';
      const bool atEnd = range.upper == static_cast<std::int64_t>(text.size());
      const std::u16string replacement =
          B::text(take, regions[static_cast<std::size_t>(i)], sources, preceded, atEnd);
      text.replace(static_cast<std::size_t>(range.lower), static_cast<std::size_t>(range.count()),
                   replacement);
      // The tracker learns only the new length and shifts the later regions by the difference. It
      // must be told after each replacement, or the next range would point at the wrong text.
      tracker.replaceRegion(i, static_cast<std::int64_t>(replacement.size()), take);
      // A later take of the same conflict overwrites the earlier one, as its text replaced the
      // earlier text.
      chosen[static_cast<std::size_t>(i)] = take;
      ASSERT_EQ(tracker.length(), static_cast<std::int64_t>(text.size()));
    }

    // The lines the choices make, each with its own source ending.
    std::vector<std::pair<std::string, Eol>> lines;
    // The expectation is rebuilt from regions, choices and sources alone, so a mistake in the
    // edited text or the tracker can't leak into it.
    for (std::size_t i = 0; i < regions.size(); ++i) {
      std::vector<B::Piece> pieces;
      if (chosen[i]) {
        pieces = B::parts(*chosen[i], regions[i]);
      } else {
        // Without a choice a region still shows its initial source; that holds for unresolved
        // conflicts too, which stay in the file as base lines.
        const MergeColumn column = B::initialSource(regions[i].kind);
        pieces = {{column, linesOf(regions[i], column)}};
      }
      for (const auto& piece : pieces) {
        const TextBuffer& source = sources.buffer(piece.column);
        for (std::int64_t l = piece.lines.lower; l < piece.lines.upper; ++l) {
          lines.emplace_back(std::string(source.line(l)), source.eol(l));
        }
      }
    }
    // The same text is saved with both endings, which shows that the breaks inside it don't decide
    // what is written.
    for (const auto& [eol, ending] : {std::pair{Eol::lf, "\n"}, std::pair{Eol::crLf, "\r\n"}}) {
      ASSERT_EQ(savedFile(B::saveForm(text, eol), ending), expectedFile(lines, ending))
          << "trial " << trial << " text " << ::testing::PrintToString(B::toUTF8(text));
    }
  }
  // Without conflicts the takes above would not run, and the trials would pass while testing
  // little.
  EXPECT_GT(conflictsSeen, 100) << "the inputs should conflict often";
}

}  // namespace
}  // namespace tarvel::models
