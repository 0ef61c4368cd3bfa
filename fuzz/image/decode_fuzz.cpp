// The whole decode path: recognition by signature or by the extension that
// the first byte picks, then the decoder.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "engine/image/image.h"

namespace img = tarvel_core::image;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const char* const kNames[] = {"x.png", "x.jpg", "x.gif", "x.webp", "x.pam", "x.tif",
                                       "x.tga", "x.bmp", "x.ico", "x.qoi",  "x.txt", "x"};
  if (size == 0) return 0;
  const std::string name = kNames[data[0] % (sizeof kNames / sizeof *kNames)];
  const auto image = img::decode_bytes_limited({data + 1, size - 1}, name, 1u << 22);
  if (image) {
    const auto& p = image->pixels;
    if (p.rgba.size() != std::size_t{p.width} * p.height * 4) std::abort();
    // Premultiplied: no colour channel above its alpha.
    for (std::size_t i = 0; i < p.rgba.size(); i += 4) {
      if (p.rgba[i] > p.rgba[i + 3] || p.rgba[i + 1] > p.rgba[i + 3] || p.rgba[i + 2] > p.rgba[i + 3]) {
        std::abort();
      }
    }
  } else if (image.error().kind != tarvel_core::ErrorCase::NotImage &&
             image.error().kind != tarvel_core::ErrorCase::TooLarge) {
    std::abort();
  }
  return 0;
}
