/*
 * Drives a find bar with simulated keys, clicks and accessibility actions, then runs the
 * background jobs that count and search for matches. For the bar, a small fixture hosts it in a
 * window and logs its callbacks by name, so a test can compare both which callbacks ran and in
 * what order. For the jobs, a test starts work with a delivery callback and spins the event loop
 * until the result has arrived. Cancellation, replacement and destruction are checked by waiting a
 * little longer and seeing that nothing more was delivered.
 */
#include "app/views/find_bar.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QAction>
#include <QCheckBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QShortcut>
#include <QTest>
#include <QThread>
#include <QThreadPool>
#include <QToolButton>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/views/find_jobs.h"
#include "app/views/internal/elided_label.h"
#include "app/views/internal/look.h"
#include "app/views/tests/view_fixture.h"

namespace tarvel::views {
namespace {

using testing::Appearance;
using testing::kAppearances;
using testing::ScopedAppearance;

// Counts the key presses that get past the bar (the modifier keys that
// keyClick presses first are not the bar's).
class Window final : public QWidget {
 public:
  // Qt passes a key event that a child ignores on to its parent, so this stays 0 only while the
  // bar accepts what it is sent.
  int keysSeen = 0;

 protected:
  void keyPressEvent(QKeyEvent* event) override {
    const int key = event->key();
    if (key != Qt::Key_Shift && key != Qt::Key_Alt && key != Qt::Key_Control && key != Qt::Key_Meta)
      ++keysSeen;
  }
};

// The window owns the bar as its child, and window has to be declared before bar because bar's
// initialiser uses it. The callbacks capture this, so a Shown must stay where it was built.
struct Shown {
  std::unique_ptr<Window> window = std::make_unique<Window>();
  FindBar* bar = new FindBar(window.get());
  QStringList calls;
  explicit Shown(bool withCallbacks = true, int width = 760) {
    window->resize(width, 60);
    // No layout places the bar in the window, so it gets its full width and its own preferred
    // height by hand.
    bar->setGeometry(0, 0, width, bar->sizeHint().height());
    if (withCallbacks) {
      bar->onQueryChanged = [this] { calls << "query"; };
      bar->onNext = [this] { calls << "next"; };
      bar->onPrevious = [this] { calls << "previous"; };
      bar->onDone = [this] { calls << "done"; };
    }
    window->show();
    bar->field()->setFocus();
  }
};

TEST(FindBar, KeysInTheField) {
  struct Case {
    const char* name;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    const char* call;
  };
  const Case cases[] = {
      {"Return", Qt::Key_Return, Qt::NoModifier, "next"},
      {"Enter", Qt::Key_Enter, Qt::KeypadModifier, "next"},
      {"Shift+Return", Qt::Key_Return, Qt::ShiftModifier, "previous"},
      {"Alt+Return", Qt::Key_Return, Qt::AltModifier, "previous"},
      {"Shift+Alt+Return", Qt::Key_Return, Qt::ShiftModifier | Qt::AltModifier, "previous"},
      {"Escape", Qt::Key_Escape, Qt::NoModifier, "done"},
  };
  for (bool withCallbacks : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(::testing::Message() << c.name << (withCallbacks ? "" : " without callbacks"));
      // A fresh fixture for each case starts the call list and the window's key count from empty.
      Shown s(withCallbacks);
      // A window shortcut on the same key does not take it from the field.
      int shortcuts = 0;
      // Only the keypad bit is dropped from the modifiers: Enter is registered as the plain key,
      // while Shift+Return keeps its Shift.
      auto* shortcut = new QShortcut(QKeySequence(int(c.modifiers & ~Qt::KeypadModifier) | c.key),
                                     s.window.get());
      QObject::connect(shortcut, &QShortcut::activated, [&] { ++shortcuts; });
      s.bar->field()->setText(QStringLiteral("needle"));
      QTest::keyClick(s.bar->field(), c.key, c.modifiers);
      EXPECT_EQ(s.calls, withCallbacks ? QStringList{c.call} : QStringList{});
      EXPECT_EQ(s.bar->field()->text(), QStringLiteral("needle"));
      // This holds in both rounds: a key with no callback behind it must still be consumed, not
      // passed on to the window.
      EXPECT_EQ(s.window->keysSeen, 0) << "swallowed";
      EXPECT_EQ(shortcuts, 0);
    }
  }
}

TEST(FindBar, TypingAndTheClearButtonChangeTheQueryButTheOwnersWritesDoNot) {
  Shown s;
  QTest::keyClicks(s.bar->field(), QStringLiteral("abc"));
  // One call for each character typed, so three for "abc".
  EXPECT_EQ(s.calls, (QStringList{"query", "query", "query"}));
  s.calls.clear();
  // Writes made by the owner stay silent. If they reported a query change, an owner copying its
  // state into the bar would be answered with its own change.
  s.bar->field()->setText(QStringLiteral("put by the owner"));
  s.bar->setCaseSensitive(true);
  EXPECT_TRUE(s.bar->caseToggle()->isChecked());
  s.bar->setCaseSensitive(false);
  EXPECT_FALSE(s.bar->caseToggle()->isChecked());
  EXPECT_TRUE(s.calls.isEmpty());

  // The field's own clear button.
  QToolButton* clear = nullptr;
  // The clear button is an internal child of QLineEdit with no accessor, so it is found by type
  // and visibility. It shows only while the field holds text, which the setText above provides.
  for (QToolButton* b : s.bar->field()->findChildren<QToolButton*>()) {
    if (b->isVisible()) clear = b;
  }
  ASSERT_NE(clear, nullptr);
  QTest::mouseClick(clear, Qt::LeftButton);
  EXPECT_EQ(s.bar->field()->text(), QString());
  EXPECT_EQ(s.calls, QStringList{"query"});

  // Backspace on an empty field changes nothing and says nothing.
  s.calls.clear();
  QTest::keyClick(s.bar->field(), Qt::Key_Backspace);
  EXPECT_TRUE(s.calls.isEmpty());
}

TEST(FindBar, ButtonsAndTheCheckBox) {
  Shown s;
  // Setting the text reports nothing, so the first call logged below comes from the check box.
  s.bar->field()->setText(QStringLiteral("x"));
  QTest::mouseClick(s.bar->caseToggle(), Qt::LeftButton);
  EXPECT_TRUE(s.bar->caseToggle()->isChecked());
  EXPECT_EQ(s.bar->field()->text(), QStringLiteral("x"));
  QTest::mouseClick(s.bar->stepButton(0), Qt::LeftButton);
  QTest::mouseClick(s.bar->stepButton(1), Qt::LeftButton);
  QTest::mouseClick(s.bar->doneButton(), Qt::LeftButton);
  // The order pins down the step buttons too: index 0 is previous and index 1 is next.
  EXPECT_EQ(s.calls, (QStringList{"query", "previous", "next", "done"}));
  // Escape that reaches the bar from the check box.
  s.calls.clear();
  s.bar->caseToggle()->setFocus();
  QTest::keyClick(s.bar->caseToggle(), Qt::Key_Escape);
  EXPECT_EQ(s.calls, QStringList{"done"});

  // Without callbacks nothing happens.
  Shown quiet(false);
  QTest::mouseClick(quiet.bar->caseToggle(), Qt::LeftButton);
  QTest::mouseClick(quiet.bar->stepButton(1), Qt::LeftButton);
  QTest::mouseClick(quiet.bar->doneButton(), Qt::LeftButton);
  // With no callback set, clicking Done leaves the bar showing; it does not hide itself.
  EXPECT_TRUE(quiet.bar->isVisible());
}

// The check box changed by the mouse, by Space and by the action a screen
// reader runs on it: each change is a change of the query.
TEST(FindBar, EveryChangeOfTheCheckBoxByTheUserChangesTheQuery) {
  struct Case {
    const char* name;
    std::function<void(QCheckBox*)> change;
  };
  const auto action = [](const QString& name) {
    // The name is captured by value because the returned lambda outlives the parameter. A failing
    // ASSERT inside it leaves only the lambda, so the checks in the loop still run afterwards.
    return [name](QCheckBox* box) {
      QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(box);
      ASSERT_NE(accessible, nullptr);
      ASSERT_NE(accessible->actionInterface(), nullptr);
      ASSERT_TRUE(accessible->actionInterface()->actionNames().contains(name));
      accessible->actionInterface()->doAction(name);
    };
  };
  const Case cases[] = {
      {"a click", [](QCheckBox* box) { QTest::mouseClick(box, Qt::LeftButton); }},
      {"Space",
       [](QCheckBox* box) {
         box->setFocus();
         QTest::keyClick(box, Qt::Key_Space);
       }},
      {"the accessible toggle action", action(QAccessibleActionInterface::toggleAction())},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Shown s;
    c.change(s.bar->caseToggle());
    EXPECT_TRUE(s.bar->caseToggle()->isChecked());
    EXPECT_EQ(s.calls, QStringList{"query"});
    // The same change is made twice to cover both directions, on and then off, with exactly one
    // query call for each.
    c.change(s.bar->caseToggle());
    EXPECT_FALSE(s.bar->caseToggle()->isChecked());
    EXPECT_EQ(s.calls, (QStringList{"query", "query"}));
  }
}

TEST(FindBar, NamesForScreenReaders) {
  Shown s;
  EXPECT_EQ(s.bar->field()->accessibleName(), QStringLiteral("在当前栏中查找"));
  EXPECT_EQ(s.bar->field()->placeholderText(), QStringLiteral("在当前栏中查找"));
  EXPECT_EQ(s.bar->caseToggle()->accessibleName(), QStringLiteral("区分大小写"));
  EXPECT_EQ(s.bar->doneButton()->accessibleName(), QStringLiteral("完成"));
  EXPECT_EQ(s.bar->stepButton(0)->accessibleName(), QStringLiteral("查找上一个"));
  EXPECT_EQ(s.bar->stepButton(1)->accessibleName(), QStringLiteral("查找下一个"));
  EXPECT_EQ(s.bar->stepButton(0)->toolTip(), QStringLiteral("查找上一个 (Ctrl+Shift+G)"));
  EXPECT_EQ(s.bar->stepButton(1)->toolTip(), QStringLiteral("查找下一个 (Ctrl+G)"));
  // The counter's text is also its accessible name, so setting one has to update the other.
  s.bar->setCounterText(QStringLiteral("第 3 个，共 12 个"));
  EXPECT_EQ(s.bar->counter()->accessibleName(), QStringLiteral("第 3 个，共 12 个"));
  EXPECT_EQ(s.bar->counterText(), QStringLiteral("第 3 个，共 12 个"));
}

TEST(FindBar, ALongCounterGivesWayFirst) {
  Shown s(true, 700);
  const QString longText = QStringLiteral("没有找到匹配项 ") + QString(200, QLatin1Char('x'));
  s.bar->setCounterText(longText);
  // Handles pending events first, so that any layout the new text asks for is done before the
  // widths are read.
  QApplication::processEvents();
  EXPECT_EQ(s.bar->field()->width(), 280);
  EXPECT_GE(s.bar->doneButton()->width(), s.bar->doneButton()->sizeHint().width());
  EXPECT_LE(s.bar->doneButton()->geometry().right(), 700 - 10);
  EXPECT_GE(s.bar->stepButton(1)->width(), 26);
  // What the label shows is cut to fit: the 208 characters lose their tail to an ellipsis, while
  // the message at the start stays readable.
  const QString shown = s.bar->counter()->shownText();
  EXPECT_LT(shown.size(), longText.size());
  EXPECT_TRUE(shown.startsWith(QStringLiteral("没有找到匹配项"))) << shown.toStdString();
  EXPECT_TRUE(shown.endsWith(QChar(0x2026))) << shown.toStdString();
  // The counter text is the owner's to keep.
  EXPECT_EQ(s.bar->counterText(), longText);
}

TEST(FindBar, PaintsTheWindowBackgroundAndABottomSeparator) {
  for (const Appearance& appearance : kAppearances) {
    SCOPED_TRACE(appearance.name);
    // Set before the bar is built and, since locals are destroyed in reverse order, undone only
    // after the bar is gone.
    ScopedAppearance look(appearance);
    Shown s;
    const QImage image = testing::grabImage(s.bar);
    const QPalette& p = s.bar->palette();
    const QColor background = p.color(QPalette::Window);
    const int h = s.bar->height();
    ASSERT_EQ(h, 32);
    const double free = s.bar->doneButton()->x() - 4;  // empty counter, before the button
    EXPECT_EQ(testing::pixelAt(image, free, 2), background);
    // With a height of 32 the sample lies at y 31.5, inside the bottom pixel row. The separator
    // colour is blended over the background before comparing, and near leaves room for rounding.
    EXPECT_TRUE(testing::near(testing::pixelAt(image, free, h - 0.5),
                              testing::blended(internal::separatorColor(p), background)));
    // The field is painted as a field, in the palette's base colour.
    EXPECT_EQ(testing::pixelAt(image, s.bar->field()->geometry().center().x(),
                               s.bar->field()->geometry().center().y()),
              p.color(QPalette::Base));
  }
}

// Spins the event loop until `done` or about ten seconds have passed.
bool settle(const std::function<bool()>& done) {
  // The condition is tested before each 5 ms wait and once more for the result, so it must be
  // repeatable without side effects. A false return means the time ran out.
  for (int i = 0; i < 2000 && !done(); ++i) QTest::qWait(5);
  return done();
}

// Every line is the same, so the expected total is the count times the matches in one line.
models::TextLines manyLines(int count, const std::string& line) {
  std::vector<std::string> lines(static_cast<std::size_t>(count), line);
  return models::TextLines(lines);
}

TEST(FindJobs, ACountArrivesOnTheMainThreadAndANewOneReplacesIt) {
  FindJobs jobs;
  const models::FindCountKey first{{"ab", false}, 0, 1};
  const models::FindCountKey second{{"b", false}, 0, 2};
  std::vector<models::FindCount> delivered;
  const auto record = [&](models::FindCount count) {
    EXPECT_EQ(QThread::currentThread(), qApp->thread());
    delivered.push_back(std::move(count));
  };
  jobs.startCount(first, manyLines(3000, "ab ab"), false, record);
  // Replaces the first count before the event loop has had a chance to run.
  jobs.startCount(second, manyLines(10, "abb"), false, record);
  EXPECT_TRUE(jobs.countRunning());
  ASSERT_TRUE(settle([&] { return !jobs.countRunning(); }));
  // Gives a late delivery of the first count time to show up before the size is checked.
  QTest::qWait(20);
  ASSERT_EQ(delivered.size(), 1u) << "the replaced count is never delivered";
  EXPECT_EQ(delivered[0].key, second);
  // "b" occurs twice in "abb", so 10 lines give 20. The replaced count would have given 6000.
  EXPECT_EQ(delivered[0].total, 20);

  // A debounced count waits; cancelled meanwhile, it never runs.
  jobs.startCount(first, manyLines(2, "ab"), true, record);
  // A count still waiting out its delay already reports as running.
  EXPECT_TRUE(jobs.countRunning());
  jobs.cancelCount();
  EXPECT_FALSE(jobs.countRunning());
  // Waits 100 ms past the delay, long enough for a count that survived the cancel to appear.
  QTest::qWait(int(FindJobs::countDelay.count()) + 100);
  EXPECT_EQ(delivered.size(), 1u);
  jobs.startCount(first, manyLines(2, "ab"), true, record);
  ASSERT_TRUE(settle([&] { return delivered.size() == 2; }));
  EXPECT_EQ(delivered[1].total, 2);
}

TEST(FindJobs, TheWorkStaysOffQtsGlobalPool) {
  // Qt's painter hands pieces of large fills to its global pool and waits
  // for them; a find running there would hold up the frame.
  std::optional<bool> onQtPool;
  // The first function does the work and its result is handed to the second. The pool is asked
  // from inside the work, because only there is the current thread the one in question. The
  // optional stays empty until delivery, which tells "not yet" from false.
  DetachedJob::start(
      [](const DetachedJob&) {
        return QThreadPool::globalInstance()->contains(QThread::currentThread());
      },
      [&](bool onIt) { onQtPool = onIt; });
  ASSERT_TRUE(settle([&] { return onQtPool.has_value(); }));
  EXPECT_FALSE(*onQtPool);
}

TEST(FindJobs, ASearchGoesOnAndACancelledOneSaysNothing) {
  FindJobs jobs;
  std::vector<std::string> text(5000, "hay");
  text[4000] = "hay needle";
  const models::TextLines lines(text);
  std::optional<models::TextSearch::Outcome> outcome;
  jobs.startSearch(models::TextSearch::Search({"needle", false}, lines, {10, 0}, true),
                   [&](models::TextSearch::Outcome o) { outcome = o; });
  ASSERT_TRUE(settle([&] { return outcome.has_value(); }));
  ASSERT_EQ(outcome->kind, models::TextSearch::Outcome::Kind::found);
  // "hay " takes columns 0 to 3, so the six letters of "needle" run from 4 up to an exclusive end
  // of 10.
  EXPECT_EQ(outcome->match->range, (models::TextRange{{4000, 4}, {4000, 10}}));
  EXPECT_FALSE(jobs.searchRunning());

  // Cleared so that the earlier result cannot pass for one from the cancelled search.
  outcome.reset();
  jobs.startSearch(models::TextSearch::Search({"needle", false}, lines, {4001, 0}, false),
                   [&](models::TextSearch::Outcome o) { outcome = o; });
  jobs.cancelSearch();
  QTest::qWait(50);
  EXPECT_FALSE(outcome) << "cancelled before it ended";

  // Destroyed with a search under way: nothing is delivered afterwards.
  auto owner = std::make_unique<FindJobs>();
  bool called = false;
  // No line matches, so the search has all 200000 lines to go through and is unlikely to be
  // finished when its owner is destroyed.
  owner->startSearch(
      models::TextSearch::Search({"nothing like it", false}, manyLines(200000, "hay"), {0, 0}, true),
      [&](models::TextSearch::Outcome) { called = true; });
  owner.reset();
  QTest::qWait(50);
  EXPECT_FALSE(called);
}

}  // namespace
}  // namespace tarvel::views
