/*
 * Splits a text into line views, runs the highlighter over them and serialises the resulting
 * tokens into byte buffers. The views point into the caller's text, so it must stay alive and
 * unchanged until the run returns. Every failure on the way ends as an empty optional, with its
 * cause dropped.
 */
#include "engine/syntax/interface.h"

namespace tarvel_ffi::syntax {

namespace core = tarvel_core::syntax;

namespace {

// Shifting instead of copying memory fixes the byte order on any host: 0x01020304 is appended as
// 04 03 02 01.
void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v >> 16));
  out.push_back(static_cast<std::uint8_t>(v >> 24));
}

// Splits at LF and, when asked, at U+2028 and U+2029. Separators belong to
// no line; a trailing separator leaves a final empty line, and the empty text
// is one empty line.
std::vector<std::string_view> split_lines(std::string_view text, bool unicode_line_breaks) {
  std::vector<std::string_view> lines;
  std::size_t line_start = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t separator = 0;
    if (text[i] == '\n') {
      separator = 1;
    } else if (unicode_line_breaks && i + 2 < text.size() && text[i] == '\xE2' &&
               text[i + 1] == '\x80' && (text[i + 2] == '\xA8' || text[i + 2] == '\xA9')) {
      // Both separators take three bytes in UTF-8 (E2 80 A8 and E2 80 A9), so all three are
      // skipped together.
      separator = 3;
    }
    if (separator == 0) {
      ++i;
      continue;
    }
    lines.push_back(text.substr(line_start, i - line_start));
    i += separator;
    line_start = i;
  }
  // Runs even when nothing is left, so "a\n" gives "a" and "".
  lines.push_back(text.substr(line_start));
  return lines;
}

}  // namespace

SyntaxHighlights pack_highlights(const core::Highlights& highlights, std::uint64_t version) {
  SyntaxHighlights packed;
  packed.version = version;
  packed.lineStarts.reserve(highlights.line_starts.size() * 4);
  for (const std::uint32_t start : highlights.line_starts) put_u32(packed.lineStarts, start);
  packed.tokens.reserve(highlights.tokens.size() * 8);
  for (const auto& token : highlights.tokens) {
    put_u32(packed.tokens, token.start);
    // The kind has only the low four bits, so len must stay below 2^28 to fit above it; len 5 with
    // kind 3 packs as 0x53.
    put_u32(packed.tokens, (token.len << 4) | (token.kind & 0x0F));
  }
  return packed;
}

std::optional<SyntaxHighlights> highlight_text(std::string_view language, std::string_view text,
                                               bool unicode_line_breaks,
                                               const core::WorkBudget::CancelToken* cancel) {
  const core::Language* lang = core::languages::by_id(language);
  if (lang == nullptr) return std::nullopt;
  const std::vector<std::string_view> lines = split_lines(text, unicode_line_breaks);
  const auto result = core::run_highlight(*lang, lines, cancel);
  if (!result) return std::nullopt;
  return pack_highlights(*result, 0);
}

std::vector<SyntaxLanguage> syntax_languages() {
  std::vector<SyntaxLanguage> list;
  for (const auto& row : core::languages::LANGUAGES) {
    // Hidden rows are only left out of this list; highlight_text doesn't check the flag.
    if (row.hidden) continue;
    list.push_back(SyntaxLanguage{std::string(row.id), std::string(row.name)});
  }
  return list;
}

}  // namespace tarvel_ffi::syntax
