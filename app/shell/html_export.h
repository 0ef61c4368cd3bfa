// Saving a comparison as an HTML report, shared by the text and folder
// windows: the window prepares the engine's report object (the text window
// on the main thread; the folder window copies its tree in the background,
// started before the panel shows), and `exportHtmlReport` asks for the
// destination in a save panel shown as a sheet on the window
// ("comparison.html" proposed), awaits the report, writes it in the
// background through the engine's safe write (a temporary file beside the
// target, then renamed over it), and tells the outcome: the window's own
// success message through `showStatus`, or the alert "无法导出 HTML 报告" as a
// sheet while the window is still visible.
//
// The folder window connects its export like this:
//
//   api::HtmlOptions options = shell::folderHtmlOptions(leftPath, rightPath, viewCode);
//   QCoro::Task<shell::PreparedReport> preparing = prepare(options);  // in the background
//   shell::exportHtmlReport(this, std::move(preparing), [this](const QString& text) {
//     showTransientStatus(text, 4);
//   });
//
// Main thread only; only the preparation handed in and the write leave it.
#pragma once

#include <qcoro/qcorotask.h>

#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "app/engine-client/call_error.h"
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

// A report as its preparation ended: the report, or why it could not be
// made. Wrapped: the coroutine library compares a task's value with its
// own handle, which a std::expected of a pointer does not compile for.
struct PreparedReport {
  client::Outcome<std::shared_ptr<client::HtmlReportProtocol>> report;
};

// Asks where to save `report` and writes it there (see above). Does nothing
// when `view` has no window or that window already shows a sheet. The task
// ends when the export has ended; callers need not await it. A null report
// does nothing.
QCoro::Task<> exportHtmlReport(QWidget* view, std::shared_ptr<client::HtmlReportProtocol> report,
                               std::function<void(const QString&)> showStatus);

// The same for a report still being prepared: the panel shows at once and
// `preparing` is awaited only once a destination is chosen (never when the
// panel is cancelled). A preparation that failed is told as a failed write
// is. Does nothing, `preparing` left to run out, when `view` has no window
// or that window already shows a sheet.
QCoro::Task<> exportHtmlReport(QWidget* view, QCoro::Task<PreparedReport> preparing,
                               std::function<void(const QString&)> showStatus);

// A path (bytes) as a report's header names it: by the one rule for names,
// exactly as the command-line tool's reports write it.
std::string reportName(std::string_view path);

// The options of a folder report: the labels are the folders' full paths as
// a report names them, the paths are the paths; nothing unsaved; the application's report language;
// `view` the display filter's code (all 0, differences 1, same 3, orphans 4); no context.
api::HtmlOptions folderHtmlOptions(const std::string& left, const std::string& right,
                                   std::uint8_t view);

}  // namespace tarvel::shell
