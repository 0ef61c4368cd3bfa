/*
 * Loads small files into the left, base and right inputs of a merge session and checks the regions
 * and change counts that merge() reports. A load gives back the text it read or an error. merge()
 * works on whatever the inputs hold at that moment, so a test can load, merge, replace one input
 * and merge again on the same session.
 */
#include "engine-interface/api/merge_session.h"

#include <gtest/gtest.h>

#include "engine-interface/api/tests/test_util.h"

namespace tarvel::api {
namespace {

using testing::TempDir;
using testing::to_string;

// Keeps the order of the regions but drops their ranges, so a comparison against it says nothing
// about where a region starts.
std::vector<RegionKind> kinds(const MergeResult& r) {
  std::vector<RegionKind> out;
  for (const auto& region : r.regions) out.push_back(region.kind);
  return out;
}

TEST(MergeSession, ANewSessionAgreesWithItself) {
  const auto s = MergeSession::create();
  const MergeResult r = s->merge();
  EXPECT_EQ(r.conflicts, 0u);
  EXPECT_EQ(r.leftChanges + r.rightChanges + r.bothSame, 0u);
  ASSERT_EQ(r.regions.size(), 1u);
  // With nothing loaded each input counts as one line, hence the pair 0, 1 three times; an empty
  // file loaded into each gives no region at all.
  EXPECT_EQ(r.regions[0], (MergeRegion{RegionKind::unchanged, 0, 1, 0, 1, 0, 1}));
}

TEST(MergeSession, AnUnterminatedLastLineDiffersFromATerminatedOne) {
  TempDir dir;
  const auto s = MergeSession::create();
  const auto base = s->load(MergeInput::base, dir.file("base", "a\nlast"), std::nullopt);
  ASSERT_TRUE(base);
  EXPECT_EQ(to_string(base->text), "a\nlast");  // the returned text is as loaded
  ASSERT_TRUE(s->load(MergeInput::left, dir.file("left", "a\nlast\n"), std::nullopt));
  ASSERT_TRUE(s->load(MergeInput::right, dir.file("right", "a\nlast"), std::nullopt));
  const MergeResult r = s->merge();
  // Only left ends in a newline. Base and right agree, so the second line counts as changed by
  // left alone, although its characters are the same on all three sides.
  EXPECT_EQ(r.leftChanges, 1u);
  EXPECT_EQ(r.conflicts, 0u);
  EXPECT_EQ(kinds(r), (std::vector<RegionKind>{RegionKind::unchanged, RegionKind::leftChange}));
  // Counted from 0: the line "a" is 0 and "last" is 1.
  EXPECT_EQ(r.regions[1].baseStart, 1u);
}

TEST(MergeSession, TerminatedFilesMergeCleanlyAndReloadsCount) {
  TempDir dir;
  const auto s = MergeSession::create();
  const std::string same = dir.file("same", "one\ntwo\nthree\n");
  for (const MergeInput input : {MergeInput::left, MergeInput::base, MergeInput::right}) {
    ASSERT_TRUE(s->load(input, same, std::nullopt));
  }
  EXPECT_EQ(kinds(s->merge()), std::vector<RegionKind>{RegionKind::unchanged});

  ASSERT_TRUE(s->load(MergeInput::right, dir.file("r", "one\nTWO\nthree\n"), std::nullopt));
  const MergeResult r = s->merge();
  EXPECT_EQ(r.rightChanges, 1u);
  EXPECT_EQ(kinds(r), (std::vector<RegionKind>{RegionKind::unchanged, RegionKind::rightChange,
                                               RegionKind::unchanged}));

  ASSERT_TRUE(s->load(MergeInput::left, dir.file("l", "one\n2\nthree\n"), std::nullopt));
  // Right still holds TWO from the load before, base has two and left now has 2: three different
  // versions of one line make one conflict.
  EXPECT_EQ(s->merge().conflicts, 1u);
}

TEST(MergeSession, AFailedLoadKeepsTheInput) {
  TempDir dir;
  const auto s = MergeSession::create();
  ASSERT_TRUE(s->load(MergeInput::left, dir.file("l", "x\n"), std::nullopt));
  const auto failed = s->load(MergeInput::left, dir.path("missing"), std::nullopt);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), EngineError::Case::Io);
  // The left input still holds "x": a change against the empty base.
  EXPECT_EQ(s->merge().leftChanges, 1u);
  // An input value out of range throws instead of returning an error, and the merge after it shows
  // the left input unchanged.
  EXPECT_THROW((void)s->load(static_cast<MergeInput>(3), dir.file("z", ""), std::nullopt),
               InternalFailure);
  EXPECT_EQ(s->merge().leftChanges, 1u);
}

// The loaded text of an empty file is one empty unterminated line; the
// merge reads it as the engine does, as no lines at all.
TEST(MergeSession, AnEmptyFileIsOneEmptyUnterminatedLine) {
  TempDir dir;
  const auto s = MergeSession::create();
  const std::string empty = dir.file("empty", "");
  const auto loaded = s->load(MergeInput::base, empty, std::nullopt);
  ASSERT_TRUE(loaded);
  EXPECT_TRUE(loaded->text.empty());
  EXPECT_EQ(loaded->eols.size(), 1u);
  ASSERT_TRUE(s->load(MergeInput::left, empty, std::nullopt));
  ASSERT_TRUE(s->load(MergeInput::right, empty, std::nullopt));
  const MergeResult r = s->merge();
  EXPECT_TRUE(r.regions.empty());
  EXPECT_EQ(r.conflicts + r.leftChanges + r.rightChanges + r.bothSame, 0u);
}

TEST(MergeSession, AnEmptyBaseBringsNoLineToAConflict) {
  TempDir dir;
  for (const std::string& base : {dir.file("empty", ""), std::string("/dev/null")}) {
    SCOPED_TRACE(base);
    const auto s = MergeSession::create();
    ASSERT_TRUE(s->load(MergeInput::base, base, std::nullopt));
    ASSERT_TRUE(s->load(MergeInput::left, dir.file("l", "left\n"), std::nullopt));
    ASSERT_TRUE(s->load(MergeInput::right, dir.file("r", "right\n"), std::nullopt));
    const MergeResult r = s->merge();
    EXPECT_EQ(r.conflicts, 1u);
    ASSERT_EQ(r.regions.size(), 1u);
    // The first range is the base's: 0, 0 because it has no lines, while left and right bring one
    // line each.
    EXPECT_EQ(r.regions[0], (MergeRegion{RegionKind::conflict, 0, 0, 0, 1, 0, 1}));
  }
}

}  // namespace
}  // namespace tarvel::api
