/*
 * Checks what the Help menu does: the web pages it opens, the support mail it composes, the crash
 * reports it finds and the window of open-source notices. Text and file name rules are tested as
 * plain functions with tables; actions that would reach a browser or file manager run in a fixture
 * that swaps in a recording desktop. Crash report tests give HelpActions temporary folders to
 * search. Desktop, default locale, application version and settings store are shared by the whole
 * process, so a test that changes one puts it back or installs a fresh one.
 */
#include "app/shell/help_actions.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QGuiApplication>
#include <QScreen>
#include <QTest>
#include <QDir>
#include <QFile>
#include <QFontInfo>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QUrlQuery>
#include <functional>
#include <memory>
#include <vector>

#include "app/platform/desktop.h"
#include "app/platform/settings.h"
#include "app/shell/acknowledgements_window.h"
#include "app/shell/command_router.h"
#include "app/shell/main_menu.h"
#include "app/views/find_bar.h"

namespace tarvel::shell {
namespace {

// Records what would have gone to the browser, mail program or file manager.
class RecordingDesktop : public platform::Desktop {
 public:
  void openUrl(const QUrl& url) override { opened.push_back(url); }
  void reveal(const QStringList& paths) override { revealed.push_back(paths); }
  // In call order, so a test can tell which action opened which page.
  std::vector<QUrl> opened;
  // One entry for each call, itself a list, so one call with two paths differs from two calls.
  std::vector<QStringList> revealed;
};

// Replaces the desktop for the length of one test, so that no browser or file manager starts.
class HelpActionsTest : public testing::Test {
 protected:
  void SetUp() override {
    auto fake = std::make_unique<RecordingDesktop>();
    // Taken before the move, which leaves fake null. The installed desktop is owned elsewhere;
    // this pointer only looks at what it recorded.
    desktop_ = fake.get();
    platform::Desktop::install(std::move(fake));
  }
  void TearDown() override {
    // Ends the use of the recorder, so desktop_ must not be read after this.
    platform::Desktop::install(nullptr);
    // One test changes the default locale, and it would otherwise stay changed for the tests that
    // follow.
    QLocale::setDefault(QLocale::system());
  }
  RecordingDesktop* desktop_ = nullptr;
};

// The language has to be zh alone or zh with a subtag for the page to move under /zh/: zh-TW does,
// while zu-ZA, an empty language and upper-case ZH-CN do not. The part after the # stays behind
// the path, as in zh/compare#faq.
TEST(WebsiteUrl, ChineseFirstLanguageAddsTheChinesePart) {
  struct Case {
    const char* path;
    const char* language;
    const char* expected;
  } cases[] = {
      {"compare#faq", "en-US", "https://tarvel.example/compare#faq"},
      {"compare#faq", "zh-Hans-CN", "https://tarvel.example/zh/compare#faq"},
      {"compare-license", "zh", "https://tarvel.example/zh/compare-license"},
      {"compare-license", "zh-TW", "https://tarvel.example/zh/compare-license"},
      {"compare-license", "", "https://tarvel.example/compare-license"},
      {"compare-license", "zu-ZA", "https://tarvel.example/compare-license"},
      {"compare-license", "ZH-CN", "https://tarvel.example/compare-license"},  // case counts
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.path << " " << c.language);
    const QUrl url = websiteUrl(QString::fromLatin1(c.path), QString::fromLatin1(c.language));
    EXPECT_TRUE(url.isValid());
    EXPECT_EQ(url.toString().toStdString(), c.expected);
  }
  // If the # were percent-encoded as part of the path, the fragment would be empty and the page
  // would open at its top.
  EXPECT_EQ(websiteUrl("compare#faq", "en").fragment(), QStringLiteral("faq"));
  EXPECT_EQ(websiteUrl("compare#faq", "en").scheme(), QStringLiteral("https"));
}

TEST_F(HelpActionsTest, PagesOpenInTheInterfaceLanguage) {
  // The windows are Chinese under any system locale; so are the pages.
  HelpActions help;
  // An English, a neutral and a Chinese system must all give the same two addresses.
  for (const QLocale& system : {QLocale(QLocale::English, QLocale::UnitedStates), QLocale::c(),
                                QLocale(QLocale::Chinese, QLocale::China)}) {
    SCOPED_TRACE(system.name().toStdString());
    QLocale::setDefault(system);
    // Emptied for each locale, so that indexes 0 and 1 below are this round's pages.
    desktop_->opened.clear();
    help.showHelpFAQ();
    help.showLicenseAgreement();
    // Stops the test before the indexing below if a page was not opened.
    ASSERT_EQ(desktop_->opened.size(), 2u);
    EXPECT_EQ(desktop_->opened[0], QUrl("https://tarvel.example/zh/compare#faq"));
    EXPECT_EQ(desktop_->opened[1], QUrl("https://tarvel.example/zh/compare-license"));
    EXPECT_EQ(SupportInfo::current().language, QStringLiteral("zh-Hans"));
  }
}

TEST(SupportMail, BodyBytesAndAddress) {
  // The values appear in the body in this order: version, the number in parentheses, system name,
  // system version, language.
  const SupportInfo info{"1.2.3", "45", "debian", "12", "zh-Hans-CN"};
  // The body opens with two line breaks, ahead of the details. Breaks are CR LF, as mail addresses
  // with a body require.
  EXPECT_EQ(supportMailBody(info).toUtf8(),
            QByteArray("\r\n\r\nTarvel Compare 1.2.3 (45)\r\ndebian 12\r\nLanguage zh-Hans-CN"));
  const QUrl url = supportMailUrl(info);
  ASSERT_TRUE(url.isValid());
  // Compared in encoded form, because a decoded one would hide the difference between the ways to
  // write a space. It has to be %20: in a mailto address a plus sign is a literal plus. Breaks
  // become %0D%0A and parentheses %28 and %29.
  EXPECT_EQ(url.toEncoded(),
            QByteArray("mailto:support@tarvel.example"
                       "?subject=Tarvel%20Compare%201.2.3"
                       "&body=%0D%0A%0D%0ATarvel%20Compare%201.2.3%20%2845%29%0D%0Adebian%2012"
                       "%0D%0ALanguage%20zh-Hans-CN"));
}

// Each value holds a character with a meaning in an address. Left unescaped, the & in 1&x=2 would
// start a further item named x, and the # in b#1 would end the query and cut off the rest of the
// body.
TEST(SupportMail, ValuesWithQuerySeparatorsStayWhole) {
  const SupportInfo info{"1&x=2", "b#1", "name+os", "1 2", "?"};
  const QUrlQuery query(supportMailUrl(info));
  // Exactly two items, subject and body, show that no value was split.
  ASSERT_EQ(query.queryItems().size(), 2);
  EXPECT_EQ(query.queryItems()[0].first, QStringLiteral("subject"));
  // Fully decoded, since the default form may leave some characters percent-encoded.
  EXPECT_EQ(query.queryItemValue("subject", QUrl::FullyDecoded),
            QStringLiteral("Tarvel Compare 1&x=2"));
  EXPECT_EQ(query.queryItemValue("body", QUrl::FullyDecoded),
            QStringLiteral("\r\n\r\nTarvel Compare 1&x=2 (b#1)\r\nname+os 1 2\r\nLanguage ?"));
}

TEST(SupportMail, MissingVersionIsAQuestionMark) {
  // The version belongs to the whole process, so it is kept here and put back below.
  const QString saved = QCoreApplication::applicationVersion();
  QCoreApplication::setApplicationVersion(QString());
  // Taken while the version is empty; info holds its own values, so the version can be restored
  // before anything is checked.
  const SupportInfo info = SupportInfo::current();
  QCoreApplication::setApplicationVersion(saved);
  EXPECT_EQ(info.shortVersion, QStringLiteral("?"));
  EXPECT_EQ(QUrlQuery(supportMailUrl(info)).queryItemValue("subject", QUrl::FullyDecoded),
            QStringLiteral("Tarvel Compare ?"));
  // The system line always names something.
  EXPECT_FALSE(info.systemName.isEmpty());
  // These depend on the machine that runs the test, so only their presence is checked.
  EXPECT_FALSE(info.systemVersion.isEmpty());
  EXPECT_FALSE(info.language.isEmpty());
}

// For names ending in .crash the rows look at the piece after the last underscore, up to the first
// dot that belongs to the ending, and it has to begin with one of our program names. So
// _usr_bin_trvx counts, but _usr_bin_gtrv does not, and neither does _trv_bin_other, where trv is
// only a folder.
TEST(CrashReports, ReportNames) {
  // For names starting with core. the program is the second piece, and something has to follow it:
  // core.TarvelCompare alone is refused. TarvelFinderSync has 16 characters and arrives as
  // TarvelFinderSyn; tarvel-compare-menu arrives as tarvel-compare-, which is 15. The shorter
  // tarvel-comp cannot be such a cut, so it is refused.
  struct Case {
    const char* name;
    bool report;
  } cases[] = {
      {"_usr_bin_TarvelCompare.1000.crash", true},
      {"_opt_tarvel_bin_trv.1000.crash", true},
      {"_usr_lib_tarvel_TarvelFinderSync.1000.crash", true},
      {"_home_u_trv-1.0_bin_trv.1000.crash", true},  // dots in the path
      {"TarvelCompare.crash", true},                 // no mangled path, no uid
      {"_usr_bin_trvx.1000.crash", true},            // the name only has to begin so
      {"_usr_bin_TarvelCompare.1000.upload", false},
      {"_usr_bin_TarvelCompare.1000.uploaded", false},
      {"_usr_bin_TarvelCompare.1000.CRASH", false},
      {"_usr_bin_TarvelCompare.log", false},
      {"_usr_bin_tarvelcompare.1000.crash", false},  // letter case counts
      {"_usr_bin_nautilus.1000.crash", false},
      {"_trv_bin_other.1000.crash", false},  // a folder named trv is not the program
      {"_usr_bin_gtrv.1000.crash", false},
      {".crash", false},
      {"_usr_bin_tarvel-compare-menu.1000.crash", true},
      // systemd-coredump's files, compressed or not.
      {"core.TarvelCompare.1000.0123456789abcdef0123456789abcdef.4242.1700000000000000.zst", true},
      {"core.trv.1000.0123456789abcdef0123456789abcdef.77.1700000000000000", true},
      {"core.trv.1000.0123456789abcdef0123456789abcdef.77.1700000000000000.xz", true},
      // The kernel cuts a program's name to 15 characters.
      {"core.TarvelFinderSyn.1000.0123.1.2.zst", true},
      {"core.tarvel-compare-.1000.0123.1.2.lz4", true},
      {"core.tarvel-comp.1000.0123.1.2.lz4", false},  // 15 characters only when cut
      {"core.gedit.1000.0123.1.2.zst", false},
      {"core.tarvelcompare.1000.0123.1.2.zst", false},
      {"core..1000", false},
      {"core.TarvelCompare", false},
      {"TarvelCompare.core", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(isCrashReportName(QString::fromLatin1(c.name)), c.report) << c.name;
  }
}

// The choice is made in two steps: files that are not reports of our programs drop out whatever
// their date, then the latest of the rest wins. Only a strictly later date replaces the one held,
// so with equal dates the order of listing decides.
TEST(CrashReports, NewestReportOfOurPrograms) {
  // Fixed times a minute apart, so the outcome does not depend on when the test runs.
  const QDateTime t0 = QDateTime::fromSecsSinceEpoch(1'700'000'000);
  const QDateTime t1 = t0.addSecs(60);
  const QDateTime t2 = t0.addSecs(120);
  const QString app = "/var/crash/_usr_bin_TarvelCompare.1000.crash";
  const QString tool = "/var/crash/_usr_bin_trv.1000.crash";
  const QString other = "/var/crash/_usr_bin_gedit.1000.crash";
  const QString log = "/var/crash/_usr_bin_TarvelCompare.1000.log";
  struct Case {
    const char* label;
    // In the order listed, which matters for the rows with equal or absent dates.
    std::vector<ListedFile> items;
    // No value means that no report was found, which is different from an empty path.
    std::optional<QString> expected;
  } cases[] = {
      {"nothing listed", {}, std::nullopt},
      {"other programs only", {{other, t2}}, std::nullopt},
      {"later one wins", {{app, t0}, {tool, t1}}, tool},
      {"earlier listed but newer wins", {{tool, t2}, {app, t1}}, tool},
      {"a newer log file of ours is never chosen", {{app, t0}, {log, t2}}, app},
      {"a newer report of another program is never chosen", {{app, t0}, {other, t2}}, app},
      {"equal dates keep the earlier", {{tool, t1}, {app, t1}}, tool},
      {"undated counts as the distant past", {{app, std::nullopt}, {tool, t0}}, tool},
      {"undated never replaces a dated one", {{tool, t0}, {app, std::nullopt}}, tool},
      {"all undated: the first", {{app, std::nullopt}, {tool, std::nullopt}}, app},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(newestCrashReport(c.items), c.expected);
  }
}

// Creates the file or replaces its content and gives it the wanted modification time. It returns
// false at the first step that fails, so callers can assert on it.
bool writeFile(const QString& path, const QByteArray& bytes, const QDateTime& modified) {
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) return false;
  // Written out first: the write at close would set the time to now.
  if (!file.flush()) return false;
  // Set while the file is still open, as setFileTime requires. Nothing is left to write after the
  // flush, so closing keeps this time.
  return file.setFileTime(modified, QFileDevice::FileModificationTime);
}

// The report dated 30 seconds after t0 has to win, although an .upload file and another program's
// report are 60 seconds newer.
TEST_F(HelpActionsTest, RevealsTheNewestReportInTheFolder) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QDateTime t0 = QDateTime::fromSecsSinceEpoch(1'700'000'000);
  ASSERT_TRUE(writeFile(dir.filePath("_usr_bin_TarvelCompare.1000.crash"), "a", t0));
  ASSERT_TRUE(writeFile(dir.filePath("_usr_bin_trv.1000.crash"), "b", t0.addSecs(30)));
  ASSERT_TRUE(writeFile(dir.filePath("_usr_bin_trv.1000.upload"), "c", t0.addSecs(90)));
  ASSERT_TRUE(writeFile(dir.filePath("_usr_bin_vim.1000.crash"), "d", t0.addSecs(90)));
  // Made just now, so it is newer than all the dated files; a choice by date alone would take this
  // folder.
  ASSERT_TRUE(QDir(dir.path()).mkdir("_usr_bin_trv.1000.crash.d"));

  HelpActions help(QStringList{dir.path()});
  // Null means there was nothing to tell the user: the report was revealed and no alert was made.
  EXPECT_EQ(help.showCrashReports(), nullptr);
  ASSERT_EQ(desktop_->revealed.size(), 1u);
  EXPECT_EQ(desktop_->revealed[0], QStringList{dir.filePath("_usr_bin_trv.1000.crash")});
}

TEST_F(HelpActionsTest, BothCrashHandlersFoldersAreSearched) {
  // systemd-coredump's folder and apport's, as Debian may have both.
  QTemporaryDir coredumps;
  QTemporaryDir apport;
  ASSERT_TRUE(coredumps.isValid() && apport.isValid());
  const QDateTime t0 = QDateTime::fromSecsSinceEpoch(1'700'000'000);
  // The digits at the end of the name agree with the file time set below, 60 seconds after t0.
  const QString core = coredumps.filePath("core.TarvelCompare.1000.0123abcd.4242.1700000060000000.zst");
  ASSERT_TRUE(writeFile(core, "a", t0.addSecs(60)));
  // The newest file of the two folders at this point, but of another program, so it must not be
  // chosen.
  ASSERT_TRUE(writeFile(coredumps.filePath("core.gedit.1000.0123abcd.1.1700000090000000.zst"), "b",
                        t0.addSecs(90)));
  // The oldest of the three. The other folder's report, a minute newer, is expected first.
  ASSERT_TRUE(writeFile(apport.filePath("_usr_bin_trv.1000.crash"), "c", t0));

  HelpActions help(QStringList{coredumps.path(), apport.path()});
  // Candidates from both folders are compared by date, not folder by folder.
  EXPECT_EQ(help.showCrashReports(), nullptr);
  ASSERT_EQ(desktop_->revealed.size(), 1u);
  EXPECT_EQ(desktop_->revealed[0], QStringList{core});

  // The newer report wins wherever it is.
  ASSERT_TRUE(writeFile(apport.filePath("_usr_bin_trv.1000.crash"), "c", t0.addSecs(120)));
  // The same object is asked again and has to see the new date, so the folders must be read anew
  // for each call.
  EXPECT_EQ(help.showCrashReports(), nullptr);
  // The recorder keeps the earlier call, so the second answer is at index 1.
  ASSERT_EQ(desktop_->revealed.size(), 2u);
  EXPECT_EQ(desktop_->revealed[1], QStringList{apport.filePath("_usr_bin_trv.1000.crash")});
}

TEST_F(HelpActionsTest, NoReportShowsWhereReportsAreKept) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  ASSERT_TRUE(
      writeFile(dir.filePath("_usr_bin_gedit.1000.crash"), "x", QDateTime::currentDateTime()));
  // Two ways to find nothing: a folder that holds only another program's report, and one that does
  // not exist. With a single folder given, the alert names it even if it is missing.
  for (const QString& folder : {dir.path(), dir.filePath("missing")}) {
    HelpActions help(QStringList{folder});
    // The call returns while the alert is still on screen, so the test can look at it without
    // anyone answering.
    QMessageBox* alert = help.showCrashReports();
    ASSERT_NE(alert, nullptr);
    EXPECT_TRUE(alert->isVisible());
    EXPECT_EQ(alert->windowModality(), Qt::ApplicationModal);
    EXPECT_EQ(alert->icon(), QMessageBox::Warning);
    EXPECT_EQ(alert->text(), QStringLiteral("没有找到 Tarvel Compare 的崩溃报告。"));
    EXPECT_EQ(alert->informativeText(), QStringLiteral("崩溃报告保存在 %1。").arg(folder));
    EXPECT_EQ(alert->buttons().size(), 1);
    // Removed before the next round, as an application-modal box left open would block input to
    // the other windows.
    delete alert;
  }
  // Covers both rounds: the alert replaces the file manager and does not come in addition to it.
  EXPECT_TRUE(desktop_->revealed.empty());

  // The folder named is the first of the searched ones that exists.
  {
    // The missing folder comes first here, and the alert still has to name the second.
    HelpActions help(QStringList{dir.filePath("missing"), dir.path()});
    std::unique_ptr<QMessageBox> alert(help.showCrashReports());
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->informativeText(), QStringLiteral("崩溃报告保存在 %1。").arg(dir.path()));
  }

  // systemd-coredump's folder comes with the command that lists its reports.
  std::unique_ptr<QMessageBox> standard(noCrashReportAlert(QString::fromLatin1(kCoredumpFolder)));
  // Built directly from the folder's name, so the result does not depend on what this machine
  // keeps there. This folder's sentence goes on with the terminal command.
  EXPECT_EQ(standard->informativeText(),
            QStringLiteral("崩溃报告保存在 /var/lib/systemd/coredump，"
                           "也可以在终端里用“coredumpctl list TarvelCompare”查看。"));
  EXPECT_FALSE(standard->informativeText().contains(QStringLiteral("控制台")));
}

// Counts hidden windows too, since topLevelWidgets() lists them all. A second notices window would
// be found even after it was closed.
int noticeWindows() {
  int count = 0;
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (dynamic_cast<AcknowledgementsWindow*>(w) != nullptr) ++count;
  }
  return count;
}

