// Files of several frames (GIF and WebP animations, TIFF pages) and of
// channels deeper than 8 bits: every frame and every bit takes part in the
// comparison. ImageMagick's pixel counts are the reference where it is
// installed.
#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer's count of bytes allocated and not yet freed.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

#include "engine/image/image.h"
#include "engine/image/tests/test_support.h"
#include "engine/image/tests/write_frames.h"

namespace tarvel_core::image {
namespace {

using namespace testing;
namespace fs = std::filesystem;

constexpr std::uint64_t kNoLimit = UINT64_MAX;

// What a comparison of two files found, frame by frame.
struct Counts {
  std::vector<std::uint64_t> different;  // per frame both files hold
  std::uint64_t left_only = 0;
  std::uint64_t right_only = 0;
  std::uint8_t max_delta = 0;
};

// Bytes the process holds allocated now (freed ones a sanitizer keeps in
// quarantine not counted).
std::uint64_t live_bytes() {
#if defined(__SANITIZE_ADDRESS__)
  return __sanitizer_get_current_allocated_bytes();
#else
  const struct mallinfo2 m = ::mallinfo2();
  return m.uordblks + m.hblkhd;
#endif
}

// Both files read frame by frame; a frame one file lacks is empty. `held`,
// when given, is raised to the bytes allocated while each frame's pair and
// their comparison are held.
Counts compare_files(const fs::path& left, const fs::path& right, std::uint8_t tolerance,
                     std::uint64_t* held = nullptr) {
  Counts counts;
  auto l = FrameReader::open_file(left.string(), kNoLimit);
  auto r = FrameReader::open_file(right.string(), kNoLimit);
  EXPECT_TRUE(l && r) << left << " " << right;
  if (!l || !r) return counts;
  for (;;) {
    auto a = l->next();
    auto b = r->next();
    EXPECT_TRUE(a && b);
    if (!a || !b || (!*a && !*b)) break;
    auto diff = compare(a->value_or(PixelBuffer{}), b->value_or(PixelBuffer{}), tolerance);
    EXPECT_TRUE(diff);
    if (!diff) break;
    if (held != nullptr) *held = std::max(*held, live_bytes());
    if (*a && *b) counts.different.push_back(diff->different);
    counts.left_only += diff->leftOnly;
    counts.right_only += diff->rightOnly;
    counts.max_delta = std::max(counts.max_delta, diff->maxDelta);
  }
  return counts;
}

// ImageMagick's count of differing pixels of frame `index` (0-based), or
// none where it is not installed.
std::optional<std::uint64_t> imagemagick_count(const fs::path& left, const fs::path& right,
                                               std::size_t index) {
  const char* tool = "/usr/bin/compare";
  if (::access(tool, X_OK) != 0) return std::nullopt;
  const std::string command = fmt::format("{} -metric AE '{}[{}]' '{}[{}]' null: 2>&1", tool,
                                          left.string(), index, right.string(), index);
  FILE* p = ::popen(command.c_str(), "r");
  if (p == nullptr) return std::nullopt;
  char buf[256] = {};
  const std::size_t n = std::fread(buf, 1, sizeof buf - 1, p);
  ::pclose(p);
  // A build of ImageMagick without the format's coder says so instead.
  const std::string out(buf, n);
  if (out.empty() || out.find_first_not_of("0123456789\n") != std::string::npos) {
    ADD_FAILURE() << "ImageMagick: " << out;
    return std::nullopt;
  }
  return std::stoull(out);
}

// A frame of `base` with a `side` × `side` square of `mark` at (x, y).
TestFrame with_square(TestFrame f, std::uint32_t x, std::uint32_t y, std::uint32_t side,
                      Rgba mark) {
  for (std::uint32_t j = y; j < y + side; ++j) {
    for (std::uint32_t i = x; i < x + side; ++i) {
      std::copy(mark.begin(), mark.end(), f.rgba.begin() + (std::size_t{j} * f.width + i) * 4);
    }
  }
  return f;
}

void write(const fs::path& path, const std::string& format, const std::vector<TestFrame>& frames) {
  if (format == "gif") save(path.string(), gif_bytes(frames));
  if (format == "tiff") write_tiff(path.string(), frames);
  if (format == "webp") save(path.string(), webp_bytes(frames));
  if (format == "png") save(path.string(), png16_bytes(frames.at(0)));
  if (format == "pam") {
    // 16-bit samples, big-endian, RGB_ALPHA.
    const TestFrame& f = frames.at(0);
    const std::string head =
        fmt::format("P7\nWIDTH {}\nHEIGHT {}\nDEPTH 4\nMAXVAL 65535\nTUPLTYPE RGB_ALPHA\nENDHDR\n",
                    f.width, f.height);
    std::vector<std::uint8_t> bytes(head.begin(), head.end());
    for (std::uint16_t v : f.wide)
      bytes.insert(bytes.end(), {std::uint8_t(v >> 8), std::uint8_t(v)});
    write_file(path, bytes);
  }
}

TEST(ImageFrames, EveryFrameAndEveryBitIsCompared) {
  const TestFrame red = solid(40, 40, 255, 0, 0);
  const TestFrame blue = solid(40, 40, 0, 0, 255);
  const TestFrame green = solid(40, 40, 0, 128, 0);
  const TestFrame blue_dot = with_square(blue, 5, 7, 10, {255, 255, 0, 255});
  const TestFrame deep = solid16(4, 4, 0x03E8, 0x03E8, 0x03E8);
  const TestFrame deep_1 = solid16(4, 4, 0x03E9, 0x03E8, 0x03E8);
  const TestFrame deep_300 = solid16(4, 4, 0x03E8 + 300, 0x03E8, 0x03E8);

  struct Case {
    const char* format;
    std::vector<TestFrame> left;
    std::vector<TestFrame> right;
    std::uint8_t tolerance;
    std::vector<std::uint64_t> different;  // per common frame
    std::uint64_t left_only;
    std::uint64_t right_only;
    std::uint8_t max_delta;
  };
  const Case cases[] = {
      // Only the second frame differs.
      {"gif", {red, blue}, {red, green}, 0, {0, 1600}, 0, 0, 255},
      {"gif", {red, blue}, {red, blue}, 0, {0, 0}, 0, 0, 0},
      {"gif", {red, blue}, {red, blue_dot}, 0, {0, 100}, 0, 0, 255},
      // A frame more is a difference.
      {"gif", {red, blue, green}, {red, blue}, 0, {0, 0}, 1600, 0, 0},
      {"tiff", {red, blue}, {red, green}, 0, {0, 1600}, 0, 0, 255},
      {"tiff", {red, blue}, {red, blue_dot}, 0, {0, 100}, 0, 0, 255},
      {"tiff", {red}, {red, blue}, 0, {0}, 0, 1600, 0},
      {"webp", {red, blue}, {red, green}, 0, {0, 1600}, 0, 0, 255},
      {"webp", {red, blue}, {red, blue}, 0, {0, 0}, 0, 0, 0},
      // One 65,535th of a channel, seen at 16 bits; the largest difference
      // shown on the 0–255 scale is never 0.
      {"png", {deep}, {deep_1}, 0, {16}, 0, 0, 1},
      {"png", {deep}, {deep_1}, 1, {0}, 0, 0, 1},
      {"png", {deep}, {deep_300}, 1, {16}, 0, 0, 2},
      {"png", {deep}, {deep}, 0, {0}, 0, 0, 0},
      {"pam", {deep}, {deep_1}, 0, {16}, 0, 0, 1},
      {"tiff", {deep}, {deep_1}, 0, {16}, 0, 0, 1},
      {"tiff", {deep, deep}, {deep, deep_300}, 1, {0, 16}, 0, 0, 2},
  };
  const TempDir dir("frames");
  int n = 0;
  for (const Case& c : cases) {
    const fs::path left = dir.path() / fmt::format("l{}.{}", n, c.format);
    const fs::path right = dir.path() / fmt::format("r{}.{}", n, c.format);
    ++n;
    write(left, c.format, c.left);
    write(right, c.format, c.right);
    SCOPED_TRACE(left.filename().string());
    const Counts counts = compare_files(left, right, c.tolerance);
    EXPECT_EQ(counts.different, c.different);
    EXPECT_EQ(counts.left_only, c.left_only);
    EXPECT_EQ(counts.right_only, c.right_only);
    EXPECT_EQ(counts.max_delta, c.max_delta);
    if (c.tolerance != 0) continue;
    // PAM is read by ImageMagick as one frame of its own depth too.
    for (std::size_t i = 0; i < c.different.size(); ++i) {
      if (const auto reference = imagemagick_count(left, right, i)) {
        EXPECT_EQ(counts.different[i], *reference) << "frame " << i;
      }
    }
  }
}

// Frames that cover part of the canvas, with every disposal and a
// transparent frame: each frame is the picture as shown, as ImageMagick's
// -coalesce composes it.
TEST(ImageFrames, GifFramesAreComposedAsShown) {
  const char* convert = "/usr/bin/convert";
  if (::access(convert, X_OK) != 0) GTEST_SKIP() << "ImageMagick is not installed";
  const TempDir dir("gif-compose");
  const fs::path gif = dir.path() / "x.gif";
  const fs::path rgba = dir.path() / "x.rgba";
  const std::string make = fmt::format(
      "{0} -size 20x20 xc:red"
      " \\( -size 10x10 xc:blue -set page +5+5 -set dispose Previous \\)"
      " \\( -size 6x6 xc:lime -set page +12+2 -set dispose Background \\)"
      " \\( -size 4x4 xc:yellow -set page +1+14 -set dispose None \\)"
      " \\( -size 20x20 xc:none -fill black -draw 'point 3,3' -set page +0+0 \\)"
      " -loop 0 '{1}' && {0} '{1}' -coalesce -depth 8 'rgba:{2}'",
      convert, gif.string(), rgba.string());
  ASSERT_EQ(std::system(make.c_str()), 0) << make;
  const std::vector<std::uint8_t> shown = read_file(rgba);
  constexpr std::size_t kFrameBytes = 20 * 20 * 4;
  ASSERT_EQ(shown.size(), 5 * kFrameBytes);

  auto reader = FrameReader::open_file(gif.string(), kNoLimit);
  ASSERT_TRUE(reader);
  ASSERT_EQ(reader->count(), 5u);
  for (std::size_t i = 0; i < 5; ++i) {
    auto frame = reader->next();
    ASSERT_TRUE(frame && *frame);
    ASSERT_EQ((*frame)->width, 20u);
    Picture expected;
    for (std::size_t p = 0; p < 20 * 20; ++p) {
      const std::uint8_t* px = shown.data() + i * kFrameBytes + p * 4;
      expected.push_back({px[0], px[1], px[2], px[3]});
    }
    EXPECT_EQ(to_picture(**frame), premultiplied(expected)) << "frame " << i + 1;
  }
  auto end = reader->next();
  ASSERT_TRUE(end);
  EXPECT_FALSE(*end);
}

TEST(ImageFrames, FramesCountAndFormat) {
  const TempDir dir("frame-count");
  const TestFrame red = solid(8, 6, 255, 0, 0);
  const TestFrame blue = solid(8, 6, 0, 0, 255);
  save((dir.path() / "a.gif").string(), gif_bytes({red, blue, red}));
  auto reader = FrameReader::open_file((dir.path() / "a.gif").string(), kNoLimit);
  ASSERT_TRUE(reader);
  EXPECT_EQ(reader->count(), 3u);
  EXPECT_EQ(reader->format(), "gif");
  std::vector<Picture> seen;
  for (;;) {
    auto frame = reader->next();
    ASSERT_TRUE(frame);
    if (!*frame) break;
    seen.push_back(to_picture(**frame));
  }
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0][0], (Rgba{255, 0, 0, 255}));
  EXPECT_EQ(seen[1][47], (Rgba{0, 0, 255, 255}));
  EXPECT_EQ(seen[2][10], (Rgba{255, 0, 0, 255}));
  // The first frame is what decoding the file as a still picture gives.
  auto still = decode_file_limited((dir.path() / "a.gif").string(), kNoLimit);
  ASSERT_TRUE(still);
  EXPECT_EQ(to_picture(still->pixels), seen[0]);
}

