/*
 * Checks the selection, menu, drop and text rules behind the Home window without creating a
 * widget. The fixture puts real files on disk, because whether an entry counts as missing depends
 * on them. Recorder supplies callbacks that write each call down as a line, so a test can compare
 * what was called, with which rows and in what order. Where lists are needed, a test builds them
 * from the fixture's files, takes HomeEntry keys from their rows and passes both to the function
 * under test.
 */
#include "app/home/home_state.h"
#include "app/platform/file_names.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <fstream>

namespace tarvel::home {
namespace {

using models::ComparisonKind;
using models::RecentComparison;
using models::SessionDescriptor;

// Real files in a temporary folder: a.txt, b.txt and c.txt exist.
class HomeStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so no test works on paths in a
    // folder that was never made.
    ASSERT_TRUE(dir.isValid());
    // Each stream is a temporary that closes at the end of its statement, so the files are
    // complete on disk before the test starts.
    for (const char* name : {"a.txt", "b.txt", "c.txt"}) std::ofstream(at(name)) << name;
  }
  std::string at(const char* name) const { return dir.filePath(name).toStdString(); }

  SessionDescriptor session(const char* name, const char* left, const char* right) {
    SessionDescriptor s(ComparisonKind::text, at(left), at(right));
    s.name = name;
    return s;
  }
  RecentComparison recent(const char* left, const char* right,
                          ComparisonKind kind = ComparisonKind::text,
                          std::optional<std::string> base = {},
                          std::optional<std::string> output = {}) {
    // Only left and right are resolved against the folder; base and output are stored as given, so
    // a caller must pass full paths for them.
    return RecentComparison{kind, at(left), at(right), base, output, models::currentTime()};
  }

  // GoogleTest makes a new fixture for each test, so each gets its own folder, removed again with
  // the fixture.
  QTemporaryDir dir;
};

// Actions that write down every call as one line.
struct Recorder {
  std::vector<std::string> calls;
  bool dropAnswer = true;
  QStringList dropped;

  static std::string names(const std::vector<SessionDescriptor>& sessions) {
    std::string text;
    // Gives "s1,s3" for two named sessions, "?" for one without a name and an empty text for none.
    for (const auto& s : sessions) text += (text.empty() ? "" : ",") + s.name.value_or("?");
    return text;
  }
  static std::string names(const std::vector<RecentComparison>& entries) {
    std::string text;
    // Cuts the left path after its last slash: "/tmp/x/a.txt" becomes "a.txt". Without a slash,
    // rfind() gives npos, adding 1 wraps to 0, and the whole path stays.
    for (const auto& e : entries)
      text += (text.empty() ? "" : ",") + e.left.substr(e.left.rfind('/') + 1);
    return text;
  }

  shell::HomeActions actions() {
    // The callbacks capture this recorder by pointer, so it must outlive the actions it returns.
    // The callbacks behind the comparison tiles are left unset.
    shell::HomeActions a;
    a.open = [this](const RecentComparison& e) { calls.push_back("open " + names({e})); };
    a.remove = [this](const auto& es) { calls.push_back("remove " + names(es)); };
    a.clear = [this] { calls.push_back("clear"); };
    a.reveal = [this](const auto& es) { calls.push_back("reveal " + names(es)); };
    a.openSession = [this](const SessionDescriptor& s) {
      calls.push_back("openSession " + names({s}));
    };
    a.renameSession = [this](const SessionDescriptor& s) {
      calls.push_back("renameSession " + names({s}));
    };
    a.removeSessions = [this](const auto& ss) { calls.push_back("removeSessions " + names(ss)); };
    a.revealSessions = [this](const auto& ss) { calls.push_back("revealSessions " + names(ss)); };
    a.drop = [this](const QStringList& files) {
      // The answer is read at the time of the call, so a test can change dropAnswer between two
      // drops.
      dropped = files;
      calls.push_back("drop");
      return dropAnswer;
    };
    return a;
  }
};

std::vector<std::string> titles(const std::vector<HomeMenuItem>& items) {
  std::vector<std::string> out;
  for (const auto& item : items) out.push_back(item.isSeparator() ? "-" : item.title);
  return out;
}

TEST(HomeEntryTest, SavedAndRecentEntriesNeverMeet) {
  const models::Uuid id = models::Uuid::random();
  EXPECT_EQ(HomeEntry::saved(id), HomeEntry::saved(id));
  EXPECT_NE(HomeEntry::saved(id), HomeEntry::saved(models::Uuid::random()));
  // The kind must take part in the comparison, so that a saved and a recent entry differ whatever
  // their keys hold.
  EXPECT_NE(HomeEntry::saved(models::Uuid()), HomeEntry::recent(""));
  // The explicit length 3 keeps the NUL byte inside the key; built from the literal alone, the
  // string would end after "a".
  EXPECT_EQ(HomeEntry::recent(std::string("a\0b", 3)), HomeEntry::recent(std::string("a\0b", 3)));
  HomeSelection set{HomeEntry::saved(models::Uuid()), HomeEntry::recent("")};
  // The set has to tell the kinds apart too: if it did not, the second entry would be taken for a
  // duplicate and the size would be 1.
  EXPECT_EQ(set.size(), 2u);
}

