// The dynamic property that marks the dialogs shown through runSheet: they
// are window-modal without a loop of their own, which the main-run-loop gate
// must tell apart from dialogs that run one.
#pragma once

namespace tarvel::platform::internal {

inline constexpr char kSheetProperty[] = "_tarvel_sheet";

}  // namespace tarvel::platform::internal
