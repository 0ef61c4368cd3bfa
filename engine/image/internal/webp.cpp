// WebP through libwebp. libwebp takes no allocator, so the allowance is
// kept by reading the dimensions from the bitstream first and refusing what
// would not fit before any decoding starts. An animation gives its frames
// one at a time, composed on the canvas.
#include <cstring>

#include <webp/decode.h>
#include <webp/demux.h>

#include "engine/image/internal/decoder.h"

namespace tarvel_core::image::internal {

namespace {

// The container says how long it is: a file shorter than that was cut
// short, and whatever fails to read in it is the damage.
std::unexpected<Failure> failure_of(Bytes bytes) {
  const bool cut = bytes.size() >= 8 && std::uint64_t{le32(bytes.data() + 4)} + 8 > bytes.size();
  return cut ? damaged() : undecodable();
}

// The frames of an animation, composed on its canvas by libwebp.
class WebPFrames final : public FrameSource {
 public:
  ~WebPFrames() override { WebPAnimDecoderDelete(dec_); }
  WebPFrames(const WebPFrames&) = delete;
  WebPFrames& operator=(const WebPFrames&) = delete;

  // Fails for an animation that cannot be read or that does not fit.
  static std::expected<std::unique_ptr<WebPFrames>, Failure> open(
      Bytes bytes, const WebPBitstreamFeatures& features, const Limits& limits,
      std::size_t* count) {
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
    std::unique_ptr<WebPFrames> frames(new WebPFrames(WebPAnimDecoderNew(&data, &options), bytes));
    if (frames->dec_ == nullptr) return failure_of(bytes);
    WebPAnimInfo info;
    if (!WebPAnimDecoderGetInfo(frames->dec_, &info) || info.canvas_width != width ||
        info.canvas_height != height || info.frame_count == 0) {
      return undecodable();
    }
    frames->width_ = width;
    frames->height_ = height;
    if (count != nullptr) *count = info.frame_count;
    return frames;
  }

  Decoded next() override {
    std::uint8_t* frame = nullptr;
    int timestamp = 0;
    if (!WebPAnimDecoderGetNext(dec_, &frame, &timestamp) || frame == nullptr) {
      return failure_of(bytes_);
    }
    std::vector<std::uint8_t> rgba = rgba_buffer(width_, height_);
    std::memcpy(rgba.data(), frame, rgba.size());
    return Rgba8{width_, height_, std::move(rgba), false};
  }

 private:
  WebPFrames(WebPAnimDecoder* dec, Bytes bytes) : dec_(dec), bytes_(bytes) {}
  WebPAnimDecoder* dec_ = nullptr;
  Bytes bytes_;
  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
};

// What libwebp says of a failure: data that ends before the picture does,
// or a compressed stream that breaks its own rules, is the file's damage,
// like a container longer than the file.
std::unexpected<Failure> failure_of(Bytes bytes, VP8StatusCode status) {
  if (status == VP8_STATUS_NOT_ENOUGH_DATA || status == VP8_STATUS_BITSTREAM_ERROR) {
    return damaged();
  }
  return failure_of(bytes);
}

// The features, or why they cannot be read.
std::expected<WebPBitstreamFeatures, Failure> features_of(Bytes bytes) {
  WebPBitstreamFeatures features;
  const VP8StatusCode status = WebPGetFeatures(bytes.data(), bytes.size(), &features);
  if (status != VP8_STATUS_OK) return failure_of(bytes, status);
  if (features.width <= 0 || features.height <= 0) return undecodable();
  return features;
}

}  // namespace

Decoded decode_webp(Bytes bytes, const Limits& limits) {
  const auto found = features_of(bytes);
  if (!found) return std::unexpected(found.error());
  const WebPBitstreamFeatures& features = *found;
  if (features.has_animation) {
    auto frames = WebPFrames::open(bytes, features, limits, nullptr);
    if (!frames) return std::unexpected(frames.error());
    return (*frames)->next();
  }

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
  WebPDecoderConfig config;
  if (!WebPInitDecoderConfig(&config)) return undecodable();
  config.output.colorspace = MODE_RGBA;
  config.output.is_external_memory = 1;
  config.output.u.RGBA.rgba = rgba.data();
  config.output.u.RGBA.stride = static_cast<int>(width) * 4;
  config.output.u.RGBA.size = rgba.size();
  const VP8StatusCode status = WebPDecode(bytes.data(), bytes.size(), &config);
  WebPFreeDecBuffer(&config.output);  // the memory is ours: nothing is freed
  if (status != VP8_STATUS_OK) return failure_of(bytes, status);
  return Rgba8{width, height, std::move(rgba), false};
}

namespace {

// A still picture as the one frame of its file.
class OneFrame final : public FrameSource {
 public:
  explicit OneFrame(Bytes bytes, const Limits& limits) : bytes_(bytes), limits_(limits) {}
  Decoded next() override { return decode_webp(bytes_, limits_); }

 private:
  Bytes bytes_;
  Limits limits_;
};

}  // namespace

std::expected<Frames, Failure> webp_frames(Bytes bytes, const Limits& limits) {
  const auto read = features_of(bytes);
  if (!read) return std::unexpected(read.error());
  const WebPBitstreamFeatures& features = *read;
  if (!features.has_animation) {
    return Frames{1, std::make_unique<OneFrame>(bytes, limits),
                  std::uint64_t{static_cast<std::uint32_t>(features.width)} *
                      static_cast<std::uint32_t>(features.height)};
  }
  // Counted from the container, before the decoder takes any memory.
  const WebPData data{bytes.data(), bytes.size()};
  WebPDemuxer* demux = WebPDemux(&data);
  if (demux == nullptr) return failure_of(bytes);
  const std::uint32_t count = WebPDemuxGetI(demux, WEBP_FF_FRAME_COUNT);
  WebPDemuxDelete(demux);
  if (count == 0) return undecodable();
  const std::uint64_t width = static_cast<std::uint32_t>(features.width);
  const std::uint64_t height = static_cast<std::uint32_t>(features.height);
  const std::uint64_t total = width * height * count;
  if (total > limits.max_pixels) {
    return std::unexpected(Failure{Failure::Kind::TooManyPixels, total,
                                   static_cast<std::uint32_t>(width),
                                   static_cast<std::uint32_t>(height)});
  }
  std::size_t found = 0;
  auto frames = WebPFrames::open(bytes, features, limits, &found);
  if (!frames) return std::unexpected(frames.error());
  if (found != count) return undecodable();
  return Frames{count, std::move(*frames), total};
}

}  // namespace tarvel_core::image::internal
