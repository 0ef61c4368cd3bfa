#include "app/shell/comparison_icon.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QFile>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QStyle>
#include <utility>

#include "app/models/sessions/session_texts.h"
#include "app/platform/file_names.h"
#include "app/views/symbol_icon.h"

namespace tarvel::shell {
namespace {

// The icon of what lies at `path` (the stored bytes) by its type, for an
// item whose name is not UTF-8: Qt's own conversion changes such a name's
// bytes, so the provider finds nothing there and answers a null icon. The
// answer follows the provider's for a name it can read: the icon theme's
// icon of the file's type where the theme has one, else the style's file,
// link or folder icon. Null for what is none of these (a device, a pipe).
QIcon iconOfType(const std::string& path, const QString& leftPath,
                 const QFileIconProvider& provider) {
  struct stat target {};
  if (::stat(path.c_str(), &target) != 0) return {};
  if (S_ISDIR(target.st_mode)) return provider.icon(QAbstractFileIconProvider::Folder);
  if (!S_ISREG(target.st_mode)) return {};
  // The type by the name and, where the name leaves it open, by the content
  // (when the file can be read).
  const QString name = QFileInfo(leftPath).fileName();
  QMimeDatabase types;
  QMimeType type;
  QFile file;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd >= 0 && file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
    type = types.mimeTypeForFileNameAndData(name, &file);
  } else {
    if (fd >= 0) ::close(fd);
    type = types.mimeTypeForFile(name, QMimeDatabase::MatchExtension);
  }
  if (QIcon::hasThemeIcon(type.iconName())) return QIcon::fromTheme(type.iconName());
  struct stat link {};
  const bool isLink = ::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode);
  return QApplication::style()->standardIcon(isLink ? QStyle::SP_FileLinkIcon
                                                    : QStyle::SP_FileIcon);
}

}  // namespace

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
      if (icon.isNull()) icon = iconOfType(path, leftPath, provider);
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
