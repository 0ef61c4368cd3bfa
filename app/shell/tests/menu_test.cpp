/*
 * Checks the menu bar from its tables to its behaviour in real windows. The first tests look at
 * the menu table and at how design keys turn into Linux shortcuts, and then install a bar to see
 * that its shortcuts are unique, unreserved and lead back to the same commands as their items. The
 * later tests show which submenus are shared between windows, that choosing an item through
 * accessibility closes the open menus, and that the window list is rebuilt from the window
 * registry whenever its menu is about to open.
 */
#include <gtest/gtest.h>

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QTest>
#include <QWindow>
#include <memory>
#include <set>

#include "app/platform/testing/window_test_support.h"
#include "app/platform/window_registry.h"
#include "app/shell/key_table.h"
#include "app/shell/main_menu.h"
#include "app/shell/menu_table.h"

namespace tarvel::shell {
namespace {

// The size is passed along because a string_view need not end in a null byte.
QString qs(std::string_view s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }

// Every item of a menu and its submenus, depth first.
void collect(const QMenu* menu, std::vector<const QAction*>& out) {
  // An item that opens a submenu is not listed itself; the submenu's items stand in its place.
  for (const QAction* action : menu->actions()) {
    if (action->menu())
      collect(action->menu(), out);
    else if (!action->isSeparator())
      out.push_back(action);
  }
}

std::vector<const QAction*> allItems(const QMenuBar* bar) {
  std::vector<const QAction*> items;
  // Each item of the bar must have a menu, since collect reads it without checking for null.
  for (const QAction* top : bar->actions()) collect(top->menu(), items);
  return items;
}

TEST(MenuTable, EightMenusInOrderWithoutTheItemsLinuxHasNoUseFor) {
  std::vector<std::string_view> titles;
  for (const MenuSpec& definition : mainMenus()) titles.push_back(definition.title);
  EXPECT_EQ(titles, (std::vector<std::string_view>{"Tarvel Compare", "文件", "编辑", "视图", "操作",
                                                   "前往", "窗口", "帮助"}));
  std::set<std::string_view> actions;
  for (const MenuSpec& definition : mainMenus())
    for (const MenuEntry& entry : definition.entries) actions.insert(entry.action);
  for (std::string_view leftOut : {"checkForUpdates", "hide", "hideOtherApplications",
                                   "unhideAllApplications", "runToolbarCustomizationPalette"})
    EXPECT_FALSE(actions.contains(leftOut)) << leftOut;
  // Texts that named the other desktop's file manager name ours.
  EXPECT_TRUE(actions.contains("revealInFinder"));
}

TEST(KeyTable, LinuxFormsOfTheDesignKeys) {
  struct Case {
    DesignKey key;
    const char* linux;
  };
  // The modifiers are not simply swapped one for one. Command+Option+S gives Ctrl+Alt+S, but
  // Command+Option+T gives Ctrl+Shift+T, as Ctrl+Alt+T is reserved. With Command+Option the right
  // and down arrows keep only Alt, and Control added to that turns left, right, up and down into
  // Home, End, PgUp and PgDown. An empty design key gives an empty sequence.
  const Case cases[] = {
      {{'s', kCommand}, "Ctrl+S"},
      {{'s', kCommand | kShift}, "Ctrl+Shift+S"},
      {{'s', kCommand | kOption}, "Ctrl+Alt+S"},
      {{',', kCommand}, "Ctrl+,"},
      {{'+', kCommand}, "Ctrl++"},
      {{kRightArrow, kCommand | kOption}, "Alt+Right"},
      {{kDownArrow, kCommand | kOption}, "Alt+Down"},
      {{kLeftArrow, kCommand | kOption | kControl}, "Alt+Home"},
      {{kRightArrow, kCommand | kOption | kControl}, "Alt+End"},
      {{kUpArrow, kCommand | kOption | kControl}, "Alt+PgUp"},
      {{kDownArrow, kCommand | kOption | kControl}, "Alt+PgDown"},
      {{kRightArrow, kCommand | kControl}, "Ctrl+Shift+Right"},
      {{kTab, kOption}, "Ctrl+Tab"},
      {{'t', kCommand | kOption}, "Ctrl+Shift+T"},
      {{'?', kCommand}, "F1"},
      {{}, ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(linuxKey(c.key).toString(QKeySequence::PortableText), QString::fromLatin1(c.linux))
        << c.linux;
}

TEST(KeyTable, ReservedCombinationsAreRecognised) {
  for (const char* reserved :
       {"Ctrl+Alt+Left", "Ctrl+Alt+T", "Ctrl+Alt+L", "Ctrl+Alt+D", "Ctrl+Alt+Del", "Alt+Tab",
        "Alt+F4", "Meta+E", "Alt+Shift+Left", "Alt+Shift+Right", "Alt+Shift+Up", "Alt+Shift+Down",
        "Ctrl+Alt+Shift+Left", "Ctrl+Alt+Shift+Down"})
    EXPECT_TRUE(isDesktopReserved(QKeySequence(QString::fromLatin1(reserved)))) << reserved;
  // Modifiers alone do not decide: Ctrl+Alt+S is free though Ctrl+Alt+T is reserved, and
  // Alt+Shift+S is free though Alt+Shift with an arrow is not.
  for (const char* free : {"Ctrl+Alt+S", "Alt+Right", "Ctrl+Shift+T", "Ctrl+Tab", "Alt+Home",
                           "Alt+PgDown", "Ctrl+Shift+Left", "Alt+Shift+S"})
    EXPECT_FALSE(isDesktopReserved(QKeySequence(QString::fromLatin1(free)))) << free;
}

TEST(KeyTable, EveryKeyOfAWindowIsUniqueAndLeftToUs) {
  MainMenu menu({QStringLiteral("C"), QStringLiteral("Rust")});
  QMainWindow window;
  const QMenuBar* bar = menu.install(&window);
  std::map<QString, QString> owners;
  int withKeys = 0;
  for (const QAction* action : allItems(bar)) {
    if (action->shortcut().isEmpty()) continue;
    ++withKeys;
    const QString key = action->shortcut().toString(QKeySequence::PortableText);
    EXPECT_FALSE(isDesktopReserved(action->shortcut())) << key.toStdString();
    // On a duplicate key emplace keeps the first owner and returns false, so the message can name
    // both items.
    const auto [it, fresh] = owners.emplace(key, action->text());
    EXPECT_TRUE(fresh) << key.toStdString() << " serves " << it->second.toStdString() << " and "
                       << action->text().toStdString();
    // The table names the item's command for its key, as the item does.
    EXPECT_EQ(commandForKey(action->shortcut()), MainMenu::commandOf(action)) << key.toStdString();
  }
  // Every key of the table reached the bar.
  int inTable = 0;
  // A zero key.key means the entry has no key, so each comparison adds 1 or 0.
  for (const MenuSpec& definition : mainMenus())
    for (const MenuEntry& entry : definition.entries) inTable += entry.key.key != 0;
  // The find entries come from a table of their own; their keys count too, because allItems also
  // walks into submenus.
  for (const MenuEntry& entry : findMenuEntries()) inTable += entry.key.key != 0;
  EXPECT_EQ(withKeys, inTable);
  // Without a lower bound, the equality above would also hold with no keys on either side.
  EXPECT_GT(withKeys, 40);
}

// A key press stands for its item's command whatever the item's state,
// with the keypad's flag on the arrows dropped; a key of no item for none.
TEST(KeyTable, AKeyPressFindsTheCommandOfItsItem) {
  // If the keypad flag stayed in the sequence, it would not equal the plain Alt+Right of the table
  // and the lookup would find nothing.
  const QKeyEvent arrow(QEvent::KeyPress, Qt::Key_Right, Qt::AltModifier | Qt::KeypadModifier);
  EXPECT_EQ(keySequenceOf(arrow), QKeySequence(Qt::ALT | Qt::Key_Right));
  EXPECT_EQ(commandForKey(keySequenceOf(arrow)), (Command{QStringLiteral("copyToRight"), 0}));
  // The tag belongs to the command, so the action's name alone is not enough for a match.
  EXPECT_EQ(commandForKey(QKeySequence(Qt::CTRL | Qt::Key_4)),
            (Command{QStringLiteral("setViewFilter"), 3}));
  EXPECT_EQ(commandForKey(QKeySequence(Qt::Key_Right)), std::nullopt);
  EXPECT_EQ(commandForKey(QKeySequence()), std::nullopt);
}

TEST(MainMenuBar, BuildsTheTableWithSharedAndBuiltSubmenus) {
  MainMenu menu({QStringLiteral("C"), QStringLiteral("Rust"), QStringLiteral("Go")});
  QMainWindow a;
  QMainWindow b;
  QMenuBar* barA = menu.install(&a);
  QMenuBar* barB = menu.install(&b);
  // QMainWindow::menuBar() makes an empty bar when none is set, so only comparing the pointers
  // shows that install put its own bar there.
  ASSERT_EQ(a.menuBar(), barA);
  QStringList titles;
  for (const QAction* top : barA->actions()) titles << top->text();
  EXPECT_EQ(titles, QStringList({"Tarvel Compare", "文件", "编辑", "视图", "操作", "前往", "窗口",
                                 "帮助"}));

  // The shared submenus are one menu in every bar.
  auto findSub = [](QMenuBar* bar, const QString& title) -> QMenu* {
    // Looks only at the direct items of each top menu, not deeper, and the first match wins.
    for (QAction* top : bar->actions())
      for (QAction* action : top->menu()->actions())
        if (action->menu() && action->text() == title) return action->menu();
    return nullptr;
  };
  for (SubmenuId id :
       {SubmenuId::openRecent, SubmenuId::openSession, SubmenuId::reopenWithEncoding}) {
    QMenu* inA = findSub(barA, qs(submenuTitle(id)));
    // Two missing submenus would compare equal as null pointers below, so one is checked first.
    ASSERT_NE(inA, nullptr);
    EXPECT_EQ(inA, findSub(barB, qs(submenuTitle(id))));
    EXPECT_EQ(inA, menu.sharedMenu(id));
  }
  // The Syntax menu: two fixed items, a separator, one item per language
  // tagged from 0.
  QMenu* syntax = findSub(barA, QStringLiteral("语法"));
  ASSERT_NE(syntax, nullptr);
  const auto items = syntax->actions();
  // Two fixed items, one separator and three languages make 6; the indexes up to 5 used below rely
  // on it.
  ASSERT_EQ(items.size(), 6);
  // The fixed items have negative tags, which cannot clash with a language's index.
  EXPECT_EQ(MainMenu::commandOf(items[0])->tag, -1);
  EXPECT_EQ(MainMenu::commandOf(items[1])->tag, -2);
  EXPECT_TRUE(items[2]->isSeparator());
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(MainMenu::commandOf(items[3 + i])->action, QStringLiteral("setSyntaxLanguage"));
    EXPECT_EQ(MainMenu::commandOf(items[3 + i])->tag, i);
  }
  EXPECT_EQ(items[4]->text(), QStringLiteral("Rust"));
  // Unlike the three shared menus above, this submenu must be a separate one in each bar.
  EXPECT_NE(findSub(barA, QStringLiteral("查找")), findSub(barB, QStringLiteral("查找")));
}

TEST(MainMenuBar, AnItemChosenThroughAccessibilityClosesItsMenus) {
  MainMenu menu({QStringLiteral("C")});
  QMainWindow window;
  QMenuBar* bar = menu.install(&window);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  QMenu* view = nullptr;
  for (QAction* top : bar->actions())
    if (top->text() == u"视图") view = top->menu();
  ASSERT_NE(view, nullptr);
  QMenu* syntax = nullptr;
  for (QAction* action : view->actions())
    if (action->menu() && action->text() == u"语法") syntax = action->menu();
  ASSERT_NE(syntax, nullptr);
  struct Case {
    const char* name;
    bool submenu;
    QString item;
  };
  for (const Case& c : {Case{"an item of a menu", false, QStringLiteral("自动换行")},
                        Case{"an item of a submenu", true, QStringLiteral("C")}}) {
    SCOPED_TRACE(c.name);
    int ran = 0;
    QMenu* chosenIn = c.submenu ? syntax : view;
    for (QAction* action : chosenIn->actions())
      if (action->text() == c.item)
        QObject::connect(action, &QAction::triggered, [&ran] { ++ran; });
    // popup returns at once, unlike exec, so the test waits until the menu has become the active
    // popup.
    view->popup(window.mapToGlobal(QPoint(10, 10)));
    ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::activePopupWidget() == view; }));
    if (c.submenu) {
      // The submenu opens on top of its still open parent, so the choice has to close two popups
      // here instead of one.
      syntax->popup(window.mapToGlobal(QPoint(60, 30)));
      ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::activePopupWidget() == syntax; }));
    }
    // Enabled whatever the bare window answers (menus are refreshed as they
    // open).
    for (QAction* action : chosenIn->actions())
      if (action->text() == c.item) action->setEnabled(true);
    ASSERT_TRUE(platform::testing::pressMenuItem(chosenIn, c.item));
    // Exactly one run: the press must neither be lost nor trigger the item a second time while the
    // menus close.
    EXPECT_EQ(ran, 1);
    // Nothing keeps the keyboard from the window.
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
    EXPECT_FALSE(view->isVisible());
    EXPECT_FALSE(syntax->isVisible());
  }
}

