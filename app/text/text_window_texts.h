// The texts of the text window's header lines (one above each pane) and of
// its status line, as plain functions of the facts they show, so that each
// rule can be checked without a window. The window gathers the facts from
// its model and panes and sets the results on its labels.
//
// Pieces of one line are joined with "  ·  " (two spaces, U+00B7, two
// spaces). Numbers are plain decimal integers.
#pragma once

#include <QString>
#include <QStringList>
#include <array>
#include <cstdint>
#include <optional>

#include "app/text/text_compare_model.h"
#include "engine-interface/api/records.h"

namespace tarvel::text {

// "  ·  ".
QString pieceSeparator();
QString joinPieces(const QStringList& pieces);

// A file size with its exact count, as FolderFormatting::sizeWithByteCount
// gives it ("999 字节", "12 KB（12345 字节）").
QString byteSizeText(std::uint64_t bytes);

// The state of the byte comparison of a pair with a binary side.
QString binaryStatusText(TextCompareModel::BinaryComparison comparison);

// The line endings of a text from its lines per ending (indexed by the
// ending's code): "混合换行" for more than one kind, "CRLF", "CR" or "LF" for
// one, and "LF" when no line has an ending.
QString eolSummary(const std::array<std::int64_t, 4>& eolCounts);

// What the status line says when there is no difference section: whether
// the encodings (name or byte-order mark) and, for texts of equal line
// counts, the line endings differ.
struct SameTextFacts {
  std::array<std::string, 2> encodings;
  std::array<bool, 2> hasBom{false, false};
  std::array<std::int64_t, 2> lineCounts{0, 0};
  std::array<std::array<std::int64_t, 4>, 2> eolCounts{};
};
QString sameTextStatus(const SameTextFacts& facts);

// The counts of a comparison with differences: sections (important ones),
// changed, left-only and right-only rows, and unimportant rows when there
// are any.
QStringList diffStatsPieces(const api::DiffStats& stats);

// Why the comment rule did not hold (left, right), in the words of the
// reports: "注释按普通文本比较：" and the reason per side; none when it held
// on both.
std::optional<QString> commentsAsTextStatus(const TextCompareModel::CommentsAsText& reasons);

// Everything the status line is built from.
struct StatusFacts {
  // Set when a side is binary: the byte comparison's text, shown alone.
  std::optional<QString> binaryStatus;
  // Why the last diff of the current text failed (its first line); the
  // rows shown are those of the last diff that succeeded.
  std::optional<QString> diffFailure;
  api::DiffStats stats;
  SameTextFacts same;
  // The focused pane's caret (0-based) when its line is shown.
  std::optional<models::TextPosition> caret;
  // The focused side's language, when it has a known one (shown only with
  // the caret).
  std::optional<QString> language;
  // The comment rule did not hold on a side (commentsAsTextStatus).
  std::optional<QString> commentsAsText;
  // The rows shown have waited a while for the diff of the current text.
  bool updating = false;
  // Automatic refresh is on but the files cannot be watched (the system's
  // limit of watches): changes on disk are noticed only when asked for.
  bool unwatched = false;
};
QString statusText(const StatusFacts& facts);

// Everything one header line is built from.
struct HeaderFacts {
  // The file's path, or the document's display name without a file.
  QString name;
  bool anySideBinary = false;
  bool isBinary = false;
  bool isNullDevice = false;
  std::uint64_t size = 0;
  std::string encoding;
  bool hasBom = false;
  // Decoding replaced bytes it could not read: "有损" follows the encoding.
  bool lossy = false;
  std::array<std::int64_t, 4> eolCounts{};
  std::int64_t lineCount = 1;
  // Unsaved edits (never counted for a binary side).
  bool edited = false;
};
QString headerText(const HeaderFacts& facts);

// The first line of a failed call's message, for the status line.
QString diffFailureText(const client::CallError& error);

}  // namespace tarvel::text
