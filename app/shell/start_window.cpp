#include "app/shell/start_window.h"

#include <QLabel>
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
}

}  // namespace tarvel::shell
