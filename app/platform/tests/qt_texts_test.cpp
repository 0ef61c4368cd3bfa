// Qt's own texts appear in the interface's Chinese, and its file panel
// follows the dark palette like every window.
#include "app/platform/qt_texts.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QListView>
#include <QMessageBox>
#include <QPushButton>

#include <gtest/gtest.h>

#include "app/platform/appearance.h"

namespace tarvel::platform {
namespace {

TEST(QtTexts, PanelsAndStandardButtonsSpeakChinese) {
  // Must come before the panel is built, since its widgets take their texts as they are created.
  ASSERT_TRUE(installQtChineseTexts(qApp)) << "Qt's zh_CN translations are not installed";
  QFileDialog panel;
  // A native dialog would have no Qt labels or buttons to search.
  panel.setOption(QFileDialog::DontUseNativeDialog);
  QStringList shown;
  for (const QLabel* label : panel.findChildren<QLabel*>()) shown << label->text();
  for (const QPushButton* button : panel.findChildren<QPushButton*>()) shown << button->text();
  for (const char* english : {"Look in:", "File &name:", "Files of type:", "&Cancel", "Cancel"}) {
    EXPECT_FALSE(shown.contains(QString::fromLatin1(english))) << english;
  }
  // The checks above would also pass if no widgets were found; this one needs a translated label
  // to be there.
  EXPECT_TRUE(shown.contains(QStringLiteral("查找范围："))) << shown.join(u'|').toStdString();

  QMessageBox alert(QMessageBox::Warning, QStringLiteral("x"), QStringLiteral("x"), QMessageBox::Ok);
  EXPECT_EQ(alert.button(QMessageBox::Ok)->text(), QStringLiteral("确定"));
}

TEST(QtTexts, TheFilePanelFollowsTheDarkPalette) {
  applyAppearance(models::AppearanceSetting::dark);
  QFileDialog panel;
  panel.setOption(QFileDialog::DontUseNativeDialog);
  const QPalette dark = darkPalette();
  EXPECT_EQ(panel.palette().color(QPalette::Window), dark.color(QPalette::Window));
  const QList<QListView*> lists = panel.findChildren<QListView*>();
  // Without a list view the loop below would check nothing and still pass.
  ASSERT_FALSE(lists.isEmpty());
  // The lists fill their background with Base, not Window, so a dark panel alone would not prove
  // them dark.
  for (const QListView* list : lists) {
    EXPECT_EQ(list->palette().color(QPalette::Base), dark.color(QPalette::Base));
  }
  // The appearance applies to the whole application, so it is set back for the tests that follow.
  applyAppearance(models::AppearanceSetting::system);
}

}  // namespace
}  // namespace tarvel::platform
