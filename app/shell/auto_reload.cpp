/*
 * Checks a view's files and reloads them when they changed, turning errors into status text. The
 * view's first show event creates the monitor, whose refresh is check(); window activation reaches
 * the same check through the monitor or directly. checking_ spans a whole check and refuses a
 * second one, while reloading_ spans only the reload and lets takeError() claim its error.
 */
#include "app/shell/auto_reload.h"

#include <qcoro/qcorotimer.h>

#include <QEvent>
#include <QWidget>
#include <chrono>

#include "app/platform/sheet.h"
#include "app/shell/app_settings.h"
#include "app/shell/auto_refresh.h"
#include "app/shell/error_texts.h"

namespace tarvel::shell {

namespace {

// Awaits the check to its end, so the monitor counts it as running until the reload is over.
QCoro::Task<> runCheck(QPointer<AutoReload> reload) {
  if (!reload) co_return;
  QCoro::Task<> check = reload->check();
  co_await check;
}

}  // namespace

AutoReload::AutoReload(QWidget* view, Owner owner)
    : QObject(view), view_(view), owner_(std::move(owner)) {
  if (view) view->installEventFilter(this);
}

AutoReload::~AutoReload() = default;

QString AutoReload::describe(const client::CallError& error) {
  if (const api::EngineError* engine = error.engineError()) {
    return QString::fromStdString(userMessage(*engine));
  }
  return QString::fromStdString(error.errorDescription());
}

bool AutoReload::eventFilter(QObject* watched, QEvent* event) {
  // The first time the view is shown in a window, its files are watched.
  if (event->type() == QEvent::Show && watched == view_ && !monitor_) {
    // Waits for the show event because window() then gives the window the view was placed in.
    QPointer<AutoReload> self(this);
    monitor_ = std::make_unique<AutoRefresh>(
        view_->window(), false,
        [self] {
          return self && self->owner_.paths ? self->owner_.paths() : std::vector<std::string>{};
        },
        [self] { return !self || self->isBusy(); }, [self] { return runCheck(self); });
    monitor_->onWatchStateChanged = [self] {
      if (self && self->owner_.statusChanged) self->owner_.statusChanged();
    };
    // The monitor tried its first watch while being constructed, before the callback above was
    // set.
    if (monitor_->cannotWatch() && owner_.statusChanged) owner_.statusChanged();
  }
  return QObject::eventFilter(watched, event);
}

bool AutoReload::windowHasSheet() const {
  return view_ && platform::hasSheetOrDialog(view_->window());
}

bool AutoReload::cannotWatch() const { return monitor_ && monitor_->cannotWatch(); }

bool AutoReload::isBusy() const {
  return checking_ || (owner_.comparing && owner_.comparing()) || windowHasSheet();
}

void AutoReload::windowBecameActive() {
  if (AppSettings::autoRefresh()) {
    if (monitor_) monitor_->schedule();
    return;
  }
  // Dropping the task does not cancel the check.
  QCoro::Task<> checking = runCheck(QPointer<AutoReload>(this));
}

// Errors outside a check's reload are left to the caller. One taken here is kept until check()
// builds the status from it.
bool AutoReload::takeError(const client::CallError& error) {
  if (!reloading_) return false;
  reloadError_ = describe(error);
  return true;
}

QCoro::Task<> AutoReload::check() {
  if (isBusy()) co_return;
  QPointer<AutoReload> self(this);
  const QString prefix = QString::fromUtf8(kStatusPrefix);
  checking_ = true;
  QCoro::Task<client::Outcome<bool>> asking = owner_.filesChanged();
  const client::Outcome<bool> changed = co_await asking;
  if (!self) co_return;
  if (!changed) {
    status_ = prefix + describe(changed.error());
    if (owner_.statusChanged) owner_.statusChanged();
    checking_ = false;
    co_return;
  }
  // Busy again meanwhile: the automatic refresh comes back later.
  if (owner_.comparing() || windowHasSheet()) {
    if (monitor_) monitor_->schedule();
    checking_ = false;
    co_return;
  }
  // A failure told in the status line is tried again by every check.
  if (*changed || status_) {
    reloading_ = true;
    reloadError_.reset();
    owner_.reload();
    // reload() gives nothing to await, so its end is polled every 20 ms. The view may go during a
    // pause, hence the test of self before each use of the owner.
    while (self && owner_.comparing()) {
      QCoro::Task<> pause = QCoro::sleepFor(std::chrono::milliseconds(20));
      co_await pause;
    }
    if (!self) co_return;
    reloading_ = false;
    // Cleared first, so that a reload without an error removes the old message.
    status_.reset();
    if (reloadError_) status_ = prefix + *reloadError_;
    if (owner_.statusChanged) owner_.statusChanged();
  }
  checking_ = false;
}

}  // namespace tarvel::shell
