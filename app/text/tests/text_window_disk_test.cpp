// The text window and its files on disk, over real files, offscreen: the
// disk check reloads clean sides silently and reports edited, deleted and
// returning files in the notice with keep and reload; reload, reopen with
// another encoding and replacing a side by a drop, each asking before
// unsaved edits go; and the automatic refresh following a file changed by
// another program.
#include <sys/stat.h>
#include <unistd.h>

#include <QFileInfo>
#include <QPushButton>
#include <filesystem>
#include <functional>

#include "app/models/settings/settings_store.h"
#include "app/shell/auto_refresh.h"
#include "app/text/tests/window_support.h"
#include "app/views/external_change_notice.h"
#include "engine-interface/api/functions.h"

namespace tarvel::text {
namespace {

using api::Side;
using testing::BeepCounter;
using testing::EditingWindowTest;
using testing::readFile;
using testing::spinFor;
using testing::spinUntil;

namespace fs = std::filesystem;

void rewrite(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

int encodingTag(const char* name) {
  const std::vector<std::string> names = api::textEncodings();
  return static_cast<int>(std::find(names.begin(), names.end(), name) - names.begin());
}

class TextWindowDiskTest : public EditingWindowTest {
 protected:
  void SetUp() override {
    auto store = std::make_unique<models::MemorySettingsStore>();
    // Checks run when the tests ask, not when a watch fires.
    store->setValue("autoRefresh", models::JSONValue::boolean(false));
    platform::installSettingsStore(std::move(store));
  }
  views::ExternalChangeNotice& notice() { return *controller().externalNotice(); }
  QString status() { return controller().statusLabel()->text(); }
  // Runs one check to its end.
  void check() {
    ASSERT_TRUE(perform("checkForExternalChanges"));
    ASSERT_TRUE(spinUntil([&] { return !controller().diskCheckBlocked(); }));
    spinFor(std::chrono::milliseconds(1));
  }
  bool loaded() {
    return spinUntil([&] { return !model_->anyLoading() && !model_->diffRunning(); });
  }
  void edit(Side side) {
    focus(side);
    pane(side)->moveCaret({0, 0}, false);
    type(side, QStringLiteral("E"));
    ASSERT_TRUE(model_->document(side).changes.isDirty());
  }
};

TEST_F(TextWindowDiskTest, ACleanSideIsReloadedSilentlyKeepingItsCaret) {
  openPair("a\nb\nc\nd\n", "a\nb\nc\nd\n");
  const std::string left = *model_->document(Side::left).url;
  pane(Side::left)->moveCaret({2, 1}, false);
  const models::Uuid before = model_->document(Side::left).identity;
  rewrite(left, "a\nB\nc\nd\ne\n");
  check();
  EXPECT_NE(model_->document(Side::left).identity, before);
  EXPECT_EQ(text(Side::left), "a\nB\nc\nd\ne");
  EXPECT_FALSE(notice().isVisible());
  EXPECT_FALSE(platform::hasSheet(window_.data()));
  EXPECT_EQ(pane(Side::left)->caret, (models::TextPosition{2, 1}));
  EXPECT_FALSE(model_->rowMap().sections().empty());
  // Nothing changed since: the next check does nothing.
  const models::Uuid after = model_->document(Side::left).identity;
  check();
  EXPECT_EQ(model_->document(Side::left).identity, after);
}

TEST_F(TextWindowDiskTest, EditsAreKeptUntilTheUserChoosesAndKeepStaysQuiet) {
  openPair("one\n", "one\n");
  const std::string left = *model_->document(Side::left).url;
  edit(Side::left);
  rewrite(left, "two\n");
  check();
  ASSERT_TRUE(notice().isVisible());
  EXPECT_EQ(notice().message(), QStringLiteral("“l.txt”已在磁盘上被其他程序修改。"));
  EXPECT_TRUE(notice().keepButton()->isVisible());
  EXPECT_EQ(text(Side::left), "Eone");

  notice().keepButton()->click();
  EXPECT_FALSE(notice().isVisible());
  check();
  EXPECT_FALSE(notice().isVisible()) << "the kept file is not reported again";
  rewrite(left, "three!\n");
  check();
  EXPECT_TRUE(notice().isVisible()) << "a later change is";

  // Reload from the notice asks; cancel keeps everything.
  notice().reloadButton()->click();
  QMessageBox* box = alert();
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->text(), QStringLiteral("“l.txt”有未保存的修改。"));
  EXPECT_EQ(box->informativeText(), QStringLiteral("继续会放弃这些修改，且无法撤销。"));
  ASSERT_TRUE(answer(QStringLiteral("取消")));
  EXPECT_TRUE(notice().isVisible());
  EXPECT_EQ(text(Side::left), "Eone");

  notice().reloadButton()->click();
  ASSERT_TRUE(answer(QStringLiteral("重新载入（放弃修改）")));
  ASSERT_TRUE(spinUntil([&] { return text(Side::left) == "three!"; }));
  ASSERT_TRUE(loaded());
  // The reload's end reaches the window on a later turn than its text.
  EXPECT_TRUE(spinUntil([&] { return !notice().isVisible(); }));
  EXPECT_FALSE(model_->document(Side::left).changes.isDirty());
  EXPECT_FALSE(state("undo").enabled) << "the discarded edits cannot come back";
}

// Kept over a file another program changed, the side no longer equals the
// file whatever undo does: undone back to its load it still counts as
// edited, a check stays quiet, and closing asks; 保存 (over the other
// program's file) writes the text the user kept.
TEST_F(TextWindowDiskTest, AKeptSideUndoneToItsLoadStaysEditedAndClosingAsks) {
  openPair("one\ntwo\nthree\n", "one\ntwo\nthree\n");
  const std::string left = *model_->document(Side::left).url;
  edit(Side::left);
  rewrite(left, "EXTERNAL\n");
  check();
  ASSERT_TRUE(notice().isVisible());
  notice().keepButton()->click();
  ASSERT_TRUE(perform("undo"));
  ASSERT_EQ(text(Side::left), "one\ntwo\nthree");
  EXPECT_TRUE(model_->document(Side::left).changes.isDirty());
  EXPECT_TRUE(window_->isWindowModified());
  EXPECT_TRUE(state("saveDocument").enabled);
  check();
  EXPECT_FALSE(notice().isVisible()) << "the kept file is not reported again";
  EXPECT_EQ(readFile(left), "EXTERNAL\n");

  window_->close();
  QMessageBox* box = alert();
  ASSERT_TRUE(box) << "closed without asking about the text kept";
  EXPECT_EQ(box->informativeText(), QStringLiteral("左侧：l.txt"));
  ASSERT_TRUE(answer(QStringLiteral("保存")));
  ASSERT_TRUE(answer(QStringLiteral("覆盖")));
  ASSERT_TRUE(spinUntil([&] { return window_.isNull(); }));
  EXPECT_EQ(readFile(left), "one\ntwo\nthree\n");
}

// Kept over a file another program deleted, the side is the only copy of
// the text: undone back to its load it still counts as edited, and closing
// asks; 保存 writes the file again.
TEST_F(TextWindowDiskTest, AKeptSideOfADeletedFileUndoneToItsLoadStaysEditedAndClosingAsks) {
  openPair("one\ntwo\nthree\n", "one\ntwo\nthree\n");
  const std::string left = *model_->document(Side::left).url;
  edit(Side::left);
  fs::remove(left);
  check();
  ASSERT_TRUE(notice().isVisible());
  ASSERT_TRUE(notice().keepButton()->isVisible());
  notice().keepButton()->click();
  ASSERT_TRUE(perform("undo"));
  ASSERT_EQ(text(Side::left), "one\ntwo\nthree");
  EXPECT_TRUE(model_->document(Side::left).changes.isDirty());
  EXPECT_TRUE(window_->isWindowModified());

  window_->close();
  QMessageBox* box = alert();
  ASSERT_TRUE(box) << "closed without asking about the only copy of the text";
  ASSERT_TRUE(answer(QStringLiteral("保存")));
  ASSERT_TRUE(spinUntil([&] { return window_.isNull(); }));
  EXPECT_EQ(readFile(left), "one\ntwo\nthree\n");
}

// Both files changed on disk under unsaved edits: saving a side over the
// other program's version ("覆盖") takes that side's notice away, and the
// next check (the window activated again) brings it not back; the other
// side's notice stays until that side is saved too.
TEST_F(TextWindowDiskTest, ASaveTakesAwayTheNoticeOfTheSideItWrote) {
  openPair("one\n", "two\n");
  const std::string left = *model_->document(Side::left).url;
  const std::string right = *model_->document(Side::right).url;
  edit(Side::left);
  edit(Side::right);
  rewrite(left, "theirs left\n");
  rewrite(right, "theirs right\n");
  check();
  ASSERT_TRUE(notice().isVisible());
  EXPECT_EQ(notice().message(), QStringLiteral("“l.txt”已在磁盘上被其他程序修改。"));

  struct Step {
    Side side;
    std::string path;
    std::string saved;
    bool noticeLeft;
  };
  const Step steps[] = {
      {Side::left, left, "Eone\n", true},
      {Side::right, right, "Etwo\n", false},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.path);
    focus(step.side);
    ASSERT_TRUE(perform("saveDocument"));
    ASSERT_TRUE(answer(QStringLiteral("覆盖")));
    ASSERT_TRUE(spinUntil([&] {
      return model_->savesInFlight() == 0 && !model_->document(step.side).changes.isDirty();
    }));
    EXPECT_EQ(readFile(step.path), step.saved);
    const auto shown = [&] {
      EXPECT_EQ(notice().isVisible(), step.noticeLeft);
      if (step.noticeLeft) {
        EXPECT_EQ(notice().message(), QStringLiteral("“r.txt”已在磁盘上被其他程序修改。"));
      }
    };
    shown();
    check();
    shown();
  }
}

TEST_F(TextWindowDiskTest, ADeletedFileIsReportedAndItsReturnReloadsTheSide) {
  openPair("x\n", "y\n");
  const std::string right = *model_->document(Side::right).url;
  const std::string kept = readFile(right);
  fs::remove(right);
  check();
  ASSERT_TRUE(notice().isVisible());
  EXPECT_EQ(notice().message(), QStringLiteral("“r.txt”已从磁盘上删除"));
  EXPECT_FALSE(notice().keepButton()->isVisible()) << "nothing to keep on a clean side";
  const models::Uuid before = model_->document(Side::right).identity;
  // Back with the same bytes: still read again, and the notice goes.
  rewrite(right, kept);
  check();
  EXPECT_NE(model_->document(Side::right).identity, before);
  EXPECT_FALSE(notice().isVisible());
}

// The effective user and group nobody while it lives, when the test runs as
// root: root reads a file whatever its mode.
class WithoutRoot {
 public:
  WithoutRoot() : root_(::geteuid() == 0) {
    if (root_ && (::setegid(kNobody) != 0 || ::seteuid(kNobody) != 0)) {
      ADD_FAILURE() << "cannot drop root";
    }
  }
  ~WithoutRoot() {
    if (root_ && (::seteuid(0) != 0 || ::setegid(0) != 0)) std::abort();
  }
  WithoutRoot(const WithoutRoot&) = delete;
  WithoutRoot& operator=(const WithoutRoot&) = delete;

