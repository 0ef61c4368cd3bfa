// The one table of the main menu: every top-level window builds its own menu
// bar from it (Linux has no global menu bar), so the menus, their order, their
// texts and their keys are the same in every window.
//
// Keys are written as the design gives them (Command, Option, Shift, Control)
// and mapped to their Linux form in one place, `linuxKey`, so the mapping
// rules can be read and tested apart from the table.
//
// Items whose function has no Linux meaning are left out of the table: the
// update check, Hide / Hide Others / Show All and toolbar customisation.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace tarvel::shell {

// Modifier bits of a design key.
enum KeyModifier : std::uint8_t {
  kCommand = 1,
  kOption = 2,
  kShift = 4,
  kControl = 8,
};

// Special keys, as characters outside the printable range.
inline constexpr char32_t kRightArrow = 0xF703;
inline constexpr char32_t kLeftArrow = 0xF702;
inline constexpr char32_t kDownArrow = 0xF701;
inline constexpr char32_t kUpArrow = 0xF700;
inline constexpr char32_t kTab = 0x09;

struct DesignKey {
  char32_t key = 0;  // 0: no key
  std::uint8_t modifiers = 0;
  friend constexpr bool operator==(DesignKey, DesignKey) = default;
};

// The menus placed by the builder whose content is filled elsewhere.
enum class SubmenuId : std::uint8_t {
  none,
  openRecent,          // filled by the recent-comparison list
  openSession,         // filled by the saved sessions
  reopenWithEncoding,  // filled by the first text window that loads
  find,                // the Find submenu of the Edit menu
  syntax,              // the Syntax submenu of the View menu, built from the engine's
                       // languages
};

struct MenuEntry {
  enum class Kind : std::uint8_t { item, separator, submenu };
  Kind kind = Kind::item;
  std::string_view title;   // UTF-8, the interface text
  std::string_view action;  // the command's name; empty for separators and submenus
  DesignKey key;
  int tag = 0;
  SubmenuId submenu = SubmenuId::none;
};

struct MenuSpec {
  std::string_view title;
  std::span<const MenuEntry> entries;
};

// The eight menus of the menu bar, in order: the application menu, "文件",
// "编辑", "视图", "操作", "前往", "窗口", "帮助".
std::span<const MenuSpec> mainMenus();

// The fixed entries of the submenus built from the table ("查找" and the two
// fixed items of "语法"; the languages are appended by the menu builder).
std::span<const MenuEntry> findMenuEntries();
std::span<const MenuEntry> syntaxMenuFixedEntries();

// The title of a shared or built submenu.
std::string_view submenuTitle(SubmenuId id);

// The action of the Syntax menu's items; their tag is the language's index
// (-1 automatic, -2 plain text).
inline constexpr std::string_view kSetSyntaxLanguage = "setSyntaxLanguage";

}  // namespace tarvel::shell
