#include <QString>
#include <algorithm>
#include <string>
#include <vector>

#include "app/merge/merge_find.h"

namespace tarvel::merge {

namespace {

std::string utf8(std::u16string_view units) {
  QString line = QString::fromRawData(reinterpret_cast<const QChar*>(units.data()),
                                      static_cast<qsizetype>(units.size()));
  // A CR is text inside an output line, but would end a line of the
  // search's lines: it stands there as U+FFFD, one unit like itself, so
  // columns stay the output's (no query holds a CR).
  if (units.find(u'\r') != std::u16string_view::npos) line.replace(QChar(u'\r'), QChar(0xFFFD));
  return line.toStdString();
}

}  // namespace

MergeSearchLines::MergeSearchLines(const MergeOutputText& text) { rebuild(text); }

void MergeSearchLines::rebuild(const MergeOutputText& text) {
  const std::int64_t count = text.lines().lineCount();
  std::vector<std::string> lines;
  lines.reserve(static_cast<std::size_t>(count));
  for (std::int64_t l = 0; l < count; ++l) lines.push_back(utf8(text.line(l)));
  // The endings are never read by find; every line but the last has one.
  std::vector<api::Eol> eols(lines.size(), api::Eol::lf);
  if (!eols.empty()) eols.back() = api::Eol::none;
  buffer_ = models::TextBuffer(lines, eols, "UTF-8", false);
}

MergeSearchLines::Change MergeSearchLines::change(const MergeOutputText& text,
                                                  const MergeOutputText::Edit& edit) {
  Change change{edit.firstLine, edit.oldLastLine, {}};
  const std::int64_t last = std::max(edit.newLastLine, edit.firstLine);
  change.lines.reserve(static_cast<std::size_t>(last - edit.firstLine + 1));
  for (std::int64_t l = edit.firstLine; l <= last; ++l) change.lines.push_back(utf8(text.line(l)));
  return change;
}

bool MergeSearchLines::apply(Change change) {
  if (change.firstLine < 0 || change.oldLastLine < change.firstLine ||
      change.oldLastLine >= buffer_.lineCount() || change.lines.empty()) {
    return false;
  }
  std::vector<api::Eol> breaks(change.lines.size() - 1, api::Eol::lf);
  const models::TextRange replaced{{change.firstLine, 0},
                                   {change.oldLastLine, buffer_.lengthOfLine(change.oldLastLine)}};
  buffer_.replace(replaced, models::TextSlice(std::move(change.lines), std::move(breaks)));
  return true;
}

void MergeSearchLines::conformTo(const MergeOutputText& text) {
  // Lines the buffer would split further would put every later match on
  // the wrong line: start again from the text instead.
  if (buffer_.lineCount() != text.lines().lineCount()) rebuild(text);
}

bool MergeSearchLines::applyWithinLine(const MergeOutputText& text,
                                       const MergeOutputText::Edit& edit) {
  if (edit.firstLine != edit.oldLastLine || edit.firstLine != edit.newLastLine ||
      edit.firstLine >= buffer_.lineCount()) {
    return false;
  }
  const std::u16string_view all = text.text();
  const std::int64_t lower = edit.replaced.lower;
  const std::int64_t end = lower + edit.length;
  // A lone half of a pair stands here as U+FFFD: an edit beside a
  // surrogate may split or join a pair, and the line is converted again.
  const auto from = static_cast<std::size_t>(std::max<std::int64_t>(lower - 1, 0));
  const auto to = std::min(static_cast<std::size_t>(end + 1), all.size());
  for (std::size_t i = from; i < to; ++i) {
    if (QChar::isSurrogate(all[i])) return false;
  }
  const std::int64_t start = text.lines().startOfLine(edit.firstLine);
  const models::TextRange replaced{{edit.firstLine, lower - start},
                                   {edit.firstLine, edit.replaced.upper - start}};
  buffer_.replace(replaced,
                  models::TextSlice({utf8(all.substr(static_cast<std::size_t>(lower),
                                                     static_cast<std::size_t>(edit.length)))},
                                    {}));
  return true;
}

void MergeSearchLines::apply(const MergeOutputText& text, const MergeOutputText::Edit& edit) {
  // A key typed into a line changes only its units: converting the whole
  // line again would hold up every key in a line of megabytes.
  if (applyWithinLine(text, edit)) return;
  if (!apply(change(text, edit))) {
    rebuild(text);
    return;
  }
  conformTo(text);
}

models::TextPosition outputPosition(const MergeOutputText& text, std::int64_t offset) {
  const auto [line, column] = text.lineAndColumn(offset);
  return {line, column};
}

models::TextRange outputPositions(const MergeOutputText& text, models::IndexRange range) {
  return {outputPosition(text, range.lower), outputPosition(text, range.upper)};
}

models::IndexRange outputRange(const MergeOutputText& text, models::TextRange range) {
  return {text.offset(range.lower.line, range.lower.column),
          text.offset(range.upper.line, range.upper.column)};
}

}  // namespace tarvel::merge
