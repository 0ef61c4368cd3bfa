// The one shown form of names, and bytes as hex text.
#include "engine/shown_name.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/hex_text.h"

namespace tarvel_core {
namespace {

struct Case {
  std::string name;
  std::string shown;
};

TEST(ShownName, EveryNameReadsApart) {
  const std::vector<Case> cases = {
      {"plain.txt", "plain.txt"},
      {"bidi-\xE2\x80\xAEtxt.exe", "bidi-<U+202E>txt.exe"},
      {"\xD8\x9C\xE2\x81\xA6\xE2\x80\x8F", "<U+061C><U+2066><U+200F>"},
      // The form of a control written out in a name: its "<" is escaped.
      {"bidi-<U+202E>txt.exe", "bidi-\\<U+202E>txt.exe"},
      {"<U+061C>", "\\<U+061C>"},
      {"<U+", "\\<U+"},
      {"<U", "<U"},
      {"<u+202e>", "<u+202e>"},
      {"a<b>", "a<b>"},
      // A backslash before either form is doubled.
      {"\\<U+202E>", "\\\\\\<U+202E>"},
      {"\\\xE2\x80\xAE", "\\\\<U+202E>"},
      {"\\<b", "\\<b"},
      {"c1\xC2\x9B", "c1\\xc2\\x9b"},
      {"a\nb\tc", "a\\nb\\tc"},
      {"caf\xE9.txt", "caf\\xE9.txt"},
      {"caf\\xE9.txt", "caf\\\\xE9.txt"},
      {"C:\\Users\\me", "C:\\Users\\me"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(shown_name(c.name), c.shown);
  }
  // Names that differ never show alike.
  for (std::size_t i = 0; i < cases.size(); ++i) {
    for (std::size_t j = i + 1; j < cases.size(); ++j) EXPECT_NE(cases[i].shown, cases[j].shown);
  }
  // Messages keep their own escapes, and the forms of the names in them.
  EXPECT_EQ(shown_name("a\\nb\n", {.escapeLiterals = false}), "a\\nb\\n");
  EXPECT_EQ(shown_name("\\<U+202E>\xE2\x80\xAE", {.escapeLiterals = false}), "\\<U+202E><U+202E>");
}

TEST(HexText, BytesBothWays) {
  const std::string bytes("/\xFF\x00\xE9z", 5);
  EXPECT_EQ(hex_text(bytes), "2fff00e97a");
  EXPECT_EQ(bytes_from_hex("2fff00e97a"), bytes);
  EXPECT_EQ(bytes_from_hex("2FFF00E97A"), bytes);
  EXPECT_EQ(bytes_from_hex(""), "");
  EXPECT_EQ(bytes_from_hex("2f4"), std::nullopt);
  EXPECT_EQ(bytes_from_hex("2g"), std::nullopt);
  EXPECT_EQ(bytes_from_hex(" 2f"), std::nullopt);
}

}  // namespace
}  // namespace tarvel_core
