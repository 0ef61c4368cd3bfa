// The text window over real files and the real engine, offscreen: its
// layout, scrolling together, difference navigation, the view filters, go
// to line, the overview ruler and the detail pane, selection and copy, the
// header and status lines, and the pixels of rows, spans and syntax.
#include <gtest/gtest.h>

#include <QAccessibleActionInterface>
#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QScrollBar>
#include <QTest>
#include <QWheelEvent>
#include <QWindow>
#include <cmath>
#include <memory>
#include <string>

#include "app/platform/settings.h"
#include "app/platform/testing/shape_recorder.h"
#include "app/platform/testing/window_test_support.h"
#include "app/shell/command_router.h"
#include "app/text/diff_pane_view.h"
#include "app/text/tests/support.h"
#include "app/text/tests/trv_report.h"
#include "app/text/text_compare_model.h"
#include "app/text/text_compare_toolbar.h"
#include "app/text/text_compare_view_controller.h"
#include "app/text/text_compare_window.h"
#include "app/text/text_merge_gutter_view.h"
#include "app/views/binary_notice_view.h"
#include "app/views/detail_pane_view.h"
#include "app/views/go_to_line_sheet.h"
#include "app/views/internal/elided_label.h"
#include "app/views/overview_ruler_view.h"
#include "app/views/theme.h"

namespace tarvel::text {
namespace {

using api::Side;
using models::IndexRange;
using models::TextPosition;
using models::ViewFilter;
using platform::testing::BeepCounter;
using testing::openNow;
using testing::ScriptedSession;
using testing::spinUntil;
using testing::TempDir;

// 400 lines with four difference sections: lines 10-12 changed (rows
// 10-12), line 140 only on the left (row 140), one line only on the right
// after left line 269 (row 270), line 390 changed (row 391).
std::pair<std::string, std::string> fourSections() {
  std::string left;
  std::string right;
  for (int i = 0; i < 400; ++i) {
    const std::string line = "line " + std::to_string(i) + "\n";
    left += line;
    if (i == 140) continue;
    if ((i >= 10 && i <= 12) || i == 390) {
      right += "LINE " + std::to_string(i) + "\n";
    } else {
      right += line;
    }
    // Comes after the line itself was added, so the insertion falls between 269 and 270.
    if (i == 269) right += "extra\n";
  }
  return {left, right};
}

// Owns the files, the model and the shown window of one test. A test starts with open or openPair;
// controller(), pane() and the helpers built on them dereference the window, so they may be used
// only while one is open.
class TextWindowTest : public ::testing::Test {
 protected:
  // A fresh in-memory store for each test keeps a setting that one test writes, such as a hidden
  // ruler, from changing the layout another test expects.
  void SetUp() override {
    platform::installSettingsStore(std::make_unique<models::MemorySettingsStore>());
  }
  void TearDown() override {
    // Runs before the members are destroyed, so the window goes while the model and the temporary
    // files still exist. Tests may already have deleted the window: the QPointer is then null, and
    // deleting null does nothing.
    delete window_.data();
    testing::spinFor(std::chrono::milliseconds(1));
  }

  // Opens the pair in a shown window; `size` as given, else the window's.
  TextCompareWindow& open(const std::string& left, const std::string& right,
                          std::optional<QSize> size = std::nullopt,
                          TextCompareModel::Environment environment = {}) {
    auto opened = openNow(left, right, std::move(environment));
    // An EXPECT, because gtest's ASSERT macros return without a value and so do not compile in a
    // function that returns a reference.
    EXPECT_TRUE(opened.has_value());
    model_ = *opened;
    // Replaces the pointer without deleting an earlier window, so a test that opens a second pair
    // has to delete the first window itself.
    window_ = new TextCompareWindow(model_);
    // Sized before it is shown, so that the first layout and the reveal of the first section
    // already work with the final height.
    if (size) window_->resize(*size);
    window_->show();
    window_->activateWindow();
    // Focus and painting depend on a window that is really on screen, so wait for its first expose
    // before going on.
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window_.data()));
    // A pair with a binary side gives the focus to the notice over the panes.
    QWidget* first = model_->hasBinarySide() ? static_cast<QWidget*>(controller().binaryNotice())
                                             : static_cast<QWidget*>(pane(Side::left));
    // Focus arrives through the event loop after activation. Tests that send commands straight
    // after opening count on the left pane being the focused side, so opening does not return
    // before that holds or the wait has run out.
    EXPECT_TRUE(spinUntil([&] { return first->hasFocus(); }));
    testing::spinFor(std::chrono::milliseconds(1));
    return *window_;
  }
  TextCompareWindow& openPair(std::string_view left, std::string_view right,
                              std::optional<QSize> size = std::nullopt) {
    // Uses fixed names in the test's own directory; expected titles and headers spell out l.txt
    // and r.txt.
    return open(dir_.file("l.txt", left), dir_.file("r.txt", right), size);
  }

  TextCompareViewController& controller() { return *window_->content(); }
  DiffPaneView* pane(Side side) { return controller().pane(side); }
  double lineHeight() { return pane(Side::left)->metrics().lineHeight; }
  // Sends the command by way of the router, starting at the window, as opposed to calling the
  // controller directly. The tag tells apart commands that share a name, such as the segments of
  // setViewFilter.
  bool perform(const char* action, int tag = 0) {
    return shell::CommandRouter::perform(window_.data(),
                                         shell::Command{QString::fromLatin1(action), tag});
  }
  // Asks the router for the enabled and checked state of a command without running it, so a test
  // can look at a disabled command and not set it off.
  shell::CommandState state(const char* action, int tag = 0) {
    return shell::CommandRouter::state(window_.data(),
                                       shell::Command{QString::fromLatin1(action), tag});
  }
  // The viewport point of a column of a line of a pane.
  QPoint pointOf(Side side, std::int64_t line, std::int64_t column) {
    // The location is in document coordinates and knows nothing of the gutter. The result adds the
    // gutter and the text inset, then takes off the scroll offset. One extra pixel in x lands just
    // inside the column rather than on its edge, and half a line in y hits the middle of the row,
    // so rounding cannot tip the point into a neighbour.
    DiffPaneView* p = pane(side);
    const DiffPaneView::Location at = p->location(line, column);
    const QPointF origin = p->scrollOffset();
    return QPoint(
        int(std::lround(p->gutterWidth() + DiffPaneView::textInset + at.x + 1 - origin.x())),
        int(std::lround(at.y + lineHeight() / 2 - origin.y())));
  }

  // Declared first and therefore destroyed last, after the model that was opened from its files.
  TempDir dir_;
  std::shared_ptr<TextCompareModel> model_;
  // Becomes null by itself when the window is deleted, which is what lets tests delete it early
  // and TearDown delete it again.
  QPointer<TextCompareWindow> window_;
};

