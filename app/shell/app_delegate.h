// The application's delegate: its launch, the registry of open comparison
// windows, the Home window, the answer to a second launch ("reopen"), the
// quit decision with the review of unsaved windows, and the application-wide
// commands of the menus; the router that opens a window for a pair of paths
// with the openers of each kind, the new-comparison panels, drops, handed-over
// files and compare links; the Open Recent and Open Session menus and the
// saved-session commands.
//
// Created once by the program start and kept until the process ends. Main
// thread only.
#pragma once

#include <qcoro/qcorotask.h>

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QWidget>
#include <chrono>
#include <functional>
#include <memory>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "app/models/sessions/recent_comparisons.h"
#include "app/models/sessions/session_descriptor.h"
#include "app/platform/memory_return.h"
#include "app/shell/command.h"
#include "app/shell/comparison_icon.h"
#include "app/shell/home_actions.h"
#include "app/shell/launch_arguments.h"
#include "app/shell/window_kinds.h"

class QMessageBox;

namespace tarvel::models {
class RecentComparisons;
class SessionStore;
}  // namespace tarvel::models

namespace tarvel::shell {

class ComparisonWindow;
class HelpActions;
class MainMenu;
class QuitReview;
class StoreSignals;

class AppDelegate : public QObject, public CommandResponder {
  Q_OBJECT

 public:
  enum class TerminateReply { now, later, cancel };

  explicit AppDelegate(const LaunchArguments& launch, QObject* parent = nullptr);
  ~AppDelegate() override;

  // The launch sequence, run once the event loop is about to start; then the
  // items handed over at launch are opened.
  void applicationDidFinishLaunching();

  // Files and compare links handed to the application (at launch or by a
  // second launch); an empty list is a second launch with nothing: reopen.
  // The items are opened after the present event: each link, then the files
  // as one drop; when nothing opens, the Home window comes back if nothing
  // else is open.
  void handleIncoming(const QStringList& items);

  // The reopen rule of a second launch with nothing to open.
  void handleReopen();

  // A request to quit (the quit item, the application's own requests).
  void terminate();

  // Registers and shows a comparison window. `origin`: none for a window of
  // the command-line tool (never recorded), false for a request made outside
  // the Home window, true inside it. A null window registers nothing.
  void present(ComparisonWindow* window, std::optional<bool> origin);

  // Shows the Home window, made on first use.
  void showHome();

  // --- The window kinds and the two lists of past comparisons.

  // What each kind's window library gives the openers (see window_kinds.h).
  void setWindowKinds(WindowKinds kinds) { kinds_ = kinds; }
  const WindowKinds& windowKinds() const { return kinds_; }
  // The saved and recent sessions ("sessions.json" in the application's
  // folder) and the recent comparison list (in the settings), made on first
  // use. Tests install their own before.
  models::SessionStore& sessionStore();
  models::RecentComparisons& recentComparisons();
  void setStores(std::unique_ptr<models::SessionStore> sessions,
                 std::unique_ptr<models::RecentComparisons> recents);
  // The changes of both stores as signals, for every window that shows them
  // (made with the stores on first use; follows stores installed later).
  StoreSignals& storeSignals();

  // --- The router: a pair of paths to a window of the kind they call for.
  // Paths are absolute; "/dev/null" stands for a missing side. Every call
  // that gets past the checks opens a new window; failures are told in
  // alerts after the present event.

  // Two folders: the folder window; a file and a folder: refused; two files:
  // the session's kind when it is a file kind, else the kind the files call
  // for. `parent`: the window the pair was opened from.
  void open(const QString& left, const QString& right, std::optional<bool> origin,
            std::optional<models::SessionDescriptor> session, ComparisonWindow* parent);
  // The kind two files call for (image, hex, table or text).
  models::ComparisonKind kindForFiles(const QString& left, const QString& right) const;
  // Shows the Home window unless a comparison is open, a command-line
  // request is loading or another window is visible.
  void showHomeIfNothingOpen();
  // The open windows whose parent is `parent`, in registry order.
  std::vector<ComparisonWindow*> openChildren(const ComparisonWindow* parent) const;
  // Runs the alert, then (unless the origin is none) brings the Home window
  // back when nothing else is open.
  QCoro::Task<> runAlert(QMessageBox* alert, std::optional<bool> origin);
  // runAlert after the present event.
  void scheduleAlert(QMessageBox* alert, std::optional<bool> origin);

  // --- The openers of each kind.

