// The decoders written here (TGA, BMP, ICO, PNM), on files built byte by
// byte so each storage variant is exercised exactly.
#include <limits>

#include "engine/image/image.h"
#include "engine/image/tests/test_support.h"

namespace tarvel_core::image {
namespace {

using namespace testing;

constexpr std::uint64_t kNoLimit = std::numeric_limits<std::uint64_t>::max();

struct Builder {
  std::vector<std::uint8_t> b;
  Builder& u8(std::initializer_list<int> v) {
    for (int x : v) b.push_back(static_cast<std::uint8_t>(x));
    return *this;
  }
  Builder& le16(std::uint32_t v) { return u8({static_cast<int>(v & 0xFF), static_cast<int>((v >> 8) & 0xFF)}); }
  Builder& le32(std::uint32_t v) { return le16(v & 0xFFFF).le16(v >> 16); }
  Builder& text(std::string_view s) {
    b.insert(b.end(), s.begin(), s.end());
    return *this;
  }
  Builder& bytes(const std::vector<std::uint8_t>& v) {
    b.insert(b.end(), v.begin(), v.end());
    return *this;
  }
};

Picture decode_ok(const std::vector<std::uint8_t>& bytes, const char* name, const char* format,
                  std::uint32_t w, std::uint32_t h) {
  const auto img = decode_bytes_limited(bytes, name, kNoLimit);
  EXPECT_TRUE(img.has_value()) << name << ": " << (img ? "" : img.error().to_string());
  if (!img) return {};
  EXPECT_EQ(img->format, format);
  EXPECT_EQ(img->pixels.width, w);
  EXPECT_EQ(img->pixels.height, h);
  return to_picture(img->pixels);
}

void expect_pixels(const Picture& got, const Picture& want) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(got[i], want[i]) << "pixel " << i << ": got " << show(got[i]) << ", want " << show(want[i]);
  }
}

constexpr Rgba kRed{255, 0, 0, 255};
constexpr Rgba kGreen{0, 255, 0, 255};
constexpr Rgba kBlue{0, 0, 255, 255};
constexpr Rgba kWhite{255, 255, 255, 255};
constexpr Rgba kBlack{0, 0, 0, 255};
constexpr Rgba kClear{0, 0, 0, 0};

// ---- TGA ---------------------------------------------------------------------

Builder tga_header(int type, int depth, int descriptor, std::uint32_t w, std::uint32_t h,
                   int map_type = 0, int map_first = 0, int map_length = 0, int map_bits = 0) {
  Builder b;
  b.u8({0, map_type, type}).le16(static_cast<std::uint32_t>(map_first))
      .le16(static_cast<std::uint32_t>(map_length)).u8({map_bits});
  b.le16(0).le16(0).le16(w).le16(h).u8({depth, descriptor});
  return b;
}

void bgr(Builder& b, const Rgba& px) { b.u8({px[2], px[1], px[0]}); }
void bgra(Builder& b, const Rgba& px) { b.u8({px[2], px[1], px[0], px[3]}); }

