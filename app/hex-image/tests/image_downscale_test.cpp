// The downscaled copies the image panes draw below 1×, and the difference
// mode painted from the class marks over the faded left picture.
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <cstdlib>

#include "app/hex-image/image_canvas_view.h"
#include "app/hex-image/image_compare_model.h"
#include "app/hex-image/image_downscale.h"
#include "engine-interface/api/image.h"

namespace tarvel::heximage {
namespace {

QImage rgba(int w, int h, const std::vector<QRgb>& pixels) {
  QImage image(w, h, QImage::Format_RGBA8888_Premultiplied);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const QRgb c = pixels[static_cast<std::size_t>(y * w + x)];
      uchar* p = image.scanLine(y) + x * 4;
      p[0] = static_cast<uchar>(qRed(c));
      p[1] = static_cast<uchar>(qGreen(c));
      p[2] = static_cast<uchar>(qBlue(c));
      p[3] = static_cast<uchar>(qAlpha(c));
    }
  }
  return image;
}

QImage marks(int w, int h, const std::vector<std::uint8_t>& classes) {
  QImage image(w, h, QImage::Format_Indexed8);
  image.setColorTable({0, kDifferentColour, kOneSidedColour, kOneSidedColour, 0});
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) image.scanLine(y)[x] = classes[static_cast<std::size_t>(y * w + x)];
  }
  return image;
}

TEST(ImageDownscale, AveragesPixelsAndKeepsTheStrongestMark) {
  // 4 × 2 premultiplied pixels: each 2 × 2 block averages, rounded.
  const QImage picture = rgba(4, 2, {qRgba(0, 0, 0, 0), qRgba(100, 0, 0, 255),
                                     qRgba(10, 10, 10, 10), qRgba(10, 10, 10, 10),
                                     qRgba(200, 0, 0, 255), qRgba(100, 0, 0, 255),
                                     qRgba(10, 10, 10, 10), qRgba(11, 11, 11, 11)});
  const QImage half = downscaled(picture, 1);
  ASSERT_EQ(half.size(), QSize(2, 1));
  EXPECT_EQ(half.format(), QImage::Format_RGBA8888_Premultiplied);
  const uchar* p = half.constScanLine(0);
  EXPECT_EQ((std::vector<int>{p[0], p[1], p[2], p[3]}), (std::vector<int>{100, 0, 0, 191}));
  EXPECT_EQ((std::vector<int>{p[4], p[5], p[6], p[7]}), (std::vector<int>{10, 10, 10, 10}));

  // Marks: a block shows its strongest class, whatever the others.
  struct Case {
    std::vector<std::uint8_t> block;
    std::uint8_t shown;
  };
  for (const Case& c : {Case{{0, 0, 0, 1}, 1}, Case{{2, 0, 1, 4}, 1}, Case{{0, 3, 0, 0}, 2},
                        Case{{4, 4, 0, 4}, 0}, Case{{4, 4, 4, 4}, 4}, Case{{0, 0, 0, 0}, 0}}) {
    const QImage reduced = downscaled(marks(2, 2, c.block), 1);
    ASSERT_EQ(reduced.size(), QSize(1, 1));
    ASSERT_EQ(reduced.format(), QImage::Format_Indexed8);
    EXPECT_EQ(reduced.constScanLine(0)[0], c.shown)
        << int(c.block[0]) << int(c.block[1]) << int(c.block[2]) << int(c.block[3]);
    EXPECT_EQ(reduced.color(1), kDifferentColour);
  }

  // Columns and rows past the last whole block are left out; step 0 is the picture.
  const QImage odd = marks(5, 3, {0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1});
  EXPECT_EQ(downscaled(odd, 1).size(), QSize(2, 1));
  EXPECT_EQ(downscaled(odd, 1).constScanLine(0)[1], 0);
  EXPECT_EQ(downscaled(odd, 0).cacheKey(), odd.cacheKey());
}

