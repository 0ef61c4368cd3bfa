/*
 * Asks the user before a write replaces an existing file, in coroutines that resolve to true when
 * the write may go ahead. confirmWrite classifies the path, then answers at once, hands the
 * question to confirmReplace, or shows a refusal. Both can suspend while a sheet is open, so their
 * strings are taken by value and the window may be gone on resumption.
 */
#include "app/shell/replace_question.h"

#include <QAbstractButton>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QWidget>

#include "app/platform/alert_width.h"
#include "app/platform/file_names.h"
#include "app/platform/panel_paths.h"
#include "app/platform/sheet.h"
#include "app/shell/opening_alerts.h"

namespace tarvel::shell {

QString replaceConsequence() { return QStringLiteral("替换后，它现在的内容会被覆盖。"); }

QCoro::Task<bool> confirmReplace(QWidget* window, QString name, QString consequence) {
  // The window can be destroyed while the sheet is open; this pointer then reads as null and the
  // answer becomes false.
  QPointer<QWidget> guarded(window);
  auto* box = new QMessageBox();
  box->setIcon(QMessageBox::Warning);
  // File names must never be read as markup.
  box->setTextFormat(Qt::PlainText);
  box->setText(QStringLiteral("“") + name + QStringLiteral("”已经存在。要替换它吗？"));
  box->setInformativeText(consequence);
  // The box's own text format covers the main text; the informative text sits in a separate label,
  // found by Qt's internal object name. If the lookup finds nothing, that label keeps its default
  // format.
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
  // Compares addresses, so an outcome other than a click on 替换, a null result included, counts as
  // no.
  co_return guarded && clicked == replace;
}

QCoro::Task<bool> confirmWrite(QWidget* window, QString path, QString name,
                               QString consequence) {
  const auto shown = [](const QString& file) {
    return platform::shownName(platform::elidedName(file, platform::kShownPathLimit));
  };
  const platform::WriteTarget target = platform::writeTarget(path);
  switch (target.kind) {
    case platform::WriteTarget::Kind::free:
      co_return true;
    case platform::WriteTarget::Kind::file: {
      QCoro::Task<bool> asking = confirmReplace(window, name, consequence);
      co_return co_await asking;
    }
    case platform::WriteTarget::Kind::link: {
      QCoro::Task<bool> asking = confirmReplace(
          window, shown(target.file),
          QStringLiteral("“") + shown(path) + QStringLiteral("”是指向它的符号链接。") +
              consequence + QStringLiteral("链接本身不变。"));
      co_return co_await asking;
    }
    case platform::WriteTarget::Kind::danglingLink: {
      QMessageBox* alert = plainAlert(
          QStringLiteral("“") + shown(path) + QStringLiteral("”是符号链接，它指向的“") +
              shown(target.file) + QStringLiteral("”不存在。"),
          QStringLiteral("无法通过这个链接保存，什么也不会写入。请换一个名称。"));
      QCoro::Task<QAbstractButton*> telling = platform::runAlertSheet(window, alert);
      co_await telling;
      co_return false;
    }
  }
  // Reached when `kind` matches none of the cases; the answer is then not to write.
  co_return false;
}

}  // namespace tarvel::shell