TEST(ImageTga, StorageVariants) {
  // 24 bits, bottom-up: the last row is stored first.
  {
    Builder b = tga_header(2, 24, 0x00, 4, 3);
    for (int y = 2; y >= 0; --y) {
      for (int x = 0; x < 4; ++x) bgr(b, kA[static_cast<std::size_t>(y * 4 + x)]);
    }
    expect_pixels(decode_ok(b.b, "bottom-up.tga", "tga", 4, 3), kA);
  }
  // 32 bits, top-down, straight alpha.
  {
    Builder b = tga_header(2, 32, 0x28, 4, 3);
    for (const auto& px : kB) bgra(b, px);
    expect_pixels(decode_ok(b.b, "top-down.tga", "tga", 4, 3), premultiplied(kB));
  }
  // Top-down and right-to-left.
  {
    Builder b = tga_header(2, 24, 0x30, 2, 2);
    bgr(b, kRed), bgr(b, kGreen), bgr(b, kBlue), bgr(b, kWhite);
    expect_pixels(decode_ok(b.b, "mirror.tga", "tga", 2, 2), {kGreen, kRed, kWhite, kBlue});
  }
  // Grey, and grey with alpha.
  {
    Builder b = tga_header(3, 8, 0x20, 2, 1);
    b.u8({0, 200});
    expect_pixels(decode_ok(b.b, "grey.tga", "tga", 2, 1), {{0, 0, 0, 255}, {200, 200, 200, 255}});
    Builder a = tga_header(3, 16, 0x28, 2, 1);
    a.u8({200, 255, 200, 0});
    expect_pixels(decode_ok(a.b, "grey-alpha.tga", "tga", 2, 1), {{200, 200, 200, 255}, kClear});
  }
  // 16 bits 5-5-5: the top bit is alpha only with one declared alpha bit.
  {
    const std::uint32_t red = 0x7C00, blue_clear = 0x001F, mid = (16u << 10) | (8u << 5) | 4u;
    Builder with_alpha = tga_header(2, 16, 0x21, 3, 1);
    with_alpha.le16(red | 0x8000).le16(blue_clear).le16(mid | 0x8000);
    expect_pixels(decode_ok(with_alpha.b, "a.tga", "tga", 3, 1),
                  {kRed, kClear, {132, 66, 33, 255}});
    Builder opaque = tga_header(2, 16, 0x20, 3, 1);
    opaque.le16(red).le16(blue_clear).le16(mid);
    expect_pixels(decode_ok(opaque.b, "o.tga", "tga", 3, 1), {kRed, kBlue, {132, 66, 33, 255}});
  }
  // Colour-mapped: indices start at the map's first entry; others are black.
  {
    Builder b = tga_header(1, 8, 0x20, 4, 1, 1, 2, 2, 24);
    bgr(b, kGreen), bgr(b, kBlue);
    b.u8({2, 3, 0, 9});
    expect_pixels(decode_ok(b.b, "mapped.tga", "tga", 4, 1), {kGreen, kBlue, kBlack, kBlack});
  }
  // 32 bits without alpha bits and with every fourth byte 0: padding.
  {
    Builder b = tga_header(2, 32, 0x20, 2, 1);
    b.u8({0, 0, 255, 0, 255, 0, 0, 0});
    expect_pixels(decode_ok(b.b, "pad.tga", "tga", 2, 1), {kRed, kBlue});
  }
}

TEST(ImageTga, RunLengthPacketsMayCrossRows) {
  // Top-down 4 × 3: five reds (row 0 and the start of row 1), a run of two
  // greens, one literal blue, then a run of four whites.
  Builder b = tga_header(10, 24, 0x20, 4, 3);
  b.u8({0x84}), bgr(b, kRed);
  b.u8({0x81}), bgr(b, kGreen);
  b.u8({0x00}), bgr(b, kBlue);
  b.u8({0x83}), bgr(b, kWhite);
  expect_pixels(decode_ok(b.b, "rle.tga", "tga", 4, 3),
                {kRed, kRed, kRed, kRed, kRed, kGreen, kGreen, kBlue, kWhite, kWhite, kWhite, kWhite});

  // One packet short: the file was cut short.
  Builder cut = tga_header(10, 24, 0x20, 4, 3);
  cut.u8({0x84}), bgr(cut, kRed);
  const auto img = decode_bytes_limited(cut.b, "cut.tga", kNoLimit);
  ASSERT_FALSE(img.has_value());
  EXPECT_EQ(img.error(), EngineError::damaged_image("cut.tga"));
}

TEST(ImageTga, IsFoundByItsExtensionOnly) {
  Builder b = tga_header(2, 24, 0x20, 1, 1);
  bgr(b, kRed);
  EXPECT_TRUE(decode_bytes_limited(b.b, "pic.TGA", kNoLimit).has_value());
  const auto unnamed = decode_bytes_limited(b.b, "pic.dat", kNoLimit);
  ASSERT_FALSE(unnamed.has_value());
  EXPECT_EQ(unnamed.error(), EngineError::not_image("pic.dat"));
  // And a text file named .tga is refused by the decoder.
  const std::vector<std::uint8_t> text{'h', 'e', 'l', 'l', 'o', '\n'};
  EXPECT_FALSE(decode_bytes_limited(text, "notes.tga", kNoLimit).has_value());
}

TEST(ImageTga, FormerBugs) {
  // A true-colour picture that carries a colour map of 1-bit entries: the
  // map was converted as if it were used, reading three bytes an entry past
  // the end of the file (found by fuzzing). Now the map is skipped.
  const std::vector<std::uint8_t> fuzzed = {
      0x0a, 0x01, 0x0a, 0x06, 0x09, 0x09, 0x00, 0x01, 0x7e, 0x01, 0x00, 0xd8, 0x03,
      0x00, 0x01, 0x00, 0x10, 0x34, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
      0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x00, 0x00, 0xff, 0x01};
  const auto img = decode_bytes_limited(fuzzed, "fuzzed.tga", kNoLimit);
  ASSERT_FALSE(img.has_value());  // the map takes every byte: no pixels left
  EXPECT_EQ(img.error(), EngineError::damaged_image("fuzzed.tga"));

  Builder b = tga_header(2, 24, 0x20, 1, 1, 1, 0, 3, 1);
  b.u8({9, 9, 9});
  bgr(b, kBlue);
  expect_pixels(decode_ok(b.b, "unused-map.tga", "tga", 1, 1), {kBlue});
}

