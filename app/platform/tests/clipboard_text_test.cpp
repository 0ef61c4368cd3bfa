// The kept answer to "does the clipboard hold text" follows every change of
// the clipboard: a copy, a clear, and data that is not text.
#include "app/platform/clipboard_text.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <functional>
#include <vector>

namespace tarvel::platform {
namespace {

TEST(ClipboardText, TheAnswerFollowsEachChangeOfTheClipboard) {
  QClipboard* clipboard = QGuiApplication::clipboard();
  struct Step {
    const char* what;
    std::function<void()> change;
    bool hasText;
  };
  const std::vector<Step> steps{
      {"text copied", [&] { clipboard->setText(QStringLiteral("左")); }, true},
      {"cleared", [&] { clipboard->clear(); }, false},
      {"text again", [&] { clipboard->setText(QStringLiteral("x")); }, true},
      {"only a picture's bytes",
       [&] {
         auto* data = new QMimeData;
         data->setData(QStringLiteral("image/png"), QByteArray("\x89PNG", 4));
         clipboard->setMimeData(data);
       },
       false},
      {"text over the picture", [&] { clipboard->setText(QStringLiteral("y")); }, true},
  };
  for (const Step& step : steps) {
    step.change();
    // Asked twice: the kept answer is the same as the first.
    EXPECT_EQ(clipboardHasText(), step.hasText) << step.what;
    EXPECT_EQ(clipboardHasText(), step.hasText) << step.what;
  }
  clipboard->clear();
}

}  // namespace
}  // namespace tarvel::platform
