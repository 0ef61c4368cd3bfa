// The image model, canvas and content view offscreen over the engine on
// generated pictures: the differing pixel count against ImageMagick's
// `compare -metric AE`, tolerance, folded runs, modes, region navigation,
// and a canvas that draws only the exposed part from one downscaled copy
// per zoom step.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QSlider>
#include <QSplitter>
#include <QStyleOptionComboBox>
#include <QTest>
#include <QWheelEvent>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <random>

#include "app/engine-client/tests/support.h"
#include "app/hex-image/image_canvas_view.h"
#include "app/hex-image/image_compare_view.h"
#include "app/hex-image/image_compare_window.h"
#include "app/platform/beep.h"
#include "app/platform/testing/window_test_support.h"
#include "app/shell/tests/symbol_toolbar_checks.h"
#include "app/views/internal/elided_label.h"
#include "app/views/theme.h"

namespace tarvel::heximage {
namespace {

using client::testing::spinUntil;
using client::testing::TempDir;

QCoro::Task<> openInto(std::string l, std::string r, std::uint8_t tolerance,
                       std::optional<client::Outcome<OpenedImageModel>>& out) {
  QCoro::Task<client::Outcome<OpenedImageModel>> task =
      ImageCompareModel::open(std::move(l), std::move(r), tolerance);
  out.emplace(co_await task);
}

client::Outcome<OpenedImageModel> openImages(const std::string& l, const std::string& r,
                                             std::uint8_t tolerance = 0) {
  std::optional<client::Outcome<OpenedImageModel>> out;
  QCoro::Task<> task = openInto(l, r, tolerance, out);
  if (!spinUntil([&] { return out.has_value(); })) std::abort();
  return std::move(*out);
}

// An opaque noise picture, and a copy with `blocks` squares changed by
// channel steps of 1 to 40 (so tolerances split them).
struct ImagePair {
  TempDir dir;
  std::string left;
  std::string right;
};

std::unique_ptr<ImagePair> makePair(int w, int h, int blocks) {
  auto pair = std::make_unique<ImagePair>();
  QImage a(w, h, QImage::Format_RGBA8888);
  std::mt19937 rng(5);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      a.setPixelColor(x, y,
                      QColor(static_cast<int>(rng() % 200), static_cast<int>(rng() % 200),
                             static_cast<int>(rng() % 200)));
    }
  }
  QImage b = a.copy();
  for (int k = 0; k < blocks; ++k) {
    const int bx = (k * 37) % std::max(1, w - 10);
    const int by = (k * 53) % std::max(1, h - 10);
    const int delta = 1 + (k * 13) % 40;
    for (int y = by; y < by + 6; ++y) {
      for (int x = bx; x < bx + 6; ++x) {
        QColor c = a.pixelColor(x, y);
        c.setRed(c.red() + delta);
        b.setPixelColor(x, y, c);
      }
    }
  }
  pair->left = pair->dir.path("left.png");
  pair->right = pair->dir.path("right.png");
  a.save(QString::fromStdString(pair->left));
  b.save(QString::fromStdString(pair->right));
  return pair;
}

std::optional<std::uint64_t> imageMagickAE(const std::string& l, const std::string& r,
                                           int fuzzPercent) {
  const std::string command = "compare -metric AE -fuzz " + std::to_string(fuzzPercent) + "% '" +
                              l + "' '" + r + "' null: 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return std::nullopt;
  char buf[256] = {};
  const std::size_t n = std::fread(buf, 1, sizeof buf - 1, pipe);
  const int status = ::pclose(pipe);
  if (n == 0 || WEXITSTATUS(status) > 1) return std::nullopt;
  return std::strtoull(buf, nullptr, 10);
}

TEST(ImageModel, DifferingPixelsEqualImageMagicksCount) {
  auto pair = makePair(300, 200, 12);
  auto opened = openImages(pair->left, pair->right);
  ASSERT_TRUE(opened.has_value());
  const auto& c = opened->model->comparison();
  EXPECT_EQ(c.width, 300u);
  EXPECT_EQ(c.height, 200u);
  EXPECT_EQ(c.leftOnly + c.rightOnly, 0u);
  const auto ae = imageMagickAE(pair->left, pair->right, 0);
  if (!ae) GTEST_SKIP() << "ImageMagick's compare is not available";
  EXPECT_EQ(c.different, *ae);
  EXPECT_GT(c.different, 0u);
  EXPECT_FALSE(c.regions.empty());
}