TEST_F(HelpActionsTest, NoticesWindowIsMadeOnceAndShownAgain) {
  HelpActions help;
  // The window is made at the first request, not with the HelpActions object.
  EXPECT_EQ(help.acknowledgementsWindow(), nullptr);
  help.showAcknowledgements();
  AcknowledgementsWindow* window = help.acknowledgementsWindow();
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(window->windowTitle(), QStringLiteral("开源软件许可"));
  EXPECT_EQ(window->size(), QSize(780, 620));
  EXPECT_EQ(window->minimumSize(), QSize(420, 300));

  // Closing must only hide the window. If it were deleted on close, the pointer used on the next
  // lines would dangle.
  window->close();
  EXPECT_FALSE(window->isVisible());
  help.showAcknowledgements();
  // The same object again, and the count below shows that no other was made beside it.
  EXPECT_EQ(help.acknowledgementsWindow(), window);
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(noticeWindows(), 1);

  const QPlainTextEdit* text = window->textView();
  EXPECT_TRUE(text->isReadOnly());
  EXPECT_TRUE(text->textInteractionFlags() & Qt::TextSelectableByMouse);
  // Read-only text is not selectable by keyboard unless this flag is set, and copying without a
  // mouse needs it.
  EXPECT_TRUE(text->textInteractionFlags() & Qt::TextSelectableByKeyboard);
  // pixelSize() is -1 for a font sized in points, so this also checks that the size was given in
  // pixels.
  EXPECT_EQ(text->font().pixelSize(), 11);
  // QFontInfo describes the font really in use; the QFont alone would only repeat what was asked
  // for.
  EXPECT_TRUE(QFontInfo(text->font()).fixedPitch());
  EXPECT_EQ(text->lineWrapMode(), QPlainTextEdit::WidgetWidth);
  // The compiled-in notices name the libraries the build uses.
  const QString notices = text->toPlainText();
  // A library added to the build needs its notice in the text and its name in this list.
  for (const char* library : {"Qt 6", "QCoro", "ICU", "RE2", "oneTBB", "nlohmann-json", "{fmt}",
                              "uchardet", "xxHash", "libpng", "zlib", "libjpeg-turbo", "giflib",
                              "libwebp", "libtiff", "tree-sitter 0.25.1", "tree-sitter-yaml"}) {
    EXPECT_TRUE(notices.contains(QLatin1String(library))) << library;
  }
  EXPECT_TRUE(notices.startsWith(QStringLiteral("Tarvel Compare 使用了以下开源软件。")));
}

