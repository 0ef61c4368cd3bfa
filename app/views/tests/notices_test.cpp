/*
 * Exercises the notice views, the wrapping and eliding labels they use, and the symbol icons,
 * checking both what the widgets report and what they paint. Each widget is created with a window
 * on the stack as its parent, so the window deletes it when the test ends. The pixel checks share
 * one path: show the window, let pending events settle the layout, grab an image, then compare its
 * pixels with a palette colour or a tint, mostly within a tolerance. Tests whose colours depend on
 * the appearance repeat for each entry of kAppearances.
 */
#include <gtest/gtest.h>

#include <QHelpEvent>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTextDocument>
#include <QToolTip>
#include <QVBoxLayout>
#include <algorithm>
#include <memory>

#include "app/views/binary_notice_view.h"
#include "app/views/external_change_notice.h"
#include "app/views/internal/elided_label.h"
#include "app/views/internal/look.h"
#include "app/views/internal/wrapping_label.h"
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
    // Declared before the window, so the window and its children are destroyed first, while the
    // appearance object is still alive.
    ScopedAppearance look(appearance);
    QWidget window;
    window.resize(420, 400);
    auto* notice = new BinaryNoticeView(&window);
    notice->setGeometry(0, 0, 420, 400);
    const QColor orange(0xFF, 0x95, 0x00);
    notice->setIcon(symbolIcon(QStringLiteral("exclamationmark.triangle"), orange),
                    QStringLiteral("无法比较"));
    // The tags must survive as characters. A QLabel left to detect the format itself would take
    // them for rich text and drop them from view.
    notice->setTitle(QStringLiteral("<b>x</b>.bin 是二进制文件"));
    // Twelve copies of a 19-character sentence give 228 characters with no space and no newline,
    // so the more than three lines expected below can only come from wrapping.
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
    // QRect::right() is the last column inside the rectangle. A label ending exactly 16 short of
    // 420 has right() 403, so the limit of 404 leaves one pixel of slack.
    EXPECT_LE(d.right(), 420 - 16);
    EXPECT_GT(d.height(), 3 * notice->detailsLabel()->fontMetrics().height());
    // Stacked in order, centred horizontally, its middle 20 above the view's.
    const QRect icon = notice->iconLabel()->geometry();
    const QRect button = notice->hexButton()->geometry();
    // bottom() is the last row inside the rectangle, so the strict comparison lets parts touch but
    // not overlap: an icon ending at row 49 passes with a title starting at row 50.
    EXPECT_LT(icon.bottom(), notice->titleLabel()->y());
    EXPECT_LT(notice->titleLabel()->geometry().bottom(), d.top());
    EXPECT_LT(d.bottom(), button.top());
    EXPECT_NEAR(icon.center().x(), 210, 1);
    EXPECT_NEAR(button.center().x(), 210, 1);
    // The group is measured from the top of the icon to the bottom of the button. The target is
    // 180, and 170 to 190 passes.
    EXPECT_NEAR((icon.top() + button.bottom()) / 2.0, 200 - 20, 10);

    const QImage image = testing::grabImage(notice);
    // Opposite corners, 5 in from the edges and so outside the margin of 16, where only the
    // background can be.
    EXPECT_EQ(testing::pixelAt(image, 5, 5), notice->palette().color(QPalette::Base));
    EXPECT_EQ(testing::pixelAt(image, 415, 395), notice->palette().color(QPalette::Base));
    // The symbol in its tint.
    int tinted = 0;
    // Scans the top 40 rows of the icon. Smoothed edge pixels mix with the background and mostly
    // fall outside the tolerance, so the test asks for a modest number of matches, not for an
    // exact shape.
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
  // Counting starts after the first click, so a result of 1 means the second click called the
  // callback exactly once.
  int asked = 0;
  notice->onOpenAsHex = [&] { ++asked; };
  QTest::mouseClick(notice->hexButton(), Qt::LeftButton);
  EXPECT_EQ(asked, 1);
  // A null icon hides the symbol.
  notice->setIcon(symbolIcon(QStringLiteral("equal.circle")));
  // isVisible() is true only while every ancestor is shown too, so this depends on the
  // window.show() above.
  EXPECT_TRUE(notice->iconLabel()->isVisible());
  notice->setIcon(QIcon());
  EXPECT_FALSE(notice->iconLabel()->isVisible());
}

