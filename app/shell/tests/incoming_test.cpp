// Paths the user picks or hands in: the new-comparison panels, drops on the
// start window, files handed to the application and compare links.
#include <sys/stat.h>
#include <unistd.h>

#include <QAbstractItemView>
#include <QDialogButtonBox>
#include <QDropEvent>
#include <QFileSystemModel>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QLabel>
#include <QMimeData>

#include <fstream>

#include "app/platform/file_names.h"
#include "app/shell/command_router.h"
#include "app/shell/launch_arguments.h"
#include "app/shell/open_panels.h"
#include "app/shell/shared/compare_link.h"
#include "app/shell/tests/opening_fixture.h"

namespace tarvel::shell::testing {
namespace {

// The result is dereferenced without a check, so callers must pass paths that a link can be made
// of.
QString link(const QString& left, const QString& right) {
  return QString::fromStdString(
      *CompareLink::url(FileURL{left.toStdString()}, FileURL{right.toStdString()}));
}

// Takes the labels that wrap their text and are not hidden, which leaves out single-line captions
// such as the one beside the name field. Several matches are joined with a bar, so an unexpected
// second message makes an exact comparison fail instead of going unnoticed.
QString panelMessage(QFileDialog* panel) {
  QStringList texts;
  for (QLabel* label : panel->findChildren<QLabel*>())
    if (label->wordWrap() && !label->isHidden()) texts << label->text();
  return texts.join(u'|');
}

// ---------------------------------------------------------------------------
// Panels

TEST_F(OpeningTest, TheTextPanelComparesTheFirstTwoChosenFiles) {
  const QString a = write("a.txt"), b = write("b.txt"), c = write("c.txt");
  // The File menu's command.
  CommandRouter::setApplicationResponder(delegate.get());
  EXPECT_TRUE(CommandRouter::perform(nullptr, {"newTextComparison"}));
  // The responder is set through a static function and would outlast this test's delegate. The
  // command has already been performed, so it can be cleared before the panel appears.
  CommandRouter::setApplicationResponder(nullptr);
  QFileDialog* panel = waitForOne<QFileDialog>();
  ASSERT_NE(panel, nullptr);
  EXPECT_EQ(panel->windowTitle(), "选择要对比的两个文件（按住 Ctrl 多选）");
  EXPECT_EQ(panel->labelText(QFileDialog::Accept), "对比");
  EXPECT_EQ(panel->fileMode(), QFileDialog::ExistingFiles);
  // The tests find and fill the panel's child widgets, which a native dialog would not have.
  EXPECT_TRUE(panel->testOption(QFileDialog::DontUseNativeDialog));
  // The names chosen next are relative, so the panel has to stand in their folder first.
  panel->setDirectory(folder.path());
  // Chosen as b, a, c: b becomes the left side and a the right, so the order of choosing counts
  // and not the alphabet. The third name is left over and must not cause a second load.
  choose(panel, {"b.txt", "a.txt", "c.txt"});
  ASSERT_TRUE(spin([&] { return registered().size() == 1; }));
  EXPECT_EQ(registered()[0]->left, b);
  EXPECT_EQ(registered()[0]->right, a);
  EXPECT_EQ(FakeLoads::calls.size(), 1u);
  (void)c;
}

TEST_F(OpeningTest, OneFileAsksForTheRightOneInItsFolderAndCancellingOpensNothing) {
  const QString a = write("a.bin"), b = write("b.bin");
  // Cancelling has to come first: the check for no loads at all, and the wait for exactly one
  // registered window in the other round, both count from the start of the test.
  for (const bool cancel : {true, false}) {
    delegate->chooseHexFiles();
    QFileDialog* first = waitForOne<QFileDialog>();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->windowTitle(), "选择要按字节对比的两个文件（按住 Ctrl 多选）");
    choose(first, {a});
    QFileDialog* second = waitForPanel("选择右侧文件");
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->fileMode(), QFileDialog::ExistingFile);
    // Compared as canonical paths, because the temporary folder may be reached through a symbolic
    // link and the panel may spell it differently.
    EXPECT_EQ(QDir(second->directory()).canonicalPath(), QDir(folder.path()).canonicalPath());
    if (cancel) {
      second->reject();
      // Pending events run before the check, so that a load started late would still be caught.
      settle();
      EXPECT_TRUE(FakeLoads::calls.empty());
    } else {
      choose(second, {b});
      ASSERT_TRUE(spin([&] { return registered().size() == 1; }));
      // The kind was settled by the command before the first panel and has to survive the detour
      // through the second one.
      EXPECT_EQ(registered()[0]->kind, ComparisonKind::hex);
      EXPECT_EQ(registered()[0]->right, b);
    }
  }
}

