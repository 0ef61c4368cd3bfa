#include "app/shell/about_box.h"

#include <QApplication>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QGridLayout>
#include <QMessageBox>

namespace tarvel::shell {

namespace {

// The frame's icon and buttons (minimise, maximise, close) with their
// padding, in title lines: each is about a line and a half square.
constexpr int kFrameControlLines = 8;

}  // namespace

int frameTitleWidth(const QString& title) {
  QFont font = QFontDatabase::systemFont(QFontDatabase::TitleFont);
  font.setBold(true);
  const QFontMetrics metrics(font);
  return metrics.horizontalAdvance(title) + kFrameControlLines * metrics.height();
}

QMessageBox* makeAboutBox(QWidget* parent) {
  auto* box =
      new QMessageBox(QMessageBox::Information, QStringLiteral("关于 Tarvel Compare"),
                      QStringLiteral("Tarvel Compare %1").arg(QApplication::applicationVersion()),
                      QMessageBox::Ok, parent);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setModal(false);
  // A message box fits its text, here much shorter than its title, and
  // fixes its size when shown: a strut across its layout keeps it as wide
  // as the title needs.
  if (auto* grid = qobject_cast<QGridLayout*>(box->layout())) {
    const QMargins margins = grid->contentsMargins();
    const int strut = frameTitleWidth(box->windowTitle()) - margins.left() - margins.right();
    grid->addItem(new QSpacerItem(strut, 0, QSizePolicy::Fixed, QSizePolicy::Fixed),
                  grid->rowCount(), 0, 1, grid->columnCount());
  }
  return box;
}

}  // namespace tarvel::shell
