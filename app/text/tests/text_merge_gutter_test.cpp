// The gutter strip's bands over rows the real engine aligned: where they
// lie for a given scroll position and clip, which rows start them, their
// colours on screen, and the geometry that empties the strip.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QDialog>
#include <QImage>
#include <QPointer>
#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "app/engine-client/conveniences.h"
#include "app/engine-client/engine.h"
#include "app/text/text_merge_gutter_view.h"
#include "app/views/internal/look.h"
#include "app/views/theme.h"

namespace tarvel::text {
namespace {

using Band = TextMergeGutterView::Band;
using Fill = Band::Fill;
using models::DisplayMap;
using models::RowHeights;
using models::RowKind;
using models::RowMap;
using models::ViewFilter;

RowMap rowsOf(const std::vector<std::string>& left, const std::vector<std::string>& right,
              const api::TextRules& rules = client::exactTextRules()) {
  api::Result<api::DiffResult> result = client::Engine::diffNow(left, right, rules);
  EXPECT_TRUE(result.has_value());
  return RowMap(*result);
}

// Rows: 0-1 same, 2-3 changed, 4-5 same, 6 left only, 7-8 same, 9 right only.
RowMap sampleRows() {
  return rowsOf({"s0", "s1", "c1 text", "c2 text", "s2", "s3", "gone", "s4", "s5"},
                {"s0", "s1", "C1 text", "C2 text", "s2", "s3", "s4", "s5", "new"});
}

struct Expected {
  std::int64_t row;
  Fill fill;
  double top;
  double height;
};

void expectBands(const std::vector<Band>& bands, const std::vector<Expected>& expected) {
  ASSERT_EQ(bands.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(bands[i].row, expected[i].row);
    EXPECT_EQ(bands[i].fill, expected[i].fill);
    EXPECT_DOUBLE_EQ(bands[i].rect.top(), expected[i].top);
    EXPECT_DOUBLE_EQ(bands[i].rect.height(), expected[i].height);
    // Across the strip but its two edge lines.
    EXPECT_DOUBLE_EQ(bands[i].rect.left(), 1);
    EXPECT_DOUBLE_EQ(bands[i].rect.width(), 44);
  }
}

TEST(TextMergeGutterTest, TheSampleRowsAreAlignedAsTheTestsAssume) {
  const RowMap rows = sampleRows();
  ASSERT_EQ(rows.rowCount(), 10);
  const RowKind kinds[] = {RowKind::same, RowKind::same,     RowKind::changed,  RowKind::changed,
                           RowKind::same, RowKind::same,     RowKind::leftOnly, RowKind::same,
                           RowKind::same, RowKind::rightOnly};
  for (std::int64_t r = 0; r < 10; ++r) EXPECT_EQ(rows.row(r).kind, kinds[r]) << r;
}

TEST(TextMergeGutterTest, BandsFollowScrollPositionClipAndFilter) {
  const RowMap rows = sampleRows();
  const DisplayMap all(rows, ViewFilter::all);
  const DisplayMap differences(rows, ViewFilter::differences);
  struct Case {
    const char* name;
    const DisplayMap* display;
    QRectF clip;
    double scroll;
    std::vector<Expected> bands;
  };
  // Lines 10 high; the clip starts 24 down the strip, below the headers.
  const Case cases[] = {
      {"everything visible",
       &all,
       QRectF(0, 24, 46, 200),
       0,
       {{2, Fill::changed, 44, 20}, {6, Fill::inserted, 84, 10}, {9, Fill::inserted, 114, 10}}},
      {"a run starting above the top: banded from the top edge, named by its first visible row",
       &all,
       QRectF(0, 24, 46, 200),
       35,
       {{3, Fill::changed, 24, 5}, {6, Fill::inserted, 49, 10}, {9, Fill::inserted, 79, 10}}},
      {"a run going on below the bottom: cut at the bottom edge",
       &all,
       QRectF(0, 24, 46, 25),
       0,
       {{2, Fill::changed, 44, 5}}},
      {"collapsed runs end runs and take one line each",
       &differences,
       QRectF(0, 24, 46, 200),
       0,
       {{2, Fill::changed, 34, 20}, {6, Fill::inserted, 64, 10}, {9, Fill::inserted, 84, 10}}},
  };
  TextMergeGutterView gutter;
  gutter.resize(46, 300);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    gutter.updateBands(rows, *c.display, RowHeights::uniform(), c.clip, c.scroll, 10);
    expectBands(gutter.bands(), c.bands);
  }
}

TEST(TextMergeGutterTest, TallerRowsMakeTallerBands) {
  const RowMap rows = sampleRows();
  const DisplayMap all(rows, ViewFilter::all);
  // Row 3 wraps to three visual lines, row 0 to two.
  const RowHeights heights(std::map<std::int64_t, std::int64_t>{{0, 1}, {3, 2}});
  TextMergeGutterView gutter;
  gutter.updateBands(rows, all, heights, QRectF(0, 0, 46, 300), 0, 10);
  expectBands(
      gutter.bands(),
      {{2, Fill::changed, 30, 40}, {6, Fill::inserted, 90, 10}, {9, Fill::inserted, 120, 10}});
}

TEST(TextMergeGutterTest, KindsAndImportanceChooseTheFill) {
  api::TextRules rules = client::exactTextRules();
  rules.ignoreCase = true;
  rules.ignoreBlankLines = true;
  // A case-only change (unimportant), a blank line only on the right
  // (unimportant and one-sided), then a changed row followed by a
  // left-only row in one block (two runs).
  const RowMap rows = rowsOf({"a", "Same", "b", "one", "x1", "x2", "c"},
                             {"a", "SAME", "b", "", "one", "y1", "c"}, rules);
  const DisplayMap all(rows, ViewFilter::all);
  TextMergeGutterView gutter;
  gutter.updateBands(rows, all, RowHeights::uniform(), QRectF(0, 0, 46, 400), 0, 10);
  std::vector<Fill> fills;
  for (const Band& band : gutter.bands()) fills.push_back(band.fill);
  // Whatever the engine's exact alignment, each run's fill follows its
  // first row's kind and importance, and a new kind starts a new band.
  ASSERT_GE(gutter.bands().size(), 4u);
  for (const Band& band : gutter.bands()) {
    const models::Row row = rows.row(band.row);
    const Fill expected = row.kind == RowKind::unimportant ? Fill::textBackground
                          : row.kind == RowKind::changed   ? Fill::changed
                          : row.important                  ? Fill::inserted
                                                           : Fill::filler;
    EXPECT_EQ(band.fill, expected) << band.row;
  }
  EXPECT_NE(std::find(fills.begin(), fills.end(), Fill::textBackground), fills.end());
  EXPECT_NE(std::find(fills.begin(), fills.end(), Fill::filler), fills.end());
  EXPECT_NE(std::find(fills.begin(), fills.end(), Fill::changed), fills.end());
  EXPECT_NE(std::find(fills.begin(), fills.end(), Fill::inserted), fills.end());
  // Adjacent bands never belong to one run.
  for (std::size_t i = 1; i < gutter.bands().size(); ++i) {
    const Band& a = gutter.bands()[i - 1];
    const Band& b = gutter.bands()[i];
    if (a.rect.bottom() == b.rect.top()) {
      const models::Row ra = rows.row(a.row);
      const models::Row rb = rows.row(b.row);
      EXPECT_TRUE(ra.block != rb.block || ra.kind != rb.kind) << a.row << " " << b.row;
    }
  }
}

TEST(TextMergeGutterTest, GeometryThatCannotBeShownEmptiesTheStrip) {
  const RowMap rows = sampleRows();
  const DisplayMap all(rows, ViewFilter::all);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* name;
    QRectF clip;
    double scroll;
    double lineHeight;
  };
  const Case cases[] = {
      {"no clip height", QRectF(0, 0, 46, 0), 0, 10},
      {"no line height", QRectF(0, 0, 46, 100), 0, 0},
      {"scroll not a number", QRectF(0, 0, 46, 100), nan, 10},
      {"infinite scroll", QRectF(0, 0, 46, 100), inf, 10},
      {"scroll beyond any line", QRectF(0, 0, 46, 100), 1e300, 10},
  };
  TextMergeGutterView gutter;
  for (const Case& c : cases) {
    gutter.updateBands(rows, all, RowHeights::uniform(), QRectF(0, 0, 46, 100), 0, 10);
    ASSERT_FALSE(gutter.bands().empty());
    gutter.updateBands(rows, all, RowHeights::uniform(), c.clip, c.scroll, c.lineHeight);
    EXPECT_TRUE(gutter.bands().empty()) << c.name;
  }
  // No rows at all.
  const RowMap none = rowsOf({}, {});
  gutter.updateBands(rows, all, RowHeights::uniform(), QRectF(0, 0, 46, 100), 0, 10);
  gutter.updateBands(none, DisplayMap(none, ViewFilter::all), RowHeights::uniform(),
                     QRectF(0, 0, 46, 100), 0, 10);
  EXPECT_TRUE(gutter.bands().empty());
}

