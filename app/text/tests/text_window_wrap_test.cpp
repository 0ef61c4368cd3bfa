// Word wrap in the text window over real files, offscreen: the toggle and
// its stored default, rows as tall as the taller side, the width that
// decides the columns, edits and input-method composition, the view filter,
// a binary side, the painted rows, and a large pair whose background
// measurement is edited while it runs.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QImage>
#include <QInputMethodEvent>
#include <QScrollBar>
#include <QTest>
#include <condition_variable>
#include <future>
#include <mutex>

#include "app/models/text/row_heights.h"
#include "app/models/text/tests/unbroken_line.h"
#include "app/models/text/view_state.h"
#include "app/models/text/wrap_counts.h"
#include "app/models/text/wrapped_line.h"
#include "app/shell/app_settings.h"
#include "app/text/tests/window_support.h"
#include "app/text/text_compare_wrap.h"
#include "app/views/editor_metrics.h"
#include "app/views/line_layout.h"
#include "app/views/theme.h"
#include "engine-interface/api/functions.h"

namespace tarvel::models {
// Failures read as (line: count) pairs.
void PrintTo(const WrapCounts& counts, std::ostream* os) {
  for (std::size_t i = 0; i < counts.lines().size(); ++i) {
    *os << "(" << counts.lines()[i] << ": " << counts.counts()[i] << ") ";
  }
}
}  // namespace tarvel::models

namespace tarvel::text {
namespace {

using api::Side;
using testing::spinFor;
using testing::spinUntil;

// Words, so the lines break between them.
std::string words(int count, const char* word = "word") {
  std::string text;
  for (int i = 0; i < count; ++i) text += std::string(word) + " ";
  return text;
}

// Holds background work on its worker thread while closed.
class Gate {
 public:
  void wait() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return open_; });
  }
  void set(bool open) {
    {
      std::lock_guard lock(mutex_);
      open_ = open;
    }
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;  // guards open_
  std::condition_variable changed_;
  bool open_ = true;
};

