/*
 * Checks how sizes, dates, filters and folder nodes are turned into display values, which folders
 * an expansion fetch visits, and how the path history is cut. The formatting tests are mostly
 * tables of inputs and exact texts. The date test swaps the process time zone through a scoped
 * object, and the expansion tests run against a small in-memory tree that logs each request and
 * can cancel after a chosen number of questions.
 */
#include "app/models/folder/folder_display.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <limits>
#include <map>
#include <string>

#include "app/models/folder/path_history.h"

namespace tarvel::models {
namespace {

using api::DisplayFilter;

// The expected texts use decimal units, with no decimals for KB, one for MB and two from GB up.
// Rounding can push a value into the next unit: 999'950'000 would round to 1000.0 MB, so it reads
// 1.00 GB.
TEST(FolderFormatting, SizeFollowsOurByteCountRule) {
  const struct {
    std::uint64_t bytes;
    const char* text;
  } cases[] = {
      {0, "0 字节"},  // a digit, never a word
      {1, "1 字节"},
      {999, "999 字节"},
      {1000, "1 KB"},
      {1499, "1 KB"},
      {1500, "2 KB"},  // half rounds up
      {999'499, "999 KB"},
      {999'500, "1.0 MB"},  // would be 1000 KB: shown in the next unit
      {1'000'000, "1.0 MB"},
      {1'250'000, "1.3 MB"},
      {12'340'000, "12.3 MB"},
      {999'950'000, "1.00 GB"},
      {1'234'567'890, "1.23 GB"},
      {1'005'000'000, "1.01 GB"},
      {2'000'000'000'000, "2.00 TB"},
      {3'456'000'000'000'000, "3.46 PB"},
      {9'223'372'036'854'775'807ULL, "9.22 EB"},
  };
  for (const auto& c : cases) EXPECT_EQ(FolderFormatting::size(c.bytes), c.text) << c.bytes;
}

// Two sizes shown together read apart whenever they differ: only sizes
// that `size` would write alike are both written out in bytes.
// Where the exact count is shown beside the size, a size that already is
// the count is not said twice.
TEST(FolderFormatting, SizeWithByteCountSaysTheCountOnce) {
  // Below 1000 the size is itself the byte count, so no bracket follows. The largest input is cut
  // to the signed limit in both parts, and the count has no digit grouping here.
  const std::pair<std::uint64_t, std::string> cases[] = {
      {0, "0 字节"},
      {300, "300 字节"},
      {999, "999 字节"},
      {1000, "1 KB（1000 字节）"},
      {4096, "4 KB（4096 字节）"},
      {1234567, "1.2 MB（1234567 字节）"},
      {UINT64_MAX, "9.22 EB（9223372036854775807 字节）"},
  };
  for (const auto& [bytes, text] : cases) {
    EXPECT_EQ(FolderFormatting::sizeWithByteCount(bytes), text) << bytes;
  }
}

// Each pair is judged by its short texts. 1'499 and 1'001 would both read 1 KB, so both switch to
// grouped byte counts, while 600.0 MB and 536.9 MB already differ and stay short. In the last row
// both values are cut to the same limit, so byte counts could not tell them apart either.
TEST(FolderFormatting, TwoDifferentSizesNeverReadTheSame) {
  const auto top = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  const struct {
    std::uint64_t a, b;
    const char* first;
    const char* second;
  } cases[] = {
      {536'870'913, 536'870'912, "536,870,913 字节", "536,870,912 字节"},  // one byte over 512 MiB
      {536'900'000, 536'870'912, "536,900,000 字节", "536,870,912 字节"},
      {600'000'000, 536'870'912, "600.0 MB", "536.9 MB"},  // apart already
      {12'346, 12'345, "12,346 字节", "12,345 字节"},
      {1'499, 1'001, "1,499 字节", "1,001 字节"},
      {1'000'000'001, 1'000'000'000, "1,000,000,001 字节", "1,000,000,000 字节"},
      {999'999, 999'998, "999,999 字节", "999,998 字节"},  // shown as 1.0 MB alone
      {1'000, 999, "1 KB", "999 字节"},
      {5'000'000, 5'000'000, "5.0 MB", "5.0 MB"},  // equal sizes read equal
      {top, top - 1, "9,223,372,036,854,775,807 字节", "9,223,372,036,854,775,806 字节"},
      {top + 1, top, "9.22 EB", "9.22 EB"},  // both shown as the signed limit
  };
  for (const auto& c : cases) {
    const auto [first, second] = FolderFormatting::distinctSizes(c.a, c.b);
    EXPECT_EQ(first, c.first) << c.a << " " << c.b;
    EXPECT_EQ(second, c.second) << c.a << " " << c.b;
  }
}

TEST(FolderFormatting, SizeAboveTheSignedLimitIsShownAsTheLimit) {
  const auto limit = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(FolderFormatting::size(std::numeric_limits<std::uint64_t>::max()),
            FolderFormatting::size(limit));
  // The sum is done in unsigned 64-bit arithmetic, so it is one past the signed limit and does not
  // overflow.
  EXPECT_EQ(FolderFormatting::size(limit + 1), FolderFormatting::size(limit));
}

// Sets the time zone for one test and restores it afterwards.
class TimeZone {
 public:
  explicit TimeZone(const char* zone) {
    // Copied into a string before setenv, because the pointer from getenv may not stay valid once
    // the variable changes.
    if (const char* old = std::getenv("TZ")) old_ = old;
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  // A variable that was not set before is removed again rather than left empty. TZ belongs to the
  // whole process, so nested objects must end in reverse order.
  ~TimeZone() {
    if (old_) {
      ::setenv("TZ", old_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

 private:
  std::optional<std::string> old_;
};

// Inputs are nanoseconds since the epoch. The inner blocks end one zone before the next is set, so
// each object restores what it found.
TEST(FolderFormatting, DateIsShownInTheLocalTimeZone) {
  {
    TimeZone utc("UTC");
    EXPECT_EQ(FolderFormatting::date(0), "1970/1/1 00:00");
    // 2024-03-07 09:05:59.999 UTC: seconds are cut, not rounded.
    EXPECT_EQ(FolderFormatting::date(1'709'802'359'999'000'000), "2024/3/7 09:05");
    // Before 1970: half a second before the epoch is still the last minute of 1969.
    EXPECT_EQ(FolderFormatting::date(-500'000'000), "1969/12/31 23:59");
    // Exactly one day back, with no fraction to round down: subtracting an extra second for
    // negative values would show 23:59 of the day before.
    EXPECT_EQ(FolderFormatting::date(-86'400'000'000'000), "1969/12/31 00:00");
  }
  {
    TimeZone shanghai("Asia/Shanghai");  // UTC+8 without daylight saving
    EXPECT_EQ(FolderFormatting::date(0), "1970/1/1 08:00");
  }
}

TEST(FolderFilterTag, MapsFiltersToTagsAndSegments) {
  const struct {
    DisplayFilter filter;
    int tag;
    int segment;
  } cases[] = {
      {DisplayFilter::all, 0, 0},
      {DisplayFilter::differences, 1, 1},
      {DisplayFilter::same, 3, 2},
      {DisplayFilter::orphans, 4, 3},
  };
  // Goes from filter to tag and back, and checks that the segment array agrees with the segment
  // numbers. Tags and segments part after differences: same has tag 3 but segment 2.
  for (const auto& c : cases) {
    EXPECT_EQ(FolderFilterTag::tag(c.filter), c.tag);
    EXPECT_EQ(FolderFilterTag::segment(c.filter), c.segment);
    EXPECT_EQ(FolderFilterTag::filter(c.tag), c.filter);
    EXPECT_EQ(FolderFilterTag::segments[c.segment], c.filter);
  }
  for (const int unused : {2, 5, -1, 100}) {
    EXPECT_EQ(FolderFilterTag::filter(unused), std::nullopt) << unused;
  }
  // 9 names no filter in the table; segment falls back to the first one, whereas an unknown tag
  // gives no filter at all.
  EXPECT_EQ(FolderFilterTag::segment(static_cast<DisplayFilter>(9)), 0);
}

api::FolderNode node(std::string relPath, bool isDir,
                     api::ItemStatus status = api::ItemStatus::same,
                     api::FolderCounts counts = {}) {
  api::FolderNode n;
  n.relPath = std::move(relPath);
  n.isDir = isDir;
  n.status = status;
  n.counts = counts;
  return n;
}

// The trailing slash keeps a folder and a file with the same path apart as keys.
TEST(FolderNodeHelpers, KeySeparatesFoldersFromFiles) {
  EXPECT_EQ(nodeKey(node("src", true)), "src/");
  EXPECT_EQ(nodeKey(node("src", false)), "src");
  EXPECT_EQ(nodeKey(node("a/b", true)), "a/b/");
}

TEST(FolderNodeHelpers, DifferencesByStatusOrByCountsBelow) {
  using S = api::ItemStatus;
  for (const S s : {S::different, S::leftOnly, S::rightOnly, S::error}) {
    EXPECT_TRUE(hasDifferences(node("x", false, s))) << static_cast<int>(s);
  }
  for (const S s : {S::same, S::unimportant, S::pending}) {
    EXPECT_FALSE(hasDifferences(node("x", false, s))) << static_cast<int>(s);
  }
  // From here the node's own status is same or pending, so the result hangs on the counts below
  // it. Left-only, error and different counts make a difference; pending, unimportant and same do
  // not.
  api::FolderCounts counts;
  counts.leftOnly = 1;
  EXPECT_TRUE(hasDifferences(node("d", true, S::same, counts)));
  counts = {};
  counts.errors = 1;
  EXPECT_TRUE(hasDifferences(node("d", true, S::same, counts)));
  counts = {};
  counts.pending = 5;
  counts.unimportant = 3;
  counts.same = 9;
  EXPECT_FALSE(hasDifferences(node("d", true, S::pending, counts)));
  // Large counts are summed without wrapping to zero.
  counts = {};
  // In 32-bit arithmetic 4294967295 + 1 would be 0 and read as no differences.
  counts.different = 0xFFFFFFFFu;
  counts.leftOnly = 1;
  EXPECT_TRUE(hasDifferences(node("d", true, S::same, counts)));
}

// A little tree for the expansion fetch: items are paths, folders end in "/".
struct Tree {
  std::map<std::string, std::vector<std::string>> kids{
      {"", {"a/", "b/", "f"}}, {"a/", {"a/x/", "a/y"}}, {"a/x/", {"a/x/z"}},
      {"b/", {"b/c/"}},        {"b/c/", {"b/c/d"}},
  };
  std::vector<std::string> calls;  // the item asked for, "" for the roots
  int cancelQuestions = 0;

  // The first cancelAfter questions are answered no and later ones yes. With -1 the test stops
  // before the increment, so it never cancels and cancelQuestions stays 0.
  FolderExpansion::Snapshot<std::string> fetch(const std::unordered_set<std::string>& expanded,
                                               int cancelAfter = -1) {
    return FolderExpansion::fetch<std::string>(
        expanded, [](const std::string& s) { return s; },
        [](const std::string& s) { return s.ends_with('/'); },
        [this](const std::optional<std::string>& item) {
          const std::string k = item.value_or("");
          calls.push_back(k);
          // An item missing from the map gets an empty list, since operator[] inserts one.
          return kids[k];
        },
        [this, cancelAfter] { return cancelAfter >= 0 && cancelQuestions++ >= cancelAfter; });
  }
};

TEST(FolderExpansion, FetchesOpenItemsDepthFirstInOutlineOrder) {
  Tree tree;
  const auto snap = tree.fetch({"a/", "a/x/", "b/"});
  EXPECT_TRUE(snap.complete);
  EXPECT_EQ(snap.roots, (std::vector<std::string>{"a/", "b/", "f"}));
  // a/x/ comes before b/ because an open folder's own open folders are fetched before its next
  // sibling. b/c/ is not in the set, so it is never asked for.
  EXPECT_EQ(tree.calls, (std::vector<std::string>{"", "a/", "a/x/", "b/"}));
  ASSERT_EQ(snap.children.size(), 3u);
  EXPECT_EQ(snap.children.at("a/x/"), (std::vector<std::string>{"a/x/z"}));
}

TEST(FolderExpansion, EmptySetFetchesOnlyTheRoots) {
  Tree tree;
  // A limit of 0 would cancel at the first question, so a complete result shows that none was
  // asked.
  const auto snap = tree.fetch({}, 0);
  EXPECT_TRUE(snap.complete);
  EXPECT_EQ(tree.calls, (std::vector<std::string>{""}));
  EXPECT_EQ(tree.cancelQuestions, 0);
  EXPECT_TRUE(snap.children.empty());
}

TEST(FolderExpansion, CancelledAtOnceKeepsTheRootsOnly) {
  Tree tree;
  const auto snap = tree.fetch({"a/", "b/"}, 0);
  EXPECT_FALSE(snap.complete);
  EXPECT_EQ(snap.roots.size(), 3u);
  EXPECT_TRUE(snap.children.empty());
  // The roots are fetched before the first question, so they survive even an immediate cancel.
  EXPECT_EQ(tree.calls, (std::vector<std::string>{""}));
}

TEST(FolderExpansion, CancelledMidwayKeepsWhatWasFetched) {
  Tree tree;
  // The answers are no for a/, no for a/x/ and yes for b/, which leaves two child lists.
  const auto snap = tree.fetch({"a/", "a/x/", "b/"}, 2);  // yes on the third question
  EXPECT_FALSE(snap.complete);
  EXPECT_EQ(tree.calls, (std::vector<std::string>{"", "a/", "a/x/"}));
  EXPECT_EQ(snap.children.size(), 2u);
}

TEST(FolderExpansion, KeysUnderAClosedFolderAndFilesAreIgnored) {
  Tree tree;
  // An expanded key counts only if the walk reaches it through open parents. Leftover keys do not
  // make the result incomplete.
  const auto snap = tree.fetch({"b/c/", "f", "a/x/"});  // b/ and a/ closed; f is no folder
  EXPECT_TRUE(snap.complete);
  EXPECT_EQ(tree.calls, (std::vector<std::string>{""}));
  EXPECT_TRUE(snap.children.empty());
}

TEST(PathHistory, RecordMovesToFrontAndKeepsTwenty) {
  using V = std::vector<std::string>;
  EXPECT_EQ(PathHistory::record("/a", {}), V{"/a"});
  EXPECT_EQ(PathHistory::record("/c", {"/a", "/b", "/c", "/d"}), (V{"/c", "/a", "/b", "/d"}));
  // No case folding, no trimming.
  EXPECT_EQ(PathHistory::record("/A", {"/a", "/A "}), (V{"/A", "/a", "/A "}));
  // Canonically equivalent spellings are one entry; the new spelling wins.
  EXPECT_EQ(PathHistory::record("/caf\u00e9", {"/x", "/cafe\u0301"}), (V{"/caf\u00e9", "/x"}));

  V full;
  for (int i = 0; i < 20; ++i) full.push_back("/p" + std::to_string(i));
  const V out = PathHistory::record("/new", full);
  ASSERT_EQ(out.size(), PathHistory::limit);
  EXPECT_EQ(out.front(), "/new");
  // The history runs from /p0 to /p19; the new path takes one of the 20 places, so /p0 to /p18
  // remain.
  EXPECT_EQ(out.back(), "/p18");  // the oldest dropped
  // A longer history than the limit is cut too.
  V longer = full;
  for (int i = 20; i < 30; ++i) longer.push_back("/p" + std::to_string(i));
  EXPECT_EQ(PathHistory::record("/p25", longer).size(), PathHistory::limit);
  // /p5 is already in the list, so moving it to the front leaves 19 others and nothing is dropped.
  EXPECT_EQ(PathHistory::record("/p5", full).size(), PathHistory::limit);
}

}  // namespace
}  // namespace tarvel::models
