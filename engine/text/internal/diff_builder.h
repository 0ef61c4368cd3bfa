// The block builder of the two-way comparison: turns equal runs, dropped
// lines and hunks into the block list, in line order.
//
// Lines that are byte-identical (ending alike when endings count) and keep
// the same key become `same`; pairs whose keys are equal but bytes differ
// `unimportant`; pairs whose keys differ, bytes equal or not (comment masks
// can differ on equal lines), and one-sided lines that are not ignorable
// `changed` (or
// one-sided with important true); ignorable one-sided lines one-sided with
// important false. A trailing one-sided run of a hunk slides down when the
// indent heuristic prefers it.
//
// Calling order: for each hunk `equal`, `gap`, `hunk` (then `set_pos` past
// the hunk and its shift); after the last hunk `equal`, `gap`. Used by one
// thread; positions only move forward.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "engine/text/align.h"
#include "engine/text/diff.h"

namespace tarvel_core::text::diff {

class Builder {
 public:
  struct Side {
    lines::LineSeq lines;
    lines::LineSeq keys;  // one per line
    const std::vector<std::uint32_t>* kept = nullptr;  // lines in the line diff, or none
    MaskView masks;
    const LossyLines* lossy = nullptr;  // lines decoded with replacements, or none
  };

  // `eols` only when line endings are compared. `raw`: no rule can make two
  // different lines equal, so equal runs need no byte test. `text_of`: the
  // lines are identities, and indentation and similarity are read of the
  // texts it gives (see diff_identities).
  Builder(Side left, Side right, std::optional<EolArrays> eols, const Normalizer& normalizer,
          bool raw, const LineText* text_of = nullptr);

  void push(BlockKind kind, std::uint32_t ls, std::uint32_t ll, std::uint32_t rs,
            std::uint32_t rl, bool important, std::vector<RowPair> rows = {});
  bool raw_equal(std::uint32_t l, std::uint32_t r) const;
  bool ignorable(bool is_left, std::uint32_t n);
  // n lines paired one to one whose keys are known equal.
  void equal_run(std::uint32_t l, std::uint32_t r, std::uint32_t n);
  // n compressed positions the line diff matched.
  void equal(std::uint32_t cl, std::uint32_t cr, std::uint32_t n);
  // The dropped lines from the current position up to the given lines.
  void gap(std::uint32_t a, std::uint32_t b);
  // One hunk; returns how far it slid (lines added on both sides).
  std::uint32_t hunk(std::uint32_t ls, std::uint32_t ll, std::uint32_t rs, std::uint32_t rl,
                     std::uint32_t look_ahead, std::optional<std::vector<align::Row>> alignment);

  std::uint32_t pos_left() const { return pos_l_; }
  std::uint32_t pos_right() const { return pos_r_; }
  void set_pos(std::uint32_t l, std::uint32_t r) {
    pos_l_ = l;
    pos_r_ = r;
  }

  std::vector<DiffBlock> take() && { return std::move(blocks_); }

 private:
  const Side& side(bool is_left) const { return is_left ? left_ : right_; }
  std::uint32_t map(const Side& s, std::uint32_t compressed) const;
  std::uint32_t slide(std::uint32_t ls, std::uint32_t ll, std::uint32_t rs, std::uint32_t rl,
                      std::uint32_t look_ahead, std::vector<align::Row>& rows);

  std::vector<DiffBlock> blocks_;
  Side left_;
  Side right_;
  std::optional<EolArrays> eols_;
  const Normalizer& normalizer_;
  bool raw_;
  const LineText* text_of_;
  KeyBuffer buffer_;
  std::uint32_t pos_l_ = 0;
  std::uint32_t pos_r_ = 0;
};

// The longest slide of a trailing one-sided run (the look-ahead cap).
inline constexpr std::uint32_t kMaxSlide = 100;

}  // namespace tarvel_core::text::diff