TEST(BinaryNoticeView, APathWithoutSpacesWrapsWithinTheScreen) {
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  // One word several screens wide, as a long file name gives.
  const QString name = QString(150, QLatin1Char('n'));
  // 5 + 145 + 1 + 150 = 301 characters without a space: wrapping at spaces alone would leave the
  // path on one line.
  const QString path = QStringLiteral("/tmp/") + QString(145, QLatin1Char('d')) + u'/' + name;
  QWidget window;
  auto* column = new QVBoxLayout(&window);
  // Without margins the window's minimum width is that of the notice alone, which the width check
  // below relies on.
  column->setContentsMargins(0, 0, 0, 0);
  auto* notice = new BinaryNoticeView(&window);
  column->addWidget(notice);
  notice->setTitle(QStringLiteral("无法读取“") + name + QStringLiteral("”"));
  notice->setDetails(QStringLiteral("找不到“") + name + QStringLiteral("”。\n") + path);
  // Tall enough for every line; only the width is at stake.
  window.resize(screen.width() / 2, 900);
  window.show();
  QApplication::processEvents();

  // The window keeps its size and could be narrower still.
  EXPECT_EQ(window.size(), QSize(screen.width() / 2, 900));
  // A layout by default imposes its minimum size on its window, so a label asking for the width of
  // its longest word would force the window past half the screen.
  EXPECT_LE(window.minimumSizeHint().width(), screen.width() / 2);
  const QImage image = testing::grabImage(notice);
  for (QLabel* label : {notice->titleLabel(), notice->detailsLabel()}) {
    // linesAt() belongs to the wrapping type, not to QLabel. The assertion ends the test before a
    // null pointer could be used.
    auto* wrapping = dynamic_cast<internal::WrappingLabel*>(label);
    ASSERT_NE(wrapping, nullptr);
    const QRect area = label->geometry();
    EXPECT_GE(area.left(), 16);
    EXPECT_LE(area.right(), notice->width() - 16);
    // Every character shown, on lines no wider than the label, which is
    // tall enough for all of them.
    const QStringList lines = wrapping->linesAt(area.width());
    EXPECT_GT(lines.size(), 2);
    // Joined without a separator, the lines must give the text back with nothing lost, repeated or
    // added at a break. Only the newline is taken out, since it ends a line and is part of none.
    EXPECT_EQ(lines.join(QString()), QString(label->text()).remove(u'\n'));
    for (const QString& line : lines)
      EXPECT_LE(label->fontMetrics().horizontalAdvance(line), area.width() + 1)
          << line.toStdString();
    EXPECT_GE(area.height(), label->heightForWidth(area.width()));
    EXPECT_GE(area.height(), static_cast<int>(lines.size()) * label->fontMetrics().height());
    // Painted out to the right of the label's middle, on its last line too.
    const QColor background = notice->palette().color(QPalette::Base);
    int inked = 0;
    // Starts one font height above the bottom edge, which catches a last line that linesAt()
    // reports but the widget leaves unpainted.
    for (int y = area.bottom() - label->fontMetrics().height(); y <= area.bottom(); ++y) {
      for (int x = area.center().x(); x <= area.right(); ++x) {
        if (!testing::near(testing::pixelAt(image, x, y), background, 40)) ++inked;
      }
    }
    EXPECT_GT(inked, 0);
  }
}

// A short text in a layout that centres its items gets the width it needs
// (the layout places a label at its preferred width): whole on one line per
// paragraph, every line inked, and one line high at the least.
TEST(WrappingLabel, AShortTextIsLaidOutAtItsNaturalWidthInACentringLayout) {
  QWidget window;
  window.resize(600, 300);
  auto* column = new QVBoxLayout(&window);
  auto* label = new internal::WrappingLabel(&window);
  label->setAlignment(Qt::AlignCenter);
  column->addWidget(label, 0, Qt::AlignHCenter);
  // Label and window are kept between the two texts. The second arrives while the window is
  // already visible, so the label must get its new size from the layout during processEvents().
  for (const QString& text : {QStringLiteral("扫描已取消"), QStringLiteral("已扫描 100000 项\n/srv/a/b")}) {
    SCOPED_TRACE(text.toStdString());
    label->setText(text);
    const QStringList paragraphs = text.split(u'\n');
    // A newline ends a line, so the text needs the width of its widest paragraph, not the sum of
    // them.
    int natural = 0;
    for (const QString& p : paragraphs) {
      natural = std::max(natural, label->fontMetrics().horizontalAdvance(p));
    }
    EXPECT_GE(label->sizeHint().width(), natural);
    EXPECT_GE(label->minimumSizeHint().height(),
              static_cast<int>(paragraphs.size()) * label->fontMetrics().height() - 1);
    window.show();
    QApplication::processEvents();
    EXPECT_GE(label->width(), natural);
    // The second text has spaces where it could break, so a width even slightly too small would
    // split its first paragraph and fail here.
    EXPECT_EQ(label->linesAt(label->width()), paragraphs);
    EXPECT_GE(label->height(), label->heightForWidth(label->width()));
    // The ink spans the widest line, not one character.
    const QImage image = testing::grabImage(&window);
    const QColor background = testing::pixelAt(image, 1, 1);
    const QRect area = label->geometry();
    // The extremes start inverted. If nothing is inked, right - left + 1 comes to -area.right(),
    // and the check below fails as it should.
    int left = area.right();
    int right = -1;
    for (int y = area.top(); y <= area.bottom(); ++y) {
      for (int x = 0; x < window.width(); ++x) {
        if (testing::near(testing::pixelAt(image, x, y), background, 60)) continue;
        left = std::min(left, x);
        right = std::max(right, x);
      }
    }
    // Ink is a little narrower than the advance because glyphs have space at their sides. For a
    // natural width of 100 the ink must span 80, while a single character of the five-character
    // text would span about 20.
    EXPECT_GE(right - left + 1, natural * 8 / 10);
  }
}

