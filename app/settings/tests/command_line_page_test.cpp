// The command-line page and the installation over a link folder of the
// test's own: each state's texts and buttons, the installation with its
// questions, a regular file in the way left byte for byte, the privileged
// route's outcomes, and the git configuration text.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocument>
#include <QTextEdit>
#include <QAccessible>
#include <filesystem>
#include <fstream>

#include "app/platform/settings.h"
#include "app/platform/sheet.h"
#include "app/platform/testing/window_test_support.h"
#include "app/settings/command_line_settings_page.h"
#include "app/settings/command_line_tool_setup.h"
#include "app/settings/settings_window.h"

namespace tarvel::settings {
namespace {

namespace fs = std::filesystem;
using platform::testing::BeepCounter;
using platform::testing::clickButton;

// With true as the first argument the commands call the bare name trv and the path goes unused;
// with false they carry the path, as the cases below show.
TEST(GitConfiguration, NamesTheToolAsDesigned) {
  const auto [diff, merge] = CommandLineToolSetup::gitConfiguration(true, "/opt/tc/trv");
  EXPECT_EQ(diff,
            "git config --global diff.tool tarvel\n"
            "git config --global difftool.tarvel.cmd 'trv -- \"$LOCAL\" \"$REMOTE\"'\n"
            "git config --global difftool.trustExitCode true\n"
            "git config --global difftool.prompt false");
  EXPECT_EQ(merge,
            "git config --global merge.tool tarvel\n"
            "git config --global mergetool.tarvel.cmd 'trv -- \"$LOCAL\" \"$REMOTE\" \"$BASE\" "
            "\"$MERGED\"'\n"
            "git config --global mergetool.tarvel.trustExitCode true\n"
            "git config --global mergetool.keepBackup false\n"
            "git config --global mergetool.prompt false");

  // The tool's path sits in double quotes inside a single-quoted shell argument. A space survives
  // that, but a single quote would end the argument, and a double quote, dollar sign, backquote or
  // backslash keeps a special meaning inside double quotes. Paths with one of those five fall back
  // to the bare name.
  struct Case {
    std::string path;
    std::string tool;
  } cases[] = {
      {"/opt/tc/trv", "\"/opt/tc/trv\""}, {"/opt/t c/trv", "\"/opt/t c/trv\""},
      {"/opt/it's/trv", "trv"},           {"/opt/a\"b/trv", "trv"},
      {"/opt/$HOME/trv", "trv"},          {"/opt/a`b/trv", "trv"},
      {"/opt/a\\b/trv", "trv"},
  };
  for (const Case& c : cases) {
    const auto [d, m] = CommandLineToolSetup::gitConfiguration(false, c.path);
    // The search text includes the opening single quote and the following " --", so a path that is
    // only partly quoted, or has something added around it, does not match.
    EXPECT_NE(d.find("difftool.tarvel.cmd '" + c.tool + " -- \"$LOCAL\""), std::string::npos)
        << c.path;
    EXPECT_NE(m.find("mergetool.tarvel.cmd '" + c.tool + " -- \"$LOCAL\""), std::string::npos)
        << c.path;
  }
}

// The match is on the folder, not on the leading letters: /tmp/x counts as temporary and /tmpfoo
// does not. The AppImage example also lies under /tmp, in its mount folder.
TEST(TemporaryLocation, OnlyUnderTmpOrInsideAnAppImage) {
  EXPECT_TRUE(CommandLineToolSetup::isTemporaryLocation("/tmp/x/TarvelCompare"));
  EXPECT_TRUE(
      CommandLineToolSetup::isTemporaryLocation("/tmp/.mount_TarvelXyz/usr/bin/TarvelCompare"));
  EXPECT_FALSE(CommandLineToolSetup::isTemporaryLocation("/tmpfoo/TarvelCompare"));
  EXPECT_FALSE(CommandLineToolSetup::isTemporaryLocation("/usr/bin/TarvelCompare"));
  EXPECT_FALSE(CommandLineToolSetup::isTemporaryLocation("/home/u/.local/bin/TarvelCompare"));
}

// Runs the event loop until a visible sheet of type T is on the window, or gives null after five
// seconds. Callers assert on the result before using it. The cast also accepts subclasses, so
// asking for QDialog would find a message box too.
template <typename T>
T* waitForSheet(QWidget* window) {
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < 5000) {
    for (QDialog* d : platform::sheets(window))
      if (auto* t = qobject_cast<T*>(d); t && t->isVisible()) return t;
    // Sheets are opened by coroutines and events on this same thread, so the loop has to keep
    // processing events; merely sleeping would never let the sheet appear.
    QApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return nullptr;
}

// Gives each test a temporary folder with a stand-alone tool file and a link path inside it, so
// the real link folder is not touched. A test that needs another location changes `where` before
// calling showPage().
class CommandLinePageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    root = dir.path().toStdString();
    // Only the tool's folder is made. The link's folder, bin, is left out, so the first test also
    // shows that installing works when that folder does not exist yet.
    fs::create_directories(root + "/app");
    where.toolPath = root + "/app/trv";
    std::ofstream(where.toolPath) << "#!/bin/sh\n";
    ::chmod(where.toolPath.c_str(), 0755);
    where.linkPath = root + "/bin/trv";
    where.executablePath = "/opt/tarvel/TarvelCompare";
  }

