/*
 * Turns pairings of two byte arrays into a list of runs, then into a finished comparison with its
 * cell layout and row classes. Each pairing step ends in append, the one place here that moves the
 * two positions, so a step takes up where the previous one stopped. refine hands the hunks of a
 * byte diff to positional, or the whole region when size or budget rules the diff out. finish
 * comes last, because it moves the runs out of the builder.
 */
#include <algorithm>
#include <bit>
#include <cstring>

#include "engine/hex/internal/builder.h"
#include "engine/hex/internal/scan.h"
#include "linediff/diff.h"

namespace tarvel_core::hex {

namespace {

RowClass class_of(HexRunKind kind) {
  switch (kind) {
    case HexRunKind::equal: return RowClass::same;
    case HexRunKind::changed: return RowClass::changed;
    case HexRunKind::leftOnly: return RowClass::leftOnly;
    case HexRunKind::rightOnly: return RowClass::rightOnly;
  }
  return RowClass::changed;
}

// Merging into the last entry keeps neighbouring classes different. Callers pass at least one row,
// so no entry is empty.
void push_class(std::vector<RowClassRun>& classes, RowClass c, std::uint64_t rows) {
  if (!classes.empty() && classes.back().rowClass == c) {
    classes.back().rows += rows;
  } else {
    classes.push_back({rows, c});
  }
}

// What the cells of a row being filled have shown so far.
struct RowFlags {
  bool difference = false;
  bool left = false;
  bool right = false;

