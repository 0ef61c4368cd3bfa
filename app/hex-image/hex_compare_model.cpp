/*
 * Turns packed comparison records into printable hex rows and runs the comparisons they come from.
 * open() makes a session and a first result off the main thread; later, recompare() starts
 * runComparison(), which replaces snapshot, summary and row map together and then calls the
 * listeners. The grids pull rows through rows(), which fetches missing records from the current
 * snapshot, decodes them and keeps them in a cache tied to that snapshot. A request made during a
 * run sets a pending flag, so that run's outcome is dropped and a fresh run follows.
 */
#include "app/hex-image/hex_compare_model.h"

#include <algorithm>
#include <bit>
#include <filesystem>
#include <limits>
#include <utility>

#include "app/engine-client/engine.h"
#include "app/engine-client/file_stamps.h"
#include "app/models/json/session_time.h"
#include "app/models/json/uuid.h"
#include "engine-interface/api/functions.h"

namespace tarvel::heximage {

namespace {

// The cache is dropped whole once it has grown past this; a screenful is a
// few dozen rows, so this only bounds a long scroll.
constexpr std::size_t kCacheLimit = 4000;

// Little-endian whatever the host's byte order: the loop starts at p[7], so p[0] ends up as the
// lowest byte. Needs 8 readable bytes at p.
std::int64_t readI64(const std::uint8_t* p) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return static_cast<std::int64_t>(v);
}

std::uint16_t readU16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

bool filled(std::uint16_t mask, int count, int slot) { return slot < count && (mask >> slot) & 1u; }

std::string lastComponent(const std::string& path) {
  return std::filesystem::path(path).filename().string();
}

}  // namespace

// Gaps take no bytes of the file, so the offset grows by the number of filled slots below, not by
// the slot index. With a first offset of 100 and mask 0x000B, slot 3 has slots 0 and 1 filled
// below it and gives 102; slot 2 is a gap and gives none.
std::optional<std::uint64_t> HexRow::offset(int slot, api::Side side) const {
  if (slot < 0 || slot > 15) return std::nullopt;
  const std::uint16_t m = mask(side);
  const auto& first = offset(side);
  if (!((m >> slot) & 1u) || !first) return std::nullopt;
  const auto below = static_cast<std::uint16_t>(m & ((1u << slot) - 1u));
  return *first + static_cast<std::uint64_t>(std::popcount(below));
}

// A gap becomes blanks as wide as a byte, so columns line up between rows: 32 digit places, 14
// single blanks and one double blank make the 48 characters.
std::string hexRowText(const std::array<std::uint8_t, 16>& bytes, std::uint16_t mask, int count,
                       bool unreadable) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(48);
  for (int slot = 0; slot < 16; ++slot) {
    if (slot > 0) text += slot == 8 ? "  " : " ";
    if (filled(mask, count, slot) && unreadable) {
      text += "??";
    } else if (filled(mask, count, slot)) {
      text += kDigits[bytes[slot] >> 4];
      text += kDigits[bytes[slot] & 0xF];
    } else {
      text += "  ";
    }
  }
  return text;
}

// Yields one character per slot, so an index into the text is also the slot number. Gaps keep the
// blank the string was filled with.
std::string printableRowText(const std::array<std::uint8_t, 16>& bytes, std::uint16_t mask,
                             int count, bool unreadable) {
  std::string text(16, ' ');
  for (int slot = 0; slot < 16; ++slot) {
    if (!filled(mask, count, slot)) continue;
    if (unreadable) {
      text[slot] = '?';
      continue;
    }
    const std::uint8_t b = bytes[slot];
    text[slot] = b >= 0x20 && b <= 0x7E ? static_cast<char>(b) : '.';
  }
  return text;
}

