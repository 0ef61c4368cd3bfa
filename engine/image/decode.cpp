// Reading an image file and handing it to the decoder of its format.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "engine/image/image.h"
#include "engine/image/internal/buffer.h"
#include "engine/image/internal/decoder.h"
#include "engine/read_whole.h"

namespace tarvel_core::image {

namespace internal {

namespace {

inline void premultiply_pixel(std::uint8_t* px) {
  const unsigned a = px[3];
  if (a == 255) return;
  for (std::size_t c = 0; c < 3; ++c) {
    px[c] = static_cast<std::uint8_t>((px[c] * a + 127) / 255);
  }
}

}  // namespace

std::expected<std::uint64_t, Failure> admit(std::uint64_t width, std::uint64_t height,
                                            std::uint32_t bits_per_pixel, const Limits& limits) {
  // Both factors fit in 32 bits wherever they come from, so the product
  // cannot wrap.
  const std::uint64_t pixels = width * height;
  if (pixels > limits.max_pixels) {
    return std::unexpected(Failure{Failure::Kind::TooManyPixels, pixels,
                                   static_cast<std::uint32_t>(width),
                                   static_cast<std::uint32_t>(height)});
  }
  if (width == 0 || height == 0) return undecodable();
  const std::uint64_t row_bytes = (width * bits_per_pixel + 7) / 8;
  if (row_bytes > limits.allowance || height > limits.allowance / row_bytes) {
    return undecodable();
  }
  // A file of one bit a pixel is small beside the four bytes a pixel it
  // decodes to: the output is what bounds it.
  if (pixels > limits.allowance / 4) return undecodable();
  return limits.allowance - pixels * 4;
}

std::vector<std::uint8_t> rgba_buffer(std::uint32_t width, std::uint32_t height) {
  return zeroed_buffer(static_cast<std::size_t>(width) * height * 4);
}

std::uint8_t scale_float(float v) {
  if (!(v > 0.0f)) return 0;
  if (v >= 1.0f) return 255;
  return static_cast<std::uint8_t>(std::lround(v * 255.0f));
}

void premultiply(std::span<std::uint8_t> rgba) {
  std::size_t i = 0;
#if defined(__SSE2__)
  // Opaque pictures are the common case: four pixels are found opaque at
  // once, and only a group with some alpha below 255 is worked pixel by pixel.
  const __m128i alphas = _mm_set1_epi32(static_cast<int>(0xFF000000u));
  for (; i + 16 <= rgba.size(); i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rgba.data() + i));
    if (_mm_movemask_epi8(_mm_cmpeq_epi32(_mm_and_si128(v, alphas), alphas)) == 0xFFFF) continue;
    for (std::size_t p = i; p < i + 16; p += 4) premultiply_pixel(rgba.data() + p);
  }
#endif
  for (; i + 3 < rgba.size(); i += 4) premultiply_pixel(rgba.data() + i);
}

void premultiply16(std::span<std::uint16_t> rgba) {
  for (std::size_t i = 0; i + 3 < rgba.size(); i += 4) {
    const std::uint32_t a = rgba[i + 3];
    if (a == 65535) continue;
    for (std::size_t c = 0; c < 3; ++c) {
      rgba[i + c] = static_cast<std::uint16_t>((std::uint64_t{rgba[i + c]} * a + 32767) / 65535);
    }
  }
}

}  // namespace internal

