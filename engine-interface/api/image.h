// The engine interface's image functions: decoding an image file into
// pixels and comparing two pixel buffers. The functions keep no state, run
// on the calling thread and may be called from any thread at once; the one
// object, a reader of a file's frames, keeps the file it read for one
// thread at a time. An unexpected fault ends the call with InternalFailure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine-interface/api/error.h"
#include "engine-interface/api/records.h"

namespace tarvel::api {

// Decodes the file into premultiplied 8-bit RGBA. Errors: Io (the path, the
// system's message and its flags); NotImage with the path for an unknown
// format or a corrupt file; TooLarge (size = width × height, limit =
// maxPixels) for an image of more than `maxPixels` pixels.
Result<DecodedImage> decodeImage(const std::string& path, std::uint64_t maxPixels);

// The width and height an image file declares.
struct ImageSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const ImageSize&, const ImageSize&) = default;
};

// What the header of an image file declares, read as `decodeImage` reads it
// before it checks the pixel limit, for every format it decodes: how large
// an image refused as TooLarge is. Errors: Io; TooLarge for a file beyond
// the read limit; NotImage with the path for an unknown format or a header
// that cannot be read.
Result<ImageSize> imageDeclaredSize(const std::string& path);

// Compares two RGBA buffers (4 bytes a pixel, rows top to bottom, no gaps)
// with a per-channel tolerance, on a canvas of the larger width and the
// larger height. A buffer whose length is not width × height × 4 is refused
// first, the left one before the right, with InvalidArgument
// "W×H image needs N bytes, got M"; a canvas too large to compare is
// TooLarge (size = canvas pixels, limit = the largest canvas).
Result<ImageComparison> compareImages(std::span<const std::uint8_t> left, std::uint32_t leftWidth,
                                      std::uint32_t leftHeight, std::span<const std::uint8_t> right,
                                      std::uint32_t rightWidth, std::uint32_t rightHeight,
                                      std::uint8_t tolerance);

// What `compareImages` finds, without painting its difference picture:
// `comparison.difference` stays empty and `classes` holds one byte per
// canvas pixel instead (0 same, 1 different, 2 left only, 3 right only, 4
// outside both), a quarter of the picture's size, from which a viewer paints
// the part it shows.
struct ImageClasses {
  ImageComparison comparison;
  Bytes classes;
};

// The same checks and errors as `compareImages`.
Result<ImageClasses> classifyImages(std::span<const std::uint8_t> left, std::uint32_t leftWidth,
                                    std::uint32_t leftHeight, std::span<const std::uint8_t> right,
                                    std::uint32_t rightWidth, std::uint32_t rightHeight,
                                    std::uint8_t tolerance);

// One frame (animation frame, page) of an image file: its pixels as
// `decodeImage` gives them, the same pixels at 16 bits a channel when the
// file holds more than 8 bits of one (premultiplied R, G, B, A; else
// empty), and how many frames the file holds.
struct ImageFrame {
  DecodedImage image;
  std::shared_ptr<const std::vector<std::uint16_t>> deep;
  std::size_t frames = 1;
  // Bits a pixel of an icon's picture, by which (with its size) it pairs
  // with another icon's; 0 for frames that pair by position.
  std::uint32_t depth = 0;
};

struct ComparedImageFrames;

// The frames of one image file, read once and decoded one at a time in
// order, each once: what a caller that needs several of them, or all of
// them and then one again, holds instead of reading the file anew. An
// icon's pictures come largest first. Shared through std::shared_ptr; used
// by one thread at a time (it has no lock). It holds the file's bytes and
// the frame it gave last.
class ImageFrameReader {
 public:
  // Reads the file and the structure of its frames. Errors as
  // `decodeImage`, where `maxPixels` bounds the pixels of all the file's
  // frames together (TooLarge: size = their total).
  static Result<std::shared_ptr<ImageFrameReader>> open(const std::string& path,
                                                        std::uint64_t maxPixels);
  ~ImageFrameReader();
  ImageFrameReader(const ImageFrameReader&) = delete;
  ImageFrameReader& operator=(const ImageFrameReader&) = delete;

