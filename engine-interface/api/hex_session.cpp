#include "engine-interface/api/hex_session.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <limits>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "engine-interface/api/convert.h"
#include "engine-interface/api/internal/call.h"
#include "engine-interface/api/internal/loaded_pair.h"
#include "engine/hex/hex.h"
#include "engine/hex/source.h"

namespace tarvel::api {

namespace hex = tarvel_core::hex;
using internal::guarded;
using File = std::shared_ptr<const hex::Source>;

namespace {

constexpr std::size_t kPairBytes = 16;

Result<File> load(const std::string& path) {
  auto opened = hex::Source::open(path);
  if (!opened) return std::unexpected(from_core(opened.error()));
  return std::make_shared<const hex::Source>(std::move(*opened));
}

// Row counts cross as u32. Files are capped at 512 MiB each, so even two
// wholly different files stay far below the limit; a larger count would be
// a broken rule.
std::uint32_t rows32(std::uint64_t rows) {
  if (rows > std::numeric_limits<std::uint32_t>::max()) {
    throw std::length_error("hex row count beyond u32");
  }
  return static_cast<std::uint32_t>(rows);
}

void put_u16(std::uint8_t* at, std::uint16_t v) {
  at[0] = static_cast<std::uint8_t>(v);
  at[1] = static_cast<std::uint8_t>(v >> 8);
}

void put_i64(std::uint8_t* at, std::int64_t value) {
  const auto v = static_cast<std::uint64_t>(value);
  for (int i = 0; i < 8; ++i) at[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// The summary's DiffResult, built from the row classes: one block per run of
// rows, a pairs entry per row of a changed block (row k against row k, no
// spans), then the closing all-zero entry. Every block that is not `same` is
// important, so both section counts are the stretches of such blocks.
DiffResult hex_diff(const hex::HexComparison& comparison,
                    std::chrono::steady_clock::time_point start) {
  DiffResult out;
  DiffStats& stats = out.stats;
  std::uint64_t changed_rows = 0;
  for (const hex::RowClassRun& run : comparison.rowClasses()) {
    if (run.rowClass == hex::RowClass::changed) changed_rows += run.rows;
  }
  std::vector<std::uint8_t> pairs;
  pairs.reserve((changed_rows + 1) * kPairBytes);

  std::uint32_t left = 0;
  std::uint32_t right = 0;
  std::uint32_t pair = 0;
  bool in_section = false;
  out.blocks.reserve(comparison.rowClasses().size());
  for (const hex::RowClassRun& run : comparison.rowClasses()) {
    const std::uint32_t n = rows32(run.rows);
    DiffBlock block;
    block.leftStart = left;
    block.rightStart = right;
    block.firstPair = pair;
    switch (run.rowClass) {
      case hex::RowClass::same:
        block.kind = BlockKind::same;
        block.leftLen = n;
        block.rightLen = n;
        left += n;
        right += n;
        break;
      case hex::RowClass::changed:
        block.kind = BlockKind::changed;
        block.leftLen = n;
        block.rightLen = n;
        block.important = true;
        for (std::uint32_t j = 0; j < n; ++j) {
          put_u32(pairs, left + j + 1);
          put_u32(pairs, right + j + 1);
          put_u32(pairs, 0);
          put_u32(pairs, 0);
        }
        pair += n;
        left += n;
        right += n;
        stats.changedRows += n;
        break;
      case hex::RowClass::leftOnly:
        block.kind = BlockKind::leftOnly;
        block.leftLen = n;
        block.important = true;
        left += n;
        stats.leftOnlyRows += n;
        break;
      case hex::RowClass::rightOnly:
        block.kind = BlockKind::rightOnly;
        block.rightLen = n;
        block.important = true;
        right += n;
        stats.rightOnlyRows += n;
        break;
      default:
        throw std::logic_error("hex row class out of range");
    }
    const bool differs = block.kind != BlockKind::same;
    if (differs && !in_section) ++stats.sections;
    in_section = differs;
    stats.totalRows += n;
    out.blocks.push_back(block);
  }
  for (int i = 0; i < 4; ++i) put_u32(pairs, 0);
  stats.importantSections = stats.sections;
  out.pairs = Bytes(std::move(pairs));
  out.diffMicros = internal::micros_since(start);
  return out;
}

// The records of consecutive rows into `record`. The runs tile each file in
// order, so the bytes of the rows are one stretch of each file, read once per
// side. Bytes that cannot be read (the file was cut short or failed after it
// was opened) are not passed off as zeros: their side of the row is marked.
void write_records(const std::vector<hex::HexRow>& rows,
                   const std::array<const hex::Source*, 2>& files, std::uint8_t* record) {
  std::array<std::uint64_t, 2> first{UINT64_MAX, UINT64_MAX};
  std::array<std::uint64_t, 2> last{0, 0};
  const auto note = [&](int side, const std::optional<std::uint64_t>& offset) {
    if (!offset) return;
    first[side] = std::min(first[side], *offset);
    last[side] = std::max(last[side], *offset);
  };
  for (const hex::HexRow& row : rows) {
    for (const hex::HexCell& cell : row) {
      note(0, cell.left);
      note(1, cell.right);
    }
  }
  std::array<std::vector<std::uint8_t>, 2> stretch;
  // Offsets from first[side] on to this one were read.
  std::array<std::uint64_t, 2> readable_end{0, 0};
  for (int side = 0; side < 2; ++side) {
    if (first[side] == UINT64_MAX) continue;
    // The runs tile each file, so an offset past its end is a broken rule.
    if (last[side] >= files[side]->size()) {
      throw std::out_of_range("hex cell offset past the file's end");
    }
    stretch[side].resize(last[side] - first[side] + 1);
    readable_end[side] = first[side] + files[side]->read(first[side], stretch[side]);
  }

  for (const hex::HexRow& row : rows) {
    std::int64_t left_offset = -1;
    std::int64_t right_offset = -1;
    std::uint16_t left_mask = 0;
    std::uint16_t right_mask = 0;
    std::uint16_t different_mask = 0;
    std::uint8_t unreadable = 0;
    for (std::size_t i = 0; i < row.size(); ++i) {
      const hex::HexCell& cell = row[i];
      const auto bit = static_cast<std::uint16_t>(1u << i);
      if (cell.left) {
        if (*cell.left < readable_end[0]) {
          record[16 + i] = stretch[0][*cell.left - first[0]];
        } else {
          unreadable |= kHexRowLeftUnreadable;
        }
        left_mask |= bit;
        if (left_offset < 0) left_offset = static_cast<std::int64_t>(*cell.left);
      }
      if (cell.right) {
        if (*cell.right < readable_end[1]) {
          record[32 + i] = stretch[1][*cell.right - first[1]];
        } else {
          unreadable |= kHexRowRightUnreadable;
        }
        right_mask |= bit;
        if (right_offset < 0) right_offset = static_cast<std::int64_t>(*cell.right);
      }
      if (cell.kind != hex::HexRunKind::equal) different_mask |= bit;
    }
    put_i64(record, left_offset);
    put_i64(record + 8, right_offset);
    put_u16(record + 48, left_mask);
    put_u16(record + 50, right_mask);
    put_u16(record + 52, different_mask);
    record[54] = static_cast<std::uint8_t>(row.size());
    record[55] = unreadable;
    record += kHexRowBytes;
  }
}

}  // namespace

// A finished comparison and the two files it was made from.
struct HexSnapshot::Impl {
  hex::HexComparison comparison;
  File left;
  File right;
};

// ---------------------------------------------------------------------------
// HexSession

struct HexSession::Impl {
  internal::LoadedPair<File> pair;
};

HexSession::HexSession() : impl_(std::make_unique<Impl>()) {}
HexSession::~HexSession() = default;

Result<std::shared_ptr<HexSession>> HexSession::open(const std::string& left,
                                                     const std::string& right) {
  return guarded("HexSession.open", [&]() -> Result<std::shared_ptr<HexSession>> {
    auto contents = internal::LoadedPair<File>::load_both(load, left, right);
    if (!contents) return std::unexpected(std::move(contents.error()));
    std::shared_ptr<HexSession> session(new HexSession());
    session->impl_->pair.set(std::move(*contents));
    return session;
  });
}

Result<HexResult> HexSession::compare(bool align) {
  const auto hold = shared_from_this();
  return guarded("HexSession.compare", [&]() -> Result<HexResult> {
    const auto start = std::chrono::steady_clock::now();
    auto [paths, files] = impl_->pair.snapshot();
    auto compared = hex::compare(*files[0], *files[1], align);
    if (!compared) return std::unexpected(from_core(compared.error()));
    hex::HexComparison comparison = std::move(*compared);

    HexResult result;
    HexSummary& summary = result.summary;
    summary.diff = hex_diff(comparison, start);
    summary.left = HexSideInfo{paths[0], files[0]->size(), from_core(files[0]->stamp())};
    summary.right = HexSideInfo{paths[1], files[1]->size(), from_core(files[1]->stamp())};
    summary.aligned = align;
    summary.changedBytes = comparison.changedBytes();
    summary.leftOnlyBytes = comparison.leftOnlyBytes();
    summary.rightOnlyBytes = comparison.rightOnlyBytes();
    auto impl = std::make_unique<const HexSnapshot::Impl>(
        HexSnapshot::Impl{std::move(comparison), std::move(files[0]), std::move(files[1])});
    result.snapshot = std::shared_ptr<HexSnapshot>(new HexSnapshot(std::move(impl)));
    return result;
  });
}

Result<void> HexSession::reload() {
  const auto hold = shared_from_this();
  return guarded("HexSession.reload", [&]() -> Result<void> {
    return impl_->pair.reload(load);
  });
}

void HexSession::swapSides() {
  const auto hold = shared_from_this();
  guarded("HexSession.swapSides", [&] {
    impl_->pair.swap();
  });
}

// ---------------------------------------------------------------------------
// HexSnapshot

HexSnapshot::HexSnapshot(std::unique_ptr<const Impl> impl) : impl_(std::move(impl)) {}
HexSnapshot::~HexSnapshot() = default;

std::uint64_t HexSnapshot::rowCount() const {
  return guarded("HexSnapshot.rowCount", [&] { return impl_->comparison.rowCount(); });
}

Bytes HexSnapshot::rows(std::uint64_t start, std::uint32_t count) const {
  return guarded("HexSnapshot.rows", [&] {
    const std::uint64_t total = impl_->comparison.rowCount();
    const std::uint64_t end = start >= total ? total : std::min(total, start + count);
    if (start >= end) return Bytes();
    std::vector<std::uint8_t> out((end - start) * kHexRowBytes, 0);
    // Rows go in batches so that each row's cells are looked up once and
    // kept, however many rows are asked for.
    constexpr std::uint64_t kBatch = 4096;
    std::vector<hex::HexRow> cells;
    for (std::uint64_t batch = start; batch < end; batch += kBatch) {
      const std::uint64_t batch_end = std::min(end, batch + kBatch);
      cells.clear();
      for (std::uint64_t r = batch; r < batch_end; ++r) cells.push_back(impl_->comparison.row(r));
      write_records(cells, {impl_->left.get(), impl_->right.get()},
                    out.data() + (batch - start) * kHexRowBytes);
    }
    return Bytes(std::move(out));
  });
}

}  // namespace tarvel::api
