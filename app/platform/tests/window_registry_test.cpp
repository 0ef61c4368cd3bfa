/*
 * Checks the two orders the window registry keeps: the order of registration, which activation
 * leaves alone, and the front-to-back order, which follows activation. The registry is one shared
 * object for the whole process, so each test registers its windows through the Windows fixture and
 * takes them out again at the end. A signal spy on changed() shows that the registry reports what
 * happened.
 */
#include "app/platform/window_registry.h"

#include <QApplication>
#include <QDialog>
#include <QSignalSpy>
#include <QWidget>
#include <QWindow>
#include <functional>
#include <memory>

#include <gtest/gtest.h>

#include "app/platform/tests/spin.h"

namespace tarvel::platform {
namespace {

using testing::spinUntil;

struct Windows {
  std::unique_ptr<QWidget> a = std::make_unique<QWidget>();
  std::unique_ptr<QWidget> b = std::make_unique<QWidget>();
  std::unique_ptr<QWidget> c = std::make_unique<QWidget>();
  Windows() {
    for (QWidget* w : {a.get(), b.get(), c.get()}) {
      WindowRegistry::shared().add(w);
      w->show();
    }
  }
  // Runs before the members are destroyed, so the remaining pointers are still valid. For a window
  // the test has already reset, remove() is called with null.
  ~Windows() {
    for (QWidget* w : {a.get(), b.get(), c.get()}) WindowRegistry::shared().remove(w);
  }
};

TEST(WindowRegistryTest, ActivationBringsAWindowToTheFront) {
  struct Case {
    const char* name;
    std::function<void(QWidget*)> activate;
  };
  const Case cases[] = {
      {"WindowActivate event",
       [](QWidget* w) {
         // Sent straight to the widget, so this case needs no real change of focus.
         QEvent activate(QEvent::WindowActivate);
         QCoreApplication::sendEvent(w, &activate);
       }},
      {"setActiveWindow", [](QWidget* w) { QApplication::setActiveWindow(w); }},
      {"focus window",
       [](QWidget* w) {
         w->windowHandle()->requestActivate();
         // Activation is a request to the window system and takes effect later, so the loop runs
         // until the focus has arrived.
         spinUntil([w] { return QGuiApplication::focusWindow() == w->windowHandle(); });
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Windows w;
    EXPECT_EQ(WindowRegistry::shared().frontToBack(), (QList<QWidget*>{w.c.get(), w.b.get(), w.a.get()}));
    QSignalSpy changed(&WindowRegistry::shared(), &WindowRegistry::changed);
    c.activate(w.a.get());
    EXPECT_EQ(WindowRegistry::shared().front(), w.a.get());
    // Only the activated window moves; the others keep their relative order, so c, b, a becomes a,
    // c, b.
    EXPECT_EQ(WindowRegistry::shared().frontToBack(), (QList<QWidget*>{w.a.get(), w.c.get(), w.b.get()}));
    // A lower bound, since one activation may reach the registry as more than one event.
    EXPECT_GE(changed.count(), 1);
    // Registration order stays.
    EXPECT_EQ(WindowRegistry::shared().inOrder(), (QList<QWidget*>{w.a.get(), w.b.get(), w.c.get()}));
  }
}

// The dialog itself is never registered; its focus must count for the registered window that is
// its parent.
TEST(WindowRegistryTest, ADialogTakingFocusBringsItsWindowForward) {
  Windows w;
  auto* dialog = new QDialog(w.a.get());
  dialog->show();
  dialog->windowHandle()->requestActivate();
  ASSERT_TRUE(spinUntil([&] { return QGuiApplication::focusWindow() == dialog->windowHandle(); }));
  EXPECT_EQ(WindowRegistry::shared().front(), w.a.get());
}

TEST(WindowRegistryTest, WindowsLeaveWhenDestroyedOrRemoved) {
  Windows w;
  QSignalSpy changed(&WindowRegistry::shared(), &WindowRegistry::changed);
  // Destroyed without a call to remove(), so the registry has to notice by itself, and it reports
  // this once.
  w.b.reset();
  EXPECT_EQ(changed.count(), 1);
  EXPECT_EQ(WindowRegistry::shared().inOrder(), (QList<QWidget*>{w.a.get(), w.c.get()}));
  EXPECT_EQ(WindowRegistry::shared().frontToBack(), (QList<QWidget*>{w.c.get(), w.a.get()}));

  WindowRegistry::shared().remove(w.c.get());
  EXPECT_EQ(changed.count(), 2);
  // A removed window no longer moves when it is activated.
  QEvent activate(QEvent::WindowActivate);
  QCoreApplication::sendEvent(w.c.get(), &activate);
  EXPECT_EQ(WindowRegistry::shared().frontToBack(), (QList<QWidget*>{w.a.get()}));
  // Adding twice changes nothing.
  WindowRegistry::shared().add(w.a.get());
  EXPECT_EQ(WindowRegistry::shared().inOrder(), (QList<QWidget*>{w.a.get()}));
}

}  // namespace
}  // namespace tarvel::platform
