// The HTML report of a text comparison: the options it is made with and
// the report object the engine prepares from both sides as they are now.
// The window's export action hands that object to the shared export of
// the shell (save panel, background write, outcome).
#pragma once

#include <QString>
#include <cstdint>
#include <memory>
#include <string>

#include "app/text/text_compare_model.h"
#include "engine-interface/api/records.h"

namespace tarvel::client {
class HtmlReportProtocol;
}

namespace tarvel::text {

// How a document is named in the report: its path (its display name without
// a file) as a report names it (`shell::reportName`), " · ", its encoding,
// " · ", and the line endings it uses, of LF, CRLF and CR in this order,
// joined by "/" (nothing after the last " · " when no line has an ending).
std::string reportLabel(const TextCompareModel::Document& document);

// The report's options: both documents' labels and paths (empty without a
// file), unsaved when a side that is not binary has unsaved edits, the
// application's report language, `view` (the row filter's code: all 0,
// differences 1, context 2, same 3) and 3 rows of context.
api::HtmlOptions htmlReportOptions(const TextCompareModel& model, std::uint8_t view);

// The engine's report of the model's two sides under its rules; none from a
// session that cannot make one.
std::shared_ptr<client::HtmlReportProtocol> makeHtmlReport(const TextCompareModel& model,
                                                           std::uint8_t view);

}  // namespace tarvel::text
