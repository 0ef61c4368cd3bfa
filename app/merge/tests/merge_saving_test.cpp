// Saving the merge output, checked byte for byte on disk: line endings and
// a missing final line ending kept, the encoding and byte-order mark taken
// from the inputs or chosen in the save panel, the changed-on-disk
// question, the failures that offer Save As, the lossy-input warning, the
// save commands while a write runs, and what a save leaves for the exit
// code.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QTest>
#include <algorithm>
#include <array>
#include <atomic>
#include <filesystem>
#include <latch>

#include "app/engine-client/engine.h"
#include "app/merge/merge_save_accessory.h"
#include "app/merge/merge_texts.h"
#include "app/merge/tests/window_support.h"
#include "engine-interface/api/functions.h"
#include "engine/text/tests/lossy_cases.h"

namespace tarvel::merge {
namespace {

using models::MergeColumn;
using testing::Inputs;
using testing::readFile;
using testing::spinFor;
using testing::spinUntil;
using testing::threeConflicts;

// Builds UTF-16 by hand so that the expected bytes do not come from the code under test. QString
// already holds UTF-16 units, so a character outside the basic plane gives its two surrogates in
// order. No byte-order mark is added; callers that want one put "\xff\xfe" in front.
std::string utf16le(const std::string& utf8) {
  const QString text = QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
  std::string out;
  for (const QChar c : text) {
    // The low byte goes first: 中, U+4E2D, becomes 2D 4E.
    out.push_back(static_cast<char>(c.unicode() & 0xFF));
    out.push_back(static_cast<char>(c.unicode() >> 8));
  }
  return out;
}

class MergeSavingTest : public testing::MergeWindowTest {
 protected:
  // The region must be selected first, because the take commands work on the selected conflict.
  // The number is an index into all the regions, not a count of conflicts. A failed assertion here
  // ends only this helper; the calling test goes on.
  void take(std::int64_t region, const char* action) {
    controller().selectConflict(region, false);
    ASSERT_TRUE(perform(action));
  }
  // Settles each conflict the tracker lists with the left side, so that a following save counts as
  // a resolved one.
  void resolveAll() {
    for (const std::int64_t region : tracker().conflictIndices()) take(region, "takeLeft");
  }
  // Goes straight to the controller instead of through the menu command, and waits for the result.
  // It suits saves that should raise no question, since nothing here would answer one.
  bool saveNow() { return run(controller().save()); }
  // Both conditions are needed: no save in flight is also true before a save has begun, and
  // isSaved turns false again when an edit follows. A test that edits during the write can't use
  // this, as it would wait out the ten seconds.
  bool written() {
    return spinUntil([&] { return controller().savesInFlight() == 0 && controller().isSaved(); },
                     std::chrono::seconds(10));
  }
  // Looks the encoding up by the item's data, not by the title shown. An encoding not in the list
  // gives -1, which also clears the selection, so callers check that the result is at least 0.
  int pick(QComboBox* popup, const char* encoding) {
    const int index = popup->findData(QString::fromLatin1(encoding));
    popup->setCurrentIndex(index);
    return index;
  }
};

TEST_F(MergeSavingTest, SavesTheExactBytesWithTheLineEndingsKept) {
  open(threeConflicts("\r\n"));
  EXPECT_EQ(controller().outputEol(), api::Eol::crLf);
  take(1, "takeLeft");
  take(5, "takeRight");
  take(9, "takeLeftThenRight");
  ASSERT_TRUE(perform("saveDocument"));
  ASSERT_TRUE(written());
  // The loop covers 30 line numbers, but number 25 gives two lines because its conflict took left
  // then right. That makes the 31 lines the header is expected to show below.
  std::string expected;
  for (int i = 0; i < 30; ++i) {
    const std::string n = std::to_string(i);
    if (i == 3)
      expected += "left 3\r\n";
    else if (i == 10)
      expected += "LEFT 10\r\n";
    else if (i == 15)
      expected += "right 15\r\n";
    else if (i == 20)
      expected += "RIGHT 20\r\n";
    else if (i == 25)
      expected += "left 25\r\nright 25\r\n";
    else
      expected += "line " + n + "\r\n";
  }
  EXPECT_EQ(readFile(output_), expected);
  // The window inside keeps LF; only the file has CRLF.
  EXPECT_EQ(controller().outputText().text().find(u'\r'), std::u16string::npos);
  EXPECT_TRUE(controller().outputHeader()->text().endsWith(
      QStringLiteral("  ·  UTF-8  ·  CRLF  ·  31 行  ·  已保存")));
  EXPECT_FALSE(window_->isWindowModified());
  EXPECT_FALSE(enabled("saveDocument"));
  EXPECT_TRUE(enabled("saveDocumentAs"));
  // After a save the controller holds the stamp of the file as just written; a stale one would
  // make the next save take its own output for another program's change. The resolved stamp is set
  // too, because all three conflicts were settled before this save.
  EXPECT_EQ(controller().outputStamp(), *api::fileStamp(output_));
  EXPECT_EQ(controller().resolvedOutputStamp(), *api::fileStamp(output_));

  // The next change enables Save again.
  take(1, "takeRight");
  EXPECT_TRUE(enabled("saveDocument"));
  EXPECT_TRUE(window_->isWindowModified());
  EXPECT_TRUE(controller().outputHeader()->text().endsWith(QStringLiteral("已修改")));
}

TEST_F(MergeSavingTest, AMissingFinalLineEndingStaysMissing) {
  // The left changes the first line and the right the last, so both changes merge without a
  // conflict. No input ends in a line ending, and the line taken from the right must not gain one.
  open(Inputs{"a\nb\nc", "A\nb\nc", "a\nb\nC"});
  ASSERT_TRUE(saveNow());
  EXPECT_EQ(readFile(output_), "A\nb\nC");
}

// An empty base has no lines, as the engine reads it: a conflict over it
// brings none of its own, and the output saved with the conflict unresolved
// holds only the line both sides added after it.
TEST_F(MergeSavingTest, AnEmptyBaseBringsNoLineToAnUnresolvedConflict) {
  // Both sides add two lines to nothing. The first differs and becomes the conflict; the second is
  // the same on both sides and merges by itself.
  const std::string left = dir_.file("left.txt", "left\nsame\n");
  const std::string right = dir_.file("right.txt", "right\nsame\n");
  // An empty base comes in two forms, a real file of no bytes and the null device. Both must give
  // the same regions, header and output.
  for (const std::string& base : {dir_.file("empty.txt", ""), std::string("/dev/null")}) {
    SCOPED_TRACE(base);
    output_ = dir_.path("out.txt");
    openPaths(left, base, right, output_);
    ASSERT_EQ(tracker().unresolvedCount(), 1);
    for (const api::MergeRegion& region : model_->regions()) EXPECT_EQ(region.baseLen, 0u);
    EXPECT_TRUE(controller().columnHeader(MergeColumn::base)->text().endsWith(
        QStringLiteral("  ·  0 行")))
        << controller().columnHeader(MergeColumn::base)->text().toStdString();
    // The conflict is still open, so the output holds the base's lines for it. The base has none,
    // which leaves only "same".
    ASSERT_TRUE(saveNow());
    EXPECT_EQ(readFile(output_), "same\n");
    // The window has to go before the next round opens its own. window_ follows the object and
    // becomes null when it is deleted.
    delete window_.data();
  }
}

TEST_F(MergeSavingTest, TheOutputTakesTheEncodingAndMarkOfTheFirstInputThatIsNotPlainASCII) {
  const std::string base = dir_.file("base.txt", "line 0\nline 1\nline 2\n");
  const std::string left = dir_.file("left.txt", "line 0\nline 1\nline 2\n");
  const std::string right =
      dir_.file("right.txt", "\xff\xfe" + utf16le("line 0\n中文 1\nline 2\n"));
  output_ = dir_.path("out.txt");
  openPaths(left, base, right, output_);
  EXPECT_EQ(controller().outputEncoding(), "UTF-16LE");
  EXPECT_TRUE(controller().outputHasBom());
  EXPECT_TRUE(controller()
                  .columnHeader(MergeColumn::right)
                  ->text()
                  .contains(QStringLiteral("UTF-16LE BOM")));
  ASSERT_TRUE(saveNow());
  EXPECT_EQ(readFile(output_), "\xff\xfe" + utf16le("line 0\n中文 1\nline 2\n"));
}

TEST_F(MergeSavingTest, WithoutAnOutputTheFirstSaveAsksWhereAndInWhichEncoding) {
  // No output path is given, so the first save has to ask for one. Both sides change the third
  // line differently; the conflict stays open and the base's 三 is what gets written.
  open(Inputs{"一\n二\n三\n", "一\n二\n3\n", "一\n二\nsan\n"}, std::nullopt);
  ASSERT_TRUE(perform("saveDocument"));
  QFileDialog* panel = waitForPanel();
  ASSERT_NE(panel, nullptr);
  EXPECT_EQ(panel->windowTitle(), QStringLiteral("保存合并结果"));
  // The panel starts in the left input's folder. Both paths are made canonical, so a symbolic link
  // on the way to the temporary folder does not make them differ.
  EXPECT_EQ(QFileInfo(panel->directory().absolutePath()).canonicalFilePath(),
            QFileInfo(QString::fromStdString(left_)).canonicalPath());
  ASSERT_FALSE(panel->selectedFiles().isEmpty());
  EXPECT_EQ(QFileInfo(panel->selectedFiles().front()).fileName(), QStringLiteral("left.txt"));
  auto* accessory = panel->findChild<MergeSaveAccessory*>(QStringLiteral("mergeSaveAccessory"));
  ASSERT_NE(accessory, nullptr);
  EXPECT_TRUE(accessory->isVisible());
  EXPECT_EQ(accessory->selectedEncoding(), "UTF-8");
  EXPECT_TRUE(accessory->bomBox()->isEnabled());
  EXPECT_FALSE(accessory->bomBox()->isChecked());
  EXPECT_EQ(accessory->popup()->currentText(), QStringLiteral("Unicode (UTF-8)"));
  ASSERT_GE(pick(accessory->popup(), "GBK"), 0);
  // GBK has no byte-order mark, so picking it must switch the box off.
  EXPECT_FALSE(accessory->bomBox()->isEnabled());
  const std::string chosen = dir_.path("chosen.txt");
  choose(panel, chosen);
  ASSERT_TRUE(written());
  EXPECT_EQ(readFile(chosen), "\xd2\xbb\n\xb6\xfe\n\xc8\xfd\n");  // 一 二 三 in GBK
  EXPECT_EQ(controller().outputEncoding(), "GBK");
  EXPECT_EQ(model_->outputPath(), chosen);
  EXPECT_TRUE(
      window_->windowTitle().startsWith(QStringLiteral("left.txt ⇄ right.txt → chosen.txt")));
  EXPECT_TRUE(controller().outputHeader()->text().contains(QStringLiteral("  ·  GBK  ·  ")));

  // The next save goes to the chosen file without a panel.
  take(1, "takeLeft");
  // The chosen path and encoding now belong to the output: this save goes to the same file, still
  // in GBK, with the left's 3 in place of 三.
  ASSERT_TRUE(saveNow());
  EXPECT_FALSE(platform::hasSheet(window_.data()));
  EXPECT_EQ(readFile(chosen), "\xd2\xbb\n\xb6\xfe\n3\n");
}

TEST_F(MergeSavingTest, AnOutputChangedOnDiskIsOverwrittenOnlyOnRequest) {
  // The order matters. The file must exist before the merge is opened, so that its stamp is
  // recorded, and must change after that, so that the stamp no longer fits.
  dir_.file("out.txt", "old\n");
  open(threeConflicts());
  dir_.file("out.txt", "written by another program\n");
  ASSERT_TRUE(perform("saveDocument"));
  QMessageBox* box = waitForAlert();
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->text(), QStringLiteral("“out.txt”已在磁盘上被其他程序修改。"));
  EXPECT_EQ(box->informativeText(), QStringLiteral("仍要用当前的合并结果覆盖它吗？"));
  ASSERT_TRUE(click(box, QStringLiteral("取消")));
  ASSERT_TRUE(waitNoSheet());
  // Gives a write that should not have been started time to reach the disk, so that the checks
  // below would catch it.
  spinFor(std::chrono::milliseconds(20));
  EXPECT_EQ(readFile(output_), "written by another program\n");
  EXPECT_FALSE(controller().isSaved());
  EXPECT_FALSE(controller().hasSaved());

