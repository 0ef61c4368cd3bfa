/*
 * Moves a string or vector into shared storage and keeps a plain pointer and size beside its
 * owner; the copying forms build a temporary and take the same path.
 */
#include "engine-interface/api/bytes.h"

#include <utility>

namespace tarvel::api {

Bytes::Bytes(std::string&& bytes) {
  // Empty input keeps the default state, with no owner.
  if (bytes.empty()) return;
  auto owned = std::make_shared<const std::string>(std::move(bytes));
  // Read after the move, because a short string's bytes may change address with it.
  data_ = reinterpret_cast<const std::uint8_t*>(owned->data());
  size_ = owned->size();
  owner_ = std::move(owned);
}

Bytes::Bytes(std::vector<std::uint8_t>&& bytes) {
  if (bytes.empty()) return;
  auto owned = std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes));
  data_ = owned->data();
  size_ = owned->size();
  owner_ = std::move(owned);
}

Bytes::Bytes(std::initializer_list<std::uint8_t> bytes)
    : Bytes(std::vector<std::uint8_t>(bytes)) {}

Bytes Bytes::copy(std::string_view bytes) { return Bytes(std::string(bytes)); }

Bytes Bytes::copy(std::span<const std::uint8_t> bytes) {
  return Bytes(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
}

std::uint32_t Bytes::u32(std::size_t offset) const noexcept {
  // Subtracting avoids the wrap that offset + 4 could have.
  if (offset > size_ || size_ - offset < 4) return 0;
  const std::uint8_t* p = data_ + offset;
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

}  // namespace tarvel::api
