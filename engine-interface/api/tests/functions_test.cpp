/*
 * Tests the free functions of the API that save, stamp and compare files, list encodings,
 * highlight code and wrap text. A save takes text with "\n" between lines plus one ending byte for
 * each line, puts the real endings back, encodes the result, writes it and returns a stamp. That
 * stamp can be given to the next save, which refuses to write if the file has changed meanwhile.
 * Tests that touch the disk each use their own TempDir, so equal file names in different tests do
 * not clash.
 */
#include "engine-interface/api/functions.h"

#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "engine-interface/api/tests/test_util.h"
#include "engine/text/wrap.h"

namespace tarvel::api {
namespace {

using testing::read_file;
using testing::TempDir;

EngineError invalid(std::string message) {
  return EngineError{EngineError::InvalidArgument{std::move(message)}};
}

// Ending bytes mean 0 for none, 1 for "\n", 2 for "\r\n" and 3 for "\r". The text "a\n\nb\n"
// splits into "a", "", "b" and "", so {3, 1, 0, 1} writes "a\r", "\n", "b" and "\n", which joins
// to "a\r\nb\n".
TEST(SaveJoined, RestoresLineEndingsAndEncodes) {
  TempDir dir;
  struct Row {
    std::string text;
    // Holds one entry more than the text has "\n", since the part after the last one counts as a
    // line too. Even an empty text needs one entry.
    std::vector<std::uint8_t> eols;
    std::string encoding;
    bool bom;
    std::string written;
  };
  const Row rows[] = {
      {"", {0}, "UTF-8", false, ""},
      {"a\nb", {1, 0}, "UTF-8", false, "a\nb"},
      {"a\nb", {2, 2}, "UTF-8", false, "a\r\nb\r\n"},
      {"a\n\nb\n", {3, 1, 0, 1}, "utf-8", false, "a\r\nb\n"},
      {"x", {1}, "UTF-8", true, "\xEF\xBB\xBFx\n"},
      {"\xC3\xA9", {0}, "windows-1252", false, "\xE9"},
      {"hi", {2}, "UTF-16LE", true, std::string("\xFF\xFEh\0i\0\r\0\n\0", 10)},
  };
  int n = 0;
  for (const Row& row : rows) {
    const std::string path = dir.path("f" + std::to_string(n++));
    // Each row gets a new name, so no result depends on an earlier write. Passing nullopt as the
    // expected stamp skips the comparison with what is on disk.
    const auto stamp = saveJoined(path, row.text, row.eols, row.encoding, row.bom, std::nullopt);
    ASSERT_TRUE(stamp) << stamp.error().errorDescription();
    EXPECT_EQ(read_file(path), row.written) << row.text;
    // The size counts the bytes written, not the characters given: "hi" as UTF-16LE has 2 bytes of
    // mark and 4 units of 2 bytes, so 10.
    EXPECT_EQ(stamp->size, row.written.size());
  }
}

// The order of checks is UTF-8, ending bytes, count of endings, encoding name, then whether the
// encoding can hold the text. Most rows carry later faults as well, so swapping two checks changes
// the reported error.
TEST(SaveJoined, ChecksInOrderAndWritesNothingOnFailure) {
  TempDir dir;
  const std::string path = dir.file("target", "original");
  struct Row {
    std::string text;
    std::vector<std::uint8_t> eols;
    std::string encoding;
    EngineError error;
  };
  // The bad length covers the bytes that still formed a valid start: F0 9F 98 before "x" gives 3,
  // while E2 before 28 gives 1. A sequence cut off by the end of the text is called incomplete
  // instead. In Mismatch the first number is the lines in the text and the second the endings
  // given. The literal is split after \xFF because the b would otherwise be read as another hex
  // digit.
  const Row rows[] = {
      // Not UTF-8 is found before the endings are looked at.
      {"a\xFF" "b", {9}, "nope", invalid("text is not UTF-8: invalid utf-8 sequence of 1 bytes "
                                         "from index 1")},
      {"ab\xE2\x82", {0}, "UTF-8",
       invalid("text is not UTF-8: incomplete utf-8 byte sequence from index 2")},
      {"\xE2\x28\xA1", {0}, "UTF-8",
       invalid("text is not UTF-8: invalid utf-8 sequence of 1 bytes from index 0")},
      {"\xF0\x9F\x98" "x", {0}, "UTF-8",
       invalid("text is not UTF-8: invalid utf-8 sequence of 3 bytes from index 0")},
      // A bad ending byte is found before the count.
      {"a\nb", {1, 0, 4}, "nope", invalid("bad line-ending byte")},
      {"a\nb", {1, 0, 0}, "nope", {EngineError::Mismatch{2, 3}}},
      {"a\nb", {1}, "nope", {EngineError::Mismatch{2, 1}}},
      {"a", {0}, "nope", {EngineError::UnknownEncoding{"nope"}}},
      {"\xE4\xB8\xAD", {0}, "windows-1252", {EngineError::Unmappable{"windows-1252"}}},
  };
  for (const Row& row : rows) {
    const auto result = saveJoined(path, row.text, row.eols, row.encoding, false, std::nullopt);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), row.error) << result.error().errorDescription();
  }
  EXPECT_EQ(read_file(path), "original");
  // One entry in the folder means that the failed saves left no temporary file beside the target.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path("")),
                          std::filesystem::directory_iterator()),
            1);
}

