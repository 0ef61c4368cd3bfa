/*
 * Builds a small dialog that asks for one name and runs it as a sheet from a coroutine. A
 * validator tied to the field switches the confirm button on and off while the user types. When
 * the sheet ends, the name is read from the field, found again by its object name, while the
 * dialog still exists.
 */
#include "app/shell/name_prompt.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/platform/sheet.h"
#include "app/views/internal/wrapping_label.h"

namespace tarvel::shell {
namespace {

// The lookups below find the widgets by these names, so each must stay unique within the dialog.
constexpr char kFieldName[] = "namePromptField";
constexpr char kConfirmName[] = "namePromptConfirm";

}  // namespace

NamePrompt::Validator::Validator(QAbstractButton* button, QObject* parent)
    : QObject(parent), button_(button) {}

void NamePrompt::Validator::refresh(const QString& text) {
  if (button_) button_->setEnabled(!text.trimmed().isEmpty());
}

// The dialog has no parent, so whoever calls this directly has to delete it or hand it on; its
// widgets go with it.
QDialog* NamePrompt::makeDialog(const QString& title, const QString& message,
                                const QString& defaultName, const QString& placeholder,
                                const QString& confirmTitle) {
  auto* dialog = new QDialog;
  dialog->setWindowTitle(title);
  dialog->setAccessibleName(title);
  auto* layout = new QVBoxLayout(dialog);

  auto* heading = new QLabel(title, dialog);
  heading->setTextFormat(Qt::PlainText);
  QFont bold = heading->font();
  bold.setBold(true);
  heading->setFont(bold);
  heading->setAccessibleName(title);
  layout->addWidget(heading);

  // Messages name files and sessions, which must never be read as markup,
  // and a long name wraps rather than widen the dialog.
  auto* text = new views::internal::WrappingLabel(dialog);
  text->setText(message);
  text->setAccessibleName(message);
  layout->addWidget(text);

  auto* field = new QLineEdit(defaultName, dialog);
  field->setObjectName(kFieldName);
  field->setPlaceholderText(placeholder);
  field->setAccessibleName(placeholder);
  field->setFixedSize(300, 22);
  layout->addWidget(field);

  auto* buttons = new QDialogButtonBox(dialog);
  QPushButton* confirm = buttons->addButton(confirmTitle, QDialogButtonBox::AcceptRole);
  confirm->setObjectName(kConfirmName);
  confirm->setAccessibleName(confirmTitle);
  confirm->setDefault(true);
  QPushButton* cancel = buttons->addButton(QStringLiteral("取消"), QDialogButtonBox::RejectRole);
  cancel->setAccessibleName(cancel->text());
  QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
  layout->addWidget(buttons);

  auto* validator = new Validator(confirm, dialog);
  QObject::connect(field, &QLineEdit::textChanged, validator, &Validator::refresh);
  // textChanged does not fire for the text the field was made with, so the first state is set by
  // hand; otherwise an empty defaultName would leave the button enabled.
  validator->refresh(field->text());
  field->selectAll();
  field->setFocus();
  return dialog;
}

QLineEdit* NamePrompt::field(QDialog* dialog) {
  return dialog ? dialog->findChild<QLineEdit*>(kFieldName) : nullptr;
}

QAbstractButton* NamePrompt::confirmButton(QDialog* dialog) {
  return dialog ? dialog->findChild<QAbstractButton*>(kConfirmName) : nullptr;
}

// The strings are taken by value because the coroutine suspends, and a reference could then point
// to a string already gone.
QCoro::Task<std::optional<QString>> NamePrompt::ask(QString title, QString message,
                                                    QString defaultName, QString placeholder,
                                                    QString confirmTitle, QWidget* window) {
  // A QPointer, since the dialog may be deleted while this waits; it then reads as null.
  QPointer<QDialog> dialog = makeDialog(title, message, defaultName, placeholder, confirmTitle);
  auto shown = platform::runSheet(window, dialog.data());
  const platform::SheetResult result = co_await shown;
  // The sheet deletes the dialog only after this has read it.
  if (!result.finished || result.code != QDialog::Accepted || !dialog) co_return std::nullopt;
  const QString name = field(dialog)->text().trimmed();
  // Checked again because a dialog can be accepted without its confirm button being clicked.
  if (name.isEmpty()) co_return std::nullopt;
  co_return name;
}

}  // namespace tarvel::shell
