#include "engine/linediff/src/histogram/step_log.h"

#include <algorithm>

namespace linediff::detail {
namespace {
// Steps per block: a splice copies about this many, a lookup searches the
// block index and then one block.
constexpr std::size_t kBlock = 128;
}  // namespace

void StepLog::chop(const std::vector<Step>& steps, std::vector<std::vector<Step>>& out) const {
  for (std::size_t i = 0; i < steps.size(); i += kBlock) {
    const std::size_t end = std::min(steps.size(), i + kBlock);
    out.emplace_back(steps.begin() + static_cast<std::ptrdiff_t>(i),
                     steps.begin() + static_cast<std::ptrdiff_t>(end));
  }
}

void StepLog::assign(const std::vector<Step>& steps) {
  blocks_.clear();
  chop(steps, blocks_);
  first_keys_.clear();
  for (const auto& b : blocks_) first_keys_.push_back(b.front().key);
  if (blocks_.empty()) return;
  Pos p{blocks_.size() - 1, blocks_.back().size() - 1};
  for (;;) {
    aggregate(p);
    if (!has_prev(p)) break;
    p = prev(p);
  }
}

std::size_t StepLog::size() const {
  std::size_t n = 0;
  for (const auto& b : blocks_) n += b.size();
  return n;
}

StepLog::Pos StepLog::lower_bound(std::uint32_t key) const {
  if (blocks_.empty()) return {0, 0};
  // The last block whose first key is <= key holds the answer, or its end
  // leads to the next block.
  auto it = std::upper_bound(first_keys_.begin(), first_keys_.end(), key);
  const std::size_t b = it == first_keys_.begin() ? 0 : static_cast<std::size_t>(it - first_keys_.begin()) - 1;
  const auto& blk = blocks_[b];
  const auto in = std::lower_bound(blk.begin(), blk.end(), key,
                                   [](const Step& s, std::uint32_t k) { return s.key < k; });
  const auto i = static_cast<std::size_t>(in - blk.begin());
  if (i == blk.size()) return {b + 1, 0};
  return {b, i};
}

bool StepLog::aggregate(Pos p) {
  Step& st = at(p);
  const Step old = st;
  const Pos n = next(p);
  if (at_end(n)) {
    st.best_b = st.cand_b;
    st.best_a = st.cand_a;
    st.best_a_end = st.cand_a_end;
    st.min_b = st.cand_b;
    st.min_a = st.cand_a;
  } else {
    const Step& nx = (*this)[n];
    if (st.cand_len() >= nx.best_len()) {  // a tie keeps the earlier step
      st.best_b = st.cand_b;
      st.best_a = st.cand_a;
      st.best_a_end = st.cand_a_end;
    } else {
      st.best_b = nx.best_b;
      st.best_a = nx.best_a;
      st.best_a_end = nx.best_a_end;
    }
    st.min_b = std::min(st.cand_b, nx.min_b);
    st.min_a = std::min(st.cand_a, nx.min_a);
  }
  return st.best_b != old.best_b || st.best_a != old.best_a || st.best_a_end != old.best_a_end ||
         st.min_b != old.min_b || st.min_a != old.min_a;
}

void StepLog::splice(std::uint32_t from, std::uint32_t to, const std::vector<Step>& fresh) {
  if (blocks_.empty()) {
    assign(fresh);
    return;
  }
  // The blocks touched: from the one holding `from` to the one holding `to`.
  // A position at the end stands for the end of the last block.
  auto clamp = [&](Pos p) { return at_end(p) ? Pos{blocks_.size() - 1, blocks_.back().size()} : p; };
  const Pos p0 = clamp(lower_bound(from));
  const Pos p1 = clamp(lower_bound(to));
  merged_.clear();
  const auto& first = blocks_[p0.block];
  merged_.insert(merged_.end(), first.begin(), first.begin() + static_cast<std::ptrdiff_t>(p0.index));
  merged_.insert(merged_.end(), fresh.begin(), fresh.end());
  const auto& last = blocks_[p1.block];
  merged_.insert(merged_.end(), last.begin() + static_cast<std::ptrdiff_t>(p1.index), last.end());

  std::vector<std::vector<Step>> pieces;
  if (merged_.size() <= 2 * kBlock) {
    if (!merged_.empty()) pieces.push_back(merged_);
  } else {
    chop(merged_, pieces);
  }
  const auto b0 = static_cast<std::ptrdiff_t>(p0.block);
  const auto b1 = static_cast<std::ptrdiff_t>(p1.block) + 1;
  blocks_.erase(blocks_.begin() + b0, blocks_.begin() + b1);
  first_keys_.erase(first_keys_.begin() + b0, first_keys_.begin() + b1);
  std::vector<std::uint32_t> keys;
  for (const auto& pc : pieces) keys.push_back(pc.front().key);
  blocks_.insert(blocks_.begin() + b0, std::make_move_iterator(pieces.begin()), std::make_move_iterator(pieces.end()));
  first_keys_.insert(first_keys_.begin() + b0, keys.begin(), keys.end());

  // Aggregates: the fresh steps always, then earlier ones until one is
  // unchanged (everything before it then is unchanged too).
  if (blocks_.empty()) return;
  Pos p = lower_bound(to);
  if (!has_prev(p)) return;
  p = prev(p);
  for (std::size_t i = 0; i < fresh.size(); ++i) {
    aggregate(p);
    if (!has_prev(p)) return;
    p = prev(p);
  }
  while (aggregate(p) && has_prev(p)) p = prev(p);
}

}  // namespace linediff::detail
