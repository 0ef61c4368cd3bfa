// The comment rule in the text window, offscreen with real events: switched
// on in the rules popup and typed under, it never parses a side on the main
// thread, and what is typed meanwhile lands at once.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QStyle>
#include <QStyleOptionButton>

#include "app/text/tests/trv_report.h"
#include "app/text/tests/window_support.h"
#include "app/text/text_compare_view_controller.h"
#include "app/views/rules_popover.h"
#include "app/views/rules_view.h"

namespace tarvel::text {
namespace {

using api::Side;
using testing::EditingWindowTest;
using testing::ScriptedSession;
using testing::spinUntil;

class TextWindowCommentsTest : public EditingWindowTest {
 protected:
  void TearDown() override {
    // A diff held in the session must come back before the window goes.
    session_->diffGate.open();
    session_->highlightGate.open();
    EditingWindowTest::TearDown();
  }

  // A pair of C files over the scripted session.
  void openC(std::string_view left, std::string_view right) {
    TextCompareModel::Environment environment;
    environment.makeSession = [session = session_] { return session; };
    open(dir_.file("l.c", left), dir_.file("r.c", right), std::move(environment));
    ASSERT_TRUE(spinUntil([&] {
      return model_->syntax(Side::left).isCurrent() && model_->syntax(Side::right).isCurrent();
    }));
  }

  // Switches the comment rule in the popup and closes it, which applies it.
  void switchComments() {
    ASSERT_TRUE(perform("showRules"));
    views::RulesPopover* popover = controller().rulesPopover();
    ASSERT_TRUE(spinUntil([&] { return popover && popover->isVisible(); }));
    QCheckBox* box = popover->view()->ignoreCommentsBox();
    QStyleOptionButton option;
    option.initFrom(box);
    const QRect indicator =
        box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, box);
    QTest::mouseClick(box, Qt::LeftButton, {}, indicator.center());
    popover->close();
  }

