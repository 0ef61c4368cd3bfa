// The merge window over real files and the real engine, offscreen: what it
// shows, conflict navigation and the five take commands with undo and redo,
// clicks on conflict rows, the notice of a merge that cannot be shown, the
// close questions and the exit code a waiting command-line merge receives.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QScreen>
#include <QSplitter>
#include <QToolBar>
#include <QToolButton>
#include <filesystem>
#include <fstream>
#include <functional>

#include "app/merge/merge_texts.h"
#include "app/merge/tests/window_support.h"
#include "app/platform/testing/key_script.h"
#include "app/models/merge/undo_manager.h"
#include "app/shell/app_delegate.h"
#include "app/shell/main_menu.h"
#include "app/shell/tests/close_paths.h"
#include "app/shell/tests/menu_items.h"
#include "app/views/binary_notice_view.h"
#include "app/views/internal/wrapping_label.h"

namespace tarvel::merge {
namespace {

using models::IndexRange;
using models::MergeColumn;
using models::MergeResolution;
using testing::BeepCounter;
using testing::Inputs;
using testing::readFile;
using testing::spinFor;
using testing::spinUntil;
using testing::threeConflicts;

// The output the three-conflict inputs start with: the base's lines at the
// conflicts, each side's own change elsewhere.
std::u16string initialOutput() {
  std::u16string out;
  for (int i = 0; i < 30; ++i) {
    const std::u16string n = QString::number(i).toStdU16String();
    out += (i == 10 ? u"LEFT " : i == 20 ? u"RIGHT " : u"line ") + n + u"\n";
  }
  return out;
}

class MergeWindowTest : public testing::MergeWindowTest {
 protected:
  IndexRange range(std::int64_t region) {
    return tracker().regions()[static_cast<std::size_t>(region)].range;
  }
  // Puts the caret at an offset of the output, as a click would.
  void caretAt(std::int64_t offset) { outputView().setSelection(offset, offset); }
  // The exit code the window gives when it closes.
  void recordExitCode() {
    QObject::connect(window_.data(), &shell::ComparisonWindow::willClose, window_.data(),
                     [this] { closedWithCode_ = window_->cliExitCode(); });
  }
  void resolveAll(const char* take = "takeLeft") {
    for (const std::int64_t region : tracker().conflictIndices()) {
      controller().selectConflict(region, false);
      ASSERT_TRUE(perform(take));
    }
  }
  bool closed() {
    return spinUntil([&] { return window_.isNull(); }, std::chrono::seconds(10));
  }

