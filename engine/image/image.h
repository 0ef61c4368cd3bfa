// Images as pixels: decoding a file into premultiplied 8-bit RGBA, comparing
// two pixel buffers on a shared canvas, and painting the difference.
//
// Everything here runs on the calling thread and keeps no state between
// calls; any number of threads may call it at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/error.h"

namespace tarvel_core::image {

// Memory a decoder may use for one image: the RGBA pixels it returns plus
// its working memory (including any whole picture it keeps in the file's own
// layout). Bounds what a hostile or huge file can make the engine allocate;
// an image that cannot fit is refused from its header, before any pixel
// buffer exists.
inline constexpr std::uint64_t kDecodeAllowance = 536'870'912;

// The largest file `read_all` reads, for the same reason.
inline constexpr std::uint64_t kReadLimit = 536'870'912;

// The largest canvas `compare` accepts, in pixels. The canvas spans the
// larger width and the larger height, so two thin images of modest size
// (1 × 100,000 and 100,000 × 1) would ask for 10^10 bytes of classes and four
// times that for the difference image. This is the pixel count whose
// difference image fills the decode allowance.
inline constexpr std::uint64_t kMaxCanvasPixels = kDecodeAllowance / 4;

// Formats recognised by signature or extension. The last group is recognised
// but has no decoder here: such files are refused as `NotImage`.
enum class ImageFormat : std::uint8_t {
  Png,
  Jpeg,
  Gif,
  WebP,
  Pnm,  // PBM, PGM, PPM, PAM
  Tiff,
  Tga,
  Bmp,
  Ico,
  // Recognised only.
  Qoi,
  Hdr,
  OpenExr,
  Dds,
  Farbfeld,
  Avif,
  Pcx,
};

// The short lower-case name of a decodable format ("png", "jpg", "gif",
// "webp", "pbm", "tiff", "tga", "bmp", "ico"); for the recognised-only ones
// their usual extension ("qoi", "hdr", "exr", "dds", "ff", "avif", "pcx").
std::string_view format_name(ImageFormat format);

// The name of the format of a file holding `bytes`: `format_name`, except
// that a file of the PNM family is named by the member its magic number
// says it is ("pbm", "pgm", "ppm", "pam").
std::string_view format_name(ImageFormat format, std::span<const std::uint8_t> bytes);

// Whether this engine can decode the format.
bool is_decodable(ImageFormat format);

// Recognises a file first by its leading bytes, then by the extension of
// `path` (case-insensitive). TGA has no signature and is found by extension
// only. Empty when neither names a format.
std::optional<ImageFormat> detect_format(std::span<const std::uint8_t> bytes,
                                         std::string_view path);

// The format the leading bytes alone name, if any.
std::optional<ImageFormat> signature_format(std::span<const std::uint8_t> bytes);

// Rows top to bottom, pixels left to right, four bytes R, G, B, A per pixel,
// no gap between rows: pixel (x, y) starts at byte 4 × (y × width + x).
struct PixelBuffer {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
  // The same pixels at 16 bits a channel (R, G, B, A, premultiplied) when
  // the file holds more than 8 bits of a channel, so that differences below
  // the eighth bit are seen; empty otherwise. `rgba` is what is drawn.
  std::vector<std::uint16_t> deep;
};

// A borrowed pixel buffer; `rgba` holds exactly width × height × 4 bytes,
// `deep` as many values or none.
struct PixelView {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::span<const std::uint8_t> rgba;
  std::span<const std::uint16_t> deep;

