// Automatic refresh of the folder window: both folders watched with
// everything below them; after changes settle the window rescans, never
// while it scans, reloads its tree, runs an operation or shows a sheet.
// A scan is a refresh in itself: the watch made with the first scan asks
// for none of its own, nor does the application becoming active while the
// watch has worked since the last scan; a change seen during a scan is
// refreshed once after it; and a scan the user cancelled is not started
// again until the user reloads or something changes after the cancel.
#include <qcoro/qcorotask.h>

#include <QFile>
#include <QPointer>

#include "app/folder/folder_compare_view_controller.h"
#include "app/platform/sheet.h"
#include "app/shell/auto_refresh.h"

namespace tarvel::folder {

void FolderCompareViewController::startAutoRefresh() {
  if (refreshMonitor_ != nullptr || window() == nullptr) return;
  QPointer<FolderCompareViewController> self(this);
  refreshMonitor_ = new shell::AutoRefresh(
      window(), true,
      [self]() -> std::vector<std::string> {
        if (!self) return {};
        return {self->model_->left(), self->model_->right()};
      },
      [self] { return !self || self->isBusyForRefresh(); },
      [self]() -> QCoro::Task<> {
        if (!self || self->window() == nullptr) co_return;
        auto scanning = self->scan();
        co_await scanning;
      });
  refreshMonitor_->setParent(this);
}

bool FolderCompareViewController::isBusyForRefresh() const {
  return isScanning() || isReloading() || hasOperation() || platform::hasSheet(window());
}

void FolderCompareViewController::reconfigureAutoRefresh() {
  if (refreshMonitor_ != nullptr) refreshMonitor_->reconfigure();
}

void FolderCompareViewController::scheduleAutoRefresh() {
  if (refreshMonitor_ != nullptr) refreshMonitor_->schedule();
}

void FolderCompareViewController::autoRefreshScanStarted() {
  if (refreshMonitor_ != nullptr) refreshMonitor_->ownerRefreshStarted();
}

void FolderCompareViewController::autoRefreshScanEnded(ScanOutcome outcome) {
  if (refreshMonitor_ == nullptr) return;
  using Ended = shell::AutoRefresh::Ended;
  refreshMonitor_->ownerRefreshEnded(outcome == ScanOutcome::done        ? Ended::done
                                     : outcome == ScanOutcome::cancelled ? Ended::stopped
                                                                         : Ended::failed);
}

}  // namespace tarvel::folder
