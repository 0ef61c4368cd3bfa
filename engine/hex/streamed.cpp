#include "engine/hex/internal/streamed.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include <xxhash.h>

#include "engine/hex/internal/builder.h"
#include "engine/hex/internal/scan.h"
#include "engine/hex/stream.h"

namespace tarvel_core::hex {

namespace {

// The first read that failed in one comparison; the walk stops at it and
// the comparison fails with it.
using Failure = std::optional<EngineError>;

// The bytes of one side from a moving base on, read from the source as far
// as they are asked for, never past `end` (where the side's middle ends).
// A read that fails is kept in `failure` and its bytes are 0, so the walk
// can carry on to where it looks at `failure` without checking every span.
class Window {
 public:
  Window(const Source& source, std::uint64_t base, std::uint64_t end, Failure& failure)
      : source_(source), base_(base), end_(end), failure_(failure) {}

  std::uint64_t end() const { return end_; }
  // Whether a read of this comparison (either side) has failed.
  bool failed() const { return failure_.has_value(); }

  // Holds [base, min(upto, end)).
  void fill(std::uint64_t upto) {
    upto = std::min(upto, end_);
    const std::uint64_t held = heldEnd();
    if (upto <= held) return;
    // A block at least, so that asking chunk by chunk costs few reads.
    const std::uint64_t want = std::min(end_, std::max(upto, held + kStreamBlock));
    const std::size_t old = bytes_.size();
    bytes_.resize(old + static_cast<std::size_t>(want - held));
    const std::span<std::uint8_t> added(bytes_.data() + old, static_cast<std::size_t>(want - held));
    if (failure_) {
      std::fill(added.begin(), added.end(), std::uint8_t{0});
    } else if (auto read = source_.readFully(held, added); !read) {
      failure_ = std::move(read.error());
      std::fill(added.begin(), added.end(), std::uint8_t{0});
    }
  }

  // [from, to), both at or after the base; valid until the next fill or drop.
  std::span<const std::uint8_t> span(std::uint64_t from, std::uint64_t to) {
    fill(to);
    return {at(from), static_cast<std::size_t>(to - from)};
  }

  // End of the chunk that starts at `pos`, as chunk_end cuts the whole middle.
  std::uint64_t cut(std::uint64_t pos) {
    const std::uint64_t limit = std::min(end_, pos + kChunkMax);
    return pos + chunk_end(span(pos, limit), 0);
  }

  // Forgets the bytes before `pos` (at or after the base).
  void dropTo(std::uint64_t pos) {
    if (pos >= heldEnd()) {
      bytes_.clear();
      front_ = 0;
    } else {
      front_ += static_cast<std::size_t>(pos - base_);
      // Moved down only once the dead front outweighs what is held, so that
      // dropping chunk by chunk stays linear.
      if (front_ >= (1u << 20) && front_ * 2 >= bytes_.size()) {
        bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(front_));
        front_ = 0;
      }
    }
    base_ = pos;
  }

 private:
  std::uint64_t heldEnd() const { return base_ + (bytes_.size() - front_); }
  const std::uint8_t* at(std::uint64_t pos) const {
    return bytes_.data() + front_ + static_cast<std::size_t>(pos - base_);
  }

