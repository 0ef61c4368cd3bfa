// ImageMagick as an outside oracle: it writes each format, and its own
// reading of the file and its pixel count (`compare -metric AE -fuzz`) must
// agree with ours. Skipped when ImageMagick is not installed.
//
// TGA is left out: ImageMagick 6.9.11 writes TGA rows top row first while
// declaring a bottom-left origin, and reads them back the same way, so it
// agrees with itself but not with the format.
#include <cstdio>
#include <random>
#include <span>

#include "engine/image/image.h"
#include "engine/image/tests/test_support.h"

namespace tarvel_core::image {
namespace {

using namespace testing;
namespace fs = std::filesystem;

// The real binaries: a `convert` earlier on PATH may be something else.
std::string find_tool(std::initializer_list<const char*> candidates) {
  for (const char* c : candidates) {
    if (::access(c, X_OK) == 0) return c;
  }
  return {};
}

struct Tools {
  std::string convert = find_tool({"/usr/bin/convert-im6.q16", "/usr/bin/convert"});
  std::string compare = find_tool({"/usr/bin/compare-im6.q16", "/usr/bin/compare"});
  bool present() const { return !convert.empty() && !compare.empty(); }
};

struct CommandResult {
  int status = -1;
  std::string output;
};

CommandResult run(const std::string& command) {
  CommandResult r;
  FILE* p = ::popen((command + " 2>&1").c_str(), "r");
  if (p == nullptr) return r;
  char buf[4096];
  std::size_t n = 0;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.output.append(buf, n);
  r.status = ::pclose(p);
  return r;
}

std::string quoted(const fs::path& p) { return "'" + p.string() + "'"; }

void write_pam(const fs::path& path, std::uint32_t w, std::uint32_t h, const std::vector<std::uint8_t>& rgba) {
  const std::string head = fmt::format(
      "P7\nWIDTH {}\nHEIGHT {}\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n", w, h);
  std::vector<std::uint8_t> bytes(head.begin(), head.end());
  bytes.insert(bytes.end(), rgba.begin(), rgba.end());
  write_file(path, bytes);
}

// ImageMagick's reading of `file` as straight RGBA bytes, turned the way
// the file's orientation says (as our decoding does).
std::vector<std::uint8_t> imagemagick_pixels(const Tools& tools, const fs::path& file,
                                             const fs::path& scratch) {
  const CommandResult r = run(fmt::format("{} {} -auto-orient -depth 8 rgba:{}", tools.convert, quoted(file), quoted(scratch)));
  EXPECT_EQ(r.status, 0) << r.output;
  return read_file(scratch);
}

std::vector<std::uint8_t> random_rgba(std::mt19937& rng, std::size_t pixels) {
  std::vector<std::uint8_t> rgba(pixels * 4);
  std::uniform_int_distribution<int> byte(0, 255);
  for (std::size_t i = 0; i < pixels; ++i) {
    for (int c = 0; c < 3; ++c) rgba[i * 4 + c] = static_cast<std::uint8_t>(byte(rng));
    // Mostly opaque; some fully transparent; some in between.
    const int kind = byte(rng) % 8;
    rgba[i * 4 + 3] = static_cast<std::uint8_t>(kind == 0 ? 0 : kind == 1 ? byte(rng) : 255);
  }
  return rgba;
}

struct OracleCase {
  const char* file;
  const char* options;
  const char* coder;  // ImageMagick's format prefix for the output, when the name is not enough
  const char* format;
  int tolerance;
};

// Writes each case's file from a random W × H picture with ImageMagick and
// expects our decoding of it to be ImageMagick's reading, premultiplied.
void expect_imagemagick_reading(const Tools& tools, const char* name, std::uint32_t width,
                                std::uint32_t height, std::span<const OracleCase> cases) {
  TempDir dir(name);
  std::mt19937 rng(7);
  const fs::path source = dir.path() / "source.pam";
  write_pam(source, width, height, random_rgba(rng, std::size_t{width} * height));

  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const fs::path file = dir.path() / c.file;
    const CommandResult made = run(fmt::format("{} {} {} {}{}", tools.convert, quoted(source), c.options,
                                     c.coder, quoted(file)));
    ASSERT_EQ(made.status, 0) << made.output;

    const auto theirs = imagemagick_pixels(tools, file, dir.path() / "theirs.rgba");
    const auto ours = decode_file_limited(file.string(), 1'000'000);
    ASSERT_TRUE(ours.has_value()) << ours.error().to_string();
    EXPECT_EQ(ours->format, c.format);
    ASSERT_EQ(ours->pixels.width, width);
    ASSERT_EQ(ours->pixels.height, height);
    ASSERT_EQ(theirs.size(), ours->pixels.rgba.size());

    std::vector<std::uint8_t> want = theirs;
    for (std::size_t i = 0; i < want.size(); i += 4) {
      const unsigned a = want[i + 3];
      if (a == 255) continue;
      for (int k = 0; k < 3; ++k) want[i + k] = static_cast<std::uint8_t>((want[i + k] * a + 127) / 255);
    }
    int worst = 0;
    std::size_t worst_at = 0;
    for (std::size_t i = 0; i < want.size(); ++i) {
      const int d = std::abs(want[i] - ours->pixels.rgba[i]);
      if (d > worst) worst = d, worst_at = i;
    }
    EXPECT_LE(worst, c.tolerance) << "byte " << worst_at << " (pixel " << worst_at / 4 << ")";
  }
}

TEST(ImageMagickOracle, DecodersAgreeWithImageMagickReadingTheSameFile) {
  const Tools tools;
  if (!tools.present()) GTEST_SKIP() << "ImageMagick is not installed";
  const OracleCase cases[] = {
      {"rgba.png", "", "", "png", 0},
      {"rgba16.png", "-depth 16", "", "png", 0},
      {"grey.png", "-alpha off -colorspace gray", "", "png", 0},
      {"palette.png", "-alpha off -colors 50", "", "png", 0},
      {"interlaced.png", "-interlace PNG", "", "png", 0},
      {"photo.jpg", "-alpha off -quality 85", "", "jpg", 1},
      {"grey.jpg", "-alpha off -colorspace gray", "", "jpg", 1},
      {"anim.gif", "", "", "gif", 0},
      {"lossless.webp", "-define webp:lossless=true", "", "webp", 0},
      {"lossy.webp", "-alpha off -quality 80", "", "webp", 0},
      {"rgba.tif", "-compress lzw", "", "tiff", 0},
      {"rgb.tif", "-alpha off -compress none", "", "tiff", 0},
      {"grey.tif", "-alpha off -colorspace gray -compress zip", "", "tiff", 0},
      {"grey-alpha.tif", "-colorspace gray", "", "tiff", 0},
      // ImageMagick divides the alpha out on reading: ±1 coming back.
      {"associated.tif", "-define tiff:alpha=associated", "", "tiff", 1},
      {"tiled.tif", "-define tiff:tile-geometry=16x16", "", "tiff", 0},
      {"bottom-up.tif", "-orient bottom-left", "", "tiff", 0},
      {"rgba.jpeg.tif", "-alpha off -compress jpeg", "", "tiff", 2},
      {"rgb16.tif", "-alpha off -depth 16 -compress zip", "", "tiff", 0},
      {"float.tif", "-define quantum:format=floating-point -depth 32 -compress zip", "", "tiff", 0},
      {"rgba.bmp", "", "", "bmp", 0},
      {"rgb.bmp", "-alpha off", "bmp3:", "bmp", 0},
      {"palette.bmp", "-alpha off -colors 16 -type Palette", "bmp3:", "bmp", 0},
      {"rgba.ico", "", "", "ico", 0},
      {"rgba.pam", "", "", "pam", 0},
      {"rgb.ppm", "-alpha off", "", "ppm", 0},
      {"plain.pgm", "-alpha off -colorspace gray -compress none", "", "pgm", 0},
      {"bits.pbm", "-alpha off -threshold 50%", "", "pbm", 0},
  };
  expect_imagemagick_reading(tools, "oracle-decode", 37, 23, cases);
}

TEST(ImageMagickOracle, LargerPngFilesAgreeToo) {
  // Past 16 KiB of pixel data the writer keeps zlib's full window, and
  // 8-bit files that are not interlaced take the decoder's direct road.
  const Tools tools;
  if (!tools.present()) GTEST_SKIP() << "ImageMagick is not installed";
  const OracleCase cases[] = {
      {"rgba.png", "", "", "png", 0},
      {"rgb.png", "-alpha off", "png24:", "png", 0},
      {"grey.png", "-alpha off -colorspace gray", "", "png", 0},
      {"grey-alpha.png", "-colorspace gray", "", "png", 0},
      {"palette.png", "-alpha off -colors 200", "png8:", "png", 0},
      // Binary transparency in the palette's table.
      {"palette-alpha.png", "-colors 60", "png8:", "png", 0},
      {"rgba16.png", "-depth 16", "", "png", 0},
      // Greys computed at 16 bits: libpng and ImageMagick round some of
      // them to different 8-bit neighbours.
      {"grey16.png", "-alpha off -colorspace gray -depth 16", "", "png", 1},
      {"interlaced.png", "-interlace PNG", "", "png", 0},
      {"gamma-free.png", "-define png:exclude-chunks=gAMA,cHRM,sRGB,bKGD", "", "png", 0},
  };
  expect_imagemagick_reading(tools, "oracle-png", 160, 120, cases);
}

TEST(ImageMagickOracle, DifferentPixelCountsMatchAbsoluteErrorWithFuzz) {
  // ImageMagick's fuzz is a distance, ours a per-channel tolerance: they
  // agree when every difference lies in one channel of opaque pixels, and
  // both call two transparent pixels equal whatever their colour.
  const Tools tools;
  if (!tools.present()) GTEST_SKIP() << "ImageMagick is not installed";
  TempDir dir("oracle-count");
  std::mt19937 rng(11);
  constexpr std::uint32_t kW = 61, kH = 47;
  std::uniform_int_distribution<int> byte(0, 255);
  std::vector<std::uint8_t> left(std::size_t{kW} * kH * 4);
  for (std::size_t i = 0; i < left.size(); ++i) {
    left[i] = static_cast<std::uint8_t>(i % 4 == 3 ? 255 : byte(rng));
  }
  std::vector<std::uint8_t> right = left;
  std::uniform_int_distribution<std::size_t> pixel(0, std::size_t{kW} * kH - 1);
  for (int i = 0; i < 400; ++i) {
    const std::size_t p = pixel(rng);
    const std::size_t channel = p * 4 + static_cast<std::size_t>(byte(rng) % 3);
    right[channel] = static_cast<std::uint8_t>(byte(rng));
  }
  for (int i = 0; i < 40; ++i) {
    const std::size_t p = pixel(rng);
    left[p * 4 + 3] = right[p * 4 + 3] = 0;
    right[p * 4] = static_cast<std::uint8_t>(left[p * 4] ^ 0x80);
  }
  write_pam(dir.path() / "left.pam", kW, kH, left);
  write_pam(dir.path() / "right.pam", kW, kH, right);

  const char* formats[] = {"png", "bmp", "tif", "webp", "pam"};
  for (const char* ext : formats) {
    SCOPED_TRACE(ext);
    const fs::path l = dir.path() / fmt::format("left.{}", ext);
    const fs::path r = dir.path() / fmt::format("right.{}", ext);
    const std::string lossless = std::string(ext) == "webp" ? "-define webp:lossless=true" : "";
    for (const auto& [from, to] : {std::pair{"left.pam", l}, std::pair{"right.pam", r}}) {
      const CommandResult made = run(fmt::format("{} {} {} {}", tools.convert, quoted(dir.path() / from), lossless, quoted(to)));
      ASSERT_EQ(made.status, 0) << made.output;
    }
    const auto a = decode_file_limited(l.string(), 1'000'000);
    const auto b = decode_file_limited(r.string(), 1'000'000);
    ASSERT_TRUE(a.has_value() && b.has_value());
    for (const int t : {0, 1, 7, 64, 128, 200, 254, 255}) {
      // Midway between t and t + 1 in ImageMagick's 16-bit quantum.
      const CommandResult ae = run(fmt::format("{} -metric AE -fuzz {} {} {} null:", tools.compare, t * 257 + 128,
                                     quoted(l), quoted(r)));
      ASSERT_TRUE(ae.status == 0 || WEXITSTATUS(ae.status) == 1) << ae.output;
      const auto theirs = static_cast<std::uint64_t>(std::llround(std::stod(ae.output)));
      const auto diff = compare(a->pixels, b->pixels, static_cast<std::uint8_t>(t));
      ASSERT_TRUE(diff.has_value());
      EXPECT_EQ(diff->different, theirs) << "tolerance " << t;
      EXPECT_EQ(diff->leftOnly + diff->rightOnly, 0u);
    }
  }
}

}  // namespace
}  // namespace tarvel_core::image