  // Cancelling must not accept the changed file: the same save asks again, and only 覆盖 lets it
  // write.
  ASSERT_TRUE(perform("saveDocument"));
  ASSERT_TRUE(answer(QStringLiteral("覆盖")));
  ASSERT_TRUE(written());
  EXPECT_EQ(readFile(output_).substr(0, 7), "line 0\n");
}

TEST_F(MergeSavingTest, AnOutputThatAppearedAfterLoadingIsAlsoAskedAbout) {
  open(threeConflicts());
  // There was no file at loading time, hence no stamp. A file found there at the save is then one
  // the user has not seen, and it is asked about like a changed one.
  ASSERT_FALSE(model_->outputStamp());
  dir_.file("out.txt", "appeared\n");
  ASSERT_TRUE(perform("saveDocument"));
  ASSERT_TRUE(answer(QStringLiteral("覆盖")));
  ASSERT_TRUE(written());
  EXPECT_NE(readFile(output_), "appeared\n");
}

TEST_F(MergeSavingTest, AnOutputDeletedAfterLoadingIsWrittenAgainWithoutAQuestion) {
  dir_.file("out.txt", "old\n");
  open(threeConflicts());
  // The stamp recorded at loading no longer fits here either, but with the file gone there is
  // nothing to lose, so no question is due.
  std::filesystem::remove(output_);
  ASSERT_TRUE(saveNow());
  EXPECT_FALSE(platform::hasSheet(window_.data()));
  EXPECT_EQ(readFile(output_).substr(0, 7), "line 0\n");
}

// Save As writes over a file only when the user says so, and says what
// replacing one of the merge's own inputs does; a new name and the current
// output are written without a question. A file replaced is written without
// a stamp check.
TEST_F(MergeSavingTest, SaveAsAsksBeforeReplacingAFileAndSaysWhatReplacingAnInputDoes) {
  const QString replaceText = QStringLiteral("替换后，它现在的内容会被覆盖。");
  const auto inputText = [](const char* column) {
    const QString title = QString::fromUtf8(column);
    return QStringLiteral("它是这次合并的输入“") + title +
           QStringLiteral("”。替换后，它现在的内容会被合并结果覆盖；窗口中的“") + title +
           QStringLiteral("”一栏仍显示原来的内容，与磁盘上的文件不再一致。");
  };
  // A file that is not the output being saved is named by its whole path.
  const auto asked = [&](const char* name) {
    return QStringLiteral("“") + QString::fromStdString(dir_.path(name)) +
           QStringLiteral("”已经存在。要替换它吗？");
  };
  // Each case names its target by role, because the real paths are known only after the merge has
  // been opened in the loop.
  enum class Target { fresh, other, base, left, output };
  struct Case {
    const char* name;
    Target target;
    std::optional<QString> question;  // the question's text, none for no question
    QString informative;
    const char* answer;  // the button clicked
  };
  const Case cases[] = {
      {"a new name", Target::fresh, std::nullopt, {}, nullptr},
      {"another file, replaced", Target::other,
       asked("other.txt"), replaceText, "替换"},
      {"another file, kept", Target::other, asked("other.txt"),
       replaceText, "取消"},
      {"the base, replaced", Target::base, asked("base.txt"),
       inputText("基准（BASE）"), "替换"},
      {"the left input, kept", Target::left, asked("left.txt"),
       inputText("左（LOCAL）"), "取消"},
      {"the current output", Target::output, std::nullopt, {}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The output exists before each round opens, so the merge starts with a stamp for it and the
    // last case really writes over a file.
    dir_.file("out.txt", "the output before\n");
    open(threeConflicts());
    const std::string other = dir_.file("other.txt", "someone's file\n");
    const std::string target = c.target == Target::fresh    ? dir_.path("fresh.txt")
                               : c.target == Target::other  ? other
                               : c.target == Target::base   ? base_
                               : c.target == Target::left   ? left_
                                                            : output_;
    // Kept for the cases answered with 取消, where the target must still hold exactly this
    // afterwards.
    const std::string before = readFile(target);
    ASSERT_TRUE(perform("saveDocumentAs"));
    QFileDialog* panel = waitForPanel();
    ASSERT_NE(panel, nullptr);
    choose(panel, target);
    if (c.question) {
      QMessageBox* box = waitForAlert();
      ASSERT_NE(box, nullptr);
      EXPECT_EQ(box->text(), *c.question);
      EXPECT_EQ(box->informativeText(), c.informative);
      EXPECT_EQ(platform::testing::buttonTextsLeftToRight(box).size(), 2);
      ASSERT_TRUE(click(box, QString::fromUtf8(c.answer)));
    }
    // The test for no question must come first: those cases have a null answer, and a string_view
    // can't be made from a null pointer.
    const bool replaces = !c.question || std::string_view(c.answer) == "替换";
    if (replaces) {
      ASSERT_TRUE(written());
      EXPECT_EQ(readFile(target).substr(0, 7), "line 0\n");
      // Save As moves the output to the new file only once it is written. After a cancelled
      // question the old path stays, as the other branch checks.
      EXPECT_EQ(model_->outputPath(), target);
    } else {
      ASSERT_TRUE(waitNoSheet());
      spinFor(std::chrono::milliseconds(20));
      EXPECT_EQ(readFile(target), before);
      EXPECT_FALSE(controller().hasSaved());
      EXPECT_EQ(model_->outputPath(), output_);
    }
    EXPECT_FALSE(platform::hasSheet(window_.data()));
    delete window_.data();
  }
}

TEST_F(MergeSavingTest, AnUnmappableCharacterOffersSaveAsInUTF8) {
  // Only the left changes the second line, so 中 reaches the output without a conflict.
  // windows-1252, picked below, has no code for it.
  open(Inputs{"a\nb\n", "a\n中\n", "a\nb\n"});
  ASSERT_TRUE(perform("saveDocumentAs"));
  QFileDialog* panel = waitForPanel();
  ASSERT_NE(panel, nullptr);
  auto* accessory = panel->findChild<MergeSaveAccessory*>(QStringLiteral("mergeSaveAccessory"));
  ASSERT_NE(accessory, nullptr);
  ASSERT_GE(pick(accessory->popup(), "windows-1252"), 0);
  const std::string western = dir_.path("western.txt");
  choose(panel, western);
  QMessageBox* box = waitForAlert();
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->text(), QStringLiteral("无法保存“western.txt”。"));
  QStringList buttons;
  for (QAbstractButton* b : box->buttons()) buttons << b->text();
  EXPECT_EQ(buttons.size(), 2);
  EXPECT_TRUE(buttons.contains(QStringLiteral("另存为…")));
  EXPECT_TRUE(buttons.contains(QStringLiteral("取消")));
  // The failure must leave nothing behind, not even an empty or partly written file under the new
  // name.
  EXPECT_FALSE(std::filesystem::exists(western));
  ASSERT_TRUE(click(box, QStringLiteral("另存为…")));
  // The second panel starts at Unicode (UTF-8), the mark allowed but off.
  QFileDialog* second = nullptr;
  // The first panel may still be found for a moment after the click, so the wait goes on until a
  // different one appears.
  ASSERT_TRUE(spinUntil([&] {
    second = waitForPanel();
    return second && second != panel;
  }));
  auto* again = second->findChild<MergeSaveAccessory*>(QStringLiteral("mergeSaveAccessory"));
  ASSERT_NE(again, nullptr);
  // The encoding that just failed must not be offered again as the starting choice, or accepting
  // the panel would fail the same way.
  EXPECT_EQ(again->selectedEncoding(), "UTF-8");
  EXPECT_TRUE(again->bomBox()->isEnabled());
  EXPECT_FALSE(again->bomBox()->isChecked());
  second->reject();
  ASSERT_TRUE(waitNoSheet());
  // Giving up in the second panel ends the whole save: nothing counts as saved and no save is left
  // pending.
  EXPECT_FALSE(controller().hasSaved());
  EXPECT_EQ(controller().savesInFlight(), 0);
}

TEST_F(MergeSavingTest, CharactersTheEncodingWouldWriteAsLookAlikesAreRefused) {
  // The left side, in Shift_JIS, gives the output its encoding; the right
  // brings a price in yen, which Shift_JIS and EUC-JP hold only as the
  // bytes of a backslash.
  const std::string japanese = "\x93\xFA\x96\x7B\x8C\xEA\x82\xCC\x83\x65\x83\x4C\x83\x58\x83\x67";
  Inputs in;
  for (int i = 0; i < 20; ++i) {
    in.base += "line " + std::to_string(i) + "\n";
    in.left += japanese + "\n";
    in.right += "line " + std::to_string(i) + "\n";
  }
  in.base += "mid\nprice\n";
  in.left += "mid\nprice\n";
  in.right += "mid\n\u00A5100\n";
  // A null entry stands for a plain Save in the output's own encoding, the other for Save As in
  // the named one. The cast gives both entries the same type; a bare nullptr next to a string
  // would not compile in this list.
  for (const char* saveAs : {static_cast<const char*>(nullptr), "EUC-JP"}) {
    SCOPED_TRACE(saveAs ? saveAs : "Save");
    open(in);
    ASSERT_EQ(controller().outputEncoding(), "Shift_JIS");
    ASSERT_TRUE(tracker().conflictIndices().empty());
    const std::string target = dir_.path("japanese.txt");
    if (saveAs) {
      ASSERT_TRUE(perform("saveDocumentAs"));
      QFileDialog* panel = waitForPanel();
      ASSERT_NE(panel, nullptr);
      auto* accessory = panel->findChild<MergeSaveAccessory*>(QStringLiteral("mergeSaveAccessory"));
      ASSERT_NE(accessory, nullptr);
      ASSERT_GE(pick(accessory->popup(), saveAs), 0);
      choose(panel, target);
    } else {
      ASSERT_TRUE(perform("saveDocument"));
    }
    QMessageBox* box = waitForAlert();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), QStringLiteral("无法保存“%1”。")
                               .arg(QString::fromLatin1(saveAs ? "japanese.txt" : "out.txt")));
    // The message must name the encoding of this attempt: EUC-JP when it was picked in the panel,
    // not the Shift_JIS taken from the input.
    EXPECT_TRUE(box->informativeText().startsWith(
        QStringLiteral("文本中有无法用 %1 表示的字符。")
            .arg(QString::fromLatin1(saveAs ? saveAs : "Shift_JIS"))))
        << box->informativeText().toStdString();
    QStringList buttons;
    for (QAbstractButton* b : box->buttons()) buttons << b->text();
    EXPECT_TRUE(buttons.contains(QStringLiteral("另存为…")));
    ASSERT_TRUE(click(box, QStringLiteral("取消")));
    ASSERT_TRUE(waitNoSheet());
    // Both paths are checked in each round, so a refused Save As must not fall back to writing the
    // original output either.
    EXPECT_FALSE(std::filesystem::exists(output_));
    EXPECT_FALSE(std::filesystem::exists(target));
    EXPECT_FALSE(controller().hasSaved());
    delete window_.data();
  }
}

