#include "engine/text/merge.h"

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <oneapi/tbb/task_arena.h>

namespace tarvel_core::text::merge {

void PrintTo(RegionKind kind, std::ostream* os) {
  static constexpr const char* kNames[] = {"unchanged", "leftChange", "rightChange", "bothSame",
                                           "conflict"};
  *os << kNames[static_cast<int>(kind)];
}

void PrintTo(const MergeRegion& r, std::ostream* os) {
  PrintTo(r.kind, os);
  *os << " base " << r.baseStart << "+" << r.baseLen << " left " << r.leftStart << "+"
      << r.leftLen << " right " << r.rightStart << "+" << r.rightLen;
}

namespace {

using ::testing::ElementsAre;

// Splits a text into keys the way a loaded input is keyed: LF, CRLF and a
// lone CR end lines; the ending is not part of the key; a last line without
// an ending gets the unterminated key; an empty text is one empty
// unterminated line.
KeyList keys(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  bool terminated = true;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' || text[i] == '\r') {
      lines.push_back(text.substr(start, i - start));
      if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      start = i + 1;
    }
  }
  if (start < text.size()) {
    lines.push_back(text.substr(start));
    terminated = false;
  }
  return KeyList::from_lines(lines, terminated);
}

MergeRegion region(RegionKind kind, std::uint32_t bs, std::uint32_t bl, std::uint32_t ls,
                   std::uint32_t ll, std::uint32_t rs, std::uint32_t rl) {
  return MergeRegion{kind, bs, bl, ls, ll, rs, rl};
}

constexpr auto U = RegionKind::unchanged;
constexpr auto L = RegionKind::leftChange;
constexpr auto R = RegionKind::rightChange;
constexpr auto B = RegionKind::bothSame;
constexpr auto C = RegionKind::conflict;

bool equal_keys(const KeyList& a, std::uint32_t as, const KeyList& b, std::uint32_t bs,
                std::uint32_t n) {
  for (std::uint32_t i = 0; i < n; ++i) {
    if (a[as + i] != b[bs + i]) return false;
  }
  return true;
}

// What every merge must satisfy: the regions tile all three inputs in order,
// each kind means what it says, and the counters count chunks.
void check_invariants(const KeyList& left, const KeyList& base, const KeyList& right,
                      const MergeResult& m) {
  std::uint32_t b = 0, l = 0, r = 0;
  std::uint32_t conflicts = 0, left_changes = 0, right_changes = 0, both = 0;
  for (std::size_t i = 0; i < m.regions.size(); ++i) {
    const MergeRegion& g = m.regions[i];
    SCOPED_TRACE(::testing::PrintToString(g));
    ASSERT_EQ(g.baseStart, b);
    ASSERT_EQ(g.leftStart, l);
    ASSERT_EQ(g.rightStart, r);
    switch (g.kind) {
      case RegionKind::unchanged:
        EXPECT_GT(g.baseLen, 0u);
        EXPECT_TRUE(g.leftLen == g.baseLen && equal_keys(left, l, base, b, g.baseLen));
        EXPECT_TRUE(g.rightLen == g.baseLen && equal_keys(right, r, base, b, g.baseLen));
        if (i > 0) {
          EXPECT_NE(m.regions[i - 1].kind, RegionKind::unchanged);
        }
        break;
      case RegionKind::leftChange:
        ++left_changes;
        EXPECT_TRUE(g.rightLen == g.baseLen && equal_keys(right, r, base, b, g.baseLen));
        break;
      case RegionKind::rightChange:
        ++right_changes;
        EXPECT_TRUE(g.leftLen == g.baseLen && equal_keys(left, l, base, b, g.baseLen));
        break;
      case RegionKind::bothSame:
        if (g.baseLen > 0 || ((i == 0 || m.regions[i - 1].kind != RegionKind::conflict) &&
                              (i + 1 == m.regions.size() ||
                               m.regions[i + 1].kind != RegionKind::conflict))) {
          ++both;
        }
        EXPECT_TRUE(g.leftLen == g.rightLen && equal_keys(left, l, right, r, g.leftLen));
        break;
      case RegionKind::conflict:
        ++conflicts;
        EXPECT_FALSE(g.leftLen == g.rightLen && equal_keys(left, l, right, r, g.leftLen));
        break;
    }
    b += g.baseLen;
    l += g.leftLen;
    r += g.rightLen;
  }
  EXPECT_EQ(b, base.size());
  EXPECT_EQ(l, left.size());
  EXPECT_EQ(r, right.size());
  EXPECT_EQ(m.conflicts, conflicts);
  EXPECT_EQ(m.leftChanges, left_changes);
  EXPECT_EQ(m.rightChanges, right_changes);
  EXPECT_EQ(m.bothSame, both);
}