  // An equal cell counts for both sides: 10 equal and 6 leftOnly cells set all three flags, so
  // their row is classed changed.
  void add(HexRunKind kind) {
    difference |= kind != HexRunKind::equal;
    left |= kind != HexRunKind::rightOnly;
    right |= kind != HexRunKind::leftOnly;
  }
  // A row with cells of both sides is "changed" even when its difference is
  // one-sided: it shows bytes of both files.
  RowClass rowClass() const {
    if (!difference) return RowClass::same;
    if (left && right) return RowClass::changed;
    return left ? RowClass::leftOnly : RowClass::rightOnly;
  }
};

}  // namespace

void Builder::append(HexRunKind kind, std::uint64_t length) {
  // Callers pass zero lengths freely, for instance when two regions differ from their first byte.
  // An empty run would break the strict rise of the starts that row lookup relies on.
  if (length == 0) return;
  bool extended = false;
  if (!runs_.empty() && runs_.back().kind == kind) {
    HexRun& last = runs_.back();
    const bool left_moves = kind != HexRunKind::rightOnly;
    const bool right_moves = kind != HexRunKind::leftOnly;
    const std::uint64_t left_end = last.leftOffset + (left_moves ? last.length : 0);
    const std::uint64_t right_end = last.rightOffset + (right_moves ? last.length : 0);
    if (left_end == p_ && right_end == q_) {
      last.length += length;
      extended = true;
    }
  }
  if (!extended) runs_.push_back({p_, q_, length, kind});
  if (kind != HexRunKind::rightOnly) p_ += length;
  if (kind != HexRunKind::leftOnly) q_ += length;
}

void Builder::positional(const std::uint8_t* l, const std::uint8_t* r, std::uint64_t m) {
  std::uint64_t i = 0;
  // Equal and changed stretches alternate: 1 2 3 4 against 1 9 9 4 gives equal 1, changed 2, equal
  // 1. `l` and `r` stay fixed while append moves the positions, so `i` alone indexes the bytes.
  while (i < m) {
    const std::uint64_t same = scan::equal_prefix(l + i, r + i, m - i);
    append(HexRunKind::equal, same);
    i += same;
    if (i == m) break;
    const std::uint64_t differ = scan::unequal_prefix(l + i, r + i, m - i);
    append(HexRunKind::changed, differ);
    i += differ;
  }
}

void Builder::positional(std::uint64_t a, std::uint64_t b) {
  const std::uint64_t m = std::min(a, b);
  // Positions are file offsets, so the base of each view is subtracted to index its bytes. At most
  // one tail follows: a = 5 and b = 3 give three pairs, then two leftOnly bytes.
  positional(left_.data() + (p_ - leftBase_), right_.data() + (q_ - rightBase_), m);
  if (a > m) append(HexRunKind::leftOnly, a - m);
  if (b > m) append(HexRunKind::rightOnly, b - m);
}

void Builder::refine(std::uint64_t a, std::uint64_t b) {
  // A refused region leaves the budget untouched, so a later, smaller one can still be diffed.
  if (a == 0 || b == 0 || a + b > kRefineMaxBytes || budget_ < a + b) {
    positional(a, b);
    return;
  }
  budget_ -= a + b;

  // One token per byte value: the diff needs no interning.
  const auto l = left_.begin() + static_cast<std::ptrdiff_t>(p_ - leftBase_);
  const auto r = right_.begin() + static_cast<std::ptrdiff_t>(q_ - rightBase_);
  std::vector<linediff::Token> before(l, l + static_cast<std::ptrdiff_t>(a));
  std::vector<linediff::Token> after(r, r + static_cast<std::ptrdiff_t>(b));
  const linediff::Diff diff =
      linediff::Diff::compute(linediff::DiffAlgorithm::myers, before, after, 256);

  // Hunks are taken as the diff places them: bytes have no indentation or
  // blank lines that sliding would improve. Inside a hunk the bytes are
  // paired by position again.
  std::uint64_t e = 0;
  auto hunks = diff.hunks();
  while (const auto hunk = hunks.next()) {
    // `e` is the left end of the previous hunk, counted from the region's start. The gap between
    // hunks is equally long on both sides, so left numbers suffice: a first hunk of left 4 to 6
    // and right 4 to 7 appends 4 equal bytes, pairs 2 with 3 and sets `e` to 6.
    append(HexRunKind::equal, hunk->before.start - e);
    positional(hunk->before.len(), hunk->after.len());
    e = hunk->before.end;
  }
  append(HexRunKind::equal, a - e);
}

HexComparison Builder::finish(bool aligned) && {
  HexComparison out;
  out.aligned_ = aligned;
  // Drops the default leading 0, since the loop pushes its own. With no runs, the final push puts
  // a single 0 back.
  out.starts_.clear();
  out.starts_.reserve(runs_.size() + 1);

  std::uint64_t cells = 0;
  RowFlags flags;
  std::uint64_t filled = 0;  // cells in the row being filled
  for (const HexRun& run : runs_) {
    out.starts_.push_back(cells);
    cells += run.length;
    switch (run.kind) {
      case HexRunKind::equal: break;
      case HexRunKind::changed: out.changedBytes_ += run.length; break;
      case HexRunKind::leftOnly: out.leftOnlyBytes_ += run.length; break;
      case HexRunKind::rightOnly: out.rightOnlyBytes_ += run.length; break;
    }

    std::uint64_t rest = run.length;
    // First complete the row that earlier runs left open. Runs of 10 equal and 40 changed cells
    // give one mixed row (10 + 6), two whole changed rows and a last row of 2, merged into four
    // changed rows. A run too short to complete the row leaves `rest` at 0, so the steps below do
    // not overwrite `filled`.
    if (filled > 0) {
      const std::uint64_t take = std::min(rest, kRowCells - filled);
      flags.add(run.kind);
      filled += take;
      rest -= take;
      if (filled == kRowCells) {
        push_class(out.rowClasses_, flags.rowClass(), 1);
        flags = {};
        filled = 0;
      }
    }
    // Whole rows inside the run take its class in one step, however long.
    if (rest >= kRowCells) {
      push_class(out.rowClasses_, class_of(run.kind), rest / kRowCells);
      rest %= kRowCells;
    }
    if (rest > 0) {
      flags.add(run.kind);
      filled = rest;
    }
  }
  // The short last row needs a class too, so that the classes cover as many rows as rowCount()
  // reports.
  if (filled > 0) push_class(out.rowClasses_, flags.rowClass(), 1);
  out.starts_.push_back(cells);
  out.runs_ = std::move(runs_);
  return out;
}

}  // namespace tarvel_core::hex