// The first panel's completion list can be the active window when the
// right panel opens; the right panel must not go on that list, which goes
// with the first panel and would take the right one with it.
TEST_F(OpeningTest, TheRightPanelOutlivesAPopupInFrontAsItOpens) {
  const QString a = write("a.txt"), b = write("b.txt");
  delegate->chooseTextFiles(false);
  QFileDialog* first = waitForOne<QFileDialog>();
  ASSERT_NE(first, nullptr);
  // Stands in for the completion list: a parentless popup that the test can delete at a moment of
  // its own choosing.
  auto* popup = new QWidget(nullptr, Qt::Popup);
  popup->show();
  choose(first, {a});
  // In front as the right panel is asked for, on the next turn.
  QApplication::setActiveWindow(popup);
  // Without the popup in front the rest would pass for the wrong reason, so this is a precondition
  // and not the thing tested.
  ASSERT_EQ(QApplication::activeWindow(), popup);
  // A QPointer turns null when its object is destroyed, so the test can ask whether the panel
  // still exists without touching freed memory.
  QPointer<QFileDialog> second = waitForPanel("选择右侧文件");
  ASSERT_FALSE(second.isNull());
  // Deleting a widget deletes its children. Had the panel taken the active window as its parent,
  // it would go here and second would be null below.
  delete popup;
  settle();
  ASSERT_FALSE(second.isNull()) << "the right panel went with the popup";
  choose(second, {b});
  ASSERT_TRUE(spin([&] { return registered().size() == 1; }));
  EXPECT_EQ(registered()[0]->left, a);
  EXPECT_EQ(registered()[0]->right, b);
}

TEST_F(OpeningTest, ImagePanelsOfferImagesOnly) {
  delegate->chooseImageFiles();
  QFileDialog* panel = waitForOne<QFileDialog>();
  ASSERT_NE(panel, nullptr);
  EXPECT_EQ(panel->windowTitle(), "选择要对比的两张图片（按住 Ctrl 多选）");
  // All filters are checked as one string, so it does not matter which entry holds a pattern, and
  // svg and pdf must be missing from every entry.
  const QString filter = panel->nameFilters().join(u';');
  EXPECT_TRUE(filter.contains("*.png") && filter.contains("*.JPG") && filter.contains("*.webp"));
  EXPECT_FALSE(filter.contains("svg") || filter.contains("pdf"));
  panel->reject();
  settle();
}

TEST_F(OpeningTest, TheTablePanelFromTheHomeWindowClosesIt) {
  const QString a = write("a.csv"), b = write("b.csv");
  delegate->showHome();
  QApplication::setActiveWindow(delegate->homeWindow());
  // Makes sure the Home window really is shown and in front, so that its absence at the end can
  // only come from the comparison opening.
  ASSERT_TRUE(delegate->isHomeFront());
  delegate->homeActions().compareTables();
  QFileDialog* panel = waitForOne<QFileDialog>();
  ASSERT_NE(panel, nullptr);
  EXPECT_EQ(panel->windowTitle(), "选择要按表格对比的两个文件（按住 Ctrl 多选）");
  panel->setDirectory(folder.path());
  choose(panel, {"a.csv", "b.csv"});
  ASSERT_TRUE(spin([&] { return registered().size() == 1; }));
  EXPECT_EQ(registered()[0]->kind, ComparisonKind::table);
  EXPECT_FALSE(homeShown());
}

// The wish to synchronise has to pass through both panels: each shows the prompt for it, and the
// window that opens at the end has syncRequested set. The second part checks that a plain
// comparison afterwards does not inherit it.
TEST_F(OpeningTest, TheFolderPanelSynchronisesWithItsOwnPrompt) {
  const QString d1 = makeFolder("d1"), d2 = makeFolder("d2");
  delegate->homeActions().syncFolders();
  QFileDialog* panel = waitForOne<QFileDialog>();
  ASSERT_NE(panel, nullptr);
  EXPECT_EQ(panel->windowTitle(), "选择要同步的两个文件夹（按住 Ctrl 多选）");
  EXPECT_EQ(panel->labelText(QFileDialog::Accept), "同步");
  EXPECT_EQ(panel->fileMode(), QFileDialog::Directory);
  EXPECT_FALSE(panel->testOption(QFileDialog::ReadOnly));  // folders can be made
  choose(panel, {d1});
  // The title names the folder already chosen, so d1 here also confirms that the first answer was
  // taken as the left side.
  QFileDialog* second = waitForPanel("选择与“d1”对比的右侧文件夹");
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->labelText(QFileDialog::Accept), "同步");
  EXPECT_EQ(QDir(second->directory()).canonicalPath(), QDir(folder.path()).canonicalPath());
  choose(second, {d2});
  ASSERT_TRUE(spin([&] { return registered().size() == 1; }));
  EXPECT_EQ(registered()[0]->kind, ComparisonKind::folder);
  EXPECT_TRUE(registered()[0]->syncRequested);

  // Two folders chosen at once: compared without a second panel.
  delegate->chooseFolders(false, false);
  panel = waitForPanel("选择要对比的两个文件夹（按住 Ctrl 多选）");
  ASSERT_NE(panel, nullptr);
  // d2 is chosen before d1 and so becomes the left side. This is the second registered window,
  // since the one from the synchronisation is still counted.
  choose(panel, {d2, d1});
  ASSERT_TRUE(spin([&] { return registered().size() == 2; }));
  EXPECT_EQ(registered()[1]->left, d2);
  EXPECT_EQ(registered()[1]->right, d1);
  EXPECT_FALSE(registered()[1]->syncRequested);
}

