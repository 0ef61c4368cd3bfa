#include <gtest/gtest.h>
#include <chrono>
#include <functional>
#include <vector>

#include <QAction>
#include <QApplication>
#include <QDeadlineTimer>
#include <QDialog>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>
#include <map>
#include <qcoro/qcorotask.h>

#include "app/platform/beep.h"
#include "app/platform/sheet.h"
#include "app/platform/tests/spin.h"
#include "app/shell/command_router.h"
#include "app/shell/main_menu.h"
#include "app/shell/tests/menu_items.h"

namespace tarvel::shell {
namespace {

// A responder that serves a set of actions with a fixed verdict and counts
// what it performed.
struct Recorder : CommandResponder {
  QStringList serves;
  Verdict verdict = Verdict::undecided;
  std::optional<bool> checkedState;
  QStringList performed;
  std::map<QString, QString> titles;

  bool respondsTo(const Command& c) const override { return serves.contains(c.action); }
  std::optional<QString> commandTitle(const Command& c) override {
    if (auto it = titles.find(c.action); it != titles.end()) return it->second;
    return std::nullopt;
  }
  Verdict validateCommand(const Command&, std::optional<bool>& checked) override {
    if (checkedState) checked = checkedState;
    return verdict;
  }
  void performCommand(const Command& c) override { performed << c.action; }
};

class ResponderWidget : public QWidget, public Recorder {
 public:
  using QWidget::QWidget;
};

class ResponderWindow : public QMainWindow, public Recorder {};

struct BeepCounter {
  int beeps = 0;
  std::function<void()> previous;
  BeepCounter() {
    previous = platform::setBeepHook([this] { ++beeps; });
  }
  ~BeepCounter() { platform::setBeepHook(previous); }
};

class RouterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CommandRouter::setApplicationResponder(&app);
    auto* central = new QWidget(&window);
    auto* layout = new QVBoxLayout(central);
    pane = new ResponderWidget(central);
    field = new QLineEdit(pane);
    layout->addWidget(pane);
    window.setCentralWidget(central);
  }
  void TearDown() override { CommandRouter::setApplicationResponder(nullptr); }

  void focus(QWidget* widget) {
    window.show();
    QApplication::setActiveWindow(&window);
    widget->setFocus();
    QApplication::processEvents();
  }

  Recorder app;
  ResponderWindow window;
  ResponderWidget* pane = nullptr;
  QLineEdit* field = nullptr;
};

TEST_F(RouterTest, TheFirstResponderOfTheChainServesAndDecides) {
  app.serves = {"copy", "showHome"};
  window.serves = {"copy", "saveDocument"};
  pane->serves = {"copy"};
  pane->verdict = Verdict::disabled;
  focus(field);

  // The pane is nearer the focus than the window: its "disabled" stands,
  // although the window and the application would serve the command.
  EXPECT_EQ(CommandRouter::state(&window, {"copy"}).enabled, false);
  EXPECT_EQ(CommandRouter::state(&window, {"saveDocument"}).enabled,
            true);  // undecided
  EXPECT_EQ(CommandRouter::state(&window, {"showHome"}).enabled,
            true);  // the application
  EXPECT_EQ(CommandRouter::state(&window, {"nobodyServesThis"}).enabled, false);
  // The window's own commands.
  EXPECT_TRUE(CommandRouter::state(&window, {"performClose"}).enabled);
  EXPECT_FALSE(CommandRouter::state(&window, {"toggleToolbarShown"}).enabled);  // no toolbar
}

TEST_F(RouterTest, PerformingChecksAgainAndBeepsWhenNoLongerValid) {
  BeepCounter counter;
  window.serves = {"saveDocument"};
  focus(field);
  EXPECT_TRUE(CommandRouter::perform(&window, {"saveDocument"}));
  window.verdict = Verdict::disabled;
  EXPECT_FALSE(CommandRouter::perform(&window, {"saveDocument"}));
  EXPECT_FALSE(CommandRouter::perform(&window, {"nobodyServesThis"}));
  EXPECT_EQ(window.performed, QStringList{"saveDocument"});
  EXPECT_EQ(counter.beeps, 2);
}

