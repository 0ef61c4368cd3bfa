// BMP and the bitmaps inside ICO files: core (OS/2 1.x), OS/2 2.x and
// Windows info headers up to version 5; 1, 2, 4 and 8 bits with a palette
// (plain or run-length encoded), 16 and 32 bits with or without bit fields,
// 24 bits. Embedded JPEG or PNG, Huffman and 24-bit run lengths are refused.
#include <algorithm>
#include <array>
#include <bit>
#include <climits>

#include "engine/image/internal/decoder.h"

namespace tarvel_core::image::internal {

namespace {

constexpr std::uint32_t kRgb = 0;
constexpr std::uint32_t kRle8 = 1;
constexpr std::uint32_t kRle4 = 2;
constexpr std::uint32_t kBitFields = 3;
constexpr std::uint32_t kAlphaBitFields = 6;

// One channel described by a bit mask: where it sits, how wide it is, and
// for up to 8 bits a table from its values to 8 bits.
struct Channel {
  std::uint32_t mask = 0;
  int shift = 0;
  int bits = 0;
  std::array<std::uint8_t, 256> to8{};

  static Channel of(std::uint32_t mask) {
    Channel c;
    c.mask = mask;
    if (mask == 0) return c;
    c.shift = std::countr_zero(mask);
    c.bits = std::popcount(mask);
    if (c.bits <= 8) {
      const std::uint32_t max = (1u << c.bits) - 1;
      for (std::uint32_t v = 0; v <= max; ++v) c.to8[v] = scale_to_8(v, max);
    }
    return c;
  }
  // A mask with gaps is read as if its bits were contiguous from the lowest;
  // the few files that have one are already wrong.
  std::uint8_t get(std::uint32_t value, std::uint8_t absent) const {
    if (bits == 0) return absent;
    const std::uint32_t v = (value & mask) >> shift;
    if (bits <= 8) return to8[v & 0xFF];
    if (bits >= 32) return static_cast<std::uint8_t>(v >> 24);
    return scale_to_8(v, (1u << bits) - 1);
  }
};

struct Rgb {
  std::uint8_t r = 0, g = 0, b = 0;
};

struct Header {
  std::uint32_t size = 0;
  std::int64_t width = 0;
  std::int64_t height = 0;  // negative: rows stored top to bottom
  std::uint32_t bpp = 0;
  std::uint32_t compression = kRgb;
  std::uint32_t colours_used = 0;
  Channel red, green, blue, alpha;
  bool core = false;
  bool has_masks = false;
  std::size_t mask_count = 0;
};

std::uint32_t rd32(Bytes b, std::size_t at) { return le32(b.data() + at); }
std::uint16_t rd16(Bytes b, std::size_t at) { return le16(b.data() + at); }

bool read_header(Bytes dib, Header& h) {
  if (dib.size() < 12) return false;
  h.size = rd32(dib, 0);
  if (h.size < 12 || h.size > dib.size()) return false;
  if (h.size == 12) {
    h.core = true;
    h.width = rd16(dib, 4);
    h.height = rd16(dib, 6);
    h.bpp = rd16(dib, 10);
    return true;
  }
  if (h.size < 16) return false;
  h.width = static_cast<std::int32_t>(rd32(dib, 4));
  h.height = static_cast<std::int32_t>(rd32(dib, 8));
  h.bpp = rd16(dib, 14);
  if (h.size >= 20) h.compression = rd32(dib, 16);
  if (h.size >= 36) h.colours_used = rd32(dib, 32);
  // OS/2 2.x headers (16 or 64 bytes) number their compressions
  // differently: 3 is Huffman and 4 is 24-bit run lengths there.
  const bool os2 = h.size == 16 || h.size == 64;
  if (os2 && h.compression >= 3) return false;
  if (h.compression == kBitFields || h.compression == kAlphaBitFields) {
    h.has_masks = true;
    // The masks follow the info header's 40 bytes: inside the later,
    // longer headers, right after a plain info header.
    const std::size_t at = 40;
    const std::size_t count = h.compression == kAlphaBitFields || h.size >= 56 ? 4 : 3;
    if (dib.size() < at + count * 4) return false;
    h.mask_count = count;
    h.red = Channel::of(rd32(dib, at));
    h.green = Channel::of(rd32(dib, at + 4));
    h.blue = Channel::of(rd32(dib, at + 8));
    if (count == 4) h.alpha = Channel::of(rd32(dib, at + 12));
  }
  return h.compression == kRgb || h.compression == kRle8 || h.compression == kRle4 ||
         h.has_masks;
}

// Where the palette, then the pixels, start in the block.
std::size_t palette_offset(const Header& h) {
  const std::size_t masks_end = 40 + h.mask_count * 4;
  return h.has_masks ? std::max<std::size_t>(h.size, masks_end) : h.size;
}

// Expands run-length encoded indices into `indices` (bottom-up rows as
// stored), marking the pixels that the runs reach in `written`. Runs that
// overshoot a row are cut; skipped pixels stay unwritten. Data that ends
// before the end marker or the last row is a cut file.
bool unpack_rle(Bytes data, const Header& h, std::uint32_t width, std::uint32_t height,
                std::vector<std::uint8_t>& indices, std::vector<std::uint8_t>& written) {
  const bool four = h.compression == kRle4;
  std::size_t pos = 0;
  std::uint32_t x = 0;
  std::uint32_t y = 0;  // stored row
  auto put = [&](std::uint8_t index) {
    if (x < width && y < height) {
      const std::size_t at = static_cast<std::size_t>(y) * width + x;
      indices[at] = index;
      written[at] = 1;
    }
    ++x;
  };
  while (y < height) {
    if (pos + 2 > data.size()) return false;
    const std::uint8_t count = data[pos];
    const std::uint8_t value = data[pos + 1];
    pos += 2;
    if (count > 0) {
      for (unsigned i = 0; i < count && x < width; ++i) {
        put(four ? static_cast<std::uint8_t>(i % 2 == 0 ? value >> 4 : value & 0x0F) : value);
      }
      continue;
    }
    if (value == 0) {  // end of line
      x = 0;
      ++y;
    } else if (value == 1) {  // end of bitmap
      return true;
    } else if (value == 2) {  // move right and up
      if (pos + 2 > data.size()) return false;
      x += data[pos];
      y += data[pos + 1];
      pos += 2;
    } else {  // `value` literal indices, padded to an even byte count
      const std::size_t bytes = four ? (value + 1u) / 2 : value;
      if (pos + bytes > data.size()) return false;
      for (unsigned i = 0; i < value; ++i) {
        const std::uint8_t b = data[pos + (four ? i / 2 : i)];
        put(four ? static_cast<std::uint8_t>(i % 2 == 0 ? b >> 4 : b & 0x0F) : b);
      }
      pos += bytes + (bytes & 1);
    }
  }
  return true;
}

// Whether the info header is one of the known kinds and the file ends
// inside it or inside the colour masks that may follow it: it was cut
// short.
bool header_cut(Bytes dib) {
  if (dib.size() < 4) return true;
  static constexpr std::uint32_t kSizes[] = {12, 16, 40, 52, 56, 64, 108, 124};
  const std::uint32_t size = rd32(dib, 0);
  const bool known = std::find(std::begin(kSizes), std::end(kSizes), size) != std::end(kSizes);
  return known && (size > dib.size() || (size >= 40 && dib.size() < 40 + 4 * 4));
}

Decoded decode(Bytes dib, std::size_t pixel_offset, bool icon_mask, const Limits& limits) {
  Header h;
  if (!read_header(dib, h)) return header_cut(dib) ? damaged() : undecodable();
  if (h.width <= 0 || h.height == 0 || h.height == INT32_MIN) return undecodable();
  const bool top_down = h.height < 0;
  std::int64_t rows = top_down ? -h.height : h.height;
  if (icon_mask) rows /= 2;  // the colour rows, then as many mask rows
  if (rows == 0) return undecodable();
  const auto width = static_cast<std::uint32_t>(h.width);
  const auto height = static_cast<std::uint32_t>(rows);

  const std::uint32_t bpp = h.bpp;
  const bool indexed = bpp == 1 || bpp == 2 || bpp == 4 || bpp == 8;
  if (!indexed && bpp != 16 && bpp != 24 && bpp != 32) return undecodable();
  if (h.compression == kRle8 && bpp != 8) return undecodable();
  if (h.compression == kRle4 && bpp != 4) return undecodable();
  if (h.has_masks && bpp != 16 && bpp != 32) return undecodable();

  const auto admitted = admit(width, height, bpp, limits);
  if (!admitted) return std::unexpected(admitted.error());

  // The palette: the declared count, or all that the depth can index.
  std::vector<Rgb> palette;
  std::size_t pixels_at = palette_offset(h);
  if (indexed) {
    const std::size_t entry = h.core ? 3 : 4;
    std::size_t count = h.colours_used != 0 ? h.colours_used : std::size_t{1} << bpp;
    if (h.core) count = std::size_t{1} << bpp;
    if (count > (dib.size() - std::min(pixels_at, dib.size())) / entry) return damaged();
    palette.resize(std::max<std::size_t>(count, std::size_t{1} << bpp));
    for (std::size_t i = 0; i < count; ++i) {
      const std::uint8_t* p = dib.data() + pixels_at + i * entry;
      palette[i] = Rgb{p[2], p[1], p[0]};
    }
    pixels_at += count * entry;
  }
  if (pixel_offset != 0) pixels_at = pixel_offset;
  if (pixels_at > dib.size()) return damaged();
  const Bytes data = dib.subspan(pixels_at);

  std::vector<std::uint8_t> rgba = rgba_buffer(width, height);
  auto out_row = [&](std::uint32_t stored_row) {
    const std::uint32_t y = top_down ? stored_row : height - 1 - stored_row;
    return rgba.data() + static_cast<std::size_t>(y) * width * 4;
  };

  const std::uint64_t stride = (std::uint64_t{width} * bpp + 31) / 32 * 4;
  if (h.compression == kRle8 || h.compression == kRle4) {
    // The runs are unpacked whole first, an index and a mark a pixel.
    if (std::uint64_t{width} * height > *admitted / 2) return undecodable();
    std::vector<std::uint8_t> indices(static_cast<std::size_t>(width) * height, 0);
    std::vector<std::uint8_t> written(indices.size(), 0);
    // Runs that end before the picture does: the file was cut short.
    if (!unpack_rle(data, h, width, height, indices, written)) return damaged();
    for (std::uint32_t r = 0; r < height; ++r) {
      // Run-length files are bottom-up whatever the sign says.
      std::uint8_t* out = rgba.data() + static_cast<std::size_t>(height - 1 - r) * width * 4;
      for (std::uint32_t x = 0; x < width; ++x, out += 4) {
        const std::size_t at = static_cast<std::size_t>(r) * width + x;
        if (written[at] == 0) continue;  // skipped by the runs: transparent
        const Rgb c = palette[indices[at]];
        out[0] = c.r;
        out[1] = c.g;
        out[2] = c.b;
        out[3] = 255;
      }
    }
    return Rgba8{width, height, std::move(rgba), false};
  }

  if (stride * height > data.size()) return damaged();
  // Plain 32-bit pixels carry a fourth byte that is padding, except in icons
  // where it is alpha (unless every pixel's is 0: an old icon using its mask).
  Channel red = h.red, green = h.green, blue = h.blue, alpha = h.alpha;
  if (!h.has_masks) {
    if (bpp == 16) {
      red = Channel::of(0x7C00);
      green = Channel::of(0x03E0);
      blue = Channel::of(0x001F);
    } else if (bpp == 32) {
      red = Channel::of(0x00FF0000);
      green = Channel::of(0x0000FF00);
      blue = Channel::of(0x000000FF);
    }
  }
  bool icon_alpha = false;
  if (icon_mask && bpp == 32 && alpha.bits == 0) {
    for (std::uint32_t r = 0; r < height && !icon_alpha; ++r) {
      const std::uint8_t* in = data.data() + r * stride;
      for (std::uint32_t x = 0; x < width; ++x) {
        if (in[x * 4 + 3] != 0) {
          icon_alpha = true;
          break;
        }
      }
    }
    if (icon_alpha) alpha = Channel::of(0xFF000000);
  }

  // 32 bits whose channels are whole bytes (BGRA and its kin): bytes are
  // picked, not masks applied.
  const auto byte_of = [](const Channel& c) { return c.bits == 8 && c.shift % 8 == 0 ? c.shift / 8 : -1; };
  const int rb = byte_of(red), gb = byte_of(green), bb = byte_of(blue), ab = byte_of(alpha);
  const bool bytewise = bpp == 32 && rb >= 0 && gb >= 0 && bb >= 0 && (ab >= 0 || alpha.bits == 0);

  for (std::uint32_t r = 0; r < height; ++r) {
    const std::uint8_t* in = data.data() + r * stride;
    std::uint8_t* out = out_row(r);
    if (bytewise) {
      for (std::uint32_t x = 0; x < width; ++x, out += 4, in += 4) {
        out[0] = in[rb];
        out[1] = in[gb];
        out[2] = in[bb];
        out[3] = ab >= 0 ? in[ab] : 255;
      }
      continue;
    }
    for (std::uint32_t x = 0; x < width; ++x, out += 4) {
      if (indexed) {
        const std::uint32_t bit = x * bpp;
        const std::uint32_t shift = 8 - bpp - bit % 8;
        const std::uint32_t index = (in[bit / 8] >> shift) & ((1u << bpp) - 1);
        const Rgb c = palette[index];
        out[0] = c.r;
        out[1] = c.g;
        out[2] = c.b;
        out[3] = 255;
      } else if (bpp == 24) {
        out[0] = in[x * 3 + 2];
        out[1] = in[x * 3 + 1];
        out[2] = in[x * 3];
        out[3] = 255;
      } else {
        const std::uint32_t v = bpp == 16 ? rd16(data, r * stride + x * 2)
                                          : rd32(data, r * stride + x * 4);
        out[0] = red.get(v, 0);
        out[1] = green.get(v, 0);
        out[2] = blue.get(v, 0);
        out[3] = alpha.get(v, 255);
      }
    }
  }

  // The icon's 1-bit mask: a set bit makes the pixel transparent. A file
  // cut before its mask keeps its pixels opaque.
  if (icon_mask && !icon_alpha && alpha.bits == 0) {
    const std::uint64_t mask_stride = (std::uint64_t{width} + 31) / 32 * 4;
    const std::uint64_t mask_at = stride * height;
    if (mask_at + mask_stride * height <= data.size()) {
      for (std::uint32_t r = 0; r < height; ++r) {
        const std::uint8_t* in = data.data() + mask_at + r * mask_stride;
        std::uint8_t* out = out_row(r);
        for (std::uint32_t x = 0; x < width; ++x, out += 4) {
          if ((in[x / 8] >> (7 - x % 8)) & 1) out[0] = out[1] = out[2] = out[3] = 0;
        }
      }
    }
  }
  return Rgba8{width, height, std::move(rgba), false};
}

}  // namespace

Decoded decode_dib(Bytes dib, bool icon_mask, const Limits& limits) {
  return decode(dib, 0, icon_mask, limits);
}

Decoded decode_bmp(Bytes bytes, const Limits& limits) {
  constexpr std::size_t kFileHeader = 14;
  if (bytes.size() < kFileHeader + 12 || bytes[0] != 'B' || bytes[1] != 'M') return undecodable();
  const Bytes dib = bytes.subspan(kFileHeader);
  // The file header says where the pixels start; an offset that points into
  // the headers is ignored in favour of the position after the palette.
  const std::uint32_t offset = le32(bytes.data() + 10);
  const std::size_t pixel_offset =
      offset > kFileHeader + le32(dib.data()) ? offset - kFileHeader : 0;
  return decode(dib, pixel_offset, false, limits);
}

}  // namespace tarvel_core::image::internal
