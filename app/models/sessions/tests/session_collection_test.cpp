/*
 * Checks the saved and recent session lists as they are read from JSON, edited and written back. A
 * test either reads a text into a collection or starts with an empty one, applies list operations,
 * and then looks at the result through the accessors or through toJSON. Only toJSON shows the
 * elements and members that were kept without being understood, so tests about those compare whole
 * JSON values. Sessions come from two builders, one giving JSON text with a fixed date, the other
 * a record in memory. Each test makes its own collection, so their order does not matter.
 */
#include "app/models/sessions/session_collection.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/models/sessions/tests/session_printers.h"

namespace tarvel::models {
namespace {

// Text that does not parse is reported but does not stop the test, which goes on with a default
// value.
JSONValue parse(std::string_view text) {
  auto value = parseJSON(text);
  EXPECT_TRUE(value.has_value()) << text;
  return value ? *value : JSONValue();
}

const api::FolderOptions kFolderDefaults{
    {".git/"}, {}, true, false, api::Criteria::quick(2, false)};

// The result is handed back unopened so that tests can expect a refusal. Tests that dereference it
// at once rely on their text being readable.
std::expected<SessionCollection, std::string> read(std::string_view text) {
  return SessionCollection::fromJSON(parse(text), kFolderDefaults);
}

// A readable session object with the given paths.
std::string session(std::string_view left, std::string_view right, std::string_view kind = "text",
                    int idNumber = 0) {
  // The number is padded to twelve digits, so 3 ends the id in 000000000003. Sessions built
  // without a number share one id. The paths are inserted without JSON escaping and must hold no
  // quotes or backslashes.
  return fmt::format(R"({{"id":"00000000-0000-4000-8000-{:012}","kind":"{}","left":"{}",)"
                     R"("right":"{}","lastOpened":"2024-05-01T08:30:00.000Z"}})",
                     idNumber, kind, left, right);
}

SessionDescriptor made(std::string left, std::string right,
                       ComparisonKind kind = ComparisonKind::text) {
  // Id and date are left to the constructor. The tests on replacing and recording rely on two
  // calls giving different ids.
  return SessionDescriptor(kind, std::move(left), std::move(right));
}

std::vector<std::string> lefts(const std::vector<SessionDescriptor>& sessions) {
  std::vector<std::string> out;
  for (const SessionDescriptor& s : sessions) out.push_back(s.left);
  return out;
}

TEST(SessionCollectionRead, Version) {
  struct Case {
    const char* version;  // the member's text, or null for no member
    std::int64_t read;
  };
  // A version below 1 or of another type reads as 1. 5.0 is a whole number and reads as 5, while
  // 5.5 is not and falls back to 1.
  const Case cases[] = {{"0", 1}, {"-3", 1}, {"\"2\"", 1}, {"null", 1}, {nullptr, 1},
                        {"1", 1}, {"2", 2},  {"5", 5},     {"5.0", 5},  {"5.5", 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version ? c.version : "absent");
    const std::string file = c.version ? fmt::format(R"({{"version":{}}})", c.version) : "{}";
    const auto collection = read(file);
    ASSERT_TRUE(collection);
    EXPECT_EQ(collection->version(), c.read);
    // The version as read is written, not the member in the file: -3 comes out as 1.
    EXPECT_EQ(*collection->toJSON().member("version"), JSONValue::integer(c.read));
  }
}

TEST(SessionCollectionRead, ArraysMustBeArraysOrNull) {
  // A list of the wrong type refuses the whole file instead of passing for an empty list, which a
  // later save would write over the user's data.
  for (const char* file : {R"({"saved":7})", R"({"saved":{}})", R"({"recent":"x"})", "[]", "3"}) {
    SCOPED_TRACE(file);
    EXPECT_FALSE(read(file));
  }
  const auto empty = read(R"({"saved":null,"recent":null})");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->saved().empty());
  EXPECT_EQ(*empty->toJSON().member("saved"), parse("[]"));
}

TEST(SessionCollectionRead, UnreadableElementsMoveBehindTheSessions) {
  // Both paths are present, but a merge is not a kind a session may have, so this object serves as
  // an unreadable element.
  const std::string merge = R"({"kind":"merge","left":"/m1","right":"/m2","x":1})";
  const std::string file = fmt::format(R"({{"saved":[{},7,{},{},null],"recent":[{}]}})",
                                       session("/A", "/a"), merge, session("/B", "/b"), merge);
  const auto c = read(file);
  ASSERT_TRUE(c);
  EXPECT_EQ(lefts(c->saved()), (std::vector<std::string>{"/A", "/B"}));
  EXPECT_TRUE(c->recent().empty());
  const JSONValue written = c->toJSON();
  // The order A, 7, merge, B, null becomes A, B, 7, merge, null: sessions first, then the rest,
  // each group in its order from the file.
  EXPECT_EQ(*written.member("saved"), parse(fmt::format("[{},{},7,{},null]", session("/A", "/a"),
                                                        session("/B", "/b"), merge)));
  EXPECT_EQ(*written.member("recent"), parse(fmt::format("[{}]", merge)));
}

TEST(SessionCollectionRead, RecentKeepsTwentySessionsAndEveryUnreadableElement) {
  std::string elements;
  for (int i = 0; i < 25; ++i) {
    // Every session ends in a comma, so the text is valid JSON only because one more element is
    // added after the loop.
    elements += session(fmt::format("/l{}", i), "/r", "text", i) + ",";
    if (i == 3) elements += R"("odd",)";
  }
  elements += R"({"kind":"text"})";
  const auto c = read(fmt::format(R"({{"recent":[{}]}})", elements));
  ASSERT_TRUE(c);
  ASSERT_EQ(c->recent().size(), 20u);
  EXPECT_EQ(c->recent().front().left, "/l0");
  EXPECT_EQ(c->recent().back().left, "/l19");
  const JSONValue document = c->toJSON();
  const JSONValue::Array& written = *document.member("recent")->arrayValue();
  // The limit counts sessions only: 20 of the 25 stay, /l20 to /l24 go, and the two unreadable
  // elements follow, which makes 22.
  ASSERT_EQ(written.size(), 22u);
  EXPECT_EQ(written[20], JSONValue::string("odd"));
  EXPECT_EQ(written[21], parse(R"({"kind":"text"})"));
}

TEST(SessionCollectionRead, UnknownTopLevelKeysAreKeptByExactName) {
  // The two version keys differ only in case. Matching them loosely could read 3 as the version or
  // drop one of them.
  const auto c = read(R"({"Version":3,"version":1,"settings":{"a":[1,{"b":null}]},"n":2.5})");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->version(), 1);
  EXPECT_EQ(c->toJSON(),
            parse(R"({"Version":3,"version":1,"settings":{"a":[1,{"b":null}]},"n":2.5,)"
                  R"("saved":[],"recent":[]})"));
}

