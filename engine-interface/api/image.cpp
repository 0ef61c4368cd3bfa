#include "engine-interface/api/image.h"

#include <fmt/format.h>

#include <chrono>
#include <utility>

#include "engine-interface/api/convert.h"
#include "engine-interface/api/internal/call.h"
#include "engine/image/image.h"

namespace tarvel::api {

namespace image = tarvel_core::image;
using internal::guarded;

namespace {

__extension__ typedef unsigned __int128 Wide;

// The message names the dimensions and both byte counts, not the side. The
// product is taken in 128 bits: u32 × u32 × 4 can reach 2^66, and a product
// wrapped at 64 bits could match the length of a far smaller buffer, which
// the comparison would then read past.
std::optional<EngineError> check_buffer(std::span<const std::uint8_t> pixels, std::uint32_t width,
                                        std::uint32_t height) {
  const Wide expected = static_cast<Wide>(width) * height * 4;
  if (expected == pixels.size()) return std::nullopt;
  return EngineError{EngineError::InvalidArgument{fmt::format(
      "{}\u00d7{} image needs {} bytes, got {}", width, height, expected, pixels.size())}};
}

}  // namespace

Result<DecodedImage> decodeImage(const std::string& path, std::uint64_t maxPixels) {
  return guarded("decodeImage", [&]() -> Result<DecodedImage> {
    auto decoded = image::decode_file_limited(path, maxPixels);
    if (!decoded) return std::unexpected(from_core(decoded.error()));
    DecodedImage out;
    out.width = decoded->pixels.width;
    out.height = decoded->pixels.height;
    out.pixels = Bytes(std::move(decoded->pixels.rgba));
    out.format = std::move(decoded->format);
    return out;
  });
}

Result<ImageSize> imageDeclaredSize(const std::string& path) {
  return guarded("imageDeclaredSize", [&]() -> Result<ImageSize> {
    auto size = image::read_declared_size(path);
    if (!size) return std::unexpected(from_core(size.error()));
    return ImageSize{size->width, size->height};
  });
}

namespace {

// The comparison's figures and the canvas's classes, the difference picture
// not painted.
Result<image::ImageDiff> classify(std::span<const std::uint8_t> left, std::uint32_t leftWidth,
                                  std::uint32_t leftHeight, std::span<const std::uint8_t> right,
                                  std::uint32_t rightWidth, std::uint32_t rightHeight,
                                  std::uint8_t tolerance, ImageComparison& out) {
  if (auto bad = check_buffer(left, leftWidth, leftHeight)) return std::unexpected(*bad);
  if (auto bad = check_buffer(right, rightWidth, rightHeight)) return std::unexpected(*bad);
  auto compared = image::compare(image::PixelView(leftWidth, leftHeight, left),
                                 image::PixelView(rightWidth, rightHeight, right), tolerance);
  if (!compared) return std::unexpected(from_core(compared.error()));
  image::ImageDiff& diff = *compared;
  out.width = diff.width;
  out.height = diff.height;
  out.different = diff.different;
  out.leftOnly = diff.leftOnly;
  out.rightOnly = diff.rightOnly;
  out.maxDelta = diff.maxDelta;
  out.regions.reserve(diff.regions.size());
  for (const image::ImageRegion& r : diff.regions) {
    out.regions.push_back(ImageRegion{r.x, r.y, r.width, r.height, r.pixels});
  }
  return std::move(diff);
}

}  // namespace

Result<ImageComparison> compareImages(std::span<const std::uint8_t> left, std::uint32_t leftWidth,
                                      std::uint32_t leftHeight, std::span<const std::uint8_t> right,
                                      std::uint32_t rightWidth, std::uint32_t rightHeight,
                                      std::uint8_t tolerance) {
  return guarded("compareImages", [&]() -> Result<ImageComparison> {
    const auto start = std::chrono::steady_clock::now();
    ImageComparison out;
    auto diff =
        classify(left, leftWidth, leftHeight, right, rightWidth, rightHeight, tolerance, out);
    if (!diff) return std::unexpected(std::move(diff.error()));
    image::PixelBuffer difference =
        image::difference_image(image::PixelView(leftWidth, leftHeight, left), *diff);
    out.difference = Bytes(std::move(difference.rgba));
    out.compareMicros = internal::micros_since(start);
    return out;
  });
}

Result<ImageClasses> classifyImages(std::span<const std::uint8_t> left, std::uint32_t leftWidth,
                                    std::uint32_t leftHeight, std::span<const std::uint8_t> right,
                                    std::uint32_t rightWidth, std::uint32_t rightHeight,
                                    std::uint8_t tolerance) {
  return guarded("classifyImages", [&]() -> Result<ImageClasses> {
    const auto start = std::chrono::steady_clock::now();
    ImageClasses out;
    auto diff = classify(left, leftWidth, leftHeight, right, rightWidth, rightHeight, tolerance,
                         out.comparison);
    if (!diff) return std::unexpected(std::move(diff.error()));
    out.classes = Bytes(std::move(diff->classes));
    out.comparison.compareMicros = internal::micros_since(start);
    return out;
  });
}

}  // namespace tarvel::api
