#include "app/shell/replace_question.h"

#include <QAbstractButton>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QWidget>

#include "app/platform/sheet.h"

namespace tarvel::shell {

QString replaceConsequence() { return QStringLiteral("替换后，它现在的内容会被覆盖。"); }

QCoro::Task<bool> confirmReplace(QWidget* window, QString name, QString consequence) {
  QPointer<QWidget> guarded(window);
  auto* box = new QMessageBox();
  box->setIcon(QMessageBox::Warning);
  // File names must never be read as markup.
  box->setTextFormat(Qt::PlainText);
  box->setText(QStringLiteral("“") + name + QStringLiteral("”已经存在。要替换它吗？"));
  box->setInformativeText(consequence);
  if (auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"))) {
    label->setTextFormat(Qt::PlainText);
  }
  QPushButton* replace = box->addButton(QStringLiteral("替换"), QMessageBox::AcceptRole);
  QPushButton* cancel = box->addButton(QStringLiteral("取消"), QMessageBox::RejectRole);
  replace->setAccessibleName(replace->text());
  cancel->setAccessibleName(cancel->text());
  box->setDefaultButton(replace);
  box->setEscapeButton(cancel);
  QCoro::Task<QAbstractButton*> asking = platform::runAlertSheet(window, box);
  QAbstractButton* clicked = co_await asking;
  co_return guarded && clicked == replace;
}

}  // namespace tarvel::shell
