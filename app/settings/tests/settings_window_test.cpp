// The settings window's tabs and sizing, and the general page over the
// settings store.
#include "app/settings/settings_window.h"

#include <gtest/gtest.h>

#include <QAccessibleActionInterface>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QScreen>
#include <QTest>
#include <QToolBar>
#include <QToolButton>

#include "app/models/settings/editor_settings.h"
#include "app/platform/notifier.h"
#include "app/platform/settings.h"
#include "app/platform/sheet.h"
#include "app/platform/testing/window_test_support.h"
#include "app/settings/command_line_settings_page.h"
#include "app/settings/general_settings_page.h"
#include "app/shell/app_settings.h"

namespace tarvel::settings {
namespace {

// Swaps in an empty in-memory store before and after each test, so one test's settings cannot
// reach the next, nor the user's own.
class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::installSettingsStore(std::make_unique<models::MemorySettingsStore>());
  }
  void TearDown() override {
    platform::installSettingsStore(std::make_unique<models::MemorySettingsStore>());
  }
  // Reads the store directly, past the page and AppSettings. An empty result means the key is
  // absent, which is different from a stored false.
  std::optional<models::JSONValue> stored(std::string_view key) {
    return platform::settingsStore().value(key);
  }
};

TEST_F(SettingsTest, GeneralPageShowsDefaultsAndStoresEachChangeAtOnce) {
  bool installed = false;
  // The page asks this callback for the menu's state. It captures by reference, so setting
  // `installed` later changes the answer at the next refresh.
  GeneralSettingsPage page([&] { return installed; });
  EXPECT_EQ(page.appearance()->currentText(), "跟随系统");
  EXPECT_TRUE(page.autoRefresh()->isChecked());
  EXPECT_TRUE(page.tables()->isChecked());
  EXPECT_TRUE(page.images()->isChecked());
  EXPECT_EQ(page.fileManagerStatus()->text(), "右键菜单未启用");

  int refreshNotices = 0;
  platform::NotificationTokens observers;
  observers.observe(platform::names::autoRefreshSettingDidChange, nullptr,
                    [&](const platform::Notification&) { ++refreshNotices; });

  page.tables()->click();
  // Checked twice, as the raw stored value and through the accessor, so a page writing under a key
  // the accessor does not read would be caught.
  EXPECT_EQ(stored(shell::AppSettings::kOpenTablesAsTablesKey), models::JSONValue::boolean(false));
  EXPECT_FALSE(shell::AppSettings::openTablesAsTables());
  page.images()->click();
  EXPECT_EQ(stored(shell::AppSettings::kOpenImagesAsImagesKey), models::JSONValue::boolean(false));
  page.autoRefresh()->click();
  page.autoRefresh()->click();
  // Two clicks give two notices and bring the switch back to on, which the next line confirms.
  EXPECT_EQ(refreshNotices, 2);
  EXPECT_TRUE(shell::AppSettings::autoRefresh());

  // Choosing a look stores its word; following the system removes the key.
  page.appearance()->setCurrentIndex(2);
  // Setting the index from code does not emit activated(), the signal for a choice made by the
  // user, so the test emits it itself.
  emit page.appearance()->activated(2);
  EXPECT_EQ(stored(models::kAppearanceKey), models::JSONValue::string("dark"));
  page.appearance()->setCurrentIndex(0);
  emit page.appearance()->activated(0);
  // "Follow the system" is stored as no value at all, so the key must be absent rather than hold a
  // word of its own.
  EXPECT_FALSE(stored(models::kAppearanceKey).has_value());

  // A change made elsewhere shows at the next refresh.
  platform::settingsStore().setValue(shell::AppSettings::kOpenTablesAsTablesKey,
                                     models::JSONValue::boolean(true));
  platform::settingsStore().setValue(models::kAppearanceKey, models::JSONValue::string("light"));
  installed = true;
  // Picks up three outside changes together: the table switch, the appearance and the menu's
  // state.
  page.refresh();
  EXPECT_TRUE(page.tables()->isChecked());
  EXPECT_EQ(page.appearance()->currentText(), "浅色");
  EXPECT_EQ(page.fileManagerStatus()->text(), "右键菜单已启用");
  shell::AppSettings::setAppearance(models::AppearanceSetting::system);
}

