// Identities of saved sessions: 128-bit UUIDs, written in the 36-character
// upper-case form 8-4-4-4-12 and read in either case.
#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tarvel::models {

class Uuid {
 public:
  Uuid() = default;  // all zero
  explicit Uuid(const std::array<std::uint8_t, 16>& bytes) : bytes_(bytes) {}

  // A new random (version 4) UUID from the system's random source.
  static Uuid random();
  // Reads "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX" in either letter case.
  static std::optional<Uuid> parse(std::string_view text);

  // The upper-case 36-character text.
  std::string text() const;
  const std::array<std::uint8_t, 16>& bytes() const { return bytes_; }

  friend bool operator==(const Uuid&, const Uuid&) = default;
  friend auto operator<=>(const Uuid&, const Uuid&) = default;

 private:
  std::array<std::uint8_t, 16> bytes_{};
};

}  // namespace tarvel::models

template <>
struct std::hash<tarvel::models::Uuid> {
  std::size_t operator()(const tarvel::models::Uuid& id) const noexcept {
    std::uint64_t a = 0;
    std::uint64_t b = 0;
    for (int i = 0; i < 8; ++i) a = a << 8 | id.bytes()[static_cast<std::size_t>(i)];
    for (int i = 8; i < 16; ++i) b = b << 8 | id.bytes()[static_cast<std::size_t>(i)];
    return static_cast<std::size_t>(a ^ (b * 0x9e3779b97f4a7c15ULL));
  }
};