TEST_F(RouterTest, MenuItemsFollowValidationAndSendThroughTheRouter) {
  MainMenu menu({});
  menu.install(&window);
  window.serves = {"saveDocument", "toggleWordWrap"};
  window.checkedState = true;
  app.serves = {"showHome"};
  focus(field);
  menu.refresh(&window);

  auto item = [&](const char* action) { return testing::menuBarItem(window, action); };
  ASSERT_TRUE(item("saveDocument") && item("undo") && item("showHome"));
  EXPECT_TRUE(item("saveDocument")->isEnabled());
  EXPECT_FALSE(item("undo")->isEnabled());  // nobody serves it here
  EXPECT_TRUE(item("showHome")->isEnabled());
  EXPECT_TRUE(item("toggleWordWrap")->isCheckable());
  EXPECT_TRUE(item("toggleWordWrap")->isChecked());

  item("saveDocument")->trigger();
  EXPECT_EQ(window.performed, QStringList{"saveDocument"});
  // The trigger revalidates too.
  QApplication::processEvents();
  EXPECT_TRUE(item("saveDocument")->isEnabled());

  // A change of the model is picked up when asked to revalidate, once a
  // paint the change asked for first is done: a key's pixels do not wait
  // for the walk over every item.
  struct PaintWatch : QObject {
    std::function<void()> onPaint;
    bool eventFilter(QObject*, QEvent* event) override {
      if (event->type() == QEvent::Paint) onPaint();
      return false;
    }
  } watch;
  std::vector<bool> enabledAtPaint;
  watch.onPaint = [&] { enabledAtPaint.push_back(item("saveDocument")->isEnabled()); };
  field->installEventFilter(&watch);
  // The window paints at all first (it may still be waiting to be shown).
  field->update();
  const QDeadlineTimer deadline(std::chrono::seconds(30));
  while (enabledAtPaint.empty() && !deadline.hasExpired()) QApplication::processEvents();
  ASSERT_FALSE(enabledAtPaint.empty());
  enabledAtPaint.clear();
  window.verdict = Verdict::disabled;
  field->update();
  menu.revalidate();
  QApplication::processEvents();
  EXPECT_FALSE(item("saveDocument")->isEnabled());
  // The field's caret may blink into a later paint too.
  ASSERT_FALSE(enabledAtPaint.empty());
  EXPECT_TRUE(enabledAtPaint.front());
  field->removeEventFilter(&watch);
}

TEST_F(RouterTest, TheServingResponderRetitlesAnItemAndTheTableTitleComesBack) {
  MainMenu menu({});
  menu.install(&window);
  auto* outside = new QLineEdit(window.centralWidget());
  window.centralWidget()->layout()->addWidget(outside);
  pane->serves = {"undo", "redo"};
  pane->titles = {{"undo", QStringLiteral("撤销 键入")}};
  app.serves = {"undo", "redo"};
  app.titles = {{"redo", QStringLiteral("重做 应用的步骤")}};
  auto item = [&](const char* action) { return testing::menuBarItem(window, action); };
  ASSERT_TRUE(item("undo") && item("redo"));
  const QString undoTitle = item("undo")->text();
  const QString redoTitle = item("redo")->text();
  EXPECT_EQ(undoTitle, QStringLiteral("撤销"));

  // Focus inside the pane: it serves both; only undo gets a title of its
  // own, and the application's title for redo, further down, is not taken.
  focus(field);
  EXPECT_EQ(CommandRouter::state(&window, {"undo"}).title, QStringLiteral("撤销 键入"));
  EXPECT_EQ(CommandRouter::state(&window, {"redo"}).title, std::nullopt);
  EXPECT_EQ(item("undo")->text(), QStringLiteral("撤销 键入"));
  EXPECT_EQ(item("redo")->text(), redoTitle);

  // The title follows the responder when the menu opens again.
  pane->titles["undo"] = QStringLiteral("撤销 粘贴");
  auto* edit = qobject_cast<QMenu*>(item("undo")->parent());
  ASSERT_NE(edit, nullptr);
  emit edit->aboutToShow();
  EXPECT_EQ(item("undo")->text(), QStringLiteral("撤销 粘贴"));

  // Focus outside the pane: the application serves undo without a title,
  // so the table's title is back; redo now takes the application's.
  focus(outside);
  EXPECT_EQ(item("undo")->text(), undoTitle);
  EXPECT_EQ(item("redo")->text(), QStringLiteral("重做 应用的步骤"));
  focus(field);
  EXPECT_EQ(item("redo")->text(), redoTitle);
}

