// Myers' O(ND) diff in the classic divide-and-conquer form: tokens that
// cannot match are pruned first, then middle snakes split the box, with
// heuristics that give up minimality to bound the cost on large inputs.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/linediff/src/core.h"
#include "engine/linediff/src/zeroed.h"

namespace linediff::detail {

// Reusable across the calls of one computation (the histogram diff falls back
// to it per range). Per-token counters are sized once and returned to zero
// after each call, so a call costs only the size of its range.
class Myers {
 public:
  explicit Myers(std::uint32_t token_count) : token_count_(token_count) {}

  // Diffs before[bs, be) against after[as, ae), setting their flags.
  // `minimal` switches the cost heuristics off at the top level.
  void run(const Sides& s, std::uint32_t bs, std::uint32_t be, std::uint32_t as,
           std::uint32_t ae, bool minimal);

 private:
  struct Split {
    std::int64_t i1, i2;
    bool min_lo, min_hi;
  };
  void compare(std::int64_t off1, std::int64_t lim1, std::int64_t off2, std::int64_t lim2,
               bool need_min);
  Split split(std::int64_t off1, std::int64_t lim1, std::int64_t off2, std::int64_t lim2,
              bool need_min);

  std::uint32_t token_count_;
  ZeroedArray<std::uint32_t> count_before_;  // by token, zero between calls
  ZeroedArray<std::uint32_t> count_after_;
  std::vector<std::uint8_t> class_before_;   // per position: kUnmatched, kMatched, kCommon
  std::vector<std::uint8_t> class_after_;
  std::vector<Token> kept1_, kept2_;         // tokens that survive pruning
  std::vector<std::uint32_t> index1_, index2_;  // their positions in the range
  std::vector<std::uint8_t> chg1_, chg2_;    // change flags of kept tokens
  std::vector<std::int32_t> kv_;             // forward and backward reach per diagonal
  std::int32_t* kvdf_ = nullptr;
  std::int32_t* kvdb_ = nullptr;
  std::int64_t max_cost_ = 0;
};

}  // namespace linediff::detail
