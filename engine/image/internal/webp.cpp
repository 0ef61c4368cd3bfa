// WebP through libwebp. libwebp takes no allocator, so the allowance is
// kept by reading the dimensions from the bitstream first and refusing what
// would not fit before any decoding starts. An animation gives its first
// frame, composed on the canvas.
#include <cstring>

#include <webp/decode.h>
#include <webp/demux.h>

#include "engine/image/internal/decoder.h"

namespace tarvel_core::image::internal {

namespace {

Decoded decode_animation(Bytes bytes, const WebPBitstreamFeatures& features,
                         const Limits& limits) {
  const auto width = static_cast<std::uint32_t>(features.width);
  const auto height = static_cast<std::uint32_t>(features.height);
  const auto admitted = admit(width, height, 32, limits);
  if (!admitted) return std::unexpected(admitted.error());
  // The animation decoder keeps two canvases of its own.
  const std::uint64_t canvas = std::uint64_t{width} * height * 4;
  if (canvas * 2 > *admitted) return undecodable();

  WebPAnimDecoderOptions options;
  if (!WebPAnimDecoderOptionsInit(&options)) return undecodable();
  options.color_mode = MODE_RGBA;
  options.use_threads = 0;
  const WebPData data{bytes.data(), bytes.size()};
  struct Closer {
    WebPAnimDecoder* dec;
    ~Closer() { WebPAnimDecoderDelete(dec); }
  } closer{WebPAnimDecoderNew(&data, &options)};
  if (closer.dec == nullptr) return undecodable();

  WebPAnimInfo info;
  if (!WebPAnimDecoderGetInfo(closer.dec, &info) || info.canvas_width != width ||
      info.canvas_height != height || info.frame_count == 0) {
    return undecodable();
  }
  std::uint8_t* frame = nullptr;
  int timestamp = 0;
  if (!WebPAnimDecoderGetNext(closer.dec, &frame, &timestamp) || frame == nullptr) {
    return undecodable();
  }
  std::vector<std::uint8_t> rgba = rgba_buffer(width, height);
  std::memcpy(rgba.data(), frame, rgba.size());
  return Rgba8{width, height, std::move(rgba), false};
}

}  // namespace

Decoded decode_webp(Bytes bytes, const Limits& limits) {
  WebPBitstreamFeatures features;
  if (WebPGetFeatures(bytes.data(), bytes.size(), &features) != VP8_STATUS_OK) {
    return undecodable();
  }
  if (features.width <= 0 || features.height <= 0) return undecodable();
  if (features.has_animation) return decode_animation(bytes, features, limits);

  const auto width = static_cast<std::uint32_t>(features.width);
  const auto height = static_cast<std::uint32_t>(features.height);
  const auto admitted = admit(width, height, features.has_alpha ? 32 : 24, limits);
  if (!admitted) return std::unexpected(admitted.error());
  // Besides the output, the lossless decoder keeps the whole picture as
  // 32-bit pixels, the lossy one the alpha plane when there is one.
  const std::uint64_t pixels = std::uint64_t{width} * height;
  const std::uint64_t held = features.format == 2 ? pixels * 4 : features.has_alpha ? pixels : 0;
  if (held > *admitted) return undecodable();

  std::vector<std::uint8_t> rgba = rgba_buffer(width, height);
  if (WebPDecodeRGBAInto(bytes.data(), bytes.size(), rgba.data(), rgba.size(),
                         static_cast<int>(width) * 4) == nullptr) {
    return undecodable();
  }
  return Rgba8{width, height, std::move(rgba), false};
}

}  // namespace tarvel_core::image::internal
