/*
 * Checks the image interface from raw pixel buffers up to files with several frames. Buffers go to
 * compareImages and classifyImages, which must agree in figures and errors; files go through
 * decodeImage or imageDeclaredSize, or are opened as an ImageFrameReader. A reader moves forward
 * only, so compareImageFrames needs two readers that have not gone past their first frame. Most
 * inputs are tiny pictures in solid colours, so that each count can be worked out by hand and a
 * colour tells which frame came back.
 */
#include "engine-interface/api/image.h"

#include <gtest/gtest.h>

#include <array>
#include <optional>

#include "engine-interface/api/tests/test_util.h"
#include "engine/image/tests/write_frames.h"

namespace tarvel::api {
namespace {

using testing::TempDir;

// Builds the whole expected error, so that tests compare kind and message in one step.
EngineError invalid(std::string message) {
  return EngineError{EngineError::InvalidArgument{std::move(message)}};
}

// Gives count equal pixels as interleaved red, green, blue and alpha bytes, so pixel i starts at
// byte 4 * i.
std::vector<std::uint8_t> pixels(std::size_t count, std::uint8_t r, std::uint8_t g, std::uint8_t b,
                                 std::uint8_t a = 255) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i < count; ++i) out.insert(out.end(), {r, g, b, a});
  return out;
}

TEST(CompareImages, BufferLengthsAreCheckedLeftFirst) {
  // The cases below hold spans into these two vectors, which therefore have to outlive them.
  const std::vector<std::uint8_t> fifteen(15, 0);
  const std::vector<std::uint8_t> sixteen(16, 0);
  struct Case {
    std::span<const std::uint8_t> left;
    std::uint32_t lw, lh;
    std::span<const std::uint8_t> right;
    std::uint32_t rw, rh;
    std::string message;
  };
  // A length must match exactly: 15 bytes are too few for 2×2 (16) and too many for 1×3 (12). In
  // the third case both sides are wrong and the left is named; in the fourth the empty left
  // passes, as 0×5 needs no bytes, so the right is named. The last message expects 2^64 in full,
  // one more than a 64-bit integer can hold.
  const Case cases[] = {
      {fifteen, 2, 2, sixteen, 2, 2, "2\u00d72 image needs 16 bytes, got 15"},
      {sixteen, 2, 2, fifteen, 1, 3, "1\u00d73 image needs 12 bytes, got 15"},
      {fifteen, 1, 1, fifteen, 9, 9, "1\u00d71 image needs 4 bytes, got 15"},
      {{}, 0, 5, sixteen, 3, 1, "3\u00d71 image needs 12 bytes, got 16"},
      // Former fault: 2^31 × 2^31 × 4 wraps to 0 in 64 bits and would have
      // let an empty buffer through.
      {{},
       0x8000'0000u,
       0x8000'0000u,
       {},
       0,
       0,
       "2147483648\u00d72147483648 image needs 18446744073709551616 bytes, got 0"},
  };
  for (const Case& k : cases) {
    const auto r = compareImages(k.left, k.lw, k.lh, k.right, k.rw, k.rh, 0);
    ASSERT_FALSE(r) << k.message;
    EXPECT_EQ(r.error(), invalid(k.message));
  }
}

// A canvas without pixels is a valid comparison with nothing in it, not an error.
TEST(CompareImages, EmptyImages) {
  const auto r = compareImages({}, 0, 0, {}, 0, 0, 0);
  ASSERT_TRUE(r) << r.error().errorDescription();
  EXPECT_EQ(r->width, 0u);
  EXPECT_EQ(r->height, 0u);
  EXPECT_EQ(r->different + r->leftOnly + r->rightOnly, 0u);
  EXPECT_EQ(r->maxDelta, 0);
  EXPECT_TRUE(r->regions.empty());
  EXPECT_TRUE(r->difference.empty());
}

