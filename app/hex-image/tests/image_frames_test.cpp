// The image window over animations, pages and 16-bit channels: it opens on
// the first frame that differs, says which frames differ, steps to the
// others, and sees differences below the eighth bit.
#include <gtest/gtest.h>

#include <QLabel>

#include "app/engine-client/tests/support.h"
#include "app/hex-image/image_compare_view.h"
#include "app/hex-image/image_compare_window.h"
#include "app/platform/testing/window_test_support.h"
#include "engine/image/tests/write_frames.h"

namespace tarvel::heximage {
namespace {

using client::testing::spinUntil;
using client::testing::TempDir;
namespace img = tarvel_core::image::testing;

QCoro::Task<> openInto(std::string l, std::string r,
                       std::optional<client::Outcome<OpenedImageModel>>& out) {
  QCoro::Task<client::Outcome<OpenedImageModel>> task =
      ImageCompareModel::open(std::move(l), std::move(r), 0);
  out.emplace(co_await task);
}

client::Outcome<OpenedImageModel> openImages(const std::string& l, const std::string& r) {
  std::optional<client::Outcome<OpenedImageModel>> out;
  QCoro::Task<> task = openInto(l, r, out);
  if (!spinUntil([&] { return out.has_value(); })) std::abort();
  return std::move(*out);
}

struct Frames {
  std::vector<img::TestFrame> left;
  std::vector<img::TestFrame> right;
  std::size_t opensOn;                 // the frame shown first, from 0
  std::vector<std::size_t> differing;  // from 0
  std::uint64_t shownDifferent;
  std::uint64_t shownOneSided;
  QString status;  // how the status line begins
};

TEST(ImageFramesWindow, OpensOnTheFirstFrameThatDiffersAndSaysWhichDiffer) {
  const img::TestFrame red = img::solid(40, 40, 255, 0, 0);
  const img::TestFrame blue = img::solid(40, 40, 0, 0, 255);
  const img::TestFrame green = img::solid(40, 40, 0, 128, 0);
  const Frames cases[] = {
      {{red, blue},
       {red, green},
       1,
       {1},
       1600,
       0,
       QStringLiteral("第 2 / 2 帧  ·  1 帧不同：2  ·  不同 1600 像素")},
      {{red, blue},
       {red, blue},
       0,
       {},
       0,
       0,
       QStringLiteral("第 1 / 2 帧  ·  各帧都相同  ·  像素完全相同")},
      {{red, blue, green},
       {red, blue},
       2,
       {2},
       0,
       1600,
       QStringLiteral("第 3 / 3 帧  ·  1 帧不同：3  ·  不同 0 像素")},
  };
  for (const Frames& c : cases) {
    TempDir dir;
    const std::string left = dir.path("l.gif");
    const std::string right = dir.path("r.gif");
    img::save(left, img::gif_bytes(c.left));
    img::save(right, img::gif_bytes(c.right));
    auto opened = openImages(left, right);
    ASSERT_TRUE(opened.has_value());
    const auto& model = opened->model;
    ASSERT_TRUE(model->frames().has_value());
    EXPECT_EQ(model->frame(), c.opensOn);
    EXPECT_EQ(model->frames()->differing, c.differing);
    EXPECT_EQ(model->comparison().different, c.shownDifferent);
    EXPECT_EQ(model->comparison().leftOnly + model->comparison().rightOnly, c.shownOneSided);
    ImageCompareWindow window(model);
    window.checksDiskOnActivation = false;
    window.show();
    const QString status = window.content()->statusText();
    EXPECT_TRUE(status.startsWith(c.status)) << status.toStdString();
  }
}

TEST(ImageFramesWindow, StepsToTheOtherFrames) {
  TempDir dir;
  const std::string left = dir.path("l.tiff");
  const std::string right = dir.path("r.tiff");
  const img::TestFrame red = img::solid(20, 10, 255, 0, 0);
  const img::TestFrame blue = img::solid(20, 10, 0, 0, 255);
  img::write_tiff(left, {red, blue, red});
  img::write_tiff(right, {red, red, red});
  auto opened = openImages(left, right);
  ASSERT_TRUE(opened.has_value());
  ImageCompareWindow window(opened->model);
  window.checksDiskOnActivation = false;
  window.show();
  ImageCompareView* view = window.content();
  const auto& model = opened->model;
  ASSERT_EQ(model->frame(), 1u);
  EXPECT_EQ(model->comparison().different, 200u);
  EXPECT_TRUE(view->header(api::Side::left)->text().endsWith(QStringLiteral("第 2 / 3 帧")));

  window.performCommand({QStringLiteral("imageNextFrame")});
  ASSERT_TRUE(spinUntil([&] { return model->frame() == 2 && !model->isComparing(); }));
  EXPECT_EQ(model->comparison().different, 0u);
  EXPECT_TRUE(
      view->statusText().startsWith(QStringLiteral("第 3 / 3 帧  ·  1 帧不同：2  ·  像素完全相同")))
      << view->statusText().toStdString();
  // Past the last frame: refused with a beep, nothing changes.
  std::optional<bool> checked;
  EXPECT_EQ(window.validateCommand({QStringLiteral("imageNextFrame")}, checked),
            shell::Verdict::disabled);
  EXPECT_FALSE(view->stepFrame(1));

  window.performCommand({QStringLiteral("imagePreviousFrame")});
  window.performCommand({QStringLiteral("imagePreviousFrame")});
  ASSERT_TRUE(spinUntil([&] { return model->frame() == 0 && !model->isComparing(); }));
  EXPECT_EQ(model->comparison().different, 0u);
  EXPECT_EQ(window.validateCommand({QStringLiteral("imagePreviousFrame")}, checked),
            shell::Verdict::disabled);
}

TEST(ImageFramesWindow, SixteenBitChannelsAreComparedAtSixteenBits) {
  TempDir dir;
  const std::string left = dir.path("d1.png");
  const std::string right = dir.path("d2.png");
  img::save(left, img::png16_bytes(img::solid16(4, 4, 0x03E8, 0x03E8, 0x03E8)));
  img::save(right, img::png16_bytes(img::solid16(4, 4, 0x03E9, 0x03E8, 0x03E8)));
  auto opened = openImages(left, right);
  ASSERT_TRUE(opened.has_value());
  const auto& model = opened->model;
  EXPECT_FALSE(model->frames().has_value());
  EXPECT_EQ(model->comparison().different, 16u);
  EXPECT_EQ(model->comparison().maxDelta, 1u);
  // Drawn at 8 bits: both pictures look alike.
  EXPECT_EQ(model->left.image.pixel(0, 0), model->right.image.pixel(0, 0));
  model->tolerance = 1;
  model->compare();
  ASSERT_TRUE(spinUntil([&] { return !model->isComparing(); }));
  EXPECT_EQ(model->comparison().different, 0u);
  EXPECT_EQ(model->comparison().maxDelta, 1u);
}

}  // namespace
}  // namespace tarvel::heximage