namespace {

using internal::Decoded;
using internal::Failure;

Decoded dispatch(ImageFormat format, internal::Bytes bytes, std::vector<std::uint8_t>* owned,
                 const internal::Limits& limits) {
  switch (format) {
    case ImageFormat::Png: return internal::decode_png(bytes, limits, internal::PngRoute::any, owned);
    case ImageFormat::Jpeg: return internal::decode_jpeg(bytes, limits);
    case ImageFormat::Gif: return internal::decode_gif(bytes, limits);
    case ImageFormat::WebP: return internal::decode_webp(bytes, limits);
    case ImageFormat::Pnm: return internal::decode_pnm(bytes, limits, owned);
    case ImageFormat::Tiff: return internal::decode_tiff(bytes, limits);
    case ImageFormat::Tga: return internal::decode_tga(bytes, limits);
    case ImageFormat::Bmp: return internal::decode_bmp(bytes, limits);
    case ImageFormat::Ico: return internal::decode_ico(bytes, limits);
    default: return internal::undecodable();
  }
}

// A decoder's picture as the engine hands it on: premultiplied.
PixelBuffer finish(internal::Rgba8&& decoded) {
  if (decoded.finished) {
    // Already premultiplied while each row was in cache.
  } else if (!decoded.premultiplied) {
    internal::premultiply(decoded.rgba);
  } else {
    // Files that store colours already multiplied by alpha may still hold a
    // colour above its alpha, which no premultiplied pixel can have.
    auto& px = decoded.rgba;
    for (std::size_t i = 0; i + 3 < px.size(); i += 4) {
      for (std::size_t c = 0; c < 3; ++c) px[i + c] = std::min(px[i + c], px[i + 3]);
    }
  }
  PixelBuffer out;
  out.width = decoded.width;
  out.height = decoded.height;
  out.rgba = std::move(decoded.rgba);
  out.deep = std::move(decoded.deep);
  return out;
}

// Whether the file's own bytes say it is of `format`. Only such a file can
// be a damaged one of that kind; an empty or text file taken for one by
// its name is no image at all. TGA has no signature: its decoder calls a
// file damaged only past a header that reads as one.
bool of_the_format(std::span<const std::uint8_t> bytes, ImageFormat format) {
  return format == ImageFormat::Tga || signature_format(bytes) == format;
}

EngineError failure_error(const Failure& failure, bool of_format, const std::string& path,
                          std::uint64_t max_pixels) {
  if (failure.kind == Failure::Kind::TooManyPixels) {
    return EngineError::too_large(failure.pixels, max_pixels);
  }
  if (failure.kind == Failure::Kind::Damaged && of_format) return EngineError::damaged_image(path);
  return EngineError::not_image(path);
}

// `owned`, when given, holds `bytes` and may be taken over by the decoder.
Result<DecodedImage> decode(std::span<const std::uint8_t> bytes, std::vector<std::uint8_t>* owned,
                            const std::string& path, std::uint64_t max_pixels) {
  const auto format = detect_format(bytes, path);
  if (!format || !is_decodable(*format)) return std::unexpected(EngineError::not_image(path));

  // Read before the decoder may take the bytes over.
  const bool of_format = of_the_format(bytes, *format);
  std::string name(format_name(*format, bytes));
  const internal::Limits limits{max_pixels, kDecodeAllowance};
  Decoded decoded = internal::undecodable();
  try {
    decoded = dispatch(*format, bytes, owned, limits);
  } catch (const std::bad_alloc&) {
    // The allowance bounds what a decoder asks for, but the machine may
    // still be short of memory; that is the file's failure, not a crash.
    decoded = internal::undecodable();
  }
  if (!decoded) return std::unexpected(failure_error(decoded.error(), of_format, path, max_pixels));
  DecodedImage out;
  out.pixels = finish(std::move(*decoded));
  out.format = std::move(name);
  return out;
}

}  // namespace

Result<std::vector<std::uint8_t>> read_all(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(EngineError::io(path, errno));
  struct FdCloser {
    int fd;
    ~FdCloser() { ::close(fd); }
  } closer{fd};

  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(EngineError::io(path, errno));
  const bool regular = S_ISREG(st.st_mode);
  const auto reported = static_cast<std::uint64_t>(st.st_size);
  if (regular && reported > kReadLimit) {
    return std::unexpected(EngineError::too_large(reported, kReadLimit));
  }

  std::vector<std::uint8_t> bytes;
  try {
    // A regular file may still grow while it is read, and a device or pipe
    // reports no size at all: the cap is enforced on what arrives too.
    bytes = internal::zeroed_buffer(regular ? static_cast<std::size_t>(reported) + 1 : 65536);
    std::size_t used = 0;
    const WholeRead outcome =
        read_whole(fd, bytes, used, static_cast<std::size_t>(kReadLimit) + 1,
                   [](std::vector<std::uint8_t>& b, std::size_t n) { b.resize(n); });
    if (outcome == WholeRead::failed) return std::unexpected(EngineError::io(path, errno));
    if (outcome == WholeRead::over_cap) {
      return std::unexpected(EngineError::too_large(used, kReadLimit));
    }
    bytes.resize(used);
  } catch (const std::bad_alloc&) {
    return std::unexpected(EngineError::io(path, ENOMEM));
  }
  return bytes;
}