  std::optional<int> closedWithCode_;
};

TEST_F(MergeWindowTest, ShowsColumnsOutputHeadersStatusAndToolbar) {
  open(threeConflicts());
  EXPECT_EQ(window_->windowTitle(),
            QStringLiteral("left.txt ⇄ right.txt → out.txt — 3 处冲突未解决（共 3 处）[*]"));
  EXPECT_TRUE(window_->isWindowModified());
  EXPECT_EQ(window_->size(), QSize(MergeWindow::kWidth, MergeWindow::kHeight));

  EXPECT_EQ(outputText(), initialOutput());
  EXPECT_EQ(tracker().conflictIndices(), (std::vector<std::int64_t>{1, 5, 9}));
  EXPECT_EQ(controller().layout().rowCount(), 30);

  const QString lf = QStringLiteral("  ·  UTF-8  ·  LF  ·  30 行");
  EXPECT_EQ(controller().columnHeader(MergeColumn::left)->text(),
            QStringLiteral("左（LOCAL）  ") + QString::fromStdString(left_) + lf);
  EXPECT_EQ(controller().columnHeader(MergeColumn::base)->text(),
            QStringLiteral("基准（BASE）  ") + QString::fromStdString(base_) + lf);
  EXPECT_EQ(controller().columnHeader(MergeColumn::right)->text(),
            QStringLiteral("右（REMOTE）  ") + QString::fromStdString(right_) + lf);
  EXPECT_EQ(controller().outputHeader()->text(), QStringLiteral("输出（MERGED）  ") +
                                                     QString::fromStdString(output_) + lf +
                                                     QStringLiteral("  ·  未保存"));
  EXPECT_EQ(controller().statusLine()->text(),
            QStringLiteral("3 处冲突未解决（共 3 处）  ·  左侧改动 1 处  ·  右侧改动 1 处  ·  "
                           "行 1，列 1"));
  // File names are never read as markup.
  EXPECT_EQ(controller().columnHeader(MergeColumn::left)->restLabel()->textFormat(), Qt::PlainText);

  // The columns take 55 % of the split; the caret starts at the output's
  // start without jumping to a conflict.
  const QList<int> sizes = controller().split()->sizes();
  const int total = sizes[0] + sizes[1] + controller().split()->handleWidth();
  EXPECT_NEAR(sizes[0], total * 0.55, 1.5);
  EXPECT_EQ(outputView().selection(), (IndexRange{0, 0}));
  EXPECT_FALSE(controller().currentConflict());

  QStringList labels;
  for (QAction* action : window_->toolbar()->actions()) {
    if (!action->text().isEmpty()) labels << action->text();
  }
  EXPECT_EQ(labels, (QStringList{"上一处冲突", "下一处冲突", "取左侧", "取右侧", "左 + 右",
                                 "右 + 左", "取基准", "保存"}));
  QAction* takeLeft = window_->toolbarAction(QStringLiteral("takeLeft"));
  ASSERT_NE(takeLeft, nullptr);
  EXPECT_EQ(takeLeft->toolTip(), QStringLiteral("冲突取左侧"));
  EXPECT_EQ(window_->toolbar()->widgetForAction(takeLeft)->accessibleName(),
            QStringLiteral("取左侧"));
  EXPECT_FALSE(takeLeft->icon().isNull());
  // Outside every conflict the take items wait; moving the caret into one
  // enables them.
  EXPECT_FALSE(takeLeft->isEnabled());
  EXPECT_TRUE(window_->toolbarAction(QStringLiteral("nextConflict"))->isEnabled());
  EXPECT_TRUE(window_->toolbarAction(QStringLiteral("saveDocument"))->isEnabled());
  caretAt(range(5).lower + 2);
  EXPECT_TRUE(takeLeft->isEnabled());
  EXPECT_EQ(controller().currentConflict(), 5);
  EXPECT_TRUE(controller().statusLine()->text().endsWith(QStringLiteral("  ·  行 16，列 3")));
}

TEST_F(MergeWindowTest, NextAndPreviousWrapAroundWithAFlash) {
  open(threeConflicts());
  ASSERT_TRUE(perform("nextConflict"));
  EXPECT_EQ(controller().currentConflict(), 1);
  EXPECT_EQ(outputView().selection(), range(1));
  EXPECT_EQ(controller().lastNavigated(), 1);
  EXPECT_FALSE(controller().statusLine()->text().startsWith(wrappedToFirstConflict()));
  ASSERT_TRUE(perform("nextConflict"));
  ASSERT_TRUE(perform("nextConflict"));
  EXPECT_EQ(controller().currentConflict(), 9);
  ASSERT_TRUE(perform("nextConflict"));
  EXPECT_EQ(controller().currentConflict(), 1);
  EXPECT_EQ(controller().statusLine()->text(), wrappedToFirstConflict());
  ASSERT_TRUE(perform("previousConflict"));
  EXPECT_EQ(controller().currentConflict(), 9);
  EXPECT_EQ(controller().statusLine()->text(), wrappedToLastConflict());

  // Between conflicts 1 and 5 (nothing at the caret), the neighbours win
  // whatever was navigated last.
  caretAt(range(2).lower + 1);
  EXPECT_EQ(controller().lastNavigated(), 9);
  ASSERT_TRUE(perform("nextConflict"));
  EXPECT_EQ(controller().currentConflict(), 5);
  caretAt(range(4).lower);
  ASSERT_TRUE(perform("previousConflict"));
  EXPECT_EQ(controller().currentConflict(), 1);

  // A flash gives way to the normal line by itself.
  controller().flashStatus(QStringLiteral("片刻"), 1);
  EXPECT_EQ(controller().statusLine()->text(), QStringLiteral("片刻"));
  EXPECT_TRUE(spinUntil([&] { return controller().statusLine()->text() != QStringLiteral("片刻"); },
                        std::chrono::seconds(5)));
  EXPECT_TRUE(controller().statusLine()->text().startsWith(QStringLiteral("3 处冲突未解决")));
}

TEST_F(MergeWindowTest, OneConflictIsFoundAgainWithAFlash) {
  Inputs in{"a\nb\nc\n", "a\nL\nc\n", "a\nR\nc\n"};
  open(in);
  ASSERT_EQ(tracker().conflictIndices(), (std::vector<std::int64_t>{1}));
  ASSERT_TRUE(perform("nextConflict"));  // from before it: no flash
  EXPECT_EQ(controller().currentConflict(), 1);
  EXPECT_FALSE(controller().statusLine()->text().startsWith(QStringLiteral("已回到")));
  ASSERT_TRUE(perform("nextConflict"));
  EXPECT_EQ(controller().currentConflict(), 1);
  EXPECT_EQ(controller().statusLine()->text(), wrappedToFirstConflict());
  ASSERT_TRUE(perform("previousConflict"));
  EXPECT_EQ(controller().statusLine()->text(), wrappedToLastConflict());
}

TEST_F(MergeWindowTest, WithoutConflictsNavigationIsOffAndBeeps) {
  BeepCounter beeps;
  open(Inputs{"a\nx\nb\n", "A\nx\nb\n", "a\nx\nB\n"});
  EXPECT_EQ(tracker().conflictCount(), 0);
  EXPECT_FALSE(enabled("nextConflict"));
  EXPECT_FALSE(enabled("previousConflict"));
  EXPECT_FALSE(perform("nextConflict"));
  controller().previousConflict();
  EXPECT_EQ(beeps.beeps, 2);
  EXPECT_EQ(controller().statusLine()->text().left(4), QStringLiteral("没有冲突"));
  EXPECT_TRUE(window_->windowTitle().contains(QStringLiteral(" — 没有冲突")));
}

TEST_F(MergeWindowTest, EachTakeWritesItsTextRecordsItsResolutionAndUndoesAsOneStep) {
  struct Case {
    const char* action;
    MergeResolution resolution;
    std::u16string text;
    const char* undoName;
  };
  const Case cases[] = {
      {"takeLeft", MergeResolution::left, u"left 15\n", "冲突取左侧"},
      {"takeRight", MergeResolution::right, u"right 15\n", "冲突取右侧"},
      {"takeLeftThenRight", MergeResolution::leftThenRight, u"left 15\nright 15\n",
       "冲突取两者（左在前）"},
      {"takeRightThenLeft", MergeResolution::rightThenLeft, u"right 15\nleft 15\n",
       "冲突取两者（右在前）"},
      {"takeBase", MergeResolution::base, u"line 15\n", "冲突取基准"},
  };
  open(threeConflicts());
  const std::u16string before = outputText();
  const IndexRange conflict = range(5);
  const IndexRange last = range(9);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.action);
    controller().selectConflict(5, true);
    ASSERT_TRUE(perform(c.action));
    std::u16string expected = before;
    expected.replace(static_cast<std::size_t>(conflict.lower),
                     static_cast<std::size_t>(conflict.count()), c.text);
    EXPECT_EQ(outputText(), expected);
    EXPECT_EQ(resolution(5), c.resolution);
    EXPECT_EQ(range(5), (IndexRange{conflict.lower, conflict.lower + std::int64_t(c.text.size())}));
    // Later regions moved with the text; the whole text is selected.
    const std::int64_t shift = std::int64_t(c.text.size()) - conflict.count();
    EXPECT_EQ(range(9), (IndexRange{last.lower + shift, last.upper + shift}));
    EXPECT_EQ(outputView().selection(), range(5));
    EXPECT_EQ(controller().currentConflict(), 5);
    EXPECT_EQ(controller().undoManager()->undoActionName(), c.undoName);
    const QString name = QString::fromUtf8(c.undoName);
    EXPECT_EQ(title("undo"), QStringLiteral("撤销 ") + name) << "the Edit menu names the take";
    EXPECT_EQ(title("redo"), QStringLiteral("重做"));
    EXPECT_TRUE(
        controller().statusLine()->text().startsWith(QStringLiteral("2 处冲突未解决（共 3 处）")));
    EXPECT_TRUE(controller().outputHeader()->text().endsWith(QStringLiteral("  ·  未保存")));

    ASSERT_TRUE(perform("undo"));
    EXPECT_EQ(outputText(), before);
    EXPECT_FALSE(resolution(5));
    EXPECT_EQ(range(5), conflict);
    EXPECT_EQ(title("redo"), QStringLiteral("重做 ") + name);
    EXPECT_TRUE(controller().statusLine()->text().startsWith(QStringLiteral("3 处冲突未解决")));
    ASSERT_TRUE(perform("redo"));
    EXPECT_EQ(outputText(), expected);
    EXPECT_EQ(resolution(5), c.resolution);
    EXPECT_EQ(title("undo"), QStringLiteral("撤销 ") + name) << "redo keeps the step's name";
    ASSERT_TRUE(perform("undo"));
    EXPECT_EQ(outputText(), before);
  }
  EXPECT_TRUE(enabled("redo"));
  EXPECT_FALSE(enabled("undo"));
  EXPECT_EQ(title("undo"), QStringLiteral("撤销")) << "nothing left to undo";
}

