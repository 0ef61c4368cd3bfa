// The folder page over the stored default options and presets: what it
// shows, reset, use as default, rename (a taken name, a vanished preset),
// delete, and editing the defaults in the rules sheet.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>

#include "app/folder/folder_rules_editor.h"
#include "app/folder/folder_rules_form.h"
#include "app/folder/folder_stored_options.h"
#include "app/platform/settings.h"
#include "app/platform/sheet.h"
#include "app/platform/testing/window_test_support.h"
#include "app/settings/folder_settings_page.h"
#include "app/settings/settings_window.h"
#include "app/shell/name_prompt.h"
#include "engine-interface/api/folder_comparison.h"

namespace tarvel::settings {
namespace {

using platform::testing::clickButton;

// Processes events until a visible sheet of type T turns up, or returns null when the time is
// over. The timeout can be shortened for tests that expect no sheet, since those always wait it
// out in full.
template <typename T>
T* waitForSheet(QWidget* window, int timeoutMs = 5000) {
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < timeoutMs) {
    for (QDialog* d : platform::sheets(window))
      if (auto* t = qobject_cast<T*>(d); t && t->isVisible()) return t;
    QApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return nullptr;
}

// Several rounds, because handling one event can post another, as when a closing sheet resumes a
// coroutine that then updates the page. Each round is limited to 10 ms, so the whole takes about
// 50 ms at most.
void settle() {
  for (int i = 0; i < 5; ++i) QApplication::processEvents(QEventLoop::AllEvents, 10);
}

// Runs the page over an in-memory store, so the user's stored options and presets are neither read
// nor changed.
class FolderPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Installed before the page is built, because the page shows the stored values from the start.
    platform::installSettingsStore(std::make_unique<models::MemorySettingsStore>());
    page = new FolderSettingsPage;
    window =
        std::make_unique<SettingsWindow>(SettingsWindow::Pages{nullptr, nullptr, page, nullptr});
    window->show(std::nullopt);
  }
  void TearDown() override {
    // The window, and the page with it, goes first; swapping the store under a live page could
    // leave it tied to the old one.
    window.reset();
    platform::installSettingsStore(std::make_unique<models::MemorySettingsStore>());
  }
  // Departs from the engine's defaults in criteria, include patterns and hidden items, so a
  // summary or a stored copy that loses one of these is noticed.
  static api::FolderOptions contentOptions() {
    api::FolderOptions options = api::defaultFolderOptions();
    options.criteria = api::Criteria::content();
    options.include = {"*.txt"};
    options.showHidden = false;
    return options;
  }
  void select(int row) { page->table()->selectRow(row); }

  FolderSettingsPage* page = nullptr;
  std::unique_ptr<SettingsWindow> window;
};

// The expected texts are computed from the engine's own defaults, so a change to the exclude list
// or the tolerance does not break the test; only the quick criteria are taken as given.
TEST_F(FolderPageTest, NothingStoredShowsTheEnginesDefaults) {
  const api::FolderOptions engine = api::defaultFolderOptions();
  EXPECT_TRUE(page->criteria()->text().startsWith("快速：大小与修改时间（容差 "));
  EXPECT_EQ(page->criteria()->text(), criteriaSummary(engine.criteria));
  QStringList patterns;
  for (const std::string& p : engine.exclude) patterns << QString::fromStdString(p);
  EXPECT_EQ(page->exclude()->text(), engine.exclude.empty() ? "无" : patterns.join("   "));
  EXPECT_EQ(page->include()->text(), "全部文件");
  EXPECT_FALSE(page->resetButton()->isEnabled());
  EXPECT_EQ(page->table()->rowCount(), 0);
  // Asks for the explicit hidden flag rather than visibility, so the answer does not depend on
  // whether the window is on the screen.
  EXPECT_FALSE(page->emptyNote()->isHidden());
  EXPECT_FALSE(page->renameButton()->isEnabled());
}

