// Another program's clipboard text on X, read on a connection of its own.
//
// Qt reads the clipboard on the main thread and waits there for the owner's
// answer: tens of megabytes come in pieces (INCR), and the window stands
// still until the last one. This reads the same text on the calling thread,
// meant to be a worker, through a connection and a window of its own, so
// the main thread goes on meanwhile.
#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

namespace tarvel::platform {

// The text the owner of the CLIPBOARD selection gives (as UTF-8 text, or
// else as Latin-1 STRING); none when nobody owns it, the owner has no text,
// the display cannot be reached, or the owner stops answering for
// `quietMs` at a time. `display` as DISPLAY names it (empty: DISPLAY).
// Blocks; any thread.
std::optional<QString> readXClipboardText(const QByteArray& display, int quietMs = 5000);

}  // namespace tarvel::platform
