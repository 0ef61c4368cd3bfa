// The table window offscreen over real files: header lines, the status line
// against trv's counts, navigation with the detail pane, view filters, the
// ruler and detail switches, the options popup, reloading after an edit on
// disk, swapping, and the close request.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QGlyphRun>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextLayout>
#include <QThread>
#include <QToolBar>
#include <algorithm>
#include <mutex>

#include "app/engine-client/tests/support.h"
#include "app/platform/beep.h"
#include "app/platform/clipboard_text.h"
#include "app/platform/notifier.h"
#include "app/platform/testing/window_test_support.h"
#include "app/shell/command_router.h"
#include "app/shell/main_menu.h"
#include "app/shell/tests/menu_items.h"
#include "app/shell/tests/symbol_toolbar_checks.h"
#include "app/table/table_compare_view_controller.h"
#include "app/table/table_compare_window.h"
#include "app/table/table_grid_view.h"
#include "app/table/table_options_popover.h"
#include "app/views/detail_pane_view.h"
#include "app/views/editor_metrics.h"
#include "app/views/overview_ruler_view.h"

namespace tarvel::table {
namespace {

using client::testing::spinUntil;
using client::testing::TempDir;
using Side = api::Side;

QCoro::Task<> loadInto(QString left, QString right, std::optional<LoadedTableWindow>& out,
                       std::optional<models::SessionDescriptor> session = std::nullopt) {
  auto task = loadTableWindow(std::move(left), std::move(right), std::move(session));
  out.emplace(co_await task);
}

struct Window {
  TempDir dir;
  std::unique_ptr<TableCompareWindow> window;
  TableCompareViewController* content = nullptr;

