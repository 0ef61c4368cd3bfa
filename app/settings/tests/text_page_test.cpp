// The text page: font controls over the stored editor settings, and the
// default rules stored only once they pass the engine's check, which new
// text comparisons then start with.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFontDatabase>
#include <QLabel>
#include <QPlainTextEdit>
#include <QSet>
#include <QTest>

#include "app/engine-client/engine.h"
#include "app/models/settings/editor_settings.h"
#include "app/platform/notifier.h"
#include "app/platform/settings.h"
#include "app/settings/text_settings_page.h"
#include "app/text/text_compare_window.h"
#include "app/views/editor_metrics.h"
#include "app/views/rules_editor.h"

namespace tarvel::settings {
namespace {

// Gives each test an empty in-memory settings store and counts the two notifications the page
// lives by, so a test can check both what was stored and how often the change was announced.
class TextPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::installSettingsStore(std::make_unique<models::MemorySettingsStore>());
    // The observers are added after the store is swapped and before a test builds its page, so the
    // counters see the notices the page causes.
    observers.observe(platform::names::editorTextSettingsDidChange, nullptr,
                      [this](const platform::Notification&) { ++fontNotices; });
    observers.observe(platform::names::comparisonDefaultsDidChange, nullptr,
                      [this](const platform::Notification&) { ++ruleNotices; });
  }
  // The store and the current metrics are shared by the whole process. Both are put back to the
  // defaults (no font name, size 12, tab width 4) so that one test's choices don't reach the next.
  void TearDown() override {
    platform::installSettingsStore(std::make_unique<models::MemorySettingsStore>());
    views::EditorMetrics::replaceCurrent(views::EditorMetrics::make(std::nullopt, 12, 4));
  }
  // Picks an item as a user would. setCurrentIndex raises currentIndexChanged, which the page
  // listens to, but only if the index really changes; activated is emitted by hand because Qt
  // sends it for user action alone. A failed ASSERT_GE leaves this helper, not the calling test.
  static void choose(QComboBox* box, const QString& text) {
    const int index = box->findText(text);
    ASSERT_GE(index, 0) << text.toStdString();
    box->setCurrentIndex(index);
    emit box->activated(index);
  }

  int fontNotices = 0;
  int ruleNotices = 0;
  // Declared after the counters its callbacks write to, so it is destroyed before them.
  platform::NotificationTokens observers;
};

TEST_F(TextPageTest, ShowsTheDefaultsWithNothingStored) {
  TextSettingsPage page;
  EXPECT_EQ(page.fontPopup()->currentText(), systemFontItemTitle());
  EXPECT_EQ(page.sizePopup()->currentText(), "12");
  EXPECT_EQ(page.tabPopup()->currentText(), "4 列");
  EXPECT_TRUE(page.syntaxBox()->isChecked());
  for (QCheckBox* box : {page.ignoreCaseBox(), page.ignoreBlankLinesBox(), page.compareEolBox(),
                         page.ignoreCommentsBox()})
    EXPECT_FALSE(box->isChecked()) << box->text().toStdString();
  EXPECT_EQ(page.whitespacePopup()->currentText(), "精确比较");
  EXPECT_TRUE(page.patternView()->toPlainText().isEmpty());
  EXPECT_EQ(page.regexStatus()->text(), "匹配到的部分算作不重要差异。");

  QStringList sizes, tabs;
  for (int i = 0; i < page.sizePopup()->count(); ++i) sizes << page.sizePopup()->itemText(i);
  for (int i = 0; i < page.tabPopup()->count(); ++i) tabs << page.tabPopup()->itemText(i);
  // Sizes 9 to 24 with both ends included make 16 items.
  EXPECT_EQ(sizes.size(), 16);
  EXPECT_EQ(sizes.front(), "9");
  EXPECT_EQ(sizes.back(), "24");
  EXPECT_EQ(tabs, QStringList({"2 列", "4 列", "8 列"}));
}

TEST_F(TextPageTest, TheFontListOffersOnlyFixedPitchFamilies) {
  TextSettingsPage page;
  // Item 0 is the system font and item 1 the separator, so families begin at 2. Nothing is stored
  // yet, so no unavailable entry is among them.
  for (int i = 2; i < page.fontPopup()->count(); ++i) {
    const QString family = page.fontPopup()->itemData(i).toString();
    EXPECT_TRUE(QFontDatabase::isFixedPitch(family)) << family.toStdString();
  }
  // One entry per family, titled by its name alone, even where Qt lists the
  // family once per foundry ("Nimbus Mono PS [urw]").
  QStringList titles;
  for (const MonospacedFont& font : monospacedFonts()) {
    titles << font.title;
    EXPECT_EQ(font.fontName, font.title.toStdString());
  }
  // A set drops duplicates, so equal sizes mean that no title occurs twice.
  EXPECT_EQ(QSet<QString>(titles.begin(), titles.end()).size(), titles.size())
      << titles.join(u'|').toStdString();
  // Counts the names that really exercised the check. On a machine without foundry-qualified
  // families the loop expects nothing, and the recorded 0 tells that apart from a real pass.
  int qualified = 0;
  for (const QString& name : QFontDatabase::families()) {
    const qsizetype bracket = name.lastIndexOf(QLatin1String(" ["));
    if (bracket <= 0 || !name.endsWith(u']') || !QFontDatabase::isFixedPitch(name)) continue;
    ++qualified;
    EXPECT_FALSE(titles.contains(name)) << name.toStdString();
    // For "Nimbus Mono PS [urw]" the bracket index is 14, and left(14) gives "Nimbus Mono PS", the
    // title the menu must hold.
    EXPECT_TRUE(titles.contains(name.left(bracket))) << name.toStdString();
  }
  RecordProperty("foundry-qualified fixed-pitch families", qualified);
  // A stored family that is not offered shows as unavailable, selected.
  platform::settingsStore().setValue(models::EditorTextSettings::Keys::fontName,
                                     models::JSONValue::string("No Such Mono"));
  // Called directly, so the check does not depend on the raw store write being announced.
  page.reloadFontControls();
  EXPECT_EQ(page.fontPopup()->currentText(), "No Such Mono（不可用）");
}

