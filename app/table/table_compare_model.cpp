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

constexpr int kDisplayCharacters = 500;

std::string lastComponent(const std::string& path) {
  return std::filesystem::path(path).filename().string();
}

std::string standardised(const std::string& path) {
  std::string normal = std::filesystem::path(path).lexically_normal().string();
  if (normal.size() > 1 && normal.back() == '/') normal.pop_back();
  return normal;
}

bool matches(const api::ColumnRef& ref, const api::TableColumn& column) {
  if (ref.left) return column.left && *column.left == *ref.left;
  return ref.right && column.right && *column.right == *ref.right;
}

void removeMatching(std::vector<api::ColumnRef>& refs, const api::TableColumn& column) {
  std::erase_if(refs, [&](const api::ColumnRef& ref) { return matches(ref, column); });
}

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
  if (digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t exponent = 0;
    while (i < s.size() && isDigit(s[i])) ++i, ++exponent;
    if (exponent == 0) return false;
  }
  return i == s.size();
}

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
      head.remove_suffix(1);
    }
  }
  std::string out(head);
  const bool plain = std::all_of(out.begin(), out.end(),
                                 [](char c) { return static_cast<unsigned char>(c) < 0x80; });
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
    while (count < kDisplayCharacters && end < whole.size()) {
      const qsizetype next = finder.toNextBoundary();
      if (next < 0) break;
      qsizetype at = end;
      for (int k = 0; k < views::clusterPiece && at < next; ++k) {
        at += whole[at].isHighSurrogate() && at + 1 < next ? 2 : 1;
      }
      shown.append(QStringView(whole).sliced(end, at - end));
      ++count;
      while (at < next && count < kDisplayCharacters) {
        const qsizetype one = whole[at].isHighSurrogate() && at + 1 < next ? 2 : 1;
        shown.append(QChar(u'\u200B')).append(QStringView(whole).sliced(at, one));
        at += one;
        ++count;
      }
      end = next;
    }
    if (shown != whole) out = shown.toStdString();
  }
  if (out.find_first_of("\r\n\t") == std::string::npos) return out;
  replaceAll(out, "\r\n", kCellBreakMark);
  replaceAll(out, "\n", kCellBreakMark);
  replaceAll(out, "\r", kCellBreakMark);
  std::replace(out.begin(), out.end(), '\t', ' ');
  return out;
}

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

const std::set<std::string>& TableCompareModel::tableExtensions() {
  static const std::set<std::string> extensions{"csv", "tsv", "tab"};
  return extensions;
}

const api::TableOptions& TableCompareModel::defaultOptions() {
  static const api::TableOptions options{};
  return options;
}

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
      rowMap_(std::move(compared.rows)) {}

api::Result<TableCompareModel::Compared> TableCompareModel::compareOff(
    client::TableSessionProtocol& session, const api::TableFormat& format,
    const api::TableOptions& options) {
  auto result = session.compare(format, options);
  if (!result) return std::unexpected(std::move(result.error()));
  models::RowMap rows(result->summary.diff);
  return Compared{std::move(*result), std::move(rows)};
}

std::shared_ptr<TableCompareModel> TableCompareModel::make(
    std::string left, std::string right, std::shared_ptr<client::TableSessionProtocol> session,
    client::TableResult result, api::TableFormat format, api::TableOptions options) {
  models::RowMap rows(result.summary.diff);
  return std::shared_ptr<TableCompareModel>(new TableCompareModel(
      std::move(left), std::move(right), std::move(session),
      Compared{std::move(result), std::move(rows)}, std::move(format), std::move(options)));
}

