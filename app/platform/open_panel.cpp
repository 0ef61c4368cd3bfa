#include "app/platform/open_panel.h"

#include <sys/stat.h>

#include <QAbstractItemView>
#include <QDir>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QItemSelectionModel>
#include <QLineEdit>

#include "app/platform/file_names.h"
#include "app/platform/panel_paths.h"

namespace tarvel::platform {

OpenPanel::OpenPanel(QWidget* parent)
    : FilePanel(parent, QString(), QStringLiteral("名称栏中的名称在这个文件夹中打开。")) {
  setAcceptMode(QFileDialog::AcceptOpen);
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
  const QString shown = folderPath();
  QStringList paths;
  for (const QString& name : names) {
    if (name.isEmpty()) continue;
    // Resolved as text ("." and ".." too): every later step reads the path
    // through Qt's UTF-8 only where it is clean, and a name that is not
    // UTF-8 on the way must keep its bytes.
    QString path = absolutePanelPath(shown, name, false);
    if (!statOf(path) && (name == u"~" || name.startsWith(u"~/"))) {
      path = absolutePanelPath(shown, name);
    }
    if (!statOf(path) && path.contains(QStringLiteral("\\x"))) {
      const QString bytes = unescapedPath(path);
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
  // Nothing typed where folders are chosen in a folder Qt cannot list:
  // that folder.
  if (text.trimmed().isEmpty() && inUnlistedFolder() &&
      fileMode() == QFileDialog::Directory) {
    typed_ = QStringList{folderPath()};
    QDialog::accept();
    return;
  }
  if (text == u".." && inUnlistedFolder() && edit != nullptr) {
    showFolder(parentPath(folderPath()));
    edit->clear();
    return;
  }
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
      showFolder(path);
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
