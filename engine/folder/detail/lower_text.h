// Full Unicode lower-casing of a whole text, for keys that must not tell
// letter case apart (paths of one batch of copies, Trash service messages).
#pragma once

#include <string>
#include <string_view>

#include "engine/folder/detail/unicode.h"

namespace tarvel_core::folder::detail {

inline void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// Each character replaced by its full lower-case mapping; invalid UTF-8
// becomes U+FFFD. ASCII text takes a quick path.
inline std::string lower_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  if (is_ascii(text)) {
    for (const char c : text) out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c);
    return out;
  }
  for (std::size_t i = 0; i < text.size();) {
    char32_t buf[kMaxLowerLength];
    const std::size_t n = lower_full(next_char(text, i), buf);
    for (std::size_t k = 0; k < n; ++k) append_utf8(out, buf[k]);
  }
  return out;
}

}  // namespace tarvel_core::folder::detail
