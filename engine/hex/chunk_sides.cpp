#include <algorithm>
#include <array>
#include <cstring>
#include <limits>

#include <xxhash.h>

#include "engine/hex/internal/builder.h"

namespace tarvel_core::hex {

namespace {

constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();

// A chunk's bytes, as the table sees them.
struct Chunk {
  const std::uint8_t* data;
  std::uint64_t size;

  std::uint64_t hash() const { return XXH3_64bits(data, size); }
};

// Interns chunks by content: tokens are numbered in order of first
// appearance, and a candidate is taken only when its bytes are equal; the
// hash only places a chunk in the table. A middle holds up to millions of
// chunks, and on this path the cost of memory is mostly the cost of touching
// it, so the table is kept small: a slot is eight bytes (32 bits of the hash,
// which settle most probes without reading the chunk, and the token), and a
// token is recorded as its first chunk's side and index, four bytes.
class ChunkTable {
 public:
  ChunkTable(const std::vector<std::uint64_t>& left_starts, const std::uint8_t* left,
             const std::vector<std::uint64_t>& right_starts, const std::uint8_t* right,
             std::size_t expected)
      : starts_{&left_starts, &right_starts}, bytes_{left, right} {
    std::size_t size = 16;
    while (size * 3 < expected * 4) size *= 2;
    slots_.assign(size, Slot{});
    first_.reserve(expected);
  }

  void prefetch(std::uint64_t hash) const { __builtin_prefetch(&slots_[hash & mask()]); }

  // The token of `chunk`, chunk `index` of a side (0 left, 1 right), whose
  // hash is `hash`.
  std::uint32_t intern(Chunk chunk, int side, std::uint32_t index, std::uint64_t hash) {
    if ((first_.size() + 1) * 4 > slots_.size() * 3) grow();
    const auto tag = static_cast<std::uint32_t>(hash >> 32);
    for (std::size_t i = hash & mask();; i = (i + 1) & mask()) {
      Slot& slot = slots_[i];
      if (slot.token == kNone) {
        const auto token = static_cast<std::uint32_t>(first_.size());
        slot = {tag, token};
        first_.push_back(index | (side == 0 ? 0 : kRightBit));
        return token;
      }
      if (slot.tag == tag) {
        const Chunk other = first_chunk(slot.token);
        if (other.size == chunk.size && std::memcmp(other.data, chunk.data, chunk.size) == 0) {
          return slot.token;
        }
      }
    }
  }

  // The left chunk where `token` first appeared, or kNone for a token first
  // seen on the right.
  std::uint32_t first_left(std::uint32_t token) const {
    return (first_[token] & kRightBit) != 0 ? kNone : first_[token];
  }

  std::uint32_t size() const { return static_cast<std::uint32_t>(first_.size()); }

 private:
  static constexpr std::uint32_t kRightBit = 0x80000000;

  struct Slot {
    std::uint32_t tag = 0;
    std::uint32_t token = kNone;
  };

  std::size_t mask() const { return slots_.size() - 1; }

  Chunk chunk_of(int side, std::uint32_t index) const {
    const std::vector<std::uint64_t>& starts = *starts_[side];
    return {bytes_[side] + starts[index], starts[index + 1] - starts[index]};
  }
  Chunk first_chunk(std::uint32_t token) const {
    const std::uint32_t first = first_[token];
    return chunk_of((first & kRightBit) != 0 ? 1 : 0, first & ~kRightBit);
  }

  // Only when a side brings many chunks of its own: the hashes are not kept,
  // so they are computed again.
  void grow() {
    std::vector<Slot> bigger(slots_.size() * 2);
    slots_.swap(bigger);
    for (std::uint32_t token = 0; token < first_.size(); ++token) {
      const std::uint64_t hash = first_chunk(token).hash();
      std::size_t i = hash & mask();
      while (slots_[i].token != kNone) i = (i + 1) & mask();
      slots_[i] = {static_cast<std::uint32_t>(hash >> 32), token};
    }
  }

  std::array<const std::vector<std::uint64_t>*, 2> starts_;
  std::array<const std::uint8_t*, 2> bytes_;
  std::vector<Slot> slots_;           // power-of-two size, at most three quarters full
  std::vector<std::uint32_t> first_;  // by token: index of its first chunk, kRightBit for the right
};

}  // namespace

ChunkedSides chunk_sides(std::span<const std::uint8_t> left, std::span<const std::uint8_t> right) {
  ChunkedSides out;
  std::vector<std::uint64_t>& ls = out.leftStarts;
  std::vector<std::uint64_t>& rs = out.rightStarts;
  ls.reserve(left.size() / 96 + 2);
  for (std::uint64_t start = 0; start < left.size(); start = chunk_end(left, start)) {
    ls.push_back(start);
  }
  ls.push_back(left.size());
  const auto left_count = static_cast<std::uint32_t>(ls.size() - 1);

  // Most right chunks repeat left ones: room for the left side's tokens and
  // a few more.
  ChunkTable table(ls, left.data(), rs, right.data(), left_count + left_count / 8 + 16);

  // Left side: chunks are hashed a few ahead of their turn and their slots
  // fetched meanwhile, so the table's cache misses overlap.
  constexpr std::uint32_t kAhead = 16;
  std::array<std::uint64_t, kAhead> ahead{};
  auto hash_left = [&](std::uint32_t k) {
    const std::uint64_t h = Chunk{left.data() + ls[k], ls[k + 1] - ls[k]}.hash();
    table.prefetch(h);
    ahead[k % kAhead] = h;
  };
  for (std::uint32_t k = 0; k < std::min(kAhead, left_count); ++k) hash_left(k);
  out.before.reserve(left_count);
  for (std::uint32_t k = 0; k < left_count; ++k) {
    const std::uint64_t h = ahead[k % kAhead];
    if (k + kAhead < left_count) hash_left(k + kAhead);
    out.before.push_back(table.intern({left.data() + ls[k], ls[k + 1] - ls[k]}, 0, k, h));
  }

  // The right side is mostly the left side again, chunk for chunk. After a
  // right chunk equal to left chunk k, the next right chunk is tried against
  // left chunk k + 1 by comparing bytes: when they are equal, the chunker
  // would cut the right bytes exactly there too (a cut depends only on the
  // bytes since the chunk's start), and the token is known. This skips both
  // the rolling hash and the table for all but the changed stretches. The
  // last left chunk is never tried: it may have been cut short by the end of
  // the left side, which the right side does not share.
  rs.reserve(right.size() / 96 + 2);
  out.after.reserve(right.size() / 96 + 1);
  std::uint32_t guess = kNone;
  for (std::uint64_t x = 0; x < right.size();) {
    rs.push_back(x);
    if (guess != kNone && guess + 1 < left_count) {
      const std::uint64_t len = ls[guess + 1] - ls[guess];
      if (len <= right.size() - x &&
          std::memcmp(right.data() + x, left.data() + ls[guess], len) == 0) {
        out.after.push_back(out.before[guess]);
        x += len;
        ++guess;
        continue;
      }
    }
    const std::uint64_t end = chunk_end(right, x);
    const auto index = static_cast<std::uint32_t>(rs.size() - 1);
    const Chunk chunk{right.data() + x, end - x};
    const std::uint32_t token = table.intern(chunk, 1, index, chunk.hash());
    out.after.push_back(token);
    const std::uint32_t first = table.first_left(token);
    guess = first == kNone ? kNone : first + 1;
    x = end;
  }
  rs.push_back(right.size());
  out.tokenCount = table.size();
  return out;
}

}  // namespace tarvel_core::hex
