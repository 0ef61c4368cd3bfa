// Saving and closing in the text window over real files, offscreen, with
// the sheets answered as a user would: Save keeps a GBK file with CRLF
// endings in GBK and CRLF, a file changed on disk asks before it is
// overwritten (and stays as it is on cancel), Save As writes the encoding,
// mark and line ending chosen below the panel, Save All writes the edited
// sides only, and closing with unsaved edits asks once.
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScopeGuard>
#include <filesystem>
#include <memory>
#include <semaphore>
#include <utility>

#include "app/platform/clipboard_text.h"
#include "app/platform/close_requests.h"
#include "app/platform/notifier.h"
#include "app/shell/app_delegate.h"
#include "app/shell/main_menu.h"
#include "app/shell/quit_review.h"
#include "app/shell/tests/close_paths.h"
#include "app/shell/tests/menu_items.h"
#include "app/text/save_accessory.h"
#include "app/platform/testing/key_script.h"
#include "app/text/tests/window_support.h"
#include "engine-interface/api/functions.h"

namespace tarvel::text {
namespace {

using api::Side;
using testing::BeepCounter;
using testing::EditingWindowTest;
using testing::mainMenu;
using testing::Pending;
using testing::readFile;
using testing::spinFor;
using testing::spinUntil;

std::string bytes(std::initializer_list<unsigned> values) {
  std::string out;
  for (unsigned v : values) out.push_back(static_cast<char>(v));
  return out;
}

// "中文测试" and "新增" in GBK.
const std::string kZhongWen = bytes({0xD6, 0xD0, 0xCE, 0xC4, 0xB2, 0xE2, 0xCA, 0xD4});
const std::string kXinZeng = bytes({0xD0, 0xC2, 0xD4, 0xF6});

// The saves the window announced.
struct SaveLog {
  SaveLog() {
    tokens.observe(QString::fromLatin1(platform::names::textComparisonDidSave), nullptr,
                   [this](const platform::Notification& n) {
                     urls << n.userInfo.value(QStringLiteral("url")).toUrl().toLocalFile();
                   });
  }
  QStringList urls;
  platform::NotificationTokens tokens;
};

class TextWindowSaveTest : public EditingWindowTest {
 protected:
  bool saved(Side side) {
    return spinUntil(
        [&] { return model_->savesInFlight() == 0 && !model_->document(side).changes.isDirty(); });
  }
  // Closes the window open before (without questions), writes the pair's
  // files and opens them with `menu` in the window; returns the paths.
  std::pair<std::string, std::string> reopenPair(const std::string& left,
                                                 const std::string& right,
                                                 shell::MainMenu& menu) {
    if (window_) delete window_.data();
    if (model_) testing::settle(*model_);
    std::pair<std::string, std::string> paths{dir_.file("l.txt", left), dir_.file("r.txt", right)};
    open(paths.first, paths.second);
    menu.refresh(window_.data());
    return paths;
  }
  // Waits until the menu bar's Save item, which gates its key, is on.
  bool saveItemEnabled() {
    return spinUntil([&] {
      QAction* item = shell::testing::menuBarItem(*window_, "saveDocument");
      return item && item->isEnabled();
    });
  }
  // Opens `left` beside a right side, types "abc" at the start of the left
  // and presses Ctrl+S; the write may still run on return.
  bool typeAndSave(shell::MainMenu& menu, const std::string& left) {
    open(left, dir_.file("r.txt", "right\n"));
    menu.refresh(window_.data());
    type(Side::left, QStringLiteral("abc"));
    if (!saveItemEnabled()) return false;
    key(Side::left, Qt::Key_S, Qt::ControlModifier);
    return true;
  }
  // Fills in the shown Save As panel and accepts it.
  ::testing::AssertionResult acceptPanel(const std::string& path, const char* encoding,
                                         std::optional<bool> bom = std::nullopt,
                                         int lineEnding = 0) {
    auto* panel = qobject_cast<QFileDialog*>(sheet());
    if (!panel) return ::testing::AssertionFailure() << "no save panel";
    auto* accessory = panel->findChild<SaveAccessory*>();
    if (!accessory) return ::testing::AssertionFailure() << "no accessory row";
    const int index = accessory->popup()->findData(QString::fromLatin1(encoding));
    if (index < 0) return ::testing::AssertionFailure() << "no encoding " << encoding;
    accessory->popup()->setCurrentIndex(index);
    if (bom) accessory->bomBox()->setChecked(*bom);
    accessory->lineEndingPopup()->setCurrentIndex(lineEnding);
    const QFileInfo target(QString::fromStdString(path));
    panel->setDirectory(target.absolutePath());
    // Typed into the name field, as a user does (selecting a file does not
    // change the field while it has the focus).
    auto* name = panel->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    if (!name) return ::testing::AssertionFailure() << "no name field";
    panel->selectFile(target.fileName());
    name->setText(target.fileName());
    static_cast<QDialog*>(panel)->accept();
    return ::testing::AssertionSuccess();
  }
};

TEST_F(TextWindowSaveTest, SaveKeepsAGbkFileWithCrlfEndingsInGbkAndCrlf) {
  std::string original;
  for (int i = 0; i < 20; ++i) original += kZhongWen + "\r\n";
  const std::string left = dir_.file("gbk.txt", original);
  open(left, dir_.file("r.txt", "x\n"));
  ASSERT_EQ(model_->document(Side::left).buffer.encoding(), "GBK");
  SaveLog log;
  pane(Side::left)->moveCaret({1, 0}, false);
  commit(Side::left, QStringLiteral("新增"));
  key(Side::left, Qt::Key_Return);
  EXPECT_TRUE(state("saveDocument").enabled);
  ASSERT_TRUE(perform("saveDocument"));
  // While the write runs, the commands that would change the documents
  // stay on: asked for, they wait for it.
  EXPECT_TRUE(state("saveDocument").enabled);
  EXPECT_TRUE(state("saveDocumentAs").enabled);
  EXPECT_TRUE(state("saveAllDocuments").enabled);
  EXPECT_TRUE(state("swapSides").enabled);
  EXPECT_TRUE(state("undo").enabled);
  ASSERT_TRUE(saved(Side::left));

  std::string expected;
  for (int i = 0; i < 20; ++i) expected += (i == 1 ? kXinZeng + "\r\n" : "") + kZhongWen + "\r\n";
  EXPECT_EQ(readFile(left), expected);
  EXPECT_EQ(log.urls, QStringList{QString::fromStdString(left)});
  EXPECT_FALSE(window_->isWindowModified());
  EXPECT_FALSE(state("saveDocument").enabled) << "nothing left to save";
}

TEST_F(TextWindowSaveTest, TheMenuBarsSaveAndUndoFollowTheFirstKey) {
  // The items' enabling gates their keys: Save must be on right after the
  // first key, though the menus are not validated again after every key.
  const std::unique_ptr<shell::MainMenu> menuBar = mainMenu();
  shell::MainMenu& menu = *menuBar;
  open(dir_.file("l.txt", "left\n"), dir_.file("r.txt", "right\n"));
  const auto item = [&](const char* action) {
    return shell::testing::menuBarItem(*window_, action);
  };
  ASSERT_TRUE(item("saveDocument"));
  menu.refresh(window_.data());
  EXPECT_FALSE(item("saveDocument")->isEnabled());
  EXPECT_FALSE(item("undo")->isEnabled());
  type(Side::left, QStringLiteral("x"));
  ASSERT_TRUE(spinUntil([&] { return item("saveDocument")->isEnabled(); }));
  EXPECT_TRUE(item("undo")->isEnabled());
  key(Side::left, Qt::Key_S, Qt::ControlModifier);
  ASSERT_TRUE(saved(Side::left));
  EXPECT_EQ(readFile(dir_.path("l.txt")), "xleft\n");
  ASSERT_TRUE(spinUntil([&] { return !item("saveDocument")->isEnabled(); }));
}

// Keys that arrive together are delivered in one turn of the event loop,
// before the items are validated again: the key of an item that the key
// just before it turned on must still reach the item.
TEST_F(TextWindowSaveTest, AnItemsKeyRightBehindTheKeyThatTurnsItOnIsNotLost) {
  struct Case {
    const char* name;
    Qt::KeyboardModifiers modifiers;
  };
  const Case cases[] = {
      {"Save", Qt::ControlModifier},
      {"Save All", Qt::ControlModifier | Qt::AltModifier},
  };
  const std::unique_ptr<shell::MainMenu> menuBar = mainMenu();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string left = reopenPair("left\n", "right\n", *menuBar).first;
    ASSERT_FALSE(shell::testing::menuBarItem(*window_, "saveDocument")->isEnabled());
    type(Side::left, QStringLiteral("x"));
    key(Side::left, Qt::Key_S, c.modifiers);
    ASSERT_TRUE(saved(Side::left));
    EXPECT_EQ(readFile(left), "xleft\n");
  }
}

TEST_F(TextWindowSaveTest, TheMenuBarsPasteFollowsTheClipboardWithoutAKey) {
  // Ctrl+V goes through the menu bar's Paste, which the clipboard gates.
  // The clipboard changes without a key: another program copies, a copy
  // formed in the background lands later.
  const std::unique_ptr<shell::MainMenu> menuBar = mainMenu();
  open(dir_.file("l.txt", "left\n"), dir_.file("r.txt", "right\n"));
  focus(Side::left);
  QClipboard* clipboard = QApplication::clipboard();
  clipboard->clear();
  menuBar->refresh(window_.data());
  QAction* paste = shell::testing::menuBarItem(*window_, "paste");
  ASSERT_TRUE(paste);
  EXPECT_FALSE(paste->isEnabled());
  BeepCounter beeps;

  clipboard->setText(QStringLiteral("A"));
  ASSERT_TRUE(spinUntil([&] { return paste->isEnabled(); })) << "a copy made elsewhere";
  key(Side::left, Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(text(Side::left), "Aleft");

  // A copy still being formed is text: Ctrl+V meanwhile pastes it once it
  // is formed.
  clipboard->clear();
  ASSERT_TRUE(spinUntil([&] { return !paste->isEnabled(); })) << "the clipboard cleared";
  auto gate = std::make_shared<std::counting_semaphore<1>>(0);
  bool released = false;
  const auto release = [&] {
    if (!std::exchange(released, true)) gate->release();
  };
  const auto releaseAnyway = qScopeGuard(release);
  platform::copyInBackground([gate] {
    gate->acquire();
    return QStringLiteral("B");
  });
  ASSERT_TRUE(spinUntil([&] { return paste->isEnabled(); })) << "a copy being formed";
  key(Side::left, Qt::Key_V, Qt::ControlModifier);
  EXPECT_TRUE(pane(Side::left)->preparingEdit()) << "the paste waits for the copy";
  release();
  ASSERT_TRUE(spinUntil([&] { return !pane(Side::left)->preparingEdit(); }));
  EXPECT_EQ(text(Side::left), "ABleft");
  EXPECT_EQ(beeps.beeps, 0);

  // A paste that finds nothing says so.
  clipboard->clear();
  pane(Side::left)->paste();
  EXPECT_EQ(beeps.beeps, 1);
  EXPECT_EQ(text(Side::left), "ABleft");
}

TEST_F(TextWindowSaveTest, AFileChangedOnDiskAsksAndCancelLeavesItUntouched) {
  const std::string left = dir_.file("l.txt", "mine\n");
  open(left, dir_.file("r.txt", "x\n"));
  type(Side::left, QStringLiteral("edit "));
  dir_.file("l.txt", "theirs, written meanwhile\n");
  ASSERT_TRUE(perform("saveDocument"));
  QMessageBox* box = alert();
  ASSERT_TRUE(box);
  EXPECT_EQ(box->text(), QStringLiteral("“l.txt”已在磁盘上被其他程序修改。"));
  EXPECT_EQ(box->informativeText(), QStringLiteral("仍要用当前内容覆盖磁盘上的版本吗？"));
  ASSERT_TRUE(answer(QStringLiteral("取消")));
  ASSERT_TRUE(noSheet());
  EXPECT_EQ(readFile(left), "theirs, written meanwhile\n");
  EXPECT_TRUE(model_->document(Side::left).changes.isDirty());

  ASSERT_TRUE(perform("saveDocument"));
  ASSERT_TRUE(answer(QStringLiteral("覆盖")));
  ASSERT_TRUE(saved(Side::left));
  EXPECT_EQ(readFile(left), "edit mine\n");
}

TEST_F(TextWindowSaveTest, ATextTheEncodingCannotHoldOffersSaveAs) {
  std::string original;
  for (int i = 0; i < 20; ++i) original += kZhongWen + "\r\n";
  const std::string left = dir_.file("gbk.txt", original);
  open(left, dir_.file("r.txt", "x\n"));
  ASSERT_EQ(model_->document(Side::left).buffer.encoding(), "GBK");
  // A character GBK has no bytes for, committed by the input method.
  commit(Side::left, QStringLiteral("\U0001F600"));
  ASSERT_TRUE(perform("saveDocument"));
  QMessageBox* box = alert();
  ASSERT_TRUE(box);
  EXPECT_EQ(box->text(), QStringLiteral("无法保存“gbk.txt”。"));
  ASSERT_TRUE(answer(QStringLiteral("另存为…")));
  const std::string target = dir_.path("utf8.txt");
  ASSERT_TRUE(acceptPanel(target, "UTF-8", false));
  ASSERT_TRUE(saved(Side::left));
  std::string expected = "\xF0\x9F\x98\x80";
  for (int i = 0; i < 20; ++i) expected += "\xE4\xB8\xAD\xE6\x96\x87\xE6\xB5\x8B\xE8\xAF\x95\r\n";
  EXPECT_EQ(readFile(target), expected);
  EXPECT_EQ(readFile(left), original) << "the GBK file is untouched";
}

TEST_F(TextWindowSaveTest, CharactersTheEncodingWouldWriteAsLookAlikesAreRefused) {
  // The Japanese encodings have no bytes for ¥ ‾ −, only for \ ~ －, which
  // look like them: a save that wrote those would change the text while
  // saying it saved it.
  const std::string sjis = bytes({0x93, 0xFA, 0x96, 0x7B, 0x8C, 0xEA, 0x82, 0xCC, 0x83, 0x65,
                                  0x83, 0x4C, 0x83, 0x58, 0x83, 0x67, 0x82, 0xC5, 0x82, 0xB7});
  const std::string eucJp = bytes({0xC6, 0xFC, 0xCB, 0xDC, 0xB8, 0xEC, 0xA4, 0xCE, 0xA5, 0xC6,
                                   0xA5, 0xAD, 0xA5, 0xB9, 0xA5, 0xC8, 0xA4, 0xC7, 0xA4, 0xB9});
  struct Case {
    const char* name;
    std::string line;          // the file's line, repeated
    const char* fileEncoding;  // as the window reads it
    const char* saveAs;        // the encoding chosen in Save As; none: Save
  } cases[] = {
      {"Save of a Shift_JIS file", sjis, "Shift_JIS", nullptr},
      {"Save of an EUC-JP file", eucJp, "EUC-JP", nullptr},
      {"Save As Shift_JIS", "plain", "UTF-8", "Shift_JIS"},
      {"Save As EUC-JP", "plain", "UTF-8", "EUC-JP"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string original;
    for (int i = 0; i < 20; ++i) original += c.line + "\n";
    const std::string left = dir_.file("ja.txt", original);
    const std::string target = dir_.path("copy.txt");
    std::filesystem::remove(target);
    open(left, dir_.file("r.txt", "x\n"));
    ASSERT_EQ(model_->document(Side::left).buffer.encoding(), c.fileEncoding);
    focus(Side::left);
    QApplication::clipboard()->setText(QStringLiteral("¥‾−"));
    pane(Side::left)->paste();
    ASSERT_TRUE(text(Side::left).starts_with("¥‾−"));

    const std::string encoding = c.saveAs ? c.saveAs : c.fileEncoding;
    if (c.saveAs) {
      ASSERT_TRUE(perform("saveDocumentAs"));
      ASSERT_TRUE(acceptPanel(target, c.saveAs, false));
    } else {
      ASSERT_TRUE(perform("saveDocument"));
    }
    QMessageBox* box = alert();
    ASSERT_TRUE(box);
    EXPECT_EQ(box->text(), QString::fromUtf8(std::string("无法保存“") +
                                             (c.saveAs ? "copy.txt" : "ja.txt") + "”。"));
    EXPECT_TRUE(box->informativeText().startsWith(
        QString::fromStdString("文本中有无法用 " + encoding + " 表示的字符。")))
        << box->informativeText().toStdString();
    QStringList buttons;
    for (QAbstractButton* b : box->buttons()) buttons << b->text();
    if (!c.saveAs) {
      // As for any other character the encoding cannot hold.
      EXPECT_EQ(buttons.size(), 2);
      EXPECT_TRUE(buttons.contains(QStringLiteral("另存为…")));
      ASSERT_TRUE(answer(QStringLiteral("取消")));
    } else {
      ASSERT_EQ(buttons.size(), 1);
      ASSERT_TRUE(answer(buttons.front()));
    }
    ASSERT_TRUE(noSheet());
    EXPECT_EQ(readFile(left), original) << "the file is untouched";
    EXPECT_FALSE(std::filesystem::exists(target));
    EXPECT_TRUE(model_->document(Side::left).changes.isDirty());
    delete window_.data();
    testing::settle(*model_);
  }
}

TEST_F(TextWindowSaveTest, SaveAsWritesUtf16WithAMarkAndTheChosenLineEnding) {
  const std::string left = dir_.file("l.txt", "a\r\nb\r\n");
  open(left, dir_.file("r.txt", "x\n"));
  SaveLog log;
  type(Side::left, QStringLiteral("z"));
  ASSERT_TRUE(perform("saveDocumentAs"));
  auto* panel = qobject_cast<QFileDialog*>(sheet());
  ASSERT_TRUE(panel);
  EXPECT_EQ(panel->windowTitle(), QStringLiteral("将左侧文件另存为"));
  auto* accessory = panel->findChild<SaveAccessory*>();
  ASSERT_TRUE(accessory);
  EXPECT_EQ(accessory->selectedEncoding(), "UTF-8");
  EXPECT_FALSE(accessory->bomBox()->isChecked());
  const std::string target = dir_.path("wide.txt");
  // UTF-16LE turns the mark on by itself; every line ends LF.
  ASSERT_TRUE(acceptPanel(target, "UTF-16LE", std::nullopt, 1));
  ASSERT_TRUE(saved(Side::left));
  EXPECT_EQ(readFile(target), bytes({0xFF, 0xFE, 'z', 0, 'a', 0, '\n', 0, 'b', 0, '\n', 0}));
  EXPECT_EQ(readFile(left), "a\r\nb\r\n") << "the old file stays as it was";
  EXPECT_EQ(model_->document(Side::left).url, target);
  EXPECT_EQ(window_->windowTitle().remove(QStringLiteral("[*]")),
            QStringLiteral("wide.txt ↔ r.txt"));
  EXPECT_EQ(log.urls, QStringList{QString::fromStdString(target)});
  EXPECT_TRUE(controller().header(Side::left)->text().contains(QStringLiteral("UTF-16LE BOM")));

  // Cancelling the panel writes nothing and announces nothing.
  type(Side::left, QStringLiteral("y"));
  ASSERT_TRUE(perform("saveDocumentAs"));
  ASSERT_TRUE(sheet());
  sheet()->reject();
  ASSERT_TRUE(noSheet());
  EXPECT_EQ(log.urls.size(), 1);
  EXPECT_TRUE(model_->document(Side::left).changes.isDirty());
}

TEST_F(TextWindowSaveTest, SaveAsOverAnotherFileAsksFirst) {
  const std::string left = dir_.file("l.txt", "new\n");
  const std::string other = dir_.file("other.txt", "precious\n");
  open(left, dir_.file("r.txt", "x\n"));
  ASSERT_TRUE(perform("saveDocumentAs"));
  ASSERT_TRUE(acceptPanel(other, "UTF-8"));
  QMessageBox* box = alert();
  ASSERT_TRUE(box);
  // Not the side's own file: named by its whole path.
  EXPECT_EQ(box->text(), QStringLiteral("“") + QString::fromStdString(other) +
                             QStringLiteral("”已经存在。要替换它吗？"));
  ASSERT_TRUE(answer(QStringLiteral("取消")));
  ASSERT_TRUE(noSheet());
  EXPECT_EQ(readFile(other), "precious\n");
  EXPECT_EQ(model_->document(Side::left).url, left);
}

TEST_F(TextWindowSaveTest, AnUntitledSideIsSavedThroughThePanel) {
  model_ = TextCompareModel::blank(client::exactTextRules());
  window_ = new TextCompareWindow(model_);
  window_->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.data()));
  EXPECT_EQ(window_->windowTitle().remove(QStringLiteral("[*]")), QStringLiteral("空白文本对比"));
  focus(Side::right);
  type(Side::right, QStringLiteral("hello"));
  ASSERT_TRUE(perform("saveDocument"));
  auto* panel = qobject_cast<QFileDialog*>(sheet());
  ASSERT_TRUE(panel);
  EXPECT_EQ(panel->windowTitle(), QStringLiteral("将右侧文件另存为"));
  const std::string target = dir_.path("hello.txt");
  ASSERT_TRUE(acceptPanel(target, "UTF-8"));
  ASSERT_TRUE(saved(Side::right));
  EXPECT_EQ(readFile(target), "hello");
}

TEST_F(TextWindowSaveTest, SaveAllWritesOnlyTheEditedSides) {
  const std::string left = dir_.file("l.txt", "left\n");
  const std::string right = dir_.file("r.txt", "right\n");
  open(left, right);
  const api::FileStamp leftStamp = *api::fileStamp(left);
  focus(Side::right);
  type(Side::right, QStringLiteral("new "));
  ASSERT_TRUE(perform("saveAllDocuments"));
  ASSERT_TRUE(saved(Side::right));
  EXPECT_EQ(readFile(right), "new right\n");
  EXPECT_EQ(*api::fileStamp(left), leftStamp) << "the clean side is not written";
  EXPECT_FALSE(state("saveAllDocuments").enabled);
}

TEST_F(TextWindowSaveTest, ALossySideAsksFirstAndARefusalEndsSaveAll) {
  // A byte that is no UTF-8 among enough UTF-8 for the detection.
  std::string original;
  for (int i = 0; i < 20; ++i) original += "caf\xC3\xA9 na\xC3\xAFve\n";
  original += "broken \xFF byte\n";
  const std::string left = dir_.file("l.txt", original);
  const std::string right = dir_.file("r.txt", "right\n");
  open(left, right);
  ASSERT_TRUE(model_->document(Side::left).lossy);
  type(Side::left, QStringLiteral("L"));
  focus(Side::right);
  type(Side::right, QStringLiteral("R"));
  ASSERT_TRUE(perform("saveAllDocuments"));
  QMessageBox* box = alert();
  ASSERT_TRUE(box);
  EXPECT_EQ(box->icon(), QMessageBox::Critical);
  EXPECT_EQ(box->text(), QStringLiteral("“l.txt”无法按 UTF-8 原样保存。"));
  ASSERT_TRUE(answer(QStringLiteral("取消")));
  ASSERT_TRUE(noSheet());
  spinFor(std::chrono::milliseconds(50));
  EXPECT_EQ(readFile(left), original);
  EXPECT_EQ(readFile(right), "right\n") << "Save All ends at the refusal";

  focus(Side::left);
  ASSERT_TRUE(perform("saveDocument"));
  ASSERT_TRUE(answer(QStringLiteral("仍然保存")));
  ASSERT_TRUE(saved(Side::left));
  EXPECT_NE(readFile(left), original);
  EXPECT_FALSE(model_->document(Side::left).lossy) << "the file now holds what the side shows";
}

// Two sides decoded alike from equal bytes are the same; once one is saved
// it holds the replacement character itself, which the other side's bytes
// are not, and its header no longer says it was decoded with replacements.
TEST_F(TextWindowSaveTest, ASavedLossySideComparesByItsText) {
  const std::string bytes = "\xEF\xBB\xBF" "first\nbroken \xFF byte\n";
  const std::string left = dir_.file("l.txt", bytes);
  const std::string right = dir_.file("r.txt", bytes);
  open(left, right);
  const auto differences = [&] { return model_->rowMap().stats().sections; };
  const auto leftHeader = [&] {
    controller().updateHeaders();
    return controller().header(Side::left)->accessibleName();
  };
  ASSERT_TRUE(spinUntil([&] { return model_->rowMapIsCurrent(); }));
  EXPECT_EQ(differences(), 0u);
  EXPECT_TRUE(leftHeader().contains(QStringLiteral("UTF-8 BOM  ·  有损  ·  LF")))
      << leftHeader().toStdString();
  // The same word typed on both sides keeps the first lines equal.
  type(Side::left, QStringLiteral("L"));
  focus(Side::right);
  type(Side::right, QStringLiteral("L"));
  ASSERT_TRUE(spinUntil([&] { return model_->rowMapIsCurrent(); }));
  EXPECT_EQ(differences(), 0u);
  focus(Side::left);
  ASSERT_TRUE(perform("saveDocument"));
  ASSERT_TRUE(answer(QStringLiteral("仍然保存")));
  ASSERT_TRUE(saved(Side::left));
  EXPECT_EQ(readFile(left), "\xEF\xBB\xBF" "Lfirst\nbroken \xEF\xBF\xBD byte\n");
  ASSERT_TRUE(spinUntil([&] { return model_->rowMapIsCurrent() && differences() == 1u; }));
  EXPECT_FALSE(leftHeader().contains(QStringLiteral("有损"))) << leftHeader().toStdString();
}

TEST_F(TextWindowSaveTest, TheSaveAccessoryFollowsTheChosenEncoding) {
  {
    SaveAccessory accessory("UTF-8", false);
    EXPECT_TRUE(accessory.bomBox()->isEnabled());
    EXPECT_FALSE(accessory.bomBox()->isChecked());
    const auto choose = [&](const char* name) {
      accessory.popup()->setCurrentIndex(accessory.popup()->findData(QString::fromLatin1(name)));
    };
    choose("UTF-16BE");
    EXPECT_TRUE(accessory.writesBom());
    choose("GBK");
    EXPECT_FALSE(accessory.bomBox()->isEnabled());
    EXPECT_FALSE(accessory.writesBom()) << "a mark is never written for GBK";
    choose("UTF-8");
    EXPECT_FALSE(accessory.bomBox()->isChecked()) << "back to the side's own choice";
    EXPECT_EQ(accessory.lineEnding(), std::nullopt);
    EXPECT_EQ(accessory.popup()->count(), 13);
  }
  {
    SaveAccessory accessory("UTF-16LE", true);
    EXPECT_TRUE(accessory.writesBom());
    accessory.popup()->setCurrentIndex(accessory.popup()->findData(QStringLiteral("UTF-8")));
    EXPECT_FALSE(accessory.writesBom());
    accessory.popup()->setCurrentIndex(accessory.popup()->findData(QStringLiteral("UTF-16LE")));
    EXPECT_TRUE(accessory.writesBom());
  }
  {
    SaveAccessory accessory("x-mac-roman", false);
    EXPECT_EQ(accessory.popup()->currentIndex(), 0);
    EXPECT_EQ(accessory.popup()->itemText(0), QStringLiteral("x-mac-roman"));
    EXPECT_EQ(accessory.selectedEncoding(), "x-mac-roman");
    EXPECT_EQ(accessory.popup()->count(), 14);
  }
  struct Title {
    const char* name;
    const char* title;
  };
  const Title titles[] = {
      {"windows-1252", "西欧 (windows-1252)"}, {"UTF-8", "Unicode (UTF-8)"},
      {"gb18030", "简体中文 (gb18030)"},       {"Shift_JIS", "日文 (Shift_JIS)"},
      {"KOI8-R", "西里尔文 (KOI8-R)"},         {"x-unknown", "x-unknown"}};
  for (const Title& t : titles) {
    EXPECT_EQ(encodingMenuTitle(QString::fromLatin1(t.name)), QString::fromUtf8(t.title));
  }
  QMenu menu;
  fillReopenEncodingMenu(&menu);
  fillReopenEncodingMenu(&menu);
  ASSERT_EQ(menu.actions().size(), 15) << "filled once";
  EXPECT_EQ(menu.actions()[0]->text(), QStringLiteral("自动识别"));
  EXPECT_TRUE(menu.actions()[1]->isSeparator());
  EXPECT_EQ(menu.actions()[6]->text(), QStringLiteral("简体中文 (gb18030)"));
}

TEST_F(TextWindowSaveTest, ClosingWithUnsavedEditsAsksAndEachAnswerDoesItsPart) {
  const std::string right = dir_.file("r.txt", "right\n");
  open(dir_.file("l.txt", "left\n"), right);
  focus(Side::right);
  type(Side::right, QStringLiteral("R"));
  window_->close();
  QMessageBox* box = alert();
  ASSERT_TRUE(box);
  EXPECT_TRUE(window_->isVisible());
  EXPECT_EQ(box->text(), QStringLiteral("要保存对文件所做的修改吗？"));
  EXPECT_EQ(box->informativeText(), QStringLiteral("右侧：r.txt"));
  QStringList buttons;
  for (QAbstractButton* button : box->buttons()) buttons << button->text();
  EXPECT_TRUE(buttons.contains(QStringLiteral("保存")) &&
              buttons.contains(QStringLiteral("取消")) &&
              buttons.contains(QStringLiteral("不保存")));
  // In the order designed, whatever the desktop's button layout.
  EXPECT_EQ(platform::testing::buttonTextsLeftToRight(box),
            (QStringList{QStringLiteral("保存"), QStringLiteral("取消"), QStringLiteral("不保存")}));
  EXPECT_EQ(box->defaultButton()->text(), QStringLiteral("保存"));
  ASSERT_TRUE(answer(QStringLiteral("取消")));
  ASSERT_TRUE(noSheet());
  EXPECT_TRUE(window_ && window_->isVisible());

  // Both edited: left first; "保存" writes them and closes.
  focus(Side::left);
  type(Side::left, QStringLiteral("L"));
  Pending<bool> request(window_->requestClose());
  box = alert();
  ASSERT_TRUE(box);
  EXPECT_EQ(box->informativeText(), QStringLiteral("左侧：l.txt和右侧：r.txt"));
  ASSERT_TRUE(answer(QStringLiteral("保存")));
  EXPECT_TRUE(request.wait());
  EXPECT_EQ(readFile(right), "Rright\n");
  EXPECT_EQ(readFile(dir_.path("l.txt")), "Lleft\n");
  EXPECT_TRUE(spinUntil([&] { return window_.isNull(); }));
}

TEST_F(TextWindowSaveTest, TypingAfterASaveIsUnsavedAndClosingAsks) {
  const std::unique_ptr<shell::MainMenu> menu = mainMenu();
  const std::string left = dir_.file("l.txt", "left\n");
  ASSERT_TRUE(typeAndSave(*menu, left));
  ASSERT_TRUE(saved(Side::left));
  ASSERT_EQ(readFile(left), "abcleft\n");
  type(Side::left, QStringLiteral("d"));
  EXPECT_TRUE(model_->document(Side::left).changes.isDirty());
  EXPECT_TRUE(window_->isWindowModified()) << "the mark the quit review looks for";
  EXPECT_TRUE(state("saveDocument").enabled);
  EXPECT_TRUE(state("saveAllDocuments").enabled);
  // The saved text stays one undo away: the key after the save is a step
  // of its own, not part of the typing before it.
  ASSERT_TRUE(perform("undo"));
  EXPECT_EQ(text(Side::left), "abcleft");
  EXPECT_FALSE(model_->hasUnsavedChanges());
  ASSERT_TRUE(perform("redo"));
  EXPECT_TRUE(model_->hasUnsavedChanges());

  key(Side::left, Qt::Key_W, Qt::ControlModifier);
  QMessageBox* box = alert();
  ASSERT_TRUE(box) << "closing must ask about the key typed after the save";
  EXPECT_EQ(box->informativeText(), QStringLiteral("左侧：l.txt"));
  ASSERT_TRUE(answer(QStringLiteral("保存")));
  EXPECT_TRUE(spinUntil([&] { return window_.isNull(); }));
  EXPECT_EQ(readFile(left), "abcdleft\n");
}

TEST_F(TextWindowSaveTest, TypingWhileTheWriteRunsStaysUnsaved) {
  const std::unique_ptr<shell::MainMenu> menu = mainMenu();
  const std::string left = dir_.file("l.txt", "left\n");
  // The write's result comes back through the event loop, which the keys
  // below do not run: they land while the save is under way.
  ASSERT_TRUE(typeAndSave(*menu, left));
  ASSERT_EQ(model_->savesInFlight(), 1);
  type(Side::left, QStringLiteral("d"));
  ASSERT_TRUE(spinUntil([&] { return model_->savesInFlight() == 0; }));
  EXPECT_EQ(readFile(left), "abcleft\n");
  EXPECT_TRUE(model_->document(Side::left).changes.isDirty());
  EXPECT_TRUE(window_->isWindowModified());
  EXPECT_TRUE(state("saveDocument").enabled);
  type(Side::left, QStringLiteral("e"));
  ASSERT_TRUE(perform("undo"));
  ASSERT_TRUE(perform("undo"));
  EXPECT_EQ(text(Side::left), "abcleft");
  EXPECT_FALSE(model_->hasUnsavedChanges()) << "the written text is reached by undo";
}

TEST_F(TextWindowSaveTest, TheQuitReviewAsksTheSameQuestion) {
  open(dir_.file("l.txt", "left\n"), dir_.file("r.txt", "right\n"));
  type(Side::left, QStringLiteral("L"));
  ASSERT_TRUE(window_->isWindowModified()) << "the mark the review looks for";
  std::optional<bool> outcome;
  shell::QuitReview review({QPointer<QWidget>(window_.data())}, [&](bool quit) { outcome = quit; });
  review.start();
  ASSERT_TRUE(answer(QStringLiteral("取消")));
  ASSERT_TRUE(spinUntil([&] { return outcome.has_value(); }));
  EXPECT_FALSE(*outcome) << "the user kept the window: no quitting";
  EXPECT_TRUE(window_ && window_->isVisible());
}

// A large edit is made in the background, the pane busy meanwhile. A close
// or a quit asked for then waits for it to land, with no question before;
// then the window counts as edited (also when nothing was edited before it)
// and 保存 writes the text with the edit in.
TEST_F(TextWindowSaveTest, AnEditStillBeingMadeWhenTheWindowClosesIsAskedAboutAndSaved) {
  std::string lines;
  for (int i = 0; lines.size() < 400'000; ++i) lines += "line " + std::to_string(i) + "\n";
  using shell::testing::ClosePath;
  // Q typed at the start, then the text pasted at the end; or, nothing edited
  // before, everything deleted.
  for (const bool typedFirst : {true, false}) {
    for (const ClosePath path : shell::testing::kClosePaths) {
      SCOPED_TRACE(std::string(shell::testing::closePathName(path)) +
                   (typedFirst ? ", typed then pasted" : ", all deleted"));
      if (model_) testing::settle(*model_);
      const std::string left = dir_.file("l.txt", lines);
      open(left, dir_.file("r.txt", "right\n"));
      shell::testing::PresentingDelegate app(*window_);
      focus(Side::left);
      std::string expected;
      if (typedFirst) {
        type(Side::left, QStringLiteral("Q"));
        QApplication::clipboard()->setText(QString::fromStdString(lines));
        key(Side::left, Qt::Key_End, Qt::ControlModifier);
        key(Side::left, Qt::Key_V, Qt::ControlModifier);
        // At the end of the last line, before its break.
        expected = "Q" + lines.substr(0, lines.size() - 1) + lines + "\n";
      } else {
        key(Side::left, Qt::Key_A, Qt::ControlModifier);
        key(Side::left, Qt::Key_Delete);
      }
      ASSERT_TRUE(pane(Side::left)->preparingEdit());
      shell::testing::askToClose(path, *window_, app.delegate);
      ASSERT_TRUE(window_ && window_->isVisible()) << "closed with the edit still being made";
      EXPECT_TRUE(platform::sheets(window_.data()).isEmpty())
          << "asked before the edit being made had landed";
      QMessageBox* box = alert();
      ASSERT_TRUE(box) << "the edit being made counts as made";
      EXPECT_FALSE(pane(Side::left)->preparingEdit());
      EXPECT_EQ(box->informativeText(), QStringLiteral("左侧：l.txt"));
      EXPECT_EQ(platform::sheets(window_.data()).size(), 1) << "one question";
      ASSERT_TRUE(answer(QStringLiteral("保存")));
      ASSERT_TRUE(spinUntil([&] { return window_.isNull(); }));
      EXPECT_EQ(app.quits, path == ClosePath::quit ? 1 : 0);
      const std::string written = readFile(left);
      EXPECT_TRUE(written == expected)
          << "the file holds " << written.size() << " bytes of " << expected.size();
    }
  }
}

// A save asked for while a large edit is being made in the background
// waits for it to land, then writes the side with the edit in: the key is
// never dropped, nothing is written before the edit lands, and the window
// is no longer marked edited once the save is done. The background pool is
// held meanwhile, so the edit is still being made whenever the test looks.
TEST_F(TextWindowSaveTest, ASaveAskedForWhileALargeEditIsMadeWaitsForItAndWritesIt) {
  std::string lines;
  std::string others;
  std::string pasted;
  for (int i = 0; lines.size() < 400'000; ++i) {
    lines += "line " + std::to_string(i) + "\n";
    // A line in a thousand differs: the sides stay quick to compare, and a
    // copy across or the clipboard's text still changes a side.
    others += (i % 1000 == 0 ? "other " : "line ") + std::to_string(i) + "\n";
    pasted += (i % 1000 == 1 ? "pasted " : "line ") + std::to_string(i) + "\n";
  }
  enum class Edit { pasteAtEnd, deleteAll, undoDeletion, copyAcross, replaceWithClipboard };
  enum class Save { save, saveAs, saveAll };
  struct Case {
    const char* name;
    Edit edit;
    Side side;  // the side the edit lands on; it has the focus
    Save save;
    std::string written;  // what the saved file holds then
  };
  const Case cases[] = {
      // Pasted at the end of the last line, before its break.
      {"paste, Ctrl+S", Edit::pasteAtEnd, Side::left, Save::save,
       lines.substr(0, lines.size() - 1) + pasted + "\n"},
      {"paste on the right, Save All", Edit::pasteAtEnd, Side::right, Save::saveAll,
       others.substr(0, others.size() - 1) + pasted + "\n"},
      {"deletion, Ctrl+S", Edit::deleteAll, Side::right, Save::save, ""},
      {"deletion, Save As", Edit::deleteAll, Side::left, Save::saveAs, ""},
      {"undo of a saved deletion, Ctrl+S", Edit::undoDeletion, Side::left, Save::save, lines},
      {"undo of a saved deletion, Save All", Edit::undoDeletion, Side::right, Save::saveAll,
       others},
      {"copy across, Save All", Edit::copyAcross, Side::right, Save::saveAll, lines},
      {"copy across, Ctrl+S", Edit::copyAcross, Side::right, Save::save, lines},
      {"replaced with the clipboard, Save As", Edit::replaceWithClipboard, Side::right,
       Save::saveAs, pasted},
  };
  const std::unique_ptr<shell::MainMenu> menu = mainMenu();
  // Presses an item's key once the menu bar shows the item on, as a user
  // does who sees it on.
  const auto press = [&](Side side, const char* action, Qt::Key k, Qt::KeyboardModifiers m) {
    const bool on = spinUntil([&] {
      QAction* item = shell::testing::menuBarItem(*window_, action);
      return item && item->isEnabled();
    });
    if (on) key(side, k, m);
    return on;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto [left, right] = reopenPair(lines, others, *menu);
    const std::string elsewhere = dir_.path("as.txt");
    std::filesystem::remove(elsewhere);
    ASSERT_TRUE(spinUntil([&] { return model_->rowMapIsCurrent(); }));
    const Side source = api::other(c.side);
    focus(c.edit == Edit::copyAcross ? source : c.side);
    QApplication::clipboard()->setText(QString::fromStdString(pasted));
    if (c.edit == Edit::undoDeletion) {
      // Emptied and saved first: the undo then puts back what the file no
      // longer holds.
      ASSERT_TRUE(press(c.side, "selectAll", Qt::Key_A, Qt::ControlModifier));
      key(c.side, Qt::Key_Delete);
      ASSERT_TRUE(spinUntil([&] { return !pane(c.side)->preparingEdit(); }));
      ASSERT_TRUE(perform("saveDocument"));
      ASSERT_TRUE(saved(c.side));
      ASSERT_EQ(readFile(c.side == Side::left ? left : right), "");
    }

    SaveLog log;
    const std::string target =
        c.save == Save::saveAs ? elsewhere : (c.side == Side::left ? left : right);
    const std::string before = readFile(target);
    {
      client::testing::HeldPool pool;
      switch (c.edit) {
        case Edit::pasteAtEnd:
          key(c.side, Qt::Key_End, Qt::ControlModifier);
          ASSERT_TRUE(press(c.side, "paste", Qt::Key_V, Qt::ControlModifier));
          break;
        case Edit::deleteAll:
          ASSERT_TRUE(press(c.side, "selectAll", Qt::Key_A, Qt::ControlModifier));
          key(c.side, Qt::Key_Delete);
          break;
        case Edit::undoDeletion:
          ASSERT_TRUE(perform("undo"));
          break;
        case Edit::copyAcross:
          ASSERT_TRUE(press(source, "selectAll", Qt::Key_A, Qt::ControlModifier));
          ASSERT_TRUE(perform(c.side == Side::right ? "copyToRight" : "copyToLeft"));
          break;
        case Edit::replaceWithClipboard:
          ASSERT_TRUE(perform(c.side == Side::right ? "replaceRightWithClipboard"
                                                    : "replaceLeftWithClipboard"));
          break;
      }
      ASSERT_TRUE(pane(c.side)->preparingEdit());
      // Save acts on the side with the focus: the one edited.
      if (c.edit == Edit::copyAcross && c.save != Save::saveAll) focus(c.side);
      switch (c.save) {
        case Save::save:
          ASSERT_TRUE(press(c.side, "saveDocument", Qt::Key_S, Qt::ControlModifier));
          break;
        case Save::saveAs:
          ASSERT_TRUE(
              press(c.side, "saveDocumentAs", Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier));
          break;
        case Save::saveAll:
          ASSERT_TRUE(
              press(c.side, "saveAllDocuments", Qt::Key_S, Qt::ControlModifier | Qt::AltModifier));
          break;
      }
      EXPECT_TRUE(pane(c.side)->preparingEdit());
      EXPECT_TRUE(controller().isBusy()) << "the window is busy while the save waits";
      EXPECT_TRUE(state("saveDocument").enabled) << "another save would wait behind it";
      ASSERT_TRUE(pool.release());
    }
    if (c.save == Save::saveAs) {
      ASSERT_TRUE(acceptPanel(elsewhere, "UTF-8"));
    }
    ASSERT_TRUE(saved(c.side));
    ASSERT_TRUE(spinUntil([&] { return !controller().isBusy(); }));
    const std::string written = readFile(target);
    EXPECT_TRUE(written == c.written) << "the file holds " << written.size() << " bytes of "
                                      << c.written.size() << " (" << before.size() << " before)";
    EXPECT_EQ(log.urls, QStringList{QString::fromStdString(target)}) << "written once";
    EXPECT_FALSE(model_->hasUnsavedChanges());
    EXPECT_FALSE(window_->isWindowModified());
  }
}

// Keys and commands that arrive while a large edit is being made in the
// background wait for it and are then applied in the order given, as if it
// had been instant: letters, Return, Tab, Backspace, moves, the input
// method's commit, cut, paste, undo, Shift+Tab to the other pane. None is
// refused and nothing beeps; a Ctrl+S among them saves what came before it
// and not what came after. The background pool is held while they are
// typed, so the edit is surely still being made. An edit refused when it
// lands (its side changed meanwhile) refuses what waits behind it, with one
// beep.
TEST_F(TextWindowSaveTest, KeysTypedWhileALargeEditIsMadeWaitForItAndGoOnInOrder) {
  std::string lines;
  std::string others;
  std::string pasted;
  std::int64_t count = 0;
  // Just large enough for the edits to be made in the background.
  for (; lines.size() < 300'000; ++count) {
    lines += "line " + std::to_string(count) + "\n";
    others += (count % 1000 == 0 ? "other " : "line ") + std::to_string(count) + "\n";
    pasted += "pasted " + std::to_string(count) + "\n";
  }
  enum class Edit { returnOverAll, deleteAll, letterOverAll, pasteAtEnd, undoDeletion, copyAcross };
  using platform::testing::committing;
  using platform::testing::inTurn;
  using platform::testing::pressing;
  using platform::testing::typing;
  struct Case {
    const char* name;
    Edit edit;
    Side side;  // the side the edit lands on
    platform::testing::KeyScript keys;  // typed into the focused pane at once after it
    std::string shown;  // the side's bytes once all is in
    models::TextPosition caret;
    std::optional<std::string> saved;  // the file after a Ctrl+S among the keys
  };
  const auto ctrl = [](Qt::Key k) { return pressing(k, Qt::ControlModifier); };
  const std::string last = "line " + std::to_string(count - 1);
  const Case cases[] = {
      {"Delete over everything, then letters and Return", Edit::deleteAll, Side::right,
       inTurn({typing("ab"), pressing(Qt::Key_Return), typing("c")}), "ab\nc", {1, 1}, {}},
      {"a letter over everything, then Backspace, Tab and moves", Edit::letterOverAll,
       Side::left,
       inTurn({typing("yz"), pressing(Qt::Key_Backspace), pressing(Qt::Key_Tab),
               pressing(Qt::Key_Left), pressing(Qt::Key_Left), typing("w")}),
       "xwy\t", {0, 2}, {}},
      {"a large paste at the end, then letters", Edit::pasteAtEnd, Side::left, typing("ab"),
       lines.substr(0, lines.size() - 1) + pasted + "ab\n", {2 * count - 1, 2}, {}},
      {"the undo of a saved deletion, then Ctrl+Home and letters", Edit::undoDeletion,
       Side::left, inTurn({ctrl(Qt::Key_Home), typing("ab")}), "ab" + lines, {0, 2}, {}},
      {"a copy across, then Shift+Tab to it and letters at its end", Edit::copyAcross,
       Side::right,
       inTurn({pressing(Qt::Key_Backtab, Qt::ShiftModifier), ctrl(Qt::Key_End), typing("zz")}),
       lines.substr(0, lines.size() - 1) + "zz\n",
       {count - 1, static_cast<std::int64_t>(last.size()) + 2}, {}},
      {"Return over everything, then the input method, cut and paste twice",
       Edit::returnOverAll, Side::left,
       inTurn({committing(QStringLiteral("中文")), pressing(Qt::Key_Left, Qt::ShiftModifier),
               ctrl(Qt::Key_X), ctrl(Qt::Key_V), ctrl(Qt::Key_V)}),
       "\n中文文", {1, 3}, {}},
      {"Return over everything, then its undo and a letter over what it put back",
       Edit::returnOverAll, Side::left, inTurn({ctrl(Qt::Key_Z), typing("q")}), "q", {0, 1}, {}},
      {"Return over everything, then letters, Ctrl+S and more letters", Edit::returnOverAll,
       Side::left, inTurn({typing("abc"), ctrl(Qt::Key_S), typing("def")}), "\nabcdef", {1, 6},
       "\nabc"},
  };
  const std::unique_ptr<shell::MainMenu> menu = mainMenu();
  const auto whole = [&](Side side) {
    return buffer(side).copiedText({{0, 0}, buffer(side).endPosition()});
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto [left, right] = reopenPair(lines, others, *menu);
    ASSERT_TRUE(spinUntil([&] { return model_->rowMapIsCurrent(); }));
    const Side focused = c.edit == Edit::copyAcross ? api::other(c.side) : c.side;
    focus(focused);
    QApplication::clipboard()->setText(QString::fromStdString(pasted));
    if (c.edit == Edit::undoDeletion) {
      key(c.side, Qt::Key_A, Qt::ControlModifier);
      key(c.side, Qt::Key_Delete);
      ASSERT_TRUE(spinUntil([&] { return !controller().pastePreparing(); }));
      ASSERT_TRUE(perform("saveDocument"));
      ASSERT_TRUE(saved(c.side));
    }
    BeepCounter beeps;
    {
      client::testing::HeldPool pool;
      switch (c.edit) {
        case Edit::returnOverAll:
          key(c.side, Qt::Key_A, Qt::ControlModifier);
          key(c.side, Qt::Key_Return);
          break;
        case Edit::deleteAll:
          key(c.side, Qt::Key_A, Qt::ControlModifier);
          key(c.side, Qt::Key_Delete);
          break;
        case Edit::letterOverAll:
          key(c.side, Qt::Key_A, Qt::ControlModifier);
          type(c.side, QStringLiteral("x"));
          break;
        case Edit::pasteAtEnd:
          key(c.side, Qt::Key_End, Qt::ControlModifier);
          key(c.side, Qt::Key_V, Qt::ControlModifier);
          break;
        case Edit::undoDeletion:
          key(c.side, Qt::Key_Z, Qt::ControlModifier);
          break;
        case Edit::copyAcross:
          key(focused, Qt::Key_A, Qt::ControlModifier);
          ASSERT_TRUE(perform(c.side == Side::right ? "copyToRight" : "copyToLeft"));
          break;
      }
      ASSERT_TRUE(pane(c.side)->preparingEdit());
      // The menu bar knows of the edit, as it does between a user's keys.
      ASSERT_TRUE(saveItemEnabled());
      const std::string before = whole(c.side);
      c.keys(pane(focused));
      EXPECT_TRUE(whole(c.side) == before) << "nothing goes ahead of the edit";
      ASSERT_TRUE(pool.release());
    }
    ASSERT_TRUE(spinUntil([&] { return !controller().pastePreparing() && !controller().isBusy(); }));
    EXPECT_EQ(beeps.beeps, 0);
    const std::string shown = whole(c.side);
    EXPECT_TRUE(shown == c.shown) << "the side holds " << shown.size() << " bytes of "
                                  << c.shown.size() << ": "
                                  << ::testing::PrintToString(shown.substr(0, 20));
    EXPECT_EQ(pane(c.side)->caret, c.caret);
    EXPECT_TRUE(pane(c.side)->hasFocus());
    const std::string path = c.side == Side::left ? left : right;
    if (c.saved) {
      EXPECT_TRUE(readFile(path) == *c.saved) << "saved as it stood when Ctrl+S was pressed";
      EXPECT_TRUE(model_->document(c.side).changes.isDirty()) << "what came after is unsaved";
    } else {
      ASSERT_TRUE(perform("saveDocument"));
      ASSERT_TRUE(saved(c.side));
      EXPECT_TRUE(readFile(path) == c.shown);
    }
  }

  // A side changed under the edit being made (as a reload does): the edit
  // is refused, and so are the keys behind it, with one beep for all.
  reopenPair(lines, others, *menu);
  BeepCounter beeps;
  {
    client::testing::HeldPool pool;
    key(Side::left, Qt::Key_A, Qt::ControlModifier);
    key(Side::left, Qt::Key_Return);
    ASSERT_TRUE(pane(Side::left)->preparingEdit());
    type(Side::left, QStringLiteral("abc"));
    model_->replace({{0, 0}, {0, 0}}, models::TextSlice({"changed "}, {}), Side::left);
    ASSERT_TRUE(pool.release());
  }
  ASSERT_TRUE(spinUntil([&] { return !controller().pastePreparing(); }));
  EXPECT_EQ(beeps.beeps, 1);
  EXPECT_TRUE(whole(Side::left) == "changed " + lines);
  // What is typed now goes on.
  key(Side::left, Qt::Key_End, Qt::ControlModifier);
  type(Side::left, QStringLiteral("d"));
  EXPECT_EQ(beeps.beeps, 1);
  EXPECT_TRUE(whole(Side::left) == "changed " + lines.substr(0, lines.size() - 1) + "d\n");
}

// Commands and keys given while the window is busy in other ways than an
// edit being made (the comparison being redone, a save being written, the
// sides being read again) wait for that work and are then applied in order,
// as if it had been instant; a command with nothing left to act on by then
// beeps once. Every diff is made in the background here and the background
// pool is held while the keys and commands are given, so the work is surely
// under way; the files are compared once everything is saved.
TEST_F(TextWindowSaveTest, CommandsGivenWhileTheWindowIsBusyWaitAndGoOnInOrder) {
  std::string left;
  std::string right;
  std::string leftFive;  // the left with the right's fifth line
  for (int i = 1; i <= 9; ++i) {
    const std::string n = std::to_string(i);
    left += "row " + n + "\n";
    const std::string changed = i == 5 ? "row FIVE changed" : i == 8 ? "row EIGHT changed" : "";
    right += (changed.empty() ? "row " + n : changed) + "\n";
    leftFive += (i == 5 ? changed : "row " + n) + "\n";
  }
  const auto withLine = [](const std::string& text, int index, const std::string& line) {
    std::string out;
    std::size_t from = 0;
    for (int i = 0; from < text.size(); ++i) {
      const std::size_t end = text.find('\n', from) + 1;
      out += i == index ? line + "\n" : text.substr(from, end - from);
      from = end;
    }
    return out;
  };
  enum class Busy { comparison, save, reload };
  using platform::testing::pressing;
  using platform::testing::typing;
  using Step = std::function<void()>;
  const auto keys = [this](platform::testing::KeyScript script) -> Step {
    return [this, script] { script(pane(Side::left)); };
  };
  const auto command = [this](const char* action) -> Step {
    return [this, action] { EXPECT_TRUE(perform(action)) << action << " is refused at once"; };
  };
  const Step altLeft = keys(pressing(Qt::Key_Left, Qt::AltModifier));
  const Step ctrlS = keys(pressing(Qt::Key_S, Qt::ControlModifier));
  // The gutter's arrow of the run at the right's fifth line, as shown now.
  const Step arrow = [this] {
    controller().copyBlock(model_->rowMap().rowForLine(4, Side::right), Side::left,
                           controller().viewState().generation);
  };
  struct Case {
    const char* name;
    Busy busy;  // begun by "x" typed (comparison), "D" and Ctrl+S (save), Ctrl+R (reload)
    models::TextPosition caret;  // where the left pane's caret is before
    std::vector<Step> steps;  // given at once after
    std::string left, right;  // the files once all is saved
    int beeps;
    std::optional<std::int64_t> caretLine = {};
  };
  const Case cases[] = {
      {"typed, then Alt+Left", Busy::comparison, {4, 5}, {altLeft}, leftFive, right, 0},
      {"typed, then the run's arrow", Busy::comparison, {4, 5}, {arrow}, leftFive, right, 0},
      {"typed, then Alt+Left twice: nothing is left to copy the second time", Busy::comparison,
       {4, 5}, {altLeft, altLeft}, leftFive, right, 1},
      {"typed, then Alt+Left and letters", Busy::comparison, {4, 5},
       {altLeft, keys(typing("yz"))}, withLine(left, 4, "yzrow FIVE changed"), right, 0},
      {"D, Ctrl+S, E, Ctrl+S", Busy::save, {0, 0}, {keys(typing("E")), ctrlS},
       "DE" + left, right, 0},
      {"a save being written, then the left replaced with the clipboard", Busy::save, {0, 0},
       {command("replaceLeftWithClipboard")}, "clip\n", right, 0},
      {"a save being written, then swap and a letter", Busy::save, {0, 0},
       {command("swapSides"), keys(typing("S"))}, "D" + left, "S" + right, 0},
      {"Ctrl+R, then Alt+Down", Busy::reload, {0, 0},
       {keys(pressing(Qt::Key_Down, Qt::AltModifier))}, left, right, 0, 4},
      {"Ctrl+R, then Alt+Left", Busy::reload, {4, 0}, {altLeft}, leftFive, right, 0},
      {"Ctrl+R, then letters and Ctrl+S", Busy::reload, {2, 0}, {keys(typing("ab")), ctrlS},
       withLine(left, 2, "abrow 3"), right, 0},
  };
  const std::unique_ptr<shell::MainMenu> menu = mainMenu();
  TextCompareModel::Environment everyDiffInTheBackground;
  everyDiffInTheBackground.schedule.lineLimit = 0;
  everyDiffInTheBackground.schedule.largeInputDelay = std::chrono::milliseconds(0);
  const auto idle = [&] {
    return spinUntil([&] { return !controller().isBusy() && !controller().workUnderWay(); });
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (window_) delete window_.data();
    if (model_) testing::settle(*model_);
    const std::string leftPath = dir_.file("l.txt", left);
    const std::string rightPath = dir_.file("r.txt", right);
    open(leftPath, rightPath, everyDiffInTheBackground);
    menu->refresh(window_.data());
    ASSERT_TRUE(spinUntil([&] { return model_->rowMapIsCurrent(); }));
    QApplication::clipboard()->setText(QStringLiteral("clip\n"));
    focus(Side::left);
    pane(Side::left)->moveCaret(c.caret, false);
    BeepCounter beeps;
    {
      client::testing::HeldPool pool;
      switch (c.busy) {
        case Busy::comparison:
          type(Side::left, QStringLiteral("x"));
          ASSERT_TRUE(model_->rediffUnderWay());
          break;
        case Busy::save:
          type(Side::left, QStringLiteral("D"));
          ASSERT_TRUE(saveItemEnabled());
          key(Side::left, Qt::Key_S, Qt::ControlModifier);
          ASSERT_TRUE(spinUntil([&] { return model_->savesInFlight() > 0; }));
          break;
        case Busy::reload:
          key(Side::left, Qt::Key_R, Qt::ControlModifier);
          ASSERT_TRUE(spinUntil([&] { return model_->anyLoading(); }));
          break;
      }
      for (const Step& step : c.steps) step();
      ASSERT_TRUE(pool.release());
    }
    ASSERT_TRUE(idle());
    if (c.caretLine) {
      EXPECT_EQ(pane(Side::left)->caret.line, *c.caretLine);
    }
    if (model_->hasUnsavedChanges()) {
      ASSERT_TRUE(perform("saveAllDocuments"));
      ASSERT_TRUE(idle());
    }
    EXPECT_FALSE(model_->hasUnsavedChanges());
    EXPECT_EQ(beeps.beeps, c.beeps);
    EXPECT_EQ(readFile(leftPath), c.left);
    EXPECT_EQ(readFile(rightPath), c.right);
  }
}

// What waited behind an edit and is refused once applied beeps once for
// all: keys typed into the side that stands for a missing file, after
// Shift+Tab from a side whose large deletion is being made, ring one bell;
// the keys typed back on the other side go in.
TEST_F(TextWindowSaveTest, KeysRefusedAfterWaitingBehindAnEditBeepOnce) {
  std::string lines;
  for (int i = 0; lines.size() < 300'000; ++i) lines += "line " + std::to_string(i) + "\n";
  const std::string right = dir_.file("r.txt", lines);
  open("/dev/null", right);
  focus(Side::right);
  BeepCounter beeps;
  {
    client::testing::HeldPool pool;
    key(Side::right, Qt::Key_A, Qt::ControlModifier);
    key(Side::right, Qt::Key_Delete);
    ASSERT_TRUE(pane(Side::right)->preparingEdit());
    using namespace platform::testing;
    inTurn({pressing(Qt::Key_Backtab, Qt::ShiftModifier), typing("abc"),
            pressing(Qt::Key_Backtab, Qt::ShiftModifier), typing("xyz")})(pane(Side::right));
    ASSERT_TRUE(pool.release());
  }
  ASSERT_TRUE(spinUntil([&] { return !controller().isBusy(); }));
  EXPECT_EQ(beeps.beeps, 1);
  EXPECT_EQ(text(Side::right), "xyz");
  EXPECT_EQ(text(Side::left), "");
  EXPECT_TRUE(pane(Side::right)->hasFocus());
  // A key refused later rings again.
  type(Side::left, QStringLiteral("q"));
  EXPECT_EQ(beeps.beeps, 2);
}

TEST_F(TextWindowSaveTest, DiscardingClosesWithoutWriting) {
  const std::string left = dir_.file("l.txt", "left\n");
  open(left, dir_.file("r.txt", "right\n"));
  type(Side::left, QStringLiteral("L"));
  Pending<bool> request(window_->requestClose());
  ASSERT_TRUE(answer(QStringLiteral("不保存")));
  EXPECT_TRUE(request.wait());
  EXPECT_TRUE(spinUntil([&] { return window_.isNull(); }));
  EXPECT_EQ(readFile(left), "left\n");
}

TEST_F(TextWindowSaveTest, TwoCloseRequestsShareOneQuestion) {
  open(dir_.file("l.txt", "left\n"), dir_.file("r.txt", "right\n"));
  type(Side::left, QStringLiteral("L"));
  Pending<bool> first(window_->requestClose());
  ASSERT_TRUE(alert());
  Pending<bool> second(window_->requestClose());
  window_->close();
  spinFor(std::chrono::milliseconds(20));
  EXPECT_EQ(platform::sheets(window_.data()).size(), 1) << "no second question";
  ASSERT_TRUE(answer(QStringLiteral("取消")));
  EXPECT_FALSE(first.wait());
  EXPECT_FALSE(second.wait());
  EXPECT_TRUE(window_ && window_->isVisible());
  EXPECT_FALSE(window_->isClosing());
}

TEST_F(TextWindowSaveTest, AnUneditedWindowClosesAtOnceAndAnotherSheetKeepsItOpen) {
  open(dir_.file("l.txt", "left\n"), dir_.file("r.txt", "right\n"));
  type(Side::left, QStringLiteral("L"));
  ASSERT_TRUE(perform("saveDocumentAs"));
  ASSERT_TRUE(sheet());
  BeepCounter beeps;
  Pending<bool> refused(window_->requestClose());
  EXPECT_FALSE(refused.wait()) << "a sheet is already shown";
  EXPECT_EQ(beeps.beeps, 1);
  sheet()->reject();
  ASSERT_TRUE(noSheet());
  ASSERT_TRUE(perform("undo"));
  ASSERT_FALSE(model_->hasUnsavedChanges());
  window_->close();
  EXPECT_TRUE(spinUntil([&] { return window_.isNull(); })) << "nothing to ask about";
}

// The title bar's close while a sheet holds the window reaches the window
// (Qt would drop it): unsaved edits refuse with a beep, as any close does
// while a sheet is up; an unedited window closes at once.
TEST_F(TextWindowSaveTest, TheWindowManagersCloseUnderASheetTakesTheUsualPath) {
  open(dir_.file("l.txt", "left\n"), dir_.file("r.txt", "right\n"));
  type(Side::left, QStringLiteral("L"));
  ASSERT_TRUE(perform("saveDocumentAs"));
  QDialog* panel = sheet();
  ASSERT_TRUE(panel);
  BeepCounter beeps;
  ASSERT_TRUE(platform::relayCloseRequest(window_->windowHandle()));
  ASSERT_TRUE(spinUntil([&] { return beeps.beeps == 1; }));
  EXPECT_EQ(platform::sheets(window_.data()), QList<QDialog*>{panel}) << "no question asked";
  panel->reject();
  ASSERT_TRUE(noSheet());
  ASSERT_TRUE(perform("undo"));
  ASSERT_FALSE(model_->hasUnsavedChanges());
  ASSERT_TRUE(perform("saveDocumentAs"));
  ASSERT_TRUE(sheet());
  ASSERT_TRUE(platform::relayCloseRequest(window_->windowHandle()));
  EXPECT_TRUE(spinUntil([&] { return window_.isNull(); })) << "nothing to ask about";
}

}  // namespace
}  // namespace tarvel::text
