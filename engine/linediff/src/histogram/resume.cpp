// The resumable driver. The plain recursion rescans its whole remaining range
// for every common run it finds; when runs keep turning up near the front of
// a long range (every second line changed, say) that is quadratic. The driver
// notices such a streak, threads occurrence chains through the range once,
// and logs the candidate matches of unique tokens, so that later searches can
// finish from the log instead of rescanning. Its flags equal the plain
// recursion's on every input.
#include "engine/linediff/src/histogram/resume.h"

#include <algorithm>
#include <cassert>
#include <optional>
#include <vector>

#include "engine/linediff/src/histogram.h"
#include "engine/linediff/src/histogram/step_log.h"

namespace linediff::detail {
namespace {

// Below this size on either side the plain recursion is cheap enough.
constexpr std::uint32_t kMinDriverTokens = 256;
// Nested driver calls beyond this depth go to the explicit stack instead, so
// adversarial inputs cannot exhaust the call stack.
constexpr std::uint32_t kMaxDepth = 63;
// A search that advanced the after start by less than 1/16 of the previous
// after length counts towards a streak; two in a row justify building chains.
constexpr std::uint64_t kStreakDivisor = 16;
constexpr std::uint32_t kStreakLength = 2;
// Budgets of a resumed search and of a log rebuild: a failed attempt must cost
// only a fraction of the full search it tries to avoid.
constexpr std::uint64_t kMinBudget = 1024;
constexpr std::uint32_t kBudgetDivisor = 16;

std::uint64_t budget_for(const Bounds& r) {
  return std::max<std::uint64_t>(kMinBudget, (r.ae - r.as) / kBudgetDivisor);
}

class Driver {
 public:
  Driver(HistogramEnv& env, std::uint32_t token_count, DriverStats* stats)
      : env_(env), s_(env.s), token_count_(token_count), stats_(stats ? stats : &own_stats_) {}

  void run_all() {
    stack_.push_back({0, s_.before_len, 0, s_.after_len});
    while (!stack_.empty()) {
      const Bounds r = stack_.back();
      stack_.pop_back();
      run(r, 0);
    }
#ifndef NDEBUG
    // Chains share their count arrays between calls: every call must hand
    // them back at zero.
    for (std::uint32_t c : before_count_) assert(c == 0);
    for (std::uint32_t c : after_count_) assert(c == 0);
#endif
  }

 private:
  // Occurrences read from the chains, as the histogram would give them.
  struct ChainOcc {
    const Driver* d;
    std::uint32_t count(Token t) const { return std::min(d->before_count_[t], kMaxOccurrences); }
    std::uint32_t head(Token t) const { return d->before_head_[t]; }
    std::uint32_t next(std::uint32_t pos) const { return d->before_next_[pos]; }
  };

  struct Streak {
    bool have_prev = false;
    std::uint32_t prev_start = 0;
    std::uint32_t prev_len = 0;
    std::uint32_t count = 0;
  };

  void run(Bounds r, std::uint32_t depth);
  bool update_streak(const Bounds& r);
  void build_chains(const Bounds& r);
  void finish(const Bounds& r);
  std::optional<Lcs> logging_search(const Bounds& r);
  std::optional<Lcs> resumed_search(const Bounds& r);
  void consume(Bounds& r, const Lcs& cand);
  void maintain_steps(const Bounds& r);
  bool rebuild_steps(const Bounds& r, std::uint32_t start);
  // Whether after position `pos` lies inside the run of the last step keyed
  // before it: the scan jumped over it, so it is never examined.
  bool inside_previous_run(StepLog::Pos at, std::uint32_t pos) const {
    return steps_.has_prev(at) && pos < steps_[steps_.prev(at)].cand_a_end;
  }
  Lcs single_run(const Bounds& r, std::uint32_t b, std::uint32_t a) const {
    std::uint32_t b0 = b, a0 = a;
    while (b0 > r.bs && a0 > r.as && s_.before[b0 - 1] == s_.after[a0 - 1]) {
      --b0;
      --a0;
    }
    std::uint32_t b1 = b + 1, a1 = a + 1;
    while (b1 < r.be && a1 < r.ae && s_.before[b1] == s_.after[a1]) {
      ++b1;
      ++a1;
    }
    return {b0, a0, a1 - a0};
  }

  HistogramEnv& env_;
  const Sides& s_;
  std::uint32_t token_count_;
  DriverStats own_stats_;
  DriverStats* stats_;
  std::vector<Bounds> stack_;

  // Chains: per token, count and head (first occurrence at or after the
  // current start) on each side; per position, the next occurrence.
  ZeroedArray<std::uint32_t> before_count_, before_head_, after_count_, after_head_;
  std::vector<std::uint32_t> before_next_, after_next_;
  std::vector<Token> touched_;  // before count fell below 2 in the last consumption

  StepLog steps_;
  std::vector<Step> scratch_;
  std::uint32_t steps_valid_from_ = 0;

