// The comparison and the difference image on two small pictures whose
// sizes, tolerance and pixels come from the input.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "engine/image/image.h"

namespace img = tarvel_core::image;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 5) return 0;
  // The remainder keeps each side between 0 and 79, so empty pictures are tried too: a byte of 200
  // gives 40, a byte of 80 gives 0.
  const std::uint32_t lw = data[0] % 80, lh = data[1] % 80, rw = data[2] % 80, rh = data[3] % 80;
  const std::uint8_t tolerance = data[4];
  data += 5;
  size -= 5;
  auto fill = [&](std::uint32_t w, std::uint32_t h) {
    img::PixelBuffer b{w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 4)};
    // Pixel bytes repeat when the input runs out: with 3 bytes left, the fourth channel takes the
    // first again. With none left the buffer stays zero, and the size test also keeps the
    // remainder from dividing by zero.
    for (std::size_t i = 0; i < b.rgba.size() && size > 0; ++i) {
      b.rgba[i] = data[i % size];
    }
    return b;
  };
  const img::PixelBuffer left = fill(lw, lh);
  const img::PixelBuffer right = fill(rw, rh);
  const auto diff = img::compare(left, right, tolerance);
  if (!diff) std::abort();  // far below the canvas limit
  std::uint64_t counted[5] = {};
  for (const auto c : diff->classes) {
    // Must come before the count, since the class is the index into five counters.
    if (c > 4) std::abort();
    ++counted[c];
  }
  if (counted[1] != diff->different || counted[2] != diff->leftOnly || counted[3] != diff->rightOnly) {
    std::abort();
  }
  std::uint64_t in_regions = 0;
  for (const auto& r : diff->regions) {
    if (r.width == 0 || r.height == 0 || r.x + r.width > diff->width || r.y + r.height > diff->height) {
      std::abort();
    }
    in_regions += r.pixels;
  }
  // A list that reached the limit may lack regions, so the sum must match only below it.
  if (diff->regions.size() < img::kMaxRegions &&
      in_regions != diff->different + diff->leftOnly + diff->rightOnly) {
    std::abort();
  }
  const auto painted = img::difference_image(left, *diff);
  // Four bytes for each class entry: 6 entries need 24.
  if (painted.rgba.size() != diff->classes.size() * 4) std::abort();
  return 0;
}