TEST(ImageModel, ToleranceLowersTheCountAndRunsFold) {
  // Large enough that a run takes longer than reaching its first wait: a
  // run the pool finished before that is applied inside compare() itself.
  auto pair = makePair(600, 600, 8);
  auto opened = openImages(pair->left, pair->right);
  ASSERT_TRUE(opened.has_value());
  auto model = opened->model;
  const auto exact = model->comparison().different;
  int changed = 0;
  model->onResultChanged = [&] { ++changed; };
  model->tolerance = 1;
  model->compare();
  model->tolerance = 20;
  model->compare();
  model->compare();
  if (model->isComparing()) {
    EXPECT_TRUE(model->isPending());
  }
  ASSERT_TRUE(
      spinUntil([&] { return changed > 0 && !model->isComparing() && !model->isPending(); }));
  // The requests made while a run was under way folded into one follow-up.
  // The first run may have come back before the second request (a quick
  // pool finishes it before the coroutine waits); then it was applied, and
  // the second and third requests still made one run between them.
  EXPECT_LE(changed, 2);
  EXPECT_LT(model->comparison().different, exact);
  EXPECT_GT(model->comparison().maxDelta, 20);
}

TEST(ImageModel, OneMissingSideAndPixelColours) {
  auto pair = makePair(40, 30, 1);
  auto opened = openImages(pair->left, "/dev/null");
  ASSERT_TRUE(opened.has_value());
  const auto& c = opened->model->comparison();
  EXPECT_EQ(c.leftOnly, 40u * 30u);
  EXPECT_EQ(opened->model->right.width, 0u);
  EXPECT_FALSE(opened->model->right.stamp.has_value());

  Picture p;
  p.width = 2;
  p.height = 1;
  p.pixels = api::Bytes{64, 32, 0, 128, 1, 2, 3, 255};
  EXPECT_EQ(p.pixel(0, 0), (std::array<std::uint8_t, 4>{128, 64, 0, 128}));
  EXPECT_EQ(p.pixel(1, 0), (std::array<std::uint8_t, 4>{1, 2, 3, 255}));
  EXPECT_EQ(p.pixel(2, 0), std::nullopt);
  EXPECT_EQ(p.pixel(-1, 0), std::nullopt);
}

// A PNG with its header and no pixel rows: enough for a decoder to learn the
// size and refuse it before reading pixels.
std::string pngHeaderOnly(std::uint32_t width, std::uint32_t height) {
  const auto crc32 = [](const std::string& bytes) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char byte : bytes) {
      crc ^= byte;
      for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
  };
  const auto be32 = [](std::uint32_t v) {
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16),
                       static_cast<char>(v >> 8), static_cast<char>(v)};
  };
  const auto chunk = [&](const std::string& type, const std::string& data) {
    return be32(static_cast<std::uint32_t>(data.size())) + type + data + be32(crc32(type + data));
  };
  const std::string ihdr = be32(width) + be32(height) + std::string("\x08\x06\x00\x00\x00", 5);
  return std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", ihdr) +
         chunk("IDAT", std::string("\x78\x9c\x03\x00\x00\x00\x00\x01", 8)) + chunk("IEND", "");
}

// A BMP of 70 bytes whose header claims `width` × `height` pixels of 24
// bits.
std::string bmpHeaderOnly(std::uint32_t width, std::uint32_t height) {
  const auto le32 = [](std::uint32_t v) {
    return std::string{static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                       static_cast<char>(v >> 24)};
  };
  const std::string info = le32(40) + le32(width) + le32(height) + std::string("\x01\x00\x18\x00", 4) +
                           std::string(24, '\0');
  return "BM" + le32(70) + le32(0) + le32(54) + info + std::string(16, '\0');
}

TEST(ImageModel, FilesItCannotShowFailWithTheWindowsOwnWords) {
  TempDir dir;
  const std::string good = dir.path("good.png");
  QImage(4, 4, QImage::Format_RGBA8888).save(QString::fromStdString(good));
  struct Case {
    std::string name;
    std::string bytes;
    std::string message;
  } cases[] = {
      {"fake.png", "this is text", "“fake.png”不是能识别的图片。"},
      // One pixel row past the 50-million limit; the sizes as plain digits.
      {"huge.png", pngHeaderOnly(10000, 5001),
       "“huge.png”太大（10000 × 5001\u00A0像素），超过了 5000\u00A0万像素的上限。"},
      // Sizes only the engine's own reading of the header gives.
      {"huge.bmp", bmpHeaderOnly(200000, 200000),
       "“huge.bmp”太大（200000 × 200000\u00A0像素），超过了 5000\u00A0万像素的上限。"},
      {"widest.png", pngHeaderOnly(2147483647, 2147483647),
       "“widest.png”太大（2147483647 × 2147483647\u00A0像素），超过了 5000\u00A0万像素的上限。"},
  };
  for (const Case& c : cases) {
    auto opened = openImages(dir.file(c.name, c.bytes), good);
    ASSERT_FALSE(opened.has_value()) << c.name;
    EXPECT_EQ(opened.error().errorDescription(), c.message);
    // The right side fails the same way.
    auto other = openImages(good, dir.path(c.name));
    ASSERT_FALSE(other.has_value()) << c.name;
    EXPECT_EQ(other.error().errorDescription(), c.message);
  }
}

