// The text window's rules popup (in the accessibility tree too), its binary
// notice and its HTML report, over real files and the real engine, offscreen
// with real events.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QFileInfo>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QToolBar>
#include <cstdlib>
#include <filesystem>

#include "app/engine-client/folder_protocols.h"
#include "app/shell/html_export.h"
#include "app/text/tests/trv_report.h"
#include "app/text/tests/window_support.h"
#include "app/text/text_compare_export.h"
#include "app/text/text_compare_find.h"
#include "app/text/text_compare_toolbar.h"
#include "app/text/text_window_texts.h"
#include "app/views/binary_notice_view.h"
#include "app/views/rules_popover.h"
#include "app/views/rules_view.h"

namespace tarvel::text {
namespace {

using api::Side;
using testing::EditingWindowTest;
using testing::readFile;
using testing::spinFor;
using testing::spinUntil;

// Drives a text comparison window over files in a temporary folder by named commands, clicks and
// keys, then checks the widgets, the model and the files written. The fixture's helpers fetch the
// popup and the save panel anew at each call, so a test opens one with perform() and works on
// whatever is up at that moment. Closing the popup hands its form to the model, whose generation
// and row map then tell whether the pair was compared again. An export goes from the panel,
// through a question if the target exists, to a status text or an alert. Loops over cases delete
// each window before opening the next.
class TextWindowRulesTest : public EditingWindowTest {
 protected:
  // The controller still hands out the popup after it has closed, which lets a test read the
  // form's error then. It can also be null, so popoverShown() tests the pointer first.
  views::RulesPopover* popover() { return controller().rulesPopover(); }
  bool popoverShown() { return popover() && popover()->isVisible(); }

  // The window's frame offset on this platform: what a window's client
  // area lies below where it was placed.
  int frameOffset() const { return window_->geometry().y() - window_->frameGeometry().y(); }

  // The save panel of an export, once it shows.
  QFileDialog* panel() { return qobject_cast<QFileDialog*>(sheet()); }
  // Chooses `path` in the panel shown now and accepts it.
  void choose(const std::string& path) {
    QFileDialog* p = panel();
    // A failed ASSERT here leaves this helper only, not the test that called it; the caller goes
    // on and fails at its next wait.
    ASSERT_TRUE(p);
    // Typed into the name field, as a user does.
    auto* field = p->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    ASSERT_TRUE(field);
    field->setText(QString::fromStdString(path));
    // accept() is protected in QFileDialog, so the slot is called by name through the meta-object.
    QMetaObject::invokeMethod(p, "accept");
    // Gives the event loop a turn, so that what the accepted panel set going can start before the
    // caller looks for a status or an alert.
    spinFor(std::chrono::milliseconds(1));
  }
  // Opens a pair whose window gives the focus to something other than the
  // left pane.
  void openShown(const std::string& left, const std::string& right) {
    auto opened = testing::openNow(left, right, {});
    ASSERT_TRUE(opened.has_value());
    model_ = *opened;
    window_ = new TextCompareWindow(model_);
    window_->resize(900, 500);
    window_->show();
    window_->activateWindow();
    // Qt gives the keyboard focus only to widgets of the active window, and the callers ask
    // hasFocus() afterwards.
    QApplication::setActiveWindow(window_.data());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.data()));
  }
  // Polls the label instead of reading it once, because the text is set by work that ends in a
  // later turn of the event loop.
  bool statusIs(const QString& text) {
    return spinUntil([&] { return controller().statusLabel()->text() == text; });
  }
};

// Clicks the indicator itself. QTest's default point is the middle of the widget, which in a box
// stretched wider than its label can lie outside the area that reacts to the mouse.
void clickBox(QCheckBox* box) {
  QStyleOptionButton option;
  option.initFrom(box);
  const QRect indicator = box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, box);
  QTest::mouseClick(box, Qt::LeftButton, {}, indicator.center());
}

// --- The popup

