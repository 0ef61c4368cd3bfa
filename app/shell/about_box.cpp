#include "app/shell/about_box.h"

#include <QApplication>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QGridLayout>
#include <QMessageBox>
#include <algorithm>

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

namespace {

// A message box fits its text, here much shorter than its title, and fixes
// its size when shown: a strut across its layout keeps it as wide as the
// title needs on the frame, and as its menu bar (given when the
// application shows it) needs to show every menu.
class AboutBox final : public QMessageBox {
 public:
  explicit AboutBox(QWidget* parent)
      : QMessageBox(QMessageBox::Information, QStringLiteral("关于 Tarvel Compare"),
                    QStringLiteral("Tarvel Compare %1").arg(QApplication::applicationVersion()),
                    QMessageBox::Ok, parent) {
    if (auto* grid = qobject_cast<QGridLayout*>(layout())) {
      strut_ = new QSpacerItem(0, 0, QSizePolicy::Fixed, QSizePolicy::Fixed);
      grid->addItem(strut_, grid->rowCount(), 0, 1, grid->columnCount());
      fit();
    }
  }

 protected:
  void showEvent(QShowEvent* event) override {
    fit();
    QMessageBox::showEvent(event);
  }

 private:
  void fit() {
    if (strut_ == nullptr) return;
    int width = frameTitleWidth(windowTitle());
    if (QWidget* bar = layout()->menuBar()) width = std::max(width, bar->sizeHint().width());
    const QMargins margins = layout()->contentsMargins();
    strut_->changeSize(width - margins.left() - margins.right(), 0, QSizePolicy::Fixed,
                       QSizePolicy::Fixed);
    layout()->invalidate();
  }

  QSpacerItem* strut_ = nullptr;
};

}  // namespace

QMessageBox* makeAboutBox(QWidget* parent) {
  auto* box = new AboutBox(parent);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setModal(false);
  return box;
}

}  // namespace tarvel::shell