  Streak streak_;
  bool chains_valid_ = false;
  bool steps_valid_ = false;
};

void Driver::run(Bounds r, std::uint32_t depth) {
  chains_valid_ = false;
  steps_valid_ = false;
  streak_ = Streak{};
  if (r.bs == r.be) {
    s_.mark_added(r.as, r.ae);
    return;
  }
  while (r.bs < r.be) {
    std::optional<Lcs> cand;
    if (r.as < r.ae && steps_valid_) cand = resumed_search(r);
    if (!cand) {
      env_.hist.populate(s_.before, r.bs, r.be);
      std::optional<Lcs> found;
      if (chains_valid_ || update_streak(r)) {
        found = logging_search(r);
      } else {
        found = find_lcs(s_, env_.hist, r);
      }
      if (!found) {
        env_.myers.run(s_, r.bs, r.be, r.as, r.ae, false);
        finish(r);
        return;
      }
      cand = found;
    }
    if (cand->len == 0) {
      s_.mark_removed(r.bs, r.be);
      s_.mark_added(r.as, r.ae);
      finish(r);
      return;
    }
    const Bounds front{r.bs, cand->before_start, r.as, cand->after_start};
    if (front.be - front.bs >= kMinDriverTokens && front.ae - front.as >= kMinDriverTokens) {
      // Chains describe only this call's range: while they live, a front part
      // waits on the stack rather than being recursed into.
      if (chains_valid_ || depth > kMaxDepth) {
        stack_.push_back(front);
        ++stats_->pushed_ranges;
      } else {
        const Streak saved = streak_;
        run(front, depth + 1);
        streak_ = saved;
        chains_valid_ = false;
        steps_valid_ = false;
      }
    } else if (front.bs < front.be || front.as < front.ae) {
      run_plain(env_, front);
    }
    consume(r, *cand);
  }
  s_.mark_added(r.as, r.ae);
  finish(r);
}

bool Driver::update_streak(const Bounds& r) {
  const std::uint32_t start = r.as;
  const std::uint32_t len = r.ae > r.as ? r.ae - r.as : 0;
  if (!streak_.have_prev) {
    streak_ = {true, start, len, 0};
    return false;
  }
  const std::uint64_t advance = start - streak_.prev_start;
  const std::uint32_t prev_len = streak_.prev_len;
  streak_.prev_start = start;
  streak_.prev_len = len;
  if (kStreakDivisor * advance < prev_len) {
    ++streak_.count;
    if (streak_.count >= kStreakLength && r.be - r.bs >= kMinDriverTokens && len >= kMinDriverTokens) {
      build_chains(r);
      return true;
    }
  } else {
    streak_.count = 0;
  }
  return false;
}

void Driver::build_chains(const Bounds& r) {
  if (before_count_.empty()) {
    before_count_.allocate(token_count_);
    before_head_.allocate(token_count_);
    after_count_.allocate(token_count_);
    after_head_.allocate(token_count_);
    before_next_.assign(s_.before_len, kNone);
    after_next_.assign(s_.after_len, kNone);
  }
  for (std::uint32_t pos = r.be; pos-- > r.bs;) {
    const Token t = s_.before[pos];
    before_next_[pos] = before_count_[t] ? before_head_[t] : kNone;
    before_head_[t] = pos;
    ++before_count_[t];
  }
  for (std::uint32_t pos = r.ae; pos-- > r.as;) {
    const Token t = s_.after[pos];
    after_next_[pos] = after_count_[t] ? after_head_[t] : kNone;
    after_head_[t] = pos;
    ++after_count_[t];
  }
  chains_valid_ = true;
  ++stats_->chain_builds;
}

void Driver::finish(const Bounds& r) {
  if (chains_valid_) {
    for (std::uint32_t p = r.bs; p < r.be; ++p) --before_count_[s_.before[p]];
    for (std::uint32_t p = r.as; p < r.ae; ++p) --after_count_[s_.after[p]];
  }
  chains_valid_ = false;
  steps_valid_ = false;
  streak_ = Streak{};
}

std::optional<Lcs> Driver::logging_search(const Bounds& r) {
  ++stats_->logging_searches;
  Search st;
  std::uint64_t work = 0;
  scratch_.clear();
  std::uint32_t valid_from = 0;
  std::uint32_t p = r.as;
  while (p < r.ae) {
    const Token t = s_.after[p];
    const std::uint32_t n = env_.hist.count(t);
    if (n == 0) {
      ++p;
      continue;
    }
    st.found = true;
    if (n > st.min_occ) {
      ++p;
      continue;
    }
    const bool logging = st.min_occ == 1;
    Lcs run;
    const std::uint32_t next = examine(s_, env_.hist, r, p, t, n, st, work, &run);
    if (logging) {
      scratch_.push_back(Step::of(p, run));
    } else if (st.min_occ == 1) {
      valid_from = next;
    }
    p = next;
  }
  env_.hist.clear();
  steps_.assign(scratch_);
  steps_valid_ = st.min_occ == 1;
  steps_valid_from_ = valid_from;
  if (st.failed()) return std::nullopt;
  return st.lcs;
}

std::optional<Lcs> Driver::resumed_search(const Bounds& r) {
  const std::uint64_t budget = budget_for(r);
  std::uint64_t work = 0;
  Search st;
  const ChainOcc occ{this};
  std::uint32_t p = r.as;
  while (p < r.ae) {
    const Token t = s_.after[p];
    const std::uint32_t n = occ.count(t);
    if (n == 0) {
      ++p;
      ++work;
      continue;
    }
    st.found = true;
    if (n > st.min_occ) {
      ++p;
      ++work;
      continue;
    }
    if (st.min_occ == 1 && p >= steps_valid_from_) {
      const StepLog::Pos at = steps_.lower_bound(p);
      if (!inside_previous_run(at, p)) {
        if (steps_.at_end(at)) {
          ++stats_->resumed_hits;
          return st.lcs;
        }
        const Step& later = steps_[at];
        if (later.min_b >= r.bs && later.min_a >= r.as) {
          if (later.best_len() > st.lcs.len) st.lcs = later.best();
          ++stats_->resumed_hits;
          return st.lcs;
        }
      }
    }
    if (work >= budget) {
      ++stats_->resumed_misses;
      return std::nullopt;
    }
    p = examine(s_, occ, r, p, t, n, st, work);
  }
  if (st.min_occ == 1) {
    ++stats_->resumed_hits;
    return st.lcs;
  }
  ++stats_->resumed_misses;
  return std::nullopt;
}

void Driver::consume(Bounds& r, const Lcs& cand) {
  const std::uint32_t new_bs = cand.before_start + cand.len;
  const std::uint32_t new_as = cand.after_start + cand.len;
  if (!chains_valid_) {
    r.bs = new_bs;
    r.as = new_as;
    return;
  }
  for (std::uint32_t p = r.as; p < new_as; ++p) {
    const Token t = s_.after[p];
    --after_count_[t];
    after_head_[t] = after_next_[p];
  }
  for (std::uint32_t p = r.bs; p < new_bs; ++p) {
    const Token t = s_.before[p];
    --before_count_[t];
    before_head_[t] = before_next_[p];
    if (before_count_[t] < 2) touched_.push_back(t);
  }
  r.bs = new_bs;
  r.as = new_as;
  if (steps_valid_) maintain_steps(r);
  touched_.clear();
}

// Keeps the log exact for the shrunken range: a token whose before count
// fell to 1 became a candidate, one that fell to 0 stopped being one. Their
// after positions are where the log may now be wrong.
void Driver::maintain_steps(const Bounds& r) {
  for (const Token t : touched_) {
    if (after_count_[t] == 0) continue;
    for (std::uint32_t q = after_head_[t]; q != kNone; q = after_next_[q]) {
      if (q < steps_valid_from_) continue;
      const StepLog::Pos at = steps_.lower_bound(q);
      if (inside_previous_run(at, q)) continue;  // never a scan position
      const bool logged = !steps_.at_end(at) && steps_[at].key == q;
      const bool unique = before_count_[t] == 1;
      if (logged == unique) continue;
      if (!rebuild_steps(r, q)) {
        steps_valid_ = false;
        return;
      }
    }
  }
}

// Rescans from `start` until the scan is back in step with the old log, and
// splices the new steps in. False when the budget ran out.
bool Driver::rebuild_steps(const Bounds& r, std::uint32_t start) {
  ++stats_->log_rebuilds;
  const std::uint64_t budget = budget_for(r);
  std::uint64_t work = 0;
  scratch_.clear();
  std::uint32_t p = start;
  std::uint32_t stop = r.ae;
  while (p < r.ae) {
    if (p != start) {
      const StepLog::Pos at = steps_.lower_bound(p);
      if (!inside_previous_run(at, p)) {
        stop = p;
        break;
      }
    }
    const Token t = s_.after[p];
    if (before_count_[t] == 1) {
      const Lcs run = single_run(r, before_head_[t], p);
      scratch_.push_back(Step::of(p, run));
      work += run.len;
      p = run.after_start + run.len;
    } else {
      ++p;
      ++work;
    }
    if (work >= budget) return false;
  }
  steps_.splice(start, stop, scratch_);
  return true;
}

}  // namespace

void histogram_diff(const Sides& s, std::uint32_t token_count, DriverStats* stats) {
  HistogramEnv env(s, token_count);
  if (s.before_len < kMinDriverTokens || s.after_len < kMinDriverTokens) {
    run_plain(env, {0, s.before_len, 0, s.after_len});
    return;
  }
  Driver(env, token_count, stats).run_all();
}

void histogram_diff_plain(const Sides& s, std::uint32_t token_count) {
  HistogramEnv env(s, token_count);
  run_plain(env, {0, s.before_len, 0, s.after_len});
}

}  // namespace linediff::detail
