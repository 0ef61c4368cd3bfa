// Every window kind the application has, for the application delegate's
// openers (see app/shell/window_kinds.h for what a kind gives).
#pragma once

#include "app/shell/window_kinds.h"

namespace tarvel::shell {

WindowKinds allWindowKinds();

}  // namespace tarvel::shell