std::optional<ImageSize> declared_size(std::span<const std::uint8_t> bytes,
                                       const std::string& path) {
  const auto format = detect_format(bytes, path);
  if (!format || !is_decodable(*format)) return std::nullopt;
  // No pixel at all is allowed: every decoder stops at its first check,
  // made as soon as it knows the dimensions and before anything that grows
  // with them exists.
  const internal::Limits limits{0, kDecodeAllowance};
  Decoded decoded = internal::undecodable();
  try {
    decoded = dispatch(*format, bytes, nullptr, limits);
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
  if (decoded || decoded.error().kind != Failure::Kind::TooManyPixels) return std::nullopt;
  return ImageSize{decoded.error().width, decoded.error().height};
}

Result<ImageSize> read_declared_size(const std::string& path) {
  auto bytes = read_all(path);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  const std::optional<ImageSize> size = declared_size(*bytes, path);
  if (!size) return std::unexpected(EngineError::not_image(path));
  return *size;
}

Result<DecodedImage> decode_bytes_limited(std::span<const std::uint8_t> bytes,
                                          const std::string& path, std::uint64_t max_pixels) {
  return decode(bytes, nullptr, path, max_pixels);
}

Result<DecodedImage> decode_file_limited(const std::string& path, std::uint64_t max_pixels) {
  auto bytes = read_all(path);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  return decode(*bytes, &*bytes, path, max_pixels);
}

// What a FrameReader holds: the file's bytes, and either the frames of a
// format that may have several or the one picture of any other.
class FrameReader::Frames {
 public:
  std::vector<std::uint8_t> bytes;
  std::string path;
  ImageFormat kind = ImageFormat::Png;
  std::string format;
  std::uint64_t max_pixels = 0;
  std::size_t count = 1;
  std::uint64_t pixels = 0;
  std::vector<FrameKey> keys;
  std::size_t given = 0;
  std::unique_ptr<internal::FrameSource> source;  // none: the one picture

  EngineError error(const Failure& failure) const {
    return failure_error(failure, of_the_format(bytes, kind), path, max_pixels);
  }
};

FrameReader::FrameReader(std::unique_ptr<Frames> frames) : frames_(std::move(frames)) {}
FrameReader::FrameReader(FrameReader&&) noexcept = default;
FrameReader& FrameReader::operator=(FrameReader&&) noexcept = default;
FrameReader::~FrameReader() = default;

std::size_t FrameReader::count() const { return frames_->count; }
std::uint64_t FrameReader::pixels() const { return frames_->pixels; }
const std::vector<FrameKey>& FrameReader::keys() const { return frames_->keys; }
const std::string& FrameReader::format() const { return frames_->format; }

Result<FrameReader> FrameReader::open(std::vector<std::uint8_t> bytes, const std::string& path,
                                      std::uint64_t max_pixels) {
  const auto format = detect_format(bytes, path);
  if (!format || !is_decodable(*format)) return std::unexpected(EngineError::not_image(path));
  auto frames = std::make_unique<Frames>();
  frames->bytes = std::move(bytes);
  frames->path = path;
  frames->kind = *format;
  frames->format = std::string(format_name(*format, frames->bytes));
  frames->max_pixels = max_pixels;
  const internal::Limits limits{max_pixels, kDecodeAllowance};
  const internal::Bytes held(frames->bytes);
  std::expected<internal::Frames, Failure> opened = internal::Frames{};
  try {
    switch (*format) {
      case ImageFormat::Gif:
        opened = internal::gif_frames(held, limits);
        break;
      case ImageFormat::WebP:
        opened = internal::webp_frames(held, limits);
        break;
      case ImageFormat::Tiff:
        opened = internal::tiff_frames(held, limits);
        break;
      case ImageFormat::Ico:
        opened = internal::ico_frames(held, limits);
        break;
      default:
        break;
    }
  } catch (const std::bad_alloc&) {
    opened = internal::undecodable();
  }
  if (!opened) return std::unexpected(frames->error(opened.error()));
  if (opened->source) {
    frames->count = opened->count;
    frames->pixels = opened->pixels;
    frames->keys = std::move(opened->keys);
    frames->source = std::move(opened->source);
  } else if (const auto size = declared_size(held, path)) {
    frames->pixels = std::uint64_t{size->width} * size->height;
  }
  return FrameReader(std::move(frames));
}

Result<FrameReader> FrameReader::open_file(const std::string& path, std::uint64_t max_pixels) {
  auto bytes = read_all(path);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  return open(std::move(*bytes), path, max_pixels);
}

Result<std::optional<PixelBuffer>> FrameReader::next() {
  Frames& f = *frames_;
  if (f.given >= f.count) return std::optional<PixelBuffer>();
  ++f.given;
  if (!f.source) {
    // The one picture: decoded as a still file is, its bytes given over.
    auto decoded = decode(f.bytes, &f.bytes, f.path, f.max_pixels);
    if (!decoded) return std::unexpected(std::move(decoded.error()));
    return std::optional<PixelBuffer>(std::move(decoded->pixels));
  }
  Decoded decoded = internal::undecodable();
  try {
    decoded = f.source->next();
  } catch (const std::bad_alloc&) {
    decoded = internal::undecodable();
  }
  if (!decoded) return std::unexpected(f.error(decoded.error()));
  return std::optional<PixelBuffer>(finish(std::move(*decoded)));
}

}  // namespace tarvel_core::image
