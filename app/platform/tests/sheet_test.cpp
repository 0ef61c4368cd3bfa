/*
 * Runs sheets and alerts from small coroutines and checks when the awaiting code resumes and what
 * it finds then. The coroutines write into an Outcome that they share with the test, so either
 * side may finish with it last. A test starts a sheet, looks at the window while the coroutine is
 * suspended, ends the sheet in some way, and calls settle() so that the event loop can resume the
 * coroutine before the Outcome is read. Dialogs are held in QPointer, because running a sheet ends
 * with its dialog deleted and the tests check for that.
 */
#include "app/platform/sheet.h"

#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>
#include <QWindow>
#include <functional>
#include <memory>

#include <gtest/gtest.h>

#include "app/platform/alert_width.h"
#include "app/platform/tests/first_expose.h"
#include "app/platform/tests/spin.h"

namespace tarvel::platform {
namespace {

using testing::FirstExpose;
using testing::storeImage;

using testing::drainEvents;
using testing::spinUntil;

// The resumptions are counted and not just flagged, so a coroutine resumed twice shows up as 2.
struct Outcome {
  int resumed = 0;
  SheetResult result;
  // Compared by address only: the box and its buttons are expected to be gone by the time a test
  // reads this.
  QAbstractButton* clicked = nullptr;
  // What the awaiting code found when it resumed.
  bool dialogAlive = false;
  // Text of a line edit found inside the dialog on resumption; stays empty when the dialog is gone
  // or holds no line edit.
  QString field;
};

QCoro::Task<void> awaitSheet(QWidget* window, QDialog* dialog, std::shared_ptr<Outcome> out) {
  // Taken before the sheet runs, so that after the await it tells a living dialog from a deleted
  // one, where the raw pointer would dangle. For a null dialog it is null from the start and the
  // field is not read.
  QPointer<QDialog> guard(dialog);
  QCoro::Task<SheetResult> task = runSheet(window, dialog);
  const SheetResult result = co_await task;
  ++out->resumed;
  out->result = result;
  out->dialogAlive = !guard.isNull();
  if (guard) {
    if (auto* edit = guard->findChild<QLineEdit*>()) out->field = edit->text();
  }
}

// Unlike awaitSheet(), this keeps no guard on the box, since nothing here touches the box or the
// button after the await; the button's address is merely stored.
QCoro::Task<void> awaitAlert(QWidget* window, QMessageBox* box, std::shared_ptr<Outcome> out) {
  QCoro::Task<QAbstractButton*> task = runAlertSheet(window, box);
  QAbstractButton* clicked = co_await task;
  ++out->resumed;
  out->clicked = clicked;
}

// A QCoro task starts running at once, so the sheet has been requested by the time this returns,
// and a test can check visibility straight away. Dropping the returned task does not stop the
// coroutine; it goes on when the sheet ends and writes into the shared outcome.
std::shared_ptr<Outcome> start(QWidget* window, QDialog* dialog) {
  auto out = std::make_shared<Outcome>();
  awaitSheet(window, dialog, out);
  return out;
}

// Waits for the resumption, then gives a second one every chance to happen.
void settle(const Outcome& out) {
  ASSERT_TRUE(spinUntil([&] { return out.resumed > 0; }));
  // Deletions queued with deleteLater() are carried out here too, so a test can check for a null
  // dialog pointer right after settle().
  drainEvents();
}

// A shown window and a dialog that has no parent yet. The window sits in a unique_ptr so that an
// ending can destroy it early; the QPointer only watches the dialog and does not own it.
struct Stage {
  std::unique_ptr<QWidget> window = std::make_unique<QWidget>();
  QPointer<QDialog> dialog = new QDialog;
  Stage() { window->show(); }
};

// One way for a sheet to end and the result it must give. `finished` is false where the dialog is
// destroyed instead of being closed, and the code is then Rejected.
struct Ending {
  const char* name;
  std::function<void(Stage&)> end;
  int code;
  bool finished;
};

TEST(SheetTest, ResumesExactlyOnceForEachEnding) {
  const Ending endings[] = {
      {"accept", [](Stage& s) { s.dialog->accept(); }, QDialog::Accepted, true},
      {"reject", [](Stage& s) { s.dialog->reject(); }, QDialog::Rejected, true},
      {"done", [](Stage& s) { s.dialog->done(7); }, 7, true},
      {"escape", [](Stage& s) { QTest::keyClick(s.dialog, Qt::Key_Escape); }, QDialog::Rejected, true},
      {"close", [](Stage& s) { s.dialog->close(); }, QDialog::Rejected, true},
      {"window destroyed", [](Stage& s) { s.window.reset(); }, QDialog::Rejected, false},
      {"dialog deleted", [](Stage& s) { delete s.dialog.data(); }, QDialog::Rejected, false},
  };
  for (const Ending& ending : endings) {
    SCOPED_TRACE(ending.name);
    Stage s;
    auto out = start(s.window.get(), s.dialog);
    ASSERT_TRUE(s.dialog->isVisible());
    EXPECT_EQ(s.dialog->parentWidget(), s.window.get());
    // Giving a widget a parent can turn it into a child drawn inside that parent, so the dialog
    // must have kept its window flag when it was attached.
    EXPECT_TRUE(s.dialog->isWindow());
    EXPECT_EQ(s.dialog->windowModality(), Qt::WindowModal);
    EXPECT_TRUE(hasSheet(s.window.get()));
    EXPECT_EQ(out->resumed, 0);

    ending.end(s);
    // Never inside the call that ended the sheet.
    EXPECT_EQ(out->resumed, 0);
    settle(*out);
    EXPECT_EQ(out->resumed, 1);
    EXPECT_EQ(out->result.code, ending.code);
    EXPECT_EQ(out->result.finished, ending.finished);
    // A finished dialog is still there for the awaiting code, then deleted.
    EXPECT_EQ(out->dialogAlive, ending.finished);
    EXPECT_TRUE(s.dialog.isNull());
    // The ending that destroys the window leaves nothing to ask about.
    if (s.window) {
      EXPECT_FALSE(hasSheet(s.window.get()));
    }
  }
}

TEST(SheetTest, TheAwaitingCodeReadsTheFieldsOfAFinishedSheet) {
  Stage s;
  auto* edit = new QLineEdit(s.dialog);
  auto out = start(s.window.get(), s.dialog);
  // Set after the sheet was started, so the expected text can only come from reading the dialog at
  // resumption, not from a copy made at the start.
  edit->setText(QStringLiteral("新名称"));
  s.dialog->accept();
  settle(*out);
  EXPECT_EQ(out->field, QStringLiteral("新名称"));
}

// Three sheets queue on one window while a fourth runs on another. Ending the first shows the
// second, ending the second shows the third, and the other window's sheet stays up throughout.
TEST(SheetTest, OneSheetAtATimePerWindowInOrder) {
  QWidget window;
  QWidget other;
  window.show();
  other.show();
  QPointer<QDialog> first = new QDialog;
  QPointer<QDialog> second = new QDialog;
  QPointer<QDialog> third = new QDialog;
  QPointer<QDialog> elsewhere = new QDialog;
  auto a = start(&window, first);
  auto b = start(&window, second);
  auto c = start(&window, third);
  auto d = start(&other, elsewhere);

  EXPECT_TRUE(first->isVisible());
  EXPECT_FALSE(second->isVisible());
  EXPECT_FALSE(third->isVisible());
  EXPECT_TRUE(elsewhere->isVisible());  // windows do not wait for each other
  // The list holds the showing sheet first and then the waiting ones, in the order they were
  // started.
  EXPECT_EQ(sheets(&window), (QList<QDialog*>{first, second, third}));
  EXPECT_EQ(second->parentWidget(), &window);  // also while waiting

  first->accept();
  // The pointer is tested first because the dialog could be deleted while the loop runs.
  ASSERT_TRUE(spinUntil([&] { return second && second->isVisible(); }));
  // The code awaiting the first sheet has already resumed when the next sheet is up.
  EXPECT_EQ(a->resumed, 1);
  EXPECT_FALSE(third->isVisible());
  EXPECT_EQ(sheets(&window), (QList<QDialog*>{second, third}));

  second->reject();
  ASSERT_TRUE(spinUntil([&] { return third && third->isVisible(); }));
  third->done(3);
  settle(*c);
  EXPECT_EQ(b->resumed, 1);
  EXPECT_EQ(c->result.code, 3);
  EXPECT_FALSE(hasSheet(&window));
  EXPECT_TRUE(hasSheet(&other));
  elsewhere->accept();
  settle(*d);
  EXPECT_FALSE(hasSheet(&other));
}

TEST(SheetTest, WaitingSheetsEndWhenTheirWindowGoes) {
  auto window = std::make_unique<QWidget>();
  window->show();
  QPointer<QDialog> showing = new QDialog;
  QPointer<QDialog> waiting = new QDialog;
  auto a = start(window.get(), showing);
  auto b = start(window.get(), waiting);
  // The waiting dialog is a child of the window as well, so both dialogs go with it, and both
  // awaiting coroutines must still resume.
  window.reset();
  settle(*a);
  settle(*b);
  for (const auto& out : {a, b}) {
    EXPECT_EQ(out->resumed, 1);
    EXPECT_EQ(out->result.code, QDialog::Rejected);
    EXPECT_FALSE(out->result.finished);
  }
  EXPECT_TRUE(showing.isNull());
  EXPECT_TRUE(waiting.isNull());
}

// Counts the Show events of the widget it watches.
class ShowCounter final : public QObject {
 public:
  // The watched widget owns the counter, so a plain new is enough. The count is shared because the
  // test reads it after the widget, and the counter with it, has been deleted.
  ShowCounter(QWidget* widget, std::shared_ptr<int> shows)
      : QObject(widget), shows_(std::move(shows)) {
    widget->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Show) ++*shows_;
    // False lets the event go on to the widget, so counting does not change how it is shown.
    return false;
  }

