// The icons of the outline's name cells: a folder, a document of the name's
// type, or a generic item for sockets, pipes and devices, with a small arrow
// badge in the lower left corner for symbolic links. The desktop's icon
// theme gives the folder and type icons where it has them; otherwise they
// are drawn here, in light and dark variants. Every icon is painted once per
// pixel size and appearance and kept.
//
// Main thread only.
#pragma once

#include <QHash>
#include <QIcon>
#include <QString>

#include "engine-interface/api/records.h"

namespace tarvel::folder {

class FolderIcons {
 public:
  // The icon of an entry's name cell; `isDir` is the node's (a link to a
  // folder shows as a folder). Icons are shared by kind, link flag and the
  // lower-cased extension of the name.
  QIcon icon(const api::FolderEntry& entry, bool isDir);

  // The key an entry's icon is kept under.
  static QString keyOf(const api::FolderEntry& entry, bool isDir);
  std::size_t size() const { return cache_.size(); }

  // The badge's square in an icon of `side` pixels: its lower left quarter.
  static QRectF badgeRect(qreal side);

 private:
  QHash<QString, QIcon> cache_;
};

}  // namespace tarvel::folder
