// What the file-manager integration decides without any file manager: the
// entries of the context menu for the selected items and the remembered left
// item, the compare link each entry opens, and where the left item is kept
// ("leftPath" in a small JSON file of its own beside the application's
// settings; a folder's path ends in "/"; a path that is not UTF-8 keeps its
// bytes as hex under "rawPaths", as the application's stored paths do).
//
// Plain C++ (no Qt, no GLib); the Nautilus module and the helper program
// both build on it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/shell/shared/compare_link.h"
#include "app/shell/shared/finder_menu_plan.h"

namespace tarvel::extension {

enum class MenuAction { compare, compareWithLeft, selectLeft };

struct MenuEntry {
  MenuAction action;
  std::string title;
  // compare and compareWithLeft: the link to open, when the two paths can
  // travel in one (UTF-8, no control characters); selectLeft: none.
  std::optional<std::string> link;
  // compare and compareWithLeft: the two items, which the application is
  // started with when no link can carry them.
  std::optional<shell::ComparePaths> pair;
  // selectLeft: the item to remember.
  std::optional<shell::FileURL> item;
};

// A local item as the rules take it: its absolute path, with "/" appended
// for a folder. None for a path that is not absolute.
std::optional<shell::FileURL> localItem(std::string path, bool isDirectory);

// The menu for the selected items: "用 Tarvel Compare 对比", 与“<name>”对比
// and "选为对比的左侧" as the shared plan gives them; <name> is the left
// item's name by the one rule names are shown by (tarvel_core::shown_name).
std::vector<MenuEntry> menuEntries(const std::vector<shell::FileURL>& selected,
                                   const std::optional<shell::FileURL>& left);

// "extension.json" in the folder of the application's settings file
// ($TARVEL_SETTINGS_FILE's folder when that is set, else
// $HOME/.config/TarvelCompare).
std::string leftItemFile();
// The remembered item, by its bytes, or none (no file, unreadable, no
// "leftPath", not an absolute path, a NUL in it).
std::optional<shell::FileURL> readLeftItem(const std::string& file);
// Replaces the remembered item (other members of the file are kept),
// written atomically. Why not, when it could not be written.
std::optional<std::string> writeLeftItem(const std::string& file, const shell::FileURL& item);

}  // namespace tarvel::extension
