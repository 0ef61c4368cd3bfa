/*
 * Plans the context-menu entries from the selection and the remembered left item, and supplies the
 * textual path clean-up that tells whether two spellings name the same place.
 */
#include "app/shell/shared/finder_menu_plan.h"

namespace tarvel::shell {

std::string standardizedPath(std::string_view path) {
  const bool absolute = path.starts_with('/');
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(start, end - start);
    if (part.empty() || part == ".") {
      // Nothing: repeated slashes and "." components go.
    } else if (part == "..") {
      // "/a/b/../c" drops "b" and gives "/a/c"; "../../x" keeps both "..", as no earlier component
      // is there to cancel.
      if (!parts.empty() && parts.back() != "..")
        parts.pop_back();
      else if (!absolute)
        parts.push_back(part);
      // ".." at the root stays at the root.
    } else {
      parts.push_back(part);
    }
    start = end + 1;
  }
  std::string out = absolute ? "/" : "";
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += '/';
    out += parts[i];
  }
  // An empty path, or a relative one that cancels out such as "a/..", becomes ".".
  if (out.empty()) out = ".";
  return out;
}

std::vector<FinderMenuPlan::Item> FinderMenuPlan::items(const std::vector<FileURL>& selected,
                                                        const std::optional<FileURL>& left) {
  if (selected.size() == 2) {
    if (selected[0].isDirectory() != selected[1].isDirectory()) return {};
    return {Compare{selected[0], selected[1]}};
  }
  if (selected.size() != 1) return {};
  const FileURL& item = selected.front();
  // Cleaned paths are compared, so a remembered "/a/./b" and a selected "/a/b" count as one item
  // and are not offered for comparison.
  if (left && standardizedPath(left->path) != standardizedPath(item.path) &&
      left->isDirectory() == item.isDirectory()) {
    return {CompareWithLeft{*left, item}, SelectLeft{item}};
  }
  return {SelectLeft{item}};
}

}  // namespace tarvel::shell