TEST_F(MergeSavingTest, AMissingFolderOffersSaveAs) {
  std::filesystem::create_directory(dir_.path("sub"));
  open(threeConflicts(), "sub/out.txt");
  // Removed only after loading, so the merge opens normally and the write itself is what fails.
  // The output did not exist before, so no changed-on-disk question comes first.
  std::filesystem::remove_all(dir_.path("sub"));
  ASSERT_TRUE(perform("saveDocument"));
  QMessageBox* box = waitForAlert();
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->text(), QStringLiteral("无法保存“out.txt”。"));
  QStringList buttons;
  for (QAbstractButton* b : box->buttons()) buttons << b->text();
  EXPECT_TRUE(buttons.contains(QStringLiteral("另存为…")));
  ASSERT_TRUE(click(box, QStringLiteral("取消")));
  ASSERT_TRUE(waitNoSheet());
  EXPECT_FALSE(controller().isSaved());
}

TEST_F(MergeSavingTest, ALossyInputIsWarnedAboutOnce) {
  api::LoadedText loaded;
  loaded.text = api::Bytes::copy(std::string_view("a\nb"));
  loaded.eols = api::Bytes{1, 0};
  loaded.encoding = "UTF-8";
  api::LoadedText lossy = loaded;
  // The flag is set on a copy used for the left input alone, so the question must name l.txt and
  // neither of the others. The text itself holds no replacement characters.
  lossy.lossy = true;
  std::array<MergeModel::Input, 3> inputs{makeInput(dir_.path("l.txt"), lossy),
                                          makeInput(dir_.path("b.txt"), loaded),
                                          makeInput(dir_.path("r.txt"), loaded)};
  api::MergeResult result;
  // One unchanged region covers both lines in all three inputs. The output is thus the input text,
  // and the lossy flag is the only reason to ask.
  result.regions = {{api::RegionKind::unchanged, 0, 2, 0, 2, 0, 2}};
  model_ = MergeModel::make(std::move(inputs), dir_.path("out.txt"), std::nullopt, result);
  output_ = dir_.path("out.txt");
  window_ = new MergeWindow(model_);
  window_->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.data()));

  ASSERT_TRUE(perform("saveDocument"));
  QMessageBox* box = waitForAlert();
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->icon(), QMessageBox::Critical);
  EXPECT_EQ(box->text(), QStringLiteral("合并结果可能无法按原样保存。"));
  EXPECT_TRUE(box->informativeText().startsWith(QStringLiteral("“l.txt”载入时有字节无法解码")));
  ASSERT_TRUE(click(box, QStringLiteral("取消")));
  ASSERT_TRUE(waitNoSheet());
  spinFor(std::chrono::milliseconds(20));
  EXPECT_FALSE(std::filesystem::exists(output_));

  // Cancelling does not use up the warning, so this save asks again. Only 仍然保存 settles it for
  // later saves in the window.
  ASSERT_TRUE(perform("saveDocument"));
  ASSERT_TRUE(answer(QStringLiteral("仍然保存")));
  ASSERT_TRUE(written());
  EXPECT_EQ(readFile(output_), "a\nb");
  // Not asked again in this window.
  ASSERT_TRUE(saveNow());
  EXPECT_FALSE(platform::hasSheet(window_.data()));
}

