#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <memory>

#include "app/views/binary_notice_view.h"
#include "app/views/external_change_notice.h"
#include "app/views/internal/elided_label.h"
#include "app/views/internal/look.h"
#include "app/views/symbol_icon.h"
#include "app/views/tests/view_fixture.h"

namespace tarvel::views {
namespace {

using testing::Appearance;
using testing::kAppearances;
using testing::ScopedAppearance;

TEST(BinaryNoticeView, CentresItsMessageOnTheTextBackground) {
  for (const Appearance& appearance : kAppearances) {
    SCOPED_TRACE(appearance.name);
    ScopedAppearance look(appearance);
    QWidget window;
    window.resize(420, 400);
    auto* notice = new BinaryNoticeView(&window);
    notice->setGeometry(0, 0, 420, 400);
    const QColor orange(0xFF, 0x95, 0x00);
    notice->setIcon(symbolIcon(QStringLiteral("exclamationmark.triangle"), orange),
                    QStringLiteral("无法比较"));
    notice->setTitle(QStringLiteral("<b>x</b>.bin 是二进制文件"));
    QString details;
    for (int i = 0; i < 12; ++i)
      details += QStringLiteral("左侧与右侧的字节不同，无法以文本显示。");
    notice->setDetails(details);
    window.show();
    QApplication::processEvents();

    // Texts stay plain text, with their names for screen readers.
    EXPECT_EQ(notice->titleLabel()->textFormat(), Qt::PlainText);
    EXPECT_EQ(notice->titleLabel()->accessibleName(), QStringLiteral("<b>x</b>.bin 是二进制文件"));
    EXPECT_EQ(notice->hexButton()->accessibleName(), QStringLiteral("以十六进制对比打开"));
    EXPECT_EQ(notice->iconLabel()->accessibleName(), QStringLiteral("无法比较"));

    // The long details wrap over several lines and keep 16 from both edges.
    const QRect d = notice->detailsLabel()->geometry();
    EXPECT_GE(d.left(), 16);
    EXPECT_LE(d.right(), 420 - 16);
    EXPECT_GT(d.height(), 3 * notice->detailsLabel()->fontMetrics().height());
    // Stacked in order, centred horizontally, its middle 20 above the view's.
    const QRect icon = notice->iconLabel()->geometry();
    const QRect button = notice->hexButton()->geometry();
    EXPECT_LT(icon.bottom(), notice->titleLabel()->y());
    EXPECT_LT(notice->titleLabel()->geometry().bottom(), d.top());
    EXPECT_LT(d.bottom(), button.top());
    EXPECT_NEAR(icon.center().x(), 210, 1);
    EXPECT_NEAR(button.center().x(), 210, 1);
    EXPECT_NEAR((icon.top() + button.bottom()) / 2.0, 200 - 20, 10);

    const QImage image = testing::grabImage(notice);
    EXPECT_EQ(testing::pixelAt(image, 5, 5), notice->palette().color(QPalette::Base));
    EXPECT_EQ(testing::pixelAt(image, 415, 395), notice->palette().color(QPalette::Base));
    // The symbol in its tint.
    int tinted = 0;
    for (int y = icon.top(); y < icon.top() + 40; ++y) {
      for (int x = icon.left(); x < icon.right(); ++x) {
        if (testing::near(testing::pixelAt(image, x, y), orange, 10)) ++tinted;
      }
    }
    EXPECT_GT(tinted, 20);
  }
}

TEST(BinaryNoticeView, TheHexButtonAsksTheOwner) {
  QWidget window;
  auto* notice = new BinaryNoticeView(&window);
  notice->resize(300, 300);
  window.show();
  QTest::mouseClick(notice->hexButton(), Qt::LeftButton);  // unset: nothing
  int asked = 0;
  notice->onOpenAsHex = [&] { ++asked; };
  QTest::mouseClick(notice->hexButton(), Qt::LeftButton);
  EXPECT_EQ(asked, 1);
  // A null icon hides the symbol.
  notice->setIcon(symbolIcon(QStringLiteral("equal.circle")));
  EXPECT_TRUE(notice->iconLabel()->isVisible());
  notice->setIcon(QIcon());
  EXPECT_FALSE(notice->iconLabel()->isVisible());
}

TEST(ExternalChangeNotice, ButtonsCallTheirCallbacksAndNeverHideTheBanner) {
  QWidget window;
  window.resize(600, 40);
  auto* notice = new ExternalChangeNotice(&window);
  notice->setGeometry(0, 0, 600, 40);
  window.show();
  EXPECT_FALSE(notice->isVisible()) << "made hidden";
  notice->show();
  EXPECT_EQ(notice->keepButton()->accessibleName(), QStringLiteral("保留我的修改"));
  EXPECT_EQ(notice->reloadButton()->accessibleName(), QStringLiteral("重新载入"));

  QTest::mouseClick(notice->keepButton(), Qt::LeftButton);
  QTest::mouseClick(notice->reloadButton(), Qt::LeftButton);
  EXPECT_TRUE(notice->isVisible());
  QStringList calls;
  notice->onKeep = [&] { calls << "keep"; };
  notice->onReload = [&] { calls << "reload"; };
  QTest::mouseClick(notice->reloadButton(), Qt::LeftButton);
  QTest::mouseClick(notice->keepButton(), Qt::LeftButton);
  EXPECT_EQ(calls, (QStringList{"reload", "keep"}));
  EXPECT_TRUE(notice->isVisible());

  notice->setKeepVisible(false);
  EXPECT_FALSE(notice->keepButton()->isVisible());
  EXPECT_TRUE(notice->reloadButton()->isVisible());
}

TEST(ExternalChangeNotice, ALongMessageIsShortenedInTheMiddle) {
  for (const Appearance& appearance : kAppearances) {
    SCOPED_TRACE(appearance.name);
    ScopedAppearance look(appearance);
    QWidget window;
    window.setAutoFillBackground(true);
    window.resize(520, 40);
    auto* notice = new ExternalChangeNotice(&window);
    notice->setGeometry(0, 0, 520, 40);
    const QString message = QStringLiteral("“/very/long/<i>path</i>/") +
                            QString(120, QLatin1Char('d')) +
                            QStringLiteral("/report.txt”已被其他程序修改。");
    notice->setMessage(message);
    notice->show();
    window.show();
    QApplication::processEvents();

    EXPECT_EQ(notice->message(), message);
    EXPECT_EQ(testing::toolTipText(notice->label()), message);
    EXPECT_EQ(notice->label()->accessibleName(), message);
    const QString shown = notice->label()->shownText();
    EXPECT_TRUE(shown.contains(QChar(0x2026)));
    EXPECT_TRUE(shown.startsWith(QStringLiteral("“/very"))) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith(QStringLiteral("已被其他程序修改。"))) << shown.toStdString();
    for (QPushButton* b : {notice->keepButton(), notice->reloadButton()}) {
      EXPECT_GE(b->width(), b->sizeHint().width());
      EXPECT_LE(b->geometry().right(), 520 - 10);
    }
    EXPECT_EQ(notice->label()->x(), 10);

    // No background of its own: the window shows through beside the text.
    const QImage image = testing::grabImage(&window);
    const QColor background = window.palette().color(QPalette::Window);
    EXPECT_EQ(testing::pixelAt(image, 4, 20), background);
    EXPECT_EQ(testing::pixelAt(image, notice->label()->x() + 2, 2), background);
    // The message is drawn in the window text colour somewhere on its line.
    const QColor text = notice->palette().color(QPalette::WindowText);
    int inked = 0;
    for (int x = 10; x < notice->label()->geometry().right(); ++x) {
      for (int y = 12; y < 28; ++y) {
        if (testing::near(testing::pixelAt(image, x, y), text, 40)) ++inked;
      }
    }
    EXPECT_GT(inked, 30);
  }
}

}  // namespace
}  // namespace tarvel::views