struct Counts {
  std::uint32_t conflicts, left, right, both;
};

struct MergeCase {
  const char* name;
  std::string left, base, right;
  std::vector<MergeRegion> regions;
  Counts counts;
};

void PrintTo(const MergeCase& c, std::ostream* os) { *os << c.name; }

class MergeCases : public ::testing::TestWithParam<MergeCase> {};

TEST_P(MergeCases, RegionsAndCounts) {
  const MergeCase& c = GetParam();
  const KeyList left = keys(c.left), base = keys(c.base), right = keys(c.right);
  const MergeResult m = merge(left, base, right);
  EXPECT_THAT(m.regions, ::testing::ElementsAreArray(c.regions));
  EXPECT_EQ(m.conflicts, c.counts.conflicts);
  EXPECT_EQ(m.leftChanges, c.counts.left);
  EXPECT_EQ(m.rightChanges, c.counts.right);
  EXPECT_EQ(m.bothSame, c.counts.both);
  check_invariants(left, base, right, m);
}

INSTANTIATE_TEST_SUITE_P(
    Basic, MergeCases,
    ::testing::Values(
        MergeCase{"all_equal", "a\nb\n", "a\nb\n", "a\nb\n", {region(U, 0, 2, 0, 2, 0, 2)}, {}},
        MergeCase{"right_changes_one_line",
                  "a\nb\nc\n", "a\nb\nc\n", "a\nB\nc\n",
                  {region(U, 0, 1, 0, 1, 0, 1), region(R, 1, 1, 1, 1, 1, 1),
                   region(U, 2, 1, 2, 1, 2, 1)},
                  {0, 0, 1, 0}},
        MergeCase{"both_insert_same_line",
                  "a\nx\nb\n", "a\nb\n", "a\nx\nb\n",
                  {region(U, 0, 1, 0, 1, 0, 1), region(B, 1, 0, 1, 1, 1, 1),
                   region(U, 1, 1, 2, 1, 2, 1)},
                  {0, 0, 0, 1}},
        MergeCase{"both_insert_different_lines",
                  "a\nx\nb\n", "a\nb\n", "a\ny\nb\n",
                  {region(U, 0, 1, 0, 1, 0, 1), region(C, 1, 0, 1, 1, 1, 1),
                   region(U, 1, 1, 2, 1, 2, 1)},
                  {1, 0, 0, 0}},
        MergeCase{"touching_changes_are_one_chunk",
                  "0\n1\n2\n3\nL\n5\n6\n", "0\n1\n2\n3\n4\n5\n6\n", "0\n1\n2\n3\n4\nR\n6\n",
                  {region(U, 0, 4, 0, 4, 0, 4), region(C, 4, 2, 4, 2, 4, 2),
                   region(U, 6, 1, 6, 1, 6, 1)},
                  {1, 0, 0, 0}},
        MergeCase{"conflict_splits_common_start_and_end",
                  "s\na\nx\nb\ne\n", "s\n1\n2\n3\n4\ne\n", "s\na\ny\nb\ne\n",
                  {region(U, 0, 1, 0, 1, 0, 1), region(B, 1, 0, 1, 1, 1, 1),
                   region(C, 1, 4, 2, 1, 2, 1), region(B, 5, 0, 3, 1, 3, 1),
                   region(U, 5, 1, 4, 1, 4, 1)},
                  {1, 0, 0, 0}},
        MergeCase{"same_deletion_on_both_sides",
                  "a\nc\n", "a\nb\nc\n", "a\nc\n",
                  {region(U, 0, 1, 0, 1, 0, 1), region(B, 1, 1, 1, 0, 1, 0),
                   region(U, 2, 1, 1, 1, 1, 1)},
                  {0, 0, 0, 1}},
        // Chunks grow transitively: the right change touches both left ones.
        MergeCase{"chunk_grows_across_hunks",
                  "A\nB\n2\n3\nE\nF\n", "0\n1\n2\n3\n4\n5\n", "0\n1\nC\nD\n4\n5\n",
                  {region(C, 0, 6, 0, 6, 0, 6)},
                  {1, 0, 0, 0}},
        // Counters count chunks: two separate left changes, one right change.
        MergeCase{"counts_per_chunk",
                  "A\n1\n2\n3\n4\nF\n", "0\n1\n2\n3\n4\n5\n", "0\n1\n2\nD\n4\n5\n",
                  {region(L, 0, 1, 0, 1, 0, 1), region(U, 1, 2, 1, 2, 1, 2),
                   region(R, 3, 1, 3, 1, 3, 1), region(U, 4, 1, 4, 1, 4, 1),
                   region(L, 5, 1, 5, 1, 5, 1)},
                  {0, 2, 1, 0}},
        MergeCase{"one_side_deletes_everything",
                  "", "a\nb\n", "a\nb\n",
                  {region(L, 0, 2, 0, 1, 0, 2)},
                  {0, 1, 0, 0}}),
    [](const ::testing::TestParamInfo<MergeCase>& info) { return std::string(info.param.name); });