  // The page in a settings window of its own, shown.
  CommandLineSettingsPage* showPage(PrivilegedRunner runner = runPrivileged) {
    auto* page = new CommandLineSettingsPage(where, std::move(runner));
    // With the other three pages null, the command-line tab is the first entry and the window's
    // constructor selects it at once.
    window =
        std::make_unique<SettingsWindow>(SettingsWindow::Pages{nullptr, nullptr, nullptr, page});
    window->show(std::nullopt);
    return page;
  }

  // Lets a running installation finish before the test looks at the disk. A failed assertion here
  // returns from this helper alone: the test is marked failed, but the caller carries on.
  void waitIdle(CommandLineSettingsPage* page) {
    QElapsedTimer clock;
    clock.start();
    while (page->installing() && clock.elapsed() < 5000)
      QApplication::processEvents(QEventLoop::AllEvents, 10);
    ASSERT_FALSE(page->installing());
  }

  QTemporaryDir dir;
  std::string root;
  ToolLocations where;
  std::unique_ptr<SettingsWindow> window;
};

// Walks one page through four states in order: nothing installed, installed, a link to another
// file, and a link whose target is gone. Each step builds on the files left by the one before, so
// the blocks cannot be reordered.
TEST_F(CommandLinePageTest, InstallsTheLinkAndShowsEachState) {
  CommandLineSettingsPage* page = showPage();
  EXPECT_EQ(page->statusText()->text(), "未安装");
  EXPECT_EQ(page->statusDetail()->text(),
            QString::fromStdString("将安装为“" + where.linkPath + "”，指向这个 App 里的 trv。"));
  EXPECT_EQ(page->installButton()->text(), "安装…");
  EXPECT_TRUE(page->revealButton()->isHidden());
  // While the link is missing the snippet names the tool by its full quoted path; once installed,
  // further down, it changes to the bare trv.
  EXPECT_NE(page->difftool()->text().indexOf(QString::fromStdString("'\"" + where.toolPath + "\"")),
            -1);

  page->installButton()->click();
  // The click only starts the installation, so the link is read after the page reports that it is
  // idle.
  waitIdle(page);
  EXPECT_EQ(fs::read_symlink(where.linkPath).string(), where.toolPath);
  EXPECT_EQ(page->statusText()->text(), "已安装");
  EXPECT_EQ(page->statusDetail()->text(),
            QString::fromStdString(where.linkPath + " → " + where.toolPath));
  EXPECT_EQ(page->installButton()->text(), "重新安装");
  EXPECT_FALSE(page->revealButton()->isHidden());
  EXPECT_TRUE(page->difftool()->text().contains("difftool.tarvel.cmd 'trv -- \"$LOCAL\""));

  // A link to something else asks; declining leaves it alone.
  const std::string other = root + "/other";
  std::ofstream(other) << "x";
  // Removing a symbolic link removes the link itself, not its target, so the tool file is still
  // there for the later replacement.
  fs::remove(where.linkPath);
  fs::create_symlink(other, where.linkPath);
  // The link was changed behind the page's back, so the page has to be told to read the disk
  // again.
  page->refresh();
  EXPECT_EQ(page->statusText()->text(), "指向其他位置");
  EXPECT_EQ(page->installButton()->text(), "替换…");
  page->install();
  // install() returns while its question is still open; the answer is given by clicking a button
  // in the sheet found here.
  QMessageBox* ask = waitForSheet<QMessageBox>(window.get());
  ASSERT_NE(ask, nullptr);
  EXPECT_EQ(ask->informativeText(),
            QString::fromStdString("“" + where.linkPath + "”目前指向“" + other +
                                   "”。替换后它将指向这个 App 里的 trv。"));
  ASSERT_TRUE(clickButton(ask, "取消"));
  waitIdle(page);
  // Reads where the link points instead of following it, which proves that declining left the old
  // target in place.
  EXPECT_EQ(fs::read_symlink(where.linkPath).string(), other);

  // A broken link: its own title, no reveal; replacing it installs.
  fs::remove(other);
  // With its target deleted the link still exists but leads nowhere, which the page must tell
  // apart from no link at all.
  page->refresh();
  EXPECT_EQ(page->statusText()->text(), "指向的文件已不存在");
  EXPECT_TRUE(page->revealButton()->isHidden());
  page->install();
  ask = waitForSheet<QMessageBox>(window.get());
  ASSERT_NE(ask, nullptr);
  EXPECT_TRUE(ask->informativeText().contains("那里已经没有文件了"));
  ASSERT_TRUE(clickButton(ask, "替换"));
  waitIdle(page);
  EXPECT_EQ(fs::read_symlink(where.linkPath).string(), where.toolPath);
}

