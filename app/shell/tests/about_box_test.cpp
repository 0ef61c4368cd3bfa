// The About box on screen: as wide as its title needs on the window's
// frame.
#include "app/shell/about_box.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QMenuBar>
#include <QMessageBox>
#include <QPointer>
#include <QTest>

#include "app/shell/main_menu.h"

namespace tarvel::shell {
namespace {

// A frame draws the title in its title-bar font, often bold, between the
// window's icon and its buttons (minimise, maximise, close), each about a
// line and a half square: the box leaves room for all of them.
TEST(AboutBox, IsWideEnoughForItsWholeTitle) {
  QPointer<QMessageBox> box = makeAboutBox();
  box->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(box));
  EXPECT_EQ(box->windowTitle(), QStringLiteral("关于 Tarvel Compare"));
  QFont font = QFontDatabase::systemFont(QFontDatabase::TitleFont);
  font.setBold(true);
  const QFontMetrics metrics(font);
  const int title = metrics.horizontalAdvance(box->windowTitle());
  EXPECT_GE(box->width(), title + 4 * metrics.height() * 3 / 2)
      << "title " << title << " px, line " << metrics.height() << " px";
  // Its text is shown whole as before.
  EXPECT_TRUE(box->text().startsWith(QStringLiteral("Tarvel Compare ")));
  box->close();
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(box.isNull());
}

// Shown by the application, the box has the application's menu bar, every
// menu of it in view.
TEST(AboutBox, ShowsTheWholeMenuBarItIsGiven) {
  MainMenu menu({});
  QPointer<QMessageBox> box = makeAboutBox();
  MainMenu::adopt(box);
  box->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(box));
  const QList<QMenuBar*> bars = box->findChildren<QMenuBar*>();
  ASSERT_EQ(bars.size(), 1);
  const QMenuBar* bar = bars.front();
  ASSERT_FALSE(bar->actions().isEmpty());
  for (QAction* action : bar->actions()) {
    const QRect place = bar->actionGeometry(action);
    EXPECT_FALSE(place.isEmpty()) << action->text().toStdString();
    EXPECT_LE(place.right(), bar->rect().right()) << action->text().toStdString();
  }
  box->close();
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(box.isNull());
}

}  // namespace
}  // namespace tarvel::shell