TEST(MainMenuBar, TheWindowListShowsEachTitleAsItsWindowShowsIt) {
  MainMenu menu({});
  struct Case {
    QString title;
    bool modified;
    QString shown;  // as the window shows it, and as the menu draws it
  };
  // In the third title the doubled marker after x becomes one literal "[*]", while the single one
  // at the end is the place for the edited mark and vanishes because the window is unmodified. In
  // the second the window is modified, so that place shows "*".
  const Case cases[] = {
      {QStringLiteral("a.txt ↔ b.txt[*]"), false, QStringLiteral("a.txt ↔ b.txt")},
      {QStringLiteral("c.txt ↔ d.txt[*]"), true, QStringLiteral("c.txt ↔ d.txt*")},
      // A "[*]" in a file name is written doubled; an "&" is no mnemonic.
      {QStringLiteral("x[*][*] & y.txt ↔ z.txt[*]"), false, QStringLiteral("x[*] & y.txt ↔ z.txt")},
  };
  std::vector<std::unique_ptr<QMainWindow>> windows;
  for (const Case& c : cases) {
    auto window = std::make_unique<QMainWindow>();
    window->setWindowTitle(c.title);
    window->setWindowModified(c.modified);
    // The registry is given a bare pointer; the vector owns the window and keeps it alive for the
    // checks below.
    platform::WindowRegistry::shared().add(window.get());
    // Showing the window creates its native handle, without which windowHandle() below would be
    // null.
    window->show();
    windows.push_back(std::move(window));
  }
  QMenuBar* bar = menu.install(windows.front().get());
  QMenu* windowMenu = nullptr;
  for (QAction* top : bar->actions())
    if (top->text() == u"窗口") windowMenu = top->menu();
  ASSERT_NE(windowMenu, nullptr);
  // Sending the signal by hand refreshes the list without opening a popup.
  emit windowMenu->aboutToShow();
  QStringList drawn;
  // The property tells window entries from the menu's other commands. An "&" is doubled in an
  // action's text so that it is drawn as itself, hence the replacement before comparing.
  for (const QAction* action : windowMenu->actions())
    if (!action->isSeparator() && action->property("tarvelWindowItem").isValid())
      drawn << QString(action->text()).replace(QStringLiteral("&&"), QStringLiteral("&"));
  QStringList expected;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    expected << cases[i].shown;
    // The handle holds the title with its marker already resolved, whereas windowTitle() would
    // still return the "[*]".
    EXPECT_EQ(windows[i]->windowHandle()->title(), cases[i].shown);
  }
  EXPECT_EQ(drawn, expected);
  // A window whose edited mark changes is listed with it at the next opening.
  windows[0]->setWindowModified(true);
  // Only the modified flag has changed, not the title's text, so the refresh has to read the flag
  // again.
  emit windowMenu->aboutToShow();
  bool found = false;
  for (const QAction* action : windowMenu->actions())
    found = found || action->text() == QStringLiteral("a.txt ↔ b.txt*");
  EXPECT_TRUE(found);
}

}  // namespace
}  // namespace tarvel::shell
