// The alerts and prompts of opening comparisons: refusals of dropped and
// handed-over items, the missing item of a compare link, the missing file
// of a recent comparison or session, and the confirmations of the session
// commands. Each is a new message box, not shown, whose texts are plain
// text (they carry file names).
//
// Main thread only.
#pragma once

#include <QString>

#include "app/platform/alert_width.h"

class QAbstractButton;
class QMessageBox;

namespace tarvel::shell {

// A warning with `text` and `informative` and the single default button.
using platform::plainAlert;
// A warning whose first button `confirm` is the default and whose second,
// "取消", answers Escape.
QMessageBox* confirmationAlert(const QString& text, const QString& informative,
                               const QString& confirm);
// The confirm button of a confirmation alert.
QAbstractButton* confirmButton(QMessageBox* alert);

// "不能把文件和文件夹放在一起对比".
QMessageBox* fileAndFolderAlert();
// Three or more dropped items: the merge hint for exactly three files, else
// "一次只能对比两个文件(夹)".
QMessageBox* tooManyItemsAlert(qsizetype count, qsizetype folders);
// Names and paths in these alerts are shown with platform::shownName and
// cut in the middle when very long (the whole path then in the details).

// "找不到“name”" with the full path below.
QMessageBox* missingLinkItemAlert(const QString& path);
// "“name”已不存在。" with the folder that held it, and "从列表中移除".
QMessageBox* missingFilePrompt(const QString& path);
// A "file:" URL naming another machine: "无法打开“url”".
QMessageBox* remoteFileAlert(const QString& url);

}  // namespace tarvel::shell
