// Saving sides of the text comparison model with the real engine, checked
// byte for byte on disk: a save keeps the file's encoding, mark and endings;
// Save As writes another encoding, mark and (if asked) one line ending; a
// file changed by another program is refused and left untouched unless the
// save overwrites; edits made while a write runs stay unsaved.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "app/text/tests/support.h"
#include "app/text/text_compare_model.h"
#include "engine-interface/api/functions.h"

namespace tarvel::text {
namespace {

using api::Eol;
using api::Side;
using models::TextSlice;
using testing::openNow;
using testing::Pending;
using testing::TempDir;
using Model = TextCompareModel;

// Binary mode keeps CR and LF as they are on disk, which the byte-for-byte checks depend on. A
// file that can't be opened reads as an empty string, so a missing file shows up as a failed
// comparison, not as an exception.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Builds the string value by value, so the zero bytes of UTF-16 text stay in it; a plain C literal
// converted to std::string would end at the first zero. Values above 0x7F are cast to char one at
// a time.
std::string bytes(std::initializer_list<unsigned> values) {
  std::string out;
  for (unsigned v : values) out.push_back(static_cast<char>(v));
  return out;
}

// Starts a save and waits for its end. Success carries the side the document is on, failure a
// SaveError. Without `overwrite` the save is refused when the file on disk no longer has the stamp
// the model holds.
Model::SaveOutcome saveNow(Model& model, Side side, bool overwrite = false) {
  Pending<Model::SaveOutcome> save(model.save(side, overwrite));
  return save.wait();
}

// With no `lineEnding` each line keeps the ending it has; with one, the lines that have an ending
// all get that one, and a last line without an ending stays without.
Model::SaveOutcome saveAsNow(Model& model, Side side, const std::string& path,
                             const std::string& encoding, bool hasBom,
                             std::optional<Eol> lineEnding = std::nullopt) {
  Pending<Model::SaveOutcome> save(model.saveAs(side, path, encoding, hasBom, lineEnding));
  return save.wait();
}

// "中文测试" and "新增，" in GBK.
const std::string kZhongWenCeShi = bytes({0xD6, 0xD0, 0xCE, 0xC4, 0xB2, 0xE2, 0xCA, 0xD4});
const std::string kXinZeng = bytes({0xD0, 0xC2, 0xD4, 0xF6, 0xA3, 0xAC});

class TextModelSaveTest : public ::testing::Test {
 protected:
  // Uses EXPECT because ASSERT can't return from a function with a result. A failed open therefore
  // comes back as null, and each caller has to check the pointer before using it.
  std::shared_ptr<Model> open(const std::string& leftPath, const std::string& rightPath) {
    auto opened = openNow(leftPath, rightPath, {});
    EXPECT_TRUE(opened) << opened.error().errorDescription();
    return opened ? *opened : nullptr;
  }
  TempDir dir_;
};

TEST_F(TextModelSaveTest, AnEditedGbkFileWithCrlfEndingsIsSavedInGbkWithCrlf) {
  // Enough GBK text for the detection to be sure of it.
  std::string original;
  // 20 lines of 8 GBK bytes plus CRLF, 200 bytes in all.
  for (int i = 0; i < 20; ++i) original += kZhongWenCeShi + "\r\n";
  const std::string left = dir_.file("gbk.txt", original);
  const std::string right = dir_.file("other.txt", "x\n");
  auto model = open(left, right);
  ASSERT_TRUE(model);
  // Held by reference across the edits and saves below, so the later checks see the document's new
  // state without asking for it again.
  const Model::Document& document = model->document(Side::left);
  ASSERT_EQ(document.buffer.encoding(), "GBK");
  ASSERT_EQ(document.eolCounts[static_cast<std::size_t>(Eol::crLf)], 20);

  // "新增，" typed at the start of line 3, and a new line after line 1.
  model->replace({{2, 0}, {2, 0}}, TextSlice({"新增，"}, {}), Side::left);
  model->replace({{0, 4}, {0, 4}}, TextSlice({"", "新增，"}, {document.buffer.defaultEol()}),
                 Side::left);
  ASSERT_TRUE(document.changes.isDirty());
  const auto saved = saveNow(*model, Side::left);
  ASSERT_TRUE(saved) << saved.error().description().toStdString();
  EXPECT_EQ(*saved, Side::left);

  std::string expected;
  for (int i = 0; i < 20; ++i) {
    if (i == 1) expected += kXinZeng + "\r\n";
    expected += (i == 2 ? kXinZeng : std::string()) + kZhongWenCeShi + "\r\n";
  }
  EXPECT_EQ(readFile(left), expected);
  EXPECT_FALSE(document.changes.isDirty());
  EXPECT_EQ(document.buffer.encoding(), "GBK");
  EXPECT_EQ(document.stamp, *api::fileStamp(left)) << "the new stamp is kept for the next save";
  // The epoch counts saves that have ended, while savesInFlight counts those still running, so one
  // finished save leaves 1 and 0.
  EXPECT_EQ(model->saveEpoch(), 1);
  EXPECT_EQ(model->savesInFlight(), 0);
  // A second save expects the stamp the first one wrote.
  model->replace({{0, 0}, {0, 0}}, TextSlice({"x"}, {}), Side::left);
  ASSERT_TRUE(saveNow(*model, Side::left));
  EXPECT_EQ(readFile(left), "x" + expected);
}

TEST_F(TextModelSaveTest, SaveAsWritesTheChosenEncodingMarkAndLineEnding) {
  struct Case {
    const char* name;
    const char* encoding;
    bool hasBom;
    std::optional<Eol> lineEnding;
    std::string expected;
    // Indexed by Eol: lines without an ending, then LF, CRLF and CR. The input gives {1, 1, 1, 0};
    // forcing LF turns the CRLF line into a second LF line, {1, 2, 0, 0}, and "c" stays in the
    // first slot.
    std::array<std::int64_t, 4> eolCounts;
  };
  // The text: "aé" CRLF, "b" LF, "c" without an ending.
  const Case cases[] = {
      {"UTF-16LE with a mark",
       "UTF-16LE",
       true,
       std::nullopt,
       bytes({0xFF, 0xFE, 'a', 0, 0xE9, 0, '\r', 0, '\n', 0, 'b', 0, '\n', 0, 'c', 0}),
       {1, 1, 1, 0}},
      {"UTF-16BE without a mark",
       "UTF-16BE",
       false,
       std::nullopt,
       bytes({0, 'a', 0, 0xE9, 0, '\r', 0, '\n', 0, 'b', 0, '\n', 0, 'c'}),
       {1, 1, 1, 0}},
      {"UTF-8 with a mark, every line LF",
       "UTF-8",
       true,
       Eol::lf,
       bytes({0xEF, 0xBB, 0xBF, 'a', 0xC3, 0xA9, '\n', 'b', '\n', 'c'}),
       {1, 2, 0, 0}},
      {"windows-1252, every line CRLF",
       "windows-1252",
       false,
       Eol::crLf,
       bytes({'a', 0xE9, '\r', '\n', 'b', '\r', '\n', 'c'}),
       {1, 0, 2, 0}},
      {"UTF-8, every line CR",
       "UTF-8",
       false,
       Eol::cr,
       bytes({'a', 0xC3, 0xA9, '\r', 'b', '\r', 'c'}),
       {1, 0, 0, 2}},
  };
  for (const Case& c : cases) {
    // Written anew for each case, so each model starts from the same UTF-8 text without a mark and
    // with mixed endings.
    const std::string left = dir_.file("in.txt", "a\xC3\xA9\r\nb\nc");
    auto model = open(left, dir_.file("r.txt", "x\n"));
    ASSERT_TRUE(model);
    const std::string target = dir_.path(std::string("out-") + c.encoding + ".txt");
    std::error_code ignored;
    // Both UTF-8 cases share one target name, so the file left by the earlier one is removed
    // first. The error_code overload doesn't throw if the removal fails.
    std::filesystem::remove(target, ignored);
    bool told = false;
    // Save As changes what the side holds (encoding, mark, perhaps endings), so the views of that
    // side have to be told even though nobody typed.
    model->onBufferChanged = [&](Side side) { told = told || side == Side::left; };
    const auto saved = saveAsNow(*model, Side::left, target, c.encoding, c.hasBom, c.lineEnding);
    ASSERT_TRUE(saved) << c.name << ": " << saved.error().description().toStdString();
    EXPECT_EQ(readFile(target), c.expected) << c.name;
    EXPECT_EQ(readFile(left), "a\xC3\xA9\r\nb\nc") << c.name << ": the old file stays";
    const Model::Document& document = model->document(Side::left);
    EXPECT_EQ(document.url, target) << c.name;
    EXPECT_EQ(document.buffer.encoding(), c.encoding) << c.name;
    EXPECT_EQ(document.buffer.hasBom(), c.hasBom) << c.name;
    EXPECT_EQ(document.forcedEncoding, std::string(c.encoding) == "UTF-8"
                                           ? std::nullopt
                                           : std::optional<std::string>(c.encoding))
        << c.name << ": only another encoding than the loaded one is forced";
    EXPECT_EQ(document.eolCounts, c.eolCounts) << c.name;
    EXPECT_FALSE(document.changes.isDirty()) << c.name;
    EXPECT_TRUE(told) << c.name;
    // Saving in place again writes the same bytes: the side holds what the
    // file holds.
    ASSERT_TRUE(saveNow(*model, Side::left)) << c.name;
    EXPECT_EQ(readFile(target), c.expected) << c.name;
    // Runs while `told` is still alive: the callback holds it by reference, and it leaves scope
    // before the model pointer does.
    testing::settle(*model);
  }
}

TEST_F(TextModelSaveTest, AFileChangedOnDiskIsLeftUntouchedUnlessTheSaveOverwrites) {
  const std::string left = dir_.file("l.txt", "one\ntwo\n");
  auto model = open(left, dir_.file("r.txt", "one\n"));
  ASSERT_TRUE(model);
  // An unsaved edit, so that the refusal below has something to keep and the overwrite something
  // to write.
  model->replace({{0, 0}, {0, 0}}, TextSlice({"mine "}, {}), Side::left);
  // Another program writes the file (another size, so the stamp differs
  // whatever the clock's resolution).
  dir_.file("l.txt", "theirs, longer\n");

  const auto refused = saveNow(*model, Side::left);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, Model::SaveError::Kind::modifiedOnDisk);
  // The message names only the file, without its directory.
  EXPECT_EQ(refused.error().description(), QStringLiteral("“l.txt”已在磁盘上被其他程序修改。"));
  EXPECT_EQ(readFile(left), "theirs, longer\n");
  EXPECT_TRUE(model->document(Side::left).changes.isDirty());
  EXPECT_EQ(model->savesInFlight(), 0);
  EXPECT_EQ(model->saveEpoch(), 1) << "a failed save ends like any other";

