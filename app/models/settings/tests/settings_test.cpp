/*
 * Checks that damaged or odd stored values still give usable settings, and that the file store
 * protects what is on disk. The settings tests put raw JSON values into a fresh in-memory store,
 * load typed settings from it and compare; saving is judged by the keys left behind. The file
 * tests work in a temporary folder and look at the file itself or at a second store on the same
 * path, so they see what was written and not what the first store remembers. The permission test
 * needs root for its setup and a child process without root for its checks.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/models/settings/editor_settings.h"
#include "app/models/settings/settings_store.h"
#include "app/models/tests/temp_folder.h"

namespace tarvel::models {

// GoogleTest finds this through argument-dependent lookup, so it must stay in the namespace of the
// settings type; inside the unnamed namespace below it would not be found.
void PrintTo(const EditorTextSettings& s, std::ostream* os) {
  *os << "{" << s.fontName.value_or("(none)") << ", " << s.fontSize << ", " << s.tabWidth << "}";
}

namespace {

using testing::readFile;
using testing::runAsNobody;
using testing::TempFolder;
using testing::writeFile;

TEST(AppearanceSetting, ReadingAndSaving) {
  struct Case {
    std::optional<JSONValue> stored;
    AppearanceSetting read;
  };
  // Matching is exact: a capital letter or a leading space is enough to fall back to system, as is
  // a value that is not a string.
  const Case cases[] = {
      {std::nullopt, AppearanceSetting::system},
      {JSONValue::string("dark"), AppearanceSetting::dark},
      {JSONValue::string("light"), AppearanceSetting::light},
      {JSONValue::string("Dark"), AppearanceSetting::system},
      {JSONValue::string(" dark"), AppearanceSetting::system},
      {JSONValue::integer(1), AppearanceSetting::system},
      {JSONValue::boolean(true), AppearanceSetting::system},
  };
  for (const Case& c : cases) {
    MemorySettingsStore store;
    if (c.stored) store.setValue(kAppearanceKey, *c.stored);
    EXPECT_EQ(loadAppearance(store), c.read) << (c.stored ? writeJSON(*c.stored) : "absent");
  }

  MemorySettingsStore store;
  saveAppearance(AppearanceSetting::dark, store);
  EXPECT_EQ(store.value(kAppearanceKey), JSONValue::string("dark"));
  saveAppearance(AppearanceSetting::system, store);
  // System is stored as no key at all, which reads back as system by the first case above.
  EXPECT_FALSE(store.value(kAppearanceKey));
  EXPECT_EQ(kAppearanceSettings[0], AppearanceSetting::system);
}

TEST(EditorTextSettings, LenientReading) {
  struct Case {
    const char* name;
    std::optional<JSONValue> font, size, tab;
    EditorTextSettings expected;
  };
  // Fills the fields directly instead of calling make, so the expected values do not pass through
  // the clamping under test.
  const auto settings = [](std::optional<std::string> font, std::int64_t size, std::int64_t tab) {
    EditorTextSettings s;
    s.fontName = std::move(font);
    s.fontSize = size;
    s.tabWidth = tab;
    return s;
  };
  const JSONValue none;  // null: a value of another kind
  // Sizes are rounded and then held to 9 to 24, while unusable ones become 12: 12.5 gives 13, 30
  // gives 24, "14pt" gives 12. Tab widths are not moved to the nearest choice: 3 and 4.5 both
  // become 4. Number text may have spaces and tabs around it but no line break, whereas a font
  // name is trimmed of line breaks too.
  const Case cases[] = {
      {"nothing stored", {}, {}, {}, EditorTextSettings::standard()},
      {"size 30", {}, JSONValue::integer(30), {}, settings({}, 24, 4)},
      {"size 3", {}, JSONValue::integer(3), {}, settings({}, 9, 4)},
      {"size 12.5 rounds away from zero", {}, JSONValue::number(12.5), {}, settings({}, 13, 4)},
      {"size 13.49", {}, JSONValue::number(13.49), {}, settings({}, 13, 4)},
      {"size text with spaces", {}, JSONValue::string(" 14\t"), {}, settings({}, 14, 4)},
      {"size text with letters", {}, JSONValue::string("14pt"), {}, settings({}, 12, 4)},
      {"size text with a line break", {}, JSONValue::string("14\n"), {}, settings({}, 12, 4)},
      {"size text in another locale", {}, JSONValue::string("14,5"), {}, settings({}, 12, 4)},
      {"size text with exponent", {}, JSONValue::string("+1.5e1"), {}, settings({}, 15, 4)},
      {"size text not a number", {}, JSONValue::string("nan"), {}, settings({}, 12, 4)},
      {"size huge", {}, JSONValue::number(1e300), {}, settings({}, 24, 4)},
      {"size boolean", {}, JSONValue::boolean(true), {}, settings({}, 12, 4)},
      {"tab 8", {}, {}, JSONValue::integer(8), settings({}, 12, 8)},
      {"tab 3", {}, {}, JSONValue::integer(3), settings({}, 12, 4)},
      {"tab 4.5", {}, {}, JSONValue::number(4.5), settings({}, 12, 4)},
      {"tab text 2", {}, {}, JSONValue::string("2"), settings({}, 12, 2)},
      {"tab huge", {}, {}, JSONValue::number(-1e300), settings({}, 12, 4)},
      {"font spaces only", JSONValue::string("  \n "), {}, {}, settings({}, 12, 4)},
      {"font trimmed",
       JSONValue::string("\u3000Menlo Bold \n"),
       {},
       {},
       settings("Menlo Bold", 12, 4)},
      {"font number", JSONValue::integer(14), {}, {}, settings("14", 12, 4)},
      {"font null", none, {}, {}, settings({}, 12, 4)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemorySettingsStore store;
    // An empty optional leaves the key absent; the null case does store a value, so the two paths
    // are tested apart.
    if (c.font) store.setValue(EditorTextSettings::Keys::fontName, *c.font);
    if (c.size) store.setValue(EditorTextSettings::Keys::fontSize, *c.size);
    if (c.tab) store.setValue(EditorTextSettings::Keys::tabWidth, *c.tab);
    EXPECT_EQ(EditorTextSettings::load(store), c.expected);
  }
}

TEST(EditorTextSettings, NormalisingConstructionAndSaving) {
  // Construction applies the same limits as loading: 100 drops to 24, tab width 6 becomes 4, and a
  // blank font name becomes none.
  const EditorTextSettings clamped = EditorTextSettings::make("  ", 100, 6);
  EXPECT_FALSE(clamped.fontName);
  EXPECT_EQ(clamped.fontSize, 24);
  EXPECT_EQ(clamped.tabWidth, 4);
  const EditorTextSettings made = EditorTextSettings::make(" Mono ", 5, 2);
  EXPECT_EQ(made.fontName, "Mono");
  EXPECT_EQ(made.fontSize, 9);
  EXPECT_EQ(made.tabWidth, 2);

  MemorySettingsStore store;
  made.save(store);
  EXPECT_EQ(store.value(EditorTextSettings::Keys::fontName), JSONValue::string("Mono"));
  EXPECT_EQ(store.value(EditorTextSettings::Keys::fontSize), JSONValue::integer(9));
  EXPECT_EQ(store.value(EditorTextSettings::Keys::tabWidth), JSONValue::integer(2));
  EXPECT_EQ(EditorTextSettings::load(store), made);

  // The standard settings leave no key behind.
  EditorTextSettings::standard().save(store);
  // The store still held the three keys saved from made, so an empty store proves that saving
  // defaults removes old keys and does not merely skip them.
  EXPECT_TRUE(store.values().empty());
  EditorTextSettings thirteen = EditorTextSettings::standard();
  thirteen.fontSize = 13;
  thirteen.save(store);
  // Font and tab width are at their defaults, so just the size is stored.
  EXPECT_EQ(store.values().size(), 1u);
  EXPECT_EQ(store.value(EditorTextSettings::Keys::fontSize), JSONValue::integer(13));
}

TEST(FileSettingsStore, MissingFileThenRoundTrip) {
  TempFolder temp;
  const std::string path = temp.path() + "/config/TarvelCompare/settings.json";
  {
    FileSettingsStore store(path);
    EXPECT_FALSE(store.blocked());
    EXPECT_FALSE(store.value("anything"));
    // Opening a store and reading from it must not create the file or its parent folders; the
    // first write does that.
    EXPECT_TRUE(temp.names().empty());
    store.setValue("editorFontSize", JSONValue::integer(14));
    store.setValue("appearance", JSONValue::string("dark"));
    store.setValue("ratio", JSONValue::number(0.25));
    store.setValue("gone", JSONValue::boolean(true));
    store.removeValue("gone");
  }
  FileSettingsStore reread(path);
  EXPECT_EQ(reread.value("editorFontSize"), JSONValue::integer(14));  // stays an integer
  EXPECT_EQ(reread.value("appearance"), JSONValue::string("dark"));
  EXPECT_EQ(reread.value("ratio"), JSONValue::number(0.25));
  EXPECT_FALSE(reread.value("gone"));
  EXPECT_EQ(loadAppearance(reread), AppearanceSetting::dark);
}

TEST(FileSettingsStore, UnchangedValuesWriteNothing) {
  TempFolder temp;
  const std::string path = temp.file("settings.json");
  writeFile(path, R"({"a": 1, "kept by hand": [true]})");
  FileSettingsStore store(path);
  store.setValue("a", JSONValue::integer(1));
  store.removeValue("absent");
  // Compares the raw text, spacing included, so that even a rewrite with equal values could be
  // noticed.
  EXPECT_EQ(readFile(path), R"({"a": 1, "kept by hand": [true]})");
  store.setValue("a", JSONValue::number(1.0));  // another type is a change
  // Compares parsed values because the layout may change on a write; the entry the store was never
  // asked about must survive.
  EXPECT_EQ(*parseJSON(readFile(path)), *parseJSON(R"({"a":1.0,"kept by hand":[true]})"));
  EXPECT_EQ(FileSettingsStore(path).value("a"), JSONValue::integer(1));  // 1.0 reads as 1
}

TEST(FileSettingsStore, DamagedFileIsMovedAside) {
  TempFolder temp;
  const std::string path = temp.file("settings.json");
  // Well-formed JSON, but an array at the top cannot hold keys, so it counts as damaged.
  writeFile(path, "[1, 2]");
  FileSettingsStore store(path);
  EXPECT_FALSE(store.blocked());
  store.setValue("x", JSONValue::integer(1));
  const std::set<std::string> names = temp.names();
  // Must stop the test on failure, since the next line dereferences both ends of the set.
  ASSERT_EQ(names.size(), 2u);
  const std::string aside = *names.begin() == "settings.json" ? *names.rbegin() : *names.begin();
  EXPECT_TRUE(aside.starts_with("settings.json.corrupt-")) << aside;
  EXPECT_EQ(readFile(temp.file(aside)), "[1, 2]");
}

TEST(FileSettingsStore, UnreadableFileIsNeverOverwritten) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to drop privileges in a child";
  TempFolder temp;
  const std::string path = temp.file("settings.json");
  const std::string original = R"({"editorTabWidth": 8, "appearance": "light"})";
  writeFile(path, original);
  // The temporary folder is open to its owner alone, so the child could not enter it without this.
  // Owning the file is what later lets the child change its mode.
  ASSERT_EQ(::chown(temp.path().c_str(), testing::kNobody, testing::kNobody), 0);
  ASSERT_EQ(::chown(path.c_str(), testing::kNobody, testing::kNobody), 0);
  ASSERT_EQ(::chmod(path.c_str(), 0), 0);

  // Assertions that fail in a forked child do not reach the parent's results, so each check has
  // its own exit code; runAsNobody itself uses 100 to 103.
  const int result = runAsNobody([&] {
    FileSettingsStore store(path);
    if (!store.blocked()) return 1;
    saveAppearance(AppearanceSetting::dark, store);  // kept in memory only
    if (loadAppearance(store) != AppearanceSetting::dark) return 2;
    // An empty read together with an existing path means the file is still there and still
    // unreadable; a replacement holding the new appearance would give text here.
    if (readFile(path) != "" || ::access(path.c_str(), F_OK) != 0) return 3;
    if (::chmod(path.c_str(), 0600) != 0) return 4;
    // With access restored, this write also has to bring in the change held in memory and unblock
    // the store.
    store.setValue("editorFontSize", JSONValue::integer(16));
    return store.blocked() ? 5 : 0;
  });
  ASSERT_EQ(result, 0);
  // Each key comes from a different moment: the tab width from the original file, dark from the
  // blocked save, and 16 from the write after access returned.
  EXPECT_EQ(*parseJSON(readFile(path)),
            *parseJSON(R"({"editorTabWidth":8,"appearance":"dark","editorFontSize":16})"));
}

}  // namespace
}  // namespace tarvel::models
