#include "app/shell/opening_alerts.h"

#include <QAbstractButton>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

#include "app/models/session_texts.h"

namespace tarvel::shell {
namespace {

constexpr char kConfirmProperty[] = "tarvelConfirmButton";

QString name(const QString& path) {
  return QString::fromStdString(models::lastPathComponent(path.toStdString()));
}

QString folder(const QString& path) {
  return QString::fromStdString(models::deletingLastPathComponent(path.toStdString()));
}

}  // namespace

QMessageBox* plainAlert(const QString& text, const QString& informative) {
  auto* alert = new QMessageBox;
  alert->setIcon(QMessageBox::Warning);
  alert->setTextFormat(Qt::PlainText);
  alert->setText(text);
  alert->setInformativeText(informative);
  if (auto* label = alert->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel")))
    label->setTextFormat(Qt::PlainText);
  alert->setAccessibleName(text);
  alert->setStandardButtons(QMessageBox::Ok);
  return alert;
}

QMessageBox* confirmationAlert(const QString& text, const QString& informative,
                               const QString& confirm) {
  QMessageBox* alert = plainAlert(text, informative);
  alert->setStandardButtons(QMessageBox::NoButton);
  QPushButton* first = alert->addButton(confirm, QMessageBox::AcceptRole);
  first->setAccessibleName(confirm);
  QPushButton* cancel = alert->addButton(QStringLiteral("取消"), QMessageBox::RejectRole);
  cancel->setAccessibleName(cancel->text());
  alert->setDefaultButton(first);
  alert->setEscapeButton(cancel);
  alert->setProperty(kConfirmProperty, QVariant::fromValue(static_cast<QObject*>(first)));
  return alert;
}

QAbstractButton* confirmButton(QMessageBox* alert) {
  if (!alert) return nullptr;
  return qobject_cast<QAbstractButton*>(alert->property(kConfirmProperty).value<QObject*>());
}

QMessageBox* fileAndFolderAlert() {
  return plainAlert(QStringLiteral("不能把文件和文件夹放在一起对比"),
                    QStringLiteral("请选择两个文件，或者两个文件夹。"));
}

QMessageBox* tooManyItemsAlert(qsizetype count, qsizetype folders) {
  if (count == 3 && folders == 0) {
    return plainAlert(
        QStringLiteral("三方合并请使用“文件 > 三方合并…”"),
        QStringLiteral("拖入的三个文件看不出哪个是基准（共同祖先）、哪个是左侧和右侧。"
                       "“三方合并…”会依次请你选择这三个文件。"));
  }
  if (folders == count) {
    return plainAlert(QStringLiteral("一次只能对比两个文件夹"),
                      QStringLiteral("拖入了 %1 个文件夹，请只选两个。").arg(count));
  }
  return plainAlert(QStringLiteral("一次只能对比两个文件"),
                    QStringLiteral("拖入了 %1 个文件，请只选两个。").arg(count));
}

QMessageBox* missingLinkItemAlert(const QString& path) {
  return plainAlert(QStringLiteral("找不到“%1”").arg(name(path)), path);
}

QMessageBox* missingFilePrompt(const QString& path) {
  return confirmationAlert(QStringLiteral("“%1”已不存在。").arg(name(path)), folder(path),
                           QStringLiteral("从列表中移除"));
}

}  // namespace tarvel::shell
