#include "app/shell/app_delegate.h"

#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include "app/platform/window_registry.h"
#include "app/shell/acknowledgements_window.h"
#include "app/shell/app_settings.h"
#include "app/shell/comparison_window.h"
#include "app/shell/help_actions.h"
#include "app/shell/main_menu.h"
#include "app/shell/quit_review.h"
#include "app/shell/start_window.h"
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

  // Items handed over at launch arrive before the queued Home check below.
  if (!launchItems_.isEmpty()) handleIncoming(std::exchange(launchItems_, {}));
  launching_ = false;

  // A launch by the command-line tool never shows the Home window by itself.
  if (launchedByCLIAt_) return;
  QPointer<AppDelegate> self(this);
  QTimer::singleShot(0, this, [self] {
    if (self && !self->receivedFilesAtLaunch_ && self->sessions_.empty()) self->showHome();
  });
}

void AppDelegate::handleIncoming(const QStringList& items) {
  if (items.isEmpty()) {
    handleReopen();
    return;
  }
  if (launching_) receivedFilesAtLaunch_ = true;
  QStringList links;
  QStringList files;
  for (const QString& item : items) (isCompareLink(item) ? links : files).append(item);
  const bool opened = incomingOpener_ && incomingOpener_(links, files);
  if (opened) return;
  // Nothing opened: show the Home window unless something else is there to
  // look at.
  bool visibleWindow = false;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->isVisible() && w->isWindow() && w->windowType() != Qt::Popup) visibleWindow = true;
  if (sessions_.empty() && cliLoading == 0 && !visibleWindow) showHome();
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
    auto* window = new StartWindow();
    if (mainMenu_) mainMenu_->install(window);
    platform::WindowRegistry::shared().add(window);
    home_ = window;
  }
  home_->show();
  home_->raise();
  home_->activateWindow();
}

void AppDelegate::present(ComparisonWindow* window, std::optional<bool> origin) {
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
    self->recordable_.erase(static_cast<const ComparisonWindow*>(static_cast<const void*>(raw)));
  });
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
  // Recording the session among the recent ones arrives with the session
  // store of the Home window; until then nothing is recorded.
  recordable_.erase(window);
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
  return reviewBeforeQuit();
}

AppDelegate::TerminateReply AppDelegate::reviewBeforeQuit() {
  std::vector<QPointer<QWidget>> candidates;
  for (const auto& window : sessions_) {
    if (!window || !dynamic_cast<ClosableSession*>(window.data())) continue;
    const bool edited = window->isWindowModified();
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
  // Recording the open recordable windows as recent sessions and stopping
  // the command-line bridge arrive with those subsystems.
}

HelpActions& AppDelegate::help() {
  if (!help_) help_ = std::make_unique<HelpActions>();
  return *help_;
}

bool AppDelegate::respondsTo(const Command& command) const {
  const QString& a = command.action;
  return a == u"terminate" || a == u"showHome" || a == u"orderFrontStandardAboutPanel" ||
         a == u"arrangeInFront" || a == u"showHelpFAQ" || a == u"contactSupport" ||
         a == u"showCrashReports" || a == u"showLicenseAgreement" || a == u"showAcknowledgements";
}

Verdict AppDelegate::validateCommand(const Command& command, std::optional<bool>& checked) {
  (void)command;
  (void)checked;
  return Verdict::enabled;
}

void AppDelegate::performCommand(const Command& command) {
  const QString& a = command.action;
  if (a == u"terminate") {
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
    const bool first = help().acknowledgementsWindow() == nullptr;
    help().showAcknowledgements();
    // The notices window has the application's menu bar too.
    if (first && mainMenu_) {
      QWidget* window = help().acknowledgementsWindow();
      mainMenu_->install(window);
      platform::WindowRegistry::shared().add(window);
    }
  } else if (a == u"arrangeInFront") {
    // Back to front, so the front window ends up in front again.
    auto windows = platform::WindowRegistry::shared().frontToBack();
    for (auto it = windows.rbegin(); it != windows.rend(); ++it)
      if (*it && (*it)->isVisible()) (*it)->raise();
  }
}

void AppDelegate::showAbout() {
  if (!about_) {
    auto* box =
        new QMessageBox(QMessageBox::Information, QStringLiteral("关于 Tarvel Compare"),
                        QStringLiteral("Tarvel Compare %1").arg(QApplication::applicationVersion()),
                        QMessageBox::Ok);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setModal(false);
    about_ = box;
  }
  about_->show();
  about_->raise();
  about_->activateWindow();
}

}  // namespace tarvel::shell
