/*
 * Orders item names the way a reader expects and checks names for new items. natural_cmp walks
 * both names together, handing digit runs to compare_numbers and folding case elsewhere, and
 * settles remaining ties by bytes. sort_children applies that order to node ids through
 * row_before.
 */
#include "engine/folder/order.h"

#include <algorithm>

#include "engine/folder/detail/unicode.h"

namespace tarvel_core::folder::scan {

namespace {

bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

char ascii_lower(char c) noexcept { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// Compares the digit runs starting at a[i] and b[j], moving both past them.
std::strong_ordering compare_numbers(std::string_view a, std::size_t& i, std::string_view b,
                                     std::size_t& j) noexcept {
  // Skips leading zeros, then returns the remaining digits, leaving k after the run. "007" gives
  // "7" and "0" gives an empty run, which sorts below any other number.
  const auto run = [](std::string_view s, std::size_t& k) {
    while (k < s.size() && s[k] == '0') ++k;
    const std::size_t start = k;
    while (k < s.size() && is_digit(s[k])) ++k;
    return s.substr(start, k - start);
  };
  const std::string_view x = run(a, i);
  const std::string_view y = run(b, j);
  // Without leading zeros, the longer run is the larger number: "2" is below "10" by length alone.
  // Runs of equal length compare correctly as text, so no conversion can overflow.
  if (x.size() != y.size()) return x.size() <=> y.size();
  return x.compare(y) <=> 0;
}

}  // namespace

std::strong_ordering natural_cmp(std::string_view a, std::string_view b) noexcept {
  std::size_t i = 0, j = 0;
  for (;;) {
    // When one name runs out first, it sorts first; when both end together, the byte comparison
    // after the loop decides.
    if (j >= b.size() && i < a.size()) return std::strong_ordering::greater;
    if (i >= a.size()) {
      if (j < b.size()) return std::strong_ordering::less;
      break;
    }
    const char ca = a[i], cb = b[j];
    if (is_digit(ca) && is_digit(cb)) {
      const auto r = compare_numbers(a, i, b, j);
      if (r != 0) return r;
      continue;
    }
    const bool ascii_a = static_cast<unsigned char>(ca) < 0x80;
    const bool ascii_b = static_cast<unsigned char>(cb) < 0x80;
    if (ascii_a && ascii_b) {
      const char la = ascii_lower(ca), lb = ascii_lower(cb);
      // Letters compare in lower case, so "_" (95) comes before "Z", compared as "z" (122).
      if (la != lb) return static_cast<unsigned char>(la) <=> static_cast<unsigned char>(lb);
      ++i;
      ++j;
      continue;
    }
    // Reached when either character is not ASCII. One character can map to several code points, so
    // the whole mapped sequences are compared.
    char32_t fa[detail::kMaxLowerLength], fb[detail::kMaxLowerLength];
    const std::size_t na = detail::lower_full(detail::next_char(a, i), fa);
    const std::size_t nb = detail::lower_full(detail::next_char(b, j), fb);
    const auto r = std::lexicographical_compare_three_way(fa, fa + na, fb, fb + nb);
    if (r != 0) return r;
  }
  // Separates names the loop found equal: "File" precedes "file", and "007" precedes "7".
  return a.compare(b) <=> 0;
}

void sort_children(const model::CompareTree& tree, std::vector<model::NodeId>& ids) {
  // Rows that row_before cannot separate keep their incoming order.
  std::stable_sort(ids.begin(), ids.end(), [&](model::NodeId x, model::NodeId y) {
    const model::Node& a = tree.node(x);
    const model::Node& b = tree.node(y);
    return row_before(a.isDir, a.display_name(), a.disk_name(), b.isDir, b.display_name(),
                      b.disk_name());
  });
}

Result<void> check_new_name(std::string_view name) {
  // The view carries its length, so a NUL inside the name is found rather than ending the search.
  if (name.empty() || name == "." || name == ".." ||
      name.find('/') != std::string_view::npos || name.find('\0') != std::string_view::npos) {
    return std::unexpected(EngineError::invalid_name(std::string(name)));
  }
  return {};
}

}  // namespace tarvel_core::folder::scan