  // Starts the opener of a file kind and returns at once. With a parent the
  // origin becomes false when the parent is recordable, else none.
  void startFileOpener(models::ComparisonKind kind, const QString& left, const QString& right,
                       std::optional<bool> origin, std::optional<models::SessionDescriptor> session,
                       ComparisonWindow* parent);
  // Loads the pair as `kind` and presents its window: with a session, its
  // view settings are applied; unless the origin is none (or there is a
  // parent), the pair is recorded among the recent comparisons and the
  // window's session among the recent sessions; origin true closes the Home
  // window. A failure is told in the alert "无法打开对比". The window
  // presented, or none.
  QCoro::Task<QPointer<ComparisonWindow>> openFileWindow(
      models::ComparisonKind kind, QString left, QString right, std::optional<bool> origin,
      std::optional<models::SessionDescriptor> session, QPointer<ComparisonWindow> parent);
  // Opens the pair as `kind` in place of `from`: the new window first, with
  // `from`'s parent (origin as startFileOpener gives it); `from` closes only
  // once the new window is shown, so a failure keeps it (and tells the
  // alert). True when the new window opened.
  QCoro::Task<bool> openFileWindowReplacing(models::ComparisonKind kind, QString left,
                                            QString right, QPointer<ComparisonWindow> from);
  // The folder window, registered and shown; the error when its comparison
  // cannot be made (nothing shown).
  std::expected<ComparisonWindow*, ErrorValue> openFolderWindow(
      const QString& left, const QString& right, std::optional<bool> origin,
      std::optional<models::SessionDescriptor> session);
  // openFolderWindow with the alert, the synchronisation start and the
  // recording; whether the window opened.
  bool openFolders(const QString& left, const QString& right, std::optional<bool> origin,
                   std::optional<models::SessionDescriptor> session, bool sync);
  // Starts the merge opener and returns at once.
  void beginMerge(const QString& left, const QString& right, const QString& base,
                  std::optional<QString> output, std::optional<bool> origin);
  QCoro::Task<> openMergeWindow(QString left, QString right, QString base,
                                std::optional<QString> output, std::optional<bool> origin);
  // A text window on two empty sides, never recorded; origin from the Home
  // window's place in front.
  void openBlankText();

  // The opener of the command-line tool: the window of the pair, registered
  // with origin none and shown, or the error (nothing is alerted, recorded
  // or closed).
  QCoro::Task<LoadedWindow> openWindow(QString left, QString right);

  // --- Open Recent and Open Session.

  // Refill the two shared menus now. The lists' change callbacks ask for a
  // rebuild after the present event instead (an item's action may be what
  // changed the list, and rebuilding deletes the items).
  void rebuildOpenRecentMenu();
  void rebuildOpenSessionMenu();
  // Opens a recent comparison again, with the options of its recent session;
  // a missing file asks whether to remove the entry instead.
  void reopenRecent(const models::RecentComparison& entry, bool origin);
  // Opens a saved or recent session; a missing file asks (after the present
  // event) whether to remove it instead.
  void reopenSession(const models::SessionDescriptor& session, bool origin);
  // The window's present comparison as a session, or none.
  std::optional<models::SessionDescriptor> sessionDescriptor(const ComparisonWindow* window) const;
  // The Home window's commands on recent entries.
  void removeRecentEntries(const std::vector<models::RecentComparison>& entries);
  void clearRecentComparisons();
  void revealRecent(const std::vector<models::RecentComparison>& entries);

  // --- Saved sessions.

  // The registered comparison window in front, or none.
  ComparisonWindow* currentSessionController() const;
  // Saves the comparison in front as a named session (prompt, then maybe a
  // confirmation to replace); beeps when there is nothing to save.
  void saveSession();
  // From the Home window: rename, remove (after a confirmation), reveal.
  void renameSession(const models::SessionDescriptor& session);
  void removeSessions(const std::vector<models::SessionDescriptor>& sessions);
  void revealSessions(const std::vector<models::SessionDescriptor>& sessions);

  // --- New-comparison panels (open panels, window-modal on the window in
  // front). Origin true: the request counts as the Home window's.

  bool isHomeFront() const;
  void chooseTextFiles(bool origin);
  void chooseTableFiles();
  void chooseHexFiles();
  void chooseImageFiles();
  void chooseFolders(bool origin, bool sync);
  void chooseMergeFiles(bool origin);

  // --- Dropped and handed-over items.

  // A drop: answers at once whether it is taken (one item, or two of one
  // kind); panels and alerts follow after the drop has ended, never inside
  // it.
  bool openDroppedFiles(const QStringList& files, bool origin);
  // The same, waiting for the follow-up panel or alert: true when a
  // comparison was started.
  QCoro::Task<bool> openHandedFiles(QStringList files, bool origin);
  // A compare link: true when a comparison was started; a missing item is
  // told in an alert (awaited).
  QCoro::Task<bool> openCompareLink(QString link);
  // Asks for the right file (a text comparison with `left`) or folder.
  QCoro::Task<bool> chooseRightFile(QString left, bool origin);
  QCoro::Task<bool> chooseRightFolder(QString left, bool origin, bool sync);

  // The Home window's commands.
  HomeActions homeActions();

  // Called once quitting is decided, before the event loop ends (tests
  // replace it; the default quits the application).
  std::function<void()> quitApplication;

