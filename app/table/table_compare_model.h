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

#include <array>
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
#include "app/models/text/index_range.h"
#include "app/models/text/row_map.h"
#include "app/table/table_columns.h"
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

  // The cells of one aligned row over a stretch of its columns: each list
  // has one entry per column from `firstColumn` on. A row of a table of up
  // to kAllColumns columns is held whole; a wider one only around the
  // columns asked for, so a row of millions of fields costs what is shown.
  struct RowCells {
    std::int64_t firstColumn = 0;
    std::vector<std::string> left;  // display texts
    std::vector<std::string> right;
    std::vector<bool> leftNumeric;  // of the raw texts
    std::vector<bool> rightNumeric;
    std::vector<std::uint8_t> statuses;    // 0 same, 1 unimportant, 2 changed
    std::optional<std::int64_t> leftLine;  // 1-based line of the record
    std::optional<std::int64_t> rightLine;
    // The first column of the whole row whose status is not same.
    std::optional<std::int64_t> firstChanged;

    std::int64_t endColumn() const noexcept {
      return firstColumn + static_cast<std::int64_t>(statuses.size());
    }
    bool holds(std::int64_t column) const noexcept {
      return column >= firstColumn && column < endColumn();
    }
    // Of a column this holds.
    const std::string& text(Side side, std::int64_t column) const {
      return (side == Side::left ? left : right)[static_cast<std::size_t>(column - firstColumn)];
    }
    bool numeric(Side side, std::int64_t column) const {
      return (side == Side::left ? leftNumeric
                                 : rightNumeric)[static_cast<std::size_t>(column - firstColumn)];
    }
    // Same (0) for a column this does not hold.
    std::uint8_t status(std::int64_t column) const noexcept {
      return holds(column) ? statuses[static_cast<std::size_t>(column - firstColumn)] : 0;
    }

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

  ~TableCompareModel();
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
  // allowed), each holding `columns` (cut to the columns there are and to
  // kAllColumns of them). Rows missing from the cache, or holding other
  // columns, come from one engine call; when that call would read more
  // than kInlineCells cells (the engine reads whole rows) it is made in
  // the background instead, the rows are left out until their cells are
  // in, and `onCellsArrived` tells when they are.
  std::unordered_map<std::int64_t, RowCells> rowCells(std::span<const std::int64_t> rows,
                                                      models::IndexRange columns = kEveryColumn);
  std::optional<RowCells> rowCells(std::int64_t row, models::IndexRange columns = kEveryColumn);
  // Whether cells are being read in the background.
  bool fetchingCells() const noexcept { return fetching_; }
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
  // The result's summary, but for its columns, which are `columns()`.
  const api::TableSummary& summary() const noexcept { return summary_; }
  const TableColumns& columns() const noexcept { return *columns_; }
  // The same, for what is kept with them: a result's columns never change.
  const std::shared_ptr<const TableColumns>& sharedColumns() const noexcept { return columns_; }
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
  // After cells read in the background were put in the cache (or dropped,
  // when a new result came meanwhile): what was left out may be asked again.
  std::function<void()> onCellsArrived;

  // Empties the cache once it would pass this many rows.
  static constexpr std::size_t kCacheLimit = 4000;
  // Rows of tables up to this many columns are held whole; a wider table's
  // rows hold the columns asked for and kColumnMargin either side.
  static constexpr std::int64_t kAllColumns = 2048;
  static constexpr std::int64_t kColumnMargin = 512;
  // The most cells read on the main thread for one request.
  static constexpr std::int64_t kInlineCells = std::int64_t{1} << 16;
  static constexpr models::IndexRange kEveryColumn{0, INT64_MAX};

 private:
  // A comparison's result with its aligned rows, both made by the run in
  // the background: the rows of a million-row table take a pass over every
  // block, too long for the main thread.
  struct Compared {
    client::TableResult result;
    models::RowMap rows;
    std::shared_ptr<const TableColumns> columns;
  };
  // The result with its columns moved out of its summary into their
  // compact form, and the rows made.
  static Compared compacted(client::TableResult result);
  static api::Result<Compared> compareOff(client::TableSessionProtocol& session,
                                          const api::TableFormat& format,
                                          const api::TableOptions& options);

  TableCompareModel(std::string left, std::string right,
                    std::shared_ptr<client::TableSessionProtocol> session, Compared compared,
                    api::TableFormat format, api::TableOptions options);
  static QCoro::Task<> runComparison(std::weak_ptr<TableCompareModel> weak);
  void apply(Compared compared);
  // A row's request entry: its left and right data-row numbers + 1.
  std::array<std::uint32_t, 2> requestOf(std::int64_t row) const;
  // The columns a row is held with when `columns` is asked for.
  models::IndexRange heldColumns(models::IndexRange columns) const;
  // Cells of rows (with their request entries) over the held columns.
  struct Wanted {
    std::vector<std::int64_t> rows;
    std::vector<std::array<std::uint32_t, 2>> requests;
    models::IndexRange columns;
    bool spot = false;  // kept in spots_
  };
  static std::vector<RowCells> readCells(client::TableSnapshotProtocol& snapshot,
                                         const Wanted& wanted, std::size_t columns);
  void keep(const Wanted& wanted, std::vector<RowCells> cells);
  static QCoro::Task<> fetchInBackground(std::weak_ptr<TableCompareModel> weak, Wanted wanted);

  std::string leftPath_;
  std::string rightPath_;
  std::shared_ptr<client::TableSessionProtocol> session_;
  std::shared_ptr<client::TableSnapshotProtocol> snapshot_;
  api::TableSummary summary_;
  std::shared_ptr<const TableColumns> columns_;
  models::RowMap rowMap_;
  bool isComparing_ = false;
  bool pending_ = false;
  bool fetching_ = false;
  // A background read of this result's cells failed: none is made again
  // until the next result.
  bool cellsUnreadable_ = false;
  std::unordered_map<std::int64_t, RowCells> cache_;
  // Rows of a table of more than kAllColumns columns asked for one column
  // (the selected cell) away from the columns the grids keep in cache_, so
  // that neither ask evicts the other's; emptied past kSpotLimit rows.
  std::unordered_map<std::int64_t, RowCells> spots_;
  static constexpr std::size_t kSpotLimit = 16;
};

}  // namespace tarvel::table
