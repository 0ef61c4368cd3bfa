// The byte-comparison objects as the hex window's model sees them: a
// session over two files and the immutable snapshot each comparison hands
// back. Abstract so the model can be tested against a fake; the
// engine-backed forwarders follow. Every method is synchronous and may be
// called from any thread, also from several at once.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "app/engine-client/readable_files.h"
#include "engine-interface/api/error.h"
#include "engine-interface/api/hex_session.h"
#include "engine-interface/api/records.h"

namespace tarvel::client {

// The rows of one finished byte comparison; it never changes, also when its
// session is reloaded, swapped or compared again.
class HexSnapshotProtocol {
 public:
  virtual ~HexSnapshotProtocol() = default;

  // Display rows of 16 cells.
  virtual std::uint64_t rowCount() = 0;
  // Packed 56-byte records (api::kHexRowBytes) of the rows from `start` up to
  // the smaller of start + count and the row count; empty past the end.
  virtual api::Bytes rows(std::uint64_t start, std::uint32_t count) = 0;

 protected:
  HexSnapshotProtocol() = default;
  HexSnapshotProtocol(const HexSnapshotProtocol&) = default;
  HexSnapshotProtocol& operator=(const HexSnapshotProtocol&) = default;
};

// One comparison: the snapshot that serves its rows and its summary. Holds
// an engine object, so it has no equality.
struct HexResult {
  std::shared_ptr<HexSnapshotProtocol> snapshot;
  api::HexSummary summary;
};

// Two files compared byte by byte.
class HexSessionProtocol {
 public:
  virtual ~HexSessionProtocol() = default;

  // Aligned (insertions and deletions found) or offset by offset. Fails
  // only when a file can no longer be read as far as it was opened.
  virtual api::Result<HexResult> compare(bool align) = 0;
  // Rereads both files; on a failure the session keeps the files it had.
  virtual api::Result<void> reload() = 0;
  virtual void swapSides() = 0;

 protected:
  HexSessionProtocol() = default;
  HexSessionProtocol(const HexSessionProtocol&) = default;
  HexSessionProtocol& operator=(const HexSessionProtocol&) = default;
};

class EngineHexSnapshot final : public HexSnapshotProtocol {
 public:
  explicit EngineHexSnapshot(std::shared_ptr<api::HexSnapshot> snapshot);

  std::uint64_t rowCount() override;
  api::Bytes rows(std::uint64_t start, std::uint32_t count) override;

  const std::shared_ptr<api::HexSnapshot>& engineObject() const noexcept { return snapshot_; }

 private:
  std::shared_ptr<api::HexSnapshot> snapshot_;
};

class EngineHexSession final : public HexSessionProtocol {
 public:
  // Reads both files (the left one first; its failure is the error).
  static api::Result<std::shared_ptr<EngineHexSession>> open(const std::string& left,
                                                             const std::string& right);
  explicit EngineHexSession(std::shared_ptr<api::HexSession> session);
  explicit EngineHexSession(CheckedPairSession<api::HexSession> session);

  api::Result<HexResult> compare(bool align) override;
  api::Result<void> reload() override;
  void swapSides() override;

  const std::shared_ptr<api::HexSession>& engineObject() const noexcept {
    return session_.engine();
  }

 private:
  CheckedPairSession<api::HexSession> session_;
};

}  // namespace tarvel::client
