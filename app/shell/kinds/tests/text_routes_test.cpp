// Text comparisons open through every route of the application delegate,
// with the real text window.
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>

#include "app/shell/kinds/window_kinds.h"
#include "app/shell/shared/compare_link.h"
#include "app/shell/tests/opening_fixture.h"
#include "app/text/text_compare_model.h"
#include "app/text/text_compare_window.h"

namespace tarvel::shell::testing {
namespace {

// Drives the application delegate through its ways of opening a text comparison and checks the
// window, its title and what is recorded. The fixture installs the real window kinds and writes
// two files that differ only in their second line. A test starts an opening, lets awaitWindow()
// run the event loop until exactly one text window exists, then calls closeAll(). That order
// matters: a window left open would make the next wait see two, and the recorded sessions are read
// only after the close has settled.
class TextRoutes : public OpeningTest {
 protected:
  void SetUp() override {
    OpeningTest::SetUp();
    delegate->setWindowKinds(allWindowKinds());
    a = write("a.txt", "one\ntwo\nthree\n");
    b = write("b.txt", "one\nTWO\nthree\n");
  }

  std::vector<text::TextCompareWindow*> windows() const {
    std::vector<text::TextCompareWindow*> out;
    // The cast yields null for a window of another kind and for a null entry, so both are left
    // out.
    for (const auto& w : delegate->sessions())
      if (auto* t = dynamic_cast<text::TextCompareWindow*>(w.data())) out.push_back(t);
    return out;
  }

  // Waits for the one text window, checks it names both files, closes it.
  text::TextCompareWindow* awaitWindow() {
    text::TextCompareWindow* found = nullptr;
    spin([&] {
      // Reset on each check: with no window, or with two, the result is null again, and callers
      // must test it before use.
      found = windows().size() == 1 ? windows().front() : nullptr;
      return found != nullptr;
    });
    if (found) {
      EXPECT_TRUE(found->windowTitle().startsWith(QStringLiteral("a.txt ↔ b.txt")))
          << found->windowTitle().toStdString();
      EXPECT_TRUE(found->isVisible());
    }
    return found;
  }

  void closeAll() {
    // windows() builds its own vector, so a close that alters the delegate's sessions does not
    // disturb this loop.
    for (text::TextCompareWindow* w : windows()) w->close();
    settle();
  }

  QString a;
  QString b;
};

TEST_F(TextRoutes, EveryRouteOpensATextWindowNamedAfterBothFiles) {
  const QString link =
      QString::fromStdString(*CompareLink::url(FileURL{a.toStdString()}, FileURL{b.toStdString()}));
  // The order counts for "Open Recent": it takes recents().front(), which the routes before it
  // have recorded.
  const std::vector<std::pair<const char*, std::function<void()>>> routes = {
      {"the router", [&] { delegate->open(a, b, false, std::nullopt, nullptr); }},
      {"files handed over",
       [&] {
         delegate->handleIncoming({a, b});
       }},
      {"a compare link", [&] { delegate->handleIncoming({link}); }},
      {"a drop on the start window",
       [&] {
         // The start window must exist first, since both drag events are sent to it. sendEvent()
         // delivers before it returns, so the events may point at the local QMimeData.
         delegate->showHome();
         QMimeData data;
         data.setUrls({QUrl::fromLocalFile(a), QUrl::fromLocalFile(b)});
         QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
         QApplication::sendEvent(delegate->homeWindow(), &enter);
         QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
         QApplication::sendEvent(delegate->homeWindow(), &drop);
         EXPECT_TRUE(drop.isAccepted());
       }},
      {"the text panel",
       [&] {
         delegate->chooseTextFiles(false);
         QFileDialog* panel = waitForOne<QFileDialog>();
         // A failed ASSERT here leaves only the lambda; the loop below then stops at its own null
         // check on the window.
         ASSERT_NE(panel, nullptr);
         choose(panel, {a, b});
       }},
      {"one file and the panel for the other",
       [&] {
         // A single file becomes the left side, so the panel asked for is the one that picks the
         // right side.
         delegate->handleIncoming({a});
         QFileDialog* panel = waitForPanel("选择右侧文件");
         ASSERT_NE(panel, nullptr);
         choose(panel, {b});
       }},
      {"Open Recent", [&] { delegate->reopenRecent(recents().front(), false); }},
      {"a saved session",
       [&] {
         delegate->sessionStore().save(
             models::SessionDescriptor(ComparisonKind::text, a.toStdString(), b.toStdString()),
             "对比");
         delegate->reopenSession(sessions().saved().front(), false);
       }},
  };
  for (const auto& [what, route] : routes) {
    // Adds the route's name to any failure reported inside this pass of the loop.
    SCOPED_TRACE(what);
    route();
    text::TextCompareWindow* window = awaitWindow();
    ASSERT_NE(window, nullptr);
    closeAll();
  }
  // Each was recorded as one recent comparison of the pair.
  ASSERT_EQ(recents().size(), 1u);
  EXPECT_EQ(recents()[0].kind, ComparisonKind::text);
}

TEST_F(TextRoutes, ReopeningGivesBackTheRulesTheWindowClosedWith) {
  delegate->open(a, b, false, std::nullopt, nullptr);
  text::TextCompareWindow* window = awaitWindow();
  ASSERT_NE(window, nullptr);
  api::TextRules rules;
  rules.ignoreCase = true;
  // Set on the model directly, so what is stored afterwards comes from the state at closing and
  // not from a menu command.
  window->model()->setRules(rules);
  closeAll();
  ASSERT_EQ(sessions().recent().size(), 1u);
  ASSERT_TRUE(sessions().recent()[0].text.has_value());
  EXPECT_TRUE(sessions().recent()[0].text->ignoreCase);

  delegate->reopenRecent(recents().front(), false);
  // Fetched anew, because the earlier pointer belongs to the window that closeAll() closed.
  window = awaitWindow();
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(window->model()->rules().ignoreCase);
  closeAll();
}

TEST_F(TextRoutes, AFileThatCannotBeLoadedIsToldAndOpensNothing) {
  delegate->open(file("gone.txt"), b, false, std::nullopt, nullptr);
  QMessageBox* alert = waitForOne<QMessageBox>();
  ASSERT_NE(alert, nullptr);
  EXPECT_EQ(alert->text(), "无法打开对比");
  EXPECT_TRUE(alert->informativeText().startsWith("找不到“gone.txt”。"))
      << alert->informativeText().toStdString();
  // Checked while the alert is still up; the recent list is read only after it is dismissed and
  // events have settled, so a late entry would show too.
  EXPECT_TRUE(windows().empty());
  alert->accept();
  settle();
  EXPECT_TRUE(recents().empty());
}

TEST_F(TextRoutes, ABlankTextComparison) {
  // No wait follows: a blank window loads no files and must be in the sessions when this call
  // returns. It has no descriptor, hence nothing to list as recent after closing.
  delegate->openBlankText();
  ASSERT_EQ(windows().size(), 1u);
  EXPECT_TRUE(windows()[0]->windowTitle().startsWith(QStringLiteral("空白文本对比")));
  EXPECT_EQ(delegate->sessionDescriptor(windows()[0]), std::nullopt);
  closeAll();
  EXPECT_TRUE(sessions().recent().empty());
}

}  // namespace
}  // namespace tarvel::shell::testing
