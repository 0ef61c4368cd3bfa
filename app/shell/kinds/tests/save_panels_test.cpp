// The save panels of every window write only where the user names a file,
// and every panel reads a folder whose name is not UTF-8 by its bytes: the
// real text, merge and folder windows, opened through the delegate, their
// panels driven by keys as a user drives them; then the files on disk.
#include <sys/stat.h>
#include <unistd.h>

#include <QAbstractItemView>
#include <QCompleter>
#include <QDir>
#include <QLabel>
#include <QScopeGuard>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "app/folder/folder_compare_window.h"
#include "app/merge/merge_model.h"
#include "app/merge/merge_window.h"
#include "app/platform/file_names.h"
#include "app/platform/sheet.h"
#include "app/shell/command_router.h"
#include "app/shell/free_name_write.h"
#include "app/shell/kinds/window_kinds.h"
#include "app/shell/tests/opening_fixture.h"
#include "app/text/text_compare_model.h"
#include "app/text/text_compare_view_controller.h"
#include "app/text/text_compare_window.h"
#include "app/text/diff_pane_view.h"

namespace tarvel::shell::testing {
namespace {

namespace fs = std::filesystem;

// "caf\xE9": Latin-1, not UTF-8.
const std::string kCafe = "caf\xE9";

using Tree = std::map<std::string, std::string>;  // relative path (bytes) -> bytes

Tree snapshot(const std::string& root) {
  Tree tree;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
    // A link is where it leads, not the bytes there (they count as the
    // file's own).
    if (entry.is_symlink()) {
      tree[fs::relative(entry.path(), root).string()] = "-> " + fs::read_symlink(entry.path()).string();
      continue;
    }
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    tree[fs::relative(entry.path(), root).string()] = bytes.str();
  }
  return tree;
}

// The files whose bytes differ between two snapshots, or that are new.
std::vector<std::string> changed(const Tree& before, const Tree& after) {
  std::vector<std::string> out;
  for (const auto& [path, bytes] : after) {
    auto was = before.find(path);
    if (was == before.end() || was->second != bytes) out.push_back(path);
  }
  for (const auto& [path, bytes] : before)
    if (!after.contains(path)) out.push_back(path + " (gone)");
  return out;
}

enum class Window { textSaveAs, mergeSaveAs, mergeSave, folderExport, textExport };

const char* windowName(Window w) {
  switch (w) {
    case Window::textSaveAs:
      return "text window, 另存为";
    case Window::mergeSaveAs:
      return "merge window, 另存为";
    case Window::mergeSave:
      return "merge window, 保存 of an output not named yet";
    case Window::folderExport:
      return "folder window, 导出 HTML 报告…";
    case Window::textExport:
      return "text window, 导出 HTML 报告…";
  }
  return "";
}

// One row: a window's panel, what is done in it, and what is on disk after.
// Keys: "=text" selects the field and types over it, "+text" types at the
// caret, "^text" pastes over it, "\n" is Return (closing the completion list first when it is
// open: the Return the panel acts on). In texts "%R" stands for the root,
// and "\\xE9" is typed as the four characters the application shows.
struct Row {
  const char* what;
  Window window;
  // The file the window's left side (text) or inputs (merge) are in.
  const char* folder;
  std::vector<const char*> keys;
  // The file written (relative to the root), or nullptr: nothing.
  const char* written;
  // The replace question asked, if any (answered 替换).
  const char* question = nullptr;
};

class SavePanels : public OpeningTest {
 protected:
  void SetUp() override {
    OpeningTest::SetUp();
    delegate->setWindowKinds(allWindowKinds());
    // Beside the stores the fixture keeps in its folder.
    root = folder.path().toStdString() + "/w";
    for (const std::string& f : std::vector<std::string>{"R2", "S", "R", "L", "L/R2", kCafe})
      fs::create_directories(fs::path(root) / f);
    put("R/a.txt", "stranger\n");
    put("R/b.txt", "right\n");
    put("S/l.txt", "left\n");
    put(kCafe + "/only.txt", "left\n");
    put(kCafe + "/a.txt", "left\n");
    put("L/left.txt", "<<mine\n");
    put("L/base.txt", "<<base\n");
    put("L/right.txt", "<<theirs\n");
    put(kCafe + "/left.txt", "<<mine\n");
    put(kCafe + "/base.txt", "<<base\n");
    put(kCafe + "/right.txt", "<<theirs\n");
    // The folder the application was started from holds a stranger's a.txt.
    cwd = QDir::currentPath();
    QDir::setCurrent(QString::fromStdString(root + "/R"));
  }
  void TearDown() override {
    QDir::setCurrent(cwd);
    OpeningTest::TearDown();
    // Qt's removal of the temporary folder cannot see a name not UTF-8.
    std::error_code ignored;
    fs::remove_all(fs::path(root) / kCafe, ignored);
  }

