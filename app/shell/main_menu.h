// Builds the menu bar of a window from the one menu table, and keeps the
// enabled and checked states (and titles) of its items current: on opening a menu, on
// focus and activation changes, and when a window asks (`revalidate`) after
// its model changed. Each item sends its command through the router of the
// window it belongs to; the shared submenus send theirs to the window in
// front.
//
// The three shared submenus (Open Recent, Open Session, reopen with encoding)
// are one menu each for the whole process, placed in every window's menu bar
// and filled by their owners; a new window's bar shows their present items.
//
// A window's sheet takes its keys, and Qt delivers none of the window's
// menu keys while the sheet is up. The application's own items (quit,
// settings, Home, new comparisons, help) stay live above a sheet: a key of
// one of them that nothing in the sheet takes is sent from the sheet, whose
// chain is the sheet and then the application. A key of the window's own
// commands that nothing in the sheet takes is refused with a beep, in every
// kind of window, never dropped unheard.
//
// Main thread only.
#pragma once

#include <QObject>
#include <QPointer>
#include <memory>
#include <vector>

#include "app/shell/command.h"
#include "app/shell/menu_table.h"

class QAction;
class QKeyEvent;
class QKeySequence;
class QMenu;
class QMenuBar;
class QWidget;

namespace tarvel::shell {

class MainMenu : public QObject {
  Q_OBJECT

 public:
  // `languages`: the display names of the Syntax menu's language items, in
  // the engine's order.
  explicit MainMenu(std::vector<QString> languages, QObject* parent = nullptr);
  ~MainMenu() override;

  // The process's menu builder, made by the application at launch (none
  // before).
  static MainMenu* shared();

  // Builds the menu bar for `window` (a QMainWindow gets it as its menu bar;
  // another window gets it in its layout's menu bar slot).
  QMenuBar* install(QWidget* window);

  // How every top-level window the application shows (comparison, Home,
  // settings, notices, the About box; not a sheet) takes the application's
  // commands: its own menu bar, built once (none while the process has no
  // menu builder), and its place in the window registry.
  static void adopt(QWidget* window);

  // A shared submenu; none for the per-window ones (find, syntax).
  QMenu* sharedMenu(SubmenuId id) const;

  // Recomputes the item states of every window's bar soon (once per turn of
  // the event loop, however often it is asked), after the windows have
  // painted what the change that asked for it showed: a key's paint does
  // not wait for the walk over every item, and the items are current before
  // the next key is read.
  void revalidate();

  // Recomputes the item states of `window`'s bar now.
  void refresh(QWidget* window);

  // The command an item sends (none for submenu entries and separators).
  static std::optional<Command> commandOf(const QAction* action);
  // Makes `action` send `command` through the router, for the owners of the
  // shared submenus.
  static void bind(QAction* action, Command command);

 protected:
  bool event(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // The command of the item of `window`'s bar that `key` stands for, or none.
  std::optional<Command> commandForKey(const QWidget* window, const QKeySequence& key) const;
  // That item itself, or none.
  QAction* actionForKey(const QWidget* window, const QKeySequence& key) const;
  // Brings the item of the focus window's bar that `key` stands for up to
  // date, when `watched` is the focus widget.
  void refreshItemForKey(QObject* watched, const QKeyEvent& key);
  // Recomputes one item's state for `window`.
  static void refreshItem(QAction* action, QWidget* window);

  void fill(QMenu* menu, std::span<const MenuEntry> entries, QWidget* window);
  void refreshMenu(QMenu* menu, QWidget* window);
  // Shows a responder's title for `action`, or the table's again when none.
  static void applyTitle(QAction* action, const std::optional<QString>& title);
  void fillWindowList(QMenu* menu);

  std::vector<QString> languages_;
  std::unique_ptr<QMenu> openRecent_;
  std::unique_ptr<QMenu> openSession_;
  std::unique_ptr<QMenu> reopenWithEncoding_;
  std::vector<QPointer<QMenuBar>> bars_;
  bool revalidateQueued_ = false;
};

}  // namespace tarvel::shell
