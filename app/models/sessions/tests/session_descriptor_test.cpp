/*
 * Checks how one session record is read from JSON, written back and compared. A record read from a
 * file remembers the JSON it came from, and writing changes only the members whose values were
 * changed since, so unknown members and unusual spellings survive. Most tests therefore read a
 * text, edit a few fields and compare toJSON with the text they started from. Records built in
 * memory have nothing to remember and write the plain form. Equality looks at the values alone,
 * not at what was remembered.
 */
#include "app/models/sessions/session_descriptor.h"

#include <gtest/gtest.h>

#include <unordered_set>

#include "app/models/sessions/tests/session_printers.h"

namespace tarvel::models {
namespace {

JSONValue parse(std::string_view text) {
  auto value = parseJSON(text);
  EXPECT_TRUE(value.has_value()) << text;
  return value ? *value : JSONValue();
}

// No session read in these tests has a folder object, so these values show in no expectation;
// fromJSON takes them as an argument.
api::FolderOptions folderDefaults() {
  return api::FolderOptions{{".git/"}, {}, true, false, api::Criteria::quick(2, false)};
}

// A refusal is reported with its error and replaced by an empty text session, so the test can go
// on. Tests that expect a refusal call fromJSON themselves.
SessionDescriptor read(std::string_view text) {
  auto s = SessionDescriptor::fromJSON(parse(text), folderDefaults());
  EXPECT_TRUE(s.has_value()) << text << ": " << (s ? "" : s.error());
  return s ? *s : SessionDescriptor(ComparisonKind::text, "", "");
}

// Upper case is the form Uuid::text gives. The spelling test puts the same id in lower case into
// its file to tell the two forms apart.
constexpr const char* kId = "0F8FAD5B-D9CB-469F-A165-70867728950E";

TEST(ComparisonKind, Texts) {
  for (const char* text : {"text", "folder", "merge", "table", "hex", "image"}) {
    const auto kind = comparisonKindNamed(text);
    ASSERT_TRUE(kind) << text;
    EXPECT_EQ(rawValue(*kind), text);
  }
  // Names match exactly, with no folding of case.
  EXPECT_FALSE(comparisonKindNamed("Text"));
  EXPECT_FALSE(comparisonKindNamed(""));
}

TEST(SessionDescriptorRead, RequiredMembersAndMerge) {
  struct Case {
    const char* json;
    const char* error;  // part of the expected message
  };
  // "merge" is a known kind that a session refuses, while "Merge" is no kind at all, hence the two
  // messages. A null path counts as missing, and a number is not turned into a path.
  const Case cases[] = {
      {R"({"kind":"merge","left":"/a","right":"/b"})", "unsupported session kind merge"},
      {R"({"kind":"Merge","left":"/a","right":"/b"})", "unknown session kind"},
      {R"({"kind":"TEXT","left":"/a","right":"/b"})", "unknown session kind"},
      {R"({"left":"/a","right":"/b"})", "kind"},
      {R"({"kind":"text","right":"/b"})", "left"},
      {R"({"kind":"text","left":"/a","right":null})", "right"},
      {R"({"kind":"text","left":1,"right":"/b"})", "left"},
      {R"(["text","/a","/b"])", "not an object"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    const auto s = SessionDescriptor::fromJSON(parse(c.json), folderDefaults());
    ASSERT_FALSE(s.has_value());
    // Only a part of the message is compared, so its wording may change around that part.
    EXPECT_NE(s.error().find(c.error), std::string::npos) << s.error();
  }
}

TEST(SessionDescriptorRead, MissingMembersTakeDefaultsAndStayMissing) {
  const std::string file = R"({"kind":"text","left":"/a","right":"/b"})";
  const SessionDescriptor s = read(file);
  EXPECT_EQ(s.version, 1);
  // A missing date reads as the distant past, a value that the comparison with the file below
  // shows is never written back.
  EXPECT_EQ(s.lastOpened, distantPast());
  EXPECT_FALSE(s.name || s.folder || s.text || s.syntax || s.table || s.hex || s.image);
  // Written back unchanged, or renamed, it still has no version, id or date,
  // so the next reading gives it a fresh id again.
  EXPECT_EQ(s.toJSON(), parse(file));
  // The copy takes the remembered JSON with it, so only the name is added when it is written.
  SessionDescriptor renamed = s;
  renamed.name = "Project";
  EXPECT_EQ(renamed.toJSON(),
            parse(R"({"kind":"text","left":"/a","right":"/b","name":"Project"})"));
  EXPECT_NE(read(file).id, s.id);
}

TEST(SessionDescriptorRead, FileSpellingsSurviveUntilChanged) {
  const std::string file = std::string(R"({"version":7,"id":")") +
                           "0f8fad5b-d9cb-469f-a165-70867728950e" +
                           R"(","kind":"folder","left":"/a","right":"/b","name":42,)"
                           R"("folder":"everything","lastOpened":"2024-05-01T08:30:00Z",)"
                           R"("future":{"deep":[1,2]}})";
  SessionDescriptor s = read(file);
  // A version above 1 is neither refused nor lowered.
  EXPECT_EQ(s.version, 7);
  EXPECT_EQ(s.id.text(), kId);
  EXPECT_FALSE(s.name);    // a number is no name
  EXPECT_FALSE(s.folder);  // a text is no options object
  EXPECT_EQ(formatDateMillis(s.lastOpened), "2024-05-01T08:30:00.000Z");
  // Unchanged: exactly as read (lower-case id, date without fraction, the
  // number name, the text folder, the unknown member).
  EXPECT_EQ(s.toJSON(), parse(file));

  // A new date is written in the program's form; everything else stays.
  s.lastOpened = *parseDate("2025-01-02T03:04:05.678Z", true);
  JSONValue written = s.toJSON();
  EXPECT_EQ(*written.member("lastOpened"), JSONValue::string("2025-01-02T03:04:05.678Z"));
  // The id is written in the file's lower case even though the record holds it in the upper-case
  // form, because its value has not changed.
  EXPECT_EQ(*written.member("id"), JSONValue::string("0f8fad5b-d9cb-469f-a165-70867728950e"));
  EXPECT_EQ(*written.member("name"), JSONValue::integer(42));
  EXPECT_EQ(*written.member("folder"), JSONValue::string("everything"));
  EXPECT_EQ(*written.member("future"), parse(R"({"deep":[1,2]})"));
  EXPECT_EQ(*written.member("version"), JSONValue::integer(7));

  // Setting a name writes it in place of the number; clearing a name read
  // from the file removes it.
  s.name = "Mine";
  EXPECT_EQ(*s.toJSON().member("name"), JSONValue::string("Mine"));
  SessionDescriptor named = read(R"({"kind":"text","left":"/a","right":"/b","name":"Old"})");
  // The name went from "Old" to none, which is a change, so the member goes. The number 42 above
  // stayed because that name was none when read and still was when written.
  named.name.reset();
  EXPECT_EQ(named.toJSON().member("name"), nullptr);
}

TEST(SessionDescriptorRead, UnknownMembersInsideOptionsSurviveEdits) {
  const std::string file =
      R"({"id":"0F8FAD5B-D9CB-469F-A165-70867728950E","kind":"table","left":"/a.csv",)"
      R"("right":"/b.csv","lastOpened":"2024-05-01T08:30:00.250Z",)"
      R"("table":{"delimiter":";","rules":{"ignoreCase":true,"extra":1},"newOption":"x"},)"
      R"("text":{"whitespace":"future"}})";
  SessionDescriptor s = read(file);
  ASSERT_TRUE(s.table);
  ASSERT_TRUE(s.text);
  EXPECT_TRUE(s.table->rules.ignoreCase);
  // One edit lies inside the nested rules and one directly in the table, so keeping unknown
  // members is checked at both depths.
  s.table->rules.ignoreBlankLines = true;
  s.table->hasHeader = false;
  const JSONValue written = s.toJSON();
  const JSONValue* table = written.member("table");
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(*table->member("newOption"), JSONValue::string("x"));
  EXPECT_EQ(*table->member("rules")->member("extra"), JSONValue::integer(1));
  EXPECT_EQ(*table->member("rules")->member("ignoreBlankLines"), JSONValue::boolean(true));
  EXPECT_EQ(*table->member("hasHeader"), JSONValue::boolean(false));
  // Members the program filled in by default and never changed stay absent.
  EXPECT_EQ(table->member("keyColumns"), nullptr);
  EXPECT_EQ(table->member("filter"), nullptr);
  // The whitespace name is not one the program knows. As the text options were not edited it is
  // written as found, although this is a table session.
  EXPECT_EQ(*written.member("text"), parse(R"({"whitespace":"future"})"));

  // Reading what was written gives the edited record back.
  EXPECT_EQ(SessionDescriptor::fromJSON(written, folderDefaults()), s);

  // Removing the options object removes it with its unknown members.
  s.table.reset();
  EXPECT_EQ(s.toJSON().member("table"), nullptr);
}

TEST(SessionDescriptor, BuiltRecordsWriteThePlainEncoding) {
  SessionDescriptor s(ComparisonKind::hex, "/x/a.bin", "/y/b.bin",
                      *parseDate("2024-05-01T08:30:00.250Z", true), *Uuid::parse(kId));
  s.hex = HexSessionOptions(false, ViewFilter::differences);
  const JSONValue expected = parse(std::string(R"({"version":1,"id":")") + kId +
                                   R"(","kind":"hex","left":"/x/a.bin","right":"/y/b.bin",)"
                                   R"("hex":{"aligned":false,"filter":"differences"},)"
                                   R"("lastOpened":"2024-05-01T08:30:00.250Z"})");
  EXPECT_EQ(s.toJSON(), expected);
  // With nothing remembered from a file, the full output and the known members alone are the same.
  EXPECT_EQ(s.knownJSON(), expected);
  EXPECT_FALSE(s.preserved().raw);
  const SessionDescriptor back = read(writeJSON(s.toJSON()));
  EXPECT_EQ(back, s);
  // Reading always leaves something remembered, even from the program's own output, yet the record
  // still equals the one built in memory.
  EXPECT_TRUE(back.preserved().raw && back.preserved().base);
}

TEST(SessionDescriptor, EqualityIgnoresPreservedAndUsesCanonicalPaths) {
  // The escape in the file gives the accented letter as one character, while the built record uses
  // a plain "e" with a combining accent. The unknown member is there to show that it does not
  // count.
  const std::string file = std::string(R"({"id":")") + kId +
                           R"(","kind":"text","left":"/caf\u00e9","right":"/b","junk":1,)"
                           R"("lastOpened":"2024-05-01T08:30:00.000Z"})";
  const SessionDescriptor fromFile = read(file);
  SessionDescriptor built(ComparisonKind::text, "/cafe\xCC\x81", "/b",
                          *parseDate("2024-05-01T08:30:00Z", false), *Uuid::parse(kId));
  EXPECT_EQ(fromFile, built);
  // Equal records must have equal hashes, or the lookup in the set below could miss.
  EXPECT_EQ(fromFile.hash(), built.hash());
  std::unordered_set<SessionDescriptor> set{fromFile};
  EXPECT_TRUE(set.contains(built));