  void put(const std::string& name, const std::string& bytes) {
    std::ofstream(fs::path(root) / name, std::ios::binary) << bytes;
  }
  QString path(const std::string& relative) const {
    return platform::pathFromBytes(QByteArray::fromStdString(root + "/" + relative));
  }
  QString expand(const char* text) const {
    QString out = QString::fromUtf8(text);
    out.replace(QStringLiteral("%R"), QString::fromStdString(root));
    return out;
  }

  // The one open window of that kind, once it is there; null if none came.
  template <class W>
  W* awaitWindow() {
    W* window = nullptr;
    spin([&] {
      for (const auto& w : delegate->sessions())
        if (auto* found = dynamic_cast<W*>(w.data())) window = found;
      return window != nullptr;
    });
    return window;
  }
  // Gives `window` the command once it is enabled; the window, or null.
  static ComparisonWindow* command(ComparisonWindow* window, const char* action) {
    const Command given{QString::fromLatin1(action), 0};
    if (!window || !spin([&] { return CommandRouter::state(window, given).enabled; }))
      return nullptr;
    CommandRouter::perform(window, given);
    return window;
  }

  // Opens the row's window and its panel; the window, or null.
  ComparisonWindow* openPanel(const Row& row) {
    const std::string dir = row.folder;
    switch (row.window) {
      case Window::textSaveAs:
      case Window::textExport: {
        delegate->open(path(dir + "/" + (dir == kCafe ? fileOf(row) : "l.txt")), path("R/b.txt"),
                       false, std::nullopt, nullptr);
        auto* window = awaitWindow<text::TextCompareWindow>();
        if (!window || !spin([&] { return window->content()->pane(api::Side::left) != nullptr; }))
          return nullptr;
        // An edit, so the bytes written differ from the file's.
        QTest::keyClicks(window->content()->pane(api::Side::left), QStringLiteral("Z"));
        return command(window,
                       row.window == Window::textSaveAs ? "saveDocumentAs" : "exportHtmlReport");
      }
      case Window::mergeSaveAs:
      case Window::mergeSave:
        delegate->beginMerge(path(dir + "/left.txt"), path(dir + "/right.txt"),
                             path(dir + "/base.txt"), std::nullopt, false);
        return command(awaitWindow<merge::MergeWindow>(),
                       row.window == Window::mergeSaveAs ? "saveDocumentAs" : "saveDocument");
      case Window::folderExport:
        delegate->openFolders(path("S"), path("R"), false, std::nullopt, false);
        return command(awaitWindow<folder::FolderCompareWindow>(), "exportHtmlReport");
    }
    return nullptr;
  }
  static std::string fileOf(const Row& row) {
    // The rows in the folder that is not UTF-8 name the left file by the
    // file they expect written there.
    if (row.written && std::string(row.written).ends_with("a.txt")) return "a.txt";
    return "only.txt";
  }

  // Plays the row's keys in the panel.
  void play(QFileDialog* panel, const Row& row) {
    QPointer<QFileDialog> guarded(panel);
    QPointer<QLineEdit> field = panel->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    ASSERT_NE(field, nullptr);
    // The keys go where a user's go: the panel in front, its field focused.
    QApplication::setActiveWindow(panel);
    field->setFocus();
    ASSERT_TRUE(spin([&] { return field->hasFocus(); }));
    for (const char* key : row.keys) {
      // An accepted panel is gone.
      if (!guarded || !guarded->isVisible()) break;
      const QString step = expand(key);
      if (step == u"\n") {
        // The first Return of a user closes the completion list when it is
        // open; the panel acts on the next.
        if (QCompleter* completer = field->completer(); completer && completer->popup()->isVisible())
          completer->popup()->hide();
        QTest::keyClick(field, Qt::Key_Return);
      } else if (step.startsWith(u'^')) {
        // Pasted over the field's text, line breaks and all.
        field->selectAll();
        field->insert(step.mid(1));
      } else {
        if (step.startsWith(u'=')) {
          // Select all and delete, as a user types over the proposal.
          field->selectAll();
        }
        QTest::keyClicks(field, step.mid(1));
      }
      settle();
    }
  }