TEST(CompareImages, CountsRegionsAndDifferenceImage) {
  // 2 × 2 left against 3 × 1 right: a canvas of 3 × 2.
  std::vector<std::uint8_t> left = pixels(4, 10, 10, 10);
  std::vector<std::uint8_t> right = pixels(3, 10, 10, 10);
  right[4] = 40;  // pixel (1, 0) differs by 30 in red
  // The tolerance is inclusive: a difference of 30 counts at tolerance 0 and no longer at 30.
  // Pixels that only one side has count at either tolerance.
  for (const auto& [tolerance, different] : {std::pair{0, 1u}, std::pair{30, 0u}}) {
    const auto r = compareImages(left, 2, 2, right, 3, 1, static_cast<std::uint8_t>(tolerance));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->width, 3u);
    EXPECT_EQ(r->height, 2u);
    EXPECT_EQ(r->different, different);
    EXPECT_EQ(r->leftOnly, 2u);   // (0, 1) and (1, 1)
    EXPECT_EQ(r->rightOnly, 1u);  // (2, 0); (2, 1) lies outside both
    // The largest difference is reported even when the tolerance covers it.
    EXPECT_EQ(r->maxDelta, 30);
    EXPECT_EQ(r->difference.size(), 3u * 2u * 4u);
    ASSERT_EQ(r->regions.size(), 1u);
    // The region takes in one-sided pixels too: 1 + 3 = 4 at tolerance 0, and 0 + 3 = 3 at
    // tolerance 30, where (2, 0) and (1, 1) touch only at a corner and still share the region.
    EXPECT_EQ(r->regions[0].pixels, different + 3);
  }
}

// Classifying finds what comparing finds, with one class byte per canvas
// pixel in place of the painted picture; its refusals are comparing's.
TEST(ClassifyImages, FiguresOfTheComparisonAndOneClassAPixel) {
  std::vector<std::uint8_t> left = pixels(4, 10, 10, 10);
  std::vector<std::uint8_t> right = pixels(3, 10, 10, 10);
  right[4] = 40;
  const auto classified = classifyImages(left, 2, 2, right, 3, 1, 0);
  const auto compared = compareImages(left, 2, 2, right, 3, 1, 0);
  ASSERT_TRUE(classified);
  ASSERT_TRUE(compared);
  // Two fields may rightly differ and are evened out before the comparison: the painted picture,
  // which classifying leaves empty, and the time taken, which varies from run to run. All other
  // figures must be equal.
  ImageComparison figures = compared.value();
  figures.difference = Bytes();
  figures.compareMicros = classified->comparison.compareMicros;
  EXPECT_EQ(classified->comparison, figures);
  // Row 0: same, different, right only; row 1: left only, left only, outside.
  EXPECT_EQ(classified->classes, (Bytes{0, 1, 3, 2, 2, 4}));

  // 3×3 needs 36 bytes and left has 16, so both functions must refuse with the same error.
  const auto refused = classifyImages(left, 3, 3, right, 3, 1, 0);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), compareImages(left, 3, 3, right, 3, 1, 0).error());
}

