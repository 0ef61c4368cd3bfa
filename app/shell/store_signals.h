// The application-wide signals of the two lists of past comparisons: the
// session store (saved and recent sessions) and the recent comparison list.
// Every change either store makes to its contents, stored or not, is
// announced here, so any number of windows and menus can follow them (the
// stores themselves take one observer each, this object).
//
// Main thread only.
#pragma once

#include <QObject>

namespace tarvel::models {
class RecentComparisons;
class SessionStore;
}  // namespace tarvel::models

namespace tarvel::shell {

class StoreSignals final : public QObject {
  Q_OBJECT

 public:
  explicit StoreSignals(QObject* parent = nullptr);
  ~StoreSignals() override;

  // Becomes the stores' observer (the previous stores, if any, are let go).
  // Either may be null. Both must outlive this object or be replaced first.
  void attach(models::SessionStore* sessions, models::RecentComparisons* recents);

 signals:
  // The session store's collection changed (an operation ran, or a
  // different collection was put in place).
  void sessionsChanged();
  // The recent comparison list changed.
  void recentComparisonsChanged();

 private:
  void detach();

  models::SessionStore* sessions_ = nullptr;
  models::RecentComparisons* recents_ = nullptr;
};

}  // namespace tarvel::shell
