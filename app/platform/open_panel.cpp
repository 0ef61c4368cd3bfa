#include "app/platform/open_panel.h"

#include <sys/stat.h>

#include <QAbstractItemView>
#include <QDir>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QItemSelectionModel>
#include <QLineEdit>

#include "app/platform/alert_width.h"
#include "app/platform/beep.h"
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

QString OpenPanel::pathOf(const QString& name) const {
  // Resolved as text ("." and ".." too): every later step reads the path
  // through Qt's UTF-8 only where it is clean, and a name that is not UTF-8
  // on the way must keep its bytes.
  QString path = absolutePanelPath(folderPath(), name, false);
  if (!statOf(path) && (name == u"~" || name.startsWith(u"~/"))) {
    path = absolutePanelPath(folderPath(), name);
  }
  if (!statOf(path) && path.contains(QStringLiteral("\\x"))) {
    const QString bytes = unescapedPath(path);
    if (statOf(bytes)) path = bytes;
  }
  return path;
}

QStringList OpenPanel::namedPaths() const {
  const QLineEdit* edit = field();
  if (edit == nullptr || edit->text().isEmpty()) return {};
  const QString text = edit->text();
  // A double quote is part of a name ("a\"b.txt") unless the text begins
  // with one and is no name as it stands: then it lists names, "a" "b",
  // every second piece a name.
  if (!text.startsWith(u'"') || statOf(pathOf(text))) return {pathOf(text)};
  QStringList paths;
  const QStringList pieces = text.split(u'"');
  for (qsizetype i = 1; i < pieces.size(); i += 2)
    if (!pieces[i].isEmpty()) paths << pathOf(pieces[i]);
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
  if (paths.isEmpty()) {
    beep();
    return;
  }
  const bool folders = fileMode() == QFileDialog::Directory;
  for (const QString& path : paths) {
    const std::optional<struct stat> st = statOf(path);
    // Only what the field names is opened, never a namesake the panel
    // would find by reading the field its own way.
    if (!st) {
      refuse(QStringLiteral("找不到“") + shownName(elidedName(path, kShownPathLimit)) +
                 QStringLiteral("”。"),
             QStringLiteral("名称栏中的名称没有对应的文件或文件夹，什么也没有打开。"));
      return;
    }
    // A folder named where files are chosen is gone into, as the panel
    // does.
    if (S_ISDIR(st->st_mode) && !folders) {
      showFolder(path);
      edit->clear();
      return;
    }
    // A file where folders are chosen is not taken.
    if (!S_ISDIR(st->st_mode) && folders) return;
  }
  typed_ = paths;
  QDialog::accept();
}

}  // namespace tarvel::platform