TEST(ImageCanvas, DrawsOnlyTheExposedPartFromOneCopyPerStep) {
  QImage picture(4000, 3000, QImage::Format_RGBA8888_Premultiplied);
  picture.fill(QColor(10, 200, 30));
  ImageCanvasView canvas;
  canvas.resize(400, 300);
  canvas.canvasSize = picture.size();
  ImageCanvasView::Content content;
  content.image = picture;
  canvas.setContent(content);
  QImage target(canvas.size(), QImage::Format_ARGB32);

  // At 1× only the 400 × 300 window at the origin is drawn.
  canvas.setOrigin(QPointF(1000, 500));
  canvas.render(&target);
  EXPECT_EQ(canvas.lastDrawnSource(), QRectF(1000, 500, 400, 300));
  EXPECT_EQ(canvas.scaledCopiesMade(), 0);
  EXPECT_EQ(target.pixelColor(200, 150).rgb(), QColor(10, 200, 30).rgb());

  // At 0.3× the half-size copy is made once; panning and zooming within
  // the step reuse it.
  canvas.setMagnification(0.3);
  canvas.setOrigin(QPointF(0, 0));
  canvas.render(&target);
  EXPECT_EQ(canvas.scaledCopiesMade(), 1);
  const QRectF drawn = canvas.lastDrawnSource();
  EXPECT_LE(drawn.width(), 400 / 0.3 + 8);
  canvas.setOrigin(QPointF(500, 700));
  canvas.render(&target);
  canvas.setMagnification(0.28);  // same step
  canvas.render(&target);
  EXPECT_EQ(canvas.scaledCopiesMade(), 1);
  // The next step down is made once too, and only its copy is kept.
  canvas.setMagnification(0.2);
  canvas.render(&target);
  EXPECT_EQ(canvas.scaledCopiesMade(), 2);
  EXPECT_EQ(canvas.scaledCopiesKept(), 1u);
  EXPECT_EQ(target.pixelColor(100, 100).rgb(), QColor(10, 200, 30).rgb());
  // A dirty rect outside the canvas draws nothing.
  canvas.setOrigin(QPointF(5000, 5000));
  canvas.render(&target);
  EXPECT_TRUE(canvas.lastDrawnSource().isNull());
}

TEST(ImageCanvas, HoverReportsCanvasPixels) {
  ImageCanvasView canvas;
  canvas.resize(100, 100);
  canvas.canvasSize = QSize(10, 10);
  canvas.setMagnification(4);
  std::vector<std::optional<QPoint>> seen;
  canvas.onHover = [&](std::optional<QPoint> p) { seen.push_back(p); };
  for (QPointF at : {QPointF(3 * 4 + 1, 7 * 4 + 2), QPointF(40, 10), QPointF(39.9, 39.9)}) {
    QMouseEvent move(QEvent::MouseMove, at, at, Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(&canvas, &move);
  }
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0], QPoint(3, 7));
  EXPECT_EQ(seen[1], std::nullopt);  // the right edge line
  EXPECT_EQ(seen[2], QPoint(9, 9));
}