TEST_F(MergeWindowTest, TakingAgainReplacesTheFirstTakeAndUndoesStepByStep) {
  open(threeConflicts());
  const std::u16string before = outputText();
  controller().selectConflict(1, true);
  ASSERT_TRUE(perform("takeLeft"));
  const std::u16string afterLeft = outputText();
  ASSERT_TRUE(perform("takeRight"));
  EXPECT_EQ(outputText().substr(static_cast<std::size_t>(range(1).lower), 8), u"right 3\n");
  EXPECT_EQ(resolution(1), MergeResolution::right);
  ASSERT_TRUE(perform("undo"));
  EXPECT_EQ(outputText(), afterLeft);
  EXPECT_EQ(resolution(1), MergeResolution::left);
  EXPECT_EQ(title("undo"), QStringLiteral("撤销 冲突取左侧"));
  EXPECT_EQ(title("redo"), QStringLiteral("重做 冲突取右侧"));
  ASSERT_TRUE(perform("undo"));
  EXPECT_EQ(outputText(), before);
  EXPECT_FALSE(resolution(1));

  // Every conflict resolved: the summary says so, out of the red.
  resolveAll("takeRight");
  EXPECT_TRUE(controller().statusLine()->text().startsWith(QStringLiteral("3 处冲突已全部解决")));
  EXPECT_NE(controller().statusLine()->leadLabel()->palette().color(QPalette::WindowText),
            QColor(0xFF, 0x3B, 0x30));
  // Resolved conflicts are still navigated to and can be taken again.
  EXPECT_TRUE(enabled("nextConflict"));
  caretAt(range(5).lower);
  EXPECT_TRUE(enabled("takeBase"));
}

TEST_F(MergeWindowTest, TakingAtTheEndKeepsTheMissingFinalLineEnding) {
  // The conflict is the last line; left's last line has no line ending,
  // right's has one.
  open(Inputs{"x\nb", "x\nl1\nl2", "x\nr1\n"});
  ASSERT_EQ(tracker().conflictIndices(), (std::vector<std::int64_t>{1}));
  controller().selectConflict(1, false);
  ASSERT_TRUE(perform("takeLeft"));
  EXPECT_EQ(outputText(), u"x\nl1\nl2");
  ASSERT_TRUE(perform("takeLeftThenRight"));
  EXPECT_EQ(outputText(), u"x\nl1\nl2\nr1\n");
  ASSERT_TRUE(perform("takeRightThenLeft"));
  EXPECT_EQ(outputText(), u"x\nr1\nl1\nl2");
}

TEST_F(MergeWindowTest, TakingAnEmptySideLeavesAnEmptyConflictThatStaysCurrent) {
  // Left deletes b, right changes it.
  open(Inputs{"a\nb\nc\n", "a\nc\n", "a\nB\nc\n"});
  ASSERT_EQ(tracker().conflictIndices(), (std::vector<std::int64_t>{1}));
  controller().selectConflict(1, false);
  ASSERT_TRUE(perform("takeLeft"));
  EXPECT_EQ(outputText(), u"a\nc\n");
  EXPECT_TRUE(range(1).isEmpty());
  EXPECT_EQ(outputView().selection(), (IndexRange{2, 2}));
  EXPECT_EQ(controller().currentConflict(), 1);
  ASSERT_TRUE(perform("takeRight"));  // still acts on it
  EXPECT_EQ(outputText(), u"a\nB\nc\n");
}

TEST_F(MergeWindowTest, ClickingAConflictRowInAColumnMakesItCurrent) {
  open(threeConflicts(), "out.txt", QSize(900, 500));
  MergeColumnView& left = column(MergeColumn::left);
  const double h = left.metrics().lineHeight;
  const QPointF originBefore = left.scrollOrigin();
  // Row 15 is conflict 5.
  QTest::mouseClick(left.viewport(), Qt::LeftButton, Qt::NoModifier,
                    QPoint(80, static_cast<int>(h * 15 + h / 2 - originBefore.y())));
  EXPECT_EQ(controller().currentConflict(), 5);
  EXPECT_EQ(controller().lastNavigated(), 5);
  EXPECT_EQ(outputView().selection(), range(5));
  EXPECT_EQ(left.selectedRows(), (std::pair<std::int64_t, std::int64_t>(15, 15)));
  EXPECT_EQ(left.scrollOrigin(), originBefore);
  EXPECT_TRUE(enabled("takeLeft"));
  // A row of unchanged text only selects the row; conflict 5 stays the one
  // the take commands act on while the output's caret is in it.
  QTest::mouseClick(left.viewport(), Qt::LeftButton, Qt::NoModifier,
                    QPoint(80, static_cast<int>(h * 12 + h / 2 - originBefore.y())));
  EXPECT_EQ(left.selectedRows(), (std::pair<std::int64_t, std::int64_t>(12, 12)));
  EXPECT_EQ(controller().currentConflict(), 5);
  // Into unchanged output text: the last navigated conflict stays current,
  // and the take commands act on it.
  caretAt(range(4).lower);
  EXPECT_EQ(controller().lastNavigated(), 5);
  EXPECT_EQ(controller().currentConflict(), 5);
  EXPECT_TRUE(enabled("takeLeft"));
  const std::u16string before = outputText();
  ASSERT_TRUE(perform("takeLeft"));
  EXPECT_NE(outputText(), before);
  EXPECT_TRUE(controller().isResolved(5));
}

TEST_F(MergeWindowTest, ABinaryInputShowsTheNoticeAndClosesAtOnceWithExitCodeOne) {
  const std::string binary = dir_.file("left.bin", std::string("\0\1\2binary\0", 10));
  const std::string text = dir_.file("base.txt", "a\n");
  openPaths(binary, text, dir_.file("right.txt", "b\n"), dir_.path("out.txt"));
  views::BinaryNoticeView* notice = controller().notice();
  ASSERT_NE(notice, nullptr);
  EXPECT_TRUE(notice->isVisible());
  EXPECT_EQ(notice->titleLabel()->text(), QStringLiteral("二进制文件无法三方合并"));
  EXPECT_EQ(notice->detailsLabel()->text(),
            QStringLiteral("二进制文件：") + QString::fromStdString(binary));
  EXPECT_TRUE(spinUntil([&] { return notice->hasFocus(); }));
  EXPECT_EQ(controller().output(), nullptr);
  EXPECT_EQ(controller().column(MergeColumn::left), nullptr);
  EXPECT_EQ(controller().statusLine()->text(), cannotMergeStatus());
  EXPECT_FALSE(window_->isWindowModified());
  EXPECT_EQ(window_->windowTitle(), QStringLiteral("left.bin ⇄ right.txt → out.txt[*]"));
  for (const char* action :
       {"nextConflict", "takeLeft", "saveDocument", "saveDocumentAs", "undo"}) {
    EXPECT_FALSE(enabled(action)) << action;
  }
  EXPECT_EQ(window_->cliExitCode(), 1);
  recordExitCode();
  window_->close();
  EXPECT_TRUE(closed());
  EXPECT_EQ(closedWithCode_, 1);
}

TEST_F(MergeWindowTest, AnUnreadableInputIsNamedWithTheEngineMessage) {
  openPaths(dir_.path("missing.txt"), dir_.file("b.txt", "a\n"), dir_.file("r.txt", "a\n"),
            std::nullopt);
  ASSERT_NE(controller().notice(), nullptr);
  EXPECT_EQ(controller().notice()->titleLabel()->text(), QStringLiteral("无法读取“missing.txt”"));
  EXPECT_TRUE(controller().notice()->detailsLabel()->text().endsWith(
      QStringLiteral("\n") + QString::fromStdString(dir_.path("missing.txt"))));
}