TEST(TextMergeGutterTest, PaintsBandsBackgroundAndEdgeLines) {
  const RowMap rows = sampleRows();
  const DisplayMap all(rows, ViewFilter::all);
  TextMergeGutterView gutter;
  gutter.resize(46, 200);
  gutter.updateBands(rows, all, RowHeights::uniform(), QRectF(0, 24, 46, 176), 0, 10);
  const QImage image = gutter.grab().toImage();
  const double scale = image.devicePixelRatio();
  const auto at = [&](double x, double y) {
    return image.pixelColor(int(x * scale), int(y * scale)).rgb();
  };
  EXPECT_EQ(at(23, 54), views::resolve(views::ThemeColor::changedRowBackground, &gutter).rgb());
  EXPECT_EQ(at(23, 89), views::resolve(views::ThemeColor::insertedRowBackground, &gutter).rgb());
  EXPECT_EQ(at(23, 75), views::resolve(views::ThemeColor::gutterBackground, &gutter).rgb());
  EXPECT_EQ(at(0, 54), views::resolve(views::ThemeColor::gutterSeparator, &gutter).rgb());
  EXPECT_EQ(at(45, 54), views::resolve(views::ThemeColor::gutterSeparator, &gutter).rgb());
  gutter.clear();
  const QImage cleared = gutter.grab().toImage();
  EXPECT_EQ(cleared.pixelColor(int(23 * scale), int(54 * scale)).rgb(),
            views::resolve(views::ThemeColor::gutterBackground, &gutter).rgb());
}