TEST_F(HomeStateTest, SelectionResolvesInListOrderAndIgnoresGoneRows) {
  HomeLists lists{{session("s1", "a.txt", "b.txt"), session("s2", "b.txt", "c.txt"),
                   session("s3", "a.txt", "c.txt")},
                  {recent("a.txt", "b.txt"), recent("b.txt", "c.txt")}};
  // Names s3 before s1 and adds a random id and a key that match no row. The result still follows
  // the lists, "s1,s3", and the two unmatched entries vanish without an error.
  const HomeSelection entries{HomeEntry::of(lists.saved[2]), HomeEntry::of(lists.saved[0]),
                              HomeEntry::of(lists.recents[1]),
                              HomeEntry::saved(models::Uuid::random()), HomeEntry::recent("gone")};
  const ResolvedSelection resolved = resolveSelection(entries, lists);
  EXPECT_EQ(Recorder::names(resolved.sessions), "s1,s3");
  EXPECT_EQ(Recorder::names(resolved.comparisons), "b.txt");
}

TEST_F(HomeStateTest, ContextMenuFollowsWhatTheRowsAre) {
  HomeLists lists{{session("s1", "a.txt", "b.txt"), session("s2", "b.txt", "c.txt")},
                  {recent("a.txt", "b.txt"), recent("b.txt", "c.txt")}};
  const HomeEntry s1 = HomeEntry::of(lists.saved[0]), s2 = HomeEntry::of(lists.saved[1]);
  const HomeEntry r1 = HomeEntry::of(lists.recents[0]), r2 = HomeEntry::of(lists.recents[1]);
  // A single row can be opened, and a single session renamed as well. With two or more rows both
  // items go, reveal stays, and there is one remove item for each kind present. An entry without a
  // row counts as no selection, so it gives no menu at all.
  const std::vector<std::pair<HomeSelection, std::vector<std::string>>> cases = {
      {{}, {}},
      {{HomeEntry::recent("gone")}, {}},
      {{s1}, {"打开", "重命名…", "在文件管理器中显示", "-", "移除会话…"}},
      {{r1}, {"打开", "在文件管理器中显示", "-", "从最近使用中移除"}},
      {{s1, r1}, {"在文件管理器中显示", "-", "移除会话…", "从最近使用中移除"}},
      {{s1, s2}, {"在文件管理器中显示", "-", "移除会话…"}},
      {{r1, r2}, {"在文件管理器中显示", "-", "从最近使用中移除"}},
  };
  Recorder recorder;
  for (const auto& [entries, expected] : cases)
    EXPECT_EQ(titles(selectionMenu(entries, lists, recorder.actions())), expected);
}

TEST_F(HomeStateTest, ContextMenuItemsCallTheirActions) {
  // The second comparison has c.txt on its left, so its calls read "c.txt" and cannot be mistaken
  // for the first one's "a.txt".
  HomeLists lists{{session("s1", "a.txt", "b.txt"), session("s2", "b.txt", "c.txt")},
                  {recent("a.txt", "b.txt"), recent("c.txt", "b.txt")}};
  const HomeEntry s1 = HomeEntry::of(lists.saved[0]);
  const HomeEntry r2 = HomeEntry::of(lists.recents[1]);
  // Each run gets a new recorder and returns a copy of its calls. A title that the menu lacks
  // triggers nothing, so the list comes back empty and the comparison fails.
  const auto run = [&](const HomeSelection& entries, const std::string& title) {
    Recorder recorder;
    for (const HomeMenuItem& item : selectionMenu(entries, lists, recorder.actions()))
      if (item.title == title) item.trigger();
    return recorder.calls;
  };
  using Calls = std::vector<std::string>;
  EXPECT_EQ(run({s1}, "打开"), Calls{"openSession s1"});
  EXPECT_EQ(run({s1}, "重命名…"), Calls{"renameSession s1"});
  EXPECT_EQ(run({r2}, "打开"), Calls{"open c.txt"});
  // Both reveal calls, the sessions' first, even when one has nothing.
  EXPECT_EQ(run({r2}, "在文件管理器中显示"), (Calls{"revealSessions ", "reveal c.txt"}));
  EXPECT_EQ(run({s1, r2}, "在文件管理器中显示"), (Calls{"revealSessions s1", "reveal c.txt"}));
  EXPECT_EQ(run({s1, r2}, "移除会话…"), Calls{"removeSessions s1"});
  EXPECT_EQ(run({s1, r2}, "从最近使用中移除"), Calls{"remove c.txt"});
}

