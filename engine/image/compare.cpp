// Pixel comparison on a shared canvas, grouping of differences into regions
// of touching tiles, and the difference image.
#include <algorithm>
#include <bit>
#include <cassert>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "engine/image/image.h"
#include "engine/image/internal/buffer.h"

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

// Classifies the `n` pixels both images cover in one row. Returns the
// number of `different` pixels; raises `max_delta`.
std::uint64_t compare_span(const std::uint8_t* a, const std::uint8_t* b, std::uint8_t* out,
                           std::uint32_t n, std::uint8_t tolerance, std::uint8_t& max_delta) {
  std::uint64_t count = 0;
  std::uint8_t top = max_delta;
  std::uint32_t x = 0;
#if defined(__SSE2__)
  // Sixteen pixels a step: the per-byte distance, its maximum over each
  // pixel's four bytes, cleared where both alphas are 0, then compared.
  const __m128i zero = _mm_setzero_si128();
  const __m128i low_byte = _mm_set1_epi32(0xFF);
  const __m128i alpha_bytes = _mm_set1_epi32(static_cast<int>(0xFF000000u));
  const __m128i tol = _mm_set1_epi8(static_cast<char>(tolerance));
  const __m128i one = _mm_set1_epi8(1);
  __m128i top_v = zero;
  __m128i counts = zero;  // two 64-bit sums
  for (; x + 16 <= n; x += 16) {
    __m128i lanes[4];
    for (int k = 0; k < 4; ++k) {
      const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + (x + 4 * k) * 4));
      const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + (x + 4 * k) * 4));
      __m128i d = _mm_or_si128(_mm_subs_epu8(va, vb), _mm_subs_epu8(vb, va));
      d = _mm_max_epu8(d, _mm_srli_epi32(d, 16));
      d = _mm_max_epu8(d, _mm_srli_epi32(d, 8));
      d = _mm_and_si128(d, low_byte);
      const __m128i clear = _mm_cmpeq_epi32(_mm_and_si128(_mm_or_si128(va, vb), alpha_bytes), zero);
      lanes[k] = _mm_andnot_si128(clear, d);
    }
    const __m128i d8 = _mm_packus_epi16(_mm_packs_epi32(lanes[0], lanes[1]),
                                        _mm_packs_epi32(lanes[2], lanes[3]));
    top_v = _mm_max_epu8(top_v, d8);
    const __m128i within = _mm_cmpeq_epi8(_mm_subs_epu8(d8, tol), zero);
    const __m128i classes = _mm_andnot_si128(within, one);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), classes);
    // The class bytes are 0 or 1: their sum is the count.
    counts = _mm_add_epi64(counts, _mm_sad_epu8(classes, zero));
  }
  count += static_cast<std::uint64_t>(_mm_cvtsi128_si64(counts)) +
           static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(counts, counts)));
  alignas(16) std::uint8_t tops[16];
  _mm_store_si128(reinterpret_cast<__m128i*>(tops), top_v);
  for (std::uint8_t t : tops) top = std::max(top, t);
  a += std::size_t{x} * 4;
  b += std::size_t{x} * 4;
#endif
  for (; x < n; ++x, a += 4, b += 4) {
    std::uint8_t d = std::max(std::max(absdiff(a[0], b[0]), absdiff(a[1], b[1])),
                              std::max(absdiff(a[2], b[2]), absdiff(a[3], b[3])));
    // Transparent on both sides is the same, whatever the colour bytes say.
    if ((a[3] | b[3]) == 0) d = 0;
    top = std::max(top, d);
    const std::uint8_t cls = d > tolerance ? 1 : 0;
    out[x] = cls;
    count += cls;
  }
  max_delta = top;
  return count;
}

// One side's row for the comparison at 16 bits: its own 16-bit values, or
// its 8-bit ones widened (c × 257 keeps 0 and full at their ends).
struct WideRow {
  const std::uint8_t* narrow;
  const std::uint16_t* wide;  // null: widen `narrow`
  std::uint32_t at(std::size_t i) const { return wide != nullptr ? wide[i] : narrow[i] * 257u; }
};