TEST(TextMergeGutterTest, ArrowButtonsSitOnTheirRunsAndLiveByTheirKey) {
  const RowMap rows = sampleRows();
  const DisplayMap all(rows, ViewFilter::all);
  TextMergeGutterView gutter;
  gutter.resize(46, 300);
  std::vector<std::tuple<std::int64_t, api::Side, std::int64_t>> copies;
  gutter.onCopy = [&](std::int64_t row, api::Side target, std::int64_t generation) {
    copies.emplace_back(row, target, generation);
  };
  const auto context = [](std::int64_t generation) {
    // The left side cannot be edited.
    return TextMergeGutterView::ButtonContext{
        generation, [](api::Side side) { return side == api::Side::right; }};
  };
  using Key = TextMergeGutterView::Key;
  // Lines 16 high: the changed run (rows 2-3) is 32 high, the one-sided
  // rows 16.
  gutter.updateBands(rows, all, RowHeights::uniform(), QRectF(0, 0, 46, 300), 0, 16, context(7));
  struct Expected {
    Key key;
    int x;
    int y;
    int height;
    bool enabled;
  };
  const Expected expected[] = {
      {{2, api::Side::left, 7}, 2, 40, 16, false},
      {{2, api::Side::right, 7}, 24, 40, 16, true},
      {{6, api::Side::right, 7}, 13, 96, 16, true},
      {{9, api::Side::left, 7}, 13, 144, 16, false},
  };
  ASSERT_EQ(gutter.buttons().size(), std::size(expected));
  for (const Expected& e : expected) {
    const auto found = gutter.buttons().find(e.key);
    ASSERT_NE(found, gutter.buttons().end()) << e.key.row;
    EXPECT_EQ(found->second->geometry(), QRect(e.x, e.y, 20, e.height)) << e.key.row;
    EXPECT_EQ(found->second->isEnabled(), e.enabled) << e.key.row;
  }
  EXPECT_EQ(gutter.buttons().at(Key{2, api::Side::right, 7})->tint(),
            views::internal::accentColor(gutter.palette()));
  EXPECT_EQ(gutter.buttons().at(Key{6, api::Side::right, 7})->tint(),
            views::resolve(views::ThemeColor::rulerInserted, &gutter));

  // An enabled button reports its key; a disabled one nothing.
  TextMergeGutterView::ArrowButton* toRight = gutter.buttons().at(Key{2, api::Side::right, 7});
  toRight->click();
  gutter.buttons().at(Key{2, api::Side::left, 7})->click();
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(copies[0], std::make_tuple(std::int64_t{2}, api::Side::right, std::int64_t{7}));

  // Scrolling that keeps a run's first visible row keeps its button.
  gutter.updateBands(rows, all, RowHeights::uniform(), QRectF(0, 0, 46, 300), 4, 16, context(7));
  EXPECT_EQ(gutter.buttons().at(Key{2, api::Side::right, 7}), toRight);
  // Scrolling the run's first row out of view names the run by row 3.
  gutter.updateBands(rows, all, RowHeights::uniform(), QRectF(0, 0, 46, 300), 50, 16, context(7));
  EXPECT_FALSE(gutter.buttons().count(Key{2, api::Side::right, 7}));
  ASSERT_TRUE(gutter.buttons().count(Key{3, api::Side::right, 7}));
  // A new display generation gives every button the new generation; one
  // pressed while the rows changed is replaced, and its release does
  // nothing.
  TextMergeGutterView::ArrowButton* old = gutter.buttons().at(Key{3, api::Side::right, 7});
  old->setDown(true);
  gutter.updateBands(rows, all, RowHeights::uniform(), QRectF(0, 0, 46, 300), 50, 16, context(8));
  ASSERT_TRUE(gutter.buttons().count(Key{3, api::Side::right, 8}));
  EXPECT_NE(gutter.buttons().at(Key{3, api::Side::right, 8}), old);
  for (const auto& [key, button] : gutter.buttons()) EXPECT_EQ(key.generation, 8) << key.row;
  old->click();
  EXPECT_EQ(copies.size(), 1u);
  // Runs shown less than 12 high get no buttons, but keep their bands.
  gutter.updateBands(rows, all, RowHeights::uniform(), QRectF(0, 0, 46, 300), 0, 10, context(8));
  EXPECT_TRUE(gutter.buttons().empty());
  EXPECT_EQ(gutter.bands().size(), 3u);
  gutter.updateBands(rows, all, RowHeights::uniform(), QRectF(0, 0, 46, 300), 0, 16, context(8));
  EXPECT_FALSE(gutter.buttons().empty());
  gutter.clear();
  EXPECT_TRUE(gutter.buttons().empty());
}