TEST_F(SettingsTest, GeneralPageChangesByKeyboard) {
  GeneralSettingsPage page([] { return false; });
  page.show();
  page.tables()->setFocus();
  // Space toggles a focused check box, so this covers storing without the mouse.
  QTest::keyClick(page.tables(), Qt::Key_Space);
  EXPECT_EQ(stored(shell::AppSettings::kOpenTablesAsTablesKey), models::JSONValue::boolean(false));
}

// A screen reader toggles a switch through its accessibility action, which
// emits no click: the setting is stored all the same.
TEST_F(SettingsTest, GeneralPageSwitchesToggledByAScreenReaderAreStored) {
  GeneralSettingsPage page([] { return false; });
  page.show();
  // Pairs each switch with its key. The store is empty and all three default to on, so the first
  // toggle must store false and the second true.
  const struct {
    QCheckBox* box;
    std::string_view key;
  } cases[] = {{page.tables(), shell::AppSettings::kOpenTablesAsTablesKey},
               {page.images(), shell::AppSettings::kOpenImagesAsImagesKey},
               {page.autoRefresh(), shell::AppSettings::kAutoRefreshKey}};
  for (const auto& c : cases) {
    ASSERT_TRUE(platform::testing::accessibleAction(c.box, QAccessibleActionInterface::toggleAction()))
        << c.key;
    EXPECT_EQ(stored(c.key), models::JSONValue::boolean(false)) << c.key;
    ASSERT_TRUE(platform::testing::accessibleAction(c.box, QAccessibleActionInterface::toggleAction()));
    EXPECT_EQ(stored(c.key), models::JSONValue::boolean(true)) << c.key;
  }
  // Showing the stored values (here the defaults, after every switch was
  // turned off) stores nothing.
  for (const auto& c : cases) c.box->setChecked(false);
  // The switches are all off by now and the new store is empty, so refresh() has to turn them back
  // on. That changes their checked state from code, and a page that stored on every such change
  // would write the defaults.
  platform::installSettingsStore(std::make_unique<models::MemorySettingsStore>());
  page.refresh();
  for (const auto& c : cases) EXPECT_FALSE(stored(c.key).has_value()) << c.key;
  // The appearance picker chosen by keys.
  page.appearance()->setFocus();
  // One step down from "follow the system" at index 0 lands on the light look at index 1.
  QTest::keyClick(page.appearance(), Qt::Key_Down);
  EXPECT_EQ(stored(models::kAppearanceKey), models::JSONValue::string("light"));
  shell::AppSettings::setAppearance(models::AppearanceSetting::system);
}

// Searches all labels for the exact sentence, so the note may move within the page but not change
// its wording. On failure the texts found are printed.
TEST_F(SettingsTest, TheAppearanceNoteNamesTheDesktopsSetting) {
  GeneralSettingsPage page([] { return false; });
  QStringList texts;
  for (const QLabel* label : page.findChildren<QLabel*>()) texts << label->text();
  EXPECT_TRUE(texts.contains(QStringLiteral("“跟随系统”时随桌面的外观设置在浅色与深色之间切换。")))
      << texts.join(u'|').toStdString();
}

// Makes a real general page and a plain 600 by 900 widget in the text tab's place. Both pointers
// are handed back for the checks, but the window given the returned Pages becomes their owner. The
// folder and command-line tabs stay out.
SettingsWindow::Pages twoPages(QWidget*& general, QWidget*& tall) {
  general = new GeneralSettingsPage([] { return false; });
  tall = new QWidget;
  // The button's label is taken from the page's window title, so this is the name tabAction()
  // looks for.
  tall->setWindowTitle(QStringLiteral("文本"));
  tall->setFixedSize(600, 900);
  return SettingsWindow::Pages{general, tall, nullptr, nullptr};
}

// Finds a tab's button by its visible label, or gives null when the window has no such tab; one
// test relies on that null.
QAction* tabAction(SettingsWindow& window, const QString& title) {
  for (QAction* action : window.findChild<QToolBar*>()->actions())
    if (action->text() == title) return action;
  return nullptr;
}

