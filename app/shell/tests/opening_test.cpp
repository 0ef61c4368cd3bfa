// The router and the openers, with window kinds that make plain windows.
#include <sys/stat.h>

#include "app/platform/tests/first_expose.h"
#include "app/shell/tests/opening_fixture.h"

namespace tarvel::shell::testing {
namespace {

using models::SessionDescriptor;

// Takes only a kind and the two paths. A test that wants options fills them in on the result, as
// the table test does with its filter.
SessionDescriptor sessionOf(ComparisonKind kind, const QString& left, const QString& right) {
  return SessionDescriptor(kind, left.toStdString(), right.toStdString());
}

TEST_F(OpeningTest, TwoFilesOpenTheirKindRecordedAsRecent) {
  const QString a = write("a.txt"), b = write("b.txt");
  delegate->open(a, b, false, std::nullopt, nullptr);
  // Opening two files finishes in a later turn of the event loop, so the test spins until the
  // window is registered. It must stop here if none comes, because front() on an empty list is
  // undefined.
  ASSERT_TRUE(spin([&] { return registered().size() == 1; }));
  FakeWindow* window = registered().front();
  EXPECT_EQ(window->kind, ComparisonKind::text);
  EXPECT_TRUE(window->isVisible());
  EXPECT_TRUE(delegate->isRecordable(window));
  // Opening writes to two separate lists, the recent comparisons and the store's recent sessions.
  // Both hold the pair while the window is still open, without waiting for it to close.
  ASSERT_EQ(recents().size(), 1u);
  EXPECT_EQ(recents()[0].left, a.toStdString());
  EXPECT_EQ(recents()[0].kind, ComparisonKind::text);
  ASSERT_EQ(sessions().recent().size(), 1u);
  EXPECT_EQ(sessions().recent()[0].left, a.toStdString());

  // The same pair again gives a second window.
  delegate->open(a, b, false, std::nullopt, nullptr);
  ASSERT_TRUE(spin([&] { return registered().size() == 2; }));
  // The recent list goes by pair, not by window: two windows on a.txt and b.txt still leave one
  // entry.
  EXPECT_EQ(recents().size(), 1u);
}

// The third argument of open() has three values. With nullopt nothing is recorded and Home stays;
// with true the pair is recorded and Home closes; false, used in the test above, records as well.
TEST_F(OpeningTest, TheOriginDecidesWhatIsRecordedAndWhetherHomeCloses) {
  const QString a = write("a.txt"), b = write("b.txt");
  delegate->showHome();
  // None: the command-line tool's; nothing recorded, the Home window stays.
  delegate->open(a, b, std::nullopt, std::nullopt, nullptr);
  ASSERT_TRUE(spin([&] { return registered().size() == 1; }));
  EXPECT_FALSE(delegate->isRecordable(registered()[0]));
  EXPECT_TRUE(recents().empty());
  EXPECT_TRUE(sessions().recent().empty());
  EXPECT_TRUE(homeShown());
  // True: from the Home window, which closes once the window shows.
  delegate->open(a, b, true, std::nullopt, nullptr);
  ASSERT_TRUE(spin([&] { return registered().size() == 2; }));
  // Two windows are open on the same pair but the count is 1, and it was 0 before this call, so
  // the entry can come only from the second open.
  EXPECT_EQ(recents().size(), 1u);
  EXPECT_FALSE(homeShown());
}

// The first paint of a new window makes its backing store, a few megabytes
// whose pages each fault in as they are first filled. A window presented
// has it made, with its pages in memory, in a turn before its first expose,
// and is drawn whole all the same.
TEST_F(OpeningTest, AWindowsBackingStoreIsReadyBeforeItsFirstExpose) {
  auto* window = new FakeWindow(ComparisonKind::text, QStringLiteral("a.txt"),
                                QStringLiteral("b.txt"));
  // A known size gives the store something definite to match: 900 by 640 once it is ready, and
  // something else right after present().
  window->resize(900, 640);
  delegate->present(window, false);
  ASSERT_TRUE(window->isVisible());
  // The watch has to be in place before spin() turns the event loop. Set up later, it could miss
  // the first expose, and with it the state of the store at that moment.
  platform::testing::FirstExpose watch(window);
  // Not in the turn that showed it, which also built it.
  EXPECT_NE(window->backingStore()->size(), window->size());
  ASSERT_TRUE(spin([&] { return watch.seen; }));
  EXPECT_EQ(watch.storeSize, window->size());
  EXPECT_TRUE(watch.resident);
  settle();
  // Compares what was really painted into the store with a fresh rendering of the widget. QImage
  // equality also compares the pixel format, so the grab is converted to RGB32 first.
  EXPECT_EQ(platform::testing::storeImage(window),
            window->grab().toImage().convertToFormat(QImage::Format_RGB32));
}

TEST_F(OpeningTest, AWindowOpenedFromAnotherIsNeverRecorded) {
  const QString a = write("a.txt"), b = write("b.txt");
  const QString d1 = makeFolder("d1"), d2 = makeFolder("d2");
  delegate->open(d1, d2, false, std::nullopt, nullptr);
  // No spin here: a folder window is registered before open() returns, unlike the file windows,
  // which wait for their load.
  ASSERT_EQ(registered().size(), 1u);
  FakeWindow* parent = registered()[0];
  ASSERT_EQ(recents().size(), 1u);
  delegate->showHome();
  // Origin true would by itself record the pair and close Home. Passing a parent overrides both,
  // which is why the recent count stays at the parent's 1 and Home is still shown below.
  delegate->open(a, b, true, std::nullopt, parent);
  ASSERT_TRUE(spin([&] { return registered().size() == 2; }));
  FakeWindow* child = registered()[1];
  EXPECT_EQ(child->parentSession.data(), parent);
  EXPECT_FALSE(delegate->isRecordable(child));
  EXPECT_EQ(recents().size(), 1u);
  EXPECT_TRUE(homeShown());
  EXPECT_EQ(delegate->openChildren(parent), (std::vector<ComparisonWindow*>{child}));
  // A closing child is no longer one of them.
  child->close();
  // Checked straight after close(), with no turn of the event loop between, so the child must
  // leave the list during the close itself.
  EXPECT_TRUE(delegate->openChildren(parent).empty());
}

TEST_F(OpeningTest, TheSessionsKindWinsForFilesAndOnlyItsOwnKindPassesOptions) {
  const QString a = write("a.txt"), b = write("b.txt");
  // The files are .txt and open as text on their own, so a table window can only be the session's
  // doing.
  SessionDescriptor table = sessionOf(ComparisonKind::table, a, b);
  table.table = models::TableSessionOptions();
  table.table->filter = "differences";
  delegate->open(a, b, false, table, nullptr);
  ASSERT_TRUE(spin([&] { return registered().size() == 1; }));
  FakeWindow* window = registered()[0];
  EXPECT_EQ(window->kind, ComparisonKind::table);
  // The fake loader logs its calls in order, so the index follows the opens of this test: 0 is the
  // table session, 1 the dropped folder session, 2 the two folders.
  ASSERT_EQ(FakeLoads::calls.size(), 1u);
  EXPECT_TRUE(FakeLoads::calls[0].session.has_value());
  // Applied after showing, and recorded with what the window then says.
  ASSERT_EQ(window->applied.size(), 1u);
  // The filter set on the descriptor has to arrive unchanged at the window, which shows that the
  // options travel with the session and not just its kind.
  EXPECT_EQ(window->applied[0].table->filter, "differences");

  // A folder session for two files is dropped: the files' own kind, no options.
  delegate->open(a, b, false, sessionOf(ComparisonKind::folder, a, b), nullptr);
  ASSERT_TRUE(spin([&] { return registered().size() == 2; }));
  EXPECT_EQ(registered()[1]->kind, ComparisonKind::text);
  EXPECT_FALSE(FakeLoads::calls[1].session.has_value());
  EXPECT_TRUE(registered()[1]->applied.empty());

  // Two folders with a text session: the folder window without it.
  const QString d1 = makeFolder("d1"), d2 = makeFolder("d2");
  delegate->open(d1, d2, false, sessionOf(ComparisonKind::text, d1, d2), nullptr);
  ASSERT_EQ(registered().size(), 3u);
  EXPECT_EQ(registered()[2]->kind, ComparisonKind::folder);
  EXPECT_FALSE(FakeLoads::calls[2].session.has_value());
}

// The refusal is put off to a later turn so that the caller of open() gets control back before a
// message box appears. Both cases end before a load is started.
TEST_F(OpeningTest, AFileWithAFolderIsRefusedAfterTheRequest) {
  const QString a = write("a.txt"), d = makeFolder("d");
  delegate->open(a, d, false, std::nullopt, nullptr);
  // Nothing shows inside the call.
  EXPECT_TRUE(shown<QMessageBox>().empty());
  QMessageBox* first = waitForOne<QMessageBox>();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->text(), "不能把文件和文件夹放在一起对比");
  EXPECT_EQ(first->informativeText(), "请选择两个文件，或者两个文件夹。");
  first->accept();
  // Origin false: the Home window comes back, nothing else being open.
  ASSERT_TRUE(spin([&] { return homeShown(); }));
  // Home is closed again so that the last check means something: if it were left open from the
  // first refusal, homeShown() would be true whatever the second one did.
  delegate->homeWindow()->close();
  settle();
  // A folder and a path that does not exist: refused too.
  delegate->open(d, file("nothing.txt"), std::nullopt, std::nullopt, nullptr);
  QMessageBox* alert = waitForOne<QMessageBox>();
  ASSERT_NE(alert, nullptr);
  EXPECT_EQ(alert->text(), "不能把文件和文件夹放在一起对比");
  alert->accept();
  settle();
  EXPECT_TRUE(FakeLoads::calls.empty());
  // Origin none: no Home window afterwards.
  EXPECT_FALSE(homeShown());
}

TEST_F(OpeningTest, AFailedLoadIsToldAndThenHomeComesBackWhenNothingIsOpen) {
  const QString b = write("b.txt");
  delegate->open(file("unreadable"), b, false, std::nullopt, nullptr);
  QMessageBox* alert = waitForOne<QMessageBox>();
  ASSERT_NE(alert, nullptr);
  EXPECT_EQ(alert->text(), "无法打开对比");
  EXPECT_EQ(alert->informativeText(), "找不到“unreadable”。\n文件可能已被移动、重命名或删除。");
  EXPECT_TRUE(registered().empty());
  EXPECT_TRUE(recents().empty());
  // Home must wait for the alert to be dismissed. It is absent while the message is up and appears
  // only after accept().
  EXPECT_FALSE(homeShown());
  alert->accept();
  ASSERT_TRUE(spin([&] { return homeShown(); }));
}

TEST_F(OpeningTest, PipesAndDevicesAreRefusedWithoutBeingRead) {
  const QString fifo = file("pipe");
  // Mode 0600 lets the owner read and write the pipe, so a refusal comes from its being a pipe and
  // not from missing permission. mkfifo takes bytes, hence the local 8-bit path.
  ASSERT_EQ(::mkfifo(fifo.toLocal8Bit().constData(), 0600), 0);
  const QString b = write("b.txt");
  // Were the pipe read on the main thread, this would never return.
  for (const QString& special : {fifo, QStringLiteral("/dev/zero")}) {
    delegate->open(special, b, false, std::nullopt, nullptr);
    QMessageBox* alert = waitForOne<QMessageBox>();
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->text(), "无法打开对比");
    // Only the start of the message is compared. section() with -1 takes the last part of the
    // path, so /dev/zero is named as "zero".
    EXPECT_TRUE(alert->informativeText().startsWith(
        QStringLiteral("读写“%1”时出错：").arg(special.section(u'/', -1))))
        << alert->informativeText().toStdString();
    alert->accept();
    settle();
  }
  // The openers refuse them too, whatever route they come by.
  delegate->startFileOpener(ComparisonKind::text, b, fifo, false, std::nullopt, nullptr);
  QMessageBox* alert = waitForOne<QMessageBox>();
  ASSERT_NE(alert, nullptr);
  alert->accept();
  settle();
  EXPECT_TRUE(FakeLoads::calls.empty());
  // /dev/null stands for a missing side and is fine.
  delegate->open(b, QStringLiteral("/dev/null"), false, std::nullopt, nullptr);
  EXPECT_TRUE(spin([&] { return registered().size() == 1; }));
}

