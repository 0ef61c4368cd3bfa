// Comparison keys of the two-way driver: one key per line, the lines that
// take part in the line diff, and the keys of those lines in order.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "engine/text/lines.h"
#include "engine/text/lossy.h"
#include "engine/text/masks.h"
#include "engine/text/rules.h"

namespace tarvel_core::text::diff {

// The keys of one side. A key views its line (or a part of it) when the rules
// leave the text unchanged, else the side's own arena, which never moves once
// built (a vector keeps its buffer when moved).
// Move-only: `keys` may view `owned`, whose buffer survives a move.
struct SideKeys {
  SideKeys() = default;
  SideKeys(SideKeys&&) = default;
  SideKeys& operator=(SideKeys&&) = default;
  SideKeys(const SideKeys&) = delete;
  SideKeys& operator=(const SideKeys&) = delete;

  // One key per line: the lines themselves in raw mode, else `owned`.
  lines::LineSeq keys;
  std::vector<std::string_view> owned;
  std::vector<char> arena;
};

// One key per line: the line itself when `raw`, else its normalised text
// (with the line's masked ranges). With `eols` (endings compared) the key is
// followed by LF and the line's ending code as a decimal digit. A line of
// `lossy` whose key keeps a replacement character has CR and the digest of
// its bytes after that (no line holds CR or LF).
SideKeys normalized_keys(lines::LineSeq lines, std::span<const Eol> eols,
                         bool compare_eols, MaskView masks, const Normalizer& normalizer,
                         bool raw, const LossyLines* lossy = nullptr);

// The increasing list of the lines that are not ignorable; absent when the
// side is empty or no line is ignorable (empty when every line is).
std::optional<std::vector<std::uint32_t>> kept(lines::LineSeq lines, MaskView masks,
                                               const Normalizer& normalizer);

// The keys at the kept lines, in order, written to `storage`; without a list
// the keys themselves (no copy).
lines::LineSeq compressed(lines::LineSeq keys, const std::vector<std::uint32_t>* kept,
                          std::vector<std::string_view>& storage);

}  // namespace tarvel_core::text::diff
