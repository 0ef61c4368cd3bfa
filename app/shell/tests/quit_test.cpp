/*
 * Exercises quitting, launching and command routing of the application delegate with fake
 * comparison windows and a replaced quit callback, so the test process itself keeps running. A
 * quit that has windows to review does not finish inside terminate(): the fake answers from a
 * timer, so tests pump the event loop until the review ends or the quit counter moves. Tests that
 * launch a delegate replace its stores first. The command tests also register the delegate with
 * the router, which is state shared by the whole process, and take it out again at the end.
 */
#include <gtest/gtest.h>
#include <qcoro/qcorotimer.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QMainWindow>
#include <QMenuBar>
#include <QMessageBox>
#include <QTest>
#include <QThread>
#include <QTimer>

#include "app/platform/desktop.h"
#include "app/shell/acknowledgements_window.h"
#include "app/shell/app_delegate.h"
#include "app/shell/command_router.h"
#include "app/shell/comparison_window.h"
#include "app/shell/help_actions.h"
#include "app/shell/quit_review.h"
#include "app/shell/tests/opening_fixture.h"

namespace tarvel::shell {
namespace {

// A comparison window that stands in for the text and merge windows: it
// answers a close request after a turn of the event loop, as a window that
// asks its user would.
class FakeSessionWindow : public ComparisonWindow,
                          public ClosableSession,
                          public CliExitCodeProviding {
 public:
  // The answer requestClose gives: false keeps the window open, which is how a test plays a user
  // who cancels.
  bool agrees = true;
  // Counted on entry, before the wait, so a request that ends in a refusal counts too.
  int asked = 0;
  int exitCode = 0;
  // exitCode is reported only while this is true; otherwise the window answers 0 whatever exitCode
  // holds.
  bool cli = false;

  QCoro::Task<bool> requestClose() override {
    ++asked;
    QTimer timer;
    timer.setSingleShot(true);
    // The timer must be running before the wait begins, since QCoro completes a wait on an
    // inactive timer at once. It lives in the coroutine frame and so survives the suspension.
    timer.start(1);
    auto waited = qCoro(timer).waitForTimeout();
    co_await waited;
    if (!agrees) co_return false;
    // Only an agreed request closes the window. Qt's delete-on-close is a posted event, so the
    // window still exists when the coroutine returns.
    close();
    co_return true;
  }
  int cliExitCode() const override { return cli ? exitCode : 0; }
};

// Runs the event loop until `until` holds, for at most five seconds.
// The lists of past comparisons live in a folder of the test's own.
void useStoresIn(AppDelegate& delegate, const QTemporaryDir& folder) {
  // Called before applicationDidFinishLaunching in each test that launches a delegate, so that the
  // launch already works with the replaced stores.
  delegate.setStores(
      std::make_unique<models::SessionStore>(folder.filePath("sessions.json").toStdString(),
                                             api::defaultFolderOptions()),
      std::make_unique<models::RecentComparisons>(platform::settingsStore()));
}

// Returns nothing, also when time runs out, so callers must check the outcome themselves. The
// condition is tested first: if it already holds, no event is processed.
void spin(const std::function<bool()>& until) {
  QElapsedTimer clock;
  clock.start();
  while (!until() && clock.elapsed() < 5000) {
    QApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(1);
  }
}

// Gives each test a fresh delegate and a quit counter starting at 0.
class QuitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    delegate.quitApplication = [this] { ++quits; };
  }
  FakeSessionWindow* open(bool edited) {
    auto* w = new FakeSessionWindow;
    // Qt puts the modified mark where [*] stands and warns when a modified window's title lacks
    // it.
    w->setWindowTitle("x[*]");
    w->setWindowModified(edited);
    delegate.present(w, false);
    return w;
  }
  AppDelegate delegate{LaunchArguments{}};
  int quits = 0;
};

