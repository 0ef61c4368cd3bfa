#include "app/shell/store_signals.h"

#include <QPointer>

#include "app/models/sessions/recent_comparisons_store.h"
#include "app/models/sessions/session_store.h"

namespace tarvel::shell {

StoreSignals::StoreSignals(QObject* parent) : QObject(parent) {}

StoreSignals::~StoreSignals() { detach(); }

void StoreSignals::attach(models::SessionStore* sessions, models::RecentComparisons* recents) {
  detach();
  sessions_ = sessions;
  recents_ = recents;
  // The stores may outlive this object only if detach() ran: the guard keeps
  // a late call harmless either way.
  QPointer<StoreSignals> self(this);
  if (sessions_) {
    sessions_->onCollectionChanged = [self] {
      if (self) emit self->sessionsChanged();
    };
  }
  if (recents_) {
    recents_->onListChanged = [self] {
      if (self) emit self->recentComparisonsChanged();
    };
  }
}

void StoreSignals::detach() {
  if (sessions_) sessions_->onCollectionChanged = nullptr;
  if (recents_) recents_->onListChanged = nullptr;
  sessions_ = nullptr;
  recents_ = nullptr;
}

}  // namespace tarvel::shell
