// What the command-line bridge holds while it opens a window for a request
// of trv: as long as one scope lives, the application delegate shows no
// Home window by itself (neither for a reopen nor after a failed open). The
// bridge presents the windows of trv with no origin (AppDelegate::openWindow
// does so), so they are never recorded among the recent comparisons or
// sessions; a launch by trv ("-TarvelLaunchedByCLI YES") shows no Home
// window at start.
//
// Main thread only.
#pragma once

#include <QPointer>

#include "app/shell/app_delegate.h"

namespace tarvel::shell {

class CliLoadingScope {
 public:
  explicit CliLoadingScope(AppDelegate& delegate) : delegate_(&delegate) { ++delegate.cliLoading; }
  ~CliLoadingScope() {
    if (delegate_) --delegate_->cliLoading;
  }
  CliLoadingScope(const CliLoadingScope&) = delete;
  CliLoadingScope& operator=(const CliLoadingScope&) = delete;

 private:
  QPointer<AppDelegate> delegate_;
};

}  // namespace tarvel::shell
