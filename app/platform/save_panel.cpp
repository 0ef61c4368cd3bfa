#include "app/platform/save_panel.h"

#include <QAbstractItemView>
#include <QDir>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <algorithm>

namespace tarvel::platform {

namespace {

// The path the field's text names, as the panel reads it: relative to the
// folder shown, "~" for the home folder.
QString typedPath(const QFileDialog& panel, const QString& text) {
  QString path = QDir::fromNativeSeparators(text.trimmed());
  if (path == u"~" || path.startsWith(u"~/")) path = QDir::homePath() + path.mid(1);
  return QDir::cleanPath(panel.directory().absoluteFilePath(path));
}

void followTypedName(QFileDialog* panel) {
  auto* field = panel->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
  auto* list = panel->findChild<QAbstractItemView*>(QStringLiteral("listView"));
  if (field == nullptr || list == nullptr) return;
  // Connected after the panel's own handler, so it sees the selection that
  // handler left.
  QObject::connect(field, &QLineEdit::textChanged, panel, [panel, list](const QString& text) {
    QItemSelectionModel* selection = list->selectionModel();
    if (selection == nullptr || text.trimmed().isEmpty() || !selection->hasSelection()) return;
    const QString typed = typedPath(*panel, text);
    const QModelIndexList rows = selection->selectedRows();
    const bool stale = std::ranges::any_of(rows, [&](const QModelIndex& row) {
      return QDir::cleanPath(row.data(QFileSystemModel::FilePathRole).toString()) != typed;
    });
    // The panel then judges its button by the typed name alone.
    if (stale) selection->clearSelection();
  });
}

}  // namespace

QFileDialog* makeSavePanel(QWidget* parent, const QString& title, const QString& accept) {
  auto* panel = new QFileDialog(parent, title);
  panel->setAcceptMode(QFileDialog::AcceptSave);
  panel->setFileMode(QFileDialog::AnyFile);
  // The panel's own overwrite question would run a modal loop of its own.
  panel->setOptions(QFileDialog::DontUseNativeDialog | QFileDialog::DontConfirmOverwrite);
  panel->setLabelText(QFileDialog::Accept, accept);
  panel->setLabelText(QFileDialog::Reject, QStringLiteral("取消"));
  followTypedName(panel);
  return panel;
}

}  // namespace tarvel::platform