// A window that is neither edited nor an unfinished merge needs no review, so the quit happens
// inside terminate() and no spin is needed.
TEST_F(QuitTest, NothingUnsavedQuitsAtOnce) {
  QPointer<FakeSessionWindow> clean = open(false);
  delegate.terminate();
  EXPECT_EQ(quits, 1);
  EXPECT_EQ(clean->asked, 0);
  // Nothing has closed the window, so the test deletes it.
  delete clean.data();
}

TEST_F(QuitTest, TheFirstWindowKeptOpenStopsTheReviewAndTheQuit) {
  QPointer<FakeSessionWindow> first = open(true);
  QPointer<FakeSessionWindow> second = open(true);
  first->agrees = false;
  delegate.terminate();
  // Still running here because the fake cannot answer before the event loop turns.
  EXPECT_TRUE(delegate.quitReviewRunning());
  // A second quit while the review waits starts nothing new.
  delegate.terminate();
  spin([&] { return !delegate.quitReviewRunning(); });
  EXPECT_FALSE(delegate.quitReviewRunning());
  // One request in spite of two terminate() calls shows that the second call did not restart the
  // review.
  EXPECT_EQ(first->asked, 1);
  EXPECT_EQ(second->asked, 0);
  EXPECT_EQ(quits, 0);
  delete first.data();
  delete second.data();
}

// The review has no rollback: the first window agrees and is gone for good, the second refuses,
// and so the quit is dropped with one session left.
TEST_F(QuitTest, ClosedWindowsStayClosedWhenALaterOneIsKept) {
  QPointer<FakeSessionWindow> first = open(true);
  QPointer<FakeSessionWindow> second = open(true);
  second->agrees = false;
  delegate.terminate();
  spin([&] { return !delegate.quitReviewRunning(); });
  // Events processed by hand, outside a running exec(), may leave deferred deletes waiting, so
  // they are delivered here before the pointer is checked.
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(first.isNull());  // closed, and deleted on close
  ASSERT_FALSE(second.isNull());
  EXPECT_EQ(second->asked, 1);
  EXPECT_EQ(quits, 0);
  EXPECT_EQ(delegate.sessions().size(), 1u);
  delete second.data();
}

// The exit code of 1 is what brings the unedited merge into the review; the other window reports 0
// and is left alone.
TEST_F(QuitTest, AnUnfinishedCommandLineMergeIsReviewedThoughNothingWasEdited) {
  QPointer<FakeSessionWindow> merge = open(false);
  merge->cli = true;
  merge->exitCode = 1;
  QPointer<FakeSessionWindow> clean = open(false);
  delegate.terminate();
  spin([&] { return quits > 0; });
  // The merge may already be deleted after its agreed close. That counts as asked once, because
  // here the fake closes only from within requestClose.
  EXPECT_EQ(merge.isNull() ? 1 : merge->asked, 1);
  EXPECT_EQ(quits, 1);
  if (clean) {
    EXPECT_EQ(clean->asked, 0);
  }
  delete clean.data();
}

TEST(QuitReview, FinishesExactlyOnceAlsoWithNoWindows) {
  int calls = 0;
  bool outcome = false;
  QuitReview review({}, [&](bool ok) {
    ++calls;
    outcome = ok;
  });
  // With nothing to ask, the callback runs inside start() with true, and the second start() must
  // not run it again.
  review.start();
  review.start();
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(outcome);
}