namespace tarvel::views {
namespace {

TEST(SymbolIcon, SymbolsAreDrawnInThePaletteOrTheirTint) {
  for (const char* name :
       {"chevron.left", "chevron.right", "folder", "arrow.left.arrow.right", "equal.circle",
        "notequal.circle", "exclamationmark.triangle", "chevron.up", "chevron.down",
        "rectangle.lefthalf.filled", "rectangle.righthalf.filled",
        "text.line.first.and.arrowtriangle.forward", "text.line.last.and.arrowtriangle.forward",
        "arrow.uturn.backward", "square.and.arrow.down", "stop.circle", "xmark.circle.fill",
        "arrow.triangle.2.circlepath", "folder.badge.plus", "plus.circle.fill",
        "arrow.triangle.2.circlepath.circle.fill", "pencil.circle.fill", "clock.fill", "trash.fill",
        "trash.slash.fill"}) {
    SCOPED_TRACE(name);
    const QIcon icon = symbolIcon(QString::fromLatin1(name));
    const QIcon red = symbolIcon(QString::fromLatin1(name), QColor(0xFF, 0, 0));
    ASSERT_FALSE(icon.isNull());
    for (const Appearance& appearance : kAppearances) {
      ScopedAppearance look(appearance);
      const QColor ink = QApplication::palette().color(QPalette::ButtonText);
      for (const auto& [which, colour] :
           {std::pair{&icon, ink}, std::pair{&red, QColor(0xFF, 0, 0)}}) {
        const QImage image =
            which->pixmap(QSize(24, 24)).toImage().convertToFormat(QImage::Format_ARGB32);
        int drawn = 0, other = 0;
        for (int y = 0; y < image.height(); ++y) {
          for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.alpha() < 250) continue;
            (testing::near(c, colour, 2) ? drawn : other)++;
          }
        }
        EXPECT_GT(drawn, 15) << appearance.name;
        EXPECT_EQ(other, 0) << appearance.name;
      }
    }
  }
  EXPECT_TRUE(symbolIcon(QStringLiteral("no.such.symbol")).isNull());
}

}  // namespace
}  // namespace tarvel::views
