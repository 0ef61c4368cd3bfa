// The operation sheets on a plain window: how a sheet ends (once, with the
// right answer), the result sheet's title, mark and issue list, and the
// prompts whose default button must not destroy anything.
#include "app/folder/operations/operation_sheet.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLayout>
#include <QMainWindow>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include "app/folder/operations/exclude_sheet.h"
#include "app/folder/operations/operation_texts.h"
#include "app/folder/operations/operation_runner.h"
#include "app/folder/tests/folder_test_support.h"
#include "app/platform/sheet.h"
#include "app/platform/testing/window_test_support.h"
#include "app/views/symbol_icon.h"

namespace tarvel::folder::ops {
namespace {

using folder::testing::spinUntil;

// A bare sheet with a title, a confirm title and the button row. It refuses to confirm until a
// test sets allow, so the refused and the accepted Return can both be tried on one sheet.
class Refusing final : public OperationSheet {
 public:
  Refusing() : OperationSheet(false, 420) {
    setTitle(QStringLiteral("标题"));
    setConfirmTitle(QStringLiteral("好"));
    addButtonRow();
  }
  bool allow = false;

 protected:
  bool canConfirm() const override { return allow; }
};

struct Presented {
  std::optional<bool> answer;
  QCoro::Task<> task;
};

// Starts presenting and stores the answer once the sheet ends. Until then the optional stays
// empty, which lets a test tell a sheet that is still open from one that ended with false. The
// coroutine writes through the pointer later, so the caller's optional must outlive the wait.
QCoro::Task<> await(OperationSheet* sheet, QWidget* window, std::optional<bool>* answer) {
  QCoro::Task<bool> presenting = sheet->present(window);
  *answer = co_await presenting;
}

TEST(OperationSheet, EndsOnceWithTheAnswerOfTheFirstEnding) {
  platform::testing::BeepCounter beeps;
  QMainWindow window;
  window.show();
  for (const int way : {0, 1, 2}) {
    // The test never deletes the sheet. It must go by itself after ending, and the QPointer below
    // turns null when that happens.
    auto* sheet = new Refusing;
    std::optional<bool> answer;
    QCoro::Task<> waiting = await(sheet, &window, &answer);
    ASSERT_TRUE(spinUntil([&] { return sheet->isVisible(); }));
    QPointer<Refusing> alive(sheet);
    if (way == 0) {
      // Return while confirming is not allowed beeps and keeps the sheet.
      QTest::keyClick(sheet, Qt::Key_Return);
      // The counter runs on through the whole loop, so an exact 1 holds only because this way
      // comes first.
      EXPECT_EQ(beeps.beeps, 1);
      EXPECT_TRUE(sheet->isVisible());
      sheet->allow = true;
      QTest::keyClick(sheet, Qt::Key_Return);
      // The sheet is used directly after it was confirmed, before the event loop runs again. An
      // ending must therefore leave the object alive until control returns to the loop, and the
      // answer must stay true.
      sheet->cancel();  // too late: changes nothing
      ASSERT_TRUE(spinUntil([&] { return answer.has_value(); }));
      EXPECT_EQ(answer, true);
    } else if (way == 1) {
      QTest::keyClick(sheet, Qt::Key_Escape);
      // The reverse order: Escape has already ended the sheet, so the late confirm must leave the
      // answer at false.
      sheet->confirm();
      ASSERT_TRUE(spinUntil([&] { return answer.has_value(); }));
      EXPECT_EQ(answer, false);
    } else {
      // Dismissed from outside, as a closing window does.
      dismissSheets(&window, nullptr);
      ASSERT_TRUE(spinUntil([&] { return answer.has_value(); }));
      EXPECT_EQ(answer, false);
    }
    ASSERT_TRUE(spinUntil([&] { return alive.isNull(); })) << "the sheet goes once it has ended";
  }
}

TEST(OperationSheet, ReturnOnADisabledConfirmButtonBeepsAndKeepsTheSheet) {
  platform::testing::BeepCounter beeps;
  QMainWindow window;
  window.show();
  // Qt reports the main Return key and the keypad's Enter as different keys, the latter with the
  // keypad modifier. Both have to be refused and accepted alike.
  const std::pair<Qt::Key, Qt::KeyboardModifiers> keys[] = {
      {Qt::Key_Return, Qt::NoModifier}, {Qt::Key_Enter, Qt::KeypadModifier}};
  for (const auto& [key, modifiers] : keys) {
    auto* sheet = new Refusing;
    // With allow set, canConfirm() agrees from the start, so the refusal below can come only from
    // the disabled button.
    sheet->allow = true;
    std::optional<bool> answer;
    QCoro::Task<> waiting = await(sheet, &window, &answer);
    ASSERT_TRUE(spinUntil([&] { return sheet->isVisible(); }));
    sheet->confirmButton()->setEnabled(false);
    // Both passes share one counter, so each compares with the count at its own start.
    const int before = beeps.beeps;
    QTest::keyClick(sheet, key, modifiers);
    EXPECT_EQ(beeps.beeps, before + 1) << key;
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_FALSE(answer.has_value());
    sheet->confirmButton()->setEnabled(true);
    QTest::keyClick(sheet, key, modifiers);
    ASSERT_TRUE(spinUntil([&] { return answer.has_value(); }));
    EXPECT_EQ(answer, true);
    // Still one more than before: the accepted key press adds no second beep.
    EXPECT_EQ(beeps.beeps, before + 1);
  }
}

// Builds an issue with the fixed message "why", which the result sheet test finds again on the
// second line of a row's tooltip.
api::ActionIssue issue(api::IssueKind kind, std::string path) {
  return api::ActionIssue{1, std::move(path), "why", kind, std::nullopt};
}

TEST(OperationSheet, ResultSheetListsFailuresFirstAndOpensShortLists) {
  // One skipped and two failed items make three rows. The skipped one is filled in first here, yet
  // it must come last in the list: f1, f2, then s1.
  OperationResult result;
  result.done = 2;
  result.skipped = {issue(api::IssueKind::targetExists, "s1")};
  result.failed = {issue(api::IssueKind::copyFailed, "f1"),
                   issue(api::IssueKind::copyFailed, "f2")};
  result.error = "整体出错";
  // The last argument decides the warning mark: true gives the sheet an icon, while the longer
  // sheet below passes false and has none.
  OperationResultSheet sheet(QStringLiteral("复制完成，但有问题"), result, true);
  EXPECT_TRUE(sheet.cancelButton()->isHidden());
  EXPECT_EQ(sheet.confirmButton()->text(), QStringLiteral("好"));
  EXPECT_NE(sheet.warningIcon(), nullptr);
  EXPECT_EQ(
      sheet.messageLabel()->text(),
      QStringLiteral("完成 2 项。\n跳过 1 项（目标已存在）。\n失败 2 项（无法复制）。\n整体出错"));
  ASSERT_NE(sheet.issueList(), nullptr);
  EXPECT_TRUE(sheet.issueList()->isExpanded());
  EXPECT_EQ(sheet.issueList()->toggle()->text(), QStringLiteral("显示详细信息（3 项）"));
  OperationListView* list = sheet.issueList()->list();
  EXPECT_EQ(list->rowAt(0).text, "f1");
  EXPECT_EQ(list->rowAt(0).symbol, "xmark.octagon.fill");
  EXPECT_EQ(list->rowAt(2).text, "s1");
  EXPECT_EQ(list->rowAt(2).toolTip, "s1\nwhy");
  // Four pixels plus 20 for each row, so three rows give 64.
  EXPECT_EQ(list->height(), 4 + 3 * 20);

  // Nine more failures make 11, and with the skipped item 12 rows in all.
  for (int i = 0; i < 9; ++i) result.failed.push_back(issue(api::IssueKind::readFailed, "r"));
  OperationResultSheet longer(QStringLiteral("x"), result, false);
  EXPECT_EQ(longer.warningIcon(), nullptr);
  EXPECT_FALSE(longer.issueList()->isExpanded()) << "six or more start closed";
  // The height stops growing at ten rows: 12 rows would need 244 pixels, but the list stays at 204
  // and the rest has to be scrolled to.
  EXPECT_EQ(longer.issueList()->list()->height(), 4 + 10 * 20);
  longer.issueList()->toggle()->click();
  EXPECT_TRUE(longer.issueList()->isExpanded());
}

// Each row shows its designed symbol in its tint: the plan groups, a
// skipped item, a failure and a permanent deletion.
TEST(OperationSheet, ListRowsShowTheirSymbols) {
  std::vector<ListRow> rows;
  for (PlanGroup group : {PlanGroup::makeDir, PlanGroup::copyNew, PlanGroup::overwrite,
                          PlanGroup::rename, PlanGroup::touch, PlanGroup::trash}) {
    const auto [symbol, tint] = planGroupSymbol(group);
    rows.push_back(ListRow{symbol, tint, planGroupTitle(group), "1 项", std::nullopt});
  }
  rows.push_back(skippedRow({"s.txt", api::SkipReason::conflict}));
  rows.push_back(ListRow{"xmark.octagon.fill", "red", "f.txt", "", std::nullopt});
  rows.push_back(ListRow{"trash.slash.fill", "red", "d.txt", "", std::nullopt});
  const int count = static_cast<int>(rows.size());
  // The list asks for its rows through a callback that reads the vector by reference. The vector
  // is declared before the list, so it outlives it, and it must not change while the list is in
  // use.
  OperationListView list(count, [&](int i) { return rows[static_cast<std::size_t>(i)]; },
                         OperationListView::heightFor(count, count));
  list.resize(380, list.height());
  list.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
  // The viewport is grabbed rather than the whole list because visualRect() answers in viewport
  // coordinates. A frame around the list would otherwise shift each icon.
  const QImage shot = list.viewport()->grab().toImage();
  for (int i = 0; i < count; ++i) {
    const ListRow& row = rows[static_cast<std::size_t>(i)];
    SCOPED_TRACE(row.symbol);
    const QRect cell = list.visualRect(list.model()->index(i, 0));
    // The 16 pixel icon stands 4 pixels from the left and is centred in height. In a row from 0 to
    // 19 the centre rounds down to 9, so the icon covers 2 to 17 and leaves two pixels above and
    // below.
    const QRect icon(cell.left() + 4, cell.center().y() - 7, 16, 16);
    EXPECT_TRUE(testing::drawsSymbolAt(
        shot, icon, views::symbolIcon(QString::fromStdString(row.symbol), tintColor(row.tint))));
  }
}

// Two items the Trash refused, "a" on the left and "b" on the right.
std::pair<api::PlanItem, api::PlanItem> deletedForGood() {
  api::PlanItem a;
  a.kind = api::ActionKind::trash;
  a.side = api::Side::left;
  a.relPath = "a";
  // Copying a keeps the trash kind, so the two items differ only in side and path.
  api::PlanItem b = a;
  b.side = api::Side::right;
  b.relPath = "b";
  return {a, b};
}

TEST(OperationSheet, PromptsThatDestroyNeverTakeReturn) {
  const auto [a, b] = deletedForGood();
  // Items on both sides make the prompt name both folders. The trailing slash of "/l/" is dropped
  // in the text, while the root "/" in the next prompt must stay as it is.
  std::unique_ptr<QMessageBox> both(OperationRunner::permanentDeletePrompt({a, b}, "/l/", "/r"));
  EXPECT_EQ(both->text(), QStringLiteral("以下 2 项无法移到废纸篓（例如网络卷）。要永久删除吗？"));
  EXPECT_EQ(both->informativeText(), QStringLiteral("左侧：/l\n右侧：/r\n此操作无法撤销。"));
  EXPECT_EQ(both->defaultButton()->text(), QStringLiteral("取消"));
  // With items from one side only, the side moves into the question and the folder stands alone
  // without a label.
  std::unique_ptr<QMessageBox> one(OperationRunner::permanentDeletePrompt({a}, "/", "/r"));
  EXPECT_EQ(one->text(),
            QStringLiteral("左侧的以下 1 项无法移到废纸篓（例如网络卷）。要永久删除吗？"));
  EXPECT_EQ(one->informativeText(), QStringLiteral("/\n此操作无法撤销。"));
  for (QAbstractButton* button : one->buttons()) {
    if (button->text() == u"永久删除") {
      EXPECT_FALSE(static_cast<QPushButton*>(button)->isDefault());
      // Being not the default is not enough: in a Qt dialog an auto-default button takes over
      // Return as soon as it has the focus.
      EXPECT_FALSE(static_cast<QPushButton*>(button)->autoDefault());
    }
  }
}

// The alerts that list items show the list under their texts and above
// their buttons, as the sheets do, with nothing overlapping.
TEST(OperationSheet, AlertListsStandAboveTheButtons) {
  const auto [a, b] = deletedForGood();
  const std::vector<api::PlanSkip> skipped{{"x", api::SkipReason::conflict},
                                           {"y", api::SkipReason::error}};
  std::unique_ptr<QMessageBox> boxes[] = {
      std::unique_ptr<QMessageBox>(OperationRunner::permanentDeletePrompt({a, b}, "/l", "/r")),
      std::unique_ptr<QMessageBox>(OperationRunner::permanentDeletePrompt({a}, "/l", "/r")),
      std::unique_ptr<QMessageBox>(unprocessableAlert(QStringLiteral("无法复制"), skipped))};
  for (const auto& box : boxes) {
    SCOPED_TRACE(box->text().toStdString());
    box->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(box.get()));
    // Applies any pending layout now, so that the positions read below are final.
    box->layout()->activate();
    auto* list = box->findChild<OperationListView*>();
    ASSERT_NE(list, nullptr);
    ASSERT_TRUE(list->isVisible());
    // The list may sit inside other widgets, so its rectangle is brought into the box's
    // coordinates before it is compared with anything.
    const QRect shown(list->mapTo(box.get(), QPoint(0, 0)), list->size());
    EXPECT_TRUE(box->rect().contains(shown));
    // Direct children only, so that labels deeper inside other widgets are not measured as texts
    // of the alert.
    for (QLabel* text : box->findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly)) {
      if (!text->isVisible() || text->text().isEmpty()) continue;
      // The mapped point lies just below the label's last row, so touching is allowed: a label at
      // 10 with height 20 ends at 30, and a list starting at 30 passes.
      EXPECT_LE(text->mapTo(box.get(), QPoint(0, text->height())).y(), shown.top())
          << text->text().toStdString();
    }
    ASSERT_FALSE(box->buttons().isEmpty());
    for (QAbstractButton* button : box->buttons()) {
      // QRect::bottom() is the last row inside the rectangle, one less than top plus height, hence
      // the added one.
      EXPECT_GE(button->mapTo(box.get(), QPoint(0, 0)).y(), shown.bottom() + 1)
          << button->text().toStdString();
    }
    box->hide();
  }
}

