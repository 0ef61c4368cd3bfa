// The engine objects behind one table comparison: `TableSession` holds the
// two loaded files and compares them on request with a format and options;
// each comparison returns a `TableSnapshot`, an immutable object from which
// a grid fetches the cells of the rows it shows, and a `TableSummary`.
//
// Both are shared through std::shared_ptr. The session has one lock, held
// only to copy or replace the paths and the loaded files (shared, never
// copied), never while reading, parsing or comparing: several comparisons of
// one session may run at once, and a reload or swap meanwhile does not
// affect them. The session caches no parsed table: every comparison parses
// anew. A snapshot keeps its own tables, needs no lock, and stays valid
// after the session is reloaded, swapped, compared again or released.
//
// Errors are values; an unexpected fault ends the call with InternalFailure
// and leaves the session as it was.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "engine-interface/api/error.h"
#include "engine-interface/api/records.h"

namespace tarvel::api {

class TableSnapshot;

// The result of one comparison. It holds an engine object, so it offers
// neither equality nor hashing.
struct TableResult {
  std::shared_ptr<TableSnapshot> snapshot;
  TableSummary summary;
};

class TableSession : public std::enable_shared_from_this<TableSession> {
 public:
  // Loads the left file, then the right one (Io, TooLarge, NotText for a
  // file judged binary); the right file is not read when the left fails.
  static Result<std::shared_ptr<TableSession>> open(const std::string& left,
                                                    const std::string& right);
  ~TableSession();
  TableSession(const TableSession&) = delete;
  TableSession& operator=(const TableSession&) = delete;

  // Loads both files again from the current paths and replaces them as a
  // pair; on a failure the session keeps what it had.
  Result<void> reload();

  // Exchanges the two paths and the two loaded files; reads nothing.
  void swapSides();

  // Parses both files (delimiter and header detected where the format
  // leaves them open) and compares them under the options. InvalidArgument
  // "bad delimiter \"...\"" for a delimiter that is not exactly one ASCII
  // character; InvalidRegex for an unimportant pattern that does not compile.
  Result<TableResult> compare(const TableFormat& format, const TableOptions& options);

 private:
  TableSession();
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A cell text longer than this many bytes comes back from `cells` cut to its
// longest prefix within the limit that ends on a character boundary, with
// "…" appended, so that a huge cell cannot flood the grid.
inline constexpr std::size_t kCellTextLimit = 2000;

class TableSnapshot {
 public:
  ~TableSnapshot();
  TableSnapshot(const TableSnapshot&) = delete;
  TableSnapshot& operator=(const TableSnapshot&) = delete;

  // Packed request: 8 bytes per display row, two u32 little-endian, the
  // left position + 1 and the right position + 1 (0: no row on that side);
  // trailing bytes of a partial entry are ignored. Positions are those of
  // the summary's DiffResult: the data-row index, or an index into the
  // side's key order when the comparison was keyed. A position with no row
  // on its side counts as 0.
  //
  // Answer for N entries and C result columns: `texts` 2·N·C (entry by
  // entry, column by column, left text then right text; empty where a side
  // has no row or no such column); `statuses` N·C CellStatus bytes (0 for
  // every column of an entry that lacks a side); `lines` 2·N 1-based file
  // line numbers on which each side's record starts (0 for no row).
  TableCells cells(std::span<const std::uint8_t> rows) const;

  // The full text of one cell by 0-based position on `side` and result
  // column; empty when the position or column does not exist on that side.
  std::string cellText(Side side, std::uint32_t position, std::uint32_t column) const;
  // The length in bytes of that same text, found without copying it (a
  // cell may hold hundreds of megabytes); 0 where `cellText` is empty.
  std::uint64_t cellSize(Side side, std::uint32_t position, std::uint32_t column) const;

 private:
  friend class TableSession;
  struct Impl;
  explicit TableSnapshot(std::unique_ptr<const Impl> impl);
  std::unique_ptr<const Impl> impl_;
};

}  // namespace tarvel::api