// A screen reader meets the notices as a window, and the window comes back
// where the user left it.
TEST_F(HelpActionsTest, TheNoticesWindowIsAWindowThatRemembersItsFrame) {
  // An empty store in memory, so the frame checked below can only come from the window of this
  // test.
  platform::installSettingsStore(std::make_unique<models::MemorySettingsStore>());
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  // Placed relative to the usable screen area, above the minimum of 420 by 300 and different from
  // the initial 780 by 620, so a window that remembered nothing would not match.
  const QRect chosen(screen.x() + 20, screen.y() + 30, 600, 400);
  {
    // Lives in a scope of its own: it is closed and destroyed before the second window is made,
    // and only the settings store carries the frame across.
    AcknowledgementsWindow window;
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(&window);
    ASSERT_NE(iface, nullptr);
    EXPECT_EQ(iface->role(), QAccessible::Window);
    window.show();
    // Waits until the window is on screen, so that its first placement does not override the
    // geometry set next.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    window.setGeometry(chosen);
    // The window system may apply a new geometry later, and closing before that could store the
    // old frame.
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.geometry() == chosen; }));
    window.close();
  }
  AcknowledgementsWindow again;
  // Read without showing the window, so the frame has to be restored on construction.
  EXPECT_EQ(again.geometry(), chosen);
  // A fresh store again, so the frame chosen here does not reach later tests.
  platform::installSettingsStore(std::make_unique<models::MemorySettingsStore>());
}

