#include "engine/text/internal/inline_myers.h"

#include <algorithm>
#include <cstdint>

namespace tarvel_core::text::inline_diff {

namespace {

using Index = std::int64_t;

class Myers {
 public:
  Myers(std::span<const std::uint32_t> a, std::span<const std::uint32_t> b)
      : a_(a), b_(b), removed_(a.size(), 0), added_(b.size(), 0) {
    const std::size_t max = (a.size() + b.size() + 1) / 2 + 2;
    forward_.resize(2 * max + 1);
    backward_.resize(2 * max + 1);
  }

  void run() { compare(0, static_cast<Index>(a_.size()), 0, static_cast<Index>(b_.size())); }
  std::vector<std::uint8_t>& removed() { return removed_; }
  std::vector<std::uint8_t>& added() { return added_; }

 private:
  struct Snake {
    Index x0, y0, x1, y1;
  };

  // Diffs a[ax, ax + n) against b[by, by + m).
  void compare(Index ax, Index n, Index by, Index m) {
    while (n > 0 && m > 0 && a_[ax] == b_[by]) {
      ++ax, ++by, --n, --m;
    }
    while (n > 0 && m > 0 && a_[ax + n - 1] == b_[by + m - 1]) {
      --n, --m;
    }
    if (n == 0) {
      for (Index j = 0; j < m; ++j) added_[by + j] = 1;
      return;
    }
    if (m == 0) {
      for (Index i = 0; i < n; ++i) removed_[ax + i] = 1;
      return;
    }
    const Snake s = middle_snake(ax, n, by, m);
    compare(ax, s.x0, by, s.y0);
    compare(ax + s.x1, n - s.x1, by + s.y1, m - s.y1);
  }

  // The middle snake of the box, in coordinates relative to (ax, by). The
  // forward paths are kept by diagonal k = x - y, the backward ones by their
  // offset from the end diagonal n - m.
  Snake middle_snake(Index ax, Index n, Index by, Index m) {
    const Index delta = n - m;
    const bool odd = (delta & 1) != 0;
    const Index max = (n + m + 1) / 2;
    const Index off = max + 1;
    std::int64_t* vf = forward_.data();
    std::int64_t* vb = backward_.data();
    vf[off + 1] = 0;
    vb[off - 1] = n;  // backward, relative diagonal -1
    const auto A = [&](Index x) { return a_[ax + x]; };
    const auto B = [&](Index y) { return b_[by + y]; };
    for (Index d = 0; d <= max; ++d) {
      for (Index k = -d; k <= d; k += 2) {
        Index x = (k == -d || (k != d && vf[off + k - 1] < vf[off + k + 1])) ? vf[off + k + 1]
                                                                              : vf[off + k - 1] + 1;
        Index y = x - k;
        const Index x0 = x;
        const Index y0 = y;
        while (x < n && y < m && A(x) == B(y)) ++x, ++y;
        vf[off + k] = x;
        const Index rel = k - delta;
        if (odd && rel >= -(d - 1) && rel <= d - 1 && vb[off + rel] <= x) {
          return {x0, y0, x, y};
        }
      }
      for (Index k = -d; k <= d; k += 2) {
        const Index kk = k + delta;
        Index x;
        if (k == d) {
          x = vb[off + k - 1];
        } else if (k == -d) {
          x = vb[off + k + 1] - 1;
        } else {
          x = std::min(vb[off + k + 1] - 1, vb[off + k - 1]);
        }
        Index y = x - kk;
        const Index x1 = x;
        const Index y1 = y;
        while (x > 0 && y > 0 && A(x - 1) == B(y - 1)) --x, --y;
        vb[off + k] = x;
        if (!odd && kk >= -d && kk <= d && x <= vf[off + kk]) {
          return {x, y, x1, y1};
        }
      }
    }
    return {0, 0, 0, 0};  // not reached: the paths always meet by d = max
  }