 private:
  static constexpr uid_t kNobody = 65534;
  bool root_;
};

// A reload from the notice whose file can no longer be read says why in an
// alert, as the open would, reads nothing that is not a file (a FIFO with
// no writer would hold the load for good), and keeps the edits and the
// notice.
TEST_F(TextWindowDiskTest, AReloadThatCannotReadSaysWhyAndKeepsTheEditsAndTheNotice) {
  struct Case {
    const char* became;
    std::function<void(const std::string&)> make;
    bool withoutRoot;
    QString notice;
    QString why;
  };
  const QString changed = QStringLiteral("“l.txt”已在磁盘上被其他程序修改。");
  const QString notAFile = QStringLiteral("读写“l.txt”时出错：不是普通文件或文件夹");
  const Case cases[] = {
      {"a FIFO",
       [](const std::string& path) {
         fs::remove(path);
         ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
       },
       false, changed, notAFile},
      {"a folder",
       [](const std::string& path) {
         fs::remove(path);
         fs::create_directory(path);
       },
       false, changed, notAFile},
      {"unreadable",
       [](const std::string& path) {
         rewrite(path, "two\n");
         ASSERT_EQ(::chmod(path.c_str(), 0), 0);
       },
       true, changed,
       QStringLiteral("没有访问“l.txt”的权限，或者它是只读文件。\n"
                      "可以用“另存为…”保存到其他位置。")},
      {"deleted", [](const std::string& path) { fs::remove(path); }, false,
       QStringLiteral("“l.txt”已从磁盘上删除"),
       QStringLiteral("找不到“l.txt”。\n文件可能已被移动、重命名或删除。")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.became);
    openPair("one\n", "one\n");
    const std::string left = *model_->document(Side::left).url;
    // Its folder open to everyone: without root the file itself is what
    // cannot be read.
    fs::permissions(fs::path(left).parent_path(),
                    fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                        fs::perms::others_read | fs::perms::others_exec);
    edit(Side::left);
    c.make(left);
    check();
    ASSERT_TRUE(notice().isVisible());
    ASSERT_EQ(notice().message(), c.notice);
    {
      std::optional<WithoutRoot> unprivileged;
      if (c.withoutRoot) unprivileged.emplace();
      notice().reloadButton()->click();
      ASSERT_TRUE(answer(QStringLiteral("重新载入（放弃修改）")));
      QMessageBox* box = alert();
      ASSERT_NE(box, nullptr) << "the failed reload is not told";
      EXPECT_EQ(box->text(), QStringLiteral("无法载入“l.txt”。"));
      EXPECT_EQ(box->informativeText(), c.why);
      ASSERT_EQ(box->buttons().size(), 1);
      box->buttons().front()->click();
      ASSERT_TRUE(noSheet());
    }
    EXPECT_EQ(text(Side::left), "Eone");
    EXPECT_TRUE(model_->document(Side::left).changes.isDirty());
    EXPECT_TRUE(notice().isVisible());
    EXPECT_EQ(notice().message(), c.notice);
    check();
    EXPECT_EQ(notice().message(), c.notice);
    EXPECT_EQ(text(Side::left), "Eone");
    delete window_.data();
    testing::settle(*model_);
    std::error_code ignored;
    fs::remove_all(left, ignored);
  }
}

TEST_F(TextWindowDiskTest, TheNoticeNamesTheLeftSideFirst) {
  openPair("l\n", "r\n");
  edit(Side::left);
  edit(Side::right);
  rewrite(*model_->document(Side::left).url, "L\n");
  rewrite(*model_->document(Side::right).url, "R\n");
  check();
  EXPECT_EQ(notice().message(), QStringLiteral("“l.txt”已在磁盘上被其他程序修改。"));
  notice().keepButton()->click();
  EXPECT_EQ(notice().message(), QStringLiteral("“r.txt”已在磁盘上被其他程序修改。"));
  notice().keepButton()->click();
  EXPECT_FALSE(notice().isVisible());
}

TEST_F(TextWindowDiskTest, NoCheckWhileTheInputMethodComposes) {
  openPair("a\n", "a\n");
  const std::string left = *model_->document(Side::left).url;
  focus(Side::left);
  QInputMethodEvent composing(QStringLiteral("zh"), {});
  QApplication::sendEvent(pane(Side::left), &composing);
  ASSERT_TRUE(pane(Side::left)->marked.has_value());
  EXPECT_TRUE(controller().diskCheckBlocked());
  rewrite(left, "b\n");
  const models::Uuid before = model_->document(Side::left).identity;
  QCoro::Task<> checking = controller().runDiskCheck();
  spinFor(std::chrono::milliseconds(50));
  EXPECT_EQ(model_->document(Side::left).identity, before);
  EXPECT_FALSE(notice().isVisible());
  // The composition ends before the window goes.
  QInputMethodEvent end;
  QApplication::sendEvent(pane(Side::left), &end);
}

TEST_F(TextWindowDiskTest, ReloadAsksOnceForBothSidesAndSaysSo) {
  openPair("a\n", "b\n");
  // Nothing to lose: no question.
  rewrite(*model_->document(Side::left).url, "a2\n");
  ASSERT_TRUE(perform("reloadDocuments"));
  ASSERT_TRUE(spinUntil([&] { return status() == QStringLiteral("已重新载入"); }));
  EXPECT_EQ(text(Side::left), "a2");

  edit(Side::left);
  edit(Side::right);
  ASSERT_TRUE(perform("reloadDocuments"));
  QMessageBox* box = alert();
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->text(), QStringLiteral("两侧都有未保存的修改。"));
  ASSERT_TRUE(answer(QStringLiteral("放弃修改并重新载入")));
  ASSERT_TRUE(spinUntil([&] { return text(Side::left) == "a2" && text(Side::right) == "b"; }));
  ASSERT_TRUE(loaded());
  EXPECT_TRUE(noSheet());
}

