// Languages, highlight runs and soft-wrap questions of the text model, with
// the real engine's grammars.
#include <gtest/gtest.h>

#include "app/models/settings/settings_store.h"
#include "app/platform/settings.h"
#include "app/shell/app_settings.h"
#include "app/text/tests/support.h"
#include "app/text/text_compare_model.h"

namespace tarvel::text {
namespace {

using api::Side;
using testing::CallbackLog;
using testing::ManualClock;
using testing::openNow;
using testing::Pending;
using testing::ScriptedSession;
using testing::spinFor;
using testing::spinUntil;
using testing::TempDir;
using Model = TextCompareModel;
using namespace std::chrono_literals;

// Each sample gives tokens in its own language. The Python one also holds a comment.
constexpr char kPython[] = "def f(x):\n    return x + 1  # one more\n";
constexpr char kJson[] = "{\"a\": [1, 2, true]}\n";

// Restores the highlighting switch after a test that changes it.
class SettingGuard {
 public:
  // Sets the switch on whatever it was before. As a destructor it also runs when an ASSERT leaves
  // the test early, so later tests in the same process don't inherit the changed setting.
  ~SettingGuard() { shell::AppSettings::setSyntaxHighlighting(true); }
};

// A model on a scripted session and a hand-driven clock. The session counts engine calls and can
// hold them at gates, and delays pass only when a test advances the clock, so the order of events
// is decided by the test and not by machine speed.
struct Fixture {
  TempDir dir;
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  std::shared_ptr<ScriptedSession> session = std::make_shared<ScriptedSession>(clock);
  CallbackLog log;
  std::shared_ptr<Model> model;

  ~Fixture() {
    // The model is null if the open failed or the test has already let go of it.
    if (model) testing::settle(*model);
  }

  // Returns void so that ASSERT can be used; a failure leaves only this function, with `model`
  // still null. The log is attached after the open, so it counts only the callbacks that come
  // later.
  void open(const std::string& leftName, const std::string& leftText, const std::string& rightName,
            const std::string& rightText, api::TextRules rules = client::exactTextRules()) {
    auto opened = openNow(dir.file(leftName, leftText), dir.file(rightName, rightText),
                          testing::scripted(session, clock), std::move(rules));
    ASSERT_TRUE(opened) << opened.error().errorDescription();
    model = *opened;
    log.attach(*model);
  }
  // False until a run's result has been installed, and false for a side without a language.
  bool highlighted(Side side) const { return model->syntax(side).isCurrent(); }
  // Says only that no run is under way on either side. It doesn't tell whether a run brought
  // tokens, so tests combine it with the run count or with highlighted().
  bool settled() const {
    return !model->highlightRunning(Side::left) && !model->highlightRunning(Side::right);
  }
};

// Whether any line of a side has a token.
bool hasTokens(const Model& model, Side side) {
  for (std::int64_t line = 0; line < model.document(side).buffer.lineCount(); ++line) {
    if (!model.syntaxTokens(side, line).empty()) return true;
  }
  return false;
}

TEST(TextModelSyntaxTest, EachSideIsHighlightedInItsDetectedLanguage) {
  Fixture f;
  f.open("script.py", kPython, "data.json", kJson);
  // The languages are known as soon as the open returns, before any run has ended. The session is
  // asked as well because the engine must be told the same language the model reports.
  EXPECT_EQ(f.model->syntaxLanguage(Side::left), "python");
  EXPECT_EQ(f.model->syntaxLanguage(Side::right), "json");
  EXPECT_EQ(f.session->language(Side::left), "python");
  EXPECT_EQ(f.session->language(Side::right), "json");
  ASSERT_TRUE(spinUntil([&] { return f.highlighted(Side::left) && f.highlighted(Side::right); }));
  EXPECT_TRUE(hasTokens(*f.model, Side::left));
  EXPECT_TRUE(hasTokens(*f.model, Side::right));

  EXPECT_EQ(Model::languageName("python"), "Python");
  EXPECT_EQ(Model::languageName("no-such-language"), std::nullopt);
  // Comparing addresses shows that both calls return the same list and not a fresh copy.
  EXPECT_EQ(&Model::knownLanguages(), &Model::knownLanguages()) << "read once";
}

TEST(TextModelSyntaxTest, TheChoiceDecidesTheLanguageOfBothSides) {
  struct Case {
    const char* name;
    // Three states: nullopt leaves the choice to detection, an empty string means no language at
    // all, and anything else is a language id.
    std::optional<std::string> choice;
    std::optional<std::string> left;
    std::optional<std::string> right;
  };
  // Applied in turn to one model, so each row also checks the change from the row before: the
  // first has to drop existing tokens, and the third has to get from forced JSON back to
  // detection.
  const Case cases[] = {
      {"no language", "", std::nullopt, std::nullopt},
      {"a known language", "json", "json", "json"},
      {"an unknown id is like automatic", "klingon", "python", "json"},
      {"automatic", std::nullopt, "python", "json"},
  };
  Fixture f;
  f.open("script.py", kPython, "data.json", kJson);
  ASSERT_TRUE(spinUntil([&] { return f.settled(); }));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    f.model->setSyntaxChoice(c.choice);
    // The choice is kept as given even when it is unknown: "klingon" is still reported here while
    // the languages fall back to the detected ones.
    EXPECT_EQ(f.model->syntaxChoice(), c.choice);
    EXPECT_EQ(f.model->syntaxLanguage(Side::left), c.left);
    EXPECT_EQ(f.model->syntaxLanguage(Side::right), c.right);
    EXPECT_EQ(f.session->language(Side::left), c.left);
    EXPECT_EQ(f.session->language(Side::right), c.right);
    ASSERT_TRUE(spinUntil([&] { return f.settled(); }));
    for (const Side side : client::kAllSides) {
      const bool language = f.model->syntaxLanguage(side).has_value();
      EXPECT_EQ(f.highlighted(side), language);
      EXPECT_EQ(hasTokens(*f.model, side), language);
    }
  }