// The kinds of sheet a window shows, each with the widget that has the
// keyboard focus in it.
struct SheetCase {
  const char* name;
  std::function<QDialog*()> make;
};

std::vector<SheetCase> sheetCases() {
  return {
      {"a question",
       [] {
         auto* box = new QMessageBox;
         box->setText(QStringLiteral("要复制到右侧吗？"));
         platform::addButtonsInOrder(box, {QStringLiteral("复制"), QStringLiteral("取消")});
         return box;
       }},
      {"a prompt with a text field",
       [] {
         auto* dialog = new QDialog;
         auto* layout = new QVBoxLayout(dialog);
         auto* name = new QLineEdit(dialog);
         layout->addWidget(name);
         layout->addWidget(new QPushButton(QStringLiteral("好"), dialog));
         name->setFocus();
         return dialog;
       }},
      {"a progress sheet",
       [] {
         auto* dialog = new QDialog;
         auto* layout = new QVBoxLayout(dialog);
         layout->addWidget(new QProgressBar(dialog));
         auto* stop = new QPushButton(QStringLiteral("停止"), dialog);
         layout->addWidget(stop);
         stop->setFocus();
         return dialog;
       }},
  };
}

TEST_F(RouterTest, TheApplicationsKeysReachItAboveEverySheetAndTheWindowsWait) {
  MainMenu menu({});
  menu.install(&window);
  app.serves = {"terminate", "showHome"};
  window.serves = {"saveDocument"};
  focus(field);
  for (const SheetCase& sheetCase : sheetCases()) {
    SCOPED_TRACE(sheetCase.name);
    app.performed.clear();
    window.performed.clear();
    QPointer<QDialog> sheet = sheetCase.make();
    QCoro::Task<platform::SheetResult> showing = platform::runSheet(&window, sheet);
    QApplication::setActiveWindow(sheet);
    ASSERT_TRUE(platform::testing::spinUntil(
        [&] { return sheet->isVisible() && QApplication::activeWindow() == sheet; }));
    QWidget* keys = sheet->focusWidget() ? sheet->focusWidget() : sheet.data();

    // Quit and Home, as from a window without a sheet.
    QTest::keyClick(keys, Qt::Key_Q, Qt::ControlModifier);
    QTest::keyClick(keys, Qt::Key_H, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(app.performed, (QStringList{"terminate", "showHome"}));
    // The window's own command does not act under its sheet, nor does a
    // key no item has; the sheet stays.
    QTest::keyClick(keys, Qt::Key_S, Qt::ControlModifier);
    QTest::keyClick(keys, Qt::Key_J, Qt::ControlModifier);
    EXPECT_TRUE(window.performed.isEmpty());
    EXPECT_EQ(app.performed.size(), 2);
    EXPECT_TRUE(sheet->isVisible());

    sheet->reject();
    ASSERT_TRUE(platform::testing::spinUntil([&] { return showing.isReady(); }));
  }
}

TEST_F(RouterTest, ATextFieldOfASheetKeepsTheKeysItTakes) {
  MainMenu menu({});
  menu.install(&window);
  // Ctrl+A is an application key here, and the field selects all with it.
  app.serves = {"selectAll"};
  focus(field);
  auto* dialog = new QDialog;
  auto* layout = new QVBoxLayout(dialog);
  auto* name = new QLineEdit(QStringLiteral("名称"), dialog);
  layout->addWidget(name);
  QPointer<QDialog> sheet = dialog;
  QCoro::Task<platform::SheetResult> showing = platform::runSheet(&window, sheet);
  QApplication::setActiveWindow(sheet);
  name->setFocus();
  ASSERT_TRUE(platform::testing::spinUntil(
      [&] { return sheet->isVisible() && QApplication::focusWidget() == name; }));
  name->deselect();
  QTest::keyClick(name, Qt::Key_A, Qt::ControlModifier);
  EXPECT_EQ(name->selectedText(), QStringLiteral("名称"));
  EXPECT_TRUE(app.performed.isEmpty());
  sheet->reject();
  ASSERT_TRUE(platform::testing::spinUntil([&] { return showing.isReady(); }));
}

}  // namespace
}  // namespace tarvel::shell
