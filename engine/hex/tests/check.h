// Shared test support: printers, byte helpers, and one checker that every
// comparison result in these tests goes through. The checker recomputes all
// derived data naively, cell by cell, from the two inputs and the runs.
#pragma once

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <random>
#include <span>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "engine/hex/hex.h"

namespace tarvel_core::hex {

// The switch has no default, so a compiler can warn when an enumerator is added and not named
// here. A value outside the enumerators still prints, as "?".
inline const char* kind_name(HexRunKind k) {
  switch (k) {
    case HexRunKind::equal: return "equal";
    case HexRunKind::changed: return "changed";
    case HexRunKind::leftOnly: return "leftOnly";
    case HexRunKind::rightOnly: return "rightOnly";
  }
  return "?";
}

inline const char* class_name(RowClass c) {
  switch (c) {
    case RowClass::same: return "same";
    case RowClass::changed: return "changed";
    case RowClass::leftOnly: return "leftOnly";
    case RowClass::rightOnly: return "rightOnly";
  }
  return "?";
}

// GoogleTest finds PrintTo by argument-dependent lookup, so these overloads stay in the namespace
// of the types they print. Moved to hex_test, they would not be picked up for failure messages.
inline void PrintTo(HexRunKind k, std::ostream* os) { *os << kind_name(k); }
inline void PrintTo(RowClass c, std::ostream* os) { *os << class_name(c); }
inline void PrintTo(const HexRun& r, std::ostream* os) {
  *os << kind_name(r.kind) << "(L" << r.leftOffset << ", R" << r.rightOffset << ", " << r.length
      << ")";
}
// Three rows of class same print as "3xsame".
inline void PrintTo(const RowClassRun& c, std::ostream* os) {
  *os << c.rows << "x" << class_name(c.rowClass);
}
// A side the cell lacks prints as a dash: a left-only cell at offset 7 gives "leftOnly(L7,-)".
inline void PrintTo(const HexCell& c, std::ostream* os) {
  *os << kind_name(c.kind) << "(";
  if (c.left) *os << "L" << *c.left; else *os << "-";
  *os << ",";
  if (c.right) *os << "R" << *c.right; else *os << "-";
  *os << ")";
}

}  // namespace tarvel_core::hex

