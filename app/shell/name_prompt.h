// The prompt for a name (saving and renaming sessions, naming folder
// presets): a title, a message, one field and a confirm button that is
// enabled only while the field holds something besides white space. Shown
// as a sheet on a window.
//
// Main thread only.
#pragma once

#include <qcoro/qcorotask.h>

#include <QDialog>
#include <QPointer>
#include <QString>
#include <optional>

class QAbstractButton;
class QLineEdit;

namespace tarvel::shell {

class NamePrompt {
 public:
  // Enables the confirm button exactly when the text, trimmed of white
  // space and line ends, is not empty. Does nothing once the button is gone.
  class Validator : public QObject {
   public:
    explicit Validator(QAbstractButton* button, QObject* parent = nullptr);
    void refresh(const QString& text);

   private:
    QPointer<QAbstractButton> button_;
  };

  // The dialog, not shown: `title` in bold, `message` below it, the field
  // (300 × 22, holding `defaultName`, with `placeholder`) and the buttons
  // `confirmTitle` and "取消". The field has the focus.
  static QDialog* makeDialog(const QString& title, const QString& message,
                             const QString& defaultName, const QString& placeholder,
                             const QString& confirmTitle);
  // The dialog's field and confirm button (for tests and callers that wire
  // more to it).
  static QLineEdit* field(QDialog* dialog);
  static QAbstractButton* confirmButton(QDialog* dialog);

  // Shows the prompt as a sheet on `window` and answers the trimmed name
  // when the user confirmed, else none (also for an empty name).
  static QCoro::Task<std::optional<QString>> ask(QString title, QString message,
                                                 QString defaultName, QString placeholder,
                                                 QString confirmTitle, QWidget* window);
};

}  // namespace tarvel::shell