// A strip shown in a window of its height, over the sample rows.
struct ShownGutter {
  QWidget window;
  RowMap rows = sampleRows();
  DisplayMap all{rows, ViewFilter::all};
  TextMergeGutterView* gutter = nullptr;

  ShownGutter() {
    window.resize(46, 300);
    gutter = new TextMergeGutterView(&window);
    gutter->resize(46, 300);
    window.show();
  }
  void update(double scroll, std::int64_t generation) {
    gutter->updateBands(rows, all, RowHeights::uniform(), QRectF(0, 0, 46, 300), scroll, 16,
                        TextMergeGutterView::ButtonContext{generation, nullptr});
  }
};

TEST(TextMergeGutterTest, ButtonsThatLeaveTheViewComeBackWhileTheRowsStay) {
  ShownGutter shown;
  TextMergeGutterView* gutter = shown.gutter;
  int copies = 0;
  gutter->onCopy = [&](std::int64_t, api::Side, std::int64_t) { ++copies; };
  using Key = TextMergeGutterView::Key;
  const auto update = [&](double scroll, std::int64_t generation) {
    shown.update(scroll, generation);
  };
  update(0, 7);
  const Key first{2, api::Side::right, 7};
  ASSERT_TRUE(gutter->buttons().count(first));
  QPointer<TextMergeGutterView::ArrowButton> kept = gutter->buttons().at(first);
  // Scrolled so that the run is named by its next row: the button is put
  // away, not shown and deaf to clicks.
  update(50, 7);
  ASSERT_FALSE(gutter->buttons().count(first));
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  ASSERT_TRUE(kept);
  EXPECT_FALSE(kept->isVisible());
  kept->click();
  EXPECT_EQ(copies, 0);
  // Back: the same button, shown and answering again.
  update(0, 7);
  ASSERT_TRUE(gutter->buttons().count(first));
  EXPECT_EQ(gutter->buttons().at(first), kept.data());
  EXPECT_TRUE(kept->isVisible());
  kept->click();
  EXPECT_EQ(copies, 1);
  // New rows: a put-away button serves a run under the new key; the old
  // key answers nothing.
  update(50, 7);
  update(0, 8);
  ASSERT_TRUE(gutter->buttons().count(Key{2, api::Side::right, 8}));
  for (const auto& [key, button] : gutter->buttons()) EXPECT_EQ(key.generation, 8) << key.row;
  for (auto* button : gutter->findChildren<TextMergeGutterView::ArrowButton*>()) {
    if (!button->isVisible()) button->click();
  }
  EXPECT_EQ(copies, 1);
  // Each shown button names the side its key copies onto.
  for (const auto& [key, button] : gutter->buttons()) {
    EXPECT_EQ(button->key(), key);
    EXPECT_EQ(button->accessibleName(), key.target == api::Side::right
                                            ? QStringLiteral("复制此差异块到右侧")
                                            : QStringLiteral("复制此差异块到左侧"));
  }
}

