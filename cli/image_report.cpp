// The headless pixel comparison: both pictures decoded, compared on a shared
// canvas from the top-left corner, and summed up with the regions where they
// differ.
#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <future>
#include <system_error>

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

// The engine's words, except that a pixel count over the limit is told as
// pixels of that picture rather than as the bytes of a file.
std::string describe_error(const std::string& path, const tarvel_core::EngineError& error) {
  if (error.kind == tarvel_core::ErrorCase::TooLarge && error.limit == image::kMaxCanvasPixels) {
    return fmt::format("{}: image too large: {} pixels (limit {})",
                       shown_name(path), error.size, error.limit);
  }
  return error.to_string();
}

}  // namespace

Outcome report(const std::string& left, const std::string& right, std::uint8_t tolerance, int fd) {
  // A picture with more pixels than the comparison canvas may hold could
  // never be compared: it is refused from its header, before its pixels
  // take any memory. The two are decoded at once, each on its own thread;
  // the left one's failure still comes first.
  constexpr std::uint64_t kMaxPixels = image::kMaxCanvasPixels;
  auto decode = [](const std::string& path) {
    return image::decode_file_limited(path, kMaxPixels);
  };
  std::future<tarvel_core::Result<image::DecodedImage>> right_job;
  try {
    right_job = std::async(std::launch::async, decode, std::cref(right));
  } catch (const std::system_error&) {
    // No thread to be had: the right one is decoded after the left.
    right_job = std::async(std::launch::deferred, decode, std::cref(right));
  }
  auto left_image = decode(left);
  auto right_image = right_job.get();
  if (!left_image) return std::unexpected(describe_error(left, left_image.error()));
  if (!right_image) return std::unexpected(describe_error(right, right_image.error()));
  const std::uint64_t canvas =
      std::uint64_t{std::max(left_image->pixels.width, right_image->pixels.width)} *
      std::max(left_image->pixels.height, right_image->pixels.height);
  auto diff = image::compare(left_image->pixels, right_image->pixels, tolerance);
  if (!diff) {
    return std::unexpected(fmt::format("images too large to compare: a canvas of {} pixels (limit {})",
                                       canvas, kMaxPixels));
  }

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