TEST(ImageView, ModesRegionsToleranceAndStatus) {
  auto pair = makePair(400, 300, 3);
  auto opened = openImages(pair->left, pair->right);
  ASSERT_TRUE(opened.has_value());
  ImageCompareView view(opened->model);
  view.resize(900, 600);
  view.show();
  QCoreApplication::processEvents();
  const auto& c = opened->model->comparison();
  ASSERT_GE(c.regions.size(), 2u);
  EXPECT_TRUE(view.statusText().startsWith(QStringLiteral("不同 %1 像素（").arg(c.different)))
      << view.statusText().toStdString();
  EXPECT_TRUE(
      view.statusText().endsWith(QStringLiteral("%1 处差异  ·  缩放 100%").arg(c.regions.size())));

  // Modes: the right pane only side by side; the slider only in overlay.
  view.setModeIndex(2);
  EXPECT_EQ(view.mode(), ImageViewMode::overlay);
  EXPECT_TRUE(view.canvas(api::Side::left)->content().overlay);
  EXPECT_FALSE(view.canvas(api::Side::right)->isVisible());
  EXPECT_TRUE(view.opacitySlider()->isVisible());
  view.setModeIndex(1);
  // The difference: the model's marks over the faded left picture.
  EXPECT_EQ(view.canvas(api::Side::left)->content().marks.cacheKey(),
            opened->model->marks().cacheKey());
  EXPECT_EQ(view.canvas(api::Side::left)->content().image.cacheKey(),
            opened->model->left.image.cacheKey());
  EXPECT_EQ(view.canvas(api::Side::left)->content().imageOpacity, kDifferenceFade);
  EXPECT_FALSE(view.canvas(api::Side::left)->showsCheckerboard);
  EXPECT_FALSE(view.opacitySlider()->isVisible());
  view.setModeIndex(7);  // ignored
  EXPECT_EQ(view.mode(), ImageViewMode::difference);
  view.setModeIndex(0);

  // Regions: no wrap-around.
  int beeps = 0;
  auto previous = platform::setBeepHook([&] { ++beeps; });
  EXPECT_TRUE(view.previousDifference());
  EXPECT_EQ(view.selectedRegion(), c.regions.size() - 1);
  EXPECT_FALSE(view.nextDifference());
  EXPECT_EQ(beeps, 1);
  view.selectRegion(0);
  EXPECT_FALSE(view.previousDifference());
  EXPECT_EQ(beeps, 2);
  platform::setBeepHook(previous);
  EXPECT_NE(view.statusText().indexOf(QStringLiteral("第 1 / %1 处").arg(c.regions.size())), -1);
  // The region is centred in the left pane.
  const QRectF visible = view.canvas(api::Side::left)->visibleCanvasRect();
  const api::ImageRegion& r = c.regions[0];
  EXPECT_TRUE(visible.contains(QRectF(r.x, r.y, r.width, r.height)));

  // Tolerance: a new run, its value in the status line.
  bool changed = false;
  auto onChanged = opened->model->onResultChanged;
  opened->model->onResultChanged = [&] {
    changed = true;
    onChanged();
  };
  view.setTolerance(64);
  ASSERT_TRUE(spinUntil([&] { return changed; }));
  EXPECT_NE(view.statusText().indexOf(QStringLiteral("容差 64")), -1);
  EXPECT_EQ(opened->model->comparison().different, 0u);
  EXPECT_TRUE(view.statusText().startsWith(QStringLiteral("在容差内相同")));

  // Zoom clamps.
  view.setZoom(1000);
  EXPECT_EQ(view.zoom(), ImageCompareView::kMaxZoom);
  EXPECT_FALSE(view.canZoomIn());
  view.zoomToFit();
  EXPECT_LT(view.zoom(), 3);
  const auto descriptor = opened->model->sessionDescriptor(imageViewModeName(view.mode()));
  EXPECT_EQ(descriptor.image->mode, "sideBySide");
  EXPECT_EQ(descriptor.image->tolerance, 64);
}

}  // namespace
}  // namespace tarvel::heximage

namespace tarvel::heximage {
namespace {

// A region too large for the pane at the current zoom: the view zooms out
// to fit it with its margin and puts it in the middle of the pane.
TEST(ImageView, ARegionLargerThanThePaneIsFittedAndCentred) {
  TempDir dir;
  QImage left(2000, 1000, QImage::Format_RGBA8888);
  left.fill(Qt::white);
  QImage right = left;
  {
    QPainter p(&right);
    p.fillRect(QRect(300, 200, 1200, 700), Qt::red);
  }
  const std::string l = dir.path("l.png");
  const std::string r = dir.path("r.png");
  ASSERT_TRUE(left.save(QString::fromStdString(l)));
  ASSERT_TRUE(right.save(QString::fromStdString(r)));
  auto opened = openImages(l, r);
  ASSERT_TRUE(opened.has_value());
  ASSERT_EQ(opened->model->comparison().regions.size(), 1u);
  ImageCompareView view(opened->model);
  view.resize(900, 600);
  view.show();
  // One pane across the width, so the fitted region leaves room around it
  // both ways.
  view.setModeIndex(1);
  QCoreApplication::processEvents();
  view.setZoom(1);
  ASSERT_TRUE(view.nextDifference());
  ASSERT_LT(view.zoom(), 1);
  const QRectF visible = view.canvas(api::Side::left)->visibleCanvasRect();
  const QRectF region(300, 200, 1200, 700);
  EXPECT_TRUE(visible.contains(region));
  EXPECT_NEAR(visible.center().x(), region.center().x(), 2);
  EXPECT_NEAR(visible.center().y(), region.center().y(), 2);
  // Both panes follow.
  EXPECT_EQ(view.canvas(api::Side::right)->origin(), view.canvas(api::Side::left)->origin());
}

}  // namespace
}  // namespace tarvel::heximage