TEST_F(OpeningTest, OpenersRegisterInTheOrderTheirModelsLoad) {
  const QString slow = write("slow.txt"), fast = write("fast.txt");
  // A gate holds back a load until it is completed, and must be there before open() starts that
  // load. The gate that counts is that of the left file: completing the one for fast lets through
  // just the window with fast on the left.
  FakeLoads::gates[slow] = platform::OneShot<bool>();
  FakeLoads::gates[fast] = platform::OneShot<bool>();
  delegate->open(slow, fast, false, std::nullopt, nullptr);
  delegate->open(fast, slow, false, std::nullopt, nullptr);
  settle();
  // Both loads are still held, so even after the pending events have run there must be no window.
  EXPECT_TRUE(registered().empty());
  FakeLoads::gates[fast].complete(true);
  ASSERT_TRUE(spin([&] { return registered().size() == 1; }));
  FakeLoads::gates[slow].complete(true);
  ASSERT_TRUE(spin([&] { return registered().size() == 2; }));
  // The requests were made as slow, then fast. Registration comes out reversed because it follows
  // the completion of the loads.
  EXPECT_EQ(registered()[0]->left, fast);
  EXPECT_EQ(registered()[1]->left, slow);
}

TEST_F(OpeningTest, AKindWithoutItsWindowOpensAsTextWhenRoutedAndIsToldWhenAskedFor) {
  WindowKinds kinds = fakeKinds();
  // An empty entry stands for a kind that has no window. The kinds have to be replaced before
  // anything is opened.
  kinds.hex = {};
  delegate->setWindowKinds(kinds);
  // The length is given because a string built from the bare literal would stop at the leading
  // zero byte and leave both files empty. As written, each has two bytes and they differ in the
  // second.
  const QString a = write("a.bin", std::string("\0\1", 2)),
                b = write("b.bin", std::string("\0\2", 2));
  delegate->open(a, b, false, std::nullopt, nullptr);
  ASSERT_TRUE(spin([&] { return registered().size() == 1; }));
  EXPECT_EQ(registered()[0]->kind, ComparisonKind::text);

  // Asking the opener for hex by name gets no fallback to text, unlike the routed open above: the
  // user is told instead.
  delegate->startFileOpener(ComparisonKind::hex, a, b, false, std::nullopt, nullptr);
  QMessageBox* alert = waitForOne<QMessageBox>();
  ASSERT_NE(alert, nullptr);
  EXPECT_EQ(alert->text(), "无法打开对比");
  EXPECT_EQ(alert->informativeText(), "这个版本还不能打开十六进制对比。");
  alert->accept();
}

