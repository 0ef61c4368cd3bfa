// The headless pixel comparison: both pictures decoded, compared on a shared
// canvas from the top-left corner, and summed up with the regions where they
// differ.
#include <fmt/format.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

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

// Pictures of at least this many pixels (both sides of a pair together)
// are decoded side by side: each takes milliseconds, so handing one to the
// other thread costs next to nothing. Smaller ones (the frames of a long
// animation) are decoded one after the other, as a hand-over would cost
// more than the decoding.
constexpr std::uint64_t kSharedPixels = 1 << 20;

// A picture's line: its format and size, and how many frames (pages,
// pictures of an icon) its file holds when either file holds more than one.
std::string describe(const std::string& path, const image::FrameReader& reader, std::uint32_t width,
                     std::uint32_t height, bool frames) {
  std::string line =
      fmt::format("{} ({}, {}×{}", shown_name(path),
                  reader.format().empty() ? std::string("?") : reader.format(), width, height);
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

// Frame numbers from 1 as ranges ("2", "1-3,7"), built as the frames come.
class Ranges {
 public:
  void add(std::size_t index) {
    ++count_;
    if (open_ && index == last_ + 1) {
      last_ = index;
      return;
    }
    close();
    first_ = last_ = index;
    open_ = true;
  }
  std::size_t count() const { return count_; }
  std::string text() {
    close();
    return std::move(text_);
  }

 private:
  void close() {
    if (!open_) return;
    if (!text_.empty()) text_ += ",";
    text_ += std::to_string(first_ + 1);
    if (last_ > first_) text_ += "-" + std::to_string(last_ + 1);
    open_ = false;
  }
  std::string text_;
  std::size_t count_ = 0;
  std::size_t first_ = 0;
  std::size_t last_ = 0;
  bool open_ = false;
};

// Decodes the frames of a pair, the right one on one thread kept for the
// whole report while the calling thread decodes the left one, when the
// pictures are large; one after the other otherwise, or when no thread is
// to be had.
class PairDecoding {
 public:
  explicit PairDecoding(bool share) {
    if (!share) return;
    try {
      worker_ = std::thread([this] { work(); });
    } catch (const std::system_error&) {
      // Decoded one after the other.
    }
  }
  ~PairDecoding() {
    if (!worker_.joinable()) return;
    {
      const std::lock_guard guard(lock_);  // guards job_, result_, stop_
      stop_ = true;
    }
    wake_.notify_all();
    worker_.join();
  }
  PairDecoding(const PairDecoding&) = delete;
  PairDecoding& operator=(const PairDecoding&) = delete;

  image::DecodedPair operator()(image::FrameReader* left, image::FrameReader* right) {
    if (!worker_.joinable() || left == nullptr || right == nullptr) {
      return image::decode_pair(left, right);
    }
    {
      const std::lock_guard guard(lock_);
      job_ = right;
    }
    wake_.notify_all();
    tarvel_core::Result<image::PixelBuffer> l = next_of(left);
    std::unique_lock guard(lock_);
    wake_.wait(guard, [&] { return result_.has_value(); });
    tarvel_core::Result<image::PixelBuffer> r = std::move(*result_);
    result_.reset();
    if (!l) return {std::move(l), image::PixelBuffer{}};
    return {std::move(l), std::move(r)};
  }

 private:
  static tarvel_core::Result<image::PixelBuffer> next_of(image::FrameReader* reader) {
    return std::move(image::decode_pair(reader, nullptr).first);
  }

  void work() {
    std::unique_lock guard(lock_);
    for (;;) {
      wake_.wait(guard, [&] { return stop_ || job_ != nullptr; });
      if (stop_) return;
      image::FrameReader* reader = std::exchange(job_, nullptr);
      guard.unlock();
      tarvel_core::Result<image::PixelBuffer> frame = next_of(reader);
      guard.lock();
      result_ = std::move(frame);
      wake_.notify_all();
    }
  }

  std::mutex lock_;
  std::condition_variable wake_;
  image::FrameReader* job_ = nullptr;
  std::optional<tarvel_core::Result<image::PixelBuffer>> result_;
  bool stop_ = false;
  std::thread worker_;
};

// The pixels of one frame of the file, on average.
std::uint64_t frame_pixels(const image::FrameReader& reader) {
  return reader.count() == 0 ? 0 : reader.pixels() / reader.count();
}

}  // namespace

