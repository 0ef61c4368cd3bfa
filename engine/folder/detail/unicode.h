// Unicode helpers of the folder engine: normalisation form C, white-space
// trimming, full case folding and lower-casing of single characters. Names
// on disk are mostly ASCII and already NFC, so every helper has a cheap path
// that touches no Unicode tables.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "engine/utf8.h"

namespace tarvel_core::folder::detail {

bool is_ascii(std::string_view s) noexcept;

// `s` in NFC: `s` itself when it already is, else the normalised text written
// into `buffer`. Invalid UTF-8 is passed through unchanged.
std::string_view nfc(std::string_view s, std::string& buffer);
std::string to_nfc(std::string_view s);

// `s` without leading and trailing Unicode White_Space characters.
std::string_view trim_white_space(std::string_view s) noexcept;

// Full Unicode case folding of the whole text (ß becomes ss), then NFC.
std::string case_fold_nfc(std::string_view s);

// Decodes one UTF-8 character at s[i], advancing i; an invalid sequence
// yields U+FFFD and advances past its maximal invalid subpart.
char32_t next_char(std::string_view s, std::size_t& i) noexcept;

// The full Unicode lower-case mapping of one character (at most a few
// characters long) written into `out`; returns the number of characters.
inline constexpr std::size_t kMaxLowerLength = 8;
std::size_t lower_full(char32_t c, char32_t (&out)[kMaxLowerLength]) noexcept;

// `s` with `f` (string_view -> string) applied to each maximal run of valid
// UTF-8, every byte of an invalid sequence kept as it is: text rules (case
// folding, normal forms) reach the readable parts of a name that is not
// UTF-8, and its other bytes still tell it apart from every valid name.
template <class F>
std::string map_valid_runs(std::string_view s, F&& f) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const auto* end = p + s.size();
  std::string out;
  out.reserve(s.size());
  std::size_t run = 0, i = 0;
  while (i < s.size()) {
    std::size_t consumed = 0;
    const std::size_t len = utf8::sequence(p + i, end, consumed);
    if (len != 0) {
      i += len;
      continue;
    }
    if (i > run) out += f(s.substr(run, i - run));
    out.append(s.substr(i, consumed));
    i += consumed;
    run = i;
  }
  if (run < s.size()) out += f(s.substr(run));
  return out;
}

}  // namespace tarvel_core::folder::detail
