// The rules form: the editor's wait, check and apply, the stored default
// rules, and the form and popup driven by real clicks and keys.
#include "app/views/rules_editor.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTest>
#include <cstdlib>
#include <memory>
#include <vector>

#include "app/engine-client/conveniences.h"
#include "app/models/json/json_value.h"
#include "app/models/sessions/session_options.h"
#include "app/models/settings/settings_store.h"
#include "app/platform/notifier.h"
#include "app/platform/settings.h"
#include "app/platform/tests/spin.h"
#include "app/views/rules_popover.h"
#include "app/views/rules_view.h"

namespace tarvel::views {
namespace {

using platform::testing::spinUntil;

// Gives each test its own settings store and a record of applied rules. The callbacks capture the
// fixture, so the editors and popups made in a test body must not outlive it.
class RulesEditorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A store left over from an earlier test could hold default rules, and those would decide
    // isDefault and the button state here.
    platform::installSettingsStore(std::make_unique<models::MemorySettingsStore>());
  }

  // An editor whose apply callback records what it receives.
  std::unique_ptr<RulesEditor> editor(const api::TextRules& rules = client::exactTextRules()) {
    return std::make_unique<RulesEditor>(rules,
                                         [this](const api::TextRules& r) { applied.push_back(r); });
  }
  // Waits for the editor's pending check to run.
  bool settled(const RulesEditor& e) {
    // The check runs from the event loop, so it can only happen while this spins. A test that
    // never spins can therefore look at the editor while it is still waiting.
    return spinUntil([&] { return !e.isPending(); });
  }

  std::vector<api::TextRules> applied;
};

// A click on the box's indicator, as the user makes it.
void clickBox(QCheckBox* box) {
  // A check box stretched wider than its label ignores clicks beyond its contents, so clicking the
  // widget's centre could miss. The style is asked where it draws the indicator, for the box's
  // current size and state.
  QStyleOptionButton option;
  option.initFrom(box);
  const QRect indicator = box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, box);
  QTest::mouseClick(box, Qt::LeftButton, {}, indicator.center());
}

// Everything not named here keeps its exact value, so comparing whole rule sets also catches a
// field changed by accident.
api::TextRules rulesWith(std::vector<std::string> patterns, bool ignoreCase = false) {
  api::TextRules rules = client::exactTextRules();
  rules.unimportantRegexes = std::move(patterns);
  rules.ignoreCase = ignoreCase;
  return rules;
}

TEST_F(RulesEditorTest, FieldsComeFromTheRulesAndNothingIsCheckedOrApplied) {
  api::TextRules rules = rulesWith({"^#", "\\d+"}, true);
  rules.whitespace = api::Whitespace::ignoreAmount;
  rules.compareEol = true;
  auto e = editor(rules);
  EXPECT_TRUE(e->ignoreCase);
  EXPECT_EQ(e->whitespace, api::Whitespace::ignoreAmount);
  EXPECT_TRUE(e->compareEol);
  EXPECT_FALSE(e->ignoreBlankLines);
  // Patterns are joined one per line, and rules() splits them again, which must give back the very
  // rules that were passed in.
  EXPECT_EQ(e->regexText, QStringLiteral("^#\n\\d+"));
  EXPECT_EQ(e->rules(), rules);
  EXPECT_FALSE(e->isDefault);
  EXPECT_FALSE(e->isPending());
  EXPECT_FALSE(e->error);
  EXPECT_TRUE(applied.empty());
  // With nothing stored the exact rules are the defaults.
  EXPECT_TRUE(editor()->isDefault);
}

TEST_F(RulesEditorTest, ChangesInQuickSuccessionLeadToOneCheckWithTheLastValues) {
  auto e = editor();
  QSignalSpy changes(e.get(), &RulesEditor::changed);
  e->set(&RulesEditor::ignoreCase, true);
  e->set(&RulesEditor::whitespace, api::Whitespace::ignoreAll);
  e->set(&RulesEditor::regexText, QStringLiteral("x+"));
  EXPECT_TRUE(e->isPending());
  // Still empty because no event has run since the first change. Each set sent its own signal, but
  // all three share one wait and lead to one application with the final values.
  EXPECT_TRUE(applied.empty());
  EXPECT_EQ(changes.count(), 3);
  ASSERT_TRUE(settled(*e));
  ASSERT_EQ(applied.size(), 1u);
  api::TextRules expected = rulesWith({"x+"}, true);
  expected.whitespace = api::Whitespace::ignoreAll;
  EXPECT_EQ(applied.front(), expected);
  EXPECT_FALSE(e->isDefault);
}

