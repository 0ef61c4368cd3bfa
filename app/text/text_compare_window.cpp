/*
 * Puts a text comparison on screen and decides when its window may go. Commands, their validation
 * and the session descriptor pass straight to the content controller, which shares the model with
 * the window. A close is either approved at once in `shouldClose`, when nothing is unsaved or
 * under way, or handed to `requestClose`, which runs one asynchronous flow and gives its answer to
 * each request that joined it. That flow may suspend for saves, edits and panels, so it checks
 * after each wait that the window still exists. `closeApproved_` lets the final close through
 * without asking again.
 */
#include "app/text/text_compare_window.h"

#include <QFile>
#include <QLabel>
#include <QLocale>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QShowEvent>
#include <QTimer>

#include "app/engine-client/conveniences.h"
#include "app/engine-client/main_queue.h"
#include "app/models/sessions/session_options.h"
#include "app/platform/beep.h"
#include "app/platform/file_names.h"
#include "app/platform/settings.h"
#include "app/platform/sheet.h"
#include "app/shell/app_delegate.h"
#include "app/shell/error_texts.h"
#include "app/text/text_compare_model.h"
#include "app/text/text_compare_toolbar.h"
#include "app/text/text_compare_view_controller.h"
#include "app/views/rules_editor.h"

namespace tarvel::text {

TextCompareWindow::TextCompareWindow(std::shared_ptr<TextCompareModel> model, QWidget* parent)
    : shell::ComparisonWindow(parent),
      model_(std::move(model)),
      content_(new TextCompareViewController(model_, this)),
      toolbar_(new TextCompareToolbar(this)) {
  addToolBar(Qt::TopToolBarArea, toolbar_);
  setCentralWidget(content_);
  content_->setToolbar(toolbar_);
  updateTitle();
  resize(kWidth, kHeight);
  centreOnScreen();
  content_->updateHeaders();
}

TextCompareWindow::~TextCompareWindow() {
  // The window hides after this body; a composition committed then would
  // edit into a half-destroyed window. Closing commits it (and asks).
  content_->discardCompositions();
}

void TextCompareWindow::updateTitle() {
  // "[*]" is where Qt shows the edited mark; one written by a file name
  // is doubled so it stays text.
  QString title = model_->title();
  // Done before the window's own mark is appended: a title "a[*].txt" becomes "a[*][*].txt[*]",
  // where only the last mark shows the edited state.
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

std::optional<QString> TextCompareWindow::commandTitle(const shell::Command& command) {
  return content_->commandTitle(command);
}

void TextCompareWindow::performCommand(const shell::Command& command) {
  content_->performCommand(command);
}

void TextCompareWindow::showEvent(QShowEvent* event) {
  shell::ComparisonWindow::showEvent(event);
  // Once the window has its size: the layout is final then.
  QPointer<TextCompareViewController> content(content_);
  // A zero delay runs the call once control is back in the event loop, after the show event has
  // been handled.
  QTimer::singleShot(0, content_, [content] {
    if (content) content->viewDidAppear();
  });
}

// ---------------------------------------------------------------------------
// Closing

bool TextCompareWindow::hasUnsavedEdits() const { return model_->hasUnsavedChanges(); }

QString TextCompareWindow::sideLabel(api::Side side) const {
  const TextCompareModel::Document& document = model_->document(side);
  return (side == api::Side::left ? QStringLiteral("左侧：") : QStringLiteral("右侧：")) +
         document.title();
}

bool TextCompareWindow::makingEdit() const { return content_->pastePreparing(); }

bool TextCompareWindow::shouldClose() {
  if (closeApproved_) return true;
  // The quick path needs all four conditions: no flow running, no save being written, no edit
  // being made and nothing unsaved. If one fails, the flow has to settle it first.
  if (!closing_ && model_->savesInFlight() <= 0 && !makingEdit() && !hasUnsavedEdits()) {
    closeApproved_ = true;
    return true;
  }
  // A QCoro task starts at once and runs on after its handle is dropped, so the result can be
  // ignored here. This attempt is refused, and the flow calls `closeNow` itself if the window may
  // go.
  QCoro::Task<bool> request = requestClose();
  return false;
}

void TextCompareWindow::closeNow() {
  // Set before `close()`, so that `shouldClose` returns true at its first test instead of starting
  // another flow.
  closeApproved_ = true;
  close();
}

namespace {

// Waits for the end of a close flow that another request started.
struct CloseFlowAwaiter {
  // Holds the flow alive while `finished` and `waiters` point into it; the window may drop its own
  // reference before the waiter resumes.
  std::shared_ptr<void> keep;
  bool* finished;
  std::vector<std::coroutine_handle<>>* waiters;
  bool await_ready() const noexcept { return *finished; }
  void await_suspend(std::coroutine_handle<> handle) { waiters->push_back(handle); }
  void await_resume() const noexcept {}
};

}  // namespace

QCoro::Task<bool> TextCompareWindow::requestClose() {
  // Joins the running flow, so the user isn't asked twice, and returns its result once it has
  // finished.
  if (closing_) {
    std::shared_ptr<CloseFlow> flow = closing_;
    CloseFlowAwaiter waiting{flow, &flow->finished, &flow->waiters};
    co_await waiting;
    co_return flow->result;
  }
  auto flow = std::make_shared<CloseFlow>();
  // Stored before the flow starts, because the task runs immediately and a request arriving during
  // it must find it.
  closing_ = flow;
  QPointer<TextCompareWindow> self(this);
  QCoro::Task<bool> running = runCloseFlow();
  const bool result = co_await running;
  if (self && self->closing_ == flow) self->closing_.reset();
  flow->result = result;
  flow->finished = true;
  // The others go on after this request has had its answer.
  for (std::coroutine_handle<> waiter : std::exchange(flow->waiters, {})) {
    // Resumed directly if the post is refused, since a waiter left suspended would never answer
    // its caller. The exchange empties the list first, so no handle is resumed twice.
    if (!client::postToMain([waiter] { waiter.resume(); })) waiter.resume();
  }
  co_return result;
}

QCoro::Task<bool> TextCompareWindow::runCloseFlow() {
  QPointer<TextCompareWindow> self(this);
  // Own reference to the model, so the documents stay readable even if the window is destroyed
  // during a wait.
  std::shared_ptr<TextCompareModel> model = model_;
  if (closeApproved_) co_return true;
  // A save being written is never interrupted, and an edit being made is
  // one the user made: the documents are examined once both have ended.
  QCoro::Task<bool> settling = self->content_->editsLanded(true);
  const bool settled = co_await settling;
  if (!settled || !self) co_return true;
  // Checked again: the close may have been approved while the flow was waiting.
  if (self->closeApproved_) co_return true;
  // Another sheet is already up, so the question can't be asked now: the window comes forward and
  // the request is answered with false.
  if (platform::hasSheet(self)) {
    self->raise();
    self->activateWindow();
    platform::beep();
    co_return false;
  }
  std::vector<api::Side> edited;
  for (const api::Side side : client::kAllSides) {
    const TextCompareModel::Document& document = model->document(side);
    if (!document.isBinary && document.changes.isDirty()) edited.push_back(side);
  }
  if (edited.empty()) {
    self->closeNow();
    co_return true;
  }
  self->raise();
  self->activateWindow();
  QStringList labels;
  for (const api::Side side : edited) labels << self->sideLabel(side);
  auto* ask = new QMessageBox();
  ask->setIcon(QMessageBox::Warning);
  ask->setTextFormat(Qt::PlainText);
  ask->setText(QStringLiteral("要保存对文件所做的修改吗？"));
  // The list joined the way the interface's language joins two items.
  ask->setInformativeText(QLocale(QLocale::Chinese, QLocale::China).createSeparatedList(labels));
  // `setTextFormat` on the box doesn't reach this label, and a file name holding markup would
  // otherwise be rendered. The label exists only once the informative text is set, hence the
  // order.
  if (auto* label = ask->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"))) {
    label->setTextFormat(Qt::PlainText);
  }
  const QList<QPushButton*> buttons = platform::addButtonsInOrder(
      ask, {QStringLiteral("保存"), QStringLiteral("取消"), QStringLiteral("不保存")});
  QPushButton* saveButton = buttons[0];
  QPushButton* discardButton = buttons[2];
  ask->setEscapeButton(buttons[1]);
  QCoro::Task<QAbstractButton*> asking = platform::runAlertSheet(self, ask);
  QAbstractButton* clicked = co_await asking;
  if (!self) co_return true;
  if (clicked == discardButton) {
    self->closeNow();
    co_return true;
  }
  // Cancel, Escape or no button at all keeps the window and its edits.
  if (clicked != saveButton) co_return false;
  // Sides are saved one after the other, and the first that is cancelled or fails stops the flow.
  // With both edited, a left side already saved stays saved when the right one is cancelled.
  for (const api::Side side : edited) {
    if (!self) co_return true;
    const TextCompareModel::Document& document = model->document(side);
    if (document.isBinary) continue;
    bool saved = false;
    // With no file to write back to, the side needs a destination from the user.
    if (!document.url || document.isNullDevice()) {
      QCoro::Task<bool> saving = self->content_->saveAs(side, false);
      saved = co_await saving;
    } else {
      QCoro::Task<bool> confirming = self->content_->confirmLossySave(side);
      const bool confirmed = co_await confirming;
      // `!self` as the answer means false while the window is still there and true if it has gone
      // meanwhile.
      if (!confirmed || !self) co_return !self;
      QCoro::Task<bool> saving = self->content_->saveInPlace(side, false);
      saved = co_await saving;
    }
    if (!saved) co_return !self;
  }
  if (!self) co_return true;
  // An edit made while a panel was open keeps the window.
  if (self->hasUnsavedEdits()) co_return false;
  self->closeNow();
  co_return true;
}

api::TextRules storedDefaultTextRules() {
  // One reader for the window, the rules popup and the settings window.
  return views::storedDefaultTextRules();
}

QCoro::Task<> openTextComparison(shell::AppDelegate& delegate, QString left, QString right,
                                 std::optional<bool> origin) {
  QPointer<shell::AppDelegate> guarded(&delegate);
  auto opening =
      TextCompareModel::open(platform::pathBytes(left).toStdString(),
                             platform::pathBytes(right).toStdString(), storedDefaultTextRules());
  client::Outcome<OpenedComparison> opened = co_await opening;
  if (!opened) {
    QMessageBox* alert = shell::errorAlert(opened.error(), QStringLiteral("无法打开对比"));
    // `open()` returns without waiting, so the alert has to delete itself when it is dismissed.
    alert->setAttribute(Qt::WA_DeleteOnClose);
    alert->open();
    co_return;
  }
  // The delegate may have gone while the files were loading; the loaded model is then simply
  // released.
  if (!guarded) co_return;
  guarded->present(new TextCompareWindow(std::move(opened->model)), origin);
}

}  // namespace tarvel::text