TEST_F(TextWindowRulesTest, FromTheMenuThePopupHangsAtTheTopRightAndTheCommandClosesIt) {
  openPair("a\nb\n", "a\nc\n");
  ASSERT_TRUE(state("showRules").enabled);
  ASSERT_TRUE(perform("showRules"));
  ASSERT_TRUE(spinUntil([&] { return popoverShown(); }));
  // The anchor is a point on the content's top edge, 48 pixels in from the right: with content 900
  // wide, x is 852.
  const QPoint anchor = controller().mapToGlobal(QPoint(controller().width() - 48, 0));
  // geometry() leaves out a window's frame, so the popup's client area starts lower than where it
  // was placed; the main window's own offset stands in for the popup's.
  EXPECT_EQ(popover()->geometry().top(), anchor.y() + 1 + frameOffset());
  // One pixel of slack covers integer rounding: a popup 300 wide at x 0 has its center() at 149,
  // not 149.5.
  EXPECT_LE(std::abs(popover()->geometry().center().x() - anchor.x()), 1);
  // The form starts from the window's rules.
  EXPECT_EQ(popover()->editor().rules(), model_->rules());

  views::RulesPopover* first = popover();
  ASSERT_TRUE(perform("showRules"));
  // Checked with no turn of the event loop in between: the command has to hide the popup before it
  // returns.
  EXPECT_FALSE(first->isVisible());
  // The command's key closes it too, while the popup has the keys.
  ASSERT_TRUE(perform("showRules"));
  ASSERT_TRUE(spinUntil([&] { return popoverShown(); }));
  first = popover();
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_R, Qt::ControlModifier | Qt::AltModifier);
  EXPECT_FALSE(first->isVisible());
  // The next one is new, made from the rules in force then.
  api::TextRules rules = model_->rules();
  rules.ignoreCase = true;
  // Changed on the model behind the popup's back, so a form kept from an earlier opening would
  // show the old flag.
  model_->setRules(rules);
  ASSERT_TRUE(perform("showRules"));
  ASSERT_TRUE(spinUntil([&] { return popoverShown(); }));
  EXPECT_NE(popover(), first);
  EXPECT_TRUE(popover()->editor().ignoreCase);
  popover()->close();
}

// The popup's switches, picker and pattern field act on their state however
// it changed (code, keys, a screen reader), and a screen reader finds the
// popup and its controls from the application down.
TEST_F(TextWindowRulesTest, ThePopupActsOnItsStateAndIsInTheAccessibilityTree) {
  openPair("a b\nv1\n", "ab\nv2\n");
  ASSERT_TRUE(perform("showRules"));
  ASSERT_TRUE(spinUntil([&] { return popoverShown(); }));
  views::RulesView& view = *popover()->view();
  using Role = QAccessible::Role;
  // The popup is a row of its own, checked as a window, ahead of the controls inside it.
  const struct {
    QWidget* control;
    Role role;
    QString name;
  } controls[] = {
      {popover(), Role::Window, QStringLiteral("比较规则")},
      {view.ignoreCaseBox(), Role::CheckBox, QStringLiteral("忽略大小写")},
      {view.whitespacePicker(), Role::ComboBox, QStringLiteral("空白")},
      {view.ignoreBlankLinesBox(), Role::CheckBox, QStringLiteral("忽略空行")},
      {view.compareEolBox(), Role::CheckBox, QStringLiteral("比较换行符")},
      {view.ignoreCommentsBox(), Role::CheckBox, QStringLiteral("忽略注释")},
      {view.patternField(), Role::EditableText, QStringLiteral("不重要文本（正则表达式，每行一个）")},
      {view.defaultButton(), Role::Button, QStringLiteral("设为默认")},
  };
  for (const auto& c : controls)
    EXPECT_EQ(platform::testing::accessibilityFault(c.control, c.role, c.name), "")
        << c.name.toStdString();
  EXPECT_EQ(popover()->windowTitle(), QStringLiteral("比较规则"));

  // Down to "忽略所有空白", the fifth mode.
  view.whitespacePicker()->setCurrentIndex(4);
  // The form is read right after the change, without spinning, so each control has to write its
  // state through at once.
  EXPECT_EQ(popover()->editor().whitespace, api::Whitespace::ignoreAll);
  ASSERT_TRUE(platform::testing::accessibleAction(view.ignoreCaseBox(),
                                                  QAccessibleActionInterface::toggleAction()));
  EXPECT_TRUE(popover()->editor().ignoreCase);
  view.compareEolBox()->setChecked(true);
  view.patternField()->setPlainText(QStringLiteral("\\d+"));
  EXPECT_EQ(popover()->editor().regexText, QStringLiteral("\\d+"));
  // Closing applies every change at once.
  ASSERT_TRUE(perform("showRules"));
  EXPECT_FALSE(popoverShown());
  // From here the checks read the model and no longer the form: they prove that the changes got
  // across, not just that the controls held them.
  const api::TextRules& rules = model_->rules();
  EXPECT_EQ(rules.whitespace, api::Whitespace::ignoreAll);
  EXPECT_TRUE(rules.ignoreCase);
  EXPECT_TRUE(rules.compareEol);
  // The field holds one pattern a line, so its single line becomes a list of one.
  EXPECT_EQ(rules.unimportantRegexes, std::vector<std::string>{"\\d+"});
}

