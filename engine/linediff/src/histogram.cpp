#include "engine/linediff/src/histogram.h"

#include "engine/pages.h"

namespace linediff::detail {

Histogram::Histogram(std::uint32_t token_count, std::uint32_t before_len) {
  // Every position gets its entry at once: one call faults the room in.
  next_.reserve(before_len);
  tarvel_core::populate_pages(next_.data(), std::size_t{before_len} * sizeof(std::uint32_t));
  next_.resize(before_len);
  tab_.allocate(token_count);
  const std::size_t bytes = std::size_t{token_count} * sizeof(Entry);
  tarvel_core::advise_huge_pages(tab_.data(), bytes);
  // A before range of half the tokens or more meets most of them in its
  // first search; a smaller one keeps to the pages of the tokens it meets.
  if (std::uint64_t{before_len} * 2 >= token_count) tarvel_core::populate_pages(tab_.data(), bytes);
}

void Histogram::populate(const Token* before, std::uint32_t start, std::uint32_t end) {
  for (std::uint32_t pos = start; pos < end; ++pos) {
    Entry& e = tab_[before[pos]];
    if (e.gen != gen_) {
      e.gen = gen_;
      e.count = 1;
      e.head = pos;
      e.tail = pos;
    } else if (e.count < kMaxOccurrences) {
      next_[e.tail] = pos;
      e.tail = pos;
      ++e.count;
    }
  }
}

void Histogram::clear() {
  if (++gen_ == 0) {
    // Wrapped after 2^32 searches: old generations could read as current.
    for (Entry& e : tab_) e.gen = 0;
    gen_ = 1;
  }
}

std::optional<Lcs> find_lcs(const Sides& s, Histogram& h, const Bounds& b) {
  Search st;
  std::uint64_t work = 0;
  std::uint32_t p = b.as;
  while (p < b.ae) {
    const Token t = s.after[p];
    const std::uint32_t n = h.count(t);
    if (n == 0) {
      ++p;
      continue;
    }
    st.found = true;
    if (n > st.min_occ) {
      ++p;
      continue;
    }
    p = examine(s, h, b, p, t, n, st, work);
  }
  h.clear();
  if (st.failed()) return std::nullopt;
  return st.lcs;
}

void run_plain(HistogramEnv& env, Bounds b) {
  const Sides& s = env.s;
  for (;;) {
    if (b.bs == b.be) {
      s.mark_added(b.as, b.ae);
      return;
    }
    if (b.as == b.ae) {
      s.mark_removed(b.bs, b.be);
      return;
    }
    env.hist.populate(s.before, b.bs, b.be);
    const std::optional<Lcs> lcs = find_lcs(s, env.hist, b);
    if (!lcs) {
      env.myers.run(s, b.bs, b.be, b.as, b.ae, false);
      return;
    }
    if (lcs->len == 0) {
      s.mark_removed(b.bs, b.be);
      s.mark_added(b.as, b.ae);
      return;
    }
    run_plain(env, {b.bs, lcs->before_start, b.as, lcs->after_start});
    b.bs = lcs->before_start + lcs->len;
    b.as = lcs->after_start + lcs->len;
  }
}

}  // namespace linediff::detail
