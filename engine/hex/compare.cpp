#include <algorithm>
#include <cassert>
#include <string_view>

#include <xxhash.h>

#include "engine/hex/hex.h"
#include "engine/hex/internal/builder.h"
#include "engine/hex/internal/scan.h"
#include "linediff/diff.h"
#include "linediff/intern.h"

namespace tarvel_core::hex {

namespace {

// Chunks are interned by content; the hash only places them in the table.
struct ChunkHash {
  std::size_t operator()(std::string_view chunk) const {
    return static_cast<std::size_t>(XXH3_64bits(chunk.data(), chunk.size()));
  }
};

std::string_view chunk_view(std::span<const std::uint8_t> bytes, ByteRange range) {
  return {reinterpret_cast<const char*>(bytes.data() + range.start), range.end - range.start};
}

// Byte position of chunk k of a side: its start, or the side's length past
// the last chunk.
std::uint64_t chunk_offset(const std::vector<ByteRange>& cut, std::uint32_t k,
                           std::uint64_t length) {
  return k < cut.size() ? cut[k].start : length;
}

// Aligns two non-empty middles too large for one byte diff: both are cut into
// content-defined chunks, the chunk sequences are diffed, and only the
// changed stretches of chunks are refined byte by byte.
void align_chunks(Builder& builder, std::span<const std::uint8_t> left,
                  std::span<const std::uint8_t> right) {
  const std::vector<ByteRange> left_cut = chunks(left);
  const std::vector<ByteRange> right_cut = chunks(right);

  linediff::InternedInput<std::string_view, ChunkHash> input;
  input.reserve(left_cut.size(), right_cut.size());
  for (const ByteRange& c : left_cut) input.before.push_back(input.interner.intern(chunk_view(left, c)));
  for (const ByteRange& c : right_cut) input.after.push_back(input.interner.intern(chunk_view(right, c)));

  const linediff::Diff diff = linediff::Diff::compute(
      linediff::DiffAlgorithm::histogram, input.before, input.after, input.token_count());

  std::uint32_t k = 0;  // left chunk after the previous hunk
  auto hunks = diff.hunks();
  while (const auto hunk = hunks.next()) {
    const std::uint64_t gap_start = chunk_offset(left_cut, k, left.size());
    const std::uint64_t hunk_left = chunk_offset(left_cut, hunk->before.start, left.size());
    const std::uint64_t hunk_left_end = chunk_offset(left_cut, hunk->before.end, left.size());
    const std::uint64_t hunk_right = chunk_offset(right_cut, hunk->after.start, right.size());
    const std::uint64_t hunk_right_end = chunk_offset(right_cut, hunk->after.end, right.size());
    builder.append(HexRunKind::equal, hunk_left - gap_start);
    builder.refine(hunk_left_end - hunk_left, hunk_right_end - hunk_right);
    k = hunk->before.end;
  }
  builder.append(HexRunKind::equal, left.size() - chunk_offset(left_cut, k, left.size()));
}

}  // namespace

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
  const std::uint64_t suffix =
      scan::equal_suffix(left.data() + (l - rest), right.data() + (r - rest), rest);
  builder.append(HexRunKind::equal, prefix);
  const std::uint64_t ml = l - prefix - suffix;
  const std::uint64_t mr = r - prefix - suffix;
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
  std::size_t k =
      static_cast<std::size_t>(std::upper_bound(starts_.begin(), starts_.end(), c0) - starts_.begin()) - 1;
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
