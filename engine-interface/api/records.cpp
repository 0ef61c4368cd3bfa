/*
 * Decodes the packed comparison and syntax buffers on demand, one entry at a time. The row and
 * line readers first turn an index into a range checked against the buffer, then hand out a list
 * that shares the storage; the list decodes an entry only when it is indexed. Offsets and bit
 * positions here must match what the packing code writes.
 */
#include "engine-interface/api/records.h"

#include <algorithm>

namespace tarvel::api {

namespace {

constexpr std::size_t kPairBytes = 16;
constexpr std::size_t kSpanBytes = 8;
constexpr std::size_t kTokenBytes = 8;
constexpr std::uint32_t kImportantBit = 0x8000'0000u;

}  // namespace

// `i` counts from the start of this view, not of the buffer, and must be below `size()`.
Span SpanList::operator[](std::size_t i) const noexcept {
  const std::size_t at = (begin_ + i) * kSpanBytes;
  const std::uint32_t second = spans_.u32(at + 4);
  return Span{spans_.u32(at), second & ~kImportantBit, (second & kImportantBit) != 0};
}

std::vector<Span> SpanList::to_vector() const {
  std::vector<Span> out;
  out.reserve(size());
  for (std::size_t i = 0; i < size(); ++i) out.push_back((*this)[i]);
  return out;
}

std::size_t DiffResult::rowCount() const noexcept {
  const std::size_t entries = pairs.size() / kPairBytes;
  // The closing entry is not a row: 48 bytes hold three entries and so two rows, while a lone
  // closing entry gives none.
  return entries < 2 ? 0 : entries - 1;
}

std::optional<RowEntry> DiffResult::row(std::size_t i) const noexcept {
  if (i >= rowCount()) return std::nullopt;
  const std::size_t at = i * kPairBytes;
  RowEntry entry;
  if (const std::uint32_t left = pairs.u32(at); left != 0) entry.left = left - 1;
  if (const std::uint32_t right = pairs.u32(at + 4); right != 0) entry.right = right - 1;
  entry.spanStart = pairs.u32(at + 8);
  entry.rightSpanStart = pairs.u32(at + 12);
  return entry;
}

SpanList DiffResult::leftSpans(std::size_t i) const {
  if (i >= rowCount()) return {};
  const std::size_t at = i * kPairBytes;
  const std::size_t total = spanCount();
  const std::size_t begin = std::min<std::size_t>(pairs.u32(at + 8), total);
  const std::size_t end = std::min<std::size_t>(pairs.u32(at + 12), total);
  // A reversed range becomes an empty one here; otherwise the unsigned `end - begin` in `size()`
  // would wrap to a huge count.
  return SpanList(spans, begin, std::max(begin, end));
}

SpanList DiffResult::rightSpans(std::size_t i) const {
  if (i >= rowCount()) return {};
  const std::size_t at = i * kPairBytes;
  const std::size_t total = spanCount();
  // The next entry exists: the closing entry follows the last row.
  const std::size_t begin = std::min<std::size_t>(pairs.u32(at + 12), total);
  // Third word of the next entry: for row 0 the range runs from the number at byte 12 to the one
  // at byte 24.
  const std::size_t end = std::min<std::size_t>(pairs.u32(at + kPairBytes + 8), total);
  return SpanList(spans, begin, std::max(begin, end));
}

Token TokenList::operator[](std::size_t i) const noexcept {
  const std::size_t at = (begin_ + i) * kTokenBytes;
  const std::uint32_t second = tokens_.u32(at + 4);
  // The kind takes the low four bits and the length the rest: 0x53 is length 5, kind 3.
  return Token{tokens_.u32(at), second >> 4, static_cast<std::uint8_t>(second & 0x0F)};
}

std::vector<Token> TokenList::to_vector() const {
  std::vector<Token> out;
  out.reserve(size());
  for (std::size_t i = 0; i < size(); ++i) out.push_back((*this)[i]);
  return out;
}

std::size_t SyntaxHighlights::lineCount() const noexcept {
  const std::size_t entries = lineStarts.size() / 4;
  return entries == 0 ? 0 : entries - 1;
}

TokenList SyntaxHighlights::lineTokens(std::size_t line) const {
  if (line >= lineCount()) return {};
  const std::size_t a = lineStarts.u32(line * 4);
  const std::size_t b = lineStarts.u32((line + 1) * 4);
  // Unlike the span readers, which cut a range at the end of the buffer, this drops the whole line
  // when its range reaches too far.
  if (a >= b || tokens.size() / kTokenBytes < b) return {};
  return TokenList(tokens, a, b);
}

}  // namespace tarvel::api
