/*
 * Checks the texts a user reads when a call fails: the message and optional recovery hint of each
 * error, and the alert that shows them. The table test and the regex test call userMessage and
 * recoveryHint directly, while the alert tests go through errorAlert, which also takes call errors
 * and plain descriptions. Strings are compared whole, so a change of wording, punctuation or
 * no-break space in the product has to be made here as well. The last test puts real windows on
 * the primary screen and measures them; the other alert tests build the box without showing it.
 */
#include "app/shell/error_texts.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTextLayout>
#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>

#include "app/platform/alert_width.h"

namespace tarvel::shell {
namespace {

using api::EngineError;
using Hint = std::optional<std::string>;

// One row of the table. The label only names the row in a failure.
struct TextCase {
  const char* label;
  EngineError error;
  std::string message;
  // Compared as an optional, so no hint and an empty hint are two different expectations.
  Hint hint;
};

// Two flags of the same type stand side by side, not found first and permission second; swapped
// arguments would still compile and test the other message.
EngineError io(std::string path, std::string message, bool notFound, bool permissionDenied) {
  return {EngineError::Io{std::move(path), std::move(message), notFound, permissionDenied}};
}

// Every case of the error, with its message and hint exactly as the user
// reads them.
std::vector<TextCase> textCases() {
  constexpr auto none = std::nullopt;
  // The row using this passes 2^64 - 1 bytes, about 18.45 EB, yet expects 9.22 EB, which is 2^63 -
  // 1: a size beyond the signed range is shown as the largest signed one.
  constexpr std::uint64_t kAboveSigned = std::numeric_limits<std::uint64_t>::max();
  // Sizes are expected in decimal units, with more decimals as the unit grows: 12,345 bytes read
  // 12 KB, 1,000,000 read 1.0 MB and 2,500,000,000 read 2.50 GB. For 536,870,913 against a limit
  // of 536,870,912 both would round to the same figure, so that row expects exact byte counts.
  // Paths are cut to their last component, with a trailing slash ignored: /srv/data/ reads as
  // data, while the root stays a slash.
  return {
      {"io not found", io("/home/u/文档/报告.txt", "No such file (os error 2)", true, false),
       "找不到“报告.txt”。", "文件可能已被移动、重命名或删除。"},
      {"io not found, empty path", io("", "", true, false), "找不到“”。",
       "文件可能已被移动、重命名或删除。"},
      // A bidirectional override cannot reorder the message around the name.
      {"io not found, override in the name", io("/x/bidi-\u202Etxt.exe", "m", true, false),
       "找不到“bidi-<U+202E>txt.exe”。", "文件可能已被移动、重命名或删除。"},
      // A name that is not UTF-8 and the name spelling its escape are two
      // names, in two messages.
      {"io not found, a byte that is not UTF-8", io("/x/caf\xE9.txt", "m", true, false),
       "找不到“caf\\xE9.txt”。", "文件可能已被移动、重命名或删除。"},
      {"io not found, the escape spelled out", io("/x/caf\\xE9.txt", "m", true, false),
       "找不到“caf\\\\xE9.txt”。", "文件可能已被移动、重命名或删除。"},
      {"io both flags read as not found", io("/a/b", "x", true, true), "找不到“b”。",
       "文件可能已被移动、重命名或删除。"},
      {"io permission", io("/etc/shadow", "Permission denied (os error 13)", false, true),
       "没有访问“shadow”的权限，或者它是只读文件。", "可以用“另存为…”保存到其他位置。"},
      {"io other", io("/mnt/disk/a.txt", "Input/output error (os error 5)", false, false),
       "读写“a.txt”时出错：Input/output error (os error 5)", none},
      // A report refused over a compared file is said in the alert's language.
      {"io report over an input",
       io("/w/a.txt", "report must not overwrite an input file", false, false),
       "“a.txt”是对比中的文件，报告不能替换它。", "请为报告另选名称或位置。"},
      {"io folder with trailing slash", io("/srv/data/", "m", true, false), "找不到“data”。",
       "文件可能已被移动、重命名或删除。"},
      {"io root", io("/", "m", false, true), "没有访问“/”的权限，或者它是只读文件。",
       "可以用“另存为…”保存到其他位置。"},
      {"io relative name", io("notes.md", "m", true, false), "找不到“notes.md”。",
       "文件可能已被移动、重命名或删除。"},
      {"too large",
       {EngineError::TooLarge{2'500'000'000, 1'000'000'000}},
       "文件太大（2.50\u00A0GB），超过了 1.00\u00A0GB 的上限。",
       none},
      {"too large by one byte",
       {EngineError::TooLarge{536'870'913, 536'870'912}},
       "文件太大（536,870,913\u00A0字节），超过了 536,870,912\u00A0字节 的上限。",
       none},
      {"too large, small sizes",
       {EngineError::TooLarge{999, 12'345}},
       "文件太大（999\u00A0字节），超过了 12\u00A0KB 的上限。",
       none},
      {"too large beyond signed 64 bits",
       {EngineError::TooLarge{kAboveSigned, 1'000'000}},
       "文件太大（9.22\u00A0EB），超过了 1.0\u00A0MB 的上限。",
       none},
      {"unknown encoding",
       {EngineError::UnknownEncoding{"x-klingon"}},
       "不支持编码“x-klingon”。",
       "请从“以其他编码重新打开”菜单中选择一种编码。"},
      {"unmappable",
       {EngineError::Unmappable{"Shift_JIS"}},
       "文本中有无法用 Shift_JIS 表示的字符。",
       "请用“另存为…”选择 UTF-8 等其他编码保存。"},
      {"invalid regex",
       {EngineError::InvalidRegex{"a(b", "missing ): a(b"}},
       "正则表达式“a(b”无效。",
       "missing ): a(b"},
      {"mismatch",
       {EngineError::Mismatch{1234567, 1234566}},
       "内部错误：行数与换行符数量不一致（1234567 / 1234566）。",
       none},
      {"invalid argument",
       {EngineError::InvalidArgument{"row 9 out of range"}},
       "内部错误：row 9 out of range",
       none},
      {"modified on disk",
       {EngineError::ModifiedOnDisk{"/w/src/main.cpp"}},
       "“main.cpp”已在磁盘上被其他程序修改。",
       "可以先重新载入查看磁盘上的版本，或用“另存为…”保存到其他位置。"},
      {"invalid pattern never hints",
       {EngineError::InvalidPattern{"*.{c", "error: unclosed brace"}},
       "过滤规则“*.{c”无效。",
       none},
      {"not a directory",
       {EngineError::NotADirectory{"/tmp/file.txt"}},
       "“file.txt”不是文件夹。",
       none},
      {"not text",
       {EngineError::NotText{"/tmp/photo.jpg"}},
       "“photo.jpg”不是文本文件，不能按表格对比。",
       none},
      {"not image",
       {EngineError::NotImage{"/tmp/notes.txt"}},
       "“notes.txt”不是能识别的图片。",
       none},
      {"a damaged image",
       {EngineError::NotImage{"/tmp/cut.gif", true}},
       "“cut.gif”已损坏（图片数据不完整或有误）。",
       none},
      {"invalid name keeps the whole name",
       {EngineError::InvalidName{"a/b"}},
       "“a/b”不能用作文件名。",
       none},
      {"unknown plan", {EngineError::UnknownPlan{7}}, "这份操作计划已失效，请重新生成。", none},
      {"not scanned", {EngineError::NotScanned{}}, "文件夹尚未扫描。", none},
      {"cancelled", {EngineError::Cancelled{}}, "操作已取消。", none},
      {"a comparison over the memory limit",
       {EngineError::OutOfMemory{12'000'000'000, 8'589'934'592}},
       "对比需要的内存太多（12.00\u00A0GB），超过了 8.59\u00A0GB 的上限。",
       "可以关闭其他对比窗口后重试，或对比较小的文件。"},
      {"memory ran out",
       {EngineError::OutOfMemory{0, 2'000'000'000}},
       "内存不足，无法完成（上限为 2.00\u00A0GB）。",
       "可以关闭其他对比窗口后重试，或对比较小的文件。"},
  };
}

TEST(ErrorTexts, MessageAndHintOfEveryCase) {
  // Indexed by the error's kind, which runs from 1 to 17, so slot 0 stays unused. A new kind needs
  // a larger array, a higher bound in the loop below and a row in the table.
  bool seen[18] = {};
  for (const TextCase& c : textCases()) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(userMessage(c.error), c.message);
    EXPECT_EQ(recoveryHint(c.error), c.hint);
    seen[static_cast<int>(c.error.kind())] = true;
  }
  // Fails for a kind that no row produced, so an error cannot be left out of the table unnoticed.
  for (int kind = 1; kind <= 17; ++kind) EXPECT_TRUE(seen[kind]) << "case " << kind << " untested";
}

// The rows ask for these steps: drop the line breaks at the end, keep what follows the last
// remaining break, then remove a leading "error: ". For "first\r\nerror: second\r\n\r\n" that
// leaves "error: second" and then "second". A message of nothing but breaks comes back unchanged.
TEST(ErrorTexts, RegexHintIsTheEnginesLastLine) {
  // Some literals are split after a hex escape because a following b or e would be read as one
  // more hex digit. The ellipsis row shares its first two bytes, E2 80, with the line and
  // paragraph separators, so only the third byte tells them apart.
  struct Case {
    const char* label;
    std::string message;
    std::string hint;
  } cases[] = {
      {"one line kept as it is", "missing ): a(b", "missing ): a(b"},
      {"last line without the prefix", "a(b\n   ^\nerror: missing )", "missing )"},
      {"prefix only at the start", "x\nsee error: here", "see error: here"},
      {"trailing breaks dropped", "first\r\nerror: second\r\n\r\n", "second"},
      {"lone carriage returns", "one\rtwo\rerror: three", "three"},
      {"vertical tab and form feed", "a\vb\ferror: c", "c"},
      {"next line",
       "a\xC2\x85"
       "b",
       "b"},
      {"line separator",
       "a\xE2\x80\xA8"
       "error: b",
       "b"},
      {"paragraph separator",
       "a\xE2\x80\xA9"
       "b\xE2\x80\xA9",
       "b"},
      {"other three-byte characters do not break",
       "a\xE2\x80\xA6"
       "b",
       "a\xE2\x80\xA6"
       "b"},
      {"empty message", "", ""},
      {"only breaks: the message unchanged", "\n\n", "\n\n"},
      {"prefix alone leaves nothing", "error: ", ""},
      {"prefix needs its space", "error:x", "error:x"},
      {"letter case counts", "Error: x", "Error: x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // A missing hint is not equal to an empty string, so the rows that expect "" also require that
    // a hint is present.
    EXPECT_EQ(recoveryHint(EngineError{EngineError::InvalidRegex{"p", c.message}}), c.hint);
  }
}

// The alert's visible pieces.
struct AlertTexts {
  QString text;
  // The message, followed by a line feed and the hint if there is one.
  QString informative;
  QMessageBox::Icon icon;
  int buttons;
};

// Reads the pieces from an alert that is never put on screen. No parent is given, so the
// unique_ptr is what deletes the box; the returned strings are copies and outlive it.
AlertTexts show(const ErrorValue& error, const QString& title) {
  std::unique_ptr<QMessageBox> alert(errorAlert(error, title));
  return {alert->text(), alert->informativeText(), alert->icon(),
          static_cast<int>(alert->buttons().size())};
}

// The title becomes the box's main text, and message and hint share the informative text below it,
// one line each.
TEST(ErrorAlert, JoinsMessageAndHintUnderTheTitle) {
  const AlertTexts a =
      show(io("/home/u/项目/说明.txt", "", true, false), QStringLiteral("无法打开文件"));
  EXPECT_EQ(a.text, QStringLiteral("无法打开文件"));
  EXPECT_EQ(a.informative, QStringLiteral("找不到“说明.txt”。\n文件可能已被移动、重命名或删除。"));
  EXPECT_EQ(a.icon, QMessageBox::Warning);
  EXPECT_EQ(a.buttons, 1);

  // With both flags false and an unrecognised message the error has no hint, so the text must end
  // with the message and no line feed.
  const AlertTexts noHint = show(io("/x/y.txt", "Disk full (os error 28)", false, false), "t");
  EXPECT_EQ(noHint.informative, QStringLiteral("读写“y.txt”时出错：Disk full (os error 28)"));

  // An empty hint still adds its line feed.
  const AlertTexts emptyHint = show(EngineError{EngineError::InvalidRegex{"(", ""}}, "t");
  EXPECT_EQ(emptyHint.informative, QStringLiteral("正则表达式“(”无效。\n"));
}

// The other forms of an error value must give the same kind of text: an engine error wrapped in a
// call error reads like the bare one, and a described error is shown word for word. None of them
// has a hint.
TEST(ErrorAlert, CallErrorsAndOtherErrors) {
  const client::CallError engine(EngineError{EngineError::NotScanned{}});
  EXPECT_EQ(show(engine, "t").informative, QStringLiteral("文件夹尚未扫描。"));

  // The whole text is compared, so the name of the failed call must not appear in it, only the
  // detail.
  const client::CallError internal(client::InternalError{"TextSession.diff", "bad row table"});
  EXPECT_EQ(show(internal, "t").informative, QStringLiteral("bad row table"));

  EXPECT_EQ(show(ErrorValue::described(QStringLiteral("设备上没有空间")), "t").informative,
            QStringLiteral("设备上没有空间"));
}

// A Qt label left to detect its format would take a name such as <b>bold.txt for rich text and
// hide the tags. Both title and file name carry tags here, so both labels have to be set to plain
// text.
TEST(ErrorAlert, FileNamesAreNeverMarkup) {
  std::unique_ptr<QMessageBox> alert(
      errorAlert(io("/tmp/<b>bold.txt", "", true, false), QStringLiteral("<i>t</i>")));
  EXPECT_EQ(alert->textFormat(), Qt::PlainText);
  // The labels are found by the object names Qt gives them inside a message box; the null check
  // keeps a changed name from crashing the test.
  const auto* informative = alert->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"));
  ASSERT_NE(informative, nullptr);
  EXPECT_EQ(informative->textFormat(), Qt::PlainText);
  // text() returns the string as it was set, so this shows that the name was not escaped or
  // stripped. Drawing it literally rests on the format checked above.
  EXPECT_TRUE(informative->text().contains(QStringLiteral("“<b>bold.txt”")));
  const auto* label = alert->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(label->textFormat(), Qt::PlainText);
}

// The lines a word-wrapped label lays its text out in at its present width,
// as it breaks them itself.
QStringList wrappedLines(const QLabel& label) {
  // Without the margins, since the label breaks its text within this width; the full widget width
  // could fit more on a line than the user sees.
  const int width = label.contentsRect().width();
  QStringList lines;
  // A text layout handles one paragraph and does not break at a line feed, so each part is laid
  // out by itself.
  for (const QString& paragraph : label.text().split(u'\n')) {
    QTextLayout layout(paragraph, label.font());
    QTextOption option;
    option.setWrapMode(QTextOption::WordWrap);
    layout.setTextOption(option);
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
      // The width has to be set before the line's length is read or the next line created, because
      // it decides where this line ends. An invalid line means the paragraph is used up.
      line.setLineWidth(width);
      lines << paragraph.mid(line.textStart(), line.textLength());
    }
    layout.endLayout();
  }
  return lines;
}

TEST(ErrorAlert, TakesTheWidthItsTextsNeedWithinTheScreen) {
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  // The sentence has 16 characters, so the loop ends at 160, well past what fits on one line.
  QString longText;
  while (longText.size() < 150) longText += QStringLiteral("拖入的三个文件看不出哪个是基准。");
  // The 300 letters offer no place for a word wrap, so this row can only ask that the box be wide
  // enough and still stay within the screen.
  const QString longPath = QStringLiteral("/srv/") + QString(300, QLatin1Char('p'));
  // The rows with oneLine set must not wrap at all; a line feed of the text's own, between message
  // and hint, does not count as wrapping.
  struct Case {
    const char* label;
    ErrorValue error;
    // Sizes the text must keep whole on one line.
    QStringList whole;
    // The text fits on one line within the limit.
    bool oneLine;
  } cases[] = {
      // A file opened from the folder window with Return.
      {"too large",
       EngineError{EngineError::TooLarge{3'220'000'000, 50'000'000}},
       {QStringLiteral("3.22\u00A0GB"), QStringLiteral("50.0\u00A0MB")},
       true},
      {"two lines", io("/home/u/项目/说明.txt", "", true, false), {}, true},
      {"longer than the limit", ErrorValue::described(longText), {}, false},
      {"a path without spaces", ErrorValue::described(longPath), {}, false},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Declared before the alert, which is its child, so the alert is destroyed first and leaves
    // its parent. In the other order both the window and the unique_ptr would delete it.
    QWidget window;
    window.resize(300, 200);
    window.show();
    std::unique_ptr<QMessageBox> alert(
        errorAlert(c.error, QStringLiteral("无法打开对比"), &window));
    // open() returns at once, where exec() would wait for a user to answer.
    alert->open();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(alert.get()));
    // Lets pending layout and resize events run, so that the widths below are the final ones.
    QApplication::processEvents();
    EXPECT_LE(alert->width(), screen.width());

    // Its title on one line.
    const auto* title = alert->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
    ASSERT_NE(title, nullptr);
    EXPECT_GE(title->contentsRect().width(),
              title->fontMetrics().horizontalAdvance(QStringLiteral("无法打开对比")));

    const auto* informative =
        alert->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"));
    ASSERT_NE(informative, nullptr);
    const QStringList lines = wrappedLines(*informative);
    if (c.oneLine) {
      // The laid-out lines equal the text's own lines only if no paragraph was broken.
      EXPECT_EQ(lines, informative->text().split(u'\n'));
    } else {
      // Wrapped at the limit, not in a column of a few characters.
      EXPECT_GE(informative->width(), platform::alertTextWidthLimit(screen.width()) - 20);
    }
    for (const QString& size : c.whole) {
      EXPECT_TRUE(informative->text().contains(size)) << informative->text().toStdString();
      // The number and its unit are joined by a no-break space, so one laid-out line has to hold
      // both. The check on the whole text would pass even if they were parted.
      EXPECT_TRUE(std::ranges::any_of(lines, [&](const QString& l) { return l.contains(size); }))
          << lines.join(u'|').toStdString();
    }
  }
}

}  // namespace
}  // namespace tarvel::shell