TEST_F(OpeningTest, FoldersOpenAtOnceAndCanStartSynchronising) {
  const QString d1 = makeFolder("d1"), d2 = makeFolder("d2");
  delegate->showHome();
  // The last argument asks the new window to start synchronising. The result says at once whether
  // a window was made, so no spin is needed before looking at it.
  EXPECT_TRUE(delegate->openFolders(d1, d2, true, std::nullopt, true));
  ASSERT_EQ(registered().size(), 1u);
  EXPECT_TRUE(registered()[0]->syncRequested);
  EXPECT_EQ(recents()[0].kind, ComparisonKind::folder);
  EXPECT_FALSE(homeShown());
  // A folder comparison that cannot be made: told, nothing started.
  EXPECT_FALSE(delegate->openFolders(file("unreadable"), d2, false, std::nullopt, true));
  QMessageBox* alert = waitForOne<QMessageBox>();
  ASSERT_NE(alert, nullptr);
  EXPECT_EQ(alert->text(), "无法打开对比");
  alert->accept();
  // Still the one window from the first call; the failed one left nothing registered behind.
  EXPECT_EQ(registered().size(), 1u);
}

TEST_F(OpeningTest, MergesAreRecordedWithTheirBaseAndNoSession) {
  const QString l = write("l.txt"), r = write("r.txt"), base = write("base.txt");
  delegate->beginMerge(l, r, base, std::nullopt, false);
  ASSERT_TRUE(spin([&] { return registered().size() == 1; }));
  ASSERT_EQ(recents().size(), 1u);
  EXPECT_EQ(recents()[0].kind, ComparisonKind::merge);
  EXPECT_EQ(recents()[0].base, base.toStdString());
  EXPECT_EQ(recents()[0].output, std::nullopt);
  // A merge enters the recent comparisons with its base, but the store of recent sessions gets no
  // entry for it.
  EXPECT_TRUE(sessions().recent().empty());
}

