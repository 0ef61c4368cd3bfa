/*
 * Adapts the engine's table session and snapshots to the interfaces the models use, adding no lock
 * of its own. Opening and reloading go through CheckedPairSession, which tests both files before
 * the engine reads them, while compare goes straight to the engine's session. A successful compare
 * wraps the engine's snapshot in a new object that shares its ownership.
 */
#include "app/engine-client/table_objects.h"

namespace tarvel::client {

EngineTableSnapshot::EngineTableSnapshot(std::shared_ptr<api::TableSnapshot> snapshot)
    : snapshot_(std::move(snapshot)) {}

std::string EngineTableSnapshot::cellText(api::Side side, std::uint32_t position,
                                          std::uint32_t column) {
  return snapshot_->cellText(side, position, column);
}

std::uint64_t EngineTableSnapshot::cellSize(api::Side side, std::uint32_t position,
                                           std::uint32_t column) {
  return snapshot_->cellSize(side, position, column);
}

api::TableCells EngineTableSnapshot::cells(std::span<const std::uint8_t> rows) {
  return snapshot_->cells(rows);
}

api::Result<std::shared_ptr<EngineTableSession>> EngineTableSession::open(
    const std::string& left, const std::string& right) {
  auto session = CheckedPairSession<api::TableSession>::open(left, right);
  if (!session) return std::unexpected(std::move(session.error()));
  return std::make_shared<EngineTableSession>(std::move(*session));
}

// A session made this way keeps no paths, so reload() tests no files and swapSides() turns only
// the engine's sides.
EngineTableSession::EngineTableSession(std::shared_ptr<api::TableSession> session)
    : session_(std::move(session)) {}

EngineTableSession::EngineTableSession(CheckedPairSession<api::TableSession> session)
    : session_(std::move(session)) {}

api::Result<TableResult> EngineTableSession::compare(const api::TableFormat& format,
                                                     const api::TableOptions& options) {
  auto result = session_.engine()->compare(format, options);
  if (!result) return std::unexpected(std::move(result.error()));
  return TableResult{std::make_shared<EngineTableSnapshot>(std::move(result->snapshot)),
                     std::move(result->summary)};
}

api::Result<void> EngineTableSession::reload() { return session_.reload(); }

// The kept paths turn too: if both files are refused at the next reload, the error names the one
// that is now on the left.
void EngineTableSession::swapSides() { session_.swapSides(); }

}  // namespace tarvel::client
