// Builds the engine's two-way comparison records by hand for the row and
// display map tests: blocks, packed pair entries and packed spans.
#pragma once

#include <cstdint>
#include <vector>

#include "engine-interface/api/records.h"

namespace tarvel::models::testing {

struct PairEntry {
  std::uint32_t leftPlusOne = 0;   // 0: no left line
  std::uint32_t rightPlusOne = 0;  // 0: no right line
  std::vector<api::Span> left;
  std::vector<api::Span> right;
};

inline api::DiffResult diffOf(std::vector<api::DiffBlock> blocks, const std::vector<PairEntry>& entries,
                              api::DiffStats stats = {}) {
  std::vector<std::uint8_t> pairs;
  std::vector<std::uint8_t> spans;
  std::uint32_t spanCount = 0;
  auto putSpan = [&](const api::Span& s) {
    api::put_u32(spans, s.start);
    api::put_u32(spans, s.len | (s.important ? 0x8000'0000u : 0u));
    ++spanCount;
  };
  for (const PairEntry& e : entries) {
    api::put_u32(pairs, e.leftPlusOne);
    api::put_u32(pairs, e.rightPlusOne);
    api::put_u32(pairs, spanCount);
    api::put_u32(pairs, spanCount + static_cast<std::uint32_t>(e.left.size()));
    for (const api::Span& s : e.left) putSpan(s);
    for (const api::Span& s : e.right) putSpan(s);
  }
  api::put_u32(pairs, 0);
  api::put_u32(pairs, 0);
  api::put_u32(pairs, spanCount);
  api::put_u32(pairs, spanCount);
  api::DiffResult out;
  out.blocks = std::move(blocks);
  out.pairs = api::Bytes(std::move(pairs));
  out.spans = api::Bytes(std::move(spans));
  out.stats = stats;
  return out;
}

// A comparison from block kinds and row counts alone: lines run on from block
// to block, and changed rows pair a left with a right line.
inline api::DiffResult diffOfRuns(const std::vector<std::pair<api::BlockKind, std::uint32_t>>& runs) {
  std::vector<api::DiffBlock> blocks;
  std::vector<PairEntry> entries;
  std::uint32_t left = 0;
  std::uint32_t right = 0;
  for (const auto& [kind, rows] : runs) {
    api::DiffBlock b;
    b.kind = kind;
    b.leftStart = left;
    b.rightStart = right;
    b.firstPair = static_cast<std::uint32_t>(entries.size());
    b.important = kind != api::BlockKind::same && kind != api::BlockKind::unimportant;
    const bool hasLeft = kind != api::BlockKind::rightOnly;
    const bool hasRight = kind != api::BlockKind::leftOnly;
    if (kind == api::BlockKind::changed) {
      for (std::uint32_t i = 0; i < rows; ++i) entries.push_back({left + i + 1, right + i + 1, {}, {}});
    }
    b.leftLen = hasLeft ? rows : 0;
    b.rightLen = hasRight ? rows : 0;
    left += b.leftLen;
    right += b.rightLen;
    blocks.push_back(b);
  }
  return diffOf(std::move(blocks), entries);
}

}  // namespace tarvel::models::testing
