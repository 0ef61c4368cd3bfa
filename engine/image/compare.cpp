// Pixel comparison on a shared canvas, grouping of differences into regions
// of touching tiles, and the difference image.
#include <algorithm>
#include <array>
#include <bit>
#include <cassert>
#include <cstring>

#include "engine/image/image.h"

namespace tarvel_core::image {

namespace {

struct Tile {
  std::uint64_t count = 0;
  std::uint32_t min_x = UINT32_MAX;
  std::uint32_t min_y = UINT32_MAX;
  std::uint32_t max_x = 0;
  std::uint32_t max_y = 0;
};

constexpr auto kSame = static_cast<std::uint8_t>(PixelClass::same);
constexpr auto kLeftOnly = static_cast<std::uint8_t>(PixelClass::leftOnly);
constexpr auto kRightOnly = static_cast<std::uint8_t>(PixelClass::rightOnly);
constexpr auto kOutside = static_cast<std::uint8_t>(PixelClass::outside);

inline std::uint8_t absdiff(std::uint8_t a, std::uint8_t b) {
  return static_cast<std::uint8_t>(a > b ? a - b : b - a);
}

// Classifies the `n` pixels both images cover in one row. Written without
// branches so the compiler can run it on vectors. Returns the number of
// `different` pixels; raises `max_delta`.
std::uint64_t compare_span(const std::uint8_t* a, const std::uint8_t* b, std::uint8_t* out,
                           std::uint32_t n, std::uint8_t tolerance, std::uint8_t& max_delta) {
  std::uint32_t count = 0;
  std::uint8_t top = max_delta;
  for (std::uint32_t x = 0; x < n; ++x, a += 4, b += 4) {
    std::uint8_t d = std::max(std::max(absdiff(a[0], b[0]), absdiff(a[1], b[1])),
                              std::max(absdiff(a[2], b[2]), absdiff(a[3], b[3])));
    // Transparent on both sides is the same, whatever the colour bytes say.
    d = (a[3] | b[3]) == 0 ? std::uint8_t{0} : d;
    top = std::max(top, d);
    const std::uint8_t cls = d > tolerance ? 1 : 0;
    out[x] = cls;
    count += cls;
  }
  max_delta = top;
  return count;
}

// Folds one canvas row of classes into its row of tiles. Classes 1 to 3
// are exactly those with one of the two low bits set (4 is 100b), so eight
// pixels are tested at once.
void fold_row(const std::uint8_t* row, std::uint32_t width, std::uint32_t y, Tile* tiles) {
  constexpr std::uint64_t kLowBits = 0x0303030303030303ULL;
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  for (std::uint32_t x0 = 0; x0 < width; x0 += kTileSize) {
    const std::uint32_t n = std::min(kTileSize, width - x0);
    std::uint64_t words[2] = {0, 0};
    std::memcpy(words, row + x0, n);
    std::uint64_t m0 = words[0] & kLowBits;
    std::uint64_t m1 = words[1] & kLowBits;
    if ((m0 | m1) == 0) continue;
    // One set bit per marked byte, at the byte's lowest position.
    m0 = (m0 | (m0 >> 1)) & kOnes;
    m1 = (m1 | (m1 >> 1)) & kOnes;
    const int count = std::popcount(m0) + std::popcount(m1);
    const std::uint32_t first =
        m0 != 0 ? std::countr_zero(m0) / 8 : 8 + std::countr_zero(m1) / 8;
    const std::uint32_t last =
        m1 != 0 ? 8 + (63 - std::countl_zero(m1)) / 8 : (63 - std::countl_zero(m0)) / 8;
    Tile& t = tiles[x0 / kTileSize];
    t.count += static_cast<std::uint64_t>(count);
    t.min_x = std::min(t.min_x, x0 + first);
    t.max_x = std::max(t.max_x, x0 + last);
    t.min_y = std::min(t.min_y, y);
    t.max_y = std::max(t.max_y, y);
  }
}

// Groups tiles with differences into regions of 8-connected tiles, in
// row-major order of their first tile, stopping at kMaxRegions.
std::vector<ImageRegion> group(const std::vector<Tile>& tiles, std::uint32_t columns,
                               std::uint32_t rows) {
  std::vector<ImageRegion> regions;
  std::vector<std::uint8_t> visited(tiles.size(), 0);
  std::vector<std::uint32_t> stack;
  for (std::uint32_t start = 0; start < tiles.size() && regions.size() < kMaxRegions; ++start) {
    if (tiles[start].count == 0 || visited[start]) continue;
    visited[start] = 1;
    stack.push_back(start);
    Tile total;
    while (!stack.empty()) {
      const std::uint32_t i = stack.back();
      stack.pop_back();
      const Tile& t = tiles[i];
      total.count += t.count;
      total.min_x = std::min(total.min_x, t.min_x);
      total.min_y = std::min(total.min_y, t.min_y);
      total.max_x = std::max(total.max_x, t.max_x);
      total.max_y = std::max(total.max_y, t.max_y);
      const std::uint32_t tx = i % columns;
      const std::uint32_t ty = i / columns;
      for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
          if (dx == 0 && dy == 0) continue;
          const std::int64_t nx = std::int64_t{tx} + dx;
          const std::int64_t ny = std::int64_t{ty} + dy;
          if (nx < 0 || ny < 0 || nx >= columns || ny >= rows) continue;
          const auto n = static_cast<std::uint32_t>(ny * columns + nx);
          if (tiles[n].count == 0 || visited[n]) continue;
          visited[n] = 1;
          stack.push_back(n);
        }
      }
    }
    regions.push_back(ImageRegion{total.min_x, total.min_y, total.max_x - total.min_x + 1,
                                  total.max_y - total.min_y + 1, total.count});
  }
  std::stable_sort(regions.begin(), regions.end(), [](const ImageRegion& a, const ImageRegion& b) {
    return a.y != b.y ? a.y < b.y : a.x < b.x;
  });
  return regions;
}

}  // namespace

