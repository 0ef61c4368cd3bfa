/*
 * Holds one comparison of two table files for a window and hands out its cells as display text.
 * Opening, comparing and large cell reads run on the engine's background; the coroutines then lock
 * a weak pointer to the model and store the outcome, or drop it when the model is gone. Changes to
 * options or sides end in compare(), whose result replaces snapshot, summary, row map and columns
 * together in apply(). Cell reads go through rowCells(), which serves them from two caches that
 * hold rows of the current snapshot and are emptied with it.
 */
#include "app/table/table_compare_model.h"

#include <QString>
#include <QTextBoundaryFinder>
#include <algorithm>
#include <filesystem>
#include <utility>

#include "app/engine-client/engine.h"
#include "app/engine-client/file_stamps.h"
#include "app/models/sessions/session_options.h"
#include "app/views/grid_cells.h"
#include "engine-interface/api/functions.h"

namespace tarvel::table {

namespace {

// Counted in grapheme clusters as a reader sees them, not in bytes or code points, except that an
// oversized cluster counts as several.
constexpr int kDisplayCharacters = 500;

std::string lastComponent(const std::string& path) {
  return std::filesystem::path(path).filename().string();
}

// Works on the text of the path alone, so links are not followed and the file need not exist.
// "/a/./b/" becomes "/a/b"; the size test keeps the root "/" from becoming empty.
std::string standardised(const std::string& path) {
  std::string normal = std::filesystem::path(path).lexically_normal().string();
  if (normal.size() > 1 && normal.back() == '/') normal.pop_back();
  return normal;
}

// A left number in `ref` decides alone; the right one counts only when there is no left. So {left
// 2, right 3} matches a column {left 2, no right}, and a reference with neither number matches
// nothing.
bool matches(const api::ColumnRef& ref, const api::ColumnRef& column) {
  if (ref.left) return column.left && *column.left == *ref.left;
  return ref.right && column.right && *column.right == *ref.right;
}

void removeMatching(std::vector<api::ColumnRef>& refs, const api::ColumnRef& column) {
  std::erase_if(refs, [&](const api::ColumnRef& ref) { return matches(ref, column); });
}

// Lowest byte first, whatever the machine's own order: 258 is written as 2, 1, 0, 0.
void putU32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Optional sign, digits with an optional point (at least one digit), then
// an optional exponent with at least one digit.
bool parsesAsDecimal(std::string_view s) {
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  std::size_t digits = 0;
  while (i < s.size() && isDigit(s[i])) ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && isDigit(s[i])) ++i, ++digits;
  }
  // Digits on either side of the point are enough: "5." and ".5" pass, "." and "+" do not.
  if (digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t exponent = 0;
    while (i < s.size() && isDigit(s[i])) ++i, ++exponent;
    if (exponent == 0) return false;
  }
  // Anything left over makes the whole text no number, as the second point in "1.2.3" does.
  return i == s.size();
}

// The search goes on in the source text behind each match, so what was put in is never searched
// again. `from` must not be empty: the search would then never advance.
void replaceAll(std::string& text, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(text.size());
  std::size_t start = 0;
  for (std::size_t at; (at = text.find(from, start)) != std::string::npos;
       start = at + from.size()) {
    out.append(text, start, at - start);
    out.append(to);
  }
  out.append(text, start, std::string::npos);
  text = std::move(out);
}

}  // namespace

