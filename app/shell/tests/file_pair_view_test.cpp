// The status line the table, hex and image windows share: what takes
// precedence, and the ending that says the files are not watched.
#include "app/shell/file_pair_view.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <QVBoxLayout>
#include <fstream>
#include <memory>

#include "app/models/settings/settings_store.h"
#include "app/platform/file_watch.h"
#include "app/platform/settings.h"
#include "app/platform/tests/spin.h"
#include "app/shell/auto_refresh.h"
#include "app/shell/auto_reload.h"

namespace tarvel::shell {
namespace {

using platform::testing::spinUntil;
using namespace std::chrono_literals;

const QString kUnwatched = QString::fromUtf8(kUnwatchedStatus);
const QString kJoin = QString::fromUtf8(kPairJoin);

// A view over one real file whose stamps can be made to fail.
class PairStatusBarTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::installSettingsStore(std::make_unique<models::MemorySettingsStore>());
    ASSERT_TRUE(dir.isValid());
    file = dir.path().toStdString() + "/a.bin";
    std::ofstream(file) << "a";
    reload = new AutoReload(
        &view, AutoReload::Owner{
                   .filesChanged = [this]() -> QCoro::Task<client::Outcome<bool>> {
                     if (stampError) co_return std::unexpected(client::CallError(*stampError));
                     co_return false;
                   },
                   .comparing = [] { return false; },
                   .reload = [] {},
                   .statusChanged = [this] { bar->refresh(); },
                   .paths = [this] { return std::vector<std::string>{file}; },
               });
    bar = new PairStatusBar(&view, [] { return QStringLiteral("内容相同"); });
    bar->follow(reload);
    auto* layout = new QVBoxLayout(&view);
    layout->addWidget(bar);
  }
  void TearDown() override {
    // The next test gets a service without a limit.
    platform::installFileWatchService(std::make_unique<platform::FileWatchService>());
  }

  QString shown() const { return bar->label()->text(); }

  QTemporaryDir dir;
  std::string file;
  std::optional<api::EngineError> stampError;
  QWidget view;
  AutoReload* reload = nullptr;
  PairStatusBar* bar = nullptr;
};

TEST_F(PairStatusBarTest, TheDiskCheckWinsOverATimedMessageWhichWinsOverTheOwnStatus) {
  bar->refresh();
  EXPECT_EQ(shown(), QStringLiteral("内容相同"));
  bar->flash(QStringLiteral("已重新载入"), 60s);
  EXPECT_EQ(shown(), QStringLiteral("已重新载入"));
  stampError = api::EngineError{api::EngineError::Io{file, "gone", true, false}};
  QCoro::Task<> check = reload->check();
  ASSERT_TRUE(spinUntil([&] { return !reload->isChecking(); }));
  EXPECT_TRUE(shown().startsWith(QString::fromUtf8(AutoReload::kStatusPrefix)))
      << shown().toStdString();
  EXPECT_EQ(bar->label()->accessibleName(), shown());
}

TEST_F(PairStatusBarTest, FilesThatCannotBeWatchedAreToldAfterWhateverTheLineSays) {
  auto owned = std::make_unique<platform::FileWatchService>(
      platform::FileWatchService::Options{.watchLimit = 0});
  platform::FileWatchService* service = owned.get();
  platform::installFileWatchService(std::move(owned));
  view.show();  // the first show makes the automatic refresh
  ASSERT_NE(reload->monitor(), nullptr);
  EXPECT_EQ(shown(), QStringLiteral("内容相同") + kJoin + kUnwatched);

  bar->flash(QStringLiteral("已重新载入"), 60s);
  EXPECT_EQ(shown(), QStringLiteral("已重新载入") + kJoin + kUnwatched);

  // A refresh that failed replaces the status, not the ending.
  stampError = api::EngineError{api::EngineError::Io{file, "gone", true, false}};
  ASSERT_TRUE(spinUntil([&] { return !reload->isChecking(); }));
  QCoro::Task<> check = reload->check();
  ASSERT_TRUE(spinUntil([&] { return reload->status().has_value() && !reload->isChecking(); }));
  EXPECT_TRUE(shown().startsWith(QString::fromUtf8(AutoReload::kStatusPrefix)));
  EXPECT_TRUE(shown().endsWith(kJoin + kUnwatched)) << shown().toStdString();

  // Once a watch can be made, the line says so by itself.
  service->setWatchLimit(std::nullopt);
  ASSERT_TRUE(spinUntil([&] { return !shown().contains(kUnwatched); }));
  EXPECT_FALSE(reload->cannotWatch());
}

}  // namespace
}  // namespace tarvel::shell
