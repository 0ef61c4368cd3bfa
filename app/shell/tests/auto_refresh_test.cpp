#include "app/shell/auto_refresh.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <QWidget>
#include <filesystem>
#include <fstream>
#include <memory>

#include "app/models/settings/settings_store.h"
#include "app/platform/file_watch.h"
#include "app/platform/notifier.h"
#include "app/platform/settings.h"
#include "app/platform/tests/spin.h"
#include "app/shell/app_settings.h"
#include "app/shell/comparison_window.h"

namespace tarvel::shell {
namespace {

namespace fs = std::filesystem;
using Ms = std::chrono::milliseconds;
using platform::testing::spinUntil;

void write(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::app) << text;
}

// Lets the event loop run for a while: long enough for every delay of the
// short timing below to have passed several times over.
void settle() {
  QEventLoop loop;
  QTimer::singleShot(300, &loop, &QEventLoop::quit);
  loop.exec();
}

TEST(AutoRefreshPathsTest, NormalisedPaths) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "/"},       {"/", "/"},        {"/a/./b/../c/", "/a/c"},   {"a//b", "/a/b"},
      {"/../x", "/x"}, {"/a/b/..", "/a"}, {"/dev/null", "/dev/null"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(AutoRefresh::normalisedPath(in), out) << in;
}

TEST(AutoRefreshPathsTest, ResolvedPathsAndWatchRoots) {
  QTemporaryDir dir;
  const std::string root = AutoRefresh::resolvedPath(dir.path().toStdString());
  fs::create_directory(root + "/real");
  fs::create_directory_symlink(root + "/real", root + "/link");
  write(root + "/real/a.txt", "a");
  EXPECT_EQ(AutoRefresh::resolvedPath(root + "/link/a.txt"), root + "/real/a.txt");
  // Missing parts are kept after the nearest ancestor that resolves.
  EXPECT_EQ(AutoRefresh::resolvedPath(root + "/link/new/b.txt"), root + "/real/new/b.txt");
  EXPECT_EQ(AutoRefresh::watchRoot(root + "/link/a.txt"), root + "/link");
  EXPECT_EQ(AutoRefresh::watchRoot(root + "/missing/deeper/c.txt"), root);
  EXPECT_EQ(AutoRefresh::watchRoot("/x"), "/");
}

TEST(AutoRefreshPathsTest, TheWaitNeverPassesTheLongestAfterTheFirstChange) {
  const AutoRefresh::Timing timing;
  const std::pair<int, int> cases[] = {{0, 500}, {1400, 500}, {1700, 300}, {2000, 0}, {5000, 0}};
  for (const auto& [elapsed, delay] : cases) {
    EXPECT_EQ(AutoRefresh::delayAfter(Ms(elapsed), timing), Ms(delay)) << elapsed;
  }
}

TEST(AutoRefreshPathsTest, WhichEventsCount) {
  const std::vector<std::string> watched{"/w/a.txt", "/w/dir"};
  struct Case {
    const char* path;
    bool flat;
    bool recursive;
  };
  const Case cases[] = {
      {"/w/a.txt", true, true},
      {"/w/a.txt/", true, true},
      {"/w", true, true},  // a folder above
      {"/", true, true},   // the top itself
      {"/w/b.txt", false, false},
      {"/w/dir/x.txt", false, true},  // inside a watched folder
      {"/w/dirx", false, false},
      {"/w/.tarvel-save-12", false, false},
      {"/w/dir/.tarvel-copy-3", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AutoRefresh::isRelevant(c.path, watched, false), c.flat) << c.path;
    EXPECT_EQ(AutoRefresh::isRelevant(c.path, watched, true), c.recursive) << c.path;
  }
}

class AutoRefreshTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto owned = std::make_unique<models::MemorySettingsStore>();
    store = owned.get();
    platform::installSettingsStore(std::move(owned));
    platform::installFileWatchService(std::make_unique<platform::FileWatchService>());
    ASSERT_TRUE(dir.isValid());
    root = AutoRefresh::resolvedPath(dir.path().toStdString());
    file = root + "/a.txt";
    write(file, "a\n");
  }

  std::unique_ptr<AutoRefresh> make(std::vector<std::string> paths, bool recursive = false) {
    this->paths = std::move(paths);
    return std::make_unique<AutoRefresh>(
        &window, recursive, [this] { return this->paths; }, [this] { return busy; },
        [this]() -> QCoro::Task<> {
          ++refreshes;
          co_return;
        },
        timing);
  }

  // Waits for the refresh that a new monitor asks for.
  void startSettled(AutoRefresh&) {
    ASSERT_TRUE(spinUntil([&] { return refreshes == 1; }));
    settle();
    ASSERT_EQ(refreshes, 1);
    refreshes = 0;
  }

  AutoRefresh::Timing timing{Ms(40), Ms(160), Ms(20), Ms(50)};
  models::MemorySettingsStore* store = nullptr;
  QTemporaryDir dir;
  std::string root;
  std::string file;
  std::vector<std::string> paths;
  ComparisonWindow window;
  bool busy = false;
  int refreshes = 0;
};