TEST_F(MergeWindowTest, ANameWithoutSpacesWrapsInTheNoticeWithinTheScreen) {
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  const QSize size(screen.width() * 3 / 4, screen.height() * 3 / 4);
  // A binary base named by 250 characters of one word, and a missing one
  // named by 300 (as a path sent through the socket may be).
  const std::string binary = dir_.file(std::string(246, 'b') + ".bin", std::string("\0\1", 2));
  const std::string missing = dir_.path(std::string(300, 'm'));
  for (const std::string& base : {binary, missing}) {
    SCOPED_TRACE(base.size());
    openPaths(dir_.file("l.txt", "a\n"), base, dir_.file("r.txt", "b\n"), std::nullopt, size);
    views::BinaryNoticeView* notice = controller().notice();
    ASSERT_NE(notice, nullptr);
    // The window keeps the size it was given; the text does not widen it.
    EXPECT_EQ(window_->size(), size);
    EXPECT_LE(window_->minimumSizeHint().width(), screen.width());
    EXPECT_LE(window_->minimumWidth(), screen.width());
    // The whole path is shown, wrapped inside the window.
    QLabel* details = notice->detailsLabel();
    EXPECT_TRUE(details->text().endsWith(QString::fromStdString(base)));
    auto* wrapped = dynamic_cast<views::internal::WrappingLabel*>(details);
    ASSERT_NE(wrapped, nullptr);
    const QStringList lines = wrapped->linesAt(details->width());
    EXPECT_GT(lines.size(), 1);
    EXPECT_EQ(lines.join(QString()), QString(details->text()).remove(u'\n'));
    EXPECT_LE(details->mapTo(window_, QPoint(details->width(), 0)).x(), window_->width());
    window_->close();
    ASSERT_TRUE(spinUntil([&] { return window_.isNull(); }, std::chrono::seconds(10)));
  }
}

// --- Closing and the exit code.

TEST_F(MergeWindowTest, AFreshMergeAsksToSaveBeforeClosing) {
  open(threeConflicts());
  recordExitCode();
  window_->close();
  QMessageBox* box = waitForAlert();
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->text(), QStringLiteral("要保存合并结果吗？"));
  EXPECT_EQ(box->informativeText(),
            QStringLiteral("还有 3 处冲突未解决。如果不保存，对“out.txt”的合并结果会丢失。"));
  QStringList buttons;
  for (QAbstractButton* b : box->buttons()) buttons << b->text();
  EXPECT_TRUE(buttons.contains(QStringLiteral("保存")) &&
              buttons.contains(QStringLiteral("取消")) &&
              buttons.contains(QStringLiteral("不保存")));
  // In the order designed, whatever the desktop's button layout.
  EXPECT_EQ(platform::testing::buttonTextsLeftToRight(box),
            (QStringList{QStringLiteral("保存"), QStringLiteral("取消"), QStringLiteral("不保存")}));
  ASSERT_TRUE(click(box, QStringLiteral("取消")));
  ASSERT_TRUE(waitNoSheet());
  spinFor(std::chrono::milliseconds(20));
  ASSERT_FALSE(window_.isNull());
  EXPECT_FALSE(window_->isClosing());

  window_->close();
  ASSERT_TRUE(answer(QStringLiteral("不保存")));
  EXPECT_TRUE(closed());
  EXPECT_EQ(closedWithCode_, 1);
  EXPECT_FALSE(std::filesystem::exists(output_));
}

TEST_F(MergeWindowTest, AResolvedSaveClosesWithoutAQuestionAndExitCodeZero) {
  open(threeConflicts());
  resolveAll();
  ASSERT_TRUE(run(controller().save()));
  EXPECT_FALSE(controller().needsClosePrompt());
  EXPECT_EQ(window_->cliExitCode(), 0);
  recordExitCode();
  window_->close();
  EXPECT_TRUE(closed());
  EXPECT_EQ(closedWithCode_, 0);
}

TEST_F(MergeWindowTest, ASaveWithConflictsLeftAsksAndExitsWithOne) {
  open(threeConflicts());
  controller().selectConflict(5, false);
  ASSERT_TRUE(perform("takeRight"));
  ASSERT_TRUE(run(controller().save()));
  EXPECT_EQ(window_->cliExitCode(), 1);
  recordExitCode();
  window_->close();
  QMessageBox* box = waitForAlert();
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->text(), QStringLiteral("还有 2 处冲突未解决。"));
  EXPECT_EQ(box->informativeText(), unresolvedInformative());
  ASSERT_TRUE(click(box, QStringLiteral("仍然关闭")));
  EXPECT_TRUE(closed());
  EXPECT_EQ(closedWithCode_, 1);
}

TEST_F(MergeWindowTest, TheExitCodeLooksAtTheOutputFileAsItIsNow) {
  open(threeConflicts());
  resolveAll();
  ASSERT_TRUE(run(controller().save()));
  ASSERT_EQ(window_->cliExitCode(), 0);
  // Another program rewrites the output (a checkout, an editor): the
  // resolved save is no longer what the file holds.
  dir_.file("out.txt", "<<<<<<< conflict markers\n");
  EXPECT_EQ(window_->cliExitCode(), 1);
  EXPECT_TRUE(controller().needsClosePrompt());
  // And removed altogether.
  std::filesystem::remove(output_);
  EXPECT_EQ(window_->cliExitCode(), 1);
  // Saved again, fully resolved: 0 again.
  ASSERT_TRUE(run(controller().save()));
  EXPECT_EQ(window_->cliExitCode(), 0);
}

TEST_F(MergeWindowTest, ASavedOutputChangedOrRemovedOnDiskIsNoLongerCalledSaved) {
  struct Case {
    const char* name;
    bool missing;
    std::function<void(const std::string&)> meddle;
  };
  const Case cases[] = {
      {"appended to", false,
       [](const std::string& path) {
         std::ofstream(path, std::ios::app) << "added by another program\n";
       }},
      {"removed", true, [](const std::string& path) { std::filesystem::remove(path); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    open(threeConflicts());
    resolveAll();
    ASSERT_TRUE(run(controller().save()));
    EXPECT_TRUE(controller().outputHeader()->text().endsWith(QStringLiteral("已保存")));
    EXPECT_FALSE(enabled("saveDocument"));
    c.meddle(output_);
    // Coming back to the window after the other program.
    QEvent activation(QEvent::WindowActivate);
    QApplication::sendEvent(window_.data(), &activation);
    EXPECT_TRUE(controller().outputHeader()->text().endsWith(QStringLiteral("已修改")));
    EXPECT_TRUE(enabled("saveDocument"));

    recordExitCode();
    window_->close();
    QMessageBox* box = waitForAlert();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), savedOutputGoneMessage(QStringLiteral("out.txt"), c.missing));
    EXPECT_EQ(box->informativeText(),
              savedOutputGoneInformative(QStringLiteral("out.txt"), c.missing));
    EXPECT_FALSE(box->text().contains(QStringLiteral("另存"))) << "nothing was saved elsewhere";
    ASSERT_TRUE(click(box, QStringLiteral("仍然关闭")));
    EXPECT_TRUE(closed());
    EXPECT_EQ(closedWithCode_, 1);
    closedWithCode_.reset();
  }
}

