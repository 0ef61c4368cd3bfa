// A small streaming hasher for the models' hash functions: values are mixed
// in one after the other and `finish` gives the result. Copying a hasher
// copies its state, which is what order-independent hashing of JSON objects
// needs (each member is hashed into a copy and the results are combined).
// Not stable across runs of different builds: never store a hash.
#pragma once

#include <bit>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

namespace tarvel::models {

class Hasher {
 public:
  void combine(std::uint64_t value) noexcept {
    state_ = std::rotl((state_ ^ value) * kMultiplier, 29) + kIncrement;
  }
  void combine(bool value) noexcept { combine(std::uint64_t{value ? 1u : 0u}); }
  void combine(std::int64_t value) noexcept { combine(static_cast<std::uint64_t>(value)); }
  void combine(std::uint32_t value) noexcept { combine(std::uint64_t{value}); }
  void combine(std::int32_t value) noexcept { combine(static_cast<std::int64_t>(value)); }
  // -0.0 and +0.0 are equal, so they hash alike.
  void combine(double value) noexcept {
    combine(std::bit_cast<std::uint64_t>(value == 0.0 ? 0.0 : value));
  }
  void combineBytes(std::string_view bytes) noexcept {
    combine(std::uint64_t{bytes.size()});
    combine(std::uint64_t{std::hash<std::string_view>{}(bytes)});
  }
  // A presence flag (0 absent, 1 present) before the value.
  template <class T, class F>
  void combineOptional(const std::optional<T>& value, F&& hashValue) {
    combine(value.has_value());
    if (value) hashValue(*this, *value);
  }

  std::uint64_t finish() const noexcept {
    // The splitmix64 finaliser spreads every input bit over the result.
    std::uint64_t z = state_;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }

 private:
  static constexpr std::uint64_t kMultiplier = 0x9e3779b97f4a7c15ULL;
  static constexpr std::uint64_t kIncrement = 0x632be59bd9b4e019ULL;
  std::uint64_t state_ = 0x243f6a8885a308d3ULL;
};

}  // namespace tarvel::models
