// The table comparison as the application's models see it: a session over
// two delimited files and the immutable snapshot each comparison hands back.
// The interfaces let a model be tested against a fake; the engine-backed
// implementations forward to the engine interface's objects, which do their
// own locking. Every method is synchronous and may be called from any
// thread, also from several at once.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "app/engine-client/readable_files.h"
#include "engine-interface/api/error.h"
#include "engine-interface/api/records.h"
#include "engine-interface/api/table_session.h"

namespace tarvel::client {

// The cells of one finished comparison; never changes, so a grid may read
// it on the main thread while the session compares again elsewhere.
class TableSnapshotProtocol {
 public:
  virtual ~TableSnapshotProtocol() = default;

  // The whole text of one cell by data-row position on `side` and aligned
  // column; empty outside that side.
  virtual std::string cellText(api::Side side, std::uint32_t position, std::uint32_t column) = 0;
  // The byte length of that text, without copying it.
  virtual std::uint64_t cellSize(api::Side side, std::uint32_t position, std::uint32_t column) = 0;
  // 8 bytes per requested row (left position + 1, right position + 1, u32
  // little-endian, 0 for none): two texts per cell, one status byte per cell
  // and two line numbers per row.
  virtual api::TableCells cells(std::span<const std::uint8_t> rows) = 0;

 protected:
  TableSnapshotProtocol() = default;
  TableSnapshotProtocol(const TableSnapshotProtocol&) = default;
  TableSnapshotProtocol& operator=(const TableSnapshotProtocol&) = default;
};

// What a comparison gives: the snapshot that serves its cells and its
// summary. Holds an object, so it offers no equality.
struct TableResult {
  std::shared_ptr<TableSnapshotProtocol> snapshot;
  api::TableSummary summary;
};

// Two delimited tables compared cell by cell (see api::TableSession).
class TableSessionProtocol {
 public:
  virtual ~TableSessionProtocol() = default;

  virtual api::Result<TableResult> compare(const api::TableFormat& format,
                                           const api::TableOptions& options) = 0;
  virtual api::Result<void> reload() = 0;
  virtual void swapSides() = 0;

 protected:
  TableSessionProtocol() = default;
  TableSessionProtocol(const TableSessionProtocol&) = default;
  TableSessionProtocol& operator=(const TableSessionProtocol&) = default;
};

class EngineTableSnapshot final : public TableSnapshotProtocol {
 public:
  explicit EngineTableSnapshot(std::shared_ptr<api::TableSnapshot> snapshot);

  std::string cellText(api::Side side, std::uint32_t position, std::uint32_t column) override;
  std::uint64_t cellSize(api::Side side, std::uint32_t position, std::uint32_t column) override;
  api::TableCells cells(std::span<const std::uint8_t> rows) override;

  const std::shared_ptr<api::TableSnapshot>& engineObject() const noexcept { return snapshot_; }

 private:
  std::shared_ptr<api::TableSnapshot> snapshot_;
};

class EngineTableSession final : public TableSessionProtocol {
 public:
  // Reads both files: Io, TooLarge, NotText of the left file first.
  static api::Result<std::shared_ptr<EngineTableSession>> open(const std::string& left,
                                                               const std::string& right);
  explicit EngineTableSession(std::shared_ptr<api::TableSession> session);
  explicit EngineTableSession(CheckedPairSession<api::TableSession> session);

  api::Result<TableResult> compare(const api::TableFormat& format,
                                   const api::TableOptions& options) override;
  api::Result<void> reload() override;
  void swapSides() override;

  const std::shared_ptr<api::TableSession>& engineObject() const noexcept {
    return session_.engine();
  }

 private:
  CheckedPairSession<api::TableSession> session_;
};

}  // namespace tarvel::client
