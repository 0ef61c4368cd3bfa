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

constexpr std::array<Unit, 6> kUnits{{
    {"KB", 1'000ULL, 0},
    {"MB", 1'000'000ULL, 1},
    {"GB", 1'000'000'000ULL, 2},
    {"TB", 1'000'000'000'000ULL, 2},
    {"PB", 1'000'000'000'000'000ULL, 2},
    {"EB", 1'000'000'000'000'000'000ULL, 2},
}};

}  // namespace

std::string size(std::uint64_t bytes) {
  const auto limit = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (bytes > limit) bytes = limit;
  if (bytes < 1000) return fmt::format("{} 字节", bytes);
  for (std::size_t u = 0; u < kUnits.size(); ++u) {
    const Unit& unit = kUnits[u];
    const std::uint64_t scale = unit.decimals == 0 ? 1 : unit.decimals == 1 ? 10 : 100;
    // Rounded half up at the shown precision, in integers so that no
    // floating-point step can show 1000 of a unit.
    const Wide scaled = (Wide{bytes} * scale + unit.divisor / 2) / unit.divisor;
    if (scaled >= Wide{1000} * scale && u + 1 < kUnits.size()) continue;
    const auto value = static_cast<std::uint64_t>(scaled);
    if (unit.decimals == 0) return fmt::format("{} {}", value, unit.name);
    return fmt::format("{}.{:0{}} {}", value / scale, value % scale, unit.decimals, unit.name);
  }
  return {};  // not reached: the last unit always formats
}

std::string date(std::int64_t mtimeNs) {
  // Floor division, so that a time before 1970 falls in the right second.
  std::int64_t seconds = mtimeNs / 1'000'000'000;
  if (mtimeNs % 1'000'000'000 < 0) --seconds;
  const auto t = static_cast<std::time_t>(seconds);
  std::tm local{};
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
  const api::FolderCounts& c = node.counts;
  // Summed wide: four 32-bit counts cannot overflow 64 bits.
  return std::uint64_t{c.different} + c.leftOnly + c.rightOnly + c.errors != 0;
}

}  // namespace tarvel::models
