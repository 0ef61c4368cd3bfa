/*
 * Holds the main menu as constant data and hands it out as read-only views. Small helpers make the
 * entries, arrays of entries make the menus, and a last array puts the menus in bar order, all at
 * compile time. A submenu stands in its parent only as an id and a title, so whoever walks the
 * entries has to look up its content by that id.
 */
#include "app/shell/menu_table.h"

#include <array>

namespace tarvel::shell {
namespace {

using K = MenuEntry::Kind;

// Without a key argument the key is 0, meaning no key; an entry that needs a tag but no key passes
// {} in its place, as the image modes do. Title and action are views, so they must point at text
// that outlives the table, as string literals do.
constexpr MenuEntry item(std::string_view title, std::string_view action, DesignKey key = {},
                         int tag = 0) {
  return MenuEntry{K::item, title, action, key, tag, SubmenuId::none};
}
constexpr MenuEntry separator() { return MenuEntry{K::separator, {}, {}, {}, 0, SubmenuId::none}; }
constexpr MenuEntry submenu(SubmenuId id, std::string_view title) {
  return MenuEntry{K::submenu, title, {}, {}, 0, id};
}
// Adds Command to the other modifiers: cmd('s') has modifiers 1, cmd('s', kShift) has 1 | 4 = 5.
// The cast is needed because | yields an int, which braces refuse to narrow to a byte. A key
// without Command is written as a DesignKey, as Option with Tab is.
constexpr DesignKey cmd(char32_t key, std::uint8_t more = 0) {
  return DesignKey{key, static_cast<std::uint8_t>(kCommand | more)};
}

// Each submenu title is kept once, because the table's entry and submenuTitle both use it and must
// agree.
constexpr std::string_view kOpenRecentTitle = "打开最近使用";
constexpr std::string_view kOpenSessionTitle = "打开会话";
constexpr std::string_view kReopenTitle = "以其他编码重新打开";
constexpr std::string_view kFindTitle = "查找";
constexpr std::string_view kSyntaxTitle = "语法";

constexpr std::array kApplicationMenu = {
    item("关于 Tarvel Compare", "orderFrontStandardAboutPanel"),
    separator(),
    item("设置…", "showSettings", cmd(',')),
    item("安装命令行工具…", "installCommandLineTool"),
    separator(),
    item("退出 Tarvel Compare", "terminate", cmd('q')),
};

constexpr std::array kFileMenu = {
    item("新建对比…", "showHome", cmd('n')),
    item("文本对比…", "newTextComparison", cmd('o')),
    item("新建空白文本对比", "newBlankTextComparison", cmd('n', kOption)),
    item("表格对比…", "newTableComparison"),
    item("十六进制对比…", "newHexComparison"),
    item("图片对比…", "newImageComparison"),
    item("文件夹对比…", "newFolderComparison", cmd('o', kOption)),
    item("三方合并…", "newMergeComparison"),
    submenu(SubmenuId::openRecent, kOpenRecentTitle),
    separator(),
    item("保存会话…", "saveSession"),
    submenu(SubmenuId::openSession, kOpenSessionTitle),
    separator(),
    item("保存", "saveDocument", cmd('s')),
    item("另存为…", "saveDocumentAs", cmd('s', kShift)),
    item("全部保存", "saveAllDocuments", cmd('s', kOption)),
    separator(),
    item("重新载入", "reloadDocuments", cmd('r')),
    submenu(SubmenuId::reopenWithEncoding, kReopenTitle),
    separator(),
    item("导出 HTML 报告…", "exportHtmlReport"),
    separator(),
    item("关闭", "performClose", cmd('w')),
};

constexpr std::array kEditMenu = {
    item("撤销", "undo", cmd('z')),
    item("重做", "redo", cmd('z', kShift)),
    separator(),
    item("剪切", "cut", cmd('x')),
    item("拷贝", "copy", cmd('c')),
    item("粘贴", "paste", cmd('v')),
    item("全选", "selectAll", cmd('a')),
    separator(),
    item("用剪贴板替换左侧", "replaceLeftWithClipboard"),
    item("用剪贴板替换右侧", "replaceRightWithClipboard"),
    separator(),
    submenu(SubmenuId::find, kFindTitle),
};

constexpr std::array kFindMenu = {
    item("查找…", "showFindBar", cmd('f')),
    item("查找下一个", "findNext", cmd('g')),
    item("查找上一个", "findPrevious", cmd('g', kShift)),
    item("用所选内容查找", "useSelectionForFind", cmd('e')),
};

// Items that share an action name are told apart by their tag alone: setImageMode with 0, 1 and 2
// is one command with three choices, so changing a tag changes what the item asks for. The fifth
// filter goes on to tag 4 but under an action name of its own.
constexpr std::array kViewMenu = {
    // The keys "1" to "4" are one more than each item's tag.
    item("全部", "setViewFilter", cmd('1'), 0),
    item("只看差异", "setViewFilter", cmd('2'), 1),
    item("差异及上下文", "setViewFilter", cmd('3'), 2),
    item("只看相同", "setViewFilter", cmd('4'), 3),
    item("只看孤立项", "setFolderViewFilter", cmd('5'), 4),
    separator(),
    item("展开全部差异", "expandDifferences", cmd(kRightArrow, kControl)),
    item("全部折叠", "collapseAll", cmd(kLeftArrow, kControl)),
    separator(),
    item("细节窗格", "toggleDetailPane", cmd('i', kOption)),
    item("概览条", "toggleOverviewRuler"),
    item("自动换行", "toggleWordWrap"),
    submenu(SubmenuId::syntax, kSyntaxTitle),
    separator(),
    item("并排", "setImageMode", {}, 0),
    item("差异图", "setImageMode", {}, 1),
    item("叠加", "setImageMode", {}, 2),
    separator(),
    item("实际大小", "imageZoomToActualSize", cmd('0')),
    item("放大", "imageZoomIn", cmd('+')),
    item("缩小", "imageZoomOut", cmd('-')),
    item("缩放到适合窗口", "imageZoomToFit", cmd('9')),
    separator(),
    item("切换到另一侧", "switchToOtherSide", DesignKey{kTab, kOption}),
    separator(),
    item("显示工具栏", "toggleToolbarShown", cmd('t', kOption)),
};

// The negative tags cannot meet a language's index, which is not negative. The closing separator
// divides these two from the languages appended after it.
constexpr std::array kSyntaxFixed = {
    item("自动识别", kSetSyntaxLanguage, {}, -1),
    item("纯文本", kSetSyntaxLanguage, {}, -2),
    separator(),
};

// Some arrow keys differ only by modifiers: the right arrow copies with Command and Option (1 | 2
// = 3) and moves when Control is added (11). Dropping Control from the move item would give it the
// copy item's key.
constexpr std::array kActionsMenu = {
    item("复制到右侧", "copyToRight", cmd(kRightArrow, kOption)),
    item("复制到左侧", "copyToLeft", cmd(kLeftArrow, kOption)),
    separator(),
    item("交换左右", "swapSides"),
    separator(),
    item("比较规则…", "showRules", cmd('r', kOption)),
    item("以文本对比打开", "openAsTextComparison"),
    item("以表格对比打开", "openAsTableComparison"),
    item("以十六进制对比打开", "openAsHexComparison"),
    item("以图片对比打开", "openAsImageComparison"),
    item("对齐插入与删除", "toggleHexAlignment"),
    separator(),
    item("同步文件夹…", "synchronizeFolders", cmd('y', kOption)),
    item("比较内容", "compareContents", cmd('k', kOption)),
    separator(),
    item("移动到右侧", "moveToRight", cmd(kRightArrow, kOption | kControl)),
    item("移动到左侧", "moveToLeft", cmd(kLeftArrow, kOption | kControl)),
    item("移到废纸篓", "moveToTrash"),
    item("重命名…", "renameItem"),
    item("新建文件夹…", "newFolder", cmd('n', kShift)),
    item("修改时间戳…", "touchItems"),
    item("排除…", "excludeItems"),
    separator(),
    item("在文件管理器中显示", "revealInFinder"),
    separator(),
    item("冲突取左侧", "takeLeft"),
    item("冲突取右侧", "takeRight"),
    item("冲突取两者（左在前）", "takeLeftThenRight"),
    item("冲突取两者（右在前）", "takeRightThenLeft"),
    item("冲突取基准", "takeBase"),
};

constexpr std::array kGoMenu = {
    item("下一处差异", "nextDifference", cmd(kDownArrow, kOption)),
    item("上一处差异", "previousDifference", cmd(kUpArrow, kOption)),
    item("第一处差异", "firstDifference"),
    item("最后一处差异", "lastDifference"),
    separator(),
    item("下一处冲突", "nextConflict", cmd(kDownArrow, kOption | kControl)),
    item("上一处冲突", "previousConflict", cmd(kUpArrow, kOption | kControl)),
    separator(),
    item("跳到行…", "goToLine", cmd('l')),
};

constexpr std::array kWindowMenu = {
    item("最小化", "performMiniaturize", cmd('m')),
    item("缩放", "performZoom"),
    separator(),
    item("主页", "showHome", cmd('h', kShift)),
    separator(),
    item("前置全部窗口", "arrangeInFront"),
};

constexpr std::array kHelpMenu = {
    item("Tarvel Compare 帮助与常见问题", "showHelpFAQ", cmd('?')),
    item("联系支持…", "contactSupport"),
    item("显示崩溃报告", "showCrashReports"),
    separator(),
    item("Tarvel Compare 许可协议", "showLicenseAgreement"),
    item("开源软件许可", "showAcknowledgements"),
};

// Each MenuSpec holds a span over an array above, not a copy; the arrays have static storage, so
// the spans stay valid for the whole run. No design key is given to two entries in these menus and
// the find menu, so check a new key against all of them.
constexpr std::array kMenus = {
    MenuSpec{"Tarvel Compare", kApplicationMenu},
    MenuSpec{"文件", kFileMenu},
    MenuSpec{"编辑", kEditMenu},
    MenuSpec{"视图", kViewMenu},
    MenuSpec{"操作", kActionsMenu},
    MenuSpec{"前往", kGoMenu},
    MenuSpec{"窗口", kWindowMenu},
    MenuSpec{"帮助", kHelpMenu},
};

}  // namespace

std::span<const MenuSpec> mainMenus() { return kMenus; }
std::span<const MenuEntry> findMenuEntries() { return kFindMenu; }
std::span<const MenuEntry> syntaxMenuFixedEntries() { return kSyntaxFixed; }

// The switch names every SubmenuId and has no default, so a compiler that warns about unhandled
// enumerators points out a new id here. The id none leaves the switch and gets an empty title.
std::string_view submenuTitle(SubmenuId id) {
  switch (id) {
    case SubmenuId::openRecent:
      return kOpenRecentTitle;
    case SubmenuId::openSession:
      return kOpenSessionTitle;
    case SubmenuId::reopenWithEncoding:
      return kReopenTitle;
    case SubmenuId::find:
      return kFindTitle;
    case SubmenuId::syntax:
      return kSyntaxTitle;
    case SubmenuId::none:
      break;
  }
  return {};
}

}  // namespace tarvel::shell