TEST_F(OpeningTest, TheMergeAsksInThreeStepsEachStartingInTheFolderBefore) {
  const QString base = write("base.txt");
  // The left file lies in a folder of its own. Otherwise the third panel's starting folder would
  // be the same whether it followed the base or the left file, and the check on it would prove
  // nothing.
  makeFolder("mine");
  const QString mine = file("mine/left.txt");
  // The stream is a temporary, so the file is written and closed by the end of this statement.
  std::ofstream(mine.toStdString()) << "l";
  const QString theirs = write("theirs.txt");
  // The cancelled round comes first and must leave no load behind; the full round then shows that
  // the next merge starts again at the first step.
  for (const bool cancelSecond : {true, false}) {
    delegate->chooseMergeFiles(false);
    // The panels come after the command.
    EXPECT_TRUE(shown<QFileDialog>().empty());
    QFileDialog* step = waitForOne<QFileDialog>();
    ASSERT_NE(step, nullptr);
    EXPECT_EQ(step->windowTitle(), "三方合并：基准（共同祖先）");
    EXPECT_EQ(panelMessage(step),
              "第 1 步，共 3 步：选择基准（共同祖先），即左右两侧共同的原始版本。");
    EXPECT_EQ(step->labelText(QFileDialog::Accept), "下一步");
    choose(step, {base});
    step = waitForPanel("三方合并：左侧（我的）");
    ASSERT_NE(step, nullptr);
    if (cancelSecond) {
      // Cancelling at the second step drops the whole merge, the base already chosen included.
      step->reject();
      settle();
      EXPECT_TRUE(FakeLoads::calls.empty());
      continue;
    }
    choose(step, {mine});
    step = waitForPanel("三方合并：右侧（他们的）");
    ASSERT_NE(step, nullptr);
    EXPECT_EQ(step->labelText(QFileDialog::Accept), "合并");
    EXPECT_EQ(QDir(step->directory()).canonicalPath(), QDir(file("mine")).canonicalPath());
    choose(step, {theirs});
    ASSERT_TRUE(spin([&] { return registered().size() == 1; }));
    ASSERT_EQ(FakeLoads::calls.size(), 1u);
    EXPECT_EQ(FakeLoads::calls[0].base, base);
    EXPECT_EQ(FakeLoads::calls[0].left, mine);
    EXPECT_EQ(FakeLoads::calls[0].right, theirs);
    // Nothing in the three steps asks where to save, so the load has to arrive with no output
    // rather than with an empty path.
    EXPECT_EQ(FakeLoads::calls[0].output, std::nullopt);
  }
}