// Lines decoded with replacements merge by their bytes: the regions, the
// status's counts, the headers' word for such an input, and the question
// before the save, which names the output's lines written with
// replacement characters and the input each came from; then the bytes
// saved.
class MergeLossySavingTest : public MergeSavingTest,
                             public ::testing::WithParamInterface<std::size_t> {};

TEST_P(MergeLossySavingTest, RegionsCountsHeadersQuestionAndSavedBytes) {
  using tarvel_core::text::testing::holds_replaced_bytes;
  // Taken by value, so the case stays valid for the whole test whatever the call returns; the
  // pointers to its inputs further down rely on that.
  const auto c = tarvel_core::text::testing::lossy_merge_cases()[GetParam()];
  SCOPED_TRACE(c.name);
  open(Inputs{c.base, c.left, c.right});
  std::string kinds;
  // Turns each region's kind into a letter by its enum value, so a kind with value 2 adds an R.
  // Reordering the enum would break the comparison with the expected string.
  for (const auto& region : tracker().regions()) kinds += "ULRBC"[static_cast<int>(region.kind)];
  EXPECT_EQ(kinds, c.kinds);

  // Nothing is resolved yet, so the unresolved count equals the total. One arg call fills both %1
  // places: two conflicts give "2 处冲突未解决（共 2 处）".
  QString status =
      (c.conflicts == 0 ? QStringLiteral("没有冲突")
                        : QStringLiteral("%1 处冲突未解决（共 %1 处）").arg(c.conflicts)) +
      QStringLiteral("  ·  左侧改动 %1 处  ·  右侧改动 %2 处")
          .arg(c.left_changes)
          .arg(c.right_changes);
  if (c.both_same > 0) status += QStringLiteral("  ·  两侧相同的改动 %1 处").arg(c.both_same);
  EXPECT_TRUE(controller().statusLine()->text().startsWith(status + QStringLiteral("  ·  行 ")))
      << controller().statusLine()->text().toStdString();

  const std::array<std::pair<MergeColumn, const std::string*>, 3> inputs{
      {{MergeColumn::left, &c.left}, {MergeColumn::base, &c.base}, {MergeColumn::right, &c.right}}};
  for (const auto& [column, bytes] : inputs) {
    const QString header = controller().columnHeader(column)->text();
    // The word 有损 must appear exactly when the input's own bytes need replacing, so one lossy
    // input must not mark the headers of the other two.
    EXPECT_EQ(header.endsWith(QStringLiteral("  ·  UTF-8  ·  有损  ·  LF  ·  5 行")),
              holds_replaced_bytes(*bytes))
        << header.toStdString();
    // Checked for each input, because the comparison above would also hold for a clean input whose
    // header was wrong in some other way.
    EXPECT_TRUE(header.endsWith(QStringLiteral("  ·  LF  ·  5 行"))) << header.toStdString();
  }

  ASSERT_TRUE(perform("saveDocument"));
  QMessageBox* box = waitForAlert();
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->text(), lossyMessage());
  const QString informative = box->informativeText();
  // Zero means that no replaced line reaches the output. The question is still asked, because an
  // input was lossy, but it must not speak of replacement characters being written.
  if (c.replaced_line > 0) {
    const QString side = c.replaced_from == 'L'   ? QStringLiteral("左侧")
                         : c.replaced_from == 'B' ? QStringLiteral("基准")
                                                  : QStringLiteral("右侧");
    EXPECT_TRUE(informative.endsWith(
        QStringLiteral("\n\n输出的第 %1 行来自").arg(c.replaced_line) + side +
        QStringLiteral("，保存时这些行会写入替换字符 �，原来的字节不会保留。")))
        << informative.toStdString();
  } else {
    EXPECT_FALSE(informative.contains(QStringLiteral("写入替换字符"))) << informative.toStdString();
  }
  ASSERT_TRUE(click(box, QStringLiteral("仍然保存")));
  ASSERT_TRUE(
      spinUntil([&] { return controller().savesInFlight() == 0 && controller().hasSaved(); },
                std::chrono::seconds(10)));
  EXPECT_EQ(readFile(output_), c.output);
}

