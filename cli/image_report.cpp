// The headless pixel comparison: both pictures decoded, compared on a shared
// canvas from the top-left corner, and summed up with the regions where they
// differ.
#include <fmt/format.h>

#include <cstdint>
#include <limits>

#include "cli/output.h"
#include "cli/paths.h"
#include "cli/reports.h"
#include "engine/error.h"
#include "engine/image/image.h"

namespace trv::image_report {

namespace {

namespace image = tarvel_core::image;

// Regions listed one by one; the rest are only counted.
constexpr std::size_t kPrintedRegions = 100;

std::string describe(const std::string& path, const image::DecodedImage& decoded) {
  return fmt::format("{} ({}, {}×{})", shown_name(path),
                     decoded.format.empty() ? std::string("?") : decoded.format,
                     decoded.pixels.width, decoded.pixels.height);
}

}  // namespace

Outcome report(const std::string& left, const std::string& right, std::uint8_t tolerance, int fd) {
  // The report takes pictures of any pixel count; the decoders still keep
  // to their memory allowance.
  constexpr std::uint64_t kAnyPixelCount = std::numeric_limits<std::uint64_t>::max();
  auto left_image = image::decode_file_limited(left, kAnyPixelCount);
  if (!left_image) return std::unexpected(left_image.error().to_string());
  auto right_image = image::decode_file_limited(right, kAnyPixelCount);
  if (!right_image) return std::unexpected(right_image.error().to_string());
  auto diff = image::compare(left_image->pixels, right_image->pixels, tolerance);
  if (!diff) return std::unexpected(diff.error().to_string());

  Output out(fd);
  out.write(
      fmt::format("--- {}\n+++ {}\n", describe(left, *left_image), describe(right, *right_image)));
  const std::size_t printed = std::min(diff->regions.size(), kPrintedRegions);
  for (std::size_t i = 0; i < printed; ++i) {
    const image::ImageRegion& r = diff->regions[i];
    out.write(fmt::format("@@ region {}: x={} y={} {}×{}, {} {} @@\n", i + 1, r.x, r.y, r.width,
                          r.height, r.pixels, r.pixels == 1 ? "pixel" : "pixels"));
  }
  if (diff->regions.size() > printed) {
    out.write(fmt::format("@@ … {} more regions @@\n", diff->regions.size() - printed));
  }
  out.write(fmt::format(
      "# different={} left_only={} right_only={} regions={} max_delta={} tolerance={}\n",
      diff->different, diff->leftOnly, diff->rightOnly, diff->regions.size(), diff->maxDelta,
      tolerance));
  if (!out.flush()) return std::unexpected(out.error_message());
  return diff->different + diff->leftOnly + diff->rightOnly != 0 ? 1 : 0;
}

}  // namespace trv::image_report
