// The syntax functions of the engine interface: the packed highlight record
// handed to the application, highlighting a whole text by language id, and
// the list of languages offered to users.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/syntax/highlight.h"

namespace tarvel_ffi::syntax {

// The syntax tokens of one text, packed. Both buffers are little-endian:
// - lineStarts: one u32 per entry of the run's line_starts (line count + 1
//   entries); entry i is the index of line i's first token, the last entry
//   the number of tokens.
// - tokens: 8 bytes per token: u32 start (UTF-16 units from the start of the
//   line), then u32 (len << 4) | kind.
struct SyntaxHighlights {
  std::uint64_t version = 0;  // the text version the tokens were computed for
  std::vector<std::uint8_t> lineStarts;
  std::vector<std::uint8_t> tokens;
  friend bool operator==(const SyntaxHighlights&, const SyntaxHighlights&) = default;
};

struct SyntaxLanguage {
  std::string id;
  std::string name;
  friend bool operator==(const SyntaxLanguage&, const SyntaxLanguage&) = default;
};

SyntaxHighlights pack_highlights(const tarvel_core::syntax::Highlights& highlights,
                                 std::uint64_t version);

// Highlights a whole text in the language with that id and packs it with
// version 0. Lines end at LF, and also at U+2028 and U+2029 when
// `unicode_line_breaks` is set; otherwise a CR before an LF stays part of its
// line. Nothing for an unknown id, a language that cannot be highlighted, a
// text over the size limit, a run that spent its work budget, or once
// `cancel` is set.
std::optional<SyntaxHighlights> highlight_text(
    std::string_view language, std::string_view text, bool unicode_line_breaks,
    const tarvel_core::syntax::WorkBudget::CancelToken* cancel = nullptr);

// The languages users can choose, in table order (the hidden inline-Markdown
// row left out).
std::vector<SyntaxLanguage> syntax_languages();

}  // namespace tarvel_ffi::syntax
