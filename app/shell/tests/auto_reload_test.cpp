/*
 * Drives AutoReload with a fake owner whose answers the tests set, and looks at when a check leads
 * to a reload and what the status line then holds. A check asks the owner's filesChanged; a
 * changed file, or a failure left from an earlier check, makes it call reload, which sets
 * comparing. The check stays open until the test clears comparing again. SetUp installs an
 * in-memory store with autoRefresh off before AutoReload is built.
 */
#include "app/shell/auto_reload.h"

#include <gtest/gtest.h>

#include <QWidget>
#include <memory>

#include "app/models/settings/settings_store.h"
#include "app/platform/file_watch.h"
#include "app/platform/settings.h"
#include "app/platform/tests/spin.h"
#include "app/shell/auto_refresh.h"

namespace tarvel::shell {
namespace {

using platform::testing::spinUntil;

// A window whose files change when the test says so; its comparison runs
// until the test ends it.
struct FakeOwner {
  bool changed = false;
  // While set, filesChanged fails with this error and `changed` is not looked at.
  std::optional<api::EngineError> stampError;
  bool comparing = false;
  int reloads = 0;
  int statusChanges = 0;

  AutoReload::Owner owner() {
    // The callbacks read the fields through this at each call, so a test can change them after
    // AutoReload has been built.
    return AutoReload::Owner{
        .filesChanged = [this]() -> QCoro::Task<client::Outcome<bool>> {
          if (stampError) co_return std::unexpected(client::CallError(*stampError));
          co_return changed;
        },
        .comparing = [this] { return comparing; },
        .reload =
            [this] {
              // Nothing here ends the comparison: until a test clears comparing, the check that
              // called this stays unfinished.
              ++reloads;
              comparing = true;
            },
        .statusChanged = [this] { ++statusChanges; },
        .paths = [] { return std::vector<std::string>{"/dev/null"}; },
    };
  }
};

class AutoReloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto store = std::make_unique<models::MemorySettingsStore>();
    store->setValue("autoRefresh", models::JSONValue::boolean(false));
    platform::installSettingsStore(std::move(store));
    reload = new AutoReload(&view, fake.owner());
  }
  // Runs one check; `during` runs while its reload compares.
  void check(const std::function<void()>& during = {}) {
    // A QCoro task runs from the call on and the fake answers without suspending, so isReloading()
    // is already true below if this check reloads.
    QCoro::Task<> task = reload->check();
    if (reload->isReloading()) {
      if (during) during();
      fake.comparing = false;
    }
    ASSERT_TRUE(spinUntil([&] { return !reload->isChecking(); }));
  }
  static api::EngineError missing() {
    return api::EngineError{api::EngineError::Io{"/x/a.csv", "gone", true, false}};
  }

  QWidget view;
  FakeOwner fake;
  AutoReload* reload = nullptr;
};

TEST_F(AutoReloadTest, AChangedFileIsReloadedAndAnUnchangedOneIsNot) {
  check();
  EXPECT_EQ(fake.reloads, 0);
  fake.changed = true;
  bool reloadingSeen = false;
  check([&] { reloadingSeen = reload->isReloading(); });
  EXPECT_TRUE(reloadingSeen);
  EXPECT_EQ(fake.reloads, 1);
  EXPECT_FALSE(reload->isReloading());
  EXPECT_FALSE(reload->status().has_value());
}

TEST_F(AutoReloadTest, FailuresStayInTheStatusLineUntilAReloadSucceeds) {
  // The files cannot be examined.
  fake.stampError = missing();
  check();
  ASSERT_TRUE(reload->status().has_value());
  EXPECT_TRUE(reload->status()->startsWith(QStringLiteral("无法刷新，保留上次结果：")));
  EXPECT_EQ(fake.reloads, 0);

  // Readable again with the old stamps: reloaded all the same; its
  // comparison fails, which is told there too, not as an alert.
  fake.stampError.reset();
  const client::CallError failure(missing());
  bool taken = false;
  // `changed` is still false, so the failed check before is the reason for this reload.
  check([&] { taken = reload->takeError(failure); });
  EXPECT_TRUE(taken);
  EXPECT_EQ(fake.reloads, 1);
  ASSERT_TRUE(reload->status().has_value());
  EXPECT_EQ(*reload->status(),
            QStringLiteral("无法刷新，保留上次结果：") + AutoReload::describe(failure));
  EXPECT_FALSE(reload->takeError(failure)) << "outside a reload errors are the owner's";

  // The last reload failed, so this check reloads again with unchanged files. No error is taken
  // during it, which clears the status.
  check();
  EXPECT_EQ(fake.reloads, 2);
  EXPECT_FALSE(reload->status().has_value());
  EXPECT_GE(fake.statusChanges, 3);
}

TEST_F(AutoReloadTest, NothingHappensWhileTheOwnerCompares) {
  fake.changed = true;
  fake.comparing = true;
  EXPECT_TRUE(reload->isBusy());
  QCoro::Task<> task = reload->check();
  // Read without turning the event loop: the check has to give up within the call itself.
  EXPECT_FALSE(reload->isChecking());
  EXPECT_EQ(fake.reloads, 0);
}

TEST_F(AutoReloadTest, BecomingActiveChecksAtOnceWithoutAutomaticRefresh) {
  fake.changed = true;
  reload->windowBecameActive();
  ASSERT_TRUE(spinUntil([&] { return fake.reloads == 1; }));
  // windowBecameActive() hands back no task, so the test ends the comparison itself once the
  // reload has been counted.
  fake.comparing = false;
  ASSERT_TRUE(spinUntil([&] { return !reload->isChecking(); }));
}

TEST_F(AutoReloadTest, TheFirstShowMakesTheAutomaticRefreshOnce) {
  platform::installFileWatchService(std::make_unique<platform::FileWatchService>());
  EXPECT_EQ(reload->monitor(), nullptr);
  view.show();
  AutoRefresh* first = reload->monitor();
  ASSERT_NE(first, nullptr);
  view.hide();
  view.show();
  EXPECT_EQ(reload->monitor(), first);
}

}  // namespace
}  // namespace tarvel::shell
