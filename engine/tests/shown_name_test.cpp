// The one shown form of names, and bytes as hex text.
#include "engine/shown_name.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "engine/hex_text.h"

namespace tarvel_core {
namespace {

struct Case {
  std::string name;
  std::string shown;
};

// Each name shows as the table says, and names that differ never show alike.
void expect_shown_apart(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(shown_name(c.name), c.shown);
  }
  for (std::size_t i = 0; i < cases.size(); ++i) {
    for (std::size_t j = i + 1; j < cases.size(); ++j) EXPECT_NE(cases[i].shown, cases[j].shown);
  }
}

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
  expect_shown_apart(cases);
  // Messages keep their own escapes, and the forms of the names in them.
  EXPECT_EQ(shown_name("a\\nb\n", {.escapeLiterals = false}), "a\\nb\\n");
  EXPECT_EQ(shown_name("\\<U+202E>\xE2\x80\xAE", {.escapeLiterals = false}), "\\<U+202E><U+202E>");
}

TEST(ShownName, CharactersThatDrawNothingAreWrittenOut) {
  // Each group reads alike when these characters are drawn as nothing.
  const std::vector<Case> cases = {
      {"zwj.txt", "zwj.txt"},
      {"zw\u200Bj.txt", "zw<U+200B>j.txt"},
      {"zw\u200Dj.txt", "zw<U+200D>j.txt"},
      {"zw\u200Cj.txt", "zw<U+200C>j.txt"},
      {"zw\uFEFFj.txt", "zw<U+FEFF>j.txt"},
      {"zw\u2060j.txt", "zw<U+2060>j.txt"},
      {"shy\u00ADx.txt", "shy<U+00AD>x.txt"},
      {"tag\U000E0041.txt", "tag<U+E0041>.txt"},
      {"ps\u2029sep.txt", "ps<U+2029>sep.txt"},
      {"ls\u2028sep.txt", "ls<U+2028>sep.txt"},
      {"vs\uFE0F.txt", "vs<U+FE0F>.txt"},
      {"\u3164.txt", "<U+3164>.txt"},
      // Next to ASCII, at either end or doubled, even a joiner of a script.
      {"\u200D\u0915.txt", "<U+200D>\u0915.txt"},
      {"\u0915\u094D\u200D", "\u0915\u094D<U+200D>"},
      {"\u0915\u094D\u200D\u200D\u0937", "\u0915\u094D<U+200D><U+200D>\u0937"},
      {"\u0915\u094Dx\u200D\u0937", "\u0915\u094Dx<U+200D>\u0937"},
      // Between letters of a script that has no use for them.
      {"\u00E9\u200D\u00E9", "\u00E9<U+200D>\u00E9"},
      // Doubled, after an emoji, or joining an emoji to a letter.
      {"\u2764\uFE0F\uFE0F", "\u2764\uFE0F<U+FE0F>"},
      {"\U0001F468\u200D\u00E9", "\U0001F468<U+200D>\u00E9"},
      // A backslash before one is doubled; the form typed out is escaped.
      {"\\\u200B", "\\\\<U+200B>"},
      {"<U+200B>", "\\<U+200B>"},
  };
  expect_shown_apart(cases);
  // In messages too: a separator would break the line.
  EXPECT_EQ(shown_name("a\u2028b", {.escapeLiterals = false}), "a<U+2028>b");
}

TEST(ShownName, CharactersDrawnAsBlankAreWrittenOut) {
  // Each reads as the plain space, or as nothing, where it is drawn.
  std::vector<Case> cases = {
      {"x y.txt", "x y.txt"},
      {"xy.txt", "xy.txt"},
      {"x\u00A0y.txt", "x<U+00A0>y.txt"},
      {"x\u202Fy.txt", "x<U+202F>y.txt"},
      {"x\u205Fy.txt", "x<U+205F>y.txt"},
      {"x\u3000y.txt", "x<U+3000>y.txt"},
      {"x\u2800y.txt", "x<U+2800>y.txt"},
      {"x\U0001D159y.txt", "x<U+1D159>y.txt"},
      // At either end the name is not quoted; doubled, each is written out.
      {"\u00A0x", "<U+00A0>x"},
      {"x\u00A0", "x<U+00A0>"},
      {"x\u3000\u3000", "x<U+3000><U+3000>"},
      {"\u5DE6\u3000\u53F3.txt", "\u5DE6<U+3000>\u53F3.txt"},
      // Beside a plain space, and after a backslash, which is doubled.
      {"x \u00A0y", "x <U+00A0>y"},
      {"x\\\u00A0", "x\\\\<U+00A0>"},
      // The Ogham space mark draws a stroke.
      {"x\u1680y", "x\u1680y"},
  };
  for (char32_t c = 0x2000; c <= 0x200A; ++c) {
    const char bytes[] = {'x', '\xE2', '\x80', static_cast<char>(0x80 + (c - 0x2000)), 'y', 0};
    char shown[16];
    std::snprintf(shown, sizeof shown, "x<U+%04X>y", static_cast<unsigned>(c));
    cases.push_back({bytes, shown});
  }
  expect_shown_apart(cases);
  // A message keeps its own spaces.
  EXPECT_EQ(shown_name("a\u00A0b\u3000c", {.escapeLiterals = false}), "a\u00A0b\u3000c");
}

TEST(ShownName, WhatScriptsAndEmojiNeedReadsAsTyped) {
  const std::vector<std::string> names = {
      "\U0001F468\u200D\U0001F469\u200D\U0001F467.txt",  // a family
      "\U0001F44B\U0001F3FD\u200D\U0001F525",             // a skin tone, then a joiner
      "\U0001F3F3\uFE0F\u200D\U0001F308",                 // a presentation selector, then one
      "\u2764\uFE0F.txt",
      "\u0915\u094D\u200D\u0937.txt",  // a Devanagari half form
      "\u0915\u094D\u200C\u0937.txt",  // an explicit virama
      "\u09B0\u200D\u09CD\u09AF",      // a Bengali ya-phala
      "\u0645\u06CC\u200C\u062E\u0648\u0627\u0647\u0645",  // a Persian word
      "\u845B\U000E0100.txt",  // an ideograph's variant
      "\u5DE6 \u53F3.txt",
  };
  for (const std::string& name : names) EXPECT_EQ(shown_name(name), name);
}

TEST(ShownName, SpacesAtEitherEndAreQuoted) {
  const std::vector<Case> cases = {
      {"e.txt", "e.txt"},
      {"  e.txt", "\"  e.txt\""},
      {"e.txt ", "\"e.txt \""},
      {" e.txt", "\" e.txt\""},
      {"e  .txt", "e  .txt"},
      {"\"  e.txt\"", "\"\"  e.txt\"\""},
      {"\"e.txt", "\"\"e.txt\""},
      {"e\".txt\"", "e\".txt\""},
      {" ", "\" \""},
      {"  ", "\"  \""},
  };
  expect_shown_apart(cases);
  // A message keeps its spaces as they are.
  EXPECT_EQ(shown_name(" x ", {.escapeLiterals = false}), " x ");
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
