// The document view lives with the shared views; the text pane's code
// names it in its own namespace.
#pragma once

#include "app/views/diff_document_view.h"

namespace tarvel::text {

using views::DiffDocumentView;

}  // namespace tarvel::text
