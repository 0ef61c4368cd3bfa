#include "app/text/text_compare_window.h"

#include <QFile>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPointer>
#include <QScreen>
#include <QShowEvent>
#include <QTimer>

#include "app/engine-client/conveniences.h"
#include "app/models/session_options.h"
#include "app/platform/settings.h"
#include "app/shell/app_delegate.h"
#include "app/shell/error_texts.h"
#include "app/text/text_compare_model.h"
#include "app/text/text_compare_view_controller.h"

namespace tarvel::text {

TextCompareWindow::TextCompareWindow(std::shared_ptr<TextCompareModel> model, QWidget* parent)
    : shell::ComparisonWindow(parent),
      model_(std::move(model)),
      content_(new TextCompareViewController(model_, this)) {
  setCentralWidget(content_);
  updateTitle();
  resize(kWidth, kHeight);
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    QRect frame(QPoint(0, 0), size());
    frame.moveCenter(screen->availableGeometry().center());
    move(frame.topLeft());
  }
  content_->updateHeaders();
}

TextCompareWindow::~TextCompareWindow() = default;

void TextCompareWindow::updateTitle() {
  // "[*]" is where Qt shows the edited mark; one written by a file name
  // is doubled so it stays text.
  QString title = model_->title();
  title.replace(QStringLiteral("[*]"), QStringLiteral("[*][*]"));
  setWindowTitle(title + QStringLiteral("[*]"));
}

std::optional<models::SessionDescriptor> TextCompareWindow::sessionDescriptor() const {
  return content_->sessionDescriptor();
}

bool TextCompareWindow::respondsTo(const shell::Command& command) const {
  return content_->respondsTo(command);
}

shell::Verdict TextCompareWindow::validateCommand(const shell::Command& command,
                                                  std::optional<bool>& checked) {
  return content_->validateCommand(command, checked);
}

void TextCompareWindow::performCommand(const shell::Command& command) {
  content_->performCommand(command);
}

void TextCompareWindow::showEvent(QShowEvent* event) {
  shell::ComparisonWindow::showEvent(event);
  // Once the window has its size: the layout is final then.
  QPointer<TextCompareViewController> content(content_);
  QTimer::singleShot(0, content_, [content] {
    if (content) content->viewDidAppear();
  });
}

api::TextRules storedDefaultTextRules() {
  const std::optional<models::JSONValue> stored =
      platform::settingsStore().value("defaultTextRules");
  if (stored) {
    if (const std::optional<models::TextRulesMirror> mirror =
            models::TextRulesMirror::fromJSON(*stored)) {
      return mirror->rules();
    }
  }
  return client::exactTextRules();
}

QCoro::Task<> openTextComparison(shell::AppDelegate& delegate, QString left, QString right,
                                 std::optional<bool> origin) {
  QPointer<shell::AppDelegate> guarded(&delegate);
  auto opening =
      TextCompareModel::open(QFile::encodeName(left).toStdString(),
                             QFile::encodeName(right).toStdString(), storedDefaultTextRules());
  client::Outcome<OpenedComparison> opened = co_await opening;
  if (!opened) {
    QMessageBox* alert = shell::errorAlert(opened.error(), QStringLiteral("无法打开对比"));
    alert->setAttribute(Qt::WA_DeleteOnClose);
    alert->open();
    co_return;
  }
  if (!guarded) co_return;
  guarded->present(new TextCompareWindow(std::move(opened->model)), origin);
}

}  // namespace tarvel::text
