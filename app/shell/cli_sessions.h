// The main-thread side of the command-line bridge: the socket server with
// the bridge as its handler, a window for each request trv sends, and the
// exit code each waiting trv receives once its window has closed.
//
// A waiting request is answered when its window's close has been accepted
// (`ComparisonWindow::willClose`, not when the close was merely asked for):
// a merge window with the code it gives then, any other window with 0 (a
// folder window once its running operation has ended and the windows opened
// from it are closed too), 2 when the
// window could not be opened. A window deleted without closing answers as
// if it had closed (a merge with 1: its result was never confirmed). At
// quit every pending request is answered and the server stops; a request
// that reaches the main thread after that opens nothing.
//
// Windows opened here are presented without an origin, so they are never
// recorded among the recent comparisons, and while one is being opened
// `AppDelegate::cliLoading` is above zero, which keeps the Home window
// away.
//
// Main thread only, except for what the bridge does on connection threads.
#pragma once

#include <qcoro/qcorotask.h>

#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/shell/cli_bridge.h"
#include "engine-interface/ipc/handler.h"

namespace tarvel::api {
class IpcServer;
}

namespace tarvel::shell {

class AppDelegate;
class ComparisonWindow;
class ErrorValue;

class CliSessions : public QObject {
  Q_OBJECT

 public:
  explicit CliSessions(AppDelegate& app, QObject* parent = nullptr);
  // Stops first.
  ~CliSessions() override;

  // Starts the socket server at `socketPath`; false when it cannot be
  // started (another instance serves there, the folder is not ours): the
  // application then runs without the bridge.
  bool start(const std::string& socketPath);
  // Refuses later requests, answers every pending one and stops the
  // server. Once.
  void stop();

  bool isServing() const { return server_ != nullptr; }
  bool isStopped() const { return stopped_; }
  const CliBridge& bridge() const { return *bridge_; }
  // Ids of the requests whose client waits and which are not answered.
  std::vector<std::string> waitingIds() const;

 private:
  struct Waiting {
    std::vector<QMetaObject::Connection> observers;
  };

  // The alert telling of requests of one kind that could not be opened,
  // while it is up (waiting to show or showing). Later failures join it, so
  // a flood of such requests leaves one alert, not one each.
  struct FailedOpens {
    QPointer<QMessageBox> alert;
    int count = 0;
  };

  void handle(tarvel_ipc::CliRequest request);
  void forget(const std::string& id);
  QCoro::Task<> openComparison(tarvel_ipc::CliRequest request);
  QCoro::Task<> openMerge(tarvel_ipc::CliRequest request);
  void observe(const std::string& id, ComparisonWindow* window, bool merge);
  void dropObservers(const std::string& id);
  void windowClosed(const std::string& id, ComparisonWindow* window);
  void windowGone(const std::string& id, bool merge);
  QCoro::Task<> finishAfterWork(std::string id, std::function<bool()> operation,
                                std::vector<QPointer<ComparisonWindow>> children);
  void finish(const std::string& id, int exitCode);
  void tellFailedOpen(bool merge, const ErrorValue& error);

  QPointer<AppDelegate> app_;
  std::shared_ptr<CliBridge> bridge_;
  std::shared_ptr<api::IpcServer> server_;
  bool stopped_ = false;
  std::map<std::string, Waiting> waiting_;
  // Waiting merges: their window once shown (null while it is opening).
  std::map<std::string, QPointer<ComparisonWindow>> merges_;
  FailedOpens failedComparisons_;
  FailedOpens failedMerges_;
};

}  // namespace tarvel::shell
