// The delegate's side of the Home window: the change signals of both stores,
// the window made by the installed kind, and the command-line loading scope
// that keeps the Home window away.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMainWindow>
#include <QTemporaryDir>

#include "app/models/sessions/recent_comparisons_store.h"
#include "app/models/sessions/session_store.h"
#include "app/platform/settings.h"
#include "app/shell/app_delegate.h"
#include "app/shell/cli_loading_scope.h"
#include "app/shell/store_signals.h"
#include "engine-interface/api/folder_comparison.h"

namespace tarvel::shell {
namespace {

using models::ComparisonKind;

// Every test here declares this before its delegate, so the folder and the settings are destroyed
// after the delegate whose stores were made from them. Each instance has its own temporary folder,
// so two of them never share a sessions.json.
struct Stores {
  QTemporaryDir folder;
  models::MemorySettingsStore settings;

  void install(AppDelegate& delegate) {
    delegate.setStores(
        std::make_unique<models::SessionStore>(folder.filePath("sessions.json").toStdString(),
                                               api::defaultFolderOptions()),
        std::make_unique<models::RecentComparisons>(settings));
  }
};

TEST(HomeSeam, StoreSignalsFollowEveryChangeAlsoOfStoresInstalledLater) {
  Stores first, second;
  AppDelegate delegate{LaunchArguments{true, {}}};
  first.install(delegate);
  int sessions = 0, recents = 0;
  QObject::connect(&delegate.storeSignals(), &StoreSignals::sessionsChanged, [&] { ++sessions; });
  QObject::connect(&delegate.storeSignals(), &StoreSignals::recentComparisonsChanged,
                   [&] { ++recents; });

  // Two changes of the session store and one of the recent comparisons: the counts 2 and 1 also
  // show that neither store's change is reported through the other's signal.
  delegate.sessionStore().recordRecent(models::SessionDescriptor(ComparisonKind::text, "/a", "/b"));
  delegate.sessionStore().removeAllRecent();
  delegate.recentComparisons().record(ComparisonKind::text, "/a", "/b", {}, {},
                                      models::currentTime());
  EXPECT_EQ(sessions, 2);
  EXPECT_EQ(recents, 1);

  // The stores a test (or anyone) installs later are followed too.
  second.install(delegate);
  // The connections above are not made again. The counts run on from 2 and 1 to 3 and 2, which
  // leaves no room for a signal from the installing itself.
  delegate.recentComparisons().removeAll();
  delegate.sessionStore().save(models::SessionDescriptor(ComparisonKind::hex, "/a", "/b"), "n");
  EXPECT_EQ(sessions, 3);
  EXPECT_EQ(recents, 2);
}

TEST(HomeSeam, TheInstalledKindMakesTheHomeWindowOnce) {
  Stores stores;
  AppDelegate delegate{LaunchArguments{true, {}}};
  stores.install(delegate);
  WindowKinds kinds;
  // Static, so that the lambda can count without a capture. The value survives a repeated run in
  // the same process, hence the reset.
  static int made = 0;
  made = 0;
  kinds.home = [](AppDelegate&) -> QWidget* {
    ++made;
    auto* window = new QMainWindow;
    window->setWindowTitle(QStringLiteral("made by the kind"));
    return window;
  };
  delegate.setWindowKinds(kinds);
  delegate.showHome();
  ASSERT_NE(delegate.homeWindow(), nullptr);
  EXPECT_EQ(delegate.homeWindow()->windowTitle(), "made by the kind");
  // Closing must only hide the window: the second showHome() has to bring the same one back, with
  // made still at 1.
  delegate.homeWindow()->close();
  delegate.showHome();
  EXPECT_EQ(made, 1);
  EXPECT_TRUE(delegate.homeWindow()->isVisible());
  delete delegate.homeWindow();
}

TEST(HomeSeam, NoHomeWindowWhileACommandLineRequestLoads) {
  Stores stores;
  AppDelegate delegate{LaunchArguments{}};
  stores.install(delegate);
  {
    // The inner braces end the scope: the count is 1 inside them and back to 0 after, before the
    // delegate goes.
    CliLoadingScope loading(delegate);
    EXPECT_EQ(delegate.cliLoading, 1);
    delegate.showHomeIfNothingOpen();
    delegate.handleReopen();
    EXPECT_EQ(delegate.homeWindow(), nullptr);
  }
  EXPECT_EQ(delegate.cliLoading, 0);
  // The same call that did nothing inside the scope now makes the window, so it was the loading
  // that held it back.
  delegate.showHomeIfNothingOpen();
  ASSERT_NE(delegate.homeWindow(), nullptr);
  // Without the Home library a plain window stands in, under the same title.
  EXPECT_EQ(delegate.homeWindow()->windowTitle(), "主页");
  delete delegate.homeWindow();
}

}  // namespace
}  // namespace tarvel::shell
