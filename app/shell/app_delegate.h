// The application's delegate: its launch, the registry of open comparison
// windows, the Home window, the answer to a second launch ("reopen"), the
// quit decision with the review of unsaved windows, and the application-wide
// commands of the menus.
//
// Created once by the program start and kept until the process ends. Main
// thread only.
#pragma once

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QWidget>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "app/shell/command.h"
#include "app/shell/launch_arguments.h"

namespace tarvel::shell {

class ComparisonWindow;
class HelpActions;
class MainMenu;
class QuitReview;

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
  void handleIncoming(const QStringList& items);

  // The reopen rule of a second launch with nothing to open.
  void handleReopen();

  // A request to quit (the quit item, the application's own requests).
  void terminate();

  // Registers and shows a comparison window. `origin`: none for a window of
  // the command-line tool (never recorded), false for a request made outside
  // the Home window, true inside it.
  void present(ComparisonWindow* window, std::optional<bool> origin);

  // Shows the Home window, made on first use.
  void showHome();

  // What opens handed-over files and links (the comparison router, once it
  // exists). Answers whether anything opened.
  using IncomingOpener = std::function<bool(const QStringList& links, const QStringList& files)>;
  void setIncomingOpener(IncomingOpener opener) { incomingOpener_ = std::move(opener); }

  // Called once quitting is decided, before the event loop ends (tests
  // replace it; the default quits the application).
  std::function<void()> quitApplication;

  // State read by the tests and by the Parts that build on it.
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

  std::vector<QPointer<ComparisonWindow>> sessions_;
  std::set<const ComparisonWindow*> recordable_;
  QPointer<QWidget> home_;
  bool receivedFilesAtLaunch_ = false;
  bool launching_ = false;
  bool finishedLaunching_ = false;
  std::unique_ptr<QuitReview> quitReview_;
  bool stoppingOperations_ = false;
  std::optional<std::chrono::steady_clock::time_point> launchedByCLIAt_;
  QStringList launchItems_;
  IncomingOpener incomingOpener_;
  std::unique_ptr<MainMenu> mainMenu_;
  QPointer<QWidget> about_;
  std::unique_ptr<HelpActions> help_;
};

}  // namespace tarvel::shell
