#include "app/shell/main_menu.h"

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLayout>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QWindow>
#include <algorithm>

#include "app/platform/beep.h"
#include "app/platform/clipboard_text.h"
#include "app/platform/popup_access.h"
#include "app/platform/window_registry.h"
#include "app/shell/command_router.h"
#include "app/shell/key_table.h"

namespace tarvel::shell {
namespace {

MainMenu* gShared = nullptr;

constexpr char kActionProperty[] = "tarvelAction";
constexpr char kTagProperty[] = "tarvelTag";
constexpr char kWindowItemProperty[] = "tarvelWindowItem";
// The table's title of an item a responder has retitled, kept to restore it.
constexpr char kTableTitleProperty[] = "tarvelTableTitle";

QEvent::Type revalidateEvent() {
  static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
  return type;
}

QString qs(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

MainMenu::MainMenu(std::vector<QString> languages, QObject* parent)
    : QObject(parent), languages_(std::move(languages)) {
  gShared = this;
  openRecent_ = std::make_unique<QMenu>(qs(submenuTitle(SubmenuId::openRecent)));
  openSession_ = std::make_unique<QMenu>(qs(submenuTitle(SubmenuId::openSession)));
  reopenWithEncoding_ = std::make_unique<QMenu>(qs(submenuTitle(SubmenuId::reopenWithEncoding)));
  for (QMenu* menu : {openRecent_.get(), openSession_.get(), reopenWithEncoding_.get()})
    connect(menu, &QMenu::aboutToShow, this, [this, menu] { refreshMenu(menu, nullptr); });

  // Focus moves inside a window and activation changes between windows
  // change which responder answers.
  connect(qApp, &QApplication::focusChanged, this, [this] {
    if (QWidget* window = QApplication::activeWindow()) refresh(window);
  });
  connect(&platform::WindowRegistry::shared(), &platform::WindowRegistry::changed, this,
          &MainMenu::revalidate);
  // Paste follows the clipboard, which changes without a key: a copy formed
  // in the background lands later, and other programs copy too.
  platform::whenClipboardTextMayChange(this, [this] { revalidate(); });
  qApp->installEventFilter(this);
}

MainMenu::~MainMenu() {
  if (QCoreApplication* app = QCoreApplication::instance()) app->removeEventFilter(this);
  if (gShared == this) gShared = nullptr;
  // The shared menus are placed in bars that may outlive this object.
  for (const auto& bar : bars_)
    if (bar)
      for (QMenu* menu : {openRecent_.get(), openSession_.get(), reopenWithEncoding_.get()})
        for (QMenu* owner : bar->findChildren<QMenu*>()) owner->removeAction(menu->menuAction());
}

MainMenu* MainMenu::shared() { return gShared; }

QMenuBar* MainMenu::install(QWidget* window) {
  auto* bar = new QMenuBar(window);
  if (auto* main = qobject_cast<QMainWindow*>(window))
    main->setMenuBar(bar);
  else if (window->layout())
    window->layout()->setMenuBar(bar);
  for (const MenuSpec& definition : mainMenus()) {
    QMenu* menu = bar->addMenu(qs(definition.title));
    fill(menu, definition.entries, window);
    // Chosen through the accessibility interface, an item closes its menus.
    QList<QMenu*> menus = menu->findChildren<QMenu*>();
    menus << menu;
    for (QMenu* shared : {openRecent_.get(), openSession_.get(), reopenWithEncoding_.get()}) {
      if (shared) menus << shared;
    }
    for (QMenu* m : menus) platform::closeMenusWhenTriggered(m);
    const bool windowsMenu = definition.title == "窗口";
    connect(menu, &QMenu::aboutToShow, this, [this, menu, window, windowsMenu] {
      if (windowsMenu) fillWindowList(menu);
      refreshMenu(menu, window);
    });
  }
  bars_.emplace_back(bar);
  std::erase_if(bars_, [](const QPointer<QMenuBar>& b) { return b.isNull(); });
  refresh(window);
  return bar;
}

void MainMenu::adopt(QWidget* window) {
  if (gShared) {
    std::erase_if(gShared->bars_, [](const QPointer<QMenuBar>& b) { return b.isNull(); });
    const bool hasBar =
        std::any_of(gShared->bars_.begin(), gShared->bars_.end(),
                    [&](const QPointer<QMenuBar>& b) { return b->window() == window; });
    if (!hasBar) gShared->install(window);
  }
  platform::WindowRegistry::shared().add(window);
}

QMenu* MainMenu::sharedMenu(SubmenuId id) const {
  switch (id) {
    case SubmenuId::openRecent:
      return openRecent_.get();
    case SubmenuId::openSession:
      return openSession_.get();
    case SubmenuId::reopenWithEncoding:
      return reopenWithEncoding_.get();
    default:
      return nullptr;
  }
}

void MainMenu::bind(QAction* action, Command command) {
  action->setProperty(kActionProperty, command.action);
  action->setProperty(kTagProperty, command.tag);
  QObject::connect(action, &QAction::triggered, action, [action] {
    // The window the item belongs to, else the one in front.
    QWidget* window = nullptr;
    for (QObject* o = action->parent(); o && !window; o = o->parent())
      if (auto* bar = qobject_cast<QMenuBar*>(o)) window = bar->window();
    if (auto command = commandOf(action)) CommandRouter::perform(window, *command);
    if (gShared) gShared->revalidate();
  });
}

std::optional<Command> MainMenu::commandOf(const QAction* action) {
  const QVariant name = action->property(kActionProperty);
  if (!name.isValid()) return std::nullopt;
  return Command{name.toString(), action->property(kTagProperty).toInt()};
}

void MainMenu::fill(QMenu* menu, std::span<const MenuEntry> entries, QWidget* window) {
  for (const MenuEntry& entry : entries) {
    switch (entry.kind) {
      case MenuEntry::Kind::separator:
        menu->addSeparator();
        break;
      case MenuEntry::Kind::submenu: {
        if (QMenu* shared = sharedMenu(entry.submenu)) {
          menu->addMenu(shared);
          break;
        }
        QMenu* sub = menu->addMenu(qs(entry.title));
        if (entry.submenu == SubmenuId::find) {
          fill(sub, findMenuEntries(), window);
        } else if (entry.submenu == SubmenuId::syntax) {
          fill(sub, syntaxMenuFixedEntries(), window);
          for (std::size_t i = 0; i < languages_.size(); ++i) {
            QAction* action = sub->addAction(languages_[i]);
            bind(action, Command{qs(kSetSyntaxLanguage), static_cast<int>(i)});
          }
        }
        connect(sub, &QMenu::aboutToShow, this, [this, sub, window] { refreshMenu(sub, window); });
        break;
      }
      case MenuEntry::Kind::item: {
        QAction* action = menu->addAction(qs(entry.title));
        action->setShortcut(linuxKey(entry.key));
        bind(action, Command{qs(entry.action), entry.tag});
        break;
      }
    }
  }
}

void MainMenu::refreshMenu(QMenu* menu, QWidget* window) {
  for (QAction* action : menu->actions()) {
    if (QMenu* sub = action->menu()) {
      refreshMenu(sub, window);
      continue;
    }
    if (action->property(kWindowItemProperty).isValid()) continue;
    refreshItem(action, window);
  }
}

void MainMenu::refreshItem(QAction* action, QWidget* window) {
  const auto command = commandOf(action);
  if (!command) return;
  const CommandState state = CommandRouter::state(window, *command);
  action->setEnabled(state.enabled);
  action->setCheckable(state.checked.has_value());
  if (state.checked) action->setChecked(*state.checked);
  applyTitle(action, state.title);
}

void MainMenu::applyTitle(QAction* action, const std::optional<QString>& title) {
  const QVariant tableTitle = action->property(kTableTitleProperty);
  if (title) {
    if (!tableTitle.isValid()) action->setProperty(kTableTitleProperty, action->text());
    if (action->text() != *title) action->setText(*title);
  } else if (tableTitle.isValid()) {
    action->setText(tableTitle.toString());
    action->setProperty(kTableTitleProperty, QVariant());
  }
}

void MainMenu::refresh(QWidget* window) {
  if (!window) return;
  window = window->window();
  for (const auto& bar : bars_) {
    if (!bar || bar->window() != window) continue;
    for (QAction* action : bar->actions())
      if (QMenu* menu = action->menu()) refreshMenu(menu, window);
  }
}

void MainMenu::revalidate() {
  if (revalidateQueued_) return;
  revalidateQueued_ = true;
  // Paints are asked for at low priority too, and events of one priority
  // keep their order: a paint asked for before this runs first, in the same
  // pass over the posted events.
  QCoreApplication::postEvent(this, new QEvent(revalidateEvent()), Qt::LowEventPriority);
}

bool MainMenu::event(QEvent* event) {
  if (event->type() != revalidateEvent()) return QObject::event(event);
  revalidateQueued_ = false;
  for (const auto& bar : bars_)
    if (bar) refresh(bar->window());
  return true;
}

namespace {

// Whether a key may be an item's: every item's key has a modifier other
// than Shift or is a key that types nothing (a function key, Delete).
bool mayBeItemKey(const QKeyEvent& key) {
  const Qt::KeyboardModifiers held = key.modifiers() & ~(Qt::ShiftModifier | Qt::KeypadModifier);
  return held != Qt::NoModifier || key.key() >= Qt::Key_Escape;
}

}  // namespace

void MainMenu::refreshItemForKey(QObject* watched, const QKeyEvent& key) {
  // Sent to the focus widget, then to each of its parents: answered once.
  auto* widget = qobject_cast<QWidget*>(watched);
  if (widget == nullptr || widget != QApplication::focusWidget() || !mayBeItemKey(key)) return;
  QWidget* window = widget->window();
  if (QAction* action = actionForKey(window, keySequenceOf(key))) refreshItem(action, window);
}

bool MainMenu::eventFilter(QObject* watched, QEvent* event) {
  // Items are recomputed once per turn of the event loop, but keys that
  // arrived together are all delivered in one turn: an item's key typed
  // right behind the edit that turns the item on (a letter, then Ctrl+S)
  // would find it still off and be lost. Qt asks the focus widget whether it
  // overrides a key just before it looks the key up among the items, so
  // that item is brought up to date there.
  if (event->type() == QEvent::ShortcutOverride) {
    refreshItemForKey(watched, *static_cast<QKeyEvent*>(event));
    return false;
  }
  if (event->type() != QEvent::KeyPress) return false;
  // A key reaches the sheet's own window only when no widget of the sheet
  // took it.
  auto* sheet = qobject_cast<QWidget*>(watched);
  if (sheet == nullptr || !sheet->isWindow() || sheet->windowModality() != Qt::WindowModal ||
      sheet->parentWidget() == nullptr) {
    return false;
  }
  auto* key = static_cast<QKeyEvent*>(event);
  // An alert copies its own text.
  if (qobject_cast<QMessageBox*>(sheet) != nullptr && key->matches(QKeySequence::Copy)) {
    return false;
  }
  const std::optional<Command> command =
      commandForKey(sheet->parentWidget()->window(), keySequenceOf(*key));
  if (!command) return false;
  key->accept();
  // The window's own commands cannot reach it while the sheet holds it:
  // refused, with a beep, in every window.
  CommandResponder* application = CommandRouter::applicationResponder();
  if (application != nullptr && CommandRouter::target(sheet, *command) == application) {
    CommandRouter::perform(sheet, *command);
  } else {
    platform::beep();
  }
  revalidate();
  return true;
}

std::optional<Command> MainMenu::commandForKey(const QWidget* window,
                                               const QKeySequence& key) const {
  if (const QAction* action = actionForKey(window, key)) return commandOf(action);
  return std::nullopt;
}

QAction* MainMenu::actionForKey(const QWidget* window, const QKeySequence& key) const {
  if (key.isEmpty()) return nullptr;
  for (const auto& bar : bars_) {
    if (!bar || bar->window() != window) continue;
    for (QAction* action : bar->findChildren<QAction*>()) {
      if (action->shortcut() == key) return action;
    }
  }
  return nullptr;
}

void MainMenu::fillWindowList(QMenu* menu) {
  for (QAction* action : menu->actions())
    if (action->property(kWindowItemProperty).isValid()) {
      menu->removeAction(action);
      action->deleteLater();
    }
  const auto windows = platform::WindowRegistry::shared().inOrder();
  bool first = true;
  for (QWidget* w : windows) {
    if (!w || !w->isVisible()) continue;
    if (first) {
      menu->addSeparator()->setProperty(kWindowItemProperty, true);
      first = false;
    }
    // The title the window system shows: Qt's edited mark in place of
    // "[*]". An "&" stays one, not a mnemonic.
    const QString shown = w->windowHandle() ? w->windowHandle()->title() : w->windowTitle();
    QAction* action = menu->addAction(QString(shown).replace(u'&', QStringLiteral("&&")));
    action->setProperty(kWindowItemProperty, true);
    action->setCheckable(true);
    action->setChecked(w == QApplication::activeWindow());
    QPointer<QWidget> target(w);
    connect(action, &QAction::triggered, this, [target] {
      if (!target) return;
      if (target->isMinimized()) target->showNormal();
      target->raise();
      target->activateWindow();
    });
  }
}

}  // namespace tarvel::shell