// Many frames within the pixel limit are decoded one at a time: memory
// holds the files and a few canvases, never the frames; past the limit for
// all frames together, the file is refused from its structure.
TEST(ImageFrames, ManyFramesTakeTheMemoryOfAFew) {
  constexpr std::uint32_t kSide = 128;
  constexpr std::size_t kFrames = 400;  // 6.5 million pixels, 26 MB as RGBA
  std::vector<TestFrame> frames;
  for (std::size_t i = 0; i < kFrames; ++i) {
    frames.push_back(solid(kSide, kSide, static_cast<std::uint8_t>(i % 200), 10, 20));
  }
  const TempDir dir("many-frames");
  const fs::path left = dir.path() / "a.gif";
  const fs::path right = dir.path() / "b.gif";
  save(left.string(), gif_bytes(frames));
  frames.back() = with_square(frames.back(), 100, 100, 3, {1, 2, 3, 255});
  save(right.string(), gif_bytes(frames));
  frames.clear();
  frames.shrink_to_fit();

  const std::uint64_t before = live_bytes();
  std::uint64_t held = before;
  const Counts counts = compare_files(left, right, 0, &held);
  ASSERT_EQ(counts.different.size(), kFrames);
  EXPECT_EQ(counts.different.back(), 9u);
  EXPECT_EQ(std::count(counts.different.begin(), counts.different.end(), 0u), kFrames - 1);
  const std::uint64_t files = fs::file_size(left) + fs::file_size(right);
  const std::uint64_t canvas = std::uint64_t{kSide} * kSide * 4;
  EXPECT_LT(held - before, files + 16 * canvas) << (held - before) / 1024 << " KiB";

  constexpr std::uint64_t kTotal = std::uint64_t{kSide} * kSide * kFrames;
  auto within = FrameReader::open_file(left.string(), kTotal);
  ASSERT_TRUE(within);
  EXPECT_EQ(within->count(), kFrames);
  auto beyond = FrameReader::open_file(left.string(), kTotal - 1);
  ASSERT_FALSE(beyond);
  EXPECT_EQ(beyond.error(), EngineError::too_large(kTotal, kTotal - 1));
}