// Needs no comparison and no shown window: a bare toolbar supplies the actions, and their icons
// are painted straight into a recorder.
TEST(TextCompareToolbar, DisabledSymbolsAreDrawnInOneOpaqueColour) {
  // The arrows go disabled at either end of a comparison and repaint then;
  // a translucent outline of that many spans would be handed to Qt's pool
  // in pieces. Drawn large, so any translucent outline has many spans.
  TextCompareToolbar toolbar;
  // Each pair is a command name and its tag, the key by which the toolbar looks up an action.
  const std::pair<const char*, int> drawn[] = {{"previousDifference", 0}, {"nextDifference", 0},
                                               {"copyToLeft", 0},         {"copyToRight", 0},
                                               {"showRules", 0},          {"reloadDocuments", 0}};
  for (const auto& [command, tag] : drawn) {
    SCOPED_TRACE(command);
    QAction* action = toolbar.item(QString::fromLatin1(command), tag);
    ASSERT_NE(action, nullptr);
    ASSERT_FALSE(action->icon().isNull());
    // Both modes are drawn, since an outline that is opaque when enabled could still turn
    // translucent when disabled.
    for (const QIcon::Mode mode : {QIcon::Normal, QIcon::Disabled}) {
      // Comparing with an empty list, rather than asking whether the result is empty, makes a
      // failure print the shapes that were recorded.
      EXPECT_EQ(platform::testing::shapesForThePool(
                    QSize(200, 200),
                    [&](QPainter& painter) {
                      action->icon().paint(&painter, QRect(0, 0, 200, 200), Qt::AlignCenter, mode);
                    }),
                std::vector<std::string>{})
          << "mode " << mode;
    }
  }
}

TEST_F(TextWindowTest, LaysOutPanesGutterRulerDetailAndStatus) {
  const auto [left, right] = fourSections();
  TextCompareWindow& window = openPair(left, right);
  TextCompareViewController& c = controller();
  // Qt keeps the "[*]" placeholder of the modified mark in the title string that windowTitle()
  // returns, so it is taken out before comparing.
  EXPECT_EQ(window.windowTitle().remove(QStringLiteral("[*]")), QStringLiteral("l.txt ↔ r.txt"));
  EXPECT_EQ(window.size(), QSize(TextCompareWindow::kWidth, TextCompareWindow::kHeight));

  // Positions are mapped into the controller's coordinates, because the widgets compared here have
  // different parents and their own x and y would not be comparable.
  const auto xIn = [&](QWidget* w) { return w->mapTo(&c, QPoint(0, 0)).x(); };
  const auto yIn = [&](QWidget* w) { return w->mapTo(&c, QPoint(0, 0)).y(); };
  // Ruler at the left edge, level with the panes; the gutter between them.
  EXPECT_EQ(xIn(c.rulerSlot()), 0);
  EXPECT_EQ(c.rulerSlot()->width(), 14);
  EXPECT_EQ(xIn(c.splitView()), 14);
  EXPECT_EQ(yIn(c.overviewRuler()), yIn(pane(Side::left)));
  EXPECT_EQ(c.mergeGutter()->width(), 46);
  // Pane, gutter and pane must touch without a gap: the gutter starts where the left pane ends,
  // the right pane starts 46 pixels later, and it ends at the controller's right edge.
  EXPECT_EQ(xIn(c.mergeGutter()), xIn(pane(Side::left)) + pane(Side::left)->width());
  EXPECT_EQ(xIn(pane(Side::right)), xIn(c.mergeGutter()) + 46);
  // One pixel of difference is allowed because an odd width cannot be halved evenly.
  EXPECT_LE(std::abs(pane(Side::left)->width() - pane(Side::right)->width()), 1);
  EXPECT_EQ(xIn(pane(Side::right)) + pane(Side::right)->width(), c.width());
  // Headers above the panes, the detail pane and the status bar below.
  EXPECT_EQ(yIn(pane(Side::left)) - yIn(c.splitView()), 24);
  EXPECT_EQ(c.header(Side::left)->text(), QString::fromStdString(dir_.path("l.txt")) +
                                              QStringLiteral("  ·  UTF-8  ·  LF  ·  400 行"));
  EXPECT_EQ(c.header(Side::right)->text(), QString::fromStdString(dir_.path("r.txt")) +
                                               QStringLiteral("  ·  UTF-8  ·  LF  ·  400 行"));
  EXPECT_DOUBLE_EQ(c.detailHeight(), TextCompareViewController::minimumDetailHeight());
  // The controller keeps the height as a floating-point number while a widget has whole pixels, so
  // the expected height is rounded first.
  EXPECT_EQ(c.detailSlot()->height(), int(std::lround(c.detailHeight())));
  // The status row is 24 pixels high and ends flush with the bottom of the controller.
  EXPECT_EQ(yIn(c.statusLabel()->parentWidget()) + 24, c.height());
  EXPECT_EQ(c.statusLabel()->accessibleName(), c.statusLabel()->text());
}

TEST_F(TextWindowTest, TheStatusSpansItsRowAndANewStatusLaysOutNothingAboveIt) {
  const auto [left, right] = fourSections();
  TextCompareWindow& window = openPair(left, right);
  TextCompareViewController& c = controller();
  QWidget* row = c.statusLabel()->parentWidget();
  // The label leaves 10 pixels free on both sides, hence the 20 taken off the row's width, and
  // fills the row's 24 pixels of height.
  const auto spansTheRow = [&] {
    return c.statusLabel()->geometry() == QRect(10, 0, row->width() - 20, 24);
  };
  EXPECT_TRUE(spansTheRow());
  const int width = row->width();
  window.resize(window.width() + 120, window.height());
  // The row gets its new width when the resize has gone through the layouts, so the test waits for
  // exactly the 120 added pixels before it looks at the label.
  ASSERT_TRUE(spinUntil([&] { return row->width() == width + 120; }));
  EXPECT_TRUE(spansTheRow());

  // Counts the layout requests that reach the watched widgets. Returning false lets the event go
  // on to its receiver, so watching does not change the layout. It is local to the test and
  // destroyed before the window; Qt drops a destroyed object from the filters by itself.
  struct LayoutRequests : QObject {
    int count = 0;
    bool eventFilter(QObject*, QEvent* event) override {
      if (event->type() == QEvent::LayoutRequest) ++count;
      return false;
    }
  } requests;
  // Watches both the controller and the window, as a changed size hint would ask the widgets above
  // the label for a new layout.
  c.installEventFilter(&requests);
  window.installEventFilter(&requests);
  // Requests still queued from opening and resizing are delivered first and then forgotten, so
  // what is counted afterwards comes from the new status.
  QApplication::sendPostedEvents();
  requests.count = 0;
  // Much longer than the status it replaces: its size hint grows.
  c.flashStatus(QStringLiteral("状态").repeated(200), 5);
  // More than one pass, because handling one posted event can post another to a widget further up.
  for (int i = 0; i < 3; ++i) QApplication::sendPostedEvents();
  EXPECT_EQ(requests.count, 0);
  EXPECT_TRUE(spansTheRow());
  // The ellipsis proves that the 400-character text was cut to fit, so the unchanged geometry is
  // not just a text that happened to be short enough.
  auto* label = dynamic_cast<views::internal::ElidedLabel*>(c.statusLabel());
  ASSERT_NE(label, nullptr);
  EXPECT_TRUE(label->shownText().endsWith(QStringLiteral("…")));
}

