// Pasting another program's text in the text window, on an X display of its
// own (see on_private_x.sh): the owner is a separate program that sends the
// text when it is ready, in pieces when it is long. The window reads it
// once, off the main thread: Ctrl+V and 用剪贴板替换左侧 return at once, the
// pane busy until the text has come and is in, as one undo step, and a key
// typed meanwhile waiting for it.
#include <QClipboard>

#include "app/platform/clipboard_text.h"
#include "app/platform/testing/outside_clipboard.h"
#include "app/text/tests/window_support.h"

namespace tarvel::text {
namespace {

using api::Side;
using platform::testing::OutsideClipboard;
using testing::BeepCounter;
using testing::EditingWindowTest;
using testing::spinUntil;

class TextWindowOutsideClipboardTest : public EditingWindowTest {};

TEST_F(TextWindowOutsideClipboardTest, AnotherProgramsTextIsReadWithoutHoldingTheWindow) {
  ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb")) << "run on an X display";
  // Chinese and ASCII with CR LF breaks, sent in pieces that split its
  // characters; its breaks become the side's LF.
  std::string large;
  for (int i = 0; large.size() < 400'000; ++i) large += "第" + std::to_string(i) + "行 line\r\n";
  std::string largeLF = large;
  std::erase(largeLF, '\r');
  const std::string original = "a\nb\n";
  openPair(original, "other\n");
  const auto whole = [&] {
    return buffer(Side::left).copiedText({{0, 0}, buffer(Side::left).endPosition()});
  };
  struct Case {
    const char* what;
    std::string offered;
    std::function<void()> command;
    std::string landed;  // with "k" typed while the text came
  };
  const auto pasteOverAll = [&] {
    focus(Side::left);
    key(Side::left, Qt::Key_A, Qt::ControlModifier);
    key(Side::left, Qt::Key_V, Qt::ControlModifier);
  };
  const std::vector<Case> cases{
      {"a large paste over everything", large, pasteOverAll, largeLF + "k"},
      {"a small paste over everything", "小 text", pasteOverAll, "小 textk"},
      {"用剪贴板替换左侧", large, [&] { ASSERT_TRUE(perform("replaceLeftWithClipboard")); },
       "k" + largeLF},
  };
  for (const Case& c : cases) {
    const QString file = QString::fromStdString(dir_.file("offered.txt", c.offered));
    OutsideClipboard owner(QStringLiteral(TARVEL_X_CLIPBOARD_OWNER), file, true, 64 * 1024);
    ASSERT_TRUE(owner.ready()) << c.what;
    ASSERT_TRUE(spinUntil([] { return platform::clipboardHasText(); })) << c.what;
    c.command();
    // The owner has not sent the text: the window goes on meanwhile.
    EXPECT_TRUE(pane(Side::left)->preparingEdit()) << c.what;
    EXPECT_TRUE(controller().isBusy()) << c.what;
    EXPECT_EQ(whole(), original) << c.what;
    {
      BeepCounter beeps;
      type(Side::left, QStringLiteral("k"));
      EXPECT_EQ(beeps.beeps, 0) << c.what << ": a key while the text comes waits for it";
      EXPECT_EQ(whole(), original) << c.what;
    }
    owner.release();
    ASSERT_TRUE(spinUntil([&] { return !controller().isBusy(); })) << c.what;
    EXPECT_TRUE(whole() == c.landed) << c.what << ": the side holds " << whole().size()
                                     << " bytes of " << c.landed.size();
    ASSERT_TRUE(perform("undo")) << c.what << ": the key";
    ASSERT_TRUE(perform("undo")) << c.what;
    ASSERT_TRUE(spinUntil([&] { return !controller().isBusy(); })) << c.what;
    EXPECT_EQ(whole(), original) << c.what << ": one undo step";
  }
}

}  // namespace
}  // namespace tarvel::text
