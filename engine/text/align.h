// Alignment of a changed hunk: which left line is shown beside which right
// line. Lines similar enough are paired (so their inline differences can be
// shown), the rest stand against an empty row.
//
// Pairing is a maximum-weight monotone matching whose weights are Dice
// similarities of character-bigram profiles in 16.16 fixed point; the
// stretches between matched pairs are paired in order by `fill_gap`. Lines
// the rules make ignorable never take part in similarity pairing.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/text/lines.h"
#include "engine/text/masks.h"
#include "engine/text/rules.h"

namespace tarvel_core::text::align {

// The similarity matrix and its table cost left count x right count cells;
// larger hunks are paired in order alone.
inline constexpr std::uint64_t kMaxSimilarityCells = 250'000;
// Similarity keys are cut here, so a profile has at most 1,023 bigrams.
inline constexpr std::size_t kMaxKeyChars = 1024;
// 1.0 in 16.16 fixed point.
inline constexpr std::uint32_t kSimilarityOne = 65'536;

enum class RowKind : std::uint8_t { pair, leftOnly, rightOnly };

// One output row. Indices are relative to the hunk's first line on each side;
// the index of a side the row does not hold is 0 and meaningless.
struct Row {
  RowKind kind = RowKind::pair;
  std::uint32_t left = 0;
  std::uint32_t right = 0;

  static Row pair(std::uint32_t l, std::uint32_t r) { return {RowKind::pair, l, r}; }
  static Row left_only(std::uint32_t l) { return {RowKind::leftOnly, l, 0}; }
  static Row right_only(std::uint32_t r) { return {RowKind::rightOnly, 0, r}; }
  bool has_left() const { return kind != RowKind::rightOnly; }
  bool has_right() const { return kind != RowKind::leftOnly; }

  friend bool operator==(const Row&, const Row&) = default;
};

// Dense ids for bigram values, in order of first appearance; one table per
// `align` call (or per inline-span call), shared by both sides.
// Open addressing with linear probing: profiles are built for every line of
// every aligned hunk, and a node-based map costs an allocation per bigram.
class BigramIds {
 public:
  std::uint32_t id(std::uint64_t value);
  std::uint32_t size() const { return count_; }
  // Forgets every value; the table keeps its storage.
  void clear();

 private:
  void grow();
  std::vector<std::uint64_t> values_;  // slot -> bigram value
  std::vector<std::uint32_t> ids_;     // slot -> id + 1; 0 marks a free slot
  std::uint32_t count_ = 0;
};

// A bag of bigrams: (bigram id, count) sorted by id, each id once, and the
// number of bigram values taken. A key of n >= 2 code points has the n - 1
// adjacent pairs (a, b), valued a * 2^21 + b; a key of one code point has one
// entry valued the code point with bit 63 set (never equal to a pair); the
// empty key has none.
struct Profile {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> entries;
  std::uint32_t total = 0;

  static Profile make(std::u32string_view key, BigramIds& ids);
  // Dice similarity 2 * common / (K + L) in 16.16, rounded down: 1.0 for two
  // empty profiles; 0 when one total is below a quarter of the other or the
  // Dice value is below 0.4.
  static std::uint32_t similarity(const Profile& a, const Profile& b);
};

// Profile::similarity of the profiles of two keys made over one bigram
// table. The same value is computed from the sorted bigram values, without a
// table: for callers that compare one pair only.
std::uint32_t key_similarity(std::u32string_view a, std::u32string_view b);

// The line normalised by the rules with its masks, split at white-space runs,
// the words joined by one space, cut to kMaxKeyChars code points.
std::u32string similarity_key(std::string_view line, std::span<const ByteRange> masks,
                              const Normalizer& normalizer);

// Working storage of `align` that one thread reuses from hunk to hunk: the
// bigram ids, the profiles of the hunk's lines in flat arrays and the table
// of the matching. Reuse saves the allocations and the fresh zero-filled
// pages of every hunk; results never depend on what an earlier call left.
class Scratch {
 public:
  Scratch() = default;

 private:
  friend struct ScratchAccess;
  BigramIds wide_ids_;  // values other than ASCII bigrams
  // Counts by bigram id (a key has at most 1,023 bigrams); all 0 between uses.
  std::vector<std::uint16_t> counts_;
  // The kept profiles: the entries of line k are [first_[k], first_[k + 1]).
  std::vector<std::uint32_t> entry_ids_;
  std::vector<std::uint16_t> entry_counts_;
  std::vector<std::uint32_t> first_;
  std::vector<std::uint32_t> totals_;
  std::vector<std::uint32_t> line_ids_;  // bigram ids of one line, in order
  std::vector<std::uint32_t> table_;
  // Bucket counts of the kept lines and of the streamed line, for the bound
  // that spares most cells their exact common count.
  std::vector<std::uint8_t> kept_buckets_;
  std::vector<std::uint8_t> line_buckets_;
  KeyBuffer buffer_;
};

// Appends the rows of the stretch left [l, l_end) x right [r, r_end): the
// non-ignorable lines are paired first with first, the surplus of the longer
// side shown one-sided after the pairs; ignorable lines stand alone unless an
// ignorable line faces one with the same normalised text (`equal(i, j)`).
void fill_gap(std::vector<Row>& rows, std::uint32_t l, std::uint32_t l_end, std::uint32_t r,
              std::uint32_t r_end, std::span<const std::uint8_t> left_ignorable,
              std::span<const std::uint8_t> right_ignorable,
              const std::function<bool(std::uint32_t, std::uint32_t)>& equal);

// The rows of one hunk in display order: every left and every right index
// occurs exactly once, each side ascending. `left_masks` and `right_masks`
// are views whose index 0 is the hunk's first line. Similarity pairing runs
// only with `use_similarity` and 2 <= cells <= kMaxSimilarityCells. Pure.
std::vector<Row> align(lines::LineSeq left, lines::LineSeq right, MaskView left_masks,
                       MaskView right_masks, const Normalizer& normalizer, bool use_similarity);
// The same with working storage kept by the caller (one per thread).
std::vector<Row> align(lines::LineSeq left, lines::LineSeq right, MaskView left_masks,
                       MaskView right_masks, const Normalizer& normalizer, bool use_similarity,
                       Scratch& scratch);

// The indentation of a line: a tab advances to the next multiple of 8, a
// space adds 1, other white space adds nothing; capped at 200. -1 for a line
// of only white space (or empty).
std::int32_t indent(std::string_view text);

}  // namespace tarvel_core::text::align
