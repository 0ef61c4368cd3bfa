// Histogram diff: the plain recursion and the pieces the resumable driver
// shares with it (occurrence table, LCS search).
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "engine/linediff/src/core.h"
#include "engine/linediff/src/myers.h"
#include "engine/linediff/src/zeroed.h"

namespace linediff::detail {

// Occurrence lists are capped: a token seen this often is too common to anchor
// a match, and the cap bounds a search to 64 runs per scanned position.
inline constexpr std::uint32_t kMaxOccurrences = 64;

// Per token, the positions of the current before range in ascending order (at
// most 64). Cleared in constant time through a generation counter.
class Histogram {
 public:
  Histogram(std::uint32_t token_count, std::uint32_t before_len);

  void populate(const Token* before, std::uint32_t start, std::uint32_t end);
  // 0..64; a token with 64 or more occurrences reports 64.
  std::uint32_t count(Token t) const { return tab_[t].gen == gen_ ? tab_[t].count : 0; }
  std::uint32_t head(Token t) const { return tab_[t].head; }
  std::uint32_t next(std::uint32_t pos) const { return next_[pos]; }
  void clear();

 private:
  struct Entry {
    std::uint32_t gen = 0;
    std::uint32_t count = 0;
    std::uint32_t head = 0;
    std::uint32_t tail = 0;
  };
  ZeroedArray<Entry> tab_;
  std::vector<std::uint32_t> next_;  // by before position; valid up to each list's length
  std::uint32_t gen_ = 1;
};

// The box a search works in: before[bs, be) against after[as, ae).
struct Bounds {
  std::uint32_t bs, be, as, ae;
};

// State of one LCS search.
struct Search {
  Lcs lcs;
  std::uint32_t min_occ = kMaxOccurrences;
  bool found = false;
  // The search fails (goes to Myers) when every common token is too common.
  bool failed() const { return found && min_occ > kMaxOccurrences - 1; }
};

// Examines the occurrences of token `t` (n of them, read from `occ`) against
// after position p and updates the search. Returns the next scan position.
// `work` collects the run lengths; `last` receives the last run examined.
//
// Occ: count(Token) -> 0..64, head(Token), next(position).
template <class Occ>
std::uint32_t examine(const Sides& s, const Occ& occ, const Bounds& b, std::uint32_t p, Token t,
                      std::uint32_t n, Search& st, std::uint64_t& work, Lcs* last = nullptr) {
  std::uint32_t next_scan = p + 1;
  std::uint32_t i = occ.head(t);
  std::uint32_t remaining = n;
  for (;;) {
    std::uint32_t occ_value = n;
    std::uint32_t b0 = i;
    std::uint32_t a0 = p;
    while (b0 > b.bs && a0 > b.as && s.before[b0 - 1] == s.after[a0 - 1]) {
      --b0;
      --a0;
      occ_value = std::min(occ_value, occ.count(s.before[b0]));
    }
    std::uint32_t b1 = i + 1;
    std::uint32_t a1 = p + 1;
    while (b1 < b.be && a1 < b.ae && s.before[b1] == s.after[a1]) {
      occ_value = std::min(occ_value, occ.count(s.before[b1]));
      ++b1;
      ++a1;
    }
    next_scan = std::max(next_scan, a1);
    const std::uint32_t len = a1 - a0;
    work += len;
    if (last) *last = {b0, a0, len};
    if (len > st.lcs.len || occ_value < st.min_occ) {
      st.min_occ = occ_value;
      st.lcs = {b0, a0, len};
    }
    // The next occurrence examined is the first whose before offset lies past
    // this run's after end. The two offsets index different sides; comparing
    // them is how the search has always skipped, and results depend on it.
    const std::uint32_t after_end_rel = a1 - b.as;
    do {
      if (--remaining == 0) return next_scan;
      i = occ.next(i);
    } while (i - b.bs <= after_end_rel);
  }
}

// Plain LCS search on a populated histogram; clears it. nullopt = failed.
std::optional<Lcs> find_lcs(const Sides& s, Histogram& h, const Bounds& b);

// Everything one histogram computation owns.
struct HistogramEnv {
  HistogramEnv(const Sides& sides, std::uint32_t token_count)
      : s(sides), hist(token_count, sides.before_len), myers(token_count) {}
  Sides s;
  Histogram hist;
  Myers myers;
};

// The plain recursion on before[bs, be) against after[as, ae).
void run_plain(HistogramEnv& env, Bounds b);

}  // namespace linediff::detail
