// The clipboard's text as the windows use it.
//
// Whether the clipboard holds text, for commands that are enabled or not by
// it (Paste). Asking the X clipboard is a round trip to the server and more
// for another program's data; menus and the tool bar are validated after
// every key, so the answer is kept until the clipboard says it changed.
//
// A copy too large to form in one turn of the main thread (the lines of a
// whole large side joined and converted take most of a second) is formed on
// the background pool and given to the clipboard on a later turn. The newest
// copy wins: one that started later, or a change of the clipboard meanwhile
// (this application's copy made at once, another program's, a clear),
// drops the one being formed. Pasting waits for a copy being formed and
// then reads the clipboard afresh, so the text pasted is the one copied
// last.
//
// Main thread only, apart from the work that forms a copy.
#pragma once

#include <qcoro/qcorotask.h>

#include <QObject>
#include <QString>
#include <cstdint>
#include <functional>
#include <optional>

namespace tarvel::platform {

// A copy still being formed counts as text: it is what Paste will paste.
bool clipboardHasText();
// Calls `changed` on the main thread, while `context` lives, whenever
// clipboardHasText() may answer otherwise: the clipboard changed, or a copy
// being formed reached it or was dropped. Commands enabled by the answer
// are validated again then, not only after the next key.
void whenClipboardTextMayChange(QObject* context, std::function<void()> changed);

// Texts from this many UTF-16 units (or UTF-8 bytes) on are copied and
// pasted through the background: below it, joining or splitting one costs
// less than a frame.
inline constexpr std::int64_t kBackgroundClipboardUnits = std::int64_t{256} * 1024;

// Gives the clipboard the text `form` makes on the background pool, on a
// later turn of the main thread, unless a newer copy came first (see
// above). `form` is called once, on another thread: it must hold only what
// may go there (snapshots, copies), never a window or a model.
void copyInBackground(std::move_only_function<QString()> form);
// Whether a copy is being formed (one that a newer copy dropped counts
// until its work has come back).
bool clipboardCopyPending();
// Whether the clipboard's text is another program's, to be sent over by
// it: reading it may take long (a whole paste waits for clipboardText()).
// This application's own copy and a clipboard without a display are at
// hand.
bool clipboardFromAnotherProgram();
// The clipboard's text once no copy is being formed any more; none when it
// holds no text (or the clipboard went away meanwhile). Another program's
// text is read once, off the main thread.
QCoro::Task<std::optional<QString>> clipboardText();

}  // namespace tarvel::platform