// Every panel opens what its name field holds, accepted by Return or by its
// button, though its list selected a sibling the typed name begins with (as
// the panel does while a path is typed, and may not undo); what the list
// selected counts when the field names it. Names with spaces, and names
// that are not UTF-8 typed as the application shows them.
TEST_F(OpeningTest, EveryPanelOpensWhatItsNameFieldHolds) {
  // The names begin with one another on purpose: R with R2 and R 2, a with a2, a 2 and the one
  // holding a quote. The plain file 2 is there so that a name split at its quote would hit a real
  // file and open the wrong thing.
  for (const char* name : {"fl/L", "fl/R", "fl/R2", "fl/R 2"}) makeFolder(name);
  for (const char* name : {"fl/a", "fl/a2", "fl/a 2", "fl/base", "fl/mine", "fl/a\"2", "fl/2"})
    write(name);
  // The byte E9 on its own is not valid UTF-8. The two items are therefore made from raw bytes,
  // and pathFromBytes gives the strings the application uses for them, which the loads are
  // compared with later.
  const QByteArray root = platform::pathBytes(file("fl"));
  const QString oddFolder = platform::pathFromBytes(root + "/R\xE9");
  const QString oddFile = platform::pathFromBytes(root + "/a\xE9");
  ASSERT_EQ(::mkdir((root + "/R\xE9").constData(), 0700), 0);
  std::ofstream((root + "/a\xE9").toStdString()) << "x\n";

  // The way to the panel under test. All but bothFolders have earlier panels to answer first;
  // folders and sync end at the same right-hand panel but start from different commands.
  enum class Panel { folders, sync, files, mergeRight, bothFolders };
  enum class Accept { returnKey, button };
  // One round of the loop below: bring up the panel, fill its name field, select rows that may
  // disagree with the field, accept, then compare the left and right paths of the load with
  // opened.
  struct Case {
    const char* what;
    Panel panel;
    QString typed;          // into the field; empty: the clicked row's name stays
    QStringList selected;   // rows of the list selected after it
    Accept accept;
    QStringList opened;     // left (or right) and right
  };
  const QString fl = file("fl");
  // In the first case fl/R2 is typed while both R and R2 are selected: exactly fl/R2 has to open,
  // not R and not the two rows as a pair. The doubled backslash in the names that are not UTF-8
  // types the four characters of the escape, and these must lead to the item whose name has the
  // single byte.
  const std::vector<Case> cases{
      {"a folder typed whole, its prefix selected", Panel::folders, fl + "/R2", {"R", "R2"},
       Accept::returnKey, {fl + "/L", fl + "/R2"}},
      {"the same, by the button", Panel::folders, fl + "/R2", {"R"}, Accept::button,
       {fl + "/L", fl + "/R2"}},
      {"from Home's synchronisation", Panel::sync, fl + "/R2", {"R", "R2"}, Accept::returnKey,
       {fl + "/L", fl + "/R2"}},
      {"a name with a space", Panel::folders, "R 2", {"R"}, Accept::returnKey,
       {fl + "/L", fl + "/R 2"}},
      {"a name that is not UTF-8", Panel::folders, fl + "/R\\xE9", {"R"}, Accept::returnKey,
       {fl + "/L", oddFolder}},
      {"a row clicked: the field names it", Panel::folders, "", {"R2"}, Accept::button,
       {fl + "/L", fl + "/R2"}},
      {"a file typed whole", Panel::files, fl + "/a2", {"a", "a2"}, Accept::returnKey,
       {fl + "/a", fl + "/a2"}},
      {"a file with a space", Panel::files, "a 2", {"a"}, Accept::button, {fl + "/a", fl + "/a 2"}},
      {"a file that is not UTF-8", Panel::files, "a\\xE9", {"a"}, Accept::returnKey,
       {fl + "/a", oddFile}},
      // Not a list: a double quote inside a name is part of it, though a
      // file is named by what follows it.
      {"a file whose name holds a double quote", Panel::files, fl + "/a\"2", {"a"},
       Accept::returnKey, {fl + "/a", fl + "/a\"2"}},
      {"the merge's last step", Panel::mergeRight, fl + "/a2", {"a"}, Accept::returnKey,
       {fl + "/mine", fl + "/a2"}},
      {"two folders at once", Panel::bothFolders, "\"L\" \"R2\"", {"R"}, Accept::button,
       {fl + "/L", fl + "/R2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The recorded calls pile up over the cases, so each one waits for a single call more than
    // there were before it.
    const std::size_t before = FakeLoads::calls.size();
    QFileDialog* panel = nullptr;
    switch (c.panel) {
      case Panel::folders:
      case Panel::sync:
        // Home's command and the delegate's own differ only in how they begin; from the first
        // panel on, both are answered alike.
        if (c.panel == Panel::sync) {
          delegate->homeActions().syncFolders();
        } else {
          delegate->chooseFolders(false, false);
        }
        panel = waitForOne<QFileDialog>();
        ASSERT_NE(panel, nullptr);
        choose(panel, {fl + "/L"});
        panel = waitForPanel("选择与“L”对比的右侧文件夹");
        break;
      case Panel::files:
        delegate->chooseTextFiles(false);
        panel = waitForOne<QFileDialog>();
        ASSERT_NE(panel, nullptr);
        choose(panel, {fl + "/a"});
        panel = waitForPanel("选择右侧文件");
        break;
      case Panel::mergeRight:
        delegate->chooseMergeFiles(false);
        panel = waitForOne<QFileDialog>();
        ASSERT_NE(panel, nullptr);
        choose(panel, {fl + "/base"});
        panel = waitForPanel("三方合并：左侧（我的）");
        ASSERT_NE(panel, nullptr);
        choose(panel, {fl + "/mine"});
        panel = waitForPanel("三方合并：右侧（他们的）");
        break;
      case Panel::bothFolders:
        delegate->chooseFolders(false, false);
        panel = waitForOne<QFileDialog>();
        break;
    }
    ASSERT_NE(panel, nullptr);
    // Relative names such as R 2 are looked up in the panel's folder, and the rows selected below
    // have to belong to the folder it shows.
    panel->setDirectory(fl);
    // These are the object names Qt's own file dialog gives its widgets. The assertion below stops
    // the test if one is missing or if the list's model is not the plain file system model.
    auto* field = panel->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    auto* list = panel->findChild<QAbstractItemView*>(QStringLiteral("listView"));
    auto* rows = list != nullptr ? qobject_cast<QFileSystemModel*>(list->model()) : nullptr;
    ASSERT_TRUE(field && list && rows);
    if (c.typed.isEmpty()) {
      // A click on the row: the panel writes its name into the field.
      QAbstractItemView* shown = list;
      // The click has to land in the view on the screen. If the detailed tree is visible it is
      // used, otherwise the list stays.
      for (QAbstractItemView* view : panel->findChildren<QAbstractItemView*>())
        if (view->isVisible() && view->objectName() == u"treeView") shown = view;
      const QModelIndex row = rows->index(fl + "/" + c.selected.value(0));
      // The model reads the folder in the background, so the row has no valid rectangle until it
      // has been loaded and laid out.
      ASSERT_TRUE(spin([&] { return shown->visualRect(row).isValid(); }));
      QTest::mouseClick(shown->viewport(), Qt::LeftButton, {}, shown->visualRect(row).center());
      ASSERT_EQ(field->text(), c.selected.value(0));
    } else {
      field->setFocus();
      field->clear();
      if (c.typed.contains(u'"')) {
        field->setText(c.typed);  // pasted: the completion would take the quotes as typed
      } else {
        QTest::keyClicks(field, c.typed);
      }
      // The list selects rows the field does not name, and the field keeps
      // its text (as it does while it has the focus).
      const QSignalBlocker quiet(list->selectionModel());
      for (const QString& name : c.selected) {
        const QModelIndex row = rows->index(fl + "/" + name);
        ASSERT_TRUE(row.isValid()) << name.toStdString();
        // Select without Clear adds to the selection, so in cases with two names both rows stay
        // selected.
        list->selectionModel()->select(row,
                                       QItemSelectionModel::Select | QItemSelectionModel::Rows);
      }
      // The typing must have arrived whole and the selection must not have changed it, or the case
      // would test another text than the one it lists.
      ASSERT_EQ(field->text(), c.typed);
    }
    if (c.accept == Accept::returnKey) {
      QTest::keyClick(field, Qt::Key_Return);
    } else {
      auto* buttons = panel->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
      ASSERT_NE(buttons, nullptr);
      // The button is found by its standard role, since its label differs from panel to panel.
      buttons->button(QDialogButtonBox::Open)->click();
    }
    ASSERT_TRUE(spin([&] { return FakeLoads::calls.size() == before + 1; }));
    const LoadCall& call = FakeLoads::calls.back();
    // Joined into one string so that a failure prints both paths. The merge case is judged by
    // these two sides as well; its base is not looked at here.
    EXPECT_EQ(QStringList({call.left, call.right}).join(u'|').toStdString(),
              c.opened.join(u'|').toStdString());
    // The opened window is closed before the next case, so each starts without the last one's
    // window. The cast keeps other top-level widgets out of it.
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->isVisible() && dynamic_cast<FakeWindow*>(w)) w->close();
    settle();
  }
  // Names the temporary folder's own listing cannot find.
  ::unlink((root + "/a\xE9").constData());
  ::rmdir((root + "/R\xE9").constData());
}

// ---------------------------------------------------------------------------
// Drops and handed-over files

struct DropCase {
  const char* what;
  QStringList names;  // "/" at the end: a folder
  // What openDroppedFiles must return on the spot, before any alert. It is false for every case in
  // the table.
  bool taken;
  QString text;         // the alert that follows; empty: none
  QString informative;  // its informative text
};

TEST_F(OpeningTest, DropsAnswerAtOnceAndAlertAfterwards) {
  // The mixed alert is for one file with one folder. With more items the count decides and a
  // folder is counted among the files: three files and d1 give 3 + 1 = 4 in the text. Exactly
  // three files are pointed to the merge instead, and an empty drop gets no alert at all.
  const DropCase cases[] = {
      {"a file and a folder",
       {"a.txt", "d1/"},
       false,
       "不能把文件和文件夹放在一起对比",
       "请选择两个文件，或者两个文件夹。"},
      {"three files",
       {"a.txt", "b.txt", "c.txt"},
       false,
       "三方合并请使用“文件 > 三方合并…”",
       "拖入的三个文件看不出哪个是基准（共同祖先）、哪个是左侧和右侧。“三方合并…”会依次请你选择这三"
       "个文件。"},
      {"three files and a folder",
       {"a.txt", "b.txt", "c.txt", "d1/"},
       false,
       "一次只能对比两个文件",
       "拖入了 4 个文件，请只选两个。"},
      {"three folders",
       {"d1/", "d2/", "d3/"},
       false,
       "一次只能对比两个文件夹",
       "拖入了 3 个文件夹，请只选两个。"},
      {"nothing", {}, false, {}, {}},
  };
  for (const char* name : {"a.txt", "b.txt", "c.txt"}) write(name);
  for (const char* name : {"d1", "d2", "d3"}) makeFolder(name);
  for (const DropCase& c : cases) {
    SCOPED_TRACE(c.what);
    QStringList paths;
    // The slash only marks a folder in the table and is cut off, so d1/ is dropped as the path of
    // d1.
    for (const QString& n : c.names) paths << file(n.endsWith(u'/') ? n.chopped(1) : n);
    EXPECT_EQ(delegate->openDroppedFiles(paths, true), c.taken);
    // Nothing modal inside the drop.
    EXPECT_TRUE(shown<QMessageBox>().empty());
    if (c.text.isEmpty()) {
      // An alert would come only after the call has returned, so its absence means something only
      // once pending events have run.
      settle();
      EXPECT_TRUE(shown<QMessageBox>().empty());
      continue;
    }
    QMessageBox* alert = waitForOne<QMessageBox>();
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->text(), c.text);
    EXPECT_EQ(alert->informativeText(), c.informative);
    // Closed before the next case, which expects no message box to be showing when its drop
    // returns.
    alert->accept();
    settle();
  }
  EXPECT_TRUE(FakeLoads::calls.empty());
}

