#include "engine/text/internal/merge_intern.h"

#include <functional>
#include <string_view>

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>

namespace tarvel_core::text::merge::internal {
namespace {

// Below this many lines hashing in parallel costs more than it saves.
constexpr std::size_t kParallelHashLines = 16384;

// How many lines ahead the table slot is fetched; the table is far larger
// than the caches for big inputs, and each lookup would otherwise wait on
// memory.
constexpr std::size_t kPrefetchDistance = 8;

std::vector<std::uint64_t> hash_keys(const KeyList& list) {
  std::vector<std::uint64_t> hashes(list.size());
  auto hash_range = [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) hashes[i] = std::hash<std::string_view>{}(list[i]);
  };
  if (list.size() < kParallelHashLines) {
    hash_range(0, list.size());
  } else {
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, list.size(), 4096),
                      [&](const tbb::blocked_range<std::size_t>& r) {
                        hash_range(r.begin(), r.end());
                      });
  }
  return hashes;
}

}  // namespace

std::uint32_t intern_lists(std::span<const KeyList* const> lists,
                           std::span<std::vector<linediff::Token>> out) {
  std::size_t total = 0;
  for (const KeyList* list : lists) total += list->size();

  // Open addressing over a power-of-two table at most half full. A slot holds
  // the upper half of the key's hash (to skip most text comparisons) and the
  // token + 1; 0 marks an empty slot.
  std::size_t size = 16;
  while (size < total * 2) size *= 2;
  const std::size_t mask = size - 1;
  std::vector<std::uint64_t> slots(size, 0);
  std::vector<std::string_view> values;  // the text of each token
  values.reserve(total);

  for (std::size_t l = 0; l < lists.size(); ++l) {
    const KeyList& list = *lists[l];
    const std::vector<std::uint64_t> hashes = hash_keys(list);
    std::vector<linediff::Token>& tokens = out[l];
    tokens.resize(list.size());
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (i + kPrefetchDistance < list.size()) {
        __builtin_prefetch(&slots[hashes[i + kPrefetchDistance] & mask]);
      }
      const std::uint64_t h = hashes[i];
      const std::uint64_t tag = h & 0xFFFF'FFFF'0000'0000u;
      const std::string_view key = list[i];
      for (std::size_t s = h & mask;; s = (s + 1) & mask) {
        const std::uint64_t slot = slots[s];
        if (slot == 0) {
          const auto token = static_cast<linediff::Token>(values.size());
          values.push_back(key);
          slots[s] = tag | (static_cast<std::uint64_t>(token) + 1);
          tokens[i] = token;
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
