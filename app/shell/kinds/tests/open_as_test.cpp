// "Open as" between the text, table, hex and image windows, through the
// application delegate's opener with the real windows and real files: the
// new window opens beside the old one (the image window alone gives way, and
// only once the hex window is there); a pair that cannot be opened keeps the
// comparison on screen and tells why.
#include <QFile>
#include <QImage>
#include <QPushButton>

#include "app/hex-image/hex_compare_model.h"
#include "app/hex-image/hex_compare_window.h"
#include "app/hex-image/image_compare_window.h"
#include "app/platform/beep.h"
#include "app/shell/command_router.h"
#include "app/shell/kinds/window_kinds.h"
#include "app/shell/tests/opening_fixture.h"
#include "app/table/table_compare_model.h"
#include "app/table/table_compare_window.h"
#include "app/text/text_compare_model.h"
#include "app/text/text_compare_view_controller.h"
#include "app/text/text_compare_window.h"
#include "app/views/binary_notice_view.h"

namespace tarvel::shell::testing {
namespace {

// Runs the "Open as" commands on real windows made by the delegate. Each test opens a starting
// window with openAs, sends it a command through perform, and waits with awaitOne for the window
// that should result. The beep hook counts refusals in place of sound.
class OpenAs : public OpeningTest {
 protected:
  void SetUp() override {
    // The base class has to go first: the lines below already use the delegate it sets up.
    OpeningTest::SetUp();
    delegate->setWindowKinds(allWindowKinds());
    CommandRouter::setApplicationResponder(delegate.get());
    // The hook captures this fixture, so the one it displaces is kept for TearDown to put back.
    previousBeep_ = platform::setBeepHook([this] { ++beeps; });
  }
  void TearDown() override {
    platform::setBeepHook(previousBeep_);
    // The router was given a bare pointer to the delegate, so it is cleared before the base class
    // takes its own state down.
    CommandRouter::setApplicationResponder(nullptr);
    OpeningTest::TearDown();
  }

  template <class W>
  std::vector<W*> windowsOf() const {
    // Collects the open windows of one type. Sessions whose window is already gone give a null
    // pointer, which the cast passes on as null, and closed windows still listed are skipped.
    // Comparing the result with a one-element vector thus checks both that the window survived and
    // that no second one of its type appeared.
    std::vector<W*> out;
    for (const auto& w : delegate->sessions())
      if (auto* t = dynamic_cast<W*>(w.data()); t && !t->isClosed()) out.push_back(t);
    return out;
  }

  // Waits for the one open window of that type.
  template <class W>
  W* awaitOne() {
    W* found = nullptr;
    spin([&] {
      const std::vector<W*> all = windowsOf<W>();
      // Set anew on each poll, so the result is null when the wait ends with no such window or
      // with several. A test that already has a window of type W open cannot use this to wait for
      // another.
      found = all.size() == 1 ? all.front() : nullptr;
      return found != nullptr;
    });
    return found;
  }

  // Opens the pair as `kind` through the delegate's opener, as the Home
  // window's panels do.
  template <class W>
  W* openAs(ComparisonKind kind, const QString& left, const QString& right,
            ComparisonWindow* parent = nullptr) {
    // The opener hands back no window here, so the new one is picked up from the delegate's
    // sessions. This works as long as no other window of type W is open.
    delegate->startFileOpener(kind, left, right, false, std::nullopt, parent);
    return awaitOne<W>();
  }

  // Sends the action by name through the router, starting from the window, as a menu item would. A
  // true result says the command was taken, not that a new window opened: the failing opens below
  // return true as well.
  static bool perform(QWidget* window, const char* action) {
    return CommandRouter::perform(window, Command{QString::fromLatin1(action), 0});
  }
  static bool enabled(QWidget* window, const char* action) {
    return CommandRouter::state(window, Command{QString::fromLatin1(action), 0}).enabled;
  }

  QString picture(const QString& name, QColor colour) const {
    // A small image of one colour, so two pictures of different colours differ in their pixels.
    // The suffix of the name decides the format it is saved in.
    QImage image(8, 4, QImage::Format_RGBA8888);
    image.fill(colour);
    image.save(file(name));
    return file(name);
  }

  // The one alert shown, its title checked; the alert is closed.
  void expectOpenFailedAlert(const char* missing) {
    QMessageBox* alert = waitForOne<QMessageBox>();
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->text(), QStringLiteral("无法打开对比"));
    // The reason has to name the file that could not be opened, so a general failure text does not
    // pass.
    EXPECT_TRUE(alert->informativeText().contains(QString::fromUtf8(missing)))
        << alert->informativeText().toStdString();
    // Closed and settled here, so that a second call in the same test waits for a new alert and
    // not this one.
    alert->accept();
    settle();
  }