// The parameter is an index into the case list, and the range takes its end from the list's size,
// so an added case is run without a change here.
INSTANTIATE_TEST_SUITE_P(
    Cases, MergeLossySavingTest,
    ::testing::Range<std::size_t>(0, tarvel_core::text::testing::lossy_merge_cases().size()));

// A save that would write replacement characters for lines not yet named
// asks again: taking the left's side of a conflict brings the left's line.
TEST_F(MergeSavingTest, ASaveThatBringsOtherReplacedLinesAsksAgain) {
  // The list needs a name of its own: a search in a temporary would give back no usable iterator.
  // The result is dereferenced unchecked, so the list must keep at least one case with exactly one
  // conflict.
  const auto cases = tarvel_core::text::testing::lossy_merge_cases();
  const auto c = *std::ranges::find_if(cases, [](const auto& c) { return c.conflicts == 1; });
  open(Inputs{c.base, c.left, c.right});
  ASSERT_EQ(tracker().conflictIndices().size(), 1u);
  ASSERT_TRUE(perform("saveDocument"));
  ASSERT_TRUE(answer(QStringLiteral("仍然保存")));
  ASSERT_TRUE(
      spinUntil([&] { return controller().savesInFlight() == 0 && controller().isSaved(); }));
  // Remembered because both takes below work on this same region, first with the left side and
  // then with the base.
  const std::int64_t conflict = tracker().conflictIndices().front();
  take(conflict, "takeLeft");
  ASSERT_TRUE(perform("saveDocument"));
  QMessageBox* box = waitForAlert();
  ASSERT_NE(box, nullptr);
  EXPECT_TRUE(box->informativeText().contains(QStringLiteral("输出的第 2 行来自左侧，")))
      << box->informativeText().toStdString();
  ASSERT_TRUE(click(box, QStringLiteral("仍然保存")));
  ASSERT_TRUE(written());
  // Nothing new: no question.
  take(conflict, "takeBase");
  // Taking the base brings back the lines the open conflict wrote in the first save. The answer
  // given then covers them already.
  ASSERT_TRUE(perform("saveDocument"));
  EXPECT_TRUE(written());
  EXPECT_FALSE(platform::hasSheet(window_.data()));
}

