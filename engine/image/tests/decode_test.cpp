#include <cstring>
#include <limits>

#include <fcntl.h>
#include <unistd.h>

#include <zlib.h>

#include "engine/image/image.h"
#include "engine/image/tests/test_support.h"

namespace tarvel_core::image {
namespace {

using namespace testing;

constexpr std::uint64_t kNoLimit = std::numeric_limits<std::uint64_t>::max();

Picture with_black_transparent(Picture p) {
  for (auto& px : p) {
    if (px == Rgba{0, 0, 0, 255}) px = {0, 0, 0, 0};
  }
  return p;
}

struct FixtureCase {
  const char* file;
  const char* format;
  Picture expected;
  int tolerance;  // per channel, for the lossy formats
  // Lossy files hold each source pixel as an 8 × 8 block; only the block
  // centres are checked.
  int block;
};

std::vector<FixtureCase> fixture_cases() {
  const Picture b = premultiplied(kB);
  return {
      {"a-rgb.png", "png", kA, 0, 1},
      {"a-palette.png", "png", kA, 0, 1},
      {"a-16.png", "png", kA, 0, 1},
      {"g-grey.png", "png", grey_picture(), 0, 1},
      {"b-rgba.png", "png", b, 0, 1},
      {"b-interlaced.png", "png", b, 0, 1},
      {"a8.jpg", "jpg", kA, 4, 8},
      {"a8-cmyk.jpg", "jpg", kA, 8, 8},
      {"g-grey.jpg", "jpg", grey_picture(), 6, 1},
      {"a-transparent.gif", "gif", with_black_transparent(kA), 0, 1},
      {"b-lossless.webp", "webp", b, 0, 1},
      {"a8-lossy.webp", "webp", kA, 12, 8},
      {"b-rgba.tif", "tiff", b, 0, 1},
      {"b-lzw.tif", "tiff", b, 0, 1},
      {"a-16.tif", "tiff", kA, 0, 1},
      {"b-float.tif", "tiff", b, 0, 1},
      {"a-24.bmp", "bmp", kA, 0, 1},
      {"a-palette.bmp", "bmp", kA, 0, 1},
      {"b-32.bmp", "bmp", b, 0, 1},
      {"b.ico", "ico", b, 0, 1},
      {"a-raw.ppm", "pbm", kA, 0, 1},
      {"a-plain.ppm", "pbm", kA, 0, 1},
      {"g-raw.pgm", "pbm", grey_picture(), 0, 1},
      {"g-16.pgm", "pbm", grey_picture(), 0, 1},
      {"w-raw.pbm", "pbm", bw_picture(), 0, 1},
      {"w-plain.pbm", "pbm", bw_picture(), 0, 1},
      {"b.pam", "pbm", b, 0, 1},
  };
}

void expect_picture(const DecodedImage& img, const FixtureCase& c) {
  ASSERT_EQ(img.pixels.width, 4u * c.block);
  ASSERT_EQ(img.pixels.height, 3u * c.block);
  ASSERT_EQ(img.pixels.rgba.size(), std::size_t{img.pixels.width} * img.pixels.height * 4);
  const Picture got = to_picture(img.pixels);
  for (std::size_t i = 0; i < c.expected.size(); ++i) {
    const std::size_t x = (i % 4) * c.block + c.block / 2;
    const std::size_t y = (i / 4) * c.block + c.block / 2;
    const Rgba& px = got[y * img.pixels.width + x];
    for (int ch = 0; ch < 4; ++ch) {
      EXPECT_LE(std::abs(px[ch] - c.expected[i][ch]), c.tolerance)
          << "pixel " << i << ": got " << show(px) << ", want " << show(c.expected[i]);
    }
  }
}

TEST(ImageDecode, EveryFixtureGivesItsPixelsAndFormatName) {
  for (const auto& c : fixture_cases()) {
    SCOPED_TRACE(c.file);
    const auto img = decode_file_limited((data_dir() / c.file).string(), kNoLimit);
    ASSERT_TRUE(img.has_value()) << img.error().to_string();
    EXPECT_EQ(img->format, c.format);
    expect_picture(*img, c);
  }
}

TEST(ImageDecode, SignatureWinsOverExtension) {
  // A PNG named .jpg, a JPEG named .png and a BMP without extension.
  struct Case {
    const char* file;
    const char* name;
    const char* format;
  };
  const Case cases[] = {
      {"a-rgb.png", "photo.jpg", "png"},
      {"a8.jpg", "picture.PNG", "jpg"},
      {"a-24.bmp", "noextension", "bmp"},
      {"b.pam", "x.tga", "pbm"},
  };
  for (const auto& c : cases) {
    const auto bytes = read_file(data_dir() / c.file);
    const auto img = decode_bytes_limited(bytes, c.name, kNoLimit);
    ASSERT_TRUE(img.has_value()) << c.name;
    EXPECT_EQ(img->format, c.format) << c.name;
  }
}

TEST(ImageDecode, SemiTransparentPixelIsPremultipliedByTheExactFormula) {
  // (200, 100, 50, 128) is the second pixel of B.
  const auto img = decode_file_limited((data_dir() / "b-rgba.png").string(), kNoLimit);
  ASSERT_TRUE(img.has_value());
  const Picture got = to_picture(img->pixels);
  EXPECT_EQ(got[1], (Rgba{100, 50, 25, 128}));
  EXPECT_EQ(got[2], (Rgba{0, 0, 0, 0}));  // alpha 0 clears the colour
  EXPECT_EQ(got[0], (Rgba{255, 0, 0, 255}));
}

TEST(ImageDecode, PixelLimitIsInclusiveAndCheckedPerFormat) {
  // 12 pixels each.
  const char* files[] = {"a-rgb.png", "g-grey.jpg",  "a-transparent.gif", "b-lossless.webp",
                         "b-rgba.tif", "a-24.bmp",   "b.ico",
                         "a-raw.ppm",  "w-plain.pbm", "b.pam"};
  for (const char* f : files) {
    SCOPED_TRACE(f);
    const std::string path = (data_dir() / f).string();
    EXPECT_TRUE(decode_file_limited(path, 12).has_value());
    const auto over = decode_file_limited(path, 11);
    ASSERT_FALSE(over.has_value());
    EXPECT_EQ(over.error(), EngineError::too_large(12, 11));
    const auto zero = decode_file_limited(path, 0);
    ASSERT_FALSE(zero.has_value());
    EXPECT_EQ(zero.error(), EngineError::too_large(12, 0));
  }
}

TEST(ImageDecode, CutFilesAreNotImages) {
  for (const auto& c : fixture_cases()) {
    const auto bytes = read_file(data_dir() / c.file);
    for (const std::size_t keep : {std::size_t{0}, bytes.size() / 3, bytes.size() / 2}) {
      SCOPED_TRACE(fmt::format("{} cut to {} of {} bytes", c.file, keep, bytes.size()));
      const std::vector<std::uint8_t> cut(bytes.begin(), bytes.begin() + static_cast<long>(keep));
      const auto img = decode_bytes_limited(cut, c.file, kNoLimit);
      ASSERT_FALSE(img.has_value());
      EXPECT_EQ(img.error(), EngineError::not_image(c.file));
    }
  }
}

// ---- Headers that promise more than the file holds -------------------------

std::vector<std::uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

void put_be32(std::vector<std::uint8_t>& b, std::uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<std::uint8_t>(v >> s));
}
void put_le16(std::vector<std::uint8_t>& b, std::uint32_t v) {
  b.push_back(static_cast<std::uint8_t>(v));
  b.push_back(static_cast<std::uint8_t>(v >> 8));
}
void put_le32(std::vector<std::uint8_t>& b, std::uint32_t v) {
  put_le16(b, v & 0xFFFF);
  put_le16(b, v >> 16);
}

// A PNG signature, header chunk and the start of a data chunk: the
// dimensions and no pixels.
std::vector<std::uint8_t> png_header(std::uint32_t w, std::uint32_t h) {
  auto b = bytes_of("\x89PNG\r\n\x1a\n");
  put_be32(b, 13);
  const std::size_t type_at = b.size();
  for (char c : std::string_view("IHDR")) b.push_back(static_cast<std::uint8_t>(c));
  put_be32(b, w);
  put_be32(b, h);
  b.insert(b.end(), {8, 6, 0, 0, 0});  // 8-bit RGBA
  put_be32(b, static_cast<std::uint32_t>(crc32(0, b.data() + type_at, 17)));
  put_be32(b, 1000);
  for (char c : std::string_view("IDAT")) b.push_back(static_cast<std::uint8_t>(c));
  return b;
}

std::vector<std::uint8_t> bmp_header(std::uint32_t w, std::uint32_t h) {
  auto b = bytes_of("BM");
  put_le32(b, 0);
  put_le32(b, 0);
  put_le32(b, 54);
  put_le32(b, 40);
  put_le32(b, w);
  put_le32(b, h);
  put_le16(b, 1);
  put_le16(b, 24);
  for (int i = 0; i < 6; ++i) put_le32(b, 0);
  return b;
}

std::vector<std::uint8_t> tga_header(std::uint32_t w, std::uint32_t h) {
  std::vector<std::uint8_t> b = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  put_le16(b, w);
  put_le16(b, h);
  b.insert(b.end(), {32, 8});
  return b;
}

std::vector<std::uint8_t> gif_header(std::uint32_t w, std::uint32_t h) {
  auto b = bytes_of("GIF89a");
  put_le16(b, w);
  put_le16(b, h);
  b.insert(b.end(), {0x80, 0, 0});  // two-colour global palette
  b.insert(b.end(), {0, 0, 0, 255, 255, 255});
  b.push_back(0x2C);  // image descriptor
  put_le16(b, 0);
  put_le16(b, 0);
  put_le16(b, w);
  put_le16(b, h);
  b.insert(b.end(), {0, 2});  // no local palette; LZW code size, then nothing
  return b;
}

// A real JPEG with its frame dimensions rewritten, cut right after the
// scan header: every table and no coded data.
std::vector<std::uint8_t> jpeg_with_size(std::uint16_t w, std::uint16_t h) {
  auto b = read_file(data_dir() / "a8.jpg");
  std::size_t i = 2;
  while (i + 4 <= b.size() && b[i] == 0xFF) {
    const std::uint8_t marker = b[i + 1];
    const std::size_t length = (b[i + 2] << 8) | b[i + 3];
    if (marker == 0xC0 || marker == 0xC2) {
      b[i + 5] = static_cast<std::uint8_t>(h >> 8);
      b[i + 6] = static_cast<std::uint8_t>(h);
      b[i + 7] = static_cast<std::uint8_t>(w >> 8);
      b[i + 8] = static_cast<std::uint8_t>(w);
    }
    i += 2 + length;
    if (marker == 0xDA) {
      b.resize(i);
      return b;
    }
  }
  ADD_FAILURE() << "no scan header in a8.jpg";
  return b;
}

// The width and length entries of a real TIFF's first directory, rewritten.
std::vector<std::uint8_t> tiff_with_size(std::uint32_t w, std::uint32_t h) {
  auto b = read_file(data_dir() / "b-rgba.tif");
  const std::uint32_t ifd = b[4] | (b[5] << 8) | (b[6] << 16) | (b[7] << 24);
  const unsigned count = b[ifd] | (b[ifd + 1] << 8);
  for (unsigned i = 0; i < count; ++i) {
    std::uint8_t* e = b.data() + ifd + 2 + i * 12;
    const unsigned tag = e[0] | (e[1] << 8);
    if (tag != 256 && tag != 257) continue;
    const std::uint32_t v = tag == 256 ? w : h;
    e[2] = 4;  // LONG
    e[3] = 0;
    e[4] = 1;
    e[5] = e[6] = e[7] = 0;
    std::memcpy(e + 8, &v, 4);  // little-endian host, "II" file
  }
  return b;
}

// A real TIFF whose alpha is declared already multiplied in, without the
// colours having been multiplied.
std::vector<std::uint8_t> tiff_claiming_associated_alpha() {
  auto b = read_file(data_dir() / "b-rgba.tif");
  const std::uint32_t ifd = b[4] | (b[5] << 8) | (b[6] << 16) | (b[7] << 24);
  const unsigned count = b[ifd] | (b[ifd + 1] << 8);
  for (unsigned i = 0; i < count; ++i) {
    std::uint8_t* e = b.data() + ifd + 2 + i * 12;
    if ((e[0] | (e[1] << 8)) == 338) e[8] = 1;  // ExtraSamples: associated alpha
  }
  return b;
}

std::vector<std::uint8_t> pnm_header(std::uint32_t w, std::uint32_t h) {
  return bytes_of(fmt::format("P6\n{} {}\n255\n", w, h));
}

// The 14-bit width and height of a lossless WebP header, rewritten.
std::vector<std::uint8_t> webp_with_size(std::uint32_t w, std::uint32_t h) {
  auto b = read_file(data_dir() / "b-lossless.webp");
  // RIFF header (12), "VP8L" and size (8), signature byte 0x2F, then the bits.
  EXPECT_EQ(std::string(b.begin() + 12, b.begin() + 16), "VP8L");
  std::uint32_t bits = b[21] | (b[22] << 8) | (b[23] << 16) | (static_cast<std::uint32_t>(b[24]) << 24);
  bits = (bits & 0xF0000000u) | ((h - 1) << 14) | (w - 1);
  for (int i = 0; i < 4; ++i) b[21 + i] = static_cast<std::uint8_t>(bits >> (8 * i));
  return b;
}

TEST(ImageDecode, StoredPremultipliedColoursNeverExceedTheirAlpha) {
  // B's (200, 100, 50, 128) read as if already multiplied: the colour
  // channels above 128 are cut to it.
  const auto img = decode_bytes_limited(tiff_claiming_associated_alpha(), "assoc.tif", kNoLimit);
  ASSERT_TRUE(img.has_value());
  const Picture got = to_picture(img->pixels);
  EXPECT_EQ(got[1], (Rgba{128, 100, 50, 128}));
  EXPECT_EQ(got[2], (Rgba{0, 0, 0, 0}));
  EXPECT_EQ(got[0], (Rgba{255, 0, 0, 255}));
}

TEST(ImageDecode, PixelLimitComesFromTheHeaderBeforeAnyPixel) {
  // Each file declares 16,000 × 16,000 pixels and holds none of them: a
  // TooLarge answer shows the limit was checked before decoding began.
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
  };
  const Case cases[] = {
      {"h.png", png_header(16000, 16000)}, {"h.bmp", bmp_header(16000, 16000)},
      {"h.tga", tga_header(16000, 16000)}, {"h.gif", gif_header(16000, 16000)},
      {"h.jpg", jpeg_with_size(16000, 16000)}, {"h.tif", tiff_with_size(16000, 16000)},
      {"h.ppm", pnm_header(16000, 16000)}, {"h.webp", webp_with_size(16000, 16000)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto img = decode_bytes_limited(c.bytes, c.name, 1'000'000);
    ASSERT_FALSE(img.has_value());
    EXPECT_EQ(img.error(), EngineError::too_large(256'000'000, 1'000'000));
  }
}

TEST(ImageDecode, ImagesBeyondTheMemoryAllowanceAreRefusedWithoutDecoding) {
  // Without a pixel limit the allowance decides: 16,000 × 16,000 RGBA is
  // 1 GB in any layout with 32 bits a pixel. The same headers with fewer
  // pixels get past the allowance and fail on the missing data instead.
  struct Case {
    const char* name;
    std::vector<std::uint8_t> big;
    std::vector<std::uint8_t> small;
  };
  const Case cases[] = {
      {"h.png", png_header(16000, 16000), png_header(100, 100)},
      {"h.tga", tga_header(16000, 16000), tga_header(100, 100)},
      {"h.bmp", bmp_header(16000, 16000), bmp_header(100, 100)},
      {"h.tif", tiff_with_size(16000, 16000), tiff_with_size(100, 100)},
      {"h.webp", webp_with_size(16000, 16000), webp_with_size(100, 100)},
      {"h.pam", bytes_of("P7\nWIDTH 16000\nHEIGHT 16000\nDEPTH 4\nMAXVAL 255\nENDHDR\n"),
       bytes_of("P7\nWIDTH 100\nHEIGHT 100\nDEPTH 4\nMAXVAL 255\nENDHDR\n")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto* bytes : {&c.big, &c.small}) {
      const auto img = decode_bytes_limited(*bytes, c.name, kNoLimit);
      ASSERT_FALSE(img.has_value());
      EXPECT_EQ(img.error(), EngineError::not_image(c.name));
    }
  }
}

TEST(ImageDecode, RecognisedFormatsWithoutDecoderAreNotImages) {
  struct Case {
    const char* name;
    std::string bytes;
  };
  const Case cases[] = {
      {"a.bin", "qoif\0\0\0\4\0\0\0\3\4\0"},
      {"a.bin", "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 3 +X 4\n"},
      {"a.bin", std::string("\x76\x2f\x31\x01\2\0\0\0", 8)},
      {"a.bin", "DDS |\0\0\0"},
      {"a.bin", "farbfeld\0\0\0\4\0\0\0\3"},
      {"a.bin", std::string("\0\0\0\x1c" "ftypavif\0\0\0\0", 16)},
      {"picture.pcx", std::string("\x0a\x05\x01\x08", 4)},
      {"notes.txt", "just some text\n"},
      {"empty.png", ""},
  };
  for (const auto& c : cases) {
    const std::vector<std::uint8_t> bytes(c.bytes.begin(), c.bytes.end());
    const auto img = decode_bytes_limited(bytes, c.name, kNoLimit);
    ASSERT_FALSE(img.has_value()) << c.bytes;
    EXPECT_EQ(img.error(), EngineError::not_image(c.name)) << c.bytes;
  }
}

TEST(ImageDecode, UnreadableFilesAreIoErrors) {
  const auto missing = decode_file_limited("/nonexistent/folder/x.png", kNoLimit);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind, ErrorCase::Io);
  EXPECT_TRUE(missing.error().is_not_found());
  EXPECT_EQ(missing.error().path, "/nonexistent/folder/x.png");