TEST(AcknowledgementsWindow, MissingOrBrokenTextShowsTheMessage) {
  const QString missing = QStringLiteral("找不到开源软件许可的文本。");
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QDateTime now = QDateTime::currentDateTime();
  // In UTF-8 the byte E9 starts a three-byte character, but a space follows, so the file is not
  // valid UTF-8 and the message has to take the place of garbled text.
  ASSERT_TRUE(writeFile(dir.filePath("latin1.txt"), "caf\xE9 cr\xE8me", now));
  ASSERT_TRUE(writeFile(dir.filePath("good.txt"), "许可\nMIT\n", now));
  ASSERT_TRUE(writeFile(dir.filePath("empty.txt"), "", now));
  EXPECT_EQ(AcknowledgementsWindow::readNotices(dir.filePath("absent.txt")), missing);
  EXPECT_EQ(AcknowledgementsWindow::readNotices(dir.filePath("latin1.txt")), missing);
  EXPECT_EQ(AcknowledgementsWindow::readNotices(dir.path()), missing);  // a folder
  EXPECT_EQ(AcknowledgementsWindow::readNotices(dir.filePath("good.txt")),
            QStringLiteral("许可\nMIT\n"));
  // An empty file was read successfully, so it gives an empty text and not the message.
  EXPECT_EQ(AcknowledgementsWindow::readNotices(dir.filePath("empty.txt")), QString());

  // The window built on a missing file shows the same message in its text view.
  AcknowledgementsWindow window(dir.filePath("absent.txt"));
  EXPECT_EQ(window.textView()->toPlainText(), missing);
}