TEST_F(OpeningTest, APairDroppedOnTheStartWindowOpensAndClosesIt) {
  const QString a = write("a.txt"), b = write("b.txt");
  delegate->showHome();
  QWidget* home = delegate->homeWindow();
  QMimeData data;
  // The web address between the two files is no local file. It has to be skipped, leaving a and b
  // as a pair rather than making three items.
  data.setUrls({QUrl::fromLocalFile(a), QUrl("https://example.com/x"), QUrl::fromLocalFile(b)});
  // A real drop is preceded by an accepted enter event, so both are sent in that order. sendEvent
  // delivers at once, and the answer can be read on the following line.
  QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(home, &enter);
  EXPECT_TRUE(enter.isAccepted());
  QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(home, &drop);
  EXPECT_TRUE(drop.isAccepted());
  // The comparison starts after the drop has been answered.
  EXPECT_TRUE(FakeLoads::calls.empty());
  ASSERT_TRUE(spin([&] { return registered().size() == 1; }));
  EXPECT_EQ(registered()[0]->left, a);
  EXPECT_EQ(registered()[0]->right, b);
  EXPECT_FALSE(homeShown());
}

TEST_F(OpeningTest, OneDroppedFolderAsksForTheRightFolderBesideIt) {
  const QString d1 = makeFolder("x/d1");
  const QString d2 = makeFolder("x/d2");
  // The same folder spelled with a dot at the end. The title must still say d1 and not a dot, the
  // panel must open in x, and the left side must come out without the ending.
  EXPECT_TRUE(delegate->openDroppedFiles({d1 + "/."}, true));
  QFileDialog* panel = waitForOne<QFileDialog>();
  ASSERT_NE(panel, nullptr);
  EXPECT_EQ(panel->windowTitle(), "选择与“d1”对比的右侧文件夹");
  EXPECT_EQ(QDir(panel->directory()).canonicalPath(), QDir(file("x")).canonicalPath());
  choose(panel, {d2});
  ASSERT_TRUE(spin([&] { return registered().size() == 1; }));
  EXPECT_EQ(registered()[0]->left, d1);
}

