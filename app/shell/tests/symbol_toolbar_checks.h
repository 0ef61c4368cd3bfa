// What the toolbar of a window over a pair of files shows, checked the same
// way for the table, hex and image windows: each button its own symbol and
// no text, drawn in the button text colour of the light and of the dark
// palette, with its label as tool tip and accessible name; each segment of
// a choice its title.
#pragma once

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QImage>
#include <QToolBar>
#include <QToolButton>
#include <cstdlib>
#include <span>

#include "app/platform/appearance.h"
#include "app/shell/file_pair_window.h"
#include "app/views/symbol_icon.h"

namespace tarvel::shell::testing {

struct SymbolButton {
  const char* identifier;
  const char* label;
  const char* symbol;
};

struct Segment {
  const char* identifier;
  const char* title;
};

// The pixels of an icon at the size a button draws it.
inline QImage iconPixels(const QIcon& icon, QSize size) {
  return icon.pixmap(size).toImage().convertToFormat(QImage::Format_ARGB32);
}

// The drawn pixels of a symbol: how many, and whether every one is `ink`.
inline std::pair<int, bool> inked(const QImage& image, const QColor& ink) {
  int count = 0;
  bool allInk = true;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      const QColor c = image.pixelColor(x, y);
      if (c.alpha() < 200) continue;
      ++count;
      if (std::abs(c.red() - ink.red()) > 3 || std::abs(c.green() - ink.green()) > 3 ||
          std::abs(c.blue() - ink.blue()) > 3) {
        allInk = false;
      }
    }
  }
  return {count, allInk};
}

inline void expectSymbolToolbar(FilePairWindow& window, std::span<const SymbolButton> buttons,
                                std::span<const Segment> segments) {
  QToolBar* toolbar = window.toolbar();
  ASSERT_NE(toolbar, nullptr);
  EXPECT_EQ(toolbar->toolButtonStyle(), Qt::ToolButtonIconOnly);
  const QPalette saved = QApplication::palette();
  for (const SymbolButton& expected : buttons) {
    SCOPED_TRACE(expected.identifier);
    QAction* action = window.toolbarAction(QString::fromUtf8(expected.identifier));
    ASSERT_NE(action, nullptr);
    auto* button = qobject_cast<QToolButton*>(toolbar->widgetForAction(action));
    ASSERT_NE(button, nullptr);
    const QString label = QString::fromUtf8(expected.label);
    EXPECT_FALSE(action->icon().isNull());
    EXPECT_EQ(button->toolButtonStyle(), Qt::ToolButtonIconOnly);
    EXPECT_EQ(action->toolTip(), label);
    EXPECT_EQ(button->accessibleName(), label);
    const QIcon symbol = views::symbolIcon(QString::fromUtf8(expected.symbol));
    ASSERT_FALSE(symbol.isNull());
    for (QPalette (*palette)() : {&platform::lightPalette, &platform::darkPalette}) {
      QApplication::setPalette(palette());
      QApplication::processEvents();
      const QColor ink = QApplication::palette().color(QPalette::Active, QPalette::ButtonText);
      const QImage drawn = iconPixels(action->icon(), button->iconSize());
      EXPECT_EQ(drawn, iconPixels(symbol, button->iconSize()));
      const auto [count, allInk] = inked(drawn, ink);
      EXPECT_GT(count, 10);
      EXPECT_TRUE(allInk);
      // The button as painted shows that ink (an enabled button), in this
      // appearance's colour.
      if (action->isEnabled()) {
        const QImage shown = button->grab().toImage().convertToFormat(QImage::Format_ARGB32);
        int found = 0;
        for (int y = 0; y < shown.height(); ++y) {
          for (int x = 0; x < shown.width(); ++x) {
            const QColor c = shown.pixelColor(x, y);
            if (std::abs(c.red() - ink.red()) <= 3 && std::abs(c.green() - ink.green()) <= 3 &&
                std::abs(c.blue() - ink.blue()) <= 3) {
              ++found;
            }
          }
        }
        EXPECT_GT(found, 10);
      }
    }
  }
  QApplication::setPalette(saved);
  QApplication::processEvents();
  for (const Segment& expected : segments) {
    SCOPED_TRACE(expected.identifier);
    QAction* action = window.toolbarAction(QString::fromUtf8(expected.identifier));
    ASSERT_NE(action, nullptr);
    auto* button = qobject_cast<QToolButton*>(toolbar->widgetForAction(action));
    ASSERT_NE(button, nullptr);
    // Without a symbol a button of this style shows its title.
    EXPECT_TRUE(action->icon().isNull());
    EXPECT_EQ(button->text(), QString::fromUtf8(expected.title));
    EXPECT_EQ(button->accessibleName(), QString::fromUtf8(expected.title));
  }
}

}  // namespace tarvel::shell::testing