// A copy of many output rows is made in bands at once: every row holds the
// average of its own block and every mark its own block's strongest class,
// whichever band made it.
TEST(ImageDownscale, ManyRowsMadeInBandsMatchTheirBlocks) {
  constexpr int kW = 24;
  constexpr int kH = 1000;  // 250 output rows at step 2
  std::vector<QRgb> pixels;
  std::vector<std::uint8_t> classes;
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) {
      const int v = (x * 7 + y * 13) % 256;
      pixels.push_back(qRgba(v, (v * 3) % 256, y % 256, 255));
      classes.push_back(static_cast<std::uint8_t>((x == y % kW) ? 1 : (y / 4) % 5 == 0 ? 0 : 4));
    }
  }
  const QImage picture = downscaled(rgba(kW, kH, pixels), 2);
  const QImage reduced = downscaled(marks(kW, kH, classes), 2);
  ASSERT_EQ(picture.size(), QSize(kW / 4, kH / 4));
  ASSERT_EQ(reduced.size(), QSize(kW / 4, kH / 4));
  for (int y = 0; y < kH / 4; ++y) {
    for (int x = 0; x < kW / 4; ++x) {
      int sums[3] = {0, 0, 0};
      bool differing = false;
      bool agreeing = false;
      for (int dy = 0; dy < 4; ++dy) {
        for (int dx = 0; dx < 4; ++dx) {
          const auto at = static_cast<std::size_t>((y * 4 + dy) * kW + x * 4 + dx);
          sums[0] += qRed(pixels[at]);
          sums[1] += qGreen(pixels[at]);
          sums[2] += qBlue(pixels[at]);
          differing = differing || classes[at] == 1;
          agreeing = agreeing || classes[at] == 0;
        }
      }
      const uchar* p = picture.constScanLine(y) + x * 4;
      ASSERT_EQ((std::vector<int>{p[0], p[1], p[2], p[3]}),
                (std::vector<int>{(sums[0] + 8) / 16, (sums[1] + 8) / 16, (sums[2] + 8) / 16, 255}))
          << x << "," << y;
      ASSERT_EQ(reduced.constScanLine(y)[x], differing ? 1 : agreeing ? 0 : 4) << x << "," << y;
    }
  }
}

// The difference mode, painted from the marks over the faded left picture,
// shows what the engine's painted difference picture shows: the same
// canvas with one differing pixel, one covered by the left picture alone,
// one by the right alone and one by neither.
TEST(ImageDownscale, MarksOverTheFadedPictureMatchThePaintedDifference) {
  const QImage left = rgba(3, 2, {qRgba(200, 100, 50, 255), qRgba(10, 20, 30, 255),
                                  qRgba(60, 60, 60, 255), qRgba(120, 120, 0, 255),
                                  qRgba(0, 50, 100, 128), qRgba(5, 5, 5, 255)});
  QImage rightPicture = rgba(4, 1, {qRgba(200, 100, 50, 255), qRgba(90, 20, 30, 255),
                                    qRgba(60, 60, 60, 255), qRgba(1, 2, 3, 255)});
  const std::span<const std::uint8_t> l(left.constBits(), 3 * 2 * 4);
  const std::span<const std::uint8_t> r(rightPicture.constBits(), 4 * 1 * 4);
  // Premultiplied RGBA bytes, as decoding gives.
  const auto painted = api::compareImages(l, 3, 2, r, 4, 1, 0);
  const auto classified = api::classifyImages(l, 3, 2, r, 4, 1, 0);
  ASSERT_TRUE(painted);
  ASSERT_TRUE(classified);
  const QImage marksImage = makeMarks(classified->classes, 4, 2);
  ASSERT_EQ(marksImage.format(), QImage::Format_Indexed8);
  // The marks share the class bytes: no copy of the canvas is made.
  EXPECT_EQ(marksImage.constBits(), classified->classes.data());

  const auto render = [](ImageCanvasView::Content content) {
    ImageCanvasView canvas;
    canvas.resize(4, 2);
    canvas.canvasSize = QSize(4, 2);
    canvas.showsCheckerboard = false;
    canvas.setContent(std::move(content));
    QImage target(4, 2, QImage::Format_ARGB32);
    canvas.render(&target);
    return target;
  };
  ImageCanvasView::Content engine;
  engine.image = makeImage(painted->difference, 4, 2);
  ImageCanvasView::Content ours;
  ours.image = left;
  ours.imageOpacity = kDifferenceFade;
  ours.marks = marksImage;
  const QImage want = render(engine);
  const QImage got = render(ours);
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 4; ++x) {
      const QRgb a = want.pixel(x, y);
      const QRgb b = got.pixel(x, y);
      EXPECT_LE(std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) +
                    std::abs(qBlue(a) - qBlue(b)),
                3)
          << "pixel " << x << "," << y << ": " << std::hex << a << " against " << b;
    }
  }
}

}  // namespace
}  // namespace tarvel::heximage
