/*
 * Builds and runs the window around one merge: its toolbar, its title, and the questions asked
 * before it may close. Commands, edited state and exit code come from the content controller; the
 * window forwards to it and mirrors its state in refreshChrome. Closing is a set of coroutines:
 * shouldClose refuses the first attempt and starts requestClose, which runs one flow at a time,
 * and a flow that ends in consent calls closeNow to close for real. Any wait in between may
 * outlive the window, so a QPointer to it is tested after a wait before members are touched again.
 * Opening loads the model first and creates a window only when that succeeded.
 */
#include "app/merge/merge_window.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QShowEvent>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>

#include "app/merge/merge_model.h"
#include "app/merge/merge_output_view.h"
#include "app/merge/merge_texts.h"
#include "app/merge/merge_view_controller.h"
#include "app/platform/beep.h"
#include "app/platform/file_names.h"
#include "app/platform/panel_paths.h"
#include "app/platform/sheet.h"
#include "app/shell/app_delegate.h"
#include "app/shell/command_router.h"
#include "app/shell/error_texts.h"
#include "app/views/symbol_icon.h"

namespace tarvel::merge {
namespace {

// Both texts are forced to plain text because file names go into them, and a name such as "<b>x"
// would otherwise be taken as markup.
QMessageBox* closeQuestion(QWidget* parent, const QString& message, const QString& informative) {
  auto* box = new QMessageBox(parent);
  box->setIcon(QMessageBox::Warning);
  box->setTextFormat(Qt::PlainText);
  box->setText(message);
  box->setInformativeText(informative);
  // The informative label is an internal child that Qt creates in setInformativeText, so the
  // search has to follow that call. If no label has this name, its format is left as it is.
  if (auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"))) {
    label->setTextFormat(Qt::PlainText);
  }
  return box;
}

QAbstractButton* addButton(QMessageBox* box, const QString& text, QMessageBox::ButtonRole role) {
  QPushButton* button = box->addButton(text, role);
  button->setAccessibleName(text);
  return button;
}

// As text, by its bytes: QFileInfo reads a path that is relative or holds
// ".." through UTF-8, and a name that is not UTF-8 on the way would be lost.
std::string absolutePath(const QString& path) {
  return platform::pathBytes(platform::absolutePanelPath(QDir::currentPath(), path, false))
      .toStdString();
}

}  // namespace

const std::vector<MergeWindow::ToolbarItem>& MergeWindow::toolbarItems() {
  // A null label marks a space, and the action then tells which kind: null for a fixed gap, an
  // empty string for one that stretches. The static vector is built once, so the returned
  // reference stays valid.
  static const std::vector<ToolbarItem> kItems{
      {"previousConflict", "上一处冲突", "上一处冲突", "chevron.up"},
      {"nextConflict", "下一处冲突", "下一处冲突", "chevron.down"},
      {nullptr, nullptr, nullptr, nullptr},  // a space
      {"takeLeft", "取左侧", "冲突取左侧", "rectangle.lefthalf.filled"},
      {"takeRight", "取右侧", "冲突取右侧", "rectangle.righthalf.filled"},
      {"takeLeftThenRight", "左 + 右", "冲突取两者（左在前）",
       "text.line.first.and.arrowtriangle.forward"},
      {"takeRightThenLeft", "右 + 左", "冲突取两者（右在前）",
       "text.line.last.and.arrowtriangle.forward"},
      {"takeBase", "取基准", "冲突取基准", "arrow.uturn.backward"},
      {"", nullptr, nullptr, nullptr},  // a flexible space
      {"saveDocument", "保存", "保存", "square.and.arrow.down"},
  };
  return kItems;
}

// The parameter is moved from in the initializer list, so the content is built from model_, which
// is declared before content_ and therefore already set.
MergeWindow::MergeWindow(std::shared_ptr<MergeModel> model, QWidget* parent)
    : shell::ComparisonWindow(parent),
      model_(std::move(model)),
      content_(new MergeViewController(model_, this)) {
  setCentralWidget(content_);
  // Must come before the refreshChrome call at the end, which sets the enabled state of the
  // actions collected here.
  buildToolbar();
  resize(kWidth, kHeight);
  centreOnScreen();
  QPointer<MergeWindow> self(this);
  content_->onChromeChanged = [self] {
    if (self) self->refreshChrome();
  };
  connect(this, &shell::ComparisonWindow::willClose, this, [this] { isClosed_ = true; });
  // The signal is application-wide, and the new widget is null when focus leaves the application.
  // Only focus arriving inside this window refreshes it.
  focusWatch_ = connect(qApp, &QApplication::focusChanged, this, [self](QWidget*, QWidget* now) {
    if (self && now && now->window() == self.data()) self->refreshChrome();
  });
  refreshChrome();
}

MergeWindow::~MergeWindow() {
  // The widgets below go after this body; focus moving away from them must
  // not reach this window any more.
  disconnect(focusWatch_);
  content_->onChromeChanged = nullptr;
  // Anyone still waiting for a close answer learns that the window went.
  if (closing_) {
    for (const auto& waiter : closing_->waiters) waiter.complete(true);
  }
}

void MergeWindow::buildToolbar() {
  toolbar_ = new QToolBar(QStringLiteral("合并"), this);
  toolbar_->setObjectName(QStringLiteral("TarvelCompare.Merge"));
  toolbar_->setMovable(false);
  toolbar_->setFloatable(false);
  toolbar_->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
  // Without this, QMainWindow's own context menu would offer to hide the toolbar.
  toolbar_->setContextMenuPolicy(Qt::PreventContextMenu);
  for (const ToolbarItem& item : toolbarItems()) {
    if (item.label == nullptr) {
      auto* space = new QWidget(toolbar_);
      if (item.action == nullptr) {
        space->setFixedWidth(16);
      } else {
        space->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
      }
      toolbar_->addWidget(space);
      continue;
    }
    const QString label = QString::fromUtf8(item.label);
    const QString tip = QString::fromUtf8(item.toolTip);
    QAction* action =
        toolbar_->addAction(views::symbolIcon(QString::fromLatin1(item.symbol)), label);
    action->setToolTip(tip);
    const QString command = QString::fromLatin1(item.action);
    QPointer<MergeWindow> self(this);
    // The click goes through the command router, the same one refreshChrome asks for the enabled
    // state, and not straight to performCommand.
    connect(action, &QAction::triggered, this, [self, command] {
      if (self) shell::CommandRouter::perform(self.data(), shell::Command{command, 0});
    });
    if (QWidget* button = toolbar_->widgetForAction(action)) {
      button->setAccessibleName(label);
      button->setAccessibleDescription(tip);
    }
    // The toolbar owns the action; this list keeps a plain pointer to it. Spaces never get here,
    // so each entry is a real command.
    actions_.emplace_back(command, action);
  }
  addToolBar(Qt::TopToolBarArea, toolbar_);
}

// Gives null for a command without a button, including the empty string that marks the stretching
// space.
QAction* MergeWindow::toolbarAction(const QString& action) const {
  for (const auto& [command, a] : actions_) {
    if (command == action) return a;
  }
  return nullptr;
}

void MergeWindow::refreshChrome() {
  // "[*]" is where Qt shows the edited mark; one written by a file name is
  // doubled so it stays text.
  QString title =
      merge::windowTitle(model_->left().path, model_->right().path, model_->outputPath());
  if (const std::optional<QString> summary = content_->conflictSummary()) {
    title += QStringLiteral(" — ") + *summary;
  }
  // Has to run before the window's own mark is appended, or that one would be doubled too and
  // shown as text. A file "a[*].txt" becomes "a[*][*].txt", which Qt displays as "a[*].txt".
  title.replace(QStringLiteral("[*]"), QStringLiteral("[*][*]"));
  setWindowTitle(title + QStringLiteral("[*]"));
  setWindowModified(content_->showsEdited());
  for (const auto& [command, action] : actions_) {
    action->setEnabled(shell::CommandRouter::state(this, shell::Command{command, 0}).enabled);
  }
}

int MergeWindow::cliExitCode() const { return content_->cliExitCode(); }

bool MergeWindow::respondsTo(const shell::Command& command) const {
  return content_->respondsTo(command);
}

shell::Verdict MergeWindow::validateCommand(const shell::Command& command,
                                            std::optional<bool>& checked) {
  return content_->validateCommand(command, checked);
}

void MergeWindow::performCommand(const shell::Command& command) {
  content_->performCommand(command);
}

std::optional<QString> MergeWindow::commandTitle(const shell::Command& command) {
  return content_->commandTitle(command);
}

void MergeWindow::showEvent(QShowEvent* event) {
  shell::ComparisonWindow::showEvent(event);
  // Once the window has its size: the layout is final then.
  QPointer<MergeViewController> content(content_);
  // A zero timer runs once control is back in the event loop. Each show event queues a call, so
  // viewDidAppear can run more than once for a window; with the content as context, a pending call
  // is dropped when the content is destroyed.
  QTimer::singleShot(0, content_, [content] {
    if (content) content->viewDidAppear();
  });
}

bool MergeWindow::event(QEvent* event) {
  // Coming back to the window is the moment to notice that another program rewrote or removed the
  // output.
  if (event->type() == QEvent::WindowActivate) content_->outputFileMayHaveChanged();
  return shell::ComparisonWindow::event(event);
}

// --- Closing.

bool MergeWindow::makingEdit() const { return content_->makingEdit(); }

// False means "not yet": the flow started here closes the window later through closeNow, whose
// flag makes the next call return true at once.
bool MergeWindow::shouldClose() {
  if (allowClose_) return true;
  // The window closes without a flow only if none is running, no write is pending, no edit is
  // still landing and there is nothing to ask. While a flow runs, a further close attempt just
  // joins it as a waiter, so no second question appears.
  if (!closing_ && content_->savesInFlight() <= 0 && !makingEdit() &&
      !content_->needsClosePrompt()) {
    return true;
  }
  QCoro::Task<bool> request = requestClose();  // runs on by itself; it closes the window
  return false;
}

void MergeWindow::closeNow() {
  // Set before close(), since shouldClose would otherwise start another flow. It is not cleared
  // again.
  allowClose_ = true;
  close();
}

QCoro::Task<bool> MergeWindow::requestClose() {
  if (closing_) {
    platform::OneShot<bool> answer;
    closing_->waiters.push_back(answer);
    co_return co_await answer;
  }
  auto flow = std::make_shared<CloseFlow>();
  // Stored before the flow starts: a QCoro task runs at once up to its first suspension, and a
  // request made during that time must find this flow.
  closing_ = flow;
  QPointer<MergeWindow> self(this);
  auto running = runCloseFlow();
  const bool closed = co_await running;
  // Cleared before the waiters are answered, so that a waiter asking again starts a new flow and
  // does not append to the list being walked. The local pointer keeps that list alive even if the
  // window is gone.
  if (self && closing_ == flow) closing_.reset();
  for (const auto& waiter : flow->waiters) waiter.complete(closed);
  co_return closed;
}

// Answers true when the window closed or no longer exists, false when it stays open.
QCoro::Task<bool> MergeWindow::runCloseFlow() {
  QPointer<MergeWindow> self(this);
  if (isClosed_) co_return true;
  // The output is looked at once the edit being made has landed in it.
  auto settling = content_->editsLanded(true);
  const bool settled = co_await settling;
  if (!settled || !self) co_return true;
  // Another sheet is already up, so no question can be added: the window comes to the front, beeps
  // and stays open.
  if (platform::hasSheet(this)) {
    raise();
    activateWindow();
    platform::beep();
    co_return false;
  }
  if (!content_->needsClosePrompt()) {
    closeNow();
    co_return true;
  }
  raise();
  activateWindow();
  // Choosing to save does not end the flow. An output saved with two conflicts unresolved, for
  // example, goes on to the question about those conflicts.
  if (!content_->isSaved()) {
    auto asking = confirmUnsavedOutput();
    const UnsavedAnswer answer = co_await asking;
    if (!self) co_return true;
    if (answer == UnsavedAnswer::cancel) co_return false;
    if (answer == UnsavedAnswer::discard) {
      closeNow();
      co_return true;
    }
  }
  if (content_->cliExitCode() == 0) {
    closeNow();
    co_return true;
  }
  bool close = false;
  using OnDisk = MergeViewController::SavedOutputOnDisk;
  // The file on disk is compared only when the save went to the requested output. Otherwise
  // asSaved stands in, which leads to the question about an output saved elsewhere.
  const OnDisk onDisk =
      content_->savedToRequestedOutput() ? content_->checkSavedOutputOnDisk() : OnDisk::asSaved;
  // At most one of these questions is asked, and unresolved conflicts come first, even if the file
  // on disk has changed as well.
  if (content_->unresolvedCount() >= 1) {
    auto asking = confirmUnresolvedClose();
    close = co_await asking;
  } else if (onDisk != OnDisk::asSaved) {
    auto asking = confirmSavedOutputGone(onDisk == OnDisk::missing);
    close = co_await asking;
  } else {
    auto asking = confirmOutputElsewhere();
    close = co_await asking;
  }
  if (!self) co_return true;
  if (!close) co_return false;
  closeNow();
  co_return true;
}

QCoro::Task<MergeWindow::UnsavedAnswer> MergeWindow::confirmUnsavedOutput() {
  QPointer<MergeWindow> self(this);
  const QString name =
      model_->outputPath() ? fileName(*model_->outputPath()) : untitledOutputName();
  QMessageBox* box =
      closeQuestion(this, unsavedMessage(),
                    unsavedInformative(content_->unresolvedCount(), content_->hasSaved(), name));
  const QList<QPushButton*> buttons = platform::addButtonsInOrder(
      box, {QStringLiteral("保存"), QStringLiteral("取消"), QStringLiteral("不保存")});
  // The indexes follow the order of the texts passed above: save, cancel, do not save.
  QAbstractButton* save = buttons[0];
  QAbstractButton* discard = buttons[2];
  box->setEscapeButton(buttons[1]);
  auto asking = platform::runAlertSheet(this, box);
  QAbstractButton* clicked = co_await asking;
  // The value does not matter here, since the caller tests the window itself before it reads the
  // answer.
  if (!self) co_return UnsavedAnswer::cancel;
  if (clicked == discard) co_return UnsavedAnswer::discard;
  // Anything but the two explicit choices, Escape included, keeps the window open.
  if (clicked != save) co_return UnsavedAnswer::cancel;
  QPointer<MergeViewController> content(content_);
  auto saving = content_->save();
  const bool saved = co_await saving;
  if (!self || !content) co_return UnsavedAnswer::cancel;
  // A successful write is not enough: text typed while it ran is missing from the file and leaves
  // the output unsaved. The close is then cancelled, as it is when the save fails.
  co_return saved && content->isSaved() ? UnsavedAnswer::saved : UnsavedAnswer::cancel;
}

QCoro::Task<bool> MergeWindow::confirmClose(QString message, QString informative) {
  QMessageBox* box = closeQuestion(this, message, informative);
  QAbstractButton* close = addButton(box, QStringLiteral("仍然关闭"), QMessageBox::AcceptRole);
  QAbstractButton* cancel = addButton(box, QStringLiteral("取消"), QMessageBox::RejectRole);
  // Return closes the window and Escape keeps it open.
  box->setDefaultButton(qobject_cast<QPushButton*>(close));
  box->setEscapeButton(cancel);
  auto asking = platform::runAlertSheet(this, box);
  QAbstractButton* clicked = co_await asking;
  co_return clicked == close;
}

QCoro::Task<bool> MergeWindow::confirmUnresolvedClose() {
  return confirmClose(unresolvedMessage(content_->unresolvedCount()), unresolvedInformative());
}

// The last question in line, reached with all conflicts resolved and no change found on disk. A
// path that is not set gives an empty name.
QCoro::Task<bool> MergeWindow::confirmOutputElsewhere() {
  const QString requested =
      model_->requestedOutputPath() ? fileName(*model_->requestedOutputPath()) : QString();
  const QString output = model_->outputPath() ? fileName(*model_->outputPath()) : QString();
  return confirmClose(elsewhereMessage(requested), elsewhereInformative(requested, output));
}

QCoro::Task<bool> MergeWindow::confirmSavedOutputGone(bool missing) {
  const QString name = model_->outputPath() ? fileName(*model_->outputPath()) : QString();
  return confirmClose(savedOutputGoneMessage(name, missing),
                      savedOutputGoneInformative(name, missing));
}

// --- Opening.

QCoro::Task<client::Outcome<LoadedMergeWindow>> loadMergeWindow(QString left, QString right,
                                                                QString base,
                                                                std::optional<QString> output) {
  std::optional<std::string> outputPath;
  if (output) outputPath = absolutePath(*output);
  // The model takes the base between left and right, while this function receives it last. All
  // three are strings, so a swapped argument would still compile.
  auto loading =
      MergeModel::load(absolutePath(left), absolutePath(base), absolutePath(right), outputPath);
  client::Outcome<LoadedMerge> loaded = co_await loading;
  if (!loaded) co_return std::unexpected(loaded.error());
  // The window is created without a parent, so whoever receives the result must present or delete
  // it.
  co_return LoadedMergeWindow(new MergeWindow(std::move(loaded->model)));
}

QCoro::Task<QPointer<MergeWindow>> openMergeComparison(shell::AppDelegate& delegate, QString left,
                                                       QString right, QString base,
                                                       std::optional<QString> output,
                                                       std::optional<bool> origin) {
  // The delegate may be destroyed while the files load, so the reference is not used after the
  // wait.
  QPointer<shell::AppDelegate> guarded(&delegate);
  auto loading =
      loadMergeWindow(std::move(left), std::move(right), std::move(base), std::move(output));
  client::Outcome<LoadedMergeWindow> loaded = co_await loading;
  if (!loaded) {
    QMessageBox* alert = shell::errorAlert(loaded.error(), QStringLiteral("无法打开三方合并"));
    alert->setAttribute(Qt::WA_DeleteOnClose);
    // open() does not block: the null result is returned while the alert is still showing, and the
    // alert deletes itself when closed.
    alert->open();
    co_return QPointer<MergeWindow>();
  }
  if (!guarded) {
    // With no delegate left to present it, nobody would own the window.
    delete loaded->window;
    co_return QPointer<MergeWindow>();
  }
  guarded->present(loaded->window, origin);
  co_return QPointer<MergeWindow>(loaded->window);
}

}  // namespace tarvel::merge