  const std::string& path() const;
  // How many frames the file holds.
  std::size_t count() const;
  // Whether the frames pair with another file's by size and depth (an
  // icon's pictures) rather than by position.
  bool keyed() const;

  // Frame `index` (from 0); a frame the file does not hold is an empty
  // picture (0 × 0, with the file's format and count). The frames before it
  // are decoded on the way; the frame given last is given again without
  // decoding; an earlier one is gone (InvalidArgument). Errors of decoding
  // as `decodeImage`.
  Result<ImageFrame> frame(std::size_t index);

 private:
  friend Result<ComparedImageFrames> compareImageFrames(ImageFrameReader& left,
                                                        ImageFrameReader& right,
                                                        std::uint8_t tolerance,
                                                        std::optional<std::size_t> keep);
  struct Impl;
  explicit ImageFrameReader(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// 8-bit RGBA pixels and, when the picture has them, the same at 16 bits.
struct ImagePixels {
  std::span<const std::uint8_t> rgba;
  std::span<const std::uint16_t> deep;  // empty, or as many values as `rgba` bytes
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// `classifyImages` of pictures that may hold 16-bit channels, compared at
// 16 bits (the tolerance stands for tolerance × 257 there; `maxDelta` on
// the 0–255 scale, rounded up). A `deep` of the wrong length is
// InvalidArgument.
Result<ImageClasses> classifyImages(const ImagePixels& left, const ImagePixels& right,
                                    std::uint8_t tolerance);

// Which frame of each file is compared with which: their indices as
// `ImageFrameReader::frame` takes them, none where that file has no frame
// to match the other's.
struct ImageFramePair {
  std::optional<std::size_t> left;
  std::optional<std::size_t> right;
  friend bool operator==(const ImageFramePair&, const ImageFramePair&) = default;
};

// What two image files hold apart, over all their frames: frame i of one
// against frame i of the other, or, for two icons, each picture against
// the other's of the same size and depth; a frame one file lacks counts as
// covered by the other alone.
struct ImageFramesSummary {
  std::size_t leftFrames = 0;
  std::size_t rightFrames = 0;
  // The pairs compared, in order, when the files pair their frames by size
  // and depth (two icons); empty when frame i meets frame i.
  std::vector<ImageFramePair> pairs;
  std::vector<std::size_t> differing;  // the pairs (from 0) that differ
  std::uint64_t different = 0;
  std::uint64_t leftOnly = 0;
  std::uint64_t rightOnly = 0;
  std::uint8_t maxDelta = 0;
};

// Compares the two files frame by frame, one frame of each at a time.
// Errors: the decoding's (as `ImageFrameReader`'s, left first) and the
// comparison's.
Result<ImageFramesSummary> summarizeImageFrames(const std::string& left, const std::string& right,
                                                std::uint64_t maxPixels, std::uint8_t tolerance);

// A summary of two files' frames and the frames of one of its pairs, kept
// as they were compared.
struct ComparedImageFrames {
  ImageFramesSummary summary;
  std::size_t pair = 0;  // the pair kept
  ImageFrame left;       // an empty picture where the pair has no frame of that file
  ImageFrame right;
};

// `summarizeImageFrames` over two readers that have given no frame past
// their first, keeping the frames of pair `keep`, or without one those of
// the first pair that differs (the first pair when none does). A pair past
// the last keeps frame `keep` of each file, which neither holds. Nothing
// is read or decoded twice.
Result<ComparedImageFrames> compareImageFrames(ImageFrameReader& left, ImageFrameReader& right,
                                               std::uint8_t tolerance,
                                               std::optional<std::size_t> keep);

}  // namespace tarvel::api