// ---- BMP ---------------------------------------------------------------------

// File header plus a 40-byte info header; `palette` entries as B, G, R, 0.
Builder bmp(std::int32_t w, std::int32_t h, int bpp, std::uint32_t compression,
            const std::vector<Rgba>& palette = {}, const std::vector<std::uint32_t>& masks = {}) {
  const std::uint32_t offset = 14 + 40 + static_cast<std::uint32_t>(masks.size() * 4 + palette.size() * 4);
  Builder b;
  b.text("BM").le32(0).le32(0).le32(offset);
  b.le32(40).le32(static_cast<std::uint32_t>(w)).le32(static_cast<std::uint32_t>(h)).le16(1)
      .le16(static_cast<std::uint32_t>(bpp)).le32(compression);
  b.le32(0).le32(2835).le32(2835).le32(static_cast<std::uint32_t>(palette.size())).le32(0);
  for (auto m : masks) b.le32(m);
  for (const auto& c : palette) b.u8({c[2], c[1], c[0], 0});
  return b;
}

TEST(ImageBmp, StorageVariants) {
  // 1 bit, bottom-up, rows padded to four bytes.
  {
    Builder b = bmp(10, 2, 1, 0, {kBlack, kWhite});
    b.u8({0b11110000, 0b11000000, 0, 0});  // bottom row: 4 white, 4 black, 2 white
    b.u8({0b00000000, 0b01000000, 0, 0});  // top row: black except x = 9
    Picture want(20, kBlack);
    want[9] = kWhite;
    for (int x : {0, 1, 2, 3, 8, 9}) want[10 + static_cast<std::size_t>(x)] = kWhite;
    expect_pixels(decode_ok(b.b, "1bit.bmp", "bmp", 10, 2), want);
  }
  // 24 bits, top-down (negative height).
  {
    Builder b = bmp(1, -2, 24, 0);
    b.u8({0, 0, 255, 0}).u8({255, 0, 0, 0});
    expect_pixels(decode_ok(b.b, "topdown.bmp", "bmp", 1, 2), {kRed, kBlue});
  }
  // 16 bits, default 5-5-5.
  {
    Builder b = bmp(2, 1, 16, 0);
    b.le16(0x7C00).le16(0x001F);
    expect_pixels(decode_ok(b.b, "555.bmp", "bmp", 2, 1), {kRed, kBlue});
  }
  // 16 bits with 5-6-5 bit fields after the header.
  {
    Builder b = bmp(2, 1, 16, 3, {}, {0xF800, 0x07E0, 0x001F});
    b.le16(0x07E0).le16((16u << 11) | (32u << 5) | 16u);
    expect_pixels(decode_ok(b.b, "565.bmp", "bmp", 2, 1), {kGreen, {132, 130, 132, 255}});
  }
  // Plain 32 bits: the fourth byte is padding, not alpha.
  {
    Builder b = bmp(2, 1, 32, 0);
    b.u8({0, 0, 255, 0}).u8({255, 0, 0, 7});
    expect_pixels(decode_ok(b.b, "32.bmp", "bmp", 2, 1), {kRed, kBlue});
  }
  // A core (OS/2) header: 16-bit sizes and three-byte palette entries.
  {
    Builder b;
    b.text("BM").le32(0).le32(0).le32(14 + 12 + 6);
    b.le32(12).le16(2).le16(1).le16(1).le16(1);
    b.u8({0, 0, 255, 255, 0, 0});  // red, blue
    b.u8({0b01000000, 0, 0, 0});
    expect_pixels(decode_ok(b.b, "core.bmp", "bmp", 2, 1), {kRed, kBlue});
  }
  // Rows cut short.
  {
    Builder b = bmp(4, 4, 24, 0);
    b.u8({1, 2, 3});
    EXPECT_FALSE(decode_bytes_limited(b.b, "short.bmp", kNoLimit).has_value());
  }
}