namespace tarvel::heximage {
namespace {

// A long path on one side decides nothing: both panes share the width, the
// first zoom shows the pictures at their size, and the header gives way at
// its head so the file name, format and size stay.
TEST(ImageView, PanesShareTheWidthWhateverTheHeadersSay) {
  auto pair = makePair(400, 300, 3);
  const std::string deep = "a-folder-with-a-rather-long-name/and-another-one-inside-it/"
                           "and-a-third-one-so-the-path-is-long";
  std::filesystem::create_directories(pair->dir.path(deep));
  const std::string moved = pair->dir.path(deep + "/left.png");
  std::filesystem::rename(pair->left, moved);
  auto opened = openImages(moved, pair->right);
  ASSERT_TRUE(opened.has_value());
  ImageCompareView view(opened->model);
  view.resize(900, 600);
  view.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
  const int widths[] = {view.canvas(api::Side::left)->width(), view.canvas(api::Side::right)->width()};
  EXPECT_LE(std::abs(widths[0] - widths[1]), 1) << widths[0] << " " << widths[1];
  EXPECT_TRUE(view.statusText().endsWith(QStringLiteral("缩放 100%"))) << view.statusText().toStdString();
  auto* header = dynamic_cast<views::internal::ElidedLabel*>(view.header(api::Side::left));
  ASSERT_NE(header, nullptr);
  const QString shown = header->shownText();
  EXPECT_TRUE(shown.startsWith(QStringLiteral("…"))) << shown.toStdString();
  EXPECT_TRUE(shown.endsWith(QStringLiteral("400 × 300"))) << shown.toStdString();
  EXPECT_TRUE(shown.contains(QStringLiteral("left.png"))) << shown.toStdString();
  EXPECT_EQ(header->text().left(1), QStringLiteral("/"));  // the whole path for screen readers
}

// The window shown on screen; its tolerance choice, or null when the
// window does not show.
QComboBox* toleranceChoice(ImageCompareWindow& window) {
  window.show();
  if (!QTest::qWaitForWindowExposed(&window)) return nullptr;
  return window.findChild<QComboBox*>(QStringLiteral("imageTolerance"));
}

// Every tolerance choice is drawn whole, closed and in the open list.
TEST(ImageWindow, ToleranceChoicesAreDrawnWhole) {
  auto pair = makePair(40, 30, 1);
  auto opened = openImages(pair->left, pair->right);
  ASSERT_TRUE(opened.has_value());
  ImageCompareWindow window(opened->model);
  QComboBox* box = toleranceChoice(window);
  ASSERT_NE(box, nullptr);
  for (int i = 0; i < box->count(); ++i) {
    box->setCurrentIndex(i);
    QStyleOptionComboBox option;
    option.initFrom(box);
    option.editable = false;
    option.currentText = box->itemText(i);
    const QRect field =
        box->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, box);
    EXPECT_GE(field.width(), box->fontMetrics().horizontalAdvance(box->itemText(i)))
        << box->itemText(i).toStdString();
  }
  box->showPopup();
  ASSERT_TRUE(QTest::qWaitFor([&] { return box->view()->isVisible(); }));
  EXPECT_GE(box->view()->viewport()->width(), box->view()->sizeHintForColumn(0));
  box->hidePopup();
  // Choosing by keys applies the tolerance, as a click does.
  box->setCurrentIndex(0);
  box->setFocus();
  QTest::keyClick(box, Qt::Key_Down);
  EXPECT_TRUE(spinUntil([&] { return opened->model->tolerance == box->itemData(1).toInt(); }));
}

// A tolerance that is none of the choices (restored from a session) shows
// as an entry of its own while in use, and every choice then applies, the
// first one too.
TEST(ImageWindow, TheToleranceInUseShowsEvenWhenItIsNoneOfTheChoices) {
  auto pair = makePair(40, 30, 1);
  auto opened = openImages(pair->left, pair->right, 255);
  ASSERT_TRUE(opened.has_value());
  ImageCompareWindow window(opened->model);
  QComboBox* box = toleranceChoice(window);
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->currentText(), QStringLiteral("容差：255"));
  EXPECT_EQ(box->currentData().toInt(), 255);
  EXPECT_EQ(box->count(), 9);
  EXPECT_EQ(box->itemText(box->count() - 1), QStringLiteral("容差：255"));
  box->setCurrentIndex(box->findData(0));
  EXPECT_TRUE(spinUntil([&] { return opened->model->tolerance == 0; }));
  EXPECT_EQ(box->currentText(), QStringLiteral("容差：0（精确）"));
  // The entry of its own goes with the value it stood for.
  EXPECT_EQ(box->count(), 8);
  EXPECT_EQ(box->findData(255), -1);
  // A value between the choices sits in order among them.
  window.performCommand({QStringLiteral("setImageTolerance"), 20});
  EXPECT_EQ(box->currentText(), QStringLiteral("容差：20"));
  EXPECT_EQ(box->itemData(box->currentIndex() - 1).toInt(), 16);
  EXPECT_EQ(box->itemData(box->currentIndex() + 1).toInt(), 32);
  box->setFocus();
  QTest::keyClick(box, Qt::Key_Down);
  EXPECT_TRUE(spinUntil([&] { return opened->model->tolerance == 32; }));
  EXPECT_EQ(box->count(), 8);
}

