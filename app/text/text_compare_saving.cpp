// The text window's document commands: Save, Save As (with the encoding,
// mark and line-ending row below the panel) and Save All, the question
// before writing a side that loading changed, the offer to overwrite a file
// another program changed, and the offer of Save As when the encoding cannot
// hold the text or the file may not be written. Every question is a sheet of
// the window.
#include <QDir>
#include <QFile>
#include <QGridLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QUrl>
#include <QVariantMap>

#include "app/engine-client/conveniences.h"
#include "app/platform/file_names.h"
#include "app/platform/notifier.h"
#include "app/platform/panel_paths.h"
#include "app/platform/save_panel.h"
#include "app/platform/sheet.h"
#include "app/shell/error_texts.h"
#include "app/shell/free_name_write.h"
#include "app/shell/replace_question.h"
#include "app/text/diff_pane_view.h"
#include "app/text/save_accessory.h"
#include "app/text/text_compare_model.h"
#include "app/text/text_compare_view_controller.h"
#include "app/text/text_compare_window.h"

namespace tarvel::text {

namespace {

QString qpath(const std::string& path) {
  return platform::pathFromBytes(QByteArray::fromStdString(path));
}

// Whether two paths name one file by their text, once "." and ".." are
// resolved. A link to the file is another name, asked about first.
bool sameFile(const std::string& a, const std::string& b) {
  const auto clean = [](const std::string& p) {
    return platform::absolutePanelPath(QDir::currentPath(), qpath(p), false);
  };
  return clean(a) == clean(b);
}

// A question with a first (default) and a cancelling button; the caller
// adds further buttons when it needs them.
struct Question {
  QMessageBox* box;
  QAbstractButton* first;
  QAbstractButton* cancel;
};

Question question(QMessageBox::Icon icon, const QString& text, const QString& informative,
                  const QString& firstTitle) {
  auto* box = new QMessageBox();
  box->setIcon(icon);
  // File names must never be read as markup.
  box->setTextFormat(Qt::PlainText);
  box->setText(text);
  box->setInformativeText(informative);
  if (auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"))) {
    label->setTextFormat(Qt::PlainText);
  }
  QPushButton* first = box->addButton(firstTitle, QMessageBox::AcceptRole);
  QPushButton* cancel = box->addButton(QStringLiteral("取消"), QMessageBox::RejectRole);
  box->setDefaultButton(first);
  box->setEscapeButton(cancel);
  return {box, first, cancel};
}

}  // namespace

void TextCompareViewController::postDidSave(const std::string& path) {
  QVariantMap info;
  info.insert(QStringLiteral("url"), QUrl(platform::fileUrl(qpath(path))));
  platform::Notifier::shared().post(QString::fromLatin1(platform::names::textComparisonDidSave),
                                    this, info);
}

QCoro::Task<bool> TextCompareViewController::saveWaitsForEdit() {
  QPointer<TextCompareViewController> self(this);
  ++savesWaiting_;
  revalidateMenus();
  QCoro::Task<bool> waiting = views::WaitingInput::waitForTurn(waiting_, this);
  if (!co_await waiting || !self) co_return false;
  --savesWaiting_;
  revalidateMenus();
  co_return true;
}

QCoro::Task<> TextCompareViewController::runSave() {
  QPointer<TextCompareViewController> self(this);
  if (waiting_->saveMustWait()) {
    QCoro::Task<bool> waiting = saveWaitsForEdit();
    if (!co_await waiting || !self) co_return;
    // Nothing left to save (an undo before it, or the edit was refused):
    // refused as it would have been at once, with the run's bell.
    const TextCompareModel::Document& document = self->model_->document(self->activeSide());
    if (document.isBinary || !document.changes.isDirty()) {
      self->waiting_->ring();
      co_return;
    }
  }
  QCoro::Task<bool> saving = self->save(self->activeSide());
  co_await saving;
}

QCoro::Task<> TextCompareViewController::runSaveAs() {
  QPointer<TextCompareViewController> self(this);
  if (waiting_->saveMustWait()) {
    QCoro::Task<bool> waiting = saveWaitsForEdit();
    if (!co_await waiting || !self) co_return;
  }
  QCoro::Task<bool> saving = self->saveAs(self->activeSide(), false);
  co_await saving;
}

QCoro::Task<> TextCompareViewController::runSaveAll() {
  QPointer<TextCompareViewController> self(this);
  if (waiting_->saveMustWait()) {
    QCoro::Task<bool> waiting = saveWaitsForEdit();
    if (!co_await waiting || !self) co_return;
    const auto unsaved = [&](Side side) {
      const TextCompareModel::Document& d = self->model_->document(side);
      return !d.isBinary && d.changes.isDirty();
    };
    if (!unsaved(Side::left) && !unsaved(Side::right)) {
      self->waiting_->ring();
      co_return;
    }
  }
  QCoro::Task<> saving = self->saveAll();
  co_await saving;
}

QCoro::Task<bool> TextCompareViewController::save(Side side) {
  QPointer<TextCompareViewController> self(this);
  const TextCompareModel::Document& document = model_->document(side);
  if (document.isBinary) co_return true;
  if (!document.url || document.isNullDevice()) {
    QCoro::Task<bool> asking = saveAs(side, false);
    co_return co_await asking;
  }
  QCoro::Task<bool> confirming = confirmLossySave(side);
  const bool confirmed = co_await confirming;
  if (!confirmed || !self) co_return false;
  QCoro::Task<bool> writing = self->saveInPlace(side, false);
  co_return co_await writing;
}

QCoro::Task<bool> TextCompareViewController::confirmLossySave(Side side) {
  const TextCompareModel::Document& document = model_->document(side);
  if (!document.lossy) co_return true;
  Question ask = question(
      QMessageBox::Critical,
      QStringLiteral("“") + document.title() + QStringLiteral("”无法按 ") +
          QString::fromStdString(document.buffer.encoding()) + QStringLiteral(" 原样保存。"),
      QStringLiteral(
          "载入时有字节无法解码（显示为 �），或有字符在该编码中有多种写法、保存时会改写成标准写法。"
          "保存后这些原始字节会永久改变。如果编码识别错了，请先用“以其他编码重新打开”；"
          "也可以用“另存为”换一种编码。"),
      QStringLiteral("仍然保存"));
  QCoro::Task<QAbstractButton*> asking = platform::runAlertSheet(window(), ask.box);
  QAbstractButton* clicked = co_await asking;
  co_return clicked == ask.first;
}

QCoro::Task<bool> TextCompareViewController::saveInPlace(Side side, bool overwrite) {
  QPointer<TextCompareViewController> self(this);
  std::shared_ptr<TextCompareModel> model = model_;
  const QString name = model->document(side).title();
  QCoro::Task<TextCompareModel::SaveOutcome> writing = model->save(side, overwrite);
  const TextCompareModel::SaveOutcome outcome = co_await writing;
  if (!self) co_return outcome.has_value();
  if (outcome) {
    self->updateHeaders();
    self->updateStatus();
    self->revalidateMenus();
    if (*outcome) {
      self->forgetExternalChange(**outcome);
      if (const auto& url = model->document(**outcome).url) self->postDidSave(*url);
    }
    // The write is a change on disk the watch reports a moment later: the
    // look it leads to is due from now, so the window never seems settled
    // in between.
    self->requestDiskCheck();
    co_return true;
  }
  const TextCompareModel::SaveError& error = outcome.error();
  if (error.kind == TextCompareModel::SaveError::Kind::modifiedOnDisk) {
    Question ask =
        question(QMessageBox::Warning, error.description(),
                 QStringLiteral("仍要用当前内容覆盖磁盘上的版本吗？"), QStringLiteral("覆盖"));
    QCoro::Task<QAbstractButton*> asking = platform::runAlertSheet(self->window(), ask.box);
    QAbstractButton* clicked = co_await asking;
    if (!self || clicked != ask.first) co_return false;
    QCoro::Task<bool> again = self->saveInPlace(side, true);
    co_return co_await again;
  }
  const shell::ErrorValue shown = error.cause ? shell::ErrorValue(*error.cause)
                                              : shell::ErrorValue::described(error.description());
  QMessageBox* alert =
      shell::errorAlert(shown, QStringLiteral("无法保存“") + name + QStringLiteral("”。"));
  // The text cannot be written in its encoding, or the file may not be
  // written: another encoding or another file may do.
  const api::EngineError* engine = shown.engineError();
  const api::EngineError::Io* io = engine ? engine->get_if<api::EngineError::Io>() : nullptr;
  const bool offerSaveAs =
      engine && (engine->get_if<api::EngineError::Unmappable>() || (io && io->permissionDenied));
  QAbstractButton* saveAsButton = nullptr;
  if (offerSaveAs) {
    alert->setStandardButtons(QMessageBox::NoButton);
    QPushButton* first = alert->addButton(QStringLiteral("另存为…"), QMessageBox::AcceptRole);
    QPushButton* cancel = alert->addButton(QStringLiteral("取消"), QMessageBox::RejectRole);
    alert->setDefaultButton(first);
    alert->setEscapeButton(cancel);
    saveAsButton = first;
  }
  QCoro::Task<QAbstractButton*> showing = platform::runAlertSheet(self->window(), alert);
  QAbstractButton* clicked = co_await showing;
  if (!self || !saveAsButton || clicked != saveAsButton) co_return false;
  QCoro::Task<bool> asking = self->saveAs(side, true);
  co_return co_await asking;
}

QCoro::Task<bool> TextCompareViewController::saveAs(Side side, bool lossyConfirmed) {
  QPointer<TextCompareViewController> self(this);
  std::shared_ptr<TextCompareModel> model = model_;
  if (!lossyConfirmed) {
    QCoro::Task<bool> confirming = confirmLossySave(side);
    const bool confirmed = co_await confirming;
    if (!confirmed || !self) co_return false;
  }
  const TextCompareModel::Document& document = model->document(side);
  const TextCompareModel::Document& other = model->document(api::other(side));
  std::optional<std::string> proposed;
  if (document.url && !document.isNullDevice()) {
    proposed = document.url;
  } else if (document.isNullDevice() && other.url && !other.isNullDevice()) {
    proposed = other.url;
  }

  // The window asks before writing over a file, in a sheet.
  platform::SavePanel* panel = platform::makeSavePanel(
      nullptr,
      side == Side::left ? QStringLiteral("将左侧文件另存为") : QStringLiteral("将右侧文件另存为"),
      QStringLiteral("保存"));
  panel->setObjectName(QStringLiteral("textSavePanel"));
  // In the folder of the file, by its bytes.
  if (proposed) {
    panel->proposeFile(qpath(*proposed));
  } else {
    QString folder;
    if (other.url && !other.isNullDevice()) {
      folder = platform::parentPath(platform::absolutePanelPath(QDir::currentPath(),
                                                                qpath(*other.url), false));
    }
    panel->propose(folder, QStringLiteral("未命名.txt"));
  }
  auto* accessory = new SaveAccessory(document.buffer.encoding(), document.buffer.hasBom(), panel);
  accessory->setObjectName(QStringLiteral("textSaveAccessory"));
  if (auto* grid = qobject_cast<QGridLayout*>(panel->layout())) {
    grid->addWidget(accessory, grid->rowCount(), 0, 1, grid->columnCount());
  }
  QCoro::Task<platform::SheetResult> showing = platform::runSheet(window(), panel);
  const platform::SheetResult answer = co_await showing;
  // The sheet deletes the panel only after this has read it.
  if (!self || !answer.finished || answer.code != QDialog::Accepted) co_return false;
  const QString target = panel->chosenPath();
  if (target.isEmpty()) co_return false;
  const std::string path = platform::pathBytes(target).toStdString();
  const std::string encoding = accessory->selectedEncoding();
  const bool bom = accessory->writesBom();
  const std::optional<api::Eol> lineEnding = accessory->lineEnding();

  // Another file of that name is replaced only when the user says so.
  const bool ownFile = document.url && sameFile(*document.url, path);
  const bool taken = platform::existsAt(target);
  if (!ownFile) {
    // Not the side's own file: its whole path says which one it is.
    QCoro::Task<bool> asking =
        shell::confirmWrite(self->window(), target, platform::shownName(target));
    const bool replace = co_await asking;
    if (!self || !replace) co_return false;
  }

  // A name found free is only created; a file another program put there
  // meanwhile is asked about as any other file of that name.
  api::WriteMode mode = shell::writeModeFor(target, taken);
  TextCompareModel::SaveOutcome outcome;
  for (;;) {
    QCoro::Task<TextCompareModel::SaveOutcome> writing =
        model->saveAs(side, path, encoding, bom, lineEnding, mode);
    outcome = co_await writing;
    if (!self) co_return outcome.has_value();
    if (outcome || mode != api::WriteMode::createOnly ||
        outcome.error().kind != TextCompareModel::SaveError::Kind::modifiedOnDisk) {
      break;
    }
    QCoro::Task<bool> asking = shell::confirmReplace(self->window(), platform::shownName(target));
    const bool replace = co_await asking;
    if (!self || !replace) co_return false;
    mode = api::WriteMode::createOrReplace;
  }
  if (outcome) {
    if (*outcome) self->forgetExternalChange(**outcome);
    self->refreshAfterDocumentChange();
    self->revalidateMenus();
    self->postDidSave(path);
    self->requestDiskCheck();
    co_return true;
  }
  const TextCompareModel::SaveError& error = outcome.error();
  const shell::ErrorValue shown = error.cause ? shell::ErrorValue(*error.cause)
                                              : shell::ErrorValue::described(error.description());
  QMessageBox* alert = shell::errorAlert(
      shown, QStringLiteral("无法保存“") + platform::shownFileName(path) + QStringLiteral("”。"));
  QCoro::Task<QAbstractButton*> showingError = platform::runAlertSheet(self->window(), alert);
  co_await showingError;
  co_return false;
}

QCoro::Task<> TextCompareViewController::saveAll() {
  QPointer<TextCompareViewController> self(this);
  std::shared_ptr<TextCompareModel> model = model_;
  for (const Side side : client::kAllSides) {
    if (!self) co_return;
    const TextCompareModel::Document& document = model->document(side);
    if (document.isBinary || !document.changes.isDirty()) continue;
    bool saved = false;
    if (!document.url || document.isNullDevice()) {
      QCoro::Task<bool> asking = self->saveAs(side, false);
      saved = co_await asking;
    } else {
      QCoro::Task<bool> confirming = self->confirmLossySave(side);
      const bool confirmed = co_await confirming;
      if (!confirmed || !self) co_return;
      QCoro::Task<bool> writing = self->saveInPlace(side, false);
      saved = co_await writing;
    }
    if (!saved) co_return;
  }
}

}  // namespace tarvel::text