TEST_F(TextWindowRulesTest, AWindowClosedWithThePopupOpenAppliesNothingMore) {
  openPair("a\nb\n", "a\nc\n");
  ASSERT_TRUE(perform("showRules"));
  ASSERT_TRUE(spinUntil([&] { return popoverShown(); }));
  // The click changes the form only. The popup is deliberately left open, since closing it would
  // apply the rule.
  clickBox(popover()->view()->ignoreCaseBox());
  const std::int64_t generation = model_->generation();
  delete window_.data();
  // Leaves an apply that was still pending time to show itself. The fixture holds the model apart
  // from the window, so it can be read after the window is gone.
  spinFor(std::chrono::milliseconds(400));
  EXPECT_FALSE(model_->rules().ignoreCase);
  EXPECT_EQ(model_->generation(), generation);
}

TEST_F(TextWindowRulesTest, FromTheToolbarThePopupHangsBelowTheItem) {
  openPair("a\nb\n", "a\nc\n");
  TextCompareToolbar* toolbar = window_->toolbar();
  QAction* item = toolbar->item(QStringLiteral("showRules"));
  ASSERT_TRUE(item);
  EXPECT_EQ(item->text(), QStringLiteral("比较规则"));
  QWidget* button = toolbar->widgetForAction(item);
  // widgetForAction() gives null for an action without a widget, and an item pushed into the
  // toolbar's overflow has a hidden one; neither could be clicked.
  ASSERT_TRUE(button && button->isVisible());
  QTest::mouseClick(button, Qt::LeftButton);
  ASSERT_TRUE(spinUntil([&] { return popoverShown(); }));
  const QRect anchor(button->mapToGlobal(QPoint(0, 0)), button->size());
  // QRect::bottom() is the last row inside the rectangle. A button at y 30 and 24 high has
  // bottom() 53, so the popup starts at 54, plus the frame.
  EXPECT_EQ(popover()->geometry().top(), anchor.bottom() + 1 + frameOffset());
  EXPECT_LE(std::abs(popover()->geometry().center().x() - anchor.center().x()), 1);
  // Checked while the popup is still up: the mark that an item is sending must last no longer than
  // the click itself.
  EXPECT_FALSE(toolbar->sendingItem());
  popover()->close();
}

