#include <gtest/gtest.h>
#include <chrono>
#include <functional>
#include <vector>

#include <QAction>
#include <QApplication>
#include <QDeadlineTimer>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QVBoxLayout>
#include <map>

#include "app/platform/beep.h"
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

}  // namespace
}  // namespace tarvel::shell