// A record holds the two offsets at 0 and 8, the sides' bytes at 16 and 32, three masks at 48, 50
// and 52, the count at 54 and the flags at 55. Bytes after the last whole record are ignored: a
// buffer of 120 bytes gives two rows.
std::vector<HexRow> decodeHexRows(const api::Bytes& buffer) {
  std::vector<HexRow> rows;
  const std::size_t n = buffer.size() / api::kHexRowBytes;
  rows.reserve(n);
  for (std::size_t k = 0; k < n; ++k) {
    const std::uint8_t* p = buffer.data() + k * api::kHexRowBytes;
    HexRow row;
    const std::int64_t lo = readI64(p);
    const std::int64_t ro = readI64(p + 8);
    // A negative value leaves the offset empty, and HexRow::offset then gives none for the whole
    // side.
    if (lo >= 0) row.leftOffset = static_cast<std::uint64_t>(lo);
    if (ro >= 0) row.rightOffset = static_cast<std::uint64_t>(ro);
    std::copy_n(p + 16, 16, row.left.begin());
    std::copy_n(p + 32, 16, row.right.begin());
    row.leftMask = readU16(p + 48);
    row.rightMask = readU16(p + 50);
    row.differentMask = readU16(p + 52);
    // The raw byte can be as high as 255; the cap keeps loops bounded by count inside the 16-byte
    // arrays.
    row.count = std::min<int>(p[54], 16);
    row.unreadable = p[55] & (api::kHexRowLeftUnreadable | api::kHexRowRightUnreadable);
    for (api::Side side : {api::Side::left, api::Side::right}) {
      const bool left = side == api::Side::left;
      const bool lost = row.isUnreadable(side);
      (left ? row.leftHex : row.rightHex) =
          hexRowText(row.bytes(side), row.mask(side), row.count, lost);
      (left ? row.leftText : row.rightText) =
          printableRowText(row.bytes(side), row.mask(side), row.count, lost);
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

// Hands the concrete engine session out as the protocol pointer the model holds, so open() can be
// given another opener in its place.
HexCompareModel::SessionOpener HexCompareModel::engineOpener() {
  return [](const std::string& left,
            const std::string& right) -> api::Result<std::shared_ptr<client::HexSessionProtocol>> {
    auto session = client::EngineHexSession::open(left, right);
    if (!session) return std::unexpected(std::move(session.error()));
    return std::shared_ptr<client::HexSessionProtocol>(std::move(*session));
  };
}

namespace {
struct Opened {
  std::shared_ptr<client::HexSessionProtocol> session;
  client::HexResult result;
};
}  // namespace

QCoro::Task<client::Outcome<OpenedHexModel>> HexCompareModel::open(std::string left,
                                                                   std::string right, bool align,
                                                                   SessionOpener opener) {
  // The job gets copies of both paths, because the model's constructor still needs them after the
  // await.
  auto call = client::Engine::background(
      [left, right, align, opener = std::move(opener)]() -> api::Result<Opened> {
        auto session = opener(left, right);
        if (!session) return std::unexpected(std::move(session.error()));
        api::Result<client::HexResult> result = (*session)->compare(align);
        if (!result) return std::unexpected(std::move(result.error()));
        return Opened{std::move(*session), std::move(*result)};
      });
  client::Outcome<Opened> opened = co_await call;
  if (!opened) co_return std::unexpected(std::move(opened.error()));
  co_return OpenedHexModel{std::make_shared<HexCompareModel>(std::move(left), std::move(right),
                                                             std::move(opened->session),
                                                             std::move(opened->result), align)};
}

// Members are initialised in the order of their declaration, not of this list. summary_ is
// declared before rowMap_ and must stay so, since the map is built from it.
HexCompareModel::HexCompareModel(std::string left, std::string right,
                                 std::shared_ptr<client::HexSessionProtocol> session,
                                 client::HexResult result, bool align)
    : aligned(align),
      leftPath_(std::move(left)),
      rightPath_(std::move(right)),
      session_(std::move(session)),
      snapshot_(std::move(result.snapshot)),
      summary_(std::move(result.summary)),
      rowMap_(summary_.diff) {}

// Three calls during one run leave one follow-up, since they set the same flag. The returned task
// is dropped on purpose: a QCoro task starts at once and runs on without its handle.
void HexCompareModel::recompare() {
  if (isComparing_) {
    pending_ = true;
    return;
  }
  runComparison(weak_from_this());
}

QCoro::Task<> HexCompareModel::runComparison(std::weak_ptr<HexCompareModel> weak) {
  for (;;) {
    std::shared_ptr<HexCompareModel> model = weak.lock();
    if (!model) co_return;
    model->isComparing_ = true;
    // Taken before the job starts, so a reload asked for during this run stays set for the next
    // one.
    const bool reload = std::exchange(model->reloadRequested, false);
    // The job holds the session and copies of the options, not the model, so it can finish after
    // the model is gone.
    auto call = client::Engine::background([session = model->session_, align = model->aligned,
                                            reload]() -> api::Result<client::HexResult> {
      if (reload) {
        auto reloaded = session->reload();
        if (!reloaded) return std::unexpected(std::move(reloaded.error()));
      }
      return session->compare(align);
    });
    // The model is not kept alive by a run.
    model.reset();
    client::Outcome<client::HexResult> outcome = co_await call;
    model = weak.lock();
    if (!model) co_return;
    model->isComparing_ = false;
    // A newer request makes this outcome stale, even if it is an error. The next pass reads
    // aligned and reloadRequested afresh.
    if (model->pending_) {
      model->pending_ = false;
      continue;
    }
    // Row indices have a meaning only within one snapshot, so the cache and the unreadable mark go
    // with the old one. After a failure the previous result stays in full.
    if (outcome) {
      model->snapshot_ = std::move(outcome->snapshot);
      model->summary_ = std::move(outcome->summary);
      model->rowMap_ = models::RowMap(model->summary_.diff);
      model->cache_.clear();
      model->unreadableSeen_ = false;
    } else if (model->onError) {
      model->onError(outcome.error());
    }
    if (model->onResultChanged) model->onResultChanged();
    co_return;
  }
}

// If a run is in progress, recompare() marks it pending, so a result in the old order of sides is
// not applied.
void HexCompareModel::swapSides() {
  std::swap(leftPath_, rightPath_);
  session_->swapSides();
  recompare();
}

std::string HexCompareModel::title() const {
  return lastComponent(leftPath_) + " ↔ " + lastComponent(rightPath_);
}

std::map<std::int64_t, HexRow> HexCompareModel::rows(models::IndexRange range) {
  std::map<std::int64_t, HexRow> result;
  const std::int64_t count = rowMap_.rowCount();
  const std::int64_t lower = std::clamp<std::int64_t>(range.lower, 0, count);
  const std::int64_t upper = std::clamp<std::int64_t>(range.upper, 0, count);
  if (upper <= lower) return result;
  // Cached rows are trimmed from both ends, and what lies between is fetched in one piece, cached
  // or not. For rows 10 to 19 with 10 to 12 and 19 cached, the fetch covers 13 to 18.
  std::int64_t first = lower;
  while (first < upper && cache_.contains(first)) ++first;
  if (first < upper) {
    std::int64_t last = upper - 1;
    while (last > first && cache_.contains(last)) --last;
    std::int64_t fetchLower = first;
    std::int64_t fetchUpper = last + 1;
    // Clearing also drops the rows just trimmed as cached, so the whole requested range has to be
    // fetched again.
    if (cache_.size() > kCacheLimit) {
      cache_.clear();
      fetchLower = lower;
      fetchUpper = upper;
    }
    const auto length = static_cast<std::uint32_t>(
        std::min<std::int64_t>(fetchUpper - fetchLower, std::numeric_limits<std::uint32_t>::max()));
    ++fetchCount_;
    const api::Bytes buffer = snapshot_->rows(static_cast<std::uint64_t>(fetchLower), length);
    std::int64_t index = fetchLower;
    bool unreadable = false;
    for (HexRow& row : decodeHexRows(buffer)) {
      unreadable = unreadable || row.unreadable != 0;
      cache_.insert_or_assign(index++, std::move(row));
    }
    // The exchange comes before the callback test, so the mark is set even when nobody listens.
    if (unreadable && !std::exchange(unreadableSeen_, true) && onUnreadableRows) {
      onUnreadableRows();
    }
  }
  // Rows the snapshot did not deliver are left out, so the result can be shorter than the range.
  for (std::int64_t r = lower; r < upper; ++r) {
    if (auto it = cache_.find(r); it != cache_.end()) result.emplace(r, it->second);
  }
  return result;
}

// An index outside the row map is clamped to an empty range and gives none.
std::optional<HexRow> HexCompareModel::row(std::int64_t index) {
  auto found = rows({index, index + 1});
  if (found.empty()) return std::nullopt;
  return std::move(found.begin()->second);
}

// The paths are normalised by text alone, without touching the disk: "a/./b/../c" becomes "a/c".
// The id is random, so two descriptors of the same pair differ.
models::SessionDescriptor HexCompareModel::sessionDescriptor(models::ViewFilter filter) const {
  models::SessionDescriptor descriptor(
      models::ComparisonKind::hex, std::filesystem::path(leftPath_).lexically_normal().string(),
      std::filesystem::path(rightPath_).lexically_normal().string(), models::currentTime(),
      models::Uuid::random());
  descriptor.hex = models::HexSessionOptions(aligned, filter);
  return descriptor;
}

QCoro::Task<client::Outcome<bool>> HexCompareModel::filesChangedOnDisk() const {
  return client::pairChanged(leftPath_, summary_.left.stamp, rightPath_, summary_.right.stamp);
}

}  // namespace tarvel::heximage