  // Closes every window, its edits not saved.
  void closeAll() {
    const std::vector<QPointer<ComparisonWindow>> windows = delegate->sessions();
    for (const QPointer<ComparisonWindow>& w : windows)
      if (w) w->close();
    ASSERT_TRUE(spin([&] {
      for (QMessageBox* box : shown<QMessageBox>()) {
        for (QAbstractButton* button : box->buttons()) {
          if (button->text() == u"不保存" || button->text() == u"仍然关闭") {
            button->click();
            break;
          }
        }
      }
      return delegate->sessions().empty();
    }));
    settle();
  }

  std::string root;
  QString cwd;
};

TEST_F(SavePanels, EveryWindowWritesOnlyWhereTheUserNamedAFile) {
  const std::string cafe = kCafe;
  const std::vector<Row> rows{
      // A folder named in the field is entered, and the field emptied.
      {"a folder's name, Return, Return", Window::textSaveAs, "S", {"=../R2", "\n", "\n"}, nullptr},
      {"a folder's name, Return, then a name", Window::textSaveAs, "S",
       {"=../R2", "\n", "+new.txt", "\n"}, "R2/new.txt"},
      {"the proposal", Window::textSaveAs, "S", {"\n"}, "S/l.txt"},
      {"a stranger's file named by path", Window::textSaveAs, "S", {"=../R/a.txt", "\n"},
       "R/a.txt", "“%R/R/a.txt”已经存在。要替换它吗？"},
      {"a folder's name, Return, Return", Window::mergeSaveAs, "L", {"=R2", "\n", "\n"}, nullptr},
      {"a folder's name, Return, then a name", Window::mergeSave, "L",
       {"=../R2", "\n", "+m.txt", "\n"}, "R2/m.txt"},
      {"a new name", Window::mergeSaveAs, "L", {"=out.txt", "\n"}, "L/out.txt"},
      {"a folder, Return, a folder's name, Return, Return", Window::folderExport, "S",
       {"=%R/L", "\n", "=R2", "\n", "\n"}, nullptr},
      {"a folder, Return, a folder's name, Return, then a name", Window::folderExport, "S",
       {"=%R/S", "\n", "=../R2", "\n", "+f", "\n"}, "R2/f.html"},
      {"a folder, Return, a folder's name, Return, Return", Window::textExport, "S",
       {"=%R/L", "\n", "=R2", "\n", "\n"}, nullptr},
      // A folder whose name is not UTF-8.
      {"the proposal in a folder not UTF-8", Window::textSaveAs, "caf\xE9", {"\n"},
       "caf\xE9/only.txt"},
      {"the proposal in a folder not UTF-8, a stranger's namesake where the application started",
       Window::textSaveAs, "caf\xE9", {"\n"}, "caf\xE9/a.txt"},
      {"such a folder typed as shown, Return, then a name", Window::textSaveAs, "S",
       {"=../caf\\xE9", "\n", "+n.txt", "\n"}, "caf\xE9/n.txt"},
      {"such a folder typed as shown, Return, Return", Window::textSaveAs, "S",
       {"=../caf\\xE9", "\n", "\n"}, nullptr},
      {"a new name beside merge inputs in such a folder", Window::mergeSaveAs, "caf\xE9",
       {"=out.txt", "\n"}, "caf\xE9/out.txt"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(windowName(row.window)) + ": " + row.what + " in " + row.folder);
    const Tree before = snapshot(root);
    ComparisonWindow* window = openPanel(row);
    ASSERT_NE(window, nullptr);
    QFileDialog* panel = waitForOne<QFileDialog>();
    ASSERT_NE(panel, nullptr);
    QPointer<QFileDialog> guarded(panel);
    play(panel, row);
    if (!row.written) {
      // Still asking: nothing written, nor anything to write on a Return.
      EXPECT_TRUE(guarded && guarded->isVisible()) << "the panel was accepted";
      if (guarded && guarded->isVisible()) {
        EXPECT_EQ(guarded->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->text(), "");
        guarded->reject();
      } else {
        // What it then writes, written.
        spin([&] {
          for (QMessageBox* box : shown<QMessageBox>()) click(box, QStringLiteral("替换"));
          return !changed(before, snapshot(root)).empty() && !platform::hasSheet(window);
        });
      }
      settle();
      EXPECT_EQ(changed(before, snapshot(root)), std::vector<std::string>{});
    } else {
      std::vector<std::string> questions;
      const bool done = spin([&] {
        for (QMessageBox* box : shown<QMessageBox>()) {
          questions.push_back(box->text().toStdString());
          click(box, QStringLiteral("替换"));
        }
        return !changed(before, snapshot(root)).empty() && !platform::hasSheet(window);
      });
      EXPECT_TRUE(done) << "nothing was written";
      EXPECT_EQ(changed(before, snapshot(root)), std::vector<std::string>{row.written});
      EXPECT_EQ(questions, row.question ? std::vector<std::string>{expand(row.question).toStdString()}
                                        : std::vector<std::string>{});
      const Tree after = snapshot(root);
      if (row.window == Window::textSaveAs && after.contains(row.written)) {
        EXPECT_EQ(after.at(row.written), "Zleft\n");
      }
    }
    closeAll();
    // Put back what the row wrote over, and take away what it made.
    const Tree after = snapshot(root);
    for (const auto& [file, bytes] : before) put(file, bytes);
    for (const auto& [file, bytes] : after)
      if (!before.contains(file)) fs::remove(fs::path(root) / file);
  }
}

// Names as they stand, through every window's panel: a double quote is part
// of the name; a new name with a line break (shown as a space in the field)
// is refused with its escaped form; through a symbolic link the question
// names the file whose bytes change, and the link stays; a link that leads
// nowhere is refused before anything is asked or written.
TEST_F(SavePanels, EveryWindowAsksAboutTheFileItWritesOver) {
  fs::create_directories(fs::path(root) / "other");
  put("other/stranger.txt", "stranger\n");
  for (const char* folder : {"S", "L"}) {
    fs::create_symlink("../other/stranger.txt", fs::path(root) / folder / "lnk.txt");
    fs::create_symlink("../other/none.txt", fs::path(root) / folder / "dead.txt");
  }
  struct NameRow {
    const char* what;
    Window window;
    const char* folder;
    std::vector<const char*> keys;
    const char* answer;                     // the button clicked in each alert
    std::vector<std::string> changed;       // files whose bytes changed or that are new
    std::vector<const char*> alerts;        // text " | " informative text of each alert
  };
  const char* strangerQuestion = "“%R/other/stranger.txt”已经存在。要替换它吗？ | ";
  const std::string overLink =
      std::string(strangerQuestion) + "“%R/S/lnk.txt”是指向它的符号链接。替换后，它现在的内容会被覆盖。链接本身不变。";
  const std::string overMergeLink =
      std::string(strangerQuestion) + "“%R/L/lnk.txt”是指向它的符号链接。替换后，它现在的内容会被覆盖。链接本身不变。";
  const char* deadS =
      "“%R/S/dead.txt”是符号链接，它指向的“%R/other/none.txt”不存在。 | "
      "无法通过这个链接保存，什么也不会写入。请换一个名称。";
  const char* deadL =
      "“%R/L/dead.txt”是符号链接，它指向的“%R/other/none.txt”不存在。 | "
      "无法通过这个链接保存，什么也不会写入。请换一个名称。";
  const char* lineBreak =
      "“a\\nb.txt”中有控制字符（例如换行），不能用作文件名。 | "
      "名称栏中显示不出这些字符。请删去它们，或换一个名称。";
  const std::vector<NameRow> rows{
      {"a link, replaced", Window::textSaveAs, "S", {"=%R/S/lnk.txt", "\n"}, "替换",
       {"other/stranger.txt"}, {overLink.c_str()}},
      {"a link, not replaced", Window::textSaveAs, "S", {"=%R/S/lnk.txt", "\n"}, "取消", {},
       {overLink.c_str()}},
      {"a dangling link", Window::textSaveAs, "S", {"=%R/S/dead.txt", "\n"}, "OK", {}, {deadS}},
      {"a name holding a double quote", Window::textSaveAs, "S", {"=%R/S/a\"b.txt", "\n"}, "替换",
       {"S/a\"b.txt"}, {}},
      {"a name beginning with a double quote", Window::textSaveAs, "S", {"=\"q.txt\"", "\n"},
       "替换", {"S/\"q.txt\""}, {}},
      {"a pasted line break", Window::textSaveAs, "S", {"^a\nb.txt", "\n"}, "OK", {},
       {lineBreak}},
      {"a link, replaced", Window::mergeSaveAs, "L", {"=%R/L/lnk.txt", "\n"}, "替换",
       {"other/stranger.txt"}, {overMergeLink.c_str()}},
      {"a dangling link", Window::mergeSaveAs, "L", {"=%R/L/dead.txt", "\n"}, "OK", {}, {deadL}},
      {"a pasted line break", Window::mergeSaveAs, "L", {"^a\nb.txt", "\n"}, "OK", {},
       {lineBreak}},
      {"a link, replaced", Window::folderExport, "S", {"=%R/S/lnk.txt", "\n"}, "替换",
       {"other/stranger.txt"}, {overLink.c_str()}},
      {"a dangling link", Window::folderExport, "S", {"=%R/S/dead.txt", "\n"}, "OK", {}, {deadS}},
      {"a dangling link", Window::textExport, "S", {"=%R/S/dead.txt", "\n"}, "OK", {}, {deadS}},
  };
  for (const NameRow& row : rows) {
    SCOPED_TRACE(std::string(windowName(row.window)) + ": " + row.what);
    const Tree before = snapshot(root);
    ComparisonWindow* window = openPanel(Row{row.what, row.window, row.folder, row.keys, nullptr});
    ASSERT_NE(window, nullptr);
    QFileDialog* panel = waitForOne<QFileDialog>();
    ASSERT_NE(panel, nullptr);
    play(panel, Row{row.what, row.window, row.folder, row.keys, nullptr});
    std::vector<std::string> alerts;
    const bool done = spin([&] {
      for (QMessageBox* box : shown<QMessageBox>()) {
        alerts.push_back((box->text() + " | " + box->informativeText()).toStdString());
        QAbstractButton* answer = nullptr;
        for (QAbstractButton* button : box->buttons())
          if (button->text() == QString::fromUtf8(row.answer) || box->buttons().size() == 1)
            answer = button;
        // Another alert than the row's: recorded, and ended without consent.
        if (answer == nullptr) answer = box->escapeButton();
        if (answer == nullptr) {
          box->reject();
        } else {
          answer->click();
        }
        settle();
      }
      if (!shown<QMessageBox>().empty()) return false;
      // Written, or told why not.
      return row.changed.empty() ? alerts.size() == row.alerts.size()
                                 : !changed(before, snapshot(root)).empty() &&
                                       !platform::hasSheet(window);
    });
    EXPECT_TRUE(done);
    settle();
    // A refused name leaves the panel up; nothing more is written.
    for (QFileDialog* open : shown<QFileDialog>()) open->reject();
    settle();
    EXPECT_EQ(changed(before, snapshot(root)), row.changed);
    std::vector<std::string> expected;
    for (const char* alert : row.alerts) expected.push_back(expand(alert).toStdString());
    EXPECT_EQ(alerts, expected);
    const Tree after = snapshot(root);
    if (row.window == Window::textSaveAs && !row.changed.empty()) {
      EXPECT_EQ(after.at(row.changed.front()), "Zleft\n");
    }
    closeAll();
    // Put back what the row wrote over (links are put back as they were
    // only when gone), and take away what it made.
    for (const auto& [file, bytes] : before)
      if (!bytes.starts_with("-> ")) put(file, bytes);
    for (const auto& [file, bytes] : after)
      if (!before.contains(file)) fs::remove(fs::path(root) / file);
  }
}

// Another program puts a file at the name the panel found free, after the
// panel closed and before the write: every save and export asks the
// replace question naming that file, keeps its bytes on 取消 and writes over
// it only on 替换. Nothing else on disk changes.
TEST_F(SavePanels, AFileAnotherProgramPutsAtAFreeNameIsAskedAbout) {
  struct FreeRow {
    Window window;
    const char* folder;
    std::vector<const char*> keys;
    const char* target;  // relative to the root
  };
  const std::vector<FreeRow> rows{
      {Window::textSaveAs, "S", {"=new.txt", "\n"}, "S/new.txt"},
      {Window::mergeSaveAs, "L", {"=out.txt", "\n"}, "L/out.txt"},
      {Window::mergeSave, "L", {"=m.txt", "\n"}, "L/m.txt"},
      {Window::folderExport, "S", {"=%R/R2/f.html", "\n"}, "R2/f.html"},
      {Window::textExport, "S", {"=%R/S/t.html", "\n"}, "S/t.html"},
  };
  const std::string theirs = "another program's\n";
  for (const FreeRow& free : rows) {
    for (const char* answer : {"取消", "替换"}) {
      const bool replace = std::string(answer) == "替换";
      SCOPED_TRACE(std::string(windowName(free.window)) + ", answered " + answer);
      const Row row{"a free name", free.window, free.folder, free.keys, free.target};
      const Tree before = snapshot(root);
      const std::string target = root + "/" + free.target;
      ASSERT_FALSE(fs::exists(target));
      QStringList hooked;
      const auto previous = setFreeNameHook([&](const QString& path) {
        hooked << path;
        put(free.target, theirs);
      });
      const auto restore = qScopeGuard([&] { setFreeNameHook(previous); });

      ComparisonWindow* window = openPanel(row);
      ASSERT_NE(window, nullptr);
      QFileDialog* panel = waitForOne<QFileDialog>();
      ASSERT_NE(panel, nullptr);
      play(panel, row);
      QMessageBox* question = waitForOne<QMessageBox>();
      ASSERT_NE(question, nullptr) << "no question";
      EXPECT_EQ(question->text(),
                QStringLiteral("“") + path(free.target) + QStringLiteral("”已经存在。要替换它吗？"));
      EXPECT_EQ(hooked, QStringList{path(free.target)});
      click(question, QString::fromUtf8(answer));
      const auto read = [&] {
        std::ifstream in(target, std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        return bytes.str();
      };
      if (replace) {
        EXPECT_TRUE(spin([&] { return read() != theirs && !platform::hasSheet(window); }))
            << "not written over";
        if (free.window == Window::textSaveAs) {
          EXPECT_EQ(read(), "Zleft\n");
        }
      } else {
        EXPECT_TRUE(spin([&] { return !platform::hasSheet(window); }));
        settle();
        EXPECT_EQ(read(), theirs);
      }
      EXPECT_EQ(changed(before, snapshot(root)), std::vector<std::string>{free.target});
      closeAll();
      fs::remove(target);
      EXPECT_EQ(changed(before, snapshot(root)), std::vector<std::string>{});
    }
  }
}

// The panel that saves into a folder it cannot list says so.
TEST_F(SavePanels, AFolderQtCannotListIsNamedInThePanel) {
  const Row row{"the proposal", Window::textSaveAs, "caf\xE9", {}, nullptr};
  ComparisonWindow* window = openPanel(row);
  ASSERT_NE(window, nullptr);
  QFileDialog* panel = waitForOne<QFileDialog>();
  ASSERT_NE(panel, nullptr);
  auto* note = panel->findChild<QLabel*>(QStringLiteral("unlistedFolderNote"));
  ASSERT_NE(note, nullptr);
  EXPECT_TRUE(note->isVisible());
  EXPECT_TRUE(note->text().contains(QString::fromStdString(root) + QStringLiteral("/caf\\xE9")))
      << note->text().toStdString();
  EXPECT_EQ(panel->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->text(), "only.txt");
  panel->reject();
  settle();
  closeAll();
}

// The three steps of a merge carry each chosen file by its bytes.
TEST_F(SavePanels, TheMergeStepsOpenANameThatIsNotUtf8) {
  struct Case {
    const char* what;
    const char* base;  // typed in step 1
    std::string opened;
  };
  const std::vector<Case> cases{
      {"with .. on the way", "%R/S/../caf\\xE9/base.txt", kCafe + "/base.txt"},
      {"absolute", "%R/caf\\xE9/base.txt", kCafe + "/base.txt"},
      {"UTF-8, with ..", "%R/S/../L/base.txt", "L/base.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    delegate->chooseMergeFiles(false);
    const std::vector<QString> typed{expand(c.base), expand("%R/L/left.txt"),
                                     expand("%R/L/right.txt")};
    for (const QString& name : typed) {
      QFileDialog* step = waitForOne<QFileDialog>();
      ASSERT_NE(step, nullptr);
      QPointer<QFileDialog> guarded(step);
      choose(step, {name});
      ASSERT_TRUE(spin([&] { return !guarded || !guarded->isVisible(); }));
      settle();
    }
    merge::MergeWindow* window = awaitWindow<merge::MergeWindow>();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->model()->base().path, root + "/" + c.opened);
    EXPECT_FALSE(window->model()->base().error.has_value());
    EXPECT_TRUE(window->model()->base().buffer.joinedUTF8().starts_with("<<base"));
    closeAll();
  }
}

}  // namespace
}  // namespace tarvel::shell::testing