TEST(SessionCollection, EmptyCollectionAndEquality) {
  const SessionCollection empty;
  EXPECT_EQ(empty.toJSON(), parse(R"({"version":1,"saved":[],"recent":[]})"));
  EXPECT_EQ(*read("{}"), empty);
  // Kept members and elements count when collections are compared, whereas two session records
  // compare equal whatever unknown members they hold.
  EXPECT_NE(*read(R"({"x":1})"), empty);
  EXPECT_NE(*read(R"({"recent":[1]})"), empty);

  std::vector<SessionDescriptor> recent;
  for (int i = 0; i < 25; ++i) recent.push_back(made(fmt::format("/{}", i), "/r"));
  // The limit also holds for a list passed to the constructor, not just for reading and recording.
  const SessionCollection built({}, recent);
  EXPECT_EQ(built.recent().size(), 20u);
}

TEST(SessionCollection, SaveReplacesByNameIgnoringCase) {
  SessionCollection c;
  c.save(made("/1", "/r"), "project");
  c.save(made("/2", "/r"), "other");
  ASSERT_EQ(lefts(c.saved()), (std::vector<std::string>{"/2", "/1"}));
  const Uuid projectId = c.saved()[1].id;

  SessionDescriptor replacement = made("/3", "/r");
  const Uuid replacementId = replacement.id;
  // Replacing keeps the entry's place and its id, but takes the new paths and the new spelling of
  // the name.
  c.save(replacement, "Project");
  ASSERT_EQ(lefts(c.saved()), (std::vector<std::string>{"/2", "/3"}));
  EXPECT_EQ(c.saved()[1].id, projectId);
  EXPECT_NE(c.saved()[1].id, replacementId);
  EXPECT_EQ(c.saved()[1].name, "Project");

  // Unicode-aware: a German sharp s folds to "ss"; a Greek capital sigma to
  // the small one. No trimming.
  c.save(made("/4", "/r"), "STRASSE");
  // The literal is split because the "e" would otherwise be read as another digit of the hex
  // escape before it.
  EXPECT_EQ(c.savedNamed("stra\xC3\x9F"
                         "e")
                ->left,
            "/4");
  c.save(made("/5", "/r"), "\xCE\xA3\xCE\x9F\xCE\xA6");
  EXPECT_EQ(c.savedNamed("\xCF\x83\xCE\xBF\xCF\x86")->left, "/5");
  EXPECT_EQ(c.savedNamed(" project"), nullptr);
  EXPECT_EQ(c.savedNamed("missing"), nullptr);
}

TEST(SessionCollection, RenameTouchRemoveSaved) {
  SessionCollection c;
  c.save(made("/1", "/r"), "a");
  c.save(made("/2", "/r"), "b");
  c.save(made("/3", "/r"), "c");
  // New names go to the front, so the session saved first is now last.
  const Uuid first = c.saved()[2].id;  // "/1"
  // Two sessions of one name: the first in list order is found.
  c.rename(first, "c");
  EXPECT_EQ(c.savedNamed("C")->left, "/3");
  // No session has this id. The call is accepted, and the check of the paths below shows that no
  // entry came or went.
  c.rename(Uuid::random(), "nobody");

  const TimePoint when = *parseDate("2030-01-01T00:00:00Z", false);
  c.touchSaved(first, when);
  EXPECT_EQ(c.saved()[2].lastOpened, when);
  // A new date does not move a saved session; only its lastOpened changes.
  EXPECT_EQ(lefts(c.saved()), (std::vector<std::string>{"/3", "/2", "/1"}));

  c.removeSaved({first, c.saved()[0].id, Uuid::random()});
  EXPECT_EQ(lefts(c.saved()), (std::vector<std::string>{"/2"}));
}