// Path and name are given separately because they can differ: for names that are not UTF-8 the
// path keeps the raw bytes while the name is the escaped form. Only the right side is filled.
api::FolderNode node(std::string relPath, bool dir, std::string name) {
  api::FolderNode n;
  n.relPath = std::move(relPath);
  n.isDir = dir;
  api::FolderEntry entry;
  entry.name = std::move(name);
  entry.kind = dir ? api::EntryKind::dir : api::EntryKind::file;
  n.right = entry;
  return n;
}

TEST(ExcludeSheet, CandidatesEscapeGlobsAndSkipNamesWithLineBreaks) {
  using C = ExcludeSheet::Candidate;
  // The order matters, as the first candidate is the one a row starts with: the name anywhere,
  // then the ending for files, then the path anchored with a leading slash for items inside a
  // folder. Folder patterns end in a slash. The leading dot of ".profile" does not count as an
  // ending, so that file gets no "*." pattern.
  const std::pair<api::FolderNode, std::vector<C>> cases[] = {
      {node("a/b[1].txt", false, "b[1].txt"),
       {{"b\\[1\\].txt", "任意位置名为“b[1].txt”的文件或文件夹"},
        {"*.txt", "所有以 .txt 结尾的项目"},
        {"/a/b\\[1\\].txt", "只排除这一项"}}},
      {node(".profile", false, ".profile"), {{".profile", "任意位置名为“.profile”的文件或文件夹"}}},
      {node("src/build", true, "build"),
       {{"build/", "任意位置名为“build”的文件夹"}, {"/src/build/", "只排除这一个文件夹"}}},
      // White space at either end stays part of the pattern, which the
      // pattern list would otherwise trim.
      {node(" notes.txt", false, " notes.txt"),
       {{"[ ]notes.txt", "任意位置名为“ notes.txt”的文件或文件夹"},
        {"*.txt", "所有以 .txt 结尾的项目"}}},
      {node("x/report.docx\u3000", false, "report.docx\u3000"),
       {{"report.docx[\u3000]", "任意位置名为“report.docx\u3000”的文件或文件夹"},
        {"*.docx[\u3000]", "所有以 .docx\u3000 结尾的项目"},
        {"/x/report.docx[\u3000]", "只排除这一项"}}},
      {node("\u00A0 d \\/ x*", true, " x*"),
       {{"[ ]x\\*/", "任意位置名为“ x*”的文件夹"},
        {"/[\u00A0][ ]d \\\\/[ ]x\\*/", "只排除这一个文件夹"}}},
      {node("x\nrm", false, "x\nrm"), {}},
      {node("x\u2029y", false, "x\u2029y"), {}},
      {node("x\vy", false, "x\vy"), {}},
      {node("x\ry", false, "x\ry"), {}},
      {node("x\u2028y", false, "x\u2028y"), {}},
      // Names that are not UTF-8: filters read them escaped, as shown.
      {node("d\xe9/caf\xe9.txt", false, "caf\\xE9.txt"),
       {{"caf\\\\xE9.txt", "任意位置名为“caf\\xE9.txt”的文件或文件夹"},
        {"*.txt", "所有以 .txt 结尾的项目"},
        {"/d\\\\xE9/caf\\\\xE9.txt", "只排除这一项"}}},
      {node("d\xe9/\xff", true, "\\xFF"),
       {{"\\\\xFF/", "任意位置名为“\\xFF”的文件夹"}, {"/d\\\\xE9/\\\\xFF/", "只排除这一个文件夹"}}},
  };
  for (const auto& [item, expected] : cases) {
    EXPECT_EQ(ExcludeSheet::candidates(item), expected) << item.relPath;
  }
  // Repeated first patterns and line breaks give no row; the choice is read
  // from the ticked rows, each pattern once.
  ExcludeSheet sheet({node("a.txt", false, "a.txt"), node("d/a.txt", false, "a.txt"),
                      node("bad\nname", false, "bad\nname"), node("b.log", false, "b.log")});
  // Four items leave two rows: both a.txt files start with the same pattern and share one, and the
  // name with a line break has no candidates.
  ASSERT_EQ(sheet.rows().size(), 2U);
  // Index 1 is the second candidate, which turns "b.log" into "*.log"; the other row keeps its
  // first.
  sheet.rows()[1].popup->setCurrentIndex(1);
  EXPECT_EQ(sheet.selectedPatterns(), (std::vector<std::string>{"a.txt", "*.log"}));
  sheet.rows()[0].check->setChecked(false);
  EXPECT_EQ(sheet.selectedPatterns(), (std::vector<std::string>{"*.log"}));
}

