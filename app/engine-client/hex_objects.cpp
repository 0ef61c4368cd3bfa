#include "app/engine-client/hex_objects.h"

#include <utility>

namespace tarvel::client {

EngineHexSnapshot::EngineHexSnapshot(std::shared_ptr<api::HexSnapshot> snapshot)
    : snapshot_(std::move(snapshot)) {}

std::uint64_t EngineHexSnapshot::rowCount() { return snapshot_->rowCount(); }

api::Bytes EngineHexSnapshot::rows(std::uint64_t start, std::uint32_t count) {
  return snapshot_->rows(start, count);
}

api::Result<std::shared_ptr<EngineHexSession>> EngineHexSession::open(const std::string& left,
                                                                      const std::string& right) {
  auto paths = std::make_unique<ComparedPaths>(left, right);
  if (auto readable = paths->checkReadable(); !readable) return std::unexpected(readable.error());
  auto session = api::HexSession::open(left, right);
  if (!session) return std::unexpected(std::move(session.error()));
  auto made = std::make_shared<EngineHexSession>(std::move(*session));
  made->paths_ = std::move(paths);
  return made;
}

EngineHexSession::EngineHexSession(std::shared_ptr<api::HexSession> session)
    : session_(std::move(session)) {}

HexResult EngineHexSession::compare(bool align) {
  api::HexResult result = session_->compare(align);
  return HexResult{std::make_shared<EngineHexSnapshot>(std::move(result.snapshot)),
                   std::move(result.summary)};
}

api::Result<void> EngineHexSession::reload() {
  if (paths_) {
    if (auto readable = paths_->checkReadable(); !readable) return readable;
  }
  return session_->reload();
}

void EngineHexSession::swapSides() {
  session_->swapSides();
  if (paths_) paths_->swap();
}

}  // namespace tarvel::client