// The end of a file is where line-ending differences hide.
INSTANTIATE_TEST_SUITE_P(
    EndOfFile, MergeCases,
    ::testing::Values(
        // Dropping the final line ending changes the last line on that side,
        // and merges cleanly with an unrelated change on the other side.
        MergeCase{"no_final_newline_on_one_side",
                  "a\nb\nc", "a\nb\nc\n", "A\nb\nc\n",
                  {region(R, 0, 1, 0, 1, 0, 1), region(U, 1, 1, 1, 1, 1, 1),
                   region(L, 2, 1, 2, 1, 2, 1)},
                  {0, 1, 1, 0}},
        MergeCase{"final_newline_added_on_one_side",
                  "a\nb\n", "a\nb", "a\nb",
                  {region(U, 0, 1, 0, 1, 0, 1), region(L, 1, 1, 1, 1, 1, 1)},
                  {0, 1, 0, 0}},
        MergeCase{"both_drop_final_newline",
                  "a\nb", "a\nb\n", "a\nb",
                  {region(U, 0, 1, 0, 1, 0, 1), region(B, 1, 1, 1, 1, 1, 1)},
                  {0, 0, 0, 1}},
        // One side drops the ending, the other edits the same last line.
        MergeCase{"final_newline_dropped_against_edit",
                  "a\nb", "a\nb\n", "a\nB\n",
                  {region(U, 0, 1, 0, 1, 0, 1), region(C, 1, 1, 1, 1, 1, 1)},
                  {1, 0, 0, 0}},
        // Appending after an unterminated last line changes that line too
        // (it gains an ending), so two appends meet in one chunk.
        MergeCase{"both_append_after_unterminated_line",
                  "a\nb\nx\n", "a\nb", "a\nb\ny",
                  {region(U, 0, 1, 0, 1, 0, 1), region(B, 1, 0, 1, 1, 1, 1),
                   region(C, 1, 1, 2, 1, 2, 1)},
                  {1, 0, 0, 0}},
        MergeCase{"conflict_at_the_very_end",
                  "a\nb\nx\n", "a\nb\n", "a\nb\ny\n",
                  {region(U, 0, 2, 0, 2, 0, 2), region(C, 2, 0, 2, 1, 2, 1)},
                  {1, 0, 0, 0}},
        MergeCase{"conflict_at_the_very_start",
                  "x\na\n", "a\n", "y\na\n",
                  {region(C, 0, 0, 0, 1, 0, 1), region(U, 0, 1, 1, 1, 1, 1)},
                  {1, 0, 0, 0}},
        // Keys exclude line endings: a side converted to CRLF (or CR) is
        // unchanged line by line, so its real edits merge cleanly.
        MergeCase{"crlf_on_one_side",
                  "a\r\nB\r\nc\r\nd\r\n", "a\nb\nc\nd\n", "a\nb\nc\nD\n",
                  {region(U, 0, 1, 0, 1, 0, 1), region(L, 1, 1, 1, 1, 1, 1),
                   region(U, 2, 1, 2, 1, 2, 1), region(R, 3, 1, 3, 1, 3, 1)},
                  {0, 1, 1, 0}},
        MergeCase{"cr_on_one_side", "a\rb\r", "a\nb\n", "a\nb\n", {region(U, 0, 2, 0, 2, 0, 2)},
                  {}},
        // A CRLF side without a final ending still changes its last line.
        MergeCase{"crlf_side_without_final_newline",
                  "a\r\nb", "a\nb\n", "a\nb\n",
                  {region(U, 0, 1, 0, 1, 0, 1), region(L, 1, 1, 1, 1, 1, 1)},
                  {0, 1, 0, 0}},
        // An empty input is one empty unterminated line, equal to a side that
        // is the same; a side with one empty terminated line differs.
        MergeCase{"empty_inputs", "", "", "", {region(U, 0, 1, 0, 1, 0, 1)}, {}},
        MergeCase{"empty_base_against_empty_line",
                  "", "", "\n",
                  {region(R, 0, 1, 0, 1, 0, 1)},
                  {0, 0, 1, 0}}),
    [](const ::testing::TestParamInfo<MergeCase>& info) { return std::string(info.param.name); });

