// The bundled symbols: every name the toolbars ask for is drawn, and a
// missing one gives way to its stand-in.
#include <gtest/gtest.h>

#include <QImage>

#include "app/views/symbol_icon.h"

namespace tarvel::views {
namespace {

// Asking for the same size and converting to one format lets two icons be compared as images,
// since QImage equality also takes the size and format into account.
QImage pixelsOf(const QIcon& icon) {
  return icon.pixmap(QSize(24, 24)).toImage().convertToFormat(QImage::Format_ARGB32);
}

// An alpha above 200 of 255 must turn up somewhere, so a fully transparent picture or one of faint
// edges alone does not count. An empty image has no pixels to visit and gives false.
bool drawsSomething(const QIcon& icon) {
  const QImage image = pixelsOf(icon);
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      if (image.pixelColor(x, y).alpha() > 200) return true;
    }
  }
  return false;
}

TEST(SymbolIcon, TheToolbarsSymbolsAreBundledAndDistinct) {
  const char* names[] = {"arrow.up",
                         "arrow.down",
                         "arrow.left.arrow.right",
                         "slider.horizontal.3",
                         "doc.plaintext",
                         "arrow.clockwise",
                         "arrow.left.and.right",
                         "arrow.left.and.right.text.vertical",
                         "minus.magnifyingglass",
                         "plus.magnifyingglass",
                         "1.magnifyingglass",
                         "arrow.up.left.and.arrow.down.right",
                         "photo"};
  std::vector<QImage> drawn;
  for (const char* name : names) {
    SCOPED_TRACE(name);
    const QIcon icon = symbolIcon(QString::fromLatin1(name));
    // The assertion ends the test here, so no null icon is rendered or kept for the comparisons.
    ASSERT_FALSE(icon.isNull());
    EXPECT_TRUE(drawsSomething(icon));
    // Each symbol is held against those drawn before it, so the 13 names make 78 pairs. A name
    // listed twice would fail.
    for (const QImage& other : drawn) EXPECT_NE(pixelsOf(icon), other);
    drawn.push_back(pixelsOf(icon));
  }
}

TEST(SymbolIcon, AMissingSymbolGivesWayToItsStandIn) {
  EXPECT_TRUE(symbolIcon(QStringLiteral("no.such.symbol")).isNull());
  const QIcon fallback =
      symbolIconOr(QStringLiteral("no.such.symbol"), QStringLiteral("arrow.left.and.right"));
  ASSERT_FALSE(fallback.isNull());
  EXPECT_EQ(pixelsOf(fallback), pixelsOf(symbolIcon(QStringLiteral("arrow.left.and.right"))));
  // When the first name exists it wins: the result must be arrow.up, not photo.
  EXPECT_EQ(pixelsOf(symbolIconOr(QStringLiteral("arrow.up"), QStringLiteral("photo"))),
            pixelsOf(symbolIcon(QStringLiteral("arrow.up"))));
}

}  // namespace
}  // namespace tarvel::views