class TextWindowWrapTest : public testing::EditingWindowTest {
 protected:
  TextWrapController& wrap() { return controller().wrap(); }
  models::ViewState& viewState() { return controller().viewState(); }
  std::int64_t columns() { return *wrap().columnsForWidth(); }
  int tabWidth() { return views::EditorMetrics::current().tabWidth; }
  // Visual lines of a line of a side as the engine breaks it now.
  std::int64_t visualLines(Side side) = delete;
  std::int64_t visualLines(const std::string& text) {
    return std::int64_t(
               api::wrapTextBreaks(text, std::uint32_t(columns()), std::uint32_t(tabWidth()))
                   .size()) +
           1;
  }
  // Counts of a side measured afresh from its text now.
  models::WrapCounts freshCounts(Side side) {
    const models::TextLines lines = buffer(side).lines();
    return models::WrapCounts(
        *models::measureWrapCounts(lines, 0, lines.count(), columns(), tabWidth()));
  }
  bool rowsCurrent() {
    return spinUntil([&] { return model_->rowMapIsCurrent() && !model_->diffRunning(); });
  }
  // The breaks a pane should show for a line of a side: a fresh measurement
  // of its text now.
  std::vector<std::int64_t> freshBreaks(Side side, std::int64_t line) {
    std::vector<std::int64_t> out{0};
    for (const std::uint32_t b :
         api::wrapTextBreaks(buffer(side).line(line), std::uint32_t(*viewState().wrapColumns),
                             std::uint32_t(tabWidth()))) {
      out.push_back(b);
    }
    return out;
  }
  // The rows of a long line of a side as the window keeps them.
  const models::WrappedLine& kept(Side side, std::int64_t line) {
    return *wrap().wrappedLines(side).at(line);
  }
  // Whether the exact rows of a line are where a fresh measurement puts
  // them, and reach a page and more past the caret when it is on the line.
  ::testing::AssertionResult shownRowsExact(Side side, std::int64_t line) {
    const std::vector<std::int64_t> shown = pane(side)->wrapBreaks(line);
    const std::vector<std::int64_t> fresh = freshBreaks(side, line);
    const auto exact = static_cast<std::size_t>(kept(side, line).exactRows());
    if (exact > fresh.size() || exact > shown.size() ||
        !std::equal(shown.begin(), shown.begin() + static_cast<std::ptrdiff_t>(exact),
                    fresh.begin())) {
      return ::testing::AssertionFailure() << "the exact rows differ from a fresh measurement";
    }
    const DiffPaneView* p = pane(side);
    if (p->caret.line != line) return ::testing::AssertionSuccess();
    const std::int64_t caretRow = DiffPaneView::segmentIndex(p->caret.column, fresh);
    const std::int64_t needed =
        std::min<std::int64_t>(caretRow + 2 * p->pageLines(), std::int64_t(fresh.size()));
    if (std::int64_t(exact) < needed) {
      return ::testing::AssertionFailure()
             << exact << " rows exact, " << needed << " shown or a page from the caret";
    }
    return ::testing::AssertionSuccess();
  }
  // `line` between two short ones on both sides, wrapped: a window after
  // the first starts wrapped, as the first left the default.
  ::testing::AssertionResult openWrapped(const std::string& line,
                                         TextCompareModel::Environment environment = {}) {
    const std::string text = "[\n" + line + "\n]\n";
    openPair(text, text, std::move(environment));
    if (!wrap().wordWrap() && !perform("toggleWordWrap")) {
      return ::testing::AssertionFailure() << "word wrap did not turn on";
    }
    if (!wrapLanded()) return ::testing::AssertionFailure() << "the wrap did not land";
    return ::testing::AssertionSuccess();
  }
  // An environment whose every re-diff waits for `clock` (as a large
  // pair's waits for the keys to pause).
  static TextCompareModel::Environment waitingDiff(std::shared_ptr<testing::ManualClock> clock) {
    TextCompareModel::Environment environment;
    environment.clock = std::move(clock);
    environment.schedule.byteLimit = 1;
    return environment;
  }
  // Whether the caret of a side's pane lies inside its view.
  ::testing::AssertionResult caretInView(Side side) {
    DiffPaneView* p = pane(side);
    const QRectF caret = p->caretRect().translated(-p->scrollOffset());
    const double width = p->viewport()->width();
    const double height = p->viewport()->height();
    if (caret.left() >= p->gutterWidth() && caret.left() <= width && caret.top() >= 0 &&
        caret.bottom() <= height) {
      return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "the caret at " << caret.left() << ", " << caret.top()
                                         << " in a view of " << width << " × " << height;
  }
  // Every line's rest walked and put in.
  bool restLanded() {
    return spinUntil([&] { return !wrap().restPending() && !wrap().restTaskRunning(); },
                     std::chrono::seconds(60));
  }
  // Whether a pane shows the scroll bars its content needs: the scroll area
  // shows or hides them in an event after the one that changed the
  // content's size, and only then has the pane its width.
  bool scrollBarsLaidOut(Side side) {
    DiffPaneView* p = pane(side);
    for (const QScrollBar* bar : {p->verticalScrollBar(), p->horizontalScrollBar()}) {
      if (bar->isVisible() != (bar->maximum() > bar->minimum())) return false;
    }
    return true;
  }
  // Wrapped at the width the pane has now (a scroll bar that came with the
  // wrapped rows narrows it, and a large pair is measured again for that).
  bool wrapLanded() {
    return spinUntil(
        [&] {
          return !wrap().wrapTaskRunning() && scrollBarsLaidOut(Side::left) &&
                 viewState().wrapColumns == wrap().columnsForWidth();
        },
        std::chrono::seconds(60));
  }
};

TEST_F(TextWindowWrapTest, RowsTakeTheTallerSideAndTheToggleIsRemembered) {
  const std::string shortLong = words(30);
  const std::string longer = words(70);
  openPair("first\n" + shortLong + "\nend\n", "first\n" + longer + "\nend\n");
  EXPECT_FALSE(viewState().wrapColumns);
  EXPECT_FALSE(state("toggleWordWrap").checked.value_or(true));

  ASSERT_TRUE(perform("toggleWordWrap"));
  ASSERT_TRUE(viewState().wrapColumns);
  EXPECT_EQ(*viewState().wrapColumns, columns());
  EXPECT_TRUE(state("toggleWordWrap").checked.value_or(false));
  EXPECT_EQ(platform::settingsStore().value("textWordWrap"), models::JSONValue::boolean(true));

  const std::int64_t left = visualLines(shortLong);
  const std::int64_t right = visualLines(longer);
  ASSERT_GT(left, 1);
  ASSERT_GT(right, left);
  EXPECT_EQ(wrap().counts(Side::left).countOfLine(1), left);
  EXPECT_EQ(wrap().counts(Side::right).countOfLine(1), right);
  EXPECT_EQ(viewState().heights.linesOfDisplay(1), right);
  EXPECT_EQ(viewState().heights.linesOfDisplay(0), 1);
  // Both panes put the row after it at the same height, below all of it.
  const double lh = pane(Side::left)->metrics().lineHeight;
  EXPECT_DOUBLE_EQ(pane(Side::left)->location(2, 0).y, lh * double(1 + right));
  EXPECT_DOUBLE_EQ(pane(Side::right)->location(2, 0).y, lh * double(1 + right));
  EXPECT_EQ(pane(Side::left)->location(1, std::int64_t(shortLong.size()) - 1).segment, left - 1);
  EXPECT_EQ(pane(Side::left)->horizontalScrollBar()->maximum(), 0) << "nothing to scroll sideways";

  ASSERT_TRUE(perform("toggleWordWrap"));
  EXPECT_FALSE(viewState().wrapColumns);
  EXPECT_TRUE(viewState().heights.isUniform());
  EXPECT_TRUE(wrap().counts(Side::right).lines().empty());
  EXPECT_EQ(platform::settingsStore().value("textWordWrap"), models::JSONValue::boolean(false));

  // A new window starts with the stored choice.
  ASSERT_TRUE(perform("toggleWordWrap"));
  delete window_.data();
  openPair("first\n" + shortLong + "\nend\n", "x\n");
  EXPECT_TRUE(wrap().wordWrap());
  EXPECT_TRUE(viewState().wrapColumns) << "wrapped when it first appeared";
  EXPECT_EQ(viewState().heights.linesOfDisplay(1), left);
}

// A caret far into a long line stays in view when word wrap is turned on
// or off and when the font size changes: the rows kept in place alone
// showed the line's first rows (or its start), the caret out of view, and a
// click then edited near the line's start.
TEST_F(TextWindowWrapTest, ACaretFarIntoALongLineStaysInViewAcrossWrapAndFontChanges) {
  // Over 256 KiB: wrapped in the background.
  const std::string line = words(60'000);
  openPair("[\n" + line + "\n]\n", "[\n" + line + "\n]\n");
  focus(Side::left);
  DiffPaneView* left = pane(Side::left);
  const auto inView = [&] { return caretInView(Side::left); };
  left->moveCaret({1, 200'000}, true);
  ASSERT_TRUE(inView());
  const std::int64_t size = views::EditorMetrics::current().font.pixelSize();
  const int tab = tabWidth();
  struct Restore {
    std::int64_t size;
    int tab;
    ~Restore() { shell::AppSettings::setEditorText(std::nullopt, size, tab); }
  } restore{size, tab};
  const auto fontSize = [&](std::int64_t pixels) {
    shell::AppSettings::setEditorText(std::nullopt, pixels, tab);
    return spinUntil([&] { return left->metrics().font.pixelSize() == pixels; });
  };

  ASSERT_TRUE(perform("toggleWordWrap"));
  ASSERT_TRUE(wrapLanded());
  EXPECT_TRUE(inView()) << "word wrap on";
  ASSERT_TRUE(fontSize(size + 3));
  ASSERT_TRUE(wrapLanded());
  EXPECT_TRUE(inView()) << "a larger font, wrapped";
  ASSERT_TRUE(perform("toggleWordWrap"));
  ASSERT_TRUE(spinUntil([&] { return scrollBarsLaidOut(Side::left); }));
  EXPECT_TRUE(inView()) << "word wrap off";
  ASSERT_TRUE(fontSize(size));
  EXPECT_TRUE(inView()) << "the font back";
  EXPECT_EQ(left->caret, (models::TextPosition{1, 200'000}));
}

TEST_F(TextWindowWrapTest, TheWidthDecidesTheColumnsAndTheSameWidthRecomputesNothing) {
  openPair(words(40) + "\n", words(40) + "\n");
  ASSERT_TRUE(perform("toggleWordWrap"));
  const std::int64_t wide = *viewState().wrapColumns;
  const std::int64_t generation = wrap().wrapGeneration();

  window_->resize(300, 500);
  ASSERT_TRUE(spinUntil([&] { return viewState().wrapColumns != wide; }));
  EXPECT_EQ(*viewState().wrapColumns, TextWrapController::kMinimumColumns)
      << "a pane too narrow for 16 columns still wraps at 16";
  EXPECT_EQ(wrap().counts(Side::left), freshCounts(Side::left));

  window_->resize(900, 500);
  ASSERT_TRUE(spinUntil([&] { return viewState().wrapColumns == wide; }));
  const std::int64_t settled = wrap().wrapGeneration();
  EXPECT_GT(settled, generation);
  // The same width again: nothing is recomputed.
  window_->resize(900, 501);
  spinFor(std::chrono::milliseconds(50));
  EXPECT_EQ(wrap().wrapGeneration(), settled);
  wrap().recomputeWrap(false);
  EXPECT_EQ(wrap().wrapGeneration(), settled);
  wrap().recomputeWrap(true);
  EXPECT_EQ(wrap().wrapGeneration(), settled + 1) << "forced";
}

TEST_F(TextWindowWrapTest, EditsSpliceCountsAndHeightsFollowTheRows) {
  openPair("a\nb\nc\nd\n", "a\nb\nc\nd\n");
  ASSERT_TRUE(perform("toggleWordWrap"));
  EXPECT_TRUE(viewState().heights.isUniform());
  pane(Side::right)->moveCaret({2, 1}, false);
  const QString typed = QString::fromStdString(words(25, "xy"));
  type(Side::right, typed);
  const std::int64_t expected = visualLines("c" + typed.toStdString());
  ASSERT_GT(expected, 1);
  EXPECT_EQ(wrap().counts(Side::right).countOfLine(2), expected);
  ASSERT_TRUE(rowsCurrent());
  EXPECT_TRUE(spinUntil([&] { return viewState().heights.linesOfDisplay(2) == expected; }));

  // A line break above it moves its count down a line.
  pane(Side::right)->moveCaret({0, 1}, false);
  key(Side::right, Qt::Key_Return);
  EXPECT_EQ(wrap().counts(Side::right).countOfLine(3), expected);
  EXPECT_EQ(wrap().counts(Side::right).countOfLine(2), 1);
  EXPECT_EQ(wrap().counts(Side::right), freshCounts(Side::right));
  ASSERT_TRUE(rowsCurrent());
  const std::int64_t row = model_->rowMap().rowForLine(3, Side::right);
  EXPECT_TRUE(spinUntil([&] {
    return viewState().heights.linesOfDisplay(viewState().display.displayIndexForRow(row)) ==
           expected;
  }));
}

TEST_F(TextWindowWrapTest, AWrappedLineInACollapsedRunAddsNoHeight) {
  std::string left;
  std::string right;
  for (int i = 0; i < 40; ++i) {
    const std::string line = i == 30 ? words(40) : "line " + std::to_string(i);
    left += line + "\n";
    right += (i == 2 ? std::string("changed") : line) + "\n";
  }
  openPair(left, right);
  ASSERT_TRUE(perform("toggleWordWrap"));
  const std::int64_t tall = visualLines(words(40));
  ASSERT_GT(tall, 1);
  EXPECT_EQ(viewState().heights.linesOfDisplay(30), tall);
  ASSERT_TRUE(perform("setViewFilter", int(models::ViewFilter::differences)));
  const std::int64_t folded = viewState().display.displayIndexForRow(30);
  EXPECT_FALSE(viewState().display.rowIndexForDisplay(folded));
  EXPECT_EQ(viewState().heights.totalLines(viewState().display.count()),
            viewState().display.count())
      << "every shown row is one line";
  ASSERT_TRUE(perform("setViewFilter", int(models::ViewFilter::all)));
  EXPECT_EQ(viewState().heights.linesOfDisplay(30), tall);
}

TEST_F(TextWindowWrapTest, ACompositionGrowsItsRowAtOnce) {
  openPair("ab\ncd\n", "ab\ncd\n");
  ASSERT_TRUE(perform("toggleWordWrap"));
  pane(Side::left)->moveCaret({0, 2}, false);
  const QString preedit = QString::fromStdString(words(30, "zh"));
  QInputMethodEvent composing(preedit, {});
  QApplication::sendEvent(pane(Side::left), &composing);
  ASSERT_TRUE(pane(Side::left)->marked);
  const std::int64_t grown = visualLines("ab" + preedit.toStdString());
  ASSERT_GT(grown, 1);
  EXPECT_EQ(viewState().heights.linesOfDisplay(0), grown);
  EXPECT_EQ(wrap().counts(Side::left).countOfLine(0), 1) << "the stored counts stay";
  QInputMethodEvent cancel(QString(), {});
  QApplication::sendEvent(pane(Side::left), &cancel);
  EXPECT_FALSE(pane(Side::left)->marked);
  EXPECT_EQ(viewState().heights.linesOfDisplay(0), 1);
}

TEST_F(TextWindowWrapTest, TheWrappedRowIsPaintedWholeOnBothSides) {
  const std::string longer = words(60);
  openPair("same\nshort change\nsame\n", "same\n" + longer + "\nsame\n");
  ASSERT_TRUE(perform("toggleWordWrap"));
  const std::int64_t lines = visualLines(longer);
  ASSERT_GE(lines, 3);
  QApplication::processEvents();
  DiffPaneView* p = pane(Side::left);
  const double lh = p->metrics().lineHeight;
  const QImage image = p->viewport()->grab().toImage();
  const QColor changed =
      views::resolve(*views::rowBackground(models::RowKind::changed, true, true), p);
  const int x = p->viewport()->width() - 30;
  // The left side's one line fills the whole height of the row, down to
  // its last visual line; the row after it is not filled.
  EXPECT_EQ(image.pixelColor(x, int(lh * double(lines) + lh / 2)).rgb(), changed.rgb());
  EXPECT_NE(image.pixelColor(x, int(lh * double(lines + 1) + lh / 2)).rgb(), changed.rgb());
  // The right side draws text on its last visual line.
  DiffPaneView* r = pane(Side::right);
  const QImage right = r->viewport()->grab().toImage();
  const int textLeft = int(r->gutterWidth() + DiffPaneView::textInset);
  const QColor textColour = r->palette().color(QPalette::Text);
  bool ink = false;
  const int y0 = int(lh * double(lines));
  for (int y = y0; y < y0 + int(lh) && !ink; ++y) {
    for (int xx = textLeft; xx < textLeft + 40 && !ink; ++xx) {
      ink = right.pixelColor(xx, y).rgb() == textColour.rgb() ||
            right.pixelColor(xx, y).lightness() < 100;
    }
  }
  EXPECT_TRUE(ink) << "text on the row's last visual line";
}

TEST_F(TextWindowWrapTest, ABinarySideKeepsWrappingOff) {
  platform::settingsStore().setValue("textWordWrap", models::JSONValue::boolean(true));
  auto opened =
      testing::openNow(dir_.file("l.bin", std::string("\x00\x01\x02 binary", 10)),
                       dir_.file("r.txt", words(80) + "\n"), {}, client::exactTextRules());
  ASSERT_TRUE(opened.has_value());
  model_ = *opened;
  window_ = new TextCompareWindow(model_);
  window_->resize(900, 500);
  window_->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.data()));
  spinFor(std::chrono::milliseconds(5));
  EXPECT_TRUE(wrap().wordWrap());
  EXPECT_FALSE(viewState().wrapColumns);
  EXPECT_FALSE(state("toggleWordWrap").enabled);
  EXPECT_TRUE(viewState().heights.isUniform());
}

// A pair of 60,000 lines wraps in the background. Edits made while the
// measurement runs do not throw it away: it is applied, moved by the edits,
// and only the edited lines are measured again.
TEST_F(TextWindowWrapTest, ALargePairEditedWhileItsWrapRunsGetsItsCountsAtOnce) {
  std::string left;
  for (int i = 0; i < 30'000; ++i) {
    left += (i % 5000 == 7 ? words(40) : "line " + std::to_string(i)) + "\n";
  }
  openPair(left, left);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  struct Releaser {
    std::promise<void>& p;
    bool done = false;
    void operator()() {
      if (!done) p.set_value();
      done = true;
    }
    ~Releaser() { (*this)(); }
  } releaser{release};
  wrap().beforeBackgroundMeasure = [released] { released.wait(); };

  ASSERT_TRUE(perform("toggleWordWrap"));
  ASSERT_TRUE(wrap().wrapTaskRunning());
  EXPECT_FALSE(viewState().wrapColumns) << "the wrap shown so far stays while it runs";

  // Typing makes line 20 long; a line break above the long line 5007
  // moves it; a long line is cut short.
  pane(Side::left)->moveCaret({20, 0}, false);
  type(Side::left, QString::fromStdString(words(30, "ab")));
  pane(Side::left)->moveCaret({100, 0}, false);
  key(Side::left, Qt::Key_Return);
  pane(Side::left)->moveCaret({10'008, 0}, false);  // was line 10,007
  key(Side::left, Qt::Key_End, Qt::ShiftModifier);
  key(Side::left, Qt::Key_Delete);
  pane(Side::right)->moveCaret({3, 0}, false);
  type(Side::right, QString::fromStdString(words(30, "cd")));
  ASSERT_TRUE(wrap().wrapTaskRunning());

  releaser();
  ASSERT_TRUE(spinUntil([&] { return !wrap().wrapTaskRunning(); }, std::chrono::seconds(60)));
  EXPECT_EQ(wrap().backgroundMeasurements(), 1) << "not started over";
  EXPECT_EQ(wrap().droppedMeasurements(), 0);
  ASSERT_TRUE(viewState().wrapColumns);
  EXPECT_EQ(wrap().counts(Side::left), freshCounts(Side::left));
  EXPECT_EQ(wrap().counts(Side::right), freshCounts(Side::right));
  EXPECT_GT(wrap().counts(Side::left).countOfLine(20), 1);
  EXPECT_GT(wrap().counts(Side::left).countOfLine(5008), 1) << "moved by the line break";
  EXPECT_EQ(wrap().counts(Side::left).countOfLine(10'008), 1) << "cut short";
  EXPECT_GT(wrap().counts(Side::right).countOfLine(3), 1);

  // A width change while it runs does start it over.
  wrap().beforeBackgroundMeasure = nullptr;
  ASSERT_TRUE(perform("toggleWordWrap"));
  ASSERT_TRUE(perform("toggleWordWrap"));
  ASSERT_TRUE(wrap().wrapTaskRunning());
  wrap().recomputeWrap(true);
  ASSERT_TRUE(spinUntil([&] { return !wrap().wrapTaskRunning(); }, std::chrono::seconds(60)));
  EXPECT_EQ(wrap().droppedMeasurements(), 1);
  EXPECT_EQ(wrap().backgroundMeasurements(), 3);
  EXPECT_EQ(wrap().counts(Side::left), freshCounts(Side::left));
}

// Three lines, one of megabytes: measuring it takes far longer than its
// line count says, so turning wrap on measures it in the background (as a
// resize and a font change do) instead of holding the window.
TEST_F(TextWindowWrapTest, AFewLinesOneOfMegabytesWrapInTheBackground) {
  const std::string text = "[\n" + words(400'000, "word,") + "\n]\n";
  openPair(text, text);
  ASSERT_TRUE(perform("toggleWordWrap"));
  EXPECT_TRUE(wrap().wrapTaskRunning());
  EXPECT_FALSE(viewState().wrapColumns) << "not measured while the key is handled";
  ASSERT_TRUE(wrapLanded());
  EXPECT_GE(wrap().backgroundMeasurements(), 1);
  EXPECT_EQ(wrap().counts(Side::left), freshCounts(Side::left));
  EXPECT_GT(wrap().counts(Side::left).countOfLine(1), 1000);
  EXPECT_EQ(pane(Side::right)->wrapBreaks(1), freshBreaks(Side::right, 1));

  // A new width measures in the background again; the rows shown meanwhile
  // are those of the old width.
  const std::int64_t before = *viewState().wrapColumns;
  const int measured = wrap().backgroundMeasurements();
  window_->resize(window_->width() - 120, window_->height());
  ASSERT_TRUE(spinUntil([&] { return wrap().backgroundMeasurements() > measured; }));
  EXPECT_EQ(*viewState().wrapColumns, before);
  ASSERT_TRUE(wrapLanded());
  EXPECT_LT(*viewState().wrapColumns, before);
  EXPECT_EQ(pane(Side::left)->wrapBreaks(1), freshBreaks(Side::left, 1));
  EXPECT_EQ(wrap().counts(Side::left), freshCounts(Side::left));
}

// A click given while the window is busy lands, in its turn, on the place
// in the text drawn under it when it was given, though the window was made
// narrower or wider meanwhile and its line wrapped anew at another width.
TEST_F(TextWindowWrapTest, AHeldClickLandsOnTheTextDrawnUnderItThoughTheLineWrapsAnew) {
  for (const int width : {700, 1100}) {
    SCOPED_TRACE(width);
    if (window_) delete window_.data();
    if (model_) testing::settle(*model_);
    const auto clock = std::make_shared<testing::ManualClock>();
    ASSERT_TRUE(openWrapped(words(300), waitingDiff(clock)));
    DiffPaneView* p = pane(Side::left);
    focus(Side::left);
    // Typed on the first line: its diff waits for the clock, and a click
    // waits behind it.
    p->moveCaret({0, 0}, false);
    type(Side::left, QStringLiteral("x"));
    ASSERT_FALSE(model_->rowMapIsCurrent()) << "the diff waits";
    // A letter of the fifth visual line of the long line, as drawn now.
    const std::vector<std::int64_t> breaks = p->wrapBreaks(1);
    ASSERT_GT(breaks.size(), 6U);
    const models::TextPosition aimed{1, breaks[4] + 7};
    const DiffPaneView::Location at = p->location(aimed.line, aimed.column);
    const QPointF document(p->gutterWidth() + DiffPaneView::textInset + at.x +
                               p->metrics().charWidth * 0.4,
                           at.y + p->metrics().lineHeight / 2);
    const QPoint given = (document - p->scrollOffset()).toPoint();
    ASSERT_EQ(p->positionAt(p->documentPoint(given)), aimed) << "drawn there";
    QTest::mouseClick(p->viewport(), Qt::LeftButton, {}, given);
    ASSERT_TRUE(controller().waitingInput()->holds()) << "the click waits";
    const std::int64_t columns = *viewState().wrapColumns;
    window_->resize(width, window_->height());
    ASSERT_TRUE(spinUntil([&] { return viewState().wrapColumns != columns; }));
    ASSERT_TRUE(wrapLanded());
    clock->advance(std::chrono::seconds(1));
    ASSERT_TRUE(spinUntil([&] {
      return model_->rowMapIsCurrent() && !controller().waitingInput()->holds() &&
             !controller().workUnderWay();
    }));
    EXPECT_EQ(p->caret, aimed);
    EXPECT_EQ(p->anchor, aimed);
  }
}

// Edits of a wrapped line of megabytes bring its kept rows up to date: each
// leaves the breaks a fresh measurement of the new text gives, and typing
// within the line changes its rows where they are instead of measuring the
// line again.
TEST_F(TextWindowWrapTest, EditsInAWrappedLineOfMegabytesKeepItsRowsCurrent) {
  const std::string text = "[\n" + words(100'000, "value,") + "\n]\n";
  openPair(text, text);
  ASSERT_TRUE(perform("toggleWordWrap"));
  ASSERT_TRUE(wrapLanded());
  ASSERT_EQ(wrap().wrappedLines(Side::left).count(1), 1u);
  const models::WrappedLine* rows = wrap().wrappedLines(Side::left).at(1).get();
  DiffPaneView* p = pane(Side::left);
  focus(Side::left);
  // Rows this regular may never fall in step again after an edit: those
  // shown and in reach are walked at once, the rest once the keys pause.
  const auto check = [&](const char* step, std::int64_t line) {
    SCOPED_TRACE(step);
    EXPECT_TRUE(shownRowsExact(Side::left, line));
    ASSERT_TRUE(restLanded());
    EXPECT_EQ(p->wrapBreaks(line), freshBreaks(Side::left, line));
    EXPECT_EQ(wrap().counts(Side::left), freshCounts(Side::left));
  };
  const std::int64_t length = buffer(Side::left).lengthOfLine(1);

  p->moveCaret({1, 0}, false);
  type(Side::left, QStringLiteral("ab cd"));
  check("typed at the start", 1);
  p->moveCaret({1, length / 2}, false);
  type(Side::left, QString::fromStdString(words(40, "wordy")));
  check("a run of words in the middle, more visual lines", 1);
  key(Side::left, Qt::Key_Backspace);
  key(Side::left, Qt::Key_Backspace);
  check("deleted in the middle", 1);
  p->moveCaret({1, buffer(Side::left).lengthOfLine(1)}, false);
  type(Side::left, QStringLiteral("xyz"));
  check("typed at the end", 1);
  p->moveCaret({1, 1000}, false);
  commit(Side::left, QString::fromUtf8("\U0001F600\U0001F600中文"));
  check("a surrogate pair and wide characters", 1);
  key(Side::left, Qt::Key_Left);
  key(Side::left, Qt::Key_Left);
  key(Side::left, Qt::Key_Backspace);
  check("a surrogate pair deleted", 1);
  EXPECT_EQ(wrap().wrappedLines(Side::left).at(1).get(), rows) << "measured whole again";

  // A paste of many lines splits the line: its head and its tail keep rows.
  std::string lines;
  for (int i = 0; i < 50; ++i) lines += words(i % 7, "pasted") + "\n";
  QApplication::clipboard()->setText(QString::fromStdString(lines) + QStringLiteral("tail "));
  p->moveCaret({1, 300'000}, false);
  ASSERT_TRUE(perform("paste"));
  check("the paste's first line", 1);
  check("the paste's last line", 51);
  ASSERT_EQ(wrap().wrappedLines(Side::left).count(51), 1u);
  // A line break typed into the tail, and one taken out again.
  p->moveCaret({51, 100'000}, false);
  key(Side::left, Qt::Key_Return);
  check("split by a line break", 51);
  check("the rest after the line break", 52);
  key(Side::left, Qt::Key_Backspace);
  check("joined again", 51);
  // Undo of the paste joins the head and the tail again.
  ASSERT_TRUE(perform("undo"));
  ASSERT_TRUE(perform("undo"));
  ASSERT_TRUE(perform("undo"));
  check("after undoing", 1);
  ASSERT_TRUE(rowsCurrent());
  EXPECT_TRUE(spinUntil([&] {
    const std::int64_t row = model_->rowMap().rowForLine(1, Side::left);
    return viewState().heights.linesOfDisplay(viewState().display.displayIndexForRow(row)) >=
           wrap().counts(Side::left).countOfLine(1);
  }));
}

// Typing into a wrapped line of a megabyte walks a few rows around each key,
// with or without break opportunities in the line: the rows past what the
// pane shows and a page from the caret can reach are finished in the
// background once the keys pause, and then equal a fresh measurement. A
// line without break opportunities never falls in step again after an
// insertion: every key walked the rest of the line before. Splits, joins
// and pastes at the line's start keep its rows too: a line joined onto its
// front (Backspace, Delete, the undo of Return there) measured the whole
// line again.
TEST_F(TextWindowWrapTest, EditsInAWrappedLineWalkAFewRowsAndTheRestFollows) {
  for (const bool spaces : {false, true}) {
    SCOPED_TRACE(spaces ? "a line with spaces" : "a line without break opportunities");
    const std::string line =
        spaces ? words(150'000, "value,") : models::testing::unbrokenLine(1'000'000);
    ASSERT_TRUE(openWrapped(line));
    DiffPaneView* p = pane(Side::left);
    focus(Side::left);
    auto gate = std::make_shared<Gate>();
    wrap().beforeRestWalk = [gate] { gate->wait(); };
    const std::int64_t length = buffer(Side::left).lengthOfLine(1);
    QApplication::clipboard()->setText(QStringLiteral("pasted\nlines\nof text"));

    struct Edit {
      const char* name;
      std::function<void()> apply;
      std::vector<std::int64_t> lines;  // the long lines it leaves
    };
    const std::vector<Edit> edits = {
        {"typed at the start",
         [&] {
           p->moveCaret({1, 0}, false);
           type(Side::left, QStringLiteral("xyz"));
         },
         {1}},
        {"typed in the middle",
         [&] {
           p->moveCaret({1, length / 2}, false);
           type(Side::left, QStringLiteral("ab"));
         },
         {1}},
        {"deleted in the middle", [&] { key(Side::left, Qt::Key_Backspace); }, {1}},
        {"deleted at the start",
         [&] {
           p->moveCaret({1, 0}, false);
           key(Side::left, Qt::Key_Delete);
         },
         {1}},
        {"typed at the end",
         [&] {
           p->moveCaret({1, buffer(Side::left).lengthOfLine(1)}, false);
           type(Side::left, QStringLiteral("end"));
         },
         {1}},
        {"deleted at the end", [&] { key(Side::left, Qt::Key_Backspace); }, {1}},
        {"lines pasted in the middle",
         [&] {
           p->moveCaret({1, length / 3}, false);
           ASSERT_TRUE(perform("paste"));
         },
         {1, 3}},
        {"the paste undone", [&] { ASSERT_TRUE(perform("undo")); }, {1}},
        {"the paste redone", [&] { ASSERT_TRUE(perform("redo")); }, {1, 3}},
        {"the paste undone again", [&] { ASSERT_TRUE(perform("undo")); }, {1}},
        {"Return at the start",
         [&] {
           p->moveCaret({1, 0}, false);
           key(Side::left, Qt::Key_Return);
         },
         {2}},
        {"Return at the start undone", [&] { ASSERT_TRUE(perform("undo")); }, {1}},
        {"Return at the start, then Backspace joining",
         [&] {
           key(Side::left, Qt::Key_Return);
           key(Side::left, Qt::Key_Backspace);
         },
         {1}},
        {"Return at the start, then Delete at the empty line's end",
         [&] {
           key(Side::left, Qt::Key_Return);
           key(Side::left, Qt::Key_Left);
           key(Side::left, Qt::Key_Delete);
         },
         {1}},
        {"lines pasted at the start",
         [&] {
           p->moveCaret({1, 0}, false);
           ASSERT_TRUE(perform("paste"));
         },
         {3}},
        {"the paste at the start undone", [&] { ASSERT_TRUE(perform("undo")); }, {1}},
        {"the line above joined onto its front",
         [&] {
           p->moveCaret({1, 0}, false);
           key(Side::left, Qt::Key_Backspace);
         },
         {0}},
        {"that join undone", [&] { ASSERT_TRUE(perform("undo")); }, {1}},
    };
    for (const Edit& edit : edits) {
      SCOPED_TRACE(edit.name);
      gate->set(false);
      const std::int64_t before = wrap().unitsWalked();
      const std::int64_t measured = wrap().unitsMeasured();
      edit.apply();
      // A few rows around the edit and the view: a line of a megabyte was
      // walked to its end at every key, and measured whole after a join
      // onto its front.
      EXPECT_LT(wrap().unitsWalked() - before, 64 * 1024);
      EXPECT_EQ(wrap().unitsMeasured(), measured);
      for (const std::int64_t l : edit.lines) {
        EXPECT_TRUE(shownRowsExact(Side::left, l)) << "line " << l;
      }
      gate->set(true);
      ASSERT_TRUE(restLanded());
      for (const std::int64_t l : edit.lines) {
        EXPECT_EQ(p->wrapBreaks(l), freshBreaks(Side::left, l)) << "line " << l;
      }
      EXPECT_EQ(wrap().counts(Side::left), freshCounts(Side::left));
    }
    if (!spaces) {
      EXPECT_GT(wrap().restsFinished(), 0) << "the rest was walked in the background";
    }
    wrap().beforeRestWalk = nullptr;
    delete window_.data();
  }
}

// The input method composing in the middle of a wrapped line of a megabyte,
// with spaces and without break opportunities: the composed line's rows are
// walked from the kept rows around the caret, reading a few pieces of the
// line and copying none whole (before, it was converted whole and wrapped
// whole twice a keystroke); the rows shown and a page beyond are where a
// fresh wrap of the composed line puts them, and the caret stands in its
// row. Committing or cancelling leaves the rows a fresh measurement gives.
TEST_F(TextWindowWrapTest, ComposingInAWrappedLongLineWalksOnlyTheRowsAroundTheCaret) {
  struct Case {
    const char* name;
    std::string line;
    bool commit;
  };
  const Case cases[] = {
      {"spaces, committed", words(150'000, "value,"), true},
      {"spaces, cancelled", words(150'000, "value,"), false},
      {"no break opportunity, committed", models::testing::unbrokenLine(1'000'000), true},
      {"no break opportunity, cancelled", models::testing::unbrokenLine(1'000'000), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(openWrapped(c.line));
    DiffPaneView* p = pane(Side::left);
    focus(Side::left);
    const std::int64_t middle = buffer(Side::left).lengthOfLine(1) / 2;
    p->moveCaret({1, middle}, false);
    ASSERT_TRUE(restLanded());
    window_->repaint();
    const views::LongText::Tally before = p->longLineTally();
    const QString preedit = QStringLiteral("zhong wen");
    QList<QInputMethodEvent::Attribute> attributes{
        {QInputMethodEvent::Cursor, 3, 1, QVariant()},
        {QInputMethodEvent::TextFormat, 0, int(preedit.size()), QVariant()}};
    QInputMethodEvent composing(preedit, attributes);
    QApplication::sendEvent(p, &composing);
    ASSERT_TRUE(p->marked);
    window_->repaint();
    const std::vector<std::int64_t> shown = p->wrapBreaks(1);
    EXPECT_EQ(p->longLineTally().wholeCopies, before.wholeCopies);
    EXPECT_LE(p->longLineTally().unitsConverted - before.unitsConverted,
              4 * views::LongText::pieceBytes);

    // The lines are ASCII: a unit a byte.
    const std::string composed = c.line.substr(0, std::size_t(middle)) + preedit.toStdString() +
                                 c.line.substr(std::size_t(middle));
    std::vector<std::int64_t> fresh{0};
    for (const std::uint32_t b : api::wrapTextBreaks(
             composed, std::uint32_t(*viewState().wrapColumns), std::uint32_t(tabWidth()))) {
      fresh.push_back(b);
    }
    const std::int64_t caretRow = DiffPaneView::segmentIndex(middle + 3, fresh);
    const auto needed = std::size_t(
        std::min<std::int64_t>(caretRow + 2 * p->pageLines(), std::int64_t(fresh.size())));
    ASSERT_GE(shown.size(), needed);
    EXPECT_TRUE(std::equal(fresh.begin(), fresh.begin() + std::ptrdiff_t(needed), shown.begin()))
        << "the rows shown differ from a fresh wrap of the composed line";
    EXPECT_EQ(p->location(1, middle + 3).segment, caretRow);

    if (c.commit) {
      QInputMethodEvent committing;
      committing.setCommitString(preedit);
      QApplication::sendEvent(p, &committing);
    } else {
      QInputMethodEvent cancelling(QString(), {});
      QApplication::sendEvent(p, &cancelling);
    }
    ASSERT_FALSE(p->marked);
    ASSERT_EQ(buffer(Side::left).line(1), c.commit ? composed : c.line);
    ASSERT_TRUE(restLanded());
    window_->repaint();
    EXPECT_EQ(p->wrapBreaks(1), freshBreaks(Side::left, 1));
    EXPECT_EQ(wrap().counts(Side::left), freshCounts(Side::left));
    delete window_.data();
  }
}

// A paint of the visual lines at the end of a wrapped line of megabytes
// looks at the cells of each of them once: each starts where the one before
// it ended, and the units it draws are known. Before, every visual line
// looked for its start, its end and the units its x range shows, each a
// walk back from the line's end (7 ms a paint for a line of a megabyte).
// Where each visual line starts is what the line's columns say, with tabs
// and wide characters too.
TEST_F(TextWindowWrapTest, APaintAtTheEndOfAWrappedLongLineMeasuresItsVisualLinesOnce) {
  std::string mixed;
  for (int i = 0; mixed.size() < 200'000; ++i) {
    mixed += i % 50 == 0 ? "\t" : i % 7 == 0 ? "\xE4\xB8\xAD" : "x";
  }
  const std::string unbroken = models::testing::unbrokenLine(1'000'000);
  openPair("[\n" + unbroken + "\n" + mixed + "\n]\n", "[\n" + unbroken + "\n" + mixed + "\n]\n");
  ASSERT_TRUE(perform("toggleWordWrap"));
  ASSERT_TRUE(wrapLanded());
  focus(Side::left);
  DiffPaneView* p = pane(Side::left);
  for (const std::int64_t line : {1, 2}) {
    SCOPED_TRACE(line);
    p->moveCaret({line, buffer(Side::left).lengthOfLine(line)}, true);
    ASSERT_TRUE(restLanded());
    p->viewport()->repaint();
    const std::shared_ptr<const views::LaidOutLine> laid = p->plainLine(line);
    const std::int64_t before = laid->unitsMeasured();
    p->viewport()->repaint();
    const std::int64_t shown = p->pageLines() * columns();
    EXPECT_LT(laid->unitsMeasured() - before, 4 * shown);
    const std::vector<std::int64_t> breaks = p->wrapBreaks(line);
    ASSERT_GT(breaks.size(), 100u);
    for (std::size_t i = breaks.size() - 100; i + 1 < breaks.size(); ++i) {
      EXPECT_EQ(laid->xAfter(breaks[i], laid->x(breaks[i]), breaks[i + 1]), laid->x(breaks[i + 1]))
          << i;
    }
  }
}

// A paint of a wrapped line of megabytes, after keys typed into it, draws
// each visual line it shows from a stretch of that visual line alone, in
// lines of ASCII words and of Chinese. Before, each visual line drew a
// stretch reaching 256 units past it on both sides, hidden by the clip but
// still drawn glyph by glyph: several times the glyphs shown.
TEST_F(TextWindowWrapTest, APaintOfAWrappedLongLineDrawsOnlyTheVisualLinesShown) {
  std::string chinese;
  for (int i = 0; chinese.size() < 1'000'000; ++i) {
    chinese += i % 97 == 96 ? " " : i % 2 == 0 ? "\xE4\xB8\xAD" : "\xE6\x96\x87";
  }
  for (const std::string& line : {words(150'000, "value,"), chinese}) {
    SCOPED_TRACE(line.substr(0, 6));
    ASSERT_TRUE(openWrapped(line));
    DiffPaneView* p = pane(Side::left);
    focus(Side::left);
    p->moveCaret({1, buffer(Side::left).lengthOfLine(1) / 2}, true);
    type(Side::left, QStringLiteral("xy"));
    p->viewport()->repaint();
    const DiffPaneView::DrawCounters before = p->drawCounters();
    p->viewport()->repaint();
    const DiffPaneView::DrawCounters after = p->drawCounters();
    // The visual lines a paint shows, each of the columns at most (two
    // units more on each side, a character's marks or pair with them).
    const double lineHeight = p->metrics().lineHeight;
    const auto shown = static_cast<std::int64_t>(p->viewport()->height() / lineHeight) + 2;
    EXPECT_GT(after.unitsDrawn - before.unitsDrawn, 0);
    EXPECT_LE(after.unitsDrawn - before.unitsDrawn, shown * (columns() + 8));
    delete window_.data();
  }
}

// While the rest of an edited line is pending, moves by visual row and by
// page land where a fresh measurement of the line puts them, also pages
// beyond the rows the edit walked.
TEST_F(TextWindowWrapTest, MovesByRowAndPageWhileTheRestIsPendingLandWhereTheRowsAre) {
  const std::string text = "[\n" + models::testing::unbrokenLine(1'000'000) + "\n]\n";
  openPair(text, text);
  ASSERT_TRUE(perform("toggleWordWrap"));
  ASSERT_TRUE(wrapLanded());
  DiffPaneView* p = pane(Side::left);
  focus(Side::left);
  auto gate = std::make_shared<Gate>();
  gate->set(false);
  wrap().beforeRestWalk = [gate] { gate->wait(); };
  struct Opener {
    std::shared_ptr<Gate> gate;
    ~Opener() { gate->set(true); }
  } opener{gate};
  p->moveCaret({1, 0}, false);
  type(Side::left, QStringLiteral("abcde"));
  ASSERT_TRUE(kept(Side::left, 1).pending());

  // Rows are all as wide as the pane and the font is fixed, so a move keeps
  // the caret's distance from its row's start.
  const std::vector<std::int64_t> fresh = freshBreaks(Side::left, 1);
  const std::int64_t offset = 5;
  std::int64_t row = 0;
  const std::int64_t page = p->pageLines();
  const std::vector<std::pair<Qt::Key, std::int64_t>> moves = {
      {Qt::Key_Down, 1},        {Qt::Key_Down, 1},        {Qt::Key_Up, -1},
      {Qt::Key_PageDown, page}, {Qt::Key_PageDown, page}, {Qt::Key_PageDown, page},
      {Qt::Key_PageDown, page}, {Qt::Key_PageDown, page}, {Qt::Key_Down, 1},
      {Qt::Key_PageUp, -page},  {Qt::Key_Up, -1}};
  for (std::size_t k = 0; k < moves.size(); ++k) {
    const auto [code, rows] = moves[k];
    key(Side::left, code);
    row += rows;
    ASSERT_LT(std::size_t(row), fresh.size());
    EXPECT_EQ(p->caret, (models::TextPosition{1, fresh[std::size_t(row)] + offset}))
        << "move " << k;
    EXPECT_EQ(p->location(1, p->caret.column).segment, row) << "move " << k;
  }
  EXPECT_GT(row, 4 * page) << "past the rows the typing walked";
  EXPECT_TRUE(kept(Side::left, 1).pending()) << "all of it while the rest was pending";
  EXPECT_TRUE(shownRowsExact(Side::left, 1));

  gate->set(true);
  ASSERT_TRUE(restLanded());
  EXPECT_EQ(p->wrapBreaks(1), freshBreaks(Side::left, 1));
  EXPECT_EQ(p->caret, (models::TextPosition{1, fresh[std::size_t(row)] + offset}));
}

// Lines pasted into the middle of a wrapped line put its tail below the
// other side's whole line, so the view stands near the end of that row when
// the paste is undone. While the undo brings the rows up to date the view
// passes there before the caret is put back: the rows are walked for where
// the view stays, around the caret, not for where it passed (the rest of
// the line, walked on the main thread in the undo).
TEST_F(TextWindowWrapTest, AnUndoOfLinesPastedInTheMiddleWalksTheRowsAroundTheCaret) {
  ASSERT_TRUE(openWrapped(models::testing::unbrokenLine(200'000)));
  DiffPaneView* p = pane(Side::left);
  focus(Side::left);
  auto gate = std::make_shared<Gate>();
  wrap().beforeRestWalk = [gate] { gate->wait(); };
  struct Opener {
    std::shared_ptr<Gate> gate;
    ~Opener() { gate->set(true); }
  } opener{gate};
  gate->set(false);
  QApplication::clipboard()->setText(QStringLiteral("pasted\nlines\nof text"));
  const std::int64_t middle = buffer(Side::left).lengthOfLine(1) / 2;
  p->moveCaret({1, middle}, false);
  ASSERT_TRUE(perform("paste"));
  ASSERT_TRUE(rowsCurrent());
  const std::int64_t before = wrap().unitsWalked();
  ASSERT_TRUE(perform("undo"));
  EXPECT_EQ(p->caret, (models::TextPosition{1, middle}));
  EXPECT_LT(wrap().unitsWalked() - before, 64 * 1024);
  EXPECT_TRUE(shownRowsExact(Side::left, 1));
  gate->set(true);
  ASSERT_TRUE(restLanded());
  EXPECT_EQ(p->wrapBreaks(1), freshBreaks(Side::left, 1));
  EXPECT_EQ(wrap().counts(Side::left), freshCounts(Side::left));
  wrap().beforeRestWalk = nullptr;
}

// Lines pasted into the middle of a wrapped long line, their undo and their
// redo leave the caret in view, on the tail's first row or where the paste
// was: at once, while the diff of a large pair waits for the keys to pause,
// and once it has landed and paired the rows anew.
TEST_F(TextWindowWrapTest, LinesPastedIntoTheMiddleOfAWrappedLongLineLeaveTheCaretInView) {
  const auto clock = std::make_shared<testing::ManualClock>();
  ASSERT_TRUE(openWrapped(words(150'000, "value,"), waitingDiff(clock)));
  DiffPaneView* p = pane(Side::left);
  focus(Side::left);
  QApplication::clipboard()->setText(QStringLiteral("pasted\nlines\nof text"));
  const std::int64_t middle = buffer(Side::left).lengthOfLine(1) / 2;
  p->moveCaret({1, middle}, true);
  ASSERT_TRUE(caretInView(Side::left));
  const auto settled = [&](const char* step) {
    EXPECT_TRUE(caretInView(Side::left)) << step;
    clock->advance(std::chrono::seconds(1));
    ASSERT_TRUE(spinUntil([&] { return model_->rowMapIsCurrent() && !model_->diffRunning(); }));
    ASSERT_TRUE(restLanded());
    EXPECT_TRUE(caretInView(Side::left)) << step << ", the diff landed";
  };
  ASSERT_TRUE(perform("paste"));
  EXPECT_EQ(p->caret, (models::TextPosition{3, 7}));
  settled("pasted");
  ASSERT_TRUE(perform("undo"));
  EXPECT_EQ(p->caret, (models::TextPosition{1, middle}));
  settled("undone");
  ASSERT_TRUE(perform("redo"));
  EXPECT_EQ(p->caret, (models::TextPosition{3, 7}));
  settled("redone");
}

// Return, lines pasted and a join at the end of a wrapped line of a
// megabyte keep its rows where they are: the first line of the edit is the
// same rows cut or joined onto in place, not a copy of a million rows (a
// line of 100 MB), and they are those a fresh measurement gives. Return in
// the middle and its undo keep the first half's rows in place.
TEST_F(TextWindowWrapTest, EditsAtTheEndOfAWrappedLongLineKeepItsRowsInPlace) {
  ASSERT_TRUE(openWrapped(words(150'000, "value,")));
  DiffPaneView* p = pane(Side::left);
  focus(Side::left);
  QApplication::clipboard()->setText(QStringLiteral("pasted\nlines\nof text"));
  // In the middle, Return and its undo keep the first half's rows in place
  // too: the second half's are copied out and back.
  p->moveCaret({1, buffer(Side::left).lengthOfLine(1) / 2}, false);
  const models::WrappedLine* rows = &kept(Side::left, 1);
  key(Side::left, Qt::Key_Return);
  EXPECT_EQ(&kept(Side::left, 1), rows) << "Return in the middle";
  ASSERT_TRUE(perform("undo"));
  EXPECT_EQ(&kept(Side::left, 1), rows) << "its undo";
  ASSERT_TRUE(restLanded());
  EXPECT_EQ(p->wrapBreaks(1), freshBreaks(Side::left, 1));
  p->moveCaret({1, buffer(Side::left).lengthOfLine(1)}, false);
  const std::vector<std::pair<const char*, std::function<void()>>> edits = {
      {"Return", [&] { key(Side::left, Qt::Key_Return); }},
      {"its undo", [&] { ASSERT_TRUE(perform("undo")); }},
      {"Return and Backspace",
       [&] {
         key(Side::left, Qt::Key_Return);
         key(Side::left, Qt::Key_Backspace);
       }},
      {"lines pasted", [&] { ASSERT_TRUE(perform("paste")); }},
      {"the paste undone", [&] { ASSERT_TRUE(perform("undo")); }},
  };
  for (const auto& [name, apply] : edits) {
    SCOPED_TRACE(name);
    apply();
    EXPECT_EQ(&kept(Side::left, 1), rows);
    ASSERT_TRUE(restLanded());
    EXPECT_EQ(p->wrapBreaks(1), freshBreaks(Side::left, 1));
  }
  EXPECT_EQ(wrap().counts(Side::left), freshCounts(Side::left));
}

// A narrower window measures the line again in the background; keys typed
// meanwhile walk a few rows of the old width, and when the measurement
// lands the line is walked again around what they changed, not whole. Keys
// typed far apart leave the rows between them unknown: the measurement is
// made again.
TEST_F(TextWindowWrapTest, KeysTypedWhileANarrowerWidthIsMeasuredWalkAFewRows) {
  const std::string text = "[\n" + models::testing::unbrokenLine(1'000'000) + "\n]\n";
  openPair(text, text);
  ASSERT_TRUE(perform("toggleWordWrap"));
  ASSERT_TRUE(wrapLanded());
  focus(Side::left);
  DiffPaneView* p = pane(Side::left);
  auto gate = std::make_shared<Gate>();
  wrap().beforeBackgroundMeasure = [gate] { gate->wait(); };
  auto restGate = std::make_shared<Gate>();
  wrap().beforeRestWalk = [restGate] { restGate->wait(); };
  struct Opener {
    std::shared_ptr<Gate> gate;
    ~Opener() { gate->set(true); }
  } opener{gate}, restOpener{restGate};
  for (const bool farApart : {false, true}) {
    SCOPED_TRACE(farApart ? "keys far apart" : "keys in one place");
    gate->set(false);
    restGate->set(false);
    const std::int64_t wide = *viewState().wrapColumns;
    const int measured = wrap().backgroundMeasurements();
    const int dropped = wrap().droppedMeasurements();
    window_->resize(window_->width() - 100, window_->height());
    ASSERT_TRUE(spinUntil([&] { return wrap().backgroundMeasurements() > measured; }));
    const std::int64_t before = wrap().unitsWalked();
    p->moveCaret({1, 10}, false);
    type(Side::left, QStringLiteral("ab"));
    if (farApart) p->moveCaret({1, buffer(Side::left).lengthOfLine(1) / 2}, false);
    type(Side::left, QStringLiteral("cd"));
    EXPECT_EQ(*viewState().wrapColumns, wide) << "the old width until the new one is measured";
    EXPECT_LT(wrap().unitsWalked() - before, 4 * 64 * 1024);
    gate->set(true);
    ASSERT_TRUE(wrapLanded());
    EXPECT_LT(*viewState().wrapColumns, wide);
    EXPECT_LT(wrap().unitsWalked() - before, 6 * 64 * 1024) << "walked around the keys";
    EXPECT_EQ(wrap().droppedMeasurements() - dropped, farApart ? 1 : 0);
    EXPECT_TRUE(shownRowsExact(Side::left, 1));
    if (!farApart) {
      // Not measured whole on landing: the rest of the line is walked in
      // the background.
      EXPECT_TRUE(kept(Side::left, 1).pending());
    }
    restGate->set(true);
    ASSERT_TRUE(restLanded());
    EXPECT_EQ(pane(Side::left)->wrapBreaks(1), freshBreaks(Side::left, 1));
    EXPECT_EQ(wrap().counts(Side::left), freshCounts(Side::left));
  }
  wrap().beforeBackgroundMeasure = nullptr;
  wrap().beforeRestWalk = nullptr;
}

// Keys typed into a wrapped line only the left side has bring new rows on
// every key: the right pane, whose filler row keeps its place and height,
// is not painted again; Return, which gives it another filler row, paints
// it. Before, every edit painted both panes whole (in a wrapped line of
// Chinese, the unchanged pane was half of what a key cost).
TEST_F(TextWindowWrapTest, AnEditInOnePanePaintsTheOtherOnlyWhenItsRowsChanged) {
  const std::string line = words(60) + "end";
  openPair("[\n" + line + "\n]\n", "[\n]\n");
  ASSERT_TRUE(perform("toggleWordWrap"));
  ASSERT_TRUE(wrapLanded());
  ASSERT_GT(visualLines(line), 1);
  ASSERT_EQ(visualLines(line + "xy"), visualLines(line)) << "the keys keep the rows";
  DiffPaneView* left = pane(Side::left);
  DiffPaneView* right = pane(Side::right);
  focus(Side::left);
  left->moveCaret({1, std::int64_t(line.size())}, false);
  ASSERT_TRUE(rowsCurrent());
  window_->repaint();
  struct Case {
    const char* name;
    std::function<void()> press;
    bool rightPainted;
  };
  const Case cases[] = {
      {"typed", [&] { type(Side::left, QStringLiteral("xy")); }, false},
      {"Backspace", [&] { key(Side::left, Qt::Key_Backspace); }, false},
      {"Return", [&] { key(Side::left, Qt::Key_Return); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::int64_t leftBefore = left->drawCounters().paints;
    const std::int64_t rightBefore = right->drawCounters().paints;
    c.press();
    ASSERT_TRUE(rowsCurrent());
    testing::settle(*model_);
    // The edited pane is painted; the other waits for its own reasons only.
    ASSERT_TRUE(spinUntil([&] { return left->drawCounters().paints > leftBefore; }));
    testing::settle(*model_);
    EXPECT_EQ(right->drawCounters().paints > rightBefore, c.rightPainted);
  }
}

// A wrapped line taller than the view on both sides, typed into at its
// start on one: the row grows on every few keys, but only below the view's
// bottom, and the other pane shows what it showed. Before, the new height
// alone painted the other pane whole on those keys (in a line of megabytes
// of Chinese, most of what the slowest keys cost).
TEST_F(TextWindowWrapTest, ARowGrowingBelowTheViewLeavesTheOtherPaneAsPainted) {
  const std::string line = words(1500);
  const std::string other = words(700) + "other " + words(799);
  openPair("[\n" + line + "\n]\n", "[\n" + other + "\n]\n");
  ASSERT_TRUE(perform("toggleWordWrap"));
  ASSERT_TRUE(wrapLanded());
  DiffPaneView* left = pane(Side::left);
  DiffPaneView* right = pane(Side::right);
  const double lh = left->metrics().lineHeight;
  ASSERT_GT(double(visualLines(other)) * lh, 2.0 * right->viewport()->height())
      << "the row reaches past the view";
  focus(Side::left);
  left->moveCaret({1, 0}, false);
  // The first key gives the right side its mark at the line's start.
  type(Side::left, QStringLiteral("x"));
  ASSERT_TRUE(rowsCurrent());
  testing::settle(*model_);
  window_->repaint();
  const std::int64_t height = viewState().heights.linesOfDisplay(1);
  const DiffPaneView::ShownRows shown = right->shownRows();
  const std::int64_t leftBefore = left->drawCounters().paints;
  const std::int64_t rightBefore = right->drawCounters().paints;
  type(Side::left, QString(qsizetype(columns()), QChar(u'y')) + QStringLiteral(" "));
  ASSERT_TRUE(rowsCurrent());
  testing::settle(*model_);
  ASSERT_GT(viewState().heights.linesOfDisplay(1), height) << "the row grew";
  ASSERT_TRUE(spinUntil([&] { return left->drawCounters().paints > leftBefore; }));
  testing::settle(*model_);
  ASSERT_EQ(right->shownRows().entries.size(), shown.entries.size());
  EXPECT_EQ(right->drawCounters().paints, rightBefore);
}

// In a pair large enough for its diff to wait until the keys pause, text
// typed at the end of a wrapped line that starts a new visual line shows at
// once: the row takes its new height with the edit, and the caret stands on
// it. Before, the row kept its old height until the diff landed, so the new
// visual line was cut off and the caret drawn over the line below.
TEST_F(TextWindowWrapTest, ARowTakesTheHeightOfItsEditedLineBeforeTheDiffLands) {
  const std::string line = words(60) + "end";
  const auto clock = std::make_shared<testing::ManualClock>();
  ASSERT_TRUE(openWrapped(line, waitingDiff(clock)));
  const std::int64_t rows = visualLines(line);
  ASSERT_EQ(viewState().heights.linesOfDisplay(1), rows);
  // Typed at the end until the line takes one visual line more.
  std::string typed;
  while (visualLines(line + typed) == rows) typed += "x";
  focus(Side::left);
  pane(Side::left)->moveCaret({1, std::int64_t(line.size())}, false);
  for (const Side side : {Side::left, Side::right}) pane(side)->viewport()->repaint();
  const std::int64_t rightPaints = pane(Side::right)->drawCounters().paints;
  type(Side::left, QString::fromStdString(typed));
  ASSERT_FALSE(model_->rowMapIsCurrent()) << "the diff waits";
  EXPECT_EQ(viewState().heights.linesOfDisplay(1), rows + 1);
  DiffPaneView* left = pane(Side::left);
  EXPECT_EQ(left->location(left->caret.line, left->caret.column).y,
            left->location(1, 0).y + double(rows) * left->metrics().lineHeight)
      << "the caret stands on the new visual line";
  EXPECT_DOUBLE_EQ(pane(Side::right)->location(2, 0).y, left->location(2, 0).y);
  // The other pane, whose row grew under its line, is painted too.
  EXPECT_TRUE(spinUntil([&] { return pane(Side::right)->drawCounters().paints > rightPaints; }));
  // The diff that lands gives the same heights.
  clock->advance(std::chrono::seconds(1));
  ASSERT_TRUE(spinUntil([&] { return model_->rowMapIsCurrent() && !model_->diffRunning(); }));
  EXPECT_EQ(viewState().heights.linesOfDisplay(1), rows + 1);
}

}  // namespace
}  // namespace tarvel::text