TEST(MergeKeys, KeysOfLines) {
  EXPECT_EQ(unterminated_line_key("abc"), "abc\n");
  const KeyList empty = KeyList::from_lines({}, true);
  ASSERT_EQ(empty.size(), 1u);
  EXPECT_EQ(empty[0], "\n");
  const std::vector<std::string_view> lines = {"x", "", "yz"};
  const KeyList open = KeyList::from_lines(lines, false);
  ASSERT_EQ(open.size(), 3u);
  EXPECT_EQ(open[0], "x");
  EXPECT_EQ(open[1], "");
  EXPECT_EQ(open[2], "yz\n");
  const KeyList closed = KeyList::from_lines(lines, true);
  EXPECT_EQ(closed[2], "yz");
  const KeyList given = KeyList::from_keys({"a", "", "b\n"});
  ASSERT_EQ(given.size(), 3u);
  EXPECT_EQ(given[1], "");
  EXPECT_EQ(given[2], "b\n");
}

// A line decoded with replacements equals only a line from the same bytes:
// the same text from other bytes, or from the character itself, differs;
// a missing last line ending still counts beside the bytes.
TEST(MergeKeys, LinesDecodedWithReplacementsCompareByTheirBytes) {
  const auto digest = [](std::uint8_t n) {
    LossyLines::Digest d{};
    d.fill(n);
    d[3] = '\r';  // a digest may hold any byte
    d[5] = '\n';
    return d;
  };
  const std::vector<std::string_view> lines = {"ok", "bad:\xEF\xBF\xBD", "end\xEF\xBF\xBD"};
  const LossyLines ff({{1, digest(1)}, {2, digest(3)}});
  const LossyLines fe({{1, digest(2)}, {2, digest(3)}});
  const KeyList plain = KeyList::from_lines(lines, false);
  const KeyList a = KeyList::from_lines(lines, false, &ff);
  const KeyList a_again = KeyList::from_lines(lines, false, &ff);
  const KeyList b = KeyList::from_lines(lines, false, &fe);
  const KeyList a_closed = KeyList::from_lines(lines, true, &ff);
  ASSERT_EQ(a.size(), 3u);
  EXPECT_EQ(a[0], "ok");
  struct Row {
    const char* what;
    std::string_view one, other;
    bool equal;
  };
  const Row rows[] = {
      {"the same bytes", a[1], a_again[1], true},
      {"other bytes", a[1], b[1], false},
      {"the character itself", a[1], plain[1], false},
      {"the same bytes, last line", a[2], b[2], true},
      {"last line with and without its ending", a[2], a_closed[2], false},
      {"last line against the plain one", a[2], plain[2], false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(row.one == row.other, row.equal);
  }
  const MergeResult m = merge(b, a, a);
  EXPECT_THAT(m.regions, ElementsAre(region(U, 0, 1, 0, 1, 0, 1), region(L, 1, 1, 1, 1, 1, 1),
                                     region(U, 2, 1, 2, 1, 2, 1)));
}

TEST(MergeKeys, ThreeEmptyListsGiveNoRegions) {
  const MergeResult m = merge(KeyList(), KeyList(), KeyList());
  EXPECT_TRUE(m.regions.empty());
  EXPECT_EQ(m.conflicts + m.leftChanges + m.rightChanges + m.bothSame, 0u);
}

// Keys are compared byte for byte: case, spacing and bytes that are not
// UTF-8 all count.
TEST(MergeKeys, KeysCompareExactly) {
  const std::string_view nul_x("\0x", 2), nul_y("\0y", 2);
  const KeyList base = KeyList::from_keys({"a", "=", "b ", nul_x, "\xff"});
  const KeyList left = KeyList::from_keys({"A", "=", "b ", nul_x, "\xff"});
  const KeyList right = KeyList::from_keys({"a", "=", "b", nul_y, "\xfe"});
  const MergeResult m = merge(left, base, right);
  EXPECT_THAT(m.regions, ElementsAre(region(L, 0, 1, 0, 1, 0, 1), region(U, 1, 1, 1, 1, 1, 1),
                                     region(R, 2, 3, 2, 3, 2, 3)));
}

TEST(MergeChanges, HunksOfOneSide) {
  EXPECT_THAT(changes(keys("a\nb\nc\n"), keys("a\nX\nc\n")),
              ElementsAre(SideChange{1, 2, 1, 2}));
  EXPECT_THAT(changes(keys("a\nb\nc\n"), keys("a\nb\nc\n")), ElementsAre());
  EXPECT_THAT(changes(keys("a\nb\n"), keys("")), ElementsAre(SideChange{0, 2, 0, 1}));
  // Without a slider heuristic a movable insertion sits at its lowest
  // position: a, c -> a, b, a, c marks "b, a" after the first line.
  EXPECT_THAT(changes(keys("a\nc\n"), keys("a\nb\na\nc\n")),
              ElementsAre(SideChange{1, 1, 1, 3}));
}

// Random edits of a random base: every result keeps the invariants, and the
// result does not depend on how many threads the pool has.
TEST(MergeProperties, RandomEditsKeepInvariants) {
  std::mt19937 rng(20240607);
  auto random_line = [&] { return std::string(1, static_cast<char>('a' + rng() % 6)); };
  auto edit = [&](const std::vector<std::string>& lines) {
    std::vector<std::string> out;
    for (const auto& line : lines) {
      switch (rng() % 8) {
        case 0: break;                                         // delete
        case 1: out.push_back(random_line()); break;           // replace
        case 2: out.push_back(line); out.push_back(random_line()); break;  // insert after
        default: out.push_back(line);
      }
    }
    return out;
  };
  auto to_text = [&](const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines) text += line + "\n";
    if (!text.empty() && rng() % 4 == 0) text.pop_back();  // sometimes no final newline
    return text;
  };
  for (int round = 0; round < 300; ++round) {
    std::vector<std::string> base_lines;
    const int n = static_cast<int>(rng() % 40);
    for (int i = 0; i < n; ++i) base_lines.push_back(random_line());
    const KeyList base = keys(to_text(base_lines));
    const KeyList left = keys(to_text(edit(base_lines)));
    const KeyList right = keys(to_text(edit(base_lines)));
    const MergeResult m = merge(left, base, right);
    SCOPED_TRACE(round);
    check_invariants(left, base, right, m);
    if (round % 30 == 0) {
      MergeResult serial;
      tbb::task_arena one(1);
      one.execute([&] { serial = merge(left, base, right); });
      EXPECT_EQ(serial.regions, m.regions);
    }
    if (::testing::Test::HasFatalFailure()) return;
  }
}

