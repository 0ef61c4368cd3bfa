// The words of the merge window as plain functions of the facts they show:
// the window title, the header lines above the columns and the output, the
// status line, the notice shown in place of a merge that cannot be shown,
// the questions of closing and saving, and the encodings of the save panel.
//
// Pieces of one line are joined with "  ·  " (two spaces, U+00B7, two
// spaces). Numbers are plain decimal integers. File names are the last
// component of a path.
#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/merge/merge_model.h"
#include "app/models/merge/merge_layout.h"
#include "app/models/merge/replaced_lines.h"
#include "engine-interface/api/records.h"

namespace tarvel::merge {

// "  ·  " and pieces joined with it.
QString joinParts(const QStringList& parts);
// The last path component of a path, as names are shown
// (platform::shownName).
QString fileName(const std::string& path);
// A whole path as names are shown.
QString shownPath(const std::string& path);

// "未命名合并结果".
QString untitledOutputName();
// "left ⇄ right → output" by file names; the output's name is
// "未命名合并结果" without an output path. The base is not named.
QString windowTitle(const std::string& left, const std::string& right,
                    const std::optional<std::string>& output);

// "左（LOCAL）", "基准（BASE）", "右（REMOTE）"; and "输出（MERGED）".
QString columnTitle(models::MergeColumn column);
QString outputTitle();

// "LF" for no ending kind, the kind's name for one, "混合换行" for more
// (none is never counted).
QString eolLabel(const std::vector<api::Eol>& kinds);
// An encoding with " BOM" after it when the text has a byte-order mark.
QString encodingLabel(const std::string& encoding, bool hasBom);

// The header of an input column: path, encoding, "有损" when decoding
// replaced bytes, endings, "N 行".
QStringList inputHeaderParts(const MergeModel::Input& input);

enum class SaveState { unsaved, saved, modified };
// "未保存", "已保存", "已修改".
QString saveStateText(SaveState state);
struct OutputHeaderFacts {
  std::optional<std::string> path;
  std::string encoding;
  bool hasBom = false;
  api::Eol eol = api::Eol::lf;
  std::int64_t lineCount = 1;
  SaveState saveState = SaveState::unsaved;
};
QStringList outputHeaderParts(const OutputHeaderFacts& facts);

// "没有冲突", "N 处冲突未解决（共 M 处）" or "M 处冲突已全部解决".
QString conflictSummary(std::int64_t total, std::int64_t unresolved);
// The status line after the summary: the change counts, the both-sides
// count only when there is one, and the caret's 1-based line and column.
struct StatusFacts {
  std::int64_t leftChanges = 0;
  std::int64_t rightChanges = 0;
  std::int64_t bothSame = 0;
  // 0-based line and UTF-16 column of the selection's start; none without
  // an output.
  std::optional<std::pair<std::int64_t, std::int64_t>> caret;
};
QStringList statusParts(const StatusFacts& facts);
// "无法合并：请检查输入文件".
QString cannotMergeStatus();
// "已回到第一处冲突", "已回到最后一处冲突".
QString wrappedToFirstConflict();
QString wrappedToLastConflict();

// The notice in place of a merge that cannot be shown.
struct ProblemTexts {
  QString title;
  QString details;
};
ProblemTexts problemTexts(const MergeModel::Problem& problem);

// The close questions (N: unresolved conflicts; names: file names).
QString unsavedMessage();
QString unsavedInformative(std::int64_t unresolved, bool hasSaved, const QString& outputName);
QString unresolvedMessage(std::int64_t unresolved);
QString unresolvedInformative();
QString elsewhereMessage(const QString& requestedName);
QString elsewhereInformative(const QString& requestedName, const QString& outputName);
// The saved output another program changed (or, `missing`, moved or
// removed) since the save.
QString savedOutputGoneMessage(const QString& outputName, bool missing);
QString savedOutputGoneInformative(const QString& outputName, bool missing);

// The save's alerts.
QString lossyMessage();
// The names joined as a list in Chinese ("a、b和c").
QString lossyInformative(const QStringList& names, const std::string& encoding);
// The output's lines that will be written with replacement characters and
// the input each came from: by number up to kNamedReplacedLines of them,
// else counted per input. Empty for none.
inline constexpr std::size_t kNamedReplacedLines = 10;
QString replacedLinesInformative(const std::vector<models::ReplacedLine>& lines);
QString modifiedOnDiskMessage(const QString& name);
QString modifiedOnDiskInformative();
QString saveFailedTitle(const QString& name);
// Said below the question before Save As replaces a file that is one of
// the merge's inputs (one column title, or more when the same file is
// given twice): its column goes on showing the text it had.
QString replaceInputInformative(const QStringList& columnTitles);

// The title of an encoding in the save panel: "group (name)", or the bare
// name outside the known groups (case does not matter).
QString encodingTitle(const std::string& name);
// The save panel's encodings: the engine's, with `current` first when the
// engine's list lacks it.
std::vector<std::string> saveEncodings(const std::string& current);
// The byte-order-mark box: enabled for the UTF- encodings; checked when the
// choice changes to UTF-16.
bool bomAllowed(const std::string& encoding);
bool bomDefault(const std::string& encoding);

}  // namespace tarvel::merge