TEST_F(HomeStateTest, OpenIsDisabledWhileAFileIsMissingButTheOtherItemsStay) {
  const std::string gone = at("gone.txt");
  // The session lacks its right file and the comparison below its left, so a check of only one
  // side would leave "打开" enabled for one of them.
  SessionDescriptor s(ComparisonKind::text, at("a.txt"), gone);
  s.name = "s";
  RecentComparison r{ComparisonKind::text, gone, at("b.txt"), {}, {}, models::currentTime()};
  HomeLists lists{{s}, {r}};
  Recorder recorder;
  for (const HomeEntry& entry : {HomeEntry::of(s), HomeEntry::of(r)}) {
    const auto items = selectionMenu({entry}, lists, recorder.actions());
    // Fatal, because front() on an empty vector is undefined behaviour.
    ASSERT_FALSE(items.empty());
    EXPECT_EQ(items.front().title, "打开");
    EXPECT_FALSE(items.front().enabled);
    // Covers the separator too, so its enabled flag has to be true like those of the real items.
    for (std::size_t i = 1; i < items.size(); ++i) EXPECT_TRUE(items[i].enabled) << items[i].title;
  }
}

TEST_F(HomeStateTest, MenuIsForTheClickedRowUnlessItIsSelected) {
  const HomeEntry a = HomeEntry::recent("a"), b = HomeEntry::recent("b"),
                  c = HomeEntry::recent("c");
  EXPECT_EQ(menuEntries(a, {a, b}), (HomeSelection{a, b}));
  EXPECT_EQ(menuEntries(c, {a, b}), (HomeSelection{c}));
  // A click on no row gives nothing, although a and b are selected: the selection alone does not
  // bring up a menu.
  EXPECT_EQ(menuEntries(std::nullopt, {a, b}), HomeSelection{});
}

TEST_F(HomeStateTest, PrimaryActionOpensTheFirstSessionInListOrderElseTheFirstComparison) {
  HomeLists lists{{session("s1", "a.txt", "b.txt"), session("s2", "b.txt", "c.txt")},
                  {recent("a.txt", "b.txt"), recent("c.txt", "b.txt")}};
  const HomeEntry s1 = HomeEntry::of(lists.saved[0]), s2 = HomeEntry::of(lists.saved[1]);
  const HomeEntry r1 = HomeEntry::of(lists.recents[0]), r2 = HomeEntry::of(lists.recents[1]);
  // A session wins over a comparison, and just one row is opened. For {r2, r1} that is r1, the
  // first in the list, whose left file is a.txt; an entry without a row opens nothing.
  const std::vector<std::pair<HomeSelection, std::vector<std::string>>> cases = {
      {{s2, s1}, {"openSession s1"}},
      {{r2, s2}, {"openSession s2"}},
      {{r2, r1}, {"open a.txt"}},
      {{HomeEntry::recent("gone")}, {}},
  };
  for (const auto& [entries, expected] : cases) {
    Recorder recorder;
    openSelection(entries, lists, recorder.actions());
    EXPECT_EQ(recorder.calls, expected);
  }
}

TEST_F(HomeStateTest, DeleteRemovesComparisonsFirstThenAsksAboutSessions) {
  HomeLists lists{{session("s1", "a.txt", "b.txt")}, {recent("a.txt", "b.txt")}};
  Recorder recorder;
  deleteSelection({HomeEntry::of(lists.saved[0]), HomeEntry::of(lists.recents[0])}, lists,
                  recorder.actions());
  // Comparing whole vectors fixes the order as well: the comparison goes first, although the
  // session is named first in the selection.
  EXPECT_EQ(recorder.calls, (std::vector<std::string>{"remove a.txt", "removeSessions s1"}));
  Recorder none;
  // With nothing selected no callback may run, not even with an empty vector, unlike the reveal
  // item, which calls both of its callbacks.
  deleteSelection({}, lists, none.actions());
  EXPECT_TRUE(none.calls.empty());
}