  built.syntax = "cpp";
  EXPECT_NE(fromFile, built);

  SessionDescriptor other(ComparisonKind::text, "/caf\xC3\xA9", "/b");
  other.name = "saved";
  // The two differ in name, id and date, and none of these matters for being the same pair; the
  // kind does.
  EXPECT_TRUE(other.isSamePair(fromFile));
  other.kind = ComparisonKind::table;
  EXPECT_FALSE(other.isSamePair(fromFile));
}

TEST(SessionDescriptor, LastOpenedForms) {
  struct Case {
    const char* member;
    const char* expected;  // formatDateMillis of the result
  };
  // An offset is converted to UTC, so 10:30 at +02:00 is 08:30, and a fraction of .5 is 500
  // milliseconds. A space in place of the "T", a day that does not exist, a number and null are
  // not dates. They do not refuse the session but read as the distant past. Recent comparisons, in
  // contrast, store their dates as numbers.
  const Case cases[] = {
      {R"("2024-05-01T08:30:00.250Z")", "2024-05-01T08:30:00.250Z"},
      {R"("2024-05-01T08:30:00Z")", "2024-05-01T08:30:00.000Z"},
      {R"("2024-05-01T10:30:00.5+02:00")", "2024-05-01T08:30:00.500Z"},
      {R"("2024-05-01 08:30:00Z")", "0001-01-01T00:00:00.000Z"},
      {R"("2024-02-30T08:30:00Z")", "0001-01-01T00:00:00.000Z"},
      {"736331400", "0001-01-01T00:00:00.000Z"},
      {"null", "0001-01-01T00:00:00.000Z"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.member);
    const SessionDescriptor s = read(
        std::string(R"({"kind":"text","left":"/a","right":"/b","lastOpened":)") + c.member + "}");
    EXPECT_EQ(formatDateMillis(s.lastOpened), c.expected);
  }
}

}  // namespace
}  // namespace tarvel::models