  Window(const std::string& left, const std::string& right, const char* leftName = "a.csv",
         const char* rightName = "b.csv") {
    std::optional<LoadedTableWindow> out;
    loadInto(QString::fromStdString(dir.file(leftName, left)),
             QString::fromStdString(dir.file(rightName, right)), out);
    if (!spinUntil([&] { return out.has_value(); }) || !out->window) return;
    window.reset(out->window);
    content = window->content();
    window->show();
    QApplication::processEvents();
  }
  bool settle() {
    return spinUntil([&] { return !window->model()->isComparing(); });
  }
  void perform(const char* action, int tag = 0) {
    window->performCommand({QString::fromLatin1(action), tag});
  }
};

const char* kLeft = "id,name,score\n1,Ann,10\n2,Bob,7\n3,Cy,5\n";
const char* kRight = "id,name,score,city\n1,Ann,10.5,Oslo\n2,Bob,7,Rome\n";

TEST(TableWindowTest, HeadersStatusAndTitle) {
  Window w(kLeft, kRight);
  ASSERT_TRUE(w.window);
  EXPECT_EQ(w.window->windowTitle(), "a.csv ↔ b.csv");
  const QString left = w.content->header(Side::left)->text();
  EXPECT_TRUE(left.endsWith("UTF-8  ·  逗号分隔  ·  首行是表头  ·  3 行 × 3 列"))
      << left.toStdString();
  EXPECT_EQ(
      w.content->statusLabel()->text().toStdString(),
      "2 处差异（重要 2 处）  ·  变更 1 行  ·  左独有 1 行  ·  右独有 0 行  ·  差异单元格 1 个  ·  "
      "右独有 1 列  ·  行 2，列 score");
}

// At the system's limit of watches the status line says the files are not
// watched, and stops saying so once a watch works.
TEST(TableWindowTest, TheStatusLineSaysWhenTheFilesCannotBeWatched) {
  platform::testing::WatchLimitReached limit;
  const QString unwatched = QStringLiteral("  ·  无法监视文件的变化，不会自动刷新");
  Window w(kLeft, kRight);
  ASSERT_TRUE(w.window);
  EXPECT_TRUE(w.content->statusLabel()->text().endsWith(unwatched))
      << w.content->statusLabel()->text().toStdString();
  limit.allowWatches();
  EXPECT_TRUE(spinUntil([&] { return !w.content->statusLabel()->text().contains(unwatched); }));
}

// A quoted cell holding a line break is shown whole on the pane's one line,
// each break (a CR LF pair as one) marked "⏎" as in the grid: no break
// character reaches the pane's layout and every character drawn has a
// glyph. The inline difference of a CRLF cell against an LF one lies on the
// mark.
TEST(TableWindowTest, TheDetailPaneMarksACellsLineBreaksAsTheGridDoes) {
  Window w("id,note\n1,\"a\r\nb\"\n", "id,note\n1,\"a\nb\"\n");
  ASSERT_TRUE(w.window);
  ASSERT_TRUE(spinUntil([&] { return w.content->state().selectedRow.has_value(); }));
  EXPECT_EQ(w.content->state().selectedColumn, 1);
  const auto cells = w.window->model()->rowCells(*w.content->state().selectedRow);
  ASSERT_TRUE(cells);
  const auto& detail = w.content->detailPane()->content();
  ASSERT_TRUE(detail.has_value());
  ASSERT_TRUE(detail->left && detail->right);
  const QString marked = QStringLiteral("a\u23CEb");
  EXPECT_EQ(detail->left->text, marked);
  EXPECT_EQ(detail->right->text, marked);
  // As the grid shows the cells.
  EXPECT_EQ(QString::fromStdString(cells->left[1]), marked);
  EXPECT_EQ(QString::fromStdString(cells->right[1]), marked);
  ASSERT_FALSE(detail->left->spans.empty());
  for (const Side side : {Side::left, Side::right}) {
    for (const api::Span& span : (side == Side::left ? detail->left : detail->right)->spans) {
      EXPECT_LE(span.start + span.len, 3u);
    }
  }
  const bool onMark = std::any_of(
      detail->left->spans.begin(), detail->left->spans.end(),
      [](const api::Span& span) { return span.start <= 1 && span.start + span.len >= 2; });
  EXPECT_TRUE(onMark) << "the CRLF against the LF";
  for (const Side side : {Side::left, Side::right}) {
    SCOPED_TRACE(side == Side::left ? "left" : "right");
    QTextEdit* view = w.content->detailPane()->lineView(side)->textView();
    view->viewport()->grab();  // drawn, so laid out
    const QTextDocument* drawn = view->document();
    ASSERT_EQ(drawn->blockCount(), 1);
    // The block's own text is what its layout lays out (the plain text of
    // the document would show line separators as LF).
    const QTextBlock block = drawn->firstBlock();
    const QString laidOut = block.text();
    EXPECT_EQ(laidOut, marked);
    for (const QChar c : {QChar(u'\r'), QChar(u'\n'), QChar(0x2028), QChar(0x2029)}) {
      EXPECT_FALSE(laidOut.contains(c)) << int(c.unicode());
    }
    const QTextLayout* layout = block.layout();
    ASSERT_NE(layout, nullptr);
    // Drawn with a glyph for every character: no missing-glyph box.
    const QList<QGlyphRun> runs = layout->glyphRuns(0, static_cast<int>(laidOut.size()));
    ASSERT_FALSE(runs.isEmpty());
    for (const QGlyphRun& run : runs) {
      for (const quint32 glyph : run.glyphIndexes()) EXPECT_NE(glyph, 0u);
    }
  }
}

// A record with more fields than the header row: the column the header
// does not name is called by its number, in the status line's place of the
// selected cell as in the grid's header.
TEST(TableWindowTest, AColumnTheHeaderDoesNotNameIsCalledByItsNumber) {
  Window w("a,b,c\n1,2,3,4\n", "a,b,c\n1,2,3,5\n");
  ASSERT_TRUE(w.window);
  ASSERT_TRUE(spinUntil([&] { return w.content->state().selectedRow.has_value(); }));
  EXPECT_EQ(w.content->state().selectedColumn, 3);
  for (const Side side : {Side::left, Side::right}) {
    EXPECT_EQ(w.window->model()->columnName(3, side), "4");
    EXPECT_EQ(w.window->model()->columnName(2, side), "c");
  }
  EXPECT_TRUE(w.content->statusLabel()->text().endsWith(QStringLiteral("行 2，列 4")))
      << w.content->statusLabel()->text().toStdString();
}

TEST(TableWindowTest, ACellOfMegabytesReachesTheDetailPaneOnceComparedInTheBackground) {
  // Two megabytes in one cell, differing in the last character, beside a
  // short cell.
  const std::string big(2'000'000, 'x');
  Window w("id,note\n1,\"" + big + "\"\n", "id,note\n1,\"" + big.substr(1) + "y\"\n");
  ASSERT_TRUE(w.window);
  ASSERT_TRUE(spinUntil([&] { return w.content->state().selectedRow.has_value(); }));
  EXPECT_EQ(w.content->state().selectedColumn, 1);
  views::DetailPaneView* pane = w.content->detailPane();
  ASSERT_TRUE(spinUntil([&] { return pane->content() && pane->content()->right; }));
  const auto& detail = *pane->content();
  EXPECT_EQ(detail.left->text.size(), 2'000'000);
  EXPECT_TRUE(detail.right->text.endsWith(QStringLiteral("xy")));
  ASSERT_EQ(detail.right->spans.size(), 1u);
  // At the end (the engine widens a difference to its word by a few
  // characters).
  EXPECT_GT(detail.right->spans[0].start, 1'999'900u);
  EXPECT_EQ(detail.right->spans[0].start + detail.right->spans[0].len, 2'000'000u);
  EXPECT_EQ(detail.kind, models::RowKind::changed);
  // Shown around the difference, not whole.
  views::DetailLineView* right = pane->lineView(Side::right);
  ASSERT_TRUE(right->stretch());
  EXPECT_EQ(right->stretch()->to, 2'000'000);
  EXPECT_LT(right->textView()->document()->characterCount(), 3000);

  // The short cell at once; the large one again without comparing again.
  w.content->grid(Side::left)->select(0, 0, true);
  EXPECT_EQ(pane->content()->left->text, QStringLiteral("1"));
  w.content->grid(Side::left)->select(0, 1, true);
  ASSERT_TRUE(pane->content() && pane->content()->right);
  EXPECT_TRUE(pane->content()->right->text.endsWith(QStringLiteral("xy")));
}

TEST(TableWindowTest, NavigationDetailPaneAndFilters) {
  Window w(kLeft, kRight);
  ASSERT_TRUE(w.window);
  ASSERT_TRUE(spinUntil([&] { return w.content->state().selectedRow.has_value(); }));
  // The first difference, in its first differing cell.
  EXPECT_EQ(w.content->state().selectedRow, 0);
  EXPECT_EQ(w.content->state().selectedColumn, 2);
  const auto& detail = w.content->detailPane()->content();
  ASSERT_TRUE(detail.has_value());
  ASSERT_TRUE(detail->left && detail->right);
  EXPECT_EQ(detail->left->text, "10");
  EXPECT_EQ(detail->right->text, "10.5");
  EXPECT_EQ(detail->kind, models::RowKind::changed);
  EXPECT_FALSE(detail->right->spans.empty());
  EXPECT_FALSE(w.window->toolbarAction("previousDifference")->isEnabled());
  EXPECT_TRUE(w.window->toolbarAction("nextDifference")->isEnabled());
  w.perform("nextDifference");
  EXPECT_EQ(w.content->state().selectedRow, 2);
  // The toolbar follows: nothing after the last difference.
  EXPECT_FALSE(w.window->toolbarAction("nextDifference")->isEnabled());
  EXPECT_TRUE(w.window->toolbarAction("previousDifference")->isEnabled());
  std::optional<bool> checked;
  EXPECT_EQ(w.content->validateCommand({"nextDifference", 0}, checked), shell::Verdict::disabled);
  w.perform("firstDifference");
  EXPECT_EQ(w.content->state().selectedRow, 0);

  // Differences only: the same row 1 goes.
  w.perform("setViewFilter", 1);
  EXPECT_EQ(w.content->state().view.filter, models::ViewFilter::differences);
  EXPECT_EQ(w.window->toolbarAction("setViewFilter")->isChecked(), false);
  w.perform("setViewFilter", 3);
  EXPECT_EQ(w.content->validateCommand({"firstDifference", 0}, checked), shell::Verdict::disabled);
  w.perform("setViewFilter", 0);

  // The switches are stored.
  const bool ruler = w.content->rulerShown();
  w.perform("toggleOverviewRuler");
  EXPECT_NE(w.content->rulerShown(), ruler);
  EXPECT_EQ(w.content->ruler()->isVisible(), !ruler);
  w.perform("toggleOverviewRuler");
  w.perform("toggleDetailPane");
  EXPECT_FALSE(w.content->detailPane()->content().has_value());
  w.perform("toggleDetailPane");
  EXPECT_TRUE(w.content->detailPane()->content().has_value());

  // Tab moves to the other grid; the status names that side's line.
  w.perform("switchToOtherSide");
  ASSERT_TRUE(spinUntil([&] { return w.content->state().focusedSide == Side::right; }));
}

// At the last difference the key of "下一处差异" names a disabled command:
// it beeps and leaves the selection where it is, as the key of any command
// with nothing to do. A plain arrow still moves the selection.
TEST(TableWindowTest, TheKeyOfADisabledDifferenceCommandMovesNothing) {
  shell::MainMenu menu(std::vector<QString>{});
  // Differences in rows 0 and 2, equal rows after them.
  Window w("id,v\n1,a\n2,b\n3,c\n4,d\n5,e\n", "id,v\n1,x\n2,b\n3,y\n4,d\n5,e\n");
  ASSERT_TRUE(w.window);
  w.window->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(w.window.get()));
  ASSERT_TRUE(spinUntil([&] { return w.content->state().selectedRow.has_value(); }));
  TableGridView* grid = w.content->grid(Side::left);
  grid->setFocus();
  ASSERT_TRUE(spinUntil([&] { return QApplication::focusWidget() == grid; }));
  QAction* next = shell::testing::menuBarItem(*w.window, "nextDifference");
  QAction* previous = shell::testing::menuBarItem(*w.window, "previousDifference");
  ASSERT_NE(next, nullptr);
  ASSERT_NE(previous, nullptr);
  ASSERT_EQ(next->shortcut(), QKeySequence(Qt::ALT | Qt::Key_Down));

