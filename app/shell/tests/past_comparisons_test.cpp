// The Open Recent and Open Session menus, reopening past comparisons, and
// the saved-session commands with their prompts.
#include <QAction>
#include <QLineEdit>
#include <QMenu>

#include "app/models/sessions/session_texts.h"
#include "app/platform/file_names.h"
#include "app/shell/command_router.h"
#include "app/shell/main_menu.h"
#include "app/shell/name_prompt.h"
#include "app/shell/tests/opening_fixture.h"

namespace tarvel::shell::testing {
namespace {

using models::RecentComparison;
using models::SessionDescriptor;

class PastComparisons : public OpeningTest {
 protected:
  void SetUp() override {
    OpeningTest::SetUp();
    delegate->applicationDidFinishLaunching();
    CommandRouter::setApplicationResponder(delegate.get());
    settle();
    if (QWidget* home = delegate->homeWindow()) home->close();
  }
  void TearDown() override {
    CommandRouter::setApplicationResponder(nullptr);
    OpeningTest::TearDown();
  }

  QMenu* recentMenu() const { return MainMenu::shared()->sharedMenu(SubmenuId::openRecent); }
  QMenu* sessionMenu() const { return MainMenu::shared()->sharedMenu(SubmenuId::openSession); }

  // The menu's items as "text" or "text (off)", separators as "-".
  static QStringList items(QMenu* menu) {
    QStringList out;
    emit menu->aboutToShow();
    for (QAction* a : menu->actions())
      out << (a->isSeparator() ? QStringLiteral("-")
                               : a->text() + (a->isEnabled() ? "" : " (off)"));
    return out;
  }

  void record(ComparisonKind kind, const QString& left, const QString& right) {
    delegate->recentComparisons().record(kind, left.toStdString(), right.toStdString(),
                                         std::nullopt, std::nullopt, models::currentTime());
  }