TEST_F(MergeSavingTest, BothSaveCommandsWaitForARunningWriteAndAnEditMeanwhileKeepsItUnsaved) {
  open(threeConflicts());
  controller().selectConflict(1, false);
  ASSERT_TRUE(perform("saveDocument"));
  // The write runs in the background; its answer comes on a later turn.
  EXPECT_EQ(controller().savesInFlight(), 1);
  // Both stay on: asked now, they wait for the write and then run.
  EXPECT_TRUE(enabled("saveDocument"));
  EXPECT_TRUE(enabled("saveDocumentAs"));
  // The take waits for the write too, and lands after it.
  ASSERT_TRUE(perform("takeLeft"));
  // The count alone could reach zero before the waiting take has run. The wait therefore also
  // needs the output to be unsaved again, which shows that the take came after the write.
  ASSERT_TRUE(spinUntil([&] {
    return controller().savesInFlight() == 0 && !controller().isSaved();
  }));
  EXPECT_TRUE(controller().hasSaved());
  EXPECT_FALSE(controller().isSaved());
  EXPECT_TRUE(window_->isWindowModified());
  EXPECT_TRUE(controller().outputHeader()->text().endsWith(QStringLiteral("已修改")));
  EXPECT_EQ(readFile(output_).substr(0, 28), "line 0\nline 1\nline 2\nline 3\n");
  EXPECT_TRUE(enabled("saveDocument"));
}