TEST_F(MergeWindowTest, SavingARemovedOutputAgainMakesItSavedAndClosesWithZero) {
  open(threeConflicts());
  resolveAll();
  ASSERT_TRUE(run(controller().save()));
  std::filesystem::remove(output_);
  ASSERT_TRUE(enabled("saveDocument"));
  ASSERT_TRUE(perform("saveDocument"));
  ASSERT_TRUE(spinUntil([&] { return controller().savesInFlight() == 0; }));
  EXPECT_EQ(readFile(output_).substr(0, 7), "line 0\n");
  EXPECT_FALSE(enabled("saveDocument"));
  EXPECT_TRUE(controller().outputHeader()->text().endsWith(QStringLiteral("已保存")));
  recordExitCode();
  window_->close();
  EXPECT_TRUE(closed());
  EXPECT_EQ(closedWithCode_, 0);
}

TEST_F(MergeWindowTest, EditsAfterAResolvedSaveThatAreDiscardedKeepExitCodeZero) {
  open(threeConflicts());
  resolveAll();
  ASSERT_TRUE(run(controller().save()));
  controller().selectConflict(1, false);
  ASSERT_TRUE(perform("takeRight"));  // an edit after the save
  EXPECT_FALSE(controller().isSaved());
  EXPECT_EQ(controller().outputHeader()->text().right(3), QStringLiteral("已修改"));
  recordExitCode();
  window_->close();
  QMessageBox* box = waitForAlert();
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->informativeText(),
            QStringLiteral("如果不保存，上次保存之后对“out.txt”的修改会丢失。"));
  ASSERT_TRUE(click(box, QStringLiteral("不保存")));
  EXPECT_TRUE(closed());
  EXPECT_EQ(closedWithCode_, 0);
}

TEST_F(MergeWindowTest, AnOutputSavedElsewhereAsksAndExitsWithOne) {
  open(threeConflicts());
  resolveAll();
  QCoro::Task<bool> saving = controller().saveAs(std::nullopt);
  QFileDialog* panel = waitForPanel();
  ASSERT_NE(panel, nullptr);
  const std::string elsewhere = dir_.path("elsewhere.txt");
  choose(panel, elsewhere);
  ASSERT_TRUE(spinUntil([&] { return controller().isSaved(); }));
  EXPECT_TRUE(std::filesystem::exists(elsewhere));
  EXPECT_FALSE(controller().savedToRequestedOutput());
  EXPECT_EQ(window_->cliExitCode(), 1);
  EXPECT_TRUE(
      window_->windowTitle().startsWith(QStringLiteral("left.txt ⇄ right.txt → elsewhere.txt")));

  recordExitCode();
  window_->close();
  QMessageBox* box = waitForAlert();
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->text(), QStringLiteral("合并结果没有保存到“out.txt”。"));
  EXPECT_EQ(box->informativeText(),
            elsewhereInformative(QStringLiteral("out.txt"), QStringLiteral("elsewhere.txt")));
  ASSERT_TRUE(click(box, QStringLiteral("仍然关闭")));
  EXPECT_TRUE(closed());
  EXPECT_EQ(closedWithCode_, 1);
}

TEST_F(MergeWindowTest, AnEarlierResolvedSaveToTheRequestedFileStillCounts) {
  open(threeConflicts());
  resolveAll();
  ASSERT_TRUE(run(controller().save()));
  QCoro::Task<bool> saving = controller().saveAs(std::nullopt);
  QFileDialog* panel = waitForPanel();
  ASSERT_NE(panel, nullptr);
  choose(panel, dir_.path("copy.txt"));
  ASSERT_TRUE(spinUntil([&] {
    return controller().savesInFlight() == 0 && controller().isSaved() &&
           !controller().savedToRequestedOutput();
  }));
  EXPECT_EQ(window_->cliExitCode(), 0);
  recordExitCode();
  window_->close();
  EXPECT_TRUE(closed());
  EXPECT_EQ(closedWithCode_, 0);
}

// The name typed over the panel's proposal (the left input) is what is
// written, however late the panel's listing selects the proposed file.
TEST_F(MergeWindowTest, WithoutARequestedOutputAResolvedSaveGivesZero) {
  open(threeConflicts(), std::nullopt);
  EXPECT_TRUE(controller().savedToRequestedOutput());
  EXPECT_TRUE(
      window_->windowTitle().startsWith(QStringLiteral("left.txt ⇄ right.txt → 未命名合并结果")));
  resolveAll();
  // Saving before closing without an output path asks for a place; the
  // panel cancelled keeps the window open.
  window_->close();
  ASSERT_TRUE(answer(QStringLiteral("保存")));
  QFileDialog* panel = waitForPanel();
  ASSERT_NE(panel, nullptr);
  panel->reject();
  ASSERT_TRUE(waitNoSheet());
  spinFor(std::chrono::milliseconds(20));
  ASSERT_FALSE(window_.isNull());

  QCoro::Task<bool> saving = controller().save();
  panel = waitForPanel();
  ASSERT_NE(panel, nullptr);
  choose(panel, dir_.path("chosen.txt"));
  ASSERT_TRUE(spinUntil([&] { return controller().isSaved(); }));
  EXPECT_EQ(window_->cliExitCode(), 0);
  recordExitCode();
  window_->close();
  EXPECT_TRUE(closed());
  EXPECT_EQ(closedWithCode_, 0);
}

// A large paste into the output is made in the background, the output busy
// meanwhile. A close or a quit asked for then waits for it to land, with no
// question before; then the output counts as edited (also after a save that
// left nothing to ask about) and 保存 writes it with the paste in.
TEST_F(MergeWindowTest, APasteStillBeingMadeWhenTheWindowClosesIsAskedAboutAndSaved) {
  std::string lines;
  std::string pasted;
  for (int i = 0; lines.size() < 400'000; ++i) {
    lines += "line " + std::to_string(i) + "\n";
    pasted += "pasted " + std::to_string(i) + "\n";
  }
  using shell::testing::ClosePath;
  // Q typed, then the text pasted at the end; or, after a save that left
  // nothing to ask about, pasted over the whole output.
  for (const bool savedFirst : {false, true}) {
    for (const ClosePath path : shell::testing::kClosePaths) {
      SCOPED_TRACE(std::string(shell::testing::closePathName(path)) +
                   (savedFirst ? ", saved then pasted over" : ", typed then pasted"));
      std::filesystem::remove(dir_.path("out.txt"));
      open(Inputs{lines, lines, lines});
      shell::testing::PresentingDelegate app(*window_);
      outputView().setFocus(Qt::OtherFocusReason);
      ASSERT_TRUE(spinUntil([&] { return outputView().hasFocus(); }));
      QApplication::clipboard()->setText(QString::fromStdString(pasted));
      std::string expected;
      if (savedFirst) {
        ASSERT_TRUE(run(controller().save()));
        ASSERT_FALSE(controller().needsClosePrompt());
        QTest::keyClick(&outputView(), Qt::Key_A, Qt::ControlModifier);
        expected = pasted;
      } else {
        QTest::keyClicks(&outputView(), QStringLiteral("Q"));
        QTest::keyClick(&outputView(), Qt::Key_End, Qt::ControlModifier);
        expected = "Q" + lines + pasted;
      }
      QTest::keyClick(&outputView(), Qt::Key_V, Qt::ControlModifier);
      ASSERT_TRUE(outputView().preparingPaste());
      shell::testing::askToClose(path, *window_, app.delegate);
      ASSERT_TRUE(window_ && window_->isVisible()) << "closed with the paste still being made";
      EXPECT_TRUE(platform::sheets(window_.data()).isEmpty())
          << "asked before the paste being made had landed";
      QMessageBox* box = waitForAlert();
      ASSERT_NE(box, nullptr) << "the paste being made counts as made";
      EXPECT_FALSE(outputView().preparingPaste());
      EXPECT_EQ(box->text(), QStringLiteral("要保存合并结果吗？"));
      EXPECT_EQ(platform::sheets(window_.data()).size(), 1) << "one question";
      ASSERT_TRUE(click(box, QStringLiteral("保存")));
      ASSERT_TRUE(closed());
      EXPECT_EQ(app.quits, path == ClosePath::quit ? 1 : 0);
      const std::string written = readFile(output_);
      EXPECT_TRUE(written == expected)
          << "the output file holds " << written.size() << " bytes of " << expected.size();
    }
  }
}