TEST(AppDelegateLaunch, TheHomeWindowAppearsOnlyForAPlainLaunch) {
  QTemporaryDir folder;
  const auto useTemporaryStores = [&](AppDelegate& delegate) { useStoresIn(delegate, folder); };
  {
    AppDelegate plain{LaunchArguments{}};
    useTemporaryStores(plain);
    plain.applicationDidFinishLaunching();
    QApplication::processEvents();
    ASSERT_NE(plain.homeWindow(), nullptr);
    EXPECT_TRUE(plain.homeWindow()->isVisible());
    // The test removes the Home window itself before the delegate goes out of scope.
    delete plain.homeWindow();
  }
  {
    AppDelegate byCLI{LaunchArguments{true, {}}};
    useTemporaryStores(byCLI);
    byCLI.applicationDidFinishLaunching();
    QApplication::processEvents();
    EXPECT_EQ(byCLI.homeWindow(), nullptr);
    // A reopen right after a launch by the command-line tool shows nothing.
    byCLI.handleIncoming({});
    EXPECT_EQ(byCLI.homeWindow(), nullptr);
  }
  {
    // The two files reach the router, and no Home window appears meanwhile.
    testing::FakeLoads::reset();
    AppDelegate withFiles{LaunchArguments{false, {"/a", "/b"}}};
    withFiles.setWindowKinds(testing::fakeKinds());
    useTemporaryStores(withFiles);
    withFiles.applicationDidFinishLaunching();
    // The load is awaited, not expected at once; reset() above ensures that the first recorded
    // call belongs to this launch.
    ASSERT_TRUE(testing::spin([] { return !testing::FakeLoads::calls.empty(); }));
    EXPECT_EQ(testing::FakeLoads::calls.front().left, "/a");
    EXPECT_EQ(testing::FakeLoads::calls.front().right, "/b");
    EXPECT_TRUE(withFiles.receivedFilesAtLaunch());
    // Lets pending work finish first, so that a Home window arriving late would still be caught by
    // the next check.
    testing::settle();
    EXPECT_EQ(withFiles.homeWindow(), nullptr);
    for (const auto& window : withFiles.sessions()) delete window.data();
  }
}

}  // namespace
}  // namespace tarvel::shell

namespace tarvel::shell {
namespace {

// Notes URLs in a list owned by the test instead of opening them. The list must outlive the
// installed desktop, which keeps only a pointer to it.
struct RecordingDesktop : platform::Desktop {
  QList<QUrl>* opened;
  explicit RecordingDesktop(QList<QUrl>* sink) : opened(sink) {}
  void openUrl(const QUrl& url) override { opened->append(url); }
  void reveal(const QStringList&) override {}
};

TEST(AppDelegateCommands, HelpItemsReachTheirActionsThroughTheRouter) {
  QList<QUrl> opened;
  platform::Desktop::install(std::make_unique<RecordingDesktop>(&opened));
  AppDelegate delegate{LaunchArguments{true, {}}};
  QTemporaryDir folder;
  useStoresIn(delegate, folder);
  delegate.applicationDidFinishLaunching();
  CommandRouter::setApplicationResponder(&delegate);

  // Without a window there is no focus chain to search, so the command has to be served by the
  // application responder.
  EXPECT_TRUE(CommandRouter::perform(nullptr, {"showHelpFAQ"}));
  EXPECT_TRUE(CommandRouter::perform(nullptr, {"showLicenseAgreement"}));
  // Fatal on failure, because the next lines index into the list.
  ASSERT_EQ(opened.size(), 2);
  EXPECT_TRUE(opened[0].toString().endsWith("compare#faq"));
  EXPECT_TRUE(opened[1].toString().endsWith("compare-license"));

  // The notices window is made once, with the application's menu bar.
  EXPECT_TRUE(CommandRouter::perform(nullptr, {"showAcknowledgements"}));
  QWidget* notices = delegate.help().acknowledgementsWindow();
  ASSERT_NE(notices, nullptr);
  EXPECT_TRUE(CommandRouter::perform(nullptr, {"showAcknowledgements"}));
  EXPECT_EQ(delegate.help().acknowledgementsWindow(), notices);
  EXPECT_EQ(notices->windowTitle(), QStringLiteral("开源软件许可"));
  EXPECT_EQ(notices->findChildren<QMenuBar*>().size(), 1);

  // With no comparison in front, comparison commands are not served.
  EXPECT_FALSE(CommandRouter::state(nullptr, {"saveDocument"}).enabled);
  EXPECT_TRUE(CommandRouter::state(nullptr, {"showHome"}).enabled);

  // Both registrations are global and refer to locals of this test, so they are undone before
  // those go away.
  CommandRouter::setApplicationResponder(nullptr);
  platform::Desktop::install(nullptr);
}

// A settings window as the settings library hands it over: a window of its
// own that the delegate shows.
class StandInSettings final : public SettingsWindowHandle {
 public:
  // The title is what the test finds the window by.
  StandInSettings() { window_.setWindowTitle(QStringLiteral("设置")); }
  void showSettings(std::optional<int>) override { window_.show(); }
  void installTool() override {}
  QWidget* settingsWidget() override { return &window_; }

