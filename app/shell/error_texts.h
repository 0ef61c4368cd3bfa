// The words the user sees for a failed engine call: a one-sentence message,
// an optional hint on what to do about it, and the warning alert that shows
// both under the title of the action that failed.
#pragma once

#include <QString>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "app/engine-client/call_error.h"
#include "engine-interface/api/error.h"

class QMessageBox;
class QWidget;

namespace tarvel::shell {

// File and folder names are the last component of the error's path; byte
// counts are in the folder window's size style ("12.5 MB").
std::string userMessage(const api::EngineError& error);
std::optional<std::string> recoveryHint(const api::EngineError& error);

// Any error an alert can show: the engine's own (shown by its message and
// hint), or any other failure, shown by its description alone.
class ErrorValue {
 public:
  ErrorValue(api::EngineError error) : value_(std::move(error)) {}  // NOLINT: implicit on purpose
  ErrorValue(const client::CallError& error);                       // NOLINT
  ErrorValue(const client::InternalError& error)                    // NOLINT
      : value_(QString::fromStdString(error.errorDescription())) {}
  // A failure that is not the engine's, e.g. a file the application itself
  // could not read.
  static ErrorValue described(QString description) { return ErrorValue(std::move(description)); }

  const api::EngineError* engineError() const noexcept {
    return std::get_if<api::EngineError>(&value_);
  }
  // The engine error's message, then a line feed and the hint when it has
  // one (an empty hint still adds the line feed); any other error's
  // description.
  QString informativeText() const;

 private:
  explicit ErrorValue(QString description) : value_(std::move(description)) {}
  std::variant<api::EngineError, QString> value_;
};

// A new warning alert, not yet shown: `title` (the failed action, e.g.
// "无法导出 HTML 报告") as its text and the error's informative text below
// it, both plain text, with the single default button. The caller shows it,
// as a rule window-modal on the window whose action failed.
QMessageBox* errorAlert(const ErrorValue& error, const QString& title, QWidget* parent = nullptr);

}  // namespace tarvel::shell
