// The line renderer and its cache live with the shared views; the text
// pane's code names them in its own namespace.
#pragma once

#include "app/views/line_layout.h"

namespace tarvel::text {

using views::LaidOutLine;
using views::LayoutCounters;
using views::LineCache;
using views::LineKey;
using views::LineKeyHash;
using views::LineLook;

}  // namespace tarvel::text