TEST_F(CommandLinePageTest, ATemporaryLocationIsRefusedInThisSystemsWords) {
  where.executablePath = "/tmp/unpacked/TarvelCompare";
  CommandLineSettingsPage* page = showPage();
  // Goes in through the window, as the menu command does, so the tab selection and the sheet check
  // are covered too.
  window->installCommandLineTool();
  QMessageBox* refusal = waitForSheet<QMessageBox>(window.get());
  ASSERT_NE(refusal, nullptr);
  EXPECT_EQ(refusal->informativeText(),
            "请先把 Tarvel Compare 安装到固定的位置（例如 /usr/local 或 ~/.local）并从那里打开，"
            "再安装命令行工具：现在的位置是临时的，链接过后会失效。");
  ASSERT_TRUE(clickButton(refusal, refusal->buttons().front()->text()));
  waitIdle(page);
  // symlink_status examines the link itself. Plain exists() follows links and would also say false
  // for a link with a missing target, hiding one made by mistake.
  EXPECT_FALSE(fs::exists(fs::symlink_status(where.linkPath)));
}

TEST_F(CommandLinePageTest, ARegularFileInTheWayIsNeverReplaced) {
  // The link's folder has to be made by hand here, because the fixture leaves it out and the
  // stream cannot create it.
  fs::create_directories(root + "/bin");
  std::ofstream(where.linkPath, std::ios::binary) << "my own script\n";
  CommandLineSettingsPage* page = showPage();
  EXPECT_EQ(page->statusText()->text(), "已有同名文件");
  EXPECT_EQ(page->installButton()->text(), "安装…");
  // The button is off, so clicking it could not reach the refusal; the test goes through
  // installCommandLineTool() instead.
  EXPECT_FALSE(page->installButton()->isEnabled());
  EXPECT_FALSE(page->revealButton()->isHidden());

  // The menu command still reaches the installation, which refuses.
  window->installCommandLineTool();
  QMessageBox* refusal = waitForSheet<QMessageBox>(window.get());
  ASSERT_NE(refusal, nullptr);
  EXPECT_EQ(refusal->text(), "无法安装命令行工具");
  EXPECT_TRUE(refusal->informativeText().contains("已存在，而且不是符号链接"));
  // A second request while the first runs only beeps.
  {
    BeepCounter beeps;
    window->installCommandLineTool();
    // The refusal is still open as a sheet, so the window beeps and returns before it reaches the
    // page's install().
    EXPECT_EQ(beeps.beeps, 1);
  }
  ASSERT_TRUE(clickButton(refusal, "好"));
  waitIdle(page);
  std::ifstream in(where.linkPath, std::ios::binary);
  // Read in binary, as it was written, and compared whole, so a changed or added byte would show.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "my own script\n");
  EXPECT_FALSE(fs::is_symlink(where.linkPath));
}

// A screen reader reads what the button shows, while it says "已复制" and
// after it says "复制" again.
TEST_F(CommandLinePageTest, CopyPutsTheSnippetWithALineFeedAndSaysCopied) {
  CommandLineSettingsPage* page = showPage();
  QPushButton* copy = page->copyMergetoolButton();
  // Asks for the name through the accessibility interface, the way a screen reader does. An empty
  // string means the widget has no such interface, and the comparisons below then fail.
  const auto spoken = [](QWidget* widget) {
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(widget);
    return iface ? iface->text(QAccessible::Name) : QString();
  };
  copy->click();
  // The clipboard text ends in one line feed that the displayed snippet lacks, so the last pasted
  // command is terminated as well.
  EXPECT_EQ(QApplication::clipboard()->text(), page->mergetool()->text() + "\n");
  EXPECT_FALSE(page->mergetool()->text().endsWith("\n"));
  EXPECT_EQ(copy->text(), "已复制");
  EXPECT_EQ(spoken(copy), "已复制");
  EXPECT_EQ(spoken(page->copyDifftoolButton()), "复制") << "the other button said nothing";
  // The label goes back by itself after a while; the macro keeps processing events and checks
  // again for up to three seconds.
  QTRY_COMPARE_WITH_TIMEOUT(copy->text(), QString("复制"), 3000);
  EXPECT_EQ(spoken(copy), "复制");
}

