/*
 * Measures the columns a grapheme cluster takes and classes characters for placing row breaks,
 * using ICU's Unicode properties and one fixed punctuation table. A cluster is as wide as its
 * widest code point, unless it starts with a regional indicator or with an emoji that a
 * presentation selector follows.
 */
#include "engine/text/internal/wrap_width.h"

#include <algorithm>
#include <array>

#include <unicode/uchar.h>
#include <unicode/utf16.h>

namespace tarvel_core::text::wrap::internal {
namespace {

constexpr char32_t kTextPresentation = 0xFE0E;   // VS15
constexpr char32_t kEmojiPresentation = 0xFE0F;  // VS16

// The zero-width tests come before the wide ones because some characters satisfy both: U+3164 is
// wide by East Asian width yet default ignorable, so it gets 0.
std::uint32_t code_point_width(char32_t c) {
  const auto cat = static_cast<UCharCategory>(u_charType(static_cast<UChar32>(c)));
  if (cat == U_NON_SPACING_MARK || cat == U_ENCLOSING_MARK || cat == U_FORMAT_CHAR) {
    return 0;
  }
  // Hangul medial vowels and final consonants join the leading consonant
  // drawn before them.
  const auto hst = u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_HANGUL_SYLLABLE_TYPE);
  if (hst == U_HST_VOWEL_JAMO || hst == U_HST_TRAILING_JAMO) return 0;
  if (u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_DEFAULT_IGNORABLE_CODE_POINT)) return 0;

  const auto eaw = u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_EAST_ASIAN_WIDTH);
  if (eaw == U_EA_WIDE || eaw == U_EA_FULLWIDTH) return 2;
  if (u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_EMOJI_PRESENTATION)) return 2;
  return 1;
}

}  // namespace

std::uint32_t cluster_width(std::u16string_view cluster) {
  if (cluster.empty()) return 0;
  std::uint32_t widest = 0;
  char32_t first = 0;
  std::size_t count = 0;
  bool emoji_vs = false;
  bool text_vs = false;
  std::size_t i = 0;
  while (i < cluster.size()) {
    UChar32 c = 0;
    // Reads a surrogate pair as one code point and moves i past it; an unpaired surrogate comes
    // back as itself.
    U16_NEXT(cluster.data(), i, cluster.size(), c);
    if (count == 0) first = static_cast<char32_t>(c);
    ++count;
    if (static_cast<char32_t>(c) == kEmojiPresentation) emoji_vs = true;
    if (static_cast<char32_t>(c) == kTextPresentation) text_vs = true;
    widest = std::max(widest, code_point_width(static_cast<char32_t>(c)));
  }
  const auto first_cp = static_cast<UChar32>(first);
  // Decided before widest is used: indicators have emoji presentation, so even a lone one would
  // measure 2.
  if (u_hasBinaryProperty(first_cp, UCHAR_REGIONAL_INDICATOR)) {
    // A flag is a pair of indicators; a lone one is drawn as a narrow letter.
    return count >= 2 ? 2 : 1;
  }
  // ASCII digits have this property too, so without a selector they fall through to widest: a
  // plain "1" gives 1, with U+FE0F it gives 2. Text wins if both selectors occur.
  if (u_hasBinaryProperty(first_cp, UCHAR_EMOJI)) {
    if (text_vs) return 1;
    if (emoji_vs) return 2;
  }
  return widest;
}

bool is_white_space(char32_t c) {
  // ASCII, most of what a long line holds, without a property lookup.
  if (c < 0x80) return c == U' ' || (c >= U'\t' && c <= U'\r');
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE) != 0;
}

bool is_no_start(char32_t c) {
  // U+00B7 is the smallest entry, so lower characters skip the search; adding a smaller one means
  // lowering this bound.
  if (c < 0xB7) return false;
  // Sorted, so a binary search finds a member.
  static constexpr std::array<char32_t, 21> kNoStart = {
      0x00B7,  // ·
      0x2014,  // —
      0x2019,  // ’
      0x201D,  // ”
      0x2026,  // …
      0x3001,  // 、
      0x3002,  // 。
      0x3009,  // 〉
      0x300B,  // 》
      0x300D,  // 」
      0x300F,  // 』
      0x3011,  // 】
      0x3015,  // 〕
      0xFF01,  // ！
      0xFF09,  // ）
      0xFF0C,  // ，
      0xFF1A,  // ：
      0xFF1B,  // ；
      0xFF1F,  // ？
      0xFF5D,  // ｝
      0xFF5E,  // ～
  };
  static_assert(std::ranges::is_sorted(kNoStart));
  return std::ranges::binary_search(kNoStart, c);
}

}  // namespace tarvel_core::text::wrap::internal
