#include <cstring>
#include <fstream>
#include <limits>
#include <new>
#include <optional>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <zlib.h>

#include "engine/image/image.h"
#include "engine/image/tests/test_support.h"
#include "engine/read_whole.h"
#include "engine/tests/peak_memory.h"

namespace tarvel_core::image {
namespace {

using namespace testing;
using namespace std::string_view_literals;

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
      // The PNM family by the member each file is.
      {"a-raw.ppm", "ppm", kA, 0, 1},
      {"a-plain.ppm", "ppm", kA, 0, 1},
      {"g-raw.pgm", "pgm", grey_picture(), 0, 1},
      {"g-16.pgm", "pgm", grey_picture(), 0, 1},
      {"w-raw.pbm", "pbm", bw_picture(), 0, 1},
      {"w-plain.pbm", "pbm", bw_picture(), 0, 1},
      {"b.pam", "pam", b, 0, 1},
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
      {"b.pam", "x.tga", "pam"},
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

// A file cut short is damaged, in every format, wherever it ends; an empty
// file named like one is no image at all.
TEST(ImageDecode, CutFilesAreDamaged) {
  for (const auto& c : fixture_cases()) {
    const auto bytes = read_file(data_dir() / c.file);
    for (const std::size_t keep : {std::size_t{0}, bytes.size() / 3, bytes.size() / 2}) {
      SCOPED_TRACE(fmt::format("{} cut to {} of {} bytes", c.file, keep, bytes.size()));
      const std::vector<std::uint8_t> cut(bytes.begin(), bytes.begin() + static_cast<long>(keep));
      const auto img = decode_bytes_limited(cut, c.file, kNoLimit);
      ASSERT_FALSE(img.has_value());
      EXPECT_EQ(img.error(),
                keep == 0 ? EngineError::not_image(c.file) : EngineError::damaged_image(c.file));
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
// dimensions and no pixels. 8-bit RGBA unless told otherwise.
std::vector<std::uint8_t> png_header(std::uint32_t w, std::uint32_t h, std::uint8_t depth = 8,
                                     std::uint8_t type = 6) {
  auto b = bytes_of("\x89PNG\r\n\x1a\n");
  put_be32(b, 13);
  const std::size_t type_at = b.size();
  for (char c : std::string_view("IHDR")) b.push_back(static_cast<std::uint8_t>(c));
  put_be32(b, w);
  put_be32(b, h);
  b.insert(b.end(), {depth, type, 0, 0, 0});
  put_be32(b, static_cast<std::uint32_t>(crc32(0, b.data() + type_at, 17)));
  put_be32(b, 1000);
  for (char c : std::string_view("IDAT")) b.push_back(static_cast<std::uint8_t>(c));
  return b;
}

std::vector<std::uint8_t> bmp_header(std::uint32_t w, std::uint32_t h, std::uint16_t bpp = 24) {
  auto b = bytes_of("BM");
  put_le32(b, 0);
  put_le32(b, 0);
  put_le32(b, 54);
  put_le32(b, 40);
  put_le32(b, w);
  put_le32(b, h);
  put_le16(b, 1);
  put_le16(b, bpp);
  for (int i = 0; i < 6; ++i) put_le32(b, 0);
  return b;
}

// True colour with 8 alpha bits, or with `grey` 8-bit grey.
std::vector<std::uint8_t> tga_header(std::uint32_t w, std::uint32_t h, bool grey = false) {
  std::vector<std::uint8_t> b = {0, 0, static_cast<std::uint8_t>(grey ? 3 : 2), 0, 0, 0, 0, 0, 0, 0, 0, 0};
  put_le16(b, w);
  put_le16(b, h);
  b.insert(b.end(), {static_cast<std::uint8_t>(grey ? 8 : 32), static_cast<std::uint8_t>(grey ? 0 : 8)});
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
std::vector<std::uint8_t> jpeg_with_size(std::uint16_t w, std::uint16_t h,
                                         const char* file = "a8.jpg") {
  auto b = read_file(data_dir() / file);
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
  ADD_FAILURE() << "no scan header in " << file;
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
std::vector<std::uint8_t> webp_with_size(std::uint32_t w, std::uint32_t h,
                                         const char* file = "b-lossless.webp") {
  auto b = read_file(data_dir() / file);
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
  // pixels get past the allowance and are found cut short instead.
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
    const auto big = decode_bytes_limited(c.big, c.name, kNoLimit);
    ASSERT_FALSE(big.has_value());
    EXPECT_EQ(big.error(), EngineError::not_image(c.name));
    const auto small = decode_bytes_limited(c.small, c.name, kNoLimit);
    ASSERT_FALSE(small.has_value());
    EXPECT_EQ(small.error(), EngineError::damaged_image(c.name));
  }
}

// ---- Memory: refused from the header, before any pixel buffer ------------

// A one-strip TIFF of `bits`-bit grey whose strip is missing.
std::vector<std::uint8_t> tiff_header(std::uint32_t w, std::uint32_t h, std::uint16_t bits) {
  auto b = bytes_of(std::string_view("II*\0", 4));
  put_le32(b, 8);
  struct Entry {
    std::uint16_t tag, type;
    std::uint32_t value;
  };
  constexpr std::uint16_t kShort = 3, kLong = 4;
  const std::uint32_t strip = static_cast<std::uint32_t>((std::uint64_t{w} * bits + 7) / 8 * h);
  const Entry entries[] = {
      {256, kLong, w},      {257, kLong, h},     {258, kShort, bits}, {259, kShort, 1},
      {262, kShort, 1},     {273, kLong, 200},   {277, kShort, 1},    {278, kLong, h},
      {279, kLong, strip},
  };
  put_le16(b, std::size(entries));
  for (const Entry& e : entries) {
    put_le16(b, e.tag);
    put_le16(b, e.type);
    put_le32(b, 1);
    put_le32(b, e.value);  // a SHORT sits in the low half, little-endian
  }
  put_le32(b, 0);
  return b;
}

// An icon directory of one 256 × 256 entry holding `png`.
std::vector<std::uint8_t> ico_holding(const std::vector<std::uint8_t>& png) {
  std::vector<std::uint8_t> b = {0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 1, 0, 32, 0};
  put_le32(b, static_cast<std::uint32_t>(png.size()));
  put_le32(b, 22);
  b.insert(b.end(), png.begin(), png.end());
  return b;
}

std::uint64_t status_kib(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with(key)) return std::stoull(line.substr(std::strlen(key)));
  }
  return 0;
}

// What one decode did in a child process whose address space could grow by
// at most 1 GiB beyond what it had: the result, and how far the address
// space grew at its peak. An allocation the limit refuses ends the child at
// once (or, under AddressSanitizer, its out-of-memory report does), so a
// decoder that asks for a buffer of gigabytes is seen even though it cannot
// get it; one that asks for less shows in the growth.
struct Contained {
  int exit_code = -1;
  bool ok = false;
  ErrorCase kind = ErrorCase::Io;
  std::uint64_t size = 0;
  std::uint64_t limit = 0;
  std::uint64_t growth = 0;
};

constexpr int kRefusedAllocation = 42;

Contained decode_contained(const std::vector<std::uint8_t>& bytes, const std::string& name,
                           std::uint64_t max_pixels) {
  int fds[2];
  if (::pipe(fds) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    // A fresh child's peak is its current size.
    const std::uint64_t start = status_kib("VmPeak:") * 1024;
    const rlimit cap{start + (1ull << 30), start + (1ull << 30)};
    ::setrlimit(RLIMIT_AS, &cap);
    std::set_new_handler([] { ::_exit(kRefusedAllocation); });
    const auto img = decode_bytes_limited(bytes, name, max_pixels);
    Contained c;
    c.exit_code = 0;
    c.ok = img.has_value();
    if (!img) {
      c.kind = img.error().kind;
      c.size = img.error().size;
      c.limit = img.error().limit;
    }
    c.growth = status_kib("VmPeak:") * 1024 - start;
    const ssize_t n = ::write(fds[1], &c, sizeof c);
    ::_exit(n == sizeof c ? 0 : 1);
  }
  ::close(fds[1]);
  Contained c;
  const ssize_t n = ::read(fds[0], &c, sizeof c);
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  c.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  if (n != sizeof c && c.exit_code == 0) c.exit_code = -1;
  return c;
}

TEST(ImageDecode, EveryFormatIsRefusedFromItsHeaderBeforeAnyPixelBuffer) {
  // Each header declares a picture whose pixels in the file's own layout
  // fit the allowance (one bit or one byte a pixel) but whose RGBA output,
  // four bytes a pixel, does not, and holds no pixels at all. Without a
  // pixel limit the allowance refuses it; with the canvas limit as pixel
  // limit, as the image report decodes, that limit does. Either way within
  // a few megabytes: the 30,000² one-bit PNG used to take 3.5 GB first.
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    std::uint64_t pixels;
  };
  const Case cases[] = {
      {"bits.png", png_header(30000, 30000, 1, 0), 900'000'000},
      {"bits-60k.png", png_header(60000, 60000, 1, 0), 3'600'000'000},
      {"grey.png", png_header(20000, 20000, 8, 0), 400'000'000},
      {"bits.bmp", bmp_header(60000, 60000, 1), 3'600'000'000},
      {"grey.tga", tga_header(20000, 20000, true), 400'000'000},
      {"screen.gif", gif_header(20000, 20000), 400'000'000},
      {"grey.jpg", jpeg_with_size(20000, 20000, "g-grey.jpg"), 400'000'000},
      {"bits.tif", tiff_header(60000, 60000, 1), 3'600'000'000},
      {"grey.pgm", bytes_of("P2\n20000 20000\n255\n"), 400'000'000},
      {"opaque.webp", webp_with_size(16383, 10000, "a8-lossy.webp"), 163'830'000},
      {"bits.ico", ico_holding(png_header(30000, 30000, 1, 0)), 900'000'000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Contained unlimited = decode_contained(c.bytes, c.name, kNoLimit);
    EXPECT_EQ(unlimited.exit_code, 0) << (unlimited.exit_code == kRefusedAllocation
                                              ? "asked for more than 1 GiB"
                                              : "the child failed");
    if (unlimited.exit_code != 0) continue;
    EXPECT_FALSE(unlimited.ok);
    EXPECT_EQ(unlimited.kind, ErrorCase::NotImage);
    EXPECT_LT(unlimited.growth, 64u << 20);

    const Contained limited = decode_contained(c.bytes, c.name, kMaxCanvasPixels);
    EXPECT_EQ(limited.exit_code, 0);
    EXPECT_FALSE(limited.ok);
    EXPECT_EQ(limited.kind, ErrorCase::TooLarge);
    EXPECT_EQ(limited.size, c.pixels);
    EXPECT_EQ(limited.limit, kMaxCanvasPixels);
    EXPECT_LT(limited.growth, 64u << 20);
  }
}

TEST(ImageDecode, EveryDecoderDeclaresTheSizeOfAnImageTooLargeToDecode) {
  // Far past any pixel limit, and none of the pixels in the file: the size
  // comes from the header, as the decode reads it before refusing.
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    ImageSize size;
  };
  const Case cases[] = {
      {"h.png", png_header(100000, 100000), {100000, 100000}},
      // Beyond libpng's default limit of a million each way.
      {"widest.png", png_header(2147483647, 2147483647), {2147483647, 2147483647}},
      {"h.bmp", bmp_header(200000, 200000), {200000, 200000}},
      {"h.tga", tga_header(60000, 50000), {60000, 50000}},
      {"h.gif", gif_header(60000, 50000), {60000, 50000}},
      {"h.jpg", jpeg_with_size(60000, 50000), {60000, 50000}},
      {"h.tif", tiff_with_size(300000, 200000), {300000, 200000}},
      {"h.ppm", pnm_header(300000, 200000), {300000, 200000}},
      {"h.webp", webp_with_size(16000, 15000), {16000, 15000}},
      {"h.ico", ico_holding(png_header(100000, 90000)), {100000, 90000}},
  };
  constexpr std::uint64_t kLimit = 50'000'000;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(declared_size(c.bytes, c.name), c.size);
    const auto img = decode_bytes_limited(c.bytes, c.name, kLimit);
    ASSERT_FALSE(img.has_value());
    EXPECT_EQ(img.error(),
              EngineError::too_large(std::uint64_t{c.size.width} * c.size.height, kLimit));
  }
  // A small image declares its size too; what is no image declares none.
  EXPECT_EQ(declared_size(read_file(data_dir() / "a-rgb.png"), "a.png"), (ImageSize{4, 3}));
  EXPECT_EQ(declared_size(bytes_of("this is text"), "fake.png"), std::nullopt);
  EXPECT_EQ(declared_size(bytes_of("qoif"), "a.qoi"), std::nullopt);
  auto cut = png_header(100, 100);
  cut.resize(20);
  EXPECT_EQ(declared_size(cut, "cut.png"), std::nullopt);
}

TEST(ImageDecode, TheRgbaOutputCountsInsideTheAllowance) {
  // 11,586² pixels of RGBA are just over the allowance, whatever the file's
  // own layout: refused before the output exists. 10,000² (400 MB) fit, so
  // the output is made and the missing data fails the decode after it;
  // except that a GIF's records are all read before any pixel, so one
  // without its data is found damaged before its output is made.
  struct Case {
    const char* name;
    std::vector<std::uint8_t> over;
    std::vector<std::uint8_t> under;
    bool made = true;
  };
  const Case cases[] = {
      {"h.png", png_header(11586, 11586, 1, 0), png_header(10000, 10000, 1, 0)},
      {"h.gif", gif_header(11586, 11586), gif_header(10000, 10000), false},
      {"h.jpg", jpeg_with_size(11586, 11586, "g-grey.jpg"),
       jpeg_with_size(10000, 10000, "g-grey.jpg")},
      {"h.pgm", bytes_of("P2\n11586 11586\n255\n"), bytes_of("P2\n10000 10000\n255\n")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Contained over = decode_contained(c.over, c.name, kNoLimit);
    ASSERT_EQ(over.exit_code, 0);
    EXPECT_EQ(over.kind, ErrorCase::NotImage);
    EXPECT_LT(over.growth, 64u << 20) << "refused only after allocating";
    const Contained under = decode_contained(c.under, c.name, kNoLimit);
    ASSERT_EQ(under.exit_code, 0);
    EXPECT_EQ(under.kind, ErrorCase::NotImage);
    if (c.made) {
      EXPECT_GE(under.growth, 400'000'000u) << "the output was never made";
    } else {
      EXPECT_LT(under.growth, 64u << 20) << "made for a damaged file";
    }
  }
}

// A PNG chunk of `type` holding `data`, whose length field says `declared`.
void put_png_chunk(std::vector<std::uint8_t>& b, std::string_view type,
                   const std::vector<std::uint8_t>& data, std::uint32_t declared) {
  put_be32(b, declared);
  const std::size_t from = b.size();
  b.insert(b.end(), type.begin(), type.end());
  b.insert(b.end(), data.begin(), data.end());
  put_be32(b, static_cast<std::uint32_t>(crc32(0, b.data() + from, static_cast<uInt>(b.size() - from))));
}
void put_png_chunk(std::vector<std::uint8_t>& b, std::string_view type,
                   const std::vector<std::uint8_t>& data) {
  put_png_chunk(b, type, data, static_cast<std::uint32_t>(data.size()));
}

TEST(ImageDecode, PngChunksDeclaringHugeLengthsCostNothing) {
  // 60-odd bytes: a header and one chunk that claims 256 MiB and holds 21.
  // libpng used to allocate and clear the claimed length before finding
  // the file short.
  for (const char* type : {"tEXt", "zTXt", "iTXt", "iCCP", "eXIf", "sPLT", "pCAL", "sCAL", "hIST",
                           "prVt"}) {
    SCOPED_TRACE(type);
    auto b = png_header(16, 16);
    b.resize(33);  // signature and header chunk only
    put_png_chunk(b, type, bytes_of("Comment\0abcdefghijklm"sv), 1u << 28);
    const Contained c = decode_contained(b, "chunk.png", kNoLimit);
    ASSERT_EQ(c.exit_code, 0);
    EXPECT_EQ(c.kind, ErrorCase::NotImage);
    EXPECT_LT(c.growth, 16u << 20);
  }
}

TEST(ImageDecode, LargePngMetadataIsSkippedNotFatal) {
  // Text over libpng's own chunk limit, a private chunk of 40 MB, a
  // compressed text and a profile that are not even valid: the picture is
  // still read, and is the same as without them.
  const auto plain = read_file(data_dir() / "a-rgb.png");
  std::vector<std::uint8_t> b(plain.begin(), plain.begin() + 33);
  std::vector<std::uint8_t> text = bytes_of("Comment");
  text.push_back(0);
  text.resize(12u << 20, 'x');
  put_png_chunk(b, "tEXt", text);
  put_png_chunk(b, "prVt", std::vector<std::uint8_t>(40u << 20, 7));
  put_png_chunk(b, "zTXt", bytes_of("Comment\0\0not deflate at all"sv));
  put_png_chunk(b, "iCCP", bytes_of("icc\0\0garbage"sv));
  b.insert(b.end(), plain.begin() + 33, plain.end());

  const auto want = decode_bytes_limited(plain, "plain.png", kNoLimit);
  const auto got = decode_bytes_limited(b, "metadata.png", kNoLimit);
  ASSERT_TRUE(want.has_value());
  ASSERT_TRUE(got.has_value()) << got.error().to_string();
  EXPECT_EQ(got->pixels.rgba, want->pixels.rgba);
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

// An input without end is read in chunks into memory that grows with what
// arrives: at its peak the cap, one chunk and the first guess, plus the
// eighth a sanitizer keeps as its shadow.
TEST(ImageReadAll, AnEndlessInputTakesNoMoreMemoryThanTheCap) {
  constexpr std::uint64_t kAllowed =
      kReadLimit + kReadLimit / 8 + kWholeReadChunk + (std::uint64_t{2} << 20);
  std::optional<Result<std::vector<std::uint8_t>>> bytes;
  const auto growth = tarvel_core::testing::peak_growth([&] { bytes = read_all("/dev/zero"); });
  ASSERT_TRUE(growth) << "the peak of resident memory cannot be reset";
  ASSERT_TRUE(bytes && !bytes->has_value());
  EXPECT_EQ(bytes->error(), EngineError::too_large(kReadLimit + 1, kReadLimit));
  EXPECT_LE(*growth, kAllowed) << *growth / (1 << 20) << " MiB";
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
