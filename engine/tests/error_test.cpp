/*
 * Pins the exact wording of the engine's error messages and the text helpers that make odd bytes
 * printable. Most tests walk a table of inputs and expected strings: an error is built by its
 * factory, and its `to_string` must match byte for byte. The later tests call the lossy, escaping
 * and quoting functions directly, so a change in how bytes are shown can be traced to one helper.
 * No state is shared between the tests.
 */
#include "engine/error.h"

#include <cerrno>

#include <gtest/gtest.h>

namespace tarvel_core {
namespace {

TEST(EngineError, MessagesOfEveryCase) {
  struct Case {
    EngineError error;
    std::string message;
  };
  // Patterns, names and encodings differ in treatment: the regex `a"(b` is quoted with its inner
  // quote escaped, while the detail after the colon passes through unchanged. A needed size of 0
  // drops the "needs" clause, so (0, 2000000000) names only the limit.
  const Case cases[] = {
      {EngineError::io("/a/b", ENOENT), "/a/b: No such file or directory (os error 2)"},
      {EngineError::io_kind("/x", "is a directory"), "/x: is a directory"},
      {EngineError::too_large(536870913, 536870912),
       "file too large: 536870913 bytes (limit 536870912)"},
      {EngineError::unknown_encoding("klingon"), "unknown encoding: klingon"},
      {EngineError::unmappable("windows-1252"),
       "text contains characters not representable in windows-1252"},
      {EngineError::invalid_regex("a\"(b", "missing ): a\"(b"),
       "invalid regex \"a\\\"(b\": missing ): a\"(b"},
      {EngineError::mismatch(3, 2), "line and line-ending counts differ (3 vs 2)"},
      {EngineError::modified_on_disk("/f"), "/f: file was modified on disk"},
      {EngineError::invalid_pattern("[", "unclosed"), "invalid pattern \"[\": unclosed"},
      {EngineError::not_a_directory("/d"), "/d: not a folder"},
      {EngineError::not_text("/t"), "/t: not a text file"},
      {EngineError::not_image("/i"), "/i: not a supported image"},
      {EngineError::damaged_image("/i"), "/i: damaged image (cut short or corrupt)"},
      {EngineError::invalid_name("a/b"), "invalid file name \"a/b\""},
      {EngineError::unknown_plan(7), "unknown or already executed plan 7"},
      {EngineError::not_scanned(), "the folders have not been scanned yet"},
      {EngineError::cancelled(), "cancelled"},
      {EngineError::out_of_memory(12000000000, 8589934592),
       "not enough memory: the comparison needs 12000000000 bytes (limit 8589934592)"},
      {EngineError::out_of_memory(0, 2000000000), "not enough memory (limit 2000000000 bytes)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.to_string(), c.message);
  }
}

// Pins the numbers at both ends and at two points between, so inserting or moving a case shifts
// one of them: a new case right after `Io` would make `ModifiedOnDisk` 7.
TEST(EngineError, CaseNumbersFollowDeclarationOrder) {
  EXPECT_EQ(static_cast<int>(ErrorCase::Io), 0);
  EXPECT_EQ(static_cast<int>(ErrorCase::ModifiedOnDisk), 6);
  EXPECT_EQ(static_cast<int>(ErrorCase::Cancelled), 14);
  // The last case and the count must move together; appending a case after `OutOfMemory` fails
  // here.
  EXPECT_EQ(static_cast<int>(ErrorCase::OutOfMemory), kErrorCaseCount - 1);
}

// The flags follow from the errno given: `EISDIR` is an I/O error too, yet does not count as not
// found. The description is the message without its path prefix.
TEST(EngineError, IoKindFlags) {
  EXPECT_TRUE(EngineError::io("/p", ENOENT).is_not_found());
  EXPECT_FALSE(EngineError::io("/p", ENOENT).is_permission_denied());
  EXPECT_TRUE(EngineError::io("/p", EACCES).is_permission_denied());
  EXPECT_FALSE(EngineError::io("/p", EISDIR).is_not_found());
  EXPECT_EQ(EngineError::io("/p", ENOENT).io_description(),
            "No such file or directory (os error 2)");
}

TEST(EngineError, PathsAreShownWithInvalidBytesEscaped) {
  // The literal is split because a hex escape takes in every hex digit after it, and `b` is one.
  EXPECT_EQ(EngineError::not_text("/a\xff" "b").to_string(), "/a\\xFFb: not a text file");
  EXPECT_EQ(EngineError::io("/caf\xe9", ENOENT).to_string(),
            "/caf\\xE9: No such file or directory (os error 2)");
}

// Two different paths must never look the same in a message. A backslash is doubled only where it
// would otherwise read as an escape, and a literal `<U+` form gets one in front. Invalid bytes use
// upper-case hex (`\xE9`), controls lower-case (`\x1b`).
TEST(EngineError, PathsInMessagesReadBackToOneFile) {
  struct Case {
    std::string path;
    std::string shown;
  };
  const Case cases[] = {
      {"no\xe9", "no\\xE9"},  // the byte E9
      {"no\\xE9", "no\\\\xE9"},  // the four characters \xE9
      {"esc\x1b[2J", "esc\\x1b[2J"},
      {"bidi\xe2\x80\xaetxt", "bidi<U+202E>txt"},  // a right-to-left override
      {"bidi<U+202E>txt", "bidi\\<U+202E>txt"},      // the eight characters of its form
      {"line\nbreak", "line\\nbreak"},
      {"C:\\dir\\a", "C:\\dir\\a"},  // backslashes that read as themselves
      {"plain", "plain"},
  };
  for (const Case& c : cases) {
    // Several factories are checked per path, so the trace tells which path failed; each must show
    // it in the same form.
    SCOPED_TRACE(c.shown);
    EXPECT_EQ(EngineError::io(c.path, ENOENT).to_string(),
              c.shown + ": No such file or directory (os error 2)");
    EXPECT_EQ(EngineError::io_kind(c.path, "broken symbolic link").to_string(),
              c.shown + ": broken symbolic link");
    EXPECT_EQ(EngineError::modified_on_disk(c.path).to_string(),
              c.shown + ": file was modified on disk");
    EXPECT_EQ(EngineError::not_a_directory(c.path).to_string(), c.shown + ": not a folder");
    EXPECT_EQ(EngineError::not_text(c.path).to_string(), c.shown + ": not a text file");
    EXPECT_EQ(EngineError::not_image(c.path).to_string(), c.shown + ": not a supported image");
  }
}

// An invalid run costs one replacement per longest prefix of a possible sequence. E6 97 could
// still have become a character, so it gives one; ED cannot be followed by A0, so ED, A0 and 80
// give one each.
TEST(Utf8Lossy, ReplacesMaximalInvalidSubparts) {
  struct Case {
    std::string in, out;
  };
  const std::string R = "\xEF\xBF\xBD";
  const Case cases[] = {
      {"plain", "plain"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"\xE6\x97", R},               // truncated 3-byte sequence: one replacement
      {"\xE6\x97" "a", R + "a"},
      {"\xC0\xAF", R + R},           // overlong lead bytes are each invalid
      {"\xED\xA0\x80", R + R + R},   // a surrogate is not UTF-8
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"\xF4\x90\x80\x80", R + R + R + R},  // above U+10FFFF
  };
  for (const auto& c : cases) {
    EXPECT_EQ(to_utf8_lossy(c.in), c.out) << c.in;
  }
}

// Works per byte, unlike the lossy form: the truncated E6 97 gives two escapes rather than one
// replacement. Existing backslashes are not doubled here, unlike in the paths of error messages.
TEST(EscapeInvalidUtf8, WritesEachInvalidByteAsHex) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"", ""},
      {"plain.txt", "plain.txt"},
      {"caf\xC3\xA9.txt", "caf\xC3\xA9.txt"},                  // valid UTF-8 unchanged
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"a\\xFFb", "a\\xFFb"},                                 // a literal escape stays
      {"\xff\xfe", "\\xFF\\xFE"},                              // invalid bytes alone
      {"bad\xff\xfename.txt", "bad\\xFF\\xFEname.txt"},        // beside valid UTF-8
      {"caf\xe9.txt", "caf\\xE9.txt"},                           // Latin-1
      {"\xc0\xaf", "\\xC0\\xAF"},                              // overlong
      {"\x80", "\\x80"},                                        // lone continuation
      {"\xE6\x97" "a", "\\xE6\\x97a"},                          // truncated sequence
      {"\xED\xA0\x80", "\\xED\\xA0\\x80"},                     // a surrogate
      {"\xF4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},            // above U+10FFFF
      {"\xE6\x97\xA5\xE6", "\xE6\x97\xA5\\xE6"},                // valid, then a cut lead
      {std::string("\x0a\x00\x01", 3), std::string("\x0a\x00\x01", 3)},  // controls are valid
  };
  for (const auto& c : cases) {
    EXPECT_EQ(escape_invalid_utf8(c.in), c.out) << c.in;
  }
}

TEST(QuoteText, EscapesControlsAndQuotes) {
  EXPECT_EQ(quote_text("a\\b\"c\n\r\t"), "\"a\\\\b\\\"c\\n\\r\\t\"");
  // The explicit length keeps the NUL inside the string; from a plain literal the text would end
  // at `x`.
  EXPECT_EQ(quote_text(std::string("x\0y", 3)), "\"x\\0y\"");
  EXPECT_EQ(quote_text("\x1b[m"), "\"\\u{1b}[m\"");
  // C2 85 is valid UTF-8 for the control U+0085, so it is escaped once by code point, not as two
  // bytes. Printable characters outside ASCII stay as they are.
  EXPECT_EQ(quote_text("\xC2\x85"), "\"\\u{85}\"");
  EXPECT_EQ(quote_text("中文"), "\"中文\"");
}

}  // namespace
}  // namespace tarvel_core