 private:
  std::shared_ptr<int> shows_;
};

TEST(SheetTest, EndingSheetsNewestFirstNeverShowsTheWaitingOnes) {
  QWidget window;
  window.show();
  QPointer<QDialog> showing = new QDialog;
  QPointer<QDialog> waiting = new QDialog;
  auto shows = std::make_shared<int>(0);
  new ShowCounter(waiting, shows);
  auto a = start(&window, showing);
  auto b = start(&window, waiting);
  // A copy of the list, so the loop is not disturbed when sheets leave the window as they end.
  // Walking it backwards rejects the waiting sheet while the first is still up, so no sheet is
  // left to be shown when the first one ends.
  const QList<QDialog*> attached = sheets(&window);
  for (auto it = attached.rbegin(); it != attached.rend(); ++it) (*it)->reject();
  settle(*a);
  settle(*b);
  EXPECT_EQ(*shows, 0);
  EXPECT_EQ(a->resumed, 1);
  EXPECT_EQ(b->resumed, 1);
  EXPECT_TRUE(a->result.finished);
  // A sheet rejected before it was ever shown still counts as finished, because its dialog ended
  // by itself and was not destroyed.
  EXPECT_TRUE(b->result.finished);
  EXPECT_FALSE(hasSheet(&window));
}

// Builds an alert without a parent and hands its buttons back in the order save, don't save,
// cancel, which the test below uses as indices 0, 1 and 2.
QMessageBox* makeBox(QPushButton** save, QPushButton** dontSave, QPushButton** cancel) {
  auto* box = new QMessageBox;
  box->setText(QStringLiteral("要存储更改吗？"));
  *save = box->addButton(QStringLiteral("存储"), QMessageBox::AcceptRole);
  *dontSave = box->addButton(QStringLiteral("不存储"), QMessageBox::DestructiveRole);
  *cancel = box->addButton(QStringLiteral("取消"), QMessageBox::RejectRole);
  return box;
}

TEST(SheetTest, AnAlertGivesTheClickedButtonAndNothingForOtherEndings) {
  struct Case {
    const char* name;
    // Which button should come back: 0 save, 1 don't save, 2 cancel, -1 none.
    std::function<void(QMessageBox*, QPushButton* const*, std::unique_ptr<QWidget>&)> end;
    int expected;
  };
  // Clicking Cancel gives that button, while Escape, close() and reject() give none, although the
  // box has a button with the reject role.
  const Case cases[] = {
      {"click save", [](QMessageBox*, QPushButton* const* b, auto&) { QTest::mouseClick(b[0], Qt::LeftButton); }, 0},
      {"click don't save", [](QMessageBox*, QPushButton* const* b, auto&) { b[1]->click(); }, 1},
      {"click cancel", [](QMessageBox*, QPushButton* const* b, auto&) { b[2]->click(); }, 2},
      // Escape reaches the box through its focused button, as typed.
      {"escape", [](QMessageBox*, QPushButton* const* b, auto&) { QTest::keyClick(b[0], Qt::Key_Escape); }, -1},
      {"close", [](QMessageBox* box, QPushButton* const*, auto&) { box->close(); }, -1},
      {"reject in code", [](QMessageBox* box, QPushButton* const*, auto&) { box->reject(); }, -1},
      {"window destroyed", [](QMessageBox*, QPushButton* const*, auto& w) { w.reset(); }, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto window = std::make_unique<QWidget>();
    window->show();
    QPushButton* buttons[3];
    QPointer<QMessageBox> box = makeBox(&buttons[0], &buttons[1], &buttons[2]);
    auto out = std::make_shared<Outcome>();
    awaitAlert(window.get(), box, out);
    ASSERT_TRUE(box->isVisible());
    c.end(box, buttons, window);
    settle(*out);
    EXPECT_EQ(out->resumed, 1);
    EXPECT_EQ(out->clicked, c.expected < 0 ? nullptr : buttons[c.expected]);
    EXPECT_TRUE(box.isNull());
  }
}

TEST(SheetTest, AnAlertIsAsWideAsItsTextNeeds) {
  const int screen = QGuiApplication::primaryScreen()->availableGeometry().width();
  const int limit = alertTextWidthLimit(screen);
  // The sentence has 18 characters, so the loop stops after seven copies, at 126.
  QString longer;
  while (longer.size() < 120) longer += QStringLiteral("如果不保存，对合并结果的修改会丢失。");
  for (const QString& text : {QStringLiteral("文件太大，超过了上限，请选择其他文件。"), longer}) {
    QWidget window;
    window.show();
    auto* box = new QMessageBox(QMessageBox::Warning, QString(), QStringLiteral("无法打开"),
                                QMessageBox::Ok);
    box->setInformativeText(text);
    auto out = std::make_shared<Outcome>();
    awaitAlert(&window, box, out);
    ASSERT_TRUE(box->isVisible());
    // The label is found by the object name Qt gives it inside QMessageBox; it exists because
    // informative text was set above.
    const auto* informative = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"));
    ASSERT_NE(informative, nullptr);
    // Its own width up to the limit, the limit beyond.
    const int natural = informative->fontMetrics().horizontalAdvance(text);
    // A lower bound, as other parts of the box may make the label wider. With a limit of 500, say,
    // a text 300 wide needs at least 300, and one 900 wide needs at least 500.
    EXPECT_GE(informative->width(), std::min(natural, limit)) << text.size();
    EXPECT_LE(box->width(), screen);
    box->accept();
    settle(*out);
  }
}

TEST(SheetTest, ANullDialogEndsAtOnceUnfinished) {
  QWidget window;
  // No settle() is needed: with no dialog to wait for, the coroutine runs to its end inside
  // start().
  auto out = start(&window, nullptr);
  EXPECT_EQ(out->resumed, 1);
  EXPECT_FALSE(out->result.finished);
  EXPECT_FALSE(hasSheet(&window));
}

// The first paint of a new window makes its backing store; on X, a shared
// memory segment whose pages each fault in at the first fill. A sheet has
// the store made and its pages mapped in the turn after it was shown,
// before its first expose, so the expose turn only paints; the sheet is
// drawn whole all the same.
TEST(SheetTest, ASheetsBackingStoreIsReadyBeforeItsFirstExpose) {
  Stage s;
  ASSERT_TRUE(spinUntil([&] { return s.window->windowHandle()->isExposed(); }));
  auto* layout = new QVBoxLayout(s.dialog);
  layout->addWidget(new QLabel(QStringLiteral("同步文件夹")));
  layout->addWidget(new QPushButton(QStringLiteral("取消")));
  s.dialog->resize(360, 200);
  auto out = start(s.window.get(), s.dialog);
  ASSERT_TRUE(s.dialog->isVisible());
  // Set up before the event loop runs again, so that it is in place for the expose awaited below.
  FirstExpose watch(s.dialog);
  // Not in the turn that showed the sheet, which often also built it.
  EXPECT_NE(s.dialog->backingStore()->size(), s.dialog->size());
  ASSERT_TRUE(spinUntil([&] { return watch.seen; }));
  EXPECT_EQ(watch.storeSize, s.dialog->size());
  EXPECT_TRUE(watch.resident);
  drainEvents();
  // grab() renders the dialog afresh, which gives a complete picture to compare the store with.
  // The format is converted because QImage treats images of different formats as unequal.
  EXPECT_EQ(storeImage(s.dialog), s.dialog->grab().toImage().convertToFormat(QImage::Format_RGB32));
  s.dialog->reject();
  settle(*out);
}

}  // namespace
}  // namespace tarvel::platform