// Cuts the text first and replaces line breaks and tabs afterwards, so the limit applies to the
// cell's own characters and the marks written for breaks are not cut. The result is for drawing
// only; cellText() gives the full cell.
std::string cellDisplayText(std::string_view text) {
  // No more than 500 bytes cannot be more than 500 characters. Longer cells
  // are cut from their first bytes, far more than 500 characters take: a
  // cell of megabytes is never converted or segmented whole.
  constexpr std::size_t kHeadBytes = std::size_t{kDisplayCharacters} * 64;
  std::string_view head = text;
  if (head.size() > kHeadBytes) {
    head = head.substr(0, kHeadBytes);
    // Not inside a character: back to the start of the one that is cut.
    while (!head.empty() && (static_cast<unsigned char>(text[head.size()]) & 0xC0) == 0x80) {
      // text[head.size()] is the first byte left out. If a three-byte character starts at byte
      // 31999, the byte at 32000 is a continuation, so the head shrinks to 31999 bytes and stops
      // before that character's first byte.
      head.remove_suffix(1);
    }
  }
  std::string out(head);
  const bool plain = std::all_of(out.begin(), out.end(),
                                 [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  // Short ASCII cells skip the conversion to QString altogether. Other text goes through it even
  // below 500 bytes, because a few hundred bytes can hold one oversized cluster; with no more
  // bytes than clusterPiece it cannot.
  if (out.size() > kDisplayCharacters || (!plain && out.size() > views::clusterPiece)) {
    const QString whole = QString::fromUtf8(head.data(), static_cast<qsizetype>(head.size()));
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, whole);
    // A cluster of more code points than the panes keep together (a letter
    // under thousands of accents, a run of joiners) counts as the pieces
    // they draw it in: its first that many code points, then each one
    // alone, a zero-width space written before each so that the grid's text
    // shapes them apart. Real text has no such cluster.
    QString shown;
    int count = 0;
    qsizetype end = 0;
    // `count` is what the reader sees, `end` a position in UTF-16 units. Both limits are needed:
    // the first cuts long cells, the second ends short ones.
    while (count < kDisplayCharacters && end < whole.size()) {
      const qsizetype next = finder.toNextBoundary();
      if (next < 0) break;
      qsizetype at = end;
      for (int k = 0; k < views::clusterPiece && at < next; ++k) {
        // A surrogate pair is stepped over as one code point, so no piece ends between its halves.
        at += whole[at].isHighSurrogate() && at + 1 < next ? 2 : 1;
      }
      shown.append(QStringView(whole).sliced(end, at - end));
      ++count;
      // A cluster of clusterPiece + 3 code points counts as 4 and gains three zero-width spaces.
      // The limit is tested here too, as one cluster alone could otherwise run far past it.
      while (at < next && count < kDisplayCharacters) {
        const qsizetype one = whole[at].isHighSurrogate() && at + 1 < next ? 2 : 1;
        shown.append(QChar(u'\u200B')).append(QStringView(whole).sliced(at, one));
        at += one;
        ++count;
      }
      end = next;
    }
    // When nothing was cut or split, the original bytes stay as they are and are not replaced by
    // the result of a round trip through QString.
    if (shown != whole) out = shown.toStdString();
  }
  if (out.find_first_of("\r\n\t") == std::string::npos) return out;
  // The pair has to go first; otherwise one Windows line break would show as two marks.
  replaceAll(out, "\r\n", kCellBreakMark);
  replaceAll(out, "\n", kCellBreakMark);
  replaceAll(out, "\r", kCellBreakMark);
  std::replace(out.begin(), out.end(), '\t', ' ');
  return out;
}

// Spaces and tabs around the number are ignored, those inside are not. " -1.5e3 " is numeric;
// "1,000", "0x1F" and "nan" are not, nor is an empty or blank cell.
bool isNumericCell(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return false;
  const std::size_t last = text.find_last_not_of(" \t");
  const std::string_view trimmed = text.substr(first, last - first + 1);
  if (std::none_of(trimmed.begin(), trimmed.end(), isDigit)) return false;
  for (char c : trimmed) {
    if (!isDigit(c) && c != '+' && c != '-' && c != '.' && c != 'e' && c != 'E') return false;
  }
  return parsesAsDecimal(trimmed);
}

// Quotes a field only when its content would break the row apart: a quote, a line break or the
// delimiter. Quotes inside are doubled, so a"b becomes "a""b". The delimiter may be several bytes
// long; an empty one is not looked for.
std::string csvField(std::string_view text, std::string_view delimiter) {
  const bool quote = text.find_first_of("\"\r\n") != std::string_view::npos ||
                     (!delimiter.empty() && text.find(delimiter) != std::string_view::npos);
  if (!quote) return std::string(text);
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

// Lower case and without the dot; a lookup has to use the same form.
const std::set<std::string>& TableCompareModel::tableExtensions() {
  static const std::set<std::string> extensions{"csv", "tsv", "tab"};
  return extensions;
}

const api::TableOptions& TableCompareModel::defaultOptions() {
  static const api::TableOptions options{};
  return options;
}

// Takes a finished comparison, so rows and columns are there from the start. `format` and
// `options` should be the ones it was made with, because nothing is compared here.
TableCompareModel::TableCompareModel(std::string left, std::string right,
                                     std::shared_ptr<client::TableSessionProtocol> session,
                                     Compared compared, api::TableFormat format,
                                     api::TableOptions options)
    : format(std::move(format)),
      options(std::move(options)),
      leftPath_(std::move(left)),
      rightPath_(std::move(right)),
      session_(std::move(session)),
      snapshot_(std::move(compared.result.snapshot)),
      summary_(std::move(compared.result.summary)),
      columns_(std::move(compared.columns)),
      rowMap_(std::move(compared.rows)) {}

TableCompareModel::~TableCompareModel() {
  // The result of a table of millions of cells takes a while to free: not
  // on the main thread, where a closing window goes away.
  client::Engine::release(Compared{
      {std::move(snapshot_), std::move(summary_)}, std::move(rowMap_), std::move(columns_)});
}

// Touches no model, only its arguments, so that open() and runComparison() can both call it from a
// background task. The compacting belongs here as well: it walks all rows and columns.
api::Result<TableCompareModel::Compared> TableCompareModel::compareOff(
    client::TableSessionProtocol& session, const api::TableFormat& format,
    const api::TableOptions& options) {
  auto result = session.compare(format, options);
  if (!result) return std::unexpected(std::move(result.error()));
  return compacted(std::move(*result));
}

TableCompareModel::Compared TableCompareModel::compacted(client::TableResult result) {
  models::RowMap rows(result.summary.diff);
  auto columns = std::make_shared<const TableColumns>(result.summary.columns);
  // A hundred bytes a column, for tables of millions of columns: gone once
  // they are compact.
  std::vector<api::TableColumn>().swap(result.summary.columns);
  return Compared{std::move(result), std::move(rows), std::move(columns)};
}

// Wraps a result that already exists and compacts it on the calling thread. The model has to live
// in a shared_ptr: compare() and the background reads reach it through weak_from_this().
std::shared_ptr<TableCompareModel> TableCompareModel::make(
    std::string left, std::string right, std::shared_ptr<client::TableSessionProtocol> session,
    client::TableResult result, api::TableFormat format, api::TableOptions options) {
  return std::shared_ptr<TableCompareModel>(
      new TableCompareModel(std::move(left), std::move(right), std::move(session),
                            compacted(std::move(result)), std::move(format), std::move(options)));
}

// Opens the session and makes the first comparison in a single background call, and builds the
// model only when both have succeeded; an error of either is returned and no model exists. A given
// `opener` takes the place of the engine's own way to open a session.
QCoro::Task<client::Outcome<OpenedTable>> TableCompareModel::open(std::string left,
                                                                  std::string right,
                                                                  api::TableFormat format,
                                                                  api::TableOptions options,
                                                                  SessionOpener opener) {
  struct Opened {
    std::shared_ptr<client::TableSessionProtocol> session;
    Compared compared;
  };
  // The lambda has its own copies of paths, format and options, as the originals are moved into
  // the model once the call is done.
  auto call = client::Engine::background(
      [left, right, format, options, opener = std::move(opener)]() -> api::Result<Opened> {
        std::shared_ptr<client::TableSessionProtocol> session;
        if (opener) {
          auto made = opener(left, right);
          if (!made) return std::unexpected(std::move(made.error()));
          session = std::move(*made);
        } else {
          auto made = client::EngineTableSession::open(left, right);
          if (!made) return std::unexpected(std::move(made.error()));
          session = std::move(*made);
        }
        auto compared = compareOff(*session, format, options);
        if (!compared) return std::unexpected(std::move(compared.error()));
        return Opened{std::move(session), std::move(*compared)};
      });
  client::Outcome<Opened> outcome = co_await call;
  if (!outcome) co_return std::unexpected(std::move(outcome.error()));
  co_return OpenedTable(std::shared_ptr<TableCompareModel>(new TableCompareModel(
      std::move(left), std::move(right), std::move(outcome->session),
      std::move(outcome->compared), std::move(format), std::move(options))));
}

// At most one comparison runs at a time. However many requests arrive during it, they leave one
// mark, and one further run with the latest options serves them all.
void TableCompareModel::compare() {
  if (isComparing_) {
    pending_ = true;
    return;
  }
  // A QCoro task starts at once, so isComparing_ is set before this call returns and a second
  // compare() only leaves its mark.
  runComparison(weak_from_this());
}

// Static in effect: it holds only a weak pointer while it waits, and looks the model up again
// after the wait. It loops until a run ends with no newer request, and only that last outcome is
// stored or reported.
QCoro::Task<> TableCompareModel::runComparison(std::weak_ptr<TableCompareModel> weak) {
  for (;;) {
    std::shared_ptr<TableCompareModel> model = weak.lock();
    if (!model) co_return;
    model->isComparing_ = true;
    model->pending_ = false;
    // Taken and cleared before the run, so one request reloads the files once, and one made during
    // the run stays set for the next.
    const bool reload = std::exchange(model->reloadRequested, false);
    // Format and options are copied, so the user may change them while this run reads its own.
    auto call = client::Engine::background([session = model->session_, format = model->format,
                                            options = model->options,
                                            reload]() -> api::Result<Compared> {
      if (reload) {
        auto reloaded = session->reload();
        if (!reloaded) return std::unexpected(std::move(reloaded.error()));
      }
      return compareOff(*session, format, options);
    });
    // The run must not keep a closed window's model alive.
    model.reset();
    client::Outcome<Compared> outcome = co_await call;
    model = weak.lock();
    if (!model) co_return;
    // Cleared before any callback. A callback that calls compare() thus starts a new run; with the
    // flag still set it would only leave a mark that no loop reads any more.
    model->isComparing_ = false;
    // A request came meanwhile: this outcome is stale, run again.
    if (model->pending_) continue;
    if (outcome) {
      model->apply(std::move(*outcome));
    } else {
      // The previous result stays in place after a failure. Listeners are still told of a change,
      // since the state of comparing has ended.
      if (model->onError) model->onError(outcome.error());
      if (model->onResultChanged) model->onResultChanged();
    }
    co_return;
  }
}

void TableCompareModel::apply(Compared compared) {
  // The previous result of a table of millions of cells takes a while to
  // free: not on the main thread.
  client::Engine::release(Compared{{std::exchange(snapshot_, std::move(compared.result.snapshot)),
                                    std::exchange(summary_, std::move(compared.result.summary))},
                                   std::exchange(rowMap_, std::move(compared.rows)),
                                   std::exchange(columns_, std::move(compared.columns))});
  // Cached cells are found by row number alone, and the same number may be another row in the new
  // result. They must be gone before the callback below, which may ask for cells at once.
  cache_.clear();
  spots_.clear();
  // A failed read concerned the old snapshot; the new one gets its own attempt.
  cellsUnreadable_ = false;
  if (onResultChanged) onResultChanged();
}

// Paths, session and column references have to turn together. A key {left 2, no right} becomes {no
// left, right 2}; left as it was, it would name a column of the wrong file. The comparison that
// follows brings the rows in the new order.
void TableCompareModel::swapSides() {
  std::swap(leftPath_, rightPath_);
  session_->swapSides();
  for (auto* refs : {&options.keyColumns, &options.ignoredColumns}) {
    for (api::ColumnRef& ref : *refs) std::swap(ref.left, ref.right);
  }
  compare();
}

std::string TableCompareModel::title() const {
  return lastComponent(leftPath_) + " ↔ " + lastComponent(rightPath_);
}

// The pair of numbers the snapshot expects for a row: 1-based positions, 0 for a side without it.
// Left position 4 and no right gives {5, 0}.
std::array<std::uint32_t, 2> TableCompareModel::requestOf(std::int64_t row) const {
  const models::Row aligned = rowMap_.row(row);
  return {aligned.left ? static_cast<std::uint32_t>(*aligned.left + 1) : 0,
          aligned.right ? static_cast<std::uint32_t>(*aligned.right + 1) : 0};
}

// The columns a row is read and kept with. Up to kAllColumns it is held whole; in wider tables it
// is the wanted range, cut to kAllColumns, plus kColumnMargin on either side where there are
// columns, so that scrolling a little sideways needs no new read.
models::IndexRange TableCompareModel::heldColumns(models::IndexRange columns) const {
  const std::int64_t count = columns_->size();
  if (count <= kAllColumns) return {0, count};
  const std::int64_t lower = std::clamp<std::int64_t>(columns.lower, 0, count);
  const std::int64_t upper =
      std::min(std::clamp<std::int64_t>(columns.upper, lower, count), lower + kAllColumns);
  return {std::max<std::int64_t>(lower - kColumnMargin, 0), std::min(upper + kColumnMargin, count)};
}

// Reads the wanted rows in batches and keeps only the wanted columns of each. It uses no model
// state, so the same code serves the inline read and the background one. `columns` is the table's
// full column count, which the positions in the answer depend on, not the width of the wanted
// range.
std::vector<TableCompareModel::RowCells> TableCompareModel::readCells(
    client::TableSnapshotProtocol& snapshot, const Wanted& wanted, std::size_t columns) {
  // The engine answers with whole rows: rows of many columns are read a
  // few at a time, so that no answer is larger than a request read inline.
  const std::size_t perCall = std::max<std::size_t>(
      1, static_cast<std::size_t>(kInlineCells) / std::max<std::size_t>(columns, 1));
  const auto first = static_cast<std::size_t>(wanted.columns.lower);
  const auto end = static_cast<std::size_t>(wanted.columns.upper);
  std::vector<RowCells> out;
  out.reserve(wanted.rows.size());
  // perCall is at least 1, so a row with more than kInlineCells columns still gets a call of its
  // own.
  for (std::size_t from = 0; from < wanted.rows.size(); from += perCall) {
    const std::size_t to = std::min(wanted.rows.size(), from + perCall);
    std::vector<std::uint8_t> request;
    request.reserve((to - from) * 8);
    for (std::size_t i = from; i < to; ++i) {
      for (const std::uint32_t value : wanted.requests[i]) putU32(request, value);
    }
    const api::TableCells cells = snapshot.cells(request);
    for (std::size_t w = 0; w < to - from; ++w) {
      RowCells row;
      row.firstColumn = wanted.columns.lower;
      row.left.reserve(end - first);
      row.right.reserve(end - first);
      for (std::size_t c = first; c < end; ++c) {
        // Texts lie row by row, left and right side by side. With 3 columns, row 1 and column 2
        // give 2 * (3 + 2) = 10 for the left text and 11 for the right; the status of that cell is
        // at 5. An answer that is too short gives empty texts and status 0.
        const std::size_t at = 2 * (w * columns + c);
        const std::string& left = at < cells.texts.size() ? cells.texts[at] : std::string();
        const std::string& right =
            at + 1 < cells.texts.size() ? cells.texts[at + 1] : std::string();
        row.left.push_back(cellDisplayText(left));
        row.right.push_back(cellDisplayText(right));
        // Judged on the full text, as the display text may have been cut or altered.
        row.leftNumeric.push_back(isNumericCell(left));
        row.rightNumeric.push_back(isNumericCell(right));
        const std::size_t s = w * columns + c;
        row.statuses.push_back(s < cells.statuses.size() ? cells.statuses[s] : 0);
      }
      // Searches the whole row, not just the held columns, so firstChanged can name a column
      // outside them. Both ends are limited to the size of the answer, which keeps the iterators
      // valid when it is short.
      const std::size_t rowStart = std::min(w * columns, cells.statuses.size());
      const std::size_t rowEnd = std::min(rowStart + columns, cells.statuses.size());
      const auto changed =
          std::find_if(cells.statuses.begin() + static_cast<std::ptrdiff_t>(rowStart),
                       cells.statuses.begin() + static_cast<std::ptrdiff_t>(rowEnd),
                       [](std::uint8_t s) { return s != 0; });
      if (changed != cells.statuses.begin() + static_cast<std::ptrdiff_t>(rowEnd)) {
        row.firstChanged = static_cast<std::int64_t>(changed - cells.statuses.begin() -
                                                     static_cast<std::ptrdiff_t>(rowStart));
      }
      if (2 * w + 1 < cells.lines.size()) {
        // Two line numbers a row, left first; 0 means none and leaves the field unset.
        if (cells.lines[2 * w] != 0) row.leftLine = cells.lines[2 * w];
        if (cells.lines[2 * w + 1] != 0) row.rightLine = cells.lines[2 * w + 1];
      }
      out.push_back(std::move(row));
    }
  }
  return out;
}

// Makes room by emptying the whole map instead of dropping single rows, so pointers into it do not
// survive this call. A row already held is replaced, even if it was held with other columns.
void TableCompareModel::keep(const Wanted& wanted, std::vector<RowCells> cells) {
  std::unordered_map<std::int64_t, RowCells>& kept = wanted.spot ? spots_ : cache_;
  const std::size_t limit = wanted.spot ? kSpotLimit : kCacheLimit;
  if (kept.size() + wanted.rows.size() > limit) kept.clear();
  for (std::size_t i = 0; i < wanted.rows.size() && i < cells.size(); ++i) {
    kept[wanted.rows[i]] = std::move(cells[i]);
  }
}

// Only one such read runs at a time, guarded by fetching_. Rows asked for meanwhile are not
// queued; they are asked for again when onCellsArrived leads to a repaint.
QCoro::Task<> TableCompareModel::fetchInBackground(std::weak_ptr<TableCompareModel> weak,
                                                   Wanted wanted) {
  std::shared_ptr<TableCompareModel> model = weak.lock();
  if (!model) co_return;
  model->fetching_ = true;
  // Held across the wait for two reasons: the read needs it, and while it lives no new snapshot
  // can have the same address, so the comparison of pointers below is a sure test for a replaced
  // result.
  std::shared_ptr<client::TableSnapshotProtocol> snapshot = model->snapshot_;
  const auto columns = static_cast<std::size_t>(model->columns_->size());
  // The snapshot never changes and may be read from any thread.
  auto call = client::Engine::background(
      [snapshot, wanted, columns] { return readCells(*snapshot, wanted, columns); });
  model.reset();
  client::Outcome<std::vector<RowCells>> outcome = co_await call;
  model = weak.lock();
  if (!model) co_return;
  // Cleared before the callback at the end, so that a repaint made from it can start the next
  // read.
  model->fetching_ = false;
  // Cells of a result that has since been replaced are dropped; either way
  // what was left out may be asked again. A read of this result that failed
  // is told once and not made again: the repaint that follows would ask at
  // once, and go on asking.
  if (model->snapshot_ == snapshot) {
    if (outcome) {
      model->keep(wanted, std::move(*outcome));
    } else {
      model->cellsUnreadable_ = true;
      if (model->onError) model->onError(outcome.error());
    }
  }
  if (model->onCellsArrived) model->onCellsArrived();
}

// Gives the rows it can at once and never waits. Missing rows are read inline when they come to at
// most kInlineCells cells, otherwise in the background, and are then absent from this answer or
// present with other columns. Rows outside the table are left out.
std::unordered_map<std::int64_t, TableCompareModel::RowCells> TableCompareModel::rowCells(
    std::span<const std::int64_t> rows, models::IndexRange columns) {
  const std::int64_t rowCount = rowMap_.rowCount();
  auto inRange = [&](std::int64_t r) { return r >= 0 && r < rowCount; };
  const models::IndexRange held = heldColumns(columns);
  // What the caller asked for, of the columns a row is held with.
  const std::int64_t count = columns_->size();
  // The wanted range without the margin. A cached row is good enough when it covers this, even if
  // a fresh read would bring a wider range.
  const std::int64_t lower = std::clamp<std::int64_t>(columns.lower, held.lower, held.upper);
  const std::int64_t upper =
      std::clamp<std::int64_t>(std::min(columns.upper, count), lower, held.upper);
  auto holds = [&](const RowCells& cells) {
    return cells.firstColumn <= lower && cells.endColumn() >= upper;
  };
  // Of a table whose rows are not held whole, one column comes from and
  // goes to spots_ unless cache_ holds it.
  const bool spot = count > kAllColumns && upper - lower <= 1;
  // The pointer is into one of the two maps and must be used before anything is stored in them or
  // cleared.
  auto kept = [&](std::int64_t r) -> const RowCells* {
    auto found = cache_.find(r);
    if (found != cache_.end() && holds(found->second)) return &found->second;
    if (!spot) return nullptr;
    auto other = spots_.find(r);
    return other != spots_.end() && holds(other->second) ? &other->second : nullptr;
  };
  std::vector<std::int64_t> missing;
  std::unordered_map<std::int64_t, bool> queued;
  for (std::int64_t r : rows) {
    // `queued` lets each row through once, so rows {3, 3} cause one read.
    if (inRange(r) && queued.emplace(r, true).second && !kept(r)) missing.push_back(r);
  }
  Wanted wanted{{}, {}, held, spot};
  // Counts all columns of the table, as the engine answers with whole rows even when few columns
  // are wanted. Without columns a row still counts as one cell.
  const std::int64_t cellCount =
      static_cast<std::int64_t>(missing.size()) * std::max<std::int64_t>(count, 1);
  if (!missing.empty() && cellCount <= kInlineCells) {
    // keep() would empty a full cache and with it rows that this answer still needs. With rows 1
    // to 5 wanted and 1 and 2 cached, storing 3 to 5 could lose the first two. So the cache is
    // emptied here first and all wanted rows are read again.
    if (!spot && cache_.size() + missing.size() > kCacheLimit) {
      cache_.clear();
      missing.clear();
      queued.clear();
      for (std::int64_t r : rows) {
        if (inRange(r) && queued.emplace(r, true).second) missing.push_back(r);
      }
    }
    wanted.rows = std::move(missing);
    for (std::int64_t r : wanted.rows) wanted.requests.push_back(requestOf(r));
    keep(wanted, readCells(*snapshot_, wanted, static_cast<std::size_t>(count)));
  } else if (!missing.empty() && !fetching_ && !cellsUnreadable_) {
    // Reached only when no read is under way and none of this snapshot has failed; in those cases
    // the call just returns what is cached.
    wanted.rows = std::move(missing);
    for (std::int64_t r : wanted.rows) wanted.requests.push_back(requestOf(r));
    fetchInBackground(weak_from_this(), std::move(wanted));
  }
  // Rows still being read give what is kept of them, if anything.
  std::unordered_map<std::int64_t, RowCells> result;
  for (std::int64_t r : rows) {
    if (const RowCells* cells = kept(r)) {
      // A copy, so the caller's cells outlive later changes to the cache.
      result.emplace(r, *cells);
    } else if (auto found = cache_.find(r); found != cache_.end()) {
      // May lack some or all of the wanted columns; firstColumn and endColumn() tell which ones it
      // has.
      result.emplace(r, found->second);
    }
  }
  return result;
}

// The same for a single row. None means that the row is outside the table or its cells are still
// to come.
std::optional<TableCompareModel::RowCells> TableCompareModel::rowCells(std::int64_t row,
                                                                       models::IndexRange columns) {
  const std::int64_t one[] = {row};
  auto cells = rowCells(std::span<const std::int64_t>(one), columns);
  auto found = cells.find(row);
  if (found == cells.end()) return std::nullopt;
  return std::move(found->second);
}

// The row's 0-based position among the side's own records, none where the row is out of range or
// that side has no such record.
std::optional<std::uint32_t> TableCompareModel::recordPosition(std::int64_t row, Side side) const {
  if (row < 0 || row >= rowMap_.rowCount()) return std::nullopt;
  const std::optional<std::int64_t> position = rowMap_.row(row).line(side);
  if (!position) return std::nullopt;
  return static_cast<std::uint32_t>(*position);
}

// Asks the snapshot directly, past both caches, for the cell's own text without the cut and the
// marks of cellDisplayText().
std::string TableCompareModel::cellText(std::int64_t row, std::int64_t column, Side side) const {
  const std::optional<std::uint32_t> at = recordPosition(row, side);
  if (!at || column < 0) return {};
  return snapshot_->cellText(side, *at, static_cast<std::uint32_t>(column));
}

std::uint64_t TableCompareModel::cellSize(std::int64_t row, std::int64_t column, Side side) const {
  const std::optional<std::uint32_t> at = recordPosition(row, side);
  if (!at || column < 0) return 0;
  return snapshot_->cellSize(side, *at, static_cast<std::uint32_t>(column));
}

std::optional<std::string> TableCompareModel::columnName(std::int64_t column, Side side) const {
  if (column < 0 || column >= columns_->size()) return std::nullopt;
  const std::optional<std::uint32_t> index = columns_->index(column, side);
  if (!index) return std::nullopt;
  if (const auto name = columns_->headerName(column, side)) return std::string(*name);
  // An unnamed column is called by its 1-based number in that side's file, so index 2 gives "3".
  // The two sides may therefore show different numbers for one aligned column.
  return std::to_string(std::uint64_t{*index} + 1);
}

void TableCompareModel::setKeyColumn(std::int64_t column, bool on) {
  if (column < 0 || column >= columns_->size()) return;
  const api::ColumnRef ref{columns_->index(column, Side::left),
                           columns_->index(column, Side::right)};
  // Removed first in either case, so switching a key on twice leaves one reference, which then
  // stands last in the order of keys.
  removeMatching(options.keyColumns, ref);
  if (on) options.keyColumns.push_back(ref);
  compare();
}

void TableCompareModel::setIgnoredColumn(std::int64_t column, bool on) {
  if (column < 0 || column >= columns_->size()) return;
  const api::ColumnRef ref{columns_->index(column, Side::left),
                           columns_->index(column, Side::right)};
  removeMatching(options.ignoredColumns, ref);
  // An ignored column cannot stay a key, so its key reference goes too.
  removeMatching(options.keyColumns, ref);
  if (on) options.ignoredColumns.push_back(ref);
  compare();
}

// Paths are normalised so that two spellings such as "/a/./b" and "/a/b" describe the same
// session. Format and options are the model's current ones, which a comparison still running may
// not have used.
models::SessionDescriptor TableCompareModel::sessionDescriptor(models::ViewFilter filter) const {
  models::SessionDescriptor descriptor(models::ComparisonKind::table, standardised(leftPath_),
                                       standardised(rightPath_));
  descriptor.table = models::TableSessionOptions(format, options, filter);
  return descriptor;
}

QCoro::Task<client::Outcome<bool>> TableCompareModel::filesChangedOnDisk() const {
  // The stamps belong to the result now held, so once a newer result is applied the files are
  // measured against that one.
  return client::pairChanged(leftPath_, summary_.left.stamp, rightPath_, summary_.right.stamp);
}

}  // namespace tarvel::table