  // State read by the tests and by the windows that build on it.
  const std::vector<QPointer<ComparisonWindow>>& sessions() const { return sessions_; }
  bool isRecordable(const ComparisonWindow* window) const;
  bool receivedFilesAtLaunch() const { return receivedFilesAtLaunch_; }
  bool quitReviewRunning() const { return quitReview_ != nullptr; }
  std::optional<std::chrono::steady_clock::time_point> launchedByCLIAt() const {
    return launchedByCLIAt_;
  }
  QWidget* homeWindow() const { return home_; }
  // The Help menu's actions, made on first use.
  HelpActions& help();

  // Requests for comparisons of the command-line tool still being opened.
  int cliLoading = 0;

  // CommandResponder.
  bool respondsTo(const Command& command) const override;
  Verdict validateCommand(const Command& command, std::optional<bool>& checked) override;
  void performCommand(const Command& command) override;

 private:
  TerminateReply shouldTerminate();
  TerminateReply reviewBeforeQuit();
  void quitReviewFinished(bool closedAll);
  void willTerminate();
  void windowWillClose(ComparisonWindow* window);
  void showAbout();
  // The settings window, made on first use; with `installTool` at the
  // command-line tab, installing the tool.
  void showSettings(bool installTool);

  // Links, files and "file:" URLs of other machines (refused in an alert).
  QCoro::Task<> handleOpenedURLs(QStringList links, QStringList files, QStringList remote);
  // Records an opened pair among the recent comparisons, and the window's
  // session among the recent sessions.
  void recordOpened(models::ComparisonKind kind, const QString& left, const QString& right,
                    ComparisonWindow* window);
  void recordSession(const ComparisonWindow* window);
  // Names, in an alert on the window, the rules a reopened session stores
  // that its window could not use; nothing when all of them applied.
  void tellUnappliedRules(ComparisonWindow* window, const models::SessionDescriptor& session);
  void closeHome();
  // The Home window of the installed kinds, or a plain stand-in that takes
  // drops when none is installed (delegate tests without the Home library).
  QWidget* makeHomeWindow();
  // The window a panel or prompt attaches to: the active window, else the
  // front one; none when no window is shown.
  QWidget* panelWindow() const;
  // Refuses a pair that holds a pipe, device or socket: the alert's error.
  std::optional<ErrorValue> refuseSpecialFiles(const QString& left, const QString& right) const;
  void scheduleMenuRebuild();
  void refuseUnavailable(models::ComparisonKind kind, std::optional<bool> origin);
  QCoro::Task<> chooseFileKindFiles(models::ComparisonKind kind, bool origin);
  QCoro::Task<> runFolderPanel(bool origin, bool sync);
  QCoro::Task<> runMergeSteps(bool origin);
  QCoro::Task<> askToRemoveRecent(models::RecentComparison entry, QString missing);
  QCoro::Task<> askToRemoveSession(models::SessionDescriptor session, QString missing);
  QCoro::Task<> saveSessionTask(models::SessionDescriptor descriptor,
                                QPointer<ComparisonWindow> window);
  QCoro::Task<> renameSessionTask(models::SessionDescriptor session);
  QCoro::Task<> removeSessionsTask(std::vector<models::SessionDescriptor> sessions);

  std::vector<QPointer<ComparisonWindow>> sessions_;
  std::set<const ComparisonWindow*> recordable_;
  // The pair each recorded window was entered under in the recent list
  // (standardised left and right paths), which its entry is known by.
  std::map<const ComparisonWindow*, std::pair<std::string, std::string>> recordedPairs_;
  // What a closed comparison freed goes back to the system.
  platform::MemoryReturn memoryReturn_;
  // The icons of the Open Recent and Open Session items.
  ComparisonIcons recentIcons_;
  ComparisonIcons sessionIcons_;
  QPointer<QWidget> home_;
  bool receivedFilesAtLaunch_ = false;
  bool launching_ = false;
  bool finishedLaunching_ = false;
  std::unique_ptr<QuitReview> quitReview_;
  bool stoppingOperations_ = false;
  // Stops the folder windows' operations, then asks to quit again.
  QCoro::Task<> stopFolderOperations();
  std::optional<std::chrono::steady_clock::time_point> launchedByCLIAt_;
  QStringList launchItems_;
  std::unique_ptr<MainMenu> mainMenu_;
  QPointer<QWidget> about_;
  std::unique_ptr<HelpActions> help_;
  WindowKinds kinds_;
  std::unique_ptr<models::SessionStore> sessionStore_;
  std::unique_ptr<models::RecentComparisons> recents_;
  bool menuRebuildQueued_ = false;
  std::unique_ptr<SettingsWindowHandle> settings_;
  // Last: let go of the stores before they are destroyed.
  std::unique_ptr<StoreSignals> storeSignals_;
};

}  // namespace tarvel::shell
