// Slider post-processing: a block of changed lines that could be shown one
// line higher or lower at the same cost is moved to one position chosen by
// fixed rules, so equal inputs always read the same way.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

#include "linediff/diff.h"

namespace linediff {

// Picks the position of a free slider by the indentation of the lines around
// it. Needs the text of each token; measures each token once and caches it,
// so one instance serves both passes of a comparison. Not thread-safe.
class IndentHeuristic {
 public:
  explicit IndentHeuristic(std::function<std::string_view(Token)> text_of)
      : text_of_(std::move(text_of)) {}

  // Indentation of the token's text: 0..200, or kBlank for a blank line.
  std::uint8_t indent_of(Token t);
  static constexpr std::uint8_t kBlank = 255;

 private:
  std::function<std::string_view(Token)> text_of_;
  std::vector<std::uint8_t> cache_;  // kUnknown until measured
};

struct Postprocessor {
  // Rewrites `flags` (this side) and `other` in place so that every hunk of
  // this side sits at its chosen position. No heuristic (nullptr) leaves a
  // movable block at its lowest position.
  static void run(std::span<const Token> tokens, std::span<std::uint8_t> flags,
                  std::span<std::uint8_t> other, IndentHeuristic* heuristic);
};

// The usual order: the after side first, then the before side.
void postprocess(Diff& diff, std::span<const Token> before, std::span<const Token> after,
                 IndentHeuristic* heuristic);

}  // namespace linediff
