#include "linediff/diff.h"

namespace linediff {

std::optional<Hunk> HunkIter::next() {
  const auto nb = static_cast<std::uint32_t>(removed_.size());
  const auto na = static_cast<std::uint32_t>(added_.size());
  for (;;) {
    std::uint32_t b = before_pos_;
    while (b < nb && removed_[b]) ++b;
    std::uint32_t a = after_pos_;
    while (a < na && added_[a]) ++a;
    if (b != before_pos_ || a != after_pos_) {
      Hunk h{{before_pos_, b}, {after_pos_, a}};
      // Past the run and the unchanged token pair that ends it.
      before_pos_ = b < nb ? b + 1 : b;
      after_pos_ = a < na ? a + 1 : a;
      return h;
    }
    if (b >= nb && a >= na) return std::nullopt;
    before_pos_ = b < nb ? b + 1 : b;
    after_pos_ = a < na ? a + 1 : a;
  }
}

std::uint32_t Hunk::find_hunk_start(std::span<const std::uint8_t> flags, std::uint32_t pos) {
  while (pos > 0 && flags[pos - 1]) --pos;
  return pos;
}

std::uint32_t Hunk::find_hunk_end(std::span<const std::uint8_t> flags, std::uint32_t pos) {
  const auto n = static_cast<std::uint32_t>(flags.size());
  while (pos < n && flags[pos]) ++pos;
  return pos;
}

bool Hunk::next_hunk(std::span<const std::uint8_t> removed, std::span<const std::uint8_t> added) {
  const auto na = static_cast<std::uint32_t>(added.size());
  const auto nb = static_cast<std::uint32_t>(removed.size());
  std::uint32_t a = after.end;
  while (a < na && !added[a]) ++a;
  if (a >= na) return false;
  // Walk the other side's unchanged tokens in step with this side's.
  std::uint32_t unchanged = a - after.end;
  std::uint32_t b = before.end;
  for (;;) {
    while (b < nb && removed[b]) ++b;
    if (unchanged == 0 || b >= nb) break;
    ++b;
    --unchanged;
  }
  // `b` now stands after the other side's matching unchanged token; the
  // other range is the run of set flags that ends there.
  before = {find_hunk_start(removed, b), b};
  after = {a, find_hunk_end(added, a)};
  return true;
}

}  // namespace linediff
