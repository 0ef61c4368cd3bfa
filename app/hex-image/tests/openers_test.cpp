// The router's openers: a failed open makes no window; "open as hex" from
// an image window shows the hex window before the image window closes, and
// keeps the image window when the hex window cannot open.
#include "app/hex-image/openers.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QMessageBox>
#include <QScreen>

#include "app/engine-client/tests/support.h"

namespace tarvel::heximage {
namespace {

using client::testing::spinUntil;
using client::testing::TempDir;

// Both `task` and `out` matter for lifetime: the task is taken by value, so it lives in this
// coroutine's frame while suspended, but `out` is only a reference and has to outlive the
// coroutine.
template <class T>
QCoro::Task<> into(QCoro::Task<T> task, std::optional<T>& out) {
  out.emplace(co_await task);
}

// Turns a coroutine into a blocking call, so a test can read top to bottom. spinUntil waits until
// into() has filled the optional. A QCoro task starts at once, so one that never suspends has its
// result before the wait begins.
template <class T>
T await(QCoro::Task<T> task) {
  // The optional doubles as the "finished" flag, and T needs no default constructor.
  std::optional<T> out;
  QCoro::Task<> waiting = into(std::move(task), out);
  // A timeout cannot simply return, since the suspended coroutine still refers to `out`. ASSERT_*
  // is no help either, as it needs a function returning void.
  if (!spinUntil([&] { return out.has_value(); })) std::abort();
  return std::move(*out);
}

// Writes a 20 × 10 picture of one colour and returns its path. The suffix of `name` picks the file
// format, and fill() is needed because a new QImage has undefined pixels.
std::string savePicture(const TempDir& dir, const char* name, QColor colour) {
  QImage image(20, 10, QImage::Format_RGBA8888);
  image.fill(colour);
  const std::string path = dir.path(name);
  image.save(QString::fromStdString(path));
  return path;
}

TEST(Openers, AFailedOpenPresentsNothing) {
  TempDir dir;
  int presented = 0;
  // Nothing creates "missing", so the left side fails although the right file exists.
  auto result = await(openHexComparison(dir.path("missing"), dir.file("r", "x"), {}, nullptr, {},
                                        [&](shell::ComparisonWindow*) { ++presented; }));
  EXPECT_FALSE(result.has_value());
  // Here both files exist and the failure comes from decoding them as pictures.
  auto image =
      await(openImageComparison(dir.file("a.png", "not a picture"), dir.file("b.png", "nor this"),
                                {}, nullptr, {}, [&](shell::ComparisonWindow*) { ++presented; }));
  EXPECT_FALSE(image.has_value());
  EXPECT_EQ(presented, 0);
}

// The two files differ only in their third byte. The options passed to the opener have to reach
// the window: alignment off and the filter on differences.
TEST(Openers, HexOpensWithItsSavedFilterAndOpenAsMoves) {
  TempDir dir;
  std::vector<shell::ComparisonWindow*> presented;
  std::vector<std::string> asked;
  OpenAsHandlers handlers;
  // Records just the left path, which is enough to prove that the command reached this handler.
  handlers.openText = [&](const std::string& l, const std::string&, shell::ComparisonWindow*) {
    asked.push_back("text " + l);
  };
  auto result = await(openHexComparison(
      dir.file("l", "abcdef"), dir.file("r", "abXdef"), {false, models::ViewFilter::differences},
      nullptr, handlers, [&](shell::ComparisonWindow* w) { presented.push_back(w); }));
  ASSERT_TRUE(result.has_value());
  ASSERT_EQ(presented.size(), 1u);
  HexCompareWindow* window = result->window;
  EXPECT_EQ(window->content()->state()->view.filter, models::ViewFilter::differences);
  EXPECT_FALSE(window->content()->model()->summary().aligned);
  window->performCommand({QStringLiteral("openAsTextComparison"), 0});
  // Checked without spinning, so the handler has to run inside performCommand itself.
  EXPECT_EQ(asked, std::vector<std::string>{"text " + dir.path("l")});
  EXPECT_FALSE(window->isClosed());  // the hex window stays
  // The presenter only stored the pointer and the window is still open, so the test deletes it.
  delete window;
}

// Runs the replacement twice on one image window, first with the right file moved away and then
// with it back, so the retry also proves that a failure leaves the window usable.
TEST(Openers, OpenAsHexClosesTheImageWindowOnlyOnSuccess) {
  TempDir dir;
  const std::string left = savePicture(dir, "a.png", Qt::red);
  const std::string right = savePicture(dir, "b.png", Qt::blue);
  std::vector<shell::ComparisonWindow*> presented;
  PresentWindow present = [&](shell::ComparisonWindow* w) {
    presented.push_back(w);
    w->show();
  };
  auto image =
      await(openImageComparison(left, right, {4, ImageViewMode::difference}, nullptr, {}, present));
  ASSERT_TRUE(image.has_value());
  // QPointer becomes null when the window is destroyed, which lets the later checks ask about a
  // window that may be gone.
  QPointer<ImageCompareWindow> imageWindow = image->window;
  EXPECT_EQ(imageWindow->content()->mode(), ImageViewMode::difference);
  EXPECT_EQ(imageWindow->content()->model()->tolerance, 4);

  // The right file is gone: the hex window cannot open, the image window
  // stays with the error on it.
  std::filesystem::rename(right, right + ".away");
  // The pictures were loaded before the rename, so only the hex open meets the missing file.
  EXPECT_FALSE(await(replaceImageWithHex(imageWindow, {}, present)));
  ASSERT_TRUE(imageWindow);
  EXPECT_FALSE(imageWindow->isClosed());
  EXPECT_EQ(presented.size(), 1u);
  // The error box is looked up as a child of the image window, so one shown without that parent
  // would fail here.
  EXPECT_NE(imageWindow->findChild<QMessageBox*>(), nullptr);

  std::filesystem::rename(right + ".away", right);
  EXPECT_TRUE(await(replaceImageWithHex(imageWindow, {}, present)));
  ASSERT_EQ(presented.size(), 2u);
  auto* hex = dynamic_cast<HexCompareWindow*>(presented.back());
  ASSERT_NE(hex, nullptr);
  EXPECT_EQ(hex->content()->model()->leftPath(), left);
  // Objects passed to deleteLater() are destroyed only when this event is delivered, and no event
  // loop is running here, so it is flushed by hand.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  // Destroyed or merely closed both count. The null test comes first because a dead QPointer
  // cannot be dereferenced.
  EXPECT_TRUE(!imageWindow || imageWindow->isClosed());
  hex->close();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// The image window is shown by its own presenter; the hex window of its
// open-as-hex by the one given for it.
TEST(Openers, TheImageWindowAndItsHexWindowHaveTheirOwnPresenters) {
  TempDir dir;
  const std::string left = savePicture(dir, "a.png", Qt::red);
  const std::string right = savePicture(dir, "b.png", Qt::blue);
  // Separate lists show which presenter received which window.
  std::vector<shell::ComparisonWindow*> images;
  std::vector<shell::ComparisonWindow*> hexes;
  PresentWindow presentImage = [&](shell::ComparisonWindow* w) {
    images.push_back(w);
    w->show();
  };
  PresentWindow presentHex = [&](shell::ComparisonWindow* w) {
    hexes.push_back(w);
    w->show();
  };
  auto image = await(openImageComparison(left, right, {}, nullptr, {}, presentImage, presentHex));
  ASSERT_TRUE(image.has_value());
  ASSERT_EQ(images.size(), 1u);
  QPointer<ImageCompareWindow> imageWindow = image->window;
  // 1280 × 820, centred on the screen.
  EXPECT_EQ(imageWindow->size(), QSize(1280, 820));
  const QPoint centre = QGuiApplication::primaryScreen()->availableGeometry().center();
  // Allows about a pixel of rounding on each axis. QRect::center() rounds down: a 1280 × 820
  // rectangle at the origin has its centre at (639, 409).
  EXPECT_LE((QRect(imageWindow->pos(), imageWindow->size()).center() - centre).manhattanLength(),
            2);
  imageWindow->performCommand({QStringLiteral("openAsHexComparison"), 0});
  // The command returns no task to await, so the test spins until the hex window reaches its
  // presenter.
  ASSERT_TRUE(spinUntil([&] { return !hexes.empty(); }));
  // Still one, so the hex window did not pass through the image presenter as well.
  EXPECT_EQ(images.size(), 1u);
  ASSERT_NE(dynamic_cast<HexCompareWindow*>(hexes.front()), nullptr);
  // A second wait is needed because the image window closes only after the hex window has been
  // shown.
  ASSERT_TRUE(spinUntil([&] { return !imageWindow || imageWindow->isClosed(); }));
  hexes.front()->close();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

}  // namespace
}  // namespace tarvel::heximage

namespace tarvel::heximage {
namespace {

// Options arrive in two steps: alignment and tolerance are checked straight after loading, the
// filter and the view mode only after the matching apply call.
TEST(Openers, ShellLoadersTakeTheSessionsOptions) {
  TempDir dir;
  const std::string left = dir.file("l.bin", "abcdefgh");
  const std::string right = dir.file("r.bin", "abcXefgh");
  models::SessionDescriptor session(models::ComparisonKind::hex, left, right);
  session.hex = models::HexSessionOptions(false, models::ViewFilter::differences);
  shell::LoadedWindow loaded =
      await(loadHexWindow(QString::fromStdString(left), QString::fromStdString(right), session));
  ASSERT_NE(loaded.window, nullptr);
  auto* hex = dynamic_cast<HexCompareWindow*>(loaded.window);
  ASSERT_NE(hex, nullptr);
  EXPECT_FALSE(hex->content()->model()->aligned);
  applyHexSession(*hex, session);
  EXPECT_EQ(hex->content()->state()->view.filter, models::ViewFilter::differences);
  delete hex;

  // A load that fails yields a null window together with an error, and it has to cope with having
  // no session at all.
  shell::LoadedWindow failed = await(loadImageWindow(QString::fromStdString(dir.path("gone.png")),
                                                     QString::fromStdString(left), std::nullopt));
  EXPECT_EQ(failed.window, nullptr);
  EXPECT_TRUE(failed.error.has_value());

  const std::string a = savePicture(dir, "a.png", Qt::green);
  // One picture serves as both sides, since only the options are under test.
  models::SessionDescriptor imageSession(models::ComparisonKind::image, a, a);
  // The mode is stored as text and has to come out as ImageViewMode::overlay. The tolerance of 300
  // is deliberately above the 255 limit.
  imageSession.image = models::ImageSessionOptions{"overlay", 300};
  shell::LoadedWindow image =
      await(loadImageWindow(QString::fromStdString(a), QString::fromStdString(a), imageSession));
  auto* imageWindow = dynamic_cast<ImageCompareWindow*>(image.window);
  ASSERT_NE(imageWindow, nullptr);
  // Loading shows nothing: the shell presents (and registers) the window
  // once, itself.
  EXPECT_FALSE(imageWindow->isVisible());
  EXPECT_EQ(imageWindow->content()->model()->tolerance, 255);  // clamped
  applyImageSession(*imageWindow, imageSession);
  EXPECT_EQ(imageWindow->content()->mode(), ImageViewMode::overlay);
  // No presenter took the window, so the test deletes it.
  delete imageWindow;
}

}  // namespace
}  // namespace tarvel::heximage