// What the page draws and a screen reader reads is the command itself:
// plain quotes, nothing inserted, one paragraph per command.
TEST_F(CommandLinePageTest, SnippetsAreDrawnAsTheCommandsToPaste) {
  CommandLineSettingsPage* page = showPage();
  for (CodeBlock* block : {page->difftool(), page->mergetool()}) {
    const QString expected = block->text();
    ASSERT_TRUE(expected.contains(u'"'));
    QTextEdit* field = block->field();
    EXPECT_TRUE(field->isReadOnly());
    EXPECT_EQ(field->document()->toPlainText(), expected);
    // Commands are separated by line feeds with none at the end, so a snippet of four commands has
    // three of them and must give four paragraphs.
    EXPECT_EQ(field->document()->blockCount(), expected.count(u'\n') + 1);
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(field);
    ASSERT_NE(iface, nullptr);
    ASSERT_NE(iface->textInterface(), nullptr);
    // Reads the full range of the accessible text, so characters that are invisible on screen are
    // compared too.
    const QString read = iface->textInterface()->text(0, iface->textInterface()->characterCount());
    EXPECT_FALSE(read.contains(QStringLiteral("&quot;")));
    // U+200B is the zero-width space, a break hint that would be invisible in the field and would
    // spoil a pasted command.
    EXPECT_FALSE(read.contains(QChar(0x200B)));
    // Qt may hand out paragraph ends as U+2029 instead of a line feed; they are turned into line
    // feeds first so that both sides split alike.
    EXPECT_EQ(read.split(QChar::ParagraphSeparator).join(u'\n').split(u'\n'), expected.split(u'\n'));
    // Every wrapped line lies inside the view: nothing is cut off below.
    EXPECT_GE(field->height(), static_cast<int>(field->document()->size().height()));
  }
}

TEST_F(CommandLinePageTest, ThePrivilegedRouteEndsQuietlyWhenDismissedAndShowsPkexecsMessage) {
  QWidget host;
  host.show();
  // Reporting the folder as not writable is what sends install() down the privileged route instead
  // of making the link directly.
  const auto notWritable = [](const std::string&) { return false; };
  // Each case pairs the runner's result with the sheet it must lead to. 126 ends with no sheet; 1
  // shows the error output word for word; 3 shows the text about a regular file in the way; a
  // negative status is an errno value, so -ENOENT yields the system's "No such file or directory"
  // for pkexec itself.
  struct Case {
    int status;
    QString errorOutput;
    std::optional<QString> sheetText;  // none: no sheet
  } cases[] = {
      {126, "", std::nullopt},
      {1, "Error executing command as another user: Not authorized",
       QString("Error executing command as another user: Not authorized")},
      {3, "",
       QString::fromStdString("“" + where.linkPath +
                              "”已存在，而且不是符号链接。为免覆盖你的文件，Tarvel Compare "
                              "不会替换它；请先把它移走或改名，再重新安装。")},
      {-ENOENT, "",
       QString::fromStdString("处理“/usr/bin/pkexec”时出错：No such file or directory")},
  };
  for (const Case& c : cases) {
    std::vector<std::string> ran;
    // Takes the place of pkexec: it notes the arguments and returns the prepared status, so no
    // password is asked for and nothing runs with raised rights.
    PrivilegedRunner runner = [&ran,
                               c](std::vector<std::string> argv) -> QCoro::Task<PrivilegedRun> {
      ran = argv;
      co_return PrivilegedRun{c.status, c.errorOutput};
    };
    std::optional<bool> result;
    // Turns the awaited bool into an optional, so "not finished yet" differs from "finished with
    // false". The coroutine reaches its captures through this lambda object, which is therefore a
    // named variable that lives until the iteration ends.
    auto run = [&]() -> QCoro::Task<> {
      auto task = CommandLineToolSetup::install(&host, where, runner, notWritable);
      result = co_await task;
    };
    auto running = run();
    if (c.sheetText) {
      QMessageBox* box = waitForSheet<QMessageBox>(&host);
      ASSERT_NE(box, nullptr) << c.status;
      EXPECT_EQ(box->informativeText(), *c.sheetText);
      clickButton(box, "好");
    }
    // The sheet's click only lets the coroutine resume, so the result arrives through the event
    // loop.
    QTRY_VERIFY_WITH_TIMEOUT(result.has_value(), 3000);
    EXPECT_FALSE(*result) << c.status;
    EXPECT_FALSE(platform::hasSheet(&host));
    // pkexec runs the fixed script with the paths as its arguments.
    ASSERT_GE(ran.size(), 3u);
    // The program comes first and the link path last; what lies between is left unchecked apart
    // from the minimum length.
    EXPECT_EQ(ran[0], "/usr/bin/pkexec");
    EXPECT_EQ(ran.back(), where.linkPath);
    // The fake runner creates nothing, so a link found here would mean install() had made one
    // outside the privileged route.
    EXPECT_FALSE(fs::exists(fs::symlink_status(where.linkPath)));
  }
}

}  // namespace
}  // namespace tarvel::settings
