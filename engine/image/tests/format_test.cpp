/*
 * Checks how an image format is recognised and what is reported about it, with two tables of cases
 * that need neither files nor decoding. The first feeds leading bytes and a path to the detector,
 * where a known signature outranks the extension; the second pins each listed format's name and
 * whether it can be decoded.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/image/image.h"

namespace tarvel_core::image {
namespace {

// The length comes from the view, so zero bytes inside a signature are kept, and a char such as
// '\x89' becomes 0x89 even where char is signed.
std::vector<std::uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

TEST(ImageDetect, SignaturesThenExtensions) {
  struct Case {
    // A literal holding zero bytes needs its length given, or the string ends at the first one:
    // "II*\0" would arrive as three bytes.
    std::string bytes;
    const char* path;
    // Empty when neither the bytes nor the extension settle the format.
    std::optional<ImageFormat> want;
  };
  using F = ImageFormat;
  // The AVIF literal is split after \x1c because the f of "ftyp" is a hex digit and would be read
  // as part of the escape. RIFF data marked WAVE shows the fallback: "a.webp" still gives WebP,
  // "a.wav" nothing.
  const Case cases[] = {
      // Signatures, whatever the name says.
      {"\x89PNG\r\n\x1a\n....", "a.jpg", F::Png},
      {"\xff\xd8\xff\xe0", "a.png", F::Jpeg},
      {"GIF87a", "a", F::Gif},
      {"GIF89a", "a", F::Gif},
      {std::string("RIFF\x10\0\0\0WEBPVP8 ", 16), "a.png", F::WebP},
      {std::string("II*\0", 4), "a", F::Tiff},
      {std::string("MM\0*", 4), "a", F::Tiff},
      {std::string("II+\0", 4), "a", F::Tiff},
      {"BM", "a.png", F::Bmp},
      {std::string("\0\0\1\0", 4), "a", F::Ico},
      {"P1", "a", F::Pnm},
      {"P4\n", "a", F::Pnm},
      {"P7\n", "a", F::Pnm},
      {"qoif", "a.png", F::Qoi},
      {"#?RADIANCE\n", "a", F::Hdr},
      {"#?RGBE\n", "a", F::Hdr},
      {std::string("\x76\x2f\x31\x01", 4), "a", F::OpenExr},
      {"DDS ", "a", F::Dds},
      {"farbfeld", "a", F::Farbfeld},
      {std::string("\0\0\0\x1c" "ftypavif", 12), "a", F::Avif},
      // Near misses fall through to the extension.
      {std::string("RIFF\x10\0\0\0WAVE", 12), "a.webp", F::WebP},
      {std::string("RIFF\x10\0\0\0WAVE", 12), "a.wav", std::nullopt},
      {"GIF88a", "a", std::nullopt},
      {"P8", "a", std::nullopt},
      {"\x89PNG", "a", std::nullopt},
      // Extensions, case-insensitive, of the last path component only.
      {"", "x/y.TGA", F::Tga},
      {"", "pic.tif", F::Tiff},
      {"", "pic.TIFF", F::Tiff},
      {"", "pic.jpeg", F::Jpeg},
      {"", "pic.JPG", F::Jpeg},
      {"", "pic.pgm", F::Pnm},
      {"", "pic.pam", F::Pnm},
      {"", "pic.pnm", F::Pnm},
      {"", "pic.ff", F::Farbfeld},
      {"", "pic.exr", F::OpenExr},
      {"", "pic.pcx", F::Pcx},
      {"", "archive.tar.gz", std::nullopt},
      {"", "dir.png/file", std::nullopt},
      {"", "png", std::nullopt},
      {"", "", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(detect_format(bytes_of(c.bytes), c.path), c.want) << c.path << " " << c.bytes;
  }
}

TEST(ImageDetect, NamesAndDecodability) {
  struct Case {
    ImageFormat format;
    const char* name;
    bool decodable;
  };
  using F = ImageFormat;
  // A name need not match the enumerator or the file's own extension: Pnm is "pbm", though .pgm
  // and .pam map to it too. Formats marked false are still detected.
  const Case cases[] = {
      {F::Png, "png", true},   {F::Jpeg, "jpg", true},  {F::Gif, "gif", true},
      {F::WebP, "webp", true}, {F::Pnm, "pbm", true},   {F::Tiff, "tiff", true},
      {F::Tga, "tga", true},   {F::Bmp, "bmp", true},   {F::Ico, "ico", true},
      {F::Qoi, "qoi", false},  {F::Hdr, "hdr", false},  {F::OpenExr, "exr", false},
      {F::Dds, "dds", false},  {F::Farbfeld, "ff", false}, {F::Avif, "avif", false},
      {F::Pcx, "pcx", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_name(c.format), c.name);
    // The name is added because a bare true/false mismatch would not tell which row failed.
    EXPECT_EQ(is_decodable(c.format), c.decodable) << c.name;
  }
}

}  // namespace
}  // namespace tarvel_core::image
