// Whether the clipboard holds text, for commands that are enabled or not by
// it (Paste). Asking the X clipboard is a round trip to the server and more
// for another program's data; menus and the tool bar are validated after
// every key, so the answer is kept until the clipboard says it changed.
// Pasting itself reads the clipboard afresh.
//
// Main thread only.
#pragma once

namespace tarvel::platform {

bool clipboardHasText();

}  // namespace tarvel::platform