TEST(ImageBmp, RunLengthEncodings) {
  // 8-bit runs, bottom-up 5 × 3. The bottom row (stored first): a run of
  // three reds, end of line. The middle row: a literal of three indices
  // (padded to an even length), then a move one right and one up, which
  // skips the rest of the middle row and the top row's first four pixels;
  // skipped pixels stay transparent. Then one blue and the end.
  {
    Builder b = bmp(5, 3, 8, 1, {kRed, kGreen, kBlue, kWhite});
    b.u8({3, 0, 0, 0});                // three reds, end of line
    b.u8({0, 3, 1, 2, 3, 0});          // literal green, blue, white + pad
    b.u8({0, 2, 1, 1});                // move 1 right, 1 up
    b.u8({1, 2, 0, 1});                // one blue, end of bitmap
    const Picture got = decode_ok(b.b, "rle8.bmp", "bmp", 5, 3);
    // Rows listed top to bottom.
    expect_pixels(got, {kClear, kClear, kClear, kClear, kBlue,
                        kGreen, kBlue, kWhite, kClear, kClear,
                        kRed, kRed, kRed, kClear, kClear});
  }
  // 4-bit runs alternate the two nibbles; literals run nibble by nibble.
  {
    Builder b = bmp(7, 1, 4, 2, {kRed, kGreen, kBlue, kWhite});
    b.u8({3, 0x01});             // red, green, red
    b.u8({0, 3, 0x23, 0x10});    // literal blue, white, green (two bytes, no pad)
    b.u8({1, 0x30});             // one white
    b.u8({0, 1});
    expect_pixels(decode_ok(b.b, "rle4.bmp", "bmp", 7, 1),
                  {kRed, kGreen, kRed, kBlue, kWhite, kGreen, kWhite});
  }
  // A literal that runs past the data.
  {
    Builder b = bmp(5, 1, 8, 1, {kRed});
    b.u8({0, 5, 0, 0});
    EXPECT_FALSE(decode_bytes_limited(b.b, "cut-rle.bmp", kNoLimit).has_value());
  }
}

// ---- ICO ---------------------------------------------------------------------

// A bitmap block as icons hold it: info header with doubled height, pixels,
// then the 1-bit mask.
std::vector<std::uint8_t> icon_dib(std::uint32_t w, std::uint32_t h, int bpp,
                                   const std::vector<std::uint8_t>& pixels,
                                   const std::vector<std::uint8_t>& mask) {
  Builder b;
  b.le32(40).le32(w).le32(h * 2).le16(1).le16(static_cast<std::uint32_t>(bpp)).le32(0);
  b.le32(0).le32(0).le32(0).le32(0).le32(0);
  b.bytes(pixels).bytes(mask);
  return b.b;
}

std::vector<std::uint8_t> ico(const std::vector<std::pair<int, std::vector<std::uint8_t>>>& entries) {
  Builder b;
  b.le16(0).le16(1).le16(static_cast<std::uint32_t>(entries.size()));
  std::uint32_t offset = 6 + 16 * static_cast<std::uint32_t>(entries.size());
  for (const auto& [size, data] : entries) {
    b.u8({size, size, 0, 0}).le16(1).le16(32).le32(static_cast<std::uint32_t>(data.size())).le32(offset);
    offset += static_cast<std::uint32_t>(data.size());
  }
  for (const auto& e : entries) b.bytes(e.second);
  return b.b;
}

TEST(ImageIco, MaskTransparencyAndEmbeddedPng) {
  // 2 × 2, 24 bits: bottom row red, blue; top row green, white. The mask
  // (bottom row first) clears the bottom-right pixel.
  const std::vector<std::uint8_t> pixels = {0, 0, 255, 255, 0, 0, 0, 0,   // bottom + pad
                                            0, 255, 0, 255, 255, 255, 0, 0};
  const std::vector<std::uint8_t> mask = {0b01000000, 0, 0, 0, 0, 0, 0, 0};
  expect_pixels(decode_ok(ico({{2, icon_dib(2, 2, 24, pixels, mask)}}), "m.ico", "ico", 2, 2),
                {kGreen, kWhite, kRed, kClear});

  // 32 bits whose alpha bytes are all 0: an old icon that relies on its mask.
  const std::vector<std::uint8_t> px32 = {0, 0, 255, 0, 255, 0, 0, 0};
  expect_pixels(decode_ok(ico({{2, icon_dib(2, 1, 32, px32, {0b10000000, 0, 0, 0})}}), "o.ico",
                          "ico", 2, 1),
                {kClear, kBlue});

  // The largest entry wins; a PNG inside is decoded as PNG, named ico.
  const auto png = read_file(data_dir() / "a-rgb.png");
  const auto small = icon_dib(1, 1, 24, {0, 0, 255, 0}, {0, 0, 0, 0});
  expect_pixels(decode_ok(ico({{1, small}, {4, png}}), "two.ico", "ico", 4, 3), kA);

  // An entry that points past the file's end is skipped; none left: refused.
  auto broken = ico({{1, small}});
  broken.pop_back();
  broken.pop_back();
  EXPECT_FALSE(decode_bytes_limited(broken, "broken.ico", kNoLimit).has_value());
}