TEST_F(TextWindowDiskTest, ReopenWithAnotherEncodingAndBackToDetection) {
  // "é" in UTF-8 read as windows-1252 is "Ã©".
  openPair("caf\xC3\xA9\n", "x\n");
  focus(Side::left);
  const int cp1252 = encodingTag("windows-1252");
  EXPECT_TRUE(state("reopenWithEncoding", -1).checked.value_or(false));
  ASSERT_TRUE(state("reopenWithEncoding", cp1252).enabled);
  ASSERT_TRUE(perform("reopenWithEncoding", cp1252));
  ASSERT_TRUE(spinUntil([&] { return text(Side::left) == "caf\xC3\x83\xC2\xA9"; }));
  ASSERT_TRUE(
      spinUntil([&] { return status() == QStringLiteral("已按 windows-1252 重新打开“l.txt”"); }));
  EXPECT_TRUE(state("reopenWithEncoding", cp1252).checked.value_or(false));
  EXPECT_FALSE(state("reopenWithEncoding", -1).checked.value_or(true));

  // A reload keeps the forced encoding.
  ASSERT_TRUE(perform("reloadDocuments"));
  ASSERT_TRUE(spinUntil([&] { return status() == QStringLiteral("已重新载入"); }));
  EXPECT_EQ(model_->document(Side::left).buffer.encoding(), "windows-1252");

  focus(Side::left);
  ASSERT_TRUE(perform("reopenWithEncoding", -1));
  ASSERT_TRUE(spinUntil([&] { return text(Side::left) == "caf\xC3\xA9"; }));
  ASSERT_TRUE(spinUntil([&] { return status() == QStringLiteral("已按 UTF-8 重新打开“l.txt”"); }));
  EXPECT_TRUE(state("reopenWithEncoding", -1).checked.value_or(false));
}

