// Saving a comparison as an HTML report, shared by the text and folder
// windows: the window prepares the engine's report object on the main
// thread, and `exportHtmlReport` asks for the destination in a save panel
// shown as a sheet on the window ("comparison.html" proposed), writes the
// report in the background through the engine's safe write (a temporary
// file beside the target, then renamed over it), and tells the outcome: the
// window's own success message through `showStatus`, or the alert
// "无法导出 HTML 报告" as a sheet while the window is still visible.
//
// The folder window connects its export like this:
//
//   api::HtmlOptions options = shell::folderHtmlOptions(leftPath, rightPath, viewCode);
//   auto report = comparison->htmlReport(options);
//   if (!report) { shell::showHtmlExportFailure(this, report.error()); return; }
//   shell::exportHtmlReport(this, *report, [this](const QString& text) {
//     showTransientStatus(text, 4);
//   });
//
// Main thread only; only the write leaves it.
#pragma once

#include <qcoro/qcorotask.h>

#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "app/shell/error_texts.h"
#include "engine-interface/api/records.h"

class QWidget;

namespace tarvel::client {
class HtmlReportProtocol;
}

namespace tarvel::shell {

// The save panel's title and proposed name, and the outcome texts.
inline constexpr char kExportTitle[] = "导出 HTML 报告…";
inline constexpr char kExportedStatus[] = "HTML 报告已导出";
inline constexpr char kExportFailedTitle[] = "无法导出 HTML 报告";
inline constexpr char kProposedReportName[] = "comparison.html";

// Asks where to save `report` and writes it there (see above). Does nothing
// when `view` has no window or that window already shows a sheet. The task
// ends when the export has ended; callers need not await it. A null report
// does nothing.
QCoro::Task<> exportHtmlReport(QWidget* view, std::shared_ptr<client::HtmlReportProtocol> report,
                               std::function<void(const QString&)> showStatus);

// The options of a folder report: both labels and paths are the folders'
// full paths; nothing unsaved; the application's report language; `view`
// the display filter's code (all 0, differences 1, same 3, orphans 4); no
// context.
api::HtmlOptions folderHtmlOptions(const std::string& left, const std::string& right,
                                   std::uint8_t view);

// A report that could not be prepared: the alert "无法导出 HTML 报告" as a
// sheet on the view's window, not awaited; dropped when the view is not in
// a window.
void showHtmlExportFailure(QWidget* view, const ErrorValue& error);

}  // namespace tarvel::shell
