/*
 * Checks the store that keeps saved and recent sessions in a JSON file, by changing it and then
 * reading the file or opening a second store on the same path. Constructing a store reads the
 * file; a change updates the collection in memory and then tries to write. The state of the file
 * decides the rest: a missing one means an empty collection, a damaged one is moved aside, and an
 * unreadable one blocks writing until it can be read. Entries and members the program does not
 * know must survive a rewrite. The permission tests run in a child without root's rights, since
 * root can read a file whatever its mode.
 */
#include "app/models/sessions/session_store.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/models/sessions/tests/session_printers.h"
#include "app/models/tests/temp_folder.h"

namespace tarvel::models {
namespace {

using testing::readFile;
using testing::runAsNobody;
using testing::TempFolder;
using testing::writeFile;

const api::FolderOptions kFolderDefaults{
    {".git/"}, {}, true, false, api::Criteria::quick(2, false)};

// A file as a newer version of the program might write it: a top-level key,
// a session member and array elements this version does not know.
const std::string kNewerFile = R"({
  "version": 3,
  "sync": {"device": "laptop", "at": 12},
  "saved": [
    {"id": "00000000-0000-4000-8000-000000000001", "kind": "text", "left": "/a", "right": "/b",
     "name": "Work", "colour": "blue", "lastOpened": "2024-05-01T08:30:00.000Z"},
    {"kind": "video", "left": "/v1", "right": "/v2"}
  ],
  "recent": [
    {"id": "00000000-0000-4000-8000-000000000002", "kind": "folder", "left": "/d1",
     "right": "/d2", "folder": {"criteria": {"kind": "content"}, "filter": "differences",
     "cloud": true}, "lastOpened": "2024-05-02T08:30:00.000Z"},
    "a recent entry of another shape"
  ]
})";

// Times in whole milliseconds, as the file keeps them, so that a collection
// read back equals the one written.
SessionDescriptor made(std::string left, std::string right,
                       ComparisonKind kind = ComparisonKind::text) {
  // Sessions made here share one time, so their order among themselves in a list comes from the
  // order of the calls.
  return SessionDescriptor(kind, std::move(left), std::move(right),
                           *parseDate("2025-03-04T05:06:07.089Z", true));
}

// Reads the file without going through the store, so that a test can see entries and members that
// the collection does not show.
JSONValue readDocument(const std::string& path) {
  auto document = parseJSON(readFile(path));
  EXPECT_TRUE(document.has_value()) << path;
  return document ? *document : JSONValue();
}

TEST(SessionStore, MissingFileStartsEmptyAndTheFirstChangeCreatesIt) {
  TempFolder temp;
  // Neither of the two folders in this path exists yet, so the first write has to create them as
  // well as the file.
  const std::string path = temp.path() + "/app/TarvelCompare/sessions.json";
  SessionStore store(path, kFolderDefaults);
  EXPECT_EQ(store.collection(), SessionCollection());
  EXPECT_FALSE(store.blocked());
  EXPECT_EQ(temp.names(), std::set<std::string>{});  // nothing created by reading

  store.recordRecent(made("/x", "/y"));
  const SessionStore reread(path, kFolderDefaults);
  EXPECT_EQ(reread.collection(), store.collection());
  EXPECT_EQ(reread.collection().recent().size(), 1u);
}

