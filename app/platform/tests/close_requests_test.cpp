// Which windows a modal one holds, which one holds them, and where a close
// request that Qt would drop for them goes.
#include "app/platform/close_requests.h"

#include <QApplication>
#include <QDialog>
#include <QWidget>
#include <QWindow>
#include <memory>

#include <gtest/gtest.h>

#include "app/platform/tests/spin.h"

namespace tarvel::platform {
namespace {

using testing::spinUntil;

// Counts the close requests the relay posts to it.
class Window final : public QWidget {
 public:
  int requests = 0;

 protected:
  bool event(QEvent* event) override {
    if (event->type() == closeRequestEvent()) {
      ++requests;
      return true;
    }
    return QWidget::event(event);
  }
};

TEST(CloseRequests, OnlyTheWindowsAModalWindowHoldsAreRelayed) {
  Window a;
  Window b;
  a.show();
  b.show();
  ASSERT_TRUE(spinUntil([&] { return a.windowHandle() && b.windowHandle(); }));
  EXPECT_FALSE(relayCloseRequest(a.windowHandle())) << "nothing holds it";
  EXPECT_FALSE(relayCloseRequest(nullptr));

  // A sheet holds its own window only.
  auto* sheet = new QDialog(&a);
  sheet->setWindowModality(Qt::WindowModal);
  sheet->open();
  ASSERT_TRUE(spinUntil([&] { return sheet->isVisible(); }));
  EXPECT_TRUE(blockedByModalWindow(a.windowHandle()));
  EXPECT_FALSE(blockedByModalWindow(b.windowHandle()));
  EXPECT_FALSE(blockedByModalWindow(sheet->windowHandle()));
  EXPECT_EQ(blockingModalWindow(a.windowHandle()), sheet->windowHandle());
  EXPECT_EQ(blockingModalWindow(b.windowHandle()), nullptr);
  EXPECT_TRUE(relayCloseRequest(a.windowHandle()));
  EXPECT_FALSE(relayCloseRequest(b.windowHandle()));
  ASSERT_TRUE(spinUntil([&] { return a.requests == 1; }));
  EXPECT_EQ(b.requests, 0);
  delete sheet;

  // An application-modal alert holds every window but its own children.
  auto* alert = new QDialog;
  alert->setWindowModality(Qt::ApplicationModal);
  alert->show();
  auto* child = new QDialog(alert);
  child->show();
  ASSERT_TRUE(spinUntil([&] { return alert->isVisible() && child->isVisible(); }));
  EXPECT_TRUE(blockedByModalWindow(a.windowHandle()));
  EXPECT_TRUE(blockedByModalWindow(b.windowHandle()));
  EXPECT_FALSE(blockedByModalWindow(alert->windowHandle()));
  EXPECT_FALSE(blockedByModalWindow(child->windowHandle()));
  EXPECT_EQ(blockingModalWindow(b.windowHandle()), alert->windowHandle());
  EXPECT_TRUE(relayCloseRequest(b.windowHandle()));
  ASSERT_TRUE(spinUntil([&] { return b.requests == 1; }));
  delete alert;
  EXPECT_FALSE(blockedByModalWindow(a.windowHandle()));
}

}  // namespace
}  // namespace tarvel::platform