TEST_F(OpeningTest, ClosingAndQuittingRecordTheSessionsOfRecordableWindows) {
  const QString a = write("a.txt"), b = write("b.txt"), c = write("c.txt");
  delegate->open(a, b, false, std::nullopt, nullptr);
  delegate->open(b, c, std::nullopt, std::nullopt, nullptr);
  ASSERT_TRUE(spin([&] { return registered().size() == 2; }));
  // Registration follows the order in which loads finish, not the order of the calls, so the
  // windows are told apart by their left path rather than by index.
  FakeWindow* recordable = registered()[0]->left == a ? registered()[0] : registered()[1];
  FakeWindow* cli = recordable == registered()[0] ? registered()[1] : registered()[0];
  // The window's options change before it closes.
  recordable->session->text = models::TextRulesMirror();
  recordable->session->text->ignoreCase = true;
  recordable->close();
  // Opening had already stored a session for this pair. Closing brings that entry up to date with
  // ignoreCase instead of adding another, so the size stays 1.
  ASSERT_EQ(sessions().recent().size(), 1u);
  EXPECT_TRUE(sessions().recent()[0].text->ignoreCase);

  delegate->open(c, a, false, std::nullopt, nullptr);
  // Two again: the command-line window that is still open and the new one on c and a.
  ASSERT_TRUE(spin([&] { return registered().size() == 2; }));
  models::SessionStore& store = delegate->sessionStore();
  // Opening c and a has already recorded them. Emptying the list first makes sure that what is
  // found afterwards was written by terminate().
  store.removeAllRecent();
  delegate->terminate();
  // The recordable window is recorded, the command-line one is not.
  ASSERT_EQ(store.collection().recent().size(), 1u);
  EXPECT_EQ(store.collection().recent()[0].left, c.toStdString());
  (void)cli;
}