TEST(SessionStore, FileOfANewerVersionKeepsWhatItDoesNotKnow) {
  TempFolder temp;
  const std::string path = temp.file("sessions.json");
  writeFile(path, kNewerFile);
  SessionStore store(path, kFolderDefaults);
  // The file has two entries in each list, but the "video" session and the plain string cannot be
  // read as sessions, so the collection shows one of each.
  ASSERT_EQ(store.collection().saved().size(), 1u);
  ASSERT_EQ(store.collection().recent().size(), 1u);

  // One change for each list, so both the recent and the saved entries have to be merged with what
  // the file holds.
  store.recordRecent(made("/x", "/y"));
  store.rename(store.collection().saved()[0].id, "Home");

  const JSONValue written = readDocument(path);
  EXPECT_EQ(*written.member("version"), JSONValue::integer(3));
  EXPECT_EQ(*written.member("sync"), *parseJSON(R"({"device":"laptop","at":12})"));
  const auto& saved = *written.member("saved")->arrayValue();
  // The entry that was not understood keeps its place, and the renamed one keeps its unknown
  // member.
  ASSERT_EQ(saved.size(), 2u);
  EXPECT_EQ(*saved[0].member("name"), JSONValue::string("Home"));
  EXPECT_EQ(*saved[0].member("colour"), JSONValue::string("blue"));
  EXPECT_EQ(*saved[1].member("kind"), JSONValue::string("video"));
  const auto& recent = *written.member("recent")->arrayValue();
  // The new session comes first, followed by both entries that were there, with the unknown
  // "cloud" member still inside the folder options.
  ASSERT_EQ(recent.size(), 3u);
  EXPECT_EQ(*recent[0].member("left"), JSONValue::string("/x"));
  EXPECT_EQ(*recent[1].member("folder"),
            *parseJSON(R"({"criteria":{"kind":"content"},"filter":"differences","cloud":true})"));
  EXPECT_EQ(recent[2], JSONValue::string("a recent entry of another shape"));

  // Pretty-printed with sorted keys.
  const std::string text = readFile(path);
  // The input had these keys in the order sync, saved, recent, so the order found here comes from
  // sorting and not from copying.
  EXPECT_LT(text.find("\"recent\""), text.find("\"saved\""));
  EXPECT_LT(text.find("\"saved\""), text.find("\"sync\""));
  EXPECT_NE(text.find("\n  \"version\": 3"), std::string::npos);

  const SessionStore reread(path, kFolderDefaults);
  EXPECT_EQ(reread.collection(), store.collection());
  // Nothing but the file itself is left in the folder.
  EXPECT_EQ(temp.names(), std::set<std::string>{"sessions.json"});
}

TEST(SessionStore, DamagedFilesAreMovedAsideUnderNamesThatDoNotCollide) {
  TempFolder temp;
  const std::string path = temp.file("sessions.json");
  // The first text breaks off and is not JSON at all. The second parses, but has a number where a
  // list belongs. Both count as damaged.
  const std::string damaged[] = {"{\"saved\": [", R"({"saved": 7})"};
  for (const std::string& content : damaged) {
    writeFile(path, content);
    SessionStore store(path, kFolderDefaults);
    EXPECT_FALSE(store.blocked());
    EXPECT_EQ(store.collection(), SessionCollection());
    // No change has been made yet, so it is the constructor that moves the file away.
    EXPECT_FALSE(std::filesystem::exists(path));
    // Writes a new, valid file, which the next round replaces with its own damaged text.
    store.recordRecent(made("/x", "/y"));
  }
  // Two damaged files within the same second both survive, each whole.
  std::vector<std::string> moved;
  for (const std::string& name : temp.names()) {
    if (name.starts_with("sessions.json.corrupt-")) moved.push_back(name);
  }
  ASSERT_EQ(moved.size(), 2u);
  std::set<std::string> contents;
  for (const std::string& name : moved) {
    // "sessions.json.corrupt-2025-01-31T090507Z-XXXXXXXX"
    const std::string stamp = name.substr(std::string("sessions.json.corrupt-").size());
    // The time takes 18 characters, from the year to the Z at index 17. A hyphen and 8 more
    // characters bring it to 27, and those 8 keep two files of the same second apart.
    EXPECT_EQ(stamp.size(), 27u) << name;
    EXPECT_EQ(stamp.find(':'), std::string::npos);
    EXPECT_EQ(stamp[17], 'Z');
    contents.insert(readFile(temp.file(name)));
  }
  // Compared as sets, because the order of the names need not be the order in which the files were
  // damaged.
  EXPECT_EQ(contents, std::set<std::string>(std::begin(damaged), std::end(damaged)));
  // One entry and not two: the second round began with an empty collection, so just its own change
  // is in the file.
  EXPECT_EQ(SessionStore(path, kFolderDefaults).collection().recent().size(), 1u);
}

TEST(SessionStore, OnChangeRunsBeforeTheWriteAndOnlyForSavedSessions) {
  TempFolder temp;
  const std::string path = temp.file("sessions.json");
  SessionStore store(path, kFolderDefaults);
  std::vector<std::string> calls;
  int observed = 0;
  store.onChange = [&] {
    // The file does not hold the change yet; the collection does.
    const std::string file = readFile(path);
    // Counts opening braces: a file without sessions has one, for the top-level object, and each
    // session adds at least one more. A recent entry would count too, which is why the recent list
    // is emptied before the first save.
    calls.push_back(fmt::format("{} saved in memory, {} in file", store.collection().saved().size(),
                                std::count(file.begin(), file.end(), '{') > 1 ? "some" : "none"));
  };
  store.onCollectionChanged = [&] { ++observed; };

  // None of these four calls alters a saved session, so onChange stays silent. onCollectionChanged
  // still hears all four, even though the random id matches no session and the last call finds the
  // list already empty.
  store.recordRecent(made("/x", "/y"));
  store.touchSaved(Uuid::random());
  store.removeRecent("/x", "/y");
  store.removeAllRecent();
  EXPECT_TRUE(calls.empty());
  EXPECT_EQ(observed, 4);

  store.save(made("/a", "/b"), "One");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0], "1 saved in memory, none in file");
  store.rename(store.collection().saved()[0].id, "Two");
  store.removeSaved({store.collection().saved()[0].id});
  EXPECT_EQ(calls.size(), 3u);
  // Four calls above and three on saved sessions.
  EXPECT_EQ(observed, 7);

  // Assigning an equal collection is not announced; a different one is.
  store.setCollection(store.collection());
  EXPECT_EQ(observed, 7);
  store.setCollection(SessionCollection({made("/p", "/q")}, {}));
  EXPECT_EQ(observed, 8);
}

