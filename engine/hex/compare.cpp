/*
 * Compares two byte arrays by driving one Builder from front to back, and looks up display rows in
 * the finished result. By offset, the common length is paired and the longer side's rest becomes a
 * one-sided tail. Aligned, the equal ends are set aside and the middles refined, large ones
 * through a diff of their chunks. The builder's positions carry over between steps, so these must
 * run in file order.
 */
#include <algorithm>
#include <cassert>
#include <string_view>

#include "engine/hex/hex.h"
#include "engine/hex/internal/builder.h"
#include "engine/hex/internal/scan.h"
#include "linediff/diff.h"

namespace tarvel_core::hex {

void align_chunks(Builder& builder, std::span<const std::uint8_t> left,
                  std::span<const std::uint8_t> right) {
  const ChunkedSides sides = chunk_sides(left, right);
  const std::vector<std::uint64_t>& ls = sides.leftStarts;
  const std::vector<std::uint64_t>& rs = sides.rightStarts;
  const linediff::Diff diff = linediff::Diff::compute(linediff::DiffAlgorithm::histogram,
                                                      sides.before, sides.after, sides.tokenCount);

  std::uint32_t k = 0;  // left chunk after the previous hunk
  auto hunks = diff.hunks();
  while (const auto hunk = hunks.next()) {
    // Hunks count chunks, and the starts turn them into bytes. With left starts 0, 90, 200, 310
    // and chunk 1 deleted, this appends 90 equal bytes, refines 110 against 0, and leaves 110
    // equal bytes for the append after the loop.
    builder.append(HexRunKind::equal, ls[hunk->before.start] - ls[k]);
    builder.refine(ls[hunk->before.end] - ls[hunk->before.start],
                   rs[hunk->after.end] - rs[hunk->after.start]);
    k = hunk->before.end;
  }
  builder.append(HexRunKind::equal, ls.back() - ls[k]);
}

Result<LoadedFile> load(const std::string& path) { return text::file::read_capped(path); }

void align(Builder& builder) {
  const std::span<const std::uint8_t> left = builder.left();
  const std::span<const std::uint8_t> right = builder.right();
  const std::uint64_t l = left.size();
  const std::uint64_t r = right.size();
  const std::uint64_t m = std::min(l, r);
  const std::uint64_t prefix = scan::equal_prefix(left.data(), right.data(), m);
  // The suffix is sought only in what the prefix left, so the two never overlap.
  const std::uint64_t rest = m - prefix;
  // For "aa" against "aaa" the prefix takes 2 and `rest` is 0. A suffix of 2 on top would make the
  // unsigned middle lengths below wrap around.
  const std::uint64_t suffix =
      scan::equal_suffix(left.data() + (l - rest), right.data() + (r - rest), rest);
  builder.append(HexRunKind::equal, prefix);
  const std::uint64_t ml = l - prefix - suffix;
  const std::uint64_t mr = r - prefix - suffix;
  // A middle with one empty side needs no chunking at any size: refine turns it into a single
  // one-sided run.
  if (ml + mr <= kRefineMaxBytes || ml == 0 || mr == 0) {
    builder.refine(ml, mr);
  } else {
    align_chunks(builder, left.subspan(prefix, ml), right.subspan(prefix, mr));
  }
  builder.append(HexRunKind::equal, suffix);
  assert(builder.leftPos() == l && builder.rightPos() == r);
}

HexComparison compare(std::span<const std::uint8_t> left, std::span<const std::uint8_t> right,
                      bool align) {
  Builder builder(left, right);
  if (align) {
    // Qualified because the parameter `align` hides the function of that name.
    hex::align(builder);
  } else {
    const std::uint64_t m = std::min(left.size(), right.size());
    builder.positional(m, m);
    builder.positional(left.size() - m, right.size() - m);
  }
  return std::move(builder).finish(align);
}

HexRow HexComparison::row(std::uint64_t r) const {
  HexRow out;
  const std::uint64_t total = totalCells();
  if (r >= rowCount()) return out;
  const std::uint64_t c0 = r * kRowCells;
  const std::uint64_t c1 = std::min(c0 + kRowCells, total);
  // The run holding c0: runs are never empty, so starts rise strictly.
  const auto above = std::upper_bound(starts_.begin(), starts_.end(), c0);
  // The first start is 0 and c0 lies below the last one, so `above` is neither the beginning nor
  // the end. With starts 0, 10, 50, row 1 begins at cell 16, which is byte 6 of run 1.
  auto k = static_cast<std::size_t>(above - starts_.begin()) - 1;
  for (std::uint64_t c = c0; c < c1; ++c) {
    while (c >= starts_[k + 1]) ++k;
    const HexRun& run = runs_[k];
    const std::uint64_t i = c - starts_[k];
    HexCell& cell = out.cells_[out.count_++];
    cell.kind = run.kind;
    if (run.kind != HexRunKind::rightOnly) cell.left = run.leftOffset + i;
    if (run.kind != HexRunKind::leftOnly) cell.right = run.rightOffset + i;
  }
  return out;
}

}  // namespace tarvel_core::hex