  std::shared_ptr<ScriptedSession> session_ = std::make_shared<ScriptedSession>();
};

TEST_F(TextWindowCommentsTest, TheRuleNeverParsesOnTheMainThreadAndKeysTypedMeanwhileLand) {
  openC("int a; /* one */\nint b;\n", "int a; /* two */\nint b;\n");
  EXPECT_EQ(model_->rowMap().stats().importantSections, 1u);

  // The diff under the rule is held where its parse would run: the window
  // must answer all the same.
  const int entered = session_->diffGate.entered();
  session_->diffGate.hold();
  switchComments();
  ASSERT_TRUE(model_->rules().ignoreComments);
  ASSERT_TRUE(spinUntil([&] { return session_->diffGate.entered() > entered; }));
  EXPECT_FALSE(model_->rowMapIsCurrent()) << "the last rows stay, marked as being updated";
  EXPECT_EQ(model_->rowMap().stats().importantSections, 1u);
  const QString updating = QStringLiteral("正在更新比较结果…");
  EXPECT_TRUE(spinUntil([&] { return controller().statusLabel()->text().contains(updating); }))
      << controller().statusLabel()->text().toStdString();

  // Into the left comment: "/* one */" becomes "/* onex */".
  focus(Side::left);
  key(Side::left, Qt::Key_End);
  for (int i = 0; i < 3; ++i) key(Side::left, Qt::Key_Left);
  type(Side::left, QStringLiteral("x"));
  EXPECT_EQ(text(Side::left), "int a; /* onex */\nint b;") << "the key landed at once";

  session_->diffGate.open();
  ASSERT_TRUE(spinUntil([&] { return model_->rowMapIsCurrent() && !model_->diffRunning(); }));
  EXPECT_FALSE(controller().statusLabel()->text().contains(updating));
  const api::DiffStats& stats = model_->rowMap().stats();
  EXPECT_EQ(stats.sections, 1u);
  EXPECT_EQ(stats.importantSections, 0u) << "the comment difference is not important";
  EXPECT_EQ(session_->parsesOnMainThread.load(), 0);

  // Typing on under the rule, and switching it off and on again.
  type(Side::right, QStringLiteral("y"));
  switchComments();
  ASSERT_FALSE(model_->rules().ignoreComments);
  switchComments();
  ASSERT_TRUE(spinUntil([&] { return model_->rowMapIsCurrent() && !model_->diffRunning(); }));
  EXPECT_EQ(session_->parsesOnMainThread.load(), 0);
}

// 忽略注释 with a comment left open on the right: the next line, whose bytes
// did not change, has lost code to the comment. The window marks it as an
// important change, where the code went, and counts as trv does.
TEST_F(TextWindowCommentsTest, CodeTakenIntoACommentOnAnUnchangedLineIsMarked) {
  const std::string left = "    int timeout = 30; /* seconds */\n    connect(host, /* retries */ 3);\n";
  const std::string right = "    int timeout = 30; /* seconds\n    connect(host, /* retries */ 3);\n";
  openC(left, right);
  switchComments();
  ASSERT_TRUE(model_->rules().ignoreComments);
  ASSERT_TRUE(spinUntil([&] { return model_->rowMapIsCurrent() && !model_->diffRunning(); }));

  const models::RowMap& map = model_->rowMap();
  const models::Row first = map.row(map.rowForLine(0, Side::left));
  EXPECT_EQ(first.kind, models::RowKind::unimportant) << "only a comment changed there";
  const std::int64_t at = map.rowForLine(1, Side::left);
  const models::Row second = map.row(at);
  EXPECT_EQ(second.kind, models::RowKind::changed);
  EXPECT_TRUE(second.important);
  EXPECT_EQ(second.right, std::optional<std::int64_t>(1));
  for (const Side side : {Side::left, Side::right}) {
    const std::vector<api::Span> spans = map.spans(at, side).to_vector();
    ASSERT_EQ(spans.size(), 1u);
    EXPECT_EQ(spans[0].start, 0u);
    EXPECT_EQ(spans[0].len, 18u) << "the code the comment took in";
    EXPECT_TRUE(spans[0].important);
  }
  EXPECT_EQ(map.stats().importantSections, 1u);

  const QString trv = testing::trvPath();
  if (trv.isEmpty()) return;  // the counts of trv are compared where it is built
  const std::optional<testing::TrvReport> report =
      testing::trvReport(trv, dir_.path("l.c"), dir_.path("r.c"), {"--ignore-comments"});
  ASSERT_TRUE(report);
  EXPECT_EQ(report->exitCode, 1);
  testing::expectTrvCounts(report->counts, map.stats());
}

TEST_F(TextWindowCommentsTest, ClosingTheWindowTellsTheParseUnderWayToStop) {
  openC("int a; /* one */\n", "int a; /* two */\n");
  const int entered = session_->diffGate.entered();
  session_->diffGate.hold();
  switchComments();
  ASSERT_TRUE(spinUntil([&] { return session_->diffGate.entered() > entered; }));
  const std::shared_ptr<api::CancelToken> cancel = session_->diffCancels().back();
  ASSERT_TRUE(cancel);
  EXPECT_FALSE(cancel->isCancelled());

  std::weak_ptr<TextCompareModel> model = model_;
  model_.reset();
  window_->close();
  ASSERT_TRUE(spinUntil([&] { return window_.isNull(); })) << "the window goes when closed";
  EXPECT_TRUE(model.expired());
  EXPECT_TRUE(cancel->isCancelled()) << "the parse of a closed window is told to stop at once";
  session_->diffGate.open();
  ASSERT_TRUE(spinUntil([&] { return client::backgroundSettled(); }));
}

TEST_F(TextWindowCommentsTest, WithoutALanguageTheRuleStillDiffsAtOnce) {
  // Nothing to parse: the rows follow the key in the same event.
  openC("a\n", "b\n");
  api::TextRules rules = model_->rules();
  rules.ignoreComments = true;
  model_->setSyntaxChoice("");
  model_->setRules(rules);
  EXPECT_TRUE(model_->rowMapIsCurrent());
  type(Side::left, QStringLiteral("b"));
  EXPECT_TRUE(model_->rowMapIsCurrent());
  EXPECT_EQ(model_->rowMap().stats().sections, 1u);
}

// Lines "int vN; /* c */" up to at least `bytes` bytes; `comment` replaces
// the first line's comment text.
std::string commentedC(std::size_t bytes, std::string_view comment = "c") {
  std::string text = "int v0; /* " + std::string(comment) + " */\n";
  for (std::size_t i = 1; text.size() < bytes; ++i) {
    text += "int v" + std::to_string(i) + "; /* c */\n";
  }
  return text;
}

TEST_F(TextWindowCommentsTest, TheStatusSaysWhenAndWhyCommentsWereComparedAsText) {
  constexpr std::size_t kOverLimit = 8 * 1024 * 1024 + 64 * 1024;
  // A string among unclosed braces: the highlighting of such a text grows
  // out of proportion to it and is stopped by its budget.
  const std::string braces(40'000, '{');
  const std::string bracesEdited = std::string(20'000, '{') + "\"a\"" + std::string(20'000, '{');
  struct Case {
    const char* name;
    const char* extension;
    std::string left;
    std::string right;
    const char* note;  // none: nothing is said
  };
  const Case cases[] = {
      {"small, within the budget", ".c", commentedC(100), commentedC(100, "d"), nullptr},
      {"both over the size limit", ".c", commentedC(kOverLimit), commentedC(kOverLimit, "d"),
       "注释按普通文本比较：超过 8 MiB 的高亮上限（两侧）"},
      {"one side over the size limit", ".c", commentedC(100), commentedC(kOverLimit, "d"),
       "注释按普通文本比较：超过 8 MiB 的高亮上限（右侧）"},
      {"budget spent on the side with a string among the braces", ".json", braces, bracesEdited,
       "注释按普通文本比较：高亮超出了工作预算（右侧）"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    session_ = std::make_shared<ScriptedSession>();
    TextCompareModel::Environment environment;
    environment.makeSession = [session = session_] { return session; };
    api::TextRules rules = client::exactTextRules();
    rules.ignoreComments = true;
    const std::string tag = std::to_string(n++);
    open(dir_.file("l" + tag + c.extension, c.left), dir_.file("r" + tag + c.extension, c.right),
         std::move(environment), rules);
    ASSERT_TRUE(spinUntil([&] { return model_->rowMapIsCurrent() && !model_->diffRunning(); }));
    const QString status = controller().statusLabel()->text();
    if (c.note == nullptr) {
      EXPECT_FALSE(status.contains(QStringLiteral("注释按普通文本比较"))) << status.toStdString();
      EXPECT_EQ(model_->rowMap().stats().importantSections, 0u) << "the rule held";
    } else {
      EXPECT_TRUE(status.contains(QString::fromUtf8(c.note))) << status.toStdString();
      EXPECT_GT(model_->rowMap().stats().importantSections, 0u) << "comments counted";
    }
    // Without the rule nothing is said.
    api::TextRules exact = client::exactTextRules();
    model_->setRules(exact);
    ASSERT_TRUE(spinUntil([&] { return model_->rowMapIsCurrent() && !model_->diffRunning(); }));
    EXPECT_FALSE(controller().statusLabel()->text().contains(QStringLiteral("注释按普通文本比较")));
    delete window_.data();
    testing::settle(*model_);
  }
  EXPECT_EQ(session_->parsesOnMainThread.load(), 0);
}

}  // namespace
}  // namespace tarvel::text