TEST_F(TextWindowDiskTest, ReloadAndReopenNeedAFile) {
  open(dir_.file("l.txt", "a\n"), "/dev/null");
  focus(Side::right);
  EXPECT_FALSE(state("reopenWithEncoding", 0).enabled);
  EXPECT_TRUE(state("reloadDocuments").enabled);
  focus(Side::left);
  EXPECT_TRUE(state("reopenWithEncoding", 0).enabled);
  EXPECT_TRUE(state("checkForExternalChanges").enabled);
}

TEST_F(TextWindowDiskTest, ADroppedFileReplacesASideAndAFolderIsRefused) {
  openPair("a\n", "b\n");
  const std::string other = dir_.file("b.txt", "other\n");
  controller().replaceSide(Side::right, QString::fromStdString(other));
  ASSERT_TRUE(spinUntil([&] { return status() == QStringLiteral("右侧已换成“b.txt”"); }));
  EXPECT_EQ(text(Side::right), "other");
  EXPECT_EQ(*model_->document(Side::right).url, other);
  EXPECT_TRUE(window_->windowTitle().contains(QStringLiteral("b.txt")));

  const std::string folder =
      QFileInfo(QString::fromStdString(other)).absolutePath().toStdString() + "/docs";
  fs::create_directory(folder);
  controller().replaceSide(Side::left, QString::fromStdString(folder));
  QMessageBox* box = alert();
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->text(), QStringLiteral("“docs”是文件夹。"));
  ASSERT_NE(box->button(QMessageBox::Ok), nullptr);
  box->button(QMessageBox::Ok)->click();
  EXPECT_TRUE(noSheet());
  EXPECT_EQ(text(Side::left), "a");
}

TEST_F(TextWindowDiskTest, AFileChangedByAnotherProgramIsFollowedByTheAutomaticRefresh) {
  platform::settingsStore().setValue("autoRefresh", models::JSONValue::boolean(true));
  openPair("a\n", "a\n");
  ASSERT_NE(controller().refreshMonitor(), nullptr);
  const std::string right = *model_->document(Side::right).url;
  std::ofstream(right, std::ios::app) << "more\n";
  ASSERT_TRUE(spinUntil([&] { return text(Side::right) == "a\nmore"; }));
  ASSERT_TRUE(loaded());
  EXPECT_FALSE(model_->rowMap().sections().empty());
  EXPECT_FALSE(notice().isVisible());
}

}  // namespace
}  // namespace tarvel::text