  PixelView() = default;
  PixelView(std::uint32_t w, std::uint32_t h, std::span<const std::uint8_t> bytes,
            std::span<const std::uint16_t> deep_values = {})
      : width(w), height(h), rgba(bytes), deep(deep_values) {}
  PixelView(const PixelBuffer& b)  // NOLINT
      : width(b.width), height(b.height), rgba(b.rgba), deep(b.deep) {}
};

// A difference of 16-bit channels on the 0–255 scale, rounded up so that a
// difference is never shown as none.
inline std::uint8_t delta_to_8(std::uint32_t delta16) {
  return static_cast<std::uint8_t>((delta16 + 256) / 257);
}

struct DecodedImage {
  // Colour channels premultiplied by alpha.
  PixelBuffer pixels;
  // `format_name` of the recognised format and the file's bytes.
  std::string format;
};

// The file's complete bytes. `Io` with the path when it cannot be read;
// `TooLarge` (size = the file's size, limit = kReadLimit) for a file larger
// than kReadLimit, before anything is read.
Result<std::vector<std::uint8_t>> read_all(const std::string& path);

// Reads and decodes an image file. Errors: `Io` from the read, `TooLarge`
// from the read's cap or when width × height exceeds `max_pixels` (size =
// width × height, limit = max_pixels; found from the header, before any pixel
// is decoded), `NotImage` with the path for everything else: no recognisable
// format, a format without decoder, a corrupt or truncated file, an image
// whose RGBA pixels and working memory (or whose pixels in the file's own
// layout) would exceed kDecodeAllowance.
Result<DecodedImage> decode_file_limited(const std::string& path, std::uint64_t max_pixels);

// The same on bytes already read; `path` names the file in errors and
// supplies the extension.
Result<DecodedImage> decode_bytes_limited(std::span<const std::uint8_t> bytes,
                                          const std::string& path, std::uint64_t max_pixels);

// What an icon's picture is paired by with another icon's: its size and
// its depth in bits a pixel.
struct FrameKey {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t depth = 0;
  friend bool operator==(const FrameKey&, const FrameKey&) = default;
};

// The frames (animation frames, pages, an icon's pictures) of an image
// file, decoded one at a time: a file of one picture has one. Animation frames come composed on
// the file's canvas, as they are shown. The reader holds the file's bytes
// and at most the frame being decoded and what composing the next needs.
class FrameReader {
 public:
  // Errors as `decode_file_limited`, where `max_pixels` bounds the pixels of
  // all frames together (TooLarge: size = their total), found from the
  // file's structure before any pixel is decoded.
  static Result<FrameReader> open(std::vector<std::uint8_t> bytes, const std::string& path,
                                  std::uint64_t max_pixels);
  static Result<FrameReader> open_file(const std::string& path, std::uint64_t max_pixels);

  FrameReader(FrameReader&&) noexcept;
  FrameReader& operator=(FrameReader&&) noexcept;
  ~FrameReader();

  // How many frames the file holds.
  std::size_t count() const;
  // The pixels of all frames together, as the file declares them (0 where
  // a picture's header cannot be read before it is decoded).
  std::uint64_t pixels() const;
  // One key a frame, in the order `next` gives them, when the file's frames
  // pair with another file's by what they are (an icon's pictures, largest
  // first); empty when they pair by position (animation frames, pages).
  const std::vector<FrameKey>& keys() const;
  // `format_name` of the file's format.
  const std::string& format() const;
  // The next frame (premultiplied, as `decode_file_limited` gives it), none
  // after the last; `NotImage` with the path when a frame cannot be decoded.
  Result<std::optional<PixelBuffer>> next();

  class Frames;

 private:
  explicit FrameReader(std::unique_ptr<Frames> frames);
  std::unique_ptr<Frames> frames_;
};

// Which frame of each file a comparison puts side by side, by position in
// the order `FrameReader::next` gives them; none where that file has no
// frame to match the other's.
struct FramePair {
  std::optional<std::size_t> left;
  std::optional<std::size_t> right;
  friend bool operator==(const FramePair&, const FramePair&) = default;
};

// The pairs of two files' frames, in order. When both files key their
// frames (icons), each picture pairs with the other file's picture of the
// same size and depth (the n-th of equals with the n-th) and a picture the
// other file lacks stands alone, in the order of the keys; otherwise frame
// i pairs with frame i, and the longer file's last frames stand alone.
class FramePairs {
 public:
  FramePairs(const FrameReader& left, const FrameReader& right);
  std::size_t size() const;
  FramePair operator[](std::size_t index) const;
  // Whether the pairs are made by key rather than by position.
  bool keyed() const { return !keyed_.empty(); }