TEST(SaveJoined, ExpectedStampGuardsAgainstOutsideChanges) {
  TempDir dir;
  const std::string path = dir.file("doc", "v1");
  // The texts v1, v2 and v3 are all two bytes long, so the refusal below cannot rest on the size
  // and needs another part of the stamp to differ.
  const auto read = fileStamp(path);
  ASSERT_TRUE(read);
  const auto saved = saveJoined(path, "v2", std::vector<std::uint8_t>{0}, "UTF-8", false, *read);
  ASSERT_TRUE(saved) << saved.error().errorDescription();
  // The returned stamp must equal a fresh one, or a caller using it for the next save would be
  // refused without any outside change.
  EXPECT_EQ(*saved, *fileStamp(path));
  EXPECT_EQ(read_file(path), "v2");

  // The old stamp no longer matches: refused, file untouched.
  const auto stale = saveJoined(path, "v3", std::vector<std::uint8_t>{0}, "UTF-8", false, *read);
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error(), EngineError{EngineError::ModifiedOnDisk{path}});
  EXPECT_EQ(read_file(path), "v2");
}

TEST(SaveJoined, WritesThroughASymbolicLink) {
  TempDir dir;
  const std::string target = dir.file("real.txt", "old");
  const std::string link = dir.path("link.txt");
  std::filesystem::create_symlink(target, link);
  const auto stamp = saveJoined(link, "new", std::vector<std::uint8_t>{1}, "UTF-8", false,
                                std::nullopt);
  ASSERT_TRUE(stamp) << stamp.error().errorDescription();
  // Replacing the path itself would turn the link into a plain file and leave the old text in
  // real.txt, so the link and its target are both checked.
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(read_file(target), "new\n");
  EXPECT_EQ(*stamp, *fileStamp(target));

  const std::string dangling = dir.path("dangling");
  // The folder "nowhere" does not exist, so following the link leads to a place where no file can
  // be created, and the save reports an Io error.
  std::filesystem::create_symlink(dir.path("nowhere/x"), dangling);
  const auto broken = saveJoined(dangling, "x", std::vector<std::uint8_t>{0}, "UTF-8", false,
                                 std::nullopt);
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().kind(), EngineError::Case::Io);
}

// A save to a name found free follows nothing put there since and replaces
// nothing: the name is reported taken, and what is there stays.
TEST(SaveJoined, CreateOnlyNeitherFollowsNorReplaces) {
  TempDir dir;
  const std::string real = dir.file("real.txt", "theirs");
  const std::string link = dir.path("link.txt");
  std::filesystem::create_symlink(real, link);
  const std::string dangling = dir.path("dangling.txt");
  std::filesystem::create_symlink(dir.path("nowhere.txt"), dangling);
  // Covers a plain file, a link to a file and a link to nothing. The last one matters because a
  // test for existence that follows links would call that name free.
  for (const std::string& taken : {real, link, dangling}) {
    SCOPED_TRACE(taken);
    const auto r = saveJoined(taken, "mine", std::vector<std::uint8_t>{0}, "UTF-8", false,
                              std::nullopt, WriteMode::createOnly);
    ASSERT_FALSE(r);
    // No stamp was given, yet a taken name is reported as ModifiedOnDisk. The path in the error is
    // the name asked for, not what the link points to.
    EXPECT_EQ(r.error(), EngineError{EngineError::ModifiedOnDisk{taken}});
  }
  EXPECT_EQ(read_file(real), "theirs");
  EXPECT_EQ(std::filesystem::read_symlink(link), real);
  EXPECT_FALSE(std::filesystem::exists(dir.path("nowhere.txt")));

  const std::string fresh = dir.path("fresh.txt");
  const auto made = saveJoined(fresh, "mine", std::vector<std::uint8_t>{1}, "UTF-8", false,
                               std::nullopt, WriteMode::createOnly);
  ASSERT_TRUE(made) << made.error().errorDescription();
  EXPECT_EQ(read_file(fresh), "mine\n");
}

