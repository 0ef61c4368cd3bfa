// Planning steps of the two-way driver between the line diff and the
// alignment: joining hunks that only blank lines separate, and deciding
// which hunks may use similarity pairing within the comparison's budget.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "engine/text/diff.h"
#include "linediff/diff.h"

namespace tarvel_core::text::diff {

// Similarity pairing costs left x right cells per hunk; one hunk may use at
// most 250,000 (the aligner's own cap) and a whole comparison this many,
// beyond which hunks are paired in order alone.
inline constexpr std::uint64_t kComparisonCells = 4'000'000;

// Below these the driver's passes stay on the calling thread: starting the
// pool's workers costs more than small work saves. Work is counted in
// similarity cells (or lines, for hunks aligned in order) and in row pairs.
// Alignment stays on the calling thread for the whole similarity budget:
// with most cells settled by the bucket bound, the budget's 4,000,000 cells
// take tens of milliseconds there, while starting the pool, its threads and
// their scratch took longer than that on a busy or two-core machine.
inline constexpr std::uint64_t kSerialWork = 2 * kComparisonCells;
inline constexpr std::size_t kSerialRows = 64;

// A hunk in line numbers.
struct LineHunk {
  std::uint32_t ls = 0;
  std::uint32_t llen = 0;
  std::uint32_t rs = 0;
  std::uint32_t rlen = 0;
  friend bool operator==(const LineHunk&, const LineHunk&) = default;
};

// Merges each hunk into the one before when every left line between them is
// blank and the joined extent stays within 250,000 cells; the joined hunk
// covers the blank lines between, which the line diff found equal. With
// `text_of`, the lines are identities and blank is read of their texts.
std::vector<linediff::Hunk> join_hunks(std::span<const linediff::Hunk> hunks, lines::LineSeq left,
                                       const LineText* text_of = nullptr);

// One alignment request per hunk with lines on both sides.
struct AlignRequest {
  std::size_t hunk = 0;
  bool use_similarity = false;
  friend bool operator==(const AlignRequest&, const AlignRequest&) = default;
};

// Walks the hunks in order: a hunk of p = left x right cells may use
// similarity when 2 <= p <= 250,000 and p fits in what the earlier ones left
// of kComparisonCells.
std::vector<AlignRequest> plan_alignment(std::span<const LineHunk> hunks);

}  // namespace tarvel_core::text::diff
