#include "app/shell/comparison_icon.h"

#include <QFile>
#include <QFileIconProvider>
#include <QFileInfo>

#include "app/models/session_texts.h"
#include "app/platform/file_names.h"

namespace tarvel::shell {

QIcon comparisonIcon(models::ComparisonKind kind, const QString& leftPath) {
  const bool exists = models::pathExists(platform::pathBytes(leftPath).toStdString());
  QFileIconProvider provider;
  switch (kind) {
    case models::ComparisonKind::folder:
      return exists ? provider.icon(QFileInfo(leftPath))
                    : provider.icon(QAbstractFileIconProvider::Folder);
    case models::ComparisonKind::merge:
      // The desktop's icon theme may have none of these: no icon then.
      return exists ? QIcon::fromTheme(QStringLiteral("vcs-merge"))
                    : QIcon::fromTheme(QStringLiteral("dialog-question"));
    default:
      return exists ? provider.icon(QFileInfo(leftPath))
                    : QIcon::fromTheme(QStringLiteral("dialog-question"));
  }
}

}  // namespace tarvel::shell