// Inputs large enough for the parallel hashing of keys and the diff's
// resumable driver, with many repeated lines.
TEST(MergeProperties, LargeRepetitiveInputs) {
  std::vector<std::string> base_lines, left_lines, right_lines;
  for (int i = 0; i < 20000; ++i) {
    base_lines.push_back(i % 3 == 0 ? "}" : "line " + std::to_string(i % 700));
  }
  for (int i = 0; i < 20000; ++i) {
    if (i % 97 == 5) continue;                                  // left deletes
    left_lines.push_back(i % 89 == 7 ? "left " + std::to_string(i) : base_lines[i]);
    if (i % 101 == 9) right_lines.push_back("right " + std::to_string(i));  // right inserts
    right_lines.push_back(base_lines[i]);
  }
  auto to_keys = [](const std::vector<std::string>& lines) {
    const std::vector<std::string_view> views(lines.begin(), lines.end());
    return KeyList::from_lines(views, true);
  };
  const KeyList base = to_keys(base_lines), left = to_keys(left_lines),
                right = to_keys(right_lines);
  const MergeResult m = merge(left, base, right);
  check_invariants(left, base, right, m);
  // Lines a side made up show in that side's changes or in conflicts.
  for (const MergeRegion& g : m.regions) {
    for (std::uint32_t i = g.leftStart; i < g.leftStart + g.leftLen; ++i) {
      if (left[i].starts_with("left ")) {
        EXPECT_TRUE(g.kind == RegionKind::leftChange || g.kind == RegionKind::conflict) << i;
      }
    }
    for (std::uint32_t i = g.rightStart; i < g.rightStart + g.rightLen; ++i) {
      if (right[i].starts_with("right ")) {
        EXPECT_TRUE(g.kind == RegionKind::rightChange || g.kind == RegionKind::conflict) << i;
      }
    }
  }
  EXPECT_GT(m.leftChanges, 0u);
  EXPECT_GT(m.rightChanges, 0u);
  // Every line the left side made up lies inside one of its changes.
  const std::vector<SideChange> left_changes = changes(base, left);
  std::size_t next = 0;
  for (std::uint32_t i = 0; i < left.size(); ++i) {
    if (!left[i].starts_with("left ")) continue;
    while (next < left_changes.size() && left_changes[next].side_end <= i) ++next;
    ASSERT_LT(next, left_changes.size()) << i;
    EXPECT_GE(i, left_changes[next].side_start) << i;
  }
}