  // 前往 > 最后一处差异.
  QAction* last = shell::testing::menuBarItem(*w.window, "lastDifference");
  ASSERT_NE(last, nullptr);
  last->trigger();
  ASSERT_EQ(w.content->state().selectedRow, 2);
  ASSERT_TRUE(spinUntil([&] { return !next->isEnabled(); }));

  platform::testing::BeepCounter beeps;
  QTest::keyClick(grid, Qt::Key_Down, Qt::AltModifier);
  EXPECT_EQ(w.content->state().selectedRow, 2);
  EXPECT_EQ(beeps.beeps, 1);

  // The other direction is a command that can act: it goes to row 0.
  ASSERT_TRUE(previous->isEnabled());
  QTest::keyClick(grid, Qt::Key_Up, Qt::AltModifier);
  EXPECT_EQ(w.content->state().selectedRow, 0);
  EXPECT_EQ(beeps.beeps, 1);

  // A plain arrow moves by one row, difference or not.
  QTest::keyClick(grid, Qt::Key_Down);
  EXPECT_EQ(w.content->state().selectedRow, 1);
  EXPECT_EQ(beeps.beeps, 1);
}

TEST(TableWindowTest, OptionsPopupAppliesDelimiterAndTolerance) {
  Window w("a;b\n1;2.0\n3;4\n", "a;b\n1;2.05\n3;4\n", "a.txt", "b.txt");
  ASSERT_TRUE(w.window);
  w.perform("showRules");
  TableOptionsPopover* popup = w.content->optionsPopover();
  ASSERT_NE(popup, nullptr);
  EXPECT_EQ(popup->delimiterPicker()->itemText(0), "自动（分号分隔）");
  EXPECT_EQ(popup->keySummaryLabel()->text(), "没有键列：按顺序对齐各行。");
  EXPECT_EQ(w.window->model()->summary().changedCells, 1u);
  popup->numericBox()->setChecked(true);
  QTest::keyClicks(popup->toleranceField(), "0,1");
  EXPECT_TRUE(popup->editor().isPending());
  // Closing applies at once.
  w.perform("showRules");
  EXPECT_FALSE(popup->editor().isPending());
  ASSERT_TRUE(w.settle());
  EXPECT_EQ(w.window->model()->options.numericTolerance, 0.1);
  EXPECT_EQ(w.window->model()->summary().changedCells, 0u);
  EXPECT_EQ(w.window->model()->summary().unimportantCells, 1u);
  EXPECT_TRUE(w.content->statusLabel()->text().contains("不重要 1 行"));
}

// The popup's pickers, boxes and field act on their state however it
// changed (code, keys, a screen reader), and a screen reader finds them
// from the application down.
TEST(TableWindowTest, TheOptionsPopupActsOnItsStateAndIsInTheAccessibilityTree) {
  Window w("a;b\n1;2\n", "a;b\n1;3\n", "a.txt", "b.txt");
  ASSERT_TRUE(w.window);
  w.window->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(w.window.get()));
  w.perform("showRules");
  TableOptionsPopover* popup = w.content->optionsPopover();
  ASSERT_NE(popup, nullptr);
  ASSERT_TRUE(popup->isVisible());

  const struct {
    QWidget* control;
    QAccessible::Role role;
    QString name;
  } controls[] = {
      {popup->delimiterPicker(), QAccessible::ComboBox, QStringLiteral("分隔符")},
      {popup->headerPicker(), QAccessible::ComboBox, QStringLiteral("首行是表头")},
      {popup->ignoreCaseBox(), QAccessible::CheckBox, QStringLiteral("忽略大小写")},
      {popup->whitespacePicker(), QAccessible::ComboBox, QStringLiteral("空白")},
      {popup->numericBox(), QAccessible::CheckBox, QStringLiteral("按数值比较，容差")},
      {popup->toleranceField(), QAccessible::EditableText, QStringLiteral("容差")},
  };
  for (const auto& c : controls)
    EXPECT_EQ(platform::testing::accessibilityFault(c.control, c.role, c.name), "")
        << c.name.toStdString();

  popup->delimiterPicker()->setCurrentIndex(2);
  EXPECT_EQ(popup->editor().delimiter(), TableOptionsEditor::Delimiter::tab);
  EXPECT_TRUE(popup->editor().isPending());
  popup->headerPicker()->setCurrentIndex(2);
  EXPECT_EQ(popup->editor().header(), TableOptionsEditor::Header::no);
  popup->whitespacePicker()->setCurrentIndex(4);
  EXPECT_EQ(popup->editor().whitespace(), api::Whitespace::ignoreAll);
  QAccessibleInterface* ignoreCase = QAccessible::queryAccessibleInterface(popup->ignoreCaseBox());
  ASSERT_NE(ignoreCase->actionInterface(), nullptr);
  ignoreCase->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
  EXPECT_TRUE(popup->editor().ignoreCase());
  popup->numericBox()->setChecked(true);
  popup->toleranceField()->setText(QStringLiteral("0.5"));
  EXPECT_EQ(popup->editor().toleranceText(), "0.5");
  // Closing applies every change at once.
  w.perform("showRules");
  EXPECT_FALSE(popup->editor().isPending());
  ASSERT_TRUE(w.settle());
  const TableCompareModel& model = *w.window->model();
  EXPECT_EQ(model.format.delimiter, std::optional<std::string>("\t"));
  EXPECT_EQ(model.format.hasHeader, std::optional<bool>(false));
  EXPECT_EQ(model.options.rules.whitespace, api::Whitespace::ignoreAll);
  EXPECT_TRUE(model.options.rules.ignoreCase);
  EXPECT_EQ(model.options.numericTolerance, 0.5);
}