TEST(ImageWindow, TheToolbarShowsSymbolsAndTheModesAsTitledSegments) {
  auto pair = makePair(40, 30, 1);
  auto opened = openImages(pair->left, pair->right);
  ASSERT_TRUE(opened.has_value());
  ImageCompareWindow window(opened->model);
  window.checksDiskOnActivation = false;
  window.show();
  const shell::testing::SymbolButton buttons[] = {
      {"imagePreviousDifference", "上一处差异", "arrow.up"},
      {"imageNextDifference", "下一处差异", "arrow.down"},
      {"imagePreviousFrame", "上一帧", "chevron.left"},
      {"imageNextFrame", "下一帧", "chevron.right"},
      {"imageZoomOut", "缩小", "minus.magnifyingglass"},
      {"imageZoomFit", "缩放到适合窗口", "arrow.up.left.and.arrow.down.right"},
      {"imageZoomActual", "实际大小", "1.magnifyingglass"},
      {"imageZoomIn", "放大", "plus.magnifyingglass"},
      {"imageSwapSides", "交换左右", "arrow.left.arrow.right"},
      {"imageReload", "重新载入", "arrow.clockwise"},
  };
  const shell::testing::Segment segments[] = {
      {"imageMode0", "并排"}, {"imageMode1", "差异"}, {"imageMode2", "叠加"}};
  shell::testing::expectSymbolToolbar(window, buttons, segments);
}

// At the system's limit of watches the status line says the pictures are
// not watched, and stops saying so once a watch works.
TEST(ImageWindow, TheStatusLineSaysWhenTheFilesCannotBeWatched) {
  platform::testing::WatchLimitReached limit;
  const QString unwatched = QStringLiteral("  ·  无法监视文件的变化，不会自动刷新");
  auto pair = makePair(40, 30, 1);
  auto opened = openImages(pair->left, pair->right);
  ASSERT_TRUE(opened.has_value());
  ImageCompareWindow window(opened->model);
  window.checksDiskOnActivation = false;
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  const QLabel* status = window.content()->statusLabel();
  EXPECT_TRUE(status->text().endsWith(unwatched)) << status->text().toStdString();
  EXPECT_TRUE(status->text().startsWith(QStringLiteral("不同 "))) << status->text().toStdString();
  limit.allowWatches();
  EXPECT_TRUE(spinUntil([&] { return !status->text().contains(unwatched); }));
}

}  // namespace
}  // namespace tarvel::heximage