// A save asked for while a large edit of the output is being made in the
// background waits for it to land, then writes the output with the edit in:
// the key is never dropped, nothing is written before the edit lands, and
// the output is saved once it is done. The background pool is held
// meanwhile, so the edit is still being made whenever the test looks.
TEST_F(MergeWindowTest, ASaveAskedForWhileALargeEditIsMadeWaitsForItAndWritesIt) {
  std::string lines;
  std::string pasted;
  for (int i = 0; lines.size() < 400'000; ++i) {
    lines += "line " + std::to_string(i) + "\n";
    pasted += "pasted " + std::to_string(i) + "\n";
  }
  enum class Edit { pasteAtEnd, typedOverAll, undoDeletion };
  struct Case {
    const char* name;
    Edit edit;
    bool saveAs;
    std::string written;  // what the saved file holds then
  };
  const Case cases[] = {
      {"paste, Ctrl+S", Edit::pasteAtEnd, false, lines + pasted},
      {"paste, Save As", Edit::pasteAtEnd, true, lines + pasted},
      {"typed over everything, Ctrl+S", Edit::typedOverAll, false, "x"},
      {"undo of a saved deletion, Ctrl+S", Edit::undoDeletion, false, lines},
      {"undo of a saved deletion, Save As", Edit::undoDeletion, true, lines},
  };
  shell::MainMenu menu(std::vector<QString>{});
  // Presses an item's key once the menu bar shows the item on, as a user
  // does who sees it on.
  const auto press = [&](const char* action, Qt::Key k, Qt::KeyboardModifiers m) {
    const bool on = spinUntil([&] {
      QAction* item = shell::testing::menuBarItem(*window_, action);
      return item && item->isEnabled();
    });
    if (on) QTest::keyClick(&outputView(), k, m);
    return on;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (window_) delete window_.data();
    const std::string elsewhere = dir_.path("as.txt");
    std::filesystem::remove(elsewhere);
    open(Inputs{lines, lines, lines});
    menu.refresh(window_.data());
    outputView().setFocus(Qt::OtherFocusReason);
    ASSERT_TRUE(spinUntil([&] { return outputView().hasFocus(); }));
    QApplication::clipboard()->setText(QString::fromStdString(pasted));
    if (c.edit == Edit::undoDeletion) {
      // Emptied (at once) first: the undo puts the text back in the
      // background.
      ASSERT_TRUE(press("selectAll", Qt::Key_A, Qt::ControlModifier));
      QTest::keyClick(&outputView(), Qt::Key_Delete);
      ASSERT_TRUE(outputText().empty());
    }
    // Saved first, Save has nothing to do but for the edit below.
    ASSERT_TRUE(run(controller().save()));
    ASSERT_TRUE(controller().outputSavedOnDisk());
    ASSERT_TRUE(spinUntil([&] {
      QAction* item = shell::testing::menuBarItem(*window_, "saveDocument");
      return item && !item->isEnabled();
    }));

    const std::string target = c.saveAs ? elsewhere : output_;
    const std::string before = readFile(target);
    {
      client::testing::HeldPool pool;
      switch (c.edit) {
        case Edit::pasteAtEnd:
          QTest::keyClick(&outputView(), Qt::Key_End, Qt::ControlModifier);
          ASSERT_TRUE(press("paste", Qt::Key_V, Qt::ControlModifier));
          break;
        case Edit::typedOverAll:
          ASSERT_TRUE(press("selectAll", Qt::Key_A, Qt::ControlModifier));
          QTest::keyClicks(&outputView(), QStringLiteral("x"));
          break;
        case Edit::undoDeletion:
          ASSERT_TRUE(perform("undo"));
          break;
      }
      ASSERT_TRUE(outputView().preparingPaste());
      if (c.saveAs) {
        ASSERT_TRUE(press("saveDocumentAs", Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier));
      } else {
        ASSERT_TRUE(press("saveDocument", Qt::Key_S, Qt::ControlModifier));
      }
      EXPECT_TRUE(outputView().preparingPaste());
      EXPECT_TRUE(enabled("saveDocument")) << "another save would wait behind it";
      EXPECT_EQ(readFile(target), before) << "written before the edit landed";
      ASSERT_TRUE(pool.release());
    }
    if (c.saveAs) {
      QFileDialog* panel = waitForPanel();
      ASSERT_NE(panel, nullptr);
      // Typed into the name field, as a user does (selecting a file does not
      // change the field while it has the focus).
      auto* name = panel->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
      ASSERT_NE(name, nullptr);
      name->setText(QStringLiteral("as.txt"));
      choose(panel, elsewhere);
    }
    ASSERT_TRUE(spinUntil([&] {
      return !outputView().preparingPaste() && controller().savesInFlight() == 0 &&
             controller().isSaved() && model_->outputPath() == target;
    }));
    const std::string written = readFile(target);
    EXPECT_TRUE(written == c.written) << "the file holds " << written.size() << " bytes of "
                                      << c.written.size() << " (" << before.size() << " before)";
    EXPECT_FALSE(window_->isWindowModified());
    EXPECT_FALSE(enabled("saveDocument")) << "nothing left to save";
  }
}