TEST(TableOptionsEditorTest, ToleranceTextsAndDebounce) {
  TempDir dir;
  std::optional<client::Outcome<OpenedTable>> out;
  auto open = [&]() -> QCoro::Task<> {
    auto task =
        TableCompareModel::open(dir.file("a.csv", "a\n1\n"), dir.file("b.csv", "a\n2\n"), {}, {});
    out.emplace(co_await task);
  };
  open();
  ASSERT_TRUE(spinUntil([&] { return out.has_value(); }));
  ASSERT_TRUE(out->has_value());
  auto model = (*out)->model;
  model->options.numericTolerance = 2.0;
  TableOptionsEditor editor(model);
  EXPECT_TRUE(editor.numeric());
  EXPECT_EQ(editor.toleranceText(), "2");
  const struct {
    const char* text;
    double tolerance;
  } cases[] = {{" 0,5 ", 0.5}, {"", 0},    {"-1", 2},      {"abc", 2},  {"inf", 2},
               {"nan", 2},     {"1e-3", 0.001}, {"+1", 1},  {"+0,25", 0.25}, {"+-0", 2},
               {"++1", 2},     {"+", 2}};
  for (const auto& c : cases) {
    editor.setToleranceText(c.text);
    EXPECT_EQ(editor.effectiveTolerance(), c.tolerance) << c.text;
  }
  editor.setNumeric(false);
  EXPECT_EQ(editor.effectiveTolerance(), std::nullopt);
  EXPECT_EQ(toleranceText(0.5), "0.5");
  EXPECT_EQ(toleranceText(0.00001), "1e-05");
  EXPECT_EQ(toleranceText(0), "0");
  // Three quick changes, one comparison after the pause.
  editor.setNumeric(true);
  editor.setToleranceText("1");
  editor.setDelimiter(TableOptionsEditor::Delimiter::tab);
  EXPECT_FALSE(model->isComparing());
  ASSERT_TRUE(spinUntil([&] { return model->format.delimiter.has_value(); }));
  EXPECT_EQ(model->format.delimiter, "\t");
  EXPECT_EQ(model->options.numericTolerance, 1.0);
}

// The null device is named whole in the title, as the text window names it.
TEST(TableWindowTest, ANullDeviceSideIsNamedWholeInTheTitle) {
  TempDir dir;
  const std::string file = dir.file("b.csv", kLeft);
  const std::pair<std::string, std::string> pairs[] = {{"/dev/null", file}, {file, "/dev/null"}};
  const QString titles[] = {QStringLiteral("/dev/null ↔ b.csv"),
                            QStringLiteral("b.csv ↔ /dev/null")};
  for (std::size_t i = 0; i < std::size(pairs); ++i) {
    std::optional<LoadedTableWindow> out;
    loadInto(QString::fromStdString(pairs[i].first), QString::fromStdString(pairs[i].second), out);
    ASSERT_TRUE(spinUntil([&] { return out.has_value(); }));
    ASSERT_NE(out->window, nullptr);
    std::unique_ptr<TableCompareWindow> window(out->window);
    EXPECT_EQ(window->windowTitle(), titles[i]);
    ASSERT_TRUE(spinUntil([&] { return !window->model()->isComparing(); }));
    EXPECT_EQ(window->windowTitle(), titles[i]) << "after the comparison";
  }
}

TEST(TableWindowTest, ReloadAfterAnEditOnDiskAndSwap) {
  Window w(kLeft, kRight);
  ASSERT_TRUE(w.window);
  const std::string left = w.window->model()->leftPath();
  w.dir.file("a.csv", "id,name,score\n1,Ann,10.5\n2,Bob,7\n");
  w.perform("reloadDocuments");
  EXPECT_EQ(w.content->statusLabel()->text(), "已重新载入");
  ASSERT_TRUE(w.settle());
  EXPECT_EQ(w.window->model()->summary().diff.stats.sections, 0u);
  EXPECT_EQ(w.window->model()->summary().left.rows, 2u);
  w.perform("swapSides");
  ASSERT_TRUE(w.settle());
  EXPECT_EQ(w.window->windowTitle(), "b.csv ↔ a.csv");
  EXPECT_EQ(w.window->model()->rightPath(), left);
  const auto descriptor = w.window->sessionDescriptor();
  ASSERT_TRUE(descriptor && descriptor->table);
  EXPECT_EQ(descriptor->kind, models::ComparisonKind::table);
}

// A table session opens with its rules less a pattern the engine refuses
// (which the opener names), not with no window at all.
TEST(TableWindowTest, ASessionWithARefusedPatternOpensWithItsOtherRules) {
  TempDir dir;
  models::SessionDescriptor session(models::ComparisonKind::table, dir.file("a.csv", kLeft),
                                    dir.file("b.csv", kRight));
  session.table = models::TableSessionOptions();
  session.table->rules.ignoreCase = true;
  session.table->rules.unimportantRegexes = {"(", "x+"};
  std::optional<LoadedTableWindow> out;
  QCoro::Task<> loading = loadInto(QString::fromStdString(session.left),
                                   QString::fromStdString(session.right), out, session);
  ASSERT_TRUE(spinUntil([&] { return out.has_value(); }));
  ASSERT_NE(out->window, nullptr) << (out->error ? "failed" : "");
  std::unique_ptr<TableCompareWindow> window(out->window);
  const auto descriptor = window->sessionDescriptor();
  ASSERT_TRUE(descriptor && descriptor->table);
  EXPECT_TRUE(descriptor->table->rules.ignoreCase);
  EXPECT_EQ(descriptor->table->rules.unimportantRegexes, std::vector<std::string>{"x+"});
}

// Swap and reload clicked while the window compares again (as after a
// change on disk, the background work held so that it surely runs) are
// taken, not refused, and run in order once the comparison ends.
TEST(TableWindowTest, SwapAndReloadDuringARecompareRunAfterIt) {
  Window w(kLeft, kRight);
  ASSERT_TRUE(w.window);
  ASSERT_TRUE(w.settle());
  const std::shared_ptr<TableCompareModel> model = w.window->model();
  const std::string left = model->leftPath();
  const std::string right = model->rightPath();
  int beeps = 0;
  const auto previous = platform::setBeepHook([&] { ++beeps; });
  {
    client::testing::HeldPool pool;
    // What the refresh after a change on disk does.
    model->reloadRequested = true;
    model->compare();
    ASSERT_TRUE(model->isComparing());
    w.dir.file("a.csv", "id,name,score\n1,Ann,10\n2,Bob,7\n3,Cy,5\n4,Di,2\n");
    for (const char* action : {"swapSides", "reloadDocuments"}) {
      const shell::Command command{QString::fromLatin1(action), 0};
      EXPECT_TRUE(shell::CommandRouter::state(w.window.get(), command).enabled) << action;
      EXPECT_TRUE(shell::CommandRouter::perform(w.window.get(), command)) << action;
    }
    EXPECT_TRUE(model->isComparing());
    ASSERT_TRUE(pool.release());
  }
  ASSERT_TRUE(w.settle());
  platform::setBeepHook(previous);
  EXPECT_EQ(beeps, 0);
  EXPECT_EQ(model->leftPath(), right);
  EXPECT_EQ(model->rightPath(), left);
  EXPECT_EQ(w.window->windowTitle(), "b.csv ↔ a.csv");
  // The result shown is of the swapped pair, the left file read again.
  EXPECT_EQ(model->summary().left.path, right);
  EXPECT_EQ(model->summary().right.rows, 4u);
  EXPECT_TRUE(w.content->header(Side::left)->text().contains("b.csv"));
}

