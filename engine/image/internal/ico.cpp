// ICO: a directory of pictures, each a PNG file or a bitmap with a
// transparency mask. The largest picture is taken, the deepest of equals.
#include <algorithm>

#include "engine/image/internal/decoder.h"

namespace tarvel_core::image::internal {

Decoded decode_ico(Bytes bytes, const Limits& limits) {
  constexpr std::size_t kHeader = 6;
  constexpr std::size_t kEntry = 16;
  if (bytes.size() < kHeader || le16(bytes.data()) != 0 || le16(bytes.data() + 2) != 1) {
    return undecodable();
  }
  const std::size_t count = le16(bytes.data() + 4);
  if (count == 0 || bytes.size() < kHeader + count * kEntry) return undecodable();

  std::size_t best = count;
  std::uint64_t best_area = 0;
  std::uint32_t best_depth = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t* e = bytes.data() + kHeader + i * kEntry;
    // A width or height byte of 0 means 256.
    const std::uint64_t w = e[0] == 0 ? 256 : e[0];
    const std::uint64_t h = e[1] == 0 ? 256 : e[1];
    const std::uint32_t depth = le16(e + 6);
    const std::uint64_t size = le32(e + 8);
    const std::uint64_t offset = le32(e + 12);
    if (size == 0 || offset + size > bytes.size()) continue;
    if (best == count || w * h > best_area || (w * h == best_area && depth > best_depth)) {
      best = i;
      best_area = w * h;
      best_depth = depth;
    }
  }
  if (best == count) return undecodable();

  const std::uint8_t* e = bytes.data() + kHeader + best * kEntry;
  const Bytes picture = bytes.subspan(le32(e + 12), le32(e + 8));
  static constexpr std::uint8_t kPng[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (picture.size() >= sizeof kPng && std::equal(kPng, kPng + sizeof kPng, picture.begin())) {
    return decode_png(picture, limits);
  }
  return decode_dib(picture, true, limits);
}

}  // namespace tarvel_core::image::internal
