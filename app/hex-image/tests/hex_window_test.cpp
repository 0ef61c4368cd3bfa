// The hex grid, its content view and its window offscreen over the real
// engine: what a paint fetches under a filter, scrolling by rows, hit
// testing, keyboard moves, copying, navigation between differences, the
// status line and the toolbar.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QScreen>
#include <QScrollBar>
#include <QTest>
#include <QToolBar>
#include <filesystem>

#include "app/hex-image/hex_compare_view.h"
#include "app/hex-image/hex_compare_window.h"
#include "app/hex-image/tests/hex_support.h"
#include "app/platform/settings.h"
#include "app/platform/testing/window_test_support.h"
#include "app/shell/app_settings.h"
#include "app/shell/tests/symbol_toolbar_checks.h"
#include "app/views/internal/elided_label.h"
#include "app/views/theme.h"

namespace tarvel::heximage {
namespace {

using client::testing::TempDir;
using namespace heximage::testing;
using platform::testing::BeepCounter;

struct Fixture {
  TempDir dir;
  std::string left;
  std::string right;
  Opened opened;
  std::unique_ptr<HexCompareView> view;
};

// `size` random bytes; the right side has one changed byte at each offset
// of `changes` and eight bytes inserted at `insertAt` when given.
std::unique_ptr<Fixture> makeView(std::size_t size, std::vector<std::size_t> changes,
                                  std::optional<std::size_t> insertAt = std::nullopt,
                                  bool align = true) {
  auto f = std::make_unique<Fixture>();
  const std::string a = randomBytes(size, 11);
  std::string b = a;
  for (std::size_t c : changes) b[c] = static_cast<char>(b[c] ^ 0x33);
  if (insertAt) b.insert(*insertAt, "INSERTED");
  f->left = f->dir.file("left.bin", a);
  f->right = f->dir.file("right.bin", b);
  f->opened = openCounting(f->left, f->right, align);
  if (!f->opened.model) return f;
  f->view = std::make_unique<HexCompareView>(f->opened.model);
  f->view->resize(1400, 600);
  f->view->show();
  QCoreApplication::processEvents();
  return f;
}

QImage paint(QWidget* w) {
  QImage image(w->size(), QImage::Format_ARGB32);
  w->render(&image);
  return image;
}

TEST(HexGrid, APaintUnderTheDifferencesFilterFetchesOnlyTheDrawnRows) {
  // Two changes far apart: one collapsed band of ~60 000 rows between them.
  auto f = makeView(1 << 20, {1000, (1 << 20) - 1000});
  ASSERT_TRUE(f->view);
  f->view->applyViewFilter(models::ViewFilter::context);
  HexGridView* grid = f->view->grid(api::Side::left);
  const models::DisplayMap& display = f->view->state()->view.display;
  ASSERT_LT(display.count(), 40);  // everything fits on one screen
  const std::size_t callsBefore = f->opened.session->lastSnapshot->calls.size();
  f->opened.model->rows({0, 0});  // nothing
  paint(grid);
  const auto& runs = grid->lastFetchedRuns();
  ASSERT_EQ(runs.size(), 2u);  // the band splits them
  std::int64_t fetched = 0;
  for (const auto& run : runs) fetched += run.count();
  std::int64_t drawnRows = 0;
  for (std::int64_t d = 0; d < display.count(); ++d) drawnRows += !display[d].isCollapsed();
  EXPECT_EQ(fetched, drawnRows);
  // The engine was asked for no more than those rows.
  std::int64_t asked = 0;
  const auto& calls = f->opened.session->lastSnapshot->calls;
  for (std::size_t i = callsBefore; i < calls.size(); ++i) asked += calls[i].count();
  EXPECT_LE(asked, drawnRows);
}

TEST(HexGrid, ScrollsByRowsToTheLastRow) {
  auto f = makeView(1 << 20, {5});
  ASSERT_TRUE(f->view);
  QScrollBar* v = f->view->verticalScrollBar();
  HexGridView* grid = f->view->grid(api::Side::left);
  const std::int64_t count = f->view->state()->view.display.count();
  EXPECT_EQ(count, (1 << 20) / 16);
  // The range is in rows: the last row and one empty row below it show.
  EXPECT_EQ(v->maximum(), count + 1 - grid->pageRowCount());
  v->setValue(v->maximum());
  EXPECT_EQ(f->view->state()->topDisplayRow, v->maximum());
  paint(grid);
  ASSERT_FALSE(grid->lastFetchedRuns().empty());
  EXPECT_EQ(grid->lastFetchedRuns().back().upper, count);
  // A wheel notch moves three rows.
  QWheelEvent wheel(QPointF(100, 100), grid->mapToGlobal(QPointF(100, 100)), QPoint(),
                    QPoint(0, 120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(grid, &wheel);
  EXPECT_EQ(v->value(), v->maximum() - 3);
}

TEST(HexGrid, HitTestFindsSlotsInBothAreas) {
  auto f = makeView(4096, {100});
  ASSERT_TRUE(f->view);
  HexGridView* grid = f->view->grid(api::Side::left);
  const double cw = grid->metrics().charWidth;
  const double origin = grid->gutterWidth() + 8;
  const double y = grid->rowHeight() * 2.5;
  struct Case {
    double column;
    std::optional<int> slot;
  };
  for (const Case& c : {Case{0.5, 0}, Case{3.5, 1}, Case{23.5, 7}, Case{24.5, 8}, Case{25.5, 8},
                        Case{47.5, 15}, Case{49.5, std::nullopt}, Case{50.5, std::nullopt},
                        Case{51.5, 0}, Case{66.5, 15}, Case{67.5, std::nullopt}}) {
    const auto hit = grid->hitTest(QPointF(origin + c.column * cw, y));
    EXPECT_EQ(hit.slot, c.slot) << c.column;
    EXPECT_EQ(hit.display, 2);
  }
  EXPECT_EQ(grid->hitTest(QPointF(origin, -1)).display, std::nullopt);
  // Files under 4 GiB get an eight-digit gutter.
  EXPECT_EQ(grid->gutterWidth(), static_cast<int>(std::ceil(8 * cw + 16)));
}

TEST(HexGrid, KeyboardMovesWrapBetweenRowsAndStopAtTheEdges) {
  auto f = makeView(16 * 10, {});
  ASSERT_TRUE(f->view);
  HexGridView* grid = f->view->grid(api::Side::left);
  auto& state = *f->view->state();
  grid->setFocus();
  // Nothing selected: down selects the first row, up the last.
  QTest::keyClick(grid, Qt::Key_Down);
  EXPECT_EQ(state.selectedRow, 0);
  state.selectedRow.reset();
  QTest::keyClick(grid, Qt::Key_Up);
  EXPECT_EQ(state.selectedRow, 9);
  // Right on slot 15 of the last row stays on that row at slot 0.
  grid->select(9, 15, false);
  QTest::keyClick(grid, Qt::Key_Right);
  EXPECT_EQ(state.selectedRow, 9);
  EXPECT_EQ(state.selectedSlot, 0);
  grid->select(3, 15, false);
  QTest::keyClick(grid, Qt::Key_Right);
  EXPECT_EQ(state.selectedRow, 4);
  EXPECT_EQ(state.selectedSlot, 0);
  QTest::keyClick(grid, Qt::Key_Left);
  EXPECT_EQ(state.selectedRow, 3);
  EXPECT_EQ(state.selectedSlot, 15);
  QTest::keyClick(grid, Qt::Key_End);
  EXPECT_EQ(state.selectedRow, 9);
  EXPECT_EQ(state.selectedSlot, 15);
  QTest::keyClick(grid, Qt::Key_Home);
  EXPECT_EQ(state.selectedRow, 0);
  EXPECT_EQ(state.selectedSlot, 0);
  BeepCounter beeps;
  QTest::keyClick(grid, Qt::Key_A);
  EXPECT_EQ(beeps.beeps, 1);
}

// An arrow held with Ctrl, Alt or Meta is the key of a command that could
// not act, and with Shift it would extend a selection the grid does not
// have: each beeps and leaves the selection where it is. A plain arrow
// still moves it.
TEST(HexGrid, ArrowsWithModifiersMoveNothingAndBeep) {
  auto f = makeView(16 * 12, {});
  ASSERT_TRUE(f->view);
  HexGridView* grid = f->view->grid(api::Side::left);
  auto& state = *f->view->state();
  grid->setFocus();
  const struct {
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
  } cases[] = {
      {Qt::Key_Down, Qt::ControlModifier},
      {Qt::Key_Right, Qt::MetaModifier},
      {Qt::Key_Up, Qt::AltModifier},
      {Qt::Key_Left, Qt::ControlModifier},
      {Qt::Key_Down, Qt::ShiftModifier},
      {Qt::Key_Right, Qt::ShiftModifier},
      {Qt::Key_Up, Qt::ShiftModifier},
      {Qt::Key_Left, Qt::ShiftModifier},
      {Qt::Key_Down, Qt::ControlModifier | Qt::ShiftModifier},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(QKeySequence(c.key | c.modifiers).toString().toStdString());
    // Offset 0x70; 0x80 is one row down, 0x71 one slot right.
    grid->select(7, 0, false);
    BeepCounter beeps;
    QTest::keyClick(grid, c.key, c.modifiers);
    EXPECT_EQ(state.selectedRow, 7);
    EXPECT_EQ(state.selectedSlot, 0);
    EXPECT_EQ(beeps.beeps, 1);
  }
  BeepCounter beeps;
  QTest::keyClick(grid, Qt::Key_Down);
  EXPECT_EQ(state.selectedRow, 8);
  QTest::keyClick(grid, Qt::Key_Right);
  EXPECT_EQ(state.selectedSlot, 1);
  EXPECT_EQ(beeps.beeps, 0);
}

TEST(HexGrid, CopyTakesOnlyTheSidesBytesOfTheRow) {
  TempDir dir;
  const std::string left = dir.file("l", std::string(16, 'a') + "xyz");
  const std::string right = dir.file("r", std::string(16, 'a'));
  auto model = openModel(left, right, true);
  ASSERT_TRUE(model.has_value());
  HexCompareView view(*model);
  HexGridView* l = view.grid(api::Side::left);
  HexGridView* r = view.grid(api::Side::right);
  l->select(1, 0, false);
  EXPECT_EQ(l->selectionCopyText(), QStringLiteral("78 79 7a"));
  // The right side has no byte in that row.
  BeepCounter beeps;
  EXPECT_FALSE(r->copySelection());
  EXPECT_EQ(beeps.beeps, 1);
  EXPECT_TRUE(l->copySelection());
  EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("78 79 7a"));
}

// A screen reader finds each side's bytes as a named group; other widgets
// keep the role Qt gives them.
TEST(HexGrid, ScreenReadersSeeEachGridAsANamedGroup) {
  auto f = makeView(256, {3});
  ASSERT_TRUE(f->view);
  const struct {
    api::Side side;
    QString name;
  } cases[] = {{api::Side::left, QStringLiteral("左侧字节")},
               {api::Side::right, QStringLiteral("右侧字节")}};
  for (const auto& c : cases) {
    HexGridView* grid = f->view->grid(c.side);
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(grid);
    ASSERT_NE(iface, nullptr) << c.name.toStdString();
    EXPECT_EQ(iface->role(), QAccessible::Grouping) << c.name.toStdString();
    EXPECT_EQ(iface->text(QAccessible::Name), c.name);
    EXPECT_EQ(iface->object(), grid);
  }
  QAccessibleInterface* view = QAccessible::queryAccessibleInterface(f->view.get());
  ASSERT_NE(view, nullptr);
  EXPECT_NE(view->role(), QAccessible::Grouping);
}

TEST(HexGrid, AChangedByteIsFilledAndEqualBytesAreNot) {
  auto f = makeView(4096, {16 * 3 + 5});
  ASSERT_TRUE(f->view);
  HexGridView* grid = f->view->grid(api::Side::left);
  const QImage image = paint(grid);
  const double cw = grid->metrics().charWidth;
  const double origin = grid->gutterWidth() + 8;
  const int y = static_cast<int>(grid->rowHeight() * 3.5);
  auto pixelAt = [&](int slot) {
    return image.pixelColor(static_cast<int>(origin + cw * (3 * slot) + cw * 0.05), y);
  };
  const QColor changed = views::resolve(views::ThemeColor::changedSpanBackground, grid);
  EXPECT_EQ(pixelAt(5).rgb(), changed.rgb());
  EXPECT_NE(pixelAt(4).rgb(), changed.rgb());
}

TEST(HexView, NavigationFollowsTheSectionsAndSelectsTheFirstDifferingSlot) {
  auto f = makeView(1 << 20, {16 * 100 + 9, 16 * 5000 + 2}, 16 * 30000 + 4);
  ASSERT_TRUE(f->view);
  HexCompareView& v = *f->view;
  const auto& sections = f->opened.model->rowMap().sections();
  ASSERT_EQ(sections.size(), 3u);
  auto& state = *v.state();
  EXPECT_TRUE(v.nextDifference());
  EXPECT_EQ(state.selectedRow, sections[0].lower);
  EXPECT_EQ(state.selectedSlot, 9);
  EXPECT_TRUE(v.nextDifference());
  EXPECT_EQ(state.selectedRow, sections[1].lower);
  EXPECT_EQ(state.selectedSlot, 2);
  EXPECT_TRUE(v.lastDifference());
  EXPECT_EQ(state.selectedRow, sections[2].lower);
  // The section is a quarter of the way down.
  const std::int64_t d = state.view.display.displayIndexForRow(sections[2].lower);
  const auto page = static_cast<double>(v.grid(api::Side::left)->pageRowCount());
  EXPECT_EQ(state.topDisplayRow,
            static_cast<std::int64_t>(std::floor(static_cast<double>(d) - page * 0.25)));
  BeepCounter beeps;
  EXPECT_FALSE(v.nextDifference());
  EXPECT_EQ(beeps.beeps, 1);
  EXPECT_TRUE(v.previousDifference());
  EXPECT_EQ(state.selectedRow, sections[1].lower);
  // Under the filter "same" every move beeps.
  v.applyViewFilter(models::ViewFilter::same);
  EXPECT_FALSE(v.firstDifference());
  EXPECT_FALSE(v.previousDifference());
  EXPECT_EQ(beeps.beeps, 3);
  // The status line counts equal the summary's.
  v.applyViewFilter(models::ViewFilter::all);
  const QString status = v.statusText();
  EXPECT_TRUE(status.startsWith(QStringLiteral("3 处差异  ·  不同字节 2 个  ·  右独有 8 字节")))
      << status.toStdString();
}

TEST(HexView, ByteDescriptions) {
  HexRow row;
  row.leftOffset = 16;
  row.leftMask = 0x3;
  row.count = 2;
  row.left[0] = 0x41;
  row.left[1] = 0x0A;
  EXPECT_EQ(hexByteDescription(row, 0, api::Side::left), QStringLiteral("0x10（16）：41 ‘A’"));
  EXPECT_EQ(hexByteDescription(row, 1, api::Side::left), QStringLiteral("0x11（17）：0a"));
  EXPECT_EQ(hexByteDescription(row, 0, api::Side::right), QStringLiteral("—"));
}

// A header gives the path and the size; the exact count follows only when
// the size does not already say it.
TEST(HexView, HeaderTexts) {
  struct Case {
    const char* path;
    std::uint64_t size;
    QString text;
  };
  const Case cases[] = {
      {"/d/a.bin", 0, QStringLiteral("/d/a.bin  ·  0 字节")},
      {"/d/a.bin", 300, QStringLiteral("/d/a.bin  ·  300 字节")},
      {"/d/a.bin", 999, QStringLiteral("/d/a.bin  ·  999 字节")},
      {"/d/a.bin", 1000, QStringLiteral("/d/a.bin  ·  1 KB（1000 字节）")},
      {"/d/a.bin", 1234567, QStringLiteral("/d/a.bin  ·  1.2 MB（1234567 字节）")},
      {"/dev/null", 0, QStringLiteral("/dev/null  ·  0 字节")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    EXPECT_EQ(hexHeaderText(api::HexSideInfo{c.path, c.size, {}}), c.text);
  }
}

TEST(HexView, IdenticalFilesReadSameAndBlockNavigation) {
  TempDir dir;
  const std::string content = randomBytes(1000, 3);
  auto model = openModel(dir.file("l", content), dir.file("r", content), false);
  ASSERT_TRUE(model.has_value());
  HexCompareView view(*model);
  EXPECT_EQ(view.statusText(), QStringLiteral("内容相同  ·  按偏移比较"));
  BeepCounter beeps;
  EXPECT_FALSE(view.nextDifference());
  EXPECT_FALSE(view.previousDifference());
  EXPECT_FALSE(view.firstDifference());
  EXPECT_FALSE(view.lastDifference());
  EXPECT_EQ(beeps.beeps, 4);
}

TEST(HexView, RevealingABandShowsAllAndSelectsItsFirstRow) {
  auto f = makeView(16 * 100, {16 * 50});
  ASSERT_TRUE(f->view);
  f->view->applyViewFilter(models::ViewFilter::differences);
  const auto& display = f->view->state()->view.display;
  ASSERT_TRUE(display[0].isCollapsed());
  EXPECT_EQ(display[0].rows.count(), 50);  // rows 0 to 49; row 50 differs
  HexGridView* grid = f->view->grid(api::Side::left);
  const QPointF at(grid->gutterWidth() + 20, grid->rowHeight() / 2);
  QMouseEvent press(QEvent::MouseButtonPress, at, grid->mapToGlobal(at), Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(grid, &press);
  EXPECT_EQ(f->view->state()->selectedRow, std::nullopt);  // a single click on a band
  QMouseEvent twice(QEvent::MouseButtonDblClick, at, grid->mapToGlobal(at), Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(grid, &twice);
  EXPECT_EQ(f->view->state()->view.filter, models::ViewFilter::all);
  EXPECT_EQ(f->view->state()->selectedRow, 0);
}

TEST(HexView, TheRulerSettingIsStoredAndRead) {
  auto f = makeView(1000, {1});
  ASSERT_TRUE(f->view);
  ASSERT_TRUE(f->view->isOverviewRulerShown());
  f->view->toggleOverviewRuler();
  EXPECT_FALSE(f->view->isOverviewRulerShown());
  EXPECT_EQ(platform::settingsStore().value(kHexShowOverviewRulerKey)->boolValue(), false);
  HexCompareView second(f->opened.model);
  EXPECT_FALSE(second.isOverviewRulerShown());
  second.toggleOverviewRuler();
  EXPECT_EQ(platform::settingsStore().value(kHexShowOverviewRulerKey)->boolValue(), true);
}

TEST(HexWindow, ToolbarTitleAndCommands) {
  auto f = makeView(4096, {100});
  ASSERT_TRUE(f->opened.model);
  HexCompareWindow window(f->opened.model);
  window.checksDiskOnActivation = false;
  EXPECT_EQ(window.windowTitle(), QStringLiteral("left.bin ↔ right.bin"));
  EXPECT_EQ(window.size(), QSize(1280, 820));
  // Centred on the screen.
  const QPoint centre = QGuiApplication::primaryScreen()->availableGeometry().center();
  EXPECT_LE((QRect(window.pos(), window.size()).center() - centre).manhattanLength(), 2);
  for (const char* id : {"hexPreviousDifference", "hexNextDifference", "hexSwapSides",
                         "hexAlignment", "hexOpenAsText", "hexReload"}) {
    EXPECT_NE(window.toolbarAction(QString::fromUtf8(id)), nullptr) << id;
  }
  std::optional<bool> checked;
  EXPECT_EQ(window.validateCommand({"toggleHexAlignment", 0}, checked), shell::Verdict::enabled);
  EXPECT_EQ(checked, true);
  EXPECT_EQ(window.validateCommand({"openAsImageComparison", 0}, checked),
            shell::Verdict::disabled);  // .bin is not an image
  window.performCommand({"setViewFilter", 1});
  EXPECT_EQ(window.content()->state()->view.filter, models::ViewFilter::differences);
  EXPECT_TRUE(window.toolbarAction(QStringLiteral("hexViewFilter1"))->isChecked());
  EXPECT_EQ(window.sessionDescriptor()->hex->filter, "differences");
  bool textAsked = false;
  window.content()->onOpenAsText = [&] { textAsked = true; };
  window.performCommand({"openAsTextComparison", 0});
  EXPECT_TRUE(textAsked);
}

TEST(HexWindow, TheToolbarShowsSymbolsAndTheFilterAsTitledSegments) {
  auto f = makeView(4096, {100});
  ASSERT_TRUE(f->opened.model);
  HexCompareWindow window(f->opened.model);
  window.checksDiskOnActivation = false;
  window.show();
  const shell::testing::SymbolButton buttons[] = {
      {"hexPreviousDifference", "上一处差异", "arrow.up"},
      {"hexNextDifference", "下一处差异", "arrow.down"},
      {"hexSwapSides", "交换左右", "arrow.left.arrow.right"},
      {"hexAlignment", "对齐插入与删除", "arrow.left.and.right.text.vertical"},
      {"hexOpenAsText", "以文本对比打开", "doc.plaintext"},
      {"hexReload", "重新载入", "arrow.clockwise"},
  };
  const shell::testing::Segment segments[] = {{"hexViewFilter0", "全部"},
                                              {"hexViewFilter1", "差异"},
                                              {"hexViewFilter2", "上下文"},
                                              {"hexViewFilter3", "相同"}};
  shell::testing::expectSymbolToolbar(window, buttons, segments);
}

}  // namespace
}  // namespace tarvel::heximage

namespace tarvel::heximage {
namespace {

TEST(HexView, ByOffsetAfterToggleNavigatesTheNewSections) {
  auto f = makeView(1 << 16, {16 * 10 + 3}, 16 * 2000);
  ASSERT_TRUE(f->view);
  HexCompareView& v = *f->view;
  ASSERT_EQ(f->opened.model->rowMap().sections().size(), 2u);
  bool changed = false;
  auto onChanged = f->opened.model->onResultChanged;
  f->opened.model->onResultChanged = [&] {
    changed = true;
    onChanged();
  };
  v.grid(api::Side::left)->select(5, 0, false);
  v.toggleHexAlignment();
  ASSERT_TRUE(spinUntil([&] { return changed; }));
  // A new result clears the selection; by offset every byte after the
  // insertion differs.
  EXPECT_EQ(v.state()->selectedRow, std::nullopt);
  EXPECT_FALSE(f->opened.model->summary().aligned);
  EXPECT_NE(v.statusText().indexOf(QStringLiteral("按偏移比较")), -1);
  const auto& sections = f->opened.model->rowMap().sections();
  ASSERT_EQ(sections.size(), 2u);
  EXPECT_TRUE(v.lastDifference());
  EXPECT_EQ(v.state()->selectedRow, sections[1].lower);
  EXPECT_EQ(f->opened.model->summary().rightOnlyBytes, 8u);
  EXPECT_GT(f->opened.model->summary().changedBytes, 1000u);
}

QCoro::Task<> checkInto(HexCompareView* view, bool& done) {
  QCoro::Task<> check = view->checkDisk();
  co_await check;
  done = true;
}

TEST(HexWindow, AFileChangedOnDiskIsReadAgainAndAFailureStaysInTheStatusLine) {
  auto f = makeView(4096, {100});
  ASSERT_TRUE(f->view);
  // The view's own automatic refresh may be running the check already: it
  // is let finish.
  const auto check = [&] {
    if (!spinUntil([&] { return !f->view->autoReload().isChecking(); })) return false;
    bool done = false;
    checkInto(f->view.get(), done);
    return spinUntil([&] { return done && !f->view->autoReload().isChecking(); });
  };
  ASSERT_EQ(f->opened.model->rowMap().sections().size(), 1u);
  std::string right = randomBytes(4096, 11);
  right[100] = static_cast<char>(right[100] ^ 0x33);
  right[3000] = static_cast<char>(right[3000] ^ 0x33);
  f->dir.file("right.bin", right);
  ASSERT_TRUE(check());
  EXPECT_EQ(f->opened.model->rowMap().sections().size(), 2u);
  EXPECT_FALSE(f->view->autoReload().status().has_value());

  std::filesystem::remove(f->left);
  ASSERT_TRUE(check());
  EXPECT_TRUE(f->view->statusText().startsWith(QStringLiteral("无法刷新，保留上次结果：")));
  EXPECT_EQ(f->opened.model->rowMap().sections().size(), 2u) << "the last result stays";
  f->dir.file("left.bin", randomBytes(4096, 11));
  ASSERT_TRUE(check());
  EXPECT_FALSE(f->view->statusText().startsWith(QStringLiteral("无法刷新")));
}

}  // namespace
}  // namespace tarvel::heximage

namespace tarvel::heximage {
namespace {

// A manual reload or a swap clears the selection and says so in the status
// line for 4 seconds; an automatic reload keeps the selected row while the
// new comparison still has it.
TEST(HexWindow, ReloadsSwapsAndTheSelection) {
  auto f = makeView(4096, {100});
  ASSERT_TRUE(f->opened.model);
  HexCompareWindow window(f->opened.model);
  window.checksDiskOnActivation = false;
  HexCompareView& v = *window.content();
  auto& state = *v.state();
  bool changed = false;
  auto onChanged = f->opened.model->onResultChanged;
  f->opened.model->onResultChanged = [&] {
    changed = true;
    onChanged();
  };
  auto settle = [&] {
    const bool done = spinUntil([&] { return changed && !f->opened.model->isComparing(); });
    changed = false;
    return done;
  };

  v.grid(api::Side::left)->select(3, 2, false);
  window.performCommand({QStringLiteral("swapSides"), 0});
  EXPECT_EQ(window.windowTitle(), QStringLiteral("right.bin ↔ left.bin"));
  ASSERT_TRUE(settle());
  EXPECT_EQ(state.selectedRow, std::nullopt);

  v.grid(api::Side::left)->select(3, 2, false);
  window.performCommand({QStringLiteral("reloadDocuments"), 0});
  EXPECT_EQ(v.statusLabel()->text(), QStringLiteral("已重新载入"));
  ASSERT_TRUE(settle());
  EXPECT_EQ(state.selectedRow, std::nullopt);
  // The run is over well within 4 seconds; the text stays.
  EXPECT_EQ(v.statusLabel()->text(), QStringLiteral("已重新载入"));

  // Automatic reloads: the row stays while it exists. (The window's own
  // automatic refresh may be running the check already: it is let finish.)
  const auto check = [&] {
    if (!spinUntil([&] { return !v.autoReload().isChecking(); })) return false;
    bool done = false;
    checkInto(&v, done);
    return spinUntil([&] { return done && !v.autoReload().isChecking(); });
  };
  v.grid(api::Side::left)->select(200, 0, false);
  std::string left = randomBytes(4096, 11);
  left[1000] = static_cast<char>(left[1000] ^ 0x11);
  f->dir.file("left.bin", left);  // now the right side after the swap
  ASSERT_TRUE(check());
  EXPECT_EQ(state.selectedRow, 200);
  EXPECT_EQ(f->opened.model->rowMap().sections().size(), 2u);
  // Both files cut to 100 rows.
  f->dir.file("left.bin", left.substr(0, 1600));
  f->dir.file("right.bin", randomBytes(4096, 11).substr(0, 1600));
  ASSERT_TRUE(check());
  EXPECT_LT(f->opened.model->rowMap().rowCount(), 201);
  EXPECT_EQ(state.selectedRow, std::nullopt);
}

}  // namespace
}  // namespace tarvel::heximage

namespace tarvel::heximage {
namespace {

// "以图片对比打开" is offered for the pairs the router itself would open as
// images, and for nothing the engine cannot decode.
TEST(HexWindow, OpenAsImageOnlyForPairsTheEngineDecodes) {
  client::testing::TempDir dir;
  const struct {
    const char* left;
    const char* right;
    bool offered;
  } cases[] = {
      {"a.png", "b.png", true},     {"a.PNG", "b.webp", true},    {"a.heic", "b.heic", false},
      {"a.heif", "b.heif", false},  {"a.exr", "b.exr", false},    {"a.hdr", "b.hdr", false},
      {"a.png", "b.heic", false},   {"a.bin", "b.png", false},
  };
  for (const auto& c : cases) {
    const Opened opened = openCounting(dir.file(c.left, randomBytes(64, 1)),
                                       dir.file(c.right, randomBytes(64, 2)), true);
    ASSERT_TRUE(opened.model) << c.left;
    HexCompareWindow window(opened.model);
    window.checksDiskOnActivation = false;
    std::optional<bool> checked;
    EXPECT_EQ(window.validateCommand({"openAsImageComparison", 0}, checked),
              c.offered ? shell::Verdict::enabled : shell::Verdict::disabled)
        << c.left << " " << c.right;
  }
}

// The first appearance shows the first difference; showing the window again
// (hidden and shown, or brought back from minimised) keeps the place the
// user moved to.
TEST(HexWindow, OnlyTheFirstAppearanceShowsTheFirstDifference) {
  auto f = makeView(64 * 1024, {100, 40000, 60000});
  ASSERT_TRUE(f->opened.model);
  HexCompareWindow window(f->opened.model);
  window.checksDiskOnActivation = false;
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  const HexGridState& state = *window.content()->state();
  ASSERT_TRUE(state.selectedRow);
  ASSERT_EQ(state.selectedRow, f->opened.model->rowMap().sections().front().lower);
  window.performCommand({"lastDifference", 0});
  const auto last = state.selectedRow;
  const std::int64_t lastTop = state.topDisplayRow;
  ASSERT_EQ(last, f->opened.model->rowMap().sections().back().lower);

  window.hide();
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  EXPECT_EQ(state.selectedRow, last);
  EXPECT_EQ(state.topDisplayRow, lastTop);

  window.showMinimized();
  ASSERT_TRUE(spinUntil([&] { return window.isMinimized(); }));
  window.showNormal();
  ASSERT_TRUE(spinUntil([&] { return !window.isMinimized() && window.isVisible(); }));
  QCoreApplication::processEvents();
  EXPECT_EQ(state.selectedRow, last);
  EXPECT_EQ(state.topDisplayRow, lastTop);
}

// At the system's limit of watches the status line says the files are not
// watched, and stops saying so once a watch works.
TEST(HexWindow, TheStatusLineSaysWhenTheFilesCannotBeWatched) {
  platform::testing::WatchLimitReached limit;
  const QString unwatched = QStringLiteral("  ·  无法监视文件的变化，不会自动刷新");
  auto f = makeView(4096, {100});
  ASSERT_TRUE(f->opened.model);
  HexCompareWindow window(f->opened.model);
  window.checksDiskOnActivation = false;
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  const QLabel* status = window.content()->statusLabel();
  EXPECT_TRUE(status->text().endsWith(unwatched)) << status->text().toStdString();
  EXPECT_TRUE(status->text().startsWith(QStringLiteral("1 处差异"))) << status->text().toStdString();
  limit.allowWatches();
  EXPECT_TRUE(spinUntil([&] { return !status->text().contains(unwatched); }));
}

// Two files too large to hold, so read where needed: byte i is 'A' + i % 26,
// and the right file has '#' at offset 100.
struct LargePair {
  LargePair() {
    std::string bytes = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    while (bytes.size() < (33u << 20)) bytes += bytes;
    left = dir.file("left.bin", bytes);
    bytes[100] = '#';
    right = dir.file("right.bin", bytes);
    rightBytes = std::move(bytes);
  }
  TempDir dir;
  std::string left;
  std::string right;
  std::string rightBytes;
};

// A file too large to hold is read where needed; cut short after it was
// compared, the rows past its new end say their bytes could not be read
// (cells, copy, byte description and status line) instead of showing zeros.
TEST(HexWindow, RowsThatCannotBeReadAreShownAsUnreadable) {
  const LargePair pair;
  const std::string& left = pair.left;
  const std::string& bytes = pair.rightBytes;
  auto model = openModel(left, pair.right, false);
  ASSERT_TRUE(model.has_value());
  HexCompareView view(*model);
  view.resize(1400, 600);
  view.show();
  QCoreApplication::processEvents();
  EXPECT_FALSE(view.statusText().contains(QString::fromUtf8(kUnreadableStatus)));

  std::filesystem::resize_file(left, 1000);  // row 62 keeps 8 bytes
  const auto rows = (*model)->rows({60, 64});
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_FALSE(rows.at(61).isUnreadable(api::Side::left));
  EXPECT_EQ(rows.at(61).leftText, bytes.substr(61 * 16, 16));
  for (const std::int64_t r : {62, 63}) {
    const HexRow& row = rows.at(r);
    EXPECT_TRUE(row.isUnreadable(api::Side::left)) << r;
    EXPECT_FALSE(row.isUnreadable(api::Side::right)) << r;
    EXPECT_EQ(row.leftHex.find_first_not_of("? "), std::string::npos) << row.leftHex;
    EXPECT_EQ(row.leftText, std::string(16, '?'));
    EXPECT_EQ(row.rightText, bytes.substr(static_cast<std::size_t>(r) * 16, 16));
    EXPECT_EQ(hexByteDescription(row, 0, api::Side::left),
              QStringLiteral("0x%1（%2）：无法读取").arg(QString::number(r * 16, 16).toUpper()).arg(r * 16));
  }
  ASSERT_TRUE(spinUntil(
      [&] { return view.statusText().contains(QString::fromUtf8(kUnreadableStatus)); }));
  HexGridView* grid = view.grid(api::Side::left);
  grid->select(63, 0, false);
  EXPECT_EQ(grid->selectionCopyText(), std::nullopt);
  EXPECT_NE(view.grid(api::Side::right)->selectionCopyText(), std::nullopt);
}

// Compared again without a reload (here by switching to comparing by
// offset), a file read where needed that was cut short since it was opened
// fails the comparison: an alert names the file and says to reload, and the
// window keeps its last result rather than counting the lost bytes as
// differences. Reloading compares what the file now holds.
TEST(HexWindow, ComparingAFileCutShortSinceItWasOpenedAlertsAndKeepsTheLastResult) {
  // Left alone, the automatic refresh would read the cut file again first.
  shell::AppSettings::setAutoRefresh(false);
  const LargePair pair;
  const std::string& left = pair.left;
  auto model = openModel(left, pair.right, true);
  ASSERT_TRUE(model.has_value());
  HexCompareWindow window(*model);
  window.checksDiskOnActivation = false;
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  HexCompareView& view = *window.content();
  const QString lastResult = QStringLiteral("1 处差异  ·  不同字节 1 个");
  ASSERT_TRUE(view.statusText().startsWith(lastResult)) << view.statusText().toStdString();
  bool changed = false;
  auto onChanged = (*model)->onResultChanged;
  (*model)->onResultChanged = [&] {
    changed = true;
    onChanged();
  };
  const auto settle = [&] {
    const bool done = spinUntil([&] { return changed && !(*model)->isComparing(); });
    changed = false;
    return done;
  };

  std::filesystem::resize_file(left, 1000);
  window.performCommand({QStringLiteral("toggleHexAlignment"), 0});
  ASSERT_TRUE(settle());
  auto* alert = window.findChild<QMessageBox*>();
  ASSERT_NE(alert, nullptr);
  EXPECT_EQ(alert->text(), QStringLiteral("无法比较文件"));
  EXPECT_EQ(alert->informativeText(),
            QStringLiteral("“left.bin”已在磁盘上被其他程序修改。\n请重新载入后再比较。"));
  const api::HexSummary& kept = (*model)->summary();
  EXPECT_TRUE(kept.aligned);
  EXPECT_EQ(kept.changedBytes, 1u);
  EXPECT_EQ(kept.leftOnlyBytes + kept.rightOnlyBytes, 0u);
  EXPECT_TRUE(view.statusText().startsWith(lastResult)) << view.statusText().toStdString();
  ASSERT_NE(alert->button(QMessageBox::Ok), nullptr);
  alert->button(QMessageBox::Ok)->click();

  window.performCommand({QStringLiteral("reloadDocuments"), 0});
  ASSERT_TRUE(settle());
  EXPECT_EQ((*model)->summary().left.size, 1000u);
  EXPECT_FALSE((*model)->summary().aligned);
  EXPECT_EQ((*model)->summary().rightOnlyBytes, pair.rightBytes.size() - 1000);
  shell::AppSettings::setAutoRefresh(true);
}

// The headers give way at their head, so the file name and the size stay;
// the two panes are as wide as each other whatever the paths.
TEST(HexWindow, HeadersKeepNameAndSizeAndThePanesShareTheWidth) {
  client::testing::TempDir dir;
  const std::string deep = "a-folder-with-a-rather-long-name/and-another-one-inside-it/"
                           "and-a-third-so-the-path-is-long";
  std::filesystem::create_directories(dir.path(deep));
  const Opened opened = openCounting(dir.file(deep + "/left.bin", randomBytes(4096, 1)),
                                     dir.file("r.bin", randomBytes(4096, 2)), true);
  ASSERT_TRUE(opened.model);
  HexCompareWindow window(opened.model);
  window.checksDiskOnActivation = false;
  window.resize(900, 600);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  auto* left = dynamic_cast<views::internal::ElidedLabel*>(window.content()->header(api::Side::left));
  ASSERT_NE(left, nullptr);
  const QString shown = left->shownText();
  EXPECT_NE(shown, left->text());
  EXPECT_TRUE(shown.startsWith(QStringLiteral("…"))) << shown.toStdString();
  EXPECT_TRUE(shown.endsWith(QStringLiteral("（4096 字节）"))) << shown.toStdString();
  EXPECT_TRUE(shown.contains(QStringLiteral("left.bin"))) << shown.toStdString();
  const int widths[] = {window.content()->grid(api::Side::left)->width(),
                        window.content()->grid(api::Side::right)->width()};
  EXPECT_LE(std::abs(widths[0] - widths[1]), 1) << widths[0] << " " << widths[1];
}

}  // namespace
}  // namespace tarvel::heximage