// What a screen reader sees of the strip: the buttons it lists as its
// children, each with whether it offers a press.
std::vector<std::pair<QObject*, bool>> listedArrows(TextMergeGutterView* gutter) {
  std::vector<std::pair<QObject*, bool>> listed;
  QAccessibleInterface* strip = QAccessible::queryAccessibleInterface(gutter);
  for (int i = 0; strip && i < strip->childCount(); ++i) {
    QAccessibleInterface* child = strip->child(i);
    if (!child) continue;
    EXPECT_EQ(strip->indexOfChild(child), i);
    QAccessibleActionInterface* actions = child->actionInterface();
    listed.emplace_back(child->object(), actions && actions->actionNames().contains(
                                                        QAccessibleActionInterface::pressAction()));
  }
  return listed;
}

TEST(TextMergeGutterTest, EveryArrowAScreenReaderFindsCopiesWhenPressed) {
  // Whatever the strip went through (scrolled, cleared and rebuilt, cleared
  // and put away), the buttons listed in its accessibility tree are exactly
  // those shown, and pressing one copies its run then and there; a sheet
  // on the window holds every press, as it holds clicks.
  ShownGutter strip;
  TextMergeGutterView* gutter = strip.gutter;
  std::vector<TextMergeGutterView::Key> copied;
  gutter->onCopy = [&](std::int64_t row, api::Side target, std::int64_t generation) {
    copied.push_back({row, target, generation});
  };
  struct Step {
    const char* what;
    std::function<void()> make;
  };
  const Step steps[] = {
      {"first rows", [&] { strip.update(0, 7); }},
      {"scrolled: the first run's buttons put away", [&] { strip.update(50, 7); }},
      {"scrolled back", [&] { strip.update(0, 7); }},
      {"cleared, in the same event", [&] { gutter->clear(); }},
      {"new rows", [&] { strip.update(0, 8); }},
      {"cleared and put away",
       [&] {
         gutter->clear();
         QApplication::processEvents();
       }},
      {"new rows again, scrolled", [&] { strip.update(50, 9); }},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.make();
    std::vector<QObject*> shown;
    for (const auto& [key, button] : gutter->buttons()) shown.push_back(button);
    std::vector<QObject*> listed;
    for (const auto& [object, pressable] : listedArrows(gutter)) {
      listed.push_back(object);
      EXPECT_TRUE(pressable);
    }
    EXPECT_EQ(listed, shown);
    for (const auto& [key, button] : gutter->buttons()) {
      copied.clear();
      QAccessibleInterface* arrow = QAccessible::queryAccessibleInterface(button);
      ASSERT_TRUE(arrow && arrow->actionInterface());
      EXPECT_EQ(arrow->text(QAccessible::Name), button->accessibleName());
      arrow->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
      // At once, not after a pause with the button held down.
      EXPECT_EQ(copied, std::vector<TextMergeGutterView::Key>{key}) << key.row;
      EXPECT_FALSE(button->isDown());
    }
  }

  // A sheet on the window: nothing offers a press, and a press copies
  // nothing.
  strip.update(0, 10);
  QDialog sheet(&strip.window);
  sheet.setWindowModality(Qt::WindowModal);
  sheet.show();
  copied.clear();
  ASSERT_FALSE(gutter->buttons().empty());
  for (const auto& [object, pressable] : listedArrows(gutter)) EXPECT_FALSE(pressable);
  for (const auto& [key, button] : gutter->buttons()) {
    QAccessible::queryAccessibleInterface(button)->actionInterface()->doAction(
        QAccessibleActionInterface::pressAction());
  }
  EXPECT_TRUE(copied.empty());
  sheet.hide();
  for (const auto& [object, pressable] : listedArrows(gutter)) EXPECT_TRUE(pressable);
}

