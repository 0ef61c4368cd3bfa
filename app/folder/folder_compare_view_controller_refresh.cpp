// Automatic refresh of the folder window: both folders watched with
// everything below them; after changes settle the window rescans, never
// while it scans, reloads its tree, runs an operation or shows a sheet.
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

}  // namespace tarvel::folder
