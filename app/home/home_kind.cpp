/*
 * Builds the Home window from a delegate, giving it a closure that fills a fresh HomeLists from
 * both stores whenever it is called.
 */
#include "app/home/home_kind.h"

#include <QPointer>

#include "app/home/home_window.h"
#include "app/models/sessions/recent_comparisons_store.h"
#include "app/models/sessions/session_store.h"
#include "app/shell/app_delegate.h"

namespace tarvel::home {

QWidget* makeHomeWindow(shell::AppDelegate& delegate) {
  // Becomes null with the delegate, so a late read yields empty lists.
  QPointer<shell::AppDelegate> self(&delegate);
  auto read = [self]() -> HomeLists {
    if (!self) return {};
    return {self->sessionStore().collection().saved(), self->recentComparisons().list().items()};
  };
  return new HomeWindow(std::move(read), &delegate.storeSignals(), delegate.homeActions());
}

}  // namespace tarvel::home