TEST(SessionCollection, RecordRecent) {
  SessionCollection c = *read(fmt::format(R"({{"recent":[{},"kept"]}})", session("/old", "/r")));
  SessionDescriptor named = made("/x", "/y");
  named.name = "not kept";
  c.recordRecent(named);
  // A recent entry drops the name of the session it was recorded from.
  EXPECT_FALSE(c.recent().front().name);

  // The same pair and kind again: one entry, the newer one, first.
  SessionDescriptor again = made("/x", "/y");
  c.recordRecent(again);
  ASSERT_EQ(lefts(c.recent()), (std::vector<std::string>{"/x", "/old"}));
  EXPECT_EQ(c.recent().front().id, again.id);
  // The same paths with another kind are a second entry.
  c.recordRecent(made("/x", "/y", ComparisonKind::table));
  EXPECT_EQ(c.recent().size(), 3u);
  EXPECT_EQ(c.recentSession(ComparisonKind::text, "/x", "/y")->id, again.id);
  EXPECT_EQ(c.recentSession(ComparisonKind::hex, "/x", "/y"), nullptr);

  // Paths match under canonical equivalence.
  c.recordRecent(made("/caf\xC3\xA9", "/r"));
  c.recordRecent(made("/cafe\xCC\x81", "/r"));
  // The second spelling replaces the first entry, so the count goes from 3 to 4 and not to 5.
  EXPECT_EQ(c.recent().size(), 4u);

  // Past twenty the oldest sessions go; the kept element never does.
  for (int i = 0; i < 30; ++i) c.recordRecent(made(fmt::format("/n{}", i), "/r"));
  ASSERT_EQ(c.recent().size(), 20u);
  EXPECT_EQ(c.recent().front().left, "/n29");
  EXPECT_EQ(c.recent().back().left, "/n10");
  EXPECT_EQ(c.toJSON().member("recent")->arrayValue()->back(), JSONValue::string("kept"));
}

TEST(SessionCollection, RemoveRecent) {
  // All four sessions have the same id here, so the removals below can only pass by matching kind
  // and paths.
  SessionCollection c =
      *read(fmt::format(R"({{"recent":[{},{},{},{},"kept"]}})", session("/a", "/b", "text"),
                        session("/a", "/c"), session("/a", "/b", "hex"), session("/d", "/b")));
  SessionCollection byKind = c;
  byKind.removeRecent(ComparisonKind::hex, "/a", "/b");
  EXPECT_EQ(lefts(byKind.recent()), (std::vector<std::string>{"/a", "/a", "/d"}));
  // Without a kind, both the text and the hex entry of the pair go. Both paths must match: /a with
  // /c and /d with /b stay.
  c.removeRecent(std::nullopt, "/a", "/b");
  EXPECT_EQ(lefts(c.recent()), (std::vector<std::string>{"/a", "/d"}));
  EXPECT_EQ(c.toJSON().member("recent")->arrayValue()->size(), 3u);

  // Clearing the list also drops the unreadable element, which removing single entries and the
  // limit of twenty leave in place.
  c.removeAllRecent();
  EXPECT_EQ(*c.toJSON().member("recent"), parse("[]"));
}

TEST(SessionCollection, RoundTripOfEditedSessionsKeepsUnknownMembers) {
  const std::string file = fmt::format(
      R"({{"future":true,"saved":[{{"id":"00000000-0000-4000-8000-000000000001","kind":"text",)"
      R"("left":"/a","right":"/b","name":"Old","note":"mine","text":{{"ignoreCase":true,"x":1}}}}],)"
      R"("recent":[{}]}})",
      session("/r", "/s"));
  SessionCollection c = *read(file);
  c.rename(c.saved()[0].id, "New");
  c.touchSaved(c.saved()[0].id, *parseDate("2025-06-01T00:00:00Z", false));
  const JSONValue written = c.toJSON();
  const JSONValue& saved = written.member("saved")->arrayValue()->at(0);
  EXPECT_EQ(*saved.member("name"), JSONValue::string("New"));
  EXPECT_EQ(*saved.member("note"), JSONValue::string("mine"));
  EXPECT_EQ(*saved.member("text"), parse(R"({"ignoreCase":true,"x":1})"));
  EXPECT_EQ(*saved.member("lastOpened"), JSONValue::string("2025-06-01T00:00:00.000Z"));
  EXPECT_EQ(*written.member("future"), JSONValue::boolean(true));
  // The comparison holds because both sessions have an id in the text. A session without one gets
  // a fresh id at each reading and would differ.
  EXPECT_EQ(*read(writeJSON(written, {.pretty = true})), c);
}

}  // namespace
}  // namespace tarvel::models