// The tool tip a hover over `widget` shows, as plain text; empty when the
// widget shows none.
QString hoverTip(QWidget* widget) {
  // Sending the event directly avoids the hover delay, and the widget has handled it by the time
  // sendEvent() returns.
  const QPoint at = widget->rect().center();
  QHelpEvent help(QEvent::ToolTip, at, widget->mapToGlobal(at));
  QApplication::sendEvent(widget, &help);
  // A tip from an earlier call may still be on screen, so visibility alone does not show that this
  // hover was answered. QWidget ignores the event when it has no tip; Qt then offers it to the
  // parents, so a tip on the window would count as well.
  if (!help.isAccepted() || !QToolTip::isVisible()) return {};
  QTextDocument document;
  // Parsing the tip as HTML undoes its escaping: "&lt;b&gt;" comes back as "<b>". A path put into
  // the tip unescaped would lose its tags here and no longer equal the original.
  document.setHtml(QToolTip::text());
  return document.toPlainText();
}

TEST(ElidedLabel, AShortenedPathIsWholeInItsToolTip) {
  const QString path =
      QStringLiteral("/srv/") + QString(300, QLatin1Char('p')) + QStringLiteral("/<b>x</b>.txt");
  QWidget window;
  window.resize(400, 40);
  auto* label = new internal::ElidedLabel(Qt::ElideMiddle, &window);
  label->setGeometry(0, 0, 400, 20);
  label->setText(path);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  // The path has 5 + 300 + 13 = 318 characters for 400 pixels. If it were shown whole, the next
  // check would say nothing about shortened text, so the test stops.
  ASSERT_NE(label->shownText(), path);
  EXPECT_EQ(hoverTip(label), path);
  // Whole: no tip of its own.
  label->setText(QStringLiteral("/srv/a.txt"));
  EXPECT_EQ(hoverTip(label), QString());
  // The owner's tip wins.
  label->setText(path);
  label->setToolTip(QStringLiteral("own"));
  EXPECT_EQ(hoverTip(label), QStringLiteral("own"));
  // The tool tip is shared by the whole application and would otherwise stay up into later tests.
  QToolTip::hideText();
}

TEST(ExternalChangeNotice, ButtonsCallTheirCallbacksAndNeverHideTheBanner) {
  QWidget window;
  window.resize(600, 40);
  auto* notice = new ExternalChangeNotice(&window);
  notice->setGeometry(0, 0, 600, 40);
  window.show();
  // Showing a window also shows its children, except those hidden explicitly, so the banner must
  // have hidden itself on construction.
  EXPECT_FALSE(notice->isVisible()) << "made hidden";
  notice->show();
  EXPECT_EQ(notice->keepButton()->accessibleName(), QStringLiteral("保留我的修改"));
  EXPECT_EQ(notice->reloadButton()->accessibleName(), QStringLiteral("重新载入"));

  // Both callbacks are still unset: the clicks must do nothing, and the banner must stay.
  QTest::mouseClick(notice->keepButton(), Qt::LeftButton);
  QTest::mouseClick(notice->reloadButton(), Qt::LeftButton);
  EXPECT_TRUE(notice->isVisible());
  QStringList calls;
  notice->onKeep = [&] { calls << "keep"; };
  notice->onReload = [&] { calls << "reload"; };
  // Each button records its own word, so callbacks wired to the wrong buttons would give the list
  // in the opposite order.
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
    // Both ends are recognisable and the filler sits between them, so the checks on the start and
    // end of the shown text tell shortening in the middle from shortening at either end.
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
      // The buttons keep their full preferred width, so the label alone gives way when space is
      // short.
      EXPECT_GE(b->width(), b->sizeHint().width());
      EXPECT_LE(b->geometry().right(), 520 - 10);
    }
    EXPECT_EQ(notice->label()->x(), 10);

    // No background of its own: the window shows through beside the text.
    const QImage image = testing::grabImage(&window);
    const QColor background = window.palette().color(QPalette::Window);
    // The first point lies in the margin left of the label, the second inside the label but above
    // the rows scanned for text below.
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
    // Both icons are made before any appearance is set, so the untinted one must look up the
    // palette when a pixmap is requested, not when it is created.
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
            // Smoothed edges are partly transparent, and their colour is inexact after rounding.
            // Only nearly opaque pixels are judged.
            if (c.alpha() < 250) continue;
            (testing::near(c, colour, 2) ? drawn : other)++;
          }
        }
        EXPECT_GT(drawn, 15) << appearance.name;
        // No nearly opaque pixel may have another colour, so a tinted symbol with a part left in
        // the palette's ink fails.
        EXPECT_EQ(other, 0) << appearance.name;
      }
    }
  }
  EXPECT_TRUE(symbolIcon(QStringLiteral("no.such.symbol")).isNull());
}

}  // namespace
}  // namespace tarvel::views