TEST_F(TextWindowTest, HiddenRulerAndDetailPaneAreRemembered) {
  // Both settings have to be stored before the window opens, because its first layout is what is
  // checked against them.
  platform::settingsStore().setValue("showOverviewRuler", models::JSONValue::boolean(false));
  platform::settingsStore().setValue("showDetailPane", models::JSONValue::boolean(false));
  openPair("a\n", "b\n");
  TextCompareViewController& c = controller();
  EXPECT_EQ(c.splitView()->mapTo(&c, QPoint(0, 0)).x(), 0);
  EXPECT_EQ(c.rulerWidth(), 0);
  EXPECT_EQ(c.detailHeight(), 0);
  // Starts empty, so the comparison with false below also shows that validateCommand filled it in;
  // an empty optional does not equal false.
  std::optional<bool> checked;
  EXPECT_EQ(c.validateCommand({QStringLiteral("toggleOverviewRuler"), 0}, checked),
            shell::Verdict::enabled);
  EXPECT_EQ(checked, false);

  ASSERT_TRUE(perform("toggleOverviewRuler"));
  ASSERT_TRUE(perform("toggleDetailPane"));
  // Lets the pending layout run before positions are read again.
  QApplication::processEvents();
  EXPECT_EQ(c.splitView()->mapTo(&c, QPoint(0, 0)).x(), 14);
  EXPECT_TRUE(c.overviewRuler()->isVisible());
  EXPECT_DOUBLE_EQ(c.detailHeight(), TextCompareViewController::minimumDetailHeight());
  // The toggles write the new choice back to the store, which is what the next window would start
  // from.
  EXPECT_EQ(platform::settingsStore().value("showOverviewRuler"), models::JSONValue::boolean(true));
  EXPECT_EQ(platform::settingsStore().value("showDetailPane"), models::JSONValue::boolean(true));
  EXPECT_EQ(state("toggleDetailPane").checked, true);
}