// Cells whose bytes decoding replaced, and numbers a double cannot tell
// apart, are differences in the window too; a side decoded with
// replacements says so in its header.
TEST(TableWindowTest, ReplacedBytesAndExactNumbersAreDifferences) {
  struct Case {
    const char* name;
    std::string left;
    std::string right;
    std::optional<double> tolerance;
    bool keyed;
    const char* status;  // how the status line begins
    bool leftLossy;
    bool rightLossy;
  };
  // 200 rows of Chinese text around `row`: enough for decoding to take a
  // file as UTF-8 despite a byte that is not.
  const auto rows = [](const std::string& row) {
    std::string out = "id,t\n";
    for (int i = 0; i < 200; ++i) {
      out += i == 100 ? row : std::to_string(i) + ",\xE4\xB8\xAD\xE6\x96\x87 " + std::to_string(i);
      out += "\n";
    }
    return out;
  };
  const Case cases[] = {
      {"replaced bytes differ", rows("100,x\xFFy"), rows("100,x\xFEy"), std::nullopt, false,
       "1 处差异（重要 1 处）  ·  变更 1 行", true, true},
      {"replaced bytes differ, by key", rows("100,x\xFFy"), rows("100,x\xFEy"), 0.0, true,
       "1 处差异（重要 1 处）  ·  变更 1 行", true, true},
      {"replaced bytes equal", rows("100,x\xFFy"), rows("100,x\xFFy"), std::nullopt, false,
       "表格内容相同", true, true},
      {"one side lossy", rows("100,x\xEF\xBF\xBDy"), rows("100,x\xFFy"), std::nullopt, false,
       "1 处差异（重要 1 处）  ·  变更 1 行", false, true},
      {"lossy key cells", rows("k\xFF,a"), rows("k\xFE,a"), std::nullopt, true,
       "1 处差异（重要 1 处）  ·  变更 0 行  ·  左独有 1 行  ·  右独有 1 行", true, true},
      {"2^53 + 1 against 2^53", "id,v\n1,9007199254740993\n2,z\n",
       "id,v\n1,9007199254740992\n2,z\n", 0.0, false, "1 处差异（重要 1 处）  ·  变更 1 行", false,
       false},
      {"identifiers beyond 2^53 by key", "id,v\n123456789012345678,10\n123456789012345679,20\n",
       "id,v\n123456789012345679,10\n123456789012345678,20\n", 0.001, true,
       "1 处差异（重要 1 处）  ·  变更 2 行", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Window w(c.left, c.right);
    ASSERT_TRUE(w.window);
    ASSERT_TRUE(w.settle());
    const std::shared_ptr<TableCompareModel> model = w.window->model();
    model->options.numericTolerance = c.tolerance;
    if (c.keyed) {
      model->setKeyColumn(0, true);
    } else {
      model->compare();
    }
    ASSERT_TRUE(w.settle());
    const QString status = w.content->statusLabel()->text();
    EXPECT_TRUE(status.startsWith(QString::fromUtf8(c.status))) << status.toStdString();
    for (const Side side : {Side::left, Side::right}) {
      const QString header = w.content->header(side)->text();
      EXPECT_EQ(header.contains(QStringLiteral("UTF-8  ·  有损  ·  逗号分隔")),
                side == Side::left ? c.leftLossy : c.rightLossy)
          << header.toStdString();
    }
  }
}

// The first appearance shows the first difference; showing the window again
// keeps the place the user moved to.
TEST(TableWindowTest, OnlyTheFirstAppearanceShowsTheFirstDifference) {
  Window w(kLeft, kRight);
  ASSERT_TRUE(w.window);
  ASSERT_TRUE(spinUntil([&] { return w.content->state().selectedRow == 0; }));
  w.perform("nextDifference");
  const auto moved = w.content->state().selectedRow;
  ASSERT_NE(moved, 0);
  w.window->hide();
  w.window->show();
  // Every turn of the event loop that the first appearance took runs.
  int turns = 0;
  spinUntil([&] { return ++turns > 20; });
  EXPECT_EQ(w.content->state().selectedRow, moved);
}

TEST(TableWindowTest, CloseRequestAndWait) {
  Window w(kLeft, kRight);
  ASSERT_TRUE(w.window);
  std::optional<bool> answer;
  auto ask = [&]() -> QCoro::Task<> {
    auto task = w.window->requestClose();
    answer = co_await task;
  };
  ask();
  ASSERT_TRUE(spinUntil([&] { return answer.has_value(); }));
  EXPECT_TRUE(*answer);
  EXPECT_TRUE(w.window->isClosed());
  bool waited = false;
  auto wait = [&]() -> QCoro::Task<> {
    auto task = w.window->waitUntilClosed();
    co_await task;
    waited = true;
  };
  wait();
  EXPECT_TRUE(spinUntil([&] { return waited; }));
}

}  // namespace
}  // namespace tarvel::table

namespace tarvel::table {
namespace {

QCoro::Task<> checkInto(TableCompareViewController* content, bool& done) {
  auto task = content->checkDisk();
  co_await task;
  done = true;
}

// A check of its own: one that the window's activation started is let
// finish first.
bool check(TableCompareViewController* content) {
  if (!spinUntil([&] { return !content->checkingDisk(); })) return false;
  bool done = false;
  checkInto(content, done);
  return spinUntil([&] { return done; });
}

TEST(TableWindowTest, AnEditOnDiskReloadsKeepingTheSelection) {
  Window w(kLeft, kRight);
  ASSERT_TRUE(w.window);
  w.window->content()->grid(Side::left)->select(1, 1, false);
  // Nothing changed: no reload.
  ASSERT_TRUE(check(w.content));
  EXPECT_EQ(w.window->model()->summary().left.rows, 3u);
  w.dir.file("a.csv", "id,name,score\n1,Ann,10.5\n2,Bob,7\n3,Cy,5\n4,Di,1\n");
  ASSERT_TRUE(check(w.content));
  EXPECT_EQ(w.window->model()->summary().left.rows, 4u);
  EXPECT_EQ(w.content->state().selectedRow, 1);
  EXPECT_FALSE(w.content->externalStatus().has_value());
  // A file that is gone: the status line says so and keeps the rows.
  std::filesystem::remove(w.window->model()->leftPath());
  ASSERT_TRUE(check(w.content));
  ASSERT_TRUE(w.content->externalStatus().has_value());
  EXPECT_TRUE(w.content->statusLabel()->text().startsWith("无法刷新，保留上次结果："));
  EXPECT_EQ(w.window->model()->summary().left.rows, 4u);
  // Back again: the next check reloads and the normal line returns.
  w.dir.file("a.csv", "id,name,score\n1,Ann,10.5\n2,Bob,7\n");
  ASSERT_TRUE(check(w.content));
  EXPECT_FALSE(w.content->externalStatus().has_value());
  EXPECT_EQ(w.window->model()->summary().left.rows, 2u);
  EXPECT_FALSE(w.content->statusLabel()->text().startsWith("无法刷新"));
}

}  // namespace
}  // namespace tarvel::table