TEST_F(RulesEditorTest, SettingAFieldToItsValueStillChecksButTellsNoObserver) {
  auto e = editor();
  QSignalSpy changes(e.get(), &RulesEditor::changed);
  // Blank lines are not ignored to begin with, so this writes the same value. The editor still
  // schedules a check and applies unchanged rules, yet sends no signal, which spares observers a
  // pointless refresh.
  e->set(&RulesEditor::ignoreBlankLines, false);
  EXPECT_TRUE(e->isPending());
  ASSERT_TRUE(settled(*e));
  EXPECT_EQ(changes.count(), 0);
  ASSERT_EQ(applied.size(), 1u);
  EXPECT_EQ(applied.front(), client::exactTextRules());
}

TEST_F(RulesEditorTest, PatternsAreTheLinesThatHoldMoreThanWhiteSpaceUntrimmed) {
  auto e = editor();
  // Split into lines this gives an empty one, "  a b ", another empty one, spaces with a carriage
  // return, a tab and c with a carriage return, and blanks. Only two hold more than white space.
  // Their inner and outer blanks stay, since blanks are part of a pattern, but the carriage return
  // belongs to the line ending and goes.
  e->set(&RulesEditor::regexText, QStringLiteral("\n  a b \n\n   \r\n\tc\r\n \t "));
  EXPECT_EQ(e->rules().unimportantRegexes, (std::vector<std::string>{"  a b ", "\tc"}));
}

TEST_F(RulesEditorTest, APatternThatDoesNotCompileIsReportedAndNeverApplied) {
  auto e = editor();
  e->set(&RulesEditor::regexText, QStringLiteral("(abc"));
  ASSERT_TRUE(settled(*e));
  ASSERT_TRUE(e->error);
  EXPECT_TRUE(e->error->startsWith(QStringLiteral("正则表达式“(abc”无效。\n")))
      << e->error->toStdString();
  EXPECT_GT(e->error->split(QLatin1Char('\n')).size(), 1);
  // The check did run, but a failed one stops before the callback, so the receiver keeps the last
  // rules that compiled.
  EXPECT_TRUE(applied.empty());
  // Completing the pattern clears the error and applies.
  e->set(&RulesEditor::regexText, QStringLiteral("(abc)"));
  // Checks at once instead of waiting and ends the pending state, so the results can be read
  // without running the event loop.
  e->applyNow();
  EXPECT_FALSE(e->isPending());
  EXPECT_FALSE(e->error);
  ASSERT_EQ(applied.size(), 1u);
  EXPECT_EQ(applied.front(), rulesWith({"(abc)"}));
}

TEST_F(RulesEditorTest, SaveAsDefaultStoresCheckedRulesAndAnnouncesThemOnce) {
  auto e = editor();
  int posted = 0;
  // Keeps the observation alive while in scope, so it has to outlast both saves for the count to
  // mean anything.
  platform::NotificationTokens observers;
  observers.observe(QString::fromLatin1(platform::names::comparisonDefaultsDidChange), nullptr,
                    [&](const platform::Notification&) { ++posted; });
  // Rules that fail are not stored.
  e->set(&RulesEditor::regexText, QStringLiteral("[z"));
  // Saving performs its own check instead of waiting for the pending one, which is why the error
  // is there immediately. Failed rules reach neither the store nor the observers.
  e->saveAsDefault();
  EXPECT_TRUE(e->error);
  EXPECT_FALSE(platform::settingsStore().value("defaultTextRules"));
  EXPECT_EQ(posted, 0);

  e->set(&RulesEditor::regexText, QStringLiteral("[z]"));
  e->set(&RulesEditor::ignoreComments, true);
  e->saveAsDefault();
  EXPECT_FALSE(e->isPending());
  EXPECT_TRUE(e->isDefault);
  // Exactly one announcement in total: the failed attempt sent none and the successful one did not
  // repeat it.
  EXPECT_EQ(posted, 1);
  api::TextRules expected = rulesWith({"[z]"});
  expected.ignoreComments = true;
  EXPECT_EQ(storedDefaultTextRules(), expected);
  // Reads the raw value too, so the stored JSON itself is known to describe the rules, independent
  // of storedDefaultTextRules.
  const auto stored = platform::settingsStore().value("defaultTextRules");
  ASSERT_TRUE(stored);
  EXPECT_EQ(models::TextRulesMirror::fromJSON(*stored), models::TextRulesMirror(expected));
  // A new editor of those rules starts as the default; another does not.
  EXPECT_TRUE(editor(expected)->isDefault);
  EXPECT_FALSE(editor()->isDefault);
}

