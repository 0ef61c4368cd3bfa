#include "app/hex-image/image_downscale.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

namespace tarvel::heximage {

namespace {

// Rank of a class byte (the engine's PixelClass values) in the reduced marks:
// higher wins.
constexpr std::array<std::uint8_t, 5> kRank{2, 4, 3, 3, 1};
constexpr std::array<std::uint8_t, 5> kClassOfRank{0, 4, 0, 2, 1};

std::uint8_t rankOf(std::uint8_t cls) { return cls < kRank.size() ? kRank[cls] : 0; }

QImage averaged(const QImage& image, int step, int w, int h) {
  QImage out(w, h, image.format());
  const int block = 1 << step;
  const auto area = static_cast<std::uint64_t>(block) * static_cast<std::uint64_t>(block);
  // Sums of one output row, four channels a pixel.
  std::vector<std::uint64_t> sums(static_cast<std::size_t>(w) * 4);
  for (int y = 0; y < h; ++y) {
    std::fill(sums.begin(), sums.end(), 0);
    for (int dy = 0; dy < block; ++dy) {
      const uchar* in = image.constScanLine(y * block + dy);
      for (int x = 0; x < w; ++x) {
        std::uint64_t* s = &sums[static_cast<std::size_t>(x) * 4];
        const uchar* p = in + static_cast<std::ptrdiff_t>(x) * block * 4;
        std::uint32_t r = 0, g = 0, b = 0, a = 0;
        for (int dx = 0; dx < block; ++dx, p += 4) {
          r += p[0];
          g += p[1];
          b += p[2];
          a += p[3];
        }
        s[0] += r;
        s[1] += g;
        s[2] += b;
        s[3] += a;
      }
    }
    uchar* o = out.scanLine(y);
    for (std::size_t i = 0; i < sums.size(); ++i) {
      o[i] = static_cast<uchar>((sums[i] + area / 2) / area);
    }
  }
  return out;
}

QImage strongest(const QImage& image, int step, int w, int h) {
  QImage out(w, h, QImage::Format_Indexed8);
  out.setColorTable(image.colorTable());
  const int block = 1 << step;
  std::vector<std::uint8_t> best(static_cast<std::size_t>(w));
  for (int y = 0; y < h; ++y) {
    std::fill(best.begin(), best.end(), 0);
    for (int dy = 0; dy < block; ++dy) {
      const uchar* in = image.constScanLine(y * block + dy);
      for (int x = 0; x < w; ++x) {
        const uchar* p = in + static_cast<std::ptrdiff_t>(x) * block;
        std::uint8_t rank = best[static_cast<std::size_t>(x)];
        for (int dx = 0; dx < block; ++dx) rank = std::max(rank, rankOf(p[dx]));
        best[static_cast<std::size_t>(x)] = rank;
      }
    }
    uchar* o = out.scanLine(y);
    for (int x = 0; x < w; ++x) o[x] = kClassOfRank[best[static_cast<std::size_t>(x)]];
  }
  return out;
}

}  // namespace

QImage downscaled(const QImage& image, int step) {
  if (step <= 0 || image.isNull()) return image;
  const int w = std::max(1, image.width() >> step);
  const int h = std::max(1, image.height() >> step);
  // A side shorter than a block is read as far as it goes.
  if (image.width() >= (1 << step) && image.height() >= (1 << step)) {
    if (image.format() == QImage::Format_RGBA8888_Premultiplied) {
      return averaged(image, step, w, h);
    }
    if (image.format() == QImage::Format_Indexed8) return strongest(image, step, w, h);
  }
  return image.scaled(w, h, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

}  // namespace tarvel::heximage
