#include "engine/linediff/src/myers.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <limits>

namespace linediff::detail {
namespace {

enum : std::uint8_t { kUnmatched = 0, kMatched = 1, kCommon = 2 };

// A token seen this often on the other side matches too many places to steer
// the search; such runs are pruned when mostly surrounded by unmatched tokens.
// Grows like the square root of the side, capped so huge inputs stay bounded.
std::uint32_t common_limit(std::uint32_t len) {
  const int bits = std::bit_width(len);
  return std::min<std::uint32_t>(std::uint32_t{1} << (bits / 2), 1024);
}

// How far the pruning test looks around a common token: far enough to see a
// block of unrelated lines, short enough to keep pruning linear.
constexpr std::uint32_t kPruneWindow = 100;

bool should_prune(const std::uint8_t* cls, std::uint32_t n, std::uint32_t i) {
  std::uint32_t unmatched_before = 0;
  std::uint32_t common = 0;
  const std::uint32_t back_end = i > kPruneWindow ? i - kPruneWindow : 0;
  for (std::uint32_t j = i; j > back_end; --j) {
    const std::uint8_t c = cls[j - 1];
    if (c == kMatched) break;
    if (c == kUnmatched) ++unmatched_before; else ++common;
  }
  if (unmatched_before == 0) return false;
  std::uint32_t unmatched_after = 0;
  const std::uint32_t fwd_end = std::min<std::uint64_t>(n, std::uint64_t{i} + kPruneWindow);
  for (std::uint32_t j = i; j < fwd_end; ++j) {
    const std::uint8_t c = cls[j];
    if (c == kMatched) break;
    if (c == kUnmatched) ++unmatched_after; else ++common;
  }
  if (unmatched_after == 0) return false;
  return std::uint64_t{unmatched_before} + unmatched_after > std::uint64_t{3} * common;
}

// Keeps the tokens worth diffing; marks the rest changed.
void prune(const Token* tokens, std::uint32_t n, const std::uint8_t* cls, std::uint8_t* flags,
           std::vector<Token>& kept, std::vector<std::uint32_t>& index) {
  kept.clear();
  index.clear();
  for (std::uint32_t i = 0; i < n; ++i) {
    const std::uint8_t c = cls[i];
    if (c == kUnmatched || (c == kCommon && should_prune(cls, n, i))) {
      flags[i] = 1;
      continue;
    }
    kept.push_back(tokens[i]);
    index.push_back(i);
  }
}

// Snakes longer than this are "good": a sign the search is on a real match.
constexpr std::int64_t kSnakeCount = 20;
// Below this cost the exact search is cheap enough; above it, with a good
// snake in sight, a split is taken without waiting for the middle snake.
constexpr std::int64_t kHeuristicMinCost = 256;
constexpr std::int64_t kHeuristicFactor = 4;
constexpr std::int32_t kReachMax = std::numeric_limits<std::int32_t>::max();

}  // namespace

void Myers::run(const Sides& s, std::uint32_t bs, std::uint32_t be, std::uint32_t as,
                std::uint32_t ae, bool minimal) {
  const std::uint32_t n1 = be - bs;
  const std::uint32_t n2 = ae - as;
  if (n1 == 0 || n2 == 0) {
    s.mark_removed(bs, be);
    s.mark_added(as, ae);
    return;
  }
  const Token* a = s.before + bs;
  const Token* b = s.after + as;

  if (count_before_.size() < token_count_) {
    count_before_.allocate(token_count_);
    count_after_.allocate(token_count_);
  }
  for (std::uint32_t i = 0; i < n1; ++i) ++count_before_[a[i]];
  for (std::uint32_t i = 0; i < n2; ++i) ++count_after_[b[i]];
  class_before_.resize(n1);
  class_after_.resize(n2);
  const std::uint32_t lim1 = common_limit(n1);
  const std::uint32_t lim2 = common_limit(n2);
  for (std::uint32_t i = 0; i < n1; ++i) {
    const std::uint32_t c = count_after_[a[i]];
    class_before_[i] = c == 0 ? kUnmatched : c < lim1 ? kMatched : kCommon;
  }
  for (std::uint32_t i = 0; i < n2; ++i) {
    const std::uint32_t c = count_before_[b[i]];
    class_after_[i] = c == 0 ? kUnmatched : c < lim2 ? kMatched : kCommon;
  }
  for (std::uint32_t i = 0; i < n1; ++i) count_before_[a[i]] = 0;
  for (std::uint32_t i = 0; i < n2; ++i) count_after_[b[i]] = 0;

  prune(a, n1, class_before_.data(), s.removed + bs, kept1_, index1_);
  prune(b, n2, class_after_.data(), s.added + as, kept2_, index2_);

  const std::size_t k1 = kept1_.size();
  const std::size_t k2 = kept2_.size();
  chg1_.assign(k1, 0);
  chg2_.assign(k2, 0);
  const std::size_t diags = k1 + k2 + 3;
  kv_.resize(2 * diags);
  kvdf_ = kv_.data() + (k2 + 1);
  kvdb_ = kv_.data() + diags + (k2 + 1);
  // Past this cost the search stops and splits at the furthest reach found.
  const int bits = std::bit_width(static_cast<std::uint64_t>(diags));
  max_cost_ = std::max<std::int64_t>(std::int64_t{1} << (bits / 2), 256);

  compare(0, static_cast<std::int64_t>(k1), 0, static_cast<std::int64_t>(k2), minimal);

  for (std::size_t i = 0; i < k1; ++i) {
    if (chg1_[i]) s.removed[bs + index1_[i]] = 1;
  }
  for (std::size_t i = 0; i < k2; ++i) {
    if (chg2_[i]) s.added[as + index2_[i]] = 1;
  }
}

void Myers::compare(std::int64_t off1, std::int64_t lim1, std::int64_t off2, std::int64_t lim2,
                    bool need_min) {
  const Token* h1 = kept1_.data();
  const Token* h2 = kept2_.data();
  for (;;) {
    while (off1 < lim1 && off2 < lim2 && h1[off1] == h2[off2]) {
      ++off1;
      ++off2;
    }
    while (off1 < lim1 && off2 < lim2 && h1[lim1 - 1] == h2[lim2 - 1]) {
      --lim1;
      --lim2;
    }
    if (off1 == lim1) {
      std::fill(chg2_.begin() + off2, chg2_.begin() + lim2, std::uint8_t{1});
      return;
    }
    if (off2 == lim2) {
      std::fill(chg1_.begin() + off1, chg1_.begin() + lim1, std::uint8_t{1});
      return;
    }
    const Split spl = split(off1, lim1, off2, lim2, need_min);
    compare(off1, spl.i1, off2, spl.i2, spl.min_lo);
    off1 = spl.i1;
    off2 = spl.i2;
    need_min = spl.min_hi;
  }
}

Myers::Split Myers::split(std::int64_t off1, std::int64_t lim1, std::int64_t off2,
                          std::int64_t lim2, bool need_min) {
  const Token* h1 = kept1_.data();
  const Token* h2 = kept2_.data();
  std::int32_t* kvdf = kvdf_;
  std::int32_t* kvdb = kvdb_;
  const std::int64_t dmin = off1 - lim2;
  const std::int64_t dmax = lim1 - off2;
  const std::int64_t fmid = off1 - off2;
  const std::int64_t bmid = lim1 - lim2;
  std::int64_t fmin = fmid, fmax = fmid;
  std::int64_t bmin = bmid, bmax = bmid;

  kvdf[fmid] = static_cast<std::int32_t>(off1);
  kvdb[bmid] = static_cast<std::int32_t>(lim1);

  for (std::int64_t ec = 1;; ++ec) {
    bool got_snake = false;

    // Widen the forward diagonal domain by one on each side, or narrow it at
    // the box edge so the parity of its diagonals alternates; the sentinel
    // outside the domain spares a bounds test in the loop.
    if (fmin > dmin) kvdf[--fmin - 1] = -1; else ++fmin;
    if (fmax < dmax) kvdf[++fmax + 1] = -1; else --fmax;

    for (std::int64_t d = fmax; d >= fmin; d -= 2) {
      std::int64_t i1 = kvdf[d - 1] >= kvdf[d + 1] ? kvdf[d - 1] + 1 : kvdf[d + 1];
      const std::int64_t prev1 = i1;
      std::int64_t i2 = i1 - d;
      while (i1 < lim1 && i2 < lim2 && h1[i1] == h2[i2]) {
        ++i1;
        ++i2;
      }
      if (i1 - prev1 > kSnakeCount) got_snake = true;
      kvdf[d] = static_cast<std::int32_t>(i1);
    }

    if (bmin > dmin) kvdb[--bmin - 1] = kReachMax; else ++bmin;
    if (bmax < dmax) kvdb[++bmax + 1] = kReachMax; else --bmax;

    // The two searches meet only here, in the backward step, whatever the
    // parity of the box: the forward reach of the previous step serves.
    for (std::int64_t d = bmax; d >= bmin; d -= 2) {
      std::int64_t i1 = kvdb[d - 1] < kvdb[d + 1] ? kvdb[d - 1] : kvdb[d + 1] - std::int64_t{1};
      const std::int64_t prev1 = i1;
      std::int64_t i2 = i1 - d;
      while (i1 > off1 && i2 > off2 && h1[i1 - 1] == h2[i2 - 1]) {
        --i1;
        --i2;
      }
      if (prev1 - i1 > kSnakeCount) got_snake = true;
      kvdb[d] = static_cast<std::int32_t>(i1);
      if (fmin <= d && d <= fmax && i1 <= kvdf[d]) return {i1, i2, true, true};
    }

    if (need_min) continue;

    // With a good snake in sight and the cost already high, split at the
    // diagonal that got furthest, provided it ends in a run of equal tokens.
    if (got_snake && ec > kHeuristicMinCost) {
      std::int64_t best = 0;
      Split spl{0, 0, true, false};
      for (std::int64_t d = fmax; d >= fmin; d -= 2) {
        const std::int64_t i1 = kvdf[d];
        const std::int64_t i2 = i1 - d;
        const std::int64_t x = i1 - off1;
        const std::int64_t y = i2 - off2;
        const std::int64_t v = x + y + std::abs(x - y);
        if (v > kHeuristicFactor * ec && v > best && off1 + kSnakeCount <= i1 && i1 < lim1 &&
            off2 + kSnakeCount <= i2 && i2 < lim2) {
          std::int64_t k = 1;
          while (k <= kSnakeCount && h1[i1 - k] == h2[i2 - k]) ++k;
          if (k > kSnakeCount) {
            best = v;
            spl.i1 = i1;
            spl.i2 = i2;
          }
        }
      }
      if (best > 0) return spl;

      spl = {0, 0, false, true};
      for (std::int64_t d = bmax; d >= bmin; d -= 2) {
        const std::int64_t i1 = kvdb[d];
        const std::int64_t i2 = i1 - d;
        const std::int64_t x = lim1 - i1;
        const std::int64_t y = lim2 - i2;
        const std::int64_t v = x + y + std::abs(x - y);
        if (v > kHeuristicFactor * ec && v > best && off1 < i1 && i1 <= lim1 - kSnakeCount &&
            off2 < i2 && i2 <= lim2 - kSnakeCount) {
          std::int64_t k = 0;
          while (k < kSnakeCount && h1[i1 + k] == h2[i2 + k]) ++k;
          if (k == kSnakeCount) {
            best = v;
            spl.i1 = i1;
            spl.i2 = i2;
          }
        }
      }
      if (best > 0) return spl;
    }

    // Enough: split where one of the searches got furthest (by x + y).
    if (ec >= max_cost_) {
      std::int64_t fbest = -1, fbest1 = -1;
      for (std::int64_t d = fmax; d >= fmin; d -= 2) {
        std::int64_t i1 = std::min<std::int64_t>(kvdf[d], lim1);
        std::int64_t i2 = i1 - d;
        if (lim2 < i2) {
          i1 = lim2 + d;
          i2 = lim2;
        }
        if (fbest < i1 + i2) {
          fbest = i1 + i2;
          fbest1 = i1;
        }
      }
      std::int64_t bbest = std::numeric_limits<std::int64_t>::max(), bbest1 = 0;
      for (std::int64_t d = bmax; d >= bmin; d -= 2) {
        std::int64_t i1 = std::max<std::int64_t>(off1, kvdb[d]);
        std::int64_t i2 = i1 - d;
        if (i2 < off2) {
          i1 = off2 + d;
          i2 = off2;
        }
        if (i1 + i2 < bbest) {
          bbest = i1 + i2;
          bbest1 = i1;
        }
      }
      if ((lim1 + lim2) - bbest < fbest - (off1 + off2)) return {fbest1, fbest - fbest1, true, false};
      return {bbest1, bbest - bbest1, false, true};
    }
  }
}

}  // namespace linediff::detail
