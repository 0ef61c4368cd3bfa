// Past comparisons: the Open Recent and Open Session menus, reopening a
// recent comparison or a session, the recent-list commands, and saving,
// renaming, removing and revealing saved sessions.
#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QMenu>
#include <QMessageBox>
#include <QTimer>
#include <map>

#include "app/models/sessions/recent_comparisons_store.h"
#include "app/models/sessions/session_store.h"
#include "app/models/sessions/session_texts.h"
#include "app/platform/beep.h"
#include "app/platform/desktop.h"
#include "app/platform/file_names.h"
#include "app/platform/main_gate.h"
#include "app/platform/sheet.h"
#include "app/platform/window_registry.h"
#include "app/shell/app_delegate.h"
#include "app/shell/comparison_icon.h"
#include "app/shell/comparison_window.h"
#include "app/shell/main_menu.h"
#include "app/shell/name_prompt.h"
#include "app/shell/opening_alerts.h"

namespace tarvel::shell {
namespace {

QString qs(const std::string& text) { return QString::fromStdString(text); }
// Paths are kept as raw bytes and decoded by the platform helper, not as UTF-8 like qs(), because
// a file name need not be valid UTF-8.
QString qpath(const std::string& path) {
  return platform::pathFromBytes(QByteArray::fromStdString(path));
}
// A menu item's text: an "&" in a name is a character, not a mnemonic.
QString menuText(QString text) { return text.replace(u'&', QStringLiteral("&&")); }

// Empties a shared menu. The items go later, not now: the menu may be
// showing, or one of its items may still be finishing its action.
void emptyMenu(QMenu* menu) {
  // actions() returns a list of its own, so taking items out of the menu does not disturb the
  // loop.
  for (QAction* action : menu->actions()) {
    menu->removeAction(action);
    // Only actions the menu owns are deleted. One that belongs to another object is just detached,
    // or its owner would be left with a dead pointer.
    if (action->parent() == menu) action->deleteLater();
  }
}

// Reveals those of the paths that still exist, with one request.
void revealExisting(const std::vector<std::string>& paths) {
  // Filtering first keeps vanished files out of the request, and when none are left no request is
  // made at all.
  QStringList existing;
  for (const std::string& p : paths)
    if (models::pathExists(p)) existing.append(qpath(p));
  if (!existing.isEmpty()) platform::Desktop::shared().reveal(existing);
}

}  // namespace

// ---------------------------------------------------------------------------
// Menus

void AppDelegate::scheduleMenuRebuild() {
  // Several changes in one turn of the event loop share one rebuild: the first call queues it and
  // the later ones return here.
  if (menuRebuildQueued_) return;
  menuRebuildQueued_ = true;
  QPointer<AppDelegate> self(this);
  QTimer::singleShot(0, this, [self] {
    if (!self) return;
    // Cleared before the rebuilds, so that a change arriving while they run can queue another one.
    self->menuRebuildQueued_ = false;
    self->rebuildOpenRecentMenu();
    self->rebuildOpenSessionMenu();
  });
}

// Works in two passes over its own copy of the list: the first builds the titles and counts equal
// ones, the second makes the items. The counts must be complete before the first item is made,
// since an early entry may share its title with a later one.
void AppDelegate::rebuildOpenRecentMenu() {
  MainMenu* menus = MainMenu::shared();
  QMenu* menu = menus ? menus->sharedMenu(SubmenuId::openRecent) : nullptr;
  if (!menu) return;
  const std::vector<models::RecentComparison> items = recentComparisons().list().items();
  emptyMenu(menu);
  recentIcons_.rebuild();
  menu->setToolTipsVisible(true);
  std::vector<std::string> titles;
  std::map<std::string, int> uses;
  for (const models::RecentComparison& entry : items) {
    titles.push_back(models::title(entry, platform::shownNameUtf8));
    // With titles A, A and B the counts become 2 and 1, so both A items get their folders appended
    // and B stays short.
    ++uses[titles.back()];
  }
  const std::string home = models::userHomeFolder();
  for (std::size_t i = 0; i < items.size(); ++i) {
    const models::RecentComparison& entry = items[i];
    std::string text = titles[i];
    // Equal titles are told apart by their folders.
    if (uses[text] > 1) text += "  —  " + models::subtitle(entry, home, platform::shownNameUtf8);
    auto* action = new QAction(menuText(qs(text)), menu);
    // The command carries the position in the list, not the entry, so the menu has to be rebuilt
    // when the list changes or an item would stand for a different entry.
    MainMenu::bind(action, Command{QStringLiteral("openRecent"), static_cast<int>(i)});
    // One path per line, with the output path, if there is one, last.
    QStringList tip;
    for (const std::string& p : models::paths(entry)) tip.append(platform::shownName(qpath(p)));
    if (entry.output) tip.append(platform::shownName(qpath(*entry.output)));
    action->setToolTip(tip.join(u'\n'));
    action->setIcon(recentIcons_.icon(entry.kind, entry.left));
    menu->addAction(action);
  }
  if (!items.empty()) menu->addSeparator();
  auto* clear = new QAction(QStringLiteral("清除菜单"), menu);
  MainMenu::bind(clear, Command{QStringLiteral("clearRecentComparisons")});
  // With an empty list this item still appears, disabled and without a separator above it, so the
  // menu is never blank.
  clear->setEnabled(!items.empty());
  menu->addAction(clear);
}

// Unlike the recent menu, equal names are not told apart in the item text; the tooltip, with left
// path, right path and option summary on three lines, does that.
void AppDelegate::rebuildOpenSessionMenu() {
  MainMenu* menus = MainMenu::shared();
  QMenu* menu = menus ? menus->sharedMenu(SubmenuId::openSession) : nullptr;
  if (!menu) return;
  const std::vector<models::SessionDescriptor> saved = sessionStore().collection().saved();
  emptyMenu(menu);
  sessionIcons_.rebuild();
  menu->setToolTipsVisible(true);
  for (std::size_t i = 0; i < saved.size(); ++i) {
    const models::SessionDescriptor& session = saved[i];
    auto* action = new QAction(menuText(qs(models::displayName(session, platform::shownNameUtf8,
                                                               platform::shownTextUtf8))),
                               menu);
    // This too is a position, here in the saved list as it was when the menu was built.
    MainMenu::bind(action, Command{QStringLiteral("openSavedSession"), static_cast<int>(i)});
    action->setToolTip(platform::shownName(qpath(session.left)) + u'\n' +
                       platform::shownName(qpath(session.right)) + u'\n' +
                       qs(models::summary(session)));
    action->setIcon(sessionIcons_.icon(session.kind, session.left));
    menu->addAction(action);
  }
  if (saved.empty()) {
    auto* none = new QAction(QStringLiteral("没有已保存的会话"), menu);
    // Has no command bound and is disabled: it only tells the user that the list is empty.
    none->setEnabled(false);
    menu->addAction(none);
  }
  menu->addSeparator();
  auto* manage = new QAction(QStringLiteral("在主页中管理…"), menu);
  MainMenu::bind(manage, Command{QStringLiteral("showHome")});
  menu->addAction(manage);
}

// ---------------------------------------------------------------------------
// Reopening

void AppDelegate::reopenRecent(const models::RecentComparison& entry, bool origin) {
  // A missing path stops the reopening before any window is made, and the user is offered removal
  // of the entry instead. The QCoro task starts at once and runs on after this handle is
  // destroyed.
  if (std::optional<std::string> missing = models::firstMissingPath(entry)) {
    QCoro::Task<> asking = askToRemoveRecent(entry, qpath(*missing));
    return;
  }
  // Only a merge entry that has a base goes this way. One without a base falls through and is
  // opened as a plain pair, its output path unused.
  if (entry.kind == models::ComparisonKind::merge && entry.base) {
    std::optional<QString> output;
    if (entry.output) output = qpath(*entry.output);
    beginMerge(qpath(entry.left), qpath(entry.right), qpath(*entry.base), output, origin);
    return;
  }
  // The options the comparison had when its window last closed.
  std::optional<models::SessionDescriptor> session;
  // Copied out of the collection, so that open() gets a value of its own. With no record for this
  // kind and pair, open() gets an empty optional.
  if (const models::SessionDescriptor* recent =
          sessionStore().collection().recentSession(entry.kind, entry.left, entry.right))
    session = *recent;
  open(qpath(entry.left), qpath(entry.right), origin, std::move(session), nullptr);
}

// The entry and the path are taken by value because the coroutine outlives its caller's arguments
// while the sheet is up.
QCoro::Task<> AppDelegate::askToRemoveRecent(models::RecentComparison entry, QString missing) {
  QPointer<AppDelegate> self(this);
  QMessageBox* prompt = missingFilePrompt(missing);
  // Guarded like self, since the prompt and its button may be destroyed while the coroutine waits.
  QPointer<QAbstractButton> remove = confirmButton(prompt);
  auto shown = platform::runAlertSheet(panelWindow(), prompt);
  QAbstractButton* clicked = co_await shown;
  // The test of remove matters: if the button were gone and the answer null, the two would compare
  // equal and pass for consent.
  if (!self || !remove || clicked != remove) co_return;
  recentComparisons().remove(entry);
  // A merge entry leaves the session record for its left and right paths alone, as that record may
  // belong to a plain comparison of the same two files.
  if (entry.kind != models::ComparisonKind::merge)
    sessionStore().removeRecent(entry.left, entry.right);
}

void AppDelegate::reopenSession(const models::SessionDescriptor& session, bool origin) {
  if (std::optional<std::string> missing = models::firstMissingPath(session)) {
    // After the present event: the menu command or the click is over by then.
    QPointer<AppDelegate> self(this);
    // The session and the path are copied into the callback, as the caller's reference may no
    // longer be valid when it runs.
    platform::performOnMainRunLoop(this, [self, session, path = qpath(*missing)] {
      if (!self) return;
      QCoro::Task<> asking = self->askToRemoveSession(session, path);
    });
    return;
  }
  // A name marks a session as saved; an unnamed one is a recent record and has no saved entry to
  // touch.
  if (session.name) sessionStore().touchSaved(session.id);
  open(qpath(session.left), qpath(session.right), origin, session, nullptr);
}

QCoro::Task<> AppDelegate::askToRemoveSession(models::SessionDescriptor session, QString missing) {
  QPointer<AppDelegate> self(this);
  QMessageBox* prompt = missingFilePrompt(missing);
  QPointer<QAbstractButton> remove = confirmButton(prompt);
  auto shown = platform::runAlertSheet(panelWindow(), prompt);
  QAbstractButton* clicked = co_await shown;
  if (!self || !remove || clicked != remove) co_return;
  // The two kinds are removed by different keys: a saved session by its id, a recent one by its
  // pair of paths.
  if (session.name)
    sessionStore().removeSaved({session.id});
  else
    sessionStore().removeRecent(session.left, session.right);
}

// ---------------------------------------------------------------------------
// Recent-list commands

void AppDelegate::removeRecentEntries(const std::vector<models::RecentComparison>& entries) {
  // Does the same two removals as askToRemoveRecent, but without asking. The entry and its options
  // live in separate stores, so removing only the first would leave the options behind.
  for (const models::RecentComparison& entry : entries) {
    recentComparisons().remove(entry);
    if (entry.kind != models::ComparisonKind::merge)
      sessionStore().removeRecent(entry.left, entry.right);
  }
}

void AppDelegate::clearRecentComparisons() {
  // Both stores are cleared together, so that no remembered options remain for pairs that have
  // left the list.
  recentComparisons().removeAll();
  sessionStore().removeAllRecent();
}

void AppDelegate::revealRecent(const std::vector<models::RecentComparison>& entries) {
  std::vector<std::string> paths;
  for (const models::RecentComparison& entry : entries) {
    for (std::string& p : models::paths(entry)) paths.push_back(std::move(p));
    // The output may not have been written yet; revealExisting drops it in that case.
    if (entry.output) paths.push_back(*entry.output);
  }
  revealExisting(paths);
}

// ---------------------------------------------------------------------------
// Saved sessions

ComparisonWindow* AppDelegate::currentSessionController() const {
  // Starts from the active window, climbs from sheets to their parent, and turns to the window
  // registry only when that yields nothing. The result is null unless the window found is one of
  // sessions_.
  QWidget* front = QApplication::activeWindow();
  // A sheet in front stands for its window.
  while (front && qobject_cast<QDialog*>(front) && front->parentWidget())
    front = front->parentWidget()->window();
  // The climb ends on a dialog only when it has no parent. Such a dialog stands for no window, so
  // the search below takes over.
  if (front && qobject_cast<QDialog*>(front)) front = nullptr;
  if (!front) {
    for (QWidget* w : platform::WindowRegistry::shared().frontToBack()) {
      if (w && w->isVisible() && !qobject_cast<QDialog*>(w)) {
        front = w;
        break;
      }
    }
  }
  if (!front) return nullptr;
  // No comparison further back is tried: if another kind of main window is in front, the answer is
  // null and saveSession beeps.
  for (const auto& window : sessions_)
    if (window && window.data() == front) return window.data();
  return nullptr;
}

void AppDelegate::saveSession() {
  ComparisonWindow* window = currentSessionController();
  std::optional<models::SessionDescriptor> descriptor = sessionDescriptor(window);
  if (!window || !descriptor) {
    platform::beep();
    return;
  }
  // The window goes along as a QPointer because it may be closed while the name is being asked
  // for.
  QCoro::Task<> saving = saveSessionTask(std::move(*descriptor), QPointer(window));
}

QCoro::Task<> AppDelegate::saveSessionTask(models::SessionDescriptor descriptor,
                                           QPointer<ComparisonWindow> window) {
  QPointer<AppDelegate> self(this);
  // The pair's names as every title and menu shows them: a name that is not
  // UTF-8 reads with its bytes escaped, not with U+FFFD in their place.
  std::string defaultName = models::displayName(descriptor, platform::shownNameUtf8);
  // A pair that is already saved proposes its own name. The first match settles it, even if that
  // one has no name.
  for (const models::SessionDescriptor& saved : sessionStore().collection().saved()) {
    if (saved.isSamePair(descriptor)) {
      if (saved.name) defaultName = *saved.name;
      break;
    }
  }
  auto asking = NamePrompt::ask(
      QStringLiteral("保存会话"),
      QStringLiteral("保存两侧路径与当前的比较选项，以后可以从主页或“文件 > 打开会话”重新打开。"),
      qs(defaultName), QStringLiteral("会话名称"), QStringLiteral("保存"), window.data());
  const std::optional<QString> name = co_await asking;
  // An empty optional means no name was given, and nothing is saved.
  if (!self || !name) co_return;
  const std::string chosen = name->toStdString();
  // Accepting the proposed name of a pair that is already saved leads here as well, so updating a
  // session also asks before replacing it.
  if (sessionStore().collection().savedNamed(chosen)) {
    QMessageBox* confirm = confirmationAlert(
        QStringLiteral("已有名为“%1”的会话。要替换它吗？").arg(platform::shownText(*name)),
        QStringLiteral("替换后，原来保存的路径与选项将被当前对比取代。"), QStringLiteral("替换"));
    QPointer<QAbstractButton> replace = confirmButton(confirm);
    auto confirming = platform::runAlertSheet(window.data(), confirm);
    QAbstractButton* clicked = co_await confirming;
    if (!self || !replace || clicked != replace) co_return;
  }
  // The options as they are now: the window may have changed meanwhile.
  if (std::optional<models::SessionDescriptor> now = sessionDescriptor(window.data()))
    descriptor = std::move(*now);
  // If the window no longer yields a descriptor, the one captured when the command was given is
  // saved instead.
  sessionStore().save(std::move(descriptor), chosen);
}

void AppDelegate::renameSession(const models::SessionDescriptor& session) {
  if (!home_) return;
  QCoro::Task<> renaming = renameSessionTask(session);
}

QCoro::Task<> AppDelegate::renameSessionTask(models::SessionDescriptor session) {
  QPointer<AppDelegate> self(this);
  // A copy of its own keeps following the window the prompt was shown on, even if home_ is changed
  // during the wait.
  QPointer<QWidget> home = home_;
  auto asking = NamePrompt::ask(QStringLiteral("重命名会话"),
                                qs(models::pathsText(session, models::userHomeFolder(),
                                                     platform::shownNameUtf8)),
                                qs(models::displayName(session)), QStringLiteral("会话名称"),
                                QStringLiteral("重命名"), home.data());
  const std::optional<QString> name = co_await asking;
  if (!self || !name) co_return;
  const std::string chosen = name->toStdString();
  // This comparison is exact, so an unchanged name ends here without a write, while "Draft" to
  // "draft" goes on.
  if (session.name && *session.name == chosen) co_return;
  // Another session of that name (letter case aside); the session itself
  // may take its own name in other letters.
  const models::SessionDescriptor* holder = sessionStore().collection().savedNamed(chosen);
  // For "Draft" to "draft" the holder is the session itself; the equal ids let the rename through.
  // Only a different id counts as taken.
  if (holder && holder->id != session.id) {
    QMessageBox* taken =
        plainAlert(QStringLiteral("已有名为“%1”的会话。").arg(platform::shownText(*name)),
                   QStringLiteral("请换一个名字。"));
    auto telling = platform::runAlertSheet(home.data(), taken);
    // The answer does not matter, and nothing of the delegate is used afterwards, so self need not
    // be tested again.
    co_await telling;
    co_return;
  }
  sessionStore().rename(session.id, chosen);
}

void AppDelegate::removeSessions(const std::vector<models::SessionDescriptor>& sessions) {
  if (sessions.empty() || !home_) return;
  QCoro::Task<> removing = removeSessionsTask(sessions);
}

// Takes its own copy of the list, so that what is removed is what the question named, whatever is
// selected by the time it is answered.
QCoro::Task<> AppDelegate::removeSessionsTask(std::vector<models::SessionDescriptor> sessions) {
  QPointer<AppDelegate> self(this);
  // A single session is named in the question; for more, only the number is given, such as 3.
  const QString text =
      sessions.size() == 1
          ? QStringLiteral("要移除会话“%1”吗？")
                .arg(qs(models::displayName(sessions.front(), platform::shownNameUtf8,
                                            platform::shownTextUtf8)))
          : QStringLiteral("要移除这 %1 个会话吗？").arg(sessions.size());
  QMessageBox* confirm = confirmationAlert(
      text, QStringLiteral("只从列表中移除保存的会话，不会删除任何文件。"), QStringLiteral("移除"));
  QPointer<QAbstractButton> remove = confirmButton(confirm);
  auto confirming = platform::runAlertSheet(home_.data(), confirm);
  QAbstractButton* clicked = co_await confirming;
  if (!self || !remove || clicked != remove) co_return;
  // Collecting the ids first lets the store remove them all in one call, and a session listed
  // twice counts once.
  std::set<models::Uuid> ids;
  for (const models::SessionDescriptor& session : sessions) ids.insert(session.id);
  sessionStore().removeSaved(ids);
}

void AppDelegate::revealSessions(const std::vector<models::SessionDescriptor>& sessions) {
  std::vector<std::string> paths;
  for (const models::SessionDescriptor& session : sessions) {
    // Both sides are added unchecked, as revealExisting leaves out those that are gone.
    paths.push_back(session.left);
    paths.push_back(session.right);
  }
  revealExisting(paths);
}

}  // namespace tarvel::shell
