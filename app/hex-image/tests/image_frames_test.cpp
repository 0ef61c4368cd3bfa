// The image window over animations, pages and 16-bit channels: it opens on
// the first frame that differs, says which frames differ, steps to the
// others, and sees differences below the eighth bit.
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <QLabel>
#include <QMessageBox>
#include <memory>

#include "app/engine-client/tests/support.h"
#include "app/hex-image/image_compare_view.h"
#include "app/hex-image/image_compare_window.h"
#include "app/platform/testing/window_test_support.h"
#include "app/shell/error_texts.h"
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

// Writes the two files into `dir` and opens them.
client::Outcome<OpenedImageModel> openWritten(const TempDir& dir, const std::string& ext,
                                              const std::vector<std::uint8_t>& left,
                                              const std::vector<std::uint8_t>& right) {
  img::save(dir.path("l." + ext), left);
  img::save(dir.path("r." + ext), right);
  return openImages(dir.path("l." + ext), dir.path("r." + ext));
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
    auto opened = openWritten(dir, "gif", img::gif_bytes(c.left), img::gif_bytes(c.right));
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

// A GIF whose data ends inside a block is damaged: opening it fails with
// the window's words for it, which its alert shows. One cut right after a
// whole frame, or lacking only its trailer, opens as far as it goes.
TEST(ImageFramesWindow, ACutGifIsDamaged) {
  TempDir dir;
  const img::TestFrame r = img::solid(40, 30, 255, 0, 0);
  const img::TestFrame b = img::solid(40, 30, 0, 0, 255);
  const img::TestFrame g = img::solid(40, 30, 0, 128, 0);
  const std::vector<std::uint8_t> whole = img::gif_bytes({r, b, g});
  const img::GifBlocks blocks = img::gif_blocks(whole);
  const std::string right = dir.path("whole.gif");
  img::save(right, whole);
  struct Case {
    const char* where;
    std::size_t keep;
    QString status;  // how the status line begins; empty: damaged
  };
  const Case cases[] = {
      {"in the header", 10, {}},
      {"in the palette", 13 + 100, {}},
      {"before the first frame", blocks.header_end, {}},
      {"between frames", blocks.frame_end[1],
       QStringLiteral("第 3 / 3 帧  ·  1 帧不同：3  ·  不同 0 像素")},
      {"in a frame's control block", blocks.frame_start[2] + 3, {}},
      {"in a frame's description", blocks.description[2] + 5, {}},
      {"in a frame's data", whole.size() - 20, {}},
      {"only the trailer", whole.size() - 1,
       QStringLiteral("第 1 / 3 帧  ·  各帧都相同  ·  像素完全相同")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.where);
    const std::string left = dir.path("c.gif");
    img::save(left,
              std::vector<std::uint8_t>(whole.begin(), whole.begin() + static_cast<long>(c.keep)));
    auto opened = openImages(left, right);
    if (c.status.isEmpty()) {
      ASSERT_FALSE(opened.has_value());
      const std::string said = "“c.gif”已损坏（图片数据不完整或有误）。";
      EXPECT_EQ(opened.error().errorDescription(), said);
      std::unique_ptr<QMessageBox> alert(
          shell::errorAlert(opened.error(), QStringLiteral("无法打开对比")));
      EXPECT_EQ(alert->informativeText().toStdString(), said);
      continue;
    }
    ASSERT_TRUE(opened.has_value()) << opened.error().errorDescription();
    ImageCompareWindow window(opened->model);
    window.checksDiskOnActivation = false;
    window.show();
    const QString status = window.content()->statusText();
    EXPECT_TRUE(status.startsWith(c.status)) << status.toStdString();
  }
}

// Two icons: every picture is compared with the other's of its size and
// depth, the window opens on the first pair that differs, each header
// gives its picture's size and depth, and a picture one icon lacks is
// shown as such.
TEST(ImageFramesWindow, IconsCompareEveryPicture) {
  const img::TestFrame big = img::solid(48, 48, 10, 20, 30);
  const img::TestFrame small = img::solid(16, 16, 200, 100, 50);
  const img::TestFrame dot = img::with_pixel(small, 3, 4, 0, 0, 0);
  const img::TestFrame mid = img::solid(32, 32, 5, 5, 5);
  struct Case {
    const char* what;
    std::vector<img::IconPicture> left;
    std::vector<img::IconPicture> right;
    std::size_t opensOn;
    std::vector<std::size_t> differing;
    QString leftHeader;  // how each header ends
    QString rightHeader;
    QString status;  // how the status line begins
  };
  const Case cases[] = {
      {"the small picture differs",
       {{big}, {small}},
       {{big}, {dot, 32, true}},
       1,
       {1},
       QStringLiteral("ICO  ·  16 × 16  ·  32 位  ·  第 2 / 2 帧"),
       QStringLiteral("ICO  ·  16 × 16  ·  32 位  ·  第 2 / 2 帧"),
       QStringLiteral("第 2 / 2 帧  ·  1 帧不同：2  ·  不同 1 像素")},
      {"alike",
       {{small}, {big}},
       {{big}, {small}},
       0,
       {},
       QStringLiteral("ICO  ·  48 × 48  ·  32 位  ·  第 1 / 2 帧"),
       QStringLiteral("ICO  ·  48 × 48  ·  32 位  ·  第 1 / 2 帧"),
       QStringLiteral("第 1 / 2 帧  ·  各帧都相同  ·  像素完全相同")},
      {"a size the right one lacks",
       {{big}, {mid}, {small}},
       {{big}, {small}},
       1,
       {1},
       QStringLiteral("ICO  ·  32 × 32  ·  32 位  ·  第 2 / 3 帧"),
       QStringLiteral("ICO  ·  0 × 0  ·  没有同样尺寸和位深的图（共 2 帧）"),
       QStringLiteral("第 2 / 3 帧  ·  1 帧不同：2  ·  不同 0 像素")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    auto opened = openWritten(dir, "ico", img::ico_bytes(c.left), img::ico_bytes(c.right));
    ASSERT_TRUE(opened.has_value()) << opened.error().errorDescription();
    const auto& model = opened->model;
    ASSERT_TRUE(model->frames().has_value());
    EXPECT_EQ(model->frame(), c.opensOn);
    EXPECT_EQ(model->frames()->differing, c.differing);
    ImageCompareWindow window(model);
    window.checksDiskOnActivation = false;
    window.show();
    ImageCompareView* view = window.content();
    EXPECT_TRUE(view->header(api::Side::left)->text().endsWith(c.leftHeader))
        << view->header(api::Side::left)->text().toStdString();
    EXPECT_TRUE(view->header(api::Side::right)->text().endsWith(c.rightHeader))
        << view->header(api::Side::right)->text().toStdString();
    EXPECT_TRUE(view->statusText().startsWith(c.status)) << view->statusText().toStdString();
  }

  // Stepping goes through the pairs, the one-sided picture included.
  TempDir dir;
  auto opened = openWritten(dir, "ico", img::ico_bytes({{big}, {mid}, {small}}),
                            img::ico_bytes({{big}, {dot}}));
  ASSERT_TRUE(opened.has_value());
  const auto& model = opened->model;
  ASSERT_EQ(model->frameCount(), 3u);
  EXPECT_EQ(model->frames()->differing, (std::vector<std::size_t>{1, 2}));
  ImageCompareWindow window(model);
  window.checksDiskOnActivation = false;
  window.show();
  ASSERT_EQ(model->frame(), 1u);
  EXPECT_EQ(model->comparison().leftOnly, 1024u);
  window.performCommand({QStringLiteral("imageNextFrame")});
  ASSERT_TRUE(spinUntil([&] { return model->frame() == 2 && !model->isComparing(); }));
  EXPECT_EQ(model->comparison().different, 1u);
  EXPECT_EQ(model->left.width, 16u);
  EXPECT_EQ(model->right.width, 16u);
  window.performCommand({QStringLiteral("imagePreviousFrame")});
  window.performCommand({QStringLiteral("imagePreviousFrame")});
  ASSERT_TRUE(spinUntil([&] { return model->frame() == 0 && !model->isComparing(); }));
  EXPECT_EQ(model->comparison().different, 0u);
  EXPECT_EQ(model->left.width, 48u);
  EXPECT_TRUE(window.content()->statusText().startsWith(
      QStringLiteral("第 1 / 3 帧  ·  2 帧不同：2、3  ·  像素完全相同")))
      << window.content()->statusText().toStdString();
}

// Counts the times a file's bytes are read: each opening of it that reads
// anything is one (a look at what kind of file it is reads nothing). The
// kernel reports every read of it as it happens, before the read returns.
class FileReads {
 public:
  explicit FileReads(const std::string& path) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    if (fd_ < 0 || ::inotify_add_watch(fd_, path.c_str(), IN_OPEN | IN_ACCESS | IN_CLOSE) < 0) {
      ADD_FAILURE() << "cannot watch " << path;
    }
  }
  ~FileReads() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileReads(const FileReads&) = delete;
  FileReads& operator=(const FileReads&) = delete;

  // The reads since the last call. The reads of one opening come as one
  // or more access events between its open and close events.
  int take() {
    int reads = 0;
    bool read = false;
    alignas(inotify_event) char buffer[4096];
    for (;;) {
      const ssize_t got = ::read(fd_, buffer, sizeof buffer);
      if (got <= 0) break;
      for (const char* p = buffer; p < buffer + got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(p);
        if ((event->mask & IN_ACCESS) && !read) {
          read = true;
          ++reads;
        }
        if (event->mask & (IN_OPEN | IN_CLOSE)) read = false;
        p += sizeof(inotify_event) + event->len;
      }
    }
    return reads;
  }

 private:
  int fd_;
};

// Opening the window, and every later run that reads the files (a change
// of tolerance over several frames, a step to another frame, a reload),
// reads each file once for the pictures shown, the frames' summary, the
// damage check and the frame count together.
TEST(ImageFramesWindow, EachRunReadsEachFileOnce) {
  const img::TestFrame red = img::solid(20, 10, 255, 0, 0);
  const img::TestFrame blue = img::solid(20, 10, 0, 0, 255);
  const img::TestFrame green = img::solid(20, 10, 0, 128, 0);
  struct Case {
    const char* what;
    std::string ext;
    std::vector<std::uint8_t> left;
    std::vector<std::uint8_t> right;
    std::size_t opensOn;
  };
  const Case cases[] = {
      {"animations", "gif", img::gif_bytes({red, blue, green}), img::gif_bytes({red, blue, red}),
       2},
      {"alike animations", "gif", img::gif_bytes({red, blue}), img::gif_bytes({red, blue}), 0},
      {"icons", "ico",
       img::ico_bytes({{img::solid(32, 32, 1, 2, 3)}, {img::solid(16, 16, 9, 9, 9)}}),
       img::ico_bytes({{img::solid(32, 32, 1, 2, 3)}, {img::solid(16, 16, 8, 9, 9)}}), 1},
      {"still pictures", "png", img::png_bytes(red), img::png_bytes(blue), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string left = dir.path("l." + c.ext);
    const std::string right = dir.path("r." + c.ext);
    img::save(left, c.left);
    img::save(right, c.right);
    FileReads leftReads(left);
    FileReads rightReads(right);
    auto opened = openImages(left, right);
    ASSERT_TRUE(opened.has_value()) << opened.error().errorDescription();
    const auto& model = opened->model;
    EXPECT_EQ(model->frame(), c.opensOn);
    EXPECT_EQ(leftReads.take(), 1);
    EXPECT_EQ(rightReads.take(), 1);

    // Another tolerance: only pairs of frames are compared again from the
    // files.
    const int again = model->frameCount() > 1 ? 1 : 0;
    model->tolerance = 1;
    model->compare();
    ASSERT_TRUE(spinUntil([&] { return !model->isComparing(); }));
    EXPECT_EQ(leftReads.take(), again);
    EXPECT_EQ(rightReads.take(), again);

    if (model->frameCount() > 1) {
      model->showFrame(c.opensOn == 0 ? 1 : 0);
      ASSERT_TRUE(spinUntil([&] { return !model->isComparing(); }));
      EXPECT_EQ(model->frame(), c.opensOn == 0 ? 1u : 0u);
      EXPECT_EQ(leftReads.take(), 1);
      EXPECT_EQ(rightReads.take(), 1);
    }

    model->reloadRequested = true;
    model->compare();
    ASSERT_TRUE(spinUntil([&] { return !model->isComparing(); }));
    EXPECT_EQ(leftReads.take(), 1);
    EXPECT_EQ(rightReads.take(), 1);
  }
}

// The header names the member of the PNM family a file is.
TEST(ImageFramesWindow, PortableMapsAreNamedByWhatTheyAre) {
  TempDir dir;
  const std::string ppm = dir.file("a.ppm", std::string("P6\n1 1\n255\n\x01\x02\x03", 14));
  const std::string pgm = dir.file("a.pgm", std::string("P5\n1 1\n255\n\x01", 12));
  auto opened = openImages(ppm, pgm);
  ASSERT_TRUE(opened.has_value());
  ImageCompareWindow window(opened->model);
  window.checksDiskOnActivation = false;
  window.show();
  EXPECT_TRUE(
      window.content()->header(api::Side::left)->text().endsWith(QStringLiteral("PPM  ·  1 × 1")));
  EXPECT_TRUE(
      window.content()->header(api::Side::right)->text().endsWith(QStringLiteral("PGM  ·  1 × 1")));
}

}  // namespace
}  // namespace tarvel::heximage
