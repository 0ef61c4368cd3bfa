// The engine interface's image functions: decoding an image file into
// pixels and comparing two pixel buffers. Both keep no state, run on the
// calling thread and may be called from any thread at once. An unexpected
// fault ends the call with InternalFailure.
#pragma once

#include <cstdint>
#include <span>
#include <string>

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

}  // namespace tarvel::api
