/*
 * Builds the Chinese wording of the merge window from facts handed in by the caller; the functions
 * keep no state, so they can be called in any order. Paths and encoding names arrive as byte
 * strings and become QString here, names through the platform helpers and other text through a
 * UTF-8 conversion. Small label functions feed the larger ones: the header lines are lists of
 * pieces that joinParts can turn into one line, and the alerts put shared sentence fragments
 * together. Because fragments are concatenated, punctuation at their ends matters: some stop in
 * mid-sentence and rely on the caller to finish it.
 */
#include "app/merge/merge_texts.h"

#include <unicode/listformatter.h>
#include <unicode/unistr.h>

#include <QFileInfo>
#include <algorithm>
#include <memory>

#include "app/shell/error_texts.h"
#include "engine-interface/api/functions.h"
#include "app/platform/file_names.h"

namespace tarvel::merge {
namespace {

// The length is passed explicitly, so a zero byte inside the string does not cut it short.
// Malformed UTF-8 becomes replacement characters instead of failing.
QString fromUtf8(const std::string& s) {
  return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

QString lines(std::int64_t count) { return QStringLiteral("%1 行").arg(count); }

// Text without any line ending is named LF, like real LF text. The switch has no default, so a
// compiler can warn when a new kind is added to the enum.
QString eolName(api::Eol eol) {
  switch (eol) {
    case api::Eol::crLf:
      return QStringLiteral("CRLF");
    case api::Eol::cr:
      return QStringLiteral("CR");
    case api::Eol::lf:
    case api::Eol::none:
      break;
  }
  return QStringLiteral("LF");
}

}  // namespace

QString joinParts(const QStringList& parts) { return parts.join(QStringLiteral("  ·  ")); }

QString fileName(const std::string& path) { return platform::shownFileName(path); }
QString shownPath(const std::string& path) {
  return platform::shownName(platform::pathFromBytes(path));
}

QString untitledOutputName() { return QStringLiteral("未命名合并结果"); }

QString windowTitle(const std::string& left, const std::string& right,
                    const std::optional<std::string>& output) {
  return fileName(left) + QStringLiteral(" ⇄ ") + fileName(right) + QStringLiteral(" → ") +
         (output ? fileName(*output) : untitledOutputName());
}

QString columnTitle(models::MergeColumn column) {
  switch (column) {
    case models::MergeColumn::left:
      return QStringLiteral("左（LOCAL）");
    case models::MergeColumn::base:
      return QStringLiteral("基准（BASE）");
    case models::MergeColumn::right:
      break;
  }
  return QStringLiteral("右（REMOTE）");
}

QString outputTitle() { return QStringLiteral("输出（MERGED）"); }

// Collects the distinct kinds, skipping none, and decides by how many remain. For example {none,
// crLf, crLf} leaves one and gives "CRLF", {lf, crLf} leaves two and gives the mixed label, and
// {none} leaves nothing and gives "LF".
QString eolLabel(const std::vector<api::Eol>& kinds) {
  std::vector<api::Eol> counted;
  for (const api::Eol eol : kinds) {
    if (eol != api::Eol::none && std::ranges::find(counted, eol) == counted.end()) {
      counted.push_back(eol);
    }
  }
  if (counted.empty()) return QStringLiteral("LF");
  if (counted.size() == 1) return eolName(counted.front());
  return QStringLiteral("混合换行");
}

QString encodingLabel(const std::string& encoding, bool hasBom) {
  return fromUtf8(encoding) + (hasBom ? QStringLiteral(" BOM") : QString());
}

// The lossy mark sits between encoding and line endings and is left out otherwise, so the list has
// five pieces or four. Code that reads a piece by its index must allow for that.
QStringList inputHeaderParts(const MergeModel::Input& input) {
  QStringList parts{shownPath(input.path),
                    encodingLabel(input.buffer.encoding(), input.buffer.hasBom())};
  if (input.decodedWithReplacements) parts << QStringLiteral("有损");
  parts << eolLabel(input.eolKinds) << lines(input.buffer.countedLineCount());
  return parts;
}

QString saveStateText(SaveState state) {
  switch (state) {
    case SaveState::saved:
      return QStringLiteral("已保存");
    case SaveState::modified:
      return QStringLiteral("已修改");
    case SaveState::unsaved:
      break;
  }
  return QStringLiteral("未保存");
}

// The output has a single ending kind, so eolLabel gets a one-element list and cannot answer with
// the mixed label.
QStringList outputHeaderParts(const OutputHeaderFacts& facts) {
  return {facts.path ? shownPath(*facts.path) : untitledOutputName(),
          encodingLabel(facts.encoding, facts.hasBom), eolLabel({facts.eol}),
          lines(facts.lineCount), saveStateText(facts.saveState)};
}

// The total is tested first, so without conflicts the unresolved count is not looked at. With
// total 5, unresolved 2 gives "2 处冲突未解决（共 5 处）" and unresolved 0 gives "5 处冲突已全部解决".
QString conflictSummary(std::int64_t total, std::int64_t unresolved) {
  if (total == 0) return QStringLiteral("没有冲突");
  if (unresolved > 0)
    return QStringLiteral("%1 处冲突未解决（共 %2 处）").arg(unresolved).arg(total);
  return QStringLiteral("%1 处冲突已全部解决").arg(total);
}

QStringList statusParts(const StatusFacts& facts) {
  QStringList parts{QStringLiteral("左侧改动 %1 处").arg(facts.leftChanges),
                    QStringLiteral("右侧改动 %1 处").arg(facts.rightChanges)};
  if (facts.bothSame >= 1) parts << QStringLiteral("两侧相同的改动 %1 处").arg(facts.bothSame);
  // The caret is stored 0-based and shown 1-based: (0, 4) reads "行 1，列 5".
  if (facts.caret) {
    parts
        << QStringLiteral("行 %1，列 %2").arg(facts.caret->first + 1).arg(facts.caret->second + 1);
  }
  return parts;
}

QString cannotMergeStatus() { return QStringLiteral("无法合并：请检查输入文件"); }
QString wrappedToFirstConflict() { return QStringLiteral("已回到第一处冲突"); }
QString wrappedToLastConflict() { return QStringLiteral("已回到最后一处冲突"); }

// An unreadable input is reported alone, by the first path of the problem, with the reason above
// its full path. Any other kind gets the binary file title and one line for each path.
ProblemTexts problemTexts(const MergeModel::Problem& problem) {
  ProblemTexts texts;
  if (problem.kind == MergeModel::Problem::Kind::unreadable) {
    const std::string path = problem.paths.empty() ? std::string() : problem.paths.front();
    QString message;
    if (problem.error) {
      // Engine errors take the wording the shell gives them; other errors bring their own
      // description.
      if (const api::EngineError* engine = problem.error->engineError()) {
        message = fromUtf8(shell::userMessage(*engine));
      } else {
        message = fromUtf8(problem.error->errorDescription());
      }
    }
    // The name is joined with + instead of arg(), so a file name that contains "%1" is shown as it
    // is.
    texts.title = QStringLiteral("无法读取“") + fileName(path) + QStringLiteral("”");
    texts.details = message + u'\n' + shownPath(path);
    return texts;
  }
  texts.title = QStringLiteral("二进制文件无法三方合并");
  QStringList details;
  for (const std::string& path : problem.paths)
    details << QStringLiteral("二进制文件：") + shownPath(path);
  texts.details = details.join(u'\n');
  return texts;
}

QString unsavedMessage() { return QStringLiteral("要保存合并结果吗？"); }

// The conflict sentence, when there is one, comes before the sentence on what would be lost. After
// an earlier save only the changes since then are at stake; without one the whole merge result is.
QString unsavedInformative(std::int64_t unresolved, bool hasSaved, const QString& outputName) {
  QString text;
  if (unresolved > 0) text = QStringLiteral("还有 %1 处冲突未解决。").arg(unresolved);
  if (hasSaved) {
    text += QStringLiteral("如果不保存，上次保存之后对“") + outputName +
            QStringLiteral("”的修改会丢失。");
  } else {
    text += QStringLiteral("如果不保存，对“") + outputName + QStringLiteral("”的合并结果会丢失。");
  }
  return text;
}

// Has no wording for zero, so it suits only a count above zero; unsavedInformative checks that
// itself before using the same sentence.
QString unresolvedMessage(std::int64_t unresolved) {
  return QStringLiteral("还有 %1 处冲突未解决。").arg(unresolved);
}

namespace {

// What git mergetool does when the window closes with a file it still takes
// as unresolved: it puts back its own version, conflict markers and all. The
// alerts that warn of it say so in the same words.
QString gitTakesItAsUnresolved(const QString& fileWords) {
  // Ends with a comma: the caller must add the clause that says what git does next.
  return QStringLiteral("如果是 git mergetool 打开的，关闭后 git 会认为") + fileWords +
         QStringLiteral("仍未解决，");
}

// `replaced` closes the sentence and the full stop is added here, so it must not bring its own. It
// may run on past the noun, as savedOutputGoneInformative does to add that the other program's
// content is lost.
QString gitPutsBackItsVersion(const QString& fileWords, const QString& replaced) {
  return gitTakesItAsUnresolved(fileWords) + QStringLiteral("并用它带冲突标记的版本替换") +
         replaced + u'。';
}

}  // namespace

QString unresolvedInformative() {
  return QStringLiteral("合并结果已保存，但其中仍有未解决的冲突。") +
         gitPutsBackItsVersion(QStringLiteral("这个文件"), QStringLiteral("你保存的结果"));
}

QString elsewhereMessage(const QString& requestedName) {
  return QStringLiteral("合并结果没有保存到“") + requestedName + QStringLiteral("”。");
}

// The two names have different roles: outputName is where the result went, requestedName is the
// file git still waits for. Swapping them would tell the user that the wrong file stays
// unresolved.
QString elsewhereInformative(const QString& requestedName, const QString& outputName) {
  return QStringLiteral("合并结果另存到了“") + outputName + QStringLiteral("”。") +
         gitTakesItAsUnresolved(QStringLiteral("“") + requestedName + QStringLiteral("”")) +
         QStringLiteral("保留它带冲突标记的版本。");
}

// The closing quotation mark belongs to the two endings, so a new ending must bring it too.
QString savedOutputGoneMessage(const QString& outputName, bool missing) {
  return QStringLiteral("保存的合并结果“") + outputName +
         (missing ? QStringLiteral("”已被移走或删除。")
                  : QStringLiteral("”已在磁盘上被其他程序修改。"));
}

// A missing file has nothing to replace, so that case says git puts its version back there, while
// a changed file is said to be replaced.
QString savedOutputGoneInformative(const QString& outputName, bool missing) {
  const QString named = QStringLiteral("“") + outputName + QStringLiteral("”");
  if (missing) {
    return QStringLiteral("磁盘上已没有这个窗口保存的合并结果。") +
           gitTakesItAsUnresolved(named) + QStringLiteral("并在那里放回它带冲突标记的版本。");
  }
  return QStringLiteral("磁盘上的文件已不是这个窗口保存的合并结果。") +
         gitPutsBackItsVersion(named, QStringLiteral("磁盘上的这个文件，其他程序写入的内容会丢失"));
}

QString lossyMessage() { return QStringLiteral("合并结果可能无法按原样保存。"); }

QString lossyInformative(const QStringList& names, const std::string& encoding) {
  // The list in the interface's language, as the platform's list formatter
  // writes it.
  QString joined = names.join(QStringLiteral("、"));
  // ICU calls do nothing when the status passed in already holds a failure, so it must start as
  // success. The same variable then carries the result of creating the formatter and of
  // formatting.
  UErrorCode status = U_ZERO_ERROR;
  // The caller owns the formatter that createInstance returns.
  std::unique_ptr<icu::ListFormatter> formatter(
      icu::ListFormatter::createInstance(icu::Locale("zh"), status));
  if (U_SUCCESS(status) && formatter) {
    std::vector<icu::UnicodeString> items;
    for (const QString& name : names) {
      items.emplace_back(reinterpret_cast<const char16_t*>(name.utf16()),
                         static_cast<int32_t>(name.size()));
    }
    icu::UnicodeString out;
    formatter->format(items.data(), static_cast<int32_t>(items.size()), out, status);
    // Only a successful format replaces the plain "、" list made above, so an ICU failure changes
    // the wording but never loses the names.
    if (U_SUCCESS(status)) {
      // The length is given because ICU's buffer need not end with a zero; QString copies the
      // characters before `out` goes away.
      joined = QString(reinterpret_cast<const QChar*>(out.getBuffer()), out.length());
    }
  }
  return QStringLiteral("“") + joined +
         QStringLiteral(
             "”载入时有字节无法解码（显示为 �），或有字符在其编码中有多种写法。合并结果按 ") +
         fromUtf8(encoding) + QStringLiteral(" 保存后，这些位置的字节会与原文件不同。");
}

// Names up to kNamedReplacedLines lines and counts beyond that, so 10 lines are listed and 11 are
// counted. Both forms group by input in the order of kMergeColumns and skip inputs without such
// lines.
QString replacedLinesInformative(const std::vector<models::ReplacedLine>& lines) {
  if (lines.empty()) return {};
  const auto from = [](models::MergeColumn column) {
    return column == models::MergeColumn::left   ? QStringLiteral("左侧")
           : column == models::MergeColumn::base ? QStringLiteral("基准")
                                                 : QStringLiteral("右侧");
  };
  QStringList groups;
  if (lines.size() <= kNamedReplacedLines) {
    for (const models::MergeColumn column : models::kMergeColumns) {
      QStringList numbers;
      for (const models::ReplacedLine& line : lines) {
        if (line.column == column) numbers << QString::number(line.outputLine + 1);
      }
      if (!numbers.isEmpty()) {
        groups << QStringLiteral("第 ") + numbers.join(QStringLiteral("、")) +
                      QStringLiteral(" 行来自") + from(column);
      }
    }
    return QStringLiteral("输出的") + groups.join(QStringLiteral("，")) +
           QStringLiteral("，保存时这些行会写入替换字符 �，原来的字节不会保留。");
  }
  for (const models::MergeColumn column : models::kMergeColumns) {
    const auto count = std::ranges::count(lines, column, &models::ReplacedLine::column);
    if (count > 0)
      groups << QStringLiteral("来自") + from(column) + QStringLiteral(" %1 行").arg(count);
  }
  return QStringLiteral("输出中有 %1 行会写入替换字符 �，原来的字节不会保留：").arg(lines.size()) +
         groups.join(QStringLiteral("，")) + QStringLiteral("。");
}

QString modifiedOnDiskMessage(const QString& name) {
  return QStringLiteral("“") + name + QStringLiteral("”已在磁盘上被其他程序修改。");
}

QString modifiedOnDiskInformative() { return QStringLiteral("仍要用当前的合并结果覆盖它吗？"); }

QString saveFailedTitle(const QString& name) {
  return QStringLiteral("无法保存“") + name + QStringLiteral("”。");
}

// A single title is named again as the column that keeps its old text; several are listed once and
// then referred to together as these columns.
QString replaceInputInformative(const QStringList& columnTitles) {
  QStringList quoted;
  for (const QString& title : columnTitles) quoted << QStringLiteral("“") + title + QStringLiteral("”");
  const QString where = columnTitles.size() == 1 ? QStringLiteral("窗口中的") + quoted.front() +
                                                       QStringLiteral("一栏")
                                                 : QStringLiteral("窗口中的这些栏");
  return QStringLiteral("它是这次合并的输入") + quoted.join(QStringLiteral("、")) +
         QStringLiteral("。替换后，它现在的内容会被合并结果覆盖；") + where +
         QStringLiteral("仍显示原来的内容，与磁盘上的文件不再一致。");
}

// Upper case serves only the lookup; the title shows the name as given, so "utf-8" becomes
// "Unicode (utf-8)".
QString encodingTitle(const std::string& name) {
  const QString upper = fromUtf8(name).toUpper();
  struct Group {
    // Room for three names, shorter groups padded with nullptr. A group with a fourth name needs a
    // larger array.
    const char* names[3];
    const char* title;
  };
  static const Group kGroups[] = {
      {{"UTF-8", "UTF-16LE", "UTF-16BE"}, "Unicode"},
      {{"GBK", "GB18030", nullptr}, "简体中文"},
      {{"BIG5", nullptr, nullptr}, "繁体中文"},
      {{"SHIFT_JIS", "EUC-JP", "ISO-2022-JP"}, "日文"},
      {{"EUC-KR", nullptr, nullptr}, "韩文"},
      {{"WINDOWS-1252", nullptr, nullptr}, "西欧"},
      {{"ISO-8859-2", nullptr, nullptr}, "中欧"},
      {{"WINDOWS-1251", "KOI8-R", nullptr}, "西里尔文"},
  };
  for (const Group& group : kGroups) {
    for (const char* member : group.names) {
      // Skipping the padding also keeps an empty encoding name from matching it, since a null
      // QLatin1String equals an empty string.
      if (member != nullptr && upper == QLatin1String(member)) {
        return QString::fromUtf8(group.title) + QStringLiteral(" (") + fromUtf8(name) +
               QStringLiteral(")");
      }
    }
  }
  return fromUtf8(name);
}

// The comparison is exact, case included, unlike the lookup in encodingTitle.
std::vector<std::string> saveEncodings(const std::string& current) {
  std::vector<std::string> names = api::textEncodings();
  if (std::ranges::find(names, current) == names.end()) names.insert(names.begin(), current);
  return names;
}

bool bomAllowed(const std::string& encoding) {
  return fromUtf8(encoding).toUpper().startsWith(QLatin1String("UTF-"));
}

// Narrower than bomAllowed: "UTF-8" may have a mark but does not get one by default, "UTF-16LE"
// does. Every name accepted here is accepted there too, so the box is never checked while disabled
// by these two answers.
bool bomDefault(const std::string& encoding) {
  return fromUtf8(encoding).toUpper().startsWith(QLatin1String("UTF-16"));
}

}  // namespace tarvel::merge