// Each rule the popup changes compares again; the counts are then those of
// the command-line report with the same rule options.
TEST_F(TextWindowRulesTest, ARuleChangeComparesAgainAndTheCountsEqualTheCommandLineReport) {
  const QString trv = testing::trvPath();
  if (trv.isEmpty()) GTEST_SKIP() << "trv is not built here";
  // The change made in the popup and the options given to trv must express the same rule; a new
  // case has to keep the two in step.
  struct Case {
    const char* name;
    std::string left;
    std::string right;
    // Changes the popup's form.
    std::function<void(views::RulesView&)> change;
    QStringList options;
  };
  // Takes a pointer to the accessor and not a box, because the view does not exist until the case
  // has opened its popup.
  const auto click = [](QCheckBox* (views::RulesView::*box)() const) {
    return [box](views::RulesView& view) { clickBox((view.*box)()); };
  };
  // Apart from the line ending case, each pair keeps a difference that its rule does not remove.
  // Ignoring case makes Alpha/alpha and beta/BETA equal, but gamma/delta still differs, so a rule
  // that hid everything would fail too. Comparing line endings works the other way round: the
  // texts are equal until the CRLF of the first line counts.
  const Case cases[] = {
      {"ignore case",
       "Alpha\nbeta\ngamma\n",
       "alpha\nBETA\ndelta\n",
       click(&views::RulesView::ignoreCaseBox),
       {"--ignore-case"}},
      {"ignore blank lines",
       "a\n\nb\nc\n",
       "a\nb\n\n\nc\nd\n",
       click(&views::RulesView::ignoreBlankLinesBox),
       {"--ignore-blank-lines"}},
      {"compare line endings",
       "a\r\nb\nc\n",
       "a\nb\nc\n",
       click(&views::RulesView::compareEolBox),
       {"--compare-eol"}},
      {"whitespace",
       "a b\nc\nd\n",
       "ab\n c \ne\n",
       [](views::RulesView& view) {
         // Real keys here, where the accessibility test sets the index in code. Four presses of
         // Down reach index 4 only from index 0, so this relies on the window opening with the
         // first mode in force.
         view.whitespacePicker()->setFocus();
         // Down to "忽略所有空白", the fifth mode.
         for (int i = 0; i < 4; ++i) QTest::keyClick(view.whitespacePicker(), Qt::Key_Down);
       },
       {"--whitespace", "all"}},
      {"unimportant pattern",
       "v1 x\nsame\nold\n",
       "v22 x\nsame\nnew\n",
       [](views::RulesView& view) {
         QTest::keyClicks(view.patternField(), QStringLiteral("\\d+"));
       },
       {"--unimportant", "\\d+"}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Numbered names give every case its own files, l0.txt and r0.txt first.
    const std::string l = dir_.file("l" + std::to_string(n) + ".txt", c.left);
    const std::string r = dir_.file("r" + std::to_string(n) + ".txt", c.right);
    ++n;
    open(l, r);
    // A copy, not a reference: the row map's counts are replaced when the pair is compared again,
    // and the old ones are needed at the end.
    const api::DiffStats before = model_->rowMap().stats();
    ASSERT_TRUE(perform("showRules"));
    ASSERT_TRUE(spinUntil([&] { return popoverShown(); }));
    c.change(*popover()->view());
    // Closing applies at once.
    popover()->close();
    // Both conditions have to hold before the counts are read, or they could be those of a
    // comparison made under the old rules.
    ASSERT_TRUE(spinUntil([&] { return model_->rowMapIsCurrent() && !model_->diffRunning(); }));

    // The tool reads the same two files from disk. Nothing was typed in the window, so both sides
    // compare the same bytes.
    const std::optional<testing::TrvReport> report = testing::trvReport(trv, l, r, c.options);
    ASSERT_TRUE(report);
    const api::DiffStats& stats = model_->rowMap().stats();
    testing::expectTrvCounts(report->counts, stats);
    // Each case is one the rule changes.
    EXPECT_NE(before, stats);
    delete window_.data();
  }
}

TEST_F(TextWindowRulesTest, EqualRulesDoNotCompareAgainAndABadPatternKeepsTheRules) {
  openPair("a\nb\n", "A\nc\n");
  // Copies of the rules and the generation, taken before the popup first opens; the checks below
  // measure against them across two closings.
  const api::TextRules rules = model_->rules();
  const std::int64_t generation = model_->generation();
  ASSERT_TRUE(perform("showRules"));
  ASSERT_TRUE(spinUntil([&] { return popoverShown(); }));
  popover()->close();
  // No wait is needed: closing applies at once, so a comparison begun needlessly would already
  // have raised the generation.
  EXPECT_EQ(model_->generation(), generation);

  // A pattern that does not compile is never applied.
  ASSERT_TRUE(perform("showRules"));
  ASSERT_TRUE(spinUntil([&] { return popoverShown(); }));
  // An opening parenthesis without its partner is not a valid regular expression.
  QTest::keyClicks(popover()->view()->patternField(), QStringLiteral("(a"));
  popover()->close();
  EXPECT_TRUE(popover()->editor().error);
  EXPECT_EQ(model_->rules(), rules);
  EXPECT_EQ(model_->generation(), generation);

  // One changed flag compares once.
  ASSERT_TRUE(perform("showRules"));
  ASSERT_TRUE(spinUntil([&] { return popoverShown(); }));
  // This popup is a fresh one built from the model's rules, so the bad pattern of the last one is
  // not in its form and cannot block the change.
  clickBox(popover()->view()->ignoreCaseBox());
  popover()->close();
  EXPECT_TRUE(model_->rules().ignoreCase);
  // Exactly one more: the click and the closing together must not compare twice.
  EXPECT_EQ(model_->generation(), generation + 1);
  ASSERT_TRUE(spinUntil([&] { return model_->rowMapIsCurrent(); }));
  // With case ignored a equals A, which leaves b against c as the one changed row.
  EXPECT_EQ(model_->rowMap().stats().changedRows, 1u);
}

// --- Binary sides

TEST_F(TextWindowRulesTest, ABinaryPairShowsTheByteComparisonOverThePanes) {
  // The length is given because the literal holds a NUL, where a plain C string would end: four
  // control bytes and the seven of " binary" make 11.
  const std::string bytes("\x01\x02\0\x03 binary", 11);
  struct Case {
    const char* name;
    std::string left;
    std::string right;
    QString title;
    QString symbolDescription;
  };
  // The second case sets binary against plain text, so one binary side is enough to bring up the
  // notice.
  const Case cases[] = {
      {"identical bytes", bytes, bytes, QStringLiteral("二进制文件内容相同"),
       QStringLiteral("二进制文件内容相同")},
      {"different bytes", bytes, "just text\n", QStringLiteral("二进制文件内容不同"),
       QStringLiteral("二进制文件内容不同")},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string l = dir_.file("a" + std::to_string(n) + ".bin", c.left);
    const std::string r = dir_.file("b" + std::to_string(n) + ".bin", c.right);
    ++n;
    openShown(l, r);
    views::BinaryNoticeView* notice = controller().binaryNotice();
    ASSERT_TRUE(notice);
    ASSERT_TRUE(spinUntil([&] { return notice->isVisible(); }));
    EXPECT_EQ(notice->titleLabel()->text(), c.title);
    EXPECT_TRUE(notice->iconLabel()->isVisible());
    EXPECT_EQ(notice->iconLabel()->accessibleName(), c.symbolDescription);
    // n has already moved on to the next case, hence n - 1 for the names of the files shown.
    const QString details = QStringLiteral("左侧：a") + QString::number(n - 1) +
                            QStringLiteral(".bin — ") + byteSizeText(c.left.size()) +
                            QStringLiteral("\n右侧：b") + QString::number(n - 1) +
                            QStringLiteral(".bin — ") + byteSizeText(c.right.size());
    EXPECT_EQ(notice->detailsLabel()->text(), details);
    EXPECT_TRUE(spinUntil([&] { return notice->hasFocus(); }));
    EXPECT_EQ(controller().statusLabel()->text(), c.title);
    // From 24 below the find bar's slot to the bottom of the detail slot,
    // across the whole content.
    const QRect slotBar = controller().findBarSlot()->geometry();
    const QRect detail = controller().detailSlot()->geometry();
    // With bottom() as the last row inside, a find bar slot ending at row 29 puts the notice at 30
    // + 24 = 54. A detail slot ending at row 459 then gives it a height of 460 - 54 = 406, rows 54
    // to 459.
    EXPECT_EQ(notice->geometry(), QRect(0, slotBar.bottom() + 1 + 24, controller().width(),
                                        detail.bottom() + 1 - (slotBar.bottom() + 1 + 24)));
    // It follows a resize of the window.
    window_->resize(window_->width() + 60, window_->height() + 40);
    // The new layout comes with the resize events, so the width is waited for before the bottom
    // edges are compared.
    ASSERT_TRUE(spinUntil([&] { return notice->width() == controller().width(); }));
    EXPECT_EQ(notice->geometry().bottom(), controller().detailSlot()->geometry().bottom());
    // Neither the report nor the filters work on bytes.
    EXPECT_FALSE(state("exportHtmlReport").enabled);
    delete window_.data();
  }
}

TEST_F(TextWindowRulesTest,
       ASideThatTurnsBinaryClosesTheFindBarAndTurningBackGivesTheLeftPaneFocus) {
  openPair("a\nb\n", "a\nc\n");
  ASSERT_TRUE(perform("showFindBar"));
  ASSERT_TRUE(controller().find().isShown());
  views::BinaryNoticeView* notice = controller().binaryNotice();
  // A copy of the path: the document's url changes with the load below, and the test needs the
  // first file again to turn back.
  const std::string text = *model_->document(Side::left).url;
  const std::string binary = dir_.file("x.bin", std::string("\0\1\2", 3));

  // The side is loaded in place, in the window already open. Encoding detection starts afresh, so
  // the file's bytes decide whether it is binary.
  testing::Pending<bool> toBinary(controller().loadSide(
      Side::left, binary, TextCompareModel::EncodingRequest::automatic(), true));
  ASSERT_TRUE(toBinary.wait());
  // Once the load reports success the notice must be up and the find bar gone; only the focus is
  // given time to follow.
  EXPECT_TRUE(notice->isVisible());
  EXPECT_FALSE(controller().find().isShown());
  EXPECT_TRUE(spinUntil([&] { return notice->hasFocus(); }));
  EXPECT_EQ(notice->titleLabel()->text(), QStringLiteral("二进制文件内容不同"));

  testing::Pending<bool> toText(controller().loadSide(
      Side::left, text, TextCompareModel::EncodingRequest::automatic(), true));
  ASSERT_TRUE(toText.wait());
  EXPECT_FALSE(notice->isVisible());
  EXPECT_TRUE(spinUntil([&] { return pane(Side::left)->hasFocus(); }));
}

TEST_F(TextWindowRulesTest, ATextPairHasNoNotice) {
  openPair("a\n", "b\n");
  // The notice exists for text pairs too, merely hidden, so a test for null would not tell whether
  // it shows.
  ASSERT_TRUE(controller().binaryNotice());
  EXPECT_FALSE(controller().binaryNotice()->isVisible());
  EXPECT_TRUE(pane(Side::left)->hasFocus());
}

// --- HTML report

TEST_F(TextWindowRulesTest, ExportWritesTheReportWhereThePanelSays) {
  openPair("one\ntwo\nthree\n", "one\n2\nthree\n");
  ASSERT_TRUE(state("exportHtmlReport").enabled);
  ASSERT_TRUE(perform("exportHtmlReport"));
  QFileDialog* p = panel();
  ASSERT_TRUE(p);
  EXPECT_EQ(p->windowTitle(), QStringLiteral("导出 HTML 报告…"));
  EXPECT_EQ(p->objectName(), QStringLiteral("htmlExportPanel"));
  // choose() relies on this: its name field is a child of Qt's own dialog, and a native one has no
  // such widget.
  EXPECT_TRUE(p->testOption(QFileDialog::DontUseNativeDialog));
  EXPECT_EQ(p->windowModality(), Qt::WindowModal);
  // A second export while the panel is up does nothing.
  EXPECT_FALSE(state("exportHtmlReport").enabled);
  // Called straight on the controller, past the disabled command, so the controller has to refuse
  // by itself.
  controller().exportHtmlReport();
  EXPECT_EQ(platform::sheets(window_.data()).size(), 1);

  const std::string target = dir_.path("report.html");
  choose(target);
  ASSERT_TRUE(statusIs(QStringLiteral("HTML 报告已导出")));
  const std::string html = readFile(target);
  EXPECT_NE(html.find("<html"), std::string::npos);
  EXPECT_NE(html.find("three"), std::string::npos);
  // The temporary file is gone.
  int entries = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir_.path(""))) {
    // rfind() with position 0 matches only at the start of the name, so npos means that it does
    // not begin with the prefix.
    EXPECT_EQ(entry.path().filename().string().rfind(".tarvel-save-", 0), std::string::npos);
    ++entries;
  }
  // The two compared files and the report, and nothing else.
  EXPECT_EQ(entries, 3);
}