QCoro::Task<client::Outcome<OpenedTable>> TableCompareModel::open(std::string left,
                                                                  std::string right,
                                                                  api::TableFormat format,
                                                                  api::TableOptions options,
                                                                  SessionOpener opener) {
  struct Opened {
    std::shared_ptr<client::TableSessionProtocol> session;
    Compared compared;
  };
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

void TableCompareModel::compare() {
  if (isComparing_) {
    pending_ = true;
    return;
  }
  runComparison(weak_from_this());
}

QCoro::Task<> TableCompareModel::runComparison(std::weak_ptr<TableCompareModel> weak) {
  for (;;) {
    std::shared_ptr<TableCompareModel> model = weak.lock();
    if (!model) co_return;
    model->isComparing_ = true;
    model->pending_ = false;
    const bool reload = std::exchange(model->reloadRequested, false);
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
    model->isComparing_ = false;
    // A request came meanwhile: this outcome is stale, run again.
    if (model->pending_) continue;
    if (outcome) {
      model->apply(std::move(*outcome));
    } else {
      if (model->onError) model->onError(outcome.error());
      if (model->onResultChanged) model->onResultChanged();
    }
    co_return;
  }
}

void TableCompareModel::apply(Compared compared) {
  snapshot_ = std::move(compared.result.snapshot);
  summary_ = std::move(compared.result.summary);
  rowMap_ = std::move(compared.rows);
  cache_.clear();
  if (onResultChanged) onResultChanged();
}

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

std::unordered_map<std::int64_t, TableCompareModel::RowCells> TableCompareModel::rowCells(
    std::span<const std::int64_t> rows) {
  const std::int64_t rowCount = rowMap_.rowCount();
  auto inRange = [&](std::int64_t r) { return r >= 0 && r < rowCount; };
  std::vector<std::int64_t> missing;
  std::unordered_map<std::int64_t, bool> queued;
  for (std::int64_t r : rows) {
    if (inRange(r) && !cache_.contains(r) && queued.emplace(r, true).second) missing.push_back(r);
  }
  if (!missing.empty()) {
    if (cache_.size() + missing.size() > kCacheLimit) {
      cache_.clear();
      missing.clear();
      queued.clear();
      for (std::int64_t r : rows) {
        if (inRange(r) && queued.emplace(r, true).second) missing.push_back(r);
      }
    }
    std::vector<std::uint8_t> request;
    request.reserve(missing.size() * 8);
    for (std::int64_t r : missing) {
      const models::Row row = rowMap_.row(r);
      putU32(request, row.left ? static_cast<std::uint32_t>(*row.left + 1) : 0);
      putU32(request, row.right ? static_cast<std::uint32_t>(*row.right + 1) : 0);
    }
    const api::TableCells cells = snapshot_->cells(request);
    const std::size_t columns = summary_.columns.size();
    for (std::size_t w = 0; w < missing.size(); ++w) {
      RowCells out;
      out.left.reserve(columns);
      out.right.reserve(columns);
      for (std::size_t c = 0; c < columns; ++c) {
        const std::size_t at = 2 * (w * columns + c);
        const std::string& left = at < cells.texts.size() ? cells.texts[at] : std::string();
        const std::string& right =
            at + 1 < cells.texts.size() ? cells.texts[at + 1] : std::string();
        out.left.push_back(cellDisplayText(left));
        out.right.push_back(cellDisplayText(right));
        out.leftNumeric.push_back(isNumericCell(left));
        out.rightNumeric.push_back(isNumericCell(right));
        const std::size_t s = w * columns + c;
        out.statuses.push_back(s < cells.statuses.size() ? cells.statuses[s] : 0);
      }
      if (2 * w + 1 < cells.lines.size()) {
        if (cells.lines[2 * w] != 0) out.leftLine = cells.lines[2 * w];
        if (cells.lines[2 * w + 1] != 0) out.rightLine = cells.lines[2 * w + 1];
      }
      cache_[missing[w]] = std::move(out);
    }
  }
  std::unordered_map<std::int64_t, RowCells> result;
  for (std::int64_t r : rows) {
    auto found = cache_.find(r);
    if (found != cache_.end()) result.emplace(r, found->second);
  }
  return result;
}

std::optional<TableCompareModel::RowCells> TableCompareModel::rowCells(std::int64_t row) {
  const std::int64_t one[] = {row};
  auto cells = rowCells(std::span<const std::int64_t>(one));
  auto found = cells.find(row);
  if (found == cells.end()) return std::nullopt;
  return std::move(found->second);
}

std::optional<std::uint32_t> TableCompareModel::recordPosition(std::int64_t row, Side side) const {
  if (row < 0 || row >= rowMap_.rowCount()) return std::nullopt;
  const std::optional<std::int64_t> position = rowMap_.row(row).line(side);
  if (!position) return std::nullopt;
  return static_cast<std::uint32_t>(*position);
}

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
  if (column < 0 || column >= static_cast<std::int64_t>(summary_.columns.size())) {
    return std::nullopt;
  }
  const api::TableColumn& c = summary_.columns[static_cast<std::size_t>(column)];
  const std::optional<std::uint32_t>& index = side == Side::left ? c.left : c.right;
  if (!index) return std::nullopt;
  const std::optional<std::string>& name = side == Side::left ? c.leftName : c.rightName;
  if (name) return name;
  return std::to_string(std::uint64_t{*index} + 1);
}

void TableCompareModel::setKeyColumn(std::int64_t column, bool on) {
  if (column < 0 || column >= static_cast<std::int64_t>(summary_.columns.size())) return;
  const api::TableColumn& c = summary_.columns[static_cast<std::size_t>(column)];
  removeMatching(options.keyColumns, c);
  if (on) options.keyColumns.push_back({c.left, c.right});
  compare();
}

void TableCompareModel::setIgnoredColumn(std::int64_t column, bool on) {
  if (column < 0 || column >= static_cast<std::int64_t>(summary_.columns.size())) return;
  const api::TableColumn& c = summary_.columns[static_cast<std::size_t>(column)];
  removeMatching(options.ignoredColumns, c);
  removeMatching(options.keyColumns, c);
  if (on) options.ignoredColumns.push_back({c.left, c.right});
  compare();
}

models::SessionDescriptor TableCompareModel::sessionDescriptor(models::ViewFilter filter) const {
  models::SessionDescriptor descriptor(models::ComparisonKind::table, standardised(leftPath_),
                                       standardised(rightPath_));
  descriptor.table = models::TableSessionOptions(format, options, filter);
  return descriptor;
}

QCoro::Task<client::Outcome<bool>> TableCompareModel::filesChangedOnDisk() const {
  return client::pairChanged(leftPath_, summary_.left.stamp, rightPath_, summary_.right.stamp);
}

}  // namespace tarvel::table