Outcome report(const std::string& left, const std::string& right, std::uint8_t tolerance, int fd) {
  // A picture with more pixels than the comparison canvas may hold could
  // never be compared: it is refused from its header, before its pixels
  // take any memory; a file of several frames (pages) is held to the same
  // limit for all of them together. The frames are decoded one pair at a
  // time and their lines written as they come, so neither the pictures nor
  // the report's lines gather however many frames there are.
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
  const image::FramePairs pairs(*left_reader, *right_reader);
  const bool several = pairs.size() > 1;
  const std::vector<image::FrameKey>& left_keys = left_reader->keys();
  const std::vector<image::FrameKey>& right_keys = right_reader->keys();

  struct Totals {
    std::uint64_t different = 0, left_only = 0, right_only = 0, regions = 0;
    std::uint8_t max_delta = 0;
  } totals;
  Ranges differing;
  std::size_t printed = 0;
  Output out(fd);
  PairDecoding decoding(frame_pixels(*left_reader) + frame_pixels(*right_reader) >= kSharedPixels);
  const auto each = [&](const image::FrameDiff& frame) {
    const image::ImageDiff& diff = frame.diff;
    if (frame.index == 0) {
      // A file whose first frame is not in the first pair (an icon whose
      // largest picture the other lacks) is described by that frame's key.
      const auto size = [](const image::PixelBuffer& decoded, bool in_pair,
                           const std::vector<image::FrameKey>& keys) {
        if (in_pair || keys.empty()) return std::pair(decoded.width, decoded.height);
        return std::pair(keys.front().width, keys.front().height);
      };
      const auto [lw, lh] = size(frame.left, frame.pair.left.has_value(), left_keys);
      const auto [rw, rh] = size(frame.right, frame.pair.right.has_value(), right_keys);
      out.write(fmt::format("--- {}\n+++ {}\n", describe(left, *left_reader, lw, lh, several),
                            describe(right, *right_reader, rw, rh, several)));
    }
    totals.different += diff.different;
    totals.left_only += diff.leftOnly;
    totals.right_only += diff.rightOnly;
    totals.regions += diff.regions.size();
    totals.max_delta = std::max(totals.max_delta, diff.maxDelta);
    if (diff.different + diff.leftOnly + diff.rightOnly == 0) return;
    differing.add(frame.index);
    if (several) {
      // Pictures paired by what they are say which they are.
      std::string which;
      if (pairs.keyed()) {
        const image::FrameKey& key =
            frame.pair.left ? left_keys[*frame.pair.left] : right_keys[*frame.pair.right];
        which = fmt::format(" ({}×{}, {}-bit)", key.width, key.height, key.depth);
      }
      out.write(fmt::format(
          "@@ frame {}{}: different={} left_only={} right_only={} regions={} @@\n", frame.index + 1,
          which, diff.different, diff.leftOnly, diff.rightOnly, diff.regions.size()));
    }
    for (const image::ImageRegion& r : diff.regions) {
      if (printed == kPrintedRegions) break;
      ++printed;
      out.write(fmt::format("@@ region {}: x={} y={} {}×{}, {} {} @@\n", printed, r.x, r.y, r.width,
                            r.height, r.pixels, r.pixels == 1 ? "pixel" : "pixels"));
    }
  };
  auto compared =
      image::compare_frames(*left_reader, *right_reader, tolerance, each, std::ref(decoding));
  if (!compared) {
    const image::FramesError& failed = compared.error();
    switch (failed.stage) {
      case image::FramesError::Stage::left:
        return std::unexpected(describe_error(left, failed.error));
      case image::FramesError::Stage::right:
        return std::unexpected(describe_error(right, failed.error));
      case image::FramesError::Stage::compare:
        return std::unexpected(
            fmt::format("images too large to compare: a canvas of {} pixels (limit {})",
                        failed.error.size, failed.error.limit));
    }
  }

  if (totals.regions > printed) {
    out.write(fmt::format("@@ … {} more regions @@\n", totals.regions - printed));
  }
  const std::size_t differing_count = differing.count();
  if (several) {
    const std::string list = differing.text();
    out.write(fmt::format("# frames left={} right={} differing={}{}\n", left_reader->count(),
                          right_reader->count(), differing_count,
                          list.empty() ? std::string() : " (" + list + ")"));
  }
  out.write(fmt::format(
      "# different={} left_only={} right_only={} regions={} max_delta={} tolerance={}\n",
      totals.different, totals.left_only, totals.right_only, totals.regions, totals.max_delta,
      tolerance));
  if (!out.flush()) return std::unexpected(out.error_message());
  return differing_count == 0 ? 0 : 1;
}

}  // namespace trv::image_report
