// Small pure helpers of the folder comparison window, kept here so that they
// need no window: the texts of the size and date columns, the mapping of the
// display filter to menu tags and toolbar segments, the stable key of a node
// in the expansion state, whether a node or anything below it differs, and
// the re-fetch of every expanded node after a rescan or a filter change.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "engine-interface/api/records.h"

namespace tarvel::models {

namespace FolderFormatting {

// The size column's text. Our own rule, the same in every locale:
//   below 1000 bytes   "<n> 字节"            ("0 字节", "999 字节")
//   kilobytes          "<n> KB", no decimals ("1 KB", "999 KB")
//   megabytes          "<n.n> MB", one decimal
//   gigabytes and up   "<n.nn> GB" (TB, PB, EB), two decimals
// Units are decimal (1 KB = 1000 bytes), as file sizes are usually shown.
// Values are rounded half up at the shown precision; a value that rounds up
// to 1000 of its unit is shown in the next unit ("999999" is "1.0 MB").
// Trailing zero decimals are kept so the column lines up. Zero is written
// with a digit, never as a word. Sizes above the largest signed 64-bit
// value are shown as that value.
std::string size(std::uint64_t bytes);

// A file's size where its exact count matters too (the text window's status
// line and binary notice, the hex window's headers): `size`, then the count
// in plain digits in brackets, "1.2 MB（1234567 字节）". Below 1000 bytes
// `size` already is the exact count and is shown once: "300 字节". Sizes
// above the largest signed 64-bit value are shown as that value.
std::string sizeWithByteCount(std::uint64_t bytes);

// A byte count in full, its digits grouped by threes: "536,870,913 字节".
// Sizes above the largest signed 64-bit value are shown as that value.
std::string exactSize(std::uint64_t bytes);

// Two sizes shown together, such as a file's size and the limit it is over:
// each as `size` gives it, unless the two would read the same although they
// differ; then both in bytes as `exactSize` gives them ("536,870,913 字节"
// and "536,870,912 字节"). Sizes above the largest signed 64-bit value
// count as that value.
std::pair<std::string, std::string> distinctSizes(std::uint64_t a, std::uint64_t b);

// The date column's text in the local time zone, short form
// "<year>/<month>/<day> <hh>:<mm>" (month and day without leading zeros,
// hours 0-23 with two digits), e.g. "2024/3/7 09:05". `mtimeNs` counts
// nanoseconds since 1970-01-01 UTC; earlier times are negative.
std::string date(std::int64_t mtimeNs);

}  // namespace FolderFormatting

namespace FolderFilterTag {

// The display filters in toolbar order.
inline constexpr api::DisplayFilter segments[] = {
    api::DisplayFilter::all, api::DisplayFilter::differences, api::DisplayFilter::same,
    api::DisplayFilter::orphans};

// Menu tags: all 0, differences 1, same 3, orphans 4 (2 is unused).
std::optional<api::DisplayFilter> filter(int tag);
int tag(api::DisplayFilter filter);
// Index in `segments`; 0 for a value outside the enumeration.
int segment(api::DisplayFilter filter);

}  // namespace FolderFilterTag

// The node's key in the window's expansion state: its relative path, with
// "/" appended for a folder, so a file and a folder of one path differ.
std::string nodeKey(const api::FolderNode& node);

// True when the node differs (status different, leftOnly, rightOnly or
// error) or anything below it does (its counts of those kinds, errors
// included). same, unimportant and pending do not count.
bool hasDifferences(const api::FolderNode& node);

namespace FolderExpansion {

template <class T>
struct Snapshot {
  std::vector<T> roots;
  // Children of every expanded item reached, by the item's key.
  std::unordered_map<std::string, std::vector<T>> children;
  // False when the fetch was cancelled before every expanded item was reached.
  bool complete = true;
};

// Re-fetches the outline with the same items open. An item is open when it
// is expandable and its key is in `expanded`. Items are visited depth first
// in outline order; `isCancelled` is asked once before each open item's
// children are fetched (never before the roots). Items under a closed item
// are never fetched, even when their keys are in `expanded`.
// `children(std::nullopt)` gives the top-level items.
template <class T>
Snapshot<T> fetch(const std::unordered_set<std::string>& expanded,
                  const std::function<std::string(const T&)>& key,
                  const std::function<bool(const T&)>& isExpandable,
                  const std::function<std::vector<T>(const std::optional<T>&)>& children,
                  const std::function<bool()>& isCancelled) {
  Snapshot<T> out;
  out.roots = children(std::nullopt);
  if (expanded.empty()) return out;
  const auto isOpen = [&](const T& item) {
    return isExpandable(item) && expanded.contains(key(item));
  };
  // An explicit stack: folder trees can be deeper than a thread's stack.
  std::vector<T> stack;
  const auto pushOpen = [&](const std::vector<T>& items) {
    for (auto it = items.rbegin(); it != items.rend(); ++it) {
      if (isOpen(*it)) stack.push_back(*it);
    }
  };
  pushOpen(out.roots);
  while (!stack.empty()) {
    T item = std::move(stack.back());
    stack.pop_back();
    if (isCancelled()) {
      out.complete = false;
      return out;
    }
    std::vector<T> kids = children(std::optional<T>(item));
    pushOpen(kids);
    out.children.insert_or_assign(key(item), std::move(kids));
  }
  return out;
}

}  // namespace FolderExpansion

}  // namespace tarvel::models
