// Paths in the stored forms: a path that is not UTF-8 comes back as its
// bytes, a path that is UTF-8 is stored as it always was, and a document
// without the bytes reads as it always did.
#include "app/models/json/stored_path.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarvel::models {
namespace {

JSONValue parsed(std::string_view text) {
  auto value = parseJSON(text);
  EXPECT_TRUE(value.has_value()) << text;
  return value ? *value : JSONValue();
}

JSONValue written(const std::string& name, std::string_view path) {
  JSONObject o;
  setStoredPath(o, name, path);
  return JSONValue::object(std::move(o));
}

TEST(StoredPath, EveryPathComesBackThroughTheWrittenText) {
  const std::vector<std::string> paths = {
      "/plain/a.txt",
      "/caf\xC3\xA9.txt",
      "/caf\xE9.txt",                  // a Latin-1 byte
      "/bad\xFF\xFE.txt",              // two bytes no UTF-8 holds
      "/caf\\xE9.txt",                 // the four characters, UTF-8
      "/\xC0\xAF/x",                   // an overlong form
      "/lone\x80",                     // a lone continuation byte
      "/\xE6\x97\xA5\xE6",             // a cut sequence after a valid one
      std::string("/nul\xFF\0x", 7),   // NUL is a byte like any other here
  };
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    // Through the document's text and back, as a restart reads it.
    const JSONValue stored = parsed(writeJSON(written("left", path)));
    EXPECT_EQ(readStoredPath(stored, "left"), path);
  }
  // Two names that differ in one byte stay two names.
  EXPECT_NE(readStoredPath(parsed(writeJSON(written("p", "/\xE9"))), "p"),
            readStoredPath(parsed(writeJSON(written("p", "/\xE8"))), "p"));
}

TEST(StoredPath, OnlyAPathThatIsNotUtf8CarriesItsBytes) {
  EXPECT_EQ(written("left", "/caf\xC3\xA9.txt"), parsed(R"({"left":"/caf\u00e9.txt"})"));
  EXPECT_EQ(written("left", "/bad\xFF\xFE.txt"),
            parsed(R"({"left":"/bad\\xFF\\xFE.txt","rawPaths":{"left":"2f626164fffe2e747874"}})"));

  // Set again to a UTF-8 path, the bytes go; other paths keep theirs.
  JSONObject o;
  setStoredPath(o, "left", "/\xE9");
  setStoredPath(o, "right", "/\xE8");
  setStoredPath(o, "left", "/e");
  EXPECT_EQ(JSONValue::object(o), parsed(R"({"left":"/e","right":"/\\xE8","rawPaths":{"right":"2fe8"}})"));
  setStoredPath(o, "right", "/f");
  EXPECT_EQ(JSONValue::object(o), parsed(R"({"left":"/e","right":"/f"})"));
}

TEST(StoredPath, BytesAreTakenOnlyWhileTheyBelongToTheirText) {
  struct Case {
    const char* document;
    std::optional<std::string> path;
  };
  const Case cases[] = {
      // Today's form: the text as it stands, U+FFFD included.
      {R"({"left":"/bad\ufffd.txt"})", "/bad\xEF\xBF\xBD.txt"},
      {R"({"left":"/caf\\xE9"})", "/caf\\xE9"},
      {R"({"left":"/caf\\xE9","rawPaths":{"left":"2f636166e9"}})", "/caf\xE9"},
      {R"({"left":"/caf\\xE9","rawPaths":{"left":"2F636166E9"}})", "/caf\xE9"},
      // The text was changed by a program that does not know the bytes.
      {R"({"left":"/other","rawPaths":{"left":"2f636166e9"}})", "/other"},
      // Bytes that are UTF-8, unreadable hex, or of another form.
      {R"({"left":"/a","rawPaths":{"left":"2f61"}})", "/a"},
      {R"({"left":"/caf\\xE9","rawPaths":{"left":"2f636166e"}})", "/caf\\xE9"},
      {R"({"left":"/caf\\xE9","rawPaths":{"left":"zz"}})", "/caf\\xE9"},
      {R"({"left":"/caf\\xE9","rawPaths":{"left":7}})", "/caf\\xE9"},
      {R"({"left":"/caf\\xE9","rawPaths":"2f636166e9"})", "/caf\\xE9"},
      // The bytes of another member.
      {R"({"left":"/caf\\xE9","rawPaths":{"right":"2f636166e9"}})", "/caf\\xE9"},
      {R"({"left":5,"rawPaths":{"left":"2f636166e9"}})", std::nullopt},
      {R"({"rawPaths":{"left":"2f636166e9"}})", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.document);
    EXPECT_EQ(readStoredPath(parsed(c.document), "left"), c.path);
  }
}

TEST(StoredPath, ListsCarryTheirBytesInAParallelList) {
  const std::vector<std::string> paths = {"/a", "/caf\xE9", "/\xC3\xA9", "/b\xFF"};
  const StoredPathList stored = storedPathList(paths);
  EXPECT_EQ(stored.texts, parsed(R"(["/a","/caf\\xE9","/\u00e9","/b\\xFF"])"));
  ASSERT_TRUE(stored.bytes);
  EXPECT_EQ(*stored.bytes, parsed(R"([null,"2f636166e9",null,"2f62ff"])"));
  const JSONValue texts = parsed(writeJSON(stored.texts));
  const JSONValue bytes = parsed(writeJSON(*stored.bytes));
  EXPECT_EQ(readStoredPathList(texts, &bytes), paths);

  // UTF-8 only: no second list, and the first as it always was.
  const StoredPathList plain = storedPathList({"/a", "/\xC3\xA9"});
  EXPECT_FALSE(plain.bytes);
  EXPECT_EQ(readStoredPathList(plain.texts, nullptr), (std::vector<std::string>{"/a", "/\xC3\xA9"}));

  // A shorter or odd second list applies where it fits; a list of another
  // form is not a list of paths.
  const JSONValue shorter = parsed(R"([null,"2f636166e9"])");
  EXPECT_EQ(readStoredPathList(texts, &shorter),
            (std::vector<std::string>{"/a", "/caf\xE9", "/\xC3\xA9", "/b\\xFF"}));
  const JSONValue odd = parsed(R"({"x":1})");
  EXPECT_EQ(readStoredPathList(texts, &odd),
            (std::vector<std::string>{"/a", "/caf\\xE9", "/\xC3\xA9", "/b\\xFF"}));
  EXPECT_FALSE(readStoredPathList(parsed(R"(["/a",3])"), nullptr));
  EXPECT_FALSE(readStoredPathList(parsed(R"("/a")"), nullptr));
}

}  // namespace
}  // namespace tarvel::models