  const Source& source_;
  std::uint64_t base_;
  std::uint64_t end_;
  std::vector<std::uint8_t> bytes_;  // bytes_[front_] is the byte at base_
  std::size_t front_ = 0;
  Failure& failure_;
};

// Length of the common prefix of the first n bytes of both sources.
Result<std::uint64_t> streamed_prefix(const Source& left, const Source& right, std::uint64_t n) {
  const auto lb = std::make_unique_for_overwrite<std::uint8_t[]>(kStreamBlock);
  const auto rb = std::make_unique_for_overwrite<std::uint8_t[]>(kStreamBlock);
  for (std::uint64_t pos = 0; pos < n; pos += kStreamBlock) {
    const auto k = static_cast<std::size_t>(std::min<std::uint64_t>(kStreamBlock, n - pos));
    if (auto read = left.readFully(pos, {lb.get(), k}); !read) return std::unexpected(read.error());
    if (auto read = right.readFully(pos, {rb.get(), k}); !read) return std::unexpected(read.error());
    const std::uint64_t same = scan::equal_prefix(lb.get(), rb.get(), k);
    if (same < k) return pos + same;
  }
  return n;
}

// Length of the common suffix of the last n bytes of both sources.
Result<std::uint64_t> streamed_suffix(const Source& left, const Source& right, std::uint64_t n) {
  const auto lb = std::make_unique_for_overwrite<std::uint8_t[]>(kStreamBlock);
  const auto rb = std::make_unique_for_overwrite<std::uint8_t[]>(kStreamBlock);
  for (std::uint64_t done = 0; done < n; done += kStreamBlock) {
    const auto k = static_cast<std::size_t>(std::min<std::uint64_t>(kStreamBlock, n - done));
    if (auto read = left.readFully(left.size() - done - k, {lb.get(), k}); !read) {
      return std::unexpected(read.error());
    }
    if (auto read = right.readFully(right.size() - done - k, {rb.get(), k}); !read) {
      return std::unexpected(read.error());
    }
    const std::uint64_t same = scan::equal_suffix(lb.get(), rb.get(), k);
    if (same < k) return done + same;
  }
  return n;
}

// Left [a, x) against right [b, y), at the builder's positions and at chunk
// cuts of both sides, aligned as a middle held in memory would be there.
void align_region(Builder& builder, Window& lw, Window& rw, std::uint64_t a, std::uint64_t x,
                  std::uint64_t b, std::uint64_t y) {
  assert(builder.leftPos() == a && builder.rightPos() == b);
  if (x == a || y == b) {
    // What the chunk diff gives one-sided stretches: a single run.
    builder.append(HexRunKind::leftOnly, x - a);
    builder.append(HexRunKind::rightOnly, y - b);
    return;
  }
  const auto ls = lw.span(a, x);
  const auto rs = rw.span(b, y);
  if (lw.failed()) return;
  builder.view(ls, a, rs, b);
  align_chunks(builder, ls, rs);
}

// Walks the middles left [a, lw.end()) and right [b, rw.end()) region by
// region (see align_streamed).
void walk_regions(Builder& builder, const Source& left, const Source& right, std::uint64_t a,
                  std::uint64_t b, std::uint64_t left_end, std::uint64_t right_end,
                  const StreamedLimits& limits, Failure& failure) {
  Window lw(left, a, left_end, failure);
  Window rw(right, b, right_end, failure);
  // Hash of each chunk of the region to where it first starts.
  std::unordered_map<std::uint64_t, std::uint64_t> left_seen;
  std::unordered_map<std::uint64_t, std::uint64_t> right_seen;
  // Start of each chunk of the region to its hash.
  std::unordered_map<std::uint64_t, std::uint64_t> left_at;
  std::unordered_map<std::uint64_t, std::uint64_t> right_at;
  std::uint64_t lc = a;  // where the next chunk of each side starts
  std::uint64_t rc = b;
  // The last candidate that failed: its diagonal (right less left offset,
  // wrapping) and the left offset of the difference found on it. Later
  // candidates on that diagonal before the difference fail the same way.
  std::optional<std::pair<std::uint64_t, std::uint64_t>> failed;

  // Whether the bytes from x and from y agree for an anchor's length.
  auto agree = [&](std::uint64_t x, std::uint64_t y) {
    if (x + limits.anchor > left_end || y + limits.anchor > right_end) return false;
    const std::uint64_t diagonal = y - x;
    if (failed && failed->first == diagonal && x <= failed->second &&
        failed->second < x + limits.anchor) {
      return false;
    }
    const auto ls = lw.span(x, x + limits.anchor);
    const auto rs = rw.span(y, y + limits.anchor);
    const std::uint64_t same = scan::equal_prefix(ls.data(), rs.data(), ls.size());
    if (same == ls.size()) return true;
    failed.emplace(diagonal, x + same);
    return false;
  };

  for (;;) {
    // What follows a failed read would be aligned against zeros.
    if (failure) return;
    if ((lc - a) + (rc - b) > limits.region) {
      // Nothing lines up nearby: the rest as one middle, held whole.
      left_seen = {};
      right_seen = {};
      left_at = {};
      right_at = {};
      align_region(builder, lw, rw, a, left_end, b, right_end);
      return;
    }
    const bool left_turn = lc < left_end && (rc >= right_end || lc - a <= rc - b);
    if (!left_turn && rc >= right_end) {
      align_region(builder, lw, rw, a, left_end, b, right_end);
      return;
    }
    // Candidates on the region's own diagonal first: in content that
    // repeats (runs of zeros) a chunk also matches chunks elsewhere, and the
    // first of those would pair bytes out of step. Other diagonals, where
    // an insertion or deletion moved the content, are taken once the region
    // has grown past two anchors without a match on its own.
    const std::uint64_t diagonal = b - a;
    const bool any_diagonal = (lc - a) + (rc - b) > 2 * limits.anchor;
    std::optional<std::pair<std::uint64_t, std::uint64_t>> match;
    if (left_turn) {
      const std::uint64_t x = lc;
      lc = lw.cut(x);
      const auto bytes = lw.span(x, lc);
      const std::uint64_t h = XXH3_64bits(bytes.data(), bytes.size());
      if (auto same = right_at.find(x + diagonal);
          same != right_at.end() && same->second == h && agree(x, x + diagonal)) {
        match.emplace(x, x + diagonal);
      } else if (auto found = right_seen.find(h);
                 any_diagonal && found != right_seen.end() && agree(x, found->second)) {
        match.emplace(x, found->second);
      }
      left_seen.emplace(h, x);
      left_at.emplace(x, h);
    } else {
      const std::uint64_t y = rc;
      rc = rw.cut(y);
      const auto bytes = rw.span(y, rc);
      const std::uint64_t h = XXH3_64bits(bytes.data(), bytes.size());
      if (auto same = left_at.find(y - diagonal);
          same != left_at.end() && same->second == h && agree(y - diagonal, y)) {
        match.emplace(y - diagonal, y);
      } else if (auto found = left_seen.find(h);
                 any_diagonal && found != left_seen.end() && agree(found->second, y)) {
        match.emplace(found->second, y);
      }
      right_seen.emplace(h, y);
      right_at.emplace(y, h);
    }
    if (!match) continue;

    const auto [x, y] = *match;
    align_region(builder, lw, rw, a, x, b, y);
    // Follow the equal chunks: a chunk whose bytes are equal on both sides
    // is cut at the same place on both unless an end clips one of them.
    std::uint64_t cl = x;
    std::uint64_t cr = y;
    while (!failure) {
      lw.dropTo(cl);
      rw.dropTo(cr);
      if (cl >= left_end || cr >= right_end) break;
      const std::uint64_t nl = lw.cut(cl);
      const std::uint64_t n = nl - cl;
      if (cr + n > right_end) break;
      const auto ls = lw.span(cl, nl);
      const auto rs = rw.span(cr, cr + n);
      if (std::memcmp(ls.data(), rs.data(), n) != 0) break;
      const bool unclipped = nl < left_end && cr + n < right_end;
      if (!unclipped && rw.cut(cr) != cr + n) break;
      cl = nl;
      cr += n;
    }
    builder.append(HexRunKind::equal, cl - x);
    a = lc = cl;
    b = rc = cr;
    left_seen.clear();
    right_seen.clear();
    left_at.clear();
    right_at.clear();
    failed.reset();
  }
}

}  // namespace

