/*
 * Runs an export as one coroutine: choose a destination, settle replacement, await the report,
 * write it in the background, tell the outcome. A finished report is wrapped in a task, so both
 * overloads share that path. View and window may be destroyed while the coroutine is suspended, so
 * they are held in QPointers and tested before later use. The look at the target after the panel
 * closes sets the write mode, and a file that appears after it leads to a question and a second
 * write.
 */
#include "app/shell/html_export.h"

#include <QFile>
#include <QLocale>
#include <QMessageBox>
#include <QPointer>
#include <QWidget>

#include "app/engine-client/engine.h"
#include "app/engine-client/folder_protocols.h"
#include "app/platform/file_names.h"
#include "app/platform/panel_paths.h"
#include "app/platform/save_panel.h"
#include "app/platform/sheet.h"
#include "app/shell/free_name_write.h"
#include "app/shell/replace_question.h"
#include "engine/shown_name.h"

namespace tarvel::shell {

namespace {

platform::SavePanel* savePanel() {
  platform::SavePanel* panel =
      platform::makeSavePanel(nullptr, QString::fromUtf8(kExportTitle), QStringLiteral("导出"));
  panel->setObjectName(QStringLiteral("htmlExportPanel"));
  panel->setNameFilter(QStringLiteral("HTML (*.html *.htm)"));
  panel->setDefaultSuffix(QStringLiteral("html"));
  panel->propose(QString(), QString::fromUtf8(kProposedReportName));
  return panel;
}

}  // namespace

QCoro::Task<> exportHtmlReport(QWidget* view, std::shared_ptr<client::HtmlReportProtocol> report,
                               std::function<void(const QString&)> showStatus) {
  if (!report) co_return;
  // The report is passed as a parameter, not captured: parameters live in the coroutine's frame,
  // while captures would go with the temporary lambda.
  QCoro::Task<PreparedReport> prepared =
      [](std::shared_ptr<client::HtmlReportProtocol> made) -> QCoro::Task<PreparedReport> {
    PreparedReport ready{std::move(made)};
    co_return ready;
  }(std::move(report));
  QCoro::Task<> exporting = exportHtmlReport(view, std::move(prepared), std::move(showStatus));
  co_await exporting;
}

QCoro::Task<> exportHtmlReport(QWidget* view, QCoro::Task<PreparedReport> preparing,
                               std::function<void(const QString&)> showStatus) {
  if (!view) co_return;
  // A view that is its own top level is in no window.
  QWidget* window = view->window();
  if (window == view || platform::hasSheet(window)) co_return;
  QPointer<QWidget> guardedView(view);
  QPointer<QWidget> guardedWindow(window);

  platform::SavePanel* panel = savePanel();
  QCoro::Task<platform::SheetResult> showing = platform::runSheet(window, panel);
  const platform::SheetResult answer = co_await showing;
  // The sheet deletes the panel only after this has read it.
  if (!guardedWindow || !answer.finished || answer.code != QDialog::Accepted) co_return;
  const QString target = panel->chosenPath();
  if (target.isEmpty()) co_return;
  const std::string path = platform::pathBytes(target).toStdString();
  // Looked up once, before the question and the wait for the report; the create-only mode covers a
  // file that appears later.
  const bool taken = platform::existsAt(target);
  {
    // The file replaced is no file of the comparison: its whole path says
    // which one it is.
    QCoro::Task<bool> asking = confirmWrite(guardedWindow, target, platform::shownName(target));
    const bool replace = co_await asking;
    if (!guardedWindow || !replace) co_return;
  }

  const PreparedReport prepared = co_await preparing;
  const auto& report = prepared.report;
  // A null report inside a successful outcome ends the export silently, while a failed preparation
  // goes on to the alert.
  if (report && !*report) co_return;
  client::Outcome<void> outcome;
  if (!report) {
    outcome = std::unexpected(report.error());
  } else {
    // A name found free is only created; a file another program put there
    // meanwhile is asked about as any other file of that name.
    api::WriteMode mode = writeModeFor(target, taken);
    // At most two writes: a create-only one refused with ModifiedOnDisk leads to the question, and
    // after a yes the mode is createOrReplace, with which any result leaves the loop.
    for (;;) {
      // Captured by value: the shared pointer keeps the report alive during the write, and mode
      // may change afterwards.
      auto writing = client::Engine::background(
          [made = *report, path, mode] { return made->write(path, mode); });
      outcome = co_await writing;
      // When the window has gone there is nobody to ask; the error stays in the outcome and the
      // visibility test below ends the export.
      if (outcome || mode != api::WriteMode::createOnly ||
          !outcome.error().is<api::EngineError::ModifiedOnDisk>() || !guardedWindow) {
        break;
      }
      QCoro::Task<bool> asking = confirmReplace(guardedWindow, platform::shownName(target));
      const bool replace = co_await asking;
      if (!guardedWindow || !replace) co_return;
      mode = api::WriteMode::createOrReplace;
    }
  }
  if (outcome) {
    // Success needs the view, whose callback may use it; the failure alert needs the window, as
    // its sheet is attached there.
    if (guardedView && showStatus) showStatus(QString::fromUtf8(kExportedStatus));
    co_return;
  }
  if (!guardedWindow || !guardedWindow->isVisible()) co_return;
  QMessageBox* alert =
      errorAlert(ErrorValue(outcome.error()), QString::fromUtf8(kExportFailedTitle));
  QCoro::Task<QAbstractButton*> alerting = platform::runAlertSheet(guardedWindow, alert);
  co_await alerting;
}

std::string reportName(std::string_view path) { return tarvel_core::shown_name(path); }

api::HtmlOptions folderHtmlOptions(const std::string& left, const std::string& right,
                                   std::uint8_t view) {
  api::HtmlOptions options;
  // Labels go through the naming rule for display; the path fields keep the original bytes.
  options.leftLabel = reportName(left);
  options.rightLabel = reportName(right);
  options.leftPath = left;
  options.rightPath = right;
  options.unsaved = false;
  // A report speaks the interface's language, Chinese under any locale.
  options.chinese = true;
  options.view = view;
  options.context = 0;
  return options;
}

}  // namespace tarvel::shell
