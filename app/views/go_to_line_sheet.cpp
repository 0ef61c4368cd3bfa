/*
 * Builds a dialog for entering a line number, shows it as a sheet and reports one result through a
 * completion. present() starts the coroutine finishWhenEnded(), which waits for the sheet;
 * confirm() parses the field with lineNumber(), stores the 0-based line in the shared presentation
 * and accepts the dialog, which lets the coroutine go on and call the completion. The presentation
 * is held by shared pointer because the coroutine may finish after the GoToLineSheet is gone. The
 * widgets are reached through QPointers, which turn null when the dialog is deleted.
 */
#include "app/views/go_to_line_sheet.h"

#include <unicode/uchar.h>

#include <QDialog>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>
#include <charconv>
#include <cmath>
#include <string>

#include "app/platform/beep.h"
#include "app/platform/sheet.h"
#include "app/views/internal/look.h"

namespace tarvel::views {

// What one presentation shares with the coroutine that waits for its end:
// the coroutine may outlive the sheet object.
struct internal::GoToLinePresentation {
  // Emptied by whoever takes it to call it, which is what limits each completion to one call.
  GoToLineSheet::Completion completion;
  std::optional<std::int64_t> chosen;  // 0-based, set by a confirm
};

class GoToLineSheet::Parts {
 public:
  QPointer<QDialog> dialog;
  const QObject* identity = nullptr;  // the dialog, never read through
  QPointer<QLineEdit> field;
  QPointer<QLabel> hint;
  QPointer<QPushButton> go;
  QPointer<QPushButton> cancel;
};

namespace {

bool isSeparator(char32_t c) {
  return c == U',' || c == U'\uFF0C' || c == U' ' || c == U'\u00A0' || c == U'\u202F';
}

// The whole-number value of a numeric character, or -1.
int digitValue(char32_t c) {
  if (u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_NUMERIC_TYPE) == U_NT_NONE) return -1;
  const double value = u_getNumericValue(static_cast<UChar32>(c));
  if (value == U_NO_NUMERIC_VALUE || value < 0 || value > 9 || value != std::floor(value))
    return -1;
  return static_cast<int>(value);
}

// Waits for the sheet's one ending and calls the completion once.
QCoro::Task<void> finishWhenEnded(QWidget* window, QDialog* dialog,
                                  std::shared_ptr<internal::GoToLinePresentation> presentation) {
  QCoro::Task<platform::SheetResult> sheet = platform::runSheet(window, dialog);
  const platform::SheetResult result = co_await sheet;
  // A line is passed on only if the sheet ended by being accepted; any other ending gives none,
  // whatever `chosen` holds.
  const bool confirmed = result.finished && result.code == QDialog::Accepted;
  GoToLineSheet::Completion completion = std::exchange(presentation->completion, nullptr);
  if (completion) completion(confirmed ? presentation->chosen : std::nullopt);
}

}  // namespace

std::optional<std::int64_t> GoToLineSheet::lineNumber(const QString& text, std::int64_t lineCount) {
  // Keeps the upper bound at 1 or more; std::clamp is undefined when its upper bound is below the
  // lower one.
  lineCount = std::max<std::int64_t>(lineCount, 1);
  // Working in code points lets a digit outside the basic plane count as one character instead of
  // two surrogates.
  const std::u32string chars = text.trimmed().toStdU32String();
  std::size_t i = 0;
  bool negative = false;
  if (!chars.empty()) {
    const char32_t first = chars[0];
    if (first == U'-' || first == U'\u2212' || first == U'\uFF0D') {
      negative = true;
      i = 1;
    } else if (first == U'+' || first == U'\uFF0B') {
      i = 1;
    }
  }
  std::string digits;
  for (; i < chars.size(); ++i) {
    if (isSeparator(chars[i])) continue;
    const int value = digitValue(chars[i]);
    if (value < 0) return std::nullopt;
    // Rebuilt as ASCII for from_chars: "１,２３４" becomes "1234".
    digits.push_back(static_cast<char>('0' + value));
  }
  if (digits.empty()) return std::nullopt;
  // Decided only after all characters were checked, so "-7" gives 1 while "-" and "-x" give none.
  if (negative) return 1;
  std::int64_t n = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  if (error == std::errc::result_out_of_range) n = lineCount;
  // With 500 lines, "0" gives 1, "42" gives 42 and "1,234" gives 500.
  return std::clamp<std::int64_t>(n, 1, lineCount);
}

