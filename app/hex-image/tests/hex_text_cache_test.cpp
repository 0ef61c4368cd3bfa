// The hex grid's kept texts and the editor font: the kept lines are bounded
// and emptied with new colours or a new font; another editor font measures
// both grids again and draws the rows in it; equal metrics leave the grids
// alone. Also the window's copy command through its command chain and the
// toolbar following a running comparison.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QImage>
#include <QScrollBar>
#include <QTest>

#include "app/hex-image/hex_compare_view.h"
#include "app/hex-image/hex_compare_window.h"
#include "app/hex-image/tests/hex_support.h"
#include "app/platform/notifier.h"
#include "app/platform/testing/window_test_support.h"
#include "app/shell/command_router.h"
#include "app/views/editor_metrics.h"

namespace tarvel::heximage {
namespace {

using client::testing::TempDir;
using namespace heximage::testing;
using platform::testing::BeepCounter;

QImage paint(QWidget* w) {
  QImage image(w->size(), QImage::Format_ARGB32);
  w->render(&image);
  return image;
}

void announceEditorSettings() {
  platform::Notifier::shared().post(
      QString::fromLatin1(platform::names::editorTextSettingsDidChange));
}

// The rows of a pair in which every row differs from the one before.
struct Pair {
  TempDir dir;
  std::shared_ptr<HexCompareModel> model;
  explicit Pair(std::size_t rows) {
    const std::string a = randomBytes(16 * rows, 5);
    std::string b = a;
    b[7] = static_cast<char>(b[7] ^ 0x55);
    auto opened = openModel(dir.file("a.bin", a), dir.file("b.bin", b), true);
    if (opened) model = *opened;
  }
};

TEST(HexGridTexts, KeptLinesStayWithinTheirBoundAndGoWithNewColours) {
  Pair pair(3000);
  ASSERT_TRUE(pair.model);
  HexCompareView view(pair.model);
  view.resize(1400, 2400);
  view.show();
  QCoreApplication::processEvents();
  HexGridView* grid = view.grid(api::Side::left);
  ASSERT_GT(grid->pageRowCount(), 100);
  paint(grid);
  // Each drawn row keeps its hex line, its printable line and its offset.
  const qsizetype afterOne = grid->lineCacheSize();
  EXPECT_GE(afterOne, 3 * grid->pageRowCount() - 3);
  // Painting the same rows again lays nothing out anew.
  paint(grid);
  EXPECT_EQ(grid->lineCacheSize(), afterOne);

  // Page through all 3000 rows: over 6000 distinct lines, so the cache is
  // emptied once it passes its bound and never grows past it.
  qsizetype largest = 0;
  bool dropped = false;
  qsizetype previous = grid->lineCacheSize();
  for (std::int64_t top = 0; top < 3000; top += grid->pageRowCount()) {
    view.scrollToTopRow(top);
    paint(grid);
    largest = std::max(largest, grid->lineCacheSize());
    dropped = dropped || grid->lineCacheSize() < previous;
    previous = grid->lineCacheSize();
  }
  EXPECT_TRUE(dropped);
  EXPECT_LE(largest, HexGridView::kLineCacheLimit + 1);

  // New colours: every kept line goes, and the next paint lays them out in
  // the new palette's colours.
  ASSERT_GT(grid->lineCacheSize(), 0);
  QPalette dark = grid->palette();
  dark.setColor(QPalette::Base, QColor(20, 20, 20));
  dark.setColor(QPalette::Text, QColor(250, 250, 250));
  grid->setPalette(dark);
  EXPECT_EQ(grid->lineCacheSize(), 0);
  const QImage image = paint(grid);
  EXPECT_GT(grid->lineCacheSize(), 0);
  // Some pixel of an equal row's hex digits (no row fill) is drawn in the
  // new text colour (light on dark).
  bool light = false;
  const int y0 = static_cast<int>(grid->rowHeight() * 2);
  const int y1 = static_cast<int>(grid->rowHeight() * 3);
  const int x0 = grid->gutterWidth() + 8;
  const int x1 = x0 + static_cast<int>(grid->metrics().charWidth * 47);
  for (int y = y0; y < y1 && !light; ++y) {
    for (int x = x0; x < x1 && !light; ++x) light = qGray(image.pixel(x, y)) > 200;
  }
  EXPECT_TRUE(light);
}

TEST(HexGridTexts, AnotherEditorFontMeasuresBothGridsAndDrawsInIt) {
  const views::EditorMetrics before = views::EditorMetrics::current();
  Pair pair(400);
  ASSERT_TRUE(pair.model);
  HexCompareView view(pair.model);
  view.resize(2400, 600);
  view.show();
  QCoreApplication::processEvents();
  HexGridView* left = view.grid(api::Side::left);
  HexGridView* right = view.grid(api::Side::right);
  paint(left);
  paint(right);
  const qsizetype kept = left->lineCacheSize();
  ASSERT_GT(kept, 0);
  const int gutter = left->gutterWidth();
  const std::int64_t page = left->pageRowCount();

  // The same metrics announced again: nothing is measured or laid out anew.
  announceEditorSettings();
  EXPECT_EQ(left->lineCacheSize(), kept);

  views::EditorMetrics::replaceCurrent(views::EditorMetrics::make(std::nullopt, 24, 4));
  announceEditorSettings();
  const views::EditorMetrics& bigger = views::EditorMetrics::current();
  for (HexGridView* g : {left, right}) {
    EXPECT_EQ(g->metrics(), bigger);
    EXPECT_EQ(g->lineCacheSize(), 0);
    EXPECT_EQ(g->gutterWidth(), static_cast<int>(std::ceil(bigger.charWidth * 8 + 16)));
  }
  EXPECT_GT(left->gutterWidth(), gutter);
  EXPECT_LT(left->pageRowCount(), page);
  // The shared scroll bar pages by the new rows.
  EXPECT_EQ(view.verticalScrollBar()->pageStep(), left->pageRowCount());
  // An equal row's digits reach further right in the bigger font: the last
  // dark ink of row 2 lies beyond where 60 characters of the old font end.
  const QImage image = paint(left);
  const QColor base = left->palette().color(QPalette::Base);
  int lastInk = 0;
  for (int x = left->gutterWidth(); x < image.width(); ++x) {
    for (int y = static_cast<int>(left->rowHeight() * 2);
         y < static_cast<int>(left->rowHeight() * 3); ++y) {
      if (image.pixelColor(x, y) != base && qGray(image.pixel(x, y)) < 160) lastInk = x;
    }
  }
  EXPECT_GT(lastInk, static_cast<int>(left->gutterWidth() + 8 + 60 * before.charWidth));

  views::EditorMetrics::replaceCurrent(before);
  announceEditorSettings();
  EXPECT_EQ(left->metrics(), before);
}

TEST(HexWindowCommands, CopyGoesToTheFocusedGridThroughTheChain) {
  TempDir dir;
  const std::string left = dir.file("l.bin", std::string(16, 'a') + "xyz");
  const std::string right = dir.file("r.bin", std::string(16, 'a') + "q");
  auto model = openModel(left, right, true);
  ASSERT_TRUE(model.has_value());
  HexCompareWindow window(*model);
  window.checksDiskOnActivation = false;
  window.show();
  window.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  HexGridView* r = window.content()->grid(api::Side::right);
  r->setFocus();
  QCoreApplication::processEvents();
  ASSERT_EQ(QApplication::focusWidget(), r);
  const shell::Command copy{QStringLiteral("copy"), 0};
  // No row selected: the item is disabled.
  r->select(std::nullopt, 0, false);
  EXPECT_FALSE(shell::CommandRouter::state(&window, copy).enabled);
  r->select(1, 0, false);
  EXPECT_TRUE(shell::CommandRouter::state(&window, copy).enabled);
  EXPECT_TRUE(shell::CommandRouter::perform(&window, copy));
  EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("71"));
  // The same through the key of the menu item.
  QApplication::clipboard()->clear();
  window.content()->grid(api::Side::left)->setFocus();
  QCoreApplication::processEvents();
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("78 79 7a"));
}

