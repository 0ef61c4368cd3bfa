/*
 * Wraps ICU for UTF-8 text: normalising, trimming, case folding, decoding and lower-casing.
 * Folding ends in normalisation, and trimming works through the same decoder that is offered to
 * callers. When ICU reports a failure, normalising and lower-casing fall back to their input
 * instead of raising an error.
 */
#include "engine/folder/detail/unicode.h"

#include <unicode/bytestream.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

namespace tarvel_core::folder::detail {

namespace {

// Null when ICU cannot supply the instance, and that outcome is cached too. Initialising a
// function-local static is thread-safe, so no lock is needed.
const icu::Normalizer2* nfc_instance() {
  // ICU keeps the instance for the life of the process; this only caches the
  // lookup.
  static const icu::Normalizer2* instance = [] {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* n = icu::Normalizer2::getNFCInstance(status);
    return U_SUCCESS(status) ? n : nullptr;
  }();
  return instance;
}

}  // namespace

bool is_ascii(std::string_view s) noexcept {
  for (const char c : s) {
    // Where char is signed, bytes from 0x80 up are negative and would pass the comparison without
    // the cast.
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// The result views either the input or the buffer, so both must outlive it. ASCII text is NFC by
// definition and skips ICU.
std::string_view nfc(std::string_view s, std::string& buffer) {
  if (is_ascii(s)) return s;
  const icu::Normalizer2* n = nfc_instance();
  if (n == nullptr) return s;
  UErrorCode status = U_ZERO_ERROR;
  const icu::StringPiece piece(s.data(), static_cast<std::int32_t>(s.size()));
  if (n->isNormalizedUTF8(piece, status) && U_SUCCESS(status)) return s;
  buffer.clear();
  // ICU calls do nothing when handed a failed status, so an error from the check must be cleared
  // before normalising.
  status = U_ZERO_ERROR;
  icu::StringByteSink<std::string> sink(&buffer);
  n->normalizeUTF8(0, piece, sink, nullptr, status);
  if (U_FAILURE(status)) return s;
  return buffer;
}

std::string to_nfc(std::string_view s) {
  std::string buffer;
  const std::string_view out = nfc(s, buffer);
  // Equal pointers mean the text was written into the buffer, which can then be returned without
  // copying from the view.
  if (out.data() == buffer.data()) return buffer;
  return std::string(out);
}

std::string_view trim_white_space(std::string_view s) noexcept {
  std::size_t begin = 0;
  while (begin < s.size()) {
    std::size_t i = begin;
    if (!u_isUWhiteSpace(static_cast<UChar32>(next_char(s, i)))) break;
    begin = i;
  }
  std::size_t end = s.size();
  while (end > begin) {
    // Step back to the start of the last character.
    std::size_t start = end - 1;
    // Continuation bytes have the form 10xxxxxx and a character has at most four bytes. For U+3000
    // (E3 80 80) the scan steps back twice to reach E3.
    while (start > begin && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80 &&
           end - start < 4) {
      --start;
    }
    std::size_t i = start;
    const char32_t c = next_char(s, i);
    // If decoding does not stop exactly at end, the tail is malformed and is kept.
    if (i != end || !u_isUWhiteSpace(static_cast<UChar32>(c))) break;
    end = start;
  }
  return s.substr(begin, end - begin);
}

// Normalising comes last because folding can leave text that is no longer in NFC.
std::string case_fold_nfc(std::string_view s) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(
      icu::StringPiece(s.data(), static_cast<std::int32_t>(s.size())));
  u.foldCase(U_FOLD_CASE_DEFAULT);
  std::string folded;
  u.toUTF8String(folded);
  return to_nfc(folded);
}

char32_t next_char(std::string_view s, std::size_t& i) noexcept {
  const auto* p = reinterpret_cast<const std::uint8_t*>(s.data());
  const auto length = static_cast<std::int32_t>(s.size());
  auto pos = static_cast<std::int32_t>(i);
  UChar32 c;
  // Reads a byte before any bounds check, so i must be below s.size(). An ill-formed sequence
  // leaves c negative.
  U8_NEXT(p, pos, length, c);
  i = static_cast<std::size_t>(pos);
  return c < 0 ? char32_t{0xFFFD} : static_cast<char32_t>(c);
}

// Goes through UTF-16, where one character takes up to two units; hence the array sizes. U+0130
// gives two characters, "i" and U+0307.
std::size_t lower_full(char32_t c, char32_t (&out)[kMaxLowerLength]) noexcept {
  UChar src[2];
  std::int32_t src_len = 0;
  U16_APPEND_UNSAFE(src, src_len, static_cast<UChar32>(c));
  UChar dest[2 * kMaxLowerLength];
  UErrorCode status = U_ZERO_ERROR;
  // The root locale: no language-specific rules. A lone character has no
  // context, so context-dependent mappings (final sigma) never apply.
  const std::int32_t n = u_strToLower(dest, 2 * kMaxLowerLength, src, src_len, "", &status);
  if (U_FAILURE(status) || n <= 0) {
    out[0] = c;
    return 1;
  }
  std::size_t count = 0;
  for (std::int32_t k = 0; k < n && count < kMaxLowerLength;) {
    UChar32 d;
    U16_NEXT(dest, k, n, d);
    out[count++] = static_cast<char32_t>(d);
  }
  return count;
}

}  // namespace tarvel_core::folder::detail
