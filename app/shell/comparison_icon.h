// The icon of a comparison row in the Open Recent and Open Session menus
// (and the Home window's lists): the file manager's icon of the left item
// while it exists, by its type whatever bytes its name holds, else a sign
// that it is missing; "/dev/null" (a side
// without a file) has a sign of its own. Never a null icon: bundled symbols
// stand in where the desktop's icon theme has none.
//
// Main thread only.
#pragma once

#include <QIcon>
#include <QString>
#include <map>
#include <string>
#include <tuple>

#include "app/models/sessions/session_descriptor.h"

namespace tarvel::shell {

QIcon comparisonIcon(models::ComparisonKind kind, const QString& leftPath);

// The icons of a list that is rebuilt again and again (the Home window's
// rows, the Open Recent and Open Session menus, after every window that
// closes): an item that stays keeps its icon. Qt caches the scaled copies of
// an icon by icon, so a new icon per rebuild would leave one more copy in
// that cache each time.
class ComparisonIcons {
 public:
  // Starts a rebuild: the icons asked for until the next one are kept.
  void rebuild();
  // `left` as the stored bytes of the path.
  QIcon icon(models::ComparisonKind kind, const std::string& left);

 private:
  // By kind, left item and whether it exists.
  using Key = std::tuple<models::ComparisonKind, std::string, bool>;
  std::map<Key, QIcon> before_;
  std::map<Key, QIcon> current_;
};

}  // namespace tarvel::shell