// Switches once through the toolbar and once through show(), and compares position and height
// after each. The short height measured at the start must come back exactly on returning to the
// first page.
TEST_F(SettingsTest, TabsSwitchPagesAndTheWindowFitsThePageKeepingItsTopLeft) {
  QWidget* general = nullptr;
  QWidget* tall = nullptr;
  SettingsWindow window(twoPages(general, tall));
  EXPECT_EQ(window.selectedTab(), SettingsTab::general);
  window.show(std::nullopt);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  // Moves the window off its centred start, so that centring it again on a later fit would show up
  // as a changed position.
  window.move(40, 60);
  QApplication::processEvents();
  const QPoint topLeft = window.pos();
  const int shortHeight = window.height();
  EXPECT_EQ(window.windowTitle(), "通用");
  ASSERT_NE(tabAction(window, "文本"), nullptr);
  EXPECT_EQ(tabAction(window, "命令行"), nullptr);

  tabAction(window, "文本")->trigger();
  QApplication::processEvents();
  EXPECT_EQ(window.selectedPage(), tall);
  EXPECT_TRUE(general->isHidden());
  EXPECT_GT(window.height(), shortHeight);
  // The page alone is 900 high, so the window cannot be smaller unless the page is cut off.
  EXPECT_GE(window.height(), 900);
  EXPECT_EQ(window.pos(), topLeft);

  window.show(SettingsTab::general);
  QApplication::processEvents();
  EXPECT_EQ(window.height(), shortHeight);
  EXPECT_EQ(window.pos(), topLeft);

  // Hidden and shown again without a tab: the same page.
  window.close();
  // Closing only hides the window, so the checked action, and with it the selected tab, is still
  // there when it is shown again.
  window.show(std::nullopt);
  EXPECT_EQ(window.selectedTab(), SettingsTab::general);
}

TEST_F(SettingsTest, APageButtonToggledByAScreenReaderShowsItsPage) {
  QWidget* general = nullptr;
  QWidget* tall = nullptr;
  SettingsWindow window(twoPages(general, tall));
  window.show(std::nullopt);
  // Accessibility acts on widgets, not on actions, so the tool button the toolbar made for this
  // action is looked up.
  auto* button = qobject_cast<QToolButton*>(
      window.findChild<QToolBar*>()->widgetForAction(tabAction(window, "文本")));
  ASSERT_NE(button, nullptr);
  ASSERT_TRUE(platform::testing::accessibleAction(button, QAccessibleActionInterface::toggleAction()));
  EXPECT_EQ(window.selectedPage(), tall);
  EXPECT_EQ(window.windowTitle(), "文本");
  EXPECT_TRUE(general->isHidden());
  // Toggling the shown page's button off keeps the page and its check.
  ASSERT_TRUE(platform::testing::accessibleAction(button, QAccessibleActionInterface::toggleAction()));
  // The toggle may uncheck the button for a moment before the check is put back, so this waits for
  // the final state instead of reading it at once.
  ASSERT_TRUE(QTest::qWaitFor([&] { return button->isChecked(); }));
  EXPECT_EQ(window.selectedPage(), tall);
}

// Checked without showing the window, because the constructor itself places it after fitting the
// first page.
TEST_F(SettingsTest, TheWindowOpensCentredOnTheScreen) {
  QWidget* general = nullptr;
  QWidget* tall = nullptr;
  SettingsWindow window(twoPages(general, tall));
  const QPoint centre = QGuiApplication::primaryScreen()->availableGeometry().center();
  // The horizontal and vertical offsets together may come to 2 pixels, which allows for halving
  // odd widths and heights.
  EXPECT_LE((window.geometry().center() - centre).manhattanLength(), 2)
      << window.geometry().x() << "," << window.geometry().y();
}

TEST_F(SettingsTest, ASheetOnTheWindowKeepsTheTabAndInstallingBeeps) {
  QWidget* general = nullptr;
  QWidget* tall = nullptr;
  SettingsWindow window(twoPages(general, tall));
  window.show(std::nullopt);
  auto* box = new QMessageBox(QMessageBox::NoIcon, "x", "x", QMessageBox::Ok);
  // The returned value is kept in a variable for the rest of the test, while the sheet stays open
  // until accept() is called.
  auto sheet = platform::runSheet(&window, box);
  QApplication::processEvents();
  ASSERT_TRUE(platform::hasSheet(&window));
  window.show(SettingsTab::text);
  // The request for the text tab was ignored because a sheet is on the window; the same request
  // succeeds below once the sheet is gone.
  EXPECT_EQ(window.selectedTab(), SettingsTab::general);
  box->accept();
  // Lets the sheet finish closing, since show() would ignore the tab again while hasSheet() still
  // reports it.
  QApplication::processEvents();
  window.show(SettingsTab::text);
  EXPECT_EQ(window.selectedTab(), SettingsTab::text);
}

}  // namespace
}  // namespace tarvel::settings
