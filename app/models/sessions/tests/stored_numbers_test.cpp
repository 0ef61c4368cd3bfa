// A number too large for a double, wherever it stands in one of the stored
// files, costs only the value that holds it: the settings file, the sessions
// file and the recent comparison list (kept as text inside the settings).

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/models/sessions/recent_comparisons_store.h"
#include "app/models/sessions/session_store.h"
#include "app/models/settings/editor_settings.h"
#include "app/models/settings/settings_store.h"
#include "app/models/tests/temp_folder.h"

namespace tarvel::models {
namespace {

using testing::readFile;
using testing::TempFolder;
using testing::writeFile;

enum class Stored { settings, sessions, recentList };

struct Case {
  const char* name;
  Stored file;
  // The file's content; for the recent list, the list's own JSON text.
  std::string content;
  // What the program reads from it.
  std::string read;
  // What it holds after the next write; for the recent list, the list's
  // text. Compared as written compactly, members sorted.
  std::string written;
};

const api::FolderOptions kFolderDefaults{{}, {}, true, false, api::Criteria::quick(2, false)};

std::string compact(const std::string& text) {
  auto document = parseJSON(text);
  return document ? writeJSON(*document) : "unreadable: " + text;
}

std::string describe(const std::vector<std::string>& items) {
  if (items.empty()) return "-";
  std::string out;
  for (const std::string& item : items) out += (out.empty() ? "" : ", ") + item;
  return out;
}

// Reads the file as the application does, describes what was read, makes
// the next write, and returns what the file then holds.
std::pair<std::string, std::string> readThenWrite(Stored file, const std::string& path) {
  switch (file) {
    case Stored::settings: {
      FileSettingsStore store(path);
      const EditorTextSettings text = EditorTextSettings::load(store);
      const std::string read =
          fmt::format("size {}, tab {}, font {}, appearance {}", text.fontSize, text.tabWidth,
                      text.fontName.value_or("-"), rawValue(loadAppearance(store)));
      saveAppearance(AppearanceSetting::dark, store);
      return {read, compact(readFile(path))};
    }
    case Stored::sessions: {
      SessionStore store(path, kFolderDefaults);
      const auto sessions = [](const std::vector<SessionDescriptor>& list) {
        std::vector<std::string> out;
        for (const SessionDescriptor& s : list) {
          out.push_back(fmt::format("{} {} {}", rawValue(s.kind), s.left, s.right));
        }
        return describe(out);
      };
      const SessionCollection& c = store.collection();
      const std::string read = fmt::format("version {}; saved {}; recent {}", c.version(),
                                           sessions(c.saved()), sessions(c.recent()));
      if (!c.saved().empty()) store.rename(c.saved().front().id, "Renamed");
      return {read, compact(readFile(path))};
    }
    case Stored::recentList: {
      FileSettingsStore settings(path);
      RecentComparisons recent(settings);
      std::vector<std::string> entries;
      for (const RecentComparison& r : recent.list().items()) {
        entries.push_back(fmt::format("{} {} {}{}{}", rawValue(r.kind), r.left, r.right,
                                      r.base ? " base " + *r.base : "",
                                      r.output ? " output " + *r.output : ""));
      }
      recent.record(ComparisonKind::text, "/n1", "/n2", std::nullopt, std::nullopt,
                    *parseDate("2001-01-01T00:01:40Z", false));
      const FileSettingsStore reread(path);
      const std::optional<JSONValue> list = reread.value("RecentComparisons");
      const std::string written = list && list->stringValue() != nullptr
                                      ? compact(*list->stringValue())
                                      : "no list in " + readFile(path);
      return {describe(entries), written};
    }
  }
  return {};
}

// Sessions as the file holds them.
const std::string kSessionA =
    R"("id":"00000000-0000-4000-8000-000000000001","kind":"text","left":"/a","right":"/b")";
const std::string kSessionB =
    R"("id":"00000000-0000-4000-8000-000000000002","kind":"text","left":"/c","right":"/d")";
// Recent comparisons as the list holds them, and as the list is written
// again (dates in seconds, written as doubles).
const std::string kEntryA = R"("kind":"text","left":"/a","right":"/b","date":5)";
const std::string kEntryC = R"("kind":"folder","left":"/c","right":"/d","date":6)";
const std::string kRecorded = R"({"date":100.0,"kind":"text","left":"/n1","right":"/n2"})";
const std::string kWrittenA = R"({"date":5.0,"kind":"text","left":"/a","right":"/b"})";
const std::string kWrittenC = R"({"date":6.0,"kind":"folder","left":"/c","right":"/d"})";

// A whole number of 401 digits: beyond a double without an exponent.
const std::string kLongNumber = "1" + std::string(400, '0');

TEST(StoredNumbers, ANumberBeyondADoubleCostsOnlyTheValueHoldingIt) {
  const Case cases[] = {
      // Settings: the setting reads at its default; every key is written
      // back with the number as it was.
      {"setting", Stored::settings, R"({"editorFontSize": 1e400, "editorTabWidth": 8})",
       "size 12, tab 8, font -, appearance system",
       R"({"appearance":"dark","editorFontSize":1e400,"editorTabWidth":8})"},
      {"negative setting", Stored::settings, R"({"editorTabWidth": -1E+400, "editorFontSize": 14})",
       "size 14, tab 4, font -, appearance system",
       R"({"appearance":"dark","editorFontSize":14,"editorTabWidth":-1E+400})"},
      {"text settings", Stored::settings,
       R"({"editorFontName": 1e400, "appearance": 1e400, "editorFontSize": 20})",
       "size 20, tab 4, font -, appearance system",
       R"({"appearance":"dark","editorFontName":1e400,"editorFontSize":20})"},
      {"unknown setting", Stored::settings, R"({"x": )" + kLongNumber + R"(, "editorTabWidth": 2})",
       "size 12, tab 2, font -, appearance system",
       R"({"appearance":"dark","editorTabWidth":2,"x":)" + kLongNumber + "}"},
      {"nested in an unknown setting", Stored::settings,
       R"({"future": {"list": [1, 123.5e307, "1e400", 1e-400]}, "editorFontSize": 9})",
       "size 9, tab 4, font -, appearance system",
       R"({"appearance":"dark","editorFontSize":9,"future":{"list":[1,123.5e307,"1e400",0]}})"},

      // Sessions file: an unknown top-level key holding the number is left
      // out; a session holding it reads as the rules for that member say,
      // and is written back whole.
      {"unknown top-level key", Stored::sessions,
       R"({"x": 1e400, "keep": true, "version": 2, "saved": [{)" + kSessionA +
           R"(}], "recent": []})",
       "version 2; saved text /a /b; recent -",
       R"({"keep":true,"recent":[],"saved":[{)" + kSessionA +
           R"(,"name":"Renamed"}],"version":2})"},
      {"nested in a top-level key", Stored::sessions,
       R"({"sync": {"at": [1, -1e400]}, "saved": [{)" + kSessionA + "}]}",
       "version 1; saved text /a /b; recent -",
       R"({"recent":[],"saved":[{)" + kSessionA + R"(,"name":"Renamed"}],"version":1})"},
      {"version", Stored::sessions, R"({"version": 1e400, "saved": [{)" + kSessionA + "}]}",
       "version 1; saved text /a /b; recent -",
       R"({"recent":[],"saved":[{)" + kSessionA + R"(,"name":"Renamed"}],"version":1})"},
      {"unknown member of a session", Stored::sessions,
       R"({"saved": [{)" + kSessionA + R"(, "colour": 1e400}]})",
       "version 1; saved text /a /b; recent -",
       R"({"recent":[],"saved":[{"colour":1e400,)" + kSessionA +
           R"(,"name":"Renamed"}],"version":1})"},
      {"known member of a session", Stored::sessions,
       R"({"saved": [{"kind": 1e400, "left": "/x", "right": "/y"}, {)" + kSessionA + "}]}",
       "version 1; saved text /a /b; recent -",
       R"({"recent":[],"saved":[{)" + kSessionA +
           R"(,"name":"Renamed"},{"kind":1e400,"left":"/x","right":"/y"}],"version":1})"},
      {"nested in a recent session", Stored::sessions,
       R"({"saved": [{)" + kSessionA + R"(}], "recent": [{)" + kSessionB +
           R"(, "text": {"future": [1e400]}}]})",
       "version 1; saved text /a /b; recent text /c /d",
       R"({"recent":[{)" + kSessionB + R"(,"text":{"future":[1e400]}}],"saved":[{)" + kSessionA +
           R"(,"name":"Renamed"}],"version":1})"},

      // Recent comparison list: an entry whose required member holds the
      // number is left out, the others are kept; members it ignores do not
      // matter.
      {"date of an entry", Stored::recentList,
       R"({"items": [{)" + kEntryA +
           R"(}, {"kind": "hex", "left": "/x", "right": "/y", "date": 1e400}, {)" + kEntryC + "}]}",
       "text /a /b, folder /c /d",
       R"({"items":[)" + kRecorded + "," + kWrittenA + "," + kWrittenC + "]}"},
      {"path of an entry", Stored::recentList,
       R"({"items": [{"kind": "hex", "left": -1e400, "right": "/y", "date": 1}, {)" + kEntryA +
           "}]}",
       "text /a /b", R"({"items":[)" + kRecorded + "," + kWrittenA + "]}"},
      {"kind and base of an entry", Stored::recentList,
       R"({"items": [{"kind": 1e400, "left": "/a", "right": "/b", "date": 5}, {"kind": "merge", "left": "/m", "right": "/n", "base": 1e400, "output": "/o", "date": 7}]})",
       "text /a /b, merge /m /n output /o",
       R"({"items":[)" + kRecorded + "," + kWrittenA +
           R"(,{"date":7.0,"kind":"merge","left":"/m","output":"/o","right":"/n"}]})"},
      {"ignored members", Stored::recentList,
       R"({"x": 1e400, "items": [{)" + kEntryA + R"(, "extra": {"a": [1e400]}}, {)" + kEntryC +
           R"(, "y": 1e400}]})",
       "text /a /b, folder /c /d",
       R"({"items":[)" + kRecorded + "," + kWrittenA + "," + kWrittenC + "]}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder temp;
    const std::string name = c.file == Stored::sessions ? "sessions.json" : "settings.json";
    const std::string path = temp.file(name);
    if (c.file == Stored::recentList) {
      JSONObject settings;
      settings.set("RecentComparisons", JSONValue::string(c.content));
      settings.set("editorTabWidth", JSONValue::integer(8));
      writeFile(path, writeJSON(JSONValue::object(std::move(settings))));
    } else {
      writeFile(path, c.content);
    }

    const auto [read, written] = readThenWrite(c.file, path);
    EXPECT_EQ(read, c.read);
    EXPECT_EQ(written, compact(c.written));
    // Nothing was set aside as damaged.
    EXPECT_EQ(temp.names(), std::set<std::string>{name});
    if (c.file == Stored::recentList) {
      // The settings around the list are kept too.
      EXPECT_EQ(EditorTextSettings::load(FileSettingsStore(path)).tabWidth, 8);
    }
  }
}

}  // namespace
}  // namespace tarvel::models
