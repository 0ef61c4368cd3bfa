// The model behind one table comparison window: the engine session over two
// delimited files, the latest comparison (its snapshot of cells, its summary
// and the aligned rows built from it), the format and options in force, and
// a cache of the cells the grids have asked for.
//
// Comparison runs: one at a time. A request during a run only marks a
// follow-up; when the run ends its outcome is dropped and exactly one new
// run starts with the format, options and reload flag of that moment, so any
// number of requests during one run fold into one. A success replaces the
// result and empties the cache; a failure keeps the previous result. Either
// way `onResultChanged` is called (after `onError` for a failure).
//
// Ownership: shared; a run holds the model weakly, so a closed window's
// model goes away and a result arriving for it is ignored. Main thread only:
// every method and callback runs there; only the engine calls of a run and
// of the disk check leave it, through Engine::background.
#pragma once

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "app/engine-client/call_error.h"
#include "app/engine-client/table_objects.h"
#include "app/models/sessions/session_descriptor.h"
#include "app/models/text/display_map.h"
#include "app/models/text/row_map.h"
#include "engine-interface/api/records.h"

namespace tarvel::table {

// What a line break inside a cell is shown as (UTF-8), a CR LF pair as one.
inline constexpr std::string_view kCellBreakMark = "⏎";

// A cell or header text as the grid shows it: at most 500 characters, line
// breaks as `kCellBreakMark`, tabs as one blank.
std::string cellDisplayText(std::string_view text);

// Whether a cell holds one plain decimal number (blanks and tabs around it
// allowed): drawn right-aligned.
bool isNumericCell(std::string_view text);

// One field of a delimited line: quoted, with inner quotes doubled, when it
// holds a quote, a line break or the delimiter.
std::string csvField(std::string_view text, std::string_view delimiter);

class TableCompareModel;

// What a successful `TableCompareModel::open` gives (a type of its own: a
// bare shared pointer as a QCoro task's result trips GCC 12).
struct OpenedTable {
  explicit OpenedTable(std::shared_ptr<TableCompareModel> model) : model(std::move(model)) {}
  std::shared_ptr<TableCompareModel> model;
};

class TableCompareModel : public std::enable_shared_from_this<TableCompareModel> {
 public:
  using Side = api::Side;

  // The cells of one aligned row, one entry per aligned column.
  struct RowCells {
    std::vector<std::string> left;  // display texts
    std::vector<std::string> right;
    std::vector<bool> leftNumeric;  // of the raw texts
    std::vector<bool> rightNumeric;
    std::vector<std::uint8_t> statuses;    // 0 same, 1 unimportant, 2 changed
    std::optional<std::int64_t> leftLine;  // 1-based line of the record
    std::optional<std::int64_t> rightLine;

    friend bool operator==(const RowCells&, const RowCells&) = default;
  };

  // Opens an engine session over two paths; tests hand in fakes.
  using SessionOpener = std::function<api::Result<std::shared_ptr<client::TableSessionProtocol>>(
      const std::string& left, const std::string& right)>;

  // File-name extensions (lower case) that make a pair a table comparison.
  static const std::set<std::string>& tableExtensions();
  // Exact rules, no tolerance, no key or ignored columns.
  static const api::TableOptions& defaultOptions();

  // Opens both files and compares them once in the background; the error
  // of either step when it fails.
  static QCoro::Task<client::Outcome<OpenedTable>> open(std::string left, std::string right,
                                                        api::TableFormat format,
                                                        api::TableOptions options,
                                                        SessionOpener opener = {});
  // A model over a session and its first result.
  static std::shared_ptr<TableCompareModel> make(
      std::string left, std::string right, std::shared_ptr<client::TableSessionProtocol> session,
      client::TableResult result, api::TableFormat format, api::TableOptions options);

  TableCompareModel(const TableCompareModel&) = delete;
  TableCompareModel& operator=(const TableCompareModel&) = delete;

  // A run with the current format and options (a follow-up when one runs).
  void compare();
  // Exchanges the sides, the key and ignored references with them, and
  // compares again.
  void swapSides();

