/*
 * Turns a name from a panel's field into an absolute path by text alone, then asks the system
 * about it by its bytes. Paths go to stat, lstat, realpath and readlink through pathBytes(), and
 * what comes back goes through pathFromBytes(), so names that are not UTF-8 survive the round
 * trip. writeTarget() builds on the rest: lstat tells a link from a file, and only a link is
 * followed further.
 */
#include "app/platform/panel_paths.h"

#include <unistd.h>

#include <QDir>
#include <climits>
#include <cstdlib>

#include "app/platform/file_names.h"
#include "engine/hex_text.h"

namespace tarvel::platform {

bool qtCanReach(const QString& path) {
  // A byte that is not UTF-8 comes back from Qt's decoding as U+FFFD.
  return QString::fromUtf8(pathBytes(path)) == path;
}

QString unescapedPath(const QString& path) {
  const QByteArray bytes = pathBytes(path);
  QByteArray out;
  out.reserve(bytes.size());
  for (qsizetype i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '\\' && i + 3 < bytes.size() && bytes[i + 1] == 'x') {
      const std::optional<std::string> byte =
          tarvel_core::bytes_from_hex(std::string_view(bytes.constData() + i + 2, 2));
      // Escapes below 0x80 stay as typed, so "\x2F" cannot bring a slash into a name. Pairs that
      // are not hex stay too.
      if (byte && static_cast<unsigned char>(byte->front()) >= 0x80) {
        out.append(byte->front());
        // Three here and one from the loop step over the four bytes of "\xE9".
        i += 3;
        continue;
      }
    }
    out.append(bytes[i]);
  }
  return pathFromBytes(out);
}

QString absolutePanelPath(const QString& folder, const QString& path, bool home) {
  QString full = path;
  // "~/a" keeps its slash through mid(1); "~b" is an ordinary name in `folder`.
  if (home && (full == u"~" || full.startsWith(u"~/"))) {
    full = QDir::homePath() + full.mid(1);
  } else if (!full.startsWith(u'/')) {
    full = folder + u'/' + full;
  }
  // Text only: QFileInfo would pass the path through Qt's UTF-8 and lose
  // the bytes of a name that is not UTF-8.
  return QDir::cleanPath(full);
}

QString parentPath(const QString& path) {
  const qsizetype slash = path.lastIndexOf(u'/');
  // No slash (-1) and a name at the root (0) both end here; "/a/b" gives "/a".
  if (slash <= 0) return QStringLiteral("/");
  return path.first(slash);
}

std::optional<struct stat> statOf(const QString& path) {
  struct stat st{};
  if (path.isEmpty() || ::stat(pathBytes(path).constData(), &st) != 0) return std::nullopt;
  return st;
}

bool isFolder(const QString& path) {
  const std::optional<struct stat> st = statOf(path);
  return st && S_ISDIR(st->st_mode);
}

bool existsAt(const QString& path) {
  struct stat st{};
  return !path.isEmpty() && ::lstat(pathBytes(path).constData(), &st) == 0;
}

WriteTarget writeTarget(const QString& path) {
  const QByteArray bytes = pathBytes(path);
  struct stat own{};
  if (path.isEmpty() || ::lstat(bytes.constData(), &own) != 0) return {WriteTarget::Kind::free, path};
  if (!S_ISLNK(own.st_mode)) return {WriteTarget::Kind::file, path};
  // stat follows the link, so a target that is gone, or a loop of links, fails here and is read
  // with readlink below.
  if (statOf(path)) {
    if (char* real = ::realpath(bytes.constData(), nullptr)) {
      const QString resolved = pathFromBytes(QByteArray(real));
      std::free(real);
      return {WriteTarget::Kind::link, resolved};
    }
  }
  // Where it points, as the link says (a relative link from its folder).
  QByteArray points(PATH_MAX, '\0');
  const ssize_t length = ::readlink(bytes.constData(), points.data(), points.size());
  // readlink writes no terminator, so its length sets the size; a failure leaves the text empty.
  points.resize(length > 0 ? length : 0);
  // "/a/l" pointing to "../b" gives "/b". Home is off because "~" in a link is a plain name.
  return {WriteTarget::Kind::danglingLink,
          absolutePanelPath(parentPath(path), pathFromBytes(points), false)};
}

bool hasControlCharacter(const QString& name) {
  for (const QChar c : name) {
    const char16_t u = c.unicode();
    if (u < 0x20 || (u >= 0x7F && u <= 0x9F) || u == 0x2028 || u == 0x2029) return true;
  }
  return false;
}

}  // namespace tarvel::platform
