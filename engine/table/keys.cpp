/*
 * Sorts a table's rows by key and merges two sorted sides into one list of aligned entries.
 * align_by_keys handles one side: it computes the key cells in parallel, then sorts row indices,
 * leaving the cells in place. merge_by_keys walks two such orders and relies on both being sorted
 * by compare_row_keys, which it also uses to match rows.
 */
#include "engine/table/keys.h"

#include <bit>
#include <utility>

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/parallel_sort.h>

namespace tarvel_core::table::compare {

namespace {

// The IEEE 754 total order as a signed integer order: negative values have
// their magnitude bits flipped so that larger magnitudes sort lower.
std::int64_t total_order_key(double x) noexcept {
  auto bits = std::bit_cast<std::int64_t>(x);
  // The signed shift yields all ones for a negative value and the unsigned one clears the top bit,
  // so the sign survives while the other 63 bits flip: -0.0 becomes -1, just below +0.0 at 0.
  bits ^= static_cast<std::int64_t>(static_cast<std::uint64_t>(bits >> 63) >> 1);
  return bits;
}

std::strong_ordering compare_text(const std::string& a, const std::string& b) noexcept {
  const int c = a.compare(b);  // bytewise (char_traits<char> compares as unsigned char)
  return c < 0 ? std::strong_ordering::less
               : (c > 0 ? std::strong_ordering::greater : std::strong_ordering::equal);
}

}  // namespace

std::strong_ordering operator<=>(const KeyCell& a, const KeyCell& b) noexcept {
  if (a.number && b.number) {
    if (const auto c = total_order_key(*a.number) <=> total_order_key(*b.number); c != 0) return c;
    // Equal numbers spelled differently remain different keys: 1 sorts before 1.0 and the two do
    // not pair.
    return compare_text(a.text, b.text);
  }
  if (a.number) return std::strong_ordering::less;
  if (b.number) return std::strong_ordering::greater;
  return compare_text(a.text, b.text);
}

std::strong_ordering compare_row_keys(std::span<const KeyCell> a, std::span<const KeyCell> b) noexcept {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (const auto c = a[i] <=> b[i]; c != 0) return c;
  }
  return a.size() <=> b.size();
}

RowKeys::RowKeys(std::uint32_t rows, std::uint32_t width, std::vector<KeyCell> cells)
    : rows_(rows), width_(width), cells_(std::move(cells)) {}

SideKeys align_by_keys(const Table& table, std::span<const std::uint32_t> columns,
                       const KeyFunction& key) {
  const std::uint32_t rows = table.data_rows();
  // With no key columns the width is 0 and all rows compare equal, so the order stays 0, 1, 2 and
  // so on.
  const auto width = static_cast<std::uint32_t>(columns.size());
  // Allocated in full beforehand so that tasks fill separate rows' slots without a lock.
  std::vector<KeyCell> cells(std::size_t{rows} * width);
  tbb::parallel_for(tbb::blocked_range<std::uint32_t>(0, rows, 1024),
                    [&](const tbb::blocked_range<std::uint32_t>& range) {
                      for (std::uint32_t r = range.begin(); r != range.end(); ++r) {
                        KeyCell* out = cells.data() + std::size_t{r} * width;
                        for (std::uint32_t k = 0; k < width; ++k) {
                          out[k].text = key(table.cell(r, columns[k]), table.cell_digest(r, columns[k]));
                          out[k].number = parse_numeric(out[k].text);
                        }
                      }
                    });
  SideKeys side{RowKeys(rows, width, std::move(cells)), std::vector<std::uint32_t>(rows)};
  for (std::uint32_t r = 0; r < rows; ++r) side.order[r] = r;
  // The pool's sort is not stable: equal keys are ordered by row index, which
  // is what a stable sort of 0..rows-1 gives.
  const RowKeys& keys = side.keys;
  tbb::parallel_sort(side.order.begin(), side.order.end(),
                     [&keys](std::uint32_t a, std::uint32_t b) {
                       const auto c = compare_row_keys(keys.row(a), keys.row(b));
                       return c < 0 || (c == 0 && a < b);
                     });
  return side;
}

std::vector<Aligned> merge_by_keys(const SideKeys& left, const SideKeys& right) {
  std::vector<Aligned> out;
  const auto nl = static_cast<std::uint32_t>(left.order.size());
  const auto nr = static_cast<std::uint32_t>(right.order.size());
  out.reserve(std::size_t{std::max(nl, nr)});
  std::uint32_t i = 0;
  std::uint32_t j = 0;
  while (i < nl && j < nr) {
    // Left keys A A B against right keys A B B give both(0, 0), left_only(1), both(2, 1),
    // right_only(2): a surplus A is less than the other side's B, so it comes out before B is
    // paired.
    const auto c = compare_row_keys(left.keys.row(left.order[i]), right.keys.row(right.order[j]));
    if (c < 0) {
      out.push_back(Aligned::left_only(i++));
    } else if (c > 0) {
      out.push_back(Aligned::right_only(j++));
    } else {
      out.push_back(Aligned::both(i++, j++));
    }
  }
  while (i < nl) out.push_back(Aligned::left_only(i++));
  while (j < nr) out.push_back(Aligned::right_only(j++));
  return out;
}

}  // namespace tarvel_core::table::compare