TEST_F(TextPageTest, FontSizeIsStoredAtOnceAndTheDefaultRemovesTheKey) {
  TextSettingsPage page;
  choose(page.sizePopup(), "14");
  // Exactly one: the reload that follows the notice sets the same boxes again but must not store a
  // second time.
  EXPECT_EQ(fontNotices, 1);
  EXPECT_EQ(platform::settingsStore().value(models::EditorTextSettings::Keys::fontSize),
            models::JSONValue::integer(14));
  EXPECT_EQ(page.preview()->font(), views::EditorMetrics::current().font);
  choose(page.sizePopup(), "12");
  EXPECT_FALSE(platform::settingsStore().value(models::EditorTextSettings::Keys::fontSize));
  choose(page.tabPopup(), "8 列");
  EXPECT_EQ(platform::settingsStore().value(models::EditorTextSettings::Keys::tabWidth),
            models::JSONValue::integer(8));
}

TEST_F(TextPageTest, RulesSetHereAreWhatNewTextComparisonsCompareWith) {
  const std::vector<std::string> left = {"Alpha", "beta", "", "gamma"};
  const std::vector<std::string> right = {"alpha", "beta", "gamma"};
  const auto stats = [&] {
    // Reads the stored rules on every call, so a later call compares with whatever the page has
    // saved by then.
    auto result = client::Engine::diffNow(left, right, text::storedDefaultTextRules());
    EXPECT_TRUE(result.has_value());
    // ASSERT cannot be used in a lambda that returns a value. The empty stats of a failed run
    // would satisfy the final check for 0, but the EXPECT above has already failed the test.
    return result ? result->stats : api::DiffStats{};
  };
  const api::DiffStats exact = stats();
  // The two sections are "Alpha" against "alpha" and the blank third line that only the left side
  // has. Each of the two rules switched on below removes one of them.
  EXPECT_EQ(exact.importantSections, 2u);

  TextSettingsPage page;
  page.ignoreCaseBox()->click();
  EXPECT_EQ(ruleNotices, 1);
  page.ignoreBlankLinesBox()->click();
  EXPECT_TRUE(text::storedDefaultTextRules().ignoreCase);
  EXPECT_TRUE(text::storedDefaultTextRules().ignoreBlankLines);
  EXPECT_EQ(stats().importantSections, 0u);
}

TEST_F(TextPageTest, APatternIsStoredOnlyWhenItCompiles) {
  TextSettingsPage page;
  page.show();
  page.patternView()->setFocus();
  QTest::keyClicks(page.patternView(), "(ab");
  // The status changes only after the typing delay has run out, so the test polls, with a limit
  // well above that delay.
  QTRY_VERIFY_WITH_TIMEOUT(page.regexStatus()->text() != "匹配到的部分算作不重要差异。", 3000);
  // The unclosed group never reaches the store, and no notice goes out for it.
  EXPECT_TRUE(text::storedDefaultTextRules().unimportantRegexes.empty());
  EXPECT_EQ(ruleNotices, 0);

  // Closing the parenthesis stores the rule.
  QTest::keyClick(page.patternView(), Qt::Key_End);
  QTest::keyClicks(page.patternView(), ")");
  QTRY_COMPARE_WITH_TIMEOUT(text::storedDefaultTextRules().unimportantRegexes,
                            std::vector<std::string>{"(ab)"}, 3000);
  QTRY_COMPARE_WITH_TIMEOUT(page.regexStatus()->text(), QString("匹配到的部分算作不重要差异。"),
                            3000);

  // A change made elsewhere while the user types patterns leaves the box
  // alone; it is read again when the page next appears.
  api::TextRules other;
  other.ignoreCase = true;
  other.unimportantRegexes = {"x+"};
  // The saved rules now differ from those the page knows, and only the focus in the pattern box
  // holds back the reload.
  views::saveDefaultTextRules(other);
  EXPECT_EQ(page.patternView()->toPlainText(), "(ab)");
  // Losing focus reloads nothing by itself. The page must be hidden first, because show() on a
  // visible widget brings no new show event, and that event is what compares the stored rules
  // again.
  page.patternView()->clearFocus();
  page.hide();
  page.show();
  EXPECT_EQ(page.patternView()->toPlainText(), "x+");
  EXPECT_TRUE(page.ignoreCaseBox()->isChecked());
}

}  // namespace
}  // namespace tarvel::settings