  std::span<const std::uint32_t> a_;
  std::span<const std::uint32_t> b_;
  std::vector<std::uint8_t> removed_;
  std::vector<std::uint8_t> added_;
  std::vector<std::int64_t> forward_;
  std::vector<std::int64_t> backward_;
};

struct Region {
  std::uint32_t a = 0;
  std::uint32_t a_len = 0;
  std::uint32_t b = 0;
  std::uint32_t b_len = 0;
};

// The change regions of the flags, in order; unchanged items pair in order
// between them.
std::vector<Region> regions(const std::vector<std::uint8_t>& ra, const std::vector<std::uint8_t>& rb) {
  std::vector<Region> out;
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < ra.size() || j < rb.size()) {
    if (i < ra.size() && j < rb.size() && ra[i] == 0 && rb[j] == 0) {
      ++i, ++j;
      continue;
    }
    Region r{static_cast<std::uint32_t>(i), 0, static_cast<std::uint32_t>(j), 0};
    // Changes with no equal item between them are one region.
    while ((i < ra.size() && ra[i] != 0) || (j < rb.size() && rb[j] != 0)) {
      while (i < ra.size() && ra[i] != 0) ++i;
      while (j < rb.size() && rb[j] != 0) ++j;
    }
    r.a_len = static_cast<std::uint32_t>(i) - r.a;
    r.b_len = static_cast<std::uint32_t>(j) - r.b;
    out.push_back(r);
  }
  return out;
}

// Moves the one-sided run [s, s + len) of `flags` by `q` items (up when `up`)
// when the items it passes equal the ones that take its place.
bool try_shift(std::span<const std::uint32_t> items, std::vector<std::uint8_t>& flags,
               std::uint32_t s, std::uint32_t len, std::uint32_t q, bool up) {
  if (q == 0) return false;
  const std::uint32_t from = up ? s - q : s;
  for (std::uint32_t t = 0; t < q; ++t) {
    if (items[from + t] != items[from + len + t]) return false;
  }
  const std::uint32_t lo = up ? s - q : s;
  const std::uint32_t hi = s + len + (up ? 0 : q);
  const std::uint32_t new_start = up ? s - q : s + q;
  for (std::uint32_t x = lo; x < hi; ++x) {
    flags[x] = (x >= new_start && x < new_start + len) ? 1 : 0;
  }
  return true;
}

// One pass: shifts the first one-sided region that can join a neighbour.
bool compact_once(std::span<const std::uint32_t> a, std::span<const std::uint32_t> b,
                  std::vector<std::uint8_t>& ra, std::vector<std::uint8_t>& rb) {
  const std::vector<Region> rs = regions(ra, rb);
  for (std::size_t t = 0; t < rs.size(); ++t) {
    const Region& r = rs[t];
    if (r.a_len > 0 && r.b_len > 0) continue;
    const bool is_del = r.b_len == 0;
    std::span<const std::uint32_t> items = is_del ? a : b;
    std::vector<std::uint8_t>& flags = is_del ? ra : rb;
    const std::uint32_t s = is_del ? r.a : r.b;
    const std::uint32_t len = is_del ? r.a_len : r.b_len;
    if (t > 0) {
      const Region& p = rs[t - 1];
      const std::uint32_t q = r.a - (p.a + p.a_len);  // the equal stretch between
      if (try_shift(items, flags, s, len, q, true)) return true;
    }
    if (t + 1 < rs.size()) {
      const Region& nx = rs[t + 1];
      const std::uint32_t q = nx.a - (r.a + r.a_len);
      if (try_shift(items, flags, s, len, q, false)) return true;
    }
  }
  return false;
}

}  // namespace

std::vector<Op> diff_ops(std::span<const std::uint32_t> a, std::span<const std::uint32_t> b) {
  Myers myers(a, b);
  myers.run();
  std::vector<std::uint8_t>& ra = myers.removed();
  std::vector<std::uint8_t>& rb = myers.added();
  // Each successful shift removes one region, so this ends.
  while (compact_once(a, b, ra, rb)) {
  }

  std::vector<Op> ops;
  std::uint32_t i = 0;
  std::uint32_t j = 0;
  for (const Region& r : regions(ra, rb)) {
    if (r.a > i) ops.push_back({OpKind::equal, i, r.a - i, j, r.a - i});
    const OpKind kind = r.a_len == 0 ? OpKind::insert : r.b_len == 0 ? OpKind::del : OpKind::replace;
    ops.push_back({kind, r.a, r.a_len, r.b, r.b_len});
    i = r.a + r.a_len;
    j = r.b + r.b_len;
  }
  if (i < a.size()) {
    const auto n = static_cast<std::uint32_t>(a.size()) - i;
    ops.push_back({OpKind::equal, i, n, j, n});
  }
  return ops;
}

}  // namespace tarvel_core::text::inline_diff