namespace tarvel::table {
namespace {

TEST(TableWindowTest, AnotherEditorFontMeasuresGridsAndColumnsAnew) {
  Window w(kLeft, kRight);
  ASSERT_TRUE(w.window);
  const views::EditorMetrics before = views::EditorMetrics::current();
  w.content->state().setWidth(0, 300);  // a dragged width
  views::EditorMetrics::replaceCurrent(views::EditorMetrics::make(std::nullopt, 9, 4));
  platform::Notifier::shared().post(
      QString::fromLatin1(platform::names::editorTextSettingsDidChange));
  QApplication::processEvents();
  EXPECT_EQ(w.content->grid(Side::left)->metrics(), views::EditorMetrics::current());
  EXPECT_EQ(w.content->grid(Side::right)->headerFont().pixelSize(), 10);
  const std::vector<double> measured = w.content->computedWidths();
  ASSERT_EQ(w.content->state().columnCount(), static_cast<std::int64_t>(measured.size()));
  for (std::size_t c = 0; c < measured.size(); ++c) {
    EXPECT_EQ(w.content->state().width(static_cast<std::int64_t>(c)), measured[c]) << c;
  }
  views::EditorMetrics::replaceCurrent(before);
  platform::Notifier::shared().post(
      QString::fromLatin1(platform::names::editorTextSettingsDidChange));
  QApplication::processEvents();
}

}  // namespace
}  // namespace tarvel::table

namespace tarvel::table {
namespace {

// The context menu's copy items go to the focused grid through the
// window's command chain; the main menu's copy reaches the same grid.
TEST(TableWindowTest, TheContextMenusCopyItemsReachTheFocusedGrid) {
  Window w("k,text\n1,\"a,b\"\n2,x\n", "k,text,extra\n1,\"a,b\",z\n2,x,y\n3,q,w\n");
  ASSERT_TRUE(w.window);
  w.window->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(w.window.get()));
  TableGridView* right = w.content->grid(Side::right);
  TableGridView* left = w.content->grid(Side::left);
  const GridMeasures m = right->measures();
  // Column 1 of the first display row, in viewport coordinates.
  auto cell = [&](TableGridView* g, std::int64_t display, std::size_t column) {
    const TableGridState& s = w.content->state();
    return QPointF(
        g->gutterWidth() + s.offset(column) + s.width(column) / 2 - g->scrollOffset().x(),
        m.headerHeight + m.rowHeight * (static_cast<double>(display) + 0.5) -
            g->scrollOffset().y());
  };
  right->setScrollOffset({0, 0});
  std::unique_ptr<QMenu> menu = right->menuAt(cell(right, 0, 2));
  ASSERT_TRUE(menu);
  EXPECT_EQ(QApplication::focusWidget(), right);
  EXPECT_EQ(w.content->state().focusedSide, Side::right);
  QAction* copyRow = menu->actions().at(1);
  ASSERT_EQ(copyRow->text(), "拷贝行");
  ASSERT_TRUE(copyRow->isEnabled());
  copyRow->trigger();
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "1,\"a,b\",z");
  QAction* copyCell = menu->actions().at(0);
  copyCell->trigger();
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "z");

  // A row the left side lacks: both copy items of the left grid's menu are
  // disabled, and the chain's copyRow beeps there.
  const models::RowMap& rows = w.window->model()->rowMap();
  std::optional<std::int64_t> rightOnly;
  for (std::int64_t r = 0; r < rows.rowCount(); ++r) {
    if (!rows.row(r).left) rightOnly = r;
  }
  ASSERT_TRUE(rightOnly);
  const std::int64_t d = w.content->state().view.display.displayIndexForRow(*rightOnly);
  std::unique_ptr<QMenu> leftMenu = left->menuAt(cell(left, d, 0));
  ASSERT_TRUE(leftMenu);
  EXPECT_EQ(QApplication::focusWidget(), left);
  EXPECT_FALSE(leftMenu->actions().at(0)->isEnabled());
  EXPECT_FALSE(leftMenu->actions().at(1)->isEnabled());
  int beeps = 0;
  auto previous = platform::setBeepHook([&] { ++beeps; });
  QGuiApplication::clipboard()->setText("kept");
  EXPECT_FALSE(shell::CommandRouter::perform(w.window.get(), {QStringLiteral("copyRow"), 0}));
  EXPECT_EQ(beeps, 1);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "kept");
  platform::setBeepHook(previous);
  // The window's command chain: copyRow from the right grid once it has
  // the focus again.
  right->setFocus();
  QApplication::processEvents();
  EXPECT_TRUE(shell::CommandRouter::perform(w.window.get(), {QStringLiteral("copyRow"), 0}));
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "3,q,w");
}

// Reads of whole cells, recorded with the thread that made them: the
// snapshot of a session that wraps the engine's.
struct CellReads {
  std::mutex mutex;
  std::vector<std::pair<bool, std::size_t>> reads;  // on the main thread, bytes
  std::size_t onMainThreadOver(std::size_t bytes) {
    std::lock_guard lock(mutex);
    return static_cast<std::size_t>(std::ranges::count_if(
        reads, [&](const auto& read) { return read.first && read.second > bytes; }));
  }
  std::size_t count() {
    std::lock_guard lock(mutex);
    return reads.size();
  }
  void clear() {
    std::lock_guard lock(mutex);
    reads.clear();
  }
};

class RecordingSnapshot final : public client::TableSnapshotProtocol {
 public:
  RecordingSnapshot(std::shared_ptr<client::TableSnapshotProtocol> inner,
                    std::shared_ptr<CellReads> reads)
      : inner_(std::move(inner)), reads_(std::move(reads)) {}
  std::string cellText(Side side, std::uint32_t position, std::uint32_t column) override {
    std::string text = inner_->cellText(side, position, column);
    std::lock_guard lock(reads_->mutex);
    reads_->reads.emplace_back(QThread::currentThread() == qApp->thread(), text.size());
    return text;
  }
  std::uint64_t cellSize(Side side, std::uint32_t position, std::uint32_t column) override {
    return inner_->cellSize(side, position, column);
  }
  api::TableCells cells(std::span<const std::uint8_t> rows) override { return inner_->cells(rows); }

 private:
  std::shared_ptr<client::TableSnapshotProtocol> inner_;
  std::shared_ptr<CellReads> reads_;
};

class RecordingSession final : public client::TableSessionProtocol {
 public:
  RecordingSession(std::shared_ptr<client::TableSessionProtocol> inner,
                   std::shared_ptr<CellReads> reads)
      : inner_(std::move(inner)), reads_(std::move(reads)) {}
  api::Result<client::TableResult> compare(const api::TableFormat& format,
                                           const api::TableOptions& options) override {
    auto result = inner_->compare(format, options);
    if (result) result->snapshot = std::make_shared<RecordingSnapshot>(result->snapshot, reads_);
    return result;
  }
  api::Result<void> reload() override { return inner_->reload(); }
  void swapSides() override { inner_->swapSides(); }

 private:
  std::shared_ptr<client::TableSessionProtocol> inner_;
  std::shared_ptr<CellReads> reads_;
};