TEST_F(TextWindowRulesTest, ExportDoesNothingWhileASideLoads) {
  // The reload is held at a gate: a fast load could end inside the call.
  auto session = std::make_shared<testing::ScriptedSession>();
  openPair("one\n", "two\n", testing::scripted(session, nullptr));
  // Held only after the pair has opened, so the gate catches the reload and not the first load.
  session->loadGates[0].hold(1);
  // No path and the keep request read the same file again in its present encoding.
  testing::Pending<bool> reloading(controller().loadSide(
      Side::left, std::nullopt, TextCompareModel::EncodingRequest::keep(), true));
  ASSERT_TRUE(model_->anyLoading());
  EXPECT_FALSE(state("exportHtmlReport").enabled);
  controller().exportHtmlReport();
  EXPECT_TRUE(platform::sheets(window_.data()).isEmpty());
  session->loadGates[0].open();
  ASSERT_TRUE(reloading.wait());
  // The reload is followed by a new comparison; the command is looked at again only when the row
  // map matches the reloaded text.
  ASSERT_TRUE(spinUntil([&] { return model_->rowMapIsCurrent(); }));
  EXPECT_TRUE(state("exportHtmlReport").enabled);
}

TEST_F(TextWindowRulesTest, ExportEndsSilentlyOnCancelAndAsksBeforeReplacing) {
  openPair("one\n", "two\n");
  ASSERT_TRUE(perform("exportHtmlReport"));
  ASSERT_TRUE(panel());
  panel()->reject();
  ASSERT_TRUE(noSheet());
  // Taken after the first cancel, so the check further down shows that refusing the replacement
  // leaves the status line alone as well.
  const QString status = controller().statusLabel()->text();

  const std::string target = dir_.file("old.html", "old");
  ASSERT_TRUE(perform("exportHtmlReport"));
  choose(target);
  QMessageBox* ask = alert();
  ASSERT_TRUE(ask);
  // No file of the comparison: named by its whole path.
  EXPECT_EQ(ask->text(), QStringLiteral("“") + QString::fromStdString(target) +
                             QStringLiteral("”已经存在。要替换它吗？"));
  ASSERT_TRUE(answer(QStringLiteral("取消")));
  ASSERT_TRUE(noSheet());
  EXPECT_EQ(readFile(target), "old");
  EXPECT_EQ(controller().statusLabel()->text(), status);

  // The same target once more: a refusal must not keep the next export from asking and going
  // through.
  ASSERT_TRUE(perform("exportHtmlReport"));
  choose(target);
  ASSERT_TRUE(answer(QStringLiteral("替换")));
  ASSERT_TRUE(statusIs(QStringLiteral("HTML 报告已导出")));
  EXPECT_NE(readFile(target).find("<html"), std::string::npos);
}