  // The same edits go out once the check is waived. The side's whole text replaces the other
  // program's; nothing is merged.
  const auto overwritten = saveNow(*model, Side::left, true);
  ASSERT_TRUE(overwritten);
  EXPECT_EQ(readFile(left), "mine one\ntwo\n");
  EXPECT_EQ(model->document(Side::left).stamp, *api::fileStamp(left));
  EXPECT_FALSE(model->document(Side::left).changes.isDirty());
}

// The refusal names the file as every other message does: a bidirectional
// control shows as what it is instead of reordering the sentence.
TEST(TextModelSaveError, NamesTheFileInItsShownForm) {
  struct Case {
    const char* path;
    QString shown;
  };
  // Neither name can be shown as it is: the first holds a control that reverses the reading order,
  // the second a lone byte 0xE9 that isn't valid UTF-8 and is shown as an escape.
  const Case cases[] = {
      {"/d/bidi-\u202Etxt.exe", QStringLiteral("bidi-<U+202E>txt.exe")},
      {"/d/caf\xe9.txt", QStringLiteral("caf\\xE9.txt")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // Built by hand without a cause: for this kind the message needs only the path.
    const Model::SaveError error{Model::SaveError::Kind::modifiedOnDisk, c.path, std::nullopt};
    EXPECT_EQ(error.description(), QStringLiteral("“") + c.shown + QStringLiteral("”已在磁盘上被其他程序修改。"));
  }
}

TEST_F(TextModelSaveTest, FailuresWriteNothingAndKeepTheEdits) {
  const std::string left = dir_.file("l.txt", "plain\n");
  auto model = open(left, dir_.file("r.txt", "x\n"));
  ASSERT_TRUE(model);
  // Chinese characters have no place in windows-1252, so the conversion below can't succeed.
  model->replace({{0, 0}, {0, 0}}, TextSlice({"中文 "}, {}), Side::left);

  // The target already has content, so a save that emptied or partly wrote it before failing would
  // be noticed.
  const std::string target = dir_.file("latin.txt", "before\n");
  const auto unmappable = saveAsNow(*model, Side::left, target, "windows-1252", false);
  ASSERT_FALSE(unmappable);
  ASSERT_EQ(unmappable.error().kind, Model::SaveError::Kind::failed);
  // Checked with ASSERT because the next line goes through both the cause and its engine error.
  ASSERT_TRUE(unmappable.error().cause && unmappable.error().cause->engineError());
  EXPECT_TRUE(unmappable.error().cause->engineError()->get_if<api::EngineError::Unmappable>());
  EXPECT_EQ(readFile(target), "before\n");
  EXPECT_EQ(model->document(Side::left).url, left) << "the side keeps its file";
  EXPECT_TRUE(model->document(Side::left).changes.isDirty());

  // A blank model has no file behind its sides, so a plain save has nowhere to write and reports
  // noFile, a kind of its own beside `failed`.
  auto blank = Model::blank(client::exactTextRules());
  const auto noFile = saveNow(*blank, Side::right);
  ASSERT_FALSE(noFile);
  EXPECT_EQ(noFile.error().kind, Model::SaveError::Kind::noFile);
}

TEST_F(TextModelSaveTest, EditsMadeWhileTheWriteRunsStayUnsaved) {
  const std::string left = dir_.file("l.txt", "a\n");
  auto model = open(left, dir_.file("r.txt", "a\n"));
  ASSERT_TRUE(model);
  model->replace({{0, 1}, {0, 1}}, TextSlice({"b"}, {}), Side::left);
  Pending<Model::SaveOutcome> save(model->save(Side::left, false));
  // Read right after the call and before any waiting, so the save still counts as running.
  EXPECT_EQ(model->savesInFlight(), 1);
  EXPECT_FALSE(model->swapSides()) << "no swap while a save runs";
  // Typed before the write has come back.
  model->replace({{0, 2}, {0, 2}}, TextSlice({"c"}, {}), Side::left);
  ASSERT_TRUE(save.wait());
  // The file gets the text as it was when the save began, "ab". The "c" is only in the buffer, so
  // the end of the save must not mark the side as clean, or that edit could be lost unnoticed.
  EXPECT_EQ(readFile(left), "ab\n");
  EXPECT_TRUE(model->document(Side::left).changes.isDirty());
  EXPECT_EQ(model->document(Side::left).buffer.joinedUTF8(), "abc");
}

TEST_F(TextModelSaveTest, ASaveEndsOnTheSideThatHoldsItsDocument) {
  const std::string left = dir_.file("l.txt", "left\n");
  const std::string right = dir_.file("r.txt", "right\n");
  auto model = open(left, right);
  ASSERT_TRUE(model);
  model->replace({{0, 0}, {0, 0}}, TextSlice({"new "}, {}), Side::right);
  // The swap carries the document with its path and its unsaved edit to the left, so saving the
  // left side writes r.txt.
  ASSERT_TRUE(model->swapSides());
  const auto saved = saveNow(*model, Side::left);
  ASSERT_TRUE(saved);
  EXPECT_EQ(*saved, Side::left);
  EXPECT_EQ(readFile(right), "new right\n");
  // Asked of the whole model: the edited document is clean after its save and the other one was
  // never changed.
  EXPECT_FALSE(model->hasUnsavedChanges());
}

}  // namespace
}  // namespace tarvel::text
