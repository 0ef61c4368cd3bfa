/*
 * Checks the comparison of two pictures and the difference image painted from it, first on small
 * cases with hand-worked numbers, then on random pictures against a second implementation kept
 * here. Buffers start as one flat colour and get single pixels changed, so each expected count,
 * box and class can be worked out from the few points set. The comparison yields a grid of classes
 * over a canvas as wide and as high as the larger side, and regions grown from 16-pixel tiles;
 * painting needs that result together with the left picture. A change to the rules must be made in
 * the hand-worked numbers and in the reference alike.
 */
#include <algorithm>
#include <deque>
#include <random>

#include "engine/image/image.h"
#include "engine/image/tests/test_support.h"

namespace tarvel_core::image {

// GoogleTest finds this by argument-dependent lookup, so it stays outside the unnamed namespace
// below; inside it, a failed region check would not use this text.
void PrintTo(const ImageRegion& r, std::ostream* os) {
  *os << fmt::format("{{x {}, y {}, {} × {}, {} px}}", r.x, r.y, r.width, r.height, r.pixels);
}

namespace {

using namespace testing;

// The buffer holds four bytes a pixel, so i % 4 picks the channel. Widening w first keeps the size
// from wrapping in 32 bits, and a zero side gives an empty buffer.
PixelBuffer filled(std::uint32_t w, std::uint32_t h, Rgba colour) {
  PixelBuffer b{w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 4)};
  for (std::size_t i = 0; i < b.rgba.size(); ++i) b.rgba[i] = colour[i % 4];
  return b;
}

// Nothing checks the range: x and y must lie inside the buffer. Rows follow each other without
// padding, so in a picture 5 wide the pixel (2, 1) starts at byte (1 × 5 + 2) × 4 = 28.
void set(PixelBuffer& b, std::uint32_t x, std::uint32_t y, Rgba colour) {
  std::copy(colour.begin(), colour.end(), b.rgba.begin() + (std::size_t{y} * b.width + x) * 4);
}

Rgba at(const PixelBuffer& b, std::uint32_t x, std::uint32_t y) {
  Rgba px;
  std::copy_n(b.rgba.begin() + (std::size_t{y} * b.width + x) * 4, 4, px.begin());
  return px;
}

PixelClass class_at(const ImageDiff& d, std::uint32_t x, std::uint32_t y) {
  return static_cast<PixelClass>(d.classes[std::size_t{y} * d.width + x]);
}

// ASSERT_TRUE cannot be used in a function that returns a value, so a refusal is recorded as a
// failure and an empty result lets the caller go on.
ImageDiff compare_ok(const PixelBuffer& l, const PixelBuffer& r, std::uint8_t t) {
  auto d = compare(l, r, t);
  EXPECT_TRUE(d.has_value());
  return d.has_value() ? std::move(*d) : ImageDiff{};
}

constexpr Rgba kGrey{100, 100, 100, 255};

TEST(ImageCompare, IdenticalImagesHaveNoDifferencesAndAFadedDifferenceImage) {
  PixelBuffer img = filled(5, 4, kGrey);
  set(img, 2, 1, {200, 10, 255, 128});
  const ImageDiff d = compare_ok(img, img, 0);
  EXPECT_EQ(d.width, 5u);
  EXPECT_EQ(d.height, 4u);
  EXPECT_EQ(d.different + d.leftOnly + d.rightOnly, 0u);
  EXPECT_EQ(d.maxDelta, 0);
  EXPECT_TRUE(d.regions.empty());
  EXPECT_TRUE(std::all_of(d.classes.begin(), d.classes.end(), [](auto c) { return c == 0; }));

  const PixelBuffer diff_img = difference_image(img, d);
  ASSERT_EQ(diff_img.rgba.size(), 5u * 4 * 4);
  // (3 × c × 6,554) / 65,536 for every byte, alpha included.
  EXPECT_EQ(at(diff_img, 0, 0), (Rgba{30, 30, 30, 76}));
  // Division drops the remainder: 200 gives 3,932,400 / 65,536 = 60, 10 gives 3, 255 gives 76 and
  // 128 gives 38.
  EXPECT_EQ(at(diff_img, 2, 1), (Rgba{60, 3, 76, 38}));
}

TEST(ImageCompare, ChannelDifferencesAgainstTolerance) {
  struct Case {
    const char* what;
    Rgba left, right;
    std::uint8_t tolerance;
    PixelClass want;
    std::uint8_t max_delta;
  };
  // The delta of a pixel is its largest difference over the four channels, alpha included, and
  // only a delta above the tolerance marks it. In "largest channel counts" the differences are 30,
  // 100, 20 and 0, so 100 beats 99. Colours are ignored when both alphas are 0; an alpha of 1 on
  // one side is enough to make the pixel count.
  const Case cases[] = {
      {"both transparent, colours differ", {255, 0, 0, 0}, {0, 255, 9, 0}, 0, PixelClass::same, 0},
      {"white against transparent black", {255, 255, 255, 255}, {0, 0, 0, 0}, 254, PixelClass::different, 255},
      {"tolerance 255 marks nothing", {255, 255, 255, 255}, {0, 0, 0, 0}, 255, PixelClass::same, 255},
      {"difference equal to tolerance", {10, 10, 10, 255}, {10, 15, 10, 255}, 5, PixelClass::same, 5},
      {"one above tolerance", {10, 10, 10, 255}, {10, 16, 10, 255}, 5, PixelClass::different, 6},
      {"tolerance 0, one byte", {10, 10, 10, 255}, {10, 10, 11, 255}, 0, PixelClass::different, 1},
      {"alpha alone", {0, 0, 0, 255}, {0, 0, 0, 250}, 4, PixelClass::different, 5},
      {"largest channel counts", {0, 100, 0, 255}, {30, 0, 20, 255}, 99, PixelClass::different, 100},
      {"one side transparent", {7, 7, 7, 0}, {7, 7, 7, 1}, 0, PixelClass::different, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PixelBuffer l = filled(3, 2, kGrey);
    PixelBuffer r = filled(3, 2, kGrey);
    set(l, 1, 1, c.left);
    set(r, 1, 1, c.right);
    const ImageDiff d = compare_ok(l, r, c.tolerance);
    EXPECT_EQ(class_at(d, 1, 1), c.want);
    // The largest delta is kept whatever the tolerance: at tolerance 255 no pixel is marked, yet
    // 255 is still reported.
    EXPECT_EQ(d.maxDelta, c.max_delta);
    EXPECT_EQ(d.different, c.want == PixelClass::different ? 1u : 0u);
    EXPECT_EQ(d.regions.size(), c.want == PixelClass::different ? 1u : 0u);
  }
}

TEST(ImageCompare, ImagesOfDifferentSizesShareTheLargerCanvas) {
  // 10 × 10 left, 20 × 5 right: canvas 20 × 10.
  PixelBuffer l = filled(10, 10, kGrey);
  PixelBuffer r = filled(20, 5, kGrey);
  set(r, 3, 2, {0, 0, 0, 255});
  const ImageDiff d = compare_ok(l, r, 0);
  ASSERT_EQ(d.width, 20u);
  ASSERT_EQ(d.height, 10u);
  // Right only is columns 10 to 19 of rows 0 to 4, left only is columns 0 to 9 of rows 5 to 9: 50
  // pixels each. The last 50, bottom right, belong to neither picture.
  EXPECT_EQ(d.rightOnly, 50u);
  EXPECT_EQ(d.leftOnly, 50u);
  EXPECT_EQ(d.different, 1u);
  for (std::uint32_t y = 0; y < 10; ++y) {
    for (std::uint32_t x = 0; x < 20; ++x) {
      PixelClass want = PixelClass::outside;
      if (y < 5 && x < 10) want = x == 3 && y == 2 ? PixelClass::different : PixelClass::same;
      if (y < 5 && x >= 10) want = PixelClass::rightOnly;
      if (y >= 5 && x < 10) want = PixelClass::leftOnly;
      ASSERT_EQ(class_at(d, x, y), want) << x << "," << y;
    }
  }
  ASSERT_EQ(d.regions.size(), 1u);
  // The canvas covers two neighbouring tiles, which join. One-sided pixels count like differing
  // ones, 50 + 50 + 1 = 101, and the box spans the outside corner without counting it.
  EXPECT_EQ(d.regions[0], (ImageRegion{0, 0, 20, 10, 101}));

  const PixelBuffer img = difference_image(l, d);
  EXPECT_EQ(at(img, 15, 7), (Rgba{0, 0, 0, 0}));           // outside
  EXPECT_EQ(at(img, 15, 2), (Rgba{142, 92, 230, 255}));    // right only
  EXPECT_EQ(at(img, 2, 8), (Rgba{142, 92, 230, 255}));     // left only
  EXPECT_EQ(at(img, 3, 2), (Rgba{235, 40, 50, 255}));      // different
  EXPECT_EQ(at(img, 0, 0), (Rgba{30, 30, 30, 76}));        // same, faded
}

TEST(ImageCompare, TilesGroupWithTheirEightNeighbours) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> points;
    std::vector<ImageRegion> want;
  };
  // A region reads x, y, width, height, pixels. Points 15 and 16 fall in tiles 0 and 1, which
  // touch even at a corner; 0 and 32 fall in tiles 0 and 2, with an empty one between. The chain
  // from (1, 1) to (63, 63) steps through four diagonal tiles and spans 63 - 1 + 1 = 63 each way.
  const Case cases[] = {
      {"diagonal tiles join", {{15, 15}, {16, 16}}, {{15, 15, 2, 2, 2}}},
      {"tiles two apart stay apart", {{0, 0}, {32, 0}}, {{0, 0, 1, 1, 1}, {32, 0, 1, 1, 1}}},
      {"found first, sorted later", {{0, 15}, {40, 0}}, {{40, 0, 1, 1, 1}, {0, 15, 1, 1, 1}}},
      {"a chain of tiles is one region", {{1, 1}, {17, 20}, {33, 40}, {63, 63}}, {{1, 1, 63, 63, 4}}},
      {"region counts pixels, not area", {{0, 0}, {15, 15}, {7, 7}}, {{0, 0, 16, 16, 3}}},
      // Found first: the single pixel at (100, 5) in tile (6, 0). Then a
      // diagonal chain from tile (9, 0) down to (2, 7), whose corner is
      // (40, 5): same y, smaller x, so sorted first.
      {"same y sorts by x",
       {{100, 5}, {150, 5}, {130, 20}, {115, 40}, {100, 50}, {85, 70}, {70, 85}, {55, 100}, {40, 115}},
       {{40, 5, 111, 111, 8}, {100, 5, 1, 1, 1}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PixelBuffer l = filled(160, 160, kGrey);
    PixelBuffer r = filled(160, 160, kGrey);
    for (auto [x, y] : c.points) set(r, x, y, {0, 0, 0, 255});
    const ImageDiff d = compare_ok(l, r, 0);
    EXPECT_EQ(d.regions, c.want);
  }
}

TEST(ImageCompare, AtMostTenThousandRegionsTheFirstFoundThenSorted) {
  // Tile rows 0 and 2 each hold 5,001 isolated tiles with one differing
  // pixel: 10,002 clusters. Row 0's are found first (all 5,001), then the
  // first 4,999 of row 2.
  constexpr std::uint32_t kPerRow = 5001;
  // A step of 32 pixels leaves an empty tile between neighbours, and tile row 1 stays empty as
  // well, so no two clusters can join.
  const std::uint32_t width = 32 * kPerRow;
  PixelBuffer l = filled(width, 48, kGrey);
  PixelBuffer r = l;
  for (std::uint32_t k = 0; k < kPerRow; ++k) {
    set(r, 32 * k + 5, 15, {0, 0, 0, 255});
    set(r, 32 * k, 32, {0, 0, 0, 255});
  }
  const ImageDiff d = compare_ok(l, r, 0);
  // The cap drops regions, not counts: the pixels of the two clusters left out are still in the
  // total.
  EXPECT_EQ(d.different, 2u * kPerRow);
  ASSERT_EQ(d.regions.size(), kMaxRegions);
  for (std::uint32_t k = 0; k < kPerRow; ++k) {
    ASSERT_EQ(d.regions[k], (ImageRegion{32 * k + 5, 15, 1, 1, 1}));
  }
  // Row 2 keeps its first 10,000 - 5,001 = 4,999 clusters. They follow row 0's because y 32 sorts
  // after y 15.
  for (std::uint32_t k = 0; k < kMaxRegions - kPerRow; ++k) {
    ASSERT_EQ(d.regions[kPerRow + k], (ImageRegion{32 * k, 32, 1, 1, 1}));
  }
}

TEST(ImageCompare, EmptyCanvas) {
  const PixelBuffer none{0, 0, {}};
  const ImageDiff d = compare_ok(none, none, 0);
  EXPECT_EQ(d.width, 0u);
  EXPECT_EQ(d.height, 0u);
  EXPECT_TRUE(d.classes.empty());
  EXPECT_TRUE(d.regions.empty());
  EXPECT_TRUE(difference_image(none, d).rgba.empty());

  // A 0 × 5 image against nothing: canvas 0 × 5, still empty.
  const PixelBuffer thin{0, 5, {}};
  const ImageDiff t = compare_ok(thin, none, 0);
  EXPECT_EQ(t.width, 0u);
  EXPECT_EQ(t.height, 5u);
  EXPECT_TRUE(t.classes.empty());
}

TEST(ImageCompare, CanvasBeyondTheLimitIsRefusedBeforeAllocating) {
  // 1 × 100,000 against 100,000 × 1: a canvas of 10^10 pixels from two
  // images of 100,000 each.
  const PixelBuffer tall = filled(1, 100'000, kGrey);
  const PixelBuffer wide = filled(100'000, 1, kGrey);
  const auto d = compare(tall, wide, 0);
  ASSERT_FALSE(d.has_value());
  // The refusal carries the canvas size and the limit. 10^10 does not fit in 32 bits, so the
  // product has to be taken in 64.
  EXPECT_EQ(d.error(), EngineError::too_large(10'000'000'000ULL, kMaxCanvasPixels));

  // The limit itself is allowed.
  const PixelBuffer a = filled(4, 3, kGrey);
  const PixelBuffer b = filled(3, 4, kGrey);
  // Each picture has 12 pixels but the shared canvas is 4 × 4 = 16, so 16 passes and 15 does not:
  // the limit is on the canvas, not on either picture.
  EXPECT_TRUE(compare(a, b, 0, 16).has_value());
  const auto over = compare(a, b, 0, 15);
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error(), EngineError::too_large(16, 15));
}

// ---- Against a plain reference ---------------------------------------------

// The comparison written the slow, obvious way: classify each pixel, then
// tally tiles from the class grid, then flood-fill tiles breadth-first.
ImageDiff reference(const PixelBuffer& l, const PixelBuffer& r, std::uint8_t t) {
  ImageDiff d;
  d.width = std::max(l.width, r.width);
  d.height = std::max(l.height, r.height);
  // The classes are written as bare numbers, 0 same, 1 different, 2 left only, 3 right only, 4
  // outside, and are later compared directly with the grid from compare. Renumbering PixelClass
  // means changing them here.
  d.classes.assign(std::size_t{d.width} * d.height, 4);
  for (std::uint32_t y = 0; y < d.height; ++y) {
    for (std::uint32_t x = 0; x < d.width; ++x) {
      const bool inl = x < l.width && y < l.height;
      const bool inr = x < r.width && y < r.height;
      std::uint8_t cls = 4;
      if (inl && inr) {
        const Rgba a = at(l, x, y), b = at(r, x, y);
        int delta = 0;
        if (a[3] != 0 || b[3] != 0) {
          for (int c = 0; c < 4; ++c) delta = std::max(delta, std::abs(a[c] - b[c]));
        }
        // Taken before the tolerance is applied, so pixels classed as same also raise it.
        d.maxDelta = std::max<std::uint8_t>(d.maxDelta, static_cast<std::uint8_t>(delta));
        cls = delta > t ? 1 : 0;
        // The class is 0 or 1 here, so adding it counts the differing pixels.
        d.different += cls;
      } else if (inl) {
        cls = 2;
        ++d.leftOnly;
      } else if (inr) {
        cls = 3;
        ++d.rightOnly;
      }
      d.classes[std::size_t{y} * d.width + x] = cls;
    }
  }
  // Rounded up, so a partial tile at the edge counts: 70 pixels give 85 / 16 = 5 tiles, and 0
  // pixels give none.
  const std::uint32_t cols = (d.width + 15) / 16, rows = (d.height + 15) / 16;
  auto tile_of = [&](std::uint32_t tx, std::uint32_t ty) {
    // Starting from the largest minimum and a zero maximum lets the first counted pixel set all
    // four bounds. A tile without one keeps these start values, so pixels must be checked before
    // the box is used.
    ImageRegion box{UINT32_MAX, UINT32_MAX, 0, 0, 0};  // width/height hold max x/y
    for (std::uint32_t y = ty * 16; y < std::min(d.height, ty * 16 + 16); ++y) {
      for (std::uint32_t x = tx * 16; x < std::min(d.width, tx * 16 + 16); ++x) {
        const auto c = d.classes[std::size_t{y} * d.width + x];
        // Same and outside pixels neither count nor stretch the box.
        if (c < 1 || c > 3) continue;
        ++box.pixels;
        box.x = std::min(box.x, x);
        box.y = std::min(box.y, y);
        box.width = std::max(box.width, x);
        box.height = std::max(box.height, y);
      }
    }
    return box;
  };
  // Tiles are stored row by row, index = ty × cols + tx; the search below turns indices back into
  // coordinates and relies on that order.
  std::vector<ImageRegion> tiles;
  for (std::uint32_t ty = 0; ty < rows; ++ty) {
    for (std::uint32_t tx = 0; tx < cols; ++tx) tiles.push_back(tile_of(tx, ty));
  }
  std::vector<bool> seen(tiles.size());
  // The scan order decides which regions are found first, and the cap applies before sorting.
  // Sorting first would keep a different set when there are too many.
  for (std::uint32_t s = 0; s < tiles.size() && d.regions.size() < kMaxRegions; ++s) {
    if (tiles[s].pixels == 0 || seen[s]) continue;
    ImageRegion box{UINT32_MAX, UINT32_MAX, 0, 0, 0};
    std::deque<std::uint32_t> queue{s};
    // Marked when queued, not when taken out: a tile reached from two neighbours would otherwise
    // be queued twice and its pixels added twice.
    seen[s] = true;
    while (!queue.empty()) {
      const std::uint32_t i = queue.front();
      queue.pop_front();
      box.pixels += tiles[i].pixels;
      box.x = std::min(box.x, tiles[i].x);
      box.y = std::min(box.y, tiles[i].y);
      box.width = std::max(box.width, tiles[i].width);
      box.height = std::max(box.height, tiles[i].height);
      // Signed, so that the neighbour at -1 can be formed and rejected; unsigned it would wrap to
      // a huge number.
      const int tx = static_cast<int>(i % cols), ty = static_cast<int>(i / cols);
      for (int ny = ty - 1; ny <= ty + 1; ++ny) {
        for (int nx = tx - 1; nx <= tx + 1; ++nx) {
          if (nx < 0 || ny < 0 || nx >= static_cast<int>(cols) || ny >= static_cast<int>(rows)) continue;
          const auto n = static_cast<std::uint32_t>(ny) * cols + static_cast<std::uint32_t>(nx);
          if (tiles[n].pixels == 0 || seen[n]) continue;
          seen[n] = true;
          queue.push_back(n);
        }
      }
    }
    // The maxima are inclusive, hence the + 1: x from 0 to 19 is a width of 20.
    d.regions.push_back({box.x, box.y, box.width - box.x + 1, box.height - box.y + 1, box.pixels});
  }
  // Two boxes can share a corner, since a corner need not be a counted pixel; the stable sort then
  // keeps them in the order found.
  std::stable_sort(d.regions.begin(), d.regions.end(), [](const auto& a, const auto& b) {
    return std::pair(a.y, a.x) < std::pair(b.y, b.x);
  });
  return d;
}

TEST(ImageCompare, AgreesWithAPlainReferenceOnRandomImages) {
  // A fixed seed makes a failing round repeatable. Adding, removing or reordering a draw changes
  // every later picture.
  std::mt19937 rng(20240611);
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  for (int round = 0; round < 300; ++round) {
    // Sides run from 0 to 70, so the rounds can bring empty pictures, partial edge tiles and
    // canvases up to five tiles across.
    const auto lw = static_cast<std::uint32_t>(pick(0, 70)), lh = static_cast<std::uint32_t>(pick(0, 70));
    const auto rw = static_cast<std::uint32_t>(pick(0, 70)), rh = static_cast<std::uint32_t>(pick(0, 70));
    PixelBuffer l = filled(lw, lh, kGrey);
    PixelBuffer r = filled(rw, rh, kGrey);
    // Sparse changes of random size in random channels; some transparent.
    const int changes = pick(0, 40);
    for (int i = 0; i < changes; ++i) {
      PixelBuffer& side = pick(0, 1) ? l : r;
      // An empty side has no pixel to change, and the range 0 to -1 would be invalid for the
      // distribution.
      if (side.width == 0 || side.height == 0) continue;
      const auto x = static_cast<std::uint32_t>(pick(0, static_cast<int>(side.width) - 1));
      const auto y = static_cast<std::uint32_t>(pick(0, static_cast<int>(side.height) - 1));
      Rgba px = at(side, x, y);
      px[static_cast<std::size_t>(pick(0, 3))] = static_cast<std::uint8_t>(pick(0, 255));
      // The colour bytes stay as they are, so a transparent pixel can still carry colour.
      if (pick(0, 5) == 0) px[3] = 0;
      set(side, x, y, px);
    }
    // Tolerance 0 gets a quarter of the rounds to itself; drawn evenly from 0 to 255 it would
    // hardly come up.
    const auto t = static_cast<std::uint8_t>(pick(0, 3) == 0 ? 0 : pick(0, 255));
    SCOPED_TRACE(fmt::format("round {}: {}×{} vs {}×{}, tolerance {}", round, lw, lh, rw, rh, t));
    const ImageDiff got = compare_ok(l, r, t);
    const ImageDiff want = reference(l, r, t);
    ASSERT_EQ(got.width, want.width);
    ASSERT_EQ(got.height, want.height);
    ASSERT_EQ(got.classes, want.classes);
    ASSERT_EQ(got.different, want.different);
    ASSERT_EQ(got.leftOnly, want.leftOnly);
    ASSERT_EQ(got.rightOnly, want.rightOnly);
    ASSERT_EQ(got.maxDelta, want.maxDelta);
    ASSERT_EQ(got.regions, want.regions);

    // The difference image, painted pixel by pixel from the classes.
    const PixelBuffer painted = difference_image(l, got);
    ASSERT_EQ(painted.width, got.width);
    ASSERT_EQ(painted.height, got.height);
    for (std::uint32_t y = 0; y < got.height; ++y) {
      for (std::uint32_t x = 0; x < got.width; ++x) {
        Rgba px{0, 0, 0, 0};
        switch (class_at(got, x, y)) {
          case PixelClass::same:
            // The same class occurs only where both pictures have a pixel, so the read stays
            // inside the left one. Within the tolerance the two sides may differ, and it is the
            // left colour that is faded.
            px = at(l, x, y);
            for (auto& c : px) c = static_cast<std::uint8_t>(3 * c * 6554 / 65536);
            break;
          case PixelClass::different: px = {235, 40, 50, 255}; break;
          case PixelClass::leftOnly:
          case PixelClass::rightOnly: px = {142, 92, 230, 255}; break;
          // Outside keeps the transparent black that px started with.
          case PixelClass::outside: break;
        }
        ASSERT_EQ(at(painted, x, y), px) << x << "," << y;
      }
    }
  }
}

}  // namespace
}  // namespace tarvel_core::image
