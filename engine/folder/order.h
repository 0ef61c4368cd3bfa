// The orders in which the folder engine lists items: the natural order of
// names ("file2" before "file10", letter case not separating names), the
// row order of one folder (folders first), and the check for a new name.
#pragma once

#include <compare>
#include <string_view>
#include <vector>

#include "engine/error.h"
#include "engine/folder/model.h"

namespace tarvel_core::folder::scan {

// Natural name order: runs of ASCII digits compare by value (leading zeros
// dropped, no overflow whatever their length), ASCII letters without case,
// other characters by their full lower-case mapping, code point by code
// point; names that nothing told apart fall back to byte order, so the
// result is equal only for byte-for-byte equal names. Allocates nothing.
std::strong_ordering natural_cmp(std::string_view a, std::string_view b) noexcept;

// Row order of one folder: folders first, then `natural_cmp` of the display
// names, then the names' bytes on disk (a name that is not UTF-8 shows the
// same as the valid name spelling out its escape). True when the first row
// comes before the second.
inline bool row_before(bool a_dir, std::string_view a_name, std::string_view a_disk, bool b_dir,
                       std::string_view b_name, std::string_view b_disk) noexcept {
  if (a_dir != b_dir) return a_dir;
  const auto by_name = natural_cmp(a_name, b_name);
  if (by_name != 0) return by_name < 0;
  return a_disk < b_disk;
}

// Node order: sorts child ids of one folder stably by the row order of the
// nodes they name.
void sort_children(const model::CompareTree& tree, std::vector<model::NodeId>& ids);

// Accepts a name for a new folder or as an item's new name: refused with
// InvalidName when empty, "." or "..", or holding "/" or NUL.
Result<void> check_new_name(std::string_view name);

}  // namespace tarvel_core::folder::scan