Result<HexComparison> align_streamed(const Source& left, const Source& right,
                                     const StreamedLimits& limits) {
  const std::uint64_t l = left.size();
  const std::uint64_t r = right.size();
  const auto prefix = streamed_prefix(left, right, std::min(l, r));
  if (!prefix) return std::unexpected(prefix.error());
  // The suffix is sought only in what the prefix left, so the two never overlap.
  const auto suffix = streamed_suffix(left, right, std::min(l, r) - *prefix);
  if (!suffix) return std::unexpected(suffix.error());
  const std::uint64_t ml = l - *prefix - *suffix;
  const std::uint64_t mr = r - *prefix - *suffix;

  Failure failure;
  Builder builder({}, {});
  builder.append(HexRunKind::equal, *prefix);
  if (ml == 0 || mr == 0) {
    // Shown, not compared: only whether the bytes are still there matters.
    if (auto reaches = left.reaches(*prefix + ml); !reaches) return std::unexpected(reaches.error());
    if (auto reaches = right.reaches(*prefix + mr); !reaches) return std::unexpected(reaches.error());
    builder.append(HexRunKind::leftOnly, ml);
    builder.append(HexRunKind::rightOnly, mr);
  } else if (ml + mr <= std::max(limits.wholeMiddles, kRefineMaxBytes)) {
    Window lw(left, *prefix, *prefix + ml, failure);
    Window rw(right, *prefix, *prefix + mr, failure);
    const auto ls = lw.span(*prefix, *prefix + ml);
    const auto rs = rw.span(*prefix, *prefix + mr);
    if (failure) return std::unexpected(std::move(*failure));
    builder.view(ls, *prefix, rs, *prefix);
    if (ml + mr <= kRefineMaxBytes) {
      builder.refine(ml, mr);
    } else {
      align_chunks(builder, ls, rs);
    }
  } else {
    walk_regions(builder, left, right, *prefix, *prefix, *prefix + ml, *prefix + mr, limits,
                 failure);
    if (failure) return std::unexpected(std::move(*failure));
  }
  builder.append(HexRunKind::equal, *suffix);
  assert(builder.leftPos() == l && builder.rightPos() == r);
  return std::move(builder).finish(true);
}

}  // namespace tarvel_core::hex
