#include "app/models/sessions/recent_comparisons.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <unordered_set>

#include "app/models/sessions/recent_comparisons_store.h"
#include "app/models/settings/settings_store.h"
#include "app/models/tests/temp_folder.h"

namespace tarvel::models {

void PrintTo(const RecentComparison& r, std::ostream* os) {
  *os << rawValue(r.kind) << " " << r.left << " | " << r.right;
}

namespace {

TimePoint at(int second) {
  return *parseDate(fmt::format("2025-01-01T00:00:{:02}Z", second), false);
}

std::vector<std::string> lefts(const RecentComparisonList& list) {
  std::vector<std::string> out;
  for (const RecentComparison& r : list.items()) out.push_back(r.left);
  return out;
}

TEST(RecentComparison, IdentityLeavesOutKindOutputAndDate) {
  const RecentComparison plain{ComparisonKind::text, "/a", "/b", {}, {}, at(1)};
  EXPECT_EQ(plain.id(), std::string("/a\0/b", 5));
  const RecentComparison merge{ComparisonKind::merge, "/a", "/b", "/base", "/out", at(2)};
  EXPECT_EQ(merge.id(), std::string("/a\0/b\0/base", 11));
  EXPECT_EQ(merge.pair(), (std::vector<std::string>{"/a", "/b"}));
}

TEST(RecentComparisonList, RecordMovesToTheFrontAndKeepsTwenty) {
  RecentComparisonList list;
  for (int i = 0; i < 21; ++i) {
    list.record(ComparisonKind::text, fmt::format("/{}", i), "/r", {}, {}, at(i));
  }
  ASSERT_EQ(list.items().size(), 20u);
  EXPECT_EQ(list.items().front().left, "/20");
  EXPECT_EQ(list.items().back().left, "/1");  // the first recorded has gone

  // Again, in another kind of window: moved to the front, not added.
  list.record(ComparisonKind::table, "/5", "/r", {}, {}, at(40));
  ASSERT_EQ(list.items().size(), 20u);
  EXPECT_EQ(list.items().front().left, "/5");
  EXPECT_EQ(list.items().front().kind, ComparisonKind::table);
  const std::vector<std::string> names = lefts(list);
  EXPECT_EQ(std::count(names.begin(), names.end(), "/5"), 1);
}

TEST(RecentComparisonList, BasesKeepMergesApartAndOutputsDoNot) {
  RecentComparisonList list;
  list.record(ComparisonKind::merge, "/l", "/r", "/b1", "/o1", at(1));
  list.record(ComparisonKind::merge, "/l", "/r", "/b2", {}, at(2));
  list.record(ComparisonKind::text, "/l", "/r", {}, {}, at(3));
  EXPECT_EQ(list.items().size(), 3u);
  list.record(ComparisonKind::merge, "/l", "/r", "/b1", "/o2", at(4));
  ASSERT_EQ(list.items().size(), 3u);
  EXPECT_EQ(list.items().front().output, "/o2");

  // Removing by entry matches the id whatever the kind, output or date.
  list.remove(RecentComparison{ComparisonKind::hex, "/l", "/r", "/b2", "/zzz", at(59)});
  EXPECT_EQ(list.items().size(), 2u);
  // Removing by paths removes every kind and base.
  list.record(ComparisonKind::text, "/other", "/r", {}, {}, at(5));
  list.remove("/l", "/r");
  EXPECT_EQ(lefts(list), std::vector<std::string>{"/other"});
  list.removeAll();
  EXPECT_TRUE(list.items().empty());
}

TEST(RecentComparisonList, EncodeDecodeRoundTrip) {
  RecentComparisonList list;
  list.record(ComparisonKind::folder, "/d1", "/d2", {}, {},
              *parseDate("2024-05-01T08:30:00.123456Z", true));
  list.record(ComparisonKind::merge, "/l", "/r", "/b", "/o",
              *parseDate("1999-12-31T23:59:59.5Z", true));
  list.record(ComparisonKind::image, "/caf\xC3\xA9.png", "/x.png", {}, {}, at(0));
  const std::string data = list.encoded();
  EXPECT_EQ(data.find('\n'), std::string::npos);  // compact
  EXPECT_EQ(RecentComparisonList::decode(data), list);

  // The date counts seconds from 2001-01-01.
  const auto document = parseJSON(data);
  const JSONValue& newest = document->member("items")->arrayValue()->front();
  EXPECT_EQ(newest.member("date")->intValue(), 757'382'400);
  EXPECT_EQ(newest.member("base"), nullptr);
}

TEST(RecentComparisonList, DataNotOfTheStoredFormIsTheEmptyList) {
  for (const char* data : {"", "not json", "[]", R"({"items":{}})", R"({"items":7})"}) {
    SCOPED_TRACE(data);
    EXPECT_TRUE(RecentComparisonList::decode(std::string(data)).items().empty());
  }
  EXPECT_TRUE(RecentComparisonList::decode(std::nullopt).items().empty());

  // Lenient members: an unknown kind is a text comparison, a base of another
  // type is absent, unknown members are ignored.
  const auto list = RecentComparisonList::decode(
      R"({"items":[{"kind":"video","left":"/a","right":"/b","base":5,"output":null,"date":0,"x":1}],"y":2})");
  ASSERT_EQ(list.items().size(), 1u);
  EXPECT_EQ(list.items()[0].kind, ComparisonKind::text);
  EXPECT_FALSE(list.items()[0].base);
  EXPECT_EQ(formatDateMillis(list.items()[0].date), "2001-01-01T00:00:00.000Z");

  std::string many;
  for (int i = 0; i < 25; ++i) {
    many += fmt::format(R"({}{{"left":"/{}","right":"/r","date":{}}})", i ? "," : "", i, i);
  }
  const auto loaded = RecentComparisonList::decode(fmt::format(R"({{"items":[{}]}})", many));
  ASSERT_EQ(loaded.items().size(), 20u);
  EXPECT_EQ(loaded.items().back().left, "/19");
}

// An entry that cannot be read costs only itself: the readable ones around
// it load in their order, and the list stored after the next comparison
// keeps them.
TEST(RecentComparisonList, UnreadableEntriesAreLeftOutAndTheOthersKept) {
  const char* const unreadable[] = {
      R"({"kind":"text","left":"/x","right":"/y","date":"abc"})",
      R"({"left":"/x","right":"/y"})",
      R"({"left":"/x","right":"/y","date":null})",
      R"({"right":"/y","date":1})",
      R"({"left":null,"right":"/y","date":1})",
      R"({"left":"/x","right":3,"date":1})",
      R"(7)",
      R"("entry")",
      R"([])",
  };
  // Eight good entries, newest first, with the bad one first, between them
  // and last.
  std::vector<std::string> good;
  for (int i = 0; i < 8; ++i) {
    good.push_back(fmt::format(R"({{"kind":"text","left":"/g{}","right":"/r","date":{}}})", i,
                               100 - i));
  }
  const std::vector<std::string> goodLefts{"/g0", "/g1", "/g2", "/g3",
                                           "/g4", "/g5", "/g6", "/g7"};
  for (const char* bad : unreadable) {
    for (const std::size_t where : {std::size_t{0}, std::size_t{4}, std::size_t{8}}) {
      SCOPED_TRACE(fmt::format("{} at {}", bad, where));
      std::vector<std::string> entries = good;
      entries.insert(entries.begin() + static_cast<std::ptrdiff_t>(where), bad);
      const std::string data = fmt::format(R"({{"items":[{}]}})", fmt::join(entries, ","));
      EXPECT_EQ(lefts(RecentComparisonList::decode(data)), goodLefts);

      MemorySettingsStore settings;
      settings.setValue(kRecentComparisonsKey, JSONValue::string(data));
      RecentComparisons recents(settings);
      EXPECT_EQ(lefts(recents.list()), goodLefts);
      recents.record(ComparisonKind::text, "/l.txt", "/r.txt", {}, {}, at(5));
      std::vector<std::string> expected{"/l.txt"};
      expected.insert(expected.end(), goodLefts.begin(), goodLefts.end());
      EXPECT_EQ(lefts(loadRecentComparisons(settings)), expected);
    }
  }
}

// A date that is a number, however far out, is readable: one no time point
// can hold is taken as the nearest one that can, never wrapped, and the
// entries around it stay.
TEST(RecentComparisonList, DatesBeyondTheClockAreClampedAndTheOthersKept) {
  // The date of the middle entry of three, each entry checked.
  const auto middleDate = [](const std::string& date) -> std::optional<TimePoint> {
    const auto list = RecentComparisonList::decode(fmt::format(
        R"({{"items":[{{"left":"/a","right":"/b","date":2.5}},{{"left":"/c","right":"/d","date":{}}},)"
        R"({{"left":"/e","right":"/f","date":-3}}]}})",
        date));
    EXPECT_EQ(lefts(list), (std::vector<std::string>{"/a", "/c", "/e"}));
    if (list.items().size() != 3) return std::nullopt;
    EXPECT_EQ(formatDateMillis(list.items()[0].date), "2001-01-01T00:00:02.500Z");
    EXPECT_EQ(formatDateMillis(list.items()[2].date), "2000-12-31T23:59:57.000Z");
    // Written back, it reads as the same point.
    EXPECT_EQ(RecentComparisonList::decode(list.encoded()), list);
    return list.items()[1].date;
  };
  // Far, but within reach: as stored.
  const std::optional<TimePoint> far = middleDate("8e12");
  const std::optional<TimePoint> farBack = middleDate("-8e12");
  ASSERT_TRUE(far && farBack);
  EXPECT_GT(*far, *parseDate("9999-12-31T23:59:59Z", false));
  EXPECT_LT(*farBack, distantPast());
  // Beyond it: the latest or the earliest point there is, whatever the number.
  const std::optional<TimePoint> latest = middleDate("1e15");
  const std::optional<TimePoint> earliest = middleDate("-1e15");
  ASSERT_TRUE(latest && earliest);
  EXPECT_GT(*latest, *far);
  EXPECT_LT(*earliest, *farBack);
  for (const char* date : {"1e300", "1.7976931348623157e308", "9223372036854775807"}) {
    SCOPED_TRACE(date);
    EXPECT_EQ(middleDate(date), latest);
  }
  for (const char* date : {"-1e300", "-1.7976931348623157e308", "-9223372036854775808"}) {
    SCOPED_TRACE(date);
    EXPECT_EQ(middleDate(date), earliest);
  }
}

TEST(RecentComparisonList, StoredInTheSettings) {
  MemorySettingsStore settings;
  EXPECT_TRUE(loadRecentComparisons(settings).items().empty());
  RecentComparisonList list;
  list.record(ComparisonKind::text, "/a", "/b", {}, {}, at(3));
  saveRecentComparisons(list, settings);
  EXPECT_EQ(loadRecentComparisons(settings), list);
  settings.setValue(kRecentComparisonsKey, JSONValue::integer(3));
  EXPECT_TRUE(loadRecentComparisons(settings).items().empty());
}

TEST(RecentComparison, EqualityAndHashUseCanonicalPaths) {
  const RecentComparison a{ComparisonKind::text, "/caf\xC3\xA9", "/b", {}, {}, at(1)};
  const RecentComparison b{ComparisonKind::text, "/cafe\xCC\x81", "/b", {}, {}, at(1)};
  EXPECT_EQ(a, b);
  EXPECT_EQ(a.hash(), b.hash());
  EXPECT_NE(a, (RecentComparison{ComparisonKind::text, "/caf\xC3\xA9", "/b", {}, {}, at(2)}));
  EXPECT_NE(a, (RecentComparison{ComparisonKind::text, "/caf\xC3\xA9", "/b", {}, "/o", at(1)}));

  RecentComparisonList list({a});
  list.record(ComparisonKind::text, b.left, b.right, {}, {}, at(9));
  EXPECT_EQ(list.items().size(), 1u);
}

TEST(RecentComparisonList, PathsThatAreNotUtf8ComeBackAfterARestart) {
  testing::TempFolder temp;
  const std::string file = temp.file("settings.json");
  RecentComparisonList list;
  list.record(ComparisonKind::text, "/d/bad\xFF\xFE.txt", "/d/t1.txt", {}, {}, at(1));
  list.record(ComparisonKind::text, "/d/bad\xFF\xFE.txt", "/d/caf\xE9.txt", {}, {}, at(2));
  list.record(ComparisonKind::merge, "/m/l\xE9", "/m/r\xE8", "/m/b\x80", "/m/o\xFF", at(3));
  {
    FileSettingsStore settings(file);
    saveRecentComparisons(list, settings);
  }
  const FileSettingsStore restarted(file);
  const RecentComparisonList loaded = loadRecentComparisons(restarted);
  ASSERT_EQ(loaded.items().size(), 3u);
  EXPECT_EQ(loaded, list);
  EXPECT_EQ(loaded.items()[2].left, "/d/bad\xFF\xFE.txt");
  EXPECT_EQ(loaded.items()[0].base, "/m/b\x80");
  EXPECT_EQ(loaded.items()[0].output, "/m/o\xFF");
  // The shown forms' neighbours are other paths, still told apart.
  EXPECT_EQ(loaded.items()[1].right, "/d/caf\xE9.txt");
}

TEST(RecentComparisonList, AListStoredWithoutBytesReadsAsItDid) {
  // As the settings held it before paths kept their bytes: the text alone,
  // a byte that was not UTF-8 already turned into U+FFFD.
  const std::string data =
      R"({"items":[{"kind":"text","left":"/d/bad\ufffd\ufffd.txt","right":"/d/t1.txt","date":2.5},)"
      R"({"kind":"merge","left":"/l","right":"/r","base":"/caf\\xE9","date":1.5}]})";
  const RecentComparisonList list = RecentComparisonList::decode(data);
  ASSERT_EQ(list.items().size(), 2u);
  EXPECT_EQ(list.items()[0].left, "/d/bad\xEF\xBF\xBD\xEF\xBF\xBD.txt");
  EXPECT_EQ(list.items()[1].base, "/caf\\xE9");
  // Written again, nothing is added to an entry of UTF-8 paths.
  EXPECT_EQ(*parseJSON(list.encoded()), *parseJSON(data));
}

}  // namespace
}  // namespace tarvel::models
