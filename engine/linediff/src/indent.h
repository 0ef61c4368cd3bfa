// The indent heuristic: scores the split positions around a free slider by
// the indentation and blank lines next to them. The weights are fixed; tuning
// them would move hunks that users have learned to expect in one place.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "linediff/postprocess.h"

namespace linediff::detail {

inline constexpr std::uint8_t kBlank = IndentHeuristic::kBlank;
// Deeper indentation carries no extra information and is not worth scanning.
inline constexpr std::uint8_t kMaxIndent = 200;
// Blank lines further away than this do not change the picture.
inline constexpr std::uint32_t kMaxBlanks = 20;

// Indentation of one line (spaces count 1, tabs to the next multiple of 8),
// capped at 200; kBlank for a line of white space only.
std::uint8_t line_indent(std::string_view text);

// The measurement of a split between lines split - 1 and split of one side.
struct Indents {
  std::uint8_t indent = kBlank;       // line at the split
  std::uint8_t pre_indent = kBlank;   // nearest non-blank line above
  std::uint8_t post_indent = kBlank;  // nearest non-blank line below the split line
  std::uint32_t pre_blank = 0;
  std::uint32_t post_blank = 0;

  static Indents at_token(std::span<const Token> tokens, std::uint32_t split, IndentHeuristic& h);

  struct Score {
    std::int32_t effective_indent = 0;  // -1 for blank
    std::int32_t penalty = 0;
  };
  static Score score(const Indents& m);
};

// Best end for a slider of this side's tokens [start, end) that can move up
// to `earliest_end`.
std::uint32_t best_slider_end(std::span<const Token> tokens, std::uint32_t start,
                              std::uint32_t end, std::uint32_t earliest_end, IndentHeuristic& h);

}  // namespace linediff::detail
