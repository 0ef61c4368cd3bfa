// Pasting another program's text into the merge output, on an X display of
// its own (see on_private_x.sh): the owner is a separate program that sends
// the text when it is ready, in pieces when it is long. The output reads it
// once, off the main thread: Ctrl+V returns at once, the output busy and
// refusing edits until the text has come and is in, as one undo step.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QTest>

#include "app/merge/tests/window_support.h"
#include "app/platform/clipboard_text.h"
#include "app/platform/testing/outside_clipboard.h"

namespace tarvel::merge {
namespace {

using platform::testing::OutsideClipboard;
using testing::Inputs;
using testing::spinUntil;
using testing::threeConflicts;

class MergeOutsideClipboardTest : public testing::MergeWindowTest {};

TEST_F(MergeOutsideClipboardTest, AnotherProgramsTextIsReadWithoutHoldingTheWindow) {
  ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb")) << "run on an X display";
  // Chinese and ASCII with CR LF breaks, sent in pieces that split its
  // characters; the output takes its breaks as LF.
  std::string large;
  for (int i = 0; large.size() < 400'000; ++i) large += "第" + std::to_string(i) + "行 line\r\n";
  std::string largeLF = large;
  std::erase(largeLF, '\r');
  open(threeConflicts());
  const std::u16string original = outputText();
  outputView().setFocus(Qt::OtherFocusReason);
  ASSERT_TRUE(spinUntil([&] { return outputView().hasFocus(); }));
  struct Case {
    const char* what;
    std::string offered;
    std::string landed;  // with "k" typed while the text came
  };
  const std::vector<Case> cases{
      {"a large paste", large, largeLF + "k"},
      {"a small paste", "小 text", "小 textk"},
  };
  for (const Case& c : cases) {
    const QString file = QString::fromStdString(dir_.file("offered.txt", c.offered));
    OutsideClipboard owner(QStringLiteral(TARVEL_X_CLIPBOARD_OWNER), file, true, 64 * 1024);
    ASSERT_TRUE(owner.ready()) << c.what;
    ASSERT_TRUE(spinUntil([] { return platform::clipboardHasText(); })) << c.what;
    QTest::keyClick(&outputView(), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(&outputView(), Qt::Key_V, Qt::ControlModifier);
    // The owner has not sent the text: the window goes on meanwhile.
    EXPECT_TRUE(outputView().preparingPaste()) << c.what;
    EXPECT_TRUE(outputText() == original) << c.what;
    {
      testing::BeepCounter beeps;
      QTest::keyClicks(&outputView(), QStringLiteral("k"));
      EXPECT_EQ(beeps.beeps, 0) << c.what << ": a key while the text comes waits for it";
      EXPECT_TRUE(outputText() == original) << c.what;
    }
    owner.release();
    ASSERT_TRUE(spinUntil([&] { return !controller().makingEdit(); })) << c.what;
    const std::string landed = QString::fromStdU16String(outputText()).toStdString();
    EXPECT_TRUE(landed == c.landed) << c.what << ": the output holds " << landed.size()
                                    << " bytes of " << c.landed.size();
    ASSERT_TRUE(perform("undo")) << c.what << ": the key";
    ASSERT_TRUE(perform("undo")) << c.what;
    ASSERT_TRUE(spinUntil([&] { return !outputView().preparingPaste(); })) << c.what;
    EXPECT_TRUE(outputText() == original) << c.what << ": one undo step";
  }
}

}  // namespace
}  // namespace tarvel::merge
