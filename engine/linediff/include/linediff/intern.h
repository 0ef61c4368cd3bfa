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
    values_.reserve(count);
    hashes_.reserve(count);
    std::size_t want = 16;
    while (want < count * 2) want *= 2;
    if (want > slots_.size()) rehash(want);
  }

  // The id of an equal value interned before, else the next id. `key` may be
  // any type that Hash and Eq accept alongside T and that T can be built from.
  template <class K>
  Token intern(const K& key) {
    if ((values_.size() + 1) * 2 > slots_.size()) rehash(slots_.empty() ? 16 : slots_.size() * 2);
    const std::size_t h = hash_(key);
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = h & mask;; i = (i + 1) & mask) {
      const Token slot = slots_[i];
      if (slot == kEmpty) {
        const auto id = static_cast<Token>(values_.size());
        values_.emplace_back(key);
        hashes_.push_back(h);
        slots_[i] = id;
        return id;
      }
      if (hashes_[slot] == h && eq_(values_[slot], key)) return slot;
    }
  }

  const T& operator[](Token t) const { return values_[t]; }
  std::uint32_t num_tokens() const { return static_cast<std::uint32_t>(values_.size()); }
  const std::vector<T>& values() const { return values_; }

 private:
  static constexpr Token kEmpty = ~Token{0};

  void rehash(std::size_t size) {
    slots_.assign(size, kEmpty);
    const std::size_t mask = size - 1;
    for (Token id = 0; id < values_.size(); ++id) {
      std::size_t i = hashes_[id] & mask;
      while (slots_[i] != kEmpty) i = (i + 1) & mask;
      slots_[i] = id;
    }
  }

  Hash hash_;
  Eq eq_;
  std::vector<T> values_;            // indexed by id
  std::vector<std::size_t> hashes_;  // indexed by id; spares rehashing values
  std::vector<Token> slots_;         // open addressing, power-of-two size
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
