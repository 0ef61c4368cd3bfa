// The kept answer to "does the clipboard hold text" follows every change of
// the clipboard: a copy, a clear, and data that is not text. Copies formed
// in the background reach the clipboard a later turn, the newest winning,
// and reading the clipboard's text waits for them. Whoever shows what the
// answer enables is told of each change.
#include "app/platform/clipboard_text.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <functional>
#include <optional>
#include <semaphore>
#include <vector>

#include "app/platform/tests/spin.h"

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

// A copy whose text is formed only once the test lets it.
class HeldCopy {
 public:
  explicit HeldCopy(QString text) : text_(std::move(text)) {}
  ~HeldCopy() { release(); }
  HeldCopy(const HeldCopy&) = delete;
  HeldCopy& operator=(const HeldCopy&) = delete;
  void start() {
    copyInBackground([this] {
      gate_.acquire();
      return text_;
    });
  }
  void release() {
    if (!released_) gate_.release();
    released_ = true;
  }

 private:
  QString text_;
  std::binary_semaphore gate_{0};
  bool released_ = false;
};

TEST(ClipboardText, ACopyFormedInTheBackgroundArrivesLaterAndTheNewestWins) {
  QClipboard* clipboard = QGuiApplication::clipboard();
  const auto settled = [] { return testing::spinUntil([] { return !clipboardCopyPending(); }); };

  clipboard->setText(QStringLiteral("before"));
  copyInBackground([] { return QStringLiteral("formed"); });
  EXPECT_TRUE(clipboardCopyPending());
  EXPECT_EQ(clipboard->text(), QStringLiteral("before")) << "not in the copy's own turn";
  ASSERT_TRUE(settled());
  EXPECT_EQ(clipboard->text(), QStringLiteral("formed"));
  EXPECT_TRUE(clipboardHasText());

  struct Case {
    const char* what;
    std::function<void()> after;  // what comes after the held copy started
    QString expected;
  };
  const std::vector<Case> cases{
      {"a later copy formed first",
       [] { copyInBackground([] { return QStringLiteral("later"); }); }, QStringLiteral("later")},
      {"a copy made at once", [&] { clipboard->setText(QStringLiteral("at once")); },
       QStringLiteral("at once")},
      {"a clear", [&] { clipboard->clear(); }, QString()},
  };
  for (const Case& c : cases) {
    clipboard->setText(QStringLiteral("before"));
    HeldCopy held(QStringLiteral("held"));
    held.start();
    c.after();
    // The later one is there (a copy formed a turn later) before the held
    // one's work comes back, which then changes nothing.
    EXPECT_TRUE(testing::spinUntil([&] { return clipboard->text() == c.expected; })) << c.what;
    held.release();
    ASSERT_TRUE(settled()) << c.what;
    EXPECT_EQ(clipboard->text(), c.expected) << c.what;
  }
}

TEST(ClipboardText, ACopyBeingFormedIsTextAndEveryChangeIsToldWithoutAKey) {
  QClipboard* clipboard = QGuiApplication::clipboard();
  clipboard->clear();
  ASSERT_FALSE(clipboardHasText());
  QObject listener;
  int told = 0;
  whenClipboardTextMayChange(&listener, [&] { ++told; });

  HeldCopy held(QStringLiteral("held"));
  held.start();
  testing::drainEvents();
  EXPECT_EQ(told, 1) << "a copy started";
  EXPECT_TRUE(clipboardHasText()) << "the copy being formed is text";
  held.release();
  ASSERT_TRUE(testing::spinUntil([] { return !clipboardCopyPending(); }));
  EXPECT_GE(told, 2) << "the copy formed";
  EXPECT_TRUE(clipboardHasText());
  EXPECT_EQ(clipboard->text(), QStringLiteral("held"));
  const int before = told;
  clipboard->clear();
  testing::drainEvents();
  EXPECT_GT(told, before) << "the clipboard cleared";
  EXPECT_FALSE(clipboardHasText());
}

TEST(ClipboardText, ReadingTheTextWaitsForTheCopyBeingFormed) {
  QClipboard* clipboard = QGuiApplication::clipboard();
  clipboard->setText(QStringLiteral("stale"));
  HeldCopy held(QStringLiteral("fresh"));
  held.start();
  std::optional<std::optional<QString>> read;
  auto reading = [&]() -> QCoro::Task<> {
    auto text = clipboardText();
    read.emplace(co_await text);
  };
  QCoro::Task<> task = reading();
  testing::drainEvents();
  EXPECT_FALSE(read.has_value()) << "read before the copy was formed";
  held.release();
  ASSERT_TRUE(testing::spinUntil([&] { return read.has_value(); }));
  EXPECT_EQ(*read, std::optional<QString>(QStringLiteral("fresh")));

  // Without text there is none to read.
  clipboard->clear();
  read.reset();
  QCoro::Task<> again = reading();
  ASSERT_TRUE(testing::spinUntil([&] { return read.has_value(); }));
  EXPECT_EQ(*read, std::nullopt);
}

}  // namespace
}  // namespace tarvel::platform
