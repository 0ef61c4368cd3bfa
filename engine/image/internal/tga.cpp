// TGA: colour-mapped, true-colour and grey pictures, plain or run-length
// encoded, in any of the four storage orientations.
#include <algorithm>

#include "engine/image/internal/decoder.h"

namespace tarvel_core::image::internal {

namespace {

constexpr std::size_t kHeader = 18;

struct Pixel {
  std::uint8_t r = 0, g = 0, b = 0, a = 255;
};

// A true-colour value of 15, 16, 24 or 32 bits as stored (little-endian,
// blue first). The top bit of a 16-bit value is alpha only when the header
// says the picture has one alpha bit.
Pixel true_colour(const std::uint8_t* p, unsigned bits, unsigned alpha_bits) {
  Pixel px;
  if (bits == 15 || bits == 16) {
    const unsigned v = le16(p);
    px.r = scale_to_8((v >> 10) & 31, 31);
    px.g = scale_to_8((v >> 5) & 31, 31);
    px.b = scale_to_8(v & 31, 31);
    if (bits == 16 && alpha_bits == 1) px.a = (v & 0x8000) != 0 ? 255 : 0;
  } else {
    px.b = p[0];
    px.g = p[1];
    px.r = p[2];
    if (bits == 32) px.a = p[3];
  }
  return px;
}

// Expands run-length packets into `out` until it is full: a header byte
// with the top bit set repeats the next pixel (low 7 bits + 1) times,
// otherwise that many literal pixels follow. Packets may cross rows.
bool unpack_rle(Bytes data, std::size_t pixel_bytes, std::vector<std::uint8_t>& out) {
  std::size_t pos = 0;
  std::size_t filled = 0;
  while (filled < out.size()) {
    if (pos >= data.size()) return false;
    const std::uint8_t head = data[pos++];
    const std::size_t n = (head & 0x7Fu) + 1;
    const std::size_t room = (out.size() - filled) / pixel_bytes;
    if (head & 0x80) {
      if (pos + pixel_bytes > data.size()) return false;
      for (std::size_t i = 0; i < std::min(n, room); ++i) {
        std::copy_n(data.data() + pos, pixel_bytes, out.data() + filled);
        filled += pixel_bytes;
      }
      pos += pixel_bytes;
    } else {
      const std::size_t bytes = n * pixel_bytes;
      if (pos + bytes > data.size()) return false;
      const std::size_t take = std::min(n, room) * pixel_bytes;
      std::copy_n(data.data() + pos, take, out.data() + filled);
      filled += take;
      pos += bytes;
    }
  }
  return true;
}

}  // namespace

Decoded decode_tga(Bytes bytes, const Limits& limits) {
  if (bytes.size() < kHeader) return undecodable();
  const std::uint8_t* h = bytes.data();
  const unsigned id_length = h[0];
  const unsigned map_type = h[1];
  const unsigned type = h[2];
  const unsigned map_first = le16(h + 3);
  const unsigned map_length = le16(h + 5);
  const unsigned map_bits = h[7];
  const std::uint32_t width = le16(h + 12);
  const std::uint32_t height = le16(h + 14);
  const unsigned depth = h[16];
  const unsigned descriptor = h[17];
  const unsigned alpha_bits = descriptor & 0x0F;
  const bool top_down = (descriptor & 0x20) != 0;
  const bool right_to_left = (descriptor & 0x10) != 0;

  const bool rle = type >= 9;
  const unsigned kind = rle ? type - 8 : type;  // 1 mapped, 2 true colour, 3 grey
  if (type != 1 && type != 2 && type != 3 && type != 9 && type != 10 && type != 11) {
    return undecodable();
  }
  if (map_type > 1) return undecodable();
  const auto true_depth = [](unsigned bits) {
    return bits == 15 || bits == 16 || bits == 24 || bits == 32;
  };
  if (kind == 1 && (map_type != 1 || (depth != 8 && depth != 16) || !true_depth(map_bits))) {
    return undecodable();
  }
  if (kind == 2 && !true_depth(depth)) return undecodable();
  if (kind == 3 && depth != 8 && depth != 16) return undecodable();

  const auto admitted = admit(width, height, depth, limits);
  if (!admitted) return std::unexpected(admitted.error());

  std::size_t pos = kHeader + id_length;
  std::vector<Pixel> map;
  if (map_type == 1) {
    // A true-colour or grey picture may carry a map it does not use: its
    // bytes are skipped, whatever its entries look like.
    const std::size_t entry = (map_bits + 7) / 8;
    if (pos + std::size_t{map_length} * entry > bytes.size()) return damaged();
    if (kind == 1) {
      map.reserve(map_length);
      for (unsigned i = 0; i < map_length; ++i) {
        map.push_back(true_colour(bytes.data() + pos + i * entry, map_bits, alpha_bits));
      }
    }
    pos += std::size_t{map_length} * entry;
  }
  if (pos > bytes.size()) return damaged();

  const std::size_t pixel_bytes = (depth + 7) / 8;
  const std::size_t stored = static_cast<std::size_t>(width) * height * pixel_bytes;
  std::vector<std::uint8_t> unpacked;
  Bytes data = bytes.subspan(pos);
  if (rle) {
    if (stored > *admitted) return undecodable();
    unpacked.resize(stored);
    // Packets that end before the picture does: the file was cut short.
    if (!unpack_rle(data, pixel_bytes, unpacked)) return damaged();
    data = unpacked;
  } else if (data.size() < stored) {
    return damaged();
  }

  std::vector<std::uint8_t> rgba = rgba_buffer(width, height);
  bool any_alpha = false;
  for (std::uint32_t r = 0; r < height; ++r) {
    const std::uint32_t y = top_down ? r : height - 1 - r;
    for (std::uint32_t c = 0; c < width; ++c) {
      const std::uint32_t x = right_to_left ? width - 1 - c : c;
      const std::uint8_t* p = data.data() + (static_cast<std::size_t>(r) * width + c) * pixel_bytes;
      Pixel px;
      if (kind == 1) {
        const unsigned index = depth == 8 ? p[0] : le16(p);
        if (index >= map_first && index - map_first < map.size()) px = map[index - map_first];
      } else if (kind == 2) {
        px = true_colour(p, depth, alpha_bits);
      } else {
        px.r = px.g = px.b = p[0];
        if (depth == 16) px.a = p[1];
      }
      any_alpha = any_alpha || px.a != 0;
      std::uint8_t* out = rgba.data() + (static_cast<std::size_t>(y) * width + x) * 4;
      out[0] = px.r;
      out[1] = px.g;
      out[2] = px.b;
      out[3] = px.a;
    }
  }
  // 32-bit pictures whose header declares no alpha bits and whose fourth
  // bytes are all 0 use those bytes as padding, not as transparency.
  if (!any_alpha && alpha_bits == 0) {
    for (std::size_t i = 3; i < rgba.size(); i += 4) rgba[i] = 255;
  }
  return Rgba8{width, height, std::move(rgba), false};
}

}  // namespace tarvel_core::image::internal
