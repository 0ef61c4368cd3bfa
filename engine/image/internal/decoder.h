// What every format decoder shares: the limits it decodes within, how it
// reports failure, and the RGBA form it hands back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <vector>

#include "engine/image/image.h"

namespace tarvel_core::image::internal {

using Bytes = std::span<const std::uint8_t>;

struct Limits {
  std::uint64_t max_pixels = 0;
  // Bytes for the RGBA output plus everything else the decoder holds while
  // it works (a whole picture in the file's own layout, when it keeps one).
  std::uint64_t allowance = 0;
};

struct Failure {
  enum class Kind : std::uint8_t {
    Undecodable,    // not of the format after all, unsupported, or over the allowance
    TooManyPixels,  // width × height above the limit
    // Of the format, but its data ends before the picture does (the file
    // was cut short) or breaks the format's own rules where the decoder
    // can tell (a checksum, a compressed stream).
    Damaged,
  };
  Kind kind = Kind::Undecodable;
  std::uint64_t pixels = 0;  // TooManyPixels: width × height
  std::uint32_t width = 0;   // TooManyPixels: as the header declares them
  std::uint32_t height = 0;
};

inline std::unexpected<Failure> undecodable() { return std::unexpected(Failure{}); }
inline std::unexpected<Failure> damaged() {
  return std::unexpected(Failure{Failure::Kind::Damaged});
}

// A decoded picture in 8-bit RGBA. Straight (unassociated) alpha unless
// `premultiplied` says the file stored the colours already multiplied in, or
// `finished` that the decoder premultiplied them itself with `premultiply`.
struct Rgba8 {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
  bool premultiplied = false;
  bool finished = false;
  // A file with more than 8 bits of a channel: its pixels at 16 bits,
  // premultiplied (premultiply16) whatever the flags above say of `rgba`,
  // which holds them scaled to 8 bits.
  std::vector<std::uint16_t> deep;
};

using Decoded = std::expected<Rgba8, Failure>;

// The frames of a file that may hold more than one (an animation, pages),
// decoded one at a time by `next`, each as its format's decoder gives a
// picture.
class FrameSource {
 public:
  virtual ~FrameSource() = default;
  virtual Decoded next() = 0;
};

struct Frames {
  std::size_t count = 0;
  std::unique_ptr<FrameSource> source;
  // The pixels of all frames together, as the file declares them.
  std::uint64_t pixels = 0;
  // One key a frame, in the order `next` gives them, for a file whose
  // frames are paired with another's by what they are (an icon's pictures);
  // empty for frames paired by position.
  std::vector<FrameKey> keys;
};

// Opens the frames of `bytes`, which must outlive the result. The pixel
// limit bounds all frames together (TooManyPixels with their total), found
// from the file's structure before any pixel is decoded. A file of one
// frame gives one.
std::expected<Frames, Failure> gif_frames(Bytes bytes, const Limits& limits);
std::expected<Frames, Failure> webp_frames(Bytes bytes, const Limits& limits);
std::expected<Frames, Failure> tiff_frames(Bytes bytes, const Limits& limits);
std::expected<Frames, Failure> ico_frames(Bytes bytes, const Limits& limits);

// The order of an icon's pictures: the largest first, then the deepest, then
// the wider; strict, so that two icons agree on it.
bool frame_key_before(const FrameKey& a, const FrameKey& b);

// 16 bits of straight colour to premultiplied: (c × a + 32767) / 65535
// for every pixel whose alpha is not 65535.
void premultiply16(std::span<std::uint16_t> rgba);

// The check every decoder makes once it knows the dimensions and before it
// allocates anything that grows with them: the pixel limit first (the
// caller's own limit wins over every other complaint), then the pixels in
// the file's own layout (`bits_per_pixel` per pixel, rows padded to whole
// bytes) and the RGBA output (4 bytes a pixel) against the allowance. On
// success returns what the output leaves of the allowance: the decoder's
// working memory, from which a decoder that keeps a whole picture of its
// own besides the output takes that picture too.
std::expected<std::uint64_t, Failure> admit(std::uint64_t width, std::uint64_t height,
                                            std::uint32_t bits_per_pixel, const Limits& limits);

// The RGBA output buffer for an admitted image. Zero-filled, so rows a
// decoder leaves untouched are transparent black.
std::vector<std::uint8_t> rgba_buffer(std::uint32_t width, std::uint32_t height);

// Wider channels to 8 bits, rounded to nearest.
inline std::uint8_t scale16(std::uint32_t v) {
  return static_cast<std::uint8_t>((v + 128) / 257);
}
// A sample of `maxval` levels to 8 bits, rounded to nearest.
inline std::uint8_t scale_to_8(std::uint32_t v, std::uint32_t maxval) {
  if (v >= maxval) return 255;
  return static_cast<std::uint8_t>((static_cast<std::uint64_t>(v) * 255 + maxval / 2) / maxval);
}
// A floating-point sample in [0, 1] to 8 bits; out of range is clamped and
// NaN counts as 0.
std::uint8_t scale_float(float v);

// Little- and big-endian reads from a byte span; the caller has checked the
// bounds.
inline std::uint16_t le16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
inline std::uint32_t le32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
inline std::uint32_t be32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
         p[3];
}

// Which way a PNG file is read. `any` is the one every caller wants: the
// direct road where it applies, else libpng's. The other two exist so that
// tests can hold each road against the other: `libpng` never tries the
// direct road, `direct` fails where it does not apply.
enum class PngRoute : std::uint8_t { any, libpng, direct };

// The decoders, one per format. Each works on the whole file's bytes.
// `reuse`, when given, owns the same bytes as `bytes`; PNG's direct road
// then joins the pixel data chunks where they lie instead of copying them.
Decoded decode_png(Bytes bytes, const Limits& limits, PngRoute route = PngRoute::any,
                   std::vector<std::uint8_t>* reuse = nullptr);
Decoded decode_jpeg(Bytes bytes, const Limits& limits);
Decoded decode_gif(Bytes bytes, const Limits& limits);
Decoded decode_webp(Bytes bytes, const Limits& limits);
Decoded decode_tiff(Bytes bytes, const Limits& limits);
Decoded decode_bmp(Bytes bytes, const Limits& limits);
Decoded decode_ico(Bytes bytes, const Limits& limits);
Decoded decode_tga(Bytes bytes, const Limits& limits);
// `reuse`, when given, owns the same bytes as `bytes`. A PAM file whose
// samples already are 8-bit RGBA then hands its own buffer over as the
// pixels (moved to the front), which spares the largest copy of a decode.
Decoded decode_pnm(Bytes bytes, const Limits& limits, std::vector<std::uint8_t>* reuse = nullptr);

// A BMP pixel block without its file header, as ICO files embed them: the
// info header, palette, colour bitmap and, when `icon_mask`, the height is
// doubled and a 1-bit transparency mask follows the colours.
Decoded decode_dib(Bytes dib, bool icon_mask, const Limits& limits);

// Multiplies the colour channels by alpha: (c × a + 127) / 255 for every
// pixel whose alpha is not 255.
void premultiply(std::span<std::uint8_t> rgba);

}  // namespace tarvel_core::image::internal
