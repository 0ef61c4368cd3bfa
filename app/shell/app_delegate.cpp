#include "app/shell/app_delegate.h"

#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include "app/models/sessions/recent_comparisons_store.h"
#include "app/models/sessions/session_store.h"
#include "app/models/sessions/session_texts.h"
#include "app/platform/beep.h"
#include "app/platform/main_gate.h"
#include "app/platform/settings.h"
#include "app/platform/sheet.h"
#include "app/platform/window_registry.h"
#include "app/shell/about_box.h"
#include "app/shell/acknowledgements_window.h"
#include "app/shell/app_settings.h"
#include "app/shell/comparison_window.h"
#include "app/shell/help_actions.h"
#include "app/shell/main_menu.h"
#include "app/shell/opening_alerts.h"
#include "app/shell/quit_review.h"
#include "app/shell/shared/compare_link.h"
#include "app/shell/store_signals.h"
#include "engine-interface/api/folder_comparison.h"
#include "engine-interface/api/functions.h"

namespace tarvel::shell {
namespace {

// Within this time after a launch by the command-line tool a reopen shows no
// Home window: the tool's own window is about to appear.
constexpr auto kCLILaunchGrace = std::chrono::seconds(5);

std::vector<QString> languageNames() {
  std::vector<QString> names;
  for (const auto& language : api::syntaxLanguages())
    names.push_back(QString::fromStdString(language.name));
  return names;
}

}  // namespace

AppDelegate::AppDelegate(const LaunchArguments& launch, QObject* parent)
    : QObject(parent), launchItems_(launch.items) {
  if (launch.launchedByCLI) launchedByCLIAt_ = std::chrono::steady_clock::now();
  quitApplication = [] { QApplication::quit(); };
}

AppDelegate::~AppDelegate() = default;

void AppDelegate::applicationDidFinishLaunching() {
  if (finishedLaunching_) return;
  finishedLaunching_ = true;
  launching_ = true;
  mainMenu_ = std::make_unique<MainMenu>(languageNames());
  AppSettings::applyStoredAppearance();

  // The two lists rebuild their menus after every change (after the event
  // that made it: it may be one of the menus' own items).
  QPointer<AppDelegate> self(this);
  recentComparisons().onChange = [self] {
    if (self) self->scheduleMenuRebuild();
  };
  sessionStore().onChange = [self] {
    if (self) self->scheduleMenuRebuild();
  };
  rebuildOpenRecentMenu();
  rebuildOpenSessionMenu();

  // Items handed over at launch arrive before the queued Home check below.
  if (!launchItems_.isEmpty()) handleIncoming(std::exchange(launchItems_, {}));
  launching_ = false;

  // A launch by the command-line tool never shows the Home window by itself.
  if (launchedByCLIAt_) return;
  QTimer::singleShot(0, this, [self] {
    if (self && !self->receivedFilesAtLaunch_ && self->sessions_.empty()) self->showHome();
  });
}

void AppDelegate::handleIncoming(const QStringList& items) {
  if (items.isEmpty()) {
    handleReopen();
    return;
  }
  // At launch this keeps the Home window away; later it changes nothing.
  receivedFilesAtLaunch_ = true;
  QStringList links;
  QStringList files;
  QStringList remote;
  for (const QString& item : items) {
    if (CompareLink::hasScheme(item.toStdString())) {
      links.append(item);
    } else if (item.startsWith(u'/')) {
      files.append(item);
    } else {
      // What the launch's arguments and the forwarder leave besides links
      // and paths: "file:" URLs naming another machine (those of this
      // machine were made paths as the arguments were read).
      remote.append(item);
    }
  }
  // After the present event: the items may ask with panels and alerts.
  QPointer<AppDelegate> self(this);
  platform::performOnMainRunLoop(this, [self, links, files, remote] {
    if (!self) return;
    QCoro::Task<> handling = self->handleOpenedURLs(links, files, remote);
  });
}

QCoro::Task<> AppDelegate::handleOpenedURLs(QStringList links, QStringList files,
                                            QStringList remote) {
  QPointer<AppDelegate> self(this);
  // Files on another machine cannot be compared: said once, for the first.
  if (!remote.isEmpty()) {
    auto telling = platform::runAlertSheet(panelWindow(), remoteFileAlert(remote.front()));
    co_await telling;
    if (!self) co_return;
  }
  bool started = false;
  // Every link is tried, also after one has opened.
  for (const QString& link : links) {
    auto opening = openCompareLink(link);
    const bool opened = co_await opening;
    if (!self) co_return;
    started = started || opened;
  }
  if (!files.isEmpty()) {
    auto opening = openHandedFiles(files, false);
    const bool opened = co_await opening;
    if (!self) co_return;
    started = started || opened;
  }
  if (!started) showHomeIfNothingOpen();
}

void AppDelegate::handleReopen() {
  // A visible window: bring the front one forward, as a click on the
  // application's icon would.
  for (QWidget* w : platform::WindowRegistry::shared().frontToBack()) {
    if (w && w->isVisible() && !w->isMinimized()) {
      w->raise();
      w->activateWindow();
      return;
    }
  }
  for (const auto& window : sessions_) {
    if (window && window->isMinimized()) {
      window->showNormal();
      window->raise();
      window->activateWindow();
      return;
    }
  }
  const bool recentCLILaunch =
      launchedByCLIAt_ && std::chrono::steady_clock::now() - *launchedByCLIAt_ < kCLILaunchGrace;
  if (!recentCLILaunch && cliLoading == 0) showHome();
}

void AppDelegate::showHome() {
  if (!home_) {
    QWidget* window = makeHomeWindow();
    MainMenu::adopt(window);
    home_ = window;
  }
  home_->show();
  home_->raise();
  home_->activateWindow();
}

void AppDelegate::present(ComparisonWindow* window, std::optional<bool> origin) {
  // Only a window that exists is registered: nothing could ever take a
  // registration without one out again.
  if (!window) return;
  sessions_.emplace_back(window);
  if (origin) recordable_.insert(window);
  QPointer<AppDelegate> self(this);
  QPointer<ComparisonWindow> guarded(window);
  connect(window, &ComparisonWindow::willClose, this, [self, guarded] {
    if (self && guarded) self->windowWillClose(guarded.data());
  });
  // A window destroyed without closing (its parent went away) leaves the
  // registry too.
  connect(window, &QObject::destroyed, this, [self, raw = static_cast<QObject*>(window)] {
    if (!self) return;
    std::erase_if(self->sessions_, [](const QPointer<ComparisonWindow>& w) { return w.isNull(); });
    const auto* gone = static_cast<const ComparisonWindow*>(static_cast<const void*>(raw));
    self->recordable_.erase(gone);
    self->recordedPairs_.erase(gone);
  });
  // Apart from the connections above, which end when the window starts
  // closing.
  memoryReturn_.windowShown();
  connect(window, &QObject::destroyed, &memoryReturn_, &platform::MemoryReturn::windowGone);
  window->show();
  window->raise();
  window->activateWindow();
  // A request made in the Home window replaces it.
  if (origin.value_or(false) && home_) home_->close();
}

bool AppDelegate::isRecordable(const ComparisonWindow* window) const {
  return recordable_.contains(window);
}

void AppDelegate::windowWillClose(ComparisonWindow* window) {
  // The options the window closes with come back when the pair is reopened.
  if (recordable_.erase(window) > 0) recordSession(window);
  recordedPairs_.erase(window);
  std::erase_if(sessions_, [window](const QPointer<ComparisonWindow>& w) {
    return w.isNull() || w.data() == window;
  });
  disconnect(window, nullptr, this, nullptr);
}

void AppDelegate::terminate() {
  switch (shouldTerminate()) {
    case TerminateReply::now:
      willTerminate();
      quitApplication();
      break;
    case TerminateReply::later:
    case TerminateReply::cancel:
      break;
  }
}

AppDelegate::TerminateReply AppDelegate::shouldTerminate() {
  if (quitReview_ || stoppingOperations_) return TerminateReply::cancel;
  if (kinds_.folder.operationsRunning && kinds_.folder.stopOperations &&
      kinds_.folder.operationsRunning()) {
    // Nothing can cancel a quit in flight, so the operations are stopped
    // first and the quit asked for again.
    stoppingOperations_ = true;
    QCoro::Task<> stopping = stopFolderOperations();
    return TerminateReply::later;
  }
  return reviewBeforeQuit();
}

QCoro::Task<> AppDelegate::stopFolderOperations() {
  QPointer<AppDelegate> self(this);
  QCoro::Task<bool> stopping = kinds_.folder.stopOperations();
  const bool stopped = co_await stopping;
  if (!self) co_return;
  self->stoppingOperations_ = false;
  if (stopped) self->terminate();
}

AppDelegate::TerminateReply AppDelegate::reviewBeforeQuit() {
  std::vector<QPointer<QWidget>> candidates;
  for (const auto& window : sessions_) {
    const auto* session = dynamic_cast<const ClosableSession*>(window.data());
    if (!session) continue;
    const bool edited = window->isWindowModified() || session->makingEdit();
    const auto* cli = dynamic_cast<const CliExitCodeProviding*>(window.data());
    if (edited || (cli && cli->cliExitCode() != 0)) candidates.emplace_back(window.data());
  }
  if (candidates.empty()) return TerminateReply::now;
  QPointer<AppDelegate> self(this);
  // The answer is taken on the next turn of the event loop: a review whose
  // windows all close without asking finishes inside `start`, which must not
  // destroy the review under itself.
  quitReview_ = std::make_unique<QuitReview>(std::move(candidates), [self](bool closedAll) {
    QTimer::singleShot(0, self, [self, closedAll] {
      if (self) self->quitReviewFinished(closedAll);
    });
  });
  quitReview_->start();
  return TerminateReply::later;
}

void AppDelegate::quitReviewFinished(bool closedAll) {
  quitReview_.reset();
  if (!closedAll) return;
  willTerminate();
  quitApplication();
}

void AppDelegate::willTerminate() {
  for (const auto& window : sessions_)
    if (window && recordable_.contains(window.data())) recordSession(window.data());
  // Stopping the command-line bridge arrives with the bridge.
}

models::SessionStore& AppDelegate::sessionStore() {
  if (!sessionStore_) {
    sessionStore_ = std::make_unique<models::SessionStore>(models::SessionStore::defaultFilePath(),
                                                           api::defaultFolderOptions());
  }
  return *sessionStore_;
}

models::RecentComparisons& AppDelegate::recentComparisons() {
  if (!recents_) recents_ = std::make_unique<models::RecentComparisons>(platform::settingsStore());
  return *recents_;
}

void AppDelegate::setStores(std::unique_ptr<models::SessionStore> sessions,
                            std::unique_ptr<models::RecentComparisons> recents) {
  // The signals let go of the old stores before they go.
  if (storeSignals_) storeSignals_->attach(nullptr, nullptr);
  sessionStore_ = std::move(sessions);
  recents_ = std::move(recents);
  if (storeSignals_) storeSignals_->attach(sessionStore_.get(), recents_.get());
}

HelpActions& AppDelegate::help() {
  if (!help_) help_ = std::make_unique<HelpActions>();
  return *help_;
}

bool AppDelegate::respondsTo(const Command& command) const {
  static const QStringList kActions{
      QStringLiteral("terminate"),
      QStringLiteral("showHome"),
      QStringLiteral("orderFrontStandardAboutPanel"),
      QStringLiteral("arrangeInFront"),
      QStringLiteral("showHelpFAQ"),
      QStringLiteral("contactSupport"),
      QStringLiteral("showCrashReports"),
      QStringLiteral("showLicenseAgreement"),
      QStringLiteral("showAcknowledgements"),
      QStringLiteral("newTextComparison"),
      QStringLiteral("newBlankTextComparison"),
      QStringLiteral("newTableComparison"),
      QStringLiteral("newHexComparison"),
      QStringLiteral("newImageComparison"),
      QStringLiteral("newFolderComparison"),
      QStringLiteral("newMergeComparison"),
      QStringLiteral("openRecent"),
      QStringLiteral("clearRecentComparisons"),
      QStringLiteral("saveSession"),
      QStringLiteral("openSavedSession"),
      QStringLiteral("showSettings"),
      QStringLiteral("installCommandLineTool"),
  };
  return kActions.contains(command.action);
}

Verdict AppDelegate::validateCommand(const Command& command, std::optional<bool>& checked) {
  (void)checked;
  const QString& a = command.action;
  const auto verdict = [](bool enabled) { return enabled ? Verdict::enabled : Verdict::disabled; };
  if (a == u"openRecent") {
    const auto& items = recentComparisons().list().items();
    return verdict(command.tag >= 0 && static_cast<std::size_t>(command.tag) < items.size() &&
                   !models::firstMissingPath(items[static_cast<std::size_t>(command.tag)]));
  }
  if (a == u"clearRecentComparisons") {
    // The recent sessions of the store are not consulted.
    return verdict(!recentComparisons().list().items().empty());
  }
  if (a == u"openSavedSession") {
    const auto& saved = sessionStore().collection().saved();
    return verdict(command.tag >= 0 && static_cast<std::size_t>(command.tag) < saved.size() &&
                   !models::isMissing(saved[static_cast<std::size_t>(command.tag)]));
  }
  if (a == u"saveSession") {
    ComparisonWindow* window = currentSessionController();
    return verdict(window && sessionDescriptor(window) && !platform::hasSheet(window));
  }
  return Verdict::enabled;
}

void AppDelegate::performCommand(const Command& command) {
  const QString& a = command.action;
  if (a == u"newTextComparison") {
    chooseTextFiles(isHomeFront());
  } else if (a == u"newBlankTextComparison") {
    openBlankText();
  } else if (a == u"newTableComparison") {
    chooseTableFiles();
  } else if (a == u"newHexComparison") {
    chooseHexFiles();
  } else if (a == u"newImageComparison") {
    chooseImageFiles();
  } else if (a == u"newFolderComparison") {
    chooseFolders(isHomeFront(), false);
  } else if (a == u"newMergeComparison") {
    chooseMergeFiles(isHomeFront());
  } else if (a == u"openRecent") {
    const auto& items = recentComparisons().list().items();
    if (command.tag >= 0 && static_cast<std::size_t>(command.tag) < items.size()) {
      // A copy: reopening may change the list.
      const models::RecentComparison entry = items[static_cast<std::size_t>(command.tag)];
      reopenRecent(entry, false);
    }
  } else if (a == u"clearRecentComparisons") {
    clearRecentComparisons();
  } else if (a == u"saveSession") {
    saveSession();
  } else if (a == u"openSavedSession") {
    const auto& saved = sessionStore().collection().saved();
    if (command.tag >= 0 && static_cast<std::size_t>(command.tag) < saved.size()) {
      const models::SessionDescriptor session = saved[static_cast<std::size_t>(command.tag)];
      reopenSession(session, isHomeFront());
    }
  } else if (a == u"showSettings" || a == u"installCommandLineTool") {
    showSettings(a == u"installCommandLineTool");
  } else if (a == u"terminate") {
    terminate();
  } else if (a == u"showHome") {
    showHome();
  } else if (a == u"orderFrontStandardAboutPanel") {
    showAbout();
  } else if (a == u"showHelpFAQ") {
    help().showHelpFAQ();
  } else if (a == u"contactSupport") {
    help().contactSupport();
  } else if (a == u"showCrashReports") {
    help().showCrashReports();
  } else if (a == u"showLicenseAgreement") {
    help().showLicenseAgreement();
  } else if (a == u"showAcknowledgements") {
    help().showAcknowledgements();
    if (QWidget* window = help().acknowledgementsWindow()) MainMenu::adopt(window);
  } else if (a == u"arrangeInFront") {
    // Back to front, so the front window ends up in front again.
    auto windows = platform::WindowRegistry::shared().frontToBack();
    for (auto it = windows.rbegin(); it != windows.rend(); ++it)
      if (*it && (*it)->isVisible()) (*it)->raise();
  }
}

void AppDelegate::showSettings(bool installTool) {
  if (!settings_) {
    if (!kinds_.settings) {
      platform::beep();
      return;
    }
    settings_ = kinds_.settings();
    MainMenu::adopt(settings_->settingsWidget());
  }
  if (installTool) {
    settings_->showSettings(std::nullopt);
    settings_->installTool();
  } else {
    settings_->showSettings(std::nullopt);
  }
}

void AppDelegate::showAbout() {
  if (!about_) {
    about_ = makeAboutBox();
    MainMenu::adopt(about_);
  }
  about_->show();
  about_->raise();
  about_->activateWindow();
}

}  // namespace tarvel::shell