TEST_F(OpeningTest, OneHandedFileAsksForTheRightOneAndCancellingBringsHomeBack) {
  const QString a = write("a.png"), b = write("b.png");
  delegate->handleIncoming({a});
  QFileDialog* panel = waitForOne<QFileDialog>();
  ASSERT_NE(panel, nullptr);
  EXPECT_EQ(panel->windowTitle(), "选择右侧文件");
  panel->reject();
  // With the only request cancelled and no window open, the application would be left with nothing
  // on the screen, so Home has to return.
  ASSERT_TRUE(spin([&] { return homeShown(); }));
  // Closed again, so that the second round starts as the first did.
  delegate->homeWindow()->close();
  settle();

  // Chosen: a text window, whatever the files hold.
  delegate->handleIncoming({a});
  panel = waitForPanel("选择右侧文件");
  ASSERT_NE(panel, nullptr);
  choose(panel, {b});
  ASSERT_TRUE(spin([&] { return registered().size() == 1; }));
  EXPECT_EQ(registered()[0]->kind, ComparisonKind::text);
  EXPECT_TRUE(delegate->receivedFilesAtLaunch());
}

// ---------------------------------------------------------------------------
// Compare links

TEST_F(OpeningTest, CompareLinksOpenTheirPairEachInItsOwnWindow) {
  // The names carry a space, an ampersand and Chinese characters. An unescaped ampersand would end
  // the left path early, since it separates the parameters of a link.
  const QString a = write("a b&c.txt"), b = write("数据.txt"), c = write("c.txt");
  QString upper = link(a, b);
  // The scheme is the first 13 characters, tarvelcompare. URL schemes do not depend on case, so
  // this spelling has to work as well.
  upper.replace(0, 13, QStringLiteral("TARVELCOMPARE"));
  delegate->handleIncoming({upper, link(b, c)});
  ASSERT_TRUE(spin([&] { return registered().size() == 2; }));
  QStringList lefts;
  for (FakeWindow* w : registered()) lefts << w->left;
  // Sorted because the two loads may finish in either order; the test asks only that each link
  // opened its own pair.
  lefts.sort();
  EXPECT_EQ(lefts, (QStringList{a, b}));
  // Handed in from outside: recorded as recent.
  EXPECT_EQ(recents().size(), 2u);
}