  SessionDescriptor saved(const QString& name, const QString& left, const QString& right) {
    SessionDescriptor s(ComparisonKind::text, left.toStdString(), right.toStdString());
    delegate->sessionStore().save(s, name.toStdString());
    return sessions().saved().front();
  }
};

TEST_F(PastComparisons, EmptyMenus) {
  EXPECT_EQ(items(recentMenu()), QStringList{"清除菜单 (off)"});
  EXPECT_EQ(items(sessionMenu()), (QStringList{"没有已保存的会话 (off)", "-", "在主页中管理…"}));
}

TEST_F(PastComparisons, TheRecentMenuTellsEqualTitlesApartAndDisablesMissingEntries) {
  makeFolder("x");
  makeFolder("y");
  const QString xa = write("x/a.txt"), xb = write("x/b.txt"), ya = write("y/a.txt");
  const QString yb = write("y/b.txt"), c = write("c.txt");
  record(ComparisonKind::text, xa, xb);
  record(ComparisonKind::text, ya, yb);
  record(ComparisonKind::text, c, file("gone.txt"));
  settle();
  const QString root = folder.path();
  EXPECT_EQ(items(recentMenu()),
            (QStringList{"c.txt ↔ gone.txt (off)", "a.txt ↔ b.txt  —  " + root + "/y",
                         "a.txt ↔ b.txt  —  " + root + "/x", "-", "清除菜单"}));
  EXPECT_EQ(recentMenu()->actions()[1]->toolTip(), ya + "\n" + yb);

  // An item opens its comparison, with origin false.
  recentMenu()->actions()[2]->trigger();
  ASSERT_TRUE(spin([&] { return registered().size() == 1; }));
  EXPECT_EQ(registered()[0]->left, xa);

  recentMenu()->actions().last()->trigger();
  settle();
  EXPECT_TRUE(recents().empty());
  EXPECT_TRUE(sessions().recent().empty());
  EXPECT_EQ(items(recentMenu()), QStringList{"清除菜单 (off)"});
}

TEST_F(PastComparisons, AMenuIsRebuiltOnlyAfterTheItemThatChangedItHasReturned) {
  const QString a = write("a.txt"), b = write("b.txt");
  record(ComparisonKind::text, a, b);
  settle();
  QPointer<QAction> first = recentMenu()->actions().first();
  QPointer<QAction> clear = recentMenu()->actions().last();
  ASSERT_EQ(clear->text(), "清除菜单");
  // Its action empties the list, which asks for the menu to be rebuilt.
  clear->trigger();
  EXPECT_TRUE(recents().empty());
  EXPECT_FALSE(clear.isNull()) << "deleted inside its own action";
  EXPECT_FALSE(first.isNull());
  settle();
  EXPECT_TRUE(clear.isNull());
  EXPECT_TRUE(first.isNull());
  EXPECT_EQ(items(recentMenu()), QStringList{"清除菜单 (off)"});
}

// Both menus are rebuilt after every window that closes; an item that stays
// keeps its icon (Qt caches scaled copies by icon, one more per new icon).
TEST_F(PastComparisons, ItemsThatStayKeepTheirIconsAcrossRebuilds) {
  const QString a = write("a.txt"), b = write("b.txt"), c = write("c.txt");
  record(ComparisonKind::text, a, b);
  saved("kept", b, c);
  settle();
  const auto iconOf = [](QMenu* menu, const QString& text) -> qint64 {
    for (QAction* action : menu->actions())
      if (action->text() == text) return action->icon().cacheKey();
    ADD_FAILURE() << "no item " << text.toStdString();
    return 0;
  };
  const qint64 recent = iconOf(recentMenu(), "a.txt ↔ b.txt");
  const qint64 session = iconOf(sessionMenu(), "kept");
  record(ComparisonKind::text, c, a);
  saved("other", c, a);
  settle();
  ASSERT_EQ(recentMenu()->actions().size(), 4);
  EXPECT_EQ(iconOf(recentMenu(), "a.txt ↔ b.txt"), recent);
  EXPECT_EQ(iconOf(sessionMenu(), "kept"), session);
  EXPECT_NE(iconOf(recentMenu(), "c.txt ↔ a.txt"), recent);
}

// An item's icon follows its left file's type, whatever bytes the file's
// name holds: one whose name is not UTF-8 shows the icon of every other
// text file, in both menus.
TEST_F(PastComparisons, ItemsShowTheIconOfTheirFileWhateverItsName) {
  const QString a = write("a.txt"), b = write("b.txt");
  const std::string foreign = folder.path().toStdString() + "/caf\xE9.txt";
  std::ofstream(foreign) << "x\n";
  struct Removed {
    std::string path;
    ~Removed() { ::unlink(path.c_str()); }  // QTemporaryDir leaves it behind
  } removed{foreign};
  delegate->recentComparisons().record(ComparisonKind::text, foreign, b.toStdString(), std::nullopt,
                                       std::nullopt, models::currentTime());
  record(ComparisonKind::text, a, b);
  delegate->sessionStore().save(SessionDescriptor(ComparisonKind::text, foreign, b.toStdString()),
                                "foreign");
  saved("plain", a, b);
  settle();
  const auto drawn = [](QMenu* menu, const QString& text) {
    emit menu->aboutToShow();
    for (QAction* action : menu->actions())
      if (action->text() == text) return action->icon().pixmap(32, 32).toImage();
    ADD_FAILURE() << "no item " << text.toStdString();
    return QImage();
  };
  const QImage text = drawn(recentMenu(), "a.txt ↔ b.txt");
  ASSERT_FALSE(text.isNull());
  EXPECT_EQ(drawn(recentMenu(), "caf\\xE9.txt ↔ b.txt"), text);
  EXPECT_EQ(drawn(sessionMenu(), "plain"), text);
  EXPECT_EQ(drawn(sessionMenu(), "foreign"), text);
}

TEST_F(PastComparisons, ARecentComparisonReopensWithTheOptionsItClosedWith) {
  const QString a = write("a.txt"), b = write("b.txt");
  delegate->open(a, b, false, std::nullopt, nullptr);
  ASSERT_TRUE(spin([&] { return registered().size() == 1; }));
  registered()[0]->session->text = models::TextRulesMirror();
  registered()[0]->session->text->ignoreCase = true;
  registered()[0]->close();
  settle();
  delegate->reopenRecent(recents()[0], false);
  ASSERT_TRUE(spin([&] { return registered().size() == 1; }));
  ASSERT_EQ(registered()[0]->applied.size(), 1u);
  EXPECT_TRUE(registered()[0]->applied[0].text->ignoreCase);
}

// A session opens with the rules it stores; what of them its window cannot
// use is named in an alert on the window, and the lists name the same.
TEST_F(PastComparisons, StoredRulesThatCannotBeUsedAreNamedWhenTheSessionOpens) {
  const QString a = write("a.txt"), b = write("b.txt"), c = write("c.txt");
  SessionDescriptor refused(ComparisonKind::text, a.toStdString(), b.toStdString());
  refused.text = models::TextRulesMirror();
  refused.text->ignoreCase = true;
  refused.text->unimportantRegexes = {"(", "x+"};
  delegate->sessionStore().save(refused, "坏规则");
  settle();
  EXPECT_EQ(sessionMenu()->actions()[0]->toolTip(),
            a + "\n" + b + "\n忽略大小写 · 1 条不重要规则 · 1 条规则无法使用");
  delegate->reopenSession(sessions().saved()[0], false);
  ASSERT_TRUE(spin([&] { return registered().size() == 1; }));
  ASSERT_EQ(registered()[0]->applied.size(), 1u);
  QMessageBox* alert = waitForOne<QMessageBox>();
  ASSERT_NE(alert, nullptr);
  EXPECT_EQ(alert->text(), "有些保存的比较规则无法使用");
  EXPECT_EQ(alert->informativeText(),
            "不重要规则“(”无效，没有使用。\n其余规则已按保存的样子使用。");
  EXPECT_EQ(alert->parentWidget(), registered()[0]) << "a sheet on the window it concerns";
  alert->accept();
  registered()[0]->close();
  settle();

  // A recent comparison whose session lost its rules: opened with the exact
  // rules its summary names, and said so.
  record(ComparisonKind::text, b, c);
  delegate->sessionStore().recordRecent(
      SessionDescriptor(ComparisonKind::text, b.toStdString(), c.toStdString()));
  EXPECT_EQ(models::summary(sessions().recent()[0]), "精确比较");
  delegate->reopenRecent(recents()[0], false);
  ASSERT_TRUE(spin([&] { return registered().size() == 1; }));
  alert = waitForOne<QMessageBox>();
  ASSERT_NE(alert, nullptr);
  // Nothing else was stored, so nothing is said of other rules.
  EXPECT_EQ(alert->informativeText(), "会话中没有保存比较规则，按精确比较打开。");
  alert->accept();
  registered()[0]->close();
  settle();

  // Rules that all apply open without a word.
  SessionDescriptor exact(ComparisonKind::text, b.toStdString(), c.toStdString());
  exact.text = models::TextRulesMirror();
  delegate->sessionStore().recordRecent(exact);
  delegate->reopenRecent(recents()[0], false);
  ASSERT_TRUE(spin([&] { return registered().size() == 1; }));
  settle();
  EXPECT_TRUE(shown<QMessageBox>().empty());
}

// After the sides are swapped, the pair keeps one entry in the recent list:
// the one last shown, which reopens with the rules last used.
TEST_F(PastComparisons, ASwappedPairKeepsOneRecentEntryWithTheRulesLastUsed) {
  const QString a = write("a.txt"), b = write("b.txt"), c = write("c.txt");
  record(ComparisonKind::text, c, a);
  record(ComparisonKind::text, b, a);  // opened that way round before
  delegate->open(a, b, false, std::nullopt, nullptr);
  ASSERT_TRUE(spin([&] { return registered().size() == 1; }));
  ASSERT_EQ(recents().size(), 3u);
  // The window swaps its sides and is given other rules.
  FakeWindow* window = registered()[0];
  window->session = SessionDescriptor(ComparisonKind::text, b.toStdString(), a.toStdString());
  window->session->text = models::TextRulesMirror();
  window->session->text->ignoreCase = true;
  window->close();
  settle();
  ASSERT_EQ(recents().size(), 2u);
  EXPECT_EQ(recents()[0].left, b.toStdString()) << "in its place, turned";
  EXPECT_EQ(recents()[0].right, a.toStdString());
  EXPECT_EQ(recents()[1].left, c.toStdString());
  ASSERT_EQ(sessions().recent().size(), 1u);
  EXPECT_EQ(sessions().recent()[0].left, b.toStdString());
  delegate->reopenRecent(recents()[0], false);
  ASSERT_TRUE(spin([&] { return registered().size() == 1; }));
  EXPECT_EQ(registered()[0]->left, b);
  ASSERT_EQ(registered()[0]->applied.size(), 1u);
  ASSERT_TRUE(registered()[0]->applied[0].text);
  EXPECT_TRUE(registered()[0]->applied[0].text->ignoreCase);
}

TEST_F(PastComparisons, AMissingRecentFileCanBeRemovedFromTheLists) {
  const QString a = write("a.txt");
  const QString gone = file("gone.txt");
  record(ComparisonKind::text, a, gone);
  delegate->sessionStore().recordRecent(
      SessionDescriptor(ComparisonKind::hex, a.toStdString(), gone.toStdString()));
  const RecentComparison merge{ComparisonKind::merge, a.toStdString(), a.toStdString(),
                               gone.toStdString(),    std::nullopt,    models::currentTime()};
  delegate->recentComparisons().record(merge.kind, merge.left, merge.right, merge.base,
                                       std::nullopt, merge.date);
  // The merge entry: removed from the list only; the store's sessions stay.
  delegate->homeActions().open(recents()[0]);
  QMessageBox* prompt = waitForOne<QMessageBox>();
  ASSERT_NE(prompt, nullptr);
  EXPECT_EQ(prompt->text(), "“gone.txt”已不存在。");
  EXPECT_EQ(prompt->informativeText(), folder.path());
  click(prompt, "从列表中移除");
  ASSERT_TRUE(spin([&] { return recents().size() == 1; }));
  EXPECT_EQ(sessions().recent().size(), 1u);
  // The text entry: the recent sessions of the same paths go too, any kind.
  delegate->homeActions().open(recents()[0]);
  prompt = waitForOne<QMessageBox>();
  ASSERT_NE(prompt, nullptr);
  click(prompt, "取消");
  settle();
  EXPECT_EQ(recents().size(), 1u);
  delegate->homeActions().open(recents()[0]);
  prompt = waitForOne<QMessageBox>();
  ASSERT_NE(prompt, nullptr);
  click(prompt, "从列表中移除");
  ASSERT_TRUE(spin([&] { return recents().empty(); }));
  EXPECT_TRUE(sessions().recent().empty());
  EXPECT_TRUE(FakeLoads::calls.empty());
}

TEST_F(PastComparisons, AMergeWithoutBaseReopensAsAComparisonAndOneWithABaseAsAMerge) {
  const QString l = write("l.txt"), r = write("r.txt"), base = write("base.txt");
  delegate->reopenRecent({ComparisonKind::merge, l.toStdString(), r.toStdString(), std::nullopt,
                          std::nullopt, models::currentTime()},
                         false);
  ASSERT_TRUE(spin([&] { return registered().size() == 1; }));
  EXPECT_EQ(registered()[0]->kind, ComparisonKind::text);
  delegate->reopenRecent({ComparisonKind::merge, l.toStdString(), r.toStdString(),
                          base.toStdString(), file("out.txt").toStdString(), models::currentTime()},
                         false);
  ASSERT_TRUE(spin([&] { return registered().size() == 2; }));
  EXPECT_EQ(FakeLoads::calls.back().kind, ComparisonKind::merge);
  EXPECT_EQ(FakeLoads::calls.back().output, file("out.txt"));
  EXPECT_EQ(recents()[0].output, file("out.txt").toStdString());
}

TEST_F(PastComparisons, TheSessionMenuOpensSavedSessionsAndManagesInHome) {
  const QString a = write("a.txt"), b = write("b.txt");
  saved("每日", a, b);
  saved("旧的", a, file("gone.txt"));
  settle();
  EXPECT_EQ(items(sessionMenu()), (QStringList{"旧的 (off)", "每日", "-", "在主页中管理…"}));
  EXPECT_EQ(sessionMenu()->actions()[1]->toolTip(), a + "\n" + b + "\n精确比较");

  delegate->showHome();
  QApplication::setActiveWindow(delegate->homeWindow());
  sessionMenu()->actions()[1]->trigger();
  ASSERT_TRUE(spin([&] { return registered().size() == 1; }));
  ASSERT_EQ(registered()[0]->applied.size(), 1u);
  EXPECT_EQ(registered()[0]->applied[0].name, "每日");
  // From the Home window in front: it closes.
  EXPECT_FALSE(homeShown());
  sessionMenu()->actions().last()->trigger();
  EXPECT_TRUE(homeShown());
}

TEST_F(PastComparisons, AMissingSavedSessionIsAskedAboutAfterTheClick) {
  const QString a = write("a.txt");
  saved("其他", a, a);
  const SessionDescriptor session = saved("旧的", a, file("gone.txt"));
  delegate->homeActions().openSession(session);
  EXPECT_TRUE(shown<QMessageBox>().empty());
  QMessageBox* prompt = waitForOne<QMessageBox>();
  ASSERT_NE(prompt, nullptr);
  EXPECT_EQ(prompt->text(), "“gone.txt”已不存在。");
  click(prompt, "从列表中移除");
  ASSERT_TRUE(spin([&] { return sessions().saved().size() == 1; }));
  EXPECT_EQ(sessions().saved()[0].name, "其他");
  EXPECT_TRUE(FakeLoads::calls.empty());
}

TEST_F(PastComparisons, TheNamePromptWantsMoreThanWhiteSpace) {
  std::unique_ptr<QDialog> dialog(
      NamePrompt::makeDialog("保存会话", "说明", "", "会话名称", "保存"));
  QLineEdit* field = NamePrompt::field(dialog.get());
  QAbstractButton* confirm = NamePrompt::confirmButton(dialog.get());
  ASSERT_TRUE(field && confirm);
  EXPECT_EQ(field->placeholderText(), "会话名称");
  EXPECT_FALSE(confirm->isEnabled());
  field->setText("   \t ");
  EXPECT_FALSE(confirm->isEnabled());
  field->setText("  a ");
  EXPECT_TRUE(confirm->isEnabled());
}

// Waits for the name prompt, types `name` and confirms.
void answerPrompt(const QString& expectedDefault, const QString& name) {
  QDialog* dialog = nullptr;
  ASSERT_TRUE(spin([&] {
    for (QDialog* d : shown<QDialog>())
      if (NamePrompt::field(d)) dialog = d;
    return dialog != nullptr;
  }));
  EXPECT_EQ(NamePrompt::field(dialog)->text(), expectedDefault);
  NamePrompt::field(dialog)->setText(name);
  NamePrompt::confirmButton(dialog)->click();
}

TEST_F(PastComparisons, SavingAsksForANameAndReplacesOnlyAfterConfirming) {
  const QString a = write("a.txt"), b = write("b.txt");
  delegate->open(a, b, false, std::nullopt, nullptr);
  ASSERT_TRUE(spin([&] { return registered().size() == 1; }));
  FakeWindow* window = registered()[0];
  QApplication::setActiveWindow(window);
  ASSERT_EQ(delegate->currentSessionController(), window);
  EXPECT_TRUE(CommandRouter::state(window, {"saveSession"}).enabled);

  // First save: the pair's names; spaces around the name are not kept.
  EXPECT_TRUE(CommandRouter::perform(window, {"saveSession"}));
  answerPrompt("a.txt ↔ b.txt", "  日报  ");
  ASSERT_TRUE(spin([&] { return sessions().saved().size() == 1; }));
  EXPECT_EQ(sessions().saved()[0].name, "日报");
  const models::Uuid id = sessions().saved()[0].id;
  saved("别的", b, a);

  // Again: the saved name is offered; the same name in other letter case
  // asks to replace, and "替换" keeps the place and id with the new case
  // and the window's options of the moment.
  window->session->text = models::TextRulesMirror();
  window->session->text->ignoreCase = true;
  delegate->saveSession();
  answerPrompt("日报", "日报");
  QMessageBox* confirm = waitForOne<QMessageBox>();
  ASSERT_NE(confirm, nullptr);
  EXPECT_EQ(confirm->text(), "已有名为“日报”的会话。要替换它吗？");
  EXPECT_EQ(confirm->informativeText(), "替换后，原来保存的路径与选项将被当前对比取代。");
  click(confirm, "取消");
  settle();
  EXPECT_FALSE(sessions().saved()[1].text.has_value());

  delegate->saveSession();
  answerPrompt("日报", "日报");
  confirm = waitForOne<QMessageBox>();
  ASSERT_NE(confirm, nullptr);
  click(confirm, "替换");
  ASSERT_TRUE(spin([&] { return sessions().saved()[1].text.has_value(); }));
  EXPECT_EQ(sessions().saved().size(), 2u);
  EXPECT_EQ(sessions().saved()[1].id, id);
  EXPECT_TRUE(sessions().saved()[1].text->ignoreCase);

  // A new name for the same pair adds a second session, first.
  delegate->saveSession();
  answerPrompt("日报", "第二份");
  ASSERT_TRUE(spin([&] { return sessions().saved().size() == 3; }));
  EXPECT_EQ(sessions().saved()[0].name, "第二份");
  // The menu shows them.
  settle();
  EXPECT_EQ(items(sessionMenu()).mid(0, 3), (QStringList{"第二份", "别的", "日报"}));
}

// The name offered for a pair whose names are not UTF-8 reads as the
// window's title and the menus read them: each such byte escaped, never
// U+FFFD in its place. Kept, it is a name the user typed: the Open Session
// menu shows it as it was typed, not as a file name whose backslashes
// would be doubled.
TEST_F(PastComparisons, TheOfferedNameShowsNamesThatAreNotUtf8AsTheTitleDoes) {
  const QString a = write("a.txt"), b = write("b.txt");
  delegate->open(a, b, false, std::nullopt, nullptr);
  ASSERT_TRUE(spin([&] { return registered().size() == 1; }));
  FakeWindow* window = registered()[0];
  const std::string left = folder.path().toStdString() + "/left\xFF.txt";
  const std::string right = folder.path().toStdString() + "/right\xFF.txt";
  window->session = SessionDescriptor(ComparisonKind::text, left, right);
  const QString shown = QStringLiteral("left\\xFF.txt ↔ right\\xFF.txt");
  ASSERT_EQ(platform::pairTitle(left, right), shown);
  QApplication::setActiveWindow(window);
  delegate->saveSession();
  answerPrompt(shown, shown);
  ASSERT_TRUE(spin([&] { return sessions().saved().size() == 1; }));
  EXPECT_EQ(sessions().saved()[0].name, shown.toStdString());
  EXPECT_EQ(sessions().saved()[0].left, left) << "the paths keep their bytes";
  settle();
  // (Off: its files are not there.)
  EXPECT_EQ(items(sessionMenu()).first().toStdString(), shown.toStdString() + " (off)");
  // So does the question before it is removed.
  delegate->showHome();
  delegate->homeActions().removeSessions(sessions().saved());
  QMessageBox* confirm = waitForOne<QMessageBox>();
  ASSERT_NE(confirm, nullptr);
  EXPECT_EQ(confirm->text().toStdString(), ("要移除会话“" + shown + "”吗？").toStdString());
  click(confirm, "取消");
}

TEST_F(PastComparisons, SavingIsOffWithoutASessionToSave) {
  delegate->showHome();
  QApplication::setActiveWindow(delegate->homeWindow());
  EXPECT_FALSE(CommandRouter::state(nullptr, {"saveSession"}).enabled);
  delegate->openBlankText();  // a window without a session
  ASSERT_EQ(registered().size(), 1u);
  QApplication::setActiveWindow(registered()[0]);
  EXPECT_FALSE(CommandRouter::state(registered()[0], {"saveSession"}).enabled);
}

TEST_F(PastComparisons, RenamingKeepsNamesUnique) {
  const QString a = write("a.txt"), b = write("b.txt");
  saved("甲", a, b);
  const SessionDescriptor daily = saved("Daily", b, a);
  delegate->showHome();
  // The present name: nothing changes.
  delegate->homeActions().renameSession(daily);
  answerPrompt("Daily", "Daily");
  settle();
  EXPECT_EQ(sessions().saved()[0].name, "Daily");
  // Another letter case renames.
  delegate->homeActions().renameSession(daily);
  answerPrompt("Daily", "DAILY");
  ASSERT_TRUE(spin([&] { return sessions().saved()[0].name == "DAILY"; }));
  // Another session's name is refused.
  delegate->homeActions().renameSession(sessions().saved()[0]);
  answerPrompt("DAILY", "甲");
  QMessageBox* refusal = waitForOne<QMessageBox>();
  ASSERT_NE(refusal, nullptr);
  EXPECT_EQ(refusal->text(), "已有名为“甲”的会话。");
  EXPECT_EQ(refusal->informativeText(), "请换一个名字。");
  refusal->accept();
  settle();
  EXPECT_EQ(sessions().saved()[0].name, "DAILY");
  // The refusal quotes the typed name as typed.
  saved("C:\\new\\x", a, a);
  delegate->homeActions().renameSession(sessions().saved()[1]);
  answerPrompt("DAILY", "C:\\NEW\\x");
  refusal = waitForOne<QMessageBox>();
  ASSERT_NE(refusal, nullptr);
  EXPECT_EQ(refusal->text().toStdString(), "已有名为“C:\\NEW\\x”的会话。");
  refusal->accept();
  settle();
}

TEST_F(PastComparisons, RemovingAsksFirstAndRevealShowsOnlyWhatExists) {
  const QString a = write("a.txt"), b = write("b.txt");
  const SessionDescriptor one = saved("一", a, b);
  const SessionDescriptor two = saved("二", a, file("gone.txt"));
  const SessionDescriptor three = saved("三", b, a);
  delegate->showHome();
  delegate->homeActions().removeSessions({one});
  QMessageBox* confirm = waitForOne<QMessageBox>();
  ASSERT_NE(confirm, nullptr);
  EXPECT_EQ(confirm->text(), "要移除会话“一”吗？");
  EXPECT_EQ(confirm->informativeText(), "只从列表中移除保存的会话，不会删除任何文件。");
  click(confirm, "取消");
  settle();
  EXPECT_EQ(sessions().saved().size(), 3u);
  delegate->homeActions().removeSessions({one, two, three});
  confirm = waitForOne<QMessageBox>();
  ASSERT_NE(confirm, nullptr);
  EXPECT_EQ(confirm->text(), "要移除这 3 个会话吗？");
  click(confirm, "移除");
  ASSERT_TRUE(spin([&] { return sessions().saved().empty(); }));
  EXPECT_TRUE(QFileInfo::exists(a));

  delegate->homeActions().revealSessions({two, one});
  delegate->homeActions().revealSessions(
      {SessionDescriptor(ComparisonKind::text, "/nope/1", "/nope/2")});
  ASSERT_EQ(revealed.size(), 1u);
  EXPECT_EQ(revealed[0], (QStringList{a, a, b}));
}

}  // namespace
}  // namespace tarvel::shell::testing