// ---- PNM ---------------------------------------------------------------------

std::vector<std::uint8_t> text_bytes(std::string_view s) { return {s.begin(), s.end()}; }

TEST(ImagePnm, HeadersSamplesAndScaling) {
  // Comments anywhere in the header; 500 of 1,000 scales to 128.
  expect_pixels(decode_ok(text_bytes("P2 # grey\n2 1 # size\n# max follows\n1000\n500 1000\n"),
                          "c.pgm", "pgm", 2, 1),
                {{128, 128, 128, 255}, kWhite});
  // Samples above the maximum are clamped.
  expect_pixels(decode_ok(text_bytes("P3\n1 1\n15\n20 15 0\n"), "clamp.ppm", "ppm", 1, 1),
                {{255, 255, 0, 255}});
  // Text bitmaps need no separators between digits; 1 is black.
  expect_pixels(decode_ok(text_bytes("P1\n3 1\n101"), "bits.pbm", "pbm", 3, 1),
                {kBlack, kWhite, kBlack});
  // Raw 16-bit samples, most significant byte first.
  {
    Builder b;
    b.text("P5\n2 1\n65535\n").u8({0xFF, 0xFF, 0x80, 0x80});
    expect_pixels(decode_ok(b.b, "16.pgm", "pgm", 2, 1), {kWhite, {128, 128, 128, 255}});
  }
  // Raw bitmaps pad each row to a byte.
  {
    Builder b;
    b.text("P4\n10 2\n").u8({0xFF, 0xC0, 0x00, 0x40});
    Picture want(20, kWhite);
    for (int x = 0; x < 10; ++x) want[static_cast<std::size_t>(x)] = kBlack;
    want[19] = kBlack;
    expect_pixels(decode_ok(b.b, "p4.pbm", "pbm", 10, 2), want);
  }
  // PAM grey with alpha at 16 bits: (0x8080, 0x8080) premultiplies to 64.
  {
    Builder b;
    b.text("P7\n# pam\nWIDTH 2\nHEIGHT 1\nDEPTH 2\nMAXVAL 65535\nTUPLTYPE GRAYSCALE_ALPHA\nENDHDR\n");
    b.u8({0x80, 0x80, 0x80, 0x80, 0xFF, 0xFF, 0x00, 0x00});
    expect_pixels(decode_ok(b.b, "ga.pam", "pam", 2, 1), {{64, 64, 64, 128}, kClear});
  }
}

TEST(ImagePnm, MalformedFilesAreNotImagesAndCutOnesAreDamaged) {
  const char* cut[] = {
      "P6\n1 1\n255",                                  // no byte after the maximum
      "P6\n1 1\n255\n\x01\x02",                        // one sample short
      "P2\n2 1\n255\n1",                               // text sample missing
      "P1\n2 1\n1",                                    // a bit missing
      "P6\n1",                                         // the header ends in the width
      "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\n",  // no ENDHDR
  };
  for (const char* c : cut) {
    const auto img = decode_bytes_limited(text_bytes(c), "cut.pnm", kNoLimit);
    ASSERT_FALSE(img.has_value()) << c;
    EXPECT_EQ(img.error(), EngineError::damaged_image("cut.pnm")) << c;
  }
  const char* cases[] = {
      "P2\n99999999999 1\n255\n",                         // width beyond 32 bits
      "P5\n1 1\n0\n\x00",                                 // maximum 0
      "P5\n1 1\n65536\n\x00\x00",                         // maximum beyond 16 bits
      "P1\n2 1\n12",                                      // a digit that is no bit
      "P7\nWIDTH 1\nHEIGHT 1\nMAXVAL 255\nENDHDR\n\x01",  // no DEPTH
      "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 5\nMAXVAL 255\nENDHDR\n\x01\x01\x01\x01\x01",
      "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\nCOLOUR 3\nENDHDR\n\x01",
      "P3\n0 1\n255\n",  // no pixels at all
  };
  for (const char* c : cases) {
    const auto bytes = text_bytes(c);
    const auto img = decode_bytes_limited(bytes, "bad.pnm", kNoLimit);
    ASSERT_FALSE(img.has_value()) << c;
    EXPECT_EQ(img.error(), EngineError::not_image("bad.pnm")) << c;
  }
}

}  // namespace
}  // namespace tarvel_core::image
