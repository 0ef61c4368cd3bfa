/*
 * Checks that work given to performOnMainRunLoop() runs later, in order and on the main thread,
 * and that it is held while a modal dialog, a marked nested loop or a popup is active, but not
 * under a sheet. To tell held work from work not yet reached, the tests turn the queue while the
 * inner loop or popup is active, look, then end it and wait for the work to run.
 */
#include "app/platform/main_gate.h"

#include <QApplication>
#include <QDialog>
#include <QEventLoop>
#include <QMenu>
#include <QThread>
#include <QTimer>
#include <QWidget>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/engine-client/main_queue.h"
#include "app/platform/sheet.h"
#include "app/platform/tests/spin.h"

namespace tarvel::platform {
namespace {

using testing::drainEvents;
using testing::spinUntil;

// Runs `then` after `hops` turns of the main queue, so that anything posted
// before has had its turn inside whatever loop is running.
void afterHops(int hops, std::function<void()> then) {
  if (hops == 0) {
    then();
    return;
  }
  // Each hop is posted only when the one before runs, so 8 hops take 8 successive turns of the
  // queue; 0 hops call `then` at once.
  client::postToMain([hops, then = std::move(then)]() mutable { afterHops(hops - 1, std::move(then)); });
}

TEST(MainGateTest, RunsAfterTheCurrentEventInOrderAndSkipsAGoneContext) {
  std::vector<int> ran;
  auto context = std::make_unique<QObject>();
  performOnMainRunLoop(nullptr, [&] { ran.push_back(1); });
  performOnMainRunLoop(context.get(), [&] { ran.push_back(2); });
  performOnMainRunLoop(nullptr, [&] { ran.push_back(3); });
  EXPECT_TRUE(ran.empty());
  // The second item's context dies while the item is still queued, so only 1 and 3 run.
  context.reset();
  drainEvents();
  EXPECT_EQ(ran, (std::vector<int>{1, 3}));
}

TEST(MainGateTest, WorkFromAnotherThreadRunsOnTheMainThread) {
  QThread* ranOn = nullptr;
  std::thread poster([&] { performOnMainRunLoop(nullptr, [&] { ranOn = QThread::currentThread(); }); });
  // Joining waits only for the posting; the work itself needs the main loop, turned below.
  poster.join();
  ASSERT_TRUE(spinUntil([&] { return ranOn != nullptr; }));
  EXPECT_EQ(ranOn, QCoreApplication::instance()->thread());
}

TEST(MainGateTest, HeldWhileAModalDialogRunsItsLoop) {
  QDialog modal;
  bool execReturned = false;
  std::vector<int> ran;
  std::vector<bool> ranInsideLoop;
  // Starts at 99 so that the later check for 0 fails if the callback never sets it.
  std::size_t ranBeforeClose = 99;
  QTimer::singleShot(0, &modal, [&] {
    performOnMainRunLoop(nullptr, [&] {
      ran.push_back(1);
      ranInsideLoop.push_back(!execReturned);
    });
    performOnMainRunLoop(nullptr, [&] {
      ran.push_back(2);
      ranInsideLoop.push_back(!execReturned);
    });
    afterHops(8, [&] {
      ranBeforeClose = ran.size();
      modal.accept();
    });
  });
  modal.exec();
  // Work that ran inside the dialog's loop would have seen this still false and recorded true.
  execReturned = true;
  ASSERT_TRUE(spinUntil([&] { return ran.size() == 2; }));
  EXPECT_EQ(ranBeforeClose, 0u);
  EXPECT_EQ(ran, (std::vector<int>{1, 2}));
  EXPECT_EQ(ranInsideLoop, (std::vector<bool>{false, false}));
}

TEST(MainGateTest, HeldWhileANestedLoopOfOursOrAPopupRuns) {
  {
    int runs = 0;
    QEventLoop loop;
    std::size_t runsInsideLoop = 99;
    QTimer::singleShot(0, &loop, [&] {
      performOnMainRunLoop(nullptr, [&] { ++runs; });
      afterHops(8, [&] {
        runsInsideLoop = runs;
        loop.quit();
      });
    });
    {
      // The scope marks this plain event loop as modal, and ends before the wait for the held
      // work.
      ModalLoopScope scope;
      loop.exec();
    }
    EXPECT_EQ(runsInsideLoop, 0u);
    ASSERT_TRUE(spinUntil([&] { return runs == 1; }));
  }
  {
    int runs = 0;
    QWidget window;
    window.show();
    QMenu menu(&window);
    menu.addAction(QStringLiteral("复制"));
    menu.popup(QPoint(10, 10));
    // The popup must be active before the work is posted, or it could run unheld.
    ASSERT_TRUE(spinUntil([&] { return QApplication::activePopupWidget() == &menu; }));
    performOnMainRunLoop(nullptr, [&] { ++runs; });
    drainEvents();
    EXPECT_EQ(runs, 0);
    menu.hide();
    ASSERT_TRUE(spinUntil([&] { return runs == 1; }));
  }
}

TEST(MainGateTest, ASheetHoldsNothingBack) {
  QWidget window;
  window.show();
  QPointer<QDialog> sheet = new QDialog;
  auto task = runSheet(&window, sheet);
  // runSheet() returns with the sheet showing and no inner loop running.
  ASSERT_TRUE(sheet->isVisible());
  int runs = 0;
  performOnMainRunLoop(nullptr, [&] { ++runs; });
  ASSERT_TRUE(spinUntil([&] { return runs == 1; }));
  EXPECT_TRUE(sheet->isVisible());
  sheet->reject();
  drainEvents();
}

}  // namespace
}  // namespace tarvel::platform