TEST_F(OpeningTest, TheCommandLineOpenerAnswersTheWindowAndThrowsInsteadOfAlerting) {
  const QString a = write("a.txt"), b = write("b.txt");
  delegate->showHome();
  auto opening = delegate->openWindow(a, b);
  std::optional<LoadedWindow> result;
  // The lambda is a coroutine and reaches its captures through the closure object, so it is kept
  // in a named variable that outlives the wait. Called as a temporary, it would leave the
  // suspended coroutine with dangling captures. The result and the awaited task must live as long.
  auto waiting = [&]() -> QCoro::Task<> { result = co_await opening; };
  QCoro::Task<> task = waiting();
  ASSERT_TRUE(spin([&] { return result.has_value(); }));
  ASSERT_NE(result->window, nullptr);
  EXPECT_FALSE(delegate->isRecordable(result->window));
  EXPECT_TRUE(recents().empty());
  EXPECT_TRUE(homeShown());

  // Without the reset, has_value() would still be true from the first opening and the next spin
  // would end at once on the old answer.
  result.reset();
  auto failing = delegate->openWindow(file("unreadable"), b);
  auto waitingFailure = [&]() -> QCoro::Task<> { result = co_await failing; };
  QCoro::Task<> failed = waitingFailure();
  ASSERT_TRUE(spin([&] { return result.has_value(); }));
  // A failure also comes back as a result, with a null window and the error filled in, so the
  // caller has to check the window before using it.
  EXPECT_EQ(result->window, nullptr);
  ASSERT_TRUE(result->error.has_value());
  // Alerts are shown in a later turn, so the pending events must run before their absence proves
  // anything.
  settle();
  EXPECT_TRUE(shown<QMessageBox>().empty());
}