TEST_F(RulesEditorTest, StoredDefaultsAreReadLeniently) {
  api::TextRules caseOnly = client::exactTextRules();
  caseOnly.ignoreCase = true;
  struct Case {
    const char* name;
    std::optional<std::string> json;  // none: nothing stored
    api::TextRules expected;
  };
  // Each unusable key falls back to its exact value by itself. The text "yes" is no boolean and 7
  // is no list, so both are passed over, and a value that is not an object gives the exact rules
  // altogether.
  const Case cases[] = {
      {"nothing stored", std::nullopt, client::exactTextRules()},
      {"only ignoreCase", R"({"ignoreCase":true})", caseOnly},
      {"unknown whitespace name", R"({"whitespace":"sideways"})", client::exactTextRules()},
      {"mistyped keys", R"({"ignoreCase":"yes","unimportantRegexes":7})", client::exactTextRules()},
      {"not an object", R"([true])", client::exactTextRules()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts each case with an empty store, so a value from the case before cannot leak in.
    platform::installSettingsStore(std::make_unique<models::MemorySettingsStore>());
    if (c.json) {
      auto value = models::parseJSON(*c.json);
      // Every sample must be valid JSON; what is tested is how well-formed but unsuitable values
      // are read.
      ASSERT_TRUE(value);
      platform::settingsStore().setValue("defaultTextRules", *value);
    }
    EXPECT_EQ(storedDefaultTextRules(), c.expected);
  }
}

// The form over an editor, driven by clicks and keys.
TEST_F(RulesEditorTest, TheFormWritesTheEditorAndShowsItsError) {
  auto e = editor();
  // The form works on the editor it is given, so the editor is declared first and is destroyed
  // after it.
  RulesView view(*e);
  view.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
  EXPECT_EQ(view.width(), RulesView::kWidth);
  EXPECT_EQ(view.patternField()->height(), RulesView::kPatternHeight);
  EXPECT_FALSE(view.defaultButton()->isEnabled());  // the exact rules are the defaults
  EXPECT_EQ(view.statusLabel()->text(), QStringLiteral("匹配到的部分算作不重要差异。"));
  EXPECT_FALSE(view.statusIcon()->isVisible());
  // Remembered instead of written out as a colour, so the later comparison proves the border
  // returns to what it was.
  const QColor normalBorder = view.patternBorderColor();

  clickBox(view.ignoreCaseBox());
  EXPECT_TRUE(e->ignoreCase);
  // The click writes the editor immediately, while applying still waits for the check.
  EXPECT_TRUE(e->isPending());
  ASSERT_TRUE(settled(*e));
  EXPECT_TRUE(view.defaultButton()->isEnabled());

  QTest::keyClicks(view.patternField(), QStringLiteral("(x"));
  EXPECT_EQ(e->regexText, QStringLiteral("(x"));
  ASSERT_TRUE(settled(*e));
  ASSERT_TRUE(e->error);
  EXPECT_EQ(view.statusLabel()->text(), *e->error);
  EXPECT_EQ(view.statusLabel()->accessibleName(), *e->error);
  EXPECT_TRUE(view.statusIcon()->isVisible());
  EXPECT_EQ(view.patternBorderColor(), QColor(255, 59, 48));
  // The button needs rules that compile and differ from the defaults. Here the rules do differ,
  // but the open parenthesis blocks saving.
  EXPECT_FALSE(view.defaultButton()->isEnabled());
  EXPECT_EQ(applied.size(), 1u);  // only the rules before the bad pattern

  // Turns (x into a pattern that compiles. The next application must still carry the ignore-case
  // choice made by the earlier click.
  QTest::keyClick(view.patternField(), Qt::Key_ParenRight);
  ASSERT_TRUE(settled(*e));
  EXPECT_FALSE(e->error);
  EXPECT_EQ(view.patternBorderColor(), normalBorder);
  ASSERT_EQ(applied.size(), 2u);
  EXPECT_EQ(applied.back(), rulesWith({"(x)"}, true));

  // The whitespace picker lists the six modes in order; choosing one writes it.
  ASSERT_EQ(view.whitespacePicker()->count(), 6);
  EXPECT_EQ(view.whitespacePicker()->itemText(5), QStringLiteral("忽略空白数量变化"));
  view.whitespacePicker()->setFocus();
  // One step down from the current entry selects the next mode, which also confirms that the
  // picker started on the editor's value.
  QTest::keyClick(view.whitespacePicker(), Qt::Key_Down);
  EXPECT_EQ(e->whitespace, api::Whitespace::ignoreLeading);

  // "设为默认" by click.
  QTest::mouseClick(view.defaultButton(), Qt::LeftButton);
  // The change of whitespace mode above was never waited for, so this holds only because saving
  // checks the current values at once.
  EXPECT_TRUE(e->isDefault);
  EXPECT_FALSE(view.defaultButton()->isEnabled());
  EXPECT_EQ(storedDefaultTextRules(), e->rules());
}

TEST_F(RulesEditorTest, ClosingThePopupAppliesAtOnce) {
  QWidget host;
  host.resize(600, 400);
  host.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
  {
    // Opened and closed without a change: applied once, unchanged.
    auto* popup = new RulesPopover(
        rulesWith({"a"}), [this](const api::TextRules& r) { applied.push_back(r); }, &host);
    popup->showBelow(QRect(host.mapToGlobal(QPoint(300, 0)), QSize(1, 1)));
    ASSERT_TRUE(spinUntil([&] { return popup->isVisible(); }));
    // Below the anchor (plus whatever frame the platform puts on a window),
    // centred under it.
    const QPoint anchor = host.mapToGlobal(QPoint(300, 0));
    // The height the platform adds above a window's contents, measured on the host. The popup's
    // geometry excludes its own frame, so its top lies one pixel of anchor height plus this amount
    // below the anchor.
    const int frame = host.geometry().y() - host.frameGeometry().y();
    EXPECT_EQ(popup->geometry().top(), anchor.y() + 1 + frame);
    // Centring halves the width in whole pixels, so the middle may be one pixel off.
    EXPECT_LE(std::abs(popup->geometry().center().x() - anchor.x()), 1);
    popup->close();
    ASSERT_EQ(applied.size(), 1u);
    EXPECT_EQ(applied.front(), rulesWith({"a"}));
    // Closing only hides the popup. It is a child of the host, which would otherwise keep it until
    // the end of the test.
    delete popup;
  }
  applied.clear();
  {
    // A change closed within the wait is applied when the popup closes.
    auto* popup = new RulesPopover(
        client::exactTextRules(), [this](const api::TextRules& r) { applied.push_back(r); }, &host);
    popup->showBelow(QRect(host.mapToGlobal(QPoint(300, 0)), QSize(1, 1)));
    ASSERT_TRUE(spinUntil([&] { return popup->isVisible(); }));
    clickBox(popup->view()->ignoreBlankLinesBox());
    // Without this check the test could pass because the wait had already ended, and would say
    // nothing about closing.
    EXPECT_TRUE(popup->editor().isPending());
    QTest::keyClick(popup, Qt::Key_Escape);
    EXPECT_FALSE(popup->isVisible());
    EXPECT_FALSE(popup->editor().isPending());
    // Exactly one application: closing carries out the pending check itself, so no second one may
    // come from the wait.
    ASSERT_EQ(applied.size(), 1u);
    EXPECT_TRUE(applied.front().ignoreBlankLines);
    delete popup;
  }
}

}  // namespace
}  // namespace tarvel::views
