#include "app/shell/open_panels.h"

#include <QAbstractItemView>
#include <QFileDialog>
#include <QGridLayout>
#include <QLabel>

#include "app/platform/open_panel.h"
#include "app/shell/routing_rules.h"

namespace tarvel::shell {

QString imageNameFilter() {
  QStringList patterns;
  for (std::string_view ext : kImageExtensions) {
    const QString e = QString::fromLatin1(ext.data(), static_cast<qsizetype>(ext.size()));
    // Names on Linux are matched with their letter case.
    patterns << QStringLiteral("*.") + e << QStringLiteral("*.") + e.toUpper();
  }
  return QStringLiteral("图片 (%1)").arg(patterns.join(u' '));
}

platform::OpenPanel* makeOpenPanel(const PanelSpec& request) {
  auto* panel = new platform::OpenPanel;
  panel->setWindowTitle(request.title.isEmpty() ? request.message : request.title);
  panel->setAccessibleName(panel->windowTitle());
  panel->setLabelText(QFileDialog::Accept, request.prompt);
  if (request.folders) {
    panel->setFileMode(QFileDialog::Directory);
    panel->setOption(QFileDialog::ShowDirsOnly);
    if (request.multiple) {
      // The dialog picks one folder by itself; its views let several be
      // selected, and the name field then lists them all.
      for (QAbstractItemView* view : panel->findChildren<QAbstractItemView*>())
        if (view->objectName() == u"listView" || view->objectName() == u"treeView")
          view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    }
  } else {
    panel->setFileMode(request.multiple ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
  }
  panel->setOption(QFileDialog::ReadOnly, !request.canCreateFolders);
  if (request.imagesOnly) panel->setNameFilter(imageNameFilter());
  // By its bytes: a folder Qt cannot list is still where names are read.
  if (!request.directory.isEmpty()) panel->showFolder(request.directory);
  if (auto* grid = qobject_cast<QGridLayout*>(panel->layout())) {
    auto* message = new QLabel(request.message, panel);
    message->setTextFormat(Qt::PlainText);
    message->setWordWrap(true);
    message->setAccessibleName(request.message);
    grid->addWidget(message, grid->rowCount(), 0, 1, grid->columnCount());
  }
  return panel;
}

}  // namespace tarvel::shell