// The notices answer the Edit menu as any text does: copy, select all and
// the find bar with its incremental search, through the menu and its keys.
TEST(AcknowledgementsWindow, TheEditMenuCopiesSelectsAllAndFinds) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  // Ignoring case, "mit" occurs three times, at offsets 6, 27 and 39; only the last is in lower
  // case. The counters and selections below follow from these places.
  ASSERT_TRUE(writeFile(dir.filePath("notices.txt"),
                        "Alpha MIT licence\nbeta\nThe MIT License\nmit again\n",
                        QDateTime::currentDateTime()));
  // Declared before the window, so it outlives the window it fills.
  MainMenu menu({});
  AcknowledgementsWindow window(dir.filePath("notices.txt"));
  QMenuBar* bar = menu.install(&window);
  window.show();
  window.activateWindow();
  // Focus and key presses depend on the window being active, so the test cannot go on without it.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  window.textView()->setFocus();
  // An item of the Edit menu or of its submenus.
  std::function<QAction*(const QMenu*, const QString&)> inMenu = [&](const QMenu* m,
                                                                    const QString& title) {
    // Goes depth first: an item's own title is compared before its submenu is searched, and the
    // first match wins.
    for (QAction* action : m->actions()) {
      if (action->text() == title) return action;
      if (action->menu())
        if (QAction* found = inMenu(action->menu(), title)) return found;
    }
    // The cast gives this return the same type as the others; a bare nullptr would make the
    // lambda's deduced return types disagree and fail to compile.
    return static_cast<QAction*>(nullptr);
  };
  // Searches only below the menu titled 编辑, and returns null if there is no such item.
  auto item = [&](const QString& title) -> QAction* {
    for (QAction* top : bar->actions())
      if (top->text() == u"编辑") return inMenu(top->menu(), title);
    return nullptr;
  };
  // Asks the router directly, so the answer does not depend on when the menu's items were last
  // refreshed.
  auto enabled = [&](const char* action) {
    return CommandRouter::state(&window, Command{QString::fromLatin1(action)}).enabled;
  };
  EXPECT_FALSE(enabled("copy"));  // nothing selected yet
  EXPECT_TRUE(enabled("selectAll"));
  EXPECT_TRUE(enabled("showFindBar"));
  EXPECT_TRUE(enabled("findNext"));

  // Ctrl+F opens the find bar; typing selects the first match as it goes.
  QTest::keyClick(window.textView(), Qt::Key_F, Qt::ControlModifier);
  // Asserted before use, because the lines below reach through this pointer.
  ASSERT_NE(window.findBar(), nullptr);
  ASSERT_TRUE(window.isFindBarShown());
  QLineEdit* field = window.findBar()->field();
  EXPECT_EQ(QApplication::focusWidget(), field);
  QTest::keyClicks(field, QStringLiteral("mi"));
  // The query is in lower case and the match in upper case, so the search ignores case at first.
  EXPECT_EQ(window.textView()->textCursor().selectedText(), QStringLiteral("MI"));
  // The match follows "Alpha" and a space, hence offset 6.
  EXPECT_EQ(window.textView()->textCursor().selectionStart(), 6);
  // One more letter keeps the selection on the first match instead of moving on to the next one.
  QTest::keyClick(field, Qt::Key_T);
  EXPECT_EQ(window.findBar()->counterText(), QStringLiteral("第 1 / 共 3 处"));
  // Return and Ctrl+G go on, Shift+Return goes back; past the end it wraps.
  QTest::keyClick(field, Qt::Key_Return);
  EXPECT_EQ(window.findBar()->counterText(), QStringLiteral("第 2 / 共 3 处"));
  // The key is sent to the field, so the shortcut has to work while the find bar has the focus. It
  // moves from offset 27 to 39.
  QTest::keyClick(field, Qt::Key_G, Qt::ControlModifier);
  EXPECT_EQ(window.textView()->textCursor().selectedText(), QStringLiteral("mit"));
  EXPECT_EQ(window.findBar()->counterText(), QStringLiteral("第 3 / 共 3 处"));
  // From the third match on to the first again.
  QTest::keyClick(field, Qt::Key_Return);
  EXPECT_EQ(window.findBar()->counterText(), QStringLiteral("第 1 / 共 3 处"));
  // The other way round: back from the first match to the third.
  QTest::keyClick(field, Qt::Key_Return, Qt::ShiftModifier);
  EXPECT_EQ(window.findBar()->counterText(), QStringLiteral("第 3 / 共 3 处"));
  // Case-sensitive: one match, selected at once; none for a query not in
  // the text.
  QTest::mouseClick(window.findBar()->caseToggle(), Qt::LeftButton);
  EXPECT_EQ(window.findBar()->counterText(), QStringLiteral("第 1 / 共 1 处"));
  // Clicking the toggle may have taken the focus, and the typing below is meant for the field.
  field->setFocus();
  const int matchStart = window.textView()->textCursor().selectionStart();
  // The query is now "mitx", which the text does not contain.
  QTest::keyClicks(field, QStringLiteral("x"));
  EXPECT_EQ(window.findBar()->counterText(), QStringLiteral("无结果"));
  // With no match nothing is selected: the caret stands where the match
  // began.
  EXPECT_FALSE(window.textView()->textCursor().hasSelection());
  EXPECT_EQ(window.textView()->textCursor().position(), matchStart);
  // Back to "mit": the search finds the match at the caret again and selects it.
  QTest::keyClick(field, Qt::Key_Backspace);
  EXPECT_EQ(window.textView()->textCursor().selectedText(), QStringLiteral("mit"));
  // A selection of the user's own stays when the query stops matching.
  QTextCursor own = window.textView()->textCursor();
  // The first call sets the anchor at 0 and the second moves only the caret, so the selection is
  // the five letters of Alpha. It is not a match of the query, which is what sets it apart from
  // the case before.
  own.setPosition(0);
  own.setPosition(5, QTextCursor::KeepAnchor);
  window.textView()->setTextCursor(own);
  QTest::keyClicks(field, QStringLiteral("x"));
  EXPECT_EQ(window.textView()->textCursor().selectedText(), QStringLiteral("Alpha"));
  // Makes the query "mit" again, so its one match is selected when the bar closes; the clipboard
  // check below relies on that.
  QTest::keyClick(field, Qt::Key_Backspace);

  // Escape closes the bar and gives the text the focus again, with the last
  // match still selected; the menu's copy copies it.
  QTest::keyClick(field, Qt::Key_Escape);
  EXPECT_FALSE(window.isFindBarShown());
  EXPECT_EQ(QApplication::focusWidget(), window.textView());
  EXPECT_TRUE(enabled("copy"));
  QAction* copy = item(QStringLiteral("拷贝"));
  ASSERT_NE(copy, nullptr);
  // Brings the items' enabled state up to date with the window. A disabled action would ignore
  // trigger().
  menu.refresh(&window);
  EXPECT_TRUE(copy->isEnabled());
  copy->trigger();
  EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("mit"));
  QAction* selectAll = item(QStringLiteral("全选"));
  ASSERT_NE(selectAll, nullptr);
  EXPECT_TRUE(selectAll->isEnabled());
  selectAll->trigger();
  // Only the lengths are compared, because selectedText() has U+2029 where toPlainText() has a
  // line feed.
  EXPECT_EQ(window.textView()->textCursor().selectedText().size(),
            window.textView()->toPlainText().size());
  // Asserted first, since the next line uses the item without a check.
  ASSERT_NE(item(QStringLiteral("查找…")), nullptr);
  EXPECT_TRUE(item(QStringLiteral("查找…"))->isEnabled());
}

}  // namespace
}  // namespace tarvel::shell
