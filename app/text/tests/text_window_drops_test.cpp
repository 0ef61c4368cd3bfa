// Files dropped onto the text window's panes, as a file manager drops them:
// two files replace both sides one after the other, asking one question at a
// time.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/text/tests/window_support.h"

namespace tarvel::text {
namespace {

using api::Side;
using testing::BeepCounter;
using testing::EditingWindowTest;
using testing::spinUntil;

// Drops two paths at once and checks where they land: the first belongs to the left side and the
// second to the right, whichever pane took the drop. A test opens a pair, drops, answers any
// message box, and waits for a side's url to change and for loaded() before it reads the texts.
// The sides are handled in turn, so the left side's box must be answered before the right side's
// outcome can be checked.
class TextWindowDropsTest : public EditingWindowTest {
 protected:
  bool loaded() {
    // Both conditions are needed: once no side is loading, the row map may still describe the
    // texts from before the drop.
    return spinUntil([&] { return !model_->anyLoading() && model_->rowMapIsCurrent(); });
  }
};

TEST_F(TextWindowDropsTest, TwoFilesOnCleanSidesReplaceBothWithoutARefusal) {
  openPair("a\n", "b\n");
  const std::string first = dir_.file("first.txt", "one\n");
  const std::string second = dir_.file("second.txt", "two\n");
  BeepCounter beeps;
  drop(Side::right, {first, second});
  ASSERT_TRUE(spinUntil([&] { return model_->document(Side::right).url == second; }));
  ASSERT_TRUE(loaded());
  EXPECT_EQ(model_->document(Side::left).url, first);
  EXPECT_EQ(text(Side::left), "one");
  EXPECT_EQ(text(Side::right), "two");
  EXPECT_EQ(beeps.beeps, 0);
  EXPECT_TRUE(noSheet());
}

TEST_F(TextWindowDropsTest, TwoFilesOnEditedSidesAskOneQuestionAtATime) {
  openPair("a\n", "b\n");
  focus(Side::left);
  type(Side::left, QStringLiteral("x"));
  focus(Side::right);
  type(Side::right, QStringLiteral("y"));
  const std::string first = dir_.file("first.txt", "one\n");
  const std::string second = dir_.file("second.txt", "two\n");
  drop(Side::left, {first, second});

  // The left side's question, alone.
  QMessageBox* ask = alert();
  ASSERT_TRUE(ask);
  EXPECT_EQ(platform::sheets(window_.data()).size(), 1);
  EXPECT_EQ(ask->text(), QStringLiteral("“l.txt”有未保存的修改。"));
  ASSERT_TRUE(answer(QStringLiteral("放弃修改并替换")));
  ASSERT_TRUE(spinUntil([&] { return model_->document(Side::left).url == first; }));

  // Then the right side's.
  ask = alert();
  ASSERT_TRUE(ask);
  EXPECT_EQ(platform::sheets(window_.data()).size(), 1);
  EXPECT_EQ(ask->text(), QStringLiteral("“r.txt”有未保存的修改。"));
  // Keeping the right side's edits leaves it as it was.
  ASSERT_TRUE(answer(QStringLiteral("取消")));
  ASSERT_TRUE(noSheet());
  ASSERT_TRUE(loaded());
  EXPECT_EQ(text(Side::left), "one");
  // The "y" went in at the caret before "b", and cancelling keeps it, while the left side's
  // replacement stands.
  EXPECT_EQ(text(Side::right), "yb");
  EXPECT_EQ(*model_->document(Side::right).url, dir_.path("r.txt"));
}

TEST_F(TextWindowDropsTest, AFolderAmongTwoFilesIsRefusedAndTheOtherStillComes) {
  openPair("a\n", "b\n");
  const std::string folder = dir_.path("docs");
  std::filesystem::create_directory(folder);
  const std::string second = dir_.file("second.txt", "two\n");
  drop(Side::left, {folder, second});
  QMessageBox* box = alert();
  ASSERT_TRUE(box);
  EXPECT_EQ(box->text(), QStringLiteral("“docs”是文件夹。"));
  box->button(QMessageBox::Ok)->click();
  ASSERT_TRUE(spinUntil([&] { return model_->document(Side::right).url == second; }));
  ASSERT_TRUE(loaded());
  // The refused folder was meant for the left, which keeps "a"; the second file still goes to the
  // right instead of taking the free place.
  EXPECT_EQ(text(Side::left), "a");
  EXPECT_EQ(text(Side::right), "two");
}

}  // namespace
}  // namespace tarvel::text
