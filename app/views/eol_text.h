// The text of a line-ending label (the pill after a line whose ending
// differs from the other side's), shared by the text pane and the detail
// pane: "LF", "CRLF", "CR", or "无换行符" for a line without one.
#pragma once

#include <QString>

#include "engine-interface/api/records.h"

namespace tarvel::views {

QString eolText(api::Eol eol);

}  // namespace tarvel::views