  const auto folder = decode_file_limited(data_dir().string(), kNoLimit);
  ASSERT_FALSE(folder.has_value());
  EXPECT_EQ(folder.error().kind, ErrorCase::Io);
  EXPECT_EQ(folder.error().os_code, EISDIR);
}

TEST(ImageReadAll, RefusesFilesOverTheCapBeforeReading) {
  TempDir dir("read-cap");
  const auto path = dir.path() / "huge.png";
  // Sparse: takes no disk space, and nothing is read from it.
  const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(kReadLimit + 1)), 0);
  ::close(fd);
  const auto bytes = read_all(path.string());
  ASSERT_FALSE(bytes.has_value());
  EXPECT_EQ(bytes.error(), EngineError::too_large(kReadLimit + 1, kReadLimit));
  const auto img = decode_file_limited(path.string(), kNoLimit);
  ASSERT_FALSE(img.has_value());
  EXPECT_EQ(img.error().kind, ErrorCase::TooLarge);

  write_file(dir.path() / "small", {1, 2, 3});
  const auto small = read_all((dir.path() / "small").string());
  ASSERT_TRUE(small.has_value());
  EXPECT_EQ(*small, (std::vector<std::uint8_t>{1, 2, 3}));
}

}  // namespace
}  // namespace tarvel_core::image
