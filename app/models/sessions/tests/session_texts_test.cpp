/*
 * Checks the texts made from stored comparisons: names, paths, one-line summaries, notices about
 * rules that cannot be used, and the paths reported as missing. The tests build sessions and
 * recent entries with two helpers, set the options of their kind and compare the exact text,
 * spacing included. Summaries and notices must agree on which stored patterns are refused. The
 * functions for showing names are passed in, so marked output reveals which pieces they were
 * given. The last test covers the recent list object, which stores a change in the settings before
 * it reports it through onChange.
 */
#include "app/models/sessions/session_texts.h"

#include <gtest/gtest.h>

#include <fstream>

#include "app/models/sessions/recent_comparisons_store.h"
#include "app/models/settings/settings_store.h"
#include "app/models/tests/temp_folder.h"

namespace tarvel::models {
namespace {

SessionDescriptor session(ComparisonKind kind, std::string left = "/x/a.txt",
                          std::string right = "/y/b.txt") {
  return SessionDescriptor(kind, std::move(left), std::move(right));
}

// Comparisons of two files leave base and output empty. A merge passes a base, and an output when
// it has one.
RecentComparison recent(ComparisonKind kind, std::string left, std::string right,
                        std::optional<std::string> base = {},
                        std::optional<std::string> output = {}) {
  return RecentComparison{
      kind, std::move(left), std::move(right), std::move(base), std::move(output), currentTime()};
}

TEST(PathTexts, ComponentsAndTilde) {
  // Trailing slashes are ignored and repeated ones count as one, so "/x//y//" gives "y" in "/x".
  // The root is both its own last component and its own parent, and a bare name has an empty
  // parent.
  const std::tuple<const char*, const char*, const char*> components[] = {
      {"/x/a.txt", "a.txt", "/x"},
      {"/x/dir/", "dir", "/x"},
      {"/a", "a", "/"},
      {"/", "/", "/"},
      {"a", "a", ""},
      {"/x//y//", "y", "/x"},
  };
  for (const auto& [path, last, parent] : components) {
    EXPECT_EQ(lastPathComponent(path), last) << path;
    EXPECT_EQ(deletingLastPathComponent(path), parent) << path;
  }
  EXPECT_EQ(abbreviatingWithTilde("/home/u/a", "/home/u"), "~/a");
  EXPECT_EQ(abbreviatingWithTilde("/home/u", "/home/u/"), "~");
  // The home folder is matched by whole components: this path begins with the text "/home/u" but
  // lies in another folder. A home of "/" or an empty one abbreviates nothing, or else every
  // absolute path would get a tilde.
  EXPECT_EQ(abbreviatingWithTilde("/home/user2/a", "/home/u"), "/home/user2/a");
  EXPECT_EQ(abbreviatingWithTilde("/a", "/"), "/a");
  EXPECT_EQ(abbreviatingWithTilde("/a", ""), "/a");
}

TEST(SessionTexts, NamesAndPaths) {
  SessionDescriptor s = session(ComparisonKind::text);
  EXPECT_EQ(displayName(s), "a.txt ↔ b.txt");
  // An empty name is still a name and is shown as it is. The text built from the two paths appears
  // when no name is set at all.
  s.name = "";
  EXPECT_EQ(displayName(s), "");
  s.name = "每日报告";
  EXPECT_EQ(displayName(s), "每日报告");
  const SessionDescriptor home = session(ComparisonKind::folder, "/home/u/src/", "/tmp/b");
  // Here the trailing slash stays and the arrow has two spaces on each side, while displayName
  // drops the slash and uses one space.
  EXPECT_EQ(pathsText(home, "/home/u"), "~/src/  ↔  /tmp/b");
  EXPECT_EQ(displayName(home), "src ↔ b");
}

TEST(SessionTexts, Summaries) {
  // The session is held by value, so a block can go on changing its own variable after adding a
  // row. The label is printed when the row fails.
  struct Case {
    const char* what;
    SessionDescriptor session;
    const char* expected;
  };
  std::vector<Case> cases;
  cases.push_back({"text without options", session(ComparisonKind::text), "精确比较"});
  {
    SessionDescriptor s = session(ComparisonKind::text);
    TextRulesMirror rules;
    rules.whitespace = "amount";
    rules.unimportantRegexes = {"a", "b"};
    s.text = rules;
    cases.push_back({"whitespace and two patterns", s, "忽略空白 · 2 条不重要规则"});
    rules = TextRulesMirror();
    rules.ignoreComments = true;
    s.text = rules;
    // This rule has no wording in the summary, but the comparison is not exact either, so the
    // result is empty and does not claim an exact one.
    cases.push_back({"only comments", s, ""});
    rules = TextRulesMirror();
    rules.ignoreCase = rules.ignoreBlankLines = rules.compareEol = true;
    rules.whitespace = "no such rule";  // reads as exact
    s.text = rules;
    cases.push_back({"case, blank lines, line endings", s, "忽略大小写 · 忽略空行 · 比较换行符"});
    // Patterns the engine refuses are not among the rules the session opens
    // with; they are counted apart.
    rules = TextRulesMirror();
    // The parenthesis is never closed, so the pattern is refused. No rule is left in effect, and
    // the summary says exact and still counts the refusal.
    rules.unimportantRegexes = {"("};
    s.text = rules;
    cases.push_back({"only a refused pattern", s, "精确比较 · 1 条规则无法使用"});
    rules.ignoreCase = true;
    // Of the three stored patterns, "x" is usable, while "(" is unclosed and "[z-a]" is a range in
    // the wrong order. Hence 1 and 2 in the text.
    rules.unimportantRegexes = {"(", "x", "[z-a]"};
    s.text = rules;
    cases.push_back({"case, one usable pattern, two refused", s,
                     "忽略大小写 · 1 条不重要规则 · 2 条规则无法使用"});
  }
  cases.push_back({"folder without options", session(ComparisonKind::folder), "文件夹对比"});
  {
    SessionDescriptor s = session(ComparisonKind::folder);
    FolderSessionOptions options;
    options.criteria.kind = CriteriaMirror::Kind::content;
    options.filter = FilterMirror::differences;
    options.showHidden = false;
    options.exclude = {".git/"};  // never named
    s.folder = options;
    cases.push_back(
        {"folder, content, differences, no hidden", s, "内容比较 · 只看差异 · 不含隐藏项"});
    options = FolderSessionOptions();
    // Showing hidden items and showing all entries add nothing to the text; their opposites in the
    // row above are named.
    options.showHidden = true;
    s.folder = options;
    cases.push_back({"folder, all, hidden shown", s, "快速比较"});
    options.criteria.kind = CriteriaMirror::Kind::rules;
    options.filter = FilterMirror::orphans;
    s.folder = options;
    cases.push_back({"folder by rules, orphans", s, "按规则比较 · 只看孤立项"});
  }
  cases.push_back({"merge", session(ComparisonKind::merge), "三方合并"});
  {
    SessionDescriptor s = session(ComparisonKind::table);
    cases.push_back({"table without options", s, "表格对比"});
    TableSessionOptions options;
    // A reference with neither side set is already enough for the table to count as aligned by
    // key.
    options.keyColumns.push_back(ColumnRefMirror());
    // Unlike a text session, a table does not mention that its rules are exact.
    s.table = options;
    cases.push_back({"table with keys, exact rules", s, "表格对比 · 按键对齐"});
    options.rules.ignoreCase = true;
    options.numericTolerance = 0.5;
    options.delimiter = ";";  // never named
    s.table = options;
    cases.push_back(
        {"table with rules and tolerance", s, "表格对比 · 按键对齐 · 忽略大小写 · 按数值比较"});
    options = TableSessionOptions();
    // A refused pattern is counted for tables too, but here without the words for an exact
    // comparison.
    options.rules.unimportantRegexes = {"("};
    s.table = options;
    cases.push_back({"table with a refused pattern", s, "表格对比 · 1 条规则无法使用"});
  }
  {
    SessionDescriptor s = session(ComparisonKind::hex);
    cases.push_back({"hex without options", s, "十六进制对比"});
    // The filter is the same in both rows and is not shown. Comparing by offset is named, while
    // aligned, the default, is not.
    s.hex = HexSessionOptions(false, ViewFilter::differences);
    cases.push_back({"hex by offset", s, "十六进制对比 · 按偏移比较"});
    s.hex = HexSessionOptions(true, ViewFilter::differences);
    cases.push_back({"hex aligned", s, "十六进制对比"});
  }
  {
    SessionDescriptor s = session(ComparisonKind::image);
    s.image = ImageSessionOptions();
    cases.push_back({"image at tolerance 0", s, "图片对比"});
    // A tolerance of 0 goes unmentioned; any other one used here appears as its number.
    s.image->tolerance = 12;
    s.image->mode = "overlay";  // never named
    cases.push_back({"image at tolerance 12", s, "图片对比 · 容差 12"});
  }
  for (const Case& c : cases) EXPECT_EQ(summary(c.session), c.expected) << c.what;
}

// What a reopened session says it could not use: its stored rules that
// its window leaves out, whatever its kind.
TEST(SessionTexts, UnappliedRulesAreNamed) {
  // Closes the list whenever a part of the stored rules was left out. It is absent when nothing
  // was stored, because then there are no other rules to speak of.
  const std::string kOthersUsed = "其余规则已按保存的样子使用。";
  TextRulesMirror refused;
  refused.ignoreCase = true;
  // A usable pattern between two refused ones shows that order is kept and that one refusal does
  // not end the search.
  refused.unimportantRegexes = {"(", "\\d+", "[z-a]"};
  TextRulesMirror unknownSpace;
  // Names are matched by case, so this one is unknown although "amount" is a valid name.
  unknownSpace.whitespace = "Amount";
  struct Case {
    const char* what;
    SessionDescriptor session;
    std::vector<std::string> expected;
  };
  std::vector<Case> cases;
  // A text session without stored rules says so, while a table or folder without options gives no
  // notice.
  cases.push_back({"text without stored rules",
                   session(ComparisonKind::text),
                   {"会话中没有保存比较规则，按精确比较打开。"}});
  SessionDescriptor s = session(ComparisonKind::text);
  s.text = TextRulesMirror();
  cases.push_back({"text with exact rules", s, {}});
  s.text = refused;
  cases.push_back(
      {"text with refused patterns",
       s,
       {"不重要规则“(”无效，没有使用。", "不重要规则“[z-a]”无效，没有使用。", kOthersUsed}});
  s.text = unknownSpace;
  cases.push_back({"text with an unknown whitespace name",
                   s,
                   {"空白规则“Amount”无法识别，空白按原样比较。", kOthersUsed}});
  s = session(ComparisonKind::table);
  cases.push_back({"table without options", s, {}});
  s.table = TableSessionOptions();
  s.table->rules = refused;
  cases.push_back(
      {"table",
       s,
       {"不重要规则“(”无效，没有使用。", "不重要规则“[z-a]”无效，没有使用。", kOthersUsed}});
  s = session(ComparisonKind::folder);
  cases.push_back({"folder without options", s, {}});
  s.folder = FolderSessionOptions();
  // The refused patterns are stored, but the criteria do not compare by rules yet, so reporting
  // them would announce a loss that has no effect. Once the kind is set to rules, the same
  // patterns are named.
  s.folder->criteria.rules = refused;
  cases.push_back({"folder by time: the rules are not used", s, {}});
  s.folder->criteria.kind = CriteriaMirror::Kind::rules;
  cases.push_back(
      {"folder by rules",
       s,
       {"不重要规则“(”无效，没有使用。", "不重要规则“[z-a]”无效，没有使用。", kOthersUsed}});
  for (const Case& c : cases) EXPECT_EQ(unappliedRules(c.session), c.expected) << c.what;

  // The rules opened with keep everything else, in order.
  const UsableRules usable = usableRules(refused);
  // Starts from the full conversion and replaces just the patterns, so any other member that
  // usableRules changed would fail the comparison.
  api::TextRules expected = refused.rules();
  expected.unimportantRegexes = {"\\d+"};
  EXPECT_EQ(usable.rules, expected);
  EXPECT_EQ(usable.refusedPatterns, (std::vector<std::string>{"(", "[z-a]"}));
  EXPECT_FALSE(usable.unknownWhitespace);
}

TEST(SessionTexts, MissingFilesLeftFirst) {
  testing::TempFolder folder;
  const std::string a = folder.file("a.txt");
  // The temporary stream is closed at the end of the statement, so the file is complete before the
  // first check.
  std::ofstream(a) << "a";
  const std::string gone = folder.file("gone.txt");
  EXPECT_FALSE(isMissing(session(ComparisonKind::text, a, a)));
  EXPECT_EQ(firstMissingPath(session(ComparisonKind::text, a, gone)), gone);
  // Neither path exists here, and the left one is reported.
  EXPECT_EQ(firstMissingPath(session(ComparisonKind::text, gone, folder.file("x"))), gone);
  // A dangling link is missing.
  ASSERT_EQ(::symlink(gone.c_str(), folder.file("link").c_str()), 0);
  // The link itself is present in the folder, so a check that did not follow it would find nothing
  // wrong.
  EXPECT_TRUE(isMissing(session(ComparisonKind::text, a, folder.file("link"))));
  // The trailing slash does no harm, and a regular file on the right of a folder session counts as
  // present: existence is checked, not the type.
  EXPECT_FALSE(isMissing(session(ComparisonKind::folder, folder.path() + "/", a)));
}

TEST(RecentTexts, TitlesAndSubtitles) {
  EXPECT_EQ(title(recent(ComparisonKind::text, "/x/a.txt", "/y/b.txt")), "a.txt ↔ b.txt");
  EXPECT_EQ(title(recent(ComparisonKind::folder, "/x/src/", "/y/src")), "src ↔ src");
  // A merge without an output gets a fixed text for an unnamed result. The base does not appear in
  // the title in either case.
  EXPECT_EQ(title(recent(ComparisonKind::merge, "/x/a.txt", "/y/b.txt", "/z/base.txt")),
            "a.txt ⇄ b.txt → 未命名合并结果");
  EXPECT_EQ(
      title(recent(ComparisonKind::merge, "/x/a.txt", "/y/b.txt", "/z/base.txt", "/z/out.txt")),
      "a.txt ⇄ b.txt → out.txt");
  // Two files in the same folder show that folder once; otherwise both parents appear, each
  // shortened on its own.
  EXPECT_EQ(subtitle(recent(ComparisonKind::text, "/h/u/p/a", "/h/u/p/b"), "/h/u"), "~/p");
  EXPECT_EQ(subtitle(recent(ComparisonKind::text, "/h/u/p/a", "/q/b"), "/h/u"), "~/p  ↔  /q");
}

TEST(RecentTexts, EveryNameIsShownOnItsOwn) {
  // The windows' way of showing a name, marked so the pieces it was given
  // can be read back: each name or path alone, never the arrows between.
  const ShownText shown = [](std::string_view name) { return "[" + std::string(name) + "]"; };
  EXPECT_EQ(title(recent(ComparisonKind::text, "/x/a.txt", "/y/b.txt"), shown),
            "[a.txt] ↔ [b.txt]");
  EXPECT_EQ(title(recent(ComparisonKind::merge, "/x/a", "/y/b", "/z/c", "/z/o"), shown),
            "[a] ⇄ [b] → [o]");
  EXPECT_EQ(title(recent(ComparisonKind::merge, "/x/a", "/y/b", "/z/c"), shown),
            "[a] ⇄ [b] → 未命名合并结果");
  EXPECT_EQ(subtitle(recent(ComparisonKind::text, "/h/u/p/a", "/q/b"), "/h/u", shown),
            "[~/p]  ↔  [/q]");
  // The common folder is a single piece of text, so it is marked once and has no arrow.
  EXPECT_EQ(subtitle(recent(ComparisonKind::text, "/q/a", "/q/b"), "/h/u", shown), "[/q]");
  SessionDescriptor named = session(ComparisonKind::text);
  EXPECT_EQ(displayName(named, shown), "[a.txt] ↔ [b.txt]");
  EXPECT_EQ(pathsText(named, "/h", shown), "[/x/a.txt]  ↔  [/y/b.txt]");
  named.name = "mine";
  // A name is typed text, not a file name: the file names' form is not its.
  const ShownText typed = [](std::string_view name) { return "<" + std::string(name) + ">"; };
  EXPECT_EQ(displayName(named, shown, typed), "<mine>");
  // The function for file names is not used in place of the one for typed names, so the name comes
  // out unmarked.
  EXPECT_EQ(displayName(named, shown), "mine");
  // Without one, as stored (a session's default name is kept, not shown).
  EXPECT_EQ(displayName(named), "mine");
}

TEST(RecentTexts, PathsLeaveOutTheOutputAndTheFirstMissingIsFound) {
  testing::TempFolder folder;
  const std::string l = folder.file("l"), r = folder.file("r"), b = folder.file("b");
  for (const std::string& p : {l, r, b}) std::ofstream(p) << "x";
  // The output does not exist, which is normal before a merge has been saved. It must not make the
  // entry look broken, so it is neither listed nor looked for.
  const RecentComparison merge =
      recent(ComparisonKind::merge, l, r, b, folder.file("not written yet"));
  EXPECT_EQ(paths(merge), (std::vector<std::string>{l, r, b}));
  EXPECT_EQ(firstMissingPath(merge), std::nullopt);
  // The base is an input like the two sides, so its absence is reported once both sides are found.
  EXPECT_EQ(firstMissingPath(recent(ComparisonKind::merge, l, r, folder.file("nob"))),
            folder.file("nob"));
  EXPECT_EQ(firstMissingPath(recent(ComparisonKind::text, folder.file("x"), folder.file("y"))),
            folder.file("x"));
}

TEST(RecentComparisonsObject, StoresEveryChangeAndThenReports) {
  MemorySettingsStore settings;
  RecentComparisons recents(settings);
  std::vector<std::string> events;
  recents.onChange = [&] {
    // The data is stored by the time the change is reported.
    events.push_back("change:" + std::to_string(loadRecentComparisons(settings).items().size()));
  };
  recents.onListChanged = [&] { events.push_back("list"); };
  recents.record(ComparisonKind::text, "/a", "/b", {}, {}, currentTime());
  // The same two paths with another kind replace the earlier entry, so the list stays at one and
  // its kind becomes hex.
  recents.record(ComparisonKind::hex, "/a", "/b", {}, {}, currentTime());
  ASSERT_EQ(recents.list().items().size(), 1u);
  EXPECT_EQ(recents.list().items()[0].kind, ComparisonKind::hex);
  recents.record(ComparisonKind::text, "/c", "/d", {}, {}, currentTime());
  // The newest entry comes first, so index 1 is the older one with /a and /b.
  recents.remove(recents.list().items()[1]);  // an entry of the list itself
  EXPECT_EQ(recents.list().items().size(), 1u);
  EXPECT_EQ(recents.list().items()[0].left, "/c");
  recents.removeAll();
  // Five changes, each giving "list" and then "change" with the number of stored entries: 1, still
  // 1 after the replacement, 2, 1 after the removal and 0 at the end.
  EXPECT_EQ(events, (std::vector<std::string>{"list", "change:1", "list", "change:1", "list",
                                              "change:2", "list", "change:1", "list", "change:0"}));
  // A fresh object reads what was stored; an equal list is no change.
  recents.record(ComparisonKind::folder, "/e/", "/f/", {}, {}, currentTime());
  RecentComparisons again(settings);
  ASSERT_EQ(again.list().items().size(), 1u);
  int heard = 0;
  again.onListChanged = [&] { ++heard; };
  again.setList(recents.list());
  EXPECT_EQ(heard, 0);
  again.setList(RecentComparisonList());
  EXPECT_EQ(heard, 1);
}

}  // namespace
}  // namespace tarvel::models