 private:
  // Owned by value, so it lives exactly as long as the handle.
  QMainWindow window_;
};

// The application's own commands reach it by their keys from every kind of
// window it shows, each window in front in turn: quit (Ctrl+Q) quits, and
// close (Ctrl+W) closes that window.
TEST(AppDelegateCommands, QuitAndCloseWorkByKeyFromEveryWindowTheApplicationShows) {
  AppDelegate delegate{LaunchArguments{true, {}}};
  QTemporaryDir folder;
  useStoresIn(delegate, folder);
  WindowKinds kinds = testing::fakeKinds();
  // Replaces only the settings factory; the other kinds stay the fakes.
  kinds.settings = []() -> std::unique_ptr<SettingsWindowHandle> {
    return std::make_unique<StandInSettings>();
  };
  delegate.setWindowKinds(std::move(kinds));
  delegate.applicationDidFinishLaunching();
  CommandRouter::setApplicationResponder(&delegate);
  int quits = 0;
  delegate.quitApplication = [&] { ++quits; };

  // Finds the window by its exact title, because perform() reports only success. A null result
  // stops the test at the check below.
  const auto shownWindow = [](const QString& title) -> QWidget* {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->isVisible() && w->windowTitle() == title) return w;
    return nullptr;
  };
  struct Case {
    const char* kind;
    const char* showCommand;  // none: a comparison window is opened
    QString title;
  };
  const Case cases[] = {
      {"Home", "showHome", QStringLiteral("主页")},
      {"settings", "showSettings", QStringLiteral("设置")},
      {"notices", "showAcknowledgements", QStringLiteral("开源软件许可")},
      {"About box", "orderFrontStandardAboutPanel", QStringLiteral("关于 Tarvel Compare")},
      {"comparison", nullptr, QStringLiteral("a ↔ b")},
  };
  // Ctrl+Q comes first and leaves the window open, since quitting only raises the counter; the
  // same window can then take Ctrl+W. The comparison window is unedited, so it does not delay the
  // quit with a review.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    QPointer<QWidget> window;
    if (c.showCommand == nullptr) {
      auto* comparison = new FakeSessionWindow;
      comparison->setWindowTitle(c.title);
      delegate.present(comparison, false);
      window = comparison;
    } else {
      ASSERT_TRUE(CommandRouter::perform(nullptr, {c.showCommand}));
      window = shownWindow(c.title);
    }
    ASSERT_FALSE(window.isNull());
    window->activateWindow();
    QApplication::setActiveWindow(window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));

    // The counter runs on across the cases, so each compares with its own start: the fifth goes
    // from 4 to 5.
    const int before = quits;
    QTest::keyClick(window, Qt::Key_Q, Qt::ControlModifier);
    EXPECT_EQ(quits, before + 1) << "Ctrl+Q did not quit";
    QTest::keyClick(window, Qt::Key_W, Qt::ControlModifier);
    // Either end counts as closed, deleted or merely hidden, as windows differ in whether closing
    // destroys them.
    EXPECT_TRUE(testing::spin([&] { return window.isNull() || !window->isVisible(); }))
        << "Ctrl+W did not close the window";
  }
  CommandRouter::setApplicationResponder(nullptr);
  delete delegate.homeWindow();
  // Delivers the deletes that the closes have posted while the delegate still exists.
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

}  // namespace
}  // namespace tarvel::shell
