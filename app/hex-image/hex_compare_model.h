// The model behind one hex comparison window: the engine session over two
// files, the latest comparison (its snapshot of rows and its summary), the
// aligned row map built from it, the choice between an aligned and an
// offset-by-offset comparison, and a cache of decoded rows.
//
// Main thread only; the engine work runs through Engine::background, one
// comparison at a time: requests made while one runs fold into one
// follow-up run. The grids ask for decoded rows by range; a range whose rows
// are all cached costs no engine call.
#pragma once

#include <qcoro/qcorotask.h>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include "app/engine-client/call_error.h"
#include "app/engine-client/hex_objects.h"
#include "app/models/sessions/session_descriptor.h"
#include "app/models/text/display_map.h"
#include "app/models/text/index_range.h"
#include "app/models/text/row_map.h"
#include "engine-interface/api/records.h"

namespace tarvel::heximage {

// One decoded row of 16 slots. Within a side, the slots that have a byte
// hold consecutive bytes of the file from the side's offset on.
struct HexRow {
  std::optional<std::uint64_t> leftOffset;
  std::optional<std::uint64_t> rightOffset;
  std::array<std::uint8_t, 16> left{};
  std::array<std::uint8_t, 16> right{};
  std::uint16_t leftMask = 0;
  std::uint16_t rightMask = 0;
  std::uint16_t differentMask = 0;
  int count = 0;
  // api::kHexRowLeftUnreadable, api::kHexRowRightUnreadable: that side's
  // bytes of the row could not be read from the file; its hex and text show
  // "??" and "?" for them, never the zeros the record holds.
  std::uint8_t unreadable = 0;
  std::string leftHex;  // 48 characters; slots 7 and 8 two blanks apart
  std::string rightHex;
  std::string leftText;  // 16 characters, "." for what is not printable ASCII
  std::string rightText;

  const std::optional<std::uint64_t>& offset(api::Side side) const {
    return side == api::Side::left ? leftOffset : rightOffset;
  }
  std::uint16_t mask(api::Side side) const {
    return side == api::Side::left ? leftMask : rightMask;
  }
  const std::array<std::uint8_t, 16>& bytes(api::Side side) const {
    return side == api::Side::left ? left : right;
  }
  const std::string& hex(api::Side side) const {
    return side == api::Side::left ? leftHex : rightHex;
  }
  const std::string& text(api::Side side) const {
    return side == api::Side::left ? leftText : rightText;
  }
  bool isUnreadable(api::Side side) const {
    return (unreadable & (side == api::Side::left ? api::kHexRowLeftUnreadable
                                                  : api::kHexRowRightUnreadable)) != 0;
  }
  // File offset of the byte a slot shows on a side; none for an empty slot
  // or a slot outside 0 to 15.
  std::optional<std::uint64_t> offset(int slot, api::Side side) const;

  friend bool operator==(const HexRow&, const HexRow&) = default;
};

// The hex and text columns of one side; `unreadable` shows "??" and "?" for
// the side's bytes instead of their values.
std::string hexRowText(const std::array<std::uint8_t, 16>& bytes, std::uint16_t mask, int count,
                       bool unreadable = false);
std::string printableRowText(const std::array<std::uint8_t, 16>& bytes, std::uint16_t mask,
                             int count, bool unreadable = false);
// The packed records of a snapshot, one row per whole 56-byte record.
std::vector<HexRow> decodeHexRows(const api::Bytes& buffer);

class HexCompareModel;

// What opening gives: a model with its first result applied. (A struct,
// because a task of an expected shared_ptr does not compile with GCC 12.)
struct OpenedHexModel {
  std::shared_ptr<HexCompareModel> model;
};

class HexCompareModel : public std::enable_shared_from_this<HexCompareModel> {
 public:
  using SessionOpener = std::function<api::Result<std::shared_ptr<client::HexSessionProtocol>>(
      const std::string&, const std::string&)>;
  // The engine's session.
  static SessionOpener engineOpener();

  // Opens the session and compares once, in the background; the model comes
  // back with its first result applied. The session's error, when opening
  // fails.
  static QCoro::Task<client::Outcome<OpenedHexModel>> open(std::string left, std::string right,
                                                           bool align,
                                                           SessionOpener opener = engineOpener());

  HexCompareModel(std::string left, std::string right,
                  std::shared_ptr<client::HexSessionProtocol> session, client::HexResult result,
                  bool align);
  HexCompareModel(const HexCompareModel&) = delete;
  HexCompareModel& operator=(const HexCompareModel&) = delete;

  const std::string& leftPath() const { return leftPath_; }
  const std::string& rightPath() const { return rightPath_; }
  const std::shared_ptr<client::HexSessionProtocol>& session() const { return session_; }
  const std::shared_ptr<client::HexSnapshotProtocol>& snapshot() const { return snapshot_; }
  const api::HexSummary& summary() const { return summary_; }
  const models::RowMap& rowMap() const { return rowMap_; }
  bool isComparing() const { return isComparing_; }
  bool isPending() const { return pending_; }
  std::size_t cachedRowCount() const { return cache_.size(); }

  // Read when a run starts.
  bool aligned = true;
  // The next run rereads both files first; consumed when it starts.
  bool reloadRequested = false;
  // After a result was applied and after a run failed.
  std::function<void()> onResultChanged;
  // A failed run, before onResultChanged.
  std::function<void(const client::CallError&)> onError;

  void recompare();
  // Exchanges the paths and the session's sides, then compares again; the
  // old result stays until the new one is applied.
  void swapSides();
  // "left name ↔ right name".
  std::string title() const;

  // The decoded rows of a range, clamped to the row map; a run of missing
  // rows is fetched from the snapshot in one call.
  std::map<std::int64_t, HexRow> rows(models::IndexRange range);
  std::optional<HexRow> row(std::int64_t index);
  // Whether a row fetched since the latest result holds bytes that could
  // not be read.
  bool hasUnreadableRows() const { return unreadableSeen_; }
  // The first time since the latest result that a fetched row could not be
  // read (main thread, from within `rows`).
  std::function<void()> onUnreadableRows;

  models::SessionDescriptor sessionDescriptor(models::ViewFilter filter) const;

  // Whether either file changed on disk since the latest applied result;
  // the first stamp error otherwise.
  QCoro::Task<client::Outcome<bool>> filesChangedOnDisk() const;

  // Engine calls made by `rows`, for tests and benchmarks.
  std::uint64_t fetchCount() const { return fetchCount_; }

 private:
  static QCoro::Task<> runComparison(std::weak_ptr<HexCompareModel> weak);

  std::string leftPath_;
  std::string rightPath_;
  std::shared_ptr<client::HexSessionProtocol> session_;
  std::shared_ptr<client::HexSnapshotProtocol> snapshot_;
  api::HexSummary summary_;
  models::RowMap rowMap_;
  bool isComparing_ = false;
  bool pending_ = false;
  std::unordered_map<std::int64_t, HexRow> cache_;
  std::uint64_t fetchCount_ = 0;
  bool unreadableSeen_ = false;
};

}  // namespace tarvel::heximage