 private:
  std::size_t left_ = 0;
  std::size_t right_ = 0;
  std::vector<FramePair> keyed_;
};

// The width and height an image declares.
struct ImageSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const ImageSize&, const ImageSize&) = default;
};

// The size an image's header declares, read by the decoder of its format
// exactly as far as a decode reads before it checks the pixel limit, so
// nothing that grows with the picture is made: how large an image refused
// as `TooLarge` is. None for a format without decoder, a header that cannot
// be read, or no pixels.
std::optional<ImageSize> declared_size(std::span<const std::uint8_t> bytes,
                                       const std::string& path);

// The same for a file read with `read_all`: its errors, and `NotImage` with
// the path where `declared_size` gives none.
Result<ImageSize> read_declared_size(const std::string& path);

// One byte per canvas pixel.
enum class PixelClass : std::uint8_t {
  same = 0,       // both images cover it, differing by at most the tolerance
  different = 1,  // both images cover it, differing by more than the tolerance
  leftOnly = 2,
  rightOnly = 3,
  outside = 4,    // neither image covers it
};

// The bounding rectangle of a group of touching 16 × 16 tiles with
// differences, in canvas pixels; `pixels` counts the differing, left-only and
// right-only pixels inside its tiles (not the rectangle's area).
struct ImageRegion {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint64_t pixels = 0;

  friend bool operator==(const ImageRegion&, const ImageRegion&) = default;
};

// At most this many regions are built, however scattered the differences.
inline constexpr std::size_t kMaxRegions = 10'000;

// Side of the square tiles that differences are grouped by.
inline constexpr std::uint32_t kTileSize = 16;

struct ImageDiff {
  // The canvas: the larger width and the larger height of the two images.
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  // width × height `PixelClass` bytes, row-major.
  std::vector<std::uint8_t> classes;
  std::uint64_t different = 0;
  std::uint64_t leftOnly = 0;
  std::uint64_t rightOnly = 0;
  // The largest channel difference over the pixels both images cover.
  std::uint8_t maxDelta = 0;
  // Sorted by y, then x; regions with the same corner keep the order found.
  std::vector<ImageRegion> regions;
};

// Compares two pixel buffers with a per-channel tolerance. Each view must
// hold exactly width × height × 4 bytes (the caller checks). The only error
// is `TooLarge` (size = canvas pixels, limit = max_canvas_pixels) when the
// canvas would exceed `max_canvas_pixels`, checked before allocating.
Result<ImageDiff> compare(PixelView left, PixelView right, std::uint8_t tolerance,
                          std::uint64_t max_canvas_pixels = kMaxCanvasPixels);

// One pair of frames compared by `compare_frames`; an absent frame is an
// empty picture.
struct FrameDiff {
  std::size_t index = 0;  // of the pair
  FramePair pair;
  const PixelBuffer& left;
  const PixelBuffer& right;
  const ImageDiff& diff;
};

// Where comparing two files' frames stopped, and why.
struct FramesError {
  enum class Stage : std::uint8_t { left, right, compare };
  Stage stage = Stage::left;
  EngineError error;
};

// The next frame of each reader given (null: that file has no frame in
// this pair; its result is then an empty picture).
using DecodedPair = std::pair<Result<PixelBuffer>, Result<PixelBuffer>>;
using PairDecoder = std::function<DecodedPair(FrameReader* left, FrameReader* right)>;

// Both frames decoded one after the other on the calling thread.
DecodedPair decode_pair(FrameReader* left, FrameReader* right);

// Compares two files frame by frame in the order of `FramePairs`, one pair
// of frames in memory at a time, and hands every comparison to `each`. The
// frames are decoded by `decode` (`decode_pair` when empty); the first
// failure, the left frame's before the right one's, ends the run.
std::expected<void, FramesError> compare_frames(FrameReader& left, FrameReader& right,
                                                std::uint8_t tolerance,
                                                const std::function<void(const FrameDiff&)>& each,
                                                const PairDecoder& decode = {});

// The canvas painted by class: a faded copy of the left image where pixels
// are the same, opaque red where they differ, purple where one image alone
// covers the pixel, transparent outside both.
PixelBuffer difference_image(PixelView left, const ImageDiff& diff);

}  // namespace tarvel_core::image