// The key table is sized by the distinct keys an even sample of the lines
// shows, and grows when there are more: here every sampled line is the same
// and every other line is its own, so the table grows from a few slots to
// tens of thousands, and equal lines must still be equal after every growth.
TEST(MergeProperties, KeysBeyondWhatTheSampleShowedKeepTheirTokens) {
  std::vector<std::string> lines;
  for (int i = 0; i < 40960; ++i) lines.push_back(i % 10 == 0 ? "same" : "k" + std::to_string(i));
  std::vector<std::string> edited = lines;
  edited[12345] = "edited";
  const auto to_keys = [](const std::vector<std::string>& text) {
    const std::vector<std::string_view> views(text.begin(), text.end());
    return KeyList::from_lines(views, true);
  };
  const KeyList base = to_keys(lines);
  const KeyList right = to_keys(edited);
  const MergeResult same = merge(base, base, base);
  EXPECT_THAT(same.regions, ElementsAre(MergeRegion{RegionKind::unchanged, 0, 40960, 0, 40960,
                                                    0, 40960}));
  const MergeResult one = merge(base, base, right);
  check_invariants(base, base, right, one);
  EXPECT_THAT(one.regions,
              ElementsAre(MergeRegion{RegionKind::unchanged, 0, 12345, 0, 12345, 0, 12345},
                          MergeRegion{RegionKind::rightChange, 12345, 1, 12345, 1, 12345, 1},
                          MergeRegion{RegionKind::unchanged, 12346, 28614, 12346, 28614, 12346,
                                      28614}));
}

// Symmetry: swapping the sides swaps left and right in every region.
TEST(MergeProperties, SwappingSidesMirrorsRegions) {
  const KeyList base = keys("1\n2\n3\n4\n5\n6\n7\n8\n");
  const KeyList left = keys("1\nx\n3\n4\n5\n6\n7\n8\ny\n");
  const KeyList right = keys("1\n2\n3\nz\n5\n6\n7\nw\n");
  const MergeResult a = merge(left, base, right);
  const MergeResult b = merge(right, base, left);
  ASSERT_EQ(a.regions.size(), b.regions.size());
  for (std::size_t i = 0; i < a.regions.size(); ++i) {
    MergeRegion m = b.regions[i];
    std::swap(m.leftStart, m.rightStart);
    std::swap(m.leftLen, m.rightLen);
    if (m.kind == RegionKind::leftChange) {
      m.kind = RegionKind::rightChange;
    } else if (m.kind == RegionKind::rightChange) {
      m.kind = RegionKind::leftChange;
    }
    EXPECT_EQ(a.regions[i], m) << i;
  }
  EXPECT_EQ(a.leftChanges, b.rightChanges);
  EXPECT_EQ(a.conflicts, b.conflicts);
}

}  // namespace
}  // namespace tarvel_core::text::merge