// The write is handed the output's text itself, not a copy made on the
// main thread (a large output held the window for the copy): while every
// background thread is held and the write waits for one, the text it holds
// is the window's own, and an edit meanwhile changes the window's text
// alone; the file gets the text as it was when Save was chosen.
TEST_F(MergeSavingTest, TheWriteSharesTheOutputTextAndAnEditWhileItWaitsLeavesItsTextAlone) {
  open(threeConflicts());
  controller().selectConflict(1, false);
  // A copy of the characters, not another holder of the shared text, so it does not add to the use
  // count checked below.
  const std::u16string before = controller().outputText().text();
  const int threads = client::Engine::backgroundThreadLimit();
  std::latch gate(1);
  std::atomic<int> released = 0;
  // As many tasks as there can be background threads, each stopped at the gate. The write then
  // finds no free thread and stays queued until the gate opens.
  for (int i = 0; i < threads; ++i) {
    client::Engine::runDetached([&] {
      gate.wait();
      ++released;
    });
  }
  ASSERT_TRUE(perform("saveDocument"));
  ASSERT_EQ(controller().savesInFlight(), 1);
  // The window's text, the waiting write's and this one.
  EXPECT_EQ(controller().outputText().snapshot().use_count(), 3);
  // Typing does not wait for a write (commands do).
  outputView().setFocus();
  // The text is shared with the waiting write at this point, so the edit has to give the window a
  // text of its own instead of changing the shared one.
  QTest::keyClicks(&outputView(), QStringLiteral("Z"));
  const std::u16string edited = controller().outputText().text();
  ASSERT_NE(edited, before);
  gate.count_down();
  // Waits for the held tasks as well as for the save, because they use gate and released, which
  // are locals of this test.
  ASSERT_TRUE(spinUntil([&] { return released == threads && controller().savesInFlight() == 0; }));
  EXPECT_TRUE(controller().hasSaved());
  EXPECT_FALSE(controller().isSaved());
  EXPECT_EQ(controller().outputText().text(), edited);
  // The file is UTF-8 and the remembered text UTF-16, so both are turned into QString to be
  // compared.
  EXPECT_EQ(QString::fromStdString(readFile(output_)), QString::fromStdU16String(before));
}

