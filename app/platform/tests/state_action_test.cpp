// Checkable tool-bar actions act on their state however it changes, above
// all when an assistive tool toggles their button, and one choice of a group
// stays checked; the alert buttons keep the order they were given in.
#include "app/platform/state_action.h"

#include <QAccessibleActionInterface>
#include <QActionGroup>
#include <QMainWindow>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QToolBar>
#include <QToolButton>

#include <gtest/gtest.h>

#include "app/platform/sheet.h"
#include "app/platform/testing/window_test_support.h"

namespace tarvel::platform {
namespace {

using testing::accessibleAction;

// Three segments of one choice, each recording when it applies.
struct Segments {
  QMainWindow window;
  QToolBar* bar = new QToolBar(&window);
  QActionGroup* group = new QActionGroup(&window);
  std::vector<QAction*> actions;
  std::vector<int> applied;

  Segments() {
    window.addToolBar(bar);
    group->setExclusive(true);
    for (int i = 0; i < 3; ++i) {
      QAction* a = bar->addAction(QStringLiteral("segment %1").arg(i));
      a->setCheckable(true);
      group->addAction(a);
      applyWhenChecked(a, [this, i] { applied.push_back(i); });
      actions.push_back(a);
    }
    actions[0]->setChecked(true);
    applied.clear();
    keepOneChecked(group);
    window.show();
  }
  QToolButton* button(int i) const {
    return qobject_cast<QToolButton*>(bar->widgetForAction(actions[i]));
  }
  int checked() const {
    for (int i = 0; i < 3; ++i)
      if (actions[i]->isChecked()) return i;
    return -1;
  }
};

TEST(StateAction, EveryWayOfCheckingASegmentAppliesItOnce) {
  Segments s;
  // An assistive tool's toggle of the button.
  ASSERT_TRUE(accessibleAction(s.button(2), QAccessibleActionInterface::toggleAction()));
  EXPECT_EQ(s.applied, std::vector<int>{2});
  EXPECT_EQ(s.checked(), 2);
  EXPECT_TRUE(s.button(2)->isChecked());
  EXPECT_FALSE(s.button(0)->isChecked());
  // A click, and code.
  QTest::mouseClick(s.button(1), Qt::LeftButton);
  s.actions[0]->setChecked(true);
  EXPECT_EQ(s.applied, (std::vector<int>{2, 1, 0}));
  EXPECT_EQ(s.checked(), 0);
}

TEST(StateAction, TogglingOffTheCurrentSegmentKeepsItChecked) {
  Segments s;
  ASSERT_TRUE(accessibleAction(s.button(0), QAccessibleActionInterface::toggleAction()));
  ASSERT_TRUE(QTest::qWaitFor([&] { return s.checked() == 0; }));
  EXPECT_TRUE(s.button(0)->isChecked());
  // The choice is applied again, as choosing it again does.
  EXPECT_EQ(s.applied, std::vector<int>{0});
  // The group still moves its check on.
  s.actions[1]->setChecked(true);
  EXPECT_EQ(s.checked(), 1);
  EXPECT_FALSE(s.actions[0]->isChecked());
}

// Code that puts a state back unchecks the old choice before it checks the
// new one; the old one is not checked again in between.
TEST(StateAction, PuttingAStateBackUncheckedFirstKeepsTheNewChoice) {
  Segments s;
  s.actions[0]->setChecked(false);
  s.actions[2]->setChecked(true);
  QCoreApplication::processEvents();
  EXPECT_EQ(s.checked(), 2);
  EXPECT_FALSE(s.actions[0]->isChecked());
  EXPECT_EQ(s.applied, std::vector<int>{2});
}

// A choice made and toggled off within one event is the one kept.
TEST(StateAction, TheChoiceToggledOffLastIsTheOneKept) {
  Segments s;
  ASSERT_TRUE(accessibleAction(s.button(2), QAccessibleActionInterface::toggleAction()));
  ASSERT_TRUE(accessibleAction(s.button(2), QAccessibleActionInterface::toggleAction()));
  ASSERT_TRUE(QTest::qWaitFor([&] { return s.checked() != -1; }));
  EXPECT_EQ(s.checked(), 2);
  EXPECT_FALSE(s.actions[0]->isChecked());
}

TEST(AlertButtons, StandInTheGivenOrderWithTheFirstAsDefault) {
  QMessageBox box;
  const QList<QPushButton*> buttons =
      addButtonsInOrder(&box, {QStringLiteral("保存"), QStringLiteral("取消"), QStringLiteral("不保存")});
  box.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&box));
  EXPECT_EQ(testing::buttonTextsLeftToRight(&box),
            (QStringList{QStringLiteral("保存"), QStringLiteral("取消"), QStringLiteral("不保存")}));
  EXPECT_EQ(box.defaultButton(), buttons[0]);
  EXPECT_EQ(buttons[2]->accessibleName(), QStringLiteral("不保存"));
}

}  // namespace
}  // namespace tarvel::platform