TEST(SessionStore, FailedWriteKeepsTheChangeInMemory) {
  TempFolder temp;
  writeFile(temp.file("plain"), "not a folder");
  // A regular file stands where the folder would have to be, so the folder cannot be created and
  // the write fails.
  SessionStore store(temp.file("plain") + "/sessions.json", kFolderDefaults);
  EXPECT_FALSE(store.blocked());  // the folder is missing, so the file is too
  store.recordRecent(made("/x", "/y"));
  EXPECT_EQ(store.collection().recent().size(), 1u);
  EXPECT_EQ(readFile(temp.file("plain")), "not a folder");
  EXPECT_EQ(temp.names(), std::set<std::string>{"plain"});
}

// A file that exists but cannot be read must never be replaced: only a
// missing file means "no sessions".
TEST(SessionStore, UnreadableFileIsNeverOverwritten) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to drop privileges in a child";
  TempFolder temp;
  const std::string path = temp.file("sessions.json");
  writeFile(path, kNewerFile);
  // The folder belongs to the child's user, so a careless store could
  // replace the file; the file itself can be read by nobody.
  ASSERT_EQ(::chown(temp.path().c_str(), testing::kNobody, testing::kNobody), 0);
  // The child must own the file because it changes the mode itself later on, which is allowed to
  // the owner and to root.
  ASSERT_EQ(::chown(path.c_str(), testing::kNobody, testing::kNobody), 0);
  ASSERT_EQ(::chmod(path.c_str(), 0), 0);

  // The checks in the child return a different number for each step, so the result tells which one
  // failed.
  const int result = runAsNobody([&] {
    SessionStore store(path, kFolderDefaults);
    if (!store.blocked()) return 1;
    if (store.collection() != SessionCollection()) return 2;
    store.recordRecent(made("/first", "/r"));
    store.save(made("/kept", "/r"), "Meanwhile");
    if (store.collection().recent().size() != 1) return 3;  // the change is in memory
    struct stat meta {};
    // The mask leaves out the file type and keeps the permission bits. They must still be 0, as a
    // newly written file would normally have others.
    if (::stat(path.c_str(), &meta) != 0 || (meta.st_mode & 07777) != 0) return 4;

    // Once the file can be read again, the next change reads it, applies
    // the changes made meanwhile and writes everything.
    if (::chmod(path.c_str(), 0644) != 0) return 5;
    store.recordRecent(made("/second", "/r"));
    if (store.blocked()) return 6;
    return 0;
  });
  ASSERT_EQ(result, 0);

  const JSONValue written = readDocument(path);
  const auto& recent = *written.member("recent")->arrayValue();
  // The two sessions recorded here come first, newest at the front, then the two entries of the
  // file. The change made while blocked is thus added to the file's list and does not replace it.
  ASSERT_EQ(recent.size(), 4u);
  EXPECT_EQ(*recent[0].member("left"), JSONValue::string("/second"));
  EXPECT_EQ(*recent[1].member("left"), JSONValue::string("/first"));
  EXPECT_EQ(*recent[2].member("left"), JSONValue::string("/d1"));
  const auto& saved = *written.member("saved")->arrayValue();
  // The session saved while blocked goes before the file's own two, the "video" entry included.
  ASSERT_EQ(saved.size(), 3u);
  EXPECT_EQ(*saved[0].member("name"), JSONValue::string("Meanwhile"));
  EXPECT_EQ(*saved[1].member("colour"), JSONValue::string("blue"));
  EXPECT_EQ(*written.member("sync"), *parseJSON(R"({"device":"laptop","at":12})"));
}

