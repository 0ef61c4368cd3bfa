#include "app/text/text_window_texts.h"

#include <algorithm>

#include "app/models/folder/folder_display.h"
#include "app/platform/file_names.h"
#include "app/shell/error_texts.h"
#include "engine-interface/api/functions.h"

namespace tarvel::text {

namespace {

QString number(std::int64_t value) { return QString::number(value); }

}  // namespace

QString pieceSeparator() { return QStringLiteral("  \u00B7  "); }

QString joinPieces(const QStringList& pieces) { return pieces.join(pieceSeparator()); }

QString byteSizeText(std::uint64_t bytes) {
  return QString::fromStdString(models::FolderFormatting::sizeWithByteCount(bytes));
}

QString binaryStatusText(TextCompareModel::BinaryComparison comparison) {
  using B = TextCompareModel::BinaryComparison;
  switch (comparison) {
    case B::equal:
      return QStringLiteral("二进制文件内容相同");
    case B::different:
      return QStringLiteral("二进制文件内容不同");
    case B::failed:
      return QStringLiteral("无法比较这两个文件");
    case B::notBinary:
    case B::pending:
      break;
  }
  return QStringLiteral("正在比较二进制文件…");
}

QString eolSummary(const std::array<std::int64_t, 4>& eolCounts) {
  int kinds = 0;
  QString only = QStringLiteral("LF");
  const std::pair<api::Eol, const char*> names[] = {
      {api::Eol::lf, "LF"}, {api::Eol::crLf, "CRLF"}, {api::Eol::cr, "CR"}};
  for (const auto& [eol, name] : names) {
    if (eolCounts[static_cast<std::size_t>(eol)] > 0) {
      ++kinds;
      only = QString::fromLatin1(name);
    }
  }
  return kinds > 1 ? QStringLiteral("混合换行") : only;
}

QString sameTextStatus(const SameTextFacts& facts) {
  const bool encodingsDiffer =
      facts.encodings[0] != facts.encodings[1] || facts.hasBom[0] != facts.hasBom[1];
  // Texts of different lengths are not "the same but for their endings".
  const bool eolsDiffer =
      facts.lineCounts[0] == facts.lineCounts[1] && facts.eolCounts[0] != facts.eolCounts[1];
  if (eolsDiffer && encodingsDiffer) return QStringLiteral("文本相同，换行符和编码不同");
  if (eolsDiffer) return QStringLiteral("文本相同，换行符不同");
  if (encodingsDiffer) return QStringLiteral("文本相同，编码不同");
  return QStringLiteral("内容相同");
}

QStringList diffStatsPieces(const api::DiffStats& stats) {
  QStringList pieces{
      QStringLiteral("%1 处差异（重要 %2 处）")
          .arg(number(stats.sections), number(stats.importantSections)),
      QStringLiteral("变更 %1 行").arg(number(stats.changedRows)),
      QStringLiteral("左独有 %1 行").arg(number(stats.leftOnlyRows)),
      QStringLiteral("右独有 %1 行").arg(number(stats.rightOnlyRows)),
  };
  if (stats.unimportantRows != 0) {
    pieces << QStringLiteral("不重要 %1 行").arg(number(stats.unimportantRows));
  }
  return pieces;
}

std::optional<QString> commentsAsTextStatus(const TextCompareModel::CommentsAsText& reasons) {
  const std::string words = api::commentsAsTextWords(reasons[0], reasons[1], /*chinese=*/true);
  if (words.empty()) return std::nullopt;
  return QString::fromStdString(words);
}

QString statusText(const StatusFacts& facts) {
  const QString unwatched = QStringLiteral("无法监视文件的变化，不会自动刷新");
  if (facts.binaryStatus) {
    return facts.unwatched ? joinPieces({*facts.binaryStatus, unwatched}) : *facts.binaryStatus;
  }
  QStringList pieces;
  if (facts.diffFailure) {
    // The rows on screen belong to an older text: no counts of them.
    pieces << *facts.diffFailure;
  } else if (facts.stats.sections > 0) {
    pieces << diffStatsPieces(facts.stats);
  } else {
    pieces << sameTextStatus(facts.same);
  }
  if (facts.commentsAsText && !facts.diffFailure) pieces << *facts.commentsAsText;
  if (facts.updating && !facts.diffFailure) pieces << QStringLiteral("正在更新比较结果…");
  if (facts.caret) {
    pieces << QStringLiteral("行 %1，列 %2")
                  .arg(number(facts.caret->line + 1), number(facts.caret->column + 1));
    if (facts.language) pieces << *facts.language;
  }
  if (facts.unwatched) pieces << unwatched;
  return joinPieces(pieces);
}

QString headerText(const HeaderFacts& facts) {
  QStringList pieces{platform::shownName(facts.name)};
  if (facts.anySideBinary) {
    pieces << (facts.isBinary ? QStringLiteral("二进制") : QStringLiteral("按二进制比较"));
    if (!facts.isNullDevice) pieces << byteSizeText(facts.size);
  } else {
    QString encoding = QString::fromStdString(facts.encoding);
    if (facts.hasBom) encoding += QStringLiteral(" BOM");
    pieces << encoding;
    if (facts.lossy) pieces << QStringLiteral("有损");
    pieces << eolSummary(facts.eolCounts)
           << QStringLiteral("%1 行").arg(number(facts.lineCount));
  }
  QString text = joinPieces(pieces);
  if (facts.edited && !facts.isBinary) text.prepend(QStringLiteral("\u25CF "));
  return text;
}

QString diffFailureText(const client::CallError& error) {
  QString message = shell::ErrorValue(error).informativeText().section(QLatin1Char('\n'), 0, 0);
  if (message.isEmpty()) message = QStringLiteral("未知错误");
  return QStringLiteral("无法比较当前文本（%1），显示的是上次的比较结果").arg(message);
}

}  // namespace tarvel::text
