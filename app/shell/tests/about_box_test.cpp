// The About box on screen: as wide as its title needs on the window's
// frame.
#include "app/shell/about_box.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QMessageBox>
#include <QPointer>
#include <QTest>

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

}  // namespace
}  // namespace tarvel::shell