// Keys and commands that arrive while a large edit of the output is being
// made in the background wait for it and are then applied in the order
// given, as if it had been instant; none is refused and nothing beeps, and a
// Ctrl+S among them saves what came before it, not what came after. The
// background pool is held while they are typed. An edit refused when it
// lands (the output changed meanwhile) refuses what waits behind it, with
// one beep.
TEST_F(MergeWindowTest, KeysTypedWhileALargeEditIsMadeWaitForItAndGoOnInOrder) {
  std::string lines;
  std::string pasted;
  // Just large enough for the edits to be made in the background.
  for (int i = 0; lines.size() < 300'000; ++i) {
    lines += "line " + std::to_string(i) + "\n";
    pasted += "pasted " + std::to_string(i) + "\n";
  }
  const std::u16string text16 = QString::fromStdString(lines).toStdU16String();
  const std::u16string pasted16 = QString::fromStdString(pasted).toStdU16String();
  enum class Edit { returnOverAll, deleteAll, letterOverAll, pasteAtEnd, undoDeletion };
  using platform::testing::committing;
  using platform::testing::inTurn;
  using platform::testing::pressing;
  using platform::testing::typing;
  struct Case {
    const char* name;
    Edit edit;
    platform::testing::KeyScript keys;  // typed at once after it
    std::u16string shown;  // the output once all is in
    std::int64_t caret;
    std::optional<std::string> saved;  // the file after a Ctrl+S among the keys
  };
  const auto length = [](const std::u16string& t) { return static_cast<std::int64_t>(t.size()); };
  const auto ctrl = [](Qt::Key k) { return pressing(k, Qt::ControlModifier); };
  const Case cases[] = {
      {"Return over everything, then letters, Ctrl+S and more letters", Edit::returnOverAll,
       inTurn({typing("abc"), ctrl(Qt::Key_S), typing("def")}), u"\nabcdef", 7, "\nabc"},
      {"a letter over everything and Backspace, then letters and Return", Edit::deleteAll,
       inTurn({typing("ab"), pressing(Qt::Key_Return), typing("c")}), u"ab\nc", 4, {}},
      {"a letter over everything, then Backspace, Tab and moves", Edit::letterOverAll,
       inTurn({typing("yz"), pressing(Qt::Key_Backspace), pressing(Qt::Key_Tab),
               pressing(Qt::Key_Left), pressing(Qt::Key_Left), typing("w")}),
       u"xwy\t", 2, {}},
      {"a large paste at the end, then letters", Edit::pasteAtEnd, typing("ab"),
       text16 + pasted16 + u"ab", length(text16) + length(pasted16) + 2, {}},
      {"the undo of a deletion, then Ctrl+Home and letters", Edit::undoDeletion,
       inTurn({ctrl(Qt::Key_Home), typing("ab")}), u"ab" + text16, 2, {}},
      {"Return over everything, then the input method, cut and paste twice",
       Edit::returnOverAll,
       inTurn({committing(QStringLiteral("中文")), pressing(Qt::Key_Left, Qt::ShiftModifier),
               ctrl(Qt::Key_X), ctrl(Qt::Key_V), ctrl(Qt::Key_V)}),
       u"\n中文文", 4, {}},
      {"Return over everything, then its undo, Ctrl+End and letters", Edit::returnOverAll,
       inTurn({ctrl(Qt::Key_Z), ctrl(Qt::Key_End), typing("q")}), text16 + u"q",
       length(text16) + 1, {}},
  };
  shell::MainMenu menu(std::vector<QString>{});
  const auto openLines = [&] {
    if (window_) delete window_.data();
    open(Inputs{lines, lines, lines});
    menu.refresh(window_.data());
    outputView().setFocus(Qt::OtherFocusReason);
    return spinUntil([&] { return outputView().hasFocus(); });
  };
  const auto settled = [&] {
    return spinUntil([&] { return !controller().makingEdit() && controller().savesInFlight() == 0; });
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(openLines());
    QApplication::clipboard()->setText(QString::fromStdString(pasted));
    if (c.edit == Edit::undoDeletion) {
      QTest::keyClick(&outputView(), Qt::Key_A, Qt::ControlModifier);
      QTest::keyClick(&outputView(), Qt::Key_Delete);
      ASSERT_TRUE(settled());
      ASSERT_TRUE(outputText().empty());
    }
    BeepCounter beeps;
    {
      client::testing::HeldPool pool;
      switch (c.edit) {
        case Edit::returnOverAll:
          QTest::keyClick(&outputView(), Qt::Key_A, Qt::ControlModifier);
          QTest::keyClick(&outputView(), Qt::Key_Return);
          break;
        case Edit::deleteAll:
          // A deletion is made at once; the typed text over a large
          // selection is what goes to the background.
          QTest::keyClick(&outputView(), Qt::Key_A, Qt::ControlModifier);
          QTest::keyClicks(&outputView(), QStringLiteral("-"));
          QTest::keyClick(&outputView(), Qt::Key_Backspace);
          break;
        case Edit::letterOverAll:
          QTest::keyClick(&outputView(), Qt::Key_A, Qt::ControlModifier);
          QTest::keyClicks(&outputView(), QStringLiteral("x"));
          break;
        case Edit::pasteAtEnd:
          QTest::keyClick(&outputView(), Qt::Key_End, Qt::ControlModifier);
          QTest::keyClick(&outputView(), Qt::Key_V, Qt::ControlModifier);
          break;
        case Edit::undoDeletion:
          QTest::keyClick(&outputView(), Qt::Key_Z, Qt::ControlModifier);
          break;
      }
      ASSERT_TRUE(outputView().preparingPaste());
      // The menu bar knows of the edit, as it does between a user's keys.
      ASSERT_TRUE(spinUntil([&] {
        QAction* item = shell::testing::menuBarItem(*window_, "saveDocument");
        return item && item->isEnabled();
      }));
      const std::u16string before = outputText();
      c.keys(&outputView());
      EXPECT_TRUE(outputText() == before) << "nothing goes ahead of the edit";
      ASSERT_TRUE(pool.release());
    }
    ASSERT_TRUE(settled());
    EXPECT_EQ(beeps.beeps, 0);
    EXPECT_TRUE(outputText() == c.shown)
        << "the output holds " << outputText().size() << " units of " << c.shown.size() << ": "
        << QString::fromStdU16String(outputText().substr(0, 20)).toStdString();
    EXPECT_EQ(outputView().caret(), c.caret);
    if (c.saved) {
      EXPECT_TRUE(readFile(output_) == *c.saved) << "saved as it stood when Ctrl+S was pressed";
      EXPECT_TRUE(window_->isWindowModified()) << "what came after is unsaved";
    } else {
      ASSERT_TRUE(run(controller().save()));
      ASSERT_TRUE(settled());
      EXPECT_TRUE(QString::fromStdString(readFile(output_)).toStdU16String() == c.shown);
    }
  }

  // The output changed under the edit being made: the edit is refused, and
  // so are the keys behind it, with one beep for all.
  ASSERT_TRUE(openLines());
  BeepCounter beeps;
  {
    client::testing::HeldPool pool;
    QTest::keyClick(&outputView(), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(&outputView(), Qt::Key_Return);
    ASSERT_TRUE(outputView().preparingPaste());
    QTest::keyClicks(&outputView(), QStringLiteral("abc"));
    controller().editOutput(IndexRange{0, 0}, u"changed ", false);
    ASSERT_TRUE(pool.release());
  }
  ASSERT_TRUE(settled());
  EXPECT_EQ(beeps.beeps, 1);
  EXPECT_TRUE(outputText() == u"changed " + text16);
  // What is typed now goes on.
  QTest::keyClick(&outputView(), Qt::Key_Home, Qt::ControlModifier);
  QTest::keyClicks(&outputView(), QStringLiteral("d"));
  EXPECT_EQ(beeps.beeps, 1);
  EXPECT_TRUE(outputText() == u"dchanged " + text16);
}

// Commands given while the output's work is under way (an edit being made,
// a save being written) wait for it and are then applied in order, as if it
// had been instant: a move to the next conflict and a take after a large
// paste act on the output with the paste in, and a second Ctrl+S asked
// while the first is written saves what came before it. The background
// pool is held while they are given.
TEST_F(MergeWindowTest, CommandsGivenWhileTheOutputIsBusyWaitAndGoOnInOrder) {
  std::string lines;
  std::string pasted;
  for (int i = 0; lines.size() < 300'000; ++i) {
    lines += "line " + std::to_string(i) + "\n";
    pasted += "pasted " + std::to_string(i) + "\n";
  }
  const std::u16string pasted16 = QString::fromStdString(pasted).toStdU16String();
  enum class Busy { pasteAtStart, save };
  using Step = std::function<void()>;
  const auto keys = [this](platform::testing::KeyScript script) -> Step {
    return [this, script] { script(&outputView()); };
  };
  const auto command = [this](const char* action) -> Step {
    return [this, action] { EXPECT_TRUE(perform(action)) << action << " is refused at once"; };
  };
  using platform::testing::pressing;
  using platform::testing::typing;
  const Step nextConflict = keys(pressing(Qt::Key_PageDown, Qt::AltModifier));
  const Step ctrlS = keys(pressing(Qt::Key_S, Qt::ControlModifier));
  struct Case {
    const char* name;
    Inputs inputs;
    Busy busy;  // a large paste at the start, or "D" typed there and Ctrl+S
    std::vector<Step> steps;  // given at once after
    std::u16string starts;  // how the output starts once all is in
    std::optional<std::string> saved;  // how the saved file starts
    int beeps;
  };
  const Case cases[] = {
      {"a large paste, then the next conflict and a take", threeConflicts(),
       Busy::pasteAtStart, {nextConflict, command("takeLeft")},
       pasted16 + u"line 0\nline 1\nline 2\nleft 3\nline 4\n", {}, 0},
      {"a large paste, then a take and the next conflict's take", threeConflicts(),
       Busy::pasteAtStart, {nextConflict, command("takeRight"), nextConflict,
       command("takeLeftThenRight")},
       pasted16 + u"line 0\nline 1\nline 2\nright 3\nline 4\n", {}, 0},
      {"D, Ctrl+S, E, Ctrl+S", Inputs{lines, lines, lines}, Busy::save, {keys(typing("E")), ctrlS},
       u"DEline 0\n", "DEline 0\n", 0},
      {"a save being written, then the next conflict and a take", threeConflicts(), Busy::save,
       {nextConflict, command("takeBase")}, u"Dline 0\nline 1\nline 2\nline 3\nline 4\n", {}, 0},
  };
  shell::MainMenu menu(std::vector<QString>{});
  const auto settled = [&] {
    return spinUntil([&] { return !controller().makingEdit() && controller().savesInFlight() == 0; });
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (window_) delete window_.data();
    open(c.inputs);
    menu.refresh(window_.data());
    outputView().setFocus(Qt::OtherFocusReason);
    ASSERT_TRUE(spinUntil([&] { return outputView().hasFocus(); }));
    QApplication::clipboard()->setText(QString::fromStdString(pasted));
    BeepCounter beeps;
    {
      client::testing::HeldPool pool;
      QTest::keyClick(&outputView(), Qt::Key_Home, Qt::ControlModifier);
      switch (c.busy) {
        case Busy::pasteAtStart:
          QTest::keyClick(&outputView(), Qt::Key_V, Qt::ControlModifier);
          ASSERT_TRUE(outputView().preparingPaste());
          break;
        case Busy::save:
          QTest::keyClicks(&outputView(), QStringLiteral("D"));
          ASSERT_TRUE(spinUntil([&] { return enabled("saveDocument"); }));
          QTest::keyClick(&outputView(), Qt::Key_S, Qt::ControlModifier);
          ASSERT_TRUE(spinUntil([&] { return controller().savesInFlight() > 0; }));
          break;
      }
      for (const Step& step : c.steps) step();
      ASSERT_TRUE(pool.release());
    }
    ASSERT_TRUE(settled());
    EXPECT_EQ(beeps.beeps, c.beeps);
    const std::u16string shown = outputText();
    EXPECT_TRUE(shown.starts_with(c.starts))
        << QString::fromStdU16String(shown.substr(0, c.starts.size() + 20)).toStdString();
    if (c.saved) {
      EXPECT_TRUE(readFile(output_).starts_with(*c.saved)) << readFile(output_).substr(0, 40);
      EXPECT_FALSE(window_->isWindowModified()) << "everything typed is saved";
    }
  }
}

TEST_F(MergeWindowTest, ASecondCloseRequestJoinsTheRunningOne) {
  open(threeConflicts());
  window_->close();
  QMessageBox* box = waitForAlert();
  ASSERT_NE(box, nullptr);
  EXPECT_TRUE(window_->isClosing());
  std::optional<bool> second;
  auto join = [](MergeWindow* w, std::optional<bool>& out) -> QCoro::Task<> {
    auto request = w->requestClose();
    out = co_await request;
  };
  QCoro::Task<> joining = join(window_.data(), second);
  spinFor(std::chrono::milliseconds(20));
  EXPECT_EQ(platform::sheets(window_.data()).size(), 1);  // no second question
  ASSERT_TRUE(click(box, QStringLiteral("取消")));
  ASSERT_TRUE(spinUntil([&] { return second.has_value(); }));
  EXPECT_FALSE(*second);
  EXPECT_FALSE(window_.isNull());
}

TEST_F(MergeWindowTest, TheLoaderBuildsTheWindowWithoutShowingIt) {
  const Inputs in = threeConflicts();
  const QString left = QString::fromStdString(dir_.file("l.txt", in.left));
  const QString base = QString::fromStdString(dir_.file("b.txt", in.base));
  const QString right = QString::fromStdString(dir_.file("r.txt", in.right));
  std::optional<client::Outcome<LoadedMergeWindow>> loaded;
  auto load = [](QString l, QString r, QString b,
                 std::optional<client::Outcome<LoadedMergeWindow>>& out) -> QCoro::Task<> {
    auto loading = loadMergeWindow(l, r, b, QStringLiteral("out.txt"));
    out.emplace(co_await loading);
  };
  QCoro::Task<> task = load(left, right, base, loaded);
  ASSERT_TRUE(spinUntil([&] { return loaded.has_value(); }));
  ASSERT_TRUE(loaded->has_value());
  MergeWindow* made = (*loaded)->window;
  EXPECT_FALSE(made->isVisible());  // built, not shown: the caller presents it
  EXPECT_EQ(made->model()->left().path, left.toStdString());
  EXPECT_EQ(made->model()->base().path, base.toStdString());
  EXPECT_EQ(made->model()->right().path, right.toStdString());
  // A relative output is taken from the current folder.
  EXPECT_EQ(*made->model()->requestedOutputPath(),
            std::filesystem::absolute("out.txt").lexically_normal().string());
  delete made;
}

}  // namespace
}  // namespace tarvel::merge
