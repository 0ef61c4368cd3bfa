/*
 * Flattens a comparison into two byte buffers in two passes over the blocks. The first pass counts
 * rows and spans, which fixes the buffer sizes and checks them against the limit; the second
 * writes through raw pointers that only move forward. Both passes must visit the same rows and
 * spans, because the writing helpers do not check for the end of a buffer.
 */
#include "engine-interface/api/pack.h"

#include <limits>
#include <stdexcept>

namespace tarvel::api {

namespace core = tarvel_core::text::diff;

namespace {

// Largest list, text or byte buffer that crosses the interface.
constexpr std::uint64_t kMaxElements = 2'147'483'647;
constexpr std::uint32_t kImportantBit = 0x8000'0000u;

// Writes the lowest byte first whatever the machine's byte order, and returns the position for the
// next number.
std::uint8_t* put(std::uint8_t* out, std::uint32_t v) {
  out[0] = static_cast<std::uint8_t>(v);
  out[1] = static_cast<std::uint8_t>(v >> 8);
  out[2] = static_cast<std::uint8_t>(v >> 16);
  out[3] = static_cast<std::uint8_t>(v >> 24);
  return out + 4;
}

std::uint8_t* put_spans(std::uint8_t* out, const std::vector<core::Span>& spans) {
  for (const core::Span& span : spans) {
    // A length that reached bit 31 would be read back as the important flag.
    if (span.len >= kImportantBit) throw std::length_error("inline span longer than 2^31 - 1");
    out = put(out, span.start);
    // An important span of length 5 is stored as 0x80000005, an unimportant one as 5.
    out = put(out, span.len | (span.important ? kImportantBit : 0));
  }
  return out;
}

}  // namespace

DiffResult pack_diff_result(std::span<const core::DiffBlock> blocks, const core::DiffStats& stats,
                            std::uint64_t diffMicros) {
  std::uint64_t rows = 0;
  std::uint64_t spans = 0;
  for (const core::DiffBlock& block : blocks) {
    rows += block.rows.size();
    for (const core::RowPair& row : block.rows) {
      spans += row.leftSpans.size() + row.rightSpans.size();
    }
  }
  // The extra entry is the closing one: two rows take 48 bytes.
  const std::uint64_t pair_bytes = (rows + 1) * 16;
  const std::uint64_t span_bytes = spans * 8;
  // Checked before anything is allocated. The limit also keeps rows below 2^27 and spans below
  // 2^28, so the u32 indexes below cannot wrap.
  if (pair_bytes > kMaxElements || span_bytes > kMaxElements || blocks.size() > kMaxElements) {
    throw std::length_error("comparison result beyond the interface's size limit");
  }

  DiffResult result;
  result.blocks.reserve(blocks.size());
  std::vector<std::uint8_t> pairs(pair_bytes);
  std::vector<std::uint8_t> span_buf(span_bytes);
  std::uint8_t* p = pairs.data();
  std::uint8_t* s = span_buf.data();
  std::uint32_t row_index = 0;
  std::uint32_t span_index = 0;
  for (const core::DiffBlock& block : blocks) {
    // `row_index` is read before the block's own rows advance it. The block kind is carried over
    // by number, so both enumerations need the same order.
    result.blocks.push_back(DiffBlock{static_cast<BlockKind>(block.kind), block.leftStart,
                                      block.leftLen, block.rightStart, block.rightLen,
                                      block.important, row_index});
    for (const core::RowPair& row : block.rows) {
      const std::uint32_t left_spans = static_cast<std::uint32_t>(row.leftSpans.size());
      p = put(p, row.left ? *row.left + 1 : 0);
      p = put(p, row.right ? *row.right + 1 : 0);
      p = put(p, span_index);
      // If row 0 has one left and two right spans and row 1 has none, their last two words are (0,
      // 1) and (3, 3), and the closing entry ends in (3, 3).
      p = put(p, span_index + left_spans);
      s = put_spans(s, row.leftSpans);
      s = put_spans(s, row.rightSpans);
      span_index += static_cast<std::uint32_t>(row.leftSpans.size() + row.rightSpans.size());
      ++row_index;
    }
  }
  // The closing entry gives the last row's right spans their end, as every other row takes it from
  // its successor.
  p = put(p, 0);
  p = put(p, 0);
  p = put(p, span_index);
  put(p, span_index);

  result.pairs = Bytes(std::move(pairs));
  result.spans = Bytes(std::move(span_buf));
  result.stats = DiffStats{stats.sections,      stats.importantSections, stats.changedRows,
                           stats.leftOnlyRows,  stats.rightOnlyRows,     stats.unimportantRows,
                           stats.totalRows};
  result.diffMicros = diffMicros;
  return result;
}

}  // namespace tarvel::api