  // "left name ↔ right name".
  std::string title() const;

  // The cells of the listed aligned rows that exist (any order, duplicates
  // allowed); rows missing from the cache come from one engine call.
  std::unordered_map<std::int64_t, RowCells> rowCells(std::span<const std::int64_t> rows);
  std::optional<RowCells> rowCells(std::int64_t row);
  // The snapshot's position of an aligned row's record on a side; none
  // outside the rows or where the side has no record.
  std::optional<std::uint32_t> recordPosition(std::int64_t row, Side side) const;
  // The whole, uncut text of a cell; empty outside the rows or where the
  // side has no record.
  std::string cellText(std::int64_t row, std::int64_t column, Side side) const;
  // The byte length of that text, without copying it: what a caller asks
  // first, since one cell may hold hundreds of megabytes.
  std::uint64_t cellSize(std::int64_t row, std::int64_t column, Side side) const;
  // A valid column's name on a side: its header name, else its 1-based
  // number; none when the side lacks the column.
  std::optional<std::string> columnName(std::int64_t column, Side side) const;

  // Edit the key and ignored columns and compare again; an invalid column
  // does nothing. Ignoring a column also drops it as a key.
  void setKeyColumn(std::int64_t column, bool on);
  void setIgnoredColumn(std::int64_t column, bool on);

  models::SessionDescriptor sessionDescriptor(models::ViewFilter filter) const;

  // Whether either file's stamp differs from the one recorded with the
  // applied result ("/dev/null" is not checked); the first stamp error.
  QCoro::Task<client::Outcome<bool>> filesChangedOnDisk() const;

  const std::string& leftPath() const noexcept { return leftPath_; }
  const std::string& rightPath() const noexcept { return rightPath_; }
  const std::string& path(Side side) const noexcept {
    return side == Side::left ? leftPath_ : rightPath_;
  }
  const std::shared_ptr<client::TableSessionProtocol>& session() const noexcept { return session_; }
  const std::shared_ptr<client::TableSnapshotProtocol>& snapshot() const noexcept {
    return snapshot_;
  }
  const api::TableSummary& summary() const noexcept { return summary_; }
  const models::RowMap& rowMap() const noexcept { return rowMap_; }
  bool isComparing() const noexcept { return isComparing_; }
  bool pending() const noexcept { return pending_; }
  std::size_t cacheSize() const noexcept { return cache_.size(); }
  bool isCached(std::int64_t row) const { return cache_.contains(row); }

  // Owners write these; a changed format or options take effect with the
  // next `compare()`.
  api::TableFormat format;
  api::TableOptions options;
  // The next run rereads both files first; consumed when that run starts.
  bool reloadRequested = false;
  std::function<void()> onResultChanged;
  std::function<void(const client::CallError&)> onError;

  // Empties the cache once it would pass this many rows.
  static constexpr std::size_t kCacheLimit = 4000;

 private:
  // A comparison's result with its aligned rows, both made by the run in
  // the background: the rows of a million-row table take a pass over every
  // block, too long for the main thread.
  struct Compared {
    client::TableResult result;
    models::RowMap rows;
  };
  static api::Result<Compared> compareOff(client::TableSessionProtocol& session,
                                          const api::TableFormat& format,
                                          const api::TableOptions& options);

  TableCompareModel(std::string left, std::string right,
                    std::shared_ptr<client::TableSessionProtocol> session, Compared compared,
                    api::TableFormat format, api::TableOptions options);
  static QCoro::Task<> runComparison(std::weak_ptr<TableCompareModel> weak);
  void apply(Compared compared);

  std::string leftPath_;
  std::string rightPath_;
  std::shared_ptr<client::TableSessionProtocol> session_;
  std::shared_ptr<client::TableSnapshotProtocol> snapshot_;
  api::TableSummary summary_;
  models::RowMap rowMap_;
  bool isComparing_ = false;
  bool pending_ = false;
  std::unordered_map<std::int64_t, RowCells> cache_;
};

}  // namespace tarvel::table
