/*
 * Sets up large byte buffers so that page advice comes before the first write.
 */
#include "engine/image/internal/buffer.h"

#include "engine/pages.h"

namespace tarvel_core::image::internal {

void reserve_large(std::vector<std::uint8_t>& buffer, std::size_t size) {
  buffer.reserve(size);
  advise_huge_pages(buffer.data(), size);
}

std::vector<std::uint8_t> zeroed_buffer(std::size_t size) {
  std::vector<std::uint8_t> buffer;
  reserve_large(buffer, size);
  // Fits the reserved capacity, so the zeros land in the advised memory.
  buffer.resize(size);
  return buffer;
}

}  // namespace tarvel_core::image::internal