TEST_F(OpeningTest, ALinkNamingAMissingItemSaysWhich) {
  const QString a = write("a.txt");
  // When both sides are missing the left one is named, as the first case shows; the right one is
  // named only if the left exists.
  const struct {
    QString left;
    QString right;
    QString missing;
  } cases[] = {
      {file("gone-left.txt"), file("gone-right.txt"), file("gone-left.txt")},
      {a, file("gone-right.txt"), file("gone-right.txt")},
  };
  for (const auto& c : cases) {
    delegate->handleIncoming({link(c.left, c.right)});
    QMessageBox* alert = waitForOne<QMessageBox>();
    ASSERT_NE(alert, nullptr);
    // The headline has just the last part of the path, such as gone-right.txt, while the text
    // below it gives the whole path.
    EXPECT_EQ(alert->text(), QStringLiteral("找不到“%1”").arg(c.missing.section(u'/', -1)));
    EXPECT_EQ(alert->informativeText(), c.missing);
    alert->accept();
    // Nothing opened: the Home window comes back.
    ASSERT_TRUE(spin([&] { return homeShown(); }));
    // Without this the next round's wait for the Home window would be met at once by the one still
    // showing.
    delegate->homeWindow()->close();
    settle();
  }
  EXPECT_TRUE(FakeLoads::calls.empty());
}

TEST_F(OpeningTest, LinksThatAreNotCompareLinksAreIgnored) {
  const QString a = write("a.txt"), b = write("b.txt");
  // Unlike the scheme, the word after the slashes has to match exactly: in capitals the link is
  // not taken as a compare link.
  QString otherHost = link(a, b);
  otherHost.replace(QStringLiteral("//compare?"), QStringLiteral("//COMPARE?"));
  const QString nul = QStringLiteral("tarvelcompare://compare?left=%1%00&right=%2")
                          .arg(QString::fromStdString(percentEncodePath(a.toStdString())),
                               QString::fromStdString(percentEncodePath(b.toStdString())));
  // Both paths lack a leading slash. They are not resolved against any folder; the link is passed
  // over.
  const QString relative = QStringLiteral("tarvelcompare://compare?left=a.txt&right=b.txt");
  delegate->handleIncoming({otherHost, nul, relative});
  // Nothing opens and nothing is asked: the Home window comes back.
  ASSERT_TRUE(spin([&] { return homeShown(); }));
  // The Home window may show before other pending work is done, so this gives a late alert or load
  // the chance to appear before the checks.
  settle();
  EXPECT_TRUE(FakeLoads::calls.empty());
  EXPECT_TRUE(shown<QMessageBox>().empty());
}