TEST_F(HomeStateTest, DropsPassOnlyFilesAndAnswerWithTheDelegate) {
  Recorder recorder;
  const QList<QUrl> urls{QUrl(QStringLiteral("https://example.org/x")),
                         QUrl::fromLocalFile(QString::fromStdString(at("a.txt")))};
  EXPECT_TRUE(acceptDrop(urls, recorder.actions()));
  EXPECT_EQ(recorder.dropped, QStringList{QString::fromStdString(at("a.txt"))});
  recorder.dropAnswer = false;
  // A drop without local files still reaches the callback, with an empty list: dropped is emptied
  // and the count of calls goes to 2.
  EXPECT_FALSE(acceptDrop({QUrl(QStringLiteral("https://example.org/x"))}, recorder.actions()));
  EXPECT_TRUE(recorder.dropped.isEmpty());
  EXPECT_EQ(recorder.calls.size(), 2u);
  // Without a drop callback the answer is false, even though the URLs include a local file.
  EXPECT_FALSE(acceptDrop(urls, shell::HomeActions{}));

  // A name that is not UTF-8 arrives as its bytes, not as U+FFFD.
  recorder.dropAnswer = true;
  // Byte E9 opens a three-byte sequence in UTF-8, but a full stop follows instead of a
  // continuation byte, so the name cannot be decoded. The path handed on must still give back that
  // very byte.
  EXPECT_TRUE(acceptDrop({QUrl(QStringLiteral("file:///d/caf%E9.txt"))}, recorder.actions()));
  ASSERT_EQ(recorder.dropped.size(), 1);
  EXPECT_EQ(platform::pathBytes(recorder.dropped.front()), QByteArray("/d/caf\xe9.txt"));
}

TEST_F(HomeStateTest, MissingMarkers) {
  const std::string gone = at("gone.txt");
  struct Case {
    const char* what;
    bool missing;
    RecentComparison entry;
  };
  // Each missing case has one path gone. Left, right and a merge's base count, while its output
  // does not: with gone as output the answer is false, with gone as base it is true although the
  // output exists.
  const Case recents[] = {
      {"all there", false, recent("a.txt", "b.txt")},
      {"left gone", true, {ComparisonKind::text, gone, at("b.txt"), {}, {}, {}}},
      {"right gone", true, {ComparisonKind::hex, at("a.txt"), gone, {}, {}, {}}},
      {"merge, output not made yet",
       false,
       {ComparisonKind::merge, at("a.txt"), at("b.txt"), at("c.txt"), gone, {}}},
      {"merge, base gone",
       true,
       {ComparisonKind::merge, at("a.txt"), at("b.txt"), gone, at("c.txt"), {}}},
  };
  for (const Case& c : recents) EXPECT_EQ(home::isMissing(c.entry), c.missing) << c.what;
  EXPECT_FALSE(home::isMissing(SessionDescriptor(ComparisonKind::text, at("a.txt"), at("b.txt"))));
  EXPECT_TRUE(home::isMissing(SessionDescriptor(ComparisonKind::text, at("a.txt"), gone)));
  EXPECT_TRUE(home::isMissing(SessionDescriptor(ComparisonKind::folder, gone, at("b.txt"))));
}

TEST_F(HomeStateTest, SelectionKeepsEntriesOfRowsThatAreGone) {
  HomeLists lists{{}, {recent("a.txt", "b.txt"), recent("b.txt", "c.txt")}};
  const HomeEntry r1 = HomeEntry::of(lists.recents[0]), r2 = HomeEntry::of(lists.recents[1]);
  const HomeEntry gone = HomeEntry::recent("gone");
  // The user deselected r1 and selected r2; the gone row's entry stays.
  EXPECT_EQ(mergeSelection({r1, gone}, {r2}, lists), (HomeSelection{r2, gone}));
  // Both entries have rows, so their absence from the second argument means they were deselected,
  // and nothing is kept.
  EXPECT_EQ(mergeSelection({r1, r2}, {}, lists), HomeSelection{});
}

TEST(HomeTexts, TooltipAndDates) {
  EXPECT_EQ(rowTooltip(false, "/x/a", "/y/b"), "/x/a\n/y/b");
  EXPECT_EQ(rowTooltip(true, "/x/a", "/y/b"), "文件已不存在\n/x/a\n/y/b");

  // A session dated distantPast() shows no date; one built without the date argument does.
  SessionDescriptor never(ComparisonKind::text, "/a", "/b", models::distantPast());
  EXPECT_FALSE(showsDate(never));
  EXPECT_TRUE(showsDate(SessionDescriptor(ComparisonKind::text, "/a", "/b")));

  using namespace std::chrono;
  // Read once and passed in as the reference time, so the expected texts do not depend on how long
  // the test takes.
  const models::TimePoint now = models::currentTime();
  // The steps run from minutes through the named days to counted ones: 48 hours back still has its
  // own word, 72 hours gives "3天前". Going back 366 days makes at least a full year even across a
  // leap day.
  const std::pair<models::TimePoint, const char*> cases[] = {
      {now, "现在"},
      {now - minutes(5), "5分钟前"},
      {now - hours(24), "昨天"},
      {now - hours(48), "前天"},
      {now - hours(24 * 3), "3天前"},
      {now + hours(24), "明天"},
      {now - hours(24 * 366), "去年"},
  };
  for (const auto& [date, expected] : cases) EXPECT_EQ(relativeDateText(date, now), expected);
}

}  // namespace
}  // namespace tarvel::home