QCoro::Task<> openRecorded(std::string left, std::string right, std::shared_ptr<CellReads> reads,
                           std::optional<client::Outcome<OpenedTable>>& out) {
  auto task = TableCompareModel::open(
      std::move(left), std::move(right), {}, TableCompareModel::defaultOptions(),
      [reads](const std::string& l, const std::string& r)
          -> api::Result<std::shared_ptr<client::TableSessionProtocol>> {
        auto inner = client::EngineTableSession::open(l, r);
        if (!inner) return std::unexpected(std::move(inner.error()));
        return std::make_shared<RecordingSession>(std::move(*inner), reads);
      });
  out.emplace(co_await task);
}

// A cell of megabytes is never read whole on the main thread to show or
// validate anything: the detail pane asks its size first and reads it in
// the background; copy validation reads no cell at all. Only copying reads
// it, when asked, in the background too.
TEST(TableWindowTest, NoWholeLargeCellIsReadOnTheMainThreadEvenToCopyIt) {
  TempDir dir;
  const std::string big(1'000'000, 'x');
  auto reads = std::make_shared<CellReads>();
  std::optional<client::Outcome<OpenedTable>> opened;
  openRecorded(dir.file("a.csv", "id,note\n1,\"" + big + "\"\n"),
               dir.file("b.csv", "id,note\n1,\"" + big.substr(1) + "y\"\n"), reads, opened);
  ASSERT_TRUE(spinUntil([&] { return opened.has_value(); }));
  ASSERT_TRUE(opened->has_value());
  auto window = std::make_unique<TableCompareWindow>((*opened)->model);
  window->checksDiskOnActivation = false;
  window->show();
  window->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
  TableCompareViewController* content = window->content();
  ASSERT_TRUE(spinUntil([&] { return content->state().selectedRow.has_value(); }));
  ASSERT_EQ(content->state().selectedColumn, 1);
  views::DetailPaneView* pane = content->detailPane();
  ASSERT_TRUE(spinUntil([&] { return pane->content() && pane->content()->right; }));
  EXPECT_EQ(pane->content()->left->text.size(), 1'000'000);
  EXPECT_EQ(reads->onMainThreadOver(64 * 1024), 0u);
  EXPECT_EQ(reads->count(), 2u);

  // Menus and tool bars ask whether copying can act: both cells and rows
  // are there, and not one cell is read to say so.
  reads->clear();
  TableGridView* grid = content->grid(Side::left);
  grid->setFocus();
  QApplication::processEvents();
  for (const char* action : {"copy", "copyRow"}) {
    SCOPED_TRACE(action);
    const shell::Command command{QString::fromLatin1(action), 0};
    EXPECT_TRUE(shell::CommandRouter::state(window.get(), command).enabled);
    std::optional<bool> checked;
    EXPECT_EQ(grid->validateCommand(command, checked), shell::Verdict::enabled);
  }
  window->syncToolbar();
  EXPECT_EQ(reads->count(), 0u);

  // Copying reads the cell, once, and not on the main thread.
  EXPECT_TRUE(shell::CommandRouter::perform(window.get(), {QStringLiteral("copy"), 0}));
  ASSERT_TRUE(spinUntil([] { return !platform::clipboardCopyPending(); }));
  EXPECT_EQ(QGuiApplication::clipboard()->text().size(), 1'000'000);
  EXPECT_EQ(reads->count(), 1u);
  EXPECT_EQ(reads->onMainThreadOver(64 * 1024), 0u);
}

TEST(TableWindowTest, TheToolbarShowsSymbolsAndTheFilterAsTitledSegments) {
  Window w(kLeft, kRight);
  ASSERT_TRUE(w.window);
  const shell::testing::SymbolButton buttons[] = {
      {"tablePreviousDifference", "上一处差异", "arrow.up"},
      {"tableNextDifference", "下一处差异", "arrow.down"},
      {"tableSwapSides", "交换左右", "arrow.left.arrow.right"},
      {"tableOptions", "表格选项", "slider.horizontal.3"},
      {"tableOpenAsText", "以文本对比打开", "doc.plaintext"},
      {"tableReload", "重新载入", "arrow.clockwise"},
  };
  const shell::testing::Segment segments[] = {{"tableViewFilter0", "全部"},
                                              {"tableViewFilter1", "差异"},
                                              {"tableViewFilter2", "上下文"},
                                              {"tableViewFilter3", "相同"}};
  shell::testing::expectSymbolToolbar(*w.window, buttons, segments);
}

TEST(TableWindowTest, TheOptionsPopupOpensUnderItsToolbarItem) {
  Window w(kLeft, kRight);
  ASSERT_TRUE(w.window);
  // Inside the offscreen screen, where a popup is not moved to fit.
  w.window->setGeometry(0, 0, 760, 560);
  QApplication::processEvents();
  QAction* item = w.window->toolbarAction(QStringLiteral("showRules"));
  ASSERT_NE(item, nullptr);
  QWidget* button = w.window->toolbar()->widgetForAction(item);
  ASSERT_NE(button, nullptr);
  w.perform("showRules");
  TableOptionsPopover* popup = w.content->optionsPopover();
  ASSERT_NE(popup, nullptr);
  ASSERT_TRUE(popup->isVisible());
  const QRect under(button->mapToGlobal(QPoint(0, 0)), button->size());
  // Centred under the item (the offscreen platform may add a small frame).
  const QPoint corner = w.content->mapToGlobal(QPoint(w.content->width() - 48, 0));
  ASSERT_GT(std::abs(under.center().x() - (corner.x() - popup->width() / 2)), 20)
      << "the item lies where the corner placement would put the popup";
  EXPECT_NEAR(popup->geometry().top(), under.bottom() + 1, 3);
  EXPECT_NEAR(popup->geometry().center().x(), under.center().x(), 3);
  w.perform("showRules");
  EXPECT_FALSE(popup->isVisible());
  // Without a toolbar the popup opens near the content's top right corner.
  w.window->toolbar()->hide();
  w.perform("showRules");
  popup = w.content->optionsPopover();
  ASSERT_NE(popup, nullptr);
  EXPECT_NEAR(popup->geometry().right() + 1, corner.x(), 3);
  EXPECT_NEAR(popup->geometry().top(), corner.y(), 3);
  w.perform("showRules");
}

}  // namespace
}  // namespace tarvel::table

namespace tarvel::table {
namespace {

// The whole-row reads of the made-up table below, by thread.
struct RowReads {
  std::mutex mutex;
  int onMainThread = 0;
  int total = 0;
};

// Cells of rows of `columns` columns, every cell empty and the last one
// changed: what the engine answers for such rows, less the millions of
// empty texts, which the model reads as empty.
class WideSnapshot final : public client::TableSnapshotProtocol {
 public:
  WideSnapshot(std::uint32_t columns, std::shared_ptr<RowReads> reads)
      : columns_(columns), reads_(std::move(reads)) {}
  std::string cellText(Side, std::uint32_t, std::uint32_t) override { return {}; }
  std::uint64_t cellSize(Side, std::uint32_t, std::uint32_t) override { return 0; }
  api::TableCells cells(std::span<const std::uint8_t> rows) override {
    {
      std::lock_guard lock(reads_->mutex);
      ++reads_->total;
      if (QThread::currentThread() == qApp->thread()) ++reads_->onMainThread;
    }
    const std::size_t n = rows.size() / 8;
    std::vector<std::uint8_t> statuses(n * columns_, 0);
    api::TableCells out;
    for (std::size_t w = 0; w < n; ++w) {
      statuses[(w + 1) * columns_ - 1] = 2;
      out.lines.insert(out.lines.end(), {1, 1});
    }
    out.statuses = api::Bytes(std::move(statuses));
    return out;
  }