TEST_F(OpeningTest, HandedNamesThatAreNotUtf8OpenTheirOwnFiles) {
  // A Latin-1 name, as old media and other programs leave them.
  const QByteArray raw = platform::pathBytes(folder.path()) + "/caf\xe9.txt";
  std::ofstream(raw.toStdString()) << "x\n";
  const QString b = write("b.txt");
  delegate->handleIncoming({platform::pathFromBytes(raw), b});
  ASSERT_TRUE(spin([&] { return registered().size() == 1; }));
  // Compared as bytes: the name has to survive the way into a string and back unchanged, or the
  // path would no longer name the file on the disk.
  EXPECT_EQ(platform::pathBytes(registered().front()->left), raw);
  EXPECT_TRUE(shown<QMessageBox>().empty());
}

// Launched with URLs: the arguments are read once, and the delegate gets what
// that reading made of them.
TEST_F(OpeningTest, FileUrlsOfThisMachineOpenOthersAreRefused) {
  const QString a = write("a b.txt"), b = write("b.txt");
  // Goes through the real argument parser, with the root as the working folder, and keeps only the
  // items, which is what the delegate receives.
  const auto launched = [](const QStringList& arguments) {
    return parseLaunchArguments(arguments, QStringLiteral("/")).items;
  };
  // replace() changes its string in place, so it works on a copy and a keeps its space for the
  // comparison below. One URL has an empty host and the other localhost; both mean this machine.
  delegate->handleIncoming(launched({QStringLiteral("file://") + QString(a).replace(u' ', QStringLiteral("%20")),
                                     QStringLiteral("file://localhost") + b}));
  ASSERT_TRUE(spin([&] { return registered().size() == 1; }));
  EXPECT_EQ(registered().front()->left, a);
  EXPECT_EQ(registered().front()->right, b);

  // Here the host is another machine. The path must not be opened as if it were local, and the
  // alert quotes the URL as it was given.
  delegate->handleIncoming(launched({QStringLiteral("file://server/share/x.txt")}));
  QMessageBox* alert = waitForOne<QMessageBox>();
  ASSERT_NE(alert, nullptr);
  EXPECT_EQ(alert->text(), QStringLiteral("无法打开“file://server/share/x.txt”"));
  alert->accept();
  settle();
  // Still the one window from the pair above, so the refused URL opened nothing.
  EXPECT_EQ(registered().size(), 1u);
}

TEST_F(OpeningTest, AlertsShowNamesHarmlesslyAndCutLongOnes) {
  // The first name holds U+202E, which reverses the text after it, so that txt.exe would read as
  // exe.txt; the alert writes the code point out instead. The second has 120,004 characters and is
  // cut to 80: 40 from the front, the ellipsis, and the last 39, which keeps the extension in
  // sight.
  struct Case {
    const char* what;
    QString name;
    QString shownName;
  } cases[] = {
      {"an override is made visible", QStringLiteral("bidi-\u202Etxt.exe"),
       QStringLiteral("bidi-<U+202E>txt.exe")},
      {"a very long name is cut in the middle", QString(120'000, u'n') + QStringLiteral(".txt"),
       QString(40, u'n') + QChar(0x2026) + QString(35, u'n') + QStringLiteral(".txt")},
  };
  const QString a = write("a.txt");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Neither name is created on the disk. The long one exceeds what common file systems allow,
    // and that failure too must be reported as a missing item.
    const QString missing = folder.path() + u'/' + c.name;
    delegate->handleIncoming({link(missing, a)});
    QMessageBox* alert = waitForOne<QMessageBox>();
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->text(), QStringLiteral("找不到“%1”").arg(c.shownName));
    // The path below is cut too; the whole of it is in the details.
    EXPECT_LE(alert->informativeText().size(), 400);
    // Only a path that had to be shortened needs its full text in the details; the first case is
    // normally too short for that.
    if (missing.size() > 400) {
      EXPECT_EQ(alert->detailedText(), missing);
    }
    // The override must stay out of the path below as well, not just out of the headline.
    EXPECT_FALSE(alert->informativeText().contains(QChar(0x202E)));
    alert->accept();
    ASSERT_TRUE(spin([&] { return homeShown(); }));
    delegate->homeWindow()->close();
    settle();
  }
}

TEST_F(OpeningTest, ALinkToAFileAndAFolderIsRefusedLikeADrop) {
  const QString a = write("a.txt"), d = makeFolder("d");
  // The slash at the end still names the folder d. Both items exist, so this is refused for mixing
  // a file with a folder, in the words a drop gets, and not as a missing item.
  delegate->handleIncoming({link(a, d + "/")});
  QMessageBox* alert = waitForOne<QMessageBox>();
  ASSERT_NE(alert, nullptr);
  EXPECT_EQ(alert->text(), "不能把文件和文件夹放在一起对比");
  alert->accept();
  // Whatever closing the alert sets off has to run before the check that nothing was loaded.
  settle();
  EXPECT_TRUE(FakeLoads::calls.empty());
}

}  // namespace
}  // namespace tarvel::shell::testing