TEST_F(TextWindowRulesTest, AFailedWriteIsAnAlertAndTheInputStaysWhole) {
  openPair("one\n", "two\n");
  // The engine never writes a report over one of the compared files.
  const std::string input = *model_->document(Side::left).url;
  ASSERT_TRUE(perform("exportHtmlReport"));
  choose(input);
  // The replace question comes first even for a compared file. Agreeing to it does not settle the
  // matter: the write is then refused with the alert checked below.
  ASSERT_TRUE(answer(QStringLiteral("替换")));
  QMessageBox* failed = alert();
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->text(), QStringLiteral("无法导出 HTML 报告"));
  // Said in the alert's language, as every other alert is.
  const QString name = QFileInfo(QString::fromStdString(input)).fileName();
  EXPECT_EQ(failed->informativeText(),
            QStringLiteral("“%1”是对比中的文件，报告不能替换它。\n请为报告另选名称或位置。").arg(name));
  // Dismisses the alert by whatever text its first button has, so the test does not depend on that
  // wording.
  ASSERT_TRUE(answer(failed->buttons().front()->text()));
  EXPECT_EQ(readFile(input), "one\n");
}

TEST_F(TextWindowRulesTest, TheReportNamesEachSideWithItsEncodingAndLineEndings) {
  struct Case {
    const char* name;
    std::string text;
    QString description;  // after the path
  };
  // The description is encoding, then a mark for lossy decoding if any, then the line endings
  // found. A text with no line break leaves the last part blank but keeps its separator. The byte
  // order mark stands in a literal of its own because a hex escape would take the following letter
  // a for another digit.
  const Case cases[] = {
      {"LF and CRLF", "a\nb\r\nc\n", QStringLiteral(" · UTF-8 · LF/CRLF")},
      {"CR only", "a\rb\r", QStringLiteral(" · UTF-8 · CR")},
      {"no ending at all", "a", QStringLiteral(" · UTF-8 · ")},
      {"decoded with replacements", "\xEF\xBB\xBF" "a\xFF\n",
       QStringLiteral(" · UTF-8 · 有损 · LF")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    openPair(c.text, "x\n");
    // The second argument comes back unchanged as the view, which is checked below with the same
    // 2.
    const api::HtmlOptions options = htmlReportOptions(*model_, 2);
    const std::string left = *model_->document(Side::left).url;
    EXPECT_EQ(QString::fromStdString(options.leftLabel),
              QString::fromStdString(left) + c.description);
    EXPECT_EQ(options.leftPath, left);
    EXPECT_EQ(options.view, 2);
    EXPECT_EQ(options.context, 3u);
    EXPECT_FALSE(options.unsaved);
    EXPECT_TRUE(options.chinese);
    delete window_.data();
  }
  // Unsaved edits are reported.
  openPair("a\n", "b\n");
  // Only the right side is edited: one unsaved side is enough to set the flag.
  focus(Side::right);
  type(Side::right, QStringLiteral("z"));
  EXPECT_TRUE(htmlReportOptions(*model_, 0).unsaved);
}

// Each side's label names its file by the one rule for names, as the
// command-line tool's reports do, and then describes it: a name's quotes
// close before the description.
TEST_F(TextWindowRulesTest, TheExportedReportNamesEachSideByTheOneRule) {
  // The expected names are glued straight onto this, so it has to end in a separator.
  const std::string folder = dir_.path("");
  struct Case {
    std::string left, right;          // file names, as bytes
    std::string leftPage, rightPage;  // their paths as the page shows them
  };
  // A byte that is not UTF-8 shows as \xE9, and a name that really contains those four characters
  // gets its backslash doubled, so the two stay distinct. The escape character and the direction
  // override appear as visible codes, the latter's angle brackets escaped for HTML. A trailing
  // space puts the whole path in quotes. Of two spaces in a row the second becomes a non-breaking
  // one, which a browser does not collapse.
  const Case cases[] = {
      {"caf\xe9.txt", "caf\\xE9.txt", folder + "caf\\xE9.txt", folder + "caf\\\\xE9.txt"},
      {"esc\x1b[31m.txt", "bidi\xe2\x80\xaetxt.exe", folder + "esc\\x1b[31m.txt",
       folder + "bidi&lt;U+202E&gt;txt.exe"},
      {"trail.txt ", "two  spaces", "&quot;" + folder + "trail.txt &quot;",
       folder + "two &nbsp;spaces"},
  };
  int reports = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.leftPage);
    openShown(dir_.file(c.left, "one\n"), dir_.file(c.right, "two\n"));
    // A new report name for each case, as an existing target would bring up the replace question
    // and choose() does not answer it.
    const std::string target = dir_.path("report" + std::to_string(++reports) + ".html");
    ASSERT_TRUE(perform("exportHtmlReport"));
    choose(target);
    ASSERT_TRUE(statusIs(QStringLiteral("HTML 报告已导出")));
    const std::string html = readFile(target);
    EXPECT_NE(
        html.find("<p>" + c.leftPage + " · UTF-8 · LF<br>" + c.rightPage + " · UTF-8 · LF</p>"),
        std::string::npos)
        << html;
    // Searches the whole page, so neither raw character may slip in outside the labels either.
    EXPECT_EQ(html.find('\x1b'), std::string::npos);
    EXPECT_EQ(html.find("\xe2\x80\xae"), std::string::npos);
    delete window_.data();
  }
}

