/*
 * Decides when two spellings of a text count as the same, on top of ICU. canonicalForm is the
 * core: it returns ASCII, invalid and already normalised text as it stands and builds a new string
 * only past those exits, and both comparisons rest on it. If ICU fails there, the text comes back
 * unchanged. trimWhiteSpace and validUtf8 stand apart: they walk code points and normalise
 * nothing.
 */
#include "app/models/json/canonical_text.h"

#include <unicode/bytestream.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <cstdint>

namespace tarvel::models {

namespace {

bool isAscii(std::string_view s) noexcept {
  for (const char c : s) {
    // char may be signed, and without the cast a byte such as 0xC3 would then be negative and pass
    // as ASCII.
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

const icu::Normalizer2* nfcInstance() {
  // ICU owns the instance for the life of the process; this caches the lookup.
  static const icu::Normalizer2* const instance = [] {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* n = icu::Normalizer2::getNFCInstance(status);
    return U_SUCCESS(status) ? n : nullptr;
  }();
  return instance;
}

bool isValidUtf8(std::string_view s) noexcept {
  std::int32_t i = 0;
  const auto length = static_cast<std::int32_t>(s.size());
  while (i < length) {
    UChar32 c = 0;
    U8_NEXT(reinterpret_cast<const std::uint8_t*>(s.data()), i, length, c);
    // U8_NEXT moves i past the sequence it read and sets c negative when that is ill-formed.
    if (c < 0) return false;
  }
  return true;
}

}  // namespace

std::string canonicalForm(std::string_view text) {
  if (isAscii(text)) return std::string(text);
  const icu::Normalizer2* n = nfcInstance();
  // Invalid UTF-8 has no canonical form; such bytes stand for themselves.
  if (n == nullptr || !isValidUtf8(text)) return std::string(text);
  const icu::StringPiece piece(text.data(), static_cast<std::int32_t>(text.size()));
  UErrorCode status = U_ZERO_ERROR;
  if (n->isNormalizedUTF8(piece, status) && U_SUCCESS(status)) return std::string(text);
  std::string out;
  // ICU calls do nothing when handed a failed status, so a failure of the check above must be
  // cleared first.
  status = U_ZERO_ERROR;
  icu::StringByteSink<std::string> sink(&out);
  n->normalizeUTF8(0, piece, sink, nullptr, status);
  if (U_FAILURE(status)) return std::string(text);
  return out;
}

bool canonicallyEqual(std::string_view a, std::string_view b) {
  if (a == b) return true;
  // Both must be ASCII for this exit: the Kelvin sign U+212A normalises to plain K, so an ASCII
  // text can equal a non-ASCII one.
  if (isAscii(a) && isAscii(b)) return false;
  return canonicalForm(a) == canonicalForm(b);
}

bool equalIgnoringCase(std::string_view a, std::string_view b) {
  if (a == b) return true;
  const auto fold = [](std::string_view s) {
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(
        icu::StringPiece(s.data(), static_cast<std::int32_t>(s.size())));
    u.foldCase(U_FOLD_CASE_DEFAULT);
    std::string out;
    u.toUTF8String(out);
    // Folding can leave a text that is no longer NFC (and NFC can be undone
    // by folding), so normalise after folding.
    return canonicalForm(out);
  };
  return fold(a) == fold(b);
}

// The result points into the caller's buffer and must not outlive it. White space alone gives an
// empty view.
std::string_view trimWhiteSpace(std::string_view text) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  std::int32_t begin = 0;
  while (begin < length) {
    std::int32_t next = begin;
    UChar32 c = 0;
    U8_NEXT(bytes, next, length, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    begin = next;
  }
  std::int32_t end = length;
  while (end > begin) {
    std::int32_t previous = end;
    UChar32 c = 0;
    U8_PREV(bytes, begin, previous, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    end = previous;
  }
  return text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

std::string validUtf8(std::string_view text) {
  if (isValidUtf8(text)) return std::string(text);
  std::string out;
  // The replacement takes three bytes where a bad sequence may take one, so the output can grow:
  // a, 0xFF, b goes from 3 bytes to 5.
  out.reserve(text.size() + 8);
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  std::int32_t i = 0;
  while (i < length) {
    const std::int32_t start = i;
    UChar32 c = 0;
    U8_NEXT(bytes, i, length, c);
    if (c < 0) {
      out += "\xEF\xBF\xBD";
    } else {
      out.append(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
    }
  }
  return out;
}

}  // namespace tarvel::models
