// Memberwise hashing of the interface's records, consistent with their
// defaulted equality. A record declares its number of data members as
// `kFieldCount`; the hash then binds exactly that many members, so a record
// that gains a field no longer compiles until its count is updated, and no
// field is ever left out of the hash.
#pragma once

#include <concepts>
#include <cstddef>
#include <functional>
#include <optional>
#include <type_traits>
#include <variant>
#include <vector>

namespace tarvel::api {

template <class T>
concept HashedRecord = requires {
  { T::kFieldCount } -> std::convertible_to<std::size_t>;
};

namespace detail {

inline void hash_mix(std::size_t& seed, std::size_t h) noexcept {
  seed ^= h + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

template <class T>
struct is_vector : std::false_type {};
template <class T, class A>
struct is_vector<std::vector<T, A>> : std::true_type {};
template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

template <class T>
void hash_into(std::size_t& seed, const T& value) noexcept {
  if constexpr (is_vector<T>::value) {
    hash_mix(seed, value.size());
    for (const auto& element : value) hash_into(seed, element);
  } else if constexpr (is_optional<T>::value) {
    hash_mix(seed, value.has_value() ? 1 : 0);
    if (value) hash_into(seed, *value);
  } else {
    hash_mix(seed, std::hash<T>{}(value));
  }
}

template <class... M>
void hash_all(std::size_t& seed, const M&... members) noexcept {
  (hash_into(seed, members), ...);
}

// Structured bindings need exactly as many names as the type has data
// members, which is what makes a wrong count a compile error.
template <std::size_t N, class T>
std::size_t hash_members(const T& x, std::size_t seed = 0) noexcept {
  hash_mix(seed, N);
  if constexpr (N == 0) {
    (void)x;
  } else if constexpr (N == 1) {
    const auto& [a] = x;
    hash_all(seed, a);
  } else if constexpr (N == 2) {
    const auto& [a, b] = x;
    hash_all(seed, a, b);
  } else if constexpr (N == 3) {
    const auto& [a, b, c] = x;
    hash_all(seed, a, b, c);
  } else if constexpr (N == 4) {
    const auto& [a, b, c, d] = x;
    hash_all(seed, a, b, c, d);
  } else if constexpr (N == 5) {
    const auto& [a, b, c, d, e] = x;
    hash_all(seed, a, b, c, d, e);
  } else if constexpr (N == 6) {
    const auto& [a, b, c, d, e, f] = x;
    hash_all(seed, a, b, c, d, e, f);
  } else if constexpr (N == 7) {
    const auto& [a, b, c, d, e, f, g] = x;
    hash_all(seed, a, b, c, d, e, f, g);
  } else if constexpr (N == 8) {
    const auto& [a, b, c, d, e, f, g, h] = x;
    hash_all(seed, a, b, c, d, e, f, g, h);
  } else if constexpr (N == 9) {
    const auto& [a, b, c, d, e, f, g, h, i] = x;
    hash_all(seed, a, b, c, d, e, f, g, h, i);
  } else if constexpr (N == 10) {
    const auto& [a, b, c, d, e, f, g, h, i, j] = x;
    hash_all(seed, a, b, c, d, e, f, g, h, i, j);
  } else {
    static_assert(N <= 10, "extend hash_members for records of more fields");
  }
  return seed;
}

// An enumeration with payloads held as a variant of case records: the case's
// position first, then its fields.
template <class... Cases>
std::size_t hash_cases(const std::variant<Cases...>& value) noexcept {
  std::size_t seed = 0;
  hash_mix(seed, value.index());
  return std::visit(
      [seed](const auto& c) {
        using C = std::remove_cvref_t<decltype(c)>;
        return hash_members<C::kFieldCount>(c, seed);
      },
      value);
}

}  // namespace detail
}  // namespace tarvel::api

template <tarvel::api::HashedRecord T>
struct std::hash<T> {
  std::size_t operator()(const T& value) const noexcept {
    return tarvel::api::detail::hash_members<T::kFieldCount>(value);
  }
};
