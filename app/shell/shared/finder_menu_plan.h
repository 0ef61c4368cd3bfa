// The rules of the file manager's context menu: which entries the extension
// offers for the selected items and the remembered left item. The extension
// shows one entry per planned item, in order; titles, icons and where the
// left item is remembered are its own business.
//
// Pure; any thread.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/shell/shared/compare_link.h"

namespace tarvel::shell {

struct FinderMenuPlan {
  // Compare the two selected items with each other.
  struct Compare {
    FileURL first;
    FileURL second;
    friend bool operator==(const Compare&, const Compare&) = default;
  };
  // Compare the remembered left item with the selected one.
  struct CompareWithLeft {
    FileURL left;
    FileURL right;
    friend bool operator==(const CompareWithLeft&, const CompareWithLeft&) = default;
  };
  // Remember the selected item as the left side of a later comparison.
  struct SelectLeft {
    FileURL item;
    friend bool operator==(const SelectLeft&, const SelectLeft&) = default;
  };
  using Item = std::variant<Compare, CompareWithLeft, SelectLeft>;

  // An item's kind (folder or file) is its URL's directory flag; the disk is
  // not asked. Two items of one kind: compare them; one item: compare it
  // with a remembered left item of its kind and another path, and offer to
  // remember it; anything else: nothing.
  static std::vector<Item> items(const std::vector<FileURL>& selected,
                                 const std::optional<FileURL>& left);
};

// "." and ".." resolved, repeated and closing "/" removed ("/" stays "/").
// Textual: links are not followed.
std::string standardizedPath(std::string_view path);

}  // namespace tarvel::shell
