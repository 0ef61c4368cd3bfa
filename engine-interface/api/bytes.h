// An immutable byte buffer shared by every copy of the record that holds it:
// copying a record copies a reference, never the bytes. Packed data with one
// entry per line, row, token or pixel crosses the interface in this form.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarvel::api {

// Thread-safety: the bytes never change after construction, so any number of
// threads may read one buffer, and copies of it, at once.
class Bytes {
 public:
  // The empty buffer; allocates nothing.
  Bytes() = default;
  // Takes the storage over without copying.
  explicit Bytes(std::string&& bytes);
  explicit Bytes(std::vector<std::uint8_t>&& bytes);
  // Copies.
  static Bytes copy(std::string_view bytes);
  static Bytes copy(std::span<const std::uint8_t> bytes);
  Bytes(std::initializer_list<std::uint8_t> bytes);

  const std::uint8_t* data() const noexcept { return data_; }
  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  std::uint8_t operator[](std::size_t i) const noexcept { return data_[i]; }
  std::span<const std::uint8_t> span() const noexcept { return {data_, size_}; }
  std::string_view view() const noexcept {
    return {reinterpret_cast<const char*>(data_), size_};
  }
  const std::uint8_t* begin() const noexcept { return data_; }
  const std::uint8_t* end() const noexcept { return data_ + size_; }

  // The little-endian u32 at byte `offset`, or 0 when it would reach past the
  // end: readers of packed buffers never read outside them.
  std::uint32_t u32(std::size_t offset) const noexcept;

  // Whether two buffers share the same storage (copies of one buffer do).
  bool shares_storage_with(const Bytes& other) const noexcept { return owner_ == other.owner_; }
  // What keeps the bytes alive; views into them stay valid while it lives.
  const std::shared_ptr<const void>& owner() const noexcept { return owner_; }

  // By content.
  friend bool operator==(const Bytes& a, const Bytes& b) noexcept { return a.view() == b.view(); }

 private:
  std::shared_ptr<const void> owner_;
  const std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
};

// Appends v as four little-endian bytes.
inline void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v >> 16));
  out.push_back(static_cast<std::uint8_t>(v >> 24));
}

}  // namespace tarvel::api

template <>
struct std::hash<tarvel::api::Bytes> {
  std::size_t operator()(const tarvel::api::Bytes& b) const noexcept {
    return std::hash<std::string_view>{}(b.view());
  }
};
