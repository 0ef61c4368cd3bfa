/*
 * Adapts the engine's byte comparison to the interfaces the hex window's model uses. Opening,
 * reloading and swapping go through the checked pair session, while comparing goes directly to the
 * engine session inside it. Each comparison's snapshot gets a wrapper of its own.
 */
#include "app/engine-client/hex_objects.h"

#include <utility>

namespace tarvel::client {

EngineHexSnapshot::EngineHexSnapshot(std::shared_ptr<api::HexSnapshot> snapshot)
    : snapshot_(std::move(snapshot)) {}

std::uint64_t EngineHexSnapshot::rowCount() { return snapshot_->rowCount(); }

api::Bytes EngineHexSnapshot::rows(std::uint64_t start, std::uint32_t count) {
  return snapshot_->rows(start, count);
}

api::Result<std::shared_ptr<EngineHexSession>> EngineHexSession::open(
    const std::string& left, const std::string& right) {
  auto session = CheckedPairSession<api::HexSession>::open(left, right);
  if (!session) return std::unexpected(std::move(session.error()));
  return std::make_shared<EngineHexSession>(std::move(*session));
}

// Wraps an engine session that is already open, so none of the checks in open() run here.
EngineHexSession::EngineHexSession(std::shared_ptr<api::HexSession> session)
    : session_(std::move(session)) {}

EngineHexSession::EngineHexSession(CheckedPairSession<api::HexSession> session)
    : session_(std::move(session)) {}

api::Result<HexResult> EngineHexSession::compare(bool align) {
  api::Result<api::HexResult> result = session_.engine()->compare(align);
  if (!result) return std::unexpected(std::move(result.error()));
  // The snapshot wrapper shares nothing with this session object, so a caller may keep reading
  // rows after dropping the session.
  return HexResult{std::make_shared<EngineHexSnapshot>(std::move(result->snapshot)),
                   std::move(result->summary)};
}

api::Result<void> EngineHexSession::reload() { return session_.reload(); }

void EngineHexSession::swapSides() { session_.swapSides(); }

}  // namespace tarvel::client
