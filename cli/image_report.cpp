// The headless pixel comparison: both pictures decoded, compared on a shared
// canvas from the top-left corner, and summed up with the regions where they
// differ.
#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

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

// A picture's line: its format and size, and how many frames (pages) its
// file holds when either file holds more than one.
std::string describe(const std::string& path, const image::FrameReader& reader,
                     const image::PixelBuffer& first, bool frames) {
  std::string line = fmt::format("{} ({}, {}×{}", shown_name(path),
                                 reader.format().empty() ? std::string("?") : reader.format(),
                                 first.width, first.height);
  if (frames)
    line += fmt::format(", {} {}", reader.count(), reader.count() == 1 ? "frame" : "frames");
  line += ")";
  return line;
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

// Frame numbers from 1 as ranges: "2", "1-3,7".
std::string ranges(const std::vector<std::size_t>& frames) {
  std::string text;
  for (std::size_t i = 0; i < frames.size();) {
    std::size_t j = i;
    while (j + 1 < frames.size() && frames[j + 1] == frames[j] + 1) ++j;
    if (!text.empty()) text += ",";
    text += std::to_string(frames[i] + 1);
    if (j > i) text += "-" + std::to_string(frames[j] + 1);
    i = j + 1;
  }
  return text;
}

using Frame = tarvel_core::Result<std::optional<image::PixelBuffer>>;

// The next frame of each file, both decoded at once, each on its own
// thread when one is to be had; a file that has run out gives an empty
// picture. The left one's failure comes first.
std::expected<std::pair<image::PixelBuffer, image::PixelBuffer>, std::string> next_pair(
    image::FrameReader& left, const std::string& left_path, image::FrameReader& right,
    const std::string& right_path) {
  auto decode = [](image::FrameReader* reader) { return reader->next(); };
  std::future<Frame> right_job;
  try {
    right_job = std::async(std::launch::async, decode, &right);
  } catch (const std::system_error&) {
    right_job = std::async(std::launch::deferred, decode, &right);
  }
  Frame l = decode(&left);
  Frame r = right_job.get();
  if (!l) return std::unexpected(describe_error(left_path, l.error()));
  if (!r) return std::unexpected(describe_error(right_path, r.error()));
  return std::pair(l->value_or(image::PixelBuffer{}), r->value_or(image::PixelBuffer{}));
}

}  // namespace

Outcome report(const std::string& left, const std::string& right, std::uint8_t tolerance, int fd) {
  // A picture with more pixels than the comparison canvas may hold could
  // never be compared: it is refused from its header, before its pixels
  // take any memory; a file of several frames (pages) is held to the same
  // limit for all of them together. The frames are decoded one pair at a
  // time, and only the regions printed are kept.
  constexpr std::uint64_t kMaxPixels = image::kMaxCanvasPixels;
  auto left_reader = image::FrameReader::open_file(left, kMaxPixels);
  if (!left_reader) return std::unexpected(describe_error(left, left_reader.error()));
  auto right_reader = image::FrameReader::open_file(right, kMaxPixels);
  if (!right_reader) {
    // A left picture that cannot be decoded is still the failure told.
    if (auto first = left_reader->next(); !first) {
      return std::unexpected(describe_error(left, first.error()));
    }
    return std::unexpected(describe_error(right, right_reader.error()));
  }
  const std::size_t frames = std::max(left_reader->count(), right_reader->count());
  const bool several = frames > 1;

  struct Totals {
    std::uint64_t different = 0, left_only = 0, right_only = 0, regions = 0;
    std::uint8_t max_delta = 0;
  } totals;
  std::vector<std::size_t> differing;
  std::string head;
  std::string lines;  // the frames' and regions' lines
  std::size_t printed = 0;
  for (std::size_t index = 0; index < frames; ++index) {
    auto pair = next_pair(*left_reader, left, *right_reader, right);
    if (!pair) return std::unexpected(pair.error());
    const auto& [l, r] = *pair;
    if (index == 0) {
      head = fmt::format("--- {}\n+++ {}\n", describe(left, *left_reader, l, several),
                         describe(right, *right_reader, r, several));
    }
    const std::uint64_t canvas =
        std::uint64_t{std::max(l.width, r.width)} * std::max(l.height, r.height);
    auto diff = image::compare(l, r, tolerance);
    if (!diff) {
      return std::unexpected(fmt::format(
          "images too large to compare: a canvas of {} pixels (limit {})", canvas, kMaxPixels));
    }
    totals.different += diff->different;
    totals.left_only += diff->leftOnly;
    totals.right_only += diff->rightOnly;
    totals.regions += diff->regions.size();
    totals.max_delta = std::max(totals.max_delta, diff->maxDelta);
    if (diff->different + diff->leftOnly + diff->rightOnly == 0) continue;
    differing.push_back(index);
    if (several) {
      lines += fmt::format("@@ frame {}: different={} left_only={} right_only={} regions={} @@\n",
                           index + 1, diff->different, diff->leftOnly, diff->rightOnly,
                           diff->regions.size());
    }
    for (const image::ImageRegion& r : diff->regions) {
      if (printed == kPrintedRegions) break;
      ++printed;
      lines += fmt::format("@@ region {}: x={} y={} {}×{}, {} {} @@\n", printed, r.x, r.y, r.width,
                           r.height, r.pixels, r.pixels == 1 ? "pixel" : "pixels");
    }
  }

  Output out(fd);
  out.write(head);
  out.write(lines);
  if (totals.regions > printed) {
    out.write(fmt::format("@@ … {} more regions @@\n", totals.regions - printed));
  }
  if (several) {
    out.write(fmt::format("# frames left={} right={} differing={}{}\n", left_reader->count(),
                          right_reader->count(), differing.size(),
                          differing.empty() ? std::string() : " (" + ranges(differing) + ")"));
  }
  out.write(fmt::format(
      "# different={} left_only={} right_only={} regions={} max_delta={} tolerance={}\n",
      totals.different, totals.left_only, totals.right_only, totals.regions, totals.max_delta,
      tolerance));
  if (!out.flush()) return std::unexpected(out.error_message());
  return differing.empty() ? 0 : 1;
}

}  // namespace trv::image_report
