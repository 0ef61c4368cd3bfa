#include "app/shell/comparison_icon.h"

#include <QFile>
#include <QFileIconProvider>
#include <QFileInfo>
#include <utility>

#include "app/models/sessions/session_texts.h"
#include "app/platform/file_names.h"
#include "app/views/symbol_icon.h"

namespace tarvel::shell {

QIcon comparisonIcon(models::ComparisonKind kind, const QString& leftPath) {
  const std::string path = platform::pathBytes(leftPath).toStdString();
  // "/dev/null" stands for a side without a file: no file's icon is its.
  if (path == "/dev/null") return views::symbolIcon(QStringLiteral("minus.circle"));
  const bool exists = models::pathExists(path);
  QFileIconProvider provider;
  QIcon icon;
  switch (kind) {
    case models::ComparisonKind::folder:
      // Qt finds no folder at a path whose name is not UTF-8 (its own
      // conversion changes the bytes) and answers a null icon: the folder's
      // kind still has one.
      if (exists) icon = provider.icon(QFileInfo(leftPath));
      if (icon.isNull()) icon = provider.icon(QAbstractFileIconProvider::Folder);
      return icon.isNull() ? views::symbolIcon(QStringLiteral("folder")) : icon;
    case models::ComparisonKind::merge:
      return views::symbolIcon(exists ? QStringLiteral("arrow.triangle.merge")
                                      : QStringLiteral("questionmark.circle"));
    default:
      if (!exists) return views::symbolIcon(QStringLiteral("questionmark.circle"));
      icon = provider.icon(QFileInfo(leftPath));
      // Without an icon theme Qt knows no icon for devices and the like.
      return icon.isNull() ? views::symbolIcon(QStringLiteral("doc.text")) : icon;
  }
}

void ComparisonIcons::rebuild() { before_ = std::exchange(current_, {}); }

QIcon ComparisonIcons::icon(models::ComparisonKind kind, const std::string& left) {
  Key key{kind, left, models::pathExists(left)};
  if (const auto made = current_.find(key); made != current_.end()) return made->second;
  const auto kept = before_.find(key);
  QIcon icon = kept != before_.end()
                   ? kept->second
                   : comparisonIcon(kind, platform::pathFromBytes(QByteArray::fromStdString(left)));
  current_.emplace(std::move(key), icon);
  return icon;
}

}  // namespace tarvel::shell
