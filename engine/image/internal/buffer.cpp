#include "engine/image/internal/buffer.h"

#include <sys/mman.h>

namespace tarvel_core::image::internal {

void reserve_large(std::vector<std::uint8_t>& buffer, std::size_t size) {
  buffer.reserve(size);
  constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
  const auto start = reinterpret_cast<std::uintptr_t>(buffer.data());
  const std::uintptr_t first = (start + kHuge - 1) & ~(kHuge - 1);
  const std::uintptr_t last = (start + size) & ~(kHuge - 1);
  if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

std::vector<std::uint8_t> zeroed_buffer(std::size_t size) {
  std::vector<std::uint8_t> buffer;
  reserve_large(buffer, size);
  buffer.resize(size);
  return buffer;
}

}  // namespace tarvel_core::image::internal
