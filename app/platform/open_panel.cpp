#include "app/platform/open_panel.h"

#include <sys/stat.h>

#include <QAbstractItemView>
#include <QDir>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QItemSelectionModel>
#include <QLineEdit>

#include "app/platform/file_names.h"
#include "engine/hex_text.h"

namespace tarvel::platform {

namespace {

std::optional<struct stat> statOf(const QString& path) {
  struct stat st{};
  if (::stat(pathBytes(path).constData(), &st) != 0) return std::nullopt;
  return st;
}

// `path` with each "\xHH" of a byte from 0x80 on read as that byte: the
// form in which the application shows a name that is not UTF-8.
QString unescaped(const QString& path) {
  const QByteArray bytes = pathBytes(path);
  QByteArray out;
  out.reserve(bytes.size());
  for (qsizetype i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '\\' && i + 3 < bytes.size() && bytes[i + 1] == 'x') {
      const std::optional<std::string> byte =
          tarvel_core::bytes_from_hex(std::string_view(bytes.constData() + i + 2, 2));
      if (byte && static_cast<unsigned char>(byte->front()) >= 0x80) {
        out.append(byte->front());
        i += 3;
        continue;
      }
    }
    out.append(bytes[i]);
  }
  return pathFromBytes(out);
}

}  // namespace

OpenPanel::OpenPanel(QWidget* parent) : QFileDialog(parent) {
  setOption(QFileDialog::DontUseNativeDialog);
  setAcceptMode(QFileDialog::AcceptOpen);
}

QLineEdit* OpenPanel::field() const {
  return findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
}

QAbstractItemView* OpenPanel::list() const {
  return findChild<QAbstractItemView*>(QStringLiteral("listView"));
}

QStringList OpenPanel::chosenPaths() const { return typed_ ? *typed_ : selectedFiles(); }

QStringList OpenPanel::namedPaths() const {
  const QLineEdit* edit = field();
  if (edit == nullptr) return {};
  const QString text = edit->text();
  QStringList names;
  if (!text.contains(u'"')) {
    names << text;
  } else {
    // "a" "b": every second piece is a name.
    const QStringList pieces = text.split(u'"');
    for (qsizetype i = 1; i < pieces.size(); i += 2) names << pieces[i];
  }
  const QDir shown = directory();
  QStringList paths;
  for (const QString& name : names) {
    if (name.isEmpty()) continue;
    QString path = shown.absoluteFilePath(name);
    if (!statOf(path) && (name == u"~" || name.startsWith(u"~/"))) {
      path = QDir::homePath() + name.mid(1);
    }
    if (!statOf(path) && path.contains(QStringLiteral("\\x"))) {
      const QString bytes = unescaped(path);
      if (statOf(bytes)) path = bytes;
    }
    paths << path;
  }
  return paths;
}

bool OpenPanel::namesSelection(const QString& text) const {
  const QAbstractItemView* view = list();
  if (view == nullptr || view->selectionModel() == nullptr) return false;
  // As the panel writes a selection into the field: the names of the
  // selected rows (folders left out unless folders are chosen), each
  // between double quotes when there are several.
  const bool withFolders = fileMode() == QFileDialog::Directory;
  QStringList names;
  for (const QModelIndex& row : view->selectionModel()->selectedRows()) {
    const QString path = row.data(QFileSystemModel::FilePathRole).toString();
    if (!withFolders && QFileInfo(path).isDir()) continue;
    names << row.data().toString();
  }
  if (names.isEmpty()) return false;
  if (names.size() > 1) {
    for (QString& name : names) name = u'"' + name + u'"';
  }
  return names.join(u' ') == text;
}

void OpenPanel::accept() {
  typed_.reset();
  QLineEdit* edit = field();
  QAbstractItemView* view = list();
  const QString text = edit != nullptr ? edit->text() : QString();
  // Nothing typed, the panel's own ".." (up one folder), or the field as
  // the panel wrote it for the selection: the panel decides.
  if (edit == nullptr || view == nullptr || text.trimmed().isEmpty() || text == u".." ||
      namesSelection(text)) {
    QFileDialog::accept();
    return;
  }
  const QStringList paths = namedPaths();
  // A name that finds nothing is told of by the panel, judging the field
  // alone once its list selects nothing; a folder named where files are
  // chosen is gone into, as the panel does.
  const QString kept = text;
  if (view->selectionModel() != nullptr) view->selectionModel()->clearSelection();
  if (edit->text() != kept) edit->setText(kept);
  const bool folders = fileMode() == QFileDialog::Directory;
  for (const QString& path : paths) {
    const std::optional<struct stat> st = statOf(path);
    if (!st) {
      QFileDialog::accept();
      return;
    }
    if (S_ISDIR(st->st_mode) && !folders) {
      setDirectory(path);
      edit->clear();
      return;
    }
    // A file where folders are chosen is not taken.
    if (!S_ISDIR(st->st_mode) && folders) return;
  }
  if (paths.isEmpty()) {
    QFileDialog::accept();
    return;
  }
  typed_ = paths;
  QDialog::accept();
}

}  // namespace tarvel::platform