namespace hex_test {

using namespace tarvel_core::hex;
using Bytes = std::vector<std::uint8_t>;

// A literal's closing zero is not part of the view, so bytes("") is empty and bytes("abc") has
// three elements.
inline Bytes bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

// Takes one draw per byte and keeps its low eight bits. The generator is passed by reference, so
// successive calls continue one sequence, and a fixed seed repeats the same data on each run.
inline Bytes random_bytes(std::mt19937_64& rng, std::size_t n) {
  Bytes out(n);
  for (auto& b : out) b = static_cast<std::uint8_t>(rng());
  return out;
}

// The parts are views and are copied in the order given, so each source only has to live until the
// call returns; a temporary in the argument list is fine.
inline Bytes concat(std::initializer_list<std::span<const std::uint8_t>> parts) {
  Bytes out;
  for (auto p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The row classes as the cells show them, one row at a time.
inline std::vector<RowClassRun> naive_row_classes(const std::vector<HexRunKind>& cells) {
  std::vector<RowClassRun> out;
  for (std::size_t c0 = 0; c0 < cells.size(); c0 += kRowCells) {
    bool diff = false, left = false, right = false;
    // The last row may be short, so the loop also stops at the end of the cells.
    for (std::size_t c = c0; c < std::min(cells.size(), c0 + kRowCells); ++c) {
      diff |= cells[c] != HexRunKind::equal;
      left |= cells[c] != HexRunKind::rightOnly;
      right |= cells[c] != HexRunKind::leftOnly;
    }
    // An equal or changed cell sets both side flags. One left-only cell among fifteen equal ones
    // therefore makes the row changed, as does a mix of left-only and right-only cells. A
    // one-sided class needs every cell in the row to be of that kind.
    const RowClass cls = !diff            ? RowClass::same
                         : left && right  ? RowClass::changed
                         : left           ? RowClass::leftOnly
                                          : RowClass::rightOnly;
    if (!out.empty() && out.back().rowClass == cls) {
      ++out.back().rows;
    } else {
      out.push_back({1, cls});
    }
  }
  return out;
}

// The runs a comparison by offset must give, found one byte pair at a time.
inline std::vector<HexRun> naive_by_offset(std::span<const std::uint8_t> l,
                                           std::span<const std::uint8_t> r) {
  std::vector<HexRun> out;
  const std::size_t m = std::min(l.size(), r.size());
  for (std::size_t i = 0; i < m; ++i) {
    // For "abcd" against "abX" this gives equal(L0, R0, 2) and changed(L2, R2, 1), and the tail
    // below adds leftOnly(L3, R3, 1).
    const HexRunKind k = l[i] == r[i] ? HexRunKind::equal : HexRunKind::changed;
    if (!out.empty() && out.back().kind == k) {
      ++out.back().length;
    } else {
      out.push_back({i, i, 1, k});
    }
  }
  // At most one of these two tails is added, and none when the sizes match. Two empty inputs give
  // no runs.
  if (l.size() > m) out.push_back({m, m, l.size() - m, HexRunKind::leftOnly});
  if (r.size() > m) out.push_back({m, m, r.size() - m, HexRunKind::rightOnly});
  return out;
}

// Every invariant of a finished comparison of `left` and `right`.
inline void expect_valid(const HexComparison& cmp, std::span<const std::uint8_t> left,
                         std::span<const std::uint8_t> right) {
  const auto& runs = cmp.runs();
  const auto& starts = cmp.starts();
  // There is one start per run plus a closing total: runs of 5, 5 and 2 cells have starts 0, 5,
  // 10, 12. With no runs the single entry is 0, so front() is valid once the size has passed.
  ASSERT_EQ(starts.size(), runs.size() + 1);
  ASSERT_EQ(starts.front(), 0u);

  // The next byte of each side that no run has covered yet.
  std::uint64_t lp = 0, rp = 0;
  std::uint64_t changed = 0, left_only = 0, right_only = 0;
  std::vector<HexRunKind> cells;
  std::vector<HexCell> expected_cells;
  Bytes rebuilt_right, rebuilt_left;
  for (std::size_t k = 0; k < runs.size(); ++k) {
    const HexRun& run = runs[k];
    SCOPED_TRACE(::testing::Message() << "run " << k << " " << ::testing::PrintToString(run));
    ASSERT_GT(run.length, 0u);
    if (k > 0) {
      // Touching runs of one kind must have been merged, which makes the run list comparable with
      // a literal one.
      ASSERT_NE(run.kind, runs[k - 1].kind) << "neighbouring runs of one kind";
    }
    ASSERT_EQ(starts[k + 1] - starts[k], run.length);
    // Tiling: each run starts where the previous one left both sides.
    ASSERT_EQ(run.leftOffset, lp);
    // Checked for one-sided runs too: the side without bytes still records where the gap lies.
    ASSERT_EQ(run.rightOffset, rp);
    const bool has_left = run.kind != HexRunKind::rightOnly;
    const bool has_right = run.kind != HexRunKind::leftOnly;
    if (has_left) {
      // The bounds are asserted before the loop below indexes the inputs.
      ASSERT_LE(lp + run.length, left.size());
    }
    if (has_right) {
      ASSERT_LE(rp + run.length, right.size());
    }
    for (std::uint64_t i = 0; i < run.length; ++i) {
      if (run.kind == HexRunKind::equal) {
        ASSERT_EQ(left[lp + i], right[rp + i]) << "equal run, byte " << i;
      } else if (run.kind == HexRunKind::changed) {
        // Every pair in a changed run must differ, so a single matching byte inside it has to be a
        // run of its own.
        ASSERT_NE(left[lp + i], right[rp + i]) << "changed run, byte " << i;
      }
      cells.push_back(run.kind);
      HexCell cell;
      cell.kind = run.kind;
      if (has_left) cell.left = lp + i;
      if (has_right) cell.right = rp + i;
      expected_cells.push_back(cell);
    }
    // Applying the run: equal bytes come from the left, the rest from their side.
    if (run.kind == HexRunKind::equal) {
      // Equal bytes are taken from the opposite input, so a pair wrongly called equal also spoils
      // the rebuilt file.
      rebuilt_right.insert(rebuilt_right.end(), left.begin() + lp, left.begin() + lp + run.length);
      rebuilt_left.insert(rebuilt_left.end(), right.begin() + rp, right.begin() + rp + run.length);
    } else {
      if (has_right) {
        rebuilt_right.insert(rebuilt_right.end(), right.begin() + rp,
                             right.begin() + rp + run.length);
      }
      if (has_left) {
        rebuilt_left.insert(rebuilt_left.end(), left.begin() + lp, left.begin() + lp + run.length);
      }
    }
    // A left-only run of 3 moves the left position by 3 and leaves the right one alone.
    if (has_left) lp += run.length;
    if (has_right) rp += run.length;
    if (run.kind == HexRunKind::changed) changed += run.length;
    if (run.kind == HexRunKind::leftOnly) left_only += run.length;
    if (run.kind == HexRunKind::rightOnly) right_only += run.length;
  }
  EXPECT_EQ(lp, left.size()) << "left file not tiled to its end";
  EXPECT_EQ(rp, right.size()) << "right file not tiled to its end";
  EXPECT_TRUE(std::ranges::equal(rebuilt_right, right)) << "runs do not rebuild the right file";
  EXPECT_TRUE(std::ranges::equal(rebuilt_left, left)) << "runs do not rebuild the left file";
  EXPECT_EQ(cmp.changedBytes(), changed);
  EXPECT_EQ(cmp.leftOnlyBytes(), left_only);
  EXPECT_EQ(cmp.rightOnlyBytes(), right_only);
  EXPECT_EQ(cmp.totalCells(), cells.size());
  // Rounds up to whole rows: 16 cells make one row, 17 make two, and none make zero.
  EXPECT_EQ(cmp.rowCount(), (cells.size() + 15) / 16);
  EXPECT_EQ(cmp.rowClasses(), naive_row_classes(cells));

  for (std::uint64_t r = 0; r < cmp.rowCount(); ++r) {
    const HexRow row = cmp.row(r);
    const std::size_t c0 = r * kRowCells;
    const std::size_t n = std::min<std::size_t>(kRowCells, cells.size() - c0);
    ASSERT_EQ(row.size(), n) << "row " << r;
    for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(row[i], expected_cells[c0 + i]) << "row " << r;
  }
  // A row index past the end must give an empty row, even one so large that multiplying it by the
  // row width overflows 64 bits.
  EXPECT_TRUE(cmp.row(cmp.rowCount()).empty());
  EXPECT_TRUE(cmp.row(UINT64_MAX).empty());

  if (!cmp.aligned()) {
    // Without alignment only one answer is right. An aligned result is held just to the rules
    // above, since different alignments can satisfy them.
    EXPECT_EQ(runs, naive_by_offset(left, right));
  }
}

// Compares in the given mode and checks the result.
inline HexComparison checked_compare(std::span<const std::uint8_t> left,
                                     std::span<const std::uint8_t> right, bool align) {
  // The result is returned so that a test can add expectations of its own on top of the general
  // checks.
  HexComparison cmp = compare(left, right, align);
  EXPECT_EQ(cmp.aligned(), align);
  expect_valid(cmp, left, right);
  return cmp;
}

}  // namespace hex_test
