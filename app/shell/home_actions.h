// The commands the Home window hands to the application delegate: its
// new-comparison tiles, its recent and saved lists, and drops. Each holds
// the delegate weakly and does nothing (a drop answers false) once it is
// gone.
#pragma once

#include <QStringList>
#include <functional>
#include <vector>

#include "app/models/sessions/recent_comparisons.h"
#include "app/models/sessions/session_descriptor.h"

namespace tarvel::shell {

struct HomeActions {
  std::function<void()> compareText;
  std::function<void()> compareTables;
  std::function<void()> compareHex;
  std::function<void()> compareImages;
  std::function<void()> compareFolders;
  std::function<void()> syncFolders;
  std::function<void()> merge;
  std::function<void()> blankText;
  std::function<void(const models::RecentComparison&)> open;
  std::function<void(const std::vector<models::RecentComparison>&)> remove;
  std::function<void()> clear;
  std::function<void(const std::vector<models::RecentComparison>&)> reveal;
  std::function<void(const models::SessionDescriptor&)> openSession;
  std::function<void(const models::SessionDescriptor&)> renameSession;
  std::function<void(const std::vector<models::SessionDescriptor>&)> removeSessions;
  std::function<void(const std::vector<models::SessionDescriptor>&)> revealSessions;
  // Absolute paths of the dropped files, in order; true when the drop is
  // taken.
  std::function<bool(const QStringList& files)> drop;
};

}  // namespace tarvel::shell
