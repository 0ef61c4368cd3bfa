// Checks every rule a two-way comparison result must keep, so each test (and
// the real-file check in bench/text) runs the same checks on every result it
// produces. Free of GoogleTest: returns the first broken rule as text, empty
// when the result is sound.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "engine/text/diff.h"
#include "engine/text/masks.h"
#include "engine/text/rules.h"

namespace tarvel_core::text::diff::testing {

// Walks a block list once with a cursor on each side, testing each block against the lines it
// names while counting rows and sections afresh, and compares those counts with the reported ones
// at the end. `CheckInput` carries the two sides and the options the comparison ran with; leaving
// out the normaliser or the endings turns off the tests that need them. Order matters inside the
// walk, since a block's position and bounds are tested before its lines are indexed. The separate
// `rebuild_right` does no bounds checks, so it needs a block list that has already passed.
struct CheckInput {
  std::span<const std::string_view> left;
  std::span<const std::string_view> right;
  // The rules' normaliser and the masks in use, to test which one-sided
  // lines are ignorable; without a normaliser that test is skipped.
  const Normalizer* normalizer = nullptr;
  // Read by line number, and only when a normaliser is set. They must be the masks the comparison
  // really applied, or sound blocks are reported as broken.
  MaskView left_masks;
  MaskView right_masks;
  // Endings, when they were compared: `same` lines must then end alike.
  std::optional<EolArrays> eols;
  // When false, a single span on any row of a changed block is an error.
  bool with_inline = false;
  // Lines decoded with replacements: `same` lines must then stand for the
  // same bytes.
  LossyPair lossy;
};

// Span positions count UTF-16 units while lines are held as UTF-8. Continuation bytes (10xxxxxx)
// add nothing, and a lead byte from 0xF0 up adds two because its character needs a surrogate pair.
// So "é😀", six bytes long, gives 1 + 2 = 3.
inline std::uint32_t utf16_length(std::string_view s) {
  std::uint32_t n = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if ((b & 0xC0) == 0x80) continue;
    n += b >= 0xF0 ? 2 : 1;
  }
  return n;
}

inline std::string check_spans(const std::vector<Span>& spans, std::string_view line,
                               const char* what) {
  if (spans.size() > 100) return fmt::format("{} spans: {} > 100", what, spans.size());
  const std::uint32_t len = utf16_length(line);
  std::uint32_t end = 0;
  for (std::size_t i = 0; i < spans.size(); ++i) {
    const Span& s = spans[i];
    if (s.len == 0) return fmt::format("{} span {} is empty", what, i);
    // Spans may touch: {0, 5} followed by {5, 2} passes, while {4, 2} in second place fails
    // because 4 < 5.
    if (i > 0 && s.start < end) return fmt::format("{} span {} overlaps or is unsorted", what, i);
    end = s.start + s.len;
    if (end > len) return fmt::format("{} span {} ends at {} past the line ({})", what, i, end, len);
  }
  return {};
}

