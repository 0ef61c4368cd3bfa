/*
 * Turns byte counts, file times, display filters and folder nodes into the texts, numbers and keys
 * a folder comparison shows or stores. The size functions first cap the count at the signed 64-bit
 * maximum, then share one integer rounding step, so choosing a unit and printing in it cannot
 * disagree. The filter functions map between enumeration values, menu tags and positions in
 * `segments`. Nothing here keeps state between calls.
 */
#include "app/models/folder/folder_display.h"

#include <fmt/format.h>

#include <array>
#include <ctime>
#include <limits>
#include <string_view>

namespace tarvel::models {

namespace FolderFormatting {

namespace {

__extension__ typedef unsigned __int128 Wide;  // NOLINT: room for bytes * 100

struct Unit {
  std::string_view name;
  std::uint64_t divisor;
  int decimals;
};

// Must stay in ascending order, because `unitOf` returns the first unit that fits. The decimals
// also bound the multiplier in `scaledIn`, here at most 100.
constexpr std::array<Unit, 6> kUnits{{
    {"KB", 1'000ULL, 0},
    {"MB", 1'000'000ULL, 1},
    {"GB", 1'000'000'000ULL, 2},
    {"TB", 1'000'000'000'000ULL, 2},
    {"PB", 1'000'000'000'000'000ULL, 2},
    {"EB", 1'000'000'000'000'000'000ULL, 2},
}};

std::uint64_t clamped(std::uint64_t bytes) {
  const auto limit = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  return bytes > limit ? limit : bytes;
}

std::uint64_t powerOfTen(int n) {
  std::uint64_t p = 1;
  while (n-- > 0) p *= 10;
  return p;
}

// Rounded half up at the unit's decimal places, in integers so that no
// floating-point step can show 1000 of a unit.
Wide scaledIn(std::uint64_t bytes, const Unit& unit) {
  // Adding half the divisor before dividing rounds half up. 999,999 bytes in KB gives (999,999 +
  // 500) / 1,000 = 1000, which `unitOf` refuses; in MB it gives (9,999,990 + 500,000) / 1,000,000
  // = 10 tenths, shown as "1.0 MB".
  return (Wide{bytes} * powerOfTen(unit.decimals) + unit.divisor / 2) / unit.divisor;
}

std::string formatIn(std::uint64_t bytes, const Unit& unit) {
  const int decimals = unit.decimals;
  const Wide scaled = scaledIn(bytes, unit);
  const Wide scale = powerOfTen(decimals);
  const auto whole = static_cast<std::uint64_t>(scaled / scale);
  if (decimals == 0) return fmt::format("{} {}", whole, unit.name);
  // The remainder is padded with zeros to the unit's decimals: 1,050,000,000 bytes scale to 105
  // hundredths of a GB, and the 5 must print as "05" to read "1.05 GB", not "1.5 GB".
  return fmt::format("{}.{:0{}} {}", whole, static_cast<std::uint64_t>(scaled % scale), decimals,
                     unit.name);
}

// The unit `size` shows a count of 1000 bytes or more in.
const Unit& unitOf(std::uint64_t bytes) {
  // The last unit is left out of the test and serves as the fallback; a capped count reaches only
  // about 9.22 EB, so it never needs a larger one.
  for (std::size_t u = 0; u + 1 < kUnits.size(); ++u) {
    const Unit& unit = kUnits[u];
    if (scaledIn(bytes, unit) < Wide{1000} * powerOfTen(unit.decimals)) return unit;
  }
  return kUnits.back();
}

}  // namespace

std::string size(std::uint64_t bytes) {
  bytes = clamped(bytes);
  if (bytes < 1000) return fmt::format("{} 字节", bytes);
  const Unit& unit = unitOf(bytes);
  return formatIn(bytes, unit);
}

std::string sizeWithByteCount(std::uint64_t bytes) {
  bytes = clamped(bytes);
  if (bytes < 1000) return size(bytes);
  return fmt::format("{}（{} 字节）", size(bytes), bytes);
}

std::string exactSize(std::uint64_t bytes) {
  std::string digits = std::to_string(clamped(bytes));
  // Works from the right, so an inserted comma never shifts the positions still to come: "1234567"
  // becomes "1234,567", then "1,234,567". Three digits or fewer get no comma.
  for (std::size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, ",");
  return digits + " 字节";
}

std::pair<std::string, std::string> distinctSizes(std::uint64_t a, std::uint64_t b) {
  std::pair<std::string, std::string> texts{size(a), size(b)};
  // Counts that are equal after capping would read the same in full too, so the short texts are
  // kept.
  if (texts.first != texts.second || clamped(a) == clamped(b)) return texts;
  return {exactSize(a), exactSize(b)};
}

std::string date(std::int64_t mtimeNs) {
  // Floor division, so that a time before 1970 falls in the right second.
  std::int64_t seconds = mtimeNs / 1'000'000'000;
  // Division truncates toward zero: -1 ns gives second 0 with remainder -1, and the step down
  // makes it second -1, the last one of 1969 in UTC.
  if (mtimeNs % 1'000'000'000 < 0) --seconds;
  const auto t = static_cast<std::time_t>(seconds);
  std::tm local{};
  // A time that cannot be converted gives an empty text.
  if (::localtime_r(&t, &local) == nullptr) return {};
  return fmt::format("{}/{}/{} {:02}:{:02}", std::int64_t{local.tm_year} + 1900, local.tm_mon + 1,
                     local.tm_mday, local.tm_hour, local.tm_min);
}

}  // namespace FolderFormatting

namespace FolderFilterTag {

std::optional<api::DisplayFilter> filter(int tag) {
  switch (tag) {
    case 0:
      return api::DisplayFilter::all;
    case 1:
      return api::DisplayFilter::differences;
    case 3:
      return api::DisplayFilter::same;
    case 4:
      return api::DisplayFilter::orphans;
    default:
      return std::nullopt;
  }
}

int tag(api::DisplayFilter filter) {
  switch (filter) {
    case api::DisplayFilter::all:
      return 0;
    case api::DisplayFilter::differences:
      return 1;
    case api::DisplayFilter::same:
      return 3;
    case api::DisplayFilter::orphans:
      return 4;
  }
  return 0;
}

int segment(api::DisplayFilter filter) {
  for (std::size_t i = 0; i < std::size(segments); ++i) {
    if (segments[i] == filter) return static_cast<int>(i);
  }
  return 0;
}

}  // namespace FolderFilterTag

std::string nodeKey(const api::FolderNode& node) {
  return node.isDir ? node.relPath + "/" : node.relPath;
}

bool hasDifferences(const api::FolderNode& node) {
  switch (node.status) {
    case api::ItemStatus::different:
    case api::ItemStatus::leftOnly:
    case api::ItemStatus::rightOnly:
    case api::ItemStatus::error:
      return true;
    case api::ItemStatus::same:
    case api::ItemStatus::unimportant:
    case api::ItemStatus::pending:
      break;
  }
  // Reached when the node's own status is no difference; a folder can still hold differing items
  // below it, which only its counts show.
  const api::FolderCounts& c = node.counts;
  // Summed wide: four 32-bit counts cannot overflow 64 bits.
  return std::uint64_t{c.different} + c.leftOnly + c.rightOnly + c.errors != 0;
}

}  // namespace tarvel::models