TEST(TextMergeGutterTest, RowsRebuiltAfterAClearKeepTheShownButtonsShown) {
  // A key typed: the strip is cleared while the rows are rebuilt and
  // updated again in the same event. Hiding and showing a button waits on
  // the X server each time, so the buttons stay shown throughout.
  ShownGutter strip;
  TextMergeGutterView* gutter = strip.gutter;
  std::vector<std::int64_t> copied;
  gutter->onCopy = [&](std::int64_t row, api::Side, std::int64_t) { copied.push_back(row); };
  using Button = TextMergeGutterView::ArrowButton;
  const auto update = [&](std::int64_t generation) { strip.update(0, generation); };
  // Counts the shows and hides of every button.
  struct Visibility : QObject {
    int changes = 0;
    bool eventFilter(QObject*, QEvent* event) override {
      if (event->type() == QEvent::Show || event->type() == QEvent::Hide) ++changes;
      return false;
    }
  } visibility;
  update(7);
  std::map<std::pair<std::int64_t, api::Side>, QPointer<Button>> before;
  for (const auto& [key, button] : gutter->buttons()) {
    before.emplace(std::pair{key.row, key.target}, button);
    button->installEventFilter(&visibility);
  }
  ASSERT_EQ(before.size(), 4u);
  const QImage shown = gutter->grab().toImage();

  gutter->clear();
  EXPECT_TRUE(gutter->buttons().empty());
  // Cleared, the buttons are blank and deaf until they are put away.
  EXPECT_EQ(gutter->grab().toImage(), [&] {
    TextMergeGutterView empty;
    empty.resize(46, 300);
    return empty.grab().toImage();
  }());
  before.at({6, api::Side::right})->click();
  EXPECT_TRUE(copied.empty());
  update(8);
  ASSERT_EQ(gutter->buttons().size(), 4u);
  for (const auto& [key, button] : gutter->buttons()) {
    EXPECT_EQ(key.generation, 8);
    EXPECT_EQ(button->key(), key);
    EXPECT_EQ(button, before.at({key.row, key.target}).data()) << key.row;
    EXPECT_TRUE(button->isVisible()) << key.row;
  }
  EXPECT_EQ(visibility.changes, 0);
  EXPECT_EQ(gutter->grab().toImage(), shown);
  before.at({6, api::Side::right})->click();
  EXPECT_EQ(copied, std::vector<std::int64_t>{6});

  // Cleared with no update in the event: put away once the event is over.
  gutter->clear();
  QApplication::processEvents();
  EXPECT_TRUE(std::ranges::none_of(before, [](const auto& entry) {
    return entry.second && entry.second->isVisible();
  }));
  for (const auto& [place, button] : before) {
    ASSERT_TRUE(button);
    EXPECT_FALSE(button->retired());
    button->click();
  }
  EXPECT_EQ(copied.size(), 1u);
  // The next rows take them again.
  update(9);
  for (const auto& [key, button] : gutter->buttons()) {
    EXPECT_EQ(button, before.at({key.row, key.target}).data()) << key.row;
  }
  EXPECT_EQ(gutter->grab().toImage(), shown);
}

