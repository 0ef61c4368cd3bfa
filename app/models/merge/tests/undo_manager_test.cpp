/*
 * Exercises the undo manager with small documents whose changes register their own inverse, and
 * with actions that only write to a log. An edit registers a closure, undo runs it, and the
 * closure's own registration becomes the redo step. The tests check the resulting text or log
 * along with the group counts, names and observer calls. Closures keep raw addresses of the test's
 * locals, so those must still exist, unmoved, whenever undo or redo runs.
 */
#include "app/models/merge/undo_manager.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>

namespace tarvel::models {
namespace {

// A document of one string whose every change registers its inverse, the
// way a text view does: undo replays the inverse, which registers the
// change again (on the redo stack).
struct Doc {
  UndoManager& undo;
  std::string text;

  // The old text is copied before it is overwritten and captured by value, so later changes cannot
  // alter what this step restores. Replaying it comes back through here and registers the text it
  // replaces.
  void set(std::string value) {
    std::string old = text;
    text = std::move(value);
    undo.registerUndo(this, [this, old] { set(old); });
  }
  // Makes one undo step of the change. The name is set while the group is still open; an empty one
  // leaves the group unnamed.
  void edit(std::string value, std::string name = {}) {
    undo.beginUndoGrouping();
    set(std::move(value));
    if (!name.empty()) undo.setActionName(name);
    undo.endUndoGrouping();
  }
};

TEST(UndoManagerTest, UndoAndRedoWalkTheHistory) {
  UndoManager undo;
  Doc doc{undo, "a"};
  EXPECT_FALSE(undo.canUndo());
  doc.edit("b", "Type");
  doc.edit("c", "Delete");
  EXPECT_EQ(undo.undoActionName(), "Delete");
  EXPECT_TRUE(undo.undo());
  EXPECT_EQ(doc.text, "b");
  EXPECT_EQ(undo.redoActionName(), "Delete") << "the redo group keeps the name";
  EXPECT_EQ(undo.undoActionName(), "Type");
  EXPECT_TRUE(undo.undo());
  EXPECT_EQ(doc.text, "a");
  EXPECT_FALSE(undo.undo());
  EXPECT_TRUE(undo.redo());
  EXPECT_TRUE(undo.redo());
  EXPECT_EQ(doc.text, "c");
  EXPECT_FALSE(undo.redo());
  EXPECT_TRUE(undo.undo());
  EXPECT_EQ(doc.text, "b");
  // A new edit starts a new branch: the undone one cannot come back.
  doc.edit("x");
  EXPECT_FALSE(undo.canRedo());
  EXPECT_TRUE(undo.undo());
  EXPECT_EQ(doc.text, "b");
  // The history is now a to b, then b to x, so the second undo reaches "a" without passing through
  // "c".
  EXPECT_TRUE(undo.undo());
  EXPECT_EQ(doc.text, "a");
}

// What a target's next undo or redo action said it will do is known before
// it runs: the newest of that target's actions in the group undo (redo)
// would run, the open top-level group first; none while one runs.
TEST(UndoManagerTest, ATargetSeesWhatItsNextUndoAndRedoWillDo) {
  UndoManager undo;
  int other = 0;
  // The description is handed back without its type, so the cast is valid only because every
  // description registered in this test is a const std::string.
  const auto said = [](const std::shared_ptr<const void>& about) {
    return about ? *std::static_pointer_cast<const std::string>(about) : std::string("none");
  };
  struct Said {
    UndoManager& undo;
    std::string text;
    void set(std::string value) {
      // One shared string, the text being replaced, serves as both the value to restore and the
      // description.
      auto old = std::make_shared<const std::string>(std::exchange(text, std::move(value)));
      undo.registerUndo(this, [this, old] { set(*old); }, old);
    }
  } doc{undo, "a"};
  EXPECT_EQ(said(undo.nextUndoAbout(&doc)), "none");
  undo.beginUndoGrouping();
  doc.set("b");
  // Newer than doc's action in the same group, so the queries below must pick by target and not
  // just take the last action.
  undo.registerUndo(&other, [] {});
  EXPECT_EQ(said(undo.nextUndoAbout(&doc)), "a") << "the open group";
  EXPECT_EQ(said(undo.nextUndoAbout(&other)), "none") << "another target said nothing";
  undo.endUndoGrouping();
  undo.beginUndoGrouping();
  doc.set("c");
  doc.set("d");
  undo.endUndoGrouping();
  // The two calls described themselves as "b" and "c", the texts they replaced.
  EXPECT_EQ(said(undo.nextUndoAbout(&doc)), "c") << "the newest action runs first";
  EXPECT_EQ(said(undo.nextRedoAbout(&doc)), "none");
  ASSERT_TRUE(undo.undo());
  EXPECT_EQ(doc.text, "b");
  // Undo went from "d" to "c" and then to "b", registering "d" and then "c"; the last one
  // registered is the next to run.
  EXPECT_EQ(said(undo.nextRedoAbout(&doc)), "c")
      << "redo runs first the inverse of what undo ran last";
  EXPECT_EQ(said(undo.nextUndoAbout(&doc)), "a");
  ASSERT_TRUE(undo.redo());
  EXPECT_EQ(said(undo.nextUndoAbout(&doc)), "c");
  // Asked from inside a replay: nothing is next yet.
  std::string during = "unasked";
  // Registered outside any group, so it forms the newest step and the undo below runs it alone.
  // The initial "unasked" would show that it never ran.
  undo.registerUndo(&other, [&] { during = said(undo.nextUndoAbout(&doc)); });
  ASSERT_TRUE(undo.undo());
  EXPECT_EQ(during, "none");
}

TEST(UndoManagerTest, NestedGroupsBelongToTheOutermostAndRunNewestFirst) {
  UndoManager undo;
  std::string log;
  undo.beginUndoGrouping();
  undo.registerUndo(nullptr, [&] { log += "1"; });
  undo.beginUndoGrouping();
  EXPECT_EQ(undo.groupingLevel(), 2);
  undo.registerUndo(nullptr, [&] { log += "2"; });
  EXPECT_FALSE(undo.undo()) << "a nested group is open";
  undo.endUndoGrouping();
  undo.registerUndo(nullptr, [&] { log += "3"; });
  undo.endUndoGrouping();
  EXPECT_EQ(undo.groupingLevel(), 0);
  EXPECT_EQ(undo.undoCount(), 1u);
  EXPECT_TRUE(undo.undo());
  // The nested group takes its place between its neighbours: 3, then 2, then 1. The refused undo
  // above left no trace in the log.
  EXPECT_EQ(log, "321");
  EXPECT_FALSE(undo.canRedo()) << "the actions registered nothing to redo";
}

TEST(UndoManagerTest, UndoClosesAnOpenTopLevelGroupFirst) {
  UndoManager undo;
  Doc doc{undo, "a"};
  undo.beginUndoGrouping();
  doc.set("b");
  EXPECT_TRUE(undo.canUndo());
  EXPECT_TRUE(undo.undo());
  EXPECT_EQ(doc.text, "a");
  EXPECT_EQ(undo.groupingLevel(), 0);
}

TEST(UndoManagerTest, EmptyGroupsAreDroppedAndLooseRegistrationsGetAGroup) {
  UndoManager undo;
  undo.beginUndoGrouping();
  undo.endUndoGrouping();
  EXPECT_FALSE(undo.canUndo());
  Doc doc{undo, "a"};
  doc.set("b");  // outside any group
  doc.set("c");
  // Each loose change is a step of its own, so a single undo goes from "c" back to "b" only.
  EXPECT_EQ(undo.undoCount(), 2u);
  undo.undo();
  EXPECT_EQ(doc.text, "b");
}

TEST(UndoManagerTest, GroupOpenedObserversSeeLevelAndState) {
  UndoManager undo;
  Doc doc{undo, "a"};
  std::vector<std::string> seen;
  auto token = undo.observeGroupOpened([&] {
    seen.push_back(std::to_string(undo.groupingLevel()) + (undo.isUndoing() ? "u" : "") +
                   (undo.isRedoing() ? "r" : ""));
  });
  undo.beginUndoGrouping();
  doc.set("b");
  undo.beginUndoGrouping();
  undo.endUndoGrouping();
  undo.endUndoGrouping();
  undo.undo();
  undo.redo();
  // The two explicit openings give "1" and "2"; undo and redo each open a top-level group to
  // collect the inverses, giving "1u" and "1r".
  EXPECT_EQ(seen, (std::vector<std::string>{"1", "2", "1u", "1r"}));
  EXPECT_TRUE(token.isActive());
  token.reset();
  EXPECT_FALSE(token.isActive());
  doc.edit("c");
  EXPECT_EQ(seen.size(), 4u) << "no calls after the token went";

  // An observer may register into the group just opened; the action is
  // part of that group.
  std::string log;
  // The returned token must be kept, as dropping it ends the observation. The state checks keep
  // the extra action out of the groups that undo and redo open for themselves.
  auto snapshotter = undo.observeGroupOpened([&] {
    if (undo.groupingLevel() == 1 && !undo.isUndoing() && !undo.isRedoing()) {
      undo.registerUndo(&log, [&] { log += "s"; });
    }
  });
  doc.edit("d");
  // The steps are b, c and d; the observer's action joined d's group and added none.
  EXPECT_EQ(undo.undoCount(), 3u);
  undo.undo();
  EXPECT_EQ(log, "s");
  EXPECT_EQ(doc.text, "c");
}

TEST(UndoManagerTest, TokenOutlivingTheManagerIsHarmless) {
  // Declared outside the block so that it is still there after the manager is destroyed.
  UndoManager::ObserverToken token;
  {
    UndoManager undo;
    token = undo.observeGroupOpened([] {});
    EXPECT_TRUE(token.isActive());
  }
  EXPECT_FALSE(token.isActive());
  token.reset();
}

TEST(UndoManagerTest, RemoveAllActionsOfATarget) {
  UndoManager undo;
  Doc a{undo, "a"};
  Doc b{undo, "b"};
  a.edit("a1");
  undo.beginUndoGrouping();
  a.set("a2");
  b.set("b1");
  undo.endUndoGrouping();
  b.edit("b2");
  undo.removeAllActions(&b);
  EXPECT_EQ(undo.undoCount(), 2u) << "b's own group went, the mixed one stays";
  undo.undo();
  EXPECT_EQ(a.text, "a1");
  // The mixed group kept only a's action, so undoing it leaves b's text alone.
  EXPECT_EQ(b.text, "b2");
  undo.removeAllActions();
  EXPECT_FALSE(undo.canUndo());
  EXPECT_FALSE(undo.canRedo());
}

TEST(UndoManagerTest, DisabledRegistrationRecordsNothing) {
  UndoManager undo;
  Doc doc{undo, "a"};
  undo.disableUndoRegistration();
  // Disabling is counted: after two calls, one enable still leaves "c" unrecorded, and only the
  // second lets "d" be recorded.
  undo.disableUndoRegistration();
  doc.edit("b");
  undo.enableUndoRegistration();
  doc.edit("c");
  EXPECT_FALSE(undo.canUndo());
  undo.enableUndoRegistration();
  EXPECT_TRUE(undo.isUndoRegistrationEnabled());
  doc.edit("d");
  undo.undo();
  EXPECT_EQ(doc.text, "c");
}

}  // namespace
}  // namespace tarvel::models