// Needs no window: the options are built from the two paths and the view alone. The space inside
// "left dir" brings no quotes, while the one at the end of "/a/dir " does.
TEST(HtmlReportOptions, AFolderReportIsLabelledWithTheFullPaths) {
  const api::HtmlOptions options = shell::folderHtmlOptions("/a/left dir", "/b/right", 4);
  EXPECT_EQ(options.leftLabel, "/a/left dir");
  EXPECT_EQ(options.leftPath, "/a/left dir");
  EXPECT_EQ(options.rightLabel, "/b/right");
  EXPECT_EQ(options.rightPath, "/b/right");
  // The labels name the folders as reports name them; the paths are the paths.
  const api::HtmlOptions odd = shell::folderHtmlOptions("/a/dir ", "/b/caf\xe9\n", 4);
  EXPECT_EQ(odd.leftLabel, "\"/a/dir \"");
  EXPECT_EQ(odd.leftPath, "/a/dir ");
  // The stray byte and the line break are written as codes, which keeps the label on one line;
  // leftPath and rightPath keep the exact bytes.
  EXPECT_EQ(odd.rightLabel, "/b/caf\\xE9\\n");
  EXPECT_EQ(odd.rightPath, "/b/caf\xe9\n");
  EXPECT_FALSE(options.unsaved);
  EXPECT_EQ(options.view, 4);
  // A folder report asks for no context lines, where the text report above asks for three.
  EXPECT_EQ(options.context, 0u);
  EXPECT_TRUE(options.chinese);
}

}  // namespace
}  // namespace tarvel::text
