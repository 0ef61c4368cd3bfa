// The lines of a decoded text that decoding gave replacement characters, each
// with a digest of the bytes the file holds for it.
//
// Decoding turns every byte sequence its encoding cannot read into U+FFFD, so
// two lines whose bytes differ only there decode to the same text. Such a line
// compares by its bytes as well: the comparison's key of the line carries the
// digest. Only the lines of a lossy decoding are listed, so a text decoded
// without loss costs nothing.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "engine/text/encoding.h"

namespace tarvel_core::text {

// U+FFFD in UTF-8: what decoding puts for bytes it cannot read.
inline constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

class LossyLines {
 public:
  // XXH3-128 of the line's bytes as the file holds them, without its break.
  using Digest = std::array<std::uint8_t, 16>;
  struct Entry {
    std::uint32_t line = 0;
    Digest digest{};
    friend bool operator==(const Entry&, const Entry&) = default;
  };

  LossyLines() = default;
  // `entries` in increasing line order.
  explicit LossyLines(std::vector<Entry> entries) : entries_(std::move(entries)) {}

  bool empty() const { return entries_.empty(); }
  std::span<const Entry> entries() const { return entries_; }
  // The digest of `line`, or null when decoding gave it no replacement.
  const Digest* find(std::uint32_t line) const;
  // Lines [start, start + remove) become `insert` lines of new text, which
  // owe nothing to a decoding; the lines after them move along.
  void replace(std::uint32_t start, std::uint32_t remove, std::uint32_t insert);

  friend bool operator==(const LossyLines&, const LossyLines&) = default;

 private:
  std::vector<Entry> entries_;
};

// Whether two lines, each with its digest or null, stand for the same bytes
// beyond their texts: both decoded without replacement, or both from equal
// bytes.
inline bool same_bytes(const LossyLines::Digest* a, const LossyLines::Digest* b) {
  if (a == nullptr || b == nullptr) return a == b;
  return *a == *b;
}

// The digest a lossy line or cell is told apart by: XXH3-128 of its bytes.
LossyLines::Digest bytes_digest(std::string_view bytes);

// The lossy lines of `text`, which a lossy decoding of `bytes` (without its
// byte-order mark) with `encoding` gave: every line holding U+FFFD, with the
// digest of the same line of `bytes`, whose lines end where the encoding's
// own line feeds and carriage returns stand, as split_lines ends the text's.
// When the two do not split into as many lines (a stateful encoding may
// read a line feed as something else) every such line gets the digest of all
// of `bytes`, so that a difference anywhere still shows.
LossyLines find_lossy_lines(std::string_view bytes, encoding::Encoding encoding,
                            std::string_view text);

}  // namespace tarvel_core::text
