/*
 * Shows the application's name in the middle of a small window and passes dropped local files to a
 * callback. A drag is let in if it carries URLs of any kind; they are sorted only at the drop,
 * where the callback's answer decides whether the drop is accepted.
 */
#include "app/shell/start_window.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLabel>
#include <QMimeData>
#include <QUrl>
#include <QVBoxLayout>

namespace tarvel::shell {

StartWindow::StartWindow(QWidget* parent) : QMainWindow(parent) {
  setWindowTitle(QStringLiteral("Tarvel Compare"));
  auto* central = new QWidget(this);
  auto* layout = new QVBoxLayout(central);
  auto* name = new QLabel(QStringLiteral("Tarvel Compare"), central);
  name->setTextFormat(Qt::PlainText);
  name->setAlignment(Qt::AlignCenter);
  QFont font = name->font();
  font.setPixelSize(28);
  font.setWeight(QFont::DemiBold);
  name->setFont(font);
  name->setAccessibleName(name->text());
  layout->addStretch();
  layout->addWidget(name);
  layout->addStretch();
  setCentralWidget(central);
  resize(640, 420);
  setAcceptDrops(true);
}

void StartWindow::dragEnterEvent(QDragEnterEvent* event) {
  if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void StartWindow::dropEvent(QDropEvent* event) {
  // Stays empty when only web links were dropped; onDrop is called even then.
  QStringList files;
  for (const QUrl& url : event->mimeData()->urls())
    if (url.isLocalFile()) files.append(url.toLocalFile());
  // The handler answers at once; whatever it asks follows after the drop.
  const bool taken = onDrop && onDrop(files);
  // With onDrop unset the drop is refused, as calling an empty std::function would throw.
  if (taken)
    event->acceptProposedAction();
  else
    event->ignore();
}

}  // namespace tarvel::shell