TEST(HexWindowCommands, SwapAndReloadWaitForARunningComparison) {
  TempDir dir;
  const std::string a = randomBytes(1 << 16, 9);
  std::string b = a;
  b[10] = static_cast<char>(b[10] ^ 1);
  Opened o = openCounting(dir.file("a.bin", a), dir.file("b.bin", b), true);
  ASSERT_TRUE(o.model);
  HexCompareWindow window(o.model);
  window.checksDiskOnActivation = false;
  QAction* swap = window.toolbarAction(QStringLiteral("hexSwapSides"));
  QAction* reload = window.toolbarAction(QStringLiteral("hexReload"));
  ASSERT_TRUE(swap && reload);
  EXPECT_TRUE(swap->isEnabled());
  // The run is held in the background while the toolbar is looked at.
  o.session->hold = true;
  window.performCommand({QStringLiteral("reloadDocuments"), 0});
  ASSERT_TRUE(o.model->isComparing());
  EXPECT_FALSE(swap->isEnabled());
  EXPECT_FALSE(reload->isEnabled());
  o.session->hold = false;
  ASSERT_TRUE(spinUntil([&] { return !o.model->isComparing(); }));
  EXPECT_TRUE(swap->isEnabled());
  EXPECT_TRUE(reload->isEnabled());
}

}  // namespace
}  // namespace tarvel::heximage
