/*
 * Turns the model's current comparison into an HTML report and hands it to the shell's export. The
 * window's action first checks that the comparison is settled, then takes the filter as the view,
 * gathers labels, paths and the unsaved mark from both documents, and has the engine session build
 * the report from these and the model's rules. The export then runs as a coroutine that reports
 * back through the status line.
 */
#include "app/text/text_compare_export.h"

#include <QFile>
#include <QStringList>

#include "app/engine-client/conveniences.h"
#include "app/engine-client/folder_protocols.h"
#include "app/platform/sheet.h"
#include "app/shell/html_export.h"
#include "app/text/text_compare_view_controller.h"

namespace tarvel::text {

// Joins name, encoding, an optional mark for lossy decoding and the line endings in use, as in
// "name · encoding · LF/CRLF".
std::string reportLabel(const TextCompareModel::Document& document) {
  // Without a file the title is a fixed name.
  const std::string name =
      shell::reportName(document.url ? *document.url : document.title().toStdString());
  // LF, CRLF, CR: the codes 1, 2, 3 of the counts.
  static const char* const kNames[] = {"LF", "CRLF", "CR"};
  QStringList endings;
  // Code 0, lines without an ending, is left out, hence the shift by one into kNames. Counts of
  // {1, 40, 2, 0} give "LF/CRLF".
  for (std::size_t code = 1; code <= 3; ++code) {
    if (document.eolCounts[code] > 0) endings << QString::fromLatin1(kNames[code - 1]);
  }
  const std::string separator = " · ";
  const std::string lossy = document.decodedWithReplacements ? separator + "有损" : "";
  return name + separator + document.buffer.encoding() + lossy + separator +
         endings.join(QLatin1Char('/')).toStdString();
}

api::HtmlOptions htmlReportOptions(const TextCompareModel& model, std::uint8_t view) {
  const TextCompareModel::Document& left = model.document(api::Side::left);
  const TextCompareModel::Document& right = model.document(api::Side::right);
  api::HtmlOptions options;
  options.leftLabel = reportLabel(left);
  options.rightLabel = reportLabel(right);
  options.leftPath = left.url.value_or(std::string());
  options.rightPath = right.url.value_or(std::string());
  options.unsaved = false;
  for (const api::Side side : client::kAllSides) {
    const TextCompareModel::Document& document = model.document(side);
    // One edited side is enough; a binary side does not count, the same rule as in
    // hasUnsavedChanges.
    if (!document.isBinary && document.changes.isDirty()) options.unsaved = true;
  }
  // A report speaks the interface's language, Chinese under any locale.
  options.chinese = true;
  options.view = view;
  options.context = 3;
  return options;
}

std::shared_ptr<client::HtmlReportProtocol> makeHtmlReport(const TextCompareModel& model,
                                                           std::uint8_t view) {
  return model.session()->htmlReport(model.rules(), htmlReportOptions(model, view));
}

// ---------------------------------------------------------------------------
// The window's action

bool TextCompareViewController::canExportHtmlReport() const {
  // Rows that are not current could describe other text than the session now holds, for instance
  // after a failed resync.
  return !isBusy() && model_->rowMapIsCurrent() && !model_->hasBinarySide() && !windowHasSheet();
}

void TextCompareViewController::exportHtmlReport() {
  // The report shows what the filter shows.
  if (!canExportHtmlReport()) return;
  std::shared_ptr<client::HtmlReportProtocol> report =
      makeHtmlReport(*model_, static_cast<std::uint8_t>(viewState_->filter));
  if (!report) return;
  QPointer<TextCompareViewController> self(this);
  // Dropping the task at the end of this function does not stop it: a QCoro coroutine runs on
  // detached. The guarded pointer covers a controller destroyed before the status text arrives.
  QCoro::Task<> exporting =
      shell::exportHtmlReport(this, std::move(report), [self](const QString& text) {
        if (self) self->flashStatus(text);
      });
}

}  // namespace tarvel::text
