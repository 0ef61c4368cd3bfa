/*
 * Trims, splits, tests and lower-cases UTF-8 text by Unicode rules through ICU. The white space
 * functions share two decoders that step one whole character forward or backward, so their byte
 * offsets do not cut a valid character. The views returned point into the caller's text, which
 * must outlive them.
 */
#include "engine/syntax/internal/text_util.h"

#include <unicode/ucasemap.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <memory>

namespace tarvel_core::syntax::internal {

namespace {

// Decodes the character at `i`, advancing `i`; an invalid sequence reads as
// a negative value and is never white space.
bool white_space_forward(std::string_view text, std::size_t& i) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto n = static_cast<std::int32_t>(text.size());
  // ICU counts in 32-bit signed integers, so the text must stay below 2 GiB. Callers ensure i <
  // size.
  auto pos = static_cast<std::int32_t>(i);
  UChar32 c = 0;
  // An invalid sequence still advances by at least one byte, so the callers' loops end.
  U8_NEXT(s, pos, n, c);
  i = static_cast<std::size_t>(pos);
  return c >= 0 && u_isUWhiteSpace(c);
}

// Needs i > 0 and leaves `i` at the character's first byte: from the end of "a" plus U+00A0 (two
// bytes) it goes from 3 to 1.
bool white_space_backward(std::string_view text, std::size_t& i) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  auto pos = static_cast<std::int32_t>(i);
  UChar32 c = 0;
  U8_PREV(s, 0, pos, c);
  i = static_cast<std::size_t>(pos);
  return c >= 0 && u_isUWhiteSpace(c);
}

}  // namespace

std::string_view trim_white_space(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size()) {
    // Decoding works on a copy, so `start` does not pass the first character to keep.
    std::size_t next = start;
    if (!white_space_forward(text, next)) break;
    start = next;
  }
  text.remove_prefix(start);
  text = text.substr(0, length_without_trailing_white_space(text));
  return text;
}

std::size_t length_without_trailing_white_space(std::string_view text) {
  std::size_t end = text.size();
  while (end > 0) {
    std::size_t prev = end;
    if (!white_space_backward(text, prev)) break;
    end = prev;
  }
  return end;
}

// Empty text counts as all white space.
bool is_all_white_space(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    if (!white_space_forward(text, i)) return false;
  }
  return true;
}

std::vector<std::string_view> split_white_space(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  std::size_t word_start = std::string_view::npos;
  while (i < text.size()) {
    // Keeps the character's first byte, where a word ends. "a  bc" pushes [0, 1) at 1, skips 2,
    // and leaves "bc" from 3 for the push after the loop.
    const std::size_t at = i;
    if (white_space_forward(text, i)) {
      if (word_start != std::string_view::npos) {
        words.push_back(text.substr(word_start, at - word_start));
        word_start = std::string_view::npos;
      }
    } else if (word_start == std::string_view::npos) {
      word_start = at;
    }
  }
  if (word_start != std::string_view::npos) words.push_back(text.substr(word_start));
  return words;
}

std::string to_lower(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UCaseMap, decltype(&ucasemap_close)> map(ucasemap_open("", 0, &status),
                                                           ucasemap_close);
  if (U_FAILURE(status)) return std::string(text);
  // Lower-casing can lengthen text: U+023A takes two bytes, its lower case three. Twenty of them
  // need 60 bytes but get 56, so the second pass uses the length ICU reported.
  std::string out(text.size() + 16, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    // ICU calls do nothing while the status holds an earlier failure, so it is reset.
    status = U_ZERO_ERROR;
    const std::int32_t len =
        ucasemap_utf8ToLower(map.get(), out.data(), static_cast<std::int32_t>(out.size()),
                             text.data(), static_cast<std::int32_t>(text.size()), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      out.assign(static_cast<std::size_t>(len), '\0');
      continue;
    }
    if (U_FAILURE(status)) return std::string(text);
    out.resize(static_cast<std::size_t>(len));
    return out;
  }
  return std::string(text);
}

}  // namespace tarvel_core::syntax::internal
