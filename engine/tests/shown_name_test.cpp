// The one shown form of names, in both of its ways with bidirectional
// controls, and bytes as hex text.
#include "engine/shown_name.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/hex_text.h"

namespace tarvel_core {
namespace {

struct Case {
  std::string name;
  std::string bytesForm;      // bidirectional controls by their bytes
  std::string codePointForm;  // by their code points
};

TEST(ShownName, BidirectionalControlsEitherWayEverythingElseAlike) {
  const std::vector<Case> cases = {
      {"plain.txt", "plain.txt", "plain.txt"},
      {"bidi-\xE2\x80\xAEtxt.exe", "bidi-\\xe2\\x80\\xaetxt.exe", "bidi-<U+202E>txt.exe"},
      {"\xD8\x9C\xE2\x81\xA6\xE2\x80\x8F", "\\xd8\\x9c\\xe2\\x81\\xa6\\xe2\\x80\\x8f",
       "<U+061C><U+2066><U+200F>"},
      {"c1\xC2\x9B", "c1\\xc2\\x9b", "c1\\xc2\\x9b"},
      {"a\nb\tc", "a\\nb\\tc", "a\\nb\\tc"},
      {"caf\xE9.txt", "caf\\xE9.txt", "caf\\xE9.txt"},
      {"caf\\xE9.txt", "caf\\\\xE9.txt", "caf\\\\xE9.txt"},
      {"\\\xE2\x80\xAE", "\\\\\\xe2\\x80\\xae", "\\\\<U+202E>"},
      {"C:\\Users\\me", "C:\\Users\\me", "C:\\Users\\me"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(shown_name(c.name), c.bytesForm);
    EXPECT_EQ(shown_name(c.name, {.bidi = ShownForm::Bidi::codePoint}), c.codePointForm);
  }
  // Names that differ never show alike, in either form.
  for (std::size_t i = 0; i < cases.size(); ++i) {
    for (std::size_t j = i + 1; j < cases.size(); ++j) {
      EXPECT_NE(cases[i].bytesForm, cases[j].bytesForm);
      EXPECT_NE(cases[i].codePointForm, cases[j].codePointForm);
    }
  }
  // Messages keep their own escapes.
  EXPECT_EQ(shown_name("a\\nb\n", {.doubleBackslashes = false}), "a\\nb\\n");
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