Result<ImageDiff> compare(PixelView left, PixelView right, std::uint8_t tolerance,
                          std::uint64_t max_canvas_pixels) {
  assert(left.rgba.size() == std::size_t{left.width} * left.height * 4);
  assert(right.rgba.size() == std::size_t{right.width} * right.height * 4);
  ImageDiff diff;
  const std::uint32_t width = std::max(left.width, right.width);
  const std::uint32_t height = std::max(left.height, right.height);
  const std::uint64_t canvas = std::uint64_t{width} * height;
  if (canvas > max_canvas_pixels) {
    return std::unexpected(EngineError::too_large(canvas, max_canvas_pixels));
  }
  diff.width = width;
  diff.height = height;
  if (canvas == 0) return diff;

  diff.classes.assign(canvas, kOutside);
  const std::uint32_t columns = (width + kTileSize - 1) / kTileSize;
  const std::uint32_t rows = (height + kTileSize - 1) / kTileSize;
  std::vector<Tile> tiles(std::size_t{columns} * rows);

  const std::uint32_t both_w = std::min(left.width, right.width);
  for (std::uint32_t y = 0; y < height; ++y) {
    std::uint8_t* row = diff.classes.data() + std::size_t{y} * width;
    const bool in_left = y < left.height;
    const bool in_right = y < right.height;
    std::uint32_t from = 0;
    if (in_left && in_right) {
      diff.different += compare_span(left.rgba.data() + std::size_t{y} * left.width * 4,
                                     right.rgba.data() + std::size_t{y} * right.width * 4, row,
                                     both_w, tolerance, diff.maxDelta);
      from = both_w;
    }
    const std::uint32_t left_end = in_left ? left.width : 0;
    const std::uint32_t right_end = in_right ? right.width : 0;
    if (left_end > from) {
      std::memset(row + from, kLeftOnly, left_end - from);
      diff.leftOnly += left_end - from;
    } else if (right_end > from) {
      std::memset(row + from, kRightOnly, right_end - from);
      diff.rightOnly += right_end - from;
    }
    fold_row(row, width, y, tiles.data() + std::size_t{y / kTileSize} * columns);
  }
  diff.regions = group(tiles, columns, rows);
  return diff;
}

PixelBuffer difference_image(PixelView left, const ImageDiff& diff) {
  // About 30 % of each byte: a faded copy of the left image.
  std::array<std::uint8_t, 256> fade{};
  for (std::uint32_t c = 0; c < 256; ++c) fade[c] = static_cast<std::uint8_t>(3 * c * 6554 / 65536);
  static constexpr std::uint8_t kRed[4] = {235, 40, 50, 255};
  static constexpr std::uint8_t kPurple[4] = {142, 92, 230, 255};

  PixelBuffer out;
  out.width = diff.width;
  out.height = diff.height;
  out.rgba.assign(diff.classes.size() * 4, 0);
  for (std::uint32_t y = 0; y < diff.height; ++y) {
    const std::uint8_t* cls = diff.classes.data() + std::size_t{y} * diff.width;
    std::uint8_t* o = out.rgba.data() + std::size_t{y} * diff.width * 4;
    for (std::uint32_t x = 0; x < diff.width; ++x, o += 4) {
      switch (cls[x]) {
        case kSame: {
          const std::uint8_t* p = left.rgba.data() + (std::size_t{y} * left.width + x) * 4;
          o[0] = fade[p[0]];
          o[1] = fade[p[1]];
          o[2] = fade[p[2]];
          o[3] = fade[p[3]];
          break;
        }
        case static_cast<std::uint8_t>(PixelClass::different):
          std::memcpy(o, kRed, 4);
          break;
        case kLeftOnly:
        case kRightOnly:
          std::memcpy(o, kPurple, 4);
          break;
        default:
          break;
      }
    }
  }
  return out;
}

}  // namespace tarvel_core::image
