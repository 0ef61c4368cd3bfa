#include "engine/text/internal/merge_intern.h"

#include <algorithm>
#include <functional>
#include <string_view>

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>

#include "engine/text/internal/distinct.h"

namespace tarvel_core::text::merge::internal {
namespace {

// Below this many lines hashing in parallel costs more than it saves.
constexpr std::size_t kParallelHashLines = 16384;

// How many lines ahead the table slot is fetched; the table is far larger
// than the caches for big inputs, and each lookup would otherwise wait on
// memory.
constexpr std::size_t kPrefetchDistance = 8;

// Keys are hashed this many at a time, so that the hashes of a list of
// millions of lines are never held at once.
constexpr std::size_t kHashChunk = 1 << 20;

// The hashes of keys [first, first + hashes.size()) of `list`.
void hash_keys(const KeyList& list, std::size_t first, std::span<std::uint64_t> hashes) {
  auto hash_range = [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      hashes[i] = std::hash<std::string_view>{}(list[first + i]);
    }
  };
  if (hashes.size() < kParallelHashLines) {
    hash_range(0, hashes.size());
  } else {
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, hashes.size(), 4096),
                      [&](const tbb::blocked_range<std::size_t>& r) {
                        hash_range(r.begin(), r.end());
                      });
  }
}

}  // namespace

std::uint32_t intern_lists(std::span<const KeyList* const> lists,
                           std::span<std::vector<linediff::Token>> out) {
  // Sized for the distinct keys the largest list seems to hold, since most
  // keys occur in every list; grown when more arrive.
  std::size_t expected = 0;
  for (const KeyList* list : lists) expected = std::max(expected, text::internal::expected_distinct(*list));

  // Open addressing over a power-of-two table at most half full. A slot holds
  // the upper half of the key's hash (to skip most text comparisons) and the
  // token + 1; 0 marks an empty slot.
  std::size_t size = 16;
  while (size < expected * 2) size *= 2;
  std::size_t mask = size - 1;
  std::vector<std::uint64_t> slots(size, 0);
  std::vector<std::string_view> values;  // the text of each token
  values.reserve(expected);
  // Doubles the table; the low bits of a key's hash, which place it, are
  // hashed again from its text.
  const auto grow = [&] {
    std::vector<std::uint64_t> old(size * 2, 0);
    old.swap(slots);
    size *= 2;
    mask = size - 1;
    for (const std::uint64_t slot : old) {
      if (slot == 0) continue;
      const std::string_view key = values[(slot & 0xFFFF'FFFFu) - 1];
      std::size_t s = std::hash<std::string_view>{}(key) & mask;
      while (slots[s] != 0) s = (s + 1) & mask;
      slots[s] = slot;
    }
  };

  std::vector<std::uint64_t> hashes;
  for (std::size_t l = 0; l < lists.size(); ++l) {
    const KeyList& list = *lists[l];
    std::vector<linediff::Token>& tokens = out[l];
    tokens.resize(list.size());
    for (std::size_t i = 0; i < list.size(); ++i) {
      const std::size_t k = i % kHashChunk;
      if (k == 0) {
        hashes.resize(std::min(kHashChunk, list.size() - i));
        hash_keys(list, i, hashes);
      }
      if (k + kPrefetchDistance < hashes.size()) {
        __builtin_prefetch(&slots[hashes[k + kPrefetchDistance] & mask]);
      }
      const std::uint64_t h = hashes[k];
      const std::uint64_t tag = h & 0xFFFF'FFFF'0000'0000u;
      const std::string_view key = list[i];
      for (std::size_t s = h & mask;; s = (s + 1) & mask) {
        const std::uint64_t slot = slots[s];
        if (slot == 0) {
          const auto token = static_cast<linediff::Token>(values.size());
          values.push_back(key);
          slots[s] = tag | (static_cast<std::uint64_t>(token) + 1);
          tokens[i] = token;
          if (values.size() * 2 > size) grow();
          break;
        }
        if ((slot & 0xFFFF'FFFF'0000'0000u) == tag) {
          const auto token = static_cast<linediff::Token>((slot & 0xFFFF'FFFFu) - 1);
          if (values[token] == key) {
            tokens[i] = token;
            break;
          }
        }
      }
    }
  }
  return static_cast<std::uint32_t>(values.size());
}

}  // namespace tarvel_core::text::merge::internal
