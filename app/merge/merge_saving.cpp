// Saving the merge output: the text as shown, every line break turned into
// the output's line ending, encoded as chosen and written through the
// engine's safe writer in the background. A plain save passes the stamp of
// the output file as last read or written, so a file another program
// changed meanwhile is overwritten only on request.
#include <qcoro/qcorotimer.h>

#include <QAbstractButton>
#include <QGridLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <limits>

#include "app/engine-client/engine.h"
#include "app/merge/merge_model.h"
#include "app/merge/merge_save_accessory.h"
#include "app/merge/merge_texts.h"
#include "app/merge/merge_view_controller.h"
#include "app/models/merge/merge_output_state.h"
#include "app/models/merge/replaced_lines.h"
#include "app/platform/file_names.h"
#include "app/platform/panel_paths.h"
#include "app/platform/save_panel.h"
#include "app/platform/sheet.h"
#include "app/shell/error_texts.h"
#include "app/shell/free_name_write.h"
#include "app/shell/replace_question.h"
#include "engine-interface/api/functions.h"

namespace tarvel::merge {
namespace {

// The expected stamp of an output that did not exist when the window
// loaded: no file carries it, so a file that appeared there since is
// refused as changed on disk, while a path that is still free is created.
constexpr api::FileStamp kNoFileStamp{std::numeric_limits<std::uint64_t>::max(),
                                      std::numeric_limits<std::int64_t>::min(), 0, 0, 0};

// How often a close or a save looks whether the edit being made has landed
// and the saves being written have finished.
constexpr std::chrono::milliseconds kSaveWaitStep{20};

QString qpath(const std::string& path) {
  return platform::pathFromBytes(QByteArray::fromStdString(path));
}

QMessageBox* question(QWidget* parent, QMessageBox::Icon icon, const QString& message,
                      const QString& informative) {
  auto* box = new QMessageBox(parent);
  box->setIcon(icon);
  box->setTextFormat(Qt::PlainText);
  box->setText(message);
  box->setInformativeText(informative);
  // File names in either text must never be read as markup.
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

}  // namespace

QCoro::Task<bool> MergeViewController::editsLanded(bool saves) {
  QPointer<MergeViewController> self(this);
  const auto waiting = [&] {
    return self->makingEdit() || (saves && (self->savesInFlight_ > 0 || self->savesWaiting_ > 0));
  };
  while (waiting()) {
    auto pause = QCoro::sleepFor(kSaveWaitStep);
    co_await pause;
    if (!self) co_return false;
  }
  co_return true;
}

QCoro::Task<bool> MergeViewController::saveWaitsForEdit() {
  QPointer<MergeViewController> self(this);
  ++savesWaiting_;
  chromeChanged();
  auto waiting = views::WaitingInput::waitForTurn(output_->waitingInput(), this);
  if (!co_await waiting || !self) co_return false;
  --savesWaiting_;
  chromeChanged();
  co_return true;
}

QCoro::Task<bool> MergeViewController::save() {
  if (!state_) co_return false;
  QPointer<MergeViewController> self(this);
  if (output_ && output_->waitingInput()->saveMustWait()) {
    auto waiting = saveWaitsForEdit();
    if (!co_await waiting || !self) co_return false;
    // Nothing left to save (an undo before it, or the edit was refused):
    // refused as it would have been at once, with the run's bell.
    if (outputSavedOnDisk()) {
      output_->waitingInput()->ring();
      co_return false;
    }
  }
  // A save ends the typing run: typing after it is a step of its own.
  typing_.reset();
  if (!model_->outputPath()) {
    auto choosing = saveAs(std::nullopt);
    co_return co_await choosing;
  }
  auto confirming = confirmLossySave();
  const bool confirmed = co_await confirming;
  if (!confirmed || !self || !model_->outputPath()) co_return false;
  auto writing = write(*model_->outputPath(), outputEncoding_, outputHasBom_,
                       outputStamp_ ? *outputStamp_ : kNoFileStamp);
  co_return co_await writing;
}

QCoro::Task<bool> MergeViewController::saveAs(std::optional<std::string> encoding) {
  if (!state_) co_return false;
  QPointer<MergeViewController> self(this);
  if (output_ && output_->waitingInput()->saveMustWait()) {
    auto waiting = saveWaitsForEdit();
    if (!co_await waiting || !self) co_return false;
  }
  typing_.reset();
  auto confirming = confirmLossySave();
  const bool confirmed = co_await confirming;
  if (!confirmed || !self) co_return false;

  platform::SavePanel* panel =
      platform::makeSavePanel(window(), QStringLiteral("保存合并结果"), QStringLiteral("保存"));
  panel->setObjectName(QStringLiteral("mergeSavePanel"));
  // In the folder of the output (else of the left input), by its bytes.
  panel->proposeFile(qpath(model_->outputPath() ? *model_->outputPath() : model_->left().path));
  auto* accessory = encoding ? new MergeSaveAccessory(*encoding, false, panel)
                             : new MergeSaveAccessory(outputEncoding_, outputHasBom_, panel);
  accessory->setObjectName(QStringLiteral("mergeSaveAccessory"));
  if (auto* grid = qobject_cast<QGridLayout*>(panel->layout())) {
    grid->addWidget(accessory, grid->rowCount(), 0, 1, grid->columnCount());
  }
  auto showing = platform::runSheet(window(), panel);
  const platform::SheetResult answer = co_await showing;
  // The panel is still there until the next suspension.
  if (!self || !answer.finished || answer.code != QDialog::Accepted) co_return false;
  if (panel->chosenPath().isEmpty()) co_return false;
  const std::string path = platform::pathBytes(panel->chosenPath()).toStdString();
  const std::string chosenEncoding = accessory->selectedEncoding();
  const bool bom = accessory->writesBom();

  // Another file of that name is replaced only when the user says so; an
  // input of the merge too, its column then no longer showing the file.
  // The current output is written as a plain save writes it, its stamp
  // checked.
  const auto isTarget = [&path](const std::string& other) {
    std::error_code error;
    return other == path || std::filesystem::equivalent(other, path, error);
  };
  QStringList inputs;
  for (const models::MergeColumn c : models::kMergeColumns) {
    if (isTarget(model_->input(c).path)) inputs << columnTitle(c);
  }
  const bool ownOutput = model_->outputPath() && isTarget(*model_->outputPath());
  const bool taken = platform::existsAt(qpath(path));
  if (!ownOutput || !inputs.isEmpty()) {
    // A file that is not the output being saved is named by its whole path.
    auto asking = shell::confirmWrite(
        window(), qpath(path), ownOutput ? fileName(path) : platform::shownName(qpath(path)),
        inputs.isEmpty() ? shell::replaceConsequence() : replaceInputInformative(inputs));
    const bool replace = co_await asking;
    if (!self || !replace) co_return false;
  }
  std::optional<api::FileStamp> expected;
  if (ownOutput) expected = outputStamp_ ? *outputStamp_ : kNoFileStamp;
  // A name found free is only created.
  auto writing =
      write(path, chosenEncoding, bom, expected, shell::writeModeFor(qpath(path), taken));
  co_return co_await writing;
}

QCoro::Task<bool> MergeViewController::confirmLossySave() {
  QStringList names;
  bool replacements = false;
  for (const models::MergeColumn c : models::kMergeColumns) {
    if (model_->input(c).lossy) names << fileName(model_->input(c).path);
    replacements = replacements || model_->input(c).decodedWithReplacements;
  }
  if (names.isEmpty()) co_return true;
  QPointer<MergeViewController> self(this);
  // Which lines of the output stand for bytes decoding replaced, traced in
  // the background over the text as it is now.
  std::vector<models::ReplacedLine> replaced;
  if (replacements && state_ && output_text_) {
    auto tracing = client::Engine::background(
        [text = output_text_->snapshot(), tracker = state_->tracker(), regions = layout_.regions(),
         sources = models::MergeSources{model_->left().buffer, model_->base().buffer,
                                        model_->right().buffer},
         lines = std::array<std::vector<std::int64_t>, 3>{model_->left().replacedLines,
                                                          model_->base().replacedLines,
                                                          model_->right().replacedLines}] {
          return models::replacedLines(*text, tracker, regions, sources, lines);
        });
    client::Outcome<std::vector<models::ReplacedLine>> traced = co_await tracing;
    if (!self) co_return false;
    if (traced) replaced = std::move(*traced);
  }
  const bool unconfirmed = std::ranges::any_of(replaced, [&](const models::ReplacedLine& line) {
    return !confirmedReplaced_.contains({line.column, line.line});
  });
  if (lossyConfirmed_ && !unconfirmed) co_return true;
  QString informative = lossyInformative(names, outputEncoding_);
  if (!replaced.empty()) informative += QStringLiteral("\n\n") + replacedLinesInformative(replaced);
  QMessageBox* box = question(window(), QMessageBox::Critical, lossyMessage(), informative);
  QAbstractButton* goOn = addButton(box, QStringLiteral("仍然保存"), QMessageBox::AcceptRole);
  QAbstractButton* cancel = addButton(box, QStringLiteral("取消"), QMessageBox::RejectRole);
  box->setDefaultButton(qobject_cast<QPushButton*>(goOn));
  box->setEscapeButton(cancel);
  auto asking = platform::runAlertSheet(window(), box);
  QAbstractButton* clicked = co_await asking;
  if (!self || clicked != goOn) co_return false;
  lossyConfirmed_ = true;
  for (const models::ReplacedLine& line : replaced)
    confirmedReplaced_.insert({line.column, line.line});
  co_return true;
}

QCoro::Task<bool> MergeViewController::write(std::string path, std::string encoding, bool hasBom,
                                             std::optional<api::FileStamp> expectedStamp,
                                             api::WriteMode mode) {
  if (!output_) co_return false;
  QPointer<MergeViewController> self(this);
  const std::int64_t generation = editGeneration_;
  const bool resolvedNow = !state_ || state_->tracker().unresolvedCount() == 0;

  ++savesInFlight_;
  chromeChanged();
  // The text as it is now, shared rather than copied (a copy of a large
  // output held the main thread); splitting it into lines and encoding them
  // runs in the background with the write, off the main thread.
  auto writing = client::Engine::background(
      [path, text = output_text_->snapshot(), eol = outputEol_, encoding, hasBom, expectedStamp,
       mode]() mutable {
        const models::MergeOutputBuilder::SaveForm form =
            models::MergeOutputBuilder::saveForm(*text, eol);
        // An edit from here on changes the window's text in place.
        text.reset();
        std::string joined;
        for (std::size_t i = 0; i < form.lines.size(); ++i) {
          if (i > 0) joined.push_back('\n');
          joined += form.lines[i];
        }
        std::vector<std::uint8_t> eols;
        eols.reserve(form.eols.size());
        for (const api::Eol e : form.eols) eols.push_back(static_cast<std::uint8_t>(e));
        return api::saveJoined(path, joined, eols, encoding, hasBom, expectedStamp, mode);
      });
  client::Outcome<api::FileStamp> written = co_await writing;
  if (!self) co_return false;
  --savesInFlight_;

  if (written) {
    outputStamp_ = *written;
    model_->setOutputPath(path);
    if (savedToRequestedOutput()) {
      resolvedOutputStamp_ = resolvedNow ? std::optional<api::FileStamp>(*written) : std::nullopt;
    }
    outputEncoding_ = encoding;
    outputHasBom_ = hasBom;
    hasSaved_ = true;
    lossyConfirmed_ = true;
    // An edit made while the file was written leaves the window unsaved.
    isSaved_ = editGeneration_ == generation;
    checkSavedOutputOnDisk();
    outputDidChange();
    co_return true;
  }
  chromeChanged();

  const client::CallError& error = written.error();
  const QString name = fileName(path);
  if (mode == api::WriteMode::createOnly && error.is<api::EngineError::ModifiedOnDisk>()) {
    // Another program put a file at the free name: asked about as any file
    // of that name is, by its whole path.
    auto asking = shell::confirmReplace(window(), platform::shownName(qpath(path)));
    const bool replace = co_await asking;
    if (!self || !replace) co_return false;
    auto again = write(path, encoding, hasBom, std::nullopt);
    co_return co_await again;
  }
  if (error.is<api::EngineError::ModifiedOnDisk>()) {
    QMessageBox* box = question(window(), QMessageBox::Warning, modifiedOnDiskMessage(name),
                                modifiedOnDiskInformative());
    QAbstractButton* overwrite = addButton(box, QStringLiteral("覆盖"), QMessageBox::AcceptRole);
    QAbstractButton* cancel = addButton(box, QStringLiteral("取消"), QMessageBox::RejectRole);
    box->setDefaultButton(qobject_cast<QPushButton*>(overwrite));
    box->setEscapeButton(cancel);
    auto asking = platform::runAlertSheet(window(), box);
    QAbstractButton* clicked = co_await asking;
    if (!self || clicked != overwrite) co_return false;
    auto again = write(path, encoding, hasBom, std::nullopt);
    co_return co_await again;
  }

  std::optional<std::string> offerEncoding;
  bool offerSaveAs = false;
  if (const api::EngineError* engine = error.engineError()) {
    if (engine->get_if<api::EngineError::Unmappable>()) {
      offerSaveAs = true;
      offerEncoding = "UTF-8";
    } else if (const auto* io = engine->get_if<api::EngineError::Io>()) {
      offerSaveAs = io->notFound || io->permissionDenied;
    }
  }
  QMessageBox* box = shell::errorAlert(shell::ErrorValue(error), saveFailedTitle(name), window());
  QAbstractButton* saveAsButton = nullptr;
  if (offerSaveAs) {
    box->setStandardButtons(QMessageBox::NoButton);
    saveAsButton = addButton(box, QStringLiteral("另存为…"), QMessageBox::AcceptRole);
    QAbstractButton* cancel = addButton(box, QStringLiteral("取消"), QMessageBox::RejectRole);
    box->setDefaultButton(qobject_cast<QPushButton*>(saveAsButton));
    box->setEscapeButton(cancel);
  }
  auto telling = platform::runAlertSheet(window(), box);
  QAbstractButton* clicked = co_await telling;
  if (!self || !saveAsButton || clicked != saveAsButton) co_return false;
  auto choosing = saveAs(offerEncoding);
  co_return co_await choosing;
}

}  // namespace tarvel::merge