 private:
  std::uint32_t columns_;
  std::shared_ptr<RowReads> reads_;
};

// The engine's comparison of two one-row files, told to have `columns`
// columns, each on both sides, and the snapshot above.
class WideSession final : public client::TableSessionProtocol {
 public:
  WideSession(std::shared_ptr<client::TableSessionProtocol> inner, std::uint32_t columns,
              std::shared_ptr<RowReads> reads)
      : inner_(std::move(inner)), columns_(columns), reads_(std::move(reads)) {}
  api::Result<client::TableResult> compare(const api::TableFormat& format,
                                           const api::TableOptions& options) override {
    auto result = inner_->compare(format, options);
    if (!result) return result;
    std::vector<api::TableColumn>& columns = result->summary.columns;
    columns.assign(columns_, api::TableColumn{});
    for (std::uint32_t c = 0; c < columns_; ++c) {
      columns[c].left = c;
      columns[c].right = c;
      columns[c].width = 1;
    }
    result->summary.left.columns = result->summary.right.columns = columns_;
    result->snapshot = std::make_shared<WideSnapshot>(columns_, reads_);
    return result;
  }
  api::Result<void> reload() override { return inner_->reload(); }
  void swapSides() override { inner_->swapSides(); }

 private:
  std::shared_ptr<client::TableSessionProtocol> inner_;
  std::uint32_t columns_;
  std::shared_ptr<RowReads> reads_;
};

QCoro::Task<> openWide(std::string left, std::string right, std::uint32_t columns,
                       std::shared_ptr<RowReads> reads,
                       std::optional<client::Outcome<OpenedTable>>& out) {
  auto task = TableCompareModel::open(
      std::move(left), std::move(right), api::TableFormat{std::nullopt, false},
      TableCompareModel::defaultOptions(),
      [columns, reads](const std::string& l, const std::string& r)
          -> api::Result<std::shared_ptr<client::TableSessionProtocol>> {
        auto inner = client::EngineTableSession::open(l, r);
        if (!inner) return std::unexpected(std::move(inner.error()));
        return std::make_shared<WideSession>(std::move(*inner), columns, reads);
      });
  out.emplace(co_await task);
}

// A row of four million columns: the window measures the widths of the
// columns it shows (and the first few hundred), not of every column, on
// opening and on scrolling far; the row is read whole only off the main
// thread, and only the columns around those shown are kept of it. The
// first difference, in the last column, is still found and shown.
TEST(TableWindowTest, AWindowOfMillionsOfColumnsMeasuresAndKeepsOnlyWhatItShows) {
  constexpr std::uint32_t kColumns = 4'000'000;
  // The most columns a screen of grids shows at once, with room to spare.
  constexpr std::int64_t kShown = 100;
  TempDir dir;
  auto reads = std::make_shared<RowReads>();
  std::optional<client::Outcome<OpenedTable>> opened;
  openWide(dir.file("a.csv", "1,2\n"), dir.file("b.csv", "1,3\n"), kColumns, reads, opened);
  ASSERT_TRUE(spinUntil([&] { return opened.has_value(); }, std::chrono::minutes(2)));
  ASSERT_TRUE(opened->has_value()) << opened->error().errorDescription();
  std::shared_ptr<TableCompareModel> model = (*opened)->model;
  ASSERT_EQ(model->columns().size(), kColumns);
  ASSERT_EQ(model->rowMap().rowCount(), 1);

  auto window = std::make_unique<TableCompareWindow>(model);
  window->checksDiskOnActivation = false;
  TableCompareViewController* content = window->content();
  const TableGridState& state = content->state();
  EXPECT_EQ(state.columnCount(), kColumns);
  EXPECT_LE(state.measuredCount(), TableCompareViewController::kMeasuredAtOnce);

  window->resize(900, 500);
  window->show();
  // The first difference: the last column, once the row is read.
  ASSERT_TRUE(spinUntil(
      [&] {
        return state.selectedColumn == kColumns - 1 && !model->fetchingCells() &&
               model->isCached(0);
      },
      std::chrono::minutes(1)));
  TableGridView* grid = content->grid(Side::left);
  const auto shownNow = [&] {
    const double x = grid->scrollOffset().x();
    return state.visibleColumns(x, x + grid->viewport()->width() - grid->gutterWidth());
  };
  ASSERT_TRUE(spinUntil([&] {
    const TableGridState::ColumnSpan shown = shownNow();
    return !shown.empty() && shown.last == kColumns - 1 && state.isMeasured(shown.first);
  }));
  EXPECT_LE(state.measuredCount(), TableCompareViewController::kMeasuredAtOnce + kShown);
  const auto held = [&](std::int64_t column) -> std::int64_t {
    const auto cells = model->rowCells(0, {column, column + 1});
    if (!cells || !cells->holds(column)) return -1;
    return static_cast<std::int64_t>(cells->left.size());
  };
  const std::int64_t bound = TableCompareModel::kAllColumns + 2 * TableCompareModel::kColumnMargin;
  EXPECT_GT(held(kColumns - 1), 0);
  EXPECT_LE(held(kColumns - 1), bound);
  ASSERT_TRUE(model->rowCells(0, {kColumns - 1, kColumns}).has_value());
  EXPECT_EQ(model->rowCells(0, {kColumns - 1, kColumns})->status(kColumns - 1), 2);

  // Far to the left: the middle of the table.
  const std::int64_t measuredBefore = state.measuredCount();
  const std::int64_t draws = grid->draws();
  grid->setScrollOffset({state.offset(kColumns / 2), 0});
  ASSERT_TRUE(spinUntil([&] {
    const TableGridState::ColumnSpan shown = shownNow();
    return grid->draws() > draws && !shown.empty() && state.isMeasured(shown.first) &&
           !model->fetchingCells() && held(shown.first) > 0;
  }));
  EXPECT_TRUE(shownNow().first <= kColumns / 2 && kColumns / 2 <= shownNow().last);
  EXPECT_LE(state.measuredCount() - measuredBefore, kShown);
  EXPECT_LE(held(shownNow().first), bound);

  std::lock_guard lock(reads->mutex);
  EXPECT_GE(reads->total, 1);
  EXPECT_EQ(reads->onMainThread, 0) << "a row of millions of cells read on the main thread";
}

}  // namespace
}  // namespace tarvel::table
