#include "app/platform/save_panel.h"

#include <sys/stat.h>

#include <QAbstractItemView>
#include <QDir>
#include <QFileSystemModel>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <algorithm>

#include "app/platform/alert_width.h"
#include "app/platform/beep.h"
#include "app/platform/file_names.h"
#include "app/platform/panel_paths.h"

namespace tarvel::platform {

namespace {

// While a path is typed the panel selects each entry the text so far
// names, and drops it again only while the field has the focus; a
// completion popup or the window manager can take that focus meanwhile.
// A selection that is not what the field names is dropped whenever the
// field's text changes, so the button (保存 or 打开) is judged by the field.
void followTypedName(SavePanel* panel, QLineEdit* field) {
  auto* list = panel->findChild<QAbstractItemView*>(QStringLiteral("listView"));
  if (field == nullptr || list == nullptr) return;
  // Connected after the panel's own handler, so it sees the selection that
  // handler left.
  QObject::connect(field, &QLineEdit::textChanged, panel, [panel, list](const QString& text) {
    QItemSelectionModel* selection = list->selectionModel();
    if (selection == nullptr || text.isEmpty() || !selection->hasSelection()) return;
    const QString typed = panel->namedPath();
    const QModelIndexList rows = selection->selectedRows();
    const bool stale = std::ranges::any_of(rows, [&](const QModelIndex& row) {
      return QDir::cleanPath(row.data(QFileSystemModel::FilePathRole).toString()) != typed;
    });
    if (stale) selection->clearSelection();
  });
}

}  // namespace

SavePanel::SavePanel(QWidget* parent, const QString& title, const QString& acceptLabel)
    : FilePanel(parent, title, QStringLiteral("名称栏中的文件将保存到这个文件夹。")) {
  setAcceptMode(QFileDialog::AcceptSave);
  setFileMode(QFileDialog::AnyFile);
  // The panel's own overwrite question would run a modal loop of its own.
  setOptions(QFileDialog::DontUseNativeDialog | QFileDialog::DontConfirmOverwrite);
  setLabelText(QFileDialog::Accept, acceptLabel);
  setLabelText(QFileDialog::Reject, QStringLiteral("取消"));
  // The panel selects in its list what the field's text names, and then
  // writes the whole selection back into the field whenever the field lacks
  // the focus: a path typed or set there came back as "\"out.txt\"
  // \"other.txt\"" with the proposal it had selected before. The field is
  // what the user gives; the list follows only the user's clicks.
  if (QLineEdit* edit = field()) {
    disconnect(edit, SIGNAL(textChanged(QString)), this, SLOT(_q_autoCompleteFileName(QString)));
  }
  followTypedName(this, field());
}

void SavePanel::folderLeft() {
  // Only a name given in the folder entered is written there.
  if (QLineEdit* edit = field()) edit->clear();
}

void SavePanel::propose(const QString& folder, const QString& name) {
  if (!folder.isEmpty()) showFolder(folder);
  if (QLineEdit* edit = field()) edit->setText(name);
}

void SavePanel::proposeFile(const QString& path) {
  const QString full = absolutePanelPath(QDir::currentPath(), path, false);
  propose(parentPath(full), full.mid(full.lastIndexOf(u'/') + 1));
}

QString SavePanel::namedPath() const {
  const QLineEdit* edit = field();
  if (edit == nullptr || edit->text().isEmpty()) return {};
  const QString text = edit->text();
  QString path = absolutePanelPath(folderPath(), text);
  if (!statOf(path) && text.contains(QStringLiteral("\\x"))) {
    // As the application shows a name that is not UTF-8; taken so only
    // when that is what finds the file or its folder.
    const QString bytes = unescapedPath(path);
    if (statOf(bytes) || (isFolder(parentPath(bytes)) && !isFolder(parentPath(path)))) path = bytes;
  }
  const QString suffix = defaultSuffix();
  if (!suffix.isEmpty() && !isFolder(path) && !path.mid(path.lastIndexOf(u'/') + 1).contains(u'.'))
    path += u'.' + suffix;
  return path;
}

void SavePanel::accept() {
  chosen_.clear();
  const QLineEdit* edit = field();
  const QString path = namedPath();
  if (edit == nullptr || path.isEmpty()) {
    beep();
    return;
  }
  if (isFolder(path)) {
    showFolder(path);
    folderLeft();
    return;
  }
  // "name/" names a folder, and there is none of that name.
  if (edit->text().endsWith(u'/') || path == u"/") {
    beep();
    return;
  }
  // A pasted line break shows as a space in the field: a file is never
  // made with a name the field did not show as it is.
  const QString name = path.mid(path.lastIndexOf(u'/') + 1);
  if (hasControlCharacter(name) && !existsAt(path)) {
    refuse(QStringLiteral("“") + shownName(elidedName(name, kShownPathLimit)) +
               QStringLiteral("”中有控制字符（例如换行），不能用作文件名。"),
           QStringLiteral("名称栏中显示不出这些字符。请删去它们，或换一个名称。"));
    return;
  }
  chosen_ = path;
  QDialog::accept();
}

SavePanel* makeSavePanel(QWidget* parent, const QString& title, const QString& acceptLabel) {
  return new SavePanel(parent, title, acceptLabel);
}

}  // namespace tarvel::platform
