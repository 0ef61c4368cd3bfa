#include "app/hex-image/image_downscale.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

// Qt's `emit` keyword is a macro that TBB's headers use as a name.
#pragma push_macro("emit")
#undef emit
#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>
#pragma pop_macro("emit")

namespace tarvel::heximage {

namespace {

// Rank of a class byte (the engine's PixelClass values) in the reduced marks:
// higher wins.
constexpr std::array<std::uint8_t, 5> kRank{2, 4, 3, 3, 1};
constexpr std::array<std::uint8_t, 5> kClassOfRank{0, 4, 0, 2, 1};

std::uint8_t rankOf(std::uint8_t cls) { return cls < kRank.size() ? kRank[cls] : 0; }

// Runs `work(first, end)` over bands of the `h` output rows, on the engine's
// thread pool once the copy is large: a picture of tens of megapixels takes
// about a tenth of a second to reduce on one core, and the first paint
// waits for it. Bands write disjoint output rows.
template <class Work>
void forRowBands(int h, const Work& work) {
  constexpr int kBand = 16;
  tbb::parallel_for(tbb::blocked_range<int>(0, h, kBand),
                    [&](const tbb::blocked_range<int>& r) { work(r.begin(), r.end()); });
}

// Output rows to write from several threads: QImage::scanLine may detach,
// so the bits are taken once, before the bands start.
class Rows {
 public:
  explicit Rows(QImage& out) : bits_(out.bits()), stride_(out.bytesPerLine()) {}
  uchar* operator[](int y) const { return bits_ + static_cast<qsizetype>(y) * stride_; }

 private:
  uchar* bits_;
  qsizetype stride_;
};

QImage averaged(const QImage& image, int step, int w, int h) {
  QImage out(w, h, image.format());
  const int block = 1 << step;
  const auto area = static_cast<std::uint64_t>(block) * static_cast<std::uint64_t>(block);
  const Rows rows(out);
  forRowBands(h, [&](int y0, int y1) {
    // Sums of one output row, four channels a pixel.
    std::vector<std::uint64_t> sums(static_cast<std::size_t>(w) * 4);
    for (int y = y0; y < y1; ++y) {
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
      uchar* o = rows[y];
      for (std::size_t i = 0; i < sums.size(); ++i) {
        o[i] = static_cast<uchar>((sums[i] + area / 2) / area);
      }
    }
  });
  return out;
}

QImage strongest(const QImage& image, int step, int w, int h) {
  QImage out(w, h, QImage::Format_Indexed8);
  out.setColorTable(image.colorTable());
  const int block = 1 << step;
  const Rows rows(out);
  forRowBands(h, [&](int y0, int y1) {
    std::vector<std::uint8_t> best(static_cast<std::size_t>(w));
    for (int y = y0; y < y1; ++y) {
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
      uchar* o = rows[y];
      for (int x = 0; x < w; ++x) o[x] = kClassOfRank[best[static_cast<std::size_t>(x)]];
    }
  });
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