TEST_F(OpeningTest, TheCommandLineOpenerComparesDifftoolFoldersByContent) {
  const QString parent = makeFolder("git-difftool.Xy12");
  const QString l = makeFolder("git-difftool.Xy12/left"), r = makeFolder("git-difftool.Xy12/right");
  auto opening = delegate->openWindow(l, r);
  std::optional<LoadedWindow> result;
  auto waiting = [&]() -> QCoro::Task<> { result = co_await opening; };
  QCoro::Task<> task = waiting();
  ASSERT_TRUE(spin([&] { return result.has_value(); }));
  ASSERT_EQ(FakeLoads::calls.size(), 1u);
  ASSERT_TRUE(FakeLoads::calls[0].session && FakeLoads::calls[0].session->folder);
  EXPECT_EQ(FakeLoads::calls[0].session->folder->criteria.kind,
            models::CriteriaMirror::Kind::content);
  // Only the criteria are special to these folders. The exclusions must equal those of a session
  // built from the default folder options.
  EXPECT_EQ(
      FakeLoads::calls[0].session->folder->exclude,
      models::FolderSessionOptions(api::defaultFolderOptions(), api::DisplayFilter::all).exclude);
  // Other folders: no session.
  const QString d1 = makeFolder("d1"), d2 = makeFolder("d2");
  result.reset();
  auto plain = delegate->openWindow(d1, d2);
  auto waitingPlain = [&]() -> QCoro::Task<> { result = co_await plain; };
  QCoro::Task<> plainTask = waitingPlain();
  ASSERT_TRUE(spin([&] { return result.has_value(); }));
  EXPECT_FALSE(FakeLoads::calls[1].session.has_value());
  (void)parent;
}

TEST_F(OpeningTest, ABlankTextComparisonIsRegisteredButNotRecorded) {
  delegate->showHome();
  delegate->homeWindow()->activateWindow();
  // Home is made the active window first, since that is what lets a command given without an
  // origin count as coming from it and close it.
  QApplication::setActiveWindow(delegate->homeWindow());
  delegate->openBlankText();
  ASSERT_EQ(registered().size(), 1u);
  // Being recordable is not enough: a blank window has no session, so neither list gains an entry,
  // while it is open or when it closes.
  EXPECT_TRUE(delegate->isRecordable(registered()[0]));
  EXPECT_FALSE(homeShown());
  EXPECT_TRUE(recents().empty());
  registered()[0]->close();
  EXPECT_TRUE(sessions().recent().empty());
}

}  // namespace
}  // namespace tarvel::shell::testing
