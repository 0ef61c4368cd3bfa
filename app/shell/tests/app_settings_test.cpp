/*
 * Tests the typed settings against a store in memory: how missing or odd values are read, when a
 * setter writes, and which notifications follow. Each test starts with a new store and an empty
 * log of posted names, so the expected counts begin at zero. The palette and the editor metrics
 * belong to the whole process, however, and carry over from one test to the next unless a test
 * sets them back.
 */
#include "app/shell/app_settings.h"

#include <gtest/gtest.h>

#include <QApplication>

#include "app/models/settings/settings_store.h"
#include "app/platform/appearance.h"
#include "app/platform/notifier.h"
#include "app/platform/settings.h"
#include "app/views/editor_metrics.h"

namespace tarvel::shell {
namespace {

class AppSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Ownership moves away on installing, so a raw pointer is kept for looking at the stored
    // values behind the accessors.
    auto owned = std::make_unique<models::MemorySettingsStore>();
    store = owned.get();
    platform::installSettingsStore(std::move(owned));
    // Names are logged in order of arrival, so comparing the whole list also shows that none of
    // the other three was posted.
    for (const char* name :
         {platform::names::autoRefreshSettingDidChange,
          platform::names::syntaxHighlightingDidChange, platform::names::appearanceSettingDidChange,
          platform::names::editorTextSettingsDidChange})
      observers.observe(QString::fromLatin1(name), nullptr,
                        [this](const platform::Notification& n) { posted << n.name; });
  }
  models::MemorySettingsStore* store = nullptr;
  QStringList posted;
  // Declared after posted and so destroyed before it, while the list its callbacks append to still
  // exists.
  platform::NotificationTokens observers;
};

TEST_F(AppSettingsTest, SwitchesAreOnUnlessABooleanFalseIsStored) {
  EXPECT_TRUE(AppSettings::autoRefresh());
  EXPECT_TRUE(AppSettings::syntaxHighlighting());
  EXPECT_TRUE(AppSettings::openImagesAsImages());
  EXPECT_TRUE(AppSettings::openTablesAsTables());
  // A string is not a boolean, so even the text "false" leaves the switch on.
  store->setValue("autoRefresh", models::JSONValue::string("false"));
  EXPECT_TRUE(AppSettings::autoRefresh());
  store->setValue("openTablesAsTables", models::JSONValue::boolean(false));
  EXPECT_FALSE(AppSettings::openTablesAsTables());
}

TEST_F(AppSettingsTest, SettersWriteAndNotifyOnlyOnChange) {
  AppSettings::setAutoRefresh(true);  // already true on an empty store
  AppSettings::setSyntaxHighlighting(true);
  EXPECT_TRUE(store->values().empty());
  EXPECT_TRUE(posted.isEmpty());
  AppSettings::setAutoRefresh(false);
  // The second call finds false already in place, so the log below holds one name, not two.
  AppSettings::setAutoRefresh(false);
  EXPECT_EQ(store->value("autoRefresh"), models::JSONValue::boolean(false));
  EXPECT_EQ(posted, QStringList{"TarvelCompare.autoRefreshSettingDidChange"});
}

TEST_F(AppSettingsTest, AppearanceIsAppliedAndAnnouncedEveryTime) {
  AppSettings::setAppearance(models::AppearanceSetting::dark);
  EXPECT_EQ(store->value("appearance"), models::JSONValue::string("dark"));
  EXPECT_TRUE(platform::isDark(QApplication::palette()));
  AppSettings::setAppearance(models::AppearanceSetting::dark);
  AppSettings::setAppearance(models::AppearanceSetting::light);
  EXPECT_FALSE(platform::isDark(QApplication::palette()));
  AppSettings::setAppearance(models::AppearanceSetting::system);
  // The system appearance is kept as the absence of the key, not as a stored word.
  EXPECT_FALSE(store->value("appearance").has_value());
  // Four calls give four posts: unlike the switches, setting dark again counts.
  EXPECT_EQ(posted.count("TarvelCompare.appearanceSettingDidChange"), 4);
}

TEST_F(AppSettingsTest, EditorTextRebuildsTheMetricsFromWhatIsReadBack) {
  AppSettings::setEditorText(std::nullopt, 40, 8);
  // Stored as given, built as read back (sizes above 24 read as 24).
  EXPECT_EQ(store->value("editorFontSize"), models::JSONValue::integer(40));
  EXPECT_EQ(views::EditorMetrics::current().tabWidth, 8);
  EXPECT_EQ(views::EditorMetrics::current().font.pixelSize(), 24);
  EXPECT_EQ(posted, QStringList{"TarvelCompare.editorTextSettingsDidChange"});
  // 24 is what is read back already: nothing changes.
  AppSettings::setEditorText(std::nullopt, 24, 8);
  EXPECT_EQ(posted.size(), 1);
  // A name of spaces reads back as no name.
  AppSettings::setEditorText(std::string("   "), 24, 8);
  // The name as given is compared with the one read back: three spaces differ from no name, so
  // this call still posts.
  EXPECT_EQ(posted.size(), 2);
  AppSettings::setEditorText(std::nullopt, 24, 8);
  // Those stored spaces read back as no name, which equals nullopt, so the count stays at two.
  EXPECT_EQ(posted.size(), 2);
  AppSettings::setEditorText(std::nullopt, 12, 4);  // back to the defaults
}

}  // namespace
}  // namespace tarvel::shell
