/*
 * Turns a code point into its comparison form and appends it to the caller's string. ASCII is
 * folded in place, the rest of the Basic Multilingual Plane comes from a process-wide table whose
 * blocks are filled on first use, and higher code points are worked out on every call. Both slower
 * paths go through the same ICU steps, so caching never changes a result.
 */
#include "app/models/text/internal/unicode_fold.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace tarvel::models::internal {

namespace {

// One code point may append several: U+00C5 decomposes to A and U+030A, then folds to a and
// U+030A. Without a normalizer, only the case folding is applied.
void computeFolded(char32_t c, std::u32string& out) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
  icu::UnicodeString text(static_cast<UChar32>(c));
  if (U_SUCCESS(status)) {
    icu::UnicodeString decomposed;
    if (nfd->getDecomposition(static_cast<UChar32>(c), decomposed)) text = decomposed;
  }
  text.foldCase(U_FOLD_CASE_DEFAULT);
  if (U_SUCCESS(status)) {
    UErrorCode again = U_ZERO_ERROR;
    icu::UnicodeString normal = nfd->normalize(text, again);
    if (U_SUCCESS(again)) text = normal;
  }
  for (std::int32_t i = 0; i < text.length();) {
    const UChar32 u = text.char32At(i);
    out.push_back(static_cast<char32_t>(u));
    i += U16_LENGTH(u);
  }
}

// The folded forms of 256 consecutive code points.
struct Block {
  std::array<std::uint16_t, 257> offsets{};
  std::u32string units;
};

struct BlockTable {
  std::array<std::once_flag, 256> once;
  std::array<std::unique_ptr<Block>, 256> blocks;
};

BlockTable& blockTable() {
  static BlockTable table;
  return table;
}

const Block& block(unsigned index) {
  BlockTable& table = blockTable();
  // Threads asking for the same block wait here until it is filled; it is never replaced, so the
  // returned reference stays valid.
  std::call_once(table.once[index], [&] {
    auto b = std::make_unique<Block>();
    for (unsigned i = 0; i < 256; ++i) {
      b->offsets[i] = static_cast<std::uint16_t>(b->units.size());
      const char32_t c = static_cast<char32_t>(index * 256 + i);
      if (c >= 0xD800 && c <= 0xDFFF) {
        b->units.push_back(c);
      } else {
        computeFolded(c, b->units);
      }
    }
    // The closing offset lets the last code point's length be found by subtraction too.
    b->offsets[256] = static_cast<std::uint16_t>(b->units.size());
    table.blocks[index] = std::move(b);
  });
  return *table.blocks[index];
}

}  // namespace

void appendFolded(char32_t c, std::u32string& out) {
  if (c < 0x80) {
    out.push_back(c >= U'A' && c <= U'Z' ? c + 32 : c);
    return;
  }
  if (c <= 0xFFFF) {
    const Block& b = block(static_cast<unsigned>(c >> 8));
    const unsigned i = c & 0xFF;
    out.append(b.units, b.offsets[i], static_cast<std::size_t>(b.offsets[i + 1] - b.offsets[i]));
    return;
  }
  computeFolded(c, out);
}

}  // namespace tarvel::models::internal