// compare_span for a pair of which at least one side holds more than 8 bits
// of a channel: distances at 16 bits, the tolerance scaled to them, and the
// largest distance told on the 0–255 scale, never rounded down to none.
std::uint64_t compare_span_wide(WideRow a, WideRow b, std::uint8_t* out, std::uint32_t n,
                                std::uint8_t tolerance, std::uint8_t& max_delta) {
  const std::uint32_t tol = tolerance * 257u;
  std::uint32_t top = 0;
  std::uint64_t count = 0;
  for (std::uint32_t x = 0; x < n; ++x) {
    const std::size_t p = std::size_t{x} * 4;
    std::uint32_t d = 0;
    if ((a.at(p + 3) | b.at(p + 3)) != 0) {
      for (std::size_t c = 0; c < 4; ++c) {
        const std::uint32_t u = a.at(p + c);
        const std::uint32_t v = b.at(p + c);
        d = std::max(d, u > v ? u - v : v - u);
      }
    }
    top = std::max(top, d);
    const std::uint8_t cls = d > tol ? 1 : 0;
    out[x] = cls;
    count += cls;
  }
  max_delta = std::max(max_delta, delta_to_8(top));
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
  assert(left.deep.empty() || left.deep.size() == left.rgba.size());
  assert(right.deep.empty() || right.deep.size() == right.rgba.size());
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

  // Grown a row at a time, so each row is set up while it is in cache
  // rather than in one cold pass over the whole canvas first.
  internal::reserve_large(diff.classes, canvas);
  const std::uint32_t columns = (width + kTileSize - 1) / kTileSize;
  const std::uint32_t rows = (height + kTileSize - 1) / kTileSize;
  std::vector<Tile> tiles(std::size_t{columns} * rows);

  const std::uint32_t both_w = std::min(left.width, right.width);
  // Deeper channels are compared at their depth.
  const bool wide = !left.deep.empty() || !right.deep.empty();
  for (std::uint32_t y = 0; y < height; ++y) {
    diff.classes.resize(diff.classes.size() + width, kOutside);
    std::uint8_t* row = diff.classes.data() + std::size_t{y} * width;
    const bool in_left = y < left.height;
    const bool in_right = y < right.height;
    std::uint32_t from = 0;
    if (in_left && in_right && wide) {
      const std::size_t l = std::size_t{y} * left.width * 4;
      const std::size_t r = std::size_t{y} * right.width * 4;
      diff.different += compare_span_wide(
          {left.rgba.data() + l, left.deep.empty() ? nullptr : left.deep.data() + l},
          {right.rgba.data() + r, right.deep.empty() ? nullptr : right.deep.data() + r}, row,
          both_w, tolerance, diff.maxDelta);
      from = both_w;
    } else if (in_left && in_right) {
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

namespace {

constexpr std::uint8_t kRed[4] = {235, 40, 50, 255};
constexpr std::uint8_t kPurple[4] = {142, 92, 230, 255};

// About 30 % of a byte: (3 × c × 6,554) / 65,536.
constexpr std::uint32_t kFade = 3 * 6554;

// A pixel the left image does not cover: never `same`.
void paint_uncovered(std::uint8_t cls, std::uint8_t* o) {
  if (cls == kLeftOnly || cls == kRightOnly) std::memcpy(o, kPurple, 4);
}

void paint_pixel(std::uint8_t cls, const std::uint8_t* left, std::uint8_t* o) {
  switch (cls) {
    case kSame:
      for (int c = 0; c < 4; ++c) o[c] = static_cast<std::uint8_t>(left[c] * kFade / 65536);
      break;
    case static_cast<std::uint8_t>(PixelClass::different):
      std::memcpy(o, kRed, 4);
      break;
    case kLeftOnly:
    case kRightOnly:
      std::memcpy(o, kPurple, 4);
      break;
    default:
      break;  // outside: stays transparent
  }
}

// Paints the first `n` pixels of a row that the left image covers.
void paint_span(const std::uint8_t* cls, const std::uint8_t* left, std::uint8_t* o,
                std::uint32_t n) {
  std::uint32_t x = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  const __m128i fade = _mm_set1_epi16(static_cast<short>(kFade));
  const __m128i red = _mm_set1_epi32(static_cast<int>(0xFF3228EBu));     // 235, 40, 50, 255
  const __m128i purple = _mm_set1_epi32(static_cast<int>(0xFFE65C8Eu));  // 142, 92, 230, 255
  const __m128i one = _mm_set1_epi8(1);
  const __m128i two = _mm_set1_epi8(2);
  const __m128i three = _mm_set1_epi8(3);
  for (; x + 4 <= n; x += 4) {
    std::uint32_t four = 0;
    std::memcpy(&four, cls + x, 4);
    // Each class byte spread over its pixel's four bytes.
    __m128i c = _mm_cvtsi32_si128(static_cast<int>(four));
    c = _mm_unpacklo_epi8(c, c);
    c = _mm_unpacklo_epi16(c, c);
    const __m128i px = _mm_loadu_si128(reinterpret_cast<const __m128i*>(left + std::size_t{x} * 4));
    const __m128i lo = _mm_mulhi_epu16(_mm_unpacklo_epi8(px, zero), fade);
    const __m128i hi = _mm_mulhi_epu16(_mm_unpackhi_epi8(px, zero), fade);
    const __m128i faded = _mm_packus_epi16(lo, hi);
    const __m128i is_same = _mm_cmpeq_epi8(c, zero);
    const __m128i is_diff = _mm_cmpeq_epi8(c, one);
    const __m128i is_one_side = _mm_or_si128(_mm_cmpeq_epi8(c, two), _mm_cmpeq_epi8(c, three));
    const __m128i painted = _mm_or_si128(
        _mm_and_si128(is_same, faded),
        _mm_or_si128(_mm_and_si128(is_diff, red), _mm_and_si128(is_one_side, purple)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o + std::size_t{x} * 4), painted);
  }
#endif
  for (; x < n; ++x) paint_pixel(cls[x], left + std::size_t{x} * 4, o + std::size_t{x} * 4);
}

}  // namespace

PixelBuffer difference_image(PixelView left, const ImageDiff& diff) {
  PixelBuffer out;
  out.width = diff.width;
  out.height = diff.height;
  internal::reserve_large(out.rgba, diff.classes.size() * 4);  // grown a row at a time, as the classes
  for (std::uint32_t y = 0; y < diff.height; ++y) {
    out.rgba.resize(out.rgba.size() + std::size_t{diff.width} * 4, 0);
    const std::uint8_t* cls = diff.classes.data() + std::size_t{y} * diff.width;
    std::uint8_t* o = out.rgba.data() + std::size_t{y} * diff.width * 4;
    // Only where the left image covers the pixel can it be `same`.
    std::uint32_t x = 0;
    if (y < left.height) {
      x = std::min(left.width, diff.width);
      paint_span(cls, left.rgba.data() + std::size_t{y} * left.width * 4, o, x);
    }
    for (; x < diff.width; ++x) paint_uncovered(cls[x], o + std::size_t{x} * 4);
  }
  return out;
}

}  // namespace tarvel_core::image