TEST_F(AutoRefreshTest, OneRefreshAtTheStartAndOnePerBurstOfChanges) {
  auto monitor = make({file, "/dev/null"});
  EXPECT_EQ(monitor->configured(), std::vector<std::string>{file});
  EXPECT_EQ(monitor->watchRoots(), std::vector<std::string>{root});
  startSettled(*monitor);

  write(file, "more\n");
  ASSERT_TRUE(spinUntil([&] { return refreshes == 1; }));
  // Requests in a burst are one refresh.
  refreshes = 0;
  for (int i = 0; i < 3; ++i) monitor->schedule();
  ASSERT_TRUE(spinUntil([&] { return refreshes > 0; }));
  settle();
  EXPECT_EQ(refreshes, 1);

  // The safe writer's temporary alone never counts; its rename over the
  // file does.
  refreshes = 0;
  write(root + "/.tarvel-save-7", "new\n");
  settle();
  EXPECT_EQ(refreshes, 0);
  fs::rename(root + "/.tarvel-save-7", file);
  ASSERT_TRUE(spinUntil([&] { return refreshes == 1; }));

  // Another file of the folder is none of this window's business.
  refreshes = 0;
  write(root + "/other.txt", "o");
  settle();
  EXPECT_EQ(refreshes, 0);

  fs::remove(file);
  ASSERT_TRUE(spinUntil([&] { return refreshes == 1; }));
}

TEST_F(AutoRefreshTest, ABusyOwnerIsRefreshedOnceItIsFree) {
  auto monitor = make({file});
  startSettled(*monitor);
  busy = true;
  write(file, "x");
  settle();
  EXPECT_EQ(refreshes, 0);
  EXPECT_TRUE(monitor->isPending());
  busy = false;
  ASSERT_TRUE(spinUntil([&] { return refreshes == 1; }));
  EXPECT_FALSE(monitor->isPending());
}

TEST_F(AutoRefreshTest, TheSettingTurnsWatchingOffAndOn) {
  auto monitor = make({file});
  startSettled(*monitor);
  busy = true;
  write(file, "x");
  ASSERT_TRUE(spinUntil([&] { return monitor->isPending(); }));
  // Off while a refresh waits: nothing is watched and it never runs.
  AppSettings::setAutoRefresh(false);
  EXPECT_FALSE(monitor->hasWatch());
  EXPECT_TRUE(monitor->configured().empty());
  busy = false;
  write(file, "y");
  settle();
  EXPECT_EQ(refreshes, 0);
  monitor->schedule();
  settle();
  EXPECT_EQ(refreshes, 0);

  AppSettings::setAutoRefresh(true);
  EXPECT_TRUE(monitor->hasWatch());
  ASSERT_TRUE(spinUntil([&] { return refreshes == 1; }));
}

TEST_F(AutoRefreshTest, ClosingTheWindowEndsItForGood) {
  auto monitor = make({file});
  startSettled(*monitor);
  write(file, "x");
  ASSERT_TRUE(spinUntil([&] { return monitor->isPending(); }));
  emit window.willClose();
  EXPECT_TRUE(monitor->isClosed());
  EXPECT_FALSE(monitor->hasWatch());
  write(file, "y");
  monitor->schedule();
  monitor->reconfigure(true);
  settle();
  EXPECT_EQ(refreshes, 0);
}

TEST_F(AutoRefreshTest, NullDevicesAreNeverWatched) {
  auto monitor = make({"/dev/null", "/dev/../dev/null"});
  EXPECT_FALSE(monitor->hasWatch());
  settle();
  EXPECT_EQ(refreshes, 0);
}