TEST(ExcludeSheet, TheBoxesEnableTheirPatternsAndConfirmingNeedsOne) {
  // Rows start ticked, so confirming is possible straight away.
  ExcludeSheet sheet({node("a.txt", false, "a.txt"), node("b.log", false, "b.log")});
  ASSERT_EQ(sheet.rows().size(), 2U);
  EXPECT_TRUE(sheet.confirmButton()->isEnabled());
  // By key, as a keyboard user or a screen reader ticks it.
  sheet.rows()[0].check->setFocus();
  QTest::keyClick(sheet.rows()[0].check, Qt::Key_Space);
  EXPECT_FALSE(sheet.rows()[0].check->isChecked());
  EXPECT_FALSE(sheet.rows()[0].popup->isEnabled());
  // One ticked row is enough to keep confirming possible.
  EXPECT_TRUE(sheet.confirmButton()->isEnabled());
  sheet.rows()[1].check->setChecked(false);
  EXPECT_FALSE(sheet.rows()[1].popup->isEnabled());
  EXPECT_FALSE(sheet.confirmButton()->isEnabled()) << "no pattern is left to add";
  // Ticking again must undo both effects, the disabled popup and the disabled confirm button.
  sheet.rows()[1].check->setChecked(true);
  EXPECT_TRUE(sheet.rows()[1].popup->isEnabled());
  EXPECT_TRUE(sheet.confirmButton()->isEnabled());
}

}  // namespace
}  // namespace tarvel::folder::ops