TEST(CompareFiles, SizesChunksAndErrors) {
  TempDir dir;
  // The large files are 2 MiB and big_last differs only in its final byte. With equal sizes, a
  // comparison that stops after a first chunk would wrongly call them equal.
  const std::string big(2 * 1024 * 1024, 'z');
  std::string big_last = big;
  big_last.back() = 'y';
  EXPECT_EQ(compareFiles(dir.file("e1", ""), dir.file("e2", "")), true);
  EXPECT_EQ(compareFiles(dir.file("a", "abc"), dir.file("b", "abd")), false);
  EXPECT_EQ(compareFiles(dir.file("c", "abc"), dir.file("d", "abcd")), false);
  EXPECT_EQ(compareFiles(dir.file("big1", big), dir.file("big2", big)), true);
  EXPECT_EQ(compareFiles(dir.path("big1"), dir.file("big3", big_last)), false);

  // When neither file exists, the error names the first argument.
  const auto both_missing = compareFiles(dir.path("m1"), dir.path("m2"));
  ASSERT_FALSE(both_missing);
  ASSERT_NE(both_missing.error().get_if<EngineError::Io>(), nullptr);
  EXPECT_EQ(both_missing.error().get_if<EngineError::Io>()->path, dir.path("m1"));
  EXPECT_TRUE(both_missing.error().get_if<EngineError::Io>()->notFound);
}

TEST(FileFunctions, StampAndBinaryTest) {
  TempDir dir;
  EXPECT_EQ(fileIsBinary(dir.file("t", "text\n")), false);
  // The length is passed because a string built from the bare literal would end at the zero byte,
  // leaving nothing binary to find.
  EXPECT_EQ(fileIsBinary(dir.file("b", std::string("a\0b", 3))), true);
  const auto missing = fileIsBinary(dir.path("none"));
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().get_if<EngineError::Io>()->notFound);
  const auto stamp = fileStamp(dir.path("t"));
  ASSERT_TRUE(stamp);
  EXPECT_EQ(stamp->size, 5u);
  EXPECT_NE(stamp->inode, 0u);
  EXPECT_EQ(fileStamp(dir.path("none")).error().kind(), EngineError::Case::Io);
}

// The order of the list is part of the check. Saving under each name then shows that the save
// accepts whatever the list offers; "abc" is plain ASCII, so no encoding can fail for lack of a
// character.
TEST(TextEncodings, TheThirteenOfferedNamesEachSave) {
  const std::vector<std::string> expected{
      "UTF-8",     "UTF-16LE",    "UTF-16BE",  "GBK",        "gb18030",      "Big5",  "Shift_JIS",
      "EUC-JP",    "EUC-KR",      "windows-1252", "ISO-8859-2", "windows-1251", "KOI8-R"};
  EXPECT_EQ(textEncodings(), expected);
  TempDir dir;
  for (const std::string& name : expected) {
    const auto saved = saveJoined(dir.path(name), "abc", std::vector<std::uint8_t>{1}, name,
                                  false, std::nullopt);
    EXPECT_TRUE(saved) << name;
  }
}

TEST(SyntaxFunctions, DetectHighlightAndList) {
  // The file name decides when it is known. The name "run" says nothing, so the "#!" line at the
  // start of the text gives bash, and with neither clue the result is nullopt.
  EXPECT_EQ(detectSyntax("main.rs", ""), "rust");
  EXPECT_EQ(detectSyntax("run", "#!/bin/bash\necho"), "bash");
  EXPECT_EQ(detectSyntax("notes.unknown-extension", "plain"), std::nullopt);

  EXPECT_EQ(highlightText("klingon", "x", false), std::nullopt);
  const auto c = highlightText("c", "int a; // one\nint b;", false);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->version, 0u);
  EXPECT_EQ(c->lineCount(), 2u);
  // The bytes E2 80 A8 are U+2028, the Unicode line separator. The last argument decides whether
  // it ends a line: two lines with true, one with false.
  const std::string separated = "int a;\xE2\x80\xA8int b;";
  EXPECT_EQ(highlightText("c", separated, true)->lineCount(), 2u);
  EXPECT_EQ(highlightText("c", separated, false)->lineCount(), 1u);

  const auto languages = syntaxLanguages();
  // Count, first and last entry are fixed here, so adding a language means updating this test. The
  // id markdown_inline must stay out of the list.
  ASSERT_EQ(languages.size(), 26u);
  EXPECT_EQ(languages.front(), (SyntaxLanguage{"swift", "Swift"}));
  EXPECT_EQ(languages.back(), (SyntaxLanguage{"make", "Makefile"}));
  for (const auto& language : languages) EXPECT_NE(language.id, "markdown_inline");
}

// Compares with the engine's own result instead of fixed offsets, so it shows that the arguments
// are passed on correctly, not that the breaks are right. The line mixes spaces, a tab and wide
// characters, and a width of 1 is narrower than one of those characters.
TEST(WrapTextBreaks, SameBreaksAsTheEngine) {
  const std::string line = "alpha beta gamma delta epsilon \tzeta 中文字符很宽";
  for (const std::uint32_t columns : {1u, 5u, 12u, 80u}) {
    EXPECT_EQ(wrapTextBreaks(line, columns, 4), tarvel_core::text::wrap::breaks(line, columns, 4));
  }
  // Text that fits gives an empty list, so the start or end of a line is not reported as a break.
  EXPECT_TRUE(wrapTextBreaks("short", 80, 4).empty());
}

}  // namespace
}  // namespace tarvel::api
