/*
 * Words the alerts for items that cannot be opened or compared, and returns each as a message box
 * without showing it. Names and paths may be long, so they are cut first and then passed through
 * shownName before they reach a label; a path line or address that was cut is kept whole in the
 * details. The alert has to exist before its path line is made, because making that line may also
 * set the details.
 */
#include "app/shell/opening_alerts.h"

#include <QAbstractButton>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

#include "app/models/sessions/session_texts.h"
#include "app/platform/alert_width.h"
#include "app/platform/file_names.h"

namespace tarvel::shell {
namespace {

constexpr char kConfirmProperty[] = "tarvelConfirmButton";

// Longest name an alert lays out, in characters (for a path:
// platform::kShownPathLimit); a longer one is cut in the middle and given
// whole in the alert's details.
constexpr qsizetype kShownNameLimit = 80;

QString name(const QString& path) {
  const QString last = platform::pathFromBytes(
      models::lastPathComponent(platform::pathBytes(path).toStdString()));
  return platform::shownName(platform::elidedName(last, kShownNameLimit));
}

QString folder(const QString& path) {
  return platform::pathFromBytes(
      models::deletingLastPathComponent(platform::pathBytes(path).toStdString()));
}

// An alert's line naming `path`: shown harmlessly, cut when long; the whole
// path then goes into the alert's details, which are laid out only when
// the user opens them.
QString shownPath(QMessageBox* alert, const QString& path) {
  const QString shown = platform::elidedName(path, platform::kShownPathLimit);
  // Lengths are compared before shownName is applied, so only a cut sets the details.
  if (shown.size() != path.size()) alert->setDetailedText(platform::shownName(path));
  return platform::shownName(shown);
}

}  // namespace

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
  // Kept as a QObject pointer in a property, so that confirmButton can find the button from the
  // alert alone.
  alert->setProperty(kConfirmProperty, QVariant::fromValue(static_cast<QObject*>(first)));
  return alert;
}

// An alert without the property yields an empty QVariant, whose pointer is null, so the answer is
// null as well.
QAbstractButton* confirmButton(QMessageBox* alert) {
  if (!alert) return nullptr;
  return qobject_cast<QAbstractButton*>(alert->property(kConfirmProperty).value<QObject*>());
}

QMessageBox* fileAndFolderAlert() {
  return plainAlert(QStringLiteral("不能把文件和文件夹放在一起对比"),
                    QStringLiteral("请选择两个文件，或者两个文件夹。"));
}

// Three items with no folder point to the merge command, three with three folders get the folder
// wording, and four with no folder get the file wording.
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
  QMessageBox* alert = plainAlert(QStringLiteral("找不到“%1”").arg(name(path)), QString());
  alert->setInformativeText(shownPath(alert, path));
  return alert;
}

QMessageBox* missingFilePrompt(const QString& path) {
  QMessageBox* alert = confirmationAlert(QStringLiteral("“%1”已不存在。").arg(name(path)),
                                         QString(), QStringLiteral("从列表中移除"));
  // Only the folder is given here, as the title already names the file.
  alert->setInformativeText(shownPath(alert, folder(path)));
  return alert;
}

QMessageBox* remoteFileAlert(const QString& url) {
  QMessageBox* alert = plainAlert(
      QStringLiteral("无法打开“%1”").arg(platform::shownName(platform::elidedName(url, kShownNameLimit))),
      QStringLiteral("只能对比这台电脑上的文件，这个地址指向另一台电脑。"));
  // The same limit as the cut in the title: 80 characters set no details, 81 do.
  if (url.size() > kShownNameLimit) alert->setDetailedText(platform::shownName(url));
  return alert;
}

}  // namespace tarvel::shell