namespace tarvel::heximage {
namespace {

// Which sides of a region's outline a grab of the canvas shows: a side
// counts when some line within a few pixels of it is in the outline's
// colour along most of the side's middle. Also which sides lie in the
// grab at all, so could show; and of the corners where two shown sides
// meet, which have the pixel where those lines cross in the colour.
struct OutlineSides {
  QString shown;
  QString inView;
  QStringList corners;
  QStringList cornersShown;
};

OutlineSides outlineSides(const QImage& grab, const QRectF& r, const QColor& colour) {
  auto isOutline = [&](int x, int y) {
    const QColor c = grab.pixelColor(x, y);
    return std::abs(c.red() - colour.red()) <= 2 && std::abs(c.green() - colour.green()) <= 2 &&
           std::abs(c.blue() - colour.blue()) <= 2;
  };
  const int w = grab.width();
  const int h = grab.height();
  OutlineSides sides;
  // A side at `edge` across the span [from, to) in the other direction:
  // the line found, searched from outside the region inwards.
  auto side = [&](const char* name, bool horizontal, double edge, double from, double to,
                  int outwards) -> std::optional<int> {
    const double extent = horizontal ? w : h;
    const double across = horizontal ? h : w;
    from = std::max(from, 0.0);
    to = std::min(to, extent);
    if (edge < 0 || edge > across || to - from < 8) return std::nullopt;
    sides.inView += QLatin1String(name);
    // The middle of the span, away from the corners.
    const int a = static_cast<int>(from + (to - from) * 0.2);
    const int b = static_cast<int>(from + (to - from) * 0.8);
    const int centre = static_cast<int>(std::floor(edge));
    for (int step = -5; step <= 5; ++step) {
      const int line = centre - step * outwards;
      if (line < 0 || line >= across) continue;
      int hits = 0;
      for (int t = a; t < b; ++t) hits += horizontal ? isOutline(t, line) : isOutline(line, t);
      if (hits >= (b - a) * 9 / 10) {
        sides.shown += QLatin1String(name);
        return line;
      }
    }
    return std::nullopt;
  };
  const std::optional<int> top = side("T", true, r.top(), r.left(), r.right(), -1);
  const std::optional<int> left = side("L", false, r.left(), r.top(), r.bottom(), -1);
  const std::optional<int> bottom = side("B", true, r.bottom(), r.left(), r.right(), 1);
  const std::optional<int> right = side("R", false, r.right(), r.top(), r.bottom(), 1);
  const auto corner = [&](const char* name, std::optional<int> x, std::optional<int> y) {
    if (!x || !y) return;
    sides.corners << QLatin1String(name);
    if (isOutline(*x, *y)) sides.cornersShown << QLatin1String(name);
  };
  corner("TL", left, top);
  corner("TR", right, top);
  corner("BL", left, bottom);
  corner("BR", right, bottom);
  return sides;
}

// A region's outline is drawn whole and where it can be seen, at any zoom
// and in both panes: one that touches the picture's edges (or covers it
// all) keeps those lines and its corners too, selected or not.
TEST(ImageView, EveryRegionsOutlineIsDrawnWholeAtAnyZoom) {
  const struct {
    const char* name;
    std::vector<QRect> changed;
  } pairs[] = {
      {"corners", {QRect(0, 0, 50, 40), QRect(150, 110, 50, 40)}},
      {"whole picture", {QRect(0, 0, 200, 150)}},
  };
  const struct {
    const char* name;
    bool whole;  // the whole picture in view
    std::function<void(ImageCompareView&)> apply;
  } zooms[] = {
      {"1:1", true,
       [](ImageCompareView& v) {
         v.setZoom(1);
         v.scrollTo(QPointF(0, 0));
       }},
      {"fit", true, [](ImageCompareView& v) { v.zoomToFit(); }},
      {"4x at the top left", false,
       [](ImageCompareView& v) {
         v.setZoom(4);
         v.scrollTo(QPointF(0, 0));
       }},
      {"4x at the bottom right", false,
       [](ImageCompareView& v) {
         v.setZoom(4);
         v.scrollTo(QPointF(1e6, 1e6));
       }},
      {"2.5x in the middle", false,
       [](ImageCompareView& v) {
         v.setZoom(2.5);
         v.scrollTo(QPointF(20, 15));
       }},
      {"8x at the top left", false,
       [](ImageCompareView& v) {
         v.setZoom(8);
         v.scrollTo(QPointF(0, 0));
       }},
      {"8x at the bottom right", false,
       [](ImageCompareView& v) {
         v.setZoom(8);
         v.scrollTo(QPointF(1e6, 1e6));
       }},
  };
  for (const auto& pair : pairs) {
    SCOPED_TRACE(pair.name);
    TempDir dir;
    QImage left(200, 150, QImage::Format_RGBA8888);
    left.fill(QColor(128, 128, 128));
    QImage right = left;
    {
      QPainter p(&right);
      for (const QRect& r : pair.changed) p.fillRect(r, QColor(40, 40, 40));
    }
    const std::string l = dir.path("l.png");
    const std::string r = dir.path("r.png");
    ASSERT_TRUE(left.save(QString::fromStdString(l)));
    ASSERT_TRUE(right.save(QString::fromStdString(r)));
    auto opened = openImages(l, r);
    ASSERT_TRUE(opened.has_value());
    const auto& regions = opened->model->comparison().regions;
    ASSERT_EQ(regions.size(), pair.changed.size());
    for (std::size_t i = 0; i < regions.size(); ++i) {
      ASSERT_EQ(QRect(static_cast<int>(regions[i].x), static_cast<int>(regions[i].y),
                      static_cast<int>(regions[i].width), static_cast<int>(regions[i].height)),
                pair.changed[i]);
    }
    ImageCompareView view(opened->model);
    view.resize(900, 600);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    // First with no region selected, then with the first one selected.
    for (const bool select : {false, true}) {
      if (select) view.selectRegion(0);
      for (const auto& zoom : zooms) {
        zoom.apply(view);
        // Both panes, each with its own width.
        for (const api::Side paneSide : {api::Side::left, api::Side::right}) {
          SCOPED_TRACE(std::string(zoom.name) + (select ? ", first selected" : "") +
                       (paneSide == api::Side::left ? ", left pane" : ", right pane"));
          ImageCanvasView* canvas = view.canvas(paneSide);
          const std::optional<std::size_t> selected = canvas->selectedRegion;
          ASSERT_EQ(selected.has_value(), select);
          const QImage grab = canvas->grab().toImage();
          const double m = canvas->magnification();
          const QPointF o = canvas->origin();
          for (std::size_t i = 0; i < regions.size(); ++i) {
            const api::ImageRegion& g = regions[i];
            const QRectF shown((g.x - o.x()) * m, (g.y - o.y()) * m, g.width * m, g.height * m);
            const QColor colour = views::resolve(
                selected == i ? views::ThemeColor::imageDiffAmber : views::ThemeColor::imageDiffRed,
                canvas);
            const OutlineSides sides = outlineSides(grab, shown, colour);
            if (zoom.whole) {
              EXPECT_EQ(sides.inView, QStringLiteral("TLBR")) << "region " << i;
            }
            EXPECT_EQ(sides.shown.toStdString(), sides.inView.toStdString())
                << "region " << i << " at zoom " << m << ", origin " << o.x() << "," << o.y()
                << ", pane " << canvas->width() << " x " << canvas->height();
            EXPECT_EQ(sides.cornersShown.join(u' ').toStdString(),
                      sides.corners.join(u' ').toStdString())
                << "region " << i << " at zoom " << m << ", origin " << o.x() << "," << o.y();
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace tarvel::heximage

namespace tarvel::heximage {
namespace {

// A pair of generated pictures side by side in a 900 × 600 view on
// screen; no view when they do not open or show.
struct ShownPair {
  std::unique_ptr<ImagePair> files;
  std::unique_ptr<ImageCompareView> view;
};

ShownPair showPair(int width, int height) {
  ShownPair shown{makePair(width, height, 1), nullptr};
  auto opened = openImages(shown.files->left, shown.files->right);
  if (!opened.has_value()) return shown;
  auto view = std::make_unique<ImageCompareView>(opened->model);
  view->resize(900, 600);
  view->show();
  if (QTest::qWaitForWindowExposed(view.get())) shown.view = std::move(view);
  return shown;
}

// The wheel and a touchpad scroll a zoomed picture from either pane, Shift
// turning the wheel sideways, and both panes move together.
TEST(ImageView, TheWheelScrollsBothPanesFromEither) {
  const ShownPair shown = showPair(200, 150);
  ASSERT_NE(shown.view, nullptr);
  ImageCompareView& view = *shown.view;
  view.setZoom(8);
  const struct {
    const char* name;
    api::Side pane;
    QPoint angle;
    QPoint pixels;  // a touchpad's
    Qt::KeyboardModifiers modifiers;
    QPointF direction;  // of the origin's move
  } cases[] = {
      {"wheel down", api::Side::left, {0, -120}, {}, Qt::NoModifier, {0, 1}},
      {"wheel up", api::Side::right, {0, 120}, {}, Qt::NoModifier, {0, -1}},
      {"wheel sideways", api::Side::right, {-120, 0}, {}, Qt::NoModifier, {1, 0}},
      {"Shift and wheel down", api::Side::left, {0, -120}, {}, Qt::ShiftModifier, {1, 0}},
      {"Shift and wheel up", api::Side::right, {0, 120}, {}, Qt::ShiftModifier, {-1, 0}},
      {"touchpad", api::Side::left, {-36, 24}, {-24, 16}, Qt::NoModifier, {3, -2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    view.scrollTo(QPointF(60, 45));
    const QPointF before = view.canvas(api::Side::left)->origin();
    ASSERT_EQ(before, QPointF(60, 45));
    ImageCanvasView* target = view.canvas(c.pane);
    const QPointF at(target->width() / 2.0, target->height() / 2.0);
    // Several notches, as a turn of the wheel gives them.
    for (int notch = 0; notch < 3; ++notch) {
      QWheelEvent wheel(at, target->mapToGlobal(at), c.pixels, c.angle, Qt::NoButton, c.modifiers,
                        Qt::NoScrollPhase, false);
      QApplication::sendEvent(target, &wheel);
    }
    const QPointF moved = view.canvas(api::Side::left)->origin() - before;
    EXPECT_EQ(view.canvas(api::Side::right)->origin(), view.canvas(api::Side::left)->origin());
    // Along the expected direction only, and some way.
    EXPECT_NEAR(moved.x() * c.direction.y() - moved.y() * c.direction.x(), 0, 1e-9)
        << moved.x() << "," << moved.y();
    EXPECT_GT(moved.x() * c.direction.x() + moved.y() * c.direction.y(), 0)
        << moved.x() << "," << moved.y();
    if (!c.pixels.isNull()) {
      // A touchpad moves the picture under the fingers by its pixels.
      EXPECT_EQ(moved * view.zoom(), QPointF(-c.pixels) * 3);
    }
  }
}

}  // namespace
}  // namespace tarvel::heximage

namespace tarvel::heximage {
namespace {

// Side by side the smaller pane decides the fit and the scroll range,
// however the split between the panes is set: a fit shows the whole
// picture and a scroll to the end shows its last pixels in both panes.
TEST(ImageView, BothPanesShowThePicturesEdgesWhateverTheSplit) {
  const ShownPair shown = showPair(200, 150);
  ASSERT_NE(shown.view, nullptr);
  ImageCompareView& view = *shown.view;
  auto* split = view.findChild<QSplitter*>();
  ASSERT_NE(split, nullptr);
  const int total = split->sizes()[0] + split->sizes()[1];
  for (const double leftShare : {0.5, 0.7, 0.3}) {
    SCOPED_TRACE(leftShare);
    const int left = static_cast<int>(total * leftShare);
    split->setSizes({left, total - left});
    QCoreApplication::processEvents();
    ImageCanvasView* panes[] = {view.canvas(api::Side::left), view.canvas(api::Side::right)};
    ASSERT_NE(panes[0]->width(), 0);
    view.zoomToFit();
    for (ImageCanvasView* pane : panes) {
      EXPECT_TRUE(pane->visibleCanvasRect().contains(QRectF(0, 0, 200, 150)))
          << pane->width() << " x " << pane->height() << " at " << view.zoom();
    }
    view.setZoom(8);
    view.scrollTo(QPointF(1e6, 1e6));
    for (ImageCanvasView* pane : panes) {
      const QRectF shown = pane->visibleCanvasRect();
      EXPECT_GE(shown.right(), 200 - 1e-6) << pane->width();
      EXPECT_GE(shown.bottom(), 150 - 1e-6) << pane->height();
    }
  }
}

}  // namespace
}  // namespace tarvel::heximage
