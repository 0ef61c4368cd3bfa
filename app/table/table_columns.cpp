/*
 * Turns the engine's records of aligned columns into parallel arrays in one pass, and answers
 * questions about a single column from them. The constructor fills everything, including the
 * totals, the key list and the identity number; the accessors only read. A column's position in
 * the records is its position in each array, so a column passed in must lie within size(), which
 * is not tested here.
 */
#include "app/table/table_columns.h"

#include <algorithm>

namespace tarvel::table {

namespace {

constexpr std::size_t kCap = 255;

std::size_t sideIndex(api::Side side) { return side == api::Side::left ? 0 : 1; }

// The characters of a column's name on a side as the header shows it (its
// 1-based number when unnamed), counted up to kCap.
std::size_t shownLength(const std::optional<std::string>& name, std::uint32_t index) {
  // The 64-bit sum keeps the largest index from wrapping to 0. Index 8 shows as 9 and gives one
  // digit; index 9 shows as 10 and gives two.
  if (!name) {
    std::size_t digits = 1;
    for (std::uint64_t number = std::uint64_t{index} + 1; number >= 10; number /= 10) ++digits;
    return digits;
  }
  std::size_t characters = 0;
  for (const char byte : *name) {
    // UTF-8 continuation bytes are skipped, so this counts code points, and a very long name is
    // not read past the cap.
    if ((static_cast<unsigned char>(byte) & 0xC0) != 0x80 && ++characters >= kCap) break;
  }
  return characters;
}

}  // namespace

TableColumns::TableColumns(const std::vector<api::TableColumn>& columns) {
  const std::size_t n = columns.size();
  for (auto& numbers : numbers_) numbers.resize(n);
  marks_.resize(n);
  widths_.resize(n);
  nameLengths_.resize(n);
  for (std::size_t s = 0; s < 2; ++s) {
    const bool any = std::any_of(columns.begin(), columns.end(), [&](const api::TableColumn& c) {
      return (s == 0 ? c.leftName : c.rightName).has_value();
    });
    // An empty `ends` is how headerName() knows that a side has no names at all.
    if (!any) continue;
    names_[s].ends.reserve(n + 1);
    names_[s].ends.push_back(0);
    names_[s].named.reserve(n);
  }
  std::uint64_t identity = n;
  for (std::size_t c = 0; c < n; ++c) {
    const api::TableColumn& column = columns[c];
    const std::array<const std::optional<std::uint32_t>*, 2> indexes{&column.left, &column.right};
    const std::array<const std::optional<std::string>*, 2> names{&column.leftName,
                                                                 &column.rightName};
    std::size_t name = 0;
    for (std::size_t s = 0; s < 2; ++s) {
      const std::optional<std::uint32_t>& index = *indexes[s];
      numbers_[s][c] = index ? *index : kNone;
      if (index) name = std::max(name, shownLength(*names[s], *index));
      Names& side = names_[s];
      if (side.ends.empty()) continue;
      side.named.push_back(names[s]->has_value());
      if (*names[s]) side.text += **names[s];
      // Pushed for unnamed columns too, as an empty stretch, so that ends[c + 1] exists for each
      // column.
      side.ends.push_back(static_cast<std::uint32_t>(side.text.size()));
    }
    // Numbers go in plus one, so that a missing side (0) differs from column 0.
    const std::uint64_t both = (column.left ? std::uint64_t{*column.left} + 1 : 0) |
                               (column.right ? std::uint64_t{*column.right} + 1 : 0) << 32;
    // The earlier value is mixed in, so the same pairs in another order generally give another
    // number.
    identity ^= both + 0x9e3779b97f4a7c15ULL + (identity << 6) + (identity >> 2);
    if (!column.right) ++leftOnly_;
    if (!column.left) ++rightOnly_;
    if (column.key) keys_.push_back(static_cast<std::int64_t>(c));
    // A key column with header status 1 is stored as 1 | 1 << 2 = 5.
    marks_[c] =
        static_cast<std::uint8_t>((column.key ? kKey : 0) | (column.ignored ? kIgnored : 0) |
                                  static_cast<std::uint8_t>(column.header) << kHeaderShift);
    widths_[c] = static_cast<std::uint8_t>(std::min<std::uint32_t>(column.width, kCap));
    nameLengths_[c] = static_cast<std::uint8_t>(std::min(name, kCap));
  }
  identity_ = identity;
}

std::optional<std::uint32_t> TableColumns::index(std::int64_t column, Side side) const {
  const std::uint32_t number = numbers_[sideIndex(side)][at(column)];
  if (number == kNone) return std::nullopt;
  return number;
}

std::optional<std::string_view> TableColumns::headerName(std::int64_t column, Side side) const {
  const Names& names = names_[sideIndex(side)];
  // `named` tells a column with an empty name from one without a name.
  if (names.ends.empty() || !names.named[at(column)]) return std::nullopt;
  const std::uint32_t from = names.ends[at(column)];
  return std::string_view(names.text).substr(from, names.ends[at(column) + 1] - from);
}

api::TableColumn TableColumns::record(std::int64_t column) const {
  api::TableColumn out;
  out.left = index(column, Side::left);
  out.right = index(column, Side::right);
  if (auto name = headerName(column, Side::left)) out.leftName = std::string(*name);
  if (auto name = headerName(column, Side::right)) out.rightName = std::string(*name);
  out.key = key(column);
  out.ignored = ignored(column);
  out.header = header(column);
  // Comes back capped at 255, whatever the engine reported.
  out.width = width(column);
  return out;
}

}  // namespace tarvel::table
