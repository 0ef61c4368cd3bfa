#include "app/shell/cli_sessions.h"

#include <qcoro/qcorotimer.h>

#include <QFile>
#include <QMessageBox>
#include <QTimer>
#include <algorithm>
#include <set>

#include "app/engine-client/cli_handler.h"
#include "app/platform/one_shot.h"
#include "app/shell/app_delegate.h"
#include "app/shell/comparison_window.h"
#include "app/shell/error_texts.h"
#include "engine-interface/api/ipc_server.h"
#include "app/platform/file_names.h"

namespace tarvel::shell {
namespace {

constexpr char kOpenFailedTitle[] = "无法打开对比";
constexpr char kMergeFailedTitle[] = "无法打开三方合并";
// The same alerts once further requests have failed while they were up.
constexpr char kOpensFailedTitle[] = "无法打开 %1 个对比";
constexpr char kMergesFailedTitle[] = "无法打开 %1 个三方合并";

// Exit codes of a waiting request.
constexpr int kDone = 0;
constexpr int kUnresolved = 1;
constexpr int kFailed = 2;

// How often a folder operation is checked while a request waits for it.
constexpr std::chrono::milliseconds kOperationPoll{50};

QString fromPath(const std::string& path) {
  return platform::pathFromBytes(QByteArray::fromStdString(path));
}

int exitCodeOf(const ComparisonWindow* window) {
  if (const auto* provider = dynamic_cast<const CliExitCodeProviding*>(window))
    return provider->cliExitCode();
  return kDone;
}

// Resumes once the window's close was accepted or the window is gone.
platform::OneShot<bool> closedSignal(ComparisonWindow* window, QObject* context) {
  platform::OneShot<bool> closed;
  if (window->isClosed()) {
    closed.complete(true);
    return closed;
  }
  QObject::connect(window, &ComparisonWindow::willClose, context,
                   [closed] { closed.complete(true); });
  QObject::connect(window, &QObject::destroyed, context, [closed] { closed.complete(true); });
  return closed;
}

}  // namespace

CliSessions::CliSessions(AppDelegate& app, QObject* parent)
    : QObject(parent), app_(&app), bridge_(std::make_shared<CliBridge>()) {}

CliSessions::~CliSessions() { stop(); }

bool CliSessions::start(const std::string& socketPath) {
  if (server_ || stopped_) return false;
  client::PostingCliHandler::Callbacks callbacks;
  std::shared_ptr<CliBridge> bridge = bridge_;
  callbacks.admit = [bridge](const tarvel_ipc::CliRequest& request) {
    return bridge->admit(request);
  };
  callbacks.disconnected = [bridge](const std::string& id) { bridge->remove(id); };
  // Both run only while this object lives (it is the handler's context).
  callbacks.open = [this](tarvel_ipc::CliRequest request) { handle(std::move(request)); };
  callbacks.forget = [this](std::string id) { forget(id); };
  auto handler = client::PostingCliHandler::create(this, std::move(callbacks));
  auto started = api::IpcServer::start(socketPath, handler);
  if (!started) return false;
  server_ = std::move(*started);
  return true;
}

void CliSessions::stop() {
  if (stopped_) return;
  stopped_ = true;
  const std::map<std::string, bool> accepted = bridge_->close();
  std::set<std::string> ids;
  for (const auto& [id, waiting] : waiting_) ids.insert(id);
  for (const auto& [id, merge] : accepted) ids.insert(id);
  for (const std::string& id : ids) {
    int code = kDone;
    if (auto merge = merges_.find(id); merge != merges_.end()) {
      // A merge window still opening has nothing resolved yet.
      code = merge->second ? exitCodeOf(merge->second.data()) : kUnresolved;
    } else if (auto entry = accepted.find(id); entry != accepted.end() && entry->second) {
      code = kUnresolved;  // a merge the main thread has not taken yet
    }
    finish(id, code);
  }
  if (server_) {
    server_->stop();
    server_.reset();
  }
}

std::vector<std::string> CliSessions::waitingIds() const {
  std::vector<std::string> ids;
  for (const auto& [id, waiting] : waiting_) ids.push_back(id);
  return ids;
}

void CliSessions::handle(tarvel_ipc::CliRequest request) {
  // Accepted just before the quit began: its answer went out with the stop,
  // and a window now would outlive the answer (or the quit).
  if (stopped_) return;
  if (!app_) {
    finish(request.id, kFailed);
    return;
  }
  if (request.paths.size() == 2) {
    QCoro::Task<> opening = openComparison(std::move(request));
  } else if (request.paths.size() == 4) {
    QCoro::Task<> opening = openMerge(std::move(request));
  } else {
    finish(request.id, kFailed);
  }
}

void CliSessions::forget(const std::string& id) {
  bridge_->remove(id);
  merges_.erase(id);
  dropObservers(id);
  waiting_.erase(id);
}

QCoro::Task<> CliSessions::openComparison(tarvel_ipc::CliRequest request) {
  QPointer<CliSessions> self(this);
  QPointer<AppDelegate> app(app_);
  const std::string id = request.id;
  if (request.wait) waiting_[id] = {};
  const QString left = fromPath(resolvedRequestPath(request.paths[0]));
  const QString right = fromPath(resolvedRequestPath(request.paths[1]));
  ++app->cliLoading;
  auto opening = app->openWindow(left, right);
  LoadedWindow loaded = co_await opening;
  if (app) --app->cliLoading;
  if (!self) co_return;
  if (!loaded.window) {
    // The code first: trv ends without waiting for the alert.
    finish(id, kFailed);
    if (app && !stopped_) tellFailedOpen(false, loaded.error.value_or(ErrorValue::described({})));
    co_return;
  }
  ComparisonWindow* window = loaded.window;
  if (stopped_) {
    window->close();
    co_return;
  }
  window->raise();
  window->activateWindow();
  if (waiting_.contains(id)) observe(id, window, false);
}

QCoro::Task<> CliSessions::openMerge(tarvel_ipc::CliRequest request) {
  QPointer<CliSessions> self(this);
  QPointer<AppDelegate> app(app_);
  const std::string id = request.id;
  if (request.wait) {
    waiting_[id] = {};
    merges_[id] = nullptr;
  }
  // The request's order is LEFT RIGHT BASE OUTPUT.
  const QString left = fromPath(resolvedRequestPath(request.paths[0]));
  const QString right = fromPath(resolvedRequestPath(request.paths[1]));
  const QString base = fromPath(resolvedRequestPath(request.paths[2]));
  const QString output = fromPath(resolvedOutputPath(request.paths[3]));
  ++app->cliLoading;
  LoadedWindow loaded;
  if (const MergeWindowKind kind = app->windowKinds().merge) {
    auto loading = kind.load(left, right, base, output);
    loaded = co_await loading;
  } else {
    loaded = LoadedWindow::failed(unavailableKindError(models::ComparisonKind::merge));
  }
  if (app) --app->cliLoading;
  if (!self || !app || stopped_) {
    // Never shown: nobody else owns it.
    delete loaded.window;
    if (self && !stopped_) finish(id, kFailed);
    co_return;
  }
  if (!loaded.window) {
    finish(id, kFailed);
    tellFailedOpen(true, loaded.error.value_or(ErrorValue::described({})));
    co_return;
  }
  ComparisonWindow* window = loaded.window;
  app->present(window, std::nullopt);
  if (!waiting_.contains(id)) co_return;
  if (!dynamic_cast<CliExitCodeProviding*>(window)) {
    finish(id, kFailed);  // the window stays open
    co_return;
  }
  merges_[id] = window;
  observe(id, window, true);
}

void CliSessions::observe(const std::string& id, ComparisonWindow* window, bool merge) {
  Waiting& waiting = waiting_[id];
  QPointer<ComparisonWindow> guarded(window);
  waiting.observers.push_back(
      connect(window, &ComparisonWindow::willClose, this, [this, id, guarded] {
        if (guarded) windowClosed(id, guarded.data());
      }));
  waiting.observers.push_back(
      connect(window, &QObject::destroyed, this, [this, id, merge] { windowGone(id, merge); }));
}

void CliSessions::dropObservers(const std::string& id) {
  auto it = waiting_.find(id);
  if (it == waiting_.end()) return;
  for (const QMetaObject::Connection& observer : it->second.observers) disconnect(observer);
  it->second.observers.clear();
}

void CliSessions::windowClosed(const std::string& id, ComparisonWindow* window) {
  if (!waiting_.contains(id)) return;
  // Read now, while the window still holds what it would save.
  if (merges_.contains(id)) {
    finish(id, exitCodeOf(window));
    return;
  }
  std::vector<ComparisonWindow*> open;
  std::function<bool()> operation;
  if (app_) {
    open = app_->openChildren(window);
    if (const auto running = app_->windowKinds().folder.runningOperation)
      operation = running(*window);
  }
  if (open.empty() && !operation) {
    finish(id, exitCodeOf(window));
    return;
  }
  // A folder operation still running and the windows opened from this one
  // belong to the same request (trv's caller may remove the folders once
  // answered): it is answered once they are done.
  dropObservers(id);
  std::vector<QPointer<ComparisonWindow>> children(open.begin(), open.end());
  QCoro::Task<> closing = finishAfterWork(id, std::move(operation), std::move(children));
}

void CliSessions::windowGone(const std::string& id, bool merge) {
  if (!waiting_.contains(id)) return;
  finish(id, merge ? kUnresolved : kDone);
}

QCoro::Task<> CliSessions::finishAfterWork(std::string id, std::function<bool()> operation,
                                           std::vector<QPointer<ComparisonWindow>> children) {
  QPointer<CliSessions> self(this);
  while (operation && operation()) {
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(kOperationPoll);
    auto waited = qCoro(timer).waitForTimeout();
    co_await waited;
    if (!self) co_return;
  }
  for (const QPointer<ComparisonWindow>& child : children) {
    if (!child || child->isClosed()) continue;
    platform::OneShot<bool> closed = closedSignal(child.data(), this);
    if (auto* session = dynamic_cast<ClosableSession*>(child.data())) {
      auto asking = session->requestClose();
      co_await asking;
    } else {
      child->close();
    }
    if (!self) co_return;
    co_await closed;
    if (!self) co_return;
  }
  // Answered meanwhile by the stop, or dropped by a disconnect: nothing more.
  if (waiting_.contains(id)) finish(id, kDone);
}

void CliSessions::finish(const std::string& id, int exitCode) {
  dropObservers(id);
  waiting_.erase(id);
  merges_.erase(id);
  bridge_->remove(id);
  if (server_) server_->complete(id, exitCode);
}

void CliSessions::tellFailedOpen(bool merge, const ErrorValue& error) {
  if (!app_) return;
  FailedOpens& failed = merge ? failedMerges_ : failedComparisons_;
  if (failed.alert) {
    // The first failure's message stays, naming what failed first; the
    // title counts every failure since the alert came up.
    ++failed.count;
    failed.alert->setText(
        QString::fromUtf8(merge ? kMergesFailedTitle : kOpensFailedTitle).arg(failed.count));
    return;
  }
  QMessageBox* alert =
      errorAlert(error, QString::fromUtf8(merge ? kMergeFailedTitle : kOpenFailedTitle));
  failed.alert = alert;
  failed.count = 1;
  // Once dismissed it takes no more: the next failure gets an alert of its
  // own, though this one is deleted only later.
  connect(alert, &QDialog::finished, this, [&failed, alert] {
    if (failed.alert == alert) failed.alert = nullptr;
  });
  app_->scheduleAlert(alert, std::nullopt);
}

}  // namespace tarvel::shell