TEST_F(AutoRefreshTest, PathsThroughALinkAreWatchedInBothForms) {
  fs::create_directory(root + "/real");
  fs::create_directory_symlink(root + "/real", root + "/link");
  write(root + "/real/b.txt", "b");
  auto monitor = make({root + "/link/b.txt"});
  const std::vector<std::string> both{root + "/link/b.txt", root + "/real/b.txt"};
  EXPECT_EQ(monitor->watched(), both);
  EXPECT_EQ(monitor->watchRoots(), (std::vector<std::string>{root + "/link", root + "/real"}));
  startSettled(*monitor);
  write(root + "/real/b.txt", "more");
  ASSERT_TRUE(spinUntil([&] { return refreshes == 1; }));
}

TEST_F(AutoRefreshTest, AMissingFolderIsWatchedFromAboveUntilItAppears) {
  const std::string later = root + "/later/c.txt";
  auto monitor = make({later});
  EXPECT_EQ(monitor->watchRoots(), std::vector<std::string>{root});
  startSettled(*monitor);
  fs::create_directory(root + "/later");
  // The next look at the paths moves the watch down, and refreshes.
  ASSERT_TRUE(spinUntil(
      [&] { return monitor->watchRoots() == std::vector<std::string>{root + "/later"}; }));
  ASSERT_TRUE(spinUntil([&] { return refreshes >= 1; }));
  settle();
  refreshes = 0;
  write(later, "c");
  ASSERT_TRUE(spinUntil([&] { return refreshes == 1; }));
}

TEST_F(AutoRefreshTest, LostEventsRefreshAndRebuild) {
  auto monitor = make({file});
  startSettled(*monitor);
  platform::fileWatchService().simulateOverflow();
  ASSERT_TRUE(spinUntil([&] { return refreshes >= 1; }));
  EXPECT_TRUE(monitor->hasWatch());
  // The rebuilt watch still reports.
  settle();
  refreshes = 0;
  write(file, "x");
  ASSERT_TRUE(spinUntil([&] { return refreshes == 1; }));
}

TEST_F(AutoRefreshTest, ChangesBelowAWatchedFolderCountOnlyForRecursiveOwners) {
  fs::create_directories(root + "/tree/sub");
  for (const bool recursive : {false, true}) {
    SCOPED_TRACE(recursive);
    auto monitor = make({root + "/tree"}, recursive);
    startSettled(*monitor);
    write(root + "/tree/sub/deep.txt", "d");
    settle();
    EXPECT_EQ(refreshes, recursive ? 1 : 0);
    refreshes = 0;
  }
}

TEST_F(AutoRefreshTest, NoWatchWhenTheWatchLimitIsReachedButRequestsStillRefresh) {
  platform::installFileWatchService(std::make_unique<platform::FileWatchService>(
      platform::FileWatchService::Options{.watchLimit = 0}));
  auto monitor = make({file});
  ASSERT_TRUE(spinUntil([&] { return refreshes == 1; }));
  // Once a second it tries again, but a try that fails asks for no refresh.
  settle();
  EXPECT_EQ(refreshes, 1);
  monitor->schedule();
  ASSERT_TRUE(spinUntil([&] { return refreshes == 2; }));
}

TEST_F(AutoRefreshTest, AtTheWatchLimitItSaysSoAndWatchesOnceTheLimitRises) {
  auto owned = std::make_unique<platform::FileWatchService>(
      platform::FileWatchService::Options{.watchLimit = 0});
  platform::FileWatchService* service = owned.get();
  platform::installFileWatchService(std::move(owned));
  auto monitor = make({file});
  int stateChanges = 0;
  monitor->onWatchStateChanged = [&] { ++stateChanges; };
  EXPECT_FALSE(monitor->hasWatch());
  EXPECT_TRUE(monitor->cannotWatch());
  startSettled(*monitor);

  // Changed while nothing watched, then the limit rises.
  write(file, "changed unseen\n");
  service->setWatchLimit(std::nullopt);
  ASSERT_TRUE(spinUntil([&] { return monitor->hasWatch(); }));
  EXPECT_FALSE(monitor->cannotWatch());
  EXPECT_EQ(stateChanges, 1);
  // The working watch is followed by a refresh that catches that change.
  ASSERT_TRUE(spinUntil([&] { return refreshes == 1; }));
  settle();
  refreshes = 0;
  // From now on changes are seen.
  write(file, "changed\n");
  ASSERT_TRUE(spinUntil([&] { return refreshes == 1; }));
}