  // The same choice again changes nothing.
  const int syntax = f.log.syntax;
  const int highlights = f.session->highlights;
  f.model->setSyntaxChoice(std::nullopt);
  spinFor(30ms);
  EXPECT_EQ(f.log.syntax, syntax);
  EXPECT_EQ(f.session->highlights, highlights);
}

TEST(TextModelSyntaxTest, NoHighlightRunStartsWithoutALanguage) {
  Fixture f;
  f.open("a.unknown-extension", "plain\n", "b.unknown-extension", "text\n");
  spinFor(30ms);
  EXPECT_FALSE(f.model->syntaxLanguage(Side::left).has_value());
  EXPECT_EQ(f.session->highlights, 0);
  // Even a request without a delay starts nothing, so callers needn't check for a language first.
  f.model->scheduleHighlight(Side::left, Model::Duration::zero(), true);
  EXPECT_EQ(f.session->highlights, 0);
}

TEST(TextModelSyntaxTest, DetectionReadsTheFirstFortyLines) {
  std::string early;
  std::string late;
  for (int i = 0; i < 39; ++i) early += "int x" + std::to_string(i) + ";\n";
  late = early + "int filler;\n";
  early += "class Widget;\n";  // line 40
  late += "class Widget;\n";   // line 41
  Fixture f;
  // Both names end in .h, so only the content can tell C++ from C: `class` within the first 40
  // lines gives "cpp", without it the side is taken as "c".
  f.open("early.h", early, "late.h", late);
  EXPECT_EQ(f.model->syntaxLanguage(Side::left), "cpp");
  EXPECT_EQ(f.model->syntaxLanguage(Side::right), "c");
  EXPECT_EQ(f.model->detectedLanguage(Side::left), "cpp");

  // A short file is read whole; an interpreter line names the language.
  Fixture g;
  // "tool" has no extension, so its interpreter line has to decide.
  g.open("tool", "#!/usr/bin/env python3\nprint(1)\n", "short.h", "#pragma once\n");
  EXPECT_EQ(g.model->syntaxLanguage(Side::left), "python");
  EXPECT_EQ(g.model->syntaxLanguage(Side::right), "cpp");
}

// A run that started under one language must not install its tokens after
// the language changed; the run asked for meanwhile follows at once.
TEST(TextModelSyntaxTest, ARunStartedBeforeALanguageChangeIsDropped) {
  Fixture f;
  // Set before the open, because opening starts one run per side and both have to be caught.
  f.session->highlightGate.hold(2);
  f.open("script.py", kPython, "other.py", kPython);
  ASSERT_TRUE(f.session->highlightGate.waitHeld(2));
  EXPECT_TRUE(f.model->highlightRunning(Side::left));

  // Both runs are still held, so the change can't start new ones yet; it marks each side as
  // pending instead.
  f.model->setSyntaxChoice("json");
  EXPECT_TRUE(f.model->highlightPending(Side::left));
  EXPECT_TRUE(f.model->highlightPending(Side::right));
  // Has to come before the release. Otherwise the follow-up runs could pass the gate and install
  // their JSON tokens, and the snapshot checks below could no longer tell stale tokens from new
  // ones.
  f.session->highlightGate.hold(2);  // the follow-up runs
  f.session->highlightGate.release(2);
  // The stale results come back through the main thread: spin, not wait.
  ASSERT_TRUE(spinUntil([&] { return f.session->highlightGate.entered() == 4; }));
  ASSERT_TRUE(spinUntil([&] { return f.model->highlightRunning(Side::left); }));
  EXPECT_FALSE(f.model->syntax(Side::left).hasSnapshot()) << "the stale tokens were installed";
  EXPECT_FALSE(f.model->syntax(Side::right).hasSnapshot());

  f.session->highlightGate.open();
  ASSERT_TRUE(spinUntil([&] { return f.highlighted(Side::left) && f.highlighted(Side::right); }));
  // Two dropped runs and two follow-ups; the language change costs no more than one extra run per
  // side.
  EXPECT_EQ(f.session->highlights, 4);
}

// A run whose result can only be dropped is told to stop, and so is every
// engine call of a model that goes away (a closed window): their
// highlighting ends within milliseconds instead of running on unseen.
TEST(TextModelSyntaxTest, RunsThatCanOnlyBeDroppedAreToldToStop) {
  api::TextRules rules = client::exactTextRules();
  // Needed for the last part: with this rule the diffs highlight as well, so they too are worth
  // stopping.
  rules.ignoreComments = true;
  Fixture f;
  f.session->highlightGate.hold(2);
  f.open("script.py", kPython, "other.py", kPython, rules);
  ASSERT_TRUE(f.session->highlightGate.waitHeld(2));
  // One cancel token per highlight call, in the order of the calls: 0 and 1 belong to the opening
  // runs, 2 and 3 to the follow-ups.
  const auto first = f.session->highlightCancels();
  ASSERT_EQ(first.size(), 2u);
  ASSERT_TRUE(first[0] && first[1]);
  EXPECT_FALSE(first[0]->isCancelled());

  f.model->setSyntaxChoice("json");
  // Already cancelled while the runs are still held at the gate, so the signal comes with the
  // language change and not with the end of a run.
  EXPECT_TRUE(first[0]->isCancelled());
  EXPECT_TRUE(first[1]->isCancelled());
  f.session->highlightGate.hold(2);  // the follow-up runs
  f.session->highlightGate.release(2);
  ASSERT_TRUE(spinUntil([&] { return f.session->highlightGate.entered() == 4; }));
  const auto second = f.session->highlightCancels();
  ASSERT_EQ(second.size(), 4u);
  EXPECT_FALSE(second[2]->isCancelled());
  EXPECT_FALSE(second[3]->isCancelled());

  // The diffs of a model that ignores comments highlight, too.
  f.session->diffGate.hold(1);
  f.model->scheduleDiff(Model::Duration::zero(), true);
  ASSERT_TRUE(f.session->diffGate.waitHeld(1));
  // The newest diff call, the one held at the gate; the diff made by the open comes before it.
  const auto diff = f.session->diffCancels().back();
  ASSERT_TRUE(diff);
  EXPECT_FALSE(diff->isCancelled());

  // Lets go of the model while two highlight runs and a diff are still held. The fixture's
  // destructor then finds null and has nothing to settle.
  f.model.reset();
  EXPECT_TRUE(second[2]->isCancelled());
  EXPECT_TRUE(second[3]->isCancelled());
  EXPECT_TRUE(diff->isCancelled());
  // The held calls have to be let through before the wait, or the background work could never
  // finish. With the model gone, the wait asks the client for all background work.
  f.session->highlightGate.open();
  f.session->diffGate.open();
  ASSERT_TRUE(spinUntil([&] { return client::backgroundSettled(); }));
}

// Highlight requests wait out their delay and fold: ten requests 50 ms apart
// cost one run, 0.2 s after the last.
TEST(TextModelSyntaxTest, RequestsWithADelayFoldIntoOneRun) {
  Fixture f;
  // Runs that bring no data leave the sides wanting highlighting.
  f.session->withholdHighlights = true;
  f.open("script.py", kPython, "data.json", kJson);
  // Both opening runs have ended empty, so 2 is the base for the counts below.
  ASSERT_TRUE(spinUntil([&] { return f.session->highlights == 2 && f.settled(); }));
  ASSERT_FALSE(f.highlighted(Side::left));
  f.session->withholdHighlights = false;

  // Requests at 0, 50, ... 450 ms, each moving the start to 200 ms after itself. The loop ends at
  // 500 ms with the run due at 650: at 649 nothing has started, and the last millisecond starts
  // it.
  for (int i = 0; i < 10; ++i) {
    f.model->scheduleHighlight(Side::left, 200ms, false);
    f.clock->advance(50ms);
  }
  EXPECT_EQ(f.session->highlights, 2);
  f.clock->advance(149ms);
  spinFor(20ms);
  EXPECT_EQ(f.session->highlights, 2);
  f.clock->advance(1ms);
  ASSERT_TRUE(spinUntil([&] { return f.highlighted(Side::left); }));
  EXPECT_EQ(f.session->highlights, 3);
  EXPECT_FALSE(f.highlighted(Side::right));

  // A request during a run sets the pending flag; exactly one more run
  // follows at once.
  f.session->withholdHighlights = true;
  // The held run brings no data, so the side still wants highlighting when it ends and the pending
  // request has work to do.
  f.session->highlightGate.hold(1);
  f.model->scheduleHighlight(Side::right, Model::Duration::zero(), true);
  ASSERT_TRUE(f.session->highlightGate.waitHeld(1));
  f.model->scheduleHighlight(Side::right, 200ms, false);
  f.model->scheduleHighlight(Side::right, 200ms, false);
  EXPECT_TRUE(f.model->highlightPending(Side::right));
  // The requests during the run set no timer, so their 200 ms don't apply: the fifth run comes
  // although the clock isn't advanced again.
  EXPECT_EQ(f.clock->waiting(), 0);
  f.session->highlightGate.open();
  ASSERT_TRUE(spinUntil([&] { return f.session->highlights == 5 && f.settled(); }));
  // Time for a sixth run to show up, in case the two requests had been counted separately.
  spinFor(30ms);
  EXPECT_EQ(f.session->highlights, 5);
}

TEST(TextModelSyntaxTest, TheModelFollowsTheHighlightingSetting) {
  // Declared before the fixture and so destroyed after it: the setting comes back only once the
  // model has been settled.
  SettingGuard restore;
  shell::AppSettings::setSyntaxHighlighting(false);
  Fixture f;
  f.open("script.py", kPython, "data.json", kJson);
  spinFor(30ms);
  EXPECT_FALSE(f.model->highlightingEnabled());
  EXPECT_EQ(f.session->highlights, 0) << "nothing runs while highlighting is off";
  EXPECT_EQ(f.model->syntaxLanguage(Side::left), "python") << "the language is still chosen";

  const int syntax = f.log.syntax;
  // The model isn't called here. It learns of the change from the setting itself, and the checks
  // right after show that it does so within this call.
  shell::AppSettings::setSyntaxHighlighting(true);
  EXPECT_TRUE(f.model->highlightingEnabled());
  EXPECT_GT(f.log.syntax, syntax);
  ASSERT_TRUE(spinUntil([&] { return f.highlighted(Side::left) && f.highlighted(Side::right); }));
  EXPECT_EQ(f.session->highlights, 2) << "one run per side";
  EXPECT_TRUE(hasTokens(*f.model, Side::left));

  const int on = f.log.syntax;
  shell::AppSettings::setSyntaxHighlighting(false);
  EXPECT_FALSE(hasTokens(*f.model, Side::left)) << "no tokens at once";
  // One callback covers both sides, and it comes at once because hiding tokens needs no run.
  EXPECT_EQ(f.log.syntax, on + 1);
}

TEST(TextModelSyntaxTest, ALanguageChangeRediffsOnlyWhenCommentsAreIgnored) {
  for (const bool ignoreComments : {false, true}) {
    SCOPED_TRACE(ignoreComments ? "comments ignored" : "comments compared");
    api::TextRules rules = client::exactTextRules();
    rules.ignoreComments = ignoreComments;
    Fixture f;
    // The lines differ only in their comments, so they count as an important difference exactly
    // when comments are compared.
    f.open("a.py", "x = 1  # one\n", "b.py", "x = 1  # uno\n", rules);
    EXPECT_EQ(f.model->rowMap().stats().importantSections, ignoreComments ? 0u : 1u);
    const int diffs = f.session->diffs;
    // Removes the language from both sides at once. With comments ignored the comparison depends
    // on it and is redone before the call returns; with comments compared the old result still
    // holds.
    f.model->setSyntaxChoice("");
    EXPECT_EQ(f.session->diffs, diffs + (ignoreComments ? 1 : 0)) << "one diff for both sides";
    // Without a language no comment is known.
    EXPECT_EQ(f.model->rowMap().stats().importantSections, 1u);
  }
}

TEST(TextModelSyntaxTest, WrapBreaksAndCountsComeFromTheEngine) {
  Fixture f;
  // 25 characters at a width of 10 take three rows, which start at columns 0, 10 and 20.
  const std::string longLine(25, 'x');
  f.open("l.txt", "short\n" + longLine + "\n", "r.txt", longLine + longLine + "\nshort\n");
  EXPECT_EQ(f.model->wrapBreaks(Side::left, 0, 10), (std::vector<std::int64_t>{0}));
  EXPECT_EQ(f.model->wrapBreaks(Side::left, 1, 10), (std::vector<std::int64_t>{0, 10, 20}));
  // A line past the end gives one unbroken row, so a caller with an outdated line number gets a
  // usable answer.
  EXPECT_EQ(f.model->wrapBreaks(Side::left, 99, 10), (std::vector<std::int64_t>{0}));
  EXPECT_EQ(f.model->wrapBreaks(Side::left, -1, 10), (std::vector<std::int64_t>{0}))
      << "clamped, not wrapped round";

  Pending<client::Outcome<std::array<models::WrapCounts, 2>>> counts(f.model->wrapCounts(10));
  auto& result = counts.wait();
  ASSERT_TRUE(result);
  EXPECT_EQ((*result)[0].lines(), (std::vector<std::int64_t>{1}));
  EXPECT_EQ((*result)[0].counts(), (std::vector<std::int64_t>{3}));
  EXPECT_EQ((*result)[1].lines(), (std::vector<std::int64_t>{0}));
  EXPECT_EQ((*result)[1].counts(), (std::vector<std::int64_t>{5}));
}

}  // namespace
}  // namespace tarvel::text