// A file cut short is damaged in whichever frame, page or picture it ends,
// and a file of several frames is damaged when any is: the frames before
// the damage are not the file. A GIF that only lacks its trailer (or has
// zeros in its place) is read whole.
TEST(ImageFrames, AFileCutShortIsDamagedWhereverItEnds) {
  const TempDir dir("cut-frames");
  const TestFrame red = solid(40, 30, 255, 0, 0);
  const TestFrame blue = solid(40, 30, 0, 0, 255);
  const TestFrame green = solid(40, 30, 0, 128, 0);
  const std::vector<std::uint8_t> gif = gif_bytes({red, blue, green});
  const GifBlocks g = gif_blocks(gif);
  write_tiff((dir.path() / "whole.tiff").string(), {red, blue, green});
  const std::vector<std::uint8_t> tiff = read_file(dir.path() / "whole.tiff");
  const std::vector<std::uint8_t> webp = webp_bytes({red, blue, green});
  const std::vector<std::uint8_t> ico = ico_bytes({{solid(48, 48, 1, 2, 3)}, {red}, {blue, 24}});
  const auto cut = [](const std::vector<std::uint8_t>& b, std::size_t keep) {
    return std::vector<std::uint8_t>(b.begin(), b.begin() + static_cast<long>(keep));
  };
  std::vector<std::uint8_t> zeros = cut(gif, g.trailer);
  zeros.insert(zeros.end(), {0, 0});

  struct Case {
    const char* what;
    const char* name;
    std::vector<std::uint8_t> bytes;
    std::size_t frames;  // 0: damaged
  };
  const Case cases[] = {
      {"gif whole", "a.gif", gif, 3},
      {"gif in its header", "a.gif", cut(gif, 10), 0},
      {"gif in its palette", "a.gif", cut(gif, 13 + 100), 0},
      {"gif before its first frame", "a.gif", cut(gif, g.header_end), 0},
      {"gif between frames", "a.gif", cut(gif, g.frame_end[1]), 2},
      {"gif in a frame's control block", "a.gif", cut(gif, g.frame_start[2] + 4), 0},
      {"gif in a frame's description", "a.gif", cut(gif, g.description[2] + 5), 0},
      {"gif in a frame's data", "a.gif", cut(gif, gif.size() - 20), 0},
      {"gif in the first frame's data", "a.gif", cut(gif, g.frame_end[0] - 3), 0},
      {"gif without its trailer", "a.gif", cut(gif, g.trailer), 3},
      {"gif with zeros for its trailer", "a.gif", zeros, 3},
      {"tiff whole", "a.tiff", tiff, 3},
      {"tiff at 90 %", "a.tiff", cut(tiff, tiff.size() * 9 / 10), 0},
      {"tiff at 60 %", "a.tiff", cut(tiff, tiff.size() * 6 / 10), 0},
      {"tiff at 20 %", "a.tiff", cut(tiff, tiff.size() * 2 / 10), 0},
      {"webp whole", "a.webp", webp, 3},
      {"webp at 90 %", "a.webp", cut(webp, webp.size() * 9 / 10), 0},
      {"ico whole", "a.ico", ico, 3},
      {"ico in its last picture", "a.ico", cut(ico, ico.size() - 10), 0},
      {"ico in its directory", "a.ico", cut(ico, 20), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto reader = FrameReader::open(c.bytes, c.name, kNoLimit);
    std::size_t read = 0;
    std::optional<EngineError> failed;
    if (!reader) {
      failed = reader.error();
    } else {
      for (;;) {
        auto frame = reader->next();
        if (!frame) {
          failed = frame.error();
          break;
        }
        if (!*frame) break;
        ++read;
      }
    }
    if (c.frames == 0) {
      ASSERT_TRUE(failed.has_value()) << read << " frames read";
      EXPECT_EQ(*failed, EngineError::damaged_image(c.name));
      // A still picture of the file is refused alike.
      const auto still = decode_bytes_limited(c.bytes, c.name, kNoLimit);
      ASSERT_FALSE(still.has_value());
      EXPECT_EQ(still.error(), EngineError::damaged_image(c.name));
    } else {
      EXPECT_FALSE(failed.has_value()) << failed->to_string();
      EXPECT_EQ(read, c.frames);
    }
  }
}

// An icon's pictures are all compared, each with the other icon's picture
// of the same size and depth; a picture one lacks is one-sided. PNG
// pictures count like bitmaps of 32 bits.
TEST(ImageFrames, IconPicturesPairBySizeAndDepth) {
  const TestFrame big = solid(48, 48, 10, 20, 30);
  const TestFrame small = solid(16, 16, 200, 100, 50);
  const TestFrame small_dot = with_pixel(small, 3, 4, 0, 0, 0);
  const TestFrame mid = solid(32, 32, 5, 5, 5);
  struct Case {
    const char* what;
    std::vector<IconPicture> left;
    std::vector<IconPicture> right;
    std::vector<FramePair> pairs;
    std::vector<std::uint64_t> different;  // per pair
    std::uint64_t left_only;
    std::uint64_t right_only;
  };
  const std::optional<std::size_t> none;
  const Case cases[] = {
      {"the small picture differs",
       {{big}, {small}},
       {{big}, {small_dot}},
       {{0, 0}, {1, 1}},
       {0, 1},
       0,
       0},
      {"same pictures in another order",
       {{small}, {big}},
       {{big}, {small}},
       {{0, 0}, {1, 1}},
       {0, 0},
       0,
       0},
      {"a size one lacks",
       {{big}, {mid}, {small}},
       {{big}, {small}},
       {{0, 0}, {1, none}, {2, 1}},
       {0, 0, 0},
       1024,
       0},
      {"a depth one lacks",
       {{big}, {small, 24}},
       {{big}, {small, 32}},
       {{0, 0}, {none, 1}, {1, none}},
       {0, 0, 0},
       256,
       256},
      {"a PNG picture against a bitmap",
       {{big, 32, true}, {small}},
       {{big}, {small_dot, 32, true}},
       {{0, 0}, {1, 1}},
       {0, 1},
       0,
       0},
      {"one picture each, of other sizes",
       {{small}},
       {{mid}},
       {{none, 0}, {0, none}},
       {0, 0},
       256,
       1024},
  };
  const TempDir dir("icons");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path left = dir.path() / "l.ico";
    const fs::path right = dir.path() / "r.ico";
    save(left.string(), ico_bytes(c.left));
    save(right.string(), ico_bytes(c.right));
    auto l = FrameReader::open_file(left.string(), kNoLimit);
    auto r = FrameReader::open_file(right.string(), kNoLimit);
    ASSERT_TRUE(l && r);
    EXPECT_EQ(l->count(), c.left.size());
    const FramePairs pairs(*l, *r);
    std::vector<FramePair> seen;
    for (std::size_t i = 0; i < pairs.size(); ++i) seen.push_back(pairs[i]);
    EXPECT_EQ(seen, c.pairs);
    std::vector<std::uint64_t> different;
    std::uint64_t left_only = 0, right_only = 0;
    auto compared = compare_frames(*l, *r, 0, [&](const FrameDiff& frame) {
      different.push_back(frame.diff.different);
      left_only += frame.diff.leftOnly;
      right_only += frame.diff.rightOnly;
    });
    ASSERT_TRUE(compared);
    EXPECT_EQ(different, c.different);
    EXPECT_EQ(left_only, c.left_only);
    EXPECT_EQ(right_only, c.right_only);
  }
  // Read as one picture, an icon gives its largest.
  save((dir.path() / "one.ico").string(), ico_bytes({{small}, {big}, {mid}}));
  auto still = decode_file_limited((dir.path() / "one.ico").string(), kNoLimit);
  ASSERT_TRUE(still);
  EXPECT_EQ(still->pixels.width, 48u);
}

}  // namespace
}  // namespace tarvel_core::image
