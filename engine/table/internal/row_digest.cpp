#include "engine/table/internal/row_digest.h"

// The state on the stack: no allocation per task.
#define XXH_STATIC_LINKING_ONLY
#include <xxhash.h>

#include <algorithm>
#include <cstring>
#include <functional>

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>

namespace tarvel_core::table::internal {

namespace {

// Rows per task: the pool's overhead vanishes, rows of very different
// widths still balance.
constexpr std::uint32_t kRowGrain = 2048;

// Joins the cell keys of a row key text: a character that real cell texts
// practically never hold (the digest counts boundaries whatever they hold).
constexpr char kUnitSeparator = '\x1f';

// Calls `each` with `side`'s index of every comparable column, in order.
template <class F>
void for_comparable(std::span<const compare::ComparedColumn> columns, SideOf side, F&& each) {
  for (const compare::ComparedColumn& c : columns) {
    if (c.left && c.right && !c.ignored) each(side == SideOf::left ? *c.left : *c.right);
  }
}

}  // namespace

std::optional<std::uint32_t> RowDigests::row_of(std::string_view view) const {
  if (digests.empty()) return std::nullopt;
  const char* first = digests.front().data();
  const char* last = first + digests.size() * sizeof(RowDigest);
  // Pointers into different arrays are ordered only by std::less.
  const std::less<const char*> before;
  if (before(view.data(), first) || !before(view.data(), last)) return std::nullopt;
  return static_cast<std::uint32_t>(static_cast<std::size_t>(view.data() - first) /
                                    sizeof(RowDigest));
}

void append_row_key(const Table& table, std::span<const compare::ComparedColumn> columns,
                    SideOf side, const compare::CellComparer& comparer, std::uint32_t row,
                    std::string& out, compare::CellComparer::Scratch& scratch) {
  bool first = true;
  for_comparable(columns, side, [&](std::uint32_t column) {
    if (!first) out.push_back(kUnitSeparator);
    first = false;
    comparer.append_key(table.cell(row, column), out, scratch, table.cell_digest(row, column));
  });
}

RowDigests row_digests(const Table& table, std::span<const compare::ComparedColumn> columns,
                       SideOf side, const compare::CellComparer& comparer,
                       const folder::progress::CancelToken* cancel) {
  const std::uint32_t rows = table.data_rows();
  RowDigests out;
  out.digests.resize(rows);
  tbb::parallel_for(
      tbb::blocked_range<std::uint32_t>(0, rows, kRowGrain),
      [&](const tbb::blocked_range<std::uint32_t>& range) {
        if (cancel != nullptr && cancel->is_cancelled()) return;
        XXH3_state_t state;
        XXH3_INITSTATE(&state);
        compare::CellComparer::Scratch scratch;
        for (std::uint32_t r = range.begin(); r != range.end(); ++r) {
          XXH3_128bits_reset(&state);
          for_comparable(columns, side, [&](std::uint32_t column) {
            const std::string_view key =
                comparer.key_view(table.cell(r, column), scratch, table.cell_digest(r, column));
            const std::uint64_t length = key.size();
            XXH3_128bits_update(&state, &length, sizeof length);
            XXH3_128bits_update(&state, key.data(), key.size());
          });
          XXH128_canonical_t canonical;
          XXH128_canonicalFromHash(&canonical, XXH3_128bits_digest(&state));
          std::memcpy(out.digests[r].data(), canonical.digest, sizeof canonical.digest);
        }
      });
  out.views.reserve(rows);
  for (const RowDigest& digest : out.digests) {
    out.views.emplace_back(digest.data(), digest.size());
  }
  return out;
}

}  // namespace tarvel_core::table::internal
