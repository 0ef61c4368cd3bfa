#include "app/views/steady_scroll_bar.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>
#include <QTest>
#include <QWidget>
#include <memory>

namespace tarvel::views {
namespace {

// Counts the paint events a widget gets.
class PaintCounter final : public QObject {
 public:
  int paints = 0;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++paints;
    return false;
  }
};

// Delivers what is posted, the repaint a change asked for included: the
// offscreen window paints within it.
void settle() {
  QCoreApplication::sendPostedEvents();
  QCoreApplication::processEvents();
}

struct Shown {
  QWidget window;
  QScrollBar* bar;
  PaintCounter counter;

  explicit Shown(QScrollBar* made) : bar(made) {
    bar->setParent(&window);
    bar->setGeometry(0, 0, 600, bar->sizeHint().height());
    bar->setRange(0, 100000);
    bar->setPageStep(600);
    bar->setValue(0);
    window.resize(600, 40);
    bar->installEventFilter(&counter);
    window.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
    settle();
  }
  // Whether the bar painted again after `change`.
  template <class Change>
  bool repaints(Change change) {
    const int before = counter.paints;
    change(*bar);
    settle();
    return counter.paints > before;
  }
};

TEST(SteadyScrollBar, RepaintsForANewRangeOnlyWhenItsHandleOrEndChanges) {
  struct Case {
    const char* name;
    void (*change)(QScrollBar&);
    bool steady;  // what the steady bar does
    bool plain;   // what a plain scroll bar does
  };
  const Case cases[] = {
      // A line typed a character wider: the handle moves by far less than
      // a pixel.
      {"a character wider", [](QScrollBar& b) { b.setMaximum(b.maximum() + 7); }, false, true},
      {"a smaller step", [](QScrollBar& b) { b.setSingleStep(b.singleStep() + 3); }, false, true},
      {"ten times shorter", [](QScrollBar& b) { b.setMaximum(b.maximum() / 10); }, true, true},
      {"a new value", [](QScrollBar& b) { b.setValue(b.value() + 5000); }, true, true},
      {"the end shrinks to the value", [](QScrollBar& b) { b.setMaximum(b.value()); }, true, true},
  };
  Shown steady(new SteadyScrollBar(Qt::Horizontal));
  Shown plain(new QScrollBar(Qt::Horizontal));
  ASSERT_GT(steady.counter.paints, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(steady.repaints(c.change), c.steady);
    EXPECT_EQ(plain.repaints(c.change), c.plain);
    EXPECT_EQ(steady.bar->maximum(), plain.bar->maximum());
    EXPECT_EQ(steady.bar->value(), plain.bar->value());
  }
}

}  // namespace
}  // namespace tarvel::views
