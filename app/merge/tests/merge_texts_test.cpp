// The merge window's words, rule by rule.
#include "app/merge/merge_texts.h"

#include <gtest/gtest.h>

namespace tarvel::merge {
namespace {

using api::Eol;

// Both inputs and the output appear by file name alone, so "/p/a.txt" contributes just "a.txt".
// The output is optional: std::nullopt, an output with no path yet, puts a placeholder name after
// the arrow instead of leaving it blank.
TEST(MergeTexts, TitleNamesLeftRightAndOutput) {
  EXPECT_EQ(windowTitle("/p/a.txt", "/q/b.txt", std::string("/r/out.txt")),
            QStringLiteral("a.txt ⇄ b.txt → out.txt"));
  EXPECT_EQ(windowTitle("/p/a.txt", "/q/b.txt", std::nullopt),
            QStringLiteral("a.txt ⇄ b.txt → 未命名合并结果"));
}

TEST(MergeTexts, LineEndingLabels) {
  struct Case {
    std::vector<Eol> kinds;
    const char* label;
  };
  // Eol::none, a line without a terminator, does not count as a kind of its own: CRLF lines plus
  // an unterminated last line stay "CRLF", while LF with CRLF is mixed. With no real terminator at
  // all the label falls back to "LF".
  const Case cases[] = {
      {{}, "LF"},
      {{Eol::none}, "LF"},
      {{Eol::lf}, "LF"},
      {{Eol::crLf}, "CRLF"},
      {{Eol::cr}, "CR"},
      {{Eol::lf, Eol::crLf}, "混合换行"},
      {{Eol::crLf, Eol::none}, "CRLF"},
  };
  for (const Case& c : cases) EXPECT_EQ(eolLabel(c.kinds), QString::fromUtf8(c.label));
}

TEST(MergeTexts, HeadersAndStatus) {
  MergeModel::Input input;
  input.path = "/w/left.txt";
  // The last of the three lines has no terminator and still counts, hence 3 lines in the header.
  // The final true is the byte order mark, shown as "BOM" after the encoding name.
  input.buffer =
      models::TextBuffer({"a", "b", "c"}, {Eol::crLf, Eol::crLf, Eol::none}, "UTF-16LE", true);
  // Set by hand here: building the buffer does not fill this separate field of the input.
  input.eolKinds = {Eol::crLf};
  EXPECT_EQ(joinParts(inputHeaderParts(input)),
            QStringLiteral("/w/left.txt  ·  UTF-16LE BOM  ·  CRLF  ·  3 行"));

  // Path and save state are left at their defaults, which must read as an untitled, unsaved
  // result.
  OutputHeaderFacts facts;
  facts.encoding = "GBK";
  facts.eol = Eol::lf;
  facts.lineCount = 2;
  EXPECT_EQ(joinParts(outputHeaderParts(facts)),
            QStringLiteral("未命名合并结果  ·  GBK  ·  LF  ·  2 行  ·  未保存"));
  facts.path = "/w/out.txt";
  facts.saveState = SaveState::modified;
  // The save state has to stay the last part, since it is looked up with back().
  EXPECT_EQ(outputHeaderParts(facts).back(), QStringLiteral("已修改"));

  EXPECT_EQ(conflictSummary(0, 0), QStringLiteral("没有冲突"));
  // The total comes first and the unresolved count second, the reverse of their order in the
  // sentence: (3, 2) reads as 2 unresolved out of 3.
  EXPECT_EQ(conflictSummary(3, 2), QStringLiteral("2 处冲突未解决（共 3 处）"));
  EXPECT_EQ(conflictSummary(3, 0), QStringLiteral("3 处冲突已全部解决"));

  StatusFacts status;
  status.caret = std::pair<std::int64_t, std::int64_t>(2, 2);
  EXPECT_EQ(joinParts(statusParts(status)),
            QStringLiteral("左侧改动 0 处  ·  右侧改动 0 处  ·  行 3，列 3"));
  status.bothSame = 1;
  status.leftChanges = 4;
  // Without a caret its part disappears entirely, leaving no empty separator behind.
  status.caret.reset();
  EXPECT_EQ(joinParts(statusParts(status)),
            QStringLiteral("左侧改动 4 处  ·  右侧改动 0 处  ·  两侧相同的改动 1 处"));
}

TEST(MergeTexts, ProblemNotice) {
  MergeModel::Problem binary{MergeModel::Problem::Kind::binary, {"/a/l.bin", "/a/r.bin"}, {}};
  const ProblemTexts b = problemTexts(binary);
  EXPECT_EQ(b.title, QStringLiteral("二进制文件无法三方合并"));
  EXPECT_EQ(b.details, QStringLiteral("二进制文件：/a/l.bin\n二进制文件：/a/r.bin"));

  MergeModel::Problem unreadable{
      MergeModel::Problem::Kind::unreadable,
      {"/a/gone.txt"},
      client::CallError(api::EngineError{api::EngineError::Io{"/a/gone.txt", "x", true, false}})};
  const ProblemTexts u = problemTexts(unreadable);
  EXPECT_EQ(u.title, QStringLiteral("无法读取“gone.txt”"));
  // This alone would also hold if the message were empty, so the next check is needed to prove
  // that text precedes the path.
  EXPECT_TRUE(u.details.endsWith(QStringLiteral("\n/a/gone.txt")));
  EXPECT_FALSE(u.details.startsWith(u'\n'));  // the engine error's message comes first
}

TEST(MergeTexts, CloseQuestions) {
  // The arguments are the unresolved count, whether the result was saved before, and the output's
  // name. A count of zero drops the leading sentence; the flag decides whether the whole result or
  // only the changes since the last save would be lost.
  EXPECT_EQ(unsavedInformative(0, false, QStringLiteral("o.txt")),
            QStringLiteral("如果不保存，对“o.txt”的合并结果会丢失。"));
  EXPECT_EQ(unsavedInformative(0, true, QStringLiteral("o.txt")),
            QStringLiteral("如果不保存，上次保存之后对“o.txt”的修改会丢失。"));
  EXPECT_EQ(unsavedInformative(2, false, QStringLiteral("o.txt")),
            QStringLiteral("还有 2 处冲突未解决。如果不保存，对“o.txt”的合并结果会丢失。"));
  EXPECT_EQ(unsavedInformative(1, true, QStringLiteral("o.txt")),
            QStringLiteral("还有 1 处冲突未解决。如果不保存，上次保存之后对“o.txt”的修改会丢失。"));
  EXPECT_EQ(unresolvedMessage(2), QStringLiteral("还有 2 处冲突未解决。"));
  EXPECT_EQ(elsewhereMessage(QStringLiteral("m.txt")),
            QStringLiteral("合并结果没有保存到“m.txt”。"));
  EXPECT_EQ(elsewhereInformative(QStringLiteral("m.txt"), QStringLiteral("o.txt")),
            QStringLiteral("合并结果另存到了“o.txt”。如果是 git mergetool 打开的，关闭后 git "
                           "会认为“m.txt”仍未解决，保留它带冲突标记的版本。"));
  EXPECT_EQ(unresolvedInformative(),
            QStringLiteral("合并结果已保存，但其中仍有未解决的冲突。如果是 git mergetool "
                           "打开的，关闭后 git 会认为这个文件仍未解决，并用它带冲突标记的版本"
                           "替换你保存的结果。"));
  // A saved output another program changed or removed: after 仍然关闭 git
  // puts its version with the markers where the file is, so what the other
  // program wrote is lost; the alert says so as the unresolved one does.
  EXPECT_EQ(savedOutputGoneMessage(QStringLiteral("o.txt"), false),
            QStringLiteral("保存的合并结果“o.txt”已在磁盘上被其他程序修改。"));
  EXPECT_EQ(savedOutputGoneInformative(QStringLiteral("o.txt"), false),
            QStringLiteral("磁盘上的文件已不是这个窗口保存的合并结果。如果是 git mergetool "
                           "打开的，关闭后 git 会认为“o.txt”仍未解决，并用它带冲突标记的版本"
                           "替换磁盘上的这个文件，其他程序写入的内容会丢失。"));
  // With true the file is gone rather than changed, so the informative text speaks of putting the
  // marked version back, not of replacing a file.
  EXPECT_EQ(savedOutputGoneMessage(QStringLiteral("o.txt"), true),
            QStringLiteral("保存的合并结果“o.txt”已被移走或删除。"));
  EXPECT_EQ(savedOutputGoneInformative(QStringLiteral("o.txt"), true),
            QStringLiteral("磁盘上已没有这个窗口保存的合并结果。如果是 git mergetool "
                           "打开的，关闭后 git 会认为“o.txt”仍未解决，并在那里放回它带冲突"
                           "标记的版本。"));
}

TEST(MergeTexts, LossyWarningListsTheNamesInChinese) {
  const QString one = lossyInformative({QStringLiteral("a.txt")}, "GBK");
  EXPECT_TRUE(one.startsWith(QStringLiteral("“a.txt”载入时有字节无法解码")));
  EXPECT_TRUE(
      one.endsWith(QStringLiteral("合并结果按 GBK 保存后，这些位置的字节会与原文件不同。")));
  // One pair of quotes encloses the whole list, and only the last name is joined with 和.
  EXPECT_TRUE(lossyInformative({QStringLiteral("a"), QStringLiteral("b")}, "UTF-8")
                  .startsWith(QStringLiteral("“a和b”")));
  EXPECT_TRUE(
      lossyInformative({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}, "UTF-8")
          .startsWith(QStringLiteral("“a、b和c”")));
}

// Up to ten lines by number, grouped by the input they came from in column
// order; more only counted.
TEST(MergeTexts, ReplacedLinesAreNamedOrCounted) {
  using models::MergeColumn;
  using models::ReplacedLine;
  EXPECT_EQ(replacedLinesInformative({}), QString());
  EXPECT_EQ(replacedLinesInformative(
                {{4, MergeColumn::right, 3}, {1, MergeColumn::left, 1}, {6, MergeColumn::left, 5}}),
            QStringLiteral("输出的第 2、7 行来自左侧，第 5 行来自右侧，保存时这些行会写入替换字符 "
                           "�，原来的字节不会保留。"));
  std::vector<ReplacedLine> many;
  // Eleven entries, one over the limit: indices 0 to 7 are base and 8 to 10 are right, giving the
  // counts 8 and 3.
  for (std::int64_t i = 0; i < 11; ++i) {
    many.push_back({i, i < 8 ? MergeColumn::base : MergeColumn::right, i});
  }
  EXPECT_EQ(replacedLinesInformative(many),
            QStringLiteral("输出中有 11 行会写入替换字符 �，原来的字节不会保留：来自基准 8 行，"
                           "来自右侧 3 行。"));
  // Ten entries are left, exactly the limit, so the lines are listed by number again.
  many.pop_back();
  EXPECT_TRUE(replacedLinesInformative(many).startsWith(
      QStringLiteral("输出的第 1、2、3、4、5、6、7、8 行来自基准，第 9、10 行来自右侧，")));
}

// One file given as two inputs names both columns.
TEST(MergeTexts, ReplacingAnInputNamesItsColumns) {
  EXPECT_EQ(replaceInputInformative({columnTitle(models::MergeColumn::left),
                                     columnTitle(models::MergeColumn::base)}),
            QStringLiteral("它是这次合并的输入“左（LOCAL）”、“基准（BASE）”。替换后，它现在的内容会"
                           "被合并结果覆盖；窗口中的这些栏仍显示原来的内容，与磁盘上的文件不再一致。"));
}

TEST(MergeTexts, SavePanelEncodings) {
  // The name in brackets keeps the caller's spelling; an encoding without a known title is
  // returned bare.
  EXPECT_EQ(encodingTitle("UTF-8"), QStringLiteral("Unicode (UTF-8)"));
  EXPECT_EQ(encodingTitle("gb18030"), QStringLiteral("简体中文 (gb18030)"));
  EXPECT_EQ(encodingTitle("shift_jis"), QStringLiteral("日文 (shift_jis)"));
  EXPECT_EQ(encodingTitle("KOI8-R"), QStringLiteral("西里尔文 (KOI8-R)"));
  EXPECT_EQ(encodingTitle("x-mac-roman"), QStringLiteral("x-mac-roman"));

  const std::vector<std::string> known = saveEncodings("UTF-8");
  // An encoding already in the list is not added twice, while an unknown one goes in front as a
  // fourteenth entry. The size is asserted first because front() on an empty vector is undefined.
  ASSERT_EQ(known.size(), 13u);
  EXPECT_EQ(known.front(), "UTF-8");
  const std::vector<std::string> extra = saveEncodings("x-mac-roman");
  ASSERT_EQ(extra.size(), 14u);
  EXPECT_EQ(extra.front(), "x-mac-roman");

  // The lower-case name shows that the match ignores case.
  EXPECT_TRUE(bomAllowed("utf-8"));
  EXPECT_TRUE(bomAllowed("UTF-16BE"));
  EXPECT_FALSE(bomAllowed("GBK"));
  // Allowed and default differ: UTF-8 may carry a byte order mark but starts without one, whereas
  // UTF-16LE starts with it.
  EXPECT_FALSE(bomDefault("UTF-8"));
  EXPECT_TRUE(bomDefault("UTF-16LE"));
}

}  // namespace
}  // namespace tarvel::merge