// The canvas takes the larger width and the larger height, so its size must be checked separately
// from the inputs. Here each image needs only 400,000 bytes and passes the length check, while the
// canvas would be 100,000 × 100,000.
TEST(CompareImages, TooLargeCanvas) {
  // Two thin images whose canvas would be 10^10 pixels.
  const std::vector<std::uint8_t> wide(100'000 * 4, 0);
  const auto r = compareImages(wide, 100'000, 1, wide, 1, 100'000, 0);
  ASSERT_FALSE(r);
  const auto* too_large = r.error().get_if<EngineError::TooLarge>();
  ASSERT_NE(too_large, nullptr);
  EXPECT_EQ(too_large->size, 10'000'000'000u);
}

TEST(DecodeImage, PixelsFormatAndErrors) {
  TempDir dir;
  // The length is given because the pixel data contains zero bytes, at which a plain C string
  // would end: 11 bytes of header and 2 × 3 of colour make 17.
  const std::string ppm =
      dir.file("two.ppm", std::string("P6\n2 1\n255\n\xff\x00\x00\x00\x80\x00", 17));
  const auto decoded = decodeImage(ppm, 1000);
  ASSERT_TRUE(decoded) << decoded.error().errorDescription();
  EXPECT_EQ(decoded->width, 2u);
  EXPECT_EQ(decoded->height, 1u);
  EXPECT_EQ(decoded->format, "ppm");
  // PPM stores no alpha, so each pixel comes back with 255 added as its fourth byte.
  EXPECT_EQ(decoded->pixels, (Bytes{255, 0, 0, 255, 0, 128, 0, 255}));

  // The error holds the picture's pixel count, then the limit. A limit of 0 allows no pixels; it
  // does not mean unlimited.
  EXPECT_EQ(decodeImage(ppm, 0).error(), (EngineError{EngineError::TooLarge{2, 0}}));
  EXPECT_EQ(decodeImage(ppm, 1).error(), (EngineError{EngineError::TooLarge{2, 1}}));

  const std::string text = dir.file("notes.txt", "just words\n");
  EXPECT_EQ(decodeImage(text, 1000).error(), (EngineError{EngineError::NotImage{text}}));
  const auto missing = decodeImage(dir.path("missing.png"), 1000);
  ASSERT_FALSE(missing);
  const auto* io = missing.error().get_if<EngineError::Io>();
  ASSERT_NE(io, nullptr);
  EXPECT_TRUE(io->notFound);
  EXPECT_EQ(io->path, dir.path("missing.png"));
}

TEST(ImageDeclaredSize, TheHeadersSizeAndErrors) {
  TempDir dir;
  // A header claiming 200,000 × 100,000 pixels and no pixel data.
  const std::string wide = dir.file("wide.ppm", "P6\n200000 100000\n255\n");
  // The file ends after its header, so getting TooLarge here shows that the limit is applied to
  // the declared size before pixel data is needed.
  EXPECT_EQ(decodeImage(wide, 50'000'000).error(),
            (EngineError{EngineError::TooLarge{20'000'000'000u, 50'000'000}}));
  // No limit is passed: a caller can still learn the dimensions of a picture that decodeImage
  // refuses.
  const auto size = imageDeclaredSize(wide);
  ASSERT_TRUE(size) << size.error().errorDescription();
  EXPECT_EQ(*size, (ImageSize{200000, 100000}));

  const std::string text = dir.file("notes.txt", "just words\n");
  EXPECT_EQ(imageDeclaredSize(text).error(), (EngineError{EngineError::NotImage{text}}));
  const auto missing = imageDeclaredSize(dir.path("missing.png"));
  ASSERT_FALSE(missing);
  ASSERT_NE(missing.error().get_if<EngineError::Io>(), nullptr);
}

namespace img = tarvel_core::image::testing;

// The first pixel's colour (opaque pictures only), or none for an empty one.
std::optional<std::array<std::uint8_t, 3>> colourOf(const ImageFrame& frame) {
  // A missing frame comes back as an empty picture, so reading its first pixel would run past the
  // buffer.
  if (frame.image.pixels.size() < 4) return std::nullopt;
  const Bytes& p = frame.image.pixels;
  return std::array<std::uint8_t, 3>{p[0], p[1], p[2]};
}

constexpr std::array<std::uint8_t, 3> kRed{255, 0, 0};
constexpr std::array<std::uint8_t, 3> kBlue{0, 0, 255};
constexpr std::array<std::uint8_t, 3> kGreen{0, 128, 0};

TEST(ImageFrameReader, GivesTheFramesInOrderEachDecodedOnce) {
  TempDir dir;
  const std::string path = dir.path("three.gif");
  // Each frame has its own colour, so the first pixel is enough to tell which one the reader
  // returned.
  img::save(path, img::gif_bytes({img::solid(4, 2, 255, 0, 0), img::solid(4, 2, 0, 0, 255),
                                  img::solid(4, 2, 0, 128, 0)}));
  auto opened = ImageFrameReader::open(path, 1000);
  ASSERT_TRUE(opened) << opened.error().errorDescription();
  // A reference into opened, which must stay alive as long as reader is used.
  ImageFrameReader& reader = **opened;
  EXPECT_EQ(reader.path(), path);
  EXPECT_EQ(reader.count(), 3u);
  EXPECT_FALSE(reader.keyed());

  // Starting at frame 1 passes over frame 0, which is why frame 0 is refused further down.
  const auto second = reader.frame(1);
  ASSERT_TRUE(second) << second.error().errorDescription();
  EXPECT_EQ(second->frames, 3u);
  EXPECT_EQ(second->image.format, "gif");
  EXPECT_EQ(second->image.width, 4u);
  EXPECT_EQ(second->image.height, 2u);
  EXPECT_EQ(colourOf(*second), kBlue);
  // Asked for again: the same pixels, not decoded anew.
  const auto again = reader.frame(1);
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->image.pixels.shares_storage_with(second->image.pixels));
  // Gone by: refused rather than read again.
  const auto first = reader.frame(0);
  ASSERT_FALSE(first);
  EXPECT_NE(first.error().get_if<EngineError::InvalidArgument>(), nullptr);
  // The refusal has not disturbed the reader: it still goes on to the next frame.
  EXPECT_EQ(colourOf(*reader.frame(2)), kGreen);
  // A frame the file does not hold: an empty picture with the file's count
  // and format.
  const auto past = reader.frame(3);
  ASSERT_TRUE(past);
  EXPECT_EQ(past->image.width, 0u);
  EXPECT_TRUE(past->image.pixels.empty());
  EXPECT_EQ(past->frames, 3u);
  EXPECT_EQ(past->image.format, "gif");

  // The errors of opening: not an image, and more pixels than allowed.
  const std::string text = dir.file("notes.gif", "just words\n");
  EXPECT_EQ(ImageFrameReader::open(text, 1000).error(), (EngineError{EngineError::NotImage{text}}));
  // The limit covers the frames together: 3 × 4 × 2 = 24 pixels, one over 23, although a single
  // frame has only 8.
  EXPECT_EQ(ImageFrameReader::open(path, 23).error(), (EngineError{EngineError::TooLarge{24, 23}}));
}

TEST(CompareImageFrames, KeepsThePairAskedForOrTheFirstThatDiffers) {
  TempDir dir;
  const img::TestFrame red = img::solid(4, 2, 255, 0, 0);
  const img::TestFrame blue = img::solid(4, 2, 0, 0, 255);
  const img::TestFrame green = img::solid(4, 2, 0, 128, 0);
  const std::string left = dir.path("l.gif");
  const std::string right = dir.path("r.gif");
  const std::string same = dir.path("same.gif");
  // Against right, pair 0 is equal, pair 1 is blue against green, pair 2 is equal, and pair 3
  // exists on the left only. The file named same repeats all four frames.
  img::save(left, img::gif_bytes({red, blue, green, red}));
  img::save(right, img::gif_bytes({red, green, green}));
  img::save(same, img::gif_bytes({red, blue, green, red}));
  using Colour = std::optional<std::array<std::uint8_t, 3>>;
  struct Case {
    const char* what;
    std::string right;
    std::optional<std::size_t> keep;
    std::size_t pair;
    Colour leftColour;
    Colour rightColour;
  };
  // Without a pair asked for, the first differing one is kept, or pair 0 if there is none. A pair
  // asked for is kept as numbered, even where one or both files have no such frame; the colour
  // expected there is none.
  const Case cases[] = {
      {"the first that differs", right, std::nullopt, 1, kBlue, kGreen},
      {"the first when none differs", same, std::nullopt, 0, kRed, kRed},
      {"one asked for", right, 2, 2, kGreen, kGreen},
      {"one the right file lacks", right, 3, 3, kRed, std::nullopt},
      {"one past the last", right, 7, 7, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case opens new readers, since comparing moves them forward and they cannot be rewound.
    auto l = ImageFrameReader::open(left, 1000);
    auto r = ImageFrameReader::open(c.right, 1000);
    ASSERT_TRUE(l && r);
    auto compared = compareImageFrames(**l, **r, 0, c.keep);
    ASSERT_TRUE(compared) << compared.error().errorDescription();
    EXPECT_EQ(compared->pair, c.pair);
    EXPECT_EQ(colourOf(compared->left), c.leftColour);
    EXPECT_EQ(colourOf(compared->right), c.rightColour);
    // A frame not kept is still named by its file.
    EXPECT_EQ(compared->right.frames, c.right == right ? 3u : 4u);
    EXPECT_EQ(compared->right.image.format, "gif");
    // The summary made straight from the paths must match the one from the readers, whichever pair
    // was kept.
    auto summary = summarizeImageFrames(left, c.right, 1000, 0);
    ASSERT_TRUE(summary);
    EXPECT_EQ(compared->summary.differing, summary->differing);
    EXPECT_EQ(compared->summary.different, summary->different);
    EXPECT_EQ(compared->summary.leftOnly, summary->leftOnly);
    EXPECT_EQ(compared->summary.rightFrames, summary->rightFrames);
  }
  auto summary = summarizeImageFrames(left, right, 1000, 0);
  ASSERT_TRUE(summary);
  // Pair 1 gives 4 × 2 = 8 different pixels; pair 3 has no right frame, so its 8 pixels count as
  // left only.
  EXPECT_EQ(summary->differing, (std::vector<std::size_t>{1, 3}));
  EXPECT_EQ(summary->different, 8u);
  EXPECT_EQ(summary->leftOnly, 8u);

  // Readers that gave their first frames go on from them, decoding them
  // not again; one that went further cannot go back.
  auto l = ImageFrameReader::open(left, 1000);
  auto r = ImageFrameReader::open(same, 1000);
  ASSERT_TRUE(l && r);
  // Taking frame 0 beforehand is allowed, because a reader still hands out the frame it gave last.
  // The results are held so that their storage can be compared with what the comparison keeps.
  const auto firstLeft = (*l)->frame(0);
  const auto firstRight = (*r)->frame(0);
  ASSERT_TRUE(firstLeft && firstRight);
  auto compared = compareImageFrames(**l, **r, 0, std::nullopt);
  ASSERT_TRUE(compared) << compared.error().errorDescription();
  EXPECT_TRUE(compared->summary.differing.empty());
  EXPECT_TRUE(compared->left.image.pixels.shares_storage_with(firstLeft->image.pixels));
  EXPECT_TRUE(compared->right.image.pixels.shares_storage_with(firstRight->image.pixels));
  auto further = ImageFrameReader::open(left, 1000);
  // Having moved on to frame 1, this reader can no longer give the frame 0 that a comparison
  // starts with.
  ASSERT_TRUE(further && (*further)->frame(1));
  auto refused = compareImageFrames(**further, **r, 0, std::nullopt);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().get_if<EngineError::InvalidArgument>(), nullptr);
}

// Two icons pair their pictures by size and depth: a picture one lacks is
// kept as the other's alone, the lacking side an empty picture of its file.
TEST(CompareImageFrames, IconsPairTheirPicturesBySizeAndDepth) {
  TempDir dir;
  const std::string left = dir.path("l.ico");
  const std::string right = dir.path("r.ico");
  // The 8×8 picture is second on the left and first on the right, so pairing by position would
  // match it with the wrong size.
  img::save(left, img::ico_bytes({{img::solid(16, 16, 0, 0, 255)}, {img::solid(8, 8, 255, 0, 0)}}));
  img::save(right, img::ico_bytes({{img::solid(8, 8, 255, 0, 0)}}));
  auto l = ImageFrameReader::open(left, 1000);
  auto r = ImageFrameReader::open(right, 1000);
  ASSERT_TRUE(l && r);
  EXPECT_TRUE((*l)->keyed());
  auto compared = compareImageFrames(**l, **r, 0, std::nullopt);
  ASSERT_TRUE(compared) << compared.error().errorDescription();
  // Each pair holds the left index, then the right one: the 16×16 picture has no partner, and left
  // picture 1 goes with right picture 0. Those two are equal, so only pair 0 is listed as
  // differing.
  EXPECT_EQ(compared->summary.pairs, (std::vector<ImageFramePair>{{0, std::nullopt}, {1, 0}}));
  EXPECT_EQ(compared->summary.differing, (std::vector<std::size_t>{0}));
  EXPECT_EQ(compared->pair, 0u);
  EXPECT_EQ(compared->left.image.width, 16u);
  EXPECT_EQ(compared->left.depth, 32u);
  EXPECT_EQ(compared->right.image.width, 0u);
  EXPECT_EQ(compared->right.image.format, "ico");
  EXPECT_EQ(compared->right.frames, 1u);
}

}  // namespace
}  // namespace tarvel::api