TEST(SessionStore, UnreadableFileStaysAsItWasWhileItCannotBeRead) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to drop privileges in a child";
  TempFolder temp;
  const std::string path = temp.file("sessions.json");
  writeFile(path, kNewerFile);
  // Handing over the folder is enough to let the child rename another file over this one, since
  // that takes rights to the folder and not to the file. An unchanged file therefore shows that
  // the store held back.
  ASSERT_EQ(::chown(temp.path().c_str(), testing::kNobody, testing::kNobody), 0);
  ASSERT_EQ(::chmod(path.c_str(), 0), 0);  // root's file, unreadable to the child

  const int result = runAsNobody([&] {
    SessionStore store(path, kFolderDefaults);
    store.recordRecent(made("/x", "/y"));
    // Clearing the list in memory must not clear the recent entries in a file that the store has
    // not been able to read.
    store.removeAllRecent();
    return store.blocked() ? 0 : 1;
  });
  EXPECT_EQ(result, 0);
  // The parent runs as root and can read the file in spite of its mode. The comparison is byte for
  // byte, so even a rewrite with the same content in another layout would fail.
  EXPECT_EQ(readFile(path), kNewerFile);
  EXPECT_EQ(temp.names(), std::set<std::string>{"sessions.json"});
}

TEST(SessionStore, PathsThatAreNotUtf8ComeBackAfterARestart) {
  TempFolder temp;
  const std::string path = temp.file("sessions.json");
  {
    SessionStore store(path, kFolderDefaults);
    // The bytes FF and FE never occur in UTF-8, so this path cannot be stored as plain JSON text
    // without losing them.
    store.save(made("/d/bad\xFF\xFE.txt", "/d/t1.txt"), "Foreign");
    // The left path ends in the single byte E9, the right one in the four characters \xE9. The
    // stored form has to keep them apart, or one would come back as the other.
    store.recordRecent(made("/d/caf\xE9", "/d/caf\\xE9", ComparisonKind::folder));
  }
  SessionStore restarted(path, kFolderDefaults);
  ASSERT_EQ(restarted.collection().saved().size(), 1u);
  ASSERT_EQ(restarted.collection().recent().size(), 1u);
  EXPECT_EQ(restarted.collection().saved()[0].left, "/d/bad\xFF\xFE.txt");
  EXPECT_EQ(restarted.collection().recent()[0].left, "/d/caf\xE9");
  EXPECT_EQ(restarted.collection().recent()[0].right, "/d/caf\\xE9");

  // A rename writes the record back through the merge: the bytes stay.
  restarted.rename(restarted.collection().saved()[0].id, "Renamed");
  const SessionStore again(path, kFolderDefaults);
  EXPECT_EQ(again.collection().saved()[0].left, "/d/bad\xFF\xFE.txt");
  EXPECT_EQ(again.collection().saved()[0].name, "Renamed");
}

TEST(SessionStore, AFileWithoutBytesReadsAndIsWrittenAsBefore) {
  // Today's form: a path that was not UTF-8 already stored as U+FFFD.
  const std::string today = R"({
  "recent": [],
  "saved": [
    {"id": "00000000-0000-4000-8000-000000000001", "kind": "text",
     "left": "/d/bad\ufffd\ufffd.txt", "right": "/d/caf\\xE9.txt", "name": "Old",
     "lastOpened": "2024-05-01T08:30:00.000Z"}
  ]
})";
  TempFolder temp;
  const std::string path = temp.file("sessions.json");
  writeFile(path, today);
  SessionStore store(path, kFolderDefaults);
  ASSERT_EQ(store.collection().saved().size(), 1u);
  EXPECT_EQ(store.collection().saved()[0].left, "/d/bad\xEF\xBF\xBD\xEF\xBF\xBD.txt");
  // The doubled backslash in the JSON reads as one, and the characters after it remain ordinary
  // text instead of turning into a byte.
  EXPECT_EQ(store.collection().saved()[0].right, "/d/caf\\xE9.txt");
  store.recordRecent(made("/x", "/y"));
  // Recording a recent session rewrites the file, yet the saved entry must keep exactly its old
  // members. Both sides are parsed first, so layout and key order do not matter.
  EXPECT_EQ(*readDocument(path).member("saved"), *parseJSON(today)->member("saved"));
}

TEST(SessionStore, DefaultLocation) {
  const char* home = std::getenv("HOME");
  // Without a usable HOME there is no expected path to build, so the test is skipped and does not
  // fail.
  if (home == nullptr || home[0] == '\0') GTEST_SKIP();
  EXPECT_EQ(SessionStore::defaultFilePath(),
            std::string(home) + "/.local/share/TarvelCompare/sessions.json");
}

}  // namespace
}  // namespace tarvel::models