// What the application becoming active or the setting being turned on
// does: ask to look again, without a change.
void askAgain() {
  platform::Notifier::shared().post(
      QString::fromLatin1(platform::names::autoRefreshSettingDidChange));
}

// An owner whose refresh reads everything (a folder scan) tells of its own
// refreshes: one covers the watch made with it and what is only asked for
// while the watch has worked since it started; a change seen while it runs
// is refreshed once after it.
TEST_F(AutoRefreshTest, AnOwnersOwnRefreshAnswersWhatIsOnlyAsked) {
  fs::create_directories(root + "/tree/sub");
  auto monitor = make({root + "/tree"}, true);
  // A new watch asks for a refresh, as for any owner...
  EXPECT_TRUE(monitor->isPending());
  // ...which the owner's own, starting with it, is.
  monitor->ownerRefreshStarted();
  EXPECT_FALSE(monitor->isPending());
  ASSERT_TRUE(spinUntil([] { return !platform::fileWatchService().isWalking(); }));
  askAgain();
  EXPECT_FALSE(monitor->isPending());
  monitor->ownerRefreshEnded(AutoRefresh::Ended::done);
  askAgain();
  EXPECT_FALSE(monitor->isPending());

  // A change while the owner's refresh runs: one refresh, once it is free.
  monitor->ownerRefreshStarted();
  busy = true;
  write(root + "/tree/sub/new.txt", "n");
  ASSERT_TRUE(spinUntil([&] { return monitor->isPending(); }));
  write(root + "/tree/sub/new.txt", "more");
  monitor->ownerRefreshEnded(AutoRefresh::Ended::done);
  busy = false;
  ASSERT_TRUE(spinUntil([&] { return refreshes == 1; }));
  ASSERT_TRUE(spinUntil([&] { return !monitor->isPending() && !monitor->isRunning(); }));
  EXPECT_EQ(refreshes, 1);

  // A watch made anew may have missed something: asking counts again until
  // the owner's next refresh.
  refreshes = 0;
  monitor->reconfigure(true);
  EXPECT_TRUE(monitor->isPending());
  ASSERT_TRUE(spinUntil([&] { return refreshes == 1; }));
  monitor->ownerRefreshStarted();
  monitor->ownerRefreshEnded(AutoRefresh::Ended::done);
  askAgain();
  EXPECT_FALSE(monitor->isPending());
  // So does a refresh that failed.
  monitor->ownerRefreshStarted();
  monitor->ownerRefreshEnded(AutoRefresh::Ended::failed);
  askAgain();
  EXPECT_TRUE(monitor->isPending());
}

// Without a working watch nothing would report a change: the owner's
// refresh answers no request.
TEST_F(AutoRefreshTest, WithoutAWatchTheOwnersRefreshAnswersNothing) {
  platform::installFileWatchService(std::make_unique<platform::FileWatchService>(
      platform::FileWatchService::Options{.watchLimit = 0}));
  auto monitor = make({root}, true);
  ASSERT_TRUE(monitor->cannotWatch());
  monitor->ownerRefreshStarted();
  askAgain();
  EXPECT_TRUE(monitor->isPending());
}

// A refresh the user stopped stays stopped: asking again, even with a
// watch made anew, refreshes nothing, and changes seen before the stop are
// dropped with it; a change after it, or the owner's next refresh, ends
// the hold.
TEST_F(AutoRefreshTest, ARefreshTheUserStoppedStaysStoppedUntilAChangeAfterIt) {
  auto monitor = make({root}, true);
  monitor->ownerRefreshStarted();
  write(file, "before the stop\n");
  ASSERT_TRUE(spinUntil([&] { return monitor->isPending(); }));
  monitor->ownerRefreshEnded(AutoRefresh::Ended::stopped);
  EXPECT_TRUE(monitor->isHeld());
  EXPECT_FALSE(monitor->isPending());
  askAgain();
  monitor->reconfigure(true);
  EXPECT_FALSE(monitor->isPending());
  EXPECT_EQ(refreshes, 0);

  write(file, "after the stop\n");
  ASSERT_TRUE(spinUntil([&] { return refreshes == 1; }));
  EXPECT_FALSE(monitor->isHeld());

  monitor->ownerRefreshStarted();
  monitor->ownerRefreshEnded(AutoRefresh::Ended::stopped);
  EXPECT_TRUE(monitor->isHeld());
  monitor->ownerRefreshStarted();
  EXPECT_FALSE(monitor->isHeld());
}

}  // namespace
}  // namespace tarvel::shell