TEST(TextMergeGutterTest, PutAwayButtonsNearestTheViewAreKeptFirst) {
  // 400 one-row runs, each between two equal lines: 3 rows, 48 pixels, per
  // run, and a page of 300 pixels shows 6 or 7 runs.
  std::vector<std::string> left;
  std::vector<std::string> right;
  for (int i = 0; i < 400; ++i) {
    left.push_back("same " + std::to_string(i));
    right.push_back("same " + std::to_string(i));
    left.push_back("left " + std::to_string(i));
    right.push_back("right " + std::to_string(i));
    left.push_back("same " + std::to_string(i) + " after");
    right.push_back("same " + std::to_string(i) + " after");
  }
  const RowMap rows = rowsOf(left, right);
  ASSERT_EQ(rows.rowCount(), 1200);
  const DisplayMap all(rows, ViewFilter::all);
  QWidget window;
  window.resize(46, 300);
  auto* gutter = new TextMergeGutterView(&window);
  gutter->resize(46, 300);
  window.show();
  const auto update = [&](double scroll) {
    gutter->updateBands(rows, all, RowHeights::uniform(), QRectF(0, 0, 46, 300), scroll, 16,
                        TextMergeGutterView::ButtonContext{1, nullptr});
  };
  const auto shown = [&] {
    std::map<TextMergeGutterView::Key, QPointer<TextMergeGutterView::ArrowButton>> out;
    for (const auto& [key, button] : gutter->buttons()) out.emplace(key, button);
    return out;
  };
  update(0);
  ASSERT_FALSE(shown().empty());
  // Page by page to the end, then one page back.
  const double pages = 1200.0 * 16 / 300;
  for (int page = 1; page <= int(pages); ++page) {
    update(page * 300.0);
    if (page == int(pages) - 1) {
      const auto before = shown();
      update((page + 1) * 300.0);
      update(page * 300.0);
      // The page just left comes back with the very same buttons.
      EXPECT_EQ(shown(), before);
      break;
    }
  }
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  // Never more put away than a screenful allows.
  EXPECT_LE(gutter->findChildren<TextMergeGutterView::ArrowButton*>().size(),
            gutter->buttons().size() + 128);
}

}  // namespace
}  // namespace tarvel::text