  // Beeps since the test began. Tests expect 0 where nothing is refused, or compare the count
  // before and after one call.
  int beeps = 0;

 private:
  std::function<void()> previousBeep_;
};

TEST_F(OpenAs, TextOpensAsTableAndAsHexBesideItself) {
  const QString a = write("a.csv", "id,name\n1,x\n2,y\n");
  const QString b = write("b.csv", "id,name\n1,x\n2,z\n");
  auto* textWindow = openAs<text::TextCompareWindow>(ComparisonKind::text, a, b);
  ASSERT_NE(textWindow, nullptr);
  // Both sides have a file on disk, which is what enables the two commands; the blank window
  // further down shows the opposite case.
  EXPECT_TRUE(enabled(textWindow, "openAsTableComparison"));
  EXPECT_TRUE(enabled(textWindow, "openAsHexComparison"));

  ASSERT_TRUE(perform(textWindow, "openAsTableComparison"));
  auto* tableWindow = awaitOne<table::TableCompareWindow>();
  ASSERT_NE(tableWindow, nullptr);
  EXPECT_EQ(tableWindow->model()->leftPath(), a.toStdString());
  EXPECT_EQ(tableWindow->model()->rightPath(), b.toStdString());
  EXPECT_TRUE(tableWindow->isVisible());

  // Sent to the same text window again, with the table window still open: one comparison can be
  // opened as several kinds in turn.
  ASSERT_TRUE(perform(textWindow, "openAsHexComparison"));
  auto* hexWindow = awaitOne<heximage::HexCompareWindow>();
  ASSERT_NE(hexWindow, nullptr);
  EXPECT_EQ(hexWindow->content()->model()->leftPath(), a.toStdString());
  EXPECT_EQ(hexWindow->content()->model()->rightPath(), b.toStdString());

  // The text window is still there, with its comparison.
  EXPECT_EQ(windowsOf<text::TextCompareWindow>(), std::vector{textWindow});
  EXPECT_TRUE(textWindow->isVisible());
  EXPECT_EQ(beeps, 0);
}

TEST_F(OpenAs, TheFilesAsTheyStandAfterASwapAndUnsavedEditsStayInTheTextWindow) {
  const QString a = write("a.csv", "id,name\n1,x\n");
  const QString b = write("b.csv", "id,name\n1,y\n");
  auto* textWindow = openAs<text::TextCompareWindow>(ComparisonKind::text, a, b);
  ASSERT_NE(textWindow, nullptr);
  // From here the left side is b.csv and the right side a.csv, so the table window below has to
  // show the paths in that order and not as they were first opened.
  textWindow->content()->swapSides();
  // The swap may still be under way when the call returns; the edit has to wait for it, or it
  // could land on the wrong side.
  ASSERT_TRUE(spin([&] { return !textWindow->content()->isBusy(); }));
  // An empty range at the very start makes this a plain insertion: the right side's first line
  // becomes "edited,id,name". After the swap that side is a.csv.
  textWindow->model()->replace(models::TextRange{{0, 0}, {0, 0}},
                               models::TextSlice({"edited,"}, {}), api::Side::right);
  ASSERT_TRUE(textWindow->hasUnsavedEdits());

  ASSERT_TRUE(perform(textWindow, "openAsTableComparison"));
  auto* tableWindow = awaitOne<table::TableCompareWindow>();
  ASSERT_NE(tableWindow, nullptr);
  EXPECT_EQ(tableWindow->model()->leftPath(), b.toStdString());
  EXPECT_EQ(tableWindow->model()->rightPath(), a.toStdString());
  // Nothing was asked or written: the edit is still the text window's own.
  EXPECT_TRUE(shown<QMessageBox>().empty());
  EXPECT_TRUE(textWindow->hasUnsavedEdits());
  EXPECT_FALSE(textWindow->isClosed());
  // a.csv is the file whose text was edited, so its old bytes show that opening the table did not
  // save the edit.
  QFile onDisk(a);
  ASSERT_TRUE(onDisk.open(QIODevice::ReadOnly));
  EXPECT_EQ(onDisk.readAll(), QByteArray("id,name\n1,x\n"));
}

TEST_F(OpenAs, TheBinaryNoticeButtonOpensTheHexWindow) {
  // The length is given because the data begins with a zero byte, at which a plain literal would
  // end. Four bytes and "head" make 8; the two files differ in the third byte, 02 against 09.
  const QString a = write("a.bin", std::string("\x00\x01\x02\x03head", 8));
  const QString b = write("b.bin", std::string("\x00\x01\x09\x03head", 8));
  auto* textWindow = openAs<text::TextCompareWindow>(ComparisonKind::text, a, b);
  ASSERT_NE(textWindow, nullptr);
  views::BinaryNoticeView* notice = textWindow->content()->binaryNotice();
  ASSERT_NE(notice, nullptr);
  // The notice appears once the files have been read and found binary, so it is waited for before
  // its button is used.
  ASSERT_TRUE(spin([&] { return notice->isVisible(); }));
  QPushButton* button = notice->hexButton();
  EXPECT_EQ(button->text(), QStringLiteral("以十六进制对比打开"));
  EXPECT_TRUE(button->isEnabled());
  // A real click, not a router command, so the button's own connection to the opener is covered as
  // well.
  button->click();

  auto* hexWindow = awaitOne<heximage::HexCompareWindow>();
  ASSERT_NE(hexWindow, nullptr);
  EXPECT_EQ(hexWindow->content()->model()->leftPath(), a.toStdString());
  EXPECT_EQ(hexWindow->content()->model()->rightPath(), b.toStdString());
  EXPECT_FALSE(textWindow->isClosed());
  EXPECT_EQ(beeps, 0);
}

TEST_F(OpenAs, AWindowOpenedFromAnUnrecordedOneBelongsToItsParentAndIsNotRecorded) {
  const QString a = write("a.csv", "k\n1\n");
  const QString b = write("b.csv", "k\n2\n");
  // A parent that the delegate does not record (a command-line request's).
  auto* parent = new FakeWindow(ComparisonKind::folder, folder.path(), folder.path());
  delegate->present(parent, std::nullopt);
  auto* textWindow = openAs<text::TextCompareWindow>(ComparisonKind::text, a, b, parent);
  ASSERT_NE(textWindow, nullptr);
  // The precondition of the test: the text window hangs on the unrecorded parent. The hex window
  // opened from it should get that same parent, not the text window.
  ASSERT_EQ(textWindow->parentSession.data(), parent);

  ASSERT_TRUE(perform(textWindow, "openAsHexComparison"));
  auto* hexWindow = awaitOne<heximage::HexCompareWindow>();
  ASSERT_NE(hexWindow, nullptr);
  EXPECT_EQ(hexWindow->parentSession.data(), parent);
  EXPECT_FALSE(delegate->isRecordable(hexWindow));
  // Both windows are closed before the lists are read, so an entry made on closing would show up
  // too.
  hexWindow->close();
  textWindow->close();
  settle();
  EXPECT_TRUE(recents().empty());
  EXPECT_TRUE(sessions().recent().empty());
}

TEST_F(OpenAs, AFailedOpenKeepsTheTextWindowAndTellsWhy) {
  const QString a = write("a.csv", "k\n1\n");
  const QString b = write("b.csv", "k\n2\n");
  auto* textWindow = openAs<text::TextCompareWindow>(ComparisonKind::text, a, b);
  ASSERT_NE(textWindow, nullptr);
  // Removed after the text window has loaded it, so the comparison on screen is complete while a
  // new window for the same pair cannot read its right side.
  ASSERT_TRUE(QFile::remove(b));
  for (const char* action : {"openAsTableComparison", "openAsHexComparison"}) {
    SCOPED_TRACE(action);
    ASSERT_TRUE(perform(textWindow, action));
    expectOpenFailedAlert("b.csv");
    EXPECT_TRUE(windowsOf<table::TableCompareWindow>().empty());
    EXPECT_TRUE(windowsOf<heximage::HexCompareWindow>().empty());
    // Checked within the loop, so the second command starts from a text window that outlived the
    // first failure.
    EXPECT_EQ(windowsOf<text::TextCompareWindow>(), std::vector{textWindow});
  }
}

TEST_F(OpenAs, ASideWithoutAFileDisablesItAndBeeps) {
  delegate->openBlankText();
  auto* blank = awaitOne<text::TextCompareWindow>();
  ASSERT_NE(blank, nullptr);
  for (const char* action : {"openAsTableComparison", "openAsHexComparison"}) {
    SCOPED_TRACE(action);
    EXPECT_FALSE(enabled(blank, action));
    const int before = beeps;
    // Called on the content directly, since the disabled command gives no way in through the menu.
    // The name is wrapped in a std::string because comparing two char pointers would compare
    // addresses.
    blank->content()->openAsOtherKind(action == std::string("openAsTableComparison")
                                          ? ComparisonKind::table
                                          : ComparisonKind::hex);
    EXPECT_EQ(beeps, before + 1);
  }
  // Lets pending events run first, so a window opened late by mistake would be counted. The one
  // session left is the blank window.
  settle();
  EXPECT_EQ(delegate->sessions().size(), 1u);
}

TEST_F(OpenAs, HexOpensAsTextAndAsImageBesideItself) {
  // Real PNG files, since the same pair has to open as hex, as text and as images.
  const QString a = picture("a.png", Qt::red);
  const QString b = picture("b.png", Qt::blue);
  auto* hexWindow = openAs<heximage::HexCompareWindow>(ComparisonKind::hex, a, b);
  ASSERT_NE(hexWindow, nullptr);

  ASSERT_TRUE(perform(hexWindow, "openAsTextComparison"));
  auto* textWindow = awaitOne<text::TextCompareWindow>();
  ASSERT_NE(textWindow, nullptr);
  // A side without a file gives an empty string, so a lost path fails as a plain mismatch.
  EXPECT_EQ(textWindow->model()->document(api::Side::left).url.value_or(""), a.toStdString());

  ASSERT_TRUE(enabled(hexWindow, "openAsImageComparison"));
  ASSERT_TRUE(perform(hexWindow, "openAsImageComparison"));
  auto* imageWindow = awaitOne<heximage::ImageCompareWindow>();
  ASSERT_NE(imageWindow, nullptr);
  EXPECT_EQ(imageWindow->content()->model()->left.path, a.toStdString());
  // The hex window stays after both commands; giving way belongs to the image window, tested last.
  EXPECT_EQ(windowsOf<heximage::HexCompareWindow>(), std::vector{hexWindow});
}

TEST_F(OpenAs, TableOpensAsTextBesideItself) {
  const QString a = write("a.csv", "k\n1\n");
  const QString b = write("b.csv", "k\n2\n");
  auto* tableWindow = openAs<table::TableCompareWindow>(ComparisonKind::table, a, b);
  ASSERT_NE(tableWindow, nullptr);
  ASSERT_TRUE(perform(tableWindow, "openAsTextComparison"));
  auto* textWindow = awaitOne<text::TextCompareWindow>();
  ASSERT_NE(textWindow, nullptr);
  // The right path is checked here and the left one in the hex test, so between them both sides of
  // the text window are covered.
  EXPECT_EQ(textWindow->model()->document(api::Side::right).url.value_or(""), b.toStdString());
  EXPECT_EQ(windowsOf<table::TableCompareWindow>(), std::vector{tableWindow});
}

TEST_F(OpenAs, ImageGivesWayToHexOnlyOnceTheHexWindowIsThere) {
  const QString a = picture("a.png", Qt::red);
  const QString b = picture("b.png", Qt::blue);
  auto* imageWindow = openAs<heximage::ImageCompareWindow>(ComparisonKind::image, a, b);
  ASSERT_NE(imageWindow, nullptr);
  // Closing may delete the image window, after which the plain pointer would dangle. The guarded
  // one turns null instead and can still be asked.
  QPointer<heximage::ImageCompareWindow> image(imageWindow);

  // The hex window cannot be made: the image comparison stays, and says why.
  const QString moved = file("moved.png");
  // Renamed rather than removed, so the same picture can be put back for the second half.
  ASSERT_TRUE(QFile::rename(b, moved));
  ASSERT_TRUE(perform(imageWindow, "openAsHexComparison"));
  expectOpenFailedAlert("b.png");
  ASSERT_TRUE(image);
  EXPECT_FALSE(image->isClosed());
  EXPECT_TRUE(windowsOf<heximage::HexCompareWindow>().empty());

  // Now it can: the hex window of the same pair, the image window gone, and
  // the hex comparison recorded like the one it replaced.
  ASSERT_TRUE(QFile::rename(moved, b));
  ASSERT_TRUE(perform(imageWindow, "openAsHexComparison"));
  auto* hexWindow = awaitOne<heximage::HexCompareWindow>();
  ASSERT_NE(hexWindow, nullptr);
  EXPECT_EQ(hexWindow->content()->model()->leftPath(), a.toStdString());
  EXPECT_EQ(hexWindow->content()->model()->rightPath(), b.toStdString());
  // Closed or already deleted both count as gone. The wait is needed because the hex window can be
  // there before the image window has finished closing.
  ASSERT_TRUE(spin([&] { return !image || image->isClosed(); }));
  EXPECT_TRUE(windowsOf<heximage::ImageCompareWindow>().empty());
  EXPECT_TRUE(delegate->isRecordable(hexWindow));
  ASSERT_FALSE(recents().empty());
  // The front entry is the hex comparison, so the newer kind stands ahead of any entry the image
  // comparison left.
  EXPECT_EQ(recents().front().kind, ComparisonKind::hex);
}

}  // namespace
}  // namespace tarvel::shell::testing