GoToLineSheet::GoToLineSheet(api::Side side, std::int64_t lineCount, std::int64_t current,
                             QObject* parent)
    : QObject(parent),
      lineCount_(std::max<std::int64_t>(lineCount, 1)),
      parts_(std::make_unique<Parts>()),
      presentation_(std::make_shared<internal::GoToLinePresentation>()) {
  // Created without a parent, so the destructor deletes it if it still exists by then.
  auto* dialog = new QDialog;
  dialog->setWindowTitle(QStringLiteral("跳到行"));
  dialog->setFixedWidth(340);

  auto* title = new QLabel(QStringLiteral("跳到行"), dialog);
  title->setFont(internal::systemFont(internal::kRegularFontPixels, QFont::Bold));
  title->setAccessibleName(title->text());

  auto* numberLabel = new QLabel(QStringLiteral("行号："), dialog);
  numberLabel->setAccessibleName(numberLabel->text());
  auto* field = new QLineEdit(dialog);
  // `current` is 0-based: 41 is shown as 42. The same number is the placeholder, so it stays
  // visible when the field is emptied, though an empty field does not count as an entry.
  const QString shown = QString::number(current + 1);
  field->setText(shown);
  field->setPlaceholderText(shown);
  field->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  field->setFixedWidth(96);
  field->setAccessibleName(numberLabel->text());
  numberLabel->setBuddy(field);
  auto* numberRow = new QHBoxLayout;
  numberRow->setSpacing(6);
  numberRow->addWidget(numberLabel);
  numberRow->addWidget(field);
  numberRow->addStretch(1);

  const QString sideName =
      side == api::Side::left ? QStringLiteral("左侧") : QStringLiteral("右侧");
  auto* hint = new QLabel(
      QStringLiteral("%1：第 1 – %2 行").arg(sideName, QString::number(lineCount_)), dialog);
  hint->setTextFormat(Qt::PlainText);
  hint->setFont(internal::systemFont(internal::kSmallFontPixels));
  internal::setRoleColor(hint, QPalette::WindowText,
                         internal::secondaryLabelColor(dialog->palette()));
  hint->setAccessibleName(hint->text());

  auto* cancel = new QPushButton(QStringLiteral("取消"), dialog);
  cancel->setAccessibleName(cancel->text());
  // Push buttons in a QDialog are auto-default unless told otherwise, so Return with the focus on
  // this one would cancel instead of confirming.
  cancel->setAutoDefault(false);
  auto* go = new QPushButton(QStringLiteral("跳转"), dialog);
  go->setAccessibleName(go->text());
  // Return anywhere in the sheet; Escape is the dialog's own reject.
  go->setDefault(true);
  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(8);
  buttons->addStretch(1);
  buttons->addWidget(cancel);
  buttons->addWidget(go);

  auto* stack = new QVBoxLayout(dialog);
  stack->setContentsMargins(20, 16, 20, 16);
  stack->setSpacing(0);
  stack->addWidget(title);
  stack->addSpacing(10);
  stack->addLayout(numberRow);
  stack->addSpacing(4);
  stack->addWidget(hint);
  stack->addSpacing(16);
  stack->addLayout(buttons);

  connect(go, &QPushButton::clicked, this, &GoToLineSheet::confirm);
  connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
  dialog->installEventFilter(this);

  parts_->dialog = dialog;
  parts_->identity = dialog;
  parts_->field = field;
  parts_->hint = hint;
  parts_->go = go;
  parts_->cancel = cancel;
}

GoToLineSheet::~GoToLineSheet() {
  // Ends a sheet still shown or waiting; its completion gets none.
  if (QDialog* dialog = parts_->dialog) {
    // Taken off first, so the dialog's destruction sends no events back into this object.
    dialog->removeEventFilter(this);
    delete dialog;
  }
}

// The first call shows the sheet; later calls only settle completions, since the dialog is not
// built again.
void GoToLineSheet::present(QWidget* window, Completion completion) {
  if (presented_) {
    if (!parts_->dialog) {
      if (completion) completion(std::nullopt);
      return;
    }
    // The new completion is in place before the old one is called, so an old one that calls
    // present() again finds a consistent state.
    Completion replaced = std::exchange(presentation_->completion, std::move(completion));
    if (replaced) replaced(std::nullopt);
    return;
  }
  presented_ = true;
  presentation_->completion = std::move(completion);
  finishWhenEnded(window, parts_->dialog, presentation_);
}

// Runs on the go button, and on Return because that button is the default. It may be repeated:
// text that does not parse changes nothing, so the user can correct it.
void GoToLineSheet::confirm() {
  if (!parts_->dialog || !parts_->field) return;
  const std::optional<std::int64_t> line = lineNumber(parts_->field->text(), lineCount_);
  if (!line) {
    platform::beep();
    return;
  }
  // Set before accept(), since ending the dialog is what leads the coroutine to read it. Entering
  // 12 stores 11.
  presentation_->chosen = *line - 1;
  parts_->dialog->accept();
}

bool GoToLineSheet::eventFilter(QObject* watched, QEvent* event) {
  // Compared as objects: the filter also sees the dialog's last events
  // while it is being destroyed, when it is no longer a QDialog.
  if (event->type() == QEvent::Show && watched == parts_->identity && parts_->field) {
    // With all the text selected, the first key typed replaces the number filled in.
    parts_->field->setFocus(Qt::OtherFocusReason);
    parts_->field->selectAll();
  }
  return QObject::eventFilter(watched, event);
}

// These convert from QPointer, so callers must be ready for null after the dialog has gone.
QDialog* GoToLineSheet::dialog() const { return parts_->dialog; }
QLineEdit* GoToLineSheet::field() const { return parts_->field; }
QLabel* GoToLineSheet::hintLabel() const { return parts_->hint; }
QPushButton* GoToLineSheet::goButton() const { return parts_->go; }
QPushButton* GoToLineSheet::cancelButton() const { return parts_->cancel; }

}  // namespace tarvel::views