// Each default-option label has the room its whole wrapped text needs.
TEST_F(FolderPageTest, DefaultOptionLabelsShowTheirWholeText) {
  api::FolderOptions options = api::defaultFolderOptions();
  options.criteria = api::Criteria::quick(2, true);
  options.exclude = {".git/", "node_modules/", "*.o", "build-output-of-a-long-name/", ".DS_Store",
                     "__pycache__/", "*.class", "target/", "dist/", ".cache/"};
  // Saved while the page is open and with no refresh call: the page has to take up the longer
  // texts by itself and make room for them.
  folder::StoredFolderOptions::saveDefault(options);
  settle();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  for (QLabel* label : {page->criteria(), page->exclude(), page->include(), page->flags()}) {
    const QRect room = label->contentsRect();
    // Lays the text out again at the label's real width with a height of 100000, in effect
    // unlimited, which gives the space the wrapped text truly needs. If that is 60 high in a label
    // of 40, the last lines are cut off and the check fails.
    const QRect needed = label->fontMetrics().boundingRect(
        QRect(0, 0, room.width(), 100000), Qt::TextWordWrap, label->text());
    EXPECT_LE(needed.height(), room.height()) << label->text().toStdString();
    EXPECT_LE(needed.width(), room.width()) << label->text().toStdString();
  }
  EXPECT_TRUE(page->criteria()->text().endsWith(QStringLiteral("忽略整 1 小时偏差）")));
}

// Calls the two text functions directly, without the store. The criteria text spells out the
// details, such as a tolerance of 3 seconds, while the preset text is a short form with its parts
// joined by dots.
TEST_F(FolderPageTest, SummariesAndCriteriaTexts) {
  EXPECT_EQ(criteriaSummary(api::Criteria::quick(3, true)),
            "快速：大小与修改时间（容差 3 秒，忽略整 1 小时偏差）");
  EXPECT_EQ(criteriaSummary(api::Criteria::content()), "内容：逐字节比较");
  EXPECT_EQ(criteriaSummary(api::Criteria::rules(api::TextRules{})),
            "规则：按文本规则比较（精确比较）");
  api::FolderOptions plain = api::defaultFolderOptions();
  // Set explicitly so that the note about hidden items, which the next summary does contain,
  // cannot appear whatever the engine's default is.
  plain.showHidden = true;
  EXPECT_EQ(presetSummary(plain), "快速比较");
  EXPECT_EQ(presetSummary(contentOptions()), "内容比较 · 包含 1 条 · 不含隐藏项");
}

TEST_F(FolderPageTest, ResetAndUseAsDefaultGoThroughTheStore) {
  folder::StoredFolderOptions::saveDefault(contentOptions());
  EXPECT_EQ(page->criteria()->text(), "内容：逐字节比较");
  EXPECT_EQ(page->include()->text(), "*.txt");
  EXPECT_TRUE(page->resetButton()->isEnabled());
  page->resetButton()->click();
  // Reset removes the stored key instead of writing the defaults into it; that is also what
  // switches the button off again.
  EXPECT_FALSE(platform::settingsStore().value(folder::kDefaultFolderOptionsKey));
  EXPECT_FALSE(page->resetButton()->isEnabled());

  folder::FolderPreset::save("Only text", contentOptions());
  ASSERT_EQ(page->table()->rowCount(), 1);
  EXPECT_TRUE(page->emptyNote()->isHidden());
  // The second column holds the same summary that presetSummary() returns for these options.
  EXPECT_EQ(page->table()->item(0, 1)->text(), "内容比较 · 包含 1 条 · 不含隐藏项");
  select(0);
  EXPECT_TRUE(page->useButton()->isEnabled());
  page->useButton()->click();
  // Compares the whole options value read back from the store, not just the label on the page.
  EXPECT_EQ(folder::StoredFolderOptions::loadDefault(), contentOptions());
}

