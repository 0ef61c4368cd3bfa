// The step log of the resumable driver: candidate runs keyed by the after
// position at which they were examined, in key order, each with aggregates
// over itself and every later step.
//
// Maintenance replaces short stretches anywhere in the log, so it is kept in
// blocks: a splice moves one block's worth of steps, not the whole tail,
// which on large inputs would make maintenance quadratic.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/linediff/src/core.h"

namespace linediff::detail {

struct Step {
  std::uint32_t key;                        // after position examined
  std::uint32_t cand_b, cand_a, cand_a_end;  // the run found there
  std::uint32_t best_b, best_a, best_a_end;  // longest run here or later (ties: earliest)
  std::uint32_t min_b, min_a;               // smallest run starts here or later

  static Step of(std::uint32_t key, const Lcs& run) {
    const std::uint32_t end = run.after_start + run.len;
    return {key, run.before_start, run.after_start, end, run.before_start, run.after_start, end,
            run.before_start, run.after_start};
  }
  std::uint32_t cand_len() const { return cand_a_end - cand_a; }
  std::uint32_t best_len() const { return best_a_end - best_a; }
  Lcs best() const { return {best_b, best_a, best_len()}; }
};

class StepLog {
 public:
  struct Pos {
    std::size_t block = 0;
    std::size_t index = 0;
  };

  // Replaces the whole log by `steps` (ascending keys) and aggregates it.
  void assign(const std::vector<Step>& steps);
  // Replaces the steps keyed in [from, to) by `fresh` (keys ascending, all
  // within [from, to)) and brings the aggregates up to date.
  void splice(std::uint32_t from, std::uint32_t to, const std::vector<Step>& fresh);

  // First step with key >= `key`, or end.
  Pos lower_bound(std::uint32_t key) const;
  bool at_end(Pos p) const { return p.block == blocks_.size(); }
  bool has_prev(Pos p) const { return p.block > 0 || p.index > 0; }
  Pos prev(Pos p) const {
    if (p.index > 0) return {p.block, p.index - 1};
    return {p.block - 1, blocks_[p.block - 1].size() - 1};
  }
  const Step& operator[](Pos p) const { return blocks_[p.block][p.index]; }
  std::size_t size() const;

 private:
  Step& at(Pos p) { return blocks_[p.block][p.index]; }
  Pos next(Pos p) const {
    return p.index + 1 < blocks_[p.block].size() ? Pos{p.block, p.index + 1} : Pos{p.block + 1, 0};
  }
  // Recomputes one step's aggregates from its own run and the next step's.
  // Returns whether they changed.
  bool aggregate(Pos p);
  void chop(const std::vector<Step>& steps, std::vector<std::vector<Step>>& out) const;

  std::vector<std::vector<Step>> blocks_;  // never empty blocks
  std::vector<std::uint32_t> first_keys_;  // first key of each block
  std::vector<Step> merged_;               // scratch of splice
};

}  // namespace linediff::detail