TEST_F(MergeSavingTest, WhatASaveLeavesForTheExitCode) {
  open(threeConflicts());
  take(1, "takeLeft");
  ASSERT_TRUE(saveNow());
  EXPECT_FALSE(controller().resolvedOutputStamp());  // conflicts were left
  resolveAll();
  ASSERT_TRUE(saveNow());
  const std::optional<api::FileStamp> resolved = controller().resolvedOutputStamp();
  ASSERT_TRUE(resolved);
  // A save to another file leaves it.
  ASSERT_TRUE(perform("saveDocumentAs"));
  QFileDialog* panel = waitForPanel();
  ASSERT_NE(panel, nullptr);
  choose(panel, dir_.path("copy.txt"));
  // Waits for the path and not for written(): the output was already saved before this command, so
  // written() could return at once.
  ASSERT_TRUE(spinUntil([&] { return model_->outputPath() == dir_.path("copy.txt"); }));
  EXPECT_EQ(controller().resolvedOutputStamp(), resolved);
  // The merge was resolved and saved to the original output, and the copy does not undo that, so
  // the exit code still reports success.
  EXPECT_EQ(window_->cliExitCode(), 0);
}

TEST_F(MergeSavingTest, SavingFromTheCloseQuestionClosesWhenTheSaveIsResolved) {
  open(threeConflicts());
  resolveAll();
  // Stays empty if willClose is never sent, so the check at the end also proves that the signal
  // came.
  std::optional<int> code;
  // The code is read while the window is closing, because the window no longer exists when the
  // test compares it.
  QObject::connect(window_.data(), &shell::ComparisonWindow::willClose, window_.data(),
                   [&] { code = window_->cliExitCode(); });
  window_->close();
  ASSERT_TRUE(answer(QStringLiteral("保存")));
  // The window closes by itself once the save is done; a null window_ shows that it has also been
  // deleted.
  ASSERT_TRUE(spinUntil([&] { return window_.isNull(); }));
  EXPECT_EQ(code, 0);
  EXPECT_EQ(readFile(output_).substr(0, 7), "line 0\n");
}

TEST(MergeSaveAccessory, TheByteOrderMarkBoxFollowsTheEncoding) {
  // An encoding outside the built-in list is put first, under its raw name, and allows no mark. It
  // makes 14 entries, against 13 for the known encoding below.
  MergeSaveAccessory unknown("x-legacy", false);
  EXPECT_EQ(unknown.popup()->itemData(0).toString(), QStringLiteral("x-legacy"));
  EXPECT_EQ(unknown.popup()->itemText(0), QStringLiteral("x-legacy"));
  EXPECT_EQ(unknown.selectedEncoding(), "x-legacy");
  EXPECT_FALSE(unknown.bomBox()->isEnabled());
  EXPECT_EQ(unknown.popup()->count(), 14);

  MergeSaveAccessory accessory("UTF-16BE", true);
  EXPECT_EQ(accessory.popup()->count(), 13);
  EXPECT_EQ(accessory.selectedEncoding(), "UTF-16BE");
  EXPECT_TRUE(accessory.writesBom());
  // The steps run in order on one accessory, and each choice sets the box anew. The tick from
  // UTF-16BE does not carry over to UTF-8, and it comes back with UTF-16BE after Big5 had switched
  // the box off.
  const struct {
    const char* encoding;
    bool enabled;
    bool checked;
  } steps[] = {{"UTF-8", true, false},
               {"UTF-16LE", true, true},
               {"Big5", false, false},
               {"UTF-16BE", true, true}};
  for (const auto& step : steps) {
    accessory.popup()->setCurrentIndex(
        accessory.popup()->findData(QString::fromLatin1(step.encoding)));
    EXPECT_EQ(accessory.selectedEncoding(), step.encoding);
    EXPECT_EQ(accessory.bomBox()->isEnabled(), step.enabled) << step.encoding;
    EXPECT_EQ(accessory.writesBom(), step.enabled && step.checked) << step.encoding;
    EXPECT_EQ(accessory.popup()->currentText(), encodingTitle(step.encoding));
  }
  EXPECT_EQ(accessory.popup()->accessibleName(), QStringLiteral("编码"));
  EXPECT_EQ(accessory.bomBox()->accessibleName(), QStringLiteral("包含 BOM"));
}

}  // namespace
}  // namespace tarvel::merge
