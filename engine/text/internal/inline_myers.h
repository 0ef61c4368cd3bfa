// A Myers sequence diff over two arrays of item ids that returns a compacted
// edit script, for the inline spans (tokens, then characters). Inputs are
// small (at most 1,000 tokens or 64 characters a side), so it runs without a
// time limit; the linear-space form keeps memory proportional to the input.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace tarvel_core::text::inline_diff {

enum class OpKind : std::uint8_t { equal, del, insert, replace };

// One operation: items a[a_start, a_start + a_len) against b[b_start,
// b_start + b_len). equal has equal lengths; del has b_len 0 (b_start is the
// position in b); insert has a_len 0; replace is a deletion directly followed
// by an insertion.
struct Op {
  OpKind kind = OpKind::equal;
  std::uint32_t a_start = 0;
  std::uint32_t a_len = 0;
  std::uint32_t b_start = 0;
  std::uint32_t b_len = 0;
  friend bool operator==(const Op&, const Op&) = default;
};

// A shortest edit script of `a` into `b`. Compaction then shifts runs that
// delete only or insert only along equal items wherever that joins them with
// a neighbouring change, so changes come out in as few pieces as the minimal
// script allows.
std::vector<Op> diff_ops(std::span<const std::uint32_t> a, std::span<const std::uint32_t> b);

}  // namespace tarvel_core::text::inline_diff
