/*
 * Decodes image files and compares pictures by translating between the engine's image types and
 * the interface's records. Work that can fail runs inside `guarded`, and engine errors come back
 * as values through `from_core`. The buffer comparisons check lengths before they build any view,
 * copy the figures with `fill`, then add either a painted difference or the per-pixel classes.
 * Files with several frames go through `ImageFrameReader`, which only moves forward and remembers
 * the frame it gave last. `compareImageFrames` draws on two such readers in step, and
 * `summarizeImageFrames` opens both and keeps just the totals.
 */
#include "engine-interface/api/image.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>

#include "engine-interface/api/convert.h"
#include "engine-interface/api/internal/call.h"
#include "engine/image/image.h"

namespace tarvel::api {

namespace image = tarvel_core::image;
using internal::guarded;

namespace {

// `__extension__` keeps pedantic builds quiet about a type that ISO C++ does not have.
__extension__ typedef unsigned __int128 Wide;

// The message names the dimensions and both byte counts, not the side. The
// product is taken in 128 bits: u32 × u32 × 4 can reach 2^66, and a product
// wrapped at 64 bits could match the length of a far smaller buffer, which
// the comparison would then read past.
std::optional<EngineError> check_buffer(std::span<const std::uint8_t> pixels, std::uint32_t width,
                                        std::uint32_t height) {
  // The cast has to sit on the first factor: `width * height` alone would be multiplied in 32
  // bits, where 65536 × 65536 wraps to 0 and an empty buffer would pass. A 2×3 image gives 24, and
  // a 0×0 image matches an empty buffer.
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

// The figures of a comparison, without its classes.
void fill(const image::ImageDiff& diff, ImageComparison& out) {
  // Regions are appended, so `out` must arrive with none. `diff` is only read and stays whole for
  // a caller that still paints from it or moves its classes out.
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
}

// The comparison's figures and the canvas's classes, the difference picture
// not painted.
Result<image::ImageDiff> classify(std::span<const std::uint8_t> left, std::uint32_t leftWidth,
                                  std::uint32_t leftHeight, std::span<const std::uint8_t> right,
                                  std::uint32_t rightWidth, std::uint32_t rightHeight,
                                  std::uint8_t tolerance, ImageComparison& out) {
  // Returns at the first bad buffer, so when both are wrong the message is about the left one.
  // `out` is written only after the comparison has succeeded.
  if (auto bad = check_buffer(left, leftWidth, leftHeight)) return std::unexpected(*bad);
  if (auto bad = check_buffer(right, rightWidth, rightHeight)) return std::unexpected(*bad);
  auto compared = image::compare(image::PixelView(leftWidth, leftHeight, left),
                                 image::PixelView(rightWidth, rightHeight, right), tolerance);
  if (!compared) return std::unexpected(from_core(compared.error()));
  fill(*compared, out);
  return std::move(*compared);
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
    // Painting needs the left pixels again beside the classified diff, which is why `classify`
    // returns the diff as well as filling `out`.
    image::PixelBuffer difference =
        image::difference_image(image::PixelView(leftWidth, leftHeight, left), *diff);
    out.difference = Bytes(std::move(difference.rgba));
    // Taken after the picture is painted, so the figure covers the checks, the comparison and the
    // painting; in `classifyImages` there is no painting in it.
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
    // The classes can be moved out because `classify` has already copied the figures into
    // `out.comparison`.
    out.classes = Bytes(std::move(diff->classes));
    out.comparison.compareMicros = internal::micros_since(start);
    return out;
  });
}

// `decoded` is also the index of the frame that `reader.next()` gives next. `last` is empty before
// the first frame and after a call that failed or ran out of frames while decoding; frame
// `decoded` - 1 then cannot be given again.
struct ImageFrameReader::Impl {
  image::FrameReader reader;
  std::string path;
  std::size_t decoded = 0;         // frames the engine's reader has given
  std::optional<ImageFrame> last;  // frame `decoded` - 1, as given
};

ImageFrameReader::ImageFrameReader(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ImageFrameReader::~ImageFrameReader() = default;

Result<std::shared_ptr<ImageFrameReader>> ImageFrameReader::open(const std::string& path,
                                                                 std::uint64_t maxPixels) {
  return guarded("ImageFrameReader.open", [&]() -> Result<std::shared_ptr<ImageFrameReader>> {
    auto reader = image::FrameReader::open_file(path, maxPixels);
    if (!reader) return std::unexpected(from_core(reader.error()));
    auto impl = std::make_unique<Impl>(Impl{std::move(*reader), path, 0, std::nullopt});
    // The constructor is private, so `std::make_shared` could not call it.
    return std::shared_ptr<ImageFrameReader>(new ImageFrameReader(std::move(impl)));
  });
}

const std::string& ImageFrameReader::path() const { return impl_->path; }
std::size_t ImageFrameReader::count() const { return impl_->reader.count(); }
bool ImageFrameReader::keyed() const { return !impl_->reader.keys().empty(); }

// On a fresh reader of five frames, asking for frame 2 decodes 0, 1 and 2 and leaves `decoded` at
// 3. Asking for 2 again returns `last`, asking for 1 is refused, and asking for 5 gives an empty
// picture.
Result<ImageFrame> ImageFrameReader::frame(std::size_t index) {
  return guarded("ImageFrameReader.frame", [&]() -> Result<ImageFrame> {
    Impl& r = *impl_;
    ImageFrame out;
    out.frames = r.reader.count();
    out.image.format = r.reader.format();
    // Leaves before any state changes, so asking past the end neither decodes anything nor drops
    // `last`. `compareImageFrames` relies on this for frames that one side lacks.
    if (index >= r.reader.count()) return out;
    if (r.last && index + 1 == r.decoded) return *r.last;
    // `last` did not match, so the frame has gone by. The message counts from one: index 0 reads
    // as "frame 1".
    if (index < r.decoded) {
      return std::unexpected(EngineError{EngineError::InvalidArgument{
          fmt::format("frame {} of {} was decoded already", index + 1, r.path)}});
    }
    if (!r.reader.keys().empty()) out.depth = r.reader.keys()[index].depth;
    r.last.reset();  // not held while the next one is decoded
    for (;;) {
      auto frame = r.reader.next();
      if (!frame) return std::unexpected(from_core(frame.error()));
      if (!*frame) return out;  // none after all: an empty picture
      // Compares the old value and counts the frame in either case, so once frame `index` is
      // accepted `decoded` equals `index` + 1, as the check against `last` expects.
      if (r.decoded++ < index) continue;
      image::PixelBuffer& pixels = **frame;
      out.image.width = pixels.width;
      out.image.height = pixels.height;
      out.image.pixels = Bytes(std::move(pixels.rgba));
      if (!pixels.deep.empty()) {
        out.deep = std::make_shared<const std::vector<std::uint16_t>>(std::move(pixels.deep));
      }
      // The kept copy and the returned one share a single `deep` vector, which is const so that
      // neither holder can change it for the other.
      r.last = out;
      return out;
    }
  });
}

Result<ImageClasses> classifyImages(const ImagePixels& left, const ImagePixels& right,
                                    std::uint8_t tolerance) {
  return guarded("classifyImages", [&]() -> Result<ImageClasses> {
    for (const ImagePixels* side : {&left, &right}) {
      // Both buffers hold four values a pixel, so the counts must agree: a 2×2 picture has 16
      // bytes and 16 deep values. Both sides pass this test before either byte length is checked,
      // so a bad right `deep` is reported ahead of a bad left `rgba`.
      if (!side->deep.empty() && side->deep.size() != side->rgba.size()) {
        return std::unexpected(EngineError{EngineError::InvalidArgument{
            fmt::format("{} 16-bit values for {} bytes", side->deep.size(), side->rgba.size())}});
      }
    }
    const auto start = std::chrono::steady_clock::now();
    ImageClasses out;
    if (auto bad = check_buffer(left.rgba, left.width, left.height)) return std::unexpected(*bad);
    if (auto bad = check_buffer(right.rgba, right.width, right.height)) {
      return std::unexpected(*bad);
    }
    auto compared = image::compare(
        image::PixelView(left.width, left.height, left.rgba, left.deep),
        image::PixelView(right.width, right.height, right.rgba, right.deep), tolerance);
    if (!compared) return std::unexpected(from_core(compared.error()));
    fill(*compared, out.comparison);
    out.classes = Bytes(std::move(compared->classes));
    out.comparison.compareMicros = internal::micros_since(start);
    return out;
  });
}

// SIZE_MAX matches no pair index, so the loop keeps nothing and the closing step asks each reader
// for a frame past its end, which decodes nothing. A fault inside a nested call keeps that inner
// call's name, since `guarded` passes InternalFailure on unchanged.
Result<ImageFramesSummary> summarizeImageFrames(const std::string& left, const std::string& right,
                                                std::uint64_t maxPixels, std::uint8_t tolerance) {
  return guarded("summarizeImageFrames", [&]() -> Result<ImageFramesSummary> {
    auto l = ImageFrameReader::open(left, maxPixels);
    if (!l) return std::unexpected(std::move(l.error()));
    auto r = ImageFrameReader::open(right, maxPixels);
    if (!r) return std::unexpected(std::move(r.error()));
    // A pair past the last: no frame is kept on the way.
    auto compared = compareImageFrames(**l, **r, tolerance, SIZE_MAX);
    if (!compared) return std::unexpected(std::move(compared.error()));
    return std::move(compared->summary);
  });
}

namespace {

// The deep span points into the frame's own vector, so the frame must outlive the view.
image::PixelView viewOf(const ImageFrame& frame) {
  return image::PixelView(
      frame.image.width, frame.image.height, frame.image.pixels.span(),
      frame.deep ? std::span<const std::uint16_t>(*frame.deep) : std::span<const std::uint16_t>());
}

}  // namespace

// Both readers only move forward, so the pairs must name each side's frames in rising order. A
// reader that has already given frame 1 fails when a pair asks for frame 0, while one that has
// given just frame 0 returns it from `last`.
Result<ComparedImageFrames> compareImageFrames(ImageFrameReader& left, ImageFrameReader& right,
                                               std::uint8_t tolerance,
                                               std::optional<std::size_t> keep) {
  return guarded("compareImageFrames", [&]() -> Result<ComparedImageFrames> {
    ComparedImageFrames out;
    ImageFramesSummary& summary = out.summary;
    summary.leftFrames = left.count();
    summary.rightFrames = right.count();
    const image::FramePairs pairs(left.impl_->reader, right.impl_->reader);
    if (pairs.keyed()) {
      for (std::size_t i = 0; i < pairs.size(); ++i) {
        summary.pairs.push_back(ImageFramePair{pairs[i].left, pairs[i].right});
      }
    }
    // Without `keep`, pair 0 is the provisional choice until a differing pair replaces it.
    out.pair = keep.value_or(0);
    bool kept = false;
    for (std::size_t index = 0; index < pairs.size(); ++index) {
      const image::FramePair pair = pairs[index];
      // A frame the pair lacks is an empty picture: the one past the last.
      auto a = left.frame(pair.left.value_or(left.count()));
      if (!a) return std::unexpected(std::move(a.error()));
      auto b = right.frame(pair.right.value_or(right.count()));
      if (!b) return std::unexpected(std::move(b.error()));
      auto diff = image::compare(viewOf(*a), viewOf(*b), tolerance);
      if (!diff) return std::unexpected(from_core(diff.error()));
      summary.different += diff->different;
      summary.leftOnly += diff->leftOnly;
      summary.rightOnly += diff->rightOnly;
      summary.maxDelta = std::max(summary.maxDelta, diff->maxDelta);
      // Decided by the pixel counts alone; `maxDelta` plays no part.
      const bool differs = diff->different + diff->leftOnly + diff->rightOnly != 0;
      if (differs) summary.differing.push_back(index);
      // Must follow the push above: a size of 1 then means that this pair is the first to differ.
      const bool firstDifference = !keep && differs && summary.differing.size() == 1;
      // With no `keep` and only pair 2 of three differing, pair 0 is kept first and pair 2 then
      // overwrites it. With `keep` at 1, just pair 1 is stored. The frames are moved out only
      // after the comparison, because the views read from them.
      if ((!kept && index == out.pair) || firstDifference) {
        out.pair = index;
        out.left = std::move(*a);
        out.right = std::move(*b);
        kept = true;
      }
    }
    // Reached when `keep` lies past the last pair, or when there are no pairs at all and
    // `out.pair` is still 0.
    if (!kept) {
      // Past the last pair: frames neither file holds.
      auto a = left.frame(out.pair);
      if (!a) return std::unexpected(std::move(a.error()));
      auto b = right.frame(out.pair);
      if (!b) return std::unexpected(std::move(b.error()));
      out.left = std::move(*a);
      out.right = std::move(*b);
    }
    return out;
  });
}

}  // namespace tarvel::api