// The counts of the status line are those of `trv --report` on the pair.
TEST_F(TextWindowTest, StatusCountsEqualTheCommandLineReport) {
  // The report comes from a separate program, so the test is skipped, not failed, where that has
  // not been built.
  const QString trv = testing::trvPath();
  if (trv.isEmpty()) GTEST_SKIP() << "trv is not built here";
  const auto [left, right] = fourSections();
  struct Case {
    const char* name;
    std::string left;
    std::string right;
  };
  // The identical pair takes the branch without counts below. Of the others, the four sections
  // give 4 changed rows (10, 11, 12 and 391), 1 row only on the left and 1 only on the right.
  const Case cases[] = {
      {"four sections", left, right},
      {"identical", "a\nb\n", "a\nb\n"},
      {"everything changed", "one\ntwo\n", "three\nfour\nfive\n"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The running number gives each case files of its own, such as l0.txt and r0.txt for the
    // first.
    const std::string l = dir_.file("l" + std::to_string(n) + ".txt", c.left);
    const std::string r = dir_.file("r" + std::to_string(n) + ".txt", c.right);
    ++n;
    open(l, r);
    const std::optional<testing::TrvReport> report = testing::trvReport(trv, l, r);
    ASSERT_TRUE(report);
    // The counts are strings in a fixed order, as used below: sections, important sections,
    // changed rows, left only, right only, unimportant rows.
    const auto& m = report->counts;
    const std::string status = controller().statusLabel()->text().toStdString();
    // With no sections the status starts with a plain statement and lists no numbers. Here and
    // below rfind with position 0 tests for a prefix, because the caret's place follows in the
    // same text.
    if (m[0] == "0") {
      EXPECT_EQ(status.rfind("内容相同", 0), 0u) << status;
    } else {
      std::string expected = m[0] + " 处差异（重要 " + m[1] + " 处）  ·  变更 " + m[2] +
                             " 行  ·  左独有 " + m[3] + " 行  ·  右独有 " + m[4] + " 行";
      // The unimportant part is in the status only when its count is not zero.
      if (m[5] != "0") expected += "  ·  不重要 " + m[5] + " 行";
      EXPECT_EQ(status.rfind(expected, 0), 0u) << status << "\nexpected: " << expected;
    }
    // open() overwrites the pointer, so the window of this case has to go before the next one is
    // opened.
    delete window_.data();
  }
}

TEST_F(TextWindowTest, FirstShowRevealsTheFirstSectionAndStatusNamesTheCaret) {
  const auto [left, right] = fourSections();
  openPair(left, right);
  EXPECT_EQ(pane(Side::left)->caret, (TextPosition{10, 0}));
  ASSERT_TRUE(controller().lastNavigation());
  // Section ranges leave out their upper end: 10 to 13 stands for rows 10, 11 and 12.
  EXPECT_EQ(controller().lastNavigation()->section, (IndexRange{10, 13}));
  EXPECT_TRUE(controller().statusLabel()->text().endsWith(QStringLiteral("  ·  行 11，列 1")))
      << controller().statusLabel()->text().toStdString();
  // Without differences the top stays.
  delete window_.data();
  openPair("same\n", "same\n");
  EXPECT_EQ(pane(Side::left)->caret, (TextPosition{0, 0}));
  EXPECT_EQ(pane(Side::left)->scrollOffset(), QPointF(0, 0));
  EXPECT_FALSE(controller().lastNavigation());
  EXPECT_TRUE(
      controller().statusLabel()->text().startsWith(QStringLiteral("内容相同  ·  行 1，列 1")));
}

TEST_F(TextWindowTest, NextAndPreviousDifferenceWalkTheSectionsWithoutWrapping) {
  const auto [left, right] = fourSections();
  openPair(left, right);
  // Created after the window is open, and read at the end of the walk to show that no allowed step
  // beeped.
  BeepCounter beeps;
  struct Step {
    const char* action;
    TextPosition caret;  // left pane afterwards
    IndexRange section;
  };
  // Row 270 has no left line: the caret goes to the left line after it,
  // and the next step starts from the section, not from the caret's row.
  const Step steps[] = {
      {"nextDifference", {140, 0}, {140, 141}},     {"nextDifference", {270, 0}, {270, 271}},
      {"nextDifference", {390, 0}, {391, 392}},     {"previousDifference", {270, 0}, {270, 271}},
      {"previousDifference", {140, 0}, {140, 141}}, {"lastDifference", {390, 0}, {391, 392}},
      {"firstDifference", {10, 0}, {10, 13}},
  };
  // The steps depend on one another: each starts where the one before ended, so their order in the
  // table matters.
  for (const Step& step : steps) {
    SCOPED_TRACE(step.action);
    ASSERT_TRUE(perform(step.action));
    EXPECT_EQ(pane(Side::left)->caret, step.caret);
    ASSERT_TRUE(controller().lastNavigation());
    EXPECT_EQ(controller().lastNavigation()->section, step.section);
    // The section's first row lands a quarter of the view below the top.
    const double expectedY = std::max(
        0.0, std::min(lineHeight() * double(step.section.lower) -
                          0.25 * pane(Side::left)->viewport()->height(),
                      pane(Side::left)->documentHeight() - pane(Side::left)->viewport()->height()));
    // The expected offset is held between 0 and the end of the document. With a line height of 16
    // and a view of 400, row 140 gives 140 * 16 - 100 = 2140. Row 391 would give 6156, but 401
    // rows end at 401 * 16 - 400 = 6016, so the view stops there. The pixel of tolerance allows
    // for rounded scroll positions.
    EXPECT_NEAR(pane(Side::left)->scrollOffset().y(), expectedY, 1.0);
    EXPECT_EQ(pane(Side::right)->scrollOffset(), pane(Side::left)->scrollOffset());
  }
  EXPECT_EQ(beeps.beeps, 0);
  // Nothing before the first section: previous is disabled and beeps.
  EXPECT_FALSE(state("previousDifference").enabled);
  // Called on the controller itself, since the command is disabled at this point and the beep of
  // the method is what is tested.
  controller().previousDifference();
  EXPECT_EQ(beeps.beeps, 1);
  perform("lastDifference");
  EXPECT_FALSE(state("nextDifference").enabled);
  controller().nextDifference();
  EXPECT_EQ(beeps.beeps, 2);
  // A refused step leaves the caret where it was.
  EXPECT_EQ(pane(Side::left)->caret, (TextPosition{390, 0}));

  // A caret moved by hand starts from its own row; inside a section past
  // its first row, previous returns to that section's start.
  pane(Side::left)->moveCaret({12, 3}, false);
  ASSERT_TRUE(perform("previousDifference"));
  // Row 12 lies inside the section of rows 10 to 12, so going back stops at its first row and does
  // not look for an earlier section.
  EXPECT_EQ(pane(Side::left)->caret, (TextPosition{10, 0}));
  pane(Side::left)->moveCaret({200, 0}, false);
  ASSERT_TRUE(perform("nextDifference"));
  EXPECT_EQ(pane(Side::left)->caret, (TextPosition{270, 0}));

  // Under the filter showing equal rows only, all four are off and beep.
  controller().applyViewFilter(ViewFilter::same);
  for (const char* action :
       {"nextDifference", "previousDifference", "firstDifference", "lastDifference"}) {
    EXPECT_FALSE(state(action).enabled) << action;
  }
  // Compared as a difference, so the beeps counted earlier in this test do not matter.
  const int before = beeps.beeps;
  controller().nextDifference();
  controller().firstDifference();
  EXPECT_EQ(beeps.beeps, before + 2);
}

TEST_F(TextWindowTest, ASectionWithoutLinesOnTheFocusedSide) {
  const auto [left, right] = fourSections();
  // A small window, so that the sections lie well outside one view and a step has to scroll.
  openPair(left, right, QSize(700, 400));
  BeepCounter beeps;
  pane(Side::right)->setFocus();
  // Navigation works on the focused side, so the focus must have arrived before the right caret
  // means anything.
  ASSERT_TRUE(spinUntil([&] { return controller().focusedSide() == Side::right; }));
  // Row 140 holds only a left line: the right caret goes to the right line
  // after it...
  pane(Side::right)->moveCaret({100, 0}, false);
  ASSERT_EQ(controller().navigationRow(), 100);
  ASSERT_TRUE(perform("nextDifference"));
  EXPECT_EQ(pane(Side::right)->caret, (TextPosition{140, 0}));
  EXPECT_EQ(pane(Side::left)->caret, (TextPosition{10, 0})) << "the other caret stays";
  // ... unless the filter hides it and the line before it: then it stays.
  controller().applyViewFilter(ViewFilter::differences);
  pane(Side::right)->moveCaret({11, 0}, false);
  ASSERT_TRUE(perform("nextDifference"));
  EXPECT_EQ(pane(Side::right)->caret, (TextPosition{11, 0}));
  ASSERT_TRUE(controller().lastNavigation());
  EXPECT_EQ(controller().lastNavigation()->section, (IndexRange{140, 141}));
  // A caret still where the last navigation left it goes on from that
  // section; moved, it starts from its own row. With context rows the line
  // after the section shows.
  controller().applyViewFilter(ViewFilter::context);
  pane(Side::right)->moveCaret({12, 0}, false);
  // The caret was moved from 11 to 12, so this step starts at row 12 and finds row 140 again. Had
  // it stayed on 11, the step would have gone on from the recorded section to row 270.
  ASSERT_TRUE(perform("nextDifference"));
  EXPECT_EQ(pane(Side::right)->caret, (TextPosition{140, 0}));
  EXPECT_EQ(beeps.beeps, 0);

  // Switching sides moves the focus and leaves both carets.
  ASSERT_TRUE(perform("switchToOtherSide"));
  ASSERT_TRUE(spinUntil([&] { return controller().focusedSide() == Side::left; }));
  EXPECT_TRUE(pane(Side::left)->hasFocus());
  EXPECT_EQ(pane(Side::right)->caret, (TextPosition{140, 0}));
}

// A screen reader toggles the segments' buttons; the rows shown follow each
// segment checked, and the segments always show the filter in force.
TEST_F(TextWindowTest, FilterSegmentsToggledByAScreenReaderFilterTheRows) {
  const auto [left, right] = fourSections();
  openPair(left, right, QSize(700, 400));
  TextCompareToolbar* toolbar = window_->toolbar();
  // Taken while the window still shows its initial filter, as the number to come back to once the
  // filter is removed.
  const std::int64_t allRows = controller().viewState().display.count();
  const auto toggle = [&](ViewFilter filter) {
    // An action has no accessible interface of its own that a user could press; the test needs the
    // button that the toolbar made for it.
    QWidget* button =
        toolbar->widgetForAction(toolbar->item(QStringLiteral("setViewFilter"), int(filter)));
    return platform::testing::accessibleAction(button, QAccessibleActionInterface::toggleAction());
  };
  ASSERT_TRUE(toggle(ViewFilter::differences));
  EXPECT_EQ(controller().viewState().filter, ViewFilter::differences);
  // Compared as fewer rather than as an exact number, so the test does not depend on how hidden
  // rows are represented in the display.
  EXPECT_LT(controller().viewState().display.count(), allRows);
  EXPECT_TRUE(
      toolbar->item(QStringLiteral("setViewFilter"), int(ViewFilter::differences))->isChecked());
  EXPECT_FALSE(toolbar->item(QStringLiteral("setViewFilter"), 0)->isChecked());
  // The current segment toggled off stays the filter, checked.
  ASSERT_TRUE(toggle(ViewFilter::differences));
  // Toggling the current segment may clear its check for a moment before it is put back, so the
  // test waits for the settled state and then makes sure the filter did not change.
  ASSERT_TRUE(spinUntil([&] {
    return toolbar->item(QStringLiteral("setViewFilter"), int(ViewFilter::differences))
        ->isChecked();
  }));
  EXPECT_EQ(controller().viewState().filter, ViewFilter::differences);
  ASSERT_TRUE(toggle(ViewFilter::all));
  EXPECT_EQ(controller().viewState().filter, ViewFilter::all);
  EXPECT_EQ(controller().viewState().display.count(), allRows);
  // A filter chosen elsewhere moves the check; choosing it again by the
  // segment keeps them together.
  ASSERT_TRUE(perform("setViewFilter", int(ViewFilter::same)));
  // The filter was changed by a command and not by the segments, so the toolbar is told to read
  // the state again before its check is looked at.
  toolbar->refresh();
  EXPECT_TRUE(toolbar->item(QStringLiteral("setViewFilter"), int(ViewFilter::same))->isChecked());
  // Triggering is the path of a click, which toggles a checkable action; the segment must still
  // end up checked.
  toolbar->item(QStringLiteral("setViewFilter"), int(ViewFilter::same))->trigger();
  EXPECT_EQ(controller().viewState().filter, ViewFilter::same);
  EXPECT_TRUE(toolbar->item(QStringLiteral("setViewFilter"), int(ViewFilter::same))->isChecked());
}

TEST_F(TextWindowTest, AFilterChangeKeepsTheTopRow) {
  const auto [left, right] = fourSections();
  openPair(left, right, QSize(700, 400));
  DiffPaneView* p = pane(Side::left);
  const double lh = lineHeight();
  struct Case {
    const char* name;
    std::int64_t topRow;
    double offset;
    ViewFilter filter;
  };
  const Case cases[] = {
      {"a row the filter shows keeps its offset", 138, 5, ViewFilter::context},
      {"a hidden row: its band goes to the top, no offset", 200, 3, ViewFilter::context},
      {"equal rows only", 50, 2, ViewFilter::same},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case starts from the unfiltered view, where the display index equals the row index, so
    // the offset set next can be computed from the row alone.
    controller().applyViewFilter(ViewFilter::all);
    p->setScrollOffset(QPointF(0, lh * double(c.topRow) + c.offset));
    // Fails if the scroll position was clamped or rounded; the expected value below would then
    // start from a wrong top row.
    ASSERT_EQ(p->scrollOffset().y(), lh * double(c.topRow) + c.offset);
    controller().applyViewFilter(c.filter);
    const models::DisplayMap& display = controller().viewState().display;
    // For a hidden row this is the index of the band standing in for it. Row 138 is close to the
    // section on row 140, stays visible and keeps its 5 pixels; row 200 falls into the band
    // between rows 140 and 270, and its 3 pixels are dropped.
    const std::int64_t d = display.displayIndexForRow(c.topRow);
    // A band has no single row, so the optional is empty and compares unequal to the row.
    const bool shown = display.rowIndexForDisplay(d) == c.topRow;
    // A filtered view can be too short to bring the wanted row to the top, so the expected offset
    // stops at the end of the document, or at 0 if everything fits.
    const double maxY = std::max(0.0, lh * double(display.count()) - p->viewport()->height());
    EXPECT_DOUBLE_EQ(p->scrollOffset().y(),
                     std::min(maxY, lh * double(d) + (shown ? c.offset : 0.0)));
    EXPECT_EQ(pane(Side::right)->scrollOffset(), p->scrollOffset());
    EXPECT_EQ(state("setViewFilter", int(c.filter)).checked, true);
    EXPECT_EQ(state("setViewFilter", 0).checked, false);
  }
  // The same filter again changes nothing; an unknown tag beeps.
  const QPointF before = p->scrollOffset();
  // An unchanged generation shows that the view state was not rebuilt, which the equal offset
  // alone would not prove.
  const std::int64_t generation = controller().viewState().generation;
  ASSERT_TRUE(perform("setViewFilter", int(ViewFilter::same)));
  EXPECT_EQ(controller().viewState().generation, generation);
  EXPECT_EQ(p->scrollOffset(), before);
  BeepCounter beeps;
  // Goes to the controller directly so that the tag reaches the command's own check; the beep and
  // the unchanged filter show that it was refused.
  controller().performCommand({QStringLiteral("setViewFilter"), 7});
  EXPECT_EQ(beeps.beeps, 1);
  EXPECT_EQ(controller().viewState().filter, ViewFilter::same);
}

TEST_F(TextWindowTest, DoubleClickOnACollapsedBandShowsItsRowsWhereItWas) {
  const auto [left, right] = fourSections();
  openPair(left, right, QSize(700, 400));
  controller().applyViewFilter(ViewFilter::context);
  DiffPaneView* p = pane(Side::left);
  const models::DisplayMap& display = controller().viewState().display;
  // The band of the rows between the first two sections.
  const std::int64_t band = display.displayIndexForRow(60);
  // An empty row index confirms that display entry is a band and not a row.
  ASSERT_FALSE(display.rowIndexForDisplay(band));
  // A copy on purpose: display refers to the live view state, which the double click is about to
  // change.
  const IndexRange hidden = display[band].rows;
  const double lh = lineHeight();
  // Puts the band two lines below the top, away from the edges, so that keeping its place can be
  // told from jumping to the top.
  p->setScrollOffset(QPointF(0, lh * double(band) - 2 * lh));
  // Computed from the offset actually reached, which may have been clamped, and not from the one
  // asked for.
  const double bandY = lh * double(band) - p->scrollOffset().y();
  QTest::mouseDClick(p->viewport(), Qt::LeftButton, {},
                     QPoint(p->viewport()->width() / 2, int(bandY + lh / 2)));
  ASSERT_TRUE(spinUntil([&] { return controller().viewState().filter == ViewFilter::all; }));
  // With all rows shown, a row's y is its index times the line height, so the first row that was
  // hidden has to appear where the band was.
  EXPECT_NEAR(lh * double(hidden.lower) - p->scrollOffset().y(), bandY, 1.0);
  // The band lies before row 270, where left line numbers and rows still agree, so the row index
  // serves as the line number.
  EXPECT_EQ(p->caret, (TextPosition{hidden.lower, 0}));
}

TEST_F(TextWindowTest, GoToLineTakesATypedNumberAndShowsAHiddenLine) {
  const auto [left, right] = fourSections();
  openPair(left, right, QSize(700, 400));
  controller().applyViewFilter(ViewFilter::differences);
  ASSERT_TRUE(perform("goToLine"));
  views::GoToLineSheet* sheet = controller().goToLineSheet();
  ASSERT_NE(sheet, nullptr);
  // The dialog is created and shown through the event loop; typing before it is visible would be
  // lost.
  ASSERT_TRUE(spinUntil([&] { return sheet->dialog() && sheet->dialog()->isVisible(); }));
  EXPECT_FALSE(state("goToLine").enabled) << "one sheet at a time";
  // The field starts at the caret's line.
  EXPECT_EQ(sheet->field()->text(), QStringLiteral("11"));
  // Selects the suggested number so that the typed digits replace it and are not added to it.
  sheet->field()->selectAll();
  QTest::keyClicks(sheet->field(), QStringLiteral("300"));
  QTest::keyClick(sheet->field(), Qt::Key_Return);
  // The controller lets go of the sheet once it has finished, and after that the command is
  // enabled again.
  ASSERT_TRUE(spinUntil([&] { return controller().goToLineSheet() == nullptr; }));
  // The pane takes the focus (it shows once the window is active again).
  EXPECT_EQ(window_->focusWidget(), pane(Side::left));
  // The typed number counts from 1, the caret from 0: 300 becomes 299.
  EXPECT_EQ(pane(Side::left)->caret, (TextPosition{299, 0}));
  // The line is equal on both sides and thus hidden under the differences filter, so the jump has
  // to switch to all rows to show it.
  EXPECT_EQ(controller().viewState().filter, ViewFilter::all);
  const QRectF visible = pane(Side::left)->visibleDocumentRect();
  const double y = lineHeight() * 299;
  EXPECT_TRUE(visible.top() <= y && y + lineHeight() <= visible.bottom());
  EXPECT_TRUE(state("goToLine").enabled);
  // Numbers beyond the end go to the last line.
  controller().goTo(5000, Side::right);
  // Too large a number is held at the last line, index 399 of 400; a negative one goes to the
  // first.
  EXPECT_EQ(pane(Side::right)->caret, (TextPosition{399, 0}));
  controller().goTo(-3, Side::right);
  EXPECT_EQ(pane(Side::right)->caret, (TextPosition{0, 0}));
}

TEST_F(TextWindowTest, WheelOnOnePaneScrollsBothAxesOfTheOther) {
  std::string left;
  std::string right;
  for (int i = 0; i < 300; ++i) {
    // Lines of more than 300 characters are wider than a pane in an 800 pixel window, which gives
    // the horizontal axis something to scroll.
    left += std::string(300, char('a' + i % 26)) + " " + std::to_string(i) + "\n";
    right += std::string(300, char('a' + i % 26)) + " " + std::to_string(i * (i % 7 == 0 ? 2 : 1)) +
             "\n";
  }
  openPair(left, right, QSize(800, 500));
  DiffPaneView* r = pane(Side::right);
  // Opening has already scrolled to the first difference; starting from the origin makes any
  // positive offset below the work of the wheel.
  r->setScrollOffset(QPointF(0, 0));
  const auto wheel = [&](QPoint delta) {
    const QPointF at(r->viewport()->width() / 2.0, r->viewport()->height() / 2.0);
    // The pixel delta is left empty and the angle delta carries the movement. 240 is two notches
    // of an ordinary wheel, and negative values move down and to the right.
    QWheelEvent event(at, r->viewport()->mapToGlobal(at), QPoint(), delta, Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(r->viewport(), &event);
  };
  wheel(QPoint(0, -240));
  wheel(QPoint(-240, 0));
  QApplication::processEvents();
  const QPointF offset = r->scrollOffset();
  EXPECT_GT(offset.y(), 0);
  EXPECT_GT(offset.x(), 0);
  EXPECT_EQ(pane(Side::left)->scrollOffset(), offset);
  // The left pane's echo did not move the right one back.
  EXPECT_EQ(r->scrollOffset(), offset);
  // The ruler's frame follows the visible rows.
  const auto [top, height] = controller().overviewRuler()->viewport();
  // The ruler measures in fractions of the display's rows, so the anchor of the scroll offset is
  // divided by their number.
  const double n = double(controller().viewState().display.count());
  EXPECT_NEAR(top, pane(Side::left)->scrollAnchor(offset.y()).anchor / n, 1e-9);
  EXPECT_GT(height, 0);
}

TEST_F(TextWindowTest, ClickOnTheRulerCentresThatPlace) {
  const auto [left, right] = fourSections();
  openPair(left, right, QSize(700, 500));
  views::OverviewRulerView* ruler = controller().overviewRuler();
  DiffPaneView* p = pane(Side::left);
  // Halfway down the ruler, and at x 7 in the middle of its 14 pixels.
  QTest::mouseClick(ruler, Qt::LeftButton, {}, QPoint(7, ruler->height() / 2));
  QApplication::processEvents();
  const double n = double(controller().viewState().display.count());
  const double visible = p->viewport()->height();
  const double expected =
      std::clamp(p->yForScrollAnchor(n * 0.5) - visible / 2, 0.0, p->documentHeight() - visible);
  // One line of tolerance, because a pixel on the ruler covers a stretch of the document and the
  // click cannot be more exact than that.
  EXPECT_NEAR(p->scrollOffset().y(), expected, lineHeight());
  EXPECT_EQ(pane(Side::right)->scrollOffset(), p->scrollOffset());
  // The top pixel would centre a place above the reach of scrolling, so the view is held at offset
  // 0.
  QTest::mouseClick(ruler, Qt::LeftButton, {}, QPoint(7, 0));
  QApplication::processEvents();
  EXPECT_EQ(p->scrollOffset().y(), 0);
}

TEST_F(TextWindowTest, DetailPaneShowsTheCaretRowAndResizesByItsHandle) {
  const auto [left, right] = fourSections();
  openPair(left, right);
  TextCompareViewController& c = controller();
  // Points at the pane's own content, not at a copy, so the checks further down see each update
  // without fetching it again.
  const auto* content = &c.detailPane()->content();
  ASSERT_TRUE(content->has_value());
  ASSERT_TRUE((*content)->left && (*content)->right);
  EXPECT_EQ((*content)->left->text, QStringLiteral("line 10"));
  EXPECT_EQ((*content)->right->text, QStringLiteral("LINE 10"));
  EXPECT_EQ((*content)->kind, models::RowKind::changed);
  // Spans mark the characters that differ, here the letters whose case changed.
  EXPECT_FALSE((*content)->left->spans.empty());
  EXPECT_EQ((*content)->lineCounts, (std::array<std::int64_t, 2>{400, 400}));
  // A one-sided row shows no line for the other side.
  pane(Side::left)->moveCaret({140, 0}, false);
  ASSERT_TRUE((*content)->left);
  EXPECT_FALSE((*content)->right);
  EXPECT_EQ((*content)->kind, models::RowKind::leftOnly);

  // Dragging the handle up enlarges the pane; the height is stored only
  // when the drag ends; a double click resets it.
  views::DetailResizeHandle* handle = c.detailResizeHandle();
  const double minimum = TextCompareViewController::minimumDetailHeight();
  const QPoint start(handle->width() / 2, handle->height() / 2);
  QTest::mousePress(handle, Qt::LeftButton, {}, start);
  // Moving the pointer up by 60 pixels adds 60 to the height, because the handle is on the pane's
  // upper edge.
  QTest::mouseMove(handle, start - QPoint(0, 60));
  QApplication::processEvents();
  EXPECT_NEAR(c.detailHeight(), minimum + 60, 1.0);
  // An empty value shows that dragging by itself does not write to the settings; the release below
  // does.
  EXPECT_FALSE(platform::settingsStore().value("detailPaneHeight"));
  QTest::mouseRelease(handle, Qt::LeftButton, {}, start - QPoint(0, 60));
  ASSERT_TRUE(platform::settingsStore().value("detailPaneHeight"));
  EXPECT_NEAR(*platform::settingsStore().value("detailPaneHeight")->doubleValue(), minimum + 60,
              1.0);
  // Far beyond the window's room: the rest keeps 24 + 160 pixels.
  c.beginDetailResize();
  c.resizeDetail(5000);
  // The 24 pixels are the status row and the 160 are kept for the part above the detail pane, so
  // even a drag of 5000 cannot push the panes out of the window.
  EXPECT_DOUBLE_EQ(c.detailHeight(), c.height() - 24.0 - 160.0);
  c.resizeDetail(-5000);
  // A drag far the other way stops at the minimum height and does not close the pane.
  EXPECT_DOUBLE_EQ(c.detailHeight(), minimum);
  // Leaves the height away from the minimum, so that the double click has something to reset.
  c.resizeDetail(100);
  QTest::mouseDClick(handle, Qt::LeftButton, {}, QPoint(handle->width() / 2, 4));
  EXPECT_DOUBLE_EQ(c.detailHeight(), minimum);
  EXPECT_DOUBLE_EQ(*platform::settingsStore().value("detailPaneHeight")->doubleValue(), minimum);

  // Hidden, it keeps its content; shown again it follows the caret.
  ASSERT_TRUE(perform("toggleDetailPane"));
  EXPECT_EQ(c.detailHeight(), 0);
  EXPECT_FALSE(c.detailPane()->isVisible());
  pane(Side::left)->moveCaret({391, 0}, false);
  EXPECT_EQ((*content)->kind, models::RowKind::leftOnly);
  ASSERT_TRUE(perform("toggleDetailPane"));
  EXPECT_EQ((*content)->kind, models::RowKind::same);
  // A caret on a hidden row empties it.
  c.applyViewFilter(ViewFilter::differences);
  pane(Side::left)->moveCaret({200, 0}, false);
  // The content is checked only if the caret really rests on a hidden row, as moving it under a
  // filter may leave it on a shown one.
  if (!c.viewState().display.isVisible(
          model_->rowMap().rowForLine(pane(Side::left)->caret.line, Side::left))) {
    EXPECT_FALSE((*content)->left);
    EXPECT_FALSE((*content)->right);
  }
}

TEST_F(TextWindowTest, ASelectionIsCopiedWithItsLineEndings) {
  openPair("alpha\r\nbeta\r\ngamma\r\n", "alpha\r\nBETA\r\ngamma\r\n");
  DiffPaneView* p = pane(Side::left);
  QWidget* viewport = p->viewport();
  QTest::mousePress(viewport, Qt::LeftButton, {}, pointOf(Side::left, 0, 0));
  QTest::mouseMove(viewport, pointOf(Side::left, 2, 0));
  QTest::mouseRelease(viewport, Qt::LeftButton, {}, pointOf(Side::left, 2, 0));
  EXPECT_EQ(p->selection().lower, (TextPosition{0, 0}));
  EXPECT_EQ(p->selection().upper, (TextPosition{2, 0}));
  // Emptied first, so text left by an earlier copy cannot make the check pass.
  QApplication::clipboard()->clear();
  ASSERT_TRUE(perform("copy"));
  // The CRLF endings of the file come out unchanged, not turned into bare line feeds.
  EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("alpha\r\nbeta\r\n"));
  EXPECT_TRUE(controller().statusLabel()->text().endsWith(QStringLiteral("行 3，列 1")))
      << controller().statusLabel()->text().toStdString();
}

// A pixel whose colour is within `tolerance` of `colour` somewhere in `rect`.
bool hasColour(const QImage& image, QRect rect, QColor colour, int tolerance = 0) {
  // Callers give the rectangle in widget coordinates, while a grabbed image has device pixels. At
  // a ratio of 2, a rectangle at (10, 4) of size 6 by 2 becomes one at (20, 8) of size 12 by 4.
  const double scale = image.devicePixelRatio();
  const QRect pixels(int(rect.x() * scale), int(rect.y() * scale), int(rect.width() * scale),
                     int(rect.height() * scale));
  // QRect's bottom and right are the last pixels inside, hence the inclusive comparison. The
  // bounds are cut to the image, so a rectangle partly outside is searched where it overlaps, and
  // one wholly outside yields false.
  for (int y = std::max(0, pixels.top()); y <= std::min(image.height() - 1, pixels.bottom()); ++y) {
    for (int x = std::max(0, pixels.left()); x <= std::min(image.width() - 1, pixels.right());
         ++x) {
      const QColor c = image.pixelColor(x, y);
      // Red, green and blue are compared separately, so each may be off by the tolerance; alpha is
      // ignored.
      if (std::abs(c.red() - colour.red()) <= tolerance &&
          std::abs(c.green() - colour.green()) <= tolerance &&
          std::abs(c.blue() - colour.blue()) <= tolerance) {
        return true;
      }
    }
  }
  return false;
}

TEST_F(TextWindowTest, ChangedRowsSpansGutterBandsAndSyntaxArePainted) {
  open(dir_.file("l.cpp", "int main() {\n  return 0;\n}\n"),
       dir_.file("r.cpp", "int main() {\n  return 1;\n}\n"));
  // Syntax is worked out in the background, and until both snapshots are there the text would be
  // painted without its colours.
  ASSERT_TRUE(spinUntil([&] {
    return model_->syntax(Side::left).hasSnapshot() && model_->syntax(Side::right).hasSnapshot();
  }));
  QApplication::processEvents();
  DiffPaneView* p = pane(Side::left);
  const double lh = lineHeight();
  const QImage image = p->viewport()->grab().toImage();
  const int textLeft = int(p->gutterWidth() + DiffPaneView::textInset);
  // Stays right of the line-number gutter and one pixel short of the row's height, so colours of
  // the gutter and of the next row cannot be picked up.
  const QRect row1(textLeft, int(lh), p->viewport()->width() - textLeft - 2, int(lh) - 1);
  const QRect row0(textLeft, 0, p->viewport()->width() - textLeft - 2, int(lh) - 1);
  const QColor changed =
      views::resolve(*views::rowBackground(models::RowKind::changed, true, true), p);
  const QColor span = views::resolve(views::ThemeColor::changedSpanBackground, p);
  const QColor keyword = views::resolve(views::ThemeColor::syntaxKeyword, p);
  const QColor type = views::resolve(views::ThemeColor::syntaxType, p);
  // The changed row is filled, its differing character marked; the equal
  // row above it is not.
  EXPECT_TRUE(hasColour(image, QRect(row1.right() - 20, row1.top() + 2, 10, 4), changed));
  // The span colour can come only from the marked difference between 0 and 1, as the rest of the
  // two lines is the same.
  EXPECT_TRUE(hasColour(image, row1, span));
  EXPECT_FALSE(hasColour(image, row0, changed));
  // "int" is a type, "return" a keyword.
  EXPECT_TRUE(hasColour(image, row0, type, 40));
  // Glyph edges are blended with the background, so thin strokes may not contain the exact colour;
  // fills are compared without tolerance.
  EXPECT_TRUE(hasColour(image, row1, keyword, 40));

  // The gutter joins the changed row across.
  const QImage gutter = controller().mergeGutter()->grab().toImage();
  // The gutter and the pane need not start at the same height, so the pane's top is converted into
  // the gutter's coordinates before rows are looked up in the gutter image.
  const int paneTop = p->mapTo(controller().mergeGutter()->parentWidget(), QPoint(0, 0)).y() -
                      controller().mergeGutter()->y();
  // A small patch near the middle of the 46 pixel gutter, 2 pixels into the second row. The same
  // patch one row higher must not have the colour, which ties the band to the changed row.
  EXPECT_TRUE(hasColour(gutter, QRect(20, paneTop + int(lh) + 2, 6, 2),
                        views::resolve(views::ThemeColor::changedRowBackground, p)));
  EXPECT_FALSE(hasColour(gutter, QRect(20, paneTop + 2, 6, 2),
                         views::resolve(views::ThemeColor::changedRowBackground, p)));
}

TEST_F(TextWindowTest, AFailedDiffIsToldAndTheLastRowsStay) {
  auto session = std::make_shared<ScriptedSession>();
  TextCompareModel::Environment environment;
  // The lambda shares ownership of the session, so the test can go on steering the same object the
  // model uses.
  environment.makeSession = [session] { return session; };
  open(dir_.file("l.txt", "a\nb\nc\n"), dir_.file("r.txt", "a\nB\nc\n"), std::nullopt, environment);
  const QString counts = controller().statusLabel()->text();
  // A copy, to compare with what the model holds after the failure.
  const models::RowMap rows = model_->rowMap();
  ASSERT_FALSE(controller().mergeGutter()->bands().empty());

  // Set only after the window has opened, so the first diff succeeds and leaves rows and counts
  // that can stay.
  session->failingDiffs = 1;
  api::TextRules rules = model_->rules();
  rules.ignoreCase = true;
  // New rules call for a new diff, which is the one that fails.
  model_->setRules(rules);
  ASSERT_TRUE(spinUntil([&] { return model_->diffFailure().has_value(); }));
  QApplication::processEvents();
  const QString failed = controller().statusLabel()->text();
  EXPECT_TRUE(failed.startsWith(QStringLiteral("无法比较当前文本（"))) << failed.toStdString();
  // The old counts must not stand beside the message, as they belong to the rules before the
  // change.
  EXPECT_FALSE(failed.contains(QStringLiteral("处差异")));
  EXPECT_EQ(controller().statusLabel()->accessibleName(), failed);
  // The panes go on showing the rows of the last diff that succeeded.
  EXPECT_EQ(model_->rowMap(), rows);
  EXPECT_TRUE(controller().mergeGutter()->bands().empty()) << "stale rows are not joined";

  // The next diff that succeeds brings the counts back.
  model_->setRules(client::exactTextRules());
  // Waits for rows that match the current rules; the old rows were there throughout and would
  // prove nothing.
  ASSERT_TRUE(spinUntil([&] { return model_->rowMapIsCurrent(); }));
  QApplication::processEvents();
  EXPECT_EQ(controller().statusLabel()->text(), counts);
  EXPECT_FALSE(controller().mergeGutter()->bands().empty());
}

TEST_F(TextWindowTest, FlashedStatusOutlastsRowChangesUntilItExpires) {
  openPair("a\n", "b\n");
  TextCompareViewController& c = controller();
  // Kept for the end of the test, where the flash has to give way to exactly this text.
  const QString normal = c.statusLabel()->text();
  c.flashStatus(QStringLiteral("已重新载入"), 4);
  EXPECT_EQ(c.statusLabel()->text(), QStringLiteral("已重新载入"));
  // Called directly, in place of a real change of rows, to show that refreshing the status does
  // not wipe out a flash that is still running.
  c.rowsChanged();
  EXPECT_EQ(c.statusLabel()->text(), QStringLiteral("已重新载入"));
  EXPECT_EQ(c.statusLabel()->accessibleName(), QStringLiteral("已重新载入"));
  // A flash that ends at once gives the normal status back at its timer.
  c.flashStatus(QStringLiteral("一闪"), 0);
  // Even with a duration of 0 the normal text returns from a timer, so the event loop has to run
  // first.
  ASSERT_TRUE(spinUntil([&] { return c.statusLabel()->text() == normal; }));
}

TEST_F(TextWindowTest, SessionsRecordAndApplyRulesAndSyntax) {
  auto session = std::make_shared<ScriptedSession>();
  TextCompareModel::Environment environment;
  environment.makeSession = [session] { return session; };
  // The pair differs in case alone, so ignoreCase decides whether its one difference is important.
  const std::string l = dir_.file("l.txt", "a\n");
  const std::string r = dir_.file("r.txt", "A\n");
  open(l, r, std::nullopt, environment);
  std::optional<models::SessionDescriptor> descriptor = controller().sessionDescriptor();
  ASSERT_TRUE(descriptor);
  EXPECT_EQ(descriptor->kind, models::ComparisonKind::text);
  EXPECT_EQ(descriptor->left, l);
  EXPECT_EQ(descriptor->right, r);
  ASSERT_TRUE(descriptor->text);
  EXPECT_EQ(descriptor->text->rules(), model_->rules());

  // A refused pattern stays out; the syntax choice is taken all the same.
  models::SessionDescriptor refused = *descriptor;
  // An unclosed group is not a valid regular expression, so this pattern cannot be compiled and is
  // left out of the rules.
  refused.text->unimportantRegexes = {"("};
  refused.syntax = "";
  controller().apply(refused);
  EXPECT_EQ(model_->rules(), client::exactTextRules());
  EXPECT_EQ(model_->syntaxChoice(), std::optional<std::string>(""));
  // The same rules again: no re-diff.
  testing::spinFor(std::chrono::milliseconds(1));
  // Read after the event loop has run, so diffs started by the steps above are already counted.
  const int diffs = session->diffs;
  controller().apply(*descriptor);
  // Gives a diff started by mistake the chance to run and be counted before the numbers are
  // compared.
  testing::spinFor(std::chrono::milliseconds(1));
  EXPECT_EQ(session->diffs, diffs);
  // Other rules re-diff.
  models::SessionDescriptor ignoring = *descriptor;
  ignoring.text->ignoreCase = true;
  controller().apply(ignoring);
  // Both conditions are needed: the higher count shows that another diff was run, and the current
  // row map shows that its result has arrived.
  ASSERT_TRUE(spinUntil([&] { return model_->rowMapIsCurrent() && session->diffs > diffs; }));
  EXPECT_TRUE(model_->rules().ignoreCase);
  // The case-only difference is left, unimportant.
  EXPECT_TRUE(controller().statusLabel()->text().contains(QStringLiteral("（重要 0 处）")))
      << controller().statusLabel()->text().toStdString();

  // A session's other rules come with it when one of its patterns is
  // refused, never the rules the window had.
  models::SessionDescriptor mixed = *descriptor;
  mixed.text->whitespace = "all";
  // One refused pattern beside a good one: "(" is dropped and "x+" has to survive.
  mixed.text->unimportantRegexes = {"(", "x+"};
  controller().apply(mixed);
  // Built from the exact rules, so ignoreCase is off here although the session applied just before
  // had turned it on. The comparison would fail if the new rules were merged into the old ones.
  api::TextRules expected = client::exactTextRules();
  expected.whitespace = api::Whitespace::ignoreAll;
  expected.unimportantRegexes = {"x+"};
  EXPECT_EQ(model_->rules(), expected);
  // A session that stores no rules opens with the exact ones its summary
  // names, not those of the moment.
  models::SessionDescriptor bare = *descriptor;
  bare.text.reset();
  // The whitespace rule and the pattern of the previous session are in force at this moment, so
  // falling back to the exact rules is a visible change.
  controller().apply(bare);
  EXPECT_EQ(model_->rules(), client::exactTextRules());
  // The case difference counts again.
  EXPECT_TRUE(spinUntil([&] {
    return controller().statusLabel()->text().contains(QStringLiteral("（重要 1 处）"));
  })) << controller().statusLabel()->text().toStdString();

  // A blank side has nothing to record.
  delete window_.data();
  // The blank model is handed straight to the window and not kept in model_, which still refers to
  // the earlier pair.
  window_ = new TextCompareWindow(TextCompareModel::blank(client::exactTextRules()));
  // Without files on its sides the window returns an empty descriptor, so there is no session to
  // store.
  EXPECT_FALSE(window_->sessionDescriptor());
  EXPECT_EQ(window_->windowTitle().remove(QStringLiteral("[*]")), QStringLiteral("空白文本对比"));
}

TEST_F(TextWindowTest, ABinarySideDisablesNavigationAndNamesTheBinaryState) {
  // The length is passed because the text starts with a zero byte, at which a plain C string would
  // end. Three control bytes and the 7 characters of " binary" make the 10 bytes that the header
  // shows; "text" and its line feed make 5.
  open(dir_.file("l.bin", std::string("\x00\x01\x02 binary", 10)), dir_.file("r.txt", "text\n"));
  // The bytes are compared in the background, and until that ends the status could not say whether
  // the files differ.
  ASSERT_TRUE(spinUntil(
      [&] { return model_->binaryComparison() != TextCompareModel::BinaryComparison::pending; }));
  // Builds the status afresh, now that the result is known, before its text is compared.
  controller().updateStatus();
  EXPECT_EQ(controller().statusLabel()->text(), QStringLiteral("二进制文件内容不同"));
  EXPECT_TRUE(controller().binaryNotice()->isVisible());
  EXPECT_TRUE(
      controller().header(Side::left)->text().endsWith(QStringLiteral("  ·  二进制  ·  10 字节")))
      << controller().header(Side::left)->text().toStdString();
  EXPECT_TRUE(controller()
                  .header(Side::right)
                  ->text()
                  .endsWith(QStringLiteral("  ·  按二进制比较  ·  5 字节")));
  // These commands work on rows or lines, and with a binary side there are none to go to or
  // filter.
  for (const char* action : {"nextDifference", "previousDifference", "firstDifference",
                             "lastDifference", "setViewFilter", "goToLine", "switchToOtherSide"}) {
    EXPECT_FALSE(state(action).enabled) << action;
  }
  EXPECT_TRUE(state("toggleDetailPane").enabled);
  EXPECT_TRUE(controller().mergeGutter()->bands().empty());
  // Editing is decided for each side by itself: the right file is text and stays editable although
  // the pair is compared as binary.
  EXPECT_FALSE(controller().canEdit(Side::left));
  EXPECT_TRUE(controller().canEdit(Side::right));
}

TEST_F(TextWindowTest, TheEditedMarkPlaceholderOfATitleStaysText) {
  // The file name contains the very characters Qt reads as the placeholder of the modified mark in
  // a title.
  const std::string l = dir_.file("x[*].txt", "a\n");
  const std::string r = dir_.file("r.txt", "b\n");
  open(l, r);
  // Reads the title of the native window, where Qt has already replaced its placeholder.
  // windowTitle() would return the raw string and could not show whether the name survived.
  EXPECT_EQ(window_->windowHandle()->title(), QStringLiteral("x[*].txt ↔ r.txt"));
}

}  // namespace
}  // namespace tarvel::text
