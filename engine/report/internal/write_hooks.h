// Points inside `report::write` where a test may act like another program
// changing the target while a report is being written.
#pragma once

#include <functional>
#include <span>
#include <string>

#include "engine/report/report.h"

namespace tarvel_core::report::internal {

struct WriteHooks {
  // After the first look at the target and the input tests, before the
  // second look.
  std::function<void()> after_inputs_checked;
  // After the document is written and synced, before it is moved into place.
  std::function<void()> after_rendered;
};

Result<void> write(const std::string& target, std::span<const std::string> inputs,
                   const ReportSource& source, const HtmlOptions& options, const Labels& labels,
                   const WriteHooks& hooks,
                   text::WriteMode mode = text::WriteMode::createOrReplace);

}  // namespace tarvel_core::report::internal