// Runs three renames over one list: to a name in use, of a preset that has disappeared, and one
// that succeeds. The first two must leave B untouched for the last.
TEST_F(FolderPageTest, RenameRefusesATakenNameAndFollowsAVanishedPreset) {
  folder::FolderPreset::save("A", contentOptions());
  folder::FolderPreset::save("B", api::defaultFolderOptions());
  ASSERT_EQ(page->table()->rowCount(), 2);
  select(0);

  // To the other preset's name: refused with the design's alert.
  page->renameButton()->click();
  QDialog* prompt = waitForSheet<QDialog>(window.get());
  ASSERT_NE(prompt, nullptr);
  shell::NamePrompt::field(prompt)->setText("B");
  // The name is checked after the prompt is confirmed, so the refusal arrives as a second sheet, a
  // message box.
  shell::NamePrompt::confirmButton(prompt)->click();
  QMessageBox* taken = waitForSheet<QMessageBox>(window.get());
  ASSERT_NE(taken, nullptr);
  EXPECT_EQ(taken->text(), "已有名为“B”的预设。");
  EXPECT_EQ(taken->informativeText(), "请换一个名字。");
  taken->button(QMessageBox::Ok)->click();
  settle();

  // A preset removed meanwhile: no alert, the list is read again.
  select(0);
  page->renameButton()->click();
  prompt = waitForSheet<QDialog>(window.get());
  ASSERT_NE(prompt, nullptr);
  // Removed while the prompt is open, so the rename starts from a preset the store no longer has.
  folder::FolderPreset::remove("A");
  shell::NamePrompt::field(prompt)->setText("C");
  shell::NamePrompt::confirmButton(prompt)->click();
  settle();
  // Absence can only be shown by waiting, so the time is cut to 300 ms instead of the usual five
  // seconds.
  EXPECT_EQ(waitForSheet<QMessageBox>(window.get(), 300), nullptr);
  // One row left means that A is gone from the list and that C was not created in its place.
  ASSERT_EQ(page->table()->rowCount(), 1);
  EXPECT_EQ(page->table()->item(0, 0)->text(), "B");

  // A real rename selects the renamed row.
  select(0);
  page->renameButton()->click();
  prompt = waitForSheet<QDialog>(window.get());
  ASSERT_NE(prompt, nullptr);
  // The surrounding spaces are trimmed: "  Renamed  " is stored as "Renamed".
  shell::NamePrompt::field(prompt)->setText("  Renamed  ");
  shell::NamePrompt::confirmButton(prompt)->click();
  settle();
  ASSERT_EQ(page->presets().size(), 1u);
  EXPECT_EQ(page->presets()[0].name, "Renamed");
  EXPECT_TRUE(page->table()->item(0, 0)->isSelected());
}

// Deletes twice, first declining and then agreeing, so the preset's survival is shown to depend on
// the answer.
TEST_F(FolderPageTest, DeleteAsksAndCancelKeeps) {
  folder::FolderPreset::save("A", contentOptions());
  select(0);
  page->deleteButton()->click();
  QMessageBox* ask = waitForSheet<QMessageBox>(window.get());
  ASSERT_NE(ask, nullptr);
  EXPECT_EQ(ask->text(), "要删除预设“A”吗？");
  ASSERT_TRUE(clickButton(ask, "取消"));
  settle();
  EXPECT_EQ(page->presets().size(), 1u);
  // The row is selected again so that the second round does not rely on the selection outliving
  // the first sheet.
  select(0);
  page->deleteButton()->click();
  ask = waitForSheet<QMessageBox>(window.get());
  ASSERT_NE(ask, nullptr);
  ASSERT_TRUE(clickButton(ask, "删除"));
  settle();
  EXPECT_TRUE(page->presets().empty());
}

TEST_F(FolderPageTest, EditingTheDefaultsInTheRulesSheetStoresThem) {
  page->editButton()->click();
  folder::FolderRulesSheet* sheet = waitForSheet<folder::FolderRulesSheet>(window.get());
  ASSERT_NE(sheet, nullptr);
  // Editing is switched off while the rules sheet is open, which keeps a second sheet from being
  // started from the button.
  EXPECT_FALSE(page->editButton()->isEnabled());
  sheet->editor()->set(&folder::FolderRulesEditor::kind, folder::FolderRulesEditor::Kind::content);
  sheet->form()->applyButton()->click();
  // The page drops its pointer to the sheet some time after the button is pressed, so this is
  // waited for before the stored result is read.
  QTRY_VERIFY_WITH_TIMEOUT(page->rulesSheet() == nullptr, 5000);
  settle();
  EXPECT_EQ(page->criteria()->text(), "内容：逐字节比较");
  // Checks the stored value as well as the label: the criteria are a variant, and the content
  // alternative must be the one held.
  EXPECT_TRUE(std::holds_alternative<api::Criteria::Content>(
      folder::StoredFolderOptions::loadDefault().criteria.value));
  EXPECT_TRUE(page->editButton()->isEnabled());
}

}  // namespace
}  // namespace tarvel::settings