// The seven invariants of a block list, the counters, and the spans.
inline std::string check_invariants(const DiffOutput& out, const CheckInput& in) {
  const auto nl = static_cast<std::uint32_t>(in.left.size());
  const auto nr = static_cast<std::uint32_t>(in.right.size());
  const auto& blocks = out.blocks;
  KeyBuffer buffer;
  // Dereferences the normaliser without a test, so callers must check it for null first.
  const auto ignorable = [&](bool is_left, std::uint32_t n) {
    const auto& lines = is_left ? in.left : in.right;
    const MaskView& m = is_left ? in.left_masks : in.right_masks;
    return in.normalizer->ignorable(lines[n], m.at(n), buffer);
  };

  // 1. Order and coverage.
  if (nl == 0 && nr == 0 && !blocks.empty()) return "two empty sides must give no block";
  std::uint32_t l = 0;
  std::uint32_t r = 0;
  DiffStats recount;
  bool in_section = false;
  bool section_important = false;
  for (std::size_t bi = 0; bi < blocks.size(); ++bi) {
    const DiffBlock& b = blocks[bi];
    const std::string at = fmt::format("block {} (kind {}, L{}+{}, R{}+{})", bi,
                                       static_cast<int>(b.kind), b.leftStart, b.leftLen,
                                       b.rightStart, b.rightLen);
    // With the bounds test below, this rules out gaps and overlaps, and lets the code further down
    // use `l` and `b.leftStart` interchangeably.
    if (b.leftStart != l || b.rightStart != r) return at + ": does not start where the last ended";
    // 2. No empty block.
    if (b.leftLen + b.rightLen == 0) return at + ": empty";
    // The sums are widened to 64 bits so that a start and length near the 32-bit limit cannot wrap
    // round and pass as in range.
    if (std::uint64_t{b.leftStart} + b.leftLen > nl || std::uint64_t{b.rightStart} + b.rightLen > nr) {
      return at + ": runs past a side";
    }
    switch (b.kind) {
      case BlockKind::same:
      case BlockKind::unimportant:
        // 3.
        if (b.leftLen != b.rightLen) return at + ": unequal lengths";
        if (!b.rows.empty()) return at + ": has rows";
        if (b.important) return at + ": important";
        for (std::uint32_t t = 0; t < b.leftLen; ++t) {
          // Two different bad bytes, such as 0xFF and 0xFE, decode to the same replacement
          // character. The text alone cannot tell such lines apart, so their digests are compared
          // as well.
          const auto digest = [](const LossyLines* lines, std::uint32_t n) {
            return lines != nullptr ? lines->find(n) : nullptr;
          };
          const bool bytes_equal =
              in.left[l + t] == in.right[r + t] &&
              (!in.eols || in.eols->left[l + t] == in.eols->right[r + t]) &&
              same_bytes(digest(in.lossy.left, l + t), digest(in.lossy.right, r + t));
          if (b.kind == BlockKind::same && !bytes_equal) {
            return fmt::format("{}: line pair {} is not identical", at, t);
          }
          // A pair equal in text, compared endings and original bytes has nothing to ignore, so it
          // may not stand in an unimportant block.
          if (b.kind == BlockKind::unimportant && bytes_equal) {
            return fmt::format("{}: line pair {} is identical", at, t);
          }
          // Equal bytes are no proof: masks can differ on a line whose bytes
          // did not change (a comment opened or closed on an earlier line).
          if (in.normalizer != nullptr && (b.kind == BlockKind::same || !in.eols)) {
            // Both lines are reduced to their keys under the rules and must match. Pairs in `same`
            // blocks always get this test, those in unimportant blocks only when endings were not
            // compared.
            KeyBuffer kb;
            const std::string lk = in.normalizer->key_masked(in.left[l + t], in.left_masks.at(l + t));
            if (lk != in.normalizer->normalize_masked(in.right[r + t], in.right_masks.at(r + t), kb)) {
              return fmt::format("{}: line pair {} differs under the rules", at, t);
            }
          }
        }
        break;
      case BlockKind::leftOnly:
      case BlockKind::rightOnly: {
        // 4.
        const bool is_left = b.kind == BlockKind::leftOnly;
        if ((is_left ? b.rightLen : b.leftLen) != 0) return at + ": one-sided block with two sides";
        if (!b.rows.empty()) return at + ": has rows";
        if (in.normalizer != nullptr) {
          const std::uint32_t start = is_left ? b.leftStart : b.rightStart;
          const std::uint32_t len = is_left ? b.leftLen : b.rightLen;
          for (std::uint32_t t = 0; t < len; ++t) {
            // The two flags must be opposites for each line. A run mixing blank and non-blank
            // lines under the blank-line rule therefore has to be split into separate blocks.
            if (ignorable(is_left, start + t) == b.important) {
              return fmt::format("{}: line {} ignorable mismatch with important={}", at, t,
                                 b.important);
            }
          }
        }
        break;
      }
      case BlockKind::changed: {
        // 5.
        if (!b.important) return at + ": changed but not important";
        if (b.leftLen == 0 || b.rightLen == 0) return at + ": changed with an empty side";
        std::uint32_t el = b.leftStart;
        std::uint32_t er = b.rightStart;
        for (std::size_t ri = 0; ri < b.rows.size(); ++ri) {
          const RowPair& row = b.rows[ri];
          if (!row.left && !row.right) return fmt::format("{}: row {} is empty", at, ri);
          // The expected number moves on only when the row has a left line. For a block at L4+2,
          // rows with left 4, none, 5 pass and leave `el` at 6.
          if (row.left && *row.left != el++) return fmt::format("{}: row {} left out of order", at, ri);
          if (row.right && *row.right != er++) {
            return fmt::format("{}: row {} right out of order", at, ri);
          }
          // 7.
          const bool both = row.left && row.right;
          if ((!both || !in.with_inline) && (!row.leftSpans.empty() || !row.rightSpans.empty())) {
            return fmt::format("{}: row {} has spans it may not have", at, ri);
          }
          if (both) {
            std::string e = check_spans(row.leftSpans, in.left[*row.left], "left");
            if (e.empty()) e = check_spans(row.rightSpans, in.right[*row.right], "right");
            if (!e.empty()) return fmt::format("{}: row {}: {}", at, ri, e);
            recount.changedRows++;
          } else if (row.left) {
            recount.leftOnlyRows++;
          } else {
            recount.rightOnlyRows++;
          }
        }
        // Since the numbers seen were consecutive from the start, reaching the end proves each
        // line was named exactly once.
        if (el != b.leftStart + b.leftLen || er != b.rightStart + b.rightLen) {
          return at + ": rows do not name every line";
        }
        break;
      }
    }
    // 6. Merging.
    if (bi > 0) {
      const DiffBlock& p = blocks[bi - 1];
      // Neighbouring one-sided blocks of one kind may differ in importance and then stay apart.
      // Changed blocks are exempt.
      if (p.kind == b.kind && p.kind != BlockKind::changed && p.important == b.important) {
        return at + ": should have been merged with the block before";
      }
    }
    // Independent recount of the counters.
    if (b.kind == BlockKind::same) {
      in_section = false;
    } else {
      // A section is an unbroken run of blocks other than `same`. Changed, leftOnly, same,
      // rightOnly makes two sections.
      if (!in_section) {
        recount.sections++;
        in_section = true;
        section_important = false;
      }
      // Counts a section once, at its first important block, however many follow.
      if (b.important && !section_important) {
        recount.importantSections++;
        section_important = true;
      }
    }
    if (b.kind == BlockKind::unimportant) recount.unimportantRows += b.leftLen;
    if (b.kind == BlockKind::leftOnly) recount.leftOnlyRows += b.leftLen;
    if (b.kind == BlockKind::rightOnly) recount.rightOnlyRows += b.rightLen;
    // A changed block takes as many rows as it lists, which can exceed either side's length: two
    // lines against two take three rows when only one pair is matched.
    recount.totalRows += b.kind == BlockKind::changed ? static_cast<std::uint32_t>(b.rows.size())
                         : b.kind == BlockKind::rightOnly ? b.rightLen
                                                          : b.leftLen;
    l += b.leftLen;
    r += b.rightLen;
  }
  // Catches a list that stops early, including an empty one for sides that have lines.
  if (l != nl || r != nr) return fmt::format("blocks end at L{} R{}, sides have {} and {}", l, r, nl, nr);
  if (!(recount == out.stats)) return "counters do not match the blocks";
  return {};
}

// The right side rebuilt from the result, walking the blocks from left to
// right: `same` blocks contribute their left lines (so they must really be
// identical), the other kinds the right lines they name.
inline std::vector<std::string_view> rebuild_right(const DiffOutput& out,
                                                   std::span<const std::string_view> left,
                                                   std::span<const std::string_view> right) {
  // The result holds views into the callers' text, so that text must outlive it.
  std::vector<std::string_view> rebuilt;
  for (const DiffBlock& b : out.blocks) {
    switch (b.kind) {
      case BlockKind::same:
        for (std::uint32_t t = 0; t < b.leftLen; ++t) rebuilt.push_back(left[b.leftStart + t]);
        break;
      case BlockKind::unimportant:
      // Unimportant pairs may differ in text, so the left line would not do here.
      case BlockKind::rightOnly:
        for (std::uint32_t t = 0; t < b.rightLen; ++t) rebuilt.push_back(right[b.rightStart + t]);
        break;
      case BlockKind::changed:
        for (const RowPair& row : b.rows) {
          if (row.right) rebuilt.push_back(right[*row.right]);
        }
        break;
      case BlockKind::leftOnly:
        break;
    }
  }
  return rebuilt;
}

}  // namespace tarvel_core::text::diff::testing
