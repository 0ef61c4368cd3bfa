// Interning: turns compared values into dense token ids, in order of first
// appearance. The hash only decides where a value sits in the table, never
// which id it gets, so no result depends on it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/pages.h"
#include "linediff/diff.h"

namespace linediff::intern {

// Default hash: std::hash, with string-like values hashed as string_view so a
// string table can be probed with a view (no copy for values already seen).
template <class T>
struct ValueHash {
  std::size_t operator()(const T& v) const { return std::hash<T>{}(v); }
};
template <>
struct ValueHash<std::string> {
  using is_transparent = void;
  std::size_t operator()(std::string_view v) const { return std::hash<std::string_view>{}(v); }
};
template <>
struct ValueHash<std::string_view> : ValueHash<std::string> {};

// Copyable and movable; not safe for concurrent interning.
template <class T, class Hash = ValueHash<T>, class Eq = std::equal_to<>>
class Interner {
 public:
  explicit Interner(Hash hash = Hash(), Eq eq = Eq()) : hash_(std::move(hash)), eq_(std::move(eq)) {}

  void reserve(std::size_t count) {
    if (values_.empty() && count > values_.capacity()) {
      // Fresh room that interning fills from the front: faulted in with one
      // call rather than a fault per page.
      std::vector<T>().swap(values_);
      values_.reserve(count);
      tarvel_core::prepare_pages(values_.data(), count * sizeof(T));
    } else {
      values_.reserve(count);
    }
    std::size_t want = 16;
    while (want < count * 2) want *= 2;
    if (want > slots_.size()) rehash(want);
  }

  // The id of an equal value interned before, else the next id. `key` may be
  // any type that Hash and Eq accept alongside T and that T can be built from.
  template <class K>
  Token intern(const K& key) {
    return intern_hashed(key, static_cast<std::uint32_t>(hash_(key)));
  }

  // Interns [first, last) in order, appending the ids to `out`: the same ids
  // as intern() one by one. Hashes a batch ahead and prefetches its table
  // slots, so the cache misses of a large table overlap.
  template <class It>
  void intern_all(It first, It last, std::vector<Token>& out) {
    constexpr std::size_t kBatch = 32;
    std::uint32_t hashes[kBatch];
    while (first != last) {
      It batch = first;
      std::size_t n = 0;
      for (; n < kBatch && first != last; ++n, ++first) {
        hashes[n] = static_cast<std::uint32_t>(hash_(*first));
        if (!slots_.empty()) __builtin_prefetch(&slots_[hashes[n] & (slots_.size() - 1)]);
      }
      for (std::size_t i = 0; i < n; ++i, ++batch) out.push_back(intern_hashed(*batch, hashes[i]));
    }
  }

  const T& operator[](Token t) const { return values_[t]; }
  std::uint32_t num_tokens() const { return static_cast<std::uint32_t>(values_.size()); }
  const std::vector<T>& values() const { return values_; }

 private:
  static constexpr Token kEmpty = ~Token{0};
  // The hash is kept beside the id: most probes are settled without touching
  // the value, and growing the table needs no rehashing of values.
  struct Slot {
    std::uint32_t hash = 0;
    Token id = kEmpty;
  };

  template <class K>
  Token intern_hashed(const K& key, std::uint32_t h) {
    if ((values_.size() + 1) * 2 > slots_.size()) rehash(slots_.empty() ? 16 : slots_.size() * 2);
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = h & mask;; i = (i + 1) & mask) {
      Slot& slot = slots_[i];
      if (slot.id == kEmpty) {
        const auto id = static_cast<Token>(values_.size());
        values_.emplace_back(key);
        slot = {h, id};
        return id;
      }
      if (slot.hash == h && eq_(values_[slot.id], key)) return slot.id;
    }
  }

  void rehash(std::size_t size) {
    std::vector<Slot> old;
    old.reserve(size);
    // A large table is touched all over at once.
    tarvel_core::prepare_pages(old.data(), size * sizeof(Slot));
    old.resize(size);
    old.swap(slots_);
    const std::size_t mask = size - 1;
    for (const Slot& s : old) {
      if (s.id == kEmpty) continue;
      std::size_t i = s.hash & mask;
      while (slots_[i].id != kEmpty) i = (i + 1) & mask;
      slots_[i] = s;
    }
  }

  Hash hash_;
  Eq eq_;
  std::vector<T> values_;    // indexed by id
  std::vector<Slot> slots_;  // open addressing, power-of-two size
};

}  // namespace linediff::intern

namespace linediff {

using intern::Interner;

// Both token sequences of one comparison and the interner that made them.
template <class T, class Hash = intern::ValueHash<T>, class Eq = std::equal_to<>>
struct InternedInput {
  std::vector<Token> before;
  std::vector<Token> after;
  Interner<T, Hash, Eq> interner;

  void reserve(std::size_t before_count, std::size_t after_count) {
    before.reserve(before_count);
    after.reserve(after_count);
    interner.reserve(before_count + after_count);
  }
  // Sizes the per-token tables of the algorithms.
  std::uint32_t token_count() const { return interner.num_tokens(); }
};

}  // namespace linediff
